// The cache-backed level source: paths reach the cache in its one form, levels come back as
// pixels, and a job the cache withdraws is told apart from a file that gave nothing.
#include "thumbnails/CacheLevelSource.h"

#include "../cache/CacheTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace fq {
namespace {

using Resolution = MultiResolutionCache::Resolution;

// A null image alone does not say why there are no pixels; the flag separates a withdrawn job from
// a file that gave nothing.
struct TinyAnswer {
    QImage tiny;
    bool withdrawn = false;
};

// Collects answers handed over from cache workers.
class Answers
{
public:
    void add(const TinyAnswer &answer)
    {
        {
            // The inner scope frees the lock before the notification, so the woken thread can take
            // it at once.
            const std::lock_guard lock(m_mutex);
            m_answers.append(answer);
        }
        m_ready.notify_all();
    }
    QList<TinyAnswer> waitFor(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        // The condition also covers answers that came before the wait began. After 60 seconds the
        // list is returned as it is, perhaps too short, so callers must check its size.
        m_ready.wait_for(lock, std::chrono::seconds(60), [&] { return m_answers.size() >= count; });
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QList<TinyAnswer> m_answers;
};

class CacheLevelSourceTest : public ::testing::Test
{
protected:
    QString writeJpeg(const QString &name, int width, int height)
    {
        return m_folder.writeJpeg(name, test::patternImage(width, height));
    }
    QString writeBytes(const QString &name, const QByteArray &bytes) { return m_folder.writeBytes(name, bytes); }

    test::CacheFolder m_folder;
    // Members are built in the order they are declared: the folder makes the cache and the source
    // takes it, so these three lines must keep their order.
    std::shared_ptr<MultiResolutionCache> m_cache = m_folder.cache;
    std::shared_ptr<CacheLevelSource> m_source = std::make_shared<CacheLevelSource>(m_cache);
};

TEST_F(CacheLevelSourceTest, MakesTheTinyLevelAndAnswersItsPixels)
{
    const QString image = writeJpeg(QStringLiteral("a.jpg"), 1200, 800);
    // An unclean spelling of the path reaches the same cache folder.
    const QString unclean = QFileInfo(image).absolutePath() + QStringLiteral("/./a.jpg");
    EXPECT_FALSE(m_source->isCacheValid(unclean, Resolution::Tiny));
    Answers answers;
    m_source->generateTinyLevel(unclean, { Resolution::Small },
        [&](const QImage &tiny, bool withdrawn) { answers.add({ tiny, withdrawn }); });
    const QList<TinyAnswer> got = answers.waitFor(1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_FALSE(got[0].withdrawn);
    EXPECT_EQ(got[0].tiny.width(), 256);
    // The long side becomes 256, so the height is 800 * 256 / 1200 = 170.67; one pixel either way
    // allows for rounding.
    EXPECT_NEAR(got[0].tiny.height(), 171, 1);
    // The levels were requested under the unclean path and are looked up under the clean one,
    // which shows that both lead to the same entry.
    EXPECT_TRUE(m_source->isCacheValid(image, Resolution::Tiny));
    EXPECT_TRUE(m_source->isCacheValid(image, Resolution::Small));
    EXPECT_EQ(m_source->cachedImage(unclean, Resolution::Small).width(), 512);
    EXPECT_TRUE(QFileInfo::exists(m_cache->levelFileURL(image, Resolution::Tiny, m_cache->xmpTransform(image))));
}

TEST_F(CacheLevelSourceTest, ADamagedFileIsMissingNotWithdrawn)
{
    // The length is given by hand: four leading bytes and seven letters make 11.
    const QString damaged = writeBytes(QStringLiteral("bad.jpg"), QByteArray("\xFF\xD8\xFF\xE0garbage", 11));
    Answers answers;
    m_source->generateTinyLevel(damaged, {},
        [&](const QImage &tiny, bool withdrawn) { answers.add({ tiny, withdrawn }); });
    const QList<TinyAnswer> got = answers.waitFor(1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].tiny.isNull());
    EXPECT_FALSE(got[0].withdrawn);
    EXPECT_TRUE(m_source->cachedImage(damaged, Resolution::Tiny).isNull());
}

TEST_F(CacheLevelSourceTest, QueuedPrefetchWithdrawnByAFolderChangeIsReportedWithdrawn)
{
    // Started jobs are held, so the later requests stay queued until they are withdrawn.
    std::mutex heldLock;
    // Jobs the cache starts are parked here and never run, so they keep their places and the
    // requests behind them cannot move up.
    std::vector<std::function<void()>> held;
    MultiResolutionCache::TestSeams seams;
    seams.dispatchJob = [&](std::function<void()> job, CacheLane) {
        const std::lock_guard lock(heldLock);
        held.push_back(std::move(job));
    };
    m_cache->setTestSeams(seams);
    // Three requests more than can run at once guarantee a queue. With a limit of 4, seven are
    // made, four are held and three wait.
    const int count = maxConcurrentCacheJobs() + 3;
    Answers answers;
    std::atomic<int> plainCompletions { 0 };
    for (int i = 0; i < count; ++i) {
        const QString image = writeJpeg(QStringLiteral("q%1.jpg").arg(i), 64, 48);
        m_source->generateTinyLevel(image, {},
            [&](const QImage &tiny, bool withdrawn) { answers.add({ tiny, withdrawn }); });
    }
    m_source->generateCaches(writeJpeg(QStringLiteral("plain.jpg"), 64, 48), { Resolution::Tiny },
        [&] { ++plainCompletions; });
    const ThumbnailLevelSource::BusyState busy = m_source->busyState();
    EXPECT_TRUE(busy.queued);
    EXPECT_GT(busy.inFlight, 0);

    // The plain request came last and is itself queued, so the jobs in flight are all tiny ones
    // and the difference is the number of tiny requests still waiting.
    const int queuedTiny = count - busy.inFlight;
    ASSERT_GT(queuedTiny, 0);

    m_source->cancelQueuedPrefetch();
    const QList<TinyAnswer> got = answers.waitFor(queuedTiny);
    ASSERT_EQ(got.size(), queuedTiny);
    for (const TinyAnswer &answer : got) {
        EXPECT_TRUE(answer.withdrawn);
        EXPECT_TRUE(answer.tiny.isNull());
    }
    // A plain completion has no withdrawn flag, but it must still arrive, and exactly once. It
    // comes through the main queue, which the test has to pump.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return plainCompletions.load() == 1; }));
    // Outside a withdrawal the flag is down again.
    EXPECT_FALSE(MultiResolutionCache::isCompletingWithdrawnJobs());
    // The hook refers to this test's local variables, while the cache belongs to the fixture and
    // outlives them, so it is removed before they go.
    m_cache->setTestSeams({});
}

} // namespace
} // namespace fq
