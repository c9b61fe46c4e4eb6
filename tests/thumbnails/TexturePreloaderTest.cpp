// The texture preloader: windows, passes, eviction by distance and textures invalidated while
// they loaded.
#include "thumbnails/TexturePreloader.h"

#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <functional>

namespace fq {
namespace {

using Resolution = MultiResolutionCache::Resolution;

class SmallLevels : public ThumbnailLevelSource
{
public:
    QImage cachedImage(const QString &path, Resolution) override
    {
        // The hook runs before the image is made, so whatever it does falls between the start of a
        // load and its result.
        if (duringLoad)
            duringLoad(path);
        // A null image stands for a level that cannot be read; the preloader is expected to pass
        // over it.
        if (missing.contains(path))
            return {};
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
    QSet<QString> missing;
    std::function<void(const QString &)> duringLoad;
};

// The number in the name is the position in the list, so distances from an anchor can be read off
// the names.
QStringList urls(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("/f/%1.jpg").arg(i);
    return list;
}

// The passes run on a serial queue of the test's own, which it can wait for, and the manual clock
// turns their pauses into steps the test takes.
struct PreloaderFixture : ::testing::Test {
    std::shared_ptr<SmallLevels> levels = std::make_shared<SmallLevels>();
    TexturePreloader preloader { levels };
    DispatchQueue passes = DispatchQueue::serial(QStringLiteral("test.preloader.passes"));
    ManualClock clock;

    void SetUp() override { preloader.setPassQueueForTesting(passes); }
    // Runs the passes to their end, stepping over the pauses.
    void finish()
    {
        // Each round drains the passes, then the texture queue, then the main thread's events,
        // since work moves from one to the next. The limit stops a pass that never ends from
        // hanging the test; finish does not report this, so the checks after it have to.
        for (int i = 0; i < 2000; ++i) {
            passes.sync([] { });
            preloader.cacheQueue().sync([] { });
            QCoreApplication::processEvents();
            if (!preloader.isPreloading())
                return;
            // Time stands still otherwise, and a pass in a pause would never go on.
            clock.advance(std::chrono::milliseconds(250));
        }
    }
};

TEST(TexturePreloaderWindow, CentredWindowCases)
{
    const QStringList list = urls(1000);
    // Half of 450 before 990 would start at 765 and run past the end, so the window slides back to
    // 1000 - 450 = 550 and keeps its full size.
    EXPECT_EQ(TexturePreloader::centredWindow(list, 990, 450).first(), list[550]);
    EXPECT_EQ(TexturePreloader::centredWindow(list, 990, 450).last(), list[999]);
    // A negative index is treated as the start of the list.
    EXPECT_EQ(TexturePreloader::centredWindow(list, -5, 450).first(), list[0]);
    // Away from both ends the window starts at 500 - 225 = 275.
    EXPECT_EQ(TexturePreloader::centredWindow(list, 500, 450).first(), list[275]);
    EXPECT_EQ(TexturePreloader::centredWindow(list, 500, 450).size(), 450);
}

TEST_F(PreloaderFixture, EmptyListEndsAtOnce)
{
    preloader.warmRAM({}, QStringLiteral("/f"));
    // The flag is raised by the call itself, even with nothing to load, and comes down only as the
    // passes are run.
    EXPECT_TRUE(preloader.isPreloading());
    finish();
    EXPECT_FALSE(preloader.isPreloading());
}

TEST_F(PreloaderFixture, WarmsBothTiersWithTheWindowAndCounts)
{
    // One of the twenty images has no level, which leaves 19 textures in each tier and must not
    // stop the images after it.
    levels->missing.insert(QStringLiteral("/f/3.jpg"));
    preloader.warmRAM(urls(20), QStringLiteral("/f"));
    finish();
    EXPECT_EQ(preloader.residentTextures(Resolution::Tiny).first, 19);
    EXPECT_EQ(preloader.residentTextures(Resolution::Small).first, 19);
    EXPECT_EQ(preloader.preloadedCount256(), 19);
    // Textures are looked up on the cache queue, the same queue that finish waits for.
    const auto texture = preloader.cacheQueue().sync(
        [&] { return preloader.cachedTexture(QStringLiteral("/f/0.jpg"), Resolution::Small); });
    ASSERT_TRUE(texture);
    // The source delivers RGB32, so the preloader has converted the pixels before storing them.
    EXPECT_EQ(texture->format(), QImage::Format_RGBA8888_Premultiplied);

    // The same folder again while idle: everything in memory counts as skipped and preloaded.
    preloader.warmRAM(urls(20), QStringLiteral("/f"));
    finish();
    EXPECT_EQ(preloader.preloadedCount256(), 19);
    // Another folder clears first.
    preloader.warmRAM({}, QStringLiteral("/g"));
    // Checked before finish: the old folder's textures are already gone once the call returns, not
    // only when the new passes run.
    EXPECT_EQ(preloader.residentTextures(Resolution::Tiny).first, 0);
    finish();
}

TEST_F(PreloaderFixture, EvictionKeepsTheImagesNearestTheAnchor)
{
    preloader.noteVisibleTiles(10, 0);
    preloader.warmRAM(urls(2001), QStringLiteral("/f"));
    finish();
    // 2001 at 256 px leave 1800, the farthest from anchor 0 gone; the 512 pass covers the first 450.
    EXPECT_EQ(preloader.residentTextures(Resolution::Tiny).first, 1800);
    EXPECT_EQ(preloader.residentTextures(Resolution::Small).first, 450);
    // 2001 - 1800 = 201 textures go, and an image five places from the anchor must not be among
    // them.
    const bool nearKept = preloader.cacheQueue().sync(
        [&] { return preloader.cachedTexture(QStringLiteral("/f/5.jpg"), Resolution::Tiny).has_value(); });
    EXPECT_TRUE(nearKept);
}

TEST_F(PreloaderFixture, TexturesKeepWithinWhatTheGridLeavesOfTheBudget)
{
    // A texture of the fake levels is 4 × 3 × 4 = 48 bytes.
    constexpr qint64 texture = 48;
    // Room for 100 textures, while 80 images in two tiers would need 160, so at least 60 cannot
    // stay.
    ThumbnailMemoryBudget budget(100 * texture);
    preloader.setMemoryBudget(&budget);
    preloader.noteVisibleTiles(10, 0);
    preloader.warmRAM(urls(80), QStringLiteral("/f"));
    finish();
    // The second value of each pair is the size in bytes; the first, used in the other tests, is
    // the number of textures.
    const auto resident = [&] {
        return preloader.residentTextures(Resolution::Tiny).second
            + preloader.residentTextures(Resolution::Small).second;
    };
    const auto has = [&](const QString &url, Resolution resolution) {
        return preloader.cacheQueue().sync([&] { return preloader.cachedTexture(url, resolution).has_value(); });
    };
    EXPECT_LE(resident(), 100 * texture);
    // The share reported to the budget has to match what is held, or the other holders would plan
    // with a wrong remainder.
    EXPECT_EQ(budget.used(ThumbnailMemoryBudget::Holder::PreloadedTextures), resident());
    EXPECT_TRUE(has(QStringLiteral("/f/0.jpg"), Resolution::Tiny));
    EXPECT_TRUE(has(QStringLiteral("/f/0.jpg"), Resolution::Small));
    EXPECT_FALSE(has(QStringLiteral("/f/79.jpg"), Resolution::Tiny));

    // The grid keeps more: the farthest textures make way at once.
    budget.report(ThumbnailMemoryBudget::Holder::GridThumbnails, 60 * texture);
    // The budget's report causes eviction on the cache queue; the empty block waits for it before
    // the sizes are read.
    preloader.cacheQueue().sync([] { });
    // 100 - 60 = 40 textures are left for the preloader, across both tiers together.
    EXPECT_LE(resident(), 40 * texture);
    EXPECT_TRUE(has(QStringLiteral("/f/0.jpg"), Resolution::Small));
    EXPECT_FALSE(has(QStringLiteral("/f/79.jpg"), Resolution::Small));
    // The budget is a local of this test while the preloader belongs to the fixture and lives
    // longer, so it must be moved to another budget first. Leaving also takes back its reported
    // share, down to 0.
    preloader.setMemoryBudget(&ThumbnailMemoryBudget::shared());
    EXPECT_EQ(budget.used(ThumbnailMemoryBudget::Holder::PreloadedTextures), 0);
}

// An edit lands while the old level is being read: the old pixels must not be stored.
TEST_F(PreloaderFixture, TextureLoadedAcrossAnInvalidationIsDropped)
{
    // The invalidation comes from inside the load itself, so it reliably lands after reading has
    // begun and before the result can be stored.
    levels->duringLoad = [this](const QString &path) {
        if (path == QStringLiteral("/f/1.jpg"))
            preloader.invalidate(path);
    };
    preloader.warmRAM(urls(3), QStringLiteral("/f"));
    finish();
    const bool present = preloader.cacheQueue().sync(
        [&] { return preloader.cachedTexture(QStringLiteral("/f/1.jpg"), Resolution::Tiny).has_value(); });
    EXPECT_FALSE(present);
    // Only the invalidated image is dropped; the other two of the three are stored as usual.
    EXPECT_EQ(preloader.residentTextures(Resolution::Tiny).first, 2);
    // A later pass, after the invalidation, stores it again.
    levels->duringLoad = nullptr;
    preloader.warmRAM(urls(3), QStringLiteral("/f"));
    finish();
    EXPECT_EQ(preloader.residentTextures(Resolution::Tiny).first, 3);
}

TEST_F(PreloaderFixture, RotationNotificationRemovesBothTextures)
{
    preloader.warmRAM(urls(2), QStringLiteral("/f"));
    finish();
    NotificationCenter::defaultCenter().post(QStringLiteral("ImageRotationChanged"), nullptr,
        { { QStringLiteral("imageURL"), QStringLiteral("/f/0.jpg") } });
    // Waits for removal work on the cache queue before counting. One image of two is left in each
    // tier, so the notification has reached both.
    preloader.cacheQueue().sync([] { });
    EXPECT_EQ(preloader.residentTextures(Resolution::Tiny).first, 1);
    EXPECT_EQ(preloader.residentTextures(Resolution::Small).first, 1);
}

} // namespace
} // namespace fq
