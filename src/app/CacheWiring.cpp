// The level cache installed behind the browsing model; see CacheWiring.h.
#include "app/CacheWiring.h"

#include "browser/BrowserHooks.h"
#include "cache/MultiResolutionCache.h"
#include "platform/files/FilePath.h"
#include "thumbnails/CacheLevelSource.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "thumbnails/FolderPreviewCache.h"
#include "thumbnails/TexturePreloader.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QStringList>

namespace fq {

// Connects one image cache to the services that show its levels and to the browser's hook slots. A
// single level source over the cache is handed to each service present, then the slots are filled:
// the browser calls a slot, which forwards to the cache, scheduler, preloader or preview store.
// Cache slots hold a weak reference and do nothing once the cache is gone, while service slots
// hold plain pointers. A null service is skipped and its slots are left as they were. The shared
// variant only collects the process-wide instances and passes them through the same path.
void installCacheWiring(const CacheWiring &wiring)
{
    const std::shared_ptr<MultiResolutionCache> &cache = wiring.cache;
    // One source serves all the services, so they draw their levels from the same cache.
    const auto source = std::make_shared<CacheLevelSource>(cache);
    if (wiring.scheduler)
        wiring.scheduler->setLevelSource(source);
    if (wiring.preloader)
        wiring.preloader->setLevelSource(source);
    if (wiring.folderPreviews)
        wiring.folderPreviews->setLevelSource(source);
    if (wiring.favorites)
        wiring.favorites->setLevelSource(source);

    // The slots hold the cache weakly: a test's cache may go before the slots are emptied.
    const std::weak_ptr<MultiResolutionCache> weak = cache;
    BrowserHooks::setPriorityDirectory.set([weak](const std::optional<QString> &folder) {
        if (const auto self = weak.lock())
            self->setPriorityDirectory(folder);
    });
    BrowserHooks::cancelQueuedPrefetch.set([weak] {
        if (const auto self = weak.lock())
            self->cancelQueuedPrefetch();
    });
    BrowserHooks::monitorSidecars.set([weak](const QString &url) {
        // The browser hands over URL strings, while the cache is given canonical image paths. Each
        // slot that names an image converts first, so that one file is known to the cache by one
        // path.
        if (const auto self = weak.lock())
            self->monitorSidecars(path::canonicalImagePath(url));
    });
    BrowserHooks::invalidateIfSourceChanged.set([weak](const QString &url) {
        if (const auto self = weak.lock())
            self->invalidateIfSourceChanged(path::canonicalImagePath(url));
    });
    BrowserHooks::primeLeadingImages.set([weak](const QStringList &urls) {
        // The strong reference is held until the slot returns, so the cache cannot be destroyed
        // halfway through the conversion and the call.
        const auto self = weak.lock();
        if (!self)
            return;
        QStringList paths;
        paths.reserve(urls.size());
        for (const QString &url : urls)
            paths.append(path::canonicalImagePath(url));
        // The resolution is read at each call and not at installation, so priming follows the
        // scheduler's present setting. The paths keep the order of the URLs.
        self->primeLeadingImages(paths, ThumbnailScheduler::currentResolution());
    });

    // The pointer is copied out of `wiring` before it is captured. Capturing `wiring` itself would
    // leave the slot with a dangling reference, since the struct may be a local of the caller, as
    // it is in installSharedCacheWiring().
    if (ThumbnailScheduler *scheduler = wiring.scheduler) {
        BrowserHooks::startFolder.set([scheduler](const QString &folder, const QStringList &urls) {
            scheduler->startFolder(folder, urls);
        });
    }
    if (TexturePreloader *preloader = wiring.preloader) {
        BrowserHooks::preloadImages.set(
            [preloader](const QList<ImageFile> &images, const QString &folder) {
                QStringList urls;
                urls.reserve(images.size());
                for (const ImageFile &image : images)
                    urls.append(image.url);
                // Only the URLs are passed on, in the order of the images; an empty list is
                // forwarded too.
                preloader->warmRAM(urls, folder);
            });
    }
    if (FolderPreviewCache *previews = wiring.folderPreviews) {
        BrowserHooks::scheduleCrawl.set([previews](const QString &folder, int depth, int limit) {
            previews->scheduleCrawl(folder, depth, limit);
        });
    }
    if (FavoriteThumbnailStore *favorites = wiring.favorites) {
        BrowserHooks::refreshFavoritePreview.set([favorites](const QString &folder, bool force) {
            favorites->refreshPreview(folder, force);
        });
        BrowserHooks::removeFavoritePreview.set(
            [favorites](const QString &folder) { favorites->removePreview(folder); });
    }
}

void installSharedCacheWiring()
{
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    CacheWiring wiring;
    // shared_from_this() shares the existing ownership and needs the cache to be held by a
    // shared_ptr already; otherwise it throws std::bad_weak_ptr.
    wiring.cache = cache.shared_from_this();
    wiring.scheduler = &ThumbnailScheduler::shared();
    wiring.preloader = &TexturePreloader::shared();
    wiring.folderPreviews = &FolderPreviewCache::shared();
    wiring.favorites = &FavoriteThumbnailStore::shared();
    installCacheWiring(wiring);
}

} // namespace fq
