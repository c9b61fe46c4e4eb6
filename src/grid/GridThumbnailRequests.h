// Answers the grid's thumbnail requests for image cells: the level that fits the requested pixel
// size from the level cache and, for a raw file meanwhile, the JPEG preview embedded in it.
#pragma once

#include "cache/MultiResolutionCache.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtGui/QImage>

#include <functional>
#include <memory>

namespace fq {

// What the requests ask of the level cache; the cache's adapter implements it, tests fake it.
class GridLevelProvider
{
public:
    using Resolution = MultiResolutionCache::Resolution;
    virtual ~GridLevelProvider() = default;
    // Asks for the level on the visible lane; `completion` runs once, on any thread, with the
    // level's pixels or a null image.
    virtual void requestLevel(const QString &path, Resolution resolution,
        std::function<void(const QImage &)> completion) = 0;
    virtual bool isKnownUndecodable(const QString &path) = 0;
};

// Any thread. Every request ends with exactly one final delivery (possibly a null image); a raw
// file's embedded preview is delivered before it or not at all, never after.
class GridThumbnailRequests
{
public:
    using Resolution = MultiResolutionCache::Resolution;
    using Deliver = std::function<void(const QImage &image, const QString &url, qint64 pixelSize)>;

    // Requests run on `queue` (the concurrent "fenquill.grid.thumbnail-requests" by default).
    explicit GridThumbnailRequests(std::shared_ptr<GridLevelProvider> levels,
        std::optional<DispatchQueue> queue = std::nullopt);

    static Resolution resolutionForPixelSize(qint64 pixelSize);
    // The largest valid JPEG embedded in a raw file, decoded at max(pixelSize, 64) on its long
    // edge with its EXIF orientation applied; null when there is none.
    static QImage embeddedPreviewImage(const QString &path, qint64 pixelSize);
    // A dark square of side pixelSize (32 … 1024) with a dashed frame and the upper-cased
    // extension, for files without photographic pixels.
    static QImage makeVectorPlaceholder(const QString &path, qint64 pixelSize);

    void requestImage(const QString &url, qint64 pixelSize, Deliver deliver);

private:
    std::shared_ptr<GridLevelProvider> m_levels;
    DispatchQueue m_queue;
};

} // namespace fq
