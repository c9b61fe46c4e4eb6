// The records the exchange receives: payloads placed beside the copies of shared folders,
// requests answered, queued for approval or downloaded, and deleted requests that release a
// payload. See OriginalExchangeService.h.
#include "originals/OriginalExchangeService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSafePath.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeText.h"
#include "platform/files/FilePath.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace fq {

using originals::peerText;

// Sorts the records into payloads and requests and queues each group as one block on m_work.
// Payloads are queued first, and the queue is serial, so when a batch holds both, the files are in
// place before its requests are looked at. Records that are neither kind are passed over.
void OriginalExchangeService::ingest(const QList<Incoming> &records, CloudDatabase::Scope scope)
{
    QList<StagedPayload> staged;
    QList<RequestEntry> requests;
    for (const Incoming &incoming : records) {
        if (incoming.record.recordType() == TWSchema::RecordType::originalPayload) {
            // The bytes are copied here, before anything is queued: the block that runs later
            // reads the staged copy and does not depend on the record's own file still being
            // there.
            if (auto payload = stageIncomingPayload(incoming))
                staged.append(std::move(*payload));
        } else if (auto request = TWOriginalRequestRecord::fromRecord(incoming.record)) {
            requests.append(RequestEntry { std::move(*request), incoming.record.recordID() });
        }
    }
    if (!staged.isEmpty())
        async(m_work, [this, staged, scope] { placeDownloadedOriginal(staged, scope); });
    if (!requests.isEmpty())
        async(m_work, [this, requests, scope] { handleIncomingRequests(requests, scope); });
}

// Turns a payload record into a private copy of its bytes plus what the later checks need. A
// record that does not parse, one without a file, or an environment without a staging folder gives
// nothing, and ingest then skips the record.
std::optional<OriginalExchangeService::StagedPayload> OriginalExchangeService::stageIncomingPayload(
    const Incoming &incoming)
{
    auto payload = TWOriginalPayloadRecord::fromRecord(incoming.record);
    if (!payload || !payload->original || !payload->original->fileURL || m_env.stagingFolder.isEmpty())
        return std::nullopt;
    originals::ensureStagingFolder(m_env.stagingFolder);
    // A fresh UUID as the name keeps two payloads for the same asset apart; QFile::copy does not
    // overwrite an existing file.
    const QString staged = path::appending(m_env.stagingFolder, TWAssetID::uuidText(QUuid::createUuid()));
    QFile source(*payload->original->fileURL);
    if (!source.copy(staged)) {
        log(QStringLiteral("📥 originale: byte non messi al sicuro — ") + source.errorString());
        return std::nullopt;
    }
    // The zone and the last writer travel with the copy because placeDownloadedOriginal judges by
    // them who sent it.
    return StagedPayload { std::move(*payload), incoming.record.recordID().zoneID, incoming.modifiedBy, staged };
}

// Answers whether a record's last writer is the owner of its zone. The question matters only where
// other people can take part: in the shared database, or in a private zone whose name marks it as
// shared. Elsewhere the answer is yes without a look at the writer. With no container it is no.
bool OriginalExchangeService::savedByZoneOwner(
    const QString &modifiedBy, const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope) const
{
    CloudContainer *container = m_env.container ? m_env.container() : nullptr;
    if (!container)
        return false;
    const bool sharedWithPeople = scope == CloudDatabase::Scope::Shared || TWSchema::isSharedZoneName(zoneID.zoneName);
    if (!sharedWithPeople)
        return true;
    // The server names the user of this computer by its own word for "me", in a zone's owner as in
    // a record's last writer: both are read as the user's own name before they are compared.
    const QString me = container->currentUser().userRecordName.value_or(QString());
    // With "me" being "_u1", a zone owned by the default name reads as owned by "_u1", so a record
    // written by "_u1" or by the default name passes and one written by "_u2" does not.
    const auto named = [&](const QString &name) { return name == CloudRecordZoneID::currentUserDefaultName ? me : name; };
    const QString owner = named(zoneID.ownerName);
    // An empty owner is refused outright. If the current user's name is not known, "me" is empty,
    // and the default name on both sides would otherwise compare as equal.
    return !owner.isEmpty() && named(modifiedBy) == owner;
}

// Reports a failure to the environment, at most once for each non-empty answer key. An empty key
// skips that memory, which requestOriginals uses so that each failed attempt is reported.
void OriginalExchangeService::tellRequestFailed(const QString &answer, const QString &fileName, const QString &reason)
{
    // The lock ends with this block, so the callback below runs without it and may call back into
    // the service.
    if (!answer.isEmpty()) {
        std::lock_guard lock(m_lock);
        if (m_failuresTold.contains(answer))
            return;
        m_failuresTold.insert(answer);
    }
    if (m_env.requestFailed)
        m_env.requestFailed(fileName, reason);
}

namespace {

// What tells one answer of a request from another: its record and the time of the decision.
QString answerKey(const TWOriginalRequestRecord &request)
{
    // The same decision arriving twice gives the same key and is told once; a later decision on
    // the same request carries another time, so it gives a new key and is told again. An undecided
    // request has a key that ends in "@".
    return TWAssetID::requestRecordName(request.assetID, request.requesterDeviceID) + u'@'
        + (request.decidedAt ? request.decidedAt->toString(Qt::ISODateWithMs) : QString());
}

} // namespace

// Takes each staged file through a chain of checks and copies it beside the thumbnail if it passes
// them. Each way out of an iteration removes the staged file, so a new early exit has to call
// discard as well. The request record is not touched here; downloadOriginal closes it when it
// finds the file at its destination.
void OriginalExchangeService::placeDownloadedOriginal(const QList<StagedPayload> &staged, CloudDatabase::Scope scope)
{
    const auto device = deviceUUID();
    for (const StagedPayload &one : staged) {
        const TWOriginalPayloadRecord &payload = one.payload;
        const auto discard = [&] { QFile::remove(one.stagedPath); };
        // This computer's own uploads can come back to it as incoming records; it already holds
        // those originals.
        if (device && payload.uploaderDeviceID && *payload.uploaderDeviceID == *device) {
            discard();
            continue;
        }
        const auto entry = m_env.folders->entryForAssetID(payload.assetID);
        // The iterator points into the copy held by entry, which lives as long as this iteration.
        // Without an entry it is a default-constructed iterator that must not be used, which is
        // why the next test asks for entry first.
        const auto asset = entry ? entry->assets.constFind(TWAssetID::uuidText(payload.assetID)) : decltype(entry->assets.cend())();
        if (!entry || asset == entry->assets.cend()) {
            discard();
            continue;
        }
        // This form of the name is for log lines and messages. The path on disk is built further
        // down from the raw name, through TWSafePath::component.
        const QString name = peerText(asset->fileName);
        // An original asked for by one computer is that computer's alone; one sent to the whole
        // share names no requester.
        if (payload.requesterDeviceID && (!device || *payload.requesterDeviceID != *device)) {
            log(QStringLiteral("📥 originale: ") + name
                + QStringLiteral(" was asked for by another computer — not kept here"));
            discard();
            continue;
        }
        // Only the folder's owner answers for its photos: anyone else's payload is not placed.
        if (TWSchema::proxiesZoneName(entry->zoneName) != one.zoneID.zoneName
            || !savedByZoneOwner(one.modifiedBy, one.zoneID, scope)) {
            // Two things have to agree: the payload lies in the proxies zone that belongs to the
            // entry's zone, and that zone's owner was its last writer.
            log(QStringLiteral("⚠️ originale: ") + name + QStringLiteral(" does not come from the folder's owner — discarded"));
            // A requester that got past the test above is this computer, so its user is waiting
            // and is told. A payload sent to the whole share is dropped with a log line alone.
            if (payload.requesterDeviceID)
                tellRequestFailed(TWAssetID::payloadRecordName(payload.assetID) + u'@' + payload.uploadedAt.toString(Qt::ISODateWithMs),
                    name, QStringLiteral("What arrived does not come from the folder's owner, so it was discarded."));
            discard();
            continue;
        }
        // Both the folder and the file name come from records, so each is checked, and the
        // finished folder must also lie inside the support folder before anything is written.
        const auto folder = entry->localFolder(m_env.folders->supportFolder());
        const auto component = TWSafePath::component(asset->fileName);
        if (!folder || !component || !originals::liesInside(*folder, m_env.folders->supportFolder())) {
            log(QStringLiteral("⚠️ originale: ") + name + QStringLiteral(" has a name or a folder that is not valid — discarded"));
            discard();
            continue;
        }
        const QString destination = path::appending(*folder, *component);
        // Three outcomes: an error, which is logged; a file newly placed, which is logged as
        // received; and any other placement, which passes silently.
        const auto placed = originals::placeCopy(one.stagedPath, destination);
        if (!placed) {
            log(QStringLiteral("📥 originale: ") + name + QStringLiteral(" non salvato — ") + placed.error());
        } else if (*placed == originals::Placement::placed) {
            log(QStringLiteral("📥 originale: ") + name + QStringLiteral(" ricevuto da “") + peerText(entry->displayName)
                + QStringLiteral("” (") + originals::fileSizeText(payload.byteSize)
                + QStringLiteral(") — salvato accanto alla miniatura"));
        }
        // The staged copy goes after a failed placement too, so another try needs the record to be
        // delivered again.
        discard();
    }
}

// Finds the original on this computer: the store must know the asset and the file must be on disk.
// The zone is returned too, so that the caller can hold it against the zone the request came from.
std::optional<OriginalExchangeService::LocalOriginal> OriginalExchangeService::localOriginal(const QUuid &assetID)
{
    TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr;
    if (!store)
        return std::nullopt;
    const auto asset = store->asset(assetID);
    if (!asset || !*asset)
        return std::nullopt;
    const QString path = path::appending((*asset)->rootPath, (*asset)->relativePath);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const auto folder = store->folder((*asset)->folderID);
    // An asset whose folder the store cannot give counts as one of the main zone.
    const QString zone = folder && *folder ? (*folder)->zoneName : TWSchema::mainZoneName;
    return LocalOriginal { path, zone };
}

// Looks for a readable name in three places, in order: the store's first folder in the zone, the
// shared-folder catalog, and last the zone name itself, so the result is a usable label even when
// the first two know nothing.
QString OriginalExchangeService::folderNameForZone(const QString &zoneName)
{
    if (TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr) {
        const auto folders = store->foldersInZone(zoneName);
        if (folders && !folders->isEmpty()) {
            // Empty parts are skipped, so "/Photos/Rome/" gives "Rome". A path of slashes alone
            // gives no parts and falls through to the catalog.
            const QStringList parts = folders->first().displayPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                return parts.last();
        }
    }
    if (const auto name = m_env.folders->displayNameForZone(zoneName))
        return *name;
    return zoneName;
}

// Handles both ends of the exchange. A request made by this computer is read for its answer:
// fulfilled starts a download, denied is reported. A request from another computer is read as a
// question: it is sent at once in a zone that is not shared, and waits for the user in a shared
// one.
void OriginalExchangeService::handleIncomingRequests(const QList<RequestEntry> &entries, CloudDatabase::Scope scope)
{
    const auto device = deviceUUID();
    if (!device)
        return;
    // Gathered without the lock, since the loop reads the store and the disk, and merged into
    // m_awaitingApproval in one step afterwards.
    QHash<QString, PendingOriginalRequest> newPending;
    QStringList newOrder;
    for (const RequestEntry &entry : entries) {
        const TWOriginalRequestRecord &request = entry.request;
        const QString fileName = peerText(request.fileName);
        if (request.requesterDeviceID == *device) {
            if (request.state == TWOriginalRequestState::fulfilled) {
                const CloudRecordZoneID zoneID = entry.recordID.zoneID;
                // Must run on m_tasks, not here: downloadOriginal waits on m_work with sync, and a
                // block already on that serial queue would wait for itself. It also keeps the
                // network call from holding up other work on the queue.
                async(m_tasks, [this, request, zoneID, scope] { downloadOriginal(request, zoneID, scope); });
            } else if (request.state == TWOriginalRequestState::denied) {
                log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" — il proprietario ha rifiutato"));
                tellRequestFailed(answerKey(request), fileName, QStringLiteral("The folder's owner declined the request."));
            }
            continue;
        }
        // Requests already denied or fulfilled need no answer from this computer.
        if (request.state != TWOriginalRequestState::pending && request.state != TWOriginalRequestState::approved)
            continue;
        // Nothing is sent from zones other people own.
        if (scope != CloudDatabase::Scope::Private)
            continue;
        const QString zoneName = entry.recordID.zoneID.zoneName;
        const auto local = localOriginal(request.assetID);
        if (!local) {
            // Another computer of the library may hold it and answer.
            log(QStringLiteral("📤 originale: ") + fileName + QStringLiteral(" chiesto, ma non e' su questo computer"));
            continue;
        }
        // The asset must be one of the request's zone: a request cannot reach photos of other folders.
        if (local->zoneName != zoneName) {
            log(QStringLiteral("⚠️ originale: ") + fileName + QStringLiteral(" chiesto da una cartella che non e' la sua — ignorato"));
            continue;
        }
        if (TWSchema::isSharedZoneName(zoneName)) {
            // A participant's "approved" is theirs, not the user's: it waits like any request.
            PendingOriginalRequest pending;
            pending.assetID = request.assetID;
            pending.requesterDeviceID = request.requesterDeviceID;
            pending.requesterName = request.requesterName ? std::optional(peerText(*request.requesterName)) : std::nullopt;
            // The name comes from the file found here, not from the request, so the user decides
            // on the photo that would really be sent.
            pending.fileName = path::lastComponent(local->path);
            pending.requestedAt = request.requestedAt;
            pending.zoneName = zoneName;
            pending.ownerName = entry.recordID.zoneID.ownerName;
            pending.folderName = folderNameForZone(zoneName);
            // The record name is the key, the same one forgetDeleted removes by. If a batch holds
            // a request twice, the later one replaces the earlier and it is still listed once.
            const QString key = entry.recordID.recordName;
            if (!newPending.contains(key))
                newOrder.append(key);
            newPending.insert(key, pending);
            continue;
        }
        log(QStringLiteral("📤 originale: ") + fileName + QStringLiteral(" chiesto da ")
            + (request.requesterName ? peerText(*request.requesterName) : QStringLiteral("un altro dispositivo"))
            + QStringLiteral(" — lo mando (stesso account)"));
        // Reached only in the private database and in a zone not marked as shared, so no approval
        // is asked for.
        fulfil(request, entry.recordID, local->path, scope);
    }
    if (newPending.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        // A request already waiting under the same record name is replaced by its newer state.
        for (auto it = newPending.cbegin(); it != newPending.cend(); ++it)
            m_awaitingApproval.insert(it.key(), it.value());
    }
    // QHash has no fixed order, so the log lines follow newOrder, the order in which the requests
    // arrived.
    for (const QString &key : newOrder) {
        const PendingOriginalRequest &pending = newPending[key];
        log(QStringLiteral("📤 originale: ") + pending.requesterDisplayName() + QStringLiteral(" chiede ") + pending.fileName
            + QStringLiteral(" da “") + peerText(pending.folderName) + QStringLiteral("” — in attesa di approvazione"));
    }
    refreshInbox();
}

// Says where an original belongs. An asset the store knows goes to its own path there, and the
// given file name is not used. Otherwise the shared-folder catalog supplies the folder, and the
// file name must be a plain component. With neither there is no destination.
std::optional<QString> OriginalExchangeService::destinationForOriginal(const QUuid &assetID, const QString &fileName)
{
    if (TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr) {
        const auto asset = store->asset(assetID);
        if (asset && *asset)
            return path::appending((*asset)->rootPath, (*asset)->relativePath);
    }
    const auto entry = m_env.folders->entryForAssetID(assetID);
    const auto folder = entry ? entry->localFolder(m_env.folders->supportFolder()) : std::nullopt;
    const auto component = TWSafePath::component(fileName);
    if (!folder || !component || !originals::liesInside(*folder, m_env.folders->supportFolder()))
        return std::nullopt;
    return path::appending(*folder, *component);
}

// Fetches the payload a fulfilled request speaks of and saves it. The request is closed only once
// a file is at the destination; after a failure it stays in the cloud library, and the user is
// told once for that answer.
void OriginalExchangeService::downloadOriginal(
    const TWOriginalRequestRecord &request, const CloudRecordZoneID &zoneID, CloudDatabase::Scope scope)
{
    CloudDatabase *db = database(scope);
    if (!db)
        return;
    const QString fileName = peerText(request.fileName);
    const QString answer = answerKey(request);
    // The payload is not in the request's zone but in the proxies zone that goes with it, under
    // the same owner.
    const CloudRecordID payloadID { TWAssetID::payloadRecordName(request.assetID),
        CloudRecordZoneID { TWSchema::proxiesZoneName(zoneID.zoneName), zoneID.ownerName } };
    // The lookup runs on m_work, in turn with the blocks that place files and handle requests,
    // while this method itself waits on another queue.
    const auto destination = m_work.sync([&] { return destinationForOriginal(request.assetID, request.fileName); });
    if (!destination) {
        log(QStringLiteral("📥 originale: ") + fileName
            + QStringLiteral(" e' pronto ma non so piu' dove metterlo — lascio la richiesta"));
        tellRequestFailed(answer, fileName, QStringLiteral("It was sent, but its copy is no longer on this computer."));
        return;
    }
    // Covers an original that placeDownloadedOriginal already saved: nothing is left to fetch, and
    // the request can go.
    if (QFileInfo(*destination).exists()) {
        closeRequest(request, zoneID, *db);
        return;
    }
    // In a folder shared with people the payload is placed when it arrives, and only the owner's:
    // anyone there may write the payload record, and an answer may come before its payload.
    if (scope == CloudDatabase::Scope::Shared || TWSchema::isSharedZoneName(zoneID.zoneName)) {
        // Not reported as a failure, and the request stays open: the payload may still arrive
        // through ingest.
        log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" risulta consegnato ma il file non c'e' ancora"));
        return;
    }
    const QUuid assetID = request.assetID;
    // Pairs with removeBusy at the end. The branches in between do not return; one that did would
    // leave the asset marked as busy.
    onMain([assetID](OriginalRequestInbox &inbox) { inbox.insertBusy(assetID); });
    const auto fetched = db->fetchRecord(payloadID);
    const auto payload = fetched ? TWOriginalPayloadRecord::fromRecord(*fetched) : std::nullopt;
    // UnknownItem is left for the next branch: there the server answered, but the payload is gone,
    // and asking again can help. Other errors mean the download itself failed.
    if (!fetched && fetched.error().code != CloudErrorCode::UnknownItem) {
        log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" non scaricato — ") + fetched.error().localizedDescription());
        tellRequestFailed(answer, fileName, QStringLiteral("It could not be downloaded: ") + fetched.error().localizedDescription());
    } else if (!payload || !payload->original || !payload->original->fileURL) {
        log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" risulta consegnato ma il file non c'e' ancora"));
        tellRequestFailed(answer, fileName, QStringLiteral("It was sent, but it is no longer in the cloud library. Ask for it again."));
    } else {
        const auto placed = originals::placeCopy(*payload->original->fileURL, *destination);
        if (!placed) {
            log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" non scaricato — ") + placed.error());
            tellRequestFailed(answer, fileName, QStringLiteral("It could not be saved beside its copy: ") + placed.error());
        } else {
            if (*placed == originals::Placement::placed)
                log(QStringLiteral("📥 originale: ") + fileName + QStringLiteral(" salvato in ")
                    + path::deletingLastComponent(*destination) + QStringLiteral(" (")
                    + originals::fileSizeText(payload->byteSize) + QStringLiteral(")"));
            // Closed also when placeCopy succeeded without placing a new file, since the
            // destination is then settled.
            closeRequest(request, zoneID, *db);
        }
    }
    onMain([assetID](OriginalRequestInbox &inbox) { inbox.removeBusy(assetID); });
}

// Deleting the request is also the signal that the original arrived: a computer that passes the
// deletion to forgetDeleted then checks whether its payload can go.
void OriginalExchangeService::closeRequest(
    const TWOriginalRequestRecord &request, const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    deleteRecords({ request.recordID(zoneID) }, database, QStringLiteral("richiesta di ") + peerText(request.fileName));
}

// Follows up deleted records. Names that do not parse as request names are skipped. The others
// leave the approval list at once, and the payload behind each is then looked at on m_tasks,
// because that needs the network.
void OriginalExchangeService::forgetDeleted(const QList<CloudRecordID> &recordIDs)
{
    QList<std::pair<QUuid, CloudRecordZoneID>> kept;
    {
        std::lock_guard lock(m_lock);
        for (const CloudRecordID &id : recordIDs) {
            const auto parsed = TWAssetID::parseRequestRecordName(id.recordName);
            if (!parsed)
                continue;
            kept.append({ parsed->first, id.zoneID });
            m_awaitingApproval.remove(id.recordName);
        }
    }
    if (kept.isEmpty())
        return;
    refreshInbox();
    async(m_tasks, [this, kept] {
        for (const auto &[assetID, zoneID] : kept)
            releaseDeliveredPayload(assetID, zoneID);
    });
}

// Deletes a payload once no open request needs it. Only the computer that uploaded it does so, and
// when it cannot learn which requests remain, the payload stays.
void OriginalExchangeService::releaseDeliveredPayload(const QUuid &assetID, const CloudRecordZoneID &zoneID)
{
    const auto device = deviceUUID();
    // A deleted record ID carries no database scope, so it is read from the owner: the default
    // name means the user's own private database, another name the shared one.
    const auto scope = zoneID.ownerName == CloudRecordZoneID::currentUserDefaultName ? CloudDatabase::Scope::Private
                                                                                      : CloudDatabase::Scope::Shared;
    CloudDatabase *db = database(scope);
    if (!db || !device)
        return;
    const CloudRecordID payloadID { TWAssetID::payloadRecordName(assetID),
        CloudRecordZoneID { TWSchema::proxiesZoneName(zoneID.zoneName), zoneID.ownerName } };
    const auto fetched = db->fetchRecord(payloadID);
    const auto payload = fetched ? TWOriginalPayloadRecord::fromRecord(*fetched) : std::nullopt;
    if (!payload || !payload->uploaderDeviceID || *payload->uploaderDeviceID != *device)
        return;
    auto requests = queryRecords(*db, zoneID, TWSchema::RecordType::originalRequest);
    if (!requests) {
        // A missing zone or item means there are no requests left, so the payload may go. After
        // any other error the answer is unknown, and the payload is kept.
        if (!(requests.error().code == CloudErrorCode::UnknownItem || requests.error().code == CloudErrorCode::ZoneNotFound))
            return;
        requests = QList<CloudRecord>();
    }
    for (const CloudRecord &record : *requests) {
        const auto request = TWOriginalRequestRecord::fromRecord(record);
        // The payload's name depends on the asset alone, so several requesters share one record.
        // If computers A and B both asked and A has closed its request, B's still holds the
        // payload, even when marked fulfilled, because B may not have saved it yet.
        if (request && request->assetID == assetID && request->state != TWOriginalRequestState::denied)
            return; // somebody still waits for this original
    }
    deleteRecords({ payloadID }, *db, QStringLiteral("originale di ") + peerText(payload->fileName) + QStringLiteral(" (consegnato)"));
}

} // namespace fq
