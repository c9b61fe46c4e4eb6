// The holder's side of the originals exchange: approving, denying, uploading, pushing originals
// into a share, and the expiry of delivered payloads. See OriginalExchangeService.h.
#include "originals/OriginalExchangeService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeText.h"
#include "platform/files/FilePath.h"

#include <QtCore/QFileInfo>

namespace fq {

using originals::peerText;

namespace {

// The request record of a waiting request, as the user's decision leaves it.
TWOriginalRequestRecord decided(const PendingOriginalRequest &pending, TWOriginalRequestState state, const QDateTime &now)
{
    // Who asked, for what and when is carried over unchanged; only the state and the decision time
    // come from the user's answer.
    TWOriginalRequestRecord request;
    request.assetID = pending.assetID;
    request.requesterDeviceID = pending.requesterDeviceID;
    request.requesterName = pending.requesterName;
    request.fileName = pending.fileName;
    request.requestedAt = pending.requestedAt;
    request.state = state;
    request.decidedAt = now;
    request.schemaVersion = 1;
    return request;
}

} // namespace

// Hands each request whose original is found here to fulfil. The waiting list is not touched in
// this method, so a request skipped below simply stays in the inbox.
void OriginalExchangeService::approve(QList<PendingOriginalRequest> requests)
{
    if (requests.isEmpty())
        return;
    async(m_work, [this, requests] {
        for (const PendingOriginalRequest &pending : requests) {
            const auto local = localOriginal(pending.assetID);
            // The original must be found in the zone the request came from; the same asset in
            // another zone does not count.
            if (!local || local->zoneName != pending.zoneName) {
                log(QStringLiteral("📤 originale: ") + pending.fileName
                    + QStringLiteral(" approvata ma il file non e' su questo computer — richiesta lasciata in attesa"));
                continue;
            }
            // This approved record is not saved here. It travels through fulfil, which saves it as
            // fulfilled once the original has been uploaded.
            const TWOriginalRequestRecord approved = decided(pending, TWOriginalRequestState::approved, m_env.now());
            const CloudRecordID recordID = approved.recordID(CloudRecordZoneID { pending.zoneName, pending.ownerName });
            log(QStringLiteral("📤 originale: approvata ") + pending.fileName + QStringLiteral(" per ")
                + pending.requesterDisplayName());
            fulfil(approved, recordID, local->path, CloudDatabase::Scope::Private);
        }
    });
}

// Works on the requests waiting at this moment; one that arrives later still needs its own
// approval.
void OriginalExchangeService::approveAll()
{
    approve(awaitingApproval());
}

void OriginalExchangeService::deny(const PendingOriginalRequest &request)
{
    CloudDatabase *db = database(CloudDatabase::Scope::Private);
    // Tested before anything changes, so without a database the request stays in the waiting list.
    if (!db)
        return;
    {
        std::lock_guard lock(m_lock);
        // The entry goes and the inbox is refreshed before the refusal is saved, so the user need
        // not wait for the network. The key has to be the same string as the record name that
        // fulfil uses for this map.
        m_awaitingApproval.remove(request.id());
    }
    refreshInbox();
    const TWOriginalRequestRecord denied = decided(request, TWOriginalRequestState::denied, m_env.now());
    const CloudRecord record = denied.makeRecord(CloudRecordZoneID { request.zoneName, request.ownerName });
    const QString label = QStringLiteral("rifiuto di ") + request.fileName;
    async(m_tasks, [this, record, db, label] { saveRecord(record, *db, label); });
    log(QStringLiteral("📤 originale: rifiutata ") + request.fileName);
}

// Takes the request off the waiting list, uploads the original on one of two queues and only then
// saves the request as fulfilled. A failed upload puts the request back.
void OriginalExchangeService::fulfil(const TWOriginalRequestRecord &request, const CloudRecordID &recordID,
    const QString &localPath, CloudDatabase::Scope scope)
{
    CloudDatabase *db = database(scope);
    const auto device = deviceUUID();
    // Leaves before the waiting list is touched, so a request that cannot be served yet is not
    // lost from it.
    if (!db || !device)
        return;
    std::optional<PendingOriginalRequest> waiting;
    // Only a starting value, needed because the variable outlives the locked block; the real queue
    // is chosen below.
    DispatchQueue upload = m_uploads[0];
    {
        std::lock_guard lock(m_lock);
        // Removed before the upload starts, so the inbox cannot offer the same request again
        // meanwhile. The copy in waiting is what a failure restores; it stays empty if the request
        // was not on the list.
        if (const auto it = m_awaitingApproval.constFind(recordID.recordName); it != m_awaitingApproval.cend()) {
            waiting = *it;
            m_awaitingApproval.erase(it);
        }
        upload = m_uploads[m_nextUpload];
        // Alternates 0, 1, 0, 1, which spreads the uploads over the two queues.
        // sendOriginalsToSharedFolder advances the same counter, hence the lock.
        m_nextUpload = (m_nextUpload + 1) % 2;
    }
    refreshInbox();
    async(upload, [this, request, recordID, localPath, db, device = *device, waiting] {
        const QUuid assetID = request.assetID;
        onMain([assetID](OriginalRequestInbox &inbox) { inbox.insertBusy(assetID); });
        const QString name = path::lastComponent(localPath);
        // The payload is saved before the request changes state, so a requester who sees
        // "fulfilled" can already find the original.
        if (uploadOriginal(localPath, assetID, name, recordID.zoneID, *db, device, request.requesterDeviceID)) {
            TWOriginalRequestRecord fulfilled = request;
            fulfilled.state = TWOriginalRequestState::fulfilled;
            // Replaces the time of the approval with the time of delivery.
            fulfilled.decidedAt = m_env.now();
            saveRecord(fulfilled.makeRecord(recordID.zoneID), *db, QStringLiteral("consegna di ") + name);
        } else if (waiting) {
            // The requester still sees "pending": the request waits for the user again.
            {
                std::lock_guard lock(m_lock);
                m_awaitingApproval.insert(recordID.recordName, *waiting);
            }
            refreshInbox();
            log(QStringLiteral("📤 originale: ") + name + QStringLiteral(" not delivered — the request waits again"));
        }
        // Reached after success and failure alike, to match the insertBusy above; an early return
        // in between would leave the asset shown as busy.
        onMain([assetID](OriginalRequestInbox &inbox) { inbox.removeBusy(assetID); });
    });
}

bool OriginalExchangeService::uploadOriginal(const QString &path, const QUuid &assetID, const QString &fileName,
    const CloudRecordZoneID &zoneID, CloudDatabase &database, const QUuid &device, const std::optional<QUuid> &requester)
{
    // The payload does not go into the zone of the request but into the proxies zone derived from
    // its name, under the same owner.
    const CloudRecordZoneID payloadZone { TWSchema::proxiesZoneName(zoneID.zoneName), zoneID.ownerName };
    TWOriginalPayloadRecord payload;
    payload.assetID = assetID;
    payload.original = CloudAsset { path };
    payload.fileName = fileName;
    // An unreadable size is recorded as 0 and does not stop the upload.
    payload.byteSize = path::fileSize(path).value_or(0);
    payload.uploaderDeviceID = device;
    // Empty when the user pushes an original that nobody asked for.
    payload.requesterDeviceID = requester;
    payload.uploadedAt = m_env.now();
    payload.schemaVersion = 1;
    bool zoneCreated = false;
    // The flag tells whether the zone had to be created for this save; here it only selects the
    // log text.
    const auto saved = saveCreatingZone(database, payload.makeRecord(payloadZone), &zoneCreated);
    if (!saved) {
        log(QStringLiteral("📤 originale: ") + fileName + QStringLiteral(" non caricato — ") + saved.error().localizedDescription());
        // On false, fulfil returns the request to the waiting list and leaves its saved state
        // alone.
        return false;
    }
    if (zoneCreated)
        log(QStringLiteral("📤 originale: zona ") + payloadZone.zoneName + QStringLiteral(" creata, ") + fileName
            + QStringLiteral(" caricato"));
    else
        log(QStringLiteral("📤 originale: ") + fileName + QStringLiteral(" caricato (")
            + originals::fileSizeText(payload.byteSize) + QStringLiteral(")"));
    return true;
}

bool OriginalExchangeService::isInSharedFolder(const QStringList &paths)
{
    // Without a private database nothing could be sent, so the answer is no even for a path inside
    // a shared folder.
    if (paths.isEmpty() || !database(CloudDatabase::Scope::Private))
        return false;
    TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr;
    if (!store)
        return false;
    for (const QString &path : paths) {
        // Links are resolved in the folder part only; a file that is itself a link keeps its own
        // name and folder.
        const QString folderPath = path::resolvingSymlinks(path::deletingLastComponent(path::standardized(path)));
        const auto folder = store->folderForMacPath(folderPath);
        // A failed lookup and a folder unknown to the store both count as not shared. One shared
        // path is enough for true, so a mixed selection passes here and
        // sendOriginalsToSharedFolder sorts it out file by file.
        if (folder && *folder && TWSchema::isSharedZoneName((*folder)->zoneName))
            return true;
    }
    return false;
}

void OriginalExchangeService::sendOriginalsToSharedFolder(const QStringList &paths)
{
    CloudDatabase *db = database(CloudDatabase::Scope::Private);
    if (paths.isEmpty() || !db)
        return;
    // The store lookups run on the work queue and each upload on one of the two upload queues, so
    // the caller is not held up.
    async(m_work, [this, paths, db] {
        const auto device = deviceUUID();
        TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr;
        if (!device || !store)
            return;
        int count = 0;
        for (const QString &path : paths) {
            const QString file = path::standardized(path);
            const QString folderPath = path::resolvingSymlinks(path::deletingLastComponent(file));
            const auto folder = store->folderForMacPath(folderPath);
            const auto asset = store->assetAtPath(folderPath, path::lastComponent(file));
            // Both the folder and the asset must be known to the store, because the upload needs
            // the zone of one and the ID of the other. A file that fails the test is logged and
            // skipped while the rest go on.
            if (!folder || !*folder || !TWSchema::isSharedZoneName((*folder)->zoneName) || !asset || !*asset) {
                log(QStringLiteral("📤 originale: ") + path::lastComponent(file)
                    + QStringLiteral(" non e' in una cartella condivisa — non lo mando"));
                continue;
            }
            // The store may still list a file that is gone from the disk; there is nothing to
            // upload for it.
            if (!QFileInfo::exists(file))
                continue;
            const QUuid assetID = (*asset)->assetID;
            // The name sent along is the one the store holds, not the one in the path that was
            // passed in.
            const QString name = path::lastComponent((*asset)->relativePath);
            const CloudRecordZoneID zoneID { (*folder)->zoneName };
            DispatchQueue upload = m_uploads[0];
            {
                std::lock_guard lock(m_lock);
                upload = m_uploads[m_nextUpload];
                m_nextUpload = (m_nextUpload + 1) % 2;
            }
            async(upload, [this, file, assetID, name, zoneID, db, device = *device] {
                uploadOriginal(file, assetID, name, zoneID, *db, device, /*requester=*/std::nullopt);
            });
            // Counts uploads handed to a queue, not finished ones; uploadOriginal logs the outcome
            // of each.
            ++count;
        }
        if (count > 0)
            log(QStringLiteral("📤 originale: ") + QString::number(count)
                + QStringLiteral(" originale/i mandati nella cartella condivisa (gesto dell'utente)"));
    });
}

// Queues a single sweep in the background and returns at once; nothing here repeats it.
void OriginalExchangeService::startExpiry()
{
    async(DispatchQueue::global(QoS::Background), [this] { expireOldPayloads(); });
}

void OriginalExchangeService::expireOldPayloads()
{
    const auto device = deviceUUID();
    if (!device)
        return;
    // Read once, so that all payloads of a sweep are measured against the same moment.
    const QDateTime now = m_env.now();
    for (const auto scope : { CloudDatabase::Scope::Private, CloudDatabase::Scope::Shared }) {
        CloudDatabase *db = database(scope);
        if (!db)
            return;
        const auto zones = db->allRecordZones();
        // If the zones cannot be listed, only this database is skipped; likewise a failed query
        // below skips only its zone.
        if (!zones)
            continue;
        for (const CloudRecordZone &zone : *zones) {
            const QString &name = zone.zoneID.zoneName;
            // The proxies zones are where uploadOriginal puts its payloads; shared zones are
            // searched as well, and other zones are not queried.
            if (!TWSchema::isProxiesZoneName(name) && !TWSchema::isSharedZoneName(name))
                continue;
            const auto records = queryRecords(*db, zone.zoneID, TWSchema::RecordType::originalPayload);
            if (!records)
                continue;
            QList<CloudRecordID> expired;
            for (const CloudRecord &record : *records) {
                const auto payload = TWOriginalPayloadRecord::fromRecord(record);
                // Each device deletes only what it uploaded itself. A record that cannot be
                // decoded is left in place.
                if (payload && payload->uploaderDeviceID == *device && payload->isExpired(now))
                    expired.append(record.recordID());
            }
            // Expired records are gathered first and deleted with one call per zone; a zone
            // without any costs no request.
            if (!expired.isEmpty())
                deleteRecords(expired, *db,
                    QString::number(expired.size()) + QStringLiteral(" originale/i scaduti in ") + name);
        }
    }
}

} // namespace fq
