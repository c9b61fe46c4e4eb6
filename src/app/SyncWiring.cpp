// The library sync's enrolment; see SyncWiring.h.
#include "app/SyncWiring.h"

#include "app/SyncFileFacts.h"
#include "app/SyncHistoryWiring.h"
#include "app/SyncRenderSources.h"
#include "browser/BrowserHooks.h"
#include "browser/FileTypes.h"
#include "cache/MultiResolutionCache.h"
#include "develop/EditHistoryExchange.h"
#include "develop/EditHistoryStore.h"
#include "develop/OpenRawEditors.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/ReopenableCloudContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "search/SearchIndexer.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/LibraryScanner.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncEngineController.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QFileInfo>

namespace fq {

namespace {

LibrarySyncCore::LevelSizes cachedLevelSizes(const QString &imagePath)
{
    static const QList<CacheResolution> levels { CacheResolution::Tiny, CacheResolution::Small,
        CacheResolution::Medium, CacheResolution::Large };
    const LevelURLs files = MultiResolutionCache::shared().validLevelURLs(imagePath, levels);
    LibrarySyncCore::LevelSizes sizes {};
    for (qsizetype index = 0; index < levels.size(); ++index) {
        if (const auto file = files.constFind(levels[index]); file != files.cend())
            sizes[std::size_t(index)] = QFileInfo(*file).size();
    }
    return sizes;
}

} // namespace

ReopenableCloudContainer *libraryCloudContainer()
{
    // Kept for the whole run: engines, shares and publications hold it while the account changes.
    static auto *container = new ReopenableCloudContainer(
        [] { return openLibraryContainer(libraryCloudFolder(), libraryContainerIdentifier); });
    return container;
}

void installLibrarySyncWiring()
{
    // The library container is opened when the engines are first made, and again for each account
    // the user signs in to and for a server that answers again.
    LibrarySyncCore::setLibraryContainerProvider([]() -> CloudContainer * { return libraryCloudContainer(); });
    LibrarySyncCore::setLibraryContainerReopener([] { libraryCloudContainer()->reopen(); });
    // The level cache's files: which thumbnail sizes a photo has, and what they weigh.
    LibrarySyncCore::setLevelSizeProvider(&cachedLevelSizes);
    // Folders the library reads again with nobody browsing them list their images as the browser does.
    LibrarySyncCore::setFolderImageLister(&imageFilesIn);
    LibraryScanner::shared()->setCachedTierMask([](const QString &imagePath) {
        const LibrarySyncCore::LevelSizes sizes = cachedLevelSizes(imagePath);
        qint64 mask = 0;
        for (std::size_t tier = 0; tier < sizes.size(); ++tier)
            mask |= sizes[tier] > 0 ? qint64(1) << tier : 0;
        return mask;
    });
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
    // A participant's edit of a shared photo: the develop that lost stays in the photo's history,
    // the replaced one with the picture the photo showed.
    SyncApplierHooks::keepSetAsideEdit.set([](const QString &image, const QString &received, const QString &participant) {
        return RawEditHistory::keepSetAsideEdit(image, received, participant);
    });
    SyncApplierHooks::keepReplacedDevelop.set([](const QString &image, const std::optional<QString> &local, const QString &received) {
        const LevelImage tiny = MultiResolutionCache::shared().cachedImage(image, CacheResolution::Tiny);
        const QImage picture = tiny.isNull() ? QImage() : tiny.image();
        return RawEditHistory::keepReplacedDevelop(image, local, received, picture.isNull() ? std::nullopt : std::optional(picture));
    });
    SyncApplierHooks::applyRemoteVisionFields.set([](const QList<std::pair<QString, TWAssetSearchFields>> &items) {
        return qint64(SearchIndexer::shared().applyRemoteVisionFields(items));
    });

    // Staged thumbnails are copies of the level cache's files; proxies are rendered here.
    AssetRenderPipeline::shared().setSources(
        std::make_shared<SyncRenderSources>(MultiResolutionCache::shared(), ThumbnailScheduler::shared()));
    // What the records read of the image files: sizes, capture dates, sidecars, folder mosaics.
    LibrarySyncCore::setFileFacts(std::make_shared<SyncFileFacts>());
    // Enrolled folders and, at each launch, every library folder compose their mosaic; a stored
    // one goes up with its folder record.
    LibrarySyncCore::setFolderPreviewRefresher([](const QString &folder) {
        DispatchQueue::main().async([folder] { FavoriteThumbnailStore::shared().refreshPreview(folder, /*force=*/false); });
    });
    // Edit histories are keyed by the library's AssetIDs and go up when they change.
    installEditHistorySync(LibrarySyncManager::shared().core().weak_from_this());
}

void followLibrarySyncActivity(std::function<void(bool active)> follow)
{
    LibrarySyncManager &manager = LibrarySyncManager::shared();
    auto wasOn = std::make_shared<bool>(false);
    const auto update = [&manager, wasOn, follow = std::move(follow)] {
        const bool on = manager.status().kind != SyncStatus::Kind::Disabled && LibrarySyncManager::isSyncEnabled();
        if (on == *wasOn)
            return;
        *wasOn = on;
        follow(on);
    };
    QObject::connect(&manager, &LibrarySyncManager::changed, &manager, update);
    update();
}

} // namespace fq
