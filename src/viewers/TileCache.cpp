/*
 * Keeps uploaded tiles within a memory limit by pairing a hash for lookup with a deque for order
 * of use. Both hold the same keys, so each change to one must be matched in the other under the
 * lock.
 */
#include "viewers/TileCache.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace fq {

// `texture` is declared first, so memorySize reads the member after the move has filled it; a null
// texture counts as 0 bytes.
CachedTile::CachedTile(std::shared_ptr<TileTexture> tileTexture)
    : texture(std::move(tileTexture))
    , lastAccessTime(TileCache::now())
    , memorySize(texture ? texture->memorySize() : 0)
{ }

double TileCache::now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void TileCache::store(const TileKey &key, std::shared_ptr<TileTexture> texture)
{
    std::unique_lock guard(lock);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        (*found)->lastAccessTime = now();
        touch(key);
        return;
    }
    auto entry = std::make_shared<CachedTile>(std::move(texture));
    // Evicted tiles are released after the lock: the last holder of a texture buries its name.
    std::vector<std::shared_ptr<CachedTile>> evicted;
    // A full tile takes 256 × 256 × 4 = 262144 bytes, so the default limit holds 800. A tile
    // larger than the whole limit empties the cache and is stored anyway.
    while (currentMemoryUsage + entry->memorySize > maxMemoryUsage && !cache.isEmpty() && !accessOrder.empty()) {
        const TileKey oldest = accessOrder.front();
        if (const auto victim = cache.constFind(oldest); victim != cache.constEnd()) {
            currentMemoryUsage -= (*victim)->memorySize;
            evicted.push_back(*victim);
        }
        cache.remove(oldest);
        accessOrder.pop_front();
    }
    currentMemoryUsage += entry->memorySize;
    cache.insert(key, std::move(entry));
    accessOrder.push_back(key);
    // Locals are destroyed in reverse order, so without this `evicted` would be released while
    // `guard` still held the lock.
    guard.unlock();
}

void TileCache::touch(const TileKey &key)
{
    accessOrder.erase(std::remove(accessOrder.begin(), accessOrder.end(), key), accessOrder.end());
    accessOrder.push_back(key);
}

} // namespace fq
