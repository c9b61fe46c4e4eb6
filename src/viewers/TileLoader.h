// Turns an image file into the tiled viewer's tiles: for each pyramid level it decodes the file
// at the level's size once and keeps that copy in a memory cache capped at 500 MiB; a tile is a
// crop of it, handed over as pixels for the GUI thread to upload. A tile that cannot be made
// comes as a 256-pixel placeholder gradient. All decoding runs on the serial queue
// "com.fenquill.tiledecoder", in the order asked.
#pragma once

#include "platform/Expected.h"
#include "platform/dispatch/DispatchQueue.h"
#include "viewers/ImageDocument.h"
#include "viewers/TileCache.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class TileLoader : public std::enable_shared_from_this<TileLoader>
{
public:
    static constexpr qint64 defaultMaxCacheMemory = 500 * 1024 * 1024;
    // Images above this many pixels are refused before anything is allocated.
    static constexpr qint64 pixelCeiling = qint64(1) << 28;
    // Levels larger than this are decoded in bands of rows of at most this size.
    static constexpr qint64 defaultBandBytes = 64 * 1024 * 1024;

    using Result = Expected<std::shared_ptr<TileTexture>, QString>;
    using Completion = std::function<void(const TileKey &key, Result result)>;

    static std::shared_ptr<TileLoader> create(
        qint64 maxCacheMemory = defaultMaxCacheMemory, qint64 bandBytes = defaultBandBytes);

    // Decode queue only: the level's scaled copy, from the cache or decoded now.
    std::optional<QImage> scaledLevel(const ImageDocument &document, qint64 levelIndex);
    // Returns at once; the completion runs on the decode queue (never, when the loader is gone
    // first).
    void loadTile(const ImageDocument &document, const TileKey &key, Completion completion);
    // Returns at once; builds every level's scaled copy on the decode queue, level 0 first.
    void pregenerate(const ImageDocument &document);
    // Any thread: drops the document's scaled copies, or all of them without an identifier.
    void clear(const std::optional<QUuid> &documentID = std::nullopt);
    // A gradient placeholder: red grows to the right, green downwards, blue 128.
    static Result makeTexture(int width, int height);

    DispatchQueue decodeQueue() const { return m_decodeQueue; }
    qint64 cacheMemoryUsage() const;
    bool hasScaledLevel(const QUuid &documentID, qint64 levelIndex) const;
    // How many times a file was decoded (tests).
    int decodeCount() const;

private:
    TileLoader(qint64 maxCacheMemory, qint64 bandBytes);
    std::optional<QImage> decodeLevel(const ImageDocument &document, const PyramidLevel &level);

    DispatchQueue m_decodeQueue;
    mutable std::mutex m_cacheLock;
    // Documents in the order they were first stored; eviction drops whole documents from the
    // front.
    QList<QUuid> m_documentOrder;
    QHash<QUuid, QMap<qint64, QImage>> m_scaledLevelCache;
    qint64 m_cacheMemoryUsage = 0;
    const qint64 m_maxCacheMemory;
    const qint64 m_bandBytes;
    QSet<QUuid> m_refused;
    int m_decodeCount = 0;
};

} // namespace fq
