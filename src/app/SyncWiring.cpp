// The library sync's enrolment; see SyncWiring.h.
#include "app/SyncWiring.h"

#include "app/SyncRenderSources.h"
#include "browser/BrowserHooks.h"
#include "cache/MultiResolutionCache.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/LibrarySyncManager.h"
#include "thumbnails/ThumbnailScheduler.h"

namespace fq {

void installLibrarySyncWiring()
{
    // Scans publish on the main thread, where the sync manager lives.
    BrowserHooks::enrollFolder.set([](const QString &folder, const QList<ImageFile> &images) {
        QStringList urls;
        urls.reserve(images.size());
        for (const ImageFile &image : images)
            urls.append(image.url);
        LibrarySyncManager::shared().enrollFolder(folder, urls);
    });
    // Staged thumbnails are copies of the level cache's files; proxies are rendered here.
    AssetRenderPipeline::shared().setSources(
        std::make_shared<SyncRenderSources>(MultiResolutionCache::shared(), ThumbnailScheduler::shared()));
}

} // namespace fq
