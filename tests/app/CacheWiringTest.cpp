// The level cache behind the browsing model: opening a folder of real JPEGs makes their grid
// levels on disk through the slots the launch work fills, and every cache and thumbnail slot is
// filled.
#include "../browser/BrowserTestSupport.h"
#include "../cache/CacheTestSupport.h"

#include "app/CacheWiring.h"
#include "cache/MultiResolutionCache.h"
#include "platform/files/FilePath.h"
#include "platform/power/PowerState.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "thumbnails/FolderPreviewCache.h"
#include "thumbnails/TexturePreloader.h"
#include "thumbnails/ThumbnailScheduler.h"

namespace fq {
namespace {

using Resolution = MultiResolutionCache::Resolution;

// Drives the browsing model over a temporary picture folder, with the level cache, scheduler,
// preloader, folder previews and favourites store joined to it by installCacheWiring. SetUp builds
// the scheduler before the two stores that take a pointer to it, and fills the slots last, once
// every object exists. One test looks only at the slots. The other navigates through manager() and
// pumps the main queue until m_cache reports the levels valid, because they are not there yet when
// navigateTo returns.
class CacheWiringTest : public test::BrowserFixture
{
protected:
    // The wiring gets plain pointers to everything but the cache, so the fixture stays their owner
    // and must keep them alive while the slots can still be called.
    void SetUp() override
    {
        BrowserFixture::SetUp();
        ASSERT_TRUE(m_disk.isValid());
        const auto idle = ThumbnailLevelSource::idle();
        m_scheduler = ThumbnailScheduler::create(idle, &m_power);
        m_preloader = std::make_unique<TexturePreloader>(idle);
        m_previews = FolderPreviewCache::create(idle, m_disk.filePath("previews"), m_scheduler.get());
        m_favorites = std::make_unique<FavoriteThumbnailStore>(
            idle, m_disk.filePath("favourites"), m_scheduler.get());
        installCacheWiring(
            { m_cache, m_scheduler.get(), m_preloader.get(), m_previews.get(), m_favorites.get() });
    }
    void TearDown() override
    {
        BrowserFixture::TearDown();
        // Drains the scheduler's queue before the objects its work may use are released. One pass
        // is not enough when a finishing block queues another, hence three.
        for (int i = 0; i < 3; ++i)
            m_scheduler->queue().sync([] { });
        // Released in reverse order of creation: the favourites and previews were given a raw
        // pointer to the scheduler, so they go before it.
        m_favorites.reset();
        m_previews.reset();
        m_preloader.reset();
        m_scheduler.reset();
        m_cache.reset();
    }

    QString writeJpeg(const QString &relative, int width, int height)
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        EXPECT_TRUE(test::patternImage(width, height).save(file, "JPEG", 90));
        return file;
    }
    // Asks the cache itself instead of looking for a file. The path is made canonical first, as
    // the cache is asked under that form, and the image's current XMP transform is part of what
    // makes a level valid.
    bool levelOnDisk(const QString &image, Resolution level) const
    {
        const QString canonical = path::canonicalImagePath(image);
        return m_cache->isCacheValid(canonical, level, m_cache->xmpTransform(canonical));
    }

    QTemporaryDir m_disk;
    test::CacheFolder m_cacheFolder;
    FixedPowerState m_power;
    // Shares ownership with m_cacheFolder, which must stay declared above it because members are
    // initialised in declaration order.
    std::shared_ptr<MultiResolutionCache> m_cache = m_cacheFolder.cache;
    std::shared_ptr<ThumbnailScheduler> m_scheduler;
    std::unique_ptr<TexturePreloader> m_preloader;
    std::shared_ptr<FolderPreviewCache> m_previews;
    std::unique_ptr<FavoriteThumbnailStore> m_favorites;
};

TEST_F(CacheWiringTest, EveryCacheAndThumbnailSlotIsFilled)
{
    EXPECT_TRUE(BrowserHooks::setPriorityDirectory.isSet());
    EXPECT_TRUE(BrowserHooks::cancelQueuedPrefetch.isSet());
    EXPECT_TRUE(BrowserHooks::monitorSidecars.isSet());
    EXPECT_TRUE(BrowserHooks::invalidateIfSourceChanged.isSet());
    EXPECT_TRUE(BrowserHooks::primeLeadingImages.isSet());
    EXPECT_TRUE(BrowserHooks::startFolder.isSet());
    EXPECT_TRUE(BrowserHooks::preloadImages.isSet());
    EXPECT_TRUE(BrowserHooks::scheduleCrawl.isSet());
    EXPECT_TRUE(BrowserHooks::refreshFavoritePreview.isSet());
    EXPECT_TRUE(BrowserHooks::removeFavoritePreview.isSet());
}

TEST_F(CacheWiringTest, OpeningAFolderMakesItsGridLevelsOnDisk)
{
    // Seven pictures, 1200 to 1440 pixels wide in steps of 40, so no two have the same size.
    QStringList images;
    for (int i = 0; i < 7; ++i)
        images.append(writeJpeg(QStringLiteral("shoot/IMG_%1.jpg").arg(i), 1200 + 40 * i, 800));
    // A file that does not decode is skipped, not a stall of the walk.
    test::writeFile(path("shoot/broken.jpg"), QByteArray("\xFF\xD8\xFF\xE0 truncated", 14));
    const Resolution tier = ThumbnailScheduler::currentResolution();

    manager().navigateTo(path("shoot"));
    settle();
    // Seven pictures plus broken.jpg: the listing counts the file although it does not decode.
    ASSERT_EQ(manager().allImages().size(), 8);
    const bool allMade = test::pumpMainQueueUntil(
        [&] {
            for (const QString &image : images) {
                if (!levelOnDisk(image, tier))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(allMade);
    for (const QString &image : images) {
        const QString folder = m_cacheFolder.cacheRoot() + QLatin1Char('/')
            + cacheFolderName(path::canonicalImagePath(image));
        EXPECT_TRUE(QDir(folder).exists()) << image.toStdString();
    }
    EXPECT_FALSE(levelOnDisk(path("shoot/broken.jpg"), tier));
    // The folder is the one the cache serves first, and its images are watched for sidecar edits.
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return m_cache->monitoredImagesForTesting().size() == 8; }));
}

} // namespace
} // namespace fq
