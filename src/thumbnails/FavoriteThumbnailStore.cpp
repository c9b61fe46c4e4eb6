// The favourite preview store; see FavoriteThumbnailStore.h.
#include "thumbnails/FavoriteThumbnailStore.h"

namespace fq {

FavoriteThumbnailStore &FavoriteThumbnailStore::shared()
{
    static FavoriteThumbnailStore *store = new FavoriteThumbnailStore;
    return *store;
}

FavoriteThumbnailStore::FavoriteThumbnailStore()
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.favoritepreviews"), QoS::Utility))
{ }

void FavoriteThumbnailStore::loadPersistedPreviews(const QStringList &)
{
    // No preview is persisted before the preview composites exist.
}

void FavoriteThumbnailStore::refreshPreviews(const QStringList &folderURLs, bool)
{
    if (folderURLs.isEmpty())
        return;
    // Composites are computed here once the level cache can feed them.
}

} // namespace fq
