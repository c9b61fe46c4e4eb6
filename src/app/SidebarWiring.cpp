// The sidebar's thumbnail services; see SidebarWiring.h.
#include "app/SidebarWiring.h"

#include "app/PublishingWiring.h"

#include "cache/MultiResolutionCache.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "sidebar/SharingSections.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "thumbnails/ThumbnailScheduler.h"

namespace fq {

FavoritesHooks favoriteExtras()
{
    FavoritesHooks hooks;
    hooks.previewImage = [](const QString &url) { return FavoriteThumbnailStore::shared().previewImage(url); };
    // A favourite in the copies of other computers' or people's folders counts their photos and
    // weighs their originals, as the copies' own rows do; its files are previews.
    hooks.photoCount = [](const QString &url) -> std::optional<qint64> {
        if (const auto copy = SharedFolderParticipantService::shared().copyFigures(url))
            return copy->photos;
        return FavoriteThumbnailStore::shared().photoCount(url);
    };
    hooks.totalBytes = [](const QString &url) -> std::optional<qint64> {
        if (const auto copy = SharedFolderParticipantService::shared().copyFigures(url))
            return copy->originalBytes;
        return FavoriteThumbnailStore::shared().totalBytes(url);
    };
    hooks.refreshPreview = [](const QString &url) { FavoriteThumbnailStore::shared().refreshPreview(url, /*force=*/false); };
    fillPublishingFavorites(hooks);
    return hooks;
}

CacheProgressStrip::Counts cacheProgressCounts()
{
    const auto [queued, generating, current] = MultiResolutionCache::shared().progressSnapshot();
    CacheProgressStrip::Counts counts;
    counts.queued = queued;
    counts.generating = generating;
    counts.current = current;
    // The walk's remaining items and the deferred ones, read under one lock.
    counts.walkRemaining = ThumbnailScheduler::shared().pendingCount();
    return counts;
}

void followFavoritePreviews(FolderBrowserView &sidebar)
{
    QObject::connect(&FavoriteThumbnailStore::shared(), &FavoriteThumbnailStore::previewsChanged, sidebar.favorites(),
        &FavoritesList::refresh);
    if (SharingSections *sharing = sidebar.sharing())
        QObject::connect(&FavoriteThumbnailStore::shared(), &FavoriteThumbnailStore::previewsChanged, sharing,
            &SharingSections::refresh);
    // A favourite in the copies counts what the copies' catalog holds.
    QObject::connect(&SharedFoldersViewModel::shared(), &SharedFoldersViewModel::changed, sidebar.favorites(),
        &FavoritesList::refresh);
}

} // namespace fq
