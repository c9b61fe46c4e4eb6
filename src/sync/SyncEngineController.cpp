// The engine controller; see SyncEngineController.h.
#include "sync/SyncEngineController.h"

#include "librarykit/TWAssetID.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "sync/LibraryBootstrap.h"
#include "sync/SyncStore.h"
#include "sync/SyncLog.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace fq {

using sync_detail::log;

namespace {


const QString entitlementsFileKey = QStringLiteral("TWCloudEntitlementsFile");
const QString containerEntitlement = QStringLiteral("com.apple.developer.icloud-container-identifiers");

QString reasonName(CloudZoneDeletionReason reason)
{
    switch (reason) {
    case CloudZoneDeletionReason::Purged:
        return QStringLiteral("purged");
    case CloudZoneDeletionReason::EncryptedDataReset:
        return QStringLiteral("encryptedDataReset");
    case CloudZoneDeletionReason::Deleted:
        break;
    }
    return QStringLiteral("deleted");
}

} // namespace

bool SyncEngineController::containerIsEntitled(const QString &containerIdentifier)
{
    const QString path = Defaults::shared().string(entitlementsFileKey);
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonValue containers = QJsonDocument::fromJson(file.readAll()).object().value(containerEntitlement);
    if (!containers.isArray())
        return false;
    for (const QJsonValue &value : containers.toArray()) {
        if (!value.isString())
            return false;
    }
    return containers.toArray().contains(QJsonValue(containerIdentifier));
}

SyncEngineController::SyncEngineController(SyncStore &store, CloudContainer *container, bool automaticEngines)
    : m_store(store)
    , m_container(container)
    , m_automatic(automaticEngines)
{
    if (!m_container) {
        log(QStringLiteral("☁️ Sync: il container ") + libraryContainerIdentifier
            + QStringLiteral(" non e' negli entitlement di questo binario — sync spenta (l'app parte lo stesso). Se e' una build di "
                             "sviluppo, e' CODE_SIGNING_ALLOWED=NO."));
    }
}

SyncEngineController::~SyncEngineController()
{
    std::shared_ptr<CloudSyncEngine> privateEngine;
    std::shared_ptr<CloudSyncEngine> sharedEngine;
    {
        std::lock_guard lock(m_lock);
        privateEngine = std::move(m_private);
        sharedEngine = std::move(m_shared);
    }
}

void SyncEngineController::publish(const Activity &activity)
{
    if (onActivityChanged)
        onActivityChanged(activity);
}

CloudAccountStatus SyncEngineController::accountStatus()
{
    return m_container ? m_container->accountStatus() : CloudAccountStatus::CouldNotDetermine;
}

SyncEngineController::Activity SyncEngineController::start()
{
    const CloudAccountStatus status = accountStatus();
    if (status != CloudAccountStatus::Available) {
        stop();
        publish(Activity::waitingForAccount());
        log(QStringLiteral("☁️ Sync: nessun account iCloud disponibile (stato %1) — motore spento").arg(static_cast<int>(status)));
        return Activity::waitingForAccount();
    }
    {
        std::lock_guard lock(m_lock);
        if (m_private) {
            const Activity idle = Activity::idle(m_lastSyncDate);
            publish(idle);
            return idle;
        }
    }
    const auto privateState = loadEngineState(privateStateKey);
    const auto sharedState = loadEngineState(sharedStateKey);
    const auto configuration = [&](CloudDatabase::Scope scope, const std::optional<CloudSyncEngineState::Serialization> &state) {
        CloudSyncEngine::Configuration made;
        made.container = m_container;
        made.scope = scope;
        made.stateSerialization = state;
        made.delegate = this;
        made.automaticallySync = m_automatic;
        return made;
    };
    std::optional<QDateTime> lastSyncDate;
    {
        // Made under the lock, so that their first events find them current.
        std::lock_guard lock(m_lock);
        m_private = std::make_shared<CloudSyncEngine>(configuration(CloudDatabase::Scope::Private, privateState));
        m_shared = std::make_shared<CloudSyncEngine>(configuration(CloudDatabase::Scope::Shared, sharedState));
        lastSyncDate = m_lastSyncDate;
    }
    log(QStringLiteral("☁️ Sync: motori accesi su ") + m_container->containerIdentifier() + QStringLiteral(" (privato + condiviso)"));
    const Activity idle = Activity::idle(lastSyncDate);
    publish(idle);
    return idle;
}

void SyncEngineController::stop()
{
    std::shared_ptr<CloudSyncEngine> privateEngine;
    std::shared_ptr<CloudSyncEngine> sharedEngine;
    {
        std::lock_guard lock(m_lock);
        privateEngine = std::move(m_private);
        sharedEngine = std::move(m_shared);
        m_conflictBases.clear();
        m_zoneCreationsQueued.clear();
    }
    if (bootstrap)
        bootstrap->dropDeferredSaves();
    if (!privateEngine)
        return;
    // Dropped outside the lock: an engine finishing its work may still report to us.
    privateEngine.reset();
    sharedEngine.reset();
    log(QStringLiteral("☁️ Sync: motori spenti"));
    publish(Activity::stopped());
}

QList<std::shared_ptr<CloudSyncEngine>> SyncEngineController::runningEngines()
{
    std::lock_guard lock(m_lock);
    QList<std::shared_ptr<CloudSyncEngine>> engines;
    for (const auto &engine : { m_private, m_shared }) {
        if (engine)
            engines.append(engine);
    }
    return engines;
}

CloudSyncEngine *SyncEngineController::engine(CloudDatabase::Scope scope)
{
    std::lock_guard lock(m_lock);
    return (scope == CloudDatabase::Scope::Private ? m_private : m_shared).get();
}

bool SyncEngineController::isCurrent(const CloudSyncEngine &engine) const
{
    std::lock_guard lock(m_lock);
    return &engine == m_private.get() || &engine == m_shared.get();
}

void SyncEngineController::askEngines(
    const QList<std::shared_ptr<CloudSyncEngine>> &engines, const QString &failure, CloudResult<void> (CloudSyncEngine::*request)())
{
    for (const auto &engine : engines) {
        if (const auto done = (*engine.*request)(); !done) {
            const QString description = done.error().localizedDescription();
            log(failure + description);
            publish(Activity::failed(description));
            return;
        }
    }
}

void SyncEngineController::fetchChanges()
{
    const auto engines = runningEngines();
    if (engines.isEmpty()) {
        start();
        return;
    }
    askEngines(engines, QStringLiteral("☁️ Sync: fetch fallito — "), &CloudSyncEngine::fetchChanges);
}

void SyncEngineController::sendChanges()
{
    askEngines(runningEngines(), QStringLiteral("☁️ Sync: invio fallito — "), &CloudSyncEngine::sendChanges);
}

qint64 SyncEngineController::pendingChangeCount()
{
    qint64 count = 0;
    for (const auto &engine : runningEngines())
        count += engine->state().pendingRecordZoneChanges().size();
    return count;
}

std::optional<CloudSyncEngineState::Serialization> SyncEngineController::loadEngineState(const QString &key)
{
    const auto stored = m_store.withLite<std::optional<QByteArray>>([&](TWSyncStoreLite &lite) { return lite.metaValue(key); });
    if (!stored || !*stored)
        return std::nullopt;
    const CloudSyncEngineState::Serialization serialization { **stored };
    if (!CloudSyncEngineState::fromSerialization(serialization)) {
        log(QStringLiteral("☁️ Sync: stato del motore illeggibile (") + key
            + QStringLiteral(") — riparto da zero: il testo non e' uno stato del motore"));
        return std::nullopt;
    }
    return serialization;
}

void SyncEngineController::saveEngineState(const CloudSyncEngineState::Serialization &serialization, const QString &key)
{
    m_store.perform([serialization, key](TWSyncStoreLite &lite) { return lite.setMetaValue(serialization.json, key); });
}

void SyncEngineController::handleEvent(const CloudSyncEvent &event, CloudSyncEngine &engine)
{
    // An engine stopped meanwhile (a sign-out among them) writes nothing into the emptied store.
    if (!isCurrent(engine))
        return;
    const CloudDatabase::Scope scope = engine.scope();
    const QString key = scope == CloudDatabase::Scope::Shared ? sharedStateKey : privateStateKey;
    using Kind = CloudSyncEvent::Kind;
    switch (event.kind) {
    case Kind::StateUpdate: {
        // While the first-sync gate holds fetched records, a saved token would skip them after a quit.
        SyncStore &store = m_store;
        const auto deferredSave = [&store, serialization = event.stateSerialization, key] {
            store.perform([serialization, key](TWSyncStoreLite &lite) { return lite.setMetaValue(serialization.json, key); });
        };
        if (!bootstrap || !bootstrap->deferStateSave(key, deferredSave))
            saveEngineState(event.stateSerialization, key);
        break;
    }
    case Kind::AccountChange:
        handleAccountChange(event);
        break;
    case Kind::FetchedDatabaseChanges:
        for (const CloudZoneDeletion &deletion : event.zoneDeletions) {
            log(QStringLiteral("☁️ Sync: zona rimossa ") + deletion.zoneID.zoneName + QStringLiteral(" (")
                + reasonName(deletion.reason) + u')');
        }
        break;
    case Kind::FetchedRecordZoneChanges: {
        QList<CloudRecordID> deleted;
        for (const CloudFetchedRecordDeletion &deletion : event.recordDeletions)
            deleted.append(deletion.recordID);
        deliverFetched(event.recordModifications, deleted, scope);
        break;
    }
    case Kind::SentDatabaseChanges:
        for (const CloudFailedZoneChange &failed : event.failedZoneSaves) {
            log(QStringLiteral("☁️ Sync: creazione zona fallita (") + failed.zoneID.zoneName + QStringLiteral(") — ")
                + failed.error.localizedDescription());
        }
        break;
    case Kind::SentRecordZoneChanges:
        for (const CloudRecord &saved : event.savedRecords)
            handleSavedRecord(saved);
        {
            std::lock_guard lock(m_lock);
            for (const CloudRecordID &deletedID : event.deletedRecordIDs)
                m_conflictBases.remove(deletedID);
        }
        for (const CloudFailedRecordSave &failed : event.failedRecordSaves)
            handleFailedSave(failed, engine);
        for (const CloudFailedRecordDeletion &failed : event.failedRecordDeletes) {
            log(QStringLiteral("☁️ Sync: cancellazione fallita (") + failed.recordID.recordName + QStringLiteral(") — ")
                + failed.error.localizedDescription());
        }
        break;
    case Kind::WillFetchChanges:
        publish(Activity::fetching());
        break;
    case Kind::DidFetchChanges:
    case Kind::DidSendChanges: {
        std::optional<QDateTime> date;
        {
            std::lock_guard lock(m_lock);
            m_lastSyncDate = Clock::wallNow();
            date = m_lastSyncDate;
        }
        publish(Activity::idle(date));
        break;
    }
    case Kind::WillSendChanges:
        publish(Activity::sending(pendingChangeCount()));
        break;
    case Kind::WillFetchRecordZoneChanges:
    case Kind::DidFetchRecordZoneChanges:
        break;
    }
}

void SyncEngineController::handleAccountChange(const CloudSyncEvent &event)
{
    switch (event.accountChangeType) {
    case CloudSyncEvent::AccountChangeType::SignIn:
        log(QStringLiteral("☁️ Sync: accesso a iCloud effettuato"));
        return;
    case CloudSyncEvent::AccountChangeType::SignOut:
        log(QStringLiteral("☁️ Sync: uscita da iCloud — azzero lo stato locale"));
        break;
    case CloudSyncEvent::AccountChangeType::SwitchAccounts:
        log(QStringLiteral("☁️ Sync: account cambiato — azzero lo stato locale"));
        break;
    }
    stop();
    if (onAccountSignedOut)
        onAccountSignedOut();
    publish(Activity::waitingForAccount());
}

std::optional<CloudRecord> SyncEngineController::conflictBase(const CloudRecordID &recordID)
{
    std::lock_guard lock(m_lock);
    const auto found = m_conflictBases.constFind(recordID);
    return found == m_conflictBases.constEnd() ? std::nullopt : std::optional<CloudRecord>(*found);
}

void SyncEngineController::rememberConflictBase(const CloudRecord &serverRecord)
{
    if (m_conflictBases.size() >= conflictBaseLimit)
        m_conflictBases.clear();
    m_conflictBases.insert(serverRecord.recordID(), serverRecord);
}

void SyncEngineController::queueZoneCreation(CloudSyncEngine &engine, const CloudRecordZoneID &zoneID)
{
    {
        std::lock_guard lock(m_lock);
        if (m_zoneCreationsQueued.contains(zoneID))
            return;
        m_zoneCreationsQueued.insert(zoneID);
    }
    engine.state().add(QList<CloudPendingDatabaseChange> { { CloudPendingDatabaseChange::Kind::SaveZone, zoneID } });
    log(QStringLiteral("☁️ Sync: zona ") + zoneID.zoneName + QStringLiteral(" messa in coda per la creazione"));
}

void SyncEngineController::handleSavedRecord(const CloudRecord &record)
{
    {
        std::lock_guard lock(m_lock);
        m_conflictBases.remove(record.recordID());
    }
    const QString &name = record.recordID().recordName;
    if (const auto asset = TWAssetID::parseAssetRecordName(name)) {
        if (onAssetSaved)
            onAssetSaved(*asset, record.recordChangeTag());
    } else if (const auto proxy = TWAssetID::parseProxyRecordName(name)) {
        if (onProxySaved)
            onProxySaved(*proxy);
    } else if (const auto folder = TWAssetID::parseFolderRecordName(name); folder && onFolderSaved) {
        onFolderSaved(*folder);
    }
}

void SyncEngineController::handleFailedSave(const CloudFailedRecordSave &failure, CloudSyncEngine &engine)
{
    const CloudRecord &record = failure.record;
    const CloudRecordID &id = record.recordID();
    const QList<CloudPendingRecordZoneChange> save { { CloudPendingRecordZoneChange::Kind::SaveRecord, id } };
    switch (failure.error.code) {
    case CloudErrorCode::NetworkUnavailable:
    case CloudErrorCode::NetworkFailure:
    case CloudErrorCode::ServiceUnavailable:
    case CloudErrorCode::RequestRateLimited:
    case CloudErrorCode::ZoneBusy:
        return; // the engine tries again by itself
    case CloudErrorCode::ServerRecordChanged: {
        if (!failure.error.serverRecord) {
            engine.state().remove(save);
            return;
        }
        const CloudRecord server = *failure.error.serverRecord;
        {
            std::lock_guard lock(m_lock);
            rememberConflictBase(server);
        }
        // This computer learns what the other one wrote before the record is rebuilt on it.
        if (downstream)
            downstream->apply({ server }, engine.scope());
        engine.state().add(save);
        return;
    }
    case CloudErrorCode::QuotaExceeded:
        log(QStringLiteral("☁️ Sync: spazio iCloud esaurito — invio sospeso"));
        publish(Activity::failed(QStringLiteral("Spazio iCloud esaurito")));
        return;
    case CloudErrorCode::ZoneNotFound:
    case CloudErrorCode::UserDeletedZone:
        log(QStringLiteral("☁️ Sync: zona assente — la ricreo e riprovo"));
        {
            std::lock_guard lock(m_lock);
            m_zoneCreationsQueued.remove(id.zoneID);
        }
        queueZoneCreation(engine, id.zoneID);
        engine.state().add(save);
        return;
    default:
        break;
    }
    static const QSet<QString> gatedRecordTypes { QStringLiteral("TWAsset"), QStringLiteral("TWFolder"), QStringLiteral("TWAssetProxy") };
    if (learnsRefusedFields && learnsRefusedFields(failure.error, record) && gatedRecordTypes.contains(record.recordType())) {
        engine.state().add(save);
        return;
    }
    log(QStringLiteral("☁️ Sync: save fallita (") + id.recordName + QStringLiteral(") — ") + failure.error.localizedDescription());
    engine.state().remove(save);
    if (const auto asset = TWAssetID::parseAssetRecordName(id.recordName); asset && onAssetSaveFailed)
        onAssetSaveFailed(*asset, failure.error);
    else if (const auto proxy = TWAssetID::parseProxyRecordName(id.recordName); proxy && onProxySaveFailed)
        onProxySaveFailed(*proxy, failure.error);
}

void SyncEngineController::deliverFetched(
    const QList<CloudRecord> &records, const QList<CloudRecordID> &deletions, CloudDatabase::Scope scope)
{
    if (scope != CloudDatabase::Scope::Shared) {
        for (const CloudRecord &record : records) {
            const auto asset = TWAssetID::parseAssetRecordName(record.recordID().recordName);
            if (!asset)
                continue;
            m_store.perform([asset = *asset, tag = record.recordChangeTag()](TWSyncStoreLite &lite) {
                return lite.setRecordChangeTag(tag, asset);
            });
        }
    }
    if (records.isEmpty() && deletions.isEmpty())
        return;
    if (!downstream) {
        log(QStringLiteral("☁️ Sync: ricevuti ") + QString::number(records.size()) + QStringLiteral(" record e ")
            + QString::number(deletions.size()) + QStringLiteral(" cancellazioni ")
            + QStringLiteral("(nessun applicatore installato — TW-MAC-016)"));
        return;
    }
    if (!records.isEmpty()) {
        if (bootstrap)
            bootstrap->admit(records, scope, *downstream);
        else
            downstream->apply(records, scope);
    }
    if (!deletions.isEmpty())
        downstream->applyDeletions(deletions, scope);
}

std::optional<CloudRecordZoneChangeBatch> SyncEngineController::nextRecordZoneChangeBatch(
    const CloudSendChangesContext &, CloudSyncEngine &)
{
    return std::nullopt;
}

} // namespace fq
