// The tile cache's least-recently-used store under its memory cap.
#include "viewers/TileCache.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Puts generated textures in the cache and then reads its map, byte count and access order
// directly. The keys differ only in column, and caps are counted in full tiles of 256 × 256
// pixels. The lock is held around touch and around reads of accessOrder, and is free whenever
// store is called.
std::shared_ptr<TileTexture> texture(int width = 256, int height = 256)
{
    QImage pixels(width, height, QImage::Format_RGBA8888);
    pixels.fill(Qt::red);
    return std::make_shared<TileTexture>(pixels);
}

TileKey key(qint64 x, qint64 y = 0)
{
    // Made once and shared, so that key(0) equals every other key(0); a new id per call would make
    // each lookup miss.
    static const QUuid id = QUuid::createUuid();
    return { id, 0, x, y };
}

// Four bytes a pixel make 262,144 bytes a tile.
constexpr qint64 fullTile = 256 * 256 * 4;

TEST(TileCacheTest, DefaultCapIs200MiB)
{
    EXPECT_EQ(TileCache().maxMemoryUsage, 209715200);
    EXPECT_EQ(TileCache::defaultMaxMemoryUsage / fullTile, 800);
}

TEST(TileCacheTest, StoringAPresentKeyKeepsItsTextureAndRefreshesIt)
{
    TileCache cache;
    const auto first = texture();
    cache.store(key(0), first);
    cache.store(key(1), texture());
    // Had this texture replaced the first, the count would drop to 262,144 + 400 bytes.
    cache.store(key(0), texture(10, 10));
    std::lock_guard guard(cache.lock);
    EXPECT_EQ(cache.cache.value(key(0))->texture, first);
    EXPECT_EQ(cache.currentMemoryUsage, 2 * fullTile);
    ASSERT_EQ(cache.accessOrder.size(), 2u);
    EXPECT_EQ(cache.accessOrder.back(), key(0));
}

TEST(TileCacheTest, TheCapIsReachedExactlyAndEvictionTakesTheLeastRecentlyUsed)
{
    // Three full tiles fit exactly; a fourth evicts from the front.
    TileCache cache(3 * fullTile);
    cache.store(key(0), texture());
    cache.store(key(1), texture());
    cache.store(key(2), texture());
    EXPECT_EQ(cache.currentMemoryUsage, 3 * fullTile);
    EXPECT_EQ(cache.cache.size(), 3);
    {
        std::lock_guard guard(cache.lock);
        cache.touch(key(0)); // 0 is now the most recently used: 1 goes first
    }
    cache.store(key(3), texture());
    EXPECT_EQ(cache.cache.size(), 3);
    EXPECT_FALSE(cache.cache.contains(key(1)));
    EXPECT_TRUE(cache.cache.contains(key(0)));
    EXPECT_EQ(cache.currentMemoryUsage, 3 * fullTile);
    // One byte over the cap: an edge tile needs one more eviction.
    TileCache tight(3 * fullTile - 1);
    tight.store(key(0), texture());
    tight.store(key(1), texture());
    // Three tiles need 786,432 bytes against a cap of 786,431, so key 0 goes and two tiles stay.
    tight.store(key(2), texture());
    EXPECT_EQ(tight.cache.size(), 2);
    EXPECT_FALSE(tight.cache.contains(key(0)));
}

TEST(TileCacheTest, EdgeTilesAreChargedTheirOwnSize)
{
    TileCache cache;
    cache.store(key(0), texture(88, 44));
    EXPECT_EQ(cache.currentMemoryUsage, 88 * 44 * 4);
    EXPECT_EQ(cache.cache.value(key(0))->memorySize, 88 * 44 * 4);
}

TEST(TileCacheTest, TouchMovesTheKeyLastAndKeepsTheOthersInOrder)
{
    TileCache cache;
    for (int x = 0; x < 4; ++x)
        cache.store(key(x), texture(1, 1));
    std::lock_guard guard(cache.lock);
    cache.touch(key(1));
    // The front is the oldest: 0, 1, 2, 3 loses 1 from the middle and gains it at the end.
    const std::deque<TileKey> expected { key(0), key(2), key(3), key(1) };
    EXPECT_EQ(cache.accessOrder, expected);
}

} // namespace
} // namespace fq
