// The thumbnail scheduler's walk, its pump against a level cache that completes jobs when the test
// says so, the courtesy queue and the background-work arbiter.
#include "thumbnails/ThumbnailScheduler.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/power/PowerState.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace fq {
namespace {

using Resolution = MultiResolutionCache::Resolution;

// A level cache whose jobs wait until the test completes them.
class FakeLevels : public ThumbnailLevelSource
{
public:
    bool isKnownUndecodable(const QString &path) override { return undecodable.contains(path); }
    bool shouldBypassCache(const QString &) override { return false; }
    bool isCacheValid(const QString &path, Resolution) override
    {
        // The scheduler asks from its own queue while the test reads and changes the same members,
        // hence the lock.
        std::lock_guard lock(mutex);
        return allValid || valid.contains(path);
    }
    // Nothing is generated here. The completion is kept until the test calls complete, so the job
    // counts as outstanding until then.
    void generateCaches(const QString &path, const QList<Resolution> &, std::function<void()> completion) override
    {
        std::lock_guard lock(mutex);
        jobs.push_back({ path, std::move(completion) });
        submitted.append(path);
    }
    // Only counted: the waiting jobs stay, which lets a test deliver completions that belong to a
    // folder already left.
    void cancelQueuedPrefetch() override { ++cancels; }
    bool isPriorityImageQueued() override { return priorityQueued; }
    BusyState busyState() override { return busy; }

    // Completes the oldest `count` jobs (all when -1).
    void complete(int count = -1)
    {
        // A negative count has no upper limit and runs until no job is left, including jobs that
        // are added while it runs.
        for (int i = 0; count < 0 || i < count; ++i) {
            std::function<void()> done;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty())
                    return;
                done = std::move(jobs.front().second);
                jobs.pop_front();
            }
            // Called after the lock is released. A completion may lead to generateCaches, which
            // takes the same mutex, and a std::mutex cannot be locked twice by one thread.
            done();
        }
    }
    qsizetype pending()
    {
        std::lock_guard lock(mutex);
        return qsizetype(jobs.size());
    }

    std::mutex mutex;
    // Holds only the jobs still waiting, oldest first, while submitted keeps the path of each job
    // ever received.
    std::deque<std::pair<QString, std::function<void()>>> jobs;
    QStringList submitted;
    QSet<QString> valid;
    QSet<QString> undecodable;
    bool allValid = false;
    bool priorityQueued = false;
    BusyState busy;
    int cancels = 0;
};

// Five digits with leading zeros keep the names in index order even when they are sorted as text.
QStringList schedulerUrls(int count, const QString &folder = QStringLiteral("/photos"))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("%1/img%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
    return list;
}

// The scheduler gets the address of the power state, so the state is declared first and outlives
// it.
struct SchedulerFixture : ::testing::Test {
    std::shared_ptr<FakeLevels> levels = std::make_shared<FakeLevels>();
    FixedPowerState power;
    std::shared_ptr<ThumbnailScheduler> scheduler = ThumbnailScheduler::create(levels, &power);

    void SetUp() override
    {
        // The scale and the stored size are shared by the whole process. Fixed values make the
        // chosen tier the same on any machine, and TearDown takes both back for the tests that
        // follow.
        ThumbnailScheduler::setBackingScale(1.0);
        Defaults::shared().setValue(QStringLiteral("thumbnailSize"), 280.0);
    }
    void TearDown() override
    {
        // Work still queued must finish while the test's scale and size are in force.
        drain();
        ThumbnailScheduler::setBackingScale(2.0);
        Defaults::shared().remove(QStringLiteral("thumbnailSize"));
    }
    void drain()
    {
        // A step may queue a further one, which a single sync would miss; five rounds follow such
        // chains.
        for (int i = 0; i < 5; ++i)
            scheduler->queue().sync([] { });
    }
};

TEST(ThumbnailSchedulerWalk, OrderIsFourForwardForOneBack)
{
    ThumbnailScheduler::FolderWalk walk(QStringLiteral("/f"), schedulerUrls(20), Resolution::Small);
    walk.moveAnchor(5);
    QList<qint64> order;
    // next only proposes an index. It would return the same one again if the test did not mark it
    // as handled.
    for (qint64 i; (i = walk.next()) >= 0 && order.size() < 12;) {
        walk.handled[i] = true;
        order << i;
    }
    // From anchor 5 come four forward (5 to 8), one back (4), four forward (9 to 12), one back
    // (3), and then forward again.
    EXPECT_EQ(order, (QList<qint64> { 5, 6, 7, 8, 4, 9, 10, 11, 12, 3, 13, 14 }));

    ThumbnailScheduler::FolderWalk tail(QStringLiteral("/f"), schedulerUrls(13), Resolution::Small);
    tail.moveAnchor(10);
    QList<qint64> rest;
    for (qint64 i; (i = tail.next()) >= 0;) {
        tail.handled[i] = true;
        rest << i;
    }
    // Only 10, 11 and 12 lie ahead. With the forward side used up, the walk goes backwards without
    // a break until all 13 indexes have come exactly once.
    EXPECT_EQ(rest.mid(0, 6), (QList<qint64> { 10, 11, 12, 9, 8, 7 }));
    EXPECT_EQ(rest.size(), 13);
}

TEST(ThumbnailSchedulerTiers, ResolutionByScaleAndSize)
{
    // The size in points times the scale gives the pixels needed: 280 stays at Small, while 280 ×
    // 2 = 560 already needs Medium.
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(280, 1), Resolution::Small);
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(280, 2), Resolution::Medium);
    // The upper bound of a tier belongs to it: exactly 256 pixels are still Tiny, and half a point
    // more moves up.
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(128, 2), Resolution::Tiny);   // 256
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(128.5, 2), Resolution::Small); // 257
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(1024, 2), Resolution::Large);
    // A stored size that is not a number reads as the default rather than an undefined tier.
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(std::nan(""), 2), Resolution::Medium);
    // Infinity is treated the same way; both results equal those for 280 at the same scale.
    EXPECT_EQ(ThumbnailScheduler::resolutionFor(INFINITY, 1), Resolution::Small);
}

TEST_F(SchedulerFixture, WalkFillsToTheLimitAndRefillsAtFortyEight)
{
    scheduler->startFolder(QStringLiteral("/photos"), schedulerUrls(300));
    drain();
    // The walk stops at 128 jobs in flight although 300 images wait.
    EXPECT_EQ(levels->pending(), 128);
    EXPECT_EQ(scheduler->outstanding(), 128);
    EXPECT_EQ(levels->submitted.first(), schedulerUrls(1).first());
    levels->complete(79); // 128 → 49: no refill yet
    drain();
    EXPECT_EQ(levels->pending(), 49);
    levels->complete(1);  // 49 → 48: a pass fills up again
    drain();
    EXPECT_EQ(scheduler->outstanding(), 128);
    // 128 + 80 = 208 jobs have been submitted by now, so 92 are left. The first round lets them in
    // and the second finishes them; the third is spare.
    levels->complete();
    drain();
    levels->complete();
    drain();
    levels->complete();
    drain();
    // Exactly 300 submissions also means that no image was submitted twice over the refills.
    EXPECT_EQ(levels->submitted.size(), 300);
    EXPECT_EQ(scheduler->pendingCount(), 0);
    EXPECT_EQ(scheduler->outstanding(), 0);
}

TEST_F(SchedulerFixture, AllValidFolderCompletesInSlicesWithoutJobs)
{
    levels->allValid = true;
    // With each level valid there is no completion to drive the walk on, so the pump has to queue
    // its own next slice until the list is done.
    scheduler->startFolder(QStringLiteral("/photos"), schedulerUrls(5000));
    drain();
    EXPECT_TRUE(levels->submitted.isEmpty());
    EXPECT_EQ(scheduler->walk()->remaining, 0);
    EXPECT_EQ(scheduler->totalThisFolder(), 0); // reset by the completion check
}

TEST_F(SchedulerFixture, SameFolderRescanKeepsOrRebuildsTheWalk)
{
    scheduler->startFolder(QStringLiteral("/photos"), schedulerUrls(10));
    drain();
    const qint64 generation = scheduler->generation();
    // The trailing slash does not make it another folder, and with the same list the running walk
    // is kept, so the generation stays.
    scheduler->startFolder(QStringLiteral("/photos/"), schedulerUrls(10));
    drain();
    EXPECT_EQ(scheduler->generation(), generation);
    scheduler->recenter(schedulerUrls(10)[6]);
    drain();
    // One more file means a new walk and a new generation, but the position is carried over, so
    // the user does not lose the place set by recenter.
    scheduler->startFolder(QStringLiteral("/photos"), schedulerUrls(11));
    drain();
    EXPECT_EQ(scheduler->generation(), generation + 1);
    EXPECT_EQ(scheduler->walk()->anchor, 6);
    EXPECT_EQ(levels->cancels, 1); // only the first start left a folder (none before)
    scheduler->startFolder(QStringLiteral("/other"), schedulerUrls(3, QStringLiteral("/other")));
    drain();
    // A rebuild within the folder does not cancel queued work; moving to another folder does.
    EXPECT_EQ(levels->cancels, 2);
    // Completions of the old generation only clear their keys.
    levels->complete();
    drain();
    // Old jobs still occupy places in the outstanding count, so their completions have to free
    // them even though the walk has moved on.
    EXPECT_EQ(scheduler->outstanding(), 0);
    EXPECT_EQ(scheduler->pendingCount(), 0);
}

TEST_F(SchedulerFixture, ExcludedImagesAndRecentering)
{
    levels->undecodable.insert(schedulerUrls(6)[1]);
    // Seven paths go in; the undecodable one and the .x3f file are left out, which leaves five.
    scheduler->startFolder(QStringLiteral("/photos"), schedulerUrls(6) << QStringLiteral("/photos/x.x3f"));
    drain();
    EXPECT_EQ(levels->submitted.size(), 5);
    EXPECT_FALSE(levels->submitted.contains(schedulerUrls(6)[1]));

    // A second scheduler with no folder yet, so recenter can be called right behind startFolder,
    // before the test has waited for the start.
    auto fresh = ThumbnailScheduler::create(levels, &power);
    levels->submitted.clear();
    levels->allValid = true;
    fresh->startFolder(QStringLiteral("/p"), schedulerUrls(400, QStringLiteral("/p")));
    fresh->recenter(schedulerUrls(400, QStringLiteral("/p"))[200]);
    // drain only waits for the fixture's scheduler, so the rounds are repeated for this one.
    for (int i = 0; i < 5; ++i)
        fresh->queue().sync([] { });
    EXPECT_EQ(fresh->pendingCount(), 0);
}

TEST_F(SchedulerFixture, UpcomingPathsFollowTheWalkWithoutChangingIt)
{
    power.setThermalState(PowerState::ThermalState::Serious); // hold the pump
    scheduler->startFolder(QStringLiteral("/photos"), schedulerUrls(300));
    drain();
    scheduler->recenter(schedulerUrls(300)[100]);
    drain();
    const QStringList upcoming = scheduler->upcomingPaths();
    // The list is cut at 200 even though 300 images are pending.
    ASSERT_EQ(upcoming.size(), 200);
    EXPECT_EQ(upcoming[0], schedulerUrls(300)[100]);
    // The same order as the walk: 100 to 103 forward, then 99 as the first step back.
    EXPECT_EQ(upcoming[4], schedulerUrls(300)[99]);
    // Looking ahead must not mark anything as handled, or those images would never be generated.
    EXPECT_EQ(scheduler->pendingCount(), 300);
    power.setThermalState(PowerState::ThermalState::Nominal);
}

TEST_F(SchedulerFixture, ArbiterNumbers)
{
    ManualClock clock;
    // With nothing going on there is no wait and work may start.
    EXPECT_EQ(scheduler->backoffInterval(), (ThumbnailScheduler::Backoff { 0, true }));
    scheduler->noteInteraction(2.0);
    clock.advance(std::chrono::milliseconds(100));
    const auto early = scheduler->backoffInterval();
    // 2.0 s less the 0.1 s passed leaves 1.9; the tolerance covers rounding in the subtraction.
    EXPECT_NEAR(early.seconds, 1.9, 1e-6);
    EXPECT_FALSE(early.idle);
    // Ordinary interaction does not hold back the editor's own work, which has its separate timer.
    EXPECT_EQ(scheduler->editorBackoffInterval(), (ThumbnailScheduler::Backoff { 0, true }));
    clock.advance(std::chrono::milliseconds(1600));
    // After 1.7 s only 0.3 remain, but the wait is never reported shorter than 0.75 s while
    // something is busy.
    EXPECT_EQ(scheduler->backoffInterval(), (ThumbnailScheduler::Backoff { 0.75, false }));
    scheduler->noteInteraction(0.25); // never shortens
    EXPECT_EQ(scheduler->backoffInterval(), (ThumbnailScheduler::Backoff { 0.75, false }));
    // Takes the time to 2.7 s, past the interaction, so the next results depend on the level cache
    // alone.
    clock.advance(std::chrono::seconds(1));

    levels->busy.inFlight = 1;
    EXPECT_EQ(scheduler->backoffInterval(), (ThumbnailScheduler::Backoff { 0.75, false }));
    levels->busy.inFlight = 0;
    // A queued job counts as much as one in flight; either is enough on its own.
    levels->busy.queued = true;
    EXPECT_EQ(scheduler->backoffInterval(), (ThumbnailScheduler::Backoff { 0.75, false }));
    levels->busy.queued = false;

    scheduler->noteEditorBusy(4.0);
    EXPECT_NEAR(scheduler->editorBackoffInterval().seconds, 4.0, 1e-6);
    // Goes past the 4 s of the editor, so heat is the only reason left for the waits below.
    clock.advance(std::chrono::seconds(5));

    power.setThermalState(PowerState::ThermalState::Critical);
    EXPECT_TRUE(scheduler->isBusy());
    EXPECT_EQ(scheduler->backoffInterval(), (ThumbnailScheduler::Backoff { 5.0, false }));
    // Heat holds back the editor as well, unlike interaction or a busy level cache.
    EXPECT_EQ(scheduler->editorBackoffInterval(), (ThumbnailScheduler::Backoff { 5.0, false }));
    power.setThermalState(PowerState::ThermalState::Fair);
    EXPECT_FALSE(scheduler->isBusy());
    // A fair thermal state does not stop the work; it only stretches the pauses between batches.
    EXPECT_EQ(scheduler->courtesyPauseFactor(), 1.75);
    // A waiting priority image makes the scheduler busy even when the thermal state does not.
    levels->priorityQueued = true;
    EXPECT_TRUE(scheduler->isBusy());
    power.setLowPowerModeEnabled(true);
    // The thermal state is still fair, and low power gives 2.5, not the product of the two
    // factors, 4.375.
    EXPECT_EQ(scheduler->courtesyPauseFactor(), 2.5);
}

TEST_F(SchedulerFixture, CourtesyQueueDeduplicatesCapsAndWaitsForIdle)
{
    QTemporaryDir dir;
    for (int i = 0; i < 100; ++i) {
        QFile file(QDir(dir.path()).filePath(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile(QDir(dir.path()).filePath(QStringLiteral("doc.pdf"))).open(QIODevice::WriteOnly);
    QFile(QDir(dir.path()).filePath(QStringLiteral(".hidden.jpg"))).open(QIODevice::WriteOnly);
    ManualClock clock;
    // With the folder listing on the scheduler's own queue, drain waits for it too.
    scheduler->setPrewarmQueueForTesting(scheduler->queue());
    scheduler->noteInteraction(10);
    scheduler->prewarmFolder(dir.path(), 24);
    scheduler->prewarmFolder(dir.path(), 24); // once per run
    drain();
    // Not idle: the batch goes back and nothing reaches the cache.
    EXPECT_TRUE(levels->submitted.isEmpty());
    // 24 is the limit passed in, and the second call for the same folder has added nothing.
    EXPECT_EQ(scheduler->deferredCount(), 24);
    // 11 s pass the 10 s of interaction, and the waiting batch runs.
    clock.advance(std::chrono::seconds(11));
    drain();
    // One batch is six images, so 24 - 6 = 18 stay behind.
    EXPECT_EQ(levels->submitted.size(), 6);
    EXPECT_EQ(scheduler->deferredCount(), 18);
    // The next batch follows the 0.4 s pause once the jobs are done.
    levels->complete();
    drain();
    // Just beyond the 0.4 s pause, so exactly one further batch starts.
    clock.advance(std::chrono::milliseconds(450));
    drain();
    EXPECT_EQ(levels->submitted.size(), 12);

    // A second folder overflows the queue of 96: the oldest go.
    QTemporaryDir more;
    for (int i = 0; i < 100; ++i)
        QFile(QDir(more.path()).filePath(QStringLiteral("q%1.jpg").arg(i))).open(QIODevice::WriteOnly);
    // 12 images of the first folder still wait; with 100 more there would be 112, so 16 have to go
    // to get down to 96.
    scheduler->prewarmFolder(more.path(), 100);
    drain();
    EXPECT_EQ(scheduler->deferredCount(), ThumbnailScheduler::CourtesyCapacity);
}

} // namespace
} // namespace fq
