// The incoming side of shared folders; see SharedFolderIncomingWiring.h.
#include "app/SharedFolderIncomingWiring.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManager.h"
#include "cache/MultiResolutionCache.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryExchange.h"
#include "develop/EditHistoryStore.h"
#include "librarykit/TWAssetID.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "app/SyncWiring.h"
#include "sharing/FolderThumbMirror.h"
#include "sharing/SharedFolderPeople.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncStore.h"

namespace fq {

namespace {

// Connects the participant service, which keeps local copies of shared folders, to both of its
// sides. Records, deletions and removed zones arrive through the sync applier's hooks and are
// handed to the service; the service reaches back through callbacks to the sync store, edit
// history, level cache and browsing model. Cache work runs on one serial queue, where a received
// preview is adopted as the levels it is large enough to fill. The discovery and people parts
// share the same container lookup and sync switch.
void adoptPreviewAsLevels(const QString &photo, const QImage &image)
{
    // The longer side decides, so 600 x 400 and 400 x 600 qualify for the same levels.
    const int edge = std::max(image.width(), image.height());
    QList<CacheResolution> levels;
    for (const CacheResolution level : { CacheResolution::Tiny, CacheResolution::Small, CacheResolution::Medium, CacheResolution::Large }) {
        // Only levels the preview can fill without enlarging are taken: a long side between Small
        // and Medium gives Tiny and Small.
        if (edge >= int(level))
            levels.append(level);
    }
    // A preview smaller than Tiny fills no level, and the cache is left as it was.
    if (levels.isEmpty())
        return;
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    cache.adoptRenderedImage(image, photo, levels, cache.xmpTransform(photo), false);
}

// New trees and devices become favourites of the browsing model, and moved copies take the open
// folder along.
void installSharedFolderSidebar(SharedFolderParticipantService &service)
{
    // These callbacks are the service's whole access to the browsing model, which it sees as plain
    // paths and identifiers.
    SharedFolderParticipantService::SidebarServices sidebar;
    sidebar.folders = [] {
        QList<std::pair<QUuid, QString>> favorites;
        for (const MappedFolder &folder : FolderManager::shared().folders())
            favorites.append({ folder.id, folder.url });
        return favorites;
    };
    sidebar.currentDirectory = [] { return FolderManager::shared().currentDirectory(); };
    sidebar.isMappedFolder = [](const QString &folder) { return FolderManager::shared().isMappedFolder(folder); };
    sidebar.addMappedFolder = [](const QString &folder) { FolderManager::shared().addMappedFolder(folder); };
    sidebar.removeMappedFolder = [](const QUuid &favorite) {
        FolderManager &browser = FolderManager::shared();
        const QList<MappedFolder> folders = browser.folders(); // a copy: removing changes the list
        for (const MappedFolder &folder : folders) {
            // The service knows a favourite by its identifier, but the browser removes the whole
            // entry, so the entry is searched for first. An unknown identifier does nothing.
            if (folder.id == favorite) {
                browser.removeMappedFolder(folder);
                return;
            }
        }
    };
    sidebar.refreshMappedFolder = [](const QString &folder) {
        BrowserHooks::call(BrowserHooks::refreshFavoritePreview, folder, /*force=*/true);
    };
    sidebar.clearSearch = [] { FolderManager::shared().clearSearch(); };
    sidebar.clearCatalogSelection = [] { FolderManager::shared().clearCatalogSelection(); };
    sidebar.navigateTo = [](const QString &folder) { FolderManager::shared().navigateTo(folder); };
    sidebar.followMovedOpenFolder = [](const QString &from, const QString &to) {
        FolderManager::shared().followMovedOpenFolder(from, to);
    };
    sidebar.followReappearedFolder = [](const QString &folder) { FolderManager::shared().followReappearedFolder(folder); };
    service.setSidebarServices(std::move(sidebar));
}

} // namespace

QImage sharedFolderMosaic(const QString &folder)
{
    const auto entry = SharedFolderParticipantService::shared().entryContaining(folder);
    // The entry lookup also answers for folders inside a copy, but the mosaic belongs to the
    // copy's root. With a copy at /a/Trip, the folder /a/Trip/Day1 gets a null image. Both paths
    // are standardized so that different spellings of the same folder still match.
    if (!entry || path::standardized(entry->localFolderURL) != path::standardized(folder))
        return {};
    // A copy whose mosaic is not in the mirror gives a null image too, so callers have one case to
    // check.
    return FolderThumbMirror::shared().image(entry->folderID).value_or(QImage());
}

void installSharedFolderIncomingWiring()
{
    SharedFolderParticipantService &service = SharedFolderParticipantService::shared();
    SharedFolderParticipantService::IncomingServices services;
    services.deviceUUID = []() -> std::optional<QString> {
        const auto device = SyncStore::shared().deviceUUID();
        return device ? std::optional(TWAssetID::uuidText(*device)) : std::nullopt;
    };
    services.localFolderIDs = []() -> std::optional<QSet<QUuid>> {
        const auto rows = SyncStore::shared().allFolders();
        // An unreadable store must not look like a library without folders: nothing is returned
        // here, whereas an empty set means no rows.
        if (!rows)
            return std::nullopt;
        QSet<QUuid> ids;
        for (const auto &row : *rows)
            ids.insert(row.folderID);
        return ids;
    };
    services.storeMosaic = [](const QString &file, const QUuid &folderID) { FolderThumbMirror::shared().store(file, folderID); };
    services.mergeHistory = [](const TWAssetHistoryRecord &record) { return RawEditHistory::mergeReceived(record.versions, record.assetID); };
    services.rerenderHistoryThumbnails = [](const QString &photo) { RawEditHistory::scheduleThumbnailRerender(photo); };
    // Encoding a preview's levels takes tens of milliseconds; on a queue of their own they keep
    // the participant's queue, and the edits it sends back, from waiting for a whole batch. One
    // serial queue for both keeps every photo's invalidations and adoptions in the batches' order.
    static const DispatchQueue levels = DispatchQueue::serial(QStringLiteral("com.tarnwick.sharedfolders.levels"), QoS::Utility);
    services.invalidateLevels = [](const QString &photo, bool developChange) {
        // The path and flag are copied, since the work runs after this call has returned. The
        // queue is static, so it needs no capture and outlives the function.
        levels.async([photo, developChange] { MultiResolutionCache::shared().invalidateCache(photo, developChange); });
    };
    services.adoptLevels = [](const QString &photo, const QImage &image) {
        // Queued behind an invalidation asked for earlier, so the levels adopted here are not
        // wiped by it.
        levels.async([photo, image] { adoptPreviewAsLevels(photo, image); });
    };
    // A batch naming zones not seen yet: learn their owners and permissions.
    services.lookupZones = [](const QSet<QString> &) { SharedFolderParticipantService::shared().lookupZonesSharedWithUs(); };
    // The services are moved from here, so callbacks must be set above this line.
    service.setIncomingServices(std::move(services));
    installSharedFolderSidebar(service);
    SharedFolderParticipantService::DiscoveryCloud discovery;
    discovery.container = &libraryCloudContainer;
    discovery.syncEnabled = &LibrarySyncManager::isSyncEnabled;
    service.setDiscoveryCloud(std::move(discovery));

    // The database scope is ignored. The batch is collected from the records first, on the calling
    // thread, and what was collected is then enqueued.
    SyncApplierHooks::enqueueSharedFolderRecords.set([](const QList<CloudRecord> &records, CloudDatabase::Scope) {
        SharedFolderParticipantService &participant = SharedFolderParticipantService::shared();
        participant.enqueueBatch(participant.collectBatch(records));
    });
    // Unlike the hooks around it this one returns a value: the identifiers of the records that
    // belong to device trees.
    SyncApplierHooks::deviceTreeRecordIDs.set(
        [](const QList<CloudRecord> &records) { return SharedFolderParticipantService::shared().deviceTreeRecordIDs(records); });
    SyncApplierHooks::handleSharedFolderDeletions.set(
        [](const QList<CloudRecordID> &recordIDs) { SharedFolderParticipantService::shared().handleDeletions(recordIDs); });
    SyncApplierHooks::sharedZoneWasRemoved.set(
        [](const CloudRecordZoneID &zoneID) { SharedFolderParticipantService::shared().zoneWasRemoved(zoneID); });

    // The people lookup reads the service's entries on each call, so copies added later are
    // included.
    SharedFolderPeople::Environment people;
    people.container = &libraryCloudContainer;
    people.syncEnabled = &LibrarySyncManager::isSyncEnabled;
    people.entries = [] { return SharedFolderParticipantService::shared().entries(); };
    SharedFolderPeople::shared().setEnvironment(std::move(people));
    SyncApplierHooks::participantName.set([](const QString &zoneName, const std::optional<QString> &modifiedBy) {
        return SharedFolderPeople::shared().writerName(zoneName, modifiedBy);
    });
}

} // namespace fq
