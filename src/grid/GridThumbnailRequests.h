// Answers the grid's thumbnail requests for image cells: the level that fits the requested pixel
// size from the level cache and, for a raw file meanwhile, the JPEG preview embedded in it.
#pragma once

#include "cache/MultiResolutionCache.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtGui/QImage>

#include <QtCore/QSet>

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
    // Whether requestLevel would answer at once, without generating anything (a valid level, a
    // file known undecodable). The default answers no: every request waits its turn.
    virtual bool isLevelReady(const QString &path, Resolution resolution)
    {
        (void)path;
        (void)resolution;
        return false;
    }
};

// Any thread. Every request ends with exactly one final delivery (possibly a null image); a raw
// file's embedded preview is delivered before it or not at all, never after.
//
// Levels that must be made wait here for their turn: at most levelsInCacheLimit() of them are in
// the cache at once, the cells on screen (and nearby) first, in the order they were asked for,
// then the cells that have left the view, latest first. So the rows a scroll passes over no longer
// hold the cache while the screen it stops on waits; they still get their delivery afterwards.
class GridThumbnailRequests
{
public:
    using Resolution = MultiResolutionCache::Resolution;
    using Deliver = std::function<void(const QImage &image, const QString &url, qint64 pixelSize)>;

    // Requests run on `queue` (the concurrent "fenquill.grid.thumbnail-requests" by default).
    explicit GridThumbnailRequests(std::shared_ptr<GridLevelProvider> levels,
        std::optional<DispatchQueue> queue = std::nullopt);

    // Enough to keep every cache job slot busy with one request queued behind each few.
    static int levelsInCacheLimit();

    static Resolution resolutionForPixelSize(qint64 pixelSize);
    // The largest valid JPEG embedded in a raw file, decoded at max(pixelSize, 64) on its long
    // edge with its EXIF orientation applied; null when there is none.
    static QImage embeddedPreviewImage(const QString &path, qint64 pixelSize);
    // A dark square of side pixelSize (32 … 1024) with a dashed frame and the upper-cased
    // extension, for files without photographic pixels.
    static QImage makeVectorPlaceholder(const QString &path, qint64 pixelSize);

    void requestImage(const QString &url, qint64 pixelSize, Deliver deliver);
    // The paths of the image cells on screen and nearby; their waiting levels go to the cache
    // before the others. Any thread.
    void setVisiblePaths(QSet<QString> paths);
    // Levels waiting for their turn (not yet handed to the cache).
    int waitingLevels() const;

private:
    class LevelTurns;

    std::shared_ptr<GridLevelProvider> m_levels;
    DispatchQueue m_queue;
    std::shared_ptr<LevelTurns> m_turns;
};

} // namespace fq
