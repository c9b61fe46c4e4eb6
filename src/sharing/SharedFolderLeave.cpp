// Leaving a folder somebody shared with the user: the share is left in the cloud, then the local
// copy and its catalog entries go.
#include "sharing/SharedFolderParticipantService.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sharing/FolderShareService.h"
#include "utils/BufferedLogger.h"

namespace fq {

void SharedFolderParticipantService::leave(
    const SharedFolderEntry &entry, std::function<void(std::optional<QString>)> done)
{
    const auto answer = [done](const std::optional<QString> &failure) {
        if (done)
            done(failure);
    };
    const EditCloud cloud = editCloud();
    CloudDatabase *database = cloud.database ? cloud.database(false) : nullptr;
    if (!database) {
        answer(FolderShareError::of(FolderShareError::Kind::syncUnavailable).errorDescription());
        return;
    }
    // Held for the loop: the work queue may publish a newer catalog meanwhile.
    const Snapshot entries = snapshot();
    std::optional<SharedFolderEntry> current;
    for (const SharedFolderEntry &candidate : *entries) {
        if (candidate.folderID == entry.folderID) {
            current = candidate;
            break;
        }
    }
    if (!current || current->isFromOwnDevice() || !current->shareRecordName) {
        answer(FolderShareError::of(FolderShareError::Kind::notShared, entry.displayName).errorDescription());
        return;
    }
    // The deletion blocks on the cloud; its answer comes back on the main queue.
    DispatchQueue::global(QoS::UserInitiated).async(m_sends, [this, database, left = *current, answer] {
        const CloudRecordID shareID { *left.shareRecordName, CloudRecordZoneID { left.zoneName, left.ownerName } };
        const auto deleted = database->modifyRecords({}, { shareID }, CloudSavePolicy::IfServerRecordUnchanged, false);
        const CloudResult<void> *one = deleted ? deleted->deleteResult(shareID) : nullptr;
        std::optional<QString> failure;
        if (!deleted)
            failure = deleted.error().localizedDescription();
        else if (!one)
            failure = CloudError { CloudErrorCode::InternalError, QStringLiteral("no answer") }.localizedDescription();
        else if (!*one)
            failure = one->error().localizedDescription();
        if (!failure) {
            BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: uscito da “") + left.displayName + QStringLiteral("”"));
            zoneWasRemoved(shareID.zoneID);
            // The answer comes once the local copy is gone.
            m_work.sync([] { });
        }
        DispatchQueue::main().async([answer, failure] { answer(failure); });
    });
}

void SharedFolderParticipantService::setTreeHidden(bool hidden, const QSet<QString> &treeKeys)
{
    if (treeKeys.isEmpty())
        return;
    m_work.async([this, hidden, treeKeys] { applyTreeHidden(hidden, treeKeys); });
}

void SharedFolderParticipantService::applyTreeHidden(bool hidden, const QSet<QString> &treeKeys)
{
    loadCatalog();
    int changed = 0;
    QStringList rootNames;
    for (SharedFolderEntry &entry : m_catalog.folders) {
        if (!treeKeys.contains(entry.treeKey()))
            continue;
        const bool changes = entry.dismissedFlag ? *entry.dismissedFlag != hidden : hidden;
        if (!changes)
            continue;
        // Shown again means no value at all, as an entry that was never hidden has.
        entry.dismissedFlag = hidden ? std::optional(true) : std::nullopt;
        ++changed;
        if (entry.isTreeRoot())
            rootNames.append(QStringLiteral("“") + entry.displayName + QStringLiteral("”"));
    }
    if (changed == 0)
        return;
    saveCatalog();
    const QString names = rootNames.isEmpty() ? QStringLiteral("%1 alberi").arg(treeKeys.size()) : rootNames.join(QStringLiteral(", "));
    BufferedLogger::shared().log(QStringLiteral("📱 Sidebar: ") + names
        + (hidden ? QStringLiteral(" tolta dalla sidebar (%1 cartelle) — niente e' stato cancellato").arg(changed)
                  : QStringLiteral(" rimessa nella sidebar (%1 cartelle)").arg(changed)));
    postSharedFoldersChanged();
}

} // namespace fq
