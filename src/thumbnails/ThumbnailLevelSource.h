// What the thumbnail scheduler asks of the image level cache, as a small interface so that the
// scheduler is tested against a fake and the cache plugs in its own adapter.
#pragma once

#include "cache/MultiResolutionCache.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>
#include <memory>

namespace fq {

// Any thread. The base class is the idle source: nothing to do, every level counts as valid; an
// adapter or a fake overrides what it serves.
class ThumbnailLevelSource
{
public:
    using Resolution = MultiResolutionCache::Resolution;

    struct BusyState {
        bool queued = false; // a single or batch job waits in the cache
        int inFlight = 0;    // jobs running
    };

    virtual ~ThumbnailLevelSource() = default;

    // More than two recorded decoding failures for the file as it is now.
    virtual bool isKnownUndecodable(const QString &) { return false; }
    // The file is shown from its source instead of a cached level.
    virtual bool shouldBypassCache(const QString &) { return false; }
    // The level exists and is valid for the image's current develop state.
    virtual bool isCacheValid(const QString &, Resolution) { return true; }
    // Queues one prefetch-lane batch job for the levels; `completion` runs exactly once, on a
    // cache thread, whatever the outcome (done, failed, bypassed or withdrawn).
    virtual void generateCaches(const QString &, const QList<Resolution> &, std::function<void()> completion)
    {
        completion();
    }
    // Withdraws every queued prefetch job; their completions still run.
    virtual void cancelQueuedPrefetch() { }
    virtual bool isPriorityImageQueued() { return false; }
    virtual BusyState busyState() { return {}; }

    // The level's pixels when it is cached and valid (for a file shown from its source, the source
    // decoded at the level's size), else null. Never generates or queues anything.
    virtual QImage cachedImage(const QString &, Resolution) { return {}; }
    // Ensures the levels on the prefetch lane; `completion` runs once with the 256-pixel level
    // (null when it was not produced) and whether the job was withdrawn before it ran.
    virtual void generateTinyLevel(const QString &, const QList<Resolution> &,
        std::function<void(const QImage &tiny, bool withdrawn)> completion)
    {
        completion({}, false);
    }
    // Registers the image so later changes of the file invalidate its levels.
    virtual void monitorImage(const QString &) { }
    // A file the cache shows from its source, decoded at most `pixelSize` on its long edge.
    virtual QImage decodeThumbnail(const QString &, int) { return {}; }

    // The idle source, standing in until the cache's adapter is installed.
    static std::shared_ptr<ThumbnailLevelSource> idle();
};

} // namespace fq
