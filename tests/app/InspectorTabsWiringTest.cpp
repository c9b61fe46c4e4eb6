// The inspector's Cloud and Publish tabs as the program assembles them.
#include "app/InspectorWiring.h"
#include "app/PublishUploadRows.h"
#include "inspector/CloudTabView.h"
#include "inspector/PublishQueueView.h"
#include "publishing/CloudPublishService.h"
#include "publishing/PublishedGalleryStore.h"
#include "support/MainQueuePump.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncStore.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace fq {
namespace {

// Builds the Publish and Cloud tabs over the process-wide stores and services, puts known entries,
// rows and states into those, and reads the result back from the tabs' labels by text or object
// name. Because the stores are shared, tests that change them put them back or clear them at the
// end. Gallery entries are dated backwards from now, so a smaller secondsAgo means a newer
// gallery. The upload rows are tested first on their own and then through a real call to the
// publish service.
PublishedGalleryEntry galleryEntry(const char *id, const char *title, qint64 secondsAgo)
{
    PublishedGalleryEntry entry;
    entry.id = QString::fromLatin1(id);
    entry.title = QString::fromUtf8(title);
    entry.photoCount = 3;
    entry.createdAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    entry.link = QUrl(QStringLiteral("https://galleries.example/gallery/?g=") + entry.id);
    entry.kind = PublishedGalleryKind::publicWeb;
    return entry;
}

// Collects labels at any depth, hidden ones included, so finding a text does not prove that it is
// visible. The order follows the widget tree, and the newest-first test relies on it.
QStringList labelTexts(const QWidget &tab)
{
    QStringList texts;
    for (const QLabel *label : tab.findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

TEST(InspectorTabsWiringTest, ThePublishTabListsTheWebGalleriesThisComputerPublishedNewestFirst)
{
    PublishedGalleryStore &store = PublishedGalleryStore::shared();
    // Kept to be written back at the end, since the store is shared with the rest of the process.
    const QList<PublishedGalleryEntry> before = store.entries();
    PublishedGalleryEntry shared = galleryEntry("G3", "Shared with Anna", 10);
    shared.kind = PublishedGalleryKind::iCloudShare;
    // The older gallery is stored first, so the expected order can only come from the dates. The
    // shared entry is the newest of the three and would be listed if its kind were not checked.
    store.setEntries({ galleryEntry("G1", "Dolomiti", 3600), galleryEntry("G2", "Lago di Garda", 60), shared });

    std::unique_ptr<QWidget> tab(makePublishTab(nullptr));
    const QStringList texts = labelTexts(*tab);
    const auto older = texts.indexOf(QStringLiteral("Dolomiti"));
    const auto newer = texts.indexOf(QStringLiteral("Lago di Garda"));
    // indexOf gives -1 for a missing text, and -1 would pass the comparison below, so both titles
    // must be found first.
    ASSERT_GE(older, 0) << texts.join(u'|').toStdString();
    ASSERT_GE(newer, 0);
    EXPECT_LT(newer, older);
    EXPECT_FALSE(texts.contains(QStringLiteral("Shared with Anna"))) << "only web galleries are listed";

    store.setEntries(before);
}

TEST(InspectorTabsWiringTest, TheCloudTabReadsTheLibrarysSyncStore)
{
    SyncStore &store = SyncStore::shared();
    QDir().mkpath(SyncStore::syncDirectoryURL());
    // Starts from an empty store: the tab counts every asset, and "of 3" holds only if no rows
    // remain from elsewhere.
    ASSERT_TRUE(store.resetAll());
    const QString root = QStringLiteral("/Volumes/Photos");
    TWSyncStoreLite::FolderRow folder { QUuid::createUuid(), root + QStringLiteral("/Trip"), QStringLiteral("Trip"),
        QStringLiteral("Photos"), {} };
    ASSERT_TRUE(store.withLite<void>([&](TWSyncStoreLite &lite) { return lite.upsertFolder(folder); }));
    // One photo with nothing pending and two that wait. old.NEF is 300 seconds old and new.NEF 10,
    // so the queue's order by age can be told from the order of insertion, which is the same here
    // only for these two.
    const struct {
        const char *name;
        qint64 pendingMask;
        int age;
        bool thumbSent;
    } photos[] = { { "sent.jpg", 0, 0, true }, { "old.NEF", 7, 300, false }, { "new.NEF", 8, 10, true } };
    for (const auto &photo : photos) {
        TWSyncStoreLite::AssetRow row;
        row.assetID = QUuid::createUuid();
        row.folderID = folder.folderID;
        row.rootPath = root;
        row.relativePath = QStringLiteral("Trip/") + QString::fromLatin1(photo.name);
        row.fileModifiedAt = QDateTime::currentDateTimeUtc().addSecs(-photo.age);
        row.pendingMask = photo.pendingMask;
        // A thumbnail counts as sent when its recorded time equals the file's modification time.
        // Two of the three rows get it, which is the "2" expected below.
        if (photo.thumbSent)
            row.thumbUploadedForMtime = row.fileModifiedAt;
        ASSERT_TRUE(store.upsertAsset(row));
    }
    LibrarySyncManager::shared().setStateForTesting(
        SyncStatus::idle(), CloudAccountStatus::Available, QStringLiteral("zone busy"), std::nullopt);

    std::unique_ptr<QWidget> widget(makeCloudTab(nullptr));
    auto *tab = qobject_cast<CloudTabView *>(widget.get());
    ASSERT_NE(tab, nullptr);
    tab->setImage(root + QStringLiteral("/Trip/new.NEF"));
    // The tab fills in after setImage returns. Waiting for both the library count and the photo's
    // own state also makes sure that the label read below exists.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        return labelTexts(*tab->uploadSection()).contains(QStringLiteral("of 3 in the cloud library"))
            && tab->findChild<QLabel *>(QStringLiteral("CloudPhotoState:metadata"));
    })) << labelTexts(*tab).join(u'|').toStdString();
    const QStringList upload = labelTexts(*tab->uploadSection());
    EXPECT_TRUE(upload.contains(QStringLiteral("old.NEF"))) << "the oldest waiting photo heads the queue";
    EXPECT_TRUE(upload.contains(QStringLiteral("new.NEF")));
    EXPECT_TRUE(upload.contains(QStringLiteral("2"))) << "two of three thumbnails sent";
    // new.NEF has work pending, but not for every part: its metadata still waits while its proxy
    // already reads as synced.
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("CloudPhotoState:metadata"))->text(), QStringLiteral("queued"));
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("CloudPhotoState:proxy"))->text(), QStringLiteral("synced"));
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("CloudErrorText"))->text(), QStringLiteral("zone busy"));

    LibrarySyncManager::shared().setStateForTesting(SyncStatus::disabled(), CloudAccountStatus::NoAccount, std::nullopt, std::nullopt);
    // The tab is never shown, so isVisible() would be false either way; isVisibleTo asks whether
    // the notice would show along with the tab. Nothing is pumped in between, so the tab changes
    // within the call.
    EXPECT_TRUE(tab->findChild<QWidget *>(QStringLiteral("CloudSyncOff"))->isVisibleTo(tab)) << "the tab follows the status";
    LibrarySyncManager::shared().resetForTesting();
    ASSERT_TRUE(store.resetAll());
}

TEST(InspectorTabsWiringTest, UploadRowsKeepOneRowAPhotoUntilTheNextBatch)
{
    // Rows are matched by cleaned path: the file URL becomes /p/b.jpg, and /p/./a.jpg updates the
    // row of /p/a.jpg.
    PublishUploadRows uploads;
    uploads.begin({ QStringLiteral("/p/a.jpg"), QStringLiteral("file:///p/b.jpg") });
    uploads.update(QStringLiteral("/p/./a.jpg"), PublishPhase::uploading(0.5));
    // A second publication while the first runs joins the list; a photo already listed keeps its row.
    uploads.begin({ QStringLiteral("/p/a.jpg"), QStringLiteral("/p/c.jpg") });
    // Two rows plus one new one, as a.jpg is already listed. Its phase is still uploading, so the
    // second begin did not set it back to waiting.
    ASSERT_EQ(uploads.rows.size(), 3);
    EXPECT_EQ(uploads.rows.at(0).phase, PublishUploadRow::Phase::uploading);
    EXPECT_EQ(uploads.rows.at(1).path, QStringLiteral("/p/b.jpg"));

    uploads.update(QStringLiteral("/p/b.jpg"), PublishPhase::failed(QStringLiteral("too large")));
    // Ends the first of the two publications without an error: its photos become done, except
    // those that already failed.
    uploads.finish({ QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg") }, std::nullopt);
    EXPECT_EQ(uploads.rows.at(0).phase, PublishUploadRow::Phase::done);
    EXPECT_EQ(uploads.rows.at(1).message, QStringLiteral("too large")) << "a failed photo stays failed";
    // Ends the second one with an error, which c.jpg takes over as its message because it had not
    // finished.
    uploads.finish({ QStringLiteral("/p/a.jpg"), QStringLiteral("/p/c.jpg") }, QStringLiteral("offline"));
    EXPECT_EQ(uploads.rows.at(2).phase, PublishUploadRow::Phase::failed);
    EXPECT_EQ(uploads.rows.at(2).message, QStringLiteral("offline"));

    // Both begins have now been matched by a finish, so nothing runs and the three old rows are
    // dropped.
    uploads.begin({ QStringLiteral("/p/d.jpg") });
    ASSERT_EQ(uploads.rows.size(), 1) << "a publication that begins while none runs starts a new list";
    EXPECT_EQ(uploads.rows.first().phase, PublishUploadRow::Phase::waiting);
}

TEST(InspectorTabsWiringTest, ThePublishTabFollowsEveryWebPublication)
{
    // Comes before the publication, so that its rows can reach the tab.
    followPublishActivity();
    std::unique_ptr<QWidget> tab(makePublishTab(nullptr));
    EXPECT_TRUE(labelTexts(*tab).contains(QStringLiteral("nothing publishing")));

    // Without a cloud library the publication ends before any photo is sent: its rows say why.
    bool ended = false;
    CloudPublishService::shared().publish(QStringLiteral("Trip"), { QStringLiteral("/p/a.jpg"), QStringLiteral("/p/./b.jpg") },
        PublishDestination::publicWeb, PublishSizeOption::web, PublishLinkAccess::anyoneWithLink, {},
        [&ended](const auto &) { ended = true; });
    // Checked before the main queue is pumped: the rows must appear within the call to publish,
    // one for each photo.
    EXPECT_EQ(tab->findChildren<QWidget *>(QStringLiteral("PublishUploadRow")).size(), 2);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ended; }));
    // Lets the service come to rest before the final phases are read and the tab goes away.
    CloudPublishService::shared().waitForIdle();
    const auto phases = tab->findChildren<QLabel *>(QStringLiteral("PublishPhase"));
    ASSERT_EQ(phases.size(), 2);
    EXPECT_NE(phases.first()->text(), QStringLiteral("✓")) << "a publication that failed never reads as done";
    EXPECT_NE(phases.first()->text(), QStringLiteral("queued"));
    EXPECT_TRUE(labelTexts(*tab).contains(QStringLiteral("b.jpg")));
}

} // namespace
} // namespace fq
