// The originals exchange's service object, its record operations and the requesting side; see
// OriginalExchangeService.h. Incoming records are in OriginalExchangeIncoming.cpp, the holder's
// answers in OriginalExchangeAnswers.cpp.
#include "originals/OriginalExchangeService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSafePath.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeText.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <map>

namespace fq {

// Sets up the queues: m_work is serial and keeps catalog and store work in order, m_tasks is
// concurrent and takes the network calls, and two serial queues are there for uploads. The inbox,
// folders and clock get defaults because other methods use them without a test; the other
// callbacks may stay empty and are tested where they are used.
OriginalExchangeService::OriginalExchangeService(OriginalExchangeEnvironment environment)
    : m_env(std::move(environment))
    , m_work(DispatchQueue::serial(workQueueLabel, QoS::Utility))
    , m_tasks(DispatchQueue::concurrent(QStringLiteral("com.tarnwick.sync.originals.tasks"), QoS::Utility))
    , m_uploads { DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.originals.upload-1"), QoS::Utility),
        DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.originals.upload-2"), QoS::Utility) }
{
    if (!m_env.inbox)
        m_env.inbox = &OriginalRequestInbox::shared();
    if (!m_env.folders)
        m_env.folders = std::make_shared<OriginalExchangeFolders>();
    if (!m_env.now)
        m_env.now = [] { return Clock::wallNow().toUTC(); };
    if (!m_env.stagingFolder.isEmpty())
        originals::prepareStagingFolder(m_env.stagingFolder);
}

OriginalExchangeService::~OriginalExchangeService()
{
    // Queued blocks hold a bare this, so they must finish before the members go away. For the same
    // reason the service must not be destroyed from inside one of its own blocks.
    m_group.wait();
}

void OriginalExchangeService::async(const DispatchQueue &queue, std::function<void()> block)
{
    // Work that uses this has to be queued through here to be counted in m_group. A block that
    // queues another does so before it ends itself, so a wait on the group covers the chain.
    queue.async(m_group, std::move(block));
}

void OriginalExchangeService::waitUntilIdle()
{
    // Covers blocks started through async. Inbox changes sent by onMain are not part of the group
    // and may still be outstanding when this returns.
    m_group.wait();
}

void OriginalExchangeService::log(const QString &line) const
{
    if (m_env.log)
        m_env.log(line);
}

std::optional<QUuid> OriginalExchangeService::deviceUUID() const
{
    TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr;
    if (!store)
        return std::nullopt;
    const auto device = store->deviceUUID();
    return device ? std::optional(*device) : std::nullopt;
}

CloudDatabase *OriginalExchangeService::database(CloudDatabase::Scope scope) const
{
    CloudContainer *container = m_env.container ? m_env.container() : nullptr;
    if (!container)
        return nullptr;
    // The pointer refers to a database of the container, not to a copy. Scopes other than Shared
    // get the private database.
    return scope == CloudDatabase::Scope::Shared ? &container->sharedCloudDatabase() : &container->privateCloudDatabase();
}

void OriginalExchangeService::onMain(std::function<void(OriginalRequestInbox &)> change)
{
    // The block takes the inbox pointer and not this, as it is outside m_group and may run after
    // the service is gone. The inbox has to outlive it.
    OriginalRequestInbox *inbox = m_env.inbox;
    DispatchQueue::main().async([inbox, change = std::move(change)] { change(*inbox); });
}

// Sends the inbox a full snapshot, not a difference, so it has to be called after each change to
// m_awaitingApproval. The lock is released before the snapshot is handed on.
void OriginalExchangeService::refreshInbox()
{
    QList<PendingOriginalRequest> values;
    {
        std::lock_guard lock(m_lock);
        values = m_awaitingApproval.values();
    }
    onMain([values = std::move(values)](OriginalRequestInbox &inbox) { inbox.setPending(values); });
}

QList<PendingOriginalRequest> OriginalExchangeService::awaitingApproval() const
{
    std::lock_guard lock(m_lock);
    return m_awaitingApproval.values();
}

// --- record operations ----------------------------------------------------------------------

namespace {

// One record saved, with the request's own failure and the record's own as one answer.
CloudResult<void> saveOne(CloudDatabase &database, const CloudRecord &record)
{
    const auto result = database.modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, true);
    if (!result)
        return makeUnexpected(result.error());
    const auto *one = result->saveResult(record.recordID());
    // A reply that leaves out the record counts as a failure, so a caller cannot take silence for
    // a saved record.
    if (!one)
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("the server did not answer for the record"));
    if (!*one)
        return makeUnexpected(one->error());
    return {};
}

CloudResult<void> createZone(CloudDatabase &database, const CloudRecordZoneID &zoneID)
{
    const auto result = database.modifyRecordZones({ CloudRecordZone { zoneID } }, {});
    if (!result)
        return makeUnexpected(result.error());
    // The call as a whole can succeed while the zone in it failed, so the per-zone results are
    // read too.
    for (const CloudZoneResult &zone : result->saveResults) {
        if (!zone.result)
            return makeUnexpected(zone.result.error());
    }
    return {};
}

// For a deletion these two errors mean the goal is already reached, and deleteRecords counts them
// as success.
bool isGone(const CloudError &error)
{
    return error.code == CloudErrorCode::UnknownItem || error.code == CloudErrorCode::ZoneNotFound;
}

} // namespace

// Tries the save, and only when the zone is missing creates it and tries once more. A second
// failure is returned as it is.
CloudResult<void> OriginalExchangeService::saveCreatingZone(
    CloudDatabase &database, const CloudRecord &record, bool *zoneCreated)
{
    auto saved = saveOne(database, record);
    if (saved || saved.error().code != CloudErrorCode::ZoneNotFound)
        return saved;
    if (auto zone = createZone(database, record.recordID().zoneID); !zone)
        return zone;
    // Set once the zone exists, even if the save after it fails. It is not set to false here, so
    // the caller has to initialize it.
    if (zoneCreated)
        *zoneCreated = true;
    return saveOne(database, record);
}

bool OriginalExchangeService::saveRecord(const CloudRecord &record, CloudDatabase &database, const QString &label)
{
    const auto saved = saveCreatingZone(database, record, nullptr);
    if (!saved)
        log(QStringLiteral("📦 originali: ") + label + QStringLiteral(" non salvata — ") + saved.error().localizedDescription());
    return bool(saved);
}

// True means that no deletion failed for a reason other than the record or zone being gone
// already. An empty list is true without a call to the server.
bool OriginalExchangeService::deleteRecords(
    const QList<CloudRecordID> &recordIDs, CloudDatabase &database, const QString &label)
{
    if (recordIDs.isEmpty())
        return true;
    const auto result = database.modifyRecords({}, recordIDs, CloudSavePolicy::AllKeys, true);
    std::optional<CloudError> failure;
    if (!result) {
        if (!isGone(result.error()))
            failure = result.error();
    } else {
        bool anyDeleted = false;
        // The first real failure is kept for the log. With one record deleted, one already gone
        // and one refused, the result is false and only the failure is logged; with the first two
        // alone it is true and the deletion is logged.
        for (const CloudDeletionResult &one : result->deleteResults) {
            if (one.result)
                anyDeleted = true;
            else if (!isGone(one.result.error()) && !failure)
                failure = one.result.error();
        }
        if (!failure && anyDeleted)
            log(QStringLiteral("🧹 originali: cancellata ") + label);
    }
    if (failure)
        log(QStringLiteral("🧹 originali: ") + label + QStringLiteral(" non cancellata — ") + failure->localizedDescription());
    return !failure;
}

CloudResult<QList<CloudRecord>> OriginalExchangeService::queryRecords(
    CloudDatabase &database, const CloudRecordZoneID &zoneID, const QString &recordType)
{
    // The zone's changes leave each record in its latest state; after the first read of a run
    // only the changes since the last one are asked for.
    const auto key = std::tuple(int(database.scope()), zoneID.zoneName, zoneID.ownerName, recordType);
    // A private copy of the cached read: the pages are fetched and applied without the lock. If
    // two calls read the same zone at once, the last to finish stores its own records together
    // with the matching token.
    ZoneRead read;
    {
        std::lock_guard lock(m_readsLock);
        if (const auto found = m_zoneReads.find(key); found != m_zoneReads.end())
            read = found->second;
    }
    for (bool restarted = false;;) {
        const auto page = database.fetchZoneChanges(zoneID, read.token);
        // An expired token throws away the copy and reads the zone from the start. This happens
        // once per call; a second expiry, or one without a token, is returned as an error.
        if (!page && page.error().code == CloudErrorCode::ChangeTokenExpired && read.token && !restarted) {
            read = ZoneRead();
            restarted = true;
            continue;
        }
        if (!page) {
            // A zone that is gone loses its cached state. After other errors the cache keeps the
            // last complete read, since the pages so far changed only the copy, and the next call
            // starts again from the old token.
            if (page.error().code == CloudErrorCode::ZoneNotFound || page.error().code == CloudErrorCode::UnknownItem) {
                std::lock_guard lock(m_readsLock);
                m_zoneReads.erase(key);
            }
            return makeUnexpected(page.error());
        }
        // A changed record takes a new order number and so moves to the end: with A at 0 and B at
        // 1, a change to A gives it 2 and the list reads B, A. A record now of another type is
        // dropped.
        for (const CloudRecordChange &change : page->changes) {
            if (change.isDeletion())
                read.records.erase(change.recordID);
            else if (change.recordType == recordType)
                read.records.insert_or_assign(change.recordID, std::pair(read.nextOrder++, *change.record));
            else
                read.records.erase(change.recordID);
        }
        // The token moves on with the records just applied; the two must stay in step, or the next
        // read would miss changes.
        read.token = page->token;
        if (!page->moreComing)
            break;
    }
    std::vector<std::pair<qint64, CloudRecord>> ordered;
    // Copied out before the store below, which moves the contents of read away.
    for (const auto &[id, entry] : read.records)
        ordered.push_back(entry);
    {
        std::lock_guard lock(m_readsLock);
        m_zoneReads.insert_or_assign(key, std::move(read));
    }
    // The map is ordered by record ID, so the order of the changes has to be restored from the
    // numbers.
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<CloudRecord> list;
    for (auto &entry : ordered)
        list.append(std::move(entry.second));
    return list;
}

// --- the requesting side --------------------------------------------------------------------

std::optional<OriginalExchangeService::Target> OriginalExchangeService::resolveTarget(const QString &path)
{
    CloudContainer *container = m_env.container ? m_env.container() : nullptr;
    if (!container)
        return std::nullopt;
    const QString file = path::standardized(path);

    // The shared-folder copies are asked first. If the entry lacks the asset, a valid folder or a
    // valid name, the search goes on in the store below.
    if (const auto entry = m_env.folders->entryContaining(file)) {
        const auto assetID = m_env.folders->assetIDForLocalFile(file);
        // The two catalog calls are separate, and the entries may be replaced between them, so the
        // ID is looked up again in the entry held here.
        const auto asset = assetID ? entry->assets.constFind(TWAssetID::uuidText(*assetID)) : entry->assets.cend();
        const auto folder = entry->localFolder(m_env.folders->supportFolder());
        const auto name = asset != entry->assets.cend() ? TWSafePath::component(asset->fileName) : std::nullopt;
        if (assetID && asset != entry->assets.cend() && folder && name) {
            Target target;
            target.assetID = *assetID;
            target.fileName = *name;
            target.zoneID = CloudRecordZoneID { entry->zoneName, entry->ownerName };
            // Both kinds of folder come from the same catalog: those from the user's own devices
            // are reached through the private database, those of other people through the shared
            // one.
            target.isShared = !entry->isFromOwnDevice();
            target.database = target.isShared ? CloudDatabase::Scope::Shared : CloudDatabase::Scope::Private;
            // The original goes in the same folder as its thumbnail or proxy, but under the
            // original's own name.
            target.destination = path::appending(*folder, *name);
            return target;
        }
    }

    TWSyncStoreLite *store = m_env.syncStore ? m_env.syncStore() : nullptr;
    if (!store)
        return std::nullopt;
    // Symlinks are resolved in the folder part only; the file keeps the name it was given, which
    // is the name looked up in the store.
    const QString folderPath = path::resolvingSymlinks(path::deletingLastComponent(file));
    const auto folder = store->folderForMacPath(folderPath);
    const auto asset = store->assetAtPath(folderPath, path::lastComponent(file));
    if (!folder || !*folder || !asset || !*asset)
        return std::nullopt;
    Target target;
    target.assetID = (*asset)->assetID;
    target.fileName = path::lastComponent((*asset)->relativePath);
    target.zoneID = CloudRecordZoneID { (*folder)->zoneName };
    target.database = CloudDatabase::Scope::Private;
    target.destination = path::appending((*asset)->rootPath, (*asset)->relativePath);
    target.isShared = TWSchema::isSharedZoneName((*folder)->zoneName);
    return target;
}

bool OriginalExchangeService::canRequestOriginal(const QString &path)
{
    const auto target = resolveTarget(path);
    // True only for a file that belongs to a known asset whose original is not on this computer
    // yet. The lookup runs on the calling thread.
    return target && !QFileInfo::exists(target->destination);
}

// Queues the whole list as one block on m_work, which resolves each path and makes its request
// record. Paths outside the library and originals already here are logged and skipped. Without a
// device ID nothing is asked for, as an answer could not be matched to this computer.
void OriginalExchangeService::requestOriginals(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    async(m_work, [this, paths] {
        const auto device = deviceUUID();
        if (!device)
            return;
        const QString requester = (m_env.hostName ? m_env.hostName() : std::nullopt).value_or(QStringLiteral("un computer"));
        int count = 0;
        for (const QString &path : paths) {
            const auto target = resolveTarget(path);
            if (!target) {
                log(QStringLiteral("📥 originale: ") + path::lastComponent(path)
                    + QStringLiteral(" non e' nella libreria sincronizzata — niente da chiedere"));
                continue;
            }
            if (QFileInfo::exists(target->destination)) {
                log(QStringLiteral("📥 originale: ") + target->fileName + QStringLiteral(" c'e' gia' su questo computer"));
                continue;
            }
            TWOriginalRequestRecord request;
            request.assetID = target->assetID;
            request.requesterDeviceID = *device;
            request.requesterName = requester;
            request.fileName = target->fileName;
            request.requestedAt = m_env.now();
            request.state = TWOriginalRequestState::pending;
            const CloudRecord record = request.makeRecord(target->zoneID);
            const auto scope = target->database;
            const QString name = target->fileName;
            // Each save is a task of its own on m_tasks, so a slow or failed one does not hold
            // back the others. What it needs is captured by value, because the loop has moved on
            // by then.
            async(m_tasks, [this, record, scope, name] {
                CloudDatabase *db = database(scope);
                if (!db || !saveRecord(record, *db, QStringLiteral("richiesta di ") + name))
                    tellRequestFailed({}, name, QStringLiteral("The request did not reach the cloud library. Ask again once it can be reached."));
                else
                    log(QStringLiteral("📥 originale: richiesta di ") + name + QStringLiteral(" nella libreria cloud"));
            });
            // Counts requests queued, not saved: the saves may still be running, or fail, when the
            // total is logged.
            ++count;
        }
        if (count > 0)
            log(QStringLiteral("📥 originale: chieste ") + QString::number(count) + QStringLiteral(" foto"));
    });
}

} // namespace fq
