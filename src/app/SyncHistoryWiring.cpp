// The edit history's side of library sync; see SyncHistoryWiring.h.
#include "app/SyncHistoryWiring.h"

#include "app/SyncWiring.h"
#include "develop/EditHistoryExchange.h"
#include "develop/EditHistoryStore.h"
#include "platform/cloud/CloudContainer.h"
#include "sharing/SharedFolderHistorySend.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sharing/SharedRoots.h"
#include "sync/LibrarySyncCore.h"
#include "sync/SyncStore.h"

namespace fq {

std::optional<QUuid> libraryAssetIDForFile(LibrarySyncCore &core, const QString &fileURL)
{
    if (isInsideSharedRoots(fileURL))
        return SharedFolderParticipantService::shared().assetIDForLocalFile(fileURL);
    const auto row = core.assetRowForFile(fileURL);
    return row ? std::optional<QUuid>(row->assetID) : std::nullopt;
}

void libraryHistoryDidChange(LibrarySyncCore &core, const QUuid &assetID)
{
    // A store that cannot answer counts as no row.
    const auto row = core.store().asset(assetID);
    if (row && *row) {
        core.enqueueHistory(assetID);
        core.pump();
        return;
    }
    SharedFolderParticipantService::shared().sendHistoryBack(assetID);
}

void installEditHistorySync(std::weak_ptr<LibrarySyncCore> core)
{
    RawEditHistory::assetIDResolver.set([core](const QString &fileURL) -> std::optional<QUuid> {
        const auto target = core.lock();
        return target ? libraryAssetIDForFile(*target, fileURL) : std::nullopt;
    });
    // A photo of a shared folder or another computer's tree sends its history to the owner's zone.
    SharedFolderHistory::exportVersions.set([](const QUuid &assetID) { return RawEditHistory::exportVersions(assetID); });
    SharedFolderHistory::database.set([](bool privateDatabase) -> CloudDatabase * {
        CloudContainer *container = libraryCloudContainer();
        if (!container)
            return nullptr;
        return privateDatabase ? &container->privateCloudDatabase() : &container->sharedCloudDatabase();
    });
    // Told on the edit history's queue; the core's state belongs to its own.
    RawEditHistory::historyDidChange.set([core](const QUuid &assetID) {
        const auto target = core.lock();
        if (!target)
            return;
        target->queue().async([core, assetID] {
            if (const auto alive = core.lock())
                libraryHistoryDidChange(*alive, assetID);
        });
    });
}

} // namespace fq
