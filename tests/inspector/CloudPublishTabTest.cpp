/*
 * Exercises the cloud and publish tabs of the inspector, and the text helpers behind them, against
 * stores held in memory. The cloud tab receives its store, status, storage estimate and request
 * inbox as a CloudTabServices bundle; store answers come back on the main queue, so tests pump it
 * until a label shows the expected text. The publish view takes a gallery source, rebuilds when
 * that source emits changed(), and hands links to the shared Workspace. Widgets are found by
 * object name. Service lambdas that capture by reference read the test's own variables, so editing
 * one and calling a refresh method changes the tab.
 */
#include "inspector/CloudTabView.h"
#include "inspector/PublishQueueView.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/RecordingWorkspace.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <future>

namespace fq {
namespace {

// A store with `pending` rows waiting, the first `sent` of `total` thumbnails uploaded, and
// photo states by path; a path in `held` answers only once released.
class FakeCloudFigures final : public CloudSyncFigures
{
public:
    // Counts the call even when it is told to fail. The pending number is the length of the whole
    // list, whereas pendingRows cuts its answer to the limit, which lets a test tell the true
    // total from the rows read.
    std::optional<CloudSyncCounts> aggregateCounts() override
    {
        ++countCalls;
        if (countsFail)
            return std::nullopt;
        return CloudSyncCounts { 3, total, sent, qint64(pending.size()) };
    }
    std::optional<QList<CloudPendingRow>> pendingRows(qint64 limit) override
    {
        if (pendingFails)
            return std::nullopt;
        return pending.mid(0, limit);
    }
    // A held path blocks the calling thread until release is set, so it must not be asked for on
    // the main thread. A promise hands out its future once, so one test may ask for the held path
    // a single time. A path without an entry in states gives a default CloudPhotoState.
    CloudPhotoState photoState(const QString &imagePath) override
    {
        if (imagePath == held)
            release.get_future().wait();
        return states.value(imagePath);
    }

    qint64 total = 0;
    qint64 sent = 0;
    bool countsFail = false;
    bool pendingFails = false;
    QList<CloudPendingRow> pending;
    QHash<QString, CloudPhotoState> states;
    QString held;
    std::promise<void> release;
    std::atomic<int> countCalls = 0;
};

// Numbers are padded to four digits, so row 0 is Trip/IMG_0000.NEF. Mask 7 marks metadata,
// thumbnail and preview as pending.
QList<CloudPendingRow> pendingRowsNamed(int count)
{
    QList<CloudPendingRow> rows;
    for (int index = 0; index < count; ++index)
        rows.append({ QStringLiteral("/Photos"), QStringLiteral("Trip/IMG_%1.NEF").arg(index, 4, 10, QLatin1Char('0')), 7 });
    return rows;
}

// The search goes through nested widgets and includes hidden labels, so a match says the text is
// there, not that it can be seen.
QStringList cloudLabelTexts(const QWidget *section)
{
    QStringList texts;
    for (const QLabel *label : section->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

bool cloudSectionShows(const QWidget *section, const QString &text)
{
    return cloudLabelTexts(section).contains(text);
}

TEST(CloudTabFormatTest, PendingPartsPhotoFlagsAndTexts)
{
    // Bits 1, 2 and 4 give the part names, joined by a plus sign. Bit 8 makes the metadata pending
    // but adds no name, and 16 changes nothing, so 24 acts like 8. Thumbnail and preview share the
    // proxy flag: 2 and 4 both set it.
    const struct {
        qint64 mask;
        const char *parts;
        bool metaPending;
        bool proxyPending;
    } masks[] = {
        { 1, "metadata", true, false },
        { 2, "thumb", false, true },
        { 4, "preview", false, true },
        { 7, "metadata+thumb+preview", true, true },
        { 8, "", true, false },
        { 16, "", false, false },
        { 24, "", true, false },
    };
    for (const auto &mask : masks) {
        const CloudPendingEntry entry = cloudFormat::pendingEntry({ QStringLiteral("/r"), QStringLiteral("a/b/IMG.NEF"), mask.mask });
        EXPECT_EQ(entry, (CloudPendingEntry { QStringLiteral("IMG.NEF"), QString::fromLatin1(mask.parts) })) << mask.mask;
        EXPECT_EQ(cloudFormat::photoState(mask.mask), (CloudPhotoState { true, mask.metaPending, mask.proxyPending })) << mask.mask;
    }

    // Arguments are the total and the number shown: 1178 - 151 = 1027. With nothing left over
    // there is no text at all.
    EXPECT_EQ(cloudFormat::overflowText(1, 1), std::nullopt);
    EXPECT_EQ(cloudFormat::overflowText(151, 151), std::nullopt);
    EXPECT_EQ(cloudFormat::overflowText(152, 151), QStringLiteral("…and 1 more"));
    EXPECT_EQ(cloudFormat::overflowText(1178, 151), QStringLiteral("…and 1027 more"));

    // The status text appears for an error but not while uploading, where the count takes its
    // place.
    CloudSyncStatus status;
    status.kind = CloudSyncStatus::Kind::Uploading;
    status.text = QStringLiteral("ignored");
    EXPECT_EQ(cloudFormat::statusText(status, 500), QStringLiteral("Uploading · 500 photos"));
    status = { CloudSyncStatus::Kind::Error, QStringLiteral("quota"), false, {}, {} };
    EXPECT_EQ(cloudFormat::statusText(status, 0), QStringLiteral("Error: quota"));
    EXPECT_EQ(cloudFormat::queueNoun(1), QStringLiteral("photo to upload"));
    EXPECT_EQ(cloudFormat::queueNoun(0), QStringLiteral("photos to upload"));
    // Units are decimal: 5,242,880 / 1,000,000 = 5.24, shown as 5.2 MB.
    EXPECT_EQ(cloudFormat::byteCount(5242880), QStringLiteral("5.2 MB"));
    EXPECT_EQ(cloudFormat::byteCount(-10), cloudFormat::byteCount(0)) << "more uploaded than predicted reads as nothing to upload";
    EXPECT_EQ(cloudFormat::clockText(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(cloudFormat::pendingRequestsText(1), QStringLiteral("1 pending request"));
    EXPECT_EQ(cloudFormat::pendingRequestsText(2), QStringLiteral("2 pending requests"));
}

TEST(CloudTabTest, AFailedReadLeavesItsPartEmpty)
{
    FakeCloudFigures figures;
    figures.total = 10;
    figures.sent = 4;
    figures.pending = pendingRowsNamed(3);
    // Counts and pending rows are two separate reads, and a failure of the second leaves the first
    // in place. headPath joins the folder and the relative path of the first row.
    CloudQueueState state = CloudTabView::collectPendingRows(figures);
    ASSERT_TRUE(state.counts);
    EXPECT_EQ(state.counts->thumbnailsSent, 4);
    EXPECT_EQ(state.pendingCount, 3);
    EXPECT_EQ(state.headPath, QStringLiteral("/Photos/Trip/IMG_0000.NEF"));

    figures.pendingFails = true;
    state = CloudTabView::collectPendingRows(figures);
    EXPECT_TRUE(state.counts) << "the counts stay when only the pending read fails";
    EXPECT_EQ(state.pendingCount, 0);
    EXPECT_FALSE(state.headPath);

    // pendingFails is still set, so both reads fail now and both parts stay empty.
    figures.countsFail = true;
    state = CloudTabView::collectPendingRows(figures);
    EXPECT_FALSE(state.counts);
    EXPECT_TRUE(state.pending.isEmpty());
}

TEST(CloudTabTest, SyncOffShowsOnlyTheNotice)
{
    CloudTabServices services;
    services.figures = std::make_shared<FakeCloudFigures>();
    CloudTabView tab(services);
    // No status service was given, which the tab treats as sync being off, though a store is
    // there. The tab itself is not shown, so isVisible() would be false throughout; isVisibleTo
    // tells what would appear once it is.
    EXPECT_TRUE(tab.findChild<QWidget *>(QStringLiteral("CloudSyncOff"))->isVisibleTo(&tab));
    EXPECT_FALSE(tab.uploadSection()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.errorsSection()->isVisibleTo(&tab));
}

// The tab asks the store every 3 s, and for the storage estimate every 15 s, only while it is on
// screen: a hidden inspector or a minimised window asks nothing; shown again, it loads at once.
TEST(CloudTabTest, ItRechecksOnlyWhileShown)
{
    auto figures = std::make_shared<FakeCloudFigures>();
    int estimates = 0;
    CloudTabServices services;
    services.figures = figures;
    // Counts requests and gives no answer, so the tab has to cope with an estimate that does not
    // arrive.
    services.estimateStorage = [&estimates](std::function<void(const CloudStorageFigures &)>) { ++estimates; };
    QWidget panel;
    auto *tab = new CloudTabView(services, &panel);
    EXPECT_FALSE(tab->isRechecking()) << "made, not yet on screen";
    panel.show();
    EXPECT_TRUE(tab->isRechecking());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return figures->countCalls >= 1; }));
    EXPECT_EQ(estimates, 1);

    panel.hide();
    EXPECT_FALSE(tab->isRechecking()) << "the panel was hidden";
    const int counted = figures->countCalls;
    panel.show();
    EXPECT_TRUE(tab->isRechecking());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return figures->countCalls > counted; })) << "loaded again on showing";
    // The second estimate is asked for on showing, without waiting for the 15 seconds to pass.
    EXPECT_EQ(estimates, 2);
}

TEST(CloudTabTest, TheUploadQueueListsTheHeadAndAtMost150More)
{
    // The first row is drawn apart as the head, and up to 150 follow it, so 151 fit. With 152 one
    // is left over, and with 600 it is 600 - 151 = 449.
    const struct {
        int pending;
        int listed;
        const char *more;
    } cases[] = {
        { 0, 0, nullptr },
        { 1, 0, nullptr },
        { 151, 150, nullptr },
        { 152, 150, "…and 1 more" },
        { 600, 150, "…and 449 more" },
    };
    for (const auto &queue : cases) {
        auto figures = std::make_shared<FakeCloudFigures>();
        figures->total = 2000;
        figures->sent = 1234;
        figures->pending = pendingRowsNamed(queue.pending);
        CloudSyncStatus status;
        status.kind = CloudSyncStatus::Kind::Uploading;
        CloudTabServices services;
        services.figures = figures;
        services.status = [status] { return status; };
        // Uploaded comes first and predicted second: 2,000,000 - 3,000,000 is below zero and has
        // to show as zero bytes. The answer is given within the call, before the asking code goes
        // on.
        services.estimateStorage = [](std::function<void(const CloudStorageFigures &)> done) { done({ 3000000, 2000000 }); };
        CloudTabView tab(services);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return cloudSectionShows(tab.uploadSection(), QStringLiteral("1234")); }))
            << cloudLabelTexts(tab.uploadSection()).join(u'|').toStdString();
        const QStringList texts = cloudLabelTexts(tab.uploadSection());
        EXPECT_TRUE(texts.contains(QStringLiteral("of 2000 in the cloud library")));
        EXPECT_EQ(tab.findChildren<QLabel *>(QStringLiteral("CloudQueueEntry")).size(), queue.listed) << queue.pending;
        const auto *more = tab.findChild<QLabel *>(QStringLiteral("CloudQueueMore"));
        EXPECT_EQ(more ? more->text() : QString(), queue.more ? QString::fromUtf8(queue.more) : QString()) << queue.pending;
        EXPECT_EQ(tab.findChild<QWidget *>(QStringLiteral("CloudQueueHead")) != nullptr, queue.pending > 0);
        EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudStatusText"))->text(),
            QStringLiteral("Uploading · %1 photos").arg(queue.pending)) << "the status counts every photo waiting, not the rows read";
        if (queue.pending == 0)
            EXPECT_TRUE(texts.contains(QStringLiteral("photos to upload")));
        EXPECT_TRUE(texts.contains(cloudFormat::byteCount(0))) << "predicted below uploaded: nothing to upload";
        EXPECT_EQ(figures->countCalls.load(), 1) << "one aggregate query per refresh";
    }
}

// The upload section gives bytes only for what this computer measured, the thumbnails, says what
// it left out, and counts previews without giving them a size.
// An idle library with 9 of 12 photos sent and the storage estimate given.
CloudTabServices uploadServices(const CloudStorageFigures &storage)
{
    auto figures = std::make_shared<FakeCloudFigures>();
    figures->total = 12;
    figures->sent = 9;
    CloudSyncStatus status;
    status.kind = CloudSyncStatus::Kind::Idle;
    CloudTabServices services;
    services.figures = figures;
    services.status = [status] { return status; };
    // The estimate is captured by value, since the services outlive the reference passed in.
    services.estimateStorage = [storage](std::function<void(const CloudStorageFigures &)> done) { done(storage); };
    return services;
}

TEST(CloudTabTest, TheUploadFiguresSayWhatWasMeasured)
{
    // To send is predicted minus uploaded: 1,200,000 - 900,000 = 300,000 bytes. The 4 sizes
    // measured here and the 2 not known appear in the caption, and the 3 pending previews as a
    // count beside the total.
    CloudTabView tab(uploadServices(
        { 900'000, 1'200'000, /*uploadedProxies=*/9, /*pendingProxies=*/3, /*unmeasuredTiers=*/2, /*measuredHereTiers=*/4 }));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return cloudSectionShows(tab.uploadSection(), cloudFormat::byteCount(900'000)); }))
        << cloudLabelTexts(tab.uploadSection()).join(u'|').toStdString();
    const QStringList texts = cloudLabelTexts(tab.uploadSection());
    EXPECT_TRUE(texts.contains(QStringLiteral("of thumbnails in the cloud library (4 sizes as cached here) (2 sizes not known here)")))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("sent; their size is not measured")));
    EXPECT_TRUE(texts.contains(cloudFormat::byteCount(300'000)));
    EXPECT_TRUE(texts.contains(QStringLiteral("→ total ≈ ") + cloudFormat::byteCount(1'200'000)
        + QStringLiteral(" of thumbnails · 3 previews to send")));
}

// The inspector is narrow (300 px when first shown): a text that does not fit wraps rather than
// losing its end.
TEST(CloudTabTest, InANarrowPanelNoTextIsCut)
{
    CloudTabView tab(uploadServices(
        { 900'000, 1'200'000, /*uploadedProxies=*/9, /*pendingProxies=*/3, /*unmeasuredTiers=*/0, /*measuredHereTiers=*/0 }));
    tab.resize(300, 1600);
    // Labels get their real widths and count as visible once the tab is shown, and the check below
    // depends on both.
    tab.show();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return cloudSectionShows(tab.uploadSection(), cloudFormat::byteCount(900'000)); }));
    // Labels filled by a late answer are laid out once the posted layout requests are handled.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Collects labels whose text, measured in their own font, is wider than the space inside them.
    // Wrapping labels are left out because they grow downwards instead, hidden and empty ones
    // because nothing can be cut.
    const auto cutTexts = [&tab] {
        QStringList cut;
        for (const QLabel *label : tab.findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty() || label->wordWrap())
                continue;
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                cut.append(label->text());
        }
        return cut;
    };
    const QStringList cut = cutTexts();
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'|').toStdString();
}

TEST(CloudTabTest, DeltaPhotoAndErrorSections)
{
    auto figures = std::make_shared<FakeCloudFigures>();
    // Mask 8 leaves the metadata waiting and the proxies sent, so a.jpg reads queued and synced;
    // mask 2 gives b.jpg a queued proxy.
    figures->states.insert(QStringLiteral("/Photos/a.jpg"), cloudFormat::photoState(8));
    figures->states.insert(QStringLiteral("/Photos/b.jpg"), cloudFormat::photoState(2));
    figures->held = QStringLiteral("/Photos/slow.jpg");
    CloudSyncStatus status;
    status.kind = CloudSyncStatus::Kind::Idle;
    // An error that is set but empty, as opposed to no error, must still read as none further
    // down.
    status.lastError = QString();
    CloudTabServices services;
    services.figures = figures;
    // By reference, so later edits to status show once refreshStatus() is called or a new tab is
    // made. It also means status has to outlive both tabs.
    services.status = [&status] { return status; };
    CloudTabView tab(services);

    // A scan of this computer's folders received nothing: its change set goes up, not down.
    EXPECT_TRUE(cloudSectionShows(tab.downloadSection(), QStringLiteral("no delta received in this session")));
    NotificationCenter::defaultCenter().post(QStringLiteral("TWSyncDeltaApplied"), nullptr,
        { { QStringLiteral("folder"), QStringLiteral("Big600") }, { QStringLiteral("summary"), QStringLiteral("+600 ~0 →0 xmp0 -0") } });
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(cloudSectionShows(tab.downloadSection(), QStringLiteral("no delta received in this session")));
    EXPECT_FALSE(cloudSectionShows(tab.downloadSection(), QStringLiteral("+600")));
    // What the library sent before the tab was made shows as soon as it is, and each later one
    // with the status.
    const QDateTime received = QDateTime::currentDateTime();
    status.lastReceived = CloudSyncStatus::Received { QStringLiteral("Trip"), QStringLiteral("2 updated"), received };
    CloudTabView later(services);
    EXPECT_TRUE(cloudSectionShows(later.downloadSection(), QStringLiteral("2 updated")));
    EXPECT_TRUE(cloudSectionShows(later.downloadSection(), QStringLiteral("Trip · ") + cloudFormat::clockText(received)));
    status.lastReceived->summary = QStringLiteral("1 updated · 1 kept local");
    tab.refreshStatus();
    EXPECT_TRUE(cloudSectionShows(tab.downloadSection(), QStringLiteral("1 updated · 1 kept local")));

    EXPECT_TRUE(cloudSectionShows(tab.photoSection(), QStringLiteral("no photo selected")));
    tab.setImage(QStringLiteral("/Photos/a.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:metadata")) != nullptr; }));
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:metadata"))->text(), QStringLiteral("queued"));
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:proxy"))->text(), QStringLiteral("synced"));

    // A slow answer for an earlier selection never shows under the current one.
    tab.setImage(QStringLiteral("/Photos/slow.jpg"));
    // The new file name shows at once, and the old photo's state labels are gone before the answer
    // for the new one comes.
    EXPECT_TRUE(cloudSectionShows(tab.photoSection(), QStringLiteral("slow.jpg")));
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:metadata")), nullptr);
    tab.setImage(QStringLiteral("/Photos/b.jpg"));
    // The answer for b.jpg comes while slow.jpg is still blocked, so one stuck lookup must not
    // hold up the next.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const auto *proxy = tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:proxy"));
        return proxy && proxy->text() == QStringLiteral("queued");
    }));
    // Lets the blocked lookup finish. It returns a default state, as slow.jpg has no entry, and
    // the full wait that follows gives a stale answer time to show up.
    figures->release.set_value();
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(cloudSectionShows(tab.photoSection(), QStringLiteral("b.jpg")));
    EXPECT_FALSE(cloudSectionShows(tab.photoSection(), QStringLiteral("slow.jpg")));
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPhotoUnknown")), nullptr) << "the unknown slow photo's late answer";
    ASSERT_NE(tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:proxy")), nullptr);
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPhotoState:proxy"))->text(), QStringLiteral("queued"));

    EXPECT_TRUE(cloudSectionShows(tab.errorsSection(), QStringLiteral("none"))) << "an empty error reads as none";
    status.lastError = QStringLiteral("<b>zone not found</b>");
    tab.refreshStatus();
    const auto *error = tab.findChild<QLabel *>(QStringLiteral("CloudErrorText"));
    ASSERT_NE(error, nullptr);
    // Error text may hold markup; plain text format keeps the tags as characters on screen.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->text(), QStringLiteral("<b>zone not found</b>"));
}

OriginalRequestRow requestRow(const QString &id, bool busy = false)
{
    return { id, QString(), id + QStringLiteral(".NEF"), QStringLiteral("un partecipante"), QStringLiteral("Trip"), busy };
}

TEST(CloudTabTest, ApproveAllApprovesExactlyTheRequestsShown)
{
    QList<OriginalRequestRow> inbox { requestRow(QStringLiteral("origreq-a")), requestRow(QStringLiteral("origreq-b"), true) };
    QList<QStringList> approved;
    QStringList denied;
    CloudTabServices services;
    // Hands out the inbox as it is at the moment of the call, so an appended request shows up in
    // the tab after refreshRequests().
    services.requests = [&] { return inbox; };
    services.approve = [&](const QStringList &ids) { approved.append(ids); };
    services.deny = [&](const QString &id) { denied.append(id); };
    CloudTabView tab(services);
    EXPECT_EQ(tab.findChild<QLabel *>(QStringLiteral("CloudPendingCount"))->text(), QStringLiteral("2 pending requests"));
    EXPECT_EQ(tab.findChildren<QPushButton *>(QStringLiteral("CloudApprove")).size(), 1) << "a busy request has no buttons";
    EXPECT_EQ(tab.findChildren<QProgressBar *>().size(), 1);

    // A request that arrived since the list was drawn is not approved with the others.
    inbox.append(requestRow(QStringLiteral("origreq-c")));
    // The ids come from the drawn list, busy request included, and not from a new look at the
    // inbox.
    tab.findChild<QPushButton *>(QStringLiteral("CloudApproveAll"))->click();
    ASSERT_EQ(approved.size(), 1);
    EXPECT_EQ(approved.first(), (QStringList { QStringLiteral("origreq-a"), QStringLiteral("origreq-b") }));

    tab.refreshRequests();
    // After the refresh, a and c have buttons and b, being busy, has none, so the last Deny
    // belongs to c and the first Approve to a.
    tab.findChildren<QPushButton *>(QStringLiteral("CloudDeny")).last()->click();
    EXPECT_EQ(denied, QStringList { QStringLiteral("origreq-c") });
    tab.findChildren<QPushButton *>(QStringLiteral("CloudApprove")).first()->click();
    EXPECT_EQ(approved.last(), QStringList { QStringLiteral("origreq-a") });
}

// The test fills rows directly; a view learns of a change when the test emits changed().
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
    // The view shows at most maxGalleries of these seven rows. The second has a plain http link to
    // another host, so its button must be disabled.
    for (int index = 0; index < 7; ++index)
        source->rows.append({ QStringLiteral("Gallery %1").arg(index), index, QDateTime::currentDateTime(),
            QStringLiteral("published"),
            QUrl(index == 1 ? QStringLiteral("http://example.org/g") : QStringLiteral("https://example.org/g%1").arg(index)) });
    RecordingWorkspace workspace;
    // Replaces the shared workspace with a recorder, so a click stores the URL instead of opening
    // it. The recorder is local, so the shared pointer is reset before it goes out of scope.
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

TEST(PublishTabTest, UploadRowsShowEachPhotosPhase)
{
    // Progress is cut down, not rounded: 0.999 gives 99%, and 100% needs the full 1.0. A failed
    // upload shows its own message, or the word failed when that is empty.
    const struct {
        PublishUploadRow row;
        const char *text;
    } phases[] = {
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::uploading, 0.999, {} }, "99%" },
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::uploading, 1.0, {} }, "100%" },
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::failed, 0, {} }, "failed" },
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::failed, 0, QStringLiteral("quota exceeded") }, "quota exceeded" },
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::waiting, 0, {} }, "queued" },
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::exporting, 0, {} }, "exporting…" },
        { { QStringLiteral("/p/a.jpg"), PublishUploadRow::Phase::done, 0, {} }, "✓" },
    };
    for (const auto &phase : phases)
        EXPECT_EQ(PublishQueueView::phaseLabel(phase.row).text, QString::fromUtf8(phase.text));
    EXPECT_EQ(PublishQueueView::phaseLabel(phases[2].row).colour, QColor(255, 59, 48));

    class Uploads final : public PublishedGallerySource
    {
    public:
        QList<PublishUploadRow> rows;
        QList<PublishUploadRow> uploads() const override { return rows; }
    };
    auto source = std::make_shared<Uploads>();
    QStringList asked;
    PublishQueueView view(source, nullptr, [&asked](const QString &path, std::function<void(const QImage &)> done) {
        asked.append(path);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        done(image);
    });
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("PublishNothing"))->text(), QStringLiteral("nothing publishing"));
    // Both rows carry /p/a.jpg, so two phase labels go with a single image load.
    source->rows = { phases[0].row, phases[6].row };
    Q_EMIT source->changed();
    const auto labels = view.findChildren<QLabel *>(QStringLiteral("PublishPhase"));
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(0)->text(), QStringLiteral("99%"));
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("PublishNothing")), nullptr);
    // Waits the full time so that a second request for the same path would be noticed.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(asked, QStringList { QStringLiteral("/p/a.jpg") }) << "one photo in two rows is loaded once";
}

TEST(PublishTabTest, AGalleryShowsTheFirstOfItsEightFirstPhotosThatStillExists)
{
    QTemporaryDir folder;
    const auto file = [&](int index) { return folder.filePath(QStringLiteral("p%1.jpg").arg(index)); };
    // Just p1 and p8 exist. In the first list p0 is missing, so p1 is chosen.
    for (int index : { 1, 8 }) {
        QFile photo(file(index));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    }
    PublishedGalleryRow gallery;
    gallery.sourcePaths = { file(0), file(1) };
    EXPECT_EQ(PublishQueueView::galleryPhoto(gallery), file(1));
    gallery.sourcePaths.clear();
    // Indexes 0 to 7 give p20 to p27, which do not exist; index 8 gives p8, which does, but it is
    // the ninth path and the search stops after eight.
    for (int index = 0; index < 9; ++index)
        gallery.sourcePaths.append(index == 8 ? file(8) : file(20 + index));
    EXPECT_EQ(PublishQueueView::galleryPhoto(gallery), std::nullopt) << "the ninth path is not probed";
}

} // namespace
} // namespace fq
