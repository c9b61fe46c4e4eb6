#include "inspector/CloudTabView.h"
#include "inspector/PublishQueueView.h"
#include "platform/ui/RecordingWorkspace.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <atomic>

namespace fq {
namespace {

class CountingCloudFigures final : public CloudSyncFigures
{
public:
    std::optional<CloudSyncCounts> aggregateCounts() override
    {
        ++calls;
        return CloudSyncCounts { 2000, 100000, 99000, 1000 };
    }
    std::atomic<int> calls = 0;
};

OriginalRequestRow requestRow(const QString &id, bool busy = false)
{
    return { id, id + QStringLiteral(".NEF"), QStringLiteral("un partecipante"), QStringLiteral("Trip"), busy };
}

TEST(CloudTabTest, FiguresAreNotAvailableUntilASyncStoreAnswers)
{
    EXPECT_EQ(CloudTabView::figureLines(std::nullopt), QStringList { QStringLiteral("not available") });
    const QStringList lines = CloudTabView::figureLines(CloudSyncCounts { 2, 3, 1, 0 });
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(1), QStringLiteral("1 of 3 thumbnails"));
    EXPECT_EQ(lines.at(2), QStringLiteral("nothing queued"));
    EXPECT_EQ(CloudTabView::pendingRequestsText(1), QStringLiteral("1 pending request"));
    EXPECT_EQ(CloudTabView::pendingRequestsText(2), QStringLiteral("2 pending requests"));

    CloudTabServices defaults;
    defaults.figures = std::make_shared<CloudSyncFigures>();
    CloudTabView plain(defaults);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const auto labels = plain.figuresSection()->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
            [](QLabel *label) { return label->text() == QStringLiteral("not available"); });
    }));
    EXPECT_FALSE(plain.requestsSection()->isVisibleTo(&plain)) << "no requests, no section";

    CloudTabServices counted;
    auto figures = std::make_shared<CountingCloudFigures>();
    counted.figures = figures;
    CloudTabView withStore(counted);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const auto labels = withStore.figuresSection()->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
            [](QLabel *label) { return label->text().contains(QStringLiteral("to upload")); });
    }));
    EXPECT_EQ(figures->calls.load(), 1);
}

TEST(CloudTabTest, ApproveAllApprovesExactlyTheRequestsShown)
{
    QList<OriginalRequestRow> inbox { requestRow(QStringLiteral("origreq-a")), requestRow(QStringLiteral("origreq-b"), true) };
    QList<QStringList> approved;
    QStringList denied;
    CloudTabServices services;
    services.requests = [&] { return inbox; };
    services.approve = [&](const QStringList &ids) { approved.append(ids); };
    services.deny = [&](const QString &id) { denied.append(id); };
    CloudTabView tab(services);
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPendingCount"))->text(), QStringLiteral("2 pending requests"));
    EXPECT_EQ(tab.findChildren<QPushButton *>(QStringLiteral("CloudApprove")).size(), 1) << "a busy request has no buttons";
    EXPECT_EQ(tab.findChildren<QProgressBar *>().size(), 1);

    // A request that arrived since the list was drawn is not approved with the others.
    inbox.append(requestRow(QStringLiteral("origreq-c")));
    tab.findChild<QPushButton *>(QStringLiteral("CloudApproveAll"))->click();
    ASSERT_EQ(approved.size(), 1);
    EXPECT_EQ(approved.first(), (QStringList { QStringLiteral("origreq-a"), QStringLiteral("origreq-b") }));

    tab.refreshRequests();
    tab.findChildren<QPushButton *>(QStringLiteral("CloudDeny")).last()->click();
    EXPECT_EQ(denied, QStringList { QStringLiteral("origreq-c") });
    tab.findChildren<QPushButton *>(QStringLiteral("CloudApprove")).first()->click();
    EXPECT_EQ(approved.last(), QStringList { QStringLiteral("origreq-a") });
}

class FixedGallerySource final : public PublishedGallerySource
{
public:
    QList<PublishedGalleryRow> rows;
    QList<PublishedGalleryRow> galleries() const override { return rows; }
};

TEST(PublishTabTest, GalleriesOpenOnlySafeLinks)
{
    const struct {
        const char *link;
        bool safe;
    } links[] = {
        { "https://gallery.example.org/?g=1", true },
        { "http://gallery.example.org/?g=1", false },
        { "http://127.0.0.1:8080/?g=1", true },
        { "http://localhost:8080/?g=1", true },
        { "http://[::1]:8080/?g=1", true },
        { "http://127.0.0.1.evil.example/?g=1", false },
        { "https://user:pw@gallery.example.org/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
    };
    for (const auto &link : links)
        EXPECT_EQ(PublishQueueView::isSafeGalleryLink(QUrl(QString::fromLatin1(link.link))), link.safe) << link.link;

    PublishQueueView empty(nullptr);
    EXPECT_EQ(empty.findChild<QLabel *>(QStringLiteral("PublishEmpty"))->text(), QStringLiteral("no web galleries yet"));

    auto source = std::make_shared<FixedGallerySource>();
    for (int index = 0; index < 7; ++index)
        source->rows.append({ QStringLiteral("Gallery %1").arg(index), index, QDateTime::currentDateTime(),
            QStringLiteral("published"),
            QUrl(index == 1 ? QStringLiteral("http://example.org/g") : QStringLiteral("https://example.org/g%1").arg(index)) });
    RecordingWorkspace workspace;
    Workspace::setSharedForTesting(&workspace);
    PublishQueueView view(source);
    const auto opens = view.findChildren<QPushButton *>(QStringLiteral("PublishOpen"));
    ASSERT_EQ(opens.size(), PublishQueueView::maxGalleries);
    EXPECT_FALSE(opens.at(1)->isEnabled());
    opens.at(0)->click();
    Workspace::setSharedForTesting(nullptr);
    EXPECT_EQ(workspace.openedUrls, QList<QUrl> { QUrl(QStringLiteral("https://example.org/g0")) });
    EXPECT_EQ(PublishQueueView::detailsText({ QStringLiteral("x"), 1, QDateTime(QDate(2026, 1, 2), QTime(14, 5)), {}, {} }),
        QStringLiteral("1 photo · 14:05"));

    source->rows.clear();
    Q_EMIT source->changed();
    EXPECT_NE(view.findChild<QLabel *>(QStringLiteral("PublishEmpty")), nullptr);
}

} // namespace
} // namespace fq
