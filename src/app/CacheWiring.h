// Puts the image level cache behind the browsing model and the thumbnail services: one level
// source over the cache for the scheduler, the texture preloader and both preview stores, and the
// browsing model's cache and thumbnail slots filled from them.
#pragma once

#include <memory>

namespace fq {

class FavoriteThumbnailStore;
class FolderPreviewCache;
class MultiResolutionCache;
class TexturePreloader;
class ThumbnailScheduler;

struct CacheWiring {
    std::shared_ptr<MultiResolutionCache> cache;
    // Not owned; each must outlive the installed slots (the shared ones live for the process).
    ThumbnailScheduler *scheduler = nullptr;
    TexturePreloader *preloader = nullptr;
    FolderPreviewCache *folderPreviews = nullptr;
    FavoriteThumbnailStore *favorites = nullptr;
};

// Main thread, once at launch (tests: over their own instances). Sets the level source of every
// service given and fills the browsing model's slots of the cache and of the thumbnail services.
void installCacheWiring(const CacheWiring &wiring);

// The same over the process-wide cache and services.
void installSharedCacheWiring();

} // namespace fq
