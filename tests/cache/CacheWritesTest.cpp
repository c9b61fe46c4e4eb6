// Levels written behind the work for what is on screen: a visible level is shown from its pixels
// before its file is encoded, large levels of a photo not in front wait for the visible work, and
// pixels whose source changed are never written. Jobs and writes are held by a fake dispatcher and
// run by the test, one at a time, on real photographs.
#include "CacheTestSupport.h"

#include "cache/MultiResolutionCache.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include <vector>

namespace fq {
namespace {

using Resolution = CacheResolution;

class HeldJobs
{
public:
    explicit HeldJobs(MultiResolutionCache &cache)
    {
        MultiResolutionCache::TestSeams seams;
        seams.dispatchJob = [this](std::function<void()> job, CacheLane) { jobs.push_back(std::move(job)); };
        cache.setTestSeams(seams);
    }
    void runOldest()
    {
        ASSERT_FALSE(jobs.empty());
        auto job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        job();
    }
    void runNewest()
    {
        ASSERT_FALSE(jobs.empty());
        auto job = std::move(jobs.back());
        jobs.pop_back();
        job();
    }
    void runAll()
    {
        while (!jobs.empty())
            runOldest();
    }
    std::vector<std::function<void()>> jobs;
};

class WritesBehindTheScreenTest : public ::testing::Test
{
protected:
    QString photo(const QString &name, int shade = 0)
    {
        QImage image = test::patternImage(1200, 800);
        image.fill(QColor(40 + shade, 90, 160));
        return folder.writeJpeg(name, image);
    }
    // Every slot taken by prefetch work that the test runs when it needs a slot.
    void fillSlots()
    {
        for (int i = 0; i < maxConcurrentCacheJobs(); ++i)
            cache.requestLevelURL(photo(QStringLiteral("fill%1.jpg").arg(i), i), Resolution::Tiny, CacheLane::Prefetch, 0,
                [](const LevelResult &) {});
        ASSERT_EQ(held.jobs.size(), size_t(maxConcurrentCacheJobs()));
    }
    bool levelWritten(const QString &image, Resolution level)
    {
        return cache.isCacheValid(image, level, XMPTransformState::neutral);
    }

    test::CacheFolder folder;
    MultiResolutionCache &cache = *folder.cache;
    HeldJobs held { cache };
};

TEST_F(WritesBehindTheScreenTest, AVisibleLevelIsShownBeforeItsFileIsWrittenWhileTheScreenWaits)
{
    fillSlots();
    // One cell more than may be made at once.
    const int cells = maxConcurrentCacheJobs() + 1;
    std::vector<QString> photos;
    std::vector<std::optional<LevelImage>> shown { size_t(cells) };
    for (int i = 0; i < cells; ++i) {
        photos.push_back(photo(QStringLiteral("cell%1.jpg").arg(i), 40 + i));
        cache.requestLevel(photos.back(), Resolution::Tiny, CacheLane::Visible, 0, [&shown, i](const LevelImage &image) {
            ASSERT_FALSE(shown[size_t(i)]);
            shown[size_t(i)] = image;
        });
    }
    // The prefetch work holds every place: the cells start beside it all the same, but one.
    ASSERT_EQ(held.jobs.size(), size_t(2 * maxConcurrentCacheJobs()));
    const size_t firstCell = size_t(maxConcurrentCacheJobs());
    auto job = std::move(held.jobs[firstCell]);
    held.jobs.erase(held.jobs.begin() + std::ptrdiff_t(firstCell));
    job();
    // The cell whose job ran is shown from its pixels; its encode waits behind the waiting cell.
    const auto firstShown = std::find_if(shown.begin(), shown.end(), [](const auto &s) { return s.has_value(); });
    ASSERT_NE(firstShown, shown.end());
    const QString first = photos[size_t(firstShown - shown.begin())];
    ASSERT_FALSE((*firstShown)->isNull());
    EXPECT_TRUE((*firstShown)->filePath().isEmpty()) << "shown from its pixels";
    EXPECT_EQ((*firstShown)->image().size(), QSize(256, 170));
    EXPECT_FALSE(levelWritten(first, Resolution::Tiny));
    EXPECT_TRUE(cache.hasPendingWork());
    // Asked again meanwhile, the level is answered from the waiting pixels: no new job.
    std::optional<LevelImage> again;
    const size_t jobsNow = held.jobs.size();
    cache.requestLevel(first, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelImage &image) { again = image; });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->image().size(), QSize(256, 170));
    EXPECT_EQ(held.jobs.size(), jobsNow);
    // Nothing else on screen waits: the rest run, the writes last.
    held.runAll();
    for (int i = 0; i < cells; ++i) {
        ASSERT_TRUE(shown[size_t(i)]) << i;
        EXPECT_FALSE(shown[size_t(i)]->isNull());
        EXPECT_TRUE(levelWritten(photos[size_t(i)], Resolution::Tiny)) << i;
    }
    EXPECT_TRUE(levelWritten(folder.path(QStringLiteral("fill0.jpg")), Resolution::Tiny));
    EXPECT_FALSE(cache.hasPendingWork());
}

TEST_F(WritesBehindTheScreenTest, LargeLevelsOfAPhotoNotInFrontWaitForTheVisibleWork)
{
    const QString neighbour = photo(QStringLiteral("neighbour.jpg"), 20);
    const QString onScreen = photo(QStringLiteral("screen.jpg"), 60);
    std::optional<LevelURLs> neighbourLevels;
    cache.generateCaches(neighbour, {}, CacheLane::Visible, 500, false, [&](const LevelURLs &levels) {
        ASSERT_FALSE(neighbourLevels);
        neighbourLevels = levels;
    });
    bool shown = false;
    cache.requestLevel(onScreen, Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelImage &image) { shown = !image.isNull(); });
    ASSERT_EQ(held.jobs.size(), 2u);
    held.runOldest(); // the neighbour's decode
    EXPECT_FALSE(neighbourLevels) << "its levels are not written yet";
    EXPECT_FALSE(levelWritten(neighbour, Resolution::Large));
    ASSERT_EQ(held.jobs.size(), 1u) << "no write starts while the visible job runs";
    // What waits to be written answers a request for it at once.
    bool small = false;
    cache.requestLevel(neighbour, Resolution::Small, CacheLane::Visible, 0, [&](const LevelImage &image) {
        small = image.image().width() == 512;
    });
    EXPECT_TRUE(small);
    ASSERT_EQ(held.jobs.size(), 1u);
    held.runOldest(); // the visible level
    EXPECT_TRUE(shown);
    ASSERT_EQ(held.jobs.size(), 1u) << "the write follows";
    held.runOldest();
    ASSERT_TRUE(neighbourLevels);
    EXPECT_EQ(neighbourLevels->size(), 4);
    for (const Resolution level : MultiResolutionCache::allResolutions())
        EXPECT_TRUE(levelWritten(neighbour, level)) << int(level);

    // The image in front (the full-screen viewer's) is written by its own job.
    const QString inFront = photo(QStringLiteral("front.jpg"), 100);
    cache.setPriorityImage(inFront);
    std::optional<LevelURLs> frontLevels;
    cache.generateCaches(inFront, {}, CacheLane::Visible, 1000, false, [&](const LevelURLs &levels) { frontLevels = levels; });
    held.runAll();
    ASSERT_TRUE(frontLevels);
    EXPECT_EQ(frontLevels->size(), 4);
}

TEST_F(WritesBehindTheScreenTest, PixelsOfASourceThatChangedAreNeverWritten)
{
    struct Case {
        const char *name;
        bool invalidated; // told through the cache's invalidation, or found by the write itself
    };
    for (const Case &c : { Case { "changed.jpg", false }, Case { "invalidated.jpg", true } }) {
        SCOPED_TRACE(c.name);
        // A visible job in flight holds the write back.
        cache.requestLevel(photo(QStringLiteral("on-screen-%1").arg(QString::fromLatin1(c.name)), 70), Resolution::Tiny,
            CacheLane::Visible, 0, [](const LevelImage &) {});
        const QString image = photo(QString::fromLatin1(c.name), 30);
        test::Waiter<LevelURLs> levels;
        cache.generateCaches(image, {}, CacheLane::Prefetch, 0, false, [&](const LevelURLs &answer) { levels.set(answer); });
        held.runNewest();
        ASSERT_TRUE(cache.hasPendingWork());
        // Another photograph under the same name, of another size.
        QImage other = test::patternImage(900, 900);
        other.fill(Qt::darkGreen);
        folder.writeJpeg(QString::fromLatin1(c.name), other);
        if (c.invalidated) {
            cache.invalidateCache(image, /*developChange=*/false);
            ASSERT_TRUE(levels.wait()) << "the write is dropped";
        }
        held.runAll();
        const auto answer = levels.wait();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->isEmpty());
        EXPECT_FALSE(QFileInfo::exists(cache.levelFileURL(image, Resolution::Large, XMPTransformState::neutral)));
        EXPECT_FALSE(levelWritten(image, Resolution::Large));
    }
}

} // namespace
} // namespace fq
