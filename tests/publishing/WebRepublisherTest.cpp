// The web publish activity's batches and rows, and the republisher's quiet period, queue and
// membership test, with the program's clock moved by hand.
#include "platform/dispatch/Clock.h"
#include "publishing/WebPublishActivity.h"
#include "publishing/WebRepublisher.h"

#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using namespace std::chrono_literals;
using Kind = PublishPhase::Kind;

// Rows live as long as some photo of the batch is still uploading. begin() then adds to the batch;
// otherwise it starts from nothing. The row counts trace this: 2, 3, 4, then 1.
TEST(WebPublishActivity, BatchesKeepTheirRowsUntilTheNextBatchBegins)
{
    WebPublishActivity activity;
    activity.begin({ QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg") });
    EXPECT_EQ(activity.uploadingPaths(), (QSet<QString> { QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg") }));
    activity.update(QStringLiteral("/photos/./a.jpg"), PublishPhase::uploading(0.4)); // another form of the same file
    activity.update(QStringLiteral("/photos/b.jpg"), PublishPhase::failed(QStringLiteral("offline")));
    // A path outside the batch is ignored, so the count below stays at two.
    activity.update(QStringLiteral("/photos/none.jpg"), PublishPhase::uploading(0.1));
    ASSERT_EQ(activity.rows().size(), 2);
    EXPECT_EQ(activity.rows()[0].phase, PublishPhase::uploading(0.4));

    // A second publication of a photo still uploading joins the batch without a second row.
    activity.begin({ QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/c.jpg") });
    ASSERT_EQ(activity.rows().size(), 3);
    EXPECT_EQ(activity.rows()[0].phase, PublishPhase::uploading(0.4));

    // b is handed to finish() too, although it failed: only a turns done, b keeps its message.
    activity.finish({ QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg") });
    EXPECT_EQ(activity.rows()[0].phase.kind, Kind::done);
    EXPECT_EQ(activity.rows()[1].phase, PublishPhase::failed(QStringLiteral("offline"))) << "a failure stays told";
    activity.begin({ QStringLiteral("/photos/d.jpg") });
    EXPECT_EQ(activity.rows().size(), 4) << "c still uploads, so the batch goes on";
    activity.finish({ QStringLiteral("/photos/c.jpg"), QStringLiteral("/photos/d.jpg") });
    EXPECT_TRUE(activity.uploadingPaths().isEmpty());
    // c and d are done and b has failed, so nothing uploads any more and the four old rows give
    // way to one.
    activity.begin({ QStringLiteral("/photos/e.jpg") });
    ASSERT_EQ(activity.rows().size(), 1);
    EXPECT_EQ(activity.rows()[0].url, QStringLiteral("/photos/e.jpg"));
}

class WebRepublisherTest : public ::testing::Test
{
protected:
    WebRepublisher::Environment environment()
    {
        WebRepublisher::Environment environment;
        environment.isOnWeb = [this](const PublishedGalleryStore::PhotoIdentity &photo) { return online.contains(photo.path); };
        // Starting a photo only parks its completion, so the republisher stays busy with it until
        // the test calls complete().
        environment.republishPhoto = [this](const QString &url, auto, WebRepublisher::Completion completion) {
            started << url;
            pending.append(std::move(completion));
        };
        environment.log = [this](const QString &line) { log << line; };
        environment.beep = [this] { ++beeps; };
        return environment;
    }

    void advance(std::chrono::milliseconds step)
    {
        // Moving the clock makes timers due; the event loop is then turned several times, because
        // one handler may post work for the next.
        clock.advance(step);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    void complete(const Expected<int, PublishError> &result)
    {
        // A failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_FALSE(pending.isEmpty());
        // The completion leaves the list before it runs, since running it can start the next photo
        // and append that one's completion.
        pending.takeFirst()(result);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    ManualClock clock;
    // The paths that isOnWeb says yes to; a test's other paths count as being in no web gallery.
    QSet<QString> online { QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg") };
    QStringList started;
    QList<WebRepublisher::Completion> pending;
    QStringList log;
    int beeps = 0;
};

TEST_F(WebRepublisherTest, ABurstOfChangesRepublishesOnceAfterTheLastQuietPeriod)
{
    // The changes fall at 0, 1 and 2 s and the loop leaves the clock at 3 s. After 3.9 s more it
    // stands at 6.9 s, short of 2 + 5; the last 200 ms pass that mark.
    WebRepublisher republisher(environment());
    for (int i = 0; i < 3; ++i) {
        republisher.scheduleRepublish(QStringLiteral("/photos/a.jpg"));
        advance(1s);
    }
    EXPECT_TRUE(started.isEmpty());
    advance(3900ms);
    EXPECT_TRUE(started.isEmpty()) << "5 s after the last change, not the first";
    advance(200ms);
    EXPECT_EQ(started, QStringList { QStringLiteral("/photos/a.jpg") });
    complete(3);
    EXPECT_TRUE(log.contains(QStringLiteral("🔁 republish: a.jpg → 3 gallerie aggiornate")));

    // A photo in no web gallery never reaches the service.
    republisher.scheduleRepublish(QStringLiteral("/photos/offline.jpg"));
    // Ten seconds outlast the quiet period, so the unchanged count comes from the membership test
    // and not from waiting.
    advance(10s);
    EXPECT_EQ(started.size(), 1);
}

TEST_F(WebRepublisherTest, PhotosGoOneAtATimeAndAFailureDoesNotStopTheQueue)
{
    WebRepublisher republisher(environment());
    republisher.scheduleRepublish(QStringLiteral("/photos/a.jpg"));
    republisher.scheduleRepublish(QStringLiteral("/photos/b.jpg"));
    // Both quiet periods are over here; b waits in the queue only because a has not been answered.
    advance(6s);
    EXPECT_EQ(started, QStringList { QStringLiteral("/photos/a.jpg") }) << "never two together";
    // Changed again while it goes online: it goes again after its new quiet period.
    republisher.scheduleRepublish(QStringLiteral("/photos/a.jpg"));
    // The failure beeps once and b starts within the same call, with no move of the clock.
    complete(makeUnexpected(PublishError::network()));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(started.size(), 2);
    EXPECT_EQ(started[1], QStringLiteral("/photos/b.jpg"));
    // Zero galleries updated is a success with its own log line.
    complete(0);
    EXPECT_TRUE(log.contains(QStringLiteral("🔁 republish: b.jpg non è più online, niente da fare")));
    // The clock has not moved since a changed again, so these 6 s cover its new quiet period.
    advance(6s);
    ASSERT_EQ(started.size(), 3);
    EXPECT_EQ(started[2], QStringLiteral("/photos/a.jpg"));
    complete(1);
    EXPECT_FALSE(republisher.isRunning());
}

} // namespace
