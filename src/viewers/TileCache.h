// The tiled viewer's tiles: the key that names a 256-pixel tile of one pyramid level, the record
// of a visible tile, and the memory-bounded least-recently-used cache of uploaded tiles that one
// viewer shares between its tile manager (which stores) and its renderer (which draws).
#pragma once

#include "viewers/TileTexture.h"

#include <QtCore/QHash>
#include <QtCore/QRectF>
#include <QtCore/QUuid>

#include <deque>
#include <memory>
#include <mutex>

namespace fq {

inline constexpr int tileSize = 256;

struct TileKey {
    QUuid imageID;
    qint64 level = 0;
    qint64 x = 0; // column: the left edge is at x × 256 pixels of the level
    qint64 y = 0; // row: the top edge is at y × 256 pixels of the level

    friend bool operator==(const TileKey &, const TileKey &) = default;
};

inline size_t qHash(const TileKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.imageID, key.level, key.x, key.y);
}

struct TileInfo {
    TileKey key;
    QRectF rect; // in pixels of the tile's level, y down
    float priority = 0; // distance from the centre of the visible rectangle, in level pixels
};

struct CachedTile {
    explicit CachedTile(std::shared_ptr<TileTexture> texture);

    std::shared_ptr<TileTexture> texture;
    double lastAccessTime = 0; // seconds since 1970
    qint64 memorySize = 0; // width × height × 4
};

// Every member is guarded by `lock`; store() takes it itself, touch() expects the caller to hold
// it, and lookups are made by the callers on `cache` under it.
class TileCache
{
public:
    static constexpr qint64 defaultMaxMemoryUsage = 200 * 1024 * 1024;

    explicit TileCache(qint64 maxMemoryUsage = defaultMaxMemoryUsage)
        : maxMemoryUsage(maxMemoryUsage)
    { }

    // Adds the tile, evicting from the least recently used end until it fits; a key already
    // present keeps its texture and only becomes the most recently used.
    void store(const TileKey &key, std::shared_ptr<TileTexture> texture);
    // Moves the key to the most recently used end. The caller holds `lock`.
    void touch(const TileKey &key);

    static double now();

    mutable std::mutex lock;
    QHash<TileKey, std::shared_ptr<CachedTile>> cache;
    std::deque<TileKey> accessOrder; // front: least recently used
    qint64 currentMemoryUsage = 0;
    const qint64 maxMemoryUsage;
};

} // namespace fq
