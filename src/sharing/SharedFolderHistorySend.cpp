// The history sent back to a shared folder's owner; see SharedFolderHistorySend.h.
#include "sharing/SharedFolderHistorySend.h"

#include "librarykit/TWSchema.h"
#include "platform/hooks/HookRegistry.h"
#include "sharing/SharedFolderParticipantService.h"
#include "utils/BufferedLogger.h"

namespace fq {

namespace SharedFolderHistory {

namespace {

const hookRegistry::Listed listedHistoryExport { "SharedFolderHistory::exportVersions", exportVersions };
const hookRegistry::Listed listedHistoryDatabase { "SharedFolderHistory::database", database };

QString historyLogPrefix(const QUuid &assetID)
{
    // The first eight digits of the identifier are enough to follow one photo through the log.
    return QStringLiteral("🤝 Condivise: history di ") + assetID.toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

void pushHistory(const QUuid &assetID, const CloudRecordZoneID &zoneID, bool fromDevice)
{
    // An unfilled hook and a null database both end the send quietly, before any versions are
    // exported.
    const auto *databaseFor = database.get();
    CloudDatabase *target = databaseFor ? (*databaseFor)(fromDevice) : nullptr;
    if (!target)
        return;
    const auto *exporter = exportVersions.get();
    // With nothing to export no record is fetched or saved, so an empty history never reaches the
    // owner.
    TWAssetHistoryRecord::Versions versions = exporter ? (*exporter)(assetID) : TWAssetHistoryRecord::Versions {};
    if (versions.empty())
        return;
    const std::size_t exported = versions.size();
    const TWAssetHistoryRecord built(assetID, versions, 1);
    const CloudRecordID recordID = built.recordID(zoneID);

    CloudRecord record;
    if (auto fetched = target->fetchRecord(recordID)) {
        // A fetched record that cannot be read as a history does not stop the send; the versions
        // are written into it.
        const auto owners = TWAssetHistoryRecord::fromRecord(*fetched);
        if (owners && !TWAssetHistoryRecord::hasNewVersions(versions, owners->versions))
            return; // the owner has every version already
        // Writing into the fetched record keeps the server's version mark with it, which the
        // conditional save compares.
        record = std::move(*fetched);
        built.write(record);
    } else {
        // Whatever the reason, a fresh record; its save reports the outcome.
        record = built.makeRecord(zoneID);
    }
    // If the record changed on the server after the fetch, this save fails instead of overwriting
    // it. There is no second try here; the failure is only logged.
    const auto saved = target->modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    const CloudResult<CloudRecord> *result = saved ? saved->saveResult(recordID) : nullptr;
    // Failure can sit at three levels: the whole call, a missing answer for this record, or the
    // record's own result. A successful call alone does not prove the record was saved.
    std::optional<CloudError> failure;
    if (!saved)
        failure = saved.error();
    else if (!result)
        failure = CloudError { CloudErrorCode::InternalError, QStringLiteral("no answer for the record"), nullptr, nullptr,
            std::nullopt };
    else if (!*result)
        failure = result->error();
    if (!failure) {
        BufferedLogger::shared().log(historyLogPrefix(assetID) + QStringLiteral(" mandata all'owner (%1 versioni)").arg(exported));
    } else if (failure->code == CloudErrorCode::PermissionFailure) {
        BufferedLogger::shared().log(historyLogPrefix(assetID) + QStringLiteral(" rifiutata (sola lettura)"));
    } else {
        BufferedLogger::shared().log(historyLogPrefix(assetID) + QStringLiteral(" non mandata — ") + failure->localizedDescription());
    }
}

} // namespace SharedFolderHistory

void SharedFolderParticipantService::sendHistoryBack(const QUuid &assetID)
{
    m_work.async([this, assetID] { (void)beginHistorySend(assetID); });
}

// Meant to run on m_work, where m_uploadingHistory is also cleared. True means a send was started,
// not that it succeeded.
bool SharedFolderParticipantService::beginHistorySend(const QUuid &assetID)
{
    loadCatalog();
    const auto entry = entryForAssetID(assetID);
    // Read-only shares never receive history.
    if (!entry || !entry->canEdit)
        return false;
    // A request made while the same asset is being sent is dropped, not queued.
    if (m_uploadingHistory.contains(assetID))
        return false;
    m_uploadingHistory.insert(assetID);
    // Taken out of the entry now, because the send runs off the work queue and must not touch the
    // catalog.
    const CloudRecordZoneID zoneID { entry->zoneName, entry->ownerName };
    const bool fromDevice = entry->isFromOwnDevice();
    // The send blocks on the network, so it leaves the work queue free. The mark is removed
    // whatever the outcome; otherwise this asset could not be sent again.
    DispatchQueue::global(QoS::Utility).async([this, assetID, zoneID, fromDevice] {
        SharedFolderHistory::pushHistory(assetID, zoneID, fromDevice);
        m_work.async([this, assetID] { m_uploadingHistory.remove(assetID); });
    });
    return true;
}

} // namespace fq
