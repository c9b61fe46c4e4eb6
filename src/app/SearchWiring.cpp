// The search indexer's environment; see SearchWiring.h.
#include "app/SearchWiring.h"

#include "cache/MultiResolutionCache.h"
#include "thumbnails/ThumbnailScheduler.h"

namespace fq {

SearchIndexer::Environment searchIndexerEnvironment()
{
    SearchIndexer::Environment environment;
    environment.backoff = [] {
        const ThumbnailScheduler::Backoff backoff = ThumbnailScheduler::shared().backoffInterval();
        return std::pair { backoff.seconds, backoff.idle };
    };
    environment.levelCacheBusy = [] {
        const MultiResolutionCache::BusyState busy = MultiResolutionCache::shared().busyState();
        return busy.queuedSingles > 0 || busy.queuedBatches > 0 || busy.inFlight > 0;
    };
    // Only the levels already made: the analysis never asks the cache to render one.
    environment.visionThumbnail = [](const QString &path) {
        using Resolution = MultiResolutionCache::Resolution;
        for (const Resolution level : { Resolution::Medium, Resolution::Large, Resolution::Small, Resolution::Tiny }) {
            const LevelImage cached = MultiResolutionCache::shared().cachedImage(path, level);
            if (cached) {
                const QImage image = cached.image();
                if (!image.isNull())
                    return image;
            }
        }
        return QImage();
    };
    return environment;
}

} // namespace fq
