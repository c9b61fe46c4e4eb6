// The inspector's Cloud and Publish tabs as the program assembles them.
#include "app/InspectorWiring.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace fq {
namespace {

PublishedGalleryEntry galleryEntry(const char *id, const char *title, qint64 secondsAgo)
{
    PublishedGalleryEntry entry;
    entry.id = QString::fromLatin1(id);
    entry.title = QString::fromUtf8(title);
    entry.photoCount = 3;
    entry.createdAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    entry.link = QUrl(QStringLiteral("https://galleries.example/gallery/?g=") + entry.id);
    return entry;
}

QStringList labelTexts(const QWidget &tab)
{
    QStringList texts;
    for (const QLabel *label : tab.findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

TEST(InspectorTabsWiringTest, ThePublishTabListsTheGalleriesThisComputerPublishedNewestFirst)
{
    PublishedGalleryStore &store = PublishedGalleryStore::shared();
    const QList<PublishedGalleryEntry> before = store.entries();
    store.setEntries({ galleryEntry("G1", "Dolomiti", 3600), galleryEntry("G2", "Lago di Garda", 60) });

    std::unique_ptr<QWidget> tab(makePublishTab(nullptr));
    const QStringList texts = labelTexts(*tab);
    const auto older = texts.indexOf(QStringLiteral("Dolomiti"));
    const auto newer = texts.indexOf(QStringLiteral("Lago di Garda"));
    ASSERT_GE(older, 0) << texts.join(u'|').toStdString();
    ASSERT_GE(newer, 0);
    EXPECT_LT(newer, older);

    store.setEntries(before);
}

} // namespace
} // namespace fq
