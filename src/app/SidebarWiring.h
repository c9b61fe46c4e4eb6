// What the sidebar shows from the thumbnail services in the running program: the favourites'
// previews, photo counts and sizes, and the cache progress strip's counts.
#pragma once

#include "window/FavoritesList.h"
#include "window/FolderBrowserView.h"

namespace fq {

// Main thread. The favourites' preview, count and size from the favourite-preview store.
FavoritesHooks favoriteExtras();
// The level cache's queue and the thumbnail scheduler's walk, polled by the strip.
CacheProgressStrip::Counts cacheProgressCounts();
// Redraws the window's favourites and shared folders whenever the store publishes new previews.
void followFavoritePreviews(FolderBrowserView &sidebar);

} // namespace fq
