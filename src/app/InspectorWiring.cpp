// The Cache tab's readings; see InspectorWiring.h.
#include "app/InspectorWiring.h"

#include "cache/MultiResolutionCache.h"
#include "inspector/CacheStatusPill.h"
#include "platform/files/FilePath.h"
#include "sidebar/ChromeText.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QTimeZone>

namespace fq {

namespace {

// The cache's dates count seconds from 2001-01-01 UTC.
constexpr double referenceEpochOffset = 978307200.0;

} // namespace

CacheStateSnapshot cacheStateSnapshot(const QString &imageURL)
{
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    const QString image = path::canonicalImagePath(imageURL);
    CacheStateSnapshot snapshot;
    for (const CacheEntryInfo &entry : cache.cacheEntries(image)) {
        CacheStateSnapshot::Level level;
        level.pixels = MultiResolutionCache::pixelSize(entry.resolution);
        level.exists = entry.exists;
        level.bytes = entry.bytes;
        if (entry.modified)
            level.modified = QDateTime::fromMSecsSinceEpoch(
                qint64((*entry.modified + referenceEpochOffset) * 1000.0), QTimeZone::utc());
        snapshot.levels.append(level);
    }
    const auto [queued, generating, current] = cache.progressSnapshot();
    Q_UNUSED(generating);
    Q_UNUSED(current);
    snapshot.queued = queued;
    snapshot.schedulerPending = ThumbnailScheduler::shared().pendingCount();
    auto [inProgress, paths] = cache.queuedPaths();
    snapshot.current = inProgress;
    snapshot.queuedPaths = paths + ThumbnailScheduler::shared().upcomingPaths();
    return snapshot;
}

QString cacheSummaryText()
{
    const MultiResolutionCache &cache = MultiResolutionCache::shared();
    return QStringLiteral("%1 images · %2 · no limit")
        .arg(countText(cache.cachedImageFolders()), byteCountText(cache.totalCacheBytes()));
}

QWidget *makeCacheStatusPill(QWidget *parent)
{
    auto *pill = new CacheStatusPill(parent);
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    const auto show = [pill, &cache] {
        const CacheStatus &status = cache.status();
        pill->setState({ status.queued, status.current, status.completed, status.failed });
    };
    QObject::connect(&cache, &MultiResolutionCache::statusChanged, pill, show);
    show();
    return pill;
}

} // namespace fq
