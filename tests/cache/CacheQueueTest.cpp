// The work queue: selection order and heavy limits with a fake dispatcher, request joining,
// retries on the replaceable clock, cancellation and the published log.
#include "CacheTestSupport.h"

#include "cache/MultiResolutionCache.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"
#include "xmp/XMPSidecarManager.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>

#include <atomic>
#include <thread>

namespace fq {
namespace {

using Resolution = CacheResolution;
using Item = MultiResolutionCache::CacheWorkItem;
using Batch = MultiResolutionCache::BatchCacheWorkItem;

// Builds a ready queue item that skips the request functions and their checks, so the path need
// not exist. The parent is the text before the last slash: /open/single.jpg gives /open, which is
// what the priority folder is compared with.
Item single(const QString &path, CacheLane lane = CacheLane::Visible)
{
    Item item;
    item.imageURL = path;
    item.lane = lane;
    item.completion = [](const LevelResult &) {};
    item.standardizedURL = path;
    item.parentDirectory = path.left(path.lastIndexOf(QLatin1Char('/')));
    return item;
}

// The batch counterpart of single(). The key is made from the path, so batches of different paths
// stay separate jobs.
Batch batch(const QString &path, CacheLane lane = CacheLane::Visible)
{
    Batch item;
    item.imageURL = path;
    item.resolutions = { Resolution::Tiny };
    item.lane = lane;
    item.dedupeKey = QStringLiteral("key-") + path;
    item.completion = [](const LevelURLs &) {};
    item.standardizedURL = path;
    item.parentDirectory = path.left(path.lastIndexOf(QLatin1Char('/')));
    return item;
}

// Jobs are held until the test runs them; started records the item each start took.
class FakeDispatch
{
public:
    explicit FakeDispatch(MultiResolutionCache &cache)
        : m_cache(cache)
    {
        MultiResolutionCache::TestSeams seams;
        seams.dispatchJob = [this](std::function<void()> job, CacheLane) {
            // A job carries no path, so the item is read from the queue at the moment of dispatch,
            // before another start can replace it.
            started.append(m_cache.queuedPaths().first);
            jobs.push_back(std::move(job));
        };
        // Succeeds without touching the disk. The made-up .level name lets a test recognise where
        // an answer came from.
        seams.generateLevel = [](const QString &path, Resolution, const XMPTransformState &)
            -> Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> {
            return MultiResolutionCache::GeneratedLevel { path + QStringLiteral(".level"), true };
        };
        // Gives each requested level a made-up name that ends in its size, so the answer has
        // exactly the levels that were asked for.
        seams.generateMissingLevels = [](const QString &path, QList<Resolution> levels, const XMPTransformState &)
            -> Expected<QMap<Resolution, MultiResolutionCache::GeneratedLevel>, CacheFailure> {
            QMap<Resolution, MultiResolutionCache::GeneratedLevel> result;
            for (const Resolution level : levels)
                result.insert(level, { path + QStringLiteral(".") + QString::number(static_cast<int>(level)), true });
            return result;
        };
        cache.setTestSeams(seams);
    }
    // Fills every place with light jobs that are never run, for cells on screen (onScreen): then
    // not even work for the screen starts beside them.
    void fill(bool onScreen = true)
    {
        // One job for each ordinary place, so what a test submits next has to wait until it ends a
        // job.
        for (int i = 0; i < maxConcurrentCacheJobs(); ++i) {
            const QString path = QStringLiteral("/fill/%1.jpg").arg(i);
            // Noted before the submit, because the submit itself may start the job and has to know
            // by then that the cell is on screen.
            if (onScreen)
                m_cache.noteVisible(path);
            m_cache.submit(single(path));
        }
        // Forgets the filling jobs' names but keeps the jobs. They stay at the front of the list,
        // so runOne() ends them first.
        started.clear();
    }
    // Ends the oldest held job. It is taken out of the list before it runs, because the end of a
    // job can start the next one, which appends to the same list.
    void runOne()
    {
        auto job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        job();
    }
    // Ends the job started last, for tests that must free a particular kind of place while the
    // older jobs keep theirs.
    void runNewest()
    {
        auto job = std::move(jobs.back());
        jobs.pop_back();
        job();
    }

    QStringList started;
    std::vector<std::function<void()>> jobs;

private:
    MultiResolutionCache &m_cache;
};

// The members depend on their order: cache refers to an object owned by folder, and fake installs
// its hooks in that cache before the test body submits anything.
class QueueTest : public ::testing::Test
{
protected:
    test::CacheFolder folder;
    MultiResolutionCache &cache = *folder.cache;
    FakeDispatch fake { cache };
};

TEST_F(QueueTest, EightStepSelectionOrder)
{
    // With all places taken, the items below only queue up, and each runOne() then frees one place
    // and shows a single choice.
    fake.fill();
    cache.setPriorityDirectory(QStringLiteral("/open"));
    cache.submit(single(QStringLiteral("/other/single.jpg")));
    cache.submit(single(QStringLiteral("/open/single.jpg")));
    cache.submitBatch(batch(QStringLiteral("/other/batch.jpg")));
    cache.submitBatch(batch(QStringLiteral("/open/batch.jpg")));
    cache.submit(single(QStringLiteral("/seen/single.jpg")));
    cache.submitBatch(batch(QStringLiteral("/seen/batch.jpg")));
    cache.submitBatch(batch(QStringLiteral("/front/batch.jpg")));
    cache.submit(single(QStringLiteral("/front/single.jpg")));
    cache.noteVisible(QStringLiteral("/seen/single.jpg"));
    cache.noteVisible(QStringLiteral("/seen/batch.jpg"));
    // One image at a time can be in front. The single has it for the first choice, and the loop
    // hands it to the batch before the second, which tests both front steps in one run.
    cache.setPriorityImage(QStringLiteral("/front/single.jpg"));
    EXPECT_TRUE(cache.isPriorityImageQueued());
    for (int i = 0; i < 8; ++i) {
        if (i == 1)
            cache.setPriorityImage(QStringLiteral("/front/batch.jpg"));
        fake.runOne();
    }
    // Submission order plays no part here. In front and on screen, the single goes before the
    // batch. For the rest, both batches go before both singles, and within each kind the open
    // folder comes first.
    EXPECT_EQ(fake.started,
        (QStringList { QStringLiteral("/front/single.jpg"), QStringLiteral("/front/batch.jpg"),
            QStringLiteral("/seen/single.jpg"), QStringLiteral("/seen/batch.jpg"),
            QStringLiteral("/open/batch.jpg"), QStringLiteral("/other/batch.jpg"),
            QStringLiteral("/open/single.jpg"), QStringLiteral("/other/single.jpg") }));
}

// The selection skips passes by counts of what is queued; withdrawals and starts keep them true.
TEST_F(QueueTest, SelectionStaysRightAfterWithdrawalsAndStarts)
{
    fake.fill();
    cache.setPriorityDirectory(QStringLiteral("/open"));
    cache.submit(single(QStringLiteral("/open/withdrawn.jpg"), CacheLane::Prefetch));
    cache.submitBatch(batch(QStringLiteral("/open/withdrawn-batch.jpg"), CacheLane::Prefetch));
    cache.submit(single(QStringLiteral("/other/b.jpg")));
    // Withdraws the two prefetch items, which were the only queued work of the open folder. The
    // folder's count must fall to zero here and rise again with d.jpg and e.jpg.
    cache.cancelQueuedPrefetch();
    cache.submit(single(QStringLiteral("/other/c.jpg")));
    cache.submit(single(QStringLiteral("/open/d.jpg")));
    cache.submit(single(QStringLiteral("/open/e.jpg")));
    cache.noteVisible(QStringLiteral("/other/c.jpg"));
    for (int i = 0; i < 4; ++i)
        fake.runOne();
    // The cell on screen goes first, then the open folder in the order of submission. b.jpg comes
    // last although it was queued before the others, because it has neither advantage.
    EXPECT_EQ(fake.started,
        (QStringList { QStringLiteral("/other/c.jpg"), QStringLiteral("/open/d.jpg"),
            QStringLiteral("/open/e.jpg"), QStringLiteral("/other/b.jpg") }));
    EXPECT_EQ(cache.busyState().queuedSingles, 0);
    EXPECT_EQ(cache.busyState().queuedBatches, 0);
    // Queued again after its withdrawal, an image of the open folder still goes first.
    cache.submit(single(QStringLiteral("/other/f.jpg")));
    cache.submitBatch(batch(QStringLiteral("/open/withdrawn-batch.jpg")));
    fake.runOne();
    fake.runOne();
    // The first four names belong to the earlier round. The batch was submitted after f.jpg and
    // still goes first.
    EXPECT_EQ(fake.started.mid(4),
        (QStringList { QStringLiteral("/open/withdrawn-batch.jpg"), QStringLiteral("/other/f.jpg") }));
}

// Work for the image in front and the cells on screen does not wait for places that other work
// holds, up to a place count of its own; of the cells, the one that came on screen last goes first.
TEST_F(QueueTest, WorkForTheScreenStartsBesideOtherWorkNewestCellFirst)
{
    // The filling jobs count as other work here, so the extra places for the screen are all free.
    fake.fill(/*onScreen=*/false);
    // Prefetch work has no claim to the extra places, so it has to queue.
    cache.submit(single(QStringLiteral("/walk/next.jpg"), CacheLane::Prefetch));
    EXPECT_TRUE(fake.started.isEmpty());
    for (int i = 0; i < maxConcurrentCacheJobs(); ++i) {
        const QString cell = QStringLiteral("/screen/%1.jpg").arg(i);
        cache.noteVisible(cell);
        cache.submit(single(cell));
    }
    EXPECT_EQ(fake.started.size(), maxConcurrentCacheJobs()) << "every cell started at once";
    // The screen work has as many places of its own as there are ordinary ones, which brings the
    // total to twice the limit.
    EXPECT_EQ(cache.inFlightForTesting(), 2 * maxConcurrentCacheJobs());
    // Its own places are taken: the passed row waits, and the row the view stopped on goes first.
    fake.started.clear();
    cache.noteVisible(QStringLiteral("/passed/row.jpg"));
    cache.submit(single(QStringLiteral("/passed/row.jpg")));
    cache.noteVisible(QStringLiteral("/last/screen.jpg"));
    cache.submit(single(QStringLiteral("/last/screen.jpg")));
    EXPECT_TRUE(fake.started.isEmpty());
    // The newest jobs belong to the cells. The first call ends a cell's job and starts
    // last/screen.jpg, which becomes the newest job. The second call ends that one and starts
    // passed/row.jpg.
    fake.runNewest(); // a cell's job ends
    fake.runNewest();
    EXPECT_EQ(fake.started, (QStringList { QStringLiteral("/last/screen.jpg"), QStringLiteral("/passed/row.jpg") }));
    // Other work waits for a free place, and the cells' jobs hold places too.
    fake.runOne();
    // One filling job has ended, but the total is still at or above the ordinary limit. With a
    // limit of 2, for example, 4 jobs were running and 3 remain, so next.jpg keeps waiting.
    EXPECT_EQ(cache.busyState().queuedSingles, 1);
    while (!fake.jobs.empty())
        fake.runOne();
    // The prefetch item was queued before all the cells and is still the last to start.
    EXPECT_EQ(fake.started.last(), QStringLiteral("/walk/next.jpg"));
}

TEST_F(QueueTest, HeavyLimits)
{
    // One heavy job running holds back every other heavy job; a light one still starts.
    cache.submit(single(QStringLiteral("/raw/a.dng")));
    cache.submit(single(QStringLiteral("/raw/b.dng")));
    cache.submit(single(QStringLiteral("/raw/c.nef")));
    EXPECT_EQ(fake.started, QStringList { QStringLiteral("/raw/a.dng") });
    EXPECT_EQ(cache.heavyInFlightForTesting(), 1);
    cache.submit(single(QStringLiteral("/raw/light.jpg")));
    EXPECT_EQ(fake.started.last(), QStringLiteral("/raw/light.jpg"));
    // A two-core machine runs two jobs at once: the light one ends before the next step.
    fake.runNewest();
    // The image in front may run beside one heavy job, not beside two.
    cache.setPriorityImage(QStringLiteral("/raw/c.nef"));
    // Naming the image in front does not start it, so the test asks for a start. The result tells
    // whether a job was started.
    EXPECT_TRUE(cache.startNextJobForTesting());
    EXPECT_EQ(fake.started.last(), QStringLiteral("/raw/c.nef"));
    EXPECT_EQ(cache.heavyInFlightForTesting(), 2);
    cache.setPriorityImage(QStringLiteral("/raw/b.dng"));
    // Two heavy jobs are running now, and that limit holds even for the image in front.
    EXPECT_FALSE(cache.startNextJobForTesting());
    fake.runOne(); // a.dng ends: b.dng may start
    EXPECT_EQ(fake.started.last(), QStringLiteral("/raw/b.dng"));
    // Each finished job may start another, so the loop runs until nothing is held. Both counters
    // must then be back at zero.
    while (!fake.jobs.empty())
        fake.runOne();
    EXPECT_EQ(cache.inFlightForTesting(), 0);
    EXPECT_EQ(cache.heavyInFlightForTesting(), 0);
}

TEST_F(QueueTest, TotalLimitAndRecentVisibleCap)
{
    fake.fill();
    EXPECT_EQ(cache.inFlightForTesting(), maxConcurrentCacheJobs());
    // All places are taken by cells on screen, so a direct request for a start is refused as well.
    EXPECT_FALSE(cache.startNextJobForTesting());
    cache.submit(single(QStringLiteral("/x/queued.jpg")));
    EXPECT_TRUE(fake.started.isEmpty());
    // Notes one path more than the list can hold, so /v/0.jpg drops out. Noting /v/200.jpg again
    // moves it to the front without a second entry and without pushing another path out.
    for (int i = 0; i < 301; ++i)
        cache.noteVisible(QStringLiteral("/v/%1.jpg").arg(i));
    cache.noteVisible(QStringLiteral("/v/200.jpg"));
    const QStringList recent = cache.recentVisibleForTesting();
    EXPECT_EQ(recent.size(), 300);
    EXPECT_EQ(recent.first(), QStringLiteral("/v/200.jpg"));
    EXPECT_EQ(recent.count(QStringLiteral("/v/200.jpg")), 1);
    EXPECT_FALSE(recent.contains(QStringLiteral("/v/0.jpg")));
}

TEST_F(QueueTest, IdenticalRequestsShareOneJobAndEveryCompletionRunsOnce)
{
    const QString image = folder.writeJpeg(QStringLiteral("a.jpg"), test::patternImage(800, 600));
    std::atomic<int> calls { 0 };
    QStringList urls;
    // The three requests agree in image, level and lane. The first queues the job and the other
    // two attach to it.
    for (int i = 0; i < 3; ++i)
        cache.requestLevelURL(image, Resolution::Small, CacheLane::Visible, 0, [&](const LevelResult &r) {
            ++calls;
            urls.append(r ? r.value() : QString());
        });
    EXPECT_EQ(fake.jobs.size(), 1u);
    fake.runOne();
    EXPECT_EQ(calls, 3);
    // The joined requests get the same successful answer as the first one, and not just a notice
    // that the job has ended.
    EXPECT_EQ(urls, QStringList(3, image + QStringLiteral(".level")));
    EXPECT_TRUE(cache.generatingKeysForTesting().isEmpty());
}

TEST_F(QueueTest, BatchJoinersReceiveTheFirstBatchDictionary)
{
    const QString image = folder.writeJpeg(QStringLiteral("a.jpg"), test::patternImage(800, 600));
    std::vector<LevelURLs> answers;
    cache.generateCaches(image, { Resolution::Small }, CacheLane::Visible, 0, false,
        [&](const LevelURLs &urls) { answers.push_back(urls); });
    cache.generateCaches(image, { Resolution::Small }, CacheLane::Visible, 0, false,
        [&](const LevelURLs &urls) { answers.push_back(urls); });
    // Asks for another set of levels, so it does not join, even though Small is already under way.
    // That makes two jobs for three requests.
    cache.generateCaches(image, { Resolution::Small, Resolution::Large }, CacheLane::Visible, 0, false,
        [&](const LevelURLs &urls) { answers.push_back(urls); });
    EXPECT_EQ(fake.jobs.size(), 2u);
    fake.runOne();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], answers[1]);
    // A batch answers with the levels it was asked for. The joined request receives that same map.
    EXPECT_EQ(answers[0].keys(), QList<Resolution> { Resolution::Small });
    fake.runOne();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].size(), 2);
}

TEST(QueueRetryTest, TransientFailuresRetryOnTheClockThenMarkTheFile)
{
    test::CacheFolder folder;
    MultiResolutionCache &cache = *folder.cache;
    const QString image = folder.writeJpeg(QStringLiteral("a.jpg"), test::patternImage(800, 600));
    std::atomic<int> attempts { 0 };
    MultiResolutionCache::TestSeams seams;
    // Runs each job at once on the thread that starts it, so no test code has to release it.
    seams.dispatchJob = [](std::function<void()> job, CacheLane) { job(); };
    seams.generateLevel = [&](const QString &, Resolution, const XMPTransformState &)
        -> Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> {
        ++attempts;
        return makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    };
    cache.setTestSeams(seams);
    // Created before the request, so that the first retry is already timed by it. From then on a
    // retry comes due only when the test advances the clock.
    ManualClock clock;
    std::atomic<int> completions { 0 };
    std::atomic<bool> failed { false };
    cache.requestLevelURL(image, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelResult &r) {
        ++completions;
        failed = !r;
    });
    // Waits in real time for attempt n and then for the job to end. Both steps are needed: if the
    // clock moved before the retry was scheduled, that advance would not count towards its delay.
    auto waitFor = [&](int n) {
        for (int i = 0; i < 10000 && attempts < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(attempts, n);
        // The job has scheduled its retry once it has ended.
        for (int i = 0; i < 10000 && cache.inFlightForTesting() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    waitFor(1);
    // Stops one millisecond short of the delay. The real pause that follows gives a retry that
    // fires too early the chance to show itself.
    clock.advance(std::chrono::milliseconds(499));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(attempts, 1) << "no retry before 0.5 s";
    clock.advance(std::chrono::milliseconds(1));
    waitFor(2);
    // The delay grows by half a second each time: 0.5 s, 1.0 s, then 1.5 s. The first try and
    // three retries make the four attempts.
    clock.advance(std::chrono::milliseconds(1000));
    waitFor(3);
    clock.advance(std::chrono::milliseconds(1500));
    waitFor(4);
    // The attempt is counted before its failure is reported, so the answer may come a little after
    // waitFor(4) returns.
    for (int i = 0; i < 10000 && completions == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(cache.isKnownUndecodable(image));
    // Entries are collected first and published by a flush, so the log is read after one.
    cache.flushLog();
    QStringList infos;
    for (const CacheLogEntry &entry : cache.cacheLog()) {
        if (entry.kind == CacheLogEntry::Kind::Info)
            infos.append(entry.text);
    }
    EXPECT_EQ(infos,
        (QStringList { QStringLiteral("⚠️ Retry 1/3 for a.jpg after 0.5s"),
            QStringLiteral("⚠️ Retry 2/3 for a.jpg after 1.0s"),
            QStringLiteral("⚠️ Retry 3/3 for a.jpg after 1.5s") }));
    // A request for a known undecodable file answers at once and queues nothing.
    bool answered = false;
    cache.requestLevelURL(image, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelResult &r) {
        answered = !r;
    });
    EXPECT_TRUE(answered);
    // The count has not moved, which proves that the immediate answer came without another
    // attempt.
    EXPECT_EQ(attempts, 4);
}

// A retry that ends early, or runs under a new key, still answers the requests that joined the
// first attempt, once each.
TEST(QueueRetryTest, JoinedRequestsAreAnsweredWhenARetryEndsOrReKeys)
{
    test::CacheFolder folder;
    MultiResolutionCache &cache = *folder.cache;
    const QString image = folder.writeJpeg(QStringLiteral("a.jpg"), test::patternImage(800, 600));
    std::vector<std::function<void()>> jobs;
    std::atomic<int> attempts { 0 };
    MultiResolutionCache::TestSeams seams;
    seams.dispatchJob = [&](std::function<void()> job, CacheLane) { jobs.push_back(std::move(job)); };
    seams.generateLevel = [&](const QString &path, Resolution, const XMPTransformState &)
        -> Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> {
        // Only the first attempt fails, so a single retry is enough to succeed.
        if (attempts++ == 0)
            return makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
        return MultiResolutionCache::GeneratedLevel { path + QStringLiteral(".level"), true };
    };
    cache.setTestSeams(seams);
    ManualClock clock;
    std::atomic<int> first { 0 };
    std::atomic<int> joined { 0 };
    // Both callbacks count successes alone. A request that was dropped, or answered with the first
    // failure, would leave its counter at 0.
    cache.requestLevelURL(image, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelResult &r) {
        if (r)
            ++first;
    });
    cache.requestLevelURL(image, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelResult &r) {
        if (r)
            ++joined;
    });
    ASSERT_EQ(jobs.size(), 1u);
    jobs.back()();
    // The sidecar changes before the retry: the retry runs under the new state's key.
    folder.writeSidecar(QStringLiteral("a.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    // Without this the retry could still use the remembered state and would run under the old key.
    XMPSidecarManager::invalidateMemo(image);
    clock.advance(std::chrono::milliseconds(500));
    // The retry is dispatched some time after the clock has moved, so the test waits until the
    // second job arrives.
    for (int i = 0; i < 10000 && jobs.size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(jobs.size(), 2u);
    jobs.back()();
    // Each counter must be exactly 1: the new key has to take over both waiting requests without
    // answering either of them twice.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(joined, 1);
    EXPECT_TRUE(cache.generatingKeysForTesting().isEmpty());
}

// Moves the manual clock on in small steps until `done` holds (real time lets the jobs run).
bool driveClock(ManualClock &clock, const std::function<bool()> &done)
{
    for (int step = 0; step < 20000; ++step) {
        if (done())
            return true;
        clock.advance(std::chrono::milliseconds(250));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

QByteArray truncatedJpeg()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    test::patternImage(800, 600).save(&buffer, "JPEG", 90);
    // Keeps the first third of the bytes, which leaves the headers and part of the picture data. A
    // decoder may return a partial picture or refuse, so the cases below accept both.
    return bytes.left(bytes.size() / 3);
}

// Files that are not what their name says end, after the retries allowed, as unreadable: the
// request fails once, and every later request answers at once, so the grid shows the placeholder.
TEST(QueueRetryTest, FilesThatAreNoPicturesEndAsUnreadable)
{
    const struct {
        const char *name;
        QByteArray bytes;
        bool readFromTheFile; // small files skip the level files
        bool mayDecode;
    } cases[] = {
        { "text.jpg", "This is a text file, not a photograph.\n", true, false },
        { "text-levels.jpg", "This is a text file, not a photograph.\n", false, false },
        { "empty.jpg", "", false, false },
        { "truncated.jpg", truncatedJpeg(), true, true },
        { "truncated-levels.jpg", truncatedJpeg(), false, true },
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        test::CacheFolder folder;
        MultiResolutionCache &cache = *folder.cache;
        // The folder's setup keeps even small files in the cache. Removing the setting brings back
        // the built-in minimum, so these few bytes are read straight from the file. It has to
        // happen after the folder is built.
        if (each.readFromTheFile)
            Defaults::shared().remove(QStringLiteral("TWCacheMinBytes"));
        const QString image = folder.writeBytes(QString::fromLatin1(each.name), each.bytes);
        EXPECT_EQ(cache.shouldBypassCache(image), each.readFromTheFile);
        ManualClock clock;
        std::atomic<int> answers { 0 };
        std::atomic<bool> decoded { false };
        cache.requestLevel(image, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelImage &level) {
            // Set before the counter, because the waiting thread reads it once the counter has
            // moved.
            decoded = level && !level.image().isNull();
            ++answers;
        });
        // Also waits for the running jobs to end, so a late second answer would be counted by the
        // check below.
        ASSERT_TRUE(driveClock(clock, [&] { return answers > 0 && cache.inFlightForTesting() == 0; }));
        EXPECT_EQ(answers, 1);
        if (!each.mayDecode) {
            EXPECT_FALSE(decoded);
        }
        // Exactly one of the two must hold: a file that gave a picture may not be marked, and one
        // that gave none must be.
        EXPECT_NE(decoded.load(), cache.isKnownUndecodable(image)) << "a picture, or unreadable";
        if (decoded)
            continue;
        bool answered = false;
        // Asks for another level than before, which shows that the mark belongs to the file and
        // not to one size.
        cache.requestLevel(image, Resolution::Small, CacheLane::Visible, 0, [&](const LevelImage &level) {
            answered = !level;
        });
        EXPECT_TRUE(answered) << "answered at once, without waiting through the retries again";
    }
}

// The thumbnail walk's batches of a file that stays empty: each postponement answers at once, the
// 41st gives up, and from then on the file is unreadable until it changes.
TEST(QueueRetryTest, ABatchOfAFileThatNeverArrivesEndsUnreadable)
{
    test::CacheFolder folder;
    MultiResolutionCache &cache = *folder.cache;
    // The name contains %2, which QString::arg() would take for a placeholder. The log lines
    // checked below must show it unchanged.
    const QString image = folder.writeBytes(QStringLiteral("IMG%2.jpg"), QByteArray());
    ManualClock clock;
    test::LogCapture log;
    std::atomic<int> answers { 0 };
    cache.generateCaches(image, { Resolution::Tiny }, CacheLane::Prefetch, 0, false,
        [&](const LevelURLs &levels) {
            EXPECT_TRUE(levels.isEmpty());
            ++answers;
        });
    ASSERT_TRUE(driveClock(clock, [&] { return cache.isKnownUndecodable(image) && cache.inFlightForTesting() == 0; }));
    // The first postponement already answers the request. The 40 retries that follow run for the
    // cache itself and must not call back again.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(log.text().count(QStringLiteral("non si e' mai fermato")), 1);
    cache.flushLog();
    int batches = 0;
    for (const CacheLogEntry &entry : cache.cacheLog())
        batches += entry.text == QStringLiteral("🔄 BATCH: IMG%2.jpg - generating 1 resolutions") ? 1 : 0;
    EXPECT_EQ(batches, 41) << "the first try and 40 retries";

    bool answered = false;
    cache.generateCaches(image, { Resolution::Tiny }, CacheLane::Prefetch, 0, false,
        [&](const LevelURLs &) { answered = true; });
    EXPECT_TRUE(answered) << "no new batch";
    // Nothing is queued or running after the answer, so the walk can pass this file again without
    // cost.
    EXPECT_TRUE(cache.queuedPaths().second.isEmpty());
    EXPECT_EQ(cache.inFlightForTesting(), 0);

    // Once the file changes it is tried again.
    folder.writeJpeg(QStringLiteral("IMG%2.jpg"), test::patternImage(300, 200));
    // Writing a real picture under the same name is enough to lift the mark. No call has to clear
    // it.
    EXPECT_FALSE(cache.isKnownUndecodable(image));
}

TEST_F(QueueTest, CancelQueuedPrefetchCompletesWhatItRemoves)
{
    fake.fill();
    const QString image = folder.writeJpeg(QStringLiteral("p.jpg"), test::patternImage(800, 600));
    test::Waiter<int> singleFailures;
    std::atomic<int> failures { 0 };
    auto onFailure = [&](const LevelResult &r) {
        // Sets the waiter at exactly the second failure. The two requests share one queued job, so
        // withdrawing it has to fail both.
        if (!r && ++failures == 2)
            singleFailures.set(2);
    };
    cache.requestLevelURL(image, Resolution::Tiny, CacheLane::Prefetch, 0, onFailure);
    cache.requestLevelURL(image, Resolution::Tiny, CacheLane::Prefetch, 0, onFailure);
    test::Waiter<LevelURLs> batchAnswer;
    cache.generateCaches(image, { Resolution::Small }, CacheLane::Prefetch, 0, false,
        [&](const LevelURLs &urls) { batchAnswer.set(urls); });
    // Work for the visible lane must survive the cancellation, and it is the one path still queued
    // below.
    cache.submit(single(QStringLiteral("/visible/a.jpg")));
    cache.cancelQueuedPrefetch();
    // The answers may arrive after the call has returned, so the test waits for them. For the
    // batch, any answer will do, even an empty map.
    EXPECT_EQ(singleFailures.wait(), 2);
    EXPECT_TRUE(batchAnswer.wait().has_value());
    EXPECT_EQ(cache.queuedPaths().second, QStringList { QStringLiteral("/visible/a.jpg") });
    // A withdrawn item must give up its key as well, although its job never ran.
    EXPECT_TRUE(cache.generatingKeysForTesting().isEmpty());
}

TEST(CacheLogTest, FlushPublishesOnceAndKeepsTheNewestThousand)
{
    test::CacheFolder folder;
    MultiResolutionCache &cache = *folder.cache;
    for (int i = 0; i < 995; ++i)
        cache.appendLog(CacheLogEntry::info(QString::number(i)));
    cache.flushLog();
    int changes = 0;
    // Connected after the first flush, so the counter sees only the changes of the second one.
    QObject::connect(&cache, &MultiResolutionCache::cacheLogChanged, [&] { ++changes; });
    for (int i = 995; i < 1005; ++i)
        cache.appendLog(CacheLogEntry::info(QString::number(i)));
    cache.appendLog(CacheLogEntry::generating(QStringLiteral("a.jpg"), Resolution::Tiny));
    cache.flushLog();
    EXPECT_EQ(changes, 1);
    // 995 + 10 + 1 = 1006 entries were added, so the six oldest, 0 to 5, are dropped and 6 becomes
    // the first. The eleven new entries cause a single signal.
    ASSERT_EQ(cache.cacheLog().size(), 1000);
    EXPECT_EQ(cache.cacheLog().first().text, QStringLiteral("6"));
    EXPECT_EQ(cache.status().current, QStringLiteral("a.jpg → 256px"));
    cache.appendLog(CacheLogEntry::completed(QStringLiteral("a.jpg"), Resolution::Tiny, 0.1, true));
    cache.flushLog();
    // The completed entry raises the count and clears the current item, which ends the session.
    // The next entry starts a new one and sets the count back.
    EXPECT_EQ(cache.status().completed, 1);
    EXPECT_FALSE(cache.status().current);
    cache.appendLog(CacheLogEntry::info(QStringLiteral("next")));
    cache.flushLog();
    EXPECT_EQ(cache.status().completed, 0) << "a new session starts at 0";
}

} // namespace
} // namespace fq
