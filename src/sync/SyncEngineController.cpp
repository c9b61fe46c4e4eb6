// The engine controller; see SyncEngineController.h.
#include "sync/SyncEngineController.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sync/LibraryBootstrap.h"
#include "sync/SchemaFieldGate.h"
#include "sync/SidecarSetAside.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncLog.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

namespace fq {

using sync_detail::log;

namespace {

// No default label, so the compiler can warn when a reason is added. Deleted leaves the switch for
// the last line, which also answers for a value outside the enumeration.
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

// The container may be null: accountStatus() then answers CouldNotDetermine, and start() returns
// before it would read the container.
SyncEngineController::SyncEngineController(SyncStore &store, CloudContainer *container, bool automaticEngines)
    : m_store(store)
    , m_container(container)
    , m_automatic(automaticEngines)
{
    if (!m_container)
        log(QStringLiteral("☁️ Sync: nessun container della libreria cloud — i motori aspettano un account"));
}

// The engines are moved out under the lock but ended outside it, because an engine that is
// finishing can still call handleEvent(), whose isCurrent() takes the same lock.
SyncEngineController::~SyncEngineController()
{
    std::shared_ptr<CloudSyncEngine> privateEngine;
    std::shared_ptr<CloudSyncEngine> sharedEngine;
    {
        std::lock_guard lock(m_lock);
        privateEngine = std::move(m_private);
        sharedEngine = std::move(m_shared);
    }
    privateEngine.reset();
    sharedEngine.reset();
    // Engines stopped earlier may still report to this controller until they are gone.
    std::unique_lock lock(m_retireLock);
    // The tasks queued by retire() use this object's mutex, counter and condition, so the members
    // have to outlive the last of them. With nothing retiring, the wait returns at once.
    m_retired.wait(lock, [this] { return m_retiring == 0; });
}

// Ends a pair of engines in the background. The counter goes up before the task is queued, so a
// destructor that runs right after still sees a retirement to wait for. Two stops in a row count
// 2, then 1, then 0, and only the last one wakes the waiter.
void SyncEngineController::retire(std::shared_ptr<CloudSyncEngine> privateEngine, std::shared_ptr<CloudSyncEngine> sharedEngine)
{
    {
        std::lock_guard lock(m_retireLock);
        ++m_retiring;
    }
    // An engine ends once its request in flight has, which takes as long as the server does: off
    // the caller's thread, which may be the window's.
    DispatchQueue::global(QoS::Utility).async([this, privateEngine = std::move(privateEngine), sharedEngine = std::move(sharedEngine)]() mutable {
        // Dropped by hand, before the counter goes down. Left to the closure's own end, the
        // engines could still be reporting after the destructor had seen zero and gone on.
        privateEngine.reset();
        sharedEngine.reset();
        // The notification is sent with the lock held: the waiting destructor cannot leave its
        // wait and destroy the condition while notify_all() is still using it.
        std::lock_guard lock(m_retireLock);
        if (--m_retiring == 0)
            m_retired.notify_all();
    });
}

// Runs the listener directly, on whichever thread reports the activity, so a listener that touches
// the window has to change threads itself.
void SyncEngineController::publish(const Activity &activity)
{
    if (onActivityChanged)
        onActivityChanged(activity);
}

CloudAccountStatus SyncEngineController::accountStatus()
{
    return m_container ? m_container->accountStatus() : CloudAccountStatus::CouldNotDetermine;
}

// Goes through account, running engines, stored state, new engines and the saves left by a zone
// migration, in that order. Without an available account it also stops engines still running.
// Called while they run, it only repeats the idle activity with the last date.
SyncEngineController::Activity SyncEngineController::start()
{
    const CloudAccountStatus status = accountStatus();
    if (status != CloudAccountStatus::Available) {
        stop();
        publish(Activity::waitingForAccount());
        log(QStringLiteral("☁️ Sync: nessun account della libreria cloud disponibile (stato %1) — motore spento").arg(static_cast<int>(status)));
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
    // The private state is rewritten before its engine sees it, so that saves for withdrawn share
    // zones start out with a new destination. The shared state goes in as stored: withdrawn zones
    // are ones this user owns, and those belong to the private engine.
    const auto privateState = withChangesRoutedHome(loadEngineState(privateStateKey));
    const auto sharedState = loadEngineState(sharedStateKey);
    const auto configuration = [&](CloudDatabase::Scope scope, const std::optional<CloudSyncEngineState::Serialization> &state) {
        CloudSyncEngine::Configuration made;
        made.container = m_container;
        made.scope = scope;
        made.stateSerialization = state;
        // Events come back to this object, which is why the destructor waits for the engines to
        // end.
        made.delegate = this;
        made.automaticallySync = m_automatic;
        return made;
    };
    std::optional<QDateTime> lastSyncDate;
    bool made = false;
    {
        // Made under the lock, so that their first events find them current. Two starts at
        // once make them once: replacing running engines here would wait, under the lock, for
        // their work, which waits for the lock.
        std::lock_guard lock(m_lock);
        // Looked at a second time because the lock was free while the states were loaded: two
        // threads can both pass the first look. The later one finds the engines made, leaves them
        // alone and skips the log line and the migration saves.
        if (!m_private) {
            m_private = std::make_shared<CloudSyncEngine>(configuration(CloudDatabase::Scope::Private, privateState));
            m_shared = std::make_shared<CloudSyncEngine>(configuration(CloudDatabase::Scope::Shared, sharedState));
            made = true;
        }
        lastSyncDate = m_lastSyncDate;
    }
    if (made) {
        log(QStringLiteral("☁️ Sync: motori accesi su ") + m_container->containerIdentifier() + QStringLiteral(" (privato + condiviso)"));
        // Needs the engines in place, since queueSave() does nothing without one, and the lock
        // released, since it takes the lock itself.
        sendSavesOfAZoneMigration();
    }
    const Activity idle = Activity::idle(lastSyncDate);
    publish(idle);
    return idle;
}

// Ends both engines and forgets what belonged to their run: conflict copies, zone creation marks,
// sent generations and the two connection flags. The folder zones, the staging table, the last
// sync date and the saves set aside by dropZoneChanges() stay for the next start.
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
        m_sentGenerations.clear();
        m_unreachable = false;
        m_sendHeld = false;
    }
    // Ahead of the early return below, so the bootstrap lets go of its waiting state saves even
    // when no engine was running.
    if (bootstrap)
        bootstrap->dropDeferredSaves();
    // start() makes both engines under one lock, so no private engine means no shared one either.
    // A second stop publishes nothing.
    if (!privateEngine)
        return;
    // Dropped outside the lock: an engine finishing its work may still report to us.
    retire(std::move(privateEngine), std::move(sharedEngine));
    log(QStringLiteral("☁️ Sync: motori spenti"));
    publish(Activity::stopped());
}

// Hands out shared pointers, which keep the engines alive for the caller once the lock is
// released; slow requests can then run without it. The private engine comes first, and the list is
// empty while stopped.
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

// Null while stopped. The bare pointer does not keep the engine alive, so it must not be held
// across a stop().
CloudSyncEngine *SyncEngineController::engine(CloudDatabase::Scope scope)
{
    std::lock_guard lock(m_lock);
    return (scope == CloudDatabase::Scope::Private ? m_private : m_shared).get();
}

// Compares addresses. stop() and the destructor empty both members before the engines end, so
// whatever an old engine still reports fails this test.
bool SyncEngineController::isCurrent(const CloudSyncEngine &engine) const
{
    std::lock_guard lock(m_lock);
    return &engine == m_private.get() || &engine == m_shared.get();
}

// Asks the engines one after the other and gives up at the first failure: when the private one
// fails, the shared one is not asked in this round. An empty list does nothing and publishes
// nothing.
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

// With no engine running, this call tries a start, which looks at the account again, and asks for
// no fetch itself. sendChanges() has no such step and does nothing while stopped.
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

// Counts record saves and deletions of both engines; zone creations are not in it. Three waiting
// in the private engine and two in the shared one give 5.
qint64 SyncEngineController::pendingChangeCount()
{
    qint64 count = 0;
    for (const auto &engine : runningEngines())
        count += engine->state().pendingRecordZoneChanges().size();
    return count;
}

// One line for each waiting change, made of scope, kind and record name, such as "private save
// NAME" or "shared delete NAME".
QStringList SyncEngineController::pendingChangeNames()
{
    QStringList names;
    for (const auto &engine : runningEngines()) {
        const QString scope = engine->scope() == CloudDatabase::Scope::Shared ? QStringLiteral("shared") : QStringLiteral("private");
        for (const CloudPendingRecordZoneChange &change : engine->state().pendingRecordZoneChanges()) {
            names.append(scope + (change.kind == CloudPendingRecordZoneChange::Kind::SaveRecord ? QStringLiteral(" save ") : QStringLiteral(" delete "))
                + change.recordID.recordName);
        }
    }
    return names;
}

// Answers nothing when the store gave no value or the value does not parse; the engine is then
// made without a state. Both layers of the optional have to be filled before the text is read.
std::optional<CloudSyncEngineState::Serialization> SyncEngineController::loadEngineState(const QString &key)
{
    const auto stored = m_store.withLite<std::optional<QByteArray>>([&](TWSyncStoreLite &lite) { return lite.metaValue(key); });
    if (!stored || !*stored)
        return std::nullopt;
    const CloudSyncEngineState::Serialization serialization { **stored };
    // Parsed only as a test: the stored text itself is handed on, and the parsed state is thrown
    // away.
    if (!CloudSyncEngineState::fromSerialization(serialization)) {
        log(QStringLiteral("☁️ Sync: stato del motore illeggibile (") + key
            + QStringLiteral(") — riparto da zero: il testo non e' uno stato del motore"));
        return std::nullopt;
    }
    return serialization;
}

// The closure holds copies of the text and the key, so it does not depend on the event they came
// from.
void SyncEngineController::saveEngineState(const CloudSyncEngineState::Serialization &serialization, const QString &key)
{
    m_store.perform([serialization, key](TWSyncStoreLite &lite) { return lite.setMetaValue(serialization.json, key); });
}

// Takes the events of both engines. New states go to the store or wait in the bootstrap, received
// records go to deliverFetched(), sent ones to the handlers for saved and failed records, and the
// start and end of each round become activities for the listener.
void SyncEngineController::handleEvent(const CloudSyncEvent &event, CloudSyncEngine &engine)
{
    // An engine stopped meanwhile (a sign-out among them) writes nothing into the emptied store.
    if (!isCurrent(engine))
        return;
    const CloudDatabase::Scope scope = engine.scope();
    // Each scope has a key of its own; under a shared key one engine's state would overwrite the
    // other's.
    const QString key = scope == CloudDatabase::Scope::Shared ? sharedStateKey : privateStateKey;
    using Kind = CloudSyncEvent::Kind;
    switch (event.kind) {
    case Kind::StateUpdate: {
        // While the first-sync gate holds fetched records, a saved token would skip them after a quit.
        SyncStore &store = m_store;
        // Captures the store and copies of the text and key, not the event or the controller,
        // because the bootstrap may run it long after this handler has returned. The store has to
        // outlive it.
        const auto deferredSave = [&store, serialization = event.stateSerialization, key] {
            store.perform([serialization, key](TWSyncStoreLite &lite) { return lite.setMetaValue(serialization.json, key); });
        };
        // When deferStateSave() answers true, the bootstrap has taken the save over and nothing is
        // written now. On false, or without a bootstrap, the state is stored at once.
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
            // Only zones of the shared database reach the hook. A zone removed from the private
            // database is logged and nothing more is done with it here.
            const auto *removed = SyncApplierHooks::sharedZoneWasRemoved.get();
            if (removed && scope == CloudDatabase::Scope::Shared)
                (*removed)(deletion.zoneID);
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
    case Kind::SentRecordZoneChanges: {
        // Keeps the first error that means no answer, looking through the saves and then the
        // deletions; its text becomes the reason in the log.
        std::optional<CloudError> unanswered;
        for (const CloudFailedRecordSave &failed : event.failedRecordSaves) {
            if (!unanswered && isUnanswered(failed.error))
                unanswered = failed.error;
        }
        for (const CloudFailedRecordDeletion &failed : event.failedRecordDeletes) {
            if (!unanswered && isUnanswered(failed.error))
                unanswered = failed.error;
        }
        // One batch can hold both kinds of result. With five records saved and one lost to the
        // network both flags are true, and noteAnswer() lets the lost one decide: the library
        // counts as unreachable.
        const bool back = noteAnswer(!event.savedRecords.isEmpty() || !event.deletedRecordIDs.isEmpty(), unanswered.has_value(),
            unanswered ? unanswered->localizedDescription() : QString());
        // True only on the change from unreachable to answering, so an ordinary send does not wake
        // the listener here.
        if (back && onLibraryAnswered)
            onLibraryAnswered();
        for (const CloudRecord &saved : event.savedRecords)
            handleSavedRecord(saved);
        {
            // A copy kept for a deleted record would serve as the base of a later save under the
            // same id, and bring the old fields and change tag with it.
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
    }
    case Kind::WillFetchChanges:
        publish(Activity::fetching());
        break;
    case Kind::DidFetchChanges:
    case Kind::DidSendChanges: {
        // A whole fetch was answered; a send is answered when its saves were, and not when the
        // library did not answer it at all.
        if (event.kind == Kind::DidFetchChanges)
            noteAnswer(true, false);
        else if (event.error && isUnanswered(*event.error))
            noteAnswer(false, true, event.error->localizedDescription());
        else
            noteSendHeld(event.error);
        // Read after the calls above have settled the flag. A send that was held back keeps the
        // earlier date: last complete at 10:00, held at 10:05, the idle activity still says 10:00.
        std::optional<QDateTime> date;
        bool unreachable = false;
        {
            std::lock_guard lock(m_lock);
            unreachable = m_unreachable;
            // A send that held changes back is no completed round.
            if (!unreachable && !event.error)
                m_lastSyncDate = Clock::wallNow();
            date = m_lastSyncDate;
        }
        publish(unreachable ? Activity::unreachable() : Activity::idle(date));
        // The pump looks again at every fetch the library answers: what a failure left waiting
        // goes within a fetch, a minute at the latest.
        if (event.kind == Kind::DidFetchChanges && onLibraryAnswered)
            onLibraryAnswered();
        break;
    }
    case Kind::ReachabilityChanged:
        // Back again: the fetch that follows says whether all is in step.
        if (!event.reachable) {
            noteAnswer(false, true, QStringLiteral("il collegamento col server e' caduto"));
            publish(Activity::unreachable());
        }
        break;
    case Kind::WillSendChanges:
        publish(Activity::sending(pendingChangeCount()));
        break;
    // Only a failure counts for a single zone. Success is left to DidFetchChanges, which speaks
    // for the whole fetch.
    case Kind::DidFetchRecordZoneChanges:
        if (event.error && isUnanswered(*event.error)) {
            noteAnswer(false, true, event.error->localizedDescription());
            publish(Activity::unreachable());
        }
        break;
    case Kind::WillFetchRecordZoneChanges:
        break;
    }
}

// True when no usable answer came back. A rate limit, a busy zone or a full library are answers of
// the server, so they do not make it unreachable.
bool SyncEngineController::isUnanswered(const CloudError &error)
{
    return error.isNetworkFailure() || error.code == CloudErrorCode::ServiceUnavailable;
}

// Logs only the changes. The first held send writes that sending stopped, further ones stay
// silent, and the first send without an error writes that it goes on. The flag changes under the
// lock, the logging happens after it.
void SyncEngineController::noteSendHeld(const std::optional<CloudError> &error)
{
    bool stopped = false;
    bool resumed = false;
    {
        std::lock_guard lock(m_lock);
        stopped = error && !m_sendHeld;
        resumed = !error && m_sendHeld;
        m_sendHeld = error.has_value();
    }
    if (stopped) {
        log(QStringLiteral("☁️ Sync: l'invio si e' fermato — ") + error->localizedDescription()
            + QStringLiteral("; riparte da solo"));
    }
    if (resumed)
        log(QStringLiteral("☁️ Sync: l'invio riparte"));
}

// Updates the reachable flag and answers true only when the library has just come back. Unanswered
// wins over answered, and with neither set the flag stays as it was. For a loss followed by two
// answers the results are false, true, false.
bool SyncEngineController::noteAnswer(bool answered, bool unanswered, const QString &why)
{
    bool lost = false;
    bool back = false;
    {
        std::lock_guard lock(m_lock);
        const bool was = m_unreachable;
        if (unanswered)
            m_unreachable = true;
        else if (answered)
            m_unreachable = false;
        lost = !was && m_unreachable;
        back = was && !m_unreachable;
    }
    // Said once as the library goes and once as it comes back, never at each try between.
    if (lost) {
        log(QStringLiteral("☁️ Sync: la libreria non risponde") + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')')
            + QStringLiteral(" — quello che resta da mandare aspetta e parte da solo quando risponde"));
    }
    if (back)
        log(QStringLiteral("☁️ Sync: la libreria risponde di nuovo — riprendo l'invio"));
    return back;
}

// A sign-in is only logged. A sign-out and a change of account share the steps after the switch.
void SyncEngineController::handleAccountChange(const CloudSyncEvent &event)
{
    switch (event.accountChangeType) {
    case CloudSyncEvent::AccountChangeType::SignIn:
        log(QStringLiteral("☁️ Sync: accesso alla libreria cloud effettuato"));
        return;
    case CloudSyncEvent::AccountChangeType::SignOut:
        log(QStringLiteral("☁️ Sync: uscita dalla libreria cloud — azzero lo stato locale"));
        break;
    case CloudSyncEvent::AccountChangeType::SwitchAccounts:
        log(QStringLiteral("☁️ Sync: account cambiato — azzero lo stato locale"));
        break;
    }
    // The engines stop before the callback, so that an event arriving late no longer counts as
    // current while the local state is being cleared. The waiting activity is published last and
    // replaces the stopped one from stop().
    stop();
    if (onAccountSignedOut)
        onAccountSignedOut();
    publish(Activity::waitingForAccount());
}

// Gives back a copy made under the lock, so the caller can change it while other threads add or
// remove entries.
std::optional<CloudRecord> SyncEngineController::conflictBase(const CloudRecordID &recordID)
{
    std::lock_guard lock(m_lock);
    const auto found = m_conflictBases.constFind(recordID);
    return found == m_conflictBases.constEnd() ? std::nullopt : std::optional<CloudRecord>(*found);
}

// The caller holds m_lock. At the limit all copies go at once, which keeps the table bounded. A
// record that loses its copy is built afresh; should the server refuse it as changed, its answer
// brings the copy back.
void SyncEngineController::rememberConflictBase(const CloudRecord &serverRecord)
{
    if (m_conflictBases.size() >= conflictBaseLimit)
        m_conflictBases.clear();
    m_conflictBases.insert(serverRecord.recordID(), serverRecord);
}

// Closes the books on a saved record: its conflict copy and sent generation go, then the record
// name decides who hears of it. Photos and proxies pass the generation to their callbacks, while
// histories and folders compare it with the staging table here.
void SyncEngineController::handleSavedRecord(const CloudRecord &record)
{
    {
        std::lock_guard lock(m_lock);
        m_conflictBases.remove(record.recordID());
    }
    const QString &name = record.recordID().recordName;
    const quint64 generation = takeSentGeneration(record.recordID());
    if (const auto asset = TWAssetID::parseAssetRecordName(name)) {
        // The text that really travelled is passed on, so that only this one is forgotten. A field
        // that holds no string counts as an empty text.
        if (const CloudValue *carried = record.value(TWSchema::AssetField::xmpSetAside))
            SidecarSetAside::shared().delivered(*asset, carried->toString().value_or(QString()));
        if (onAssetSaved)
            onAssetSaved(*asset, record.recordChangeTag(), generation);
    } else if (const auto proxy = TWAssetID::parseProxyRecordName(name)) {
        if (onProxySaved)
            onProxySaved(*proxy, generation);
    } else if (const auto history = TWAssetID::parseHistoryRecordName(name)) {
        // With generation 7 saved and 8 staged in the meantime, the removal is refused and a new
        // save is queued, in the zone the record was just saved in.
        const std::shared_ptr<SyncStagingTable> staging = currentStaging();
        // The saved value leaves the table; one staged while it travelled stays and goes up too.
        if (staging && !staging->removeHistoryIf(*history, generation))
            queueSave(name, record.recordID().zoneID);
    } else if (const auto folder = TWAssetID::parseFolderRecordName(name)) {
        const std::shared_ptr<SyncStagingTable> staging = currentStaging();
        // As a history: a value staged while this one travelled (a folder's mosaic) stays and goes
        // up too, since the engine forgot the save it had queued again when the older one succeeded.
        if (staging && !staging->removeFolderIf(*folder, generation))
            queueFolderSave(*folder);
        // Called whether or not a newer value was queued again; the older one did arrive.
        if (onFolderSaved)
            onFolderSaved(*folder);
    }
}

// Each failure ends in one of three ways: the save is left to the engine, it is queued again after
// something was put right, or it is taken off and reported. Queuing names only the record, so
// another try builds it anew from the staging table.
void SyncEngineController::handleFailedSave(const CloudFailedRecordSave &failure, CloudSyncEngine &engine)
{
    const CloudRecord &record = failure.record;
    const CloudRecordID &id = record.recordID();
    // Holds the id without a value, in the form both add() and remove() take.
    const QList<CloudPendingRecordZoneChange> save { { CloudPendingRecordZoneChange::Kind::SaveRecord, id } };
    // Kept for another try, the value counts against the staging budget again; given up, it goes.
    if (const auto asset = TWAssetID::parseAssetRecordName(id.recordName)) {
        const std::shared_ptr<SyncStagingTable> staging = currentStaging();
        if (staging)
            staging->markAssetWaiting(*asset);
    }
    switch (failure.error.code) {
    case CloudErrorCode::NetworkUnavailable:
    case CloudErrorCode::NetworkFailure:
    case CloudErrorCode::ServiceUnavailable:
    case CloudErrorCode::RequestRateLimited:
    case CloudErrorCode::ZoneBusy:
        return; // the engine tries again by itself
    case CloudErrorCode::ServerRecordChanged: {
        // Without the server's copy there is nothing to build the next try on, so the save is
        // taken off.
        if (!failure.error.serverRecord) {
            engine.state().remove(save);
            return;
        }
        const CloudRecord server = *failure.error.serverRecord;
        {
            // The copy is kept before the save is queued again, because buildRecord() looks for it
            // there. Queued first, the record could be built without the server's change tag and
            // be refused once more.
            std::lock_guard lock(m_lock);
            rememberConflictBase(server);
        }
        // This computer learns what the other one wrote before the record is rebuilt on it.
        if (downstream)
            downstream->applyServerCopy(server, engine.scope());
        engine.state().add(save);
        return;
    }
    // The save is neither taken off nor added here; the listener gets the reason as a failed
    // activity.
    case CloudErrorCode::QuotaExceeded:
        log(QStringLiteral("☁️ Sync: spazio della libreria cloud esaurito — invio sospeso"));
        publish(Activity::failed(QStringLiteral("The cloud library is full: uploads are suspended.")));
        return;
    case CloudErrorCode::ZoneNotFound:
    case CloudErrorCode::UserDeletedZone:
        // A save routed before Stop Sharing brought its folder home goes home; the share's zone
        // stays deleted.
        if (isWithdrawnShareZone(id.zoneID)) {
            log(QStringLiteral("☁️ Sync: the share zone ") + id.zoneID.zoneName + QStringLiteral(" was withdrawn — ")
                + id.recordName + QStringLiteral(" goes where its folder lives, the zone is not made again"));
            // Sent on only to a zone other than the one that just failed, and not to another
            // withdrawn one; otherwise the same failure would come round again.
            if (const auto home = zoneRecordLivesIn(id.recordName); home && *home != id.zoneID && !isWithdrawnShareZone(*home))
                queueSave(id.recordName, *home);
            return;
        }
        log(QStringLiteral("☁️ Sync: zona assente — la ricreo e riprovo"));
        {
            // queueZoneCreation() passes over zones that carry this mark. It has to go first, or
            // the creation asked for next would be skipped and the save would fail in the same
            // way.
            std::lock_guard lock(m_lock);
            m_zoneCreationsQueued.remove(id.zoneID);
        }
        queueZoneCreation(engine, id.zoneID);
        engine.state().add(save);
        return;
    default:
        break;
    }
    // These are the types buildRecord() writes through the field gate, so another try leaves out
    // what was just learned. A history is written without the gate and would go up unchanged. The
    // callback is asked before the type is looked at, so it hears of other types too.
    static const QSet<QString> gatedRecordTypes { QStringLiteral("TWAsset"), QStringLiteral("TWFolder"), QStringLiteral("TWAssetProxy") };
    if (learnsRefusedFields && learnsRefusedFields(failure.error, record) && gatedRecordTypes.contains(record.recordType())) {
        engine.state().add(save);
        return;
    }
    log(QStringLiteral("☁️ Sync: save fallita (") + id.recordName + QStringLiteral(") — ") + failure.error.localizedDescription());
    // A folder or history value staged while the failed one travelled (a folder's new mosaic, which
    // replaced the file the failed one named) had its save merged into the one that failed: it goes.
    const quint64 sent = takeSentGeneration(id);
    if (const std::shared_ptr<SyncStagingTable> staging = currentStaging()) {
        // Stays zero for photos and proxies, which therefore cannot pass the comparison below and
        // go on to their failure callbacks.
        quint64 staged = 0;
        if (const auto folder = TWAssetID::parseFolderRecordName(id.recordName)) {
            if (const auto entry = staging->folder(*folder))
                staged = entry->generation;
        } else if (const auto history = TWAssetID::parseHistoryRecordName(id.recordName)) {
            if (const auto entry = staging->history(*history))
                staged = entry->generation;
        }
        // Sent as 4 and staged as 6 means a newer value is waiting, and its save is queued again.
        // Equal numbers mean the refused value is still the latest, and it is given up.
        if (staged > sent) {
            log(QStringLiteral("☁️ Sync: ") + id.recordName + QStringLiteral(" changed while it travelled — the newer value goes"));
            engine.state().add(save);
            return;
        }
    }
    // The end for a value that cannot go up. Photos and proxies are reported to their callbacks;
    // for folders and histories the log line above is all.
    engine.state().remove(save);
    if (const auto asset = TWAssetID::parseAssetRecordName(id.recordName); asset && onAssetSaveFailed)
        onAssetSaveFailed(*asset, failure.error);
    else if (const auto proxy = TWAssetID::parseProxyRecordName(id.recordName); proxy && onProxySaveFailed)
        onProxySaveFailed(*proxy, failure.error);
}

// Stores the change tags of received photos first, then hands the records on, through the
// bootstrap where there is one, and the deletions after them. The tags are written even when no
// receiver is installed.
void SyncEngineController::deliverFetched(
    const QList<CloudRecord> &records, const QList<CloudRecordID> &deletions, CloudDatabase::Scope scope)
{
    // Tags of the shared database are not stored: the table has one tag for each photo, and it
    // belongs to the user's own record.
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

// ---- Zones

CloudRecordZoneID SyncEngineController::mainZoneID()
{
    return CloudRecordZoneID { TWSchema::mainZoneName, CloudRecordZoneID::currentUserDefaultName };
}

// A folder without an entry belongs to the main zone. The owner is the current user in both cases,
// so what is queued through this method goes to the private engine.
CloudRecordZoneID SyncEngineController::zoneIDFor(const QUuid &folderID)
{
    std::lock_guard lock(m_lock);
    const auto found = m_folderZoneNames.constFind(folderID);
    if (found == m_folderZoneNames.constEnd() || *found == TWSchema::mainZoneName)
        return mainZoneID();
    return CloudRecordZoneID { *found, CloudRecordZoneID::currentUserDefaultName };
}

// Keeps the owner, so engineForZone() picks the same engine for the proxies as for the zone they
// belong to.
CloudRecordZoneID SyncEngineController::proxiesZoneID(const CloudRecordZoneID &zoneID)
{
    return CloudRecordZoneID { TWSchema::proxiesZoneName(zoneID.zoneName), zoneID.ownerName };
}

// The owner decides, not the zone's name: a zone this user shares with others still goes through
// the private engine. Null while stopped.
std::shared_ptr<CloudSyncEngine> SyncEngineController::engineForZone(const CloudRecordZoneID &zoneID)
{
    std::lock_guard lock(m_lock);
    return zoneID.ownerName == CloudRecordZoneID::currentUserDefaultName ? m_private : m_shared;
}

// Replaces the whole table, so a folder absent from the new one falls back to the main zone.
// setZoneForFolder() changes a single entry.
void SyncEngineController::setSharedZoneFolders(const QHash<QUuid, QString> &folderZones)
{
    {
        std::lock_guard lock(m_lock);
        m_folderZoneNames = folderZones;
    }
    if (!folderZones.isEmpty())
        log(QStringLiteral("☁️ Sync: %1 cartelle in zone condivise").arg(folderZones.size()));
}

void SyncEngineController::setZoneForFolder(const QString &zoneName, const QUuid &folderID)
{
    std::lock_guard lock(m_lock);
    // The main zone is stored as no entry at all, the same form zoneIDFor() falls back to.
    if (zoneName == TWSchema::mainZoneName)
        m_folderZoneNames.remove(folderID);
    else
        m_folderZoneNames.insert(folderID, zoneName);
}

// Asks for a zone once in a run. Looking and marking happen under one lock, so two threads saving
// into a new zone queue one creation. A withdrawn zone gets the mark as well, and its log line
// does not repeat at every save.
void SyncEngineController::queueZoneCreation(CloudSyncEngine &engine, const CloudRecordZoneID &zoneID)
{
    {
        std::lock_guard lock(m_lock);
        if (m_zoneCreationsQueued.contains(zoneID))
            return;
        m_zoneCreationsQueued.insert(zoneID);
    }
    if (isWithdrawnShareZone(zoneID)) {
        log(QStringLiteral("☁️ Sync: the share zone ") + zoneID.zoneName + QStringLiteral(" was withdrawn — not made again"));
        return;
    }
    engine.state().add(QList<CloudPendingDatabaseChange> { { CloudPendingDatabaseChange::Kind::SaveZone, zoneID } });
    log(QStringLiteral("☁️ Sync: zona ") + zoneID.zoneName + QStringLiteral(" messa in coda per la creazione"));
}

// Empties both engines' queues of one zone ahead of a migration. The names of the saves are kept
// for sendSavesOfAZoneMigration() after the next start; deletions are dropped without being noted.
void SyncEngineController::dropZoneChanges(const CloudRecordZoneID &zoneID)
{
    for (const auto &engine : runningEngines()) {
        // Collected first and removed afterwards, so the engine's list does not change while it is
        // being read.
        QList<CloudPendingRecordZoneChange> dropped;
        for (const CloudPendingRecordZoneChange &change : engine->state().pendingRecordZoneChanges()) {
            if (change.recordID.zoneID == zoneID)
                dropped.append(change);
        }
        // The zone's creation goes too: queued again, it would bring back a zone the move deletes.
        QList<CloudPendingDatabaseChange> zoneChanges;
        for (const CloudPendingDatabaseChange &change : engine->state().pendingDatabaseChanges()) {
            if (change.zoneID == zoneID)
                zoneChanges.append(change);
        }
        if (dropped.isEmpty() && zoneChanges.isEmpty())
            continue;
        {
            std::lock_guard lock(m_lock);
            // Only the name is kept, each one once, because the zone is looked up again when the
            // save is queued.
            for (const CloudPendingRecordZoneChange &change : std::as_const(dropped)) {
                if (change.kind == CloudPendingRecordZoneChange::Kind::SaveRecord && !m_savesOfAZoneMigration.contains(change.recordID.recordName))
                    m_savesOfAZoneMigration.append(change.recordID.recordName);
            }
        }
        engine->state().remove(dropped);
        engine->state().remove(zoneChanges);
        // The engines stop next and save nothing more: the next ones start from this state.
        saveEngineState(engine->state().serialization(),
            engine->scope() == CloudDatabase::Scope::Shared ? sharedStateKey : privateStateKey);
        if (!dropped.isEmpty()) {
            log(QStringLiteral("☁️ Sync: %1 modifiche in coda per ").arg(dropped.size()) + zoneID.zoneName
                + QStringLiteral(" tolte (migrazione di zona)"));
        }
    }
    std::lock_guard lock(m_lock);
    // Without the mark, a later save into this zone can ask for its creation again.
    m_zoneCreationsQueued.remove(zoneID);
}

// Queues the saves dropZoneChanges() set aside, each in the zone the store names for its record
// now. One whose home cannot be found, or is withdrawn, is left out: of five names with one photo
// gone from the store, four are queued.
void SyncEngineController::sendSavesOfAZoneMigration()
{
    QStringList saves;
    {
        std::lock_guard lock(m_lock);
        // Takes the list and leaves an empty one, so a second call sends nothing twice. The lock
        // ends here because queueSave() takes it again.
        saves = std::exchange(m_savesOfAZoneMigration, {});
    }
    qsizetype sent = 0;
    for (const QString &name : std::as_const(saves)) {
        if (const auto home = zoneRecordLivesIn(name); home && !isWithdrawnShareZone(*home)) {
            queueSave(name, *home);
            ++sent;
        }
    }
    if (!saves.isEmpty())
        log(QStringLiteral("☁️ Sync: %1 saves taken off for a zone migration queued again, where their records live now").arg(sent));
}

// Withdrawn means a share zone of this user in which the store no longer has a folder. When the
// store cannot be read the answer is false, so a failed read does not redirect or discard saves.
bool SyncEngineController::isWithdrawnShareZone(const CloudRecordZoneID &zoneID)
{
    if (zoneID.ownerName != CloudRecordZoneID::currentUserDefaultName || !TWSchema::isSharedZoneName(zoneID.zoneName))
        return false;
    const auto folders = m_store.foldersInZone(zoneID.zoneName);
    return folders && folders->isEmpty();
}

// Finds the zone from the store, not from the table zoneIDFor() uses. A folder name leads straight
// to its folder; a photo, proxy or history name goes through the photo's row to the folder holding
// it. An unknown name, or a row that is absent or cannot be read, gives nothing.
std::optional<CloudRecordZoneID> SyncEngineController::zoneRecordLivesIn(const QString &recordName)
{
    const std::optional<QUuid> proxy = TWAssetID::parseProxyRecordName(recordName);
    std::optional<QUuid> folderID = TWAssetID::parseFolderRecordName(recordName);
    if (!folderID) {
        std::optional<QUuid> asset = proxy ? proxy : TWAssetID::parseAssetRecordName(recordName);
        if (!asset)
            asset = TWAssetID::parseHistoryRecordName(recordName);
        if (!asset)
            return std::nullopt;
        const auto row = m_store.asset(*asset);
        if (!row || !*row)
            return std::nullopt;
        folderID = (*row)->folderID;
    }
    const auto folder = m_store.folder(*folderID);
    if (!folder || !*folder)
        return std::nullopt;
    const QString &zoneName = (*folder)->zoneName;
    // A folder stored without a zone name lives in the main zone. Proxies then get the companion
    // zone of the one found here.
    const CloudRecordZoneID zone { zoneName.isEmpty() ? TWSchema::mainZoneName : zoneName, CloudRecordZoneID::currentUserDefaultName };
    return proxy ? proxiesZoneID(zone) : zone;
}

// Rewrites a stored engine state before the engine is made. A state that is absent, does not parse
// or needs no change comes back as it was given.
std::optional<CloudSyncEngineState::Serialization> SyncEngineController::withChangesRoutedHome(
    const std::optional<CloudSyncEngineState::Serialization> &serialization)
{
    std::optional<CloudSyncEngineState> state = serialization ? CloudSyncEngineState::fromSerialization(*serialization) : std::nullopt;
    if (!state)
        return serialization;
    // Remembers the answer for each zone, so a hundred saves waiting for one zone ask the store
    // about it once.
    QHash<CloudRecordZoneID, bool> withdrawn;
    const auto isWithdrawn = [&](const CloudRecordZoneID &zoneID) {
        const auto known = withdrawn.constFind(zoneID);
        return known != withdrawn.constEnd() ? *known : *withdrawn.insert(zoneID, isWithdrawnShareZone(zoneID));
    };
    QList<CloudPendingDatabaseChange> zoneSaves;
    for (const CloudPendingDatabaseChange &change : state->pendingDatabaseChanges()) {
        if (change.kind == CloudPendingDatabaseChange::Kind::SaveZone && isWithdrawn(change.zoneID))
            zoneSaves.append(change);
    }
    // Saves kept for a share that stopped while they waited or travelled: each goes to the zone
    // its record lives in now. A deletion there is harmless and stays.
    QList<CloudPendingRecordZoneChange> saves;
    QList<CloudPendingRecordZoneChange> rerouted;
    for (const CloudPendingRecordZoneChange &change : state->pendingRecordZoneChanges()) {
        if (change.kind != CloudPendingRecordZoneChange::Kind::SaveRecord || !isWithdrawn(change.recordID.zoneID))
            continue;
        // Every save for a withdrawn zone is taken off, but only one with a usable home is added
        // again. With one zone creation and four saves, one of them without a home, the log says 5
        // changes and 3 saves.
        saves.append(change);
        if (const auto home = zoneRecordLivesIn(change.recordID.recordName); home && !isWithdrawn(*home))
            rerouted.append({ change.kind, CloudRecordID { change.recordID.recordName, *home } });
    }
    if (zoneSaves.isEmpty() && saves.isEmpty())
        return serialization;
    state->remove(zoneSaves);
    state->remove(saves);
    state->add(rerouted);
    log(QStringLiteral("☁️ Sync: %1 changes kept for withdrawn share zones — %2 saves sent where their records live now")
            .arg(zoneSaves.size() + saves.size())
            .arg(rerouted.size()));
    return state->serialization();
}

// ---- Record queues

void SyncEngineController::setStaging(std::shared_ptr<SyncStagingTable> staging)
{
    std::lock_guard lock(m_lock);
    m_staging = std::move(staging);
}

// The caller gets its own reference, so the table stays alive through a whole operation even if
// setStaging() replaces it meanwhile.
std::shared_ptr<SyncStagingTable> SyncEngineController::currentStaging() const
{
    std::lock_guard lock(m_lock);
    return m_staging;
}

void SyncEngineController::addPendingChange(
    CloudSyncEngine &engine, CloudPendingRecordZoneChange::Kind kind, const CloudRecordID &recordID)
{
    engine.state().add(QList<CloudPendingRecordZoneChange> { { kind, recordID } });
}

// Queues a name, not a value: the value should already be staged, since buildRecord() drops a save
// it finds none for. The zone's creation is asked for ahead of the record. While stopped, nothing
// is queued.
void SyncEngineController::queueSave(const QString &recordName, const CloudRecordZoneID &zoneID)
{
    const auto engine = engineForZone(zoneID);
    if (!engine)
        return;
    queueZoneCreation(*engine, zoneID);
    addPendingChange(*engine, CloudPendingRecordZoneChange::Kind::SaveRecord, CloudRecordID { recordName, zoneID });
}

void SyncEngineController::queueFolderSave(const QUuid &folderID)
{
    queueSave(TWAssetID::folderRecordName(folderID), zoneIDFor(folderID));
}

void SyncEngineController::queueAssetSave(const QUuid &assetID, const QUuid &folderID)
{
    queueSave(TWAssetID::assetRecordName(assetID), zoneIDFor(folderID));
}

void SyncEngineController::queueHistorySave(const QUuid &assetID, const QUuid &folderID)
{
    queueSave(TWAssetID::historyRecordName(assetID), zoneIDFor(folderID));
}

// Proxies live in a zone beside the folder's own, so the folder's zone is found first and then
// turned into its companion.
void SyncEngineController::queueProxySave(const QUuid &assetID, const QUuid &folderID)
{
    queueSave(TWAssetID::proxyRecordName(assetID), proxiesZoneID(zoneIDFor(folderID)));
}

// Deletes the photo's three records: photo, proxy and history. The folder given decides the zone,
// so it must be the one the records were saved under. Staged values are removed only when there is
// an engine to take the deletion; while stopped they stay.
void SyncEngineController::queueAssetDeletion(const QUuid &assetID, const QUuid &folderID)
{
    using Kind = CloudPendingRecordZoneChange::Kind;
    const CloudRecordZoneID zone = zoneIDFor(folderID);
    const CloudRecordZoneID proxies = proxiesZoneID(zone);
    const std::shared_ptr<SyncStagingTable> staging = currentStaging();
    const auto engine = engineForZone(zone);
    if (engine) {
        // The deletion supersedes a value still waiting: sent later, it would bring the record back.
        if (staging)
            staging->removeAsset(assetID);
        addPendingChange(*engine, Kind::DeleteRecord, CloudRecordID { TWAssetID::assetRecordName(assetID), zone });
    }
    if (const auto proxyEngine = engineForZone(proxies)) {
        if (staging)
            staging->removeProxy(assetID);
        addPendingChange(*proxyEngine, Kind::DeleteRecord, CloudRecordID { TWAssetID::proxyRecordName(assetID), proxies });
    }
    if (engine) {
        if (staging)
            staging->removeHistory(assetID);
        addPendingChange(*engine, Kind::DeleteRecord, CloudRecordID { TWAssetID::historyRecordName(assetID), zone });
    }
}

namespace {

// Used for log lines only; no asset, no path or no file all count as 0 bytes.
qint64 recordFileSize(const std::optional<CloudAsset> &asset)
{
    if (!asset || !asset->fileURL)
        return 0;
    const QFileInfo info(*asset->fileURL);
    return info.exists() ? info.size() : 0;
}

// Counts in thousands and cuts kilobytes down: 999999 bytes read "999 KB", 1000000 read "1.0 MB",
// and anything under 1000 reads "0 KB".
QString recordSizeText(qint64 bytes)
{
    if (bytes < 1000000)
        return QStringLiteral("%1 KB").arg(bytes / 1000);
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / 1000000.0, 0, 'f', 1);
}

} // namespace

// Turns a waiting save into the record to send, as the engine assembles its batch. The name gives
// the type, the staging table the value, and a remembered server copy the base. Nothing is
// returned when there is no value to send.
std::optional<CloudRecord> SyncEngineController::buildRecord(const CloudRecordID &recordID, CloudSyncEngine &engine)
{
    const QString &name = recordID.recordName;
    // Takes the save off the engine's list as well; left there, it would be asked for again in the
    // next batch.
    const auto dropSave = [&] {
        engine.state().remove(QList<CloudPendingRecordZoneChange> { { CloudPendingRecordZoneChange::Kind::SaveRecord, recordID } });
        return std::nullopt;
    };
    const std::shared_ptr<SyncStagingTable> staging = currentStaging();
    if (!staging)
        return dropSave();
    // A resend after a conflict starts from the server's copy, so its change tag is the current one.
    const auto base = [&](const QString &type) {
        auto server = conflictBase(recordID);
        return server ? std::move(*server) : CloudRecord(type, recordID);
    };
    // Notes which staged generation is leaving, taken from the same entry as the value. The
    // handlers for saved and failed records compare it with what is staged by then.
    const auto built = [&](CloudRecord record, quint64 generation) -> std::optional<CloudRecord> {
        std::lock_guard lock(m_lock);
        m_sentGenerations.insert(recordID, generation);
        return record;
    };
    if (const auto folderID = TWAssetID::parseFolderRecordName(name)) {
        const auto entry = staging->folder(*folderID);
        if (!entry)
            return dropSave();
        CloudRecord record = base(TWSchema::RecordType::folder);
        // strip() calls the writer itself, so the value reaches the record only through it and
        // without the refused fields.
        SchemaFieldGate::strip(record, [&](CloudRecord &into) { entry->value.write(into); });
        const qint64 mosaic = recordFileSize(entry->value.thumbnail);
        log(QStringLiteral("☁️ ⇧ TWFolder «") + entry->value.displayName + u'»'
            + (mosaic >= 1 ? QStringLiteral(" + mosaico ") + recordSizeText(mosaic) : QString()));
        return built(std::move(record), entry->generation);
    }
    if (const auto assetID = TWAssetID::parseAssetRecordName(name)) {
        const auto entry = staging->asset(*assetID);
        // A photo without a staged value is also reported, so that its value can be staged anew;
        // the other types just lose the save.
        if (!entry) {
            dropSave();
            if (onPayloadMissing)
                onPayloadMissing(*assetID);
            return std::nullopt;
        }
        CloudRecord record = base(TWSchema::RecordType::asset);
        // The answer is the list of names left out. Only when it has entries is the photo noted,
        // to go up again in full at a later start.
        if (!SchemaFieldGate::strip(record, [&](CloudRecord &into) { entry->value.write(into); }).isEmpty())
            SchemaFieldGate::recordDeferred(*assetID);
        QStringList parts { QStringLiteral("metadati") };
        const auto tiers = entry->value.thumbTiers();
        if (!tiers.isEmpty()) {
            qint64 total = 0;
            for (const auto &tier : tiers)
                total += recordFileSize(tier.second);
            parts.append(QStringLiteral("piramide ×%1 (").arg(tiers.size()) + recordSizeText(total) + u')');
        }
        log(QStringLiteral("☁️ ⇧ TWAsset ") + entry->value.fileName + QStringLiteral(" — ") + parts.join(QStringLiteral(" + ")));
        // The table learns that this generation is travelling. markAssetWaiting() in
        // handleFailedSave() is the way back when the save fails.
        staging->markAssetHandedOff(*assetID, entry->generation);
        return built(std::move(record), entry->generation);
    }
    if (const auto assetID = TWAssetID::parseProxyRecordName(name)) {
        const auto entry = staging->proxy(*assetID);
        if (!entry)
            return dropSave();
        CloudRecord record = base(TWSchema::RecordType::assetProxy);
        SchemaFieldGate::strip(record, [&](CloudRecord &into) { entry->value.write(into); });
        log(QStringLiteral("☁️ ⇧ TWAssetProxy ") + TWAssetID::uuidText(*assetID).left(8) + QStringLiteral("… — anteprima neutra ")
            + recordSizeText(recordFileSize(entry->value.proxy)));
        return built(std::move(record), entry->generation);
    }
    if (const auto assetID = TWAssetID::parseHistoryRecordName(name)) {
        const auto entry = staging->history(*assetID);
        if (!entry)
            return dropSave();
        // Written directly, without the field gate.
        CloudRecord record = base(TWSchema::RecordType::assetHistory);
        entry->value.write(record);
        return built(std::move(record), entry->generation);
    }
    // A name none of the four parsers knows cannot be built, so its save goes.
    return dropSave();
}

// Reads the number and removes it in one step, so it serves a single result. An unknown id gives
// 0.
quint64 SyncEngineController::takeSentGeneration(const CloudRecordID &recordID)
{
    std::lock_guard lock(m_lock);
    return m_sentGenerations.take(recordID);
}

// Called by the engine for its next batch; nothing waiting means no batch. make() asks for each
// record through buildRecord(), and the closure notes on the way whether a photo was among them,
// so the callback below runs once for the batch and not once for each photo.
std::optional<CloudRecordZoneChangeBatch> SyncEngineController::nextRecordZoneChangeBatch(
    const CloudSendChangesContext &context, CloudSyncEngine &engine)
{
    if (context.pendingChanges.isEmpty())
        return std::nullopt;
    bool assets = false;
    auto batch = CloudRecordZoneChangeBatch::make(context.pendingChanges, [this, &engine, &assets](const CloudRecordID &recordID) {
        auto record = buildRecord(recordID, engine);
        assets = assets || (record && record->recordType() == TWSchema::RecordType::asset);
        return record;
    });
    // The pump may stage the next photos while these travel.
    if (assets && onAssetsHandedOff)
        onAssetsHandedOff();
    return batch;
}

} // namespace fq
