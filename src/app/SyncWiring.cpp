// The library sync's enrolment; see SyncWiring.h.
#include "app/SyncWiring.h"

#include "browser/BrowserHooks.h"
#include "cache/MultiResolutionCache.h"
#include "develop/EditHistoryExchange.h"
#include "develop/EditHistoryStore.h"
#include "develop/OpenRawEditors.h"
#include "search/SearchIndexer.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncApplierHooks.h"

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

    // What other computers' records change here.
    SyncApplierHooks::invalidateLevels.set(
        [](const QString &image) { MultiResolutionCache::shared().invalidateCache(image, /*developChange=*/true); });
    SyncApplierHooks::isOpenInRawEditor.set([](const QString &image) { return RawEditorOpenFiles::contains(image); });
    SyncApplierHooks::mergeReceivedHistory.set(
        [](const TWAssetHistoryRecord &record) { return RawEditHistory::mergeReceived(record.versions, record.assetID); });
    SyncApplierHooks::rerenderHistoryThumbnails.set(
        [](const QString &image) { RawEditHistory::scheduleThumbnailRerender(image); });
    SyncApplierHooks::applyRemoteVisionFields.set([](const QList<std::pair<QString, TWAssetSearchFields>> &items) {
        return qint64(SearchIndexer::shared().applyRemoteVisionFields(items));
    });
}

} // namespace fq
