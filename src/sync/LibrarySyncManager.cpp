/*
 * Turns what the sync core, the cloud account and the defaults report into one status for the
 * interface, and decides when the engines start, stop or try again. Reports from the core hop to
 * the main queue, where they become a SyncStatus that publish() stores and announces with
 * changed(). activate() reads the account once and leads through evaluateAccount() to the engines;
 * from then on account changes, growing reconnect waits, zone migrations and defaults changes stop
 * or restart them. Calls that may block run on a utility queue holding the core weakly, and their
 * results return to the main queue behind a QPointer check.
 */
#include "sync/LibrarySyncManager.h"

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudAccountNotifier.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sharing/SharedRoots.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/LibraryBootstrap.h"
#include "sync/SchemaFieldGate.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"
#include "utils/FileMonitor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>

namespace fq {

using sync_detail::log;

namespace {

// The presence of this key counts as well as its value: evaluateAccount() takes a stored value for
// the user's own choice when it logs why sync is off.
const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");
const QString excludedKey = QStringLiteral("TWLibrarySyncExcludedFolders");
const QString pausedKey = QStringLiteral("TWLibrarySyncPaused");
const QString proxiesKey = QStringLiteral("TWUploadsProxies");
// What the status names while nothing is known yet of what the cloud holds.
const QString cloudLibraryName = QStringLiteral("the cloud library");
// Ceiling for the doubling in scheduleReconnect(): the waits run 2, 4, 8 and so on to 256, then
// stay at 300 because 512 would pass it.
constexpr int longestReconnectWaitSeconds = 300;

// Work under way: a folder being scanned or photos being sent. "Scanning the cloud library" only
// says that no round has finished yet, and an error is no work: a pause shows over both.
bool isBusy(const SyncStatus &status)
{
    return status.kind == SyncStatus::Kind::Uploading
        || (status.kind == SyncStatus::Kind::Scanning && status.text != cloudLibraryName);
}

QString accountReasonText(CloudAccountStatus status)
{
    switch (status) {
    case CloudAccountStatus::CouldNotDetermine:
        return QStringLiteral("stato indeterminato — il container della libreria cloud non risponde");
    case CloudAccountStatus::Available:
        return QStringLiteral("disponibile");
    case CloudAccountStatus::Restricted:
        return QStringLiteral("account limitato (restrizioni)");
    case CloudAccountStatus::NoAccount:
        return QStringLiteral("nessun account della libreria cloud");
    case CloudAccountStatus::TemporarilyUnavailable:
        return QStringLiteral("server della libreria cloud temporaneamente irraggiungibile");
    }
    // Reached only by a value outside the enumerators above, whose number then goes into the text.
    // With no default case, a compiler can still warn when a new enumerator is not handled.
    return QStringLiteral("stato sconosciuto (%1)").arg(static_cast<int>(status));
}

// Compares whole path components by ending the folder with a slash before the prefix test: /a/Foto
// holds /a/Foto/2024 but not /a/Foto2. A folder that already ends in a slash, such as the root,
// does not get a second one. Both paths must come in the same standardized form, since this is a
// plain text comparison.
bool liesUnder(const QString &path, const QString &folder)
{
    return path == folder
        || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}


} // namespace

LibrarySyncManager::LibrarySyncManager()
    : m_core(LibrarySyncCore::make())
{
    // The pointer is tested inside the queued block, not when the report arrives, because the
    // manager could go away while the block waits its turn.
    QPointer<LibrarySyncManager> self(this);
    m_core->onActivity = [self](const Activity &activity) {
        DispatchQueue::main().async([self, activity] {
            if (self)
                self->applyActivity(activity);
        });
    };
    m_core->onQueueChanged = [self](qint64 count, const std::optional<QString> &failure) {
        DispatchQueue::main().async([self, count, failure] {
            if (self)
                self->applyQueueReport(count, failure);
        });
    };
    m_core->onReceived = [self](const SyncReceived &received) {
        DispatchQueue::main().async([self, received] {
            if (!self)
                return;
            // What was received is not part of the status, so publish() would see no difference;
            // the signal is sent directly.
            self->m_lastReceived = received;
            Q_EMIT self->changed();
        });
    };
    // Edits made in the local copies that their records have not taken count among what waits.
    SharedFolderParticipantService::shared().setOwedEditsObserver([self](qint64) {
        // The count handed over is dropped on purpose: noteOwedEdits() reads the current one when
        // it runs, so a block that waited in the queue cannot show an old figure.
        DispatchQueue::main().async([self] {
            if (self)
                self->noteOwedEdits();
        });
    });
    // After the local state is reset, the folders browsed in this run are scanned again to fill
    // it. While an account change is being followed this is skipped, because the end of
    // accountChanged() does the same scan.
    m_core->onLocalStateReset = [self] {
        DispatchQueue::main().async([self] {
            if (self && !self->m_followingAccount && isSyncEnabled())
                self->m_core->scanFoldersAgain(self->m_browsedFolders);
        });
    };
    observeSidecarChanges();
}

LibrarySyncManager &LibrarySyncManager::shared()
{
    // Built on the first call and never deleted, so the reference handed out stays valid until the
    // process ends.
    static LibrarySyncManager *instance = [] {
        auto *manager = new LibrarySyncManager;
        // Changes made on other threads arrive queued on the main thread, where the manager lives.
        QObject::connect(&Defaults::shared(), &Defaults::changed, manager,
            [manager](const QString &) { manager->setEnabled(); });
        // Set directly rather than through publish(): the first value is a starting point, not a
        // change to announce.
        manager->m_status = manager->restingStatus();
        return manager;
    }();
    return *instance;
}

// Subscribes the core to three sources of change. Each closure holds the core weakly, so a
// subscription does not keep it alive, and a change that comes after it is gone finds no target.
void LibrarySyncManager::observeSidecarChanges()
{
    // Files the program watches changed on disk (a rating the grid wrote, a develop edit, another
    // program): their photos' rows are realigned and go up, or back to a shared folder's owner.
    FileMonitor::shared().addSubscriber(QStringLiteral("LibrarySync"),
        [core = std::weak_ptr<LibrarySyncCore>(m_core)](const QString &fileURL) { routeChangedFile(core, fileURL); });
    // A folder's stored mosaic goes up with its folder record; the core moves the work to its queue.
    (void)NotificationCenter::defaultCenter().addObserver(QStringLiteral("TWFolderPreviewDidPersist"), nullptr,
        [core = std::weak_ptr<LibrarySyncCore>(m_core)](const Notification &notification) {
            const QVariant folder = notification.userInfo.value(QStringLiteral("path"));
            const auto target = core.lock();
            // A notification without a path, or with one that is not a string, is ignored.
            if (target && folder.typeId() == QMetaType::QString)
                target->noteFolderPreview(folder.toString());
        });
    // A rating, a label, a rotation or a reset rewrote a sidecar: its photo is realigned with the
    // disk. The file monitor alone misses a sidecar the edit has just made, which it was not
    // watching yet.
    for (const QString &name : { QString(notification::XMPRatingChanged), QString(notification::XMPLabelChanged),
             QString(notification::XMPOrientationChanged), QString(notification::XMPMetadataReset) }) {
        (void)NotificationCenter::defaultCenter().addObserver(name, nullptr, DispatchQueue::main(),
            [core = std::weak_ptr<LibrarySyncCore>(m_core)](const Notification &notification) {
                const QString imageURL = notification.userInfo.value(QStringLiteral("imageURL")).toString();
                if (!imageURL.isEmpty())
                    routeChangedFile(core, imageURL);
            });
    }
}

// Sends a changed file to one of two owners. Files inside the shared roots go to the participant
// service whether or not library sync is on; other files reach the core only while it lives and
// sync is enabled. The shared roots must be tested first, or their edits would be dropped with the
// switch off and go to the wrong owner with it on.
void LibrarySyncManager::routeChangedFile(const std::weak_ptr<LibrarySyncCore> &core, const QString &fileURL)
{
    if (isInsideSharedRoots(fileURL)) {
        SharedFolderParticipantService::shared().localSidecarDidChange(fileURL);
        return;
    }
    const auto target = core.lock();
    if (target && isSyncEnabled())
        target->noteDiskChange(fileURL);
}

void LibrarySyncManager::noteChangedFile(const QString &fileURL)
{
    routeChangedFile(m_core, fileURL);
}

namespace {

// Process-wide and true from the start. It is atomic because isSyncEnabled() reads it and may be
// called from file monitor callbacks as well as from the main thread.
std::atomic<bool> g_syncAvailable { true };

} // namespace

// An empty result means sync can be used; otherwise the text is the explanation to show.
std::optional<QString> LibrarySyncManager::unavailableReason()
{
    if (g_syncAvailable.load())
        return std::nullopt;
    return QStringLiteral("Library sync is not part of this version of Fenquill: the switch stays off and "
                          "nothing is sent to the cloud library.");
}

void LibrarySyncManager::setAvailableForTesting(bool available)
{
    g_syncAvailable.store(available);
}

// The availability flag comes first: while it is false, a stored "enabled" counts for nothing. The
// value is read again at each call, so callers see a switch change at once.
bool LibrarySyncManager::isSyncEnabled()
{
    return !unavailableReason() && Defaults::shared().boolValue(enabledKey);
}

// The choice is read once and held for the life of the process, which keeps assetWorkMask() the
// same throughout a run. A change of the key takes effect at the next launch.
bool LibrarySyncManager::uploadsProxies()
{
    static const bool uploads = [] {
        // The defaults file keeps Booleans as text once written out.
        const QVariant value = Defaults::shared().value(proxiesKey);
        if (value.typeId() == QMetaType::Bool)
            return value.toBool();
        // Only the exact text "false" turns proxies off. A missing key gives an empty string and
        // so leaves them on, as does any other text.
        return value.toString() != QLatin1String("false");
    }();
    return uploads;
}

// The two masks differ in one bit: 23 is 16+4+2+1 and 19 is 16+2+1, so turning proxies off removes
// just the 4.
qint64 LibrarySyncManager::assetWorkMask()
{
    return uploadsProxies() ? 23 : 19;
}

// Folders inside the shared roots count as excluded whatever the list says, since their changes
// travel through the participant service. Other folders are excluded by an entry for themselves or
// for any folder above them.
bool LibrarySyncManager::isExcluded(const QString &folderURL)
{
    if (isInsideSharedRoots(folderURL))
        return true;
    const QString folder = path::standardized(folderURL);
    const QStringList excluded = excludedFolderPaths();
    return std::any_of(excluded.cbegin(), excluded.cend(), [&](const QString &entry) {
        // An empty entry must be skipped: liesUnder() would turn it into "/" and match every
        // absolute path.
        return !entry.isEmpty() && liesUnder(folder, entry);
    });
}

// Takes a folder the user is browsing into sync: shows it in the status, makes sure the engines
// run, then hands its images to the core. With sync off or the folder excluded it leaves without
// remembering the folder, so later rescans do not include it.
void LibrarySyncManager::enrollFolder(const QString &folderURL, const QStringList &imageURLs)
{
    if (!isSyncEnabled()) {
        // Logged once rather than at each folder opened; setEnabled() clears the flag when sync is
        // switched on, so a later switch-off is logged again.
        if (!m_loggedDisabled) {
            m_loggedDisabled = true;
            log(QStringLiteral("☁️ Sync: disattivata — le cartelle sfogliate non vengono iscritte"));
        }
        return;
    }
    const QString folderName = path::lastComponent(path::standardized(folderURL));
    if (isExcluded(folderURL)) {
        log(QStringLiteral("☁️ Sync: ") + folderName + QStringLiteral(" e' fra le cartelle escluse — salto"));
        return;
    }
    // A scan or upload already shown stays. Over any other status, a pause included, the folder's
    // name appears.
    if (m_status.kind != SyncStatus::Kind::Scanning && m_status.kind != SyncStatus::Kind::Uploading)
        publish(SyncStatus::scanning(folderName));
    launchEngines();
    // Remembered so that scanFoldersAgain() can repeat this run's scans after a local reset or an
    // account change.
    m_browsedFolders.insert(folderURL, imageURLs);
    if (m_recordEnrollments)
        m_enrolled.push_back({ folderURL, imageURLs });
    m_core->scanFolder(folderURL, imageURLs);
    // Every enrolled folder sends its mosaic, not only the sidebar's favourites.
    LibrarySyncCore::refreshFolderPreview(folderURL);
}

// Hands over the recorded enrollments and leaves the list empty, so each call returns only what
// came since the previous one. Nothing is recorded unless m_recordEnrollments is set.
std::vector<LibrarySyncManager::Enrollment> LibrarySyncManager::takeEnrollmentsForTesting()
{
    return std::exchange(m_enrolled, {});
}

// Starts the manager's work for this run; a second call does nothing, which keeps the account
// signal from being connected twice. accountChanged() ignores notices until this has run.
void LibrarySyncManager::activate()
{
    if (m_activated)
        return;
    m_activated = true;
    // Queued so that the slot runs later from the manager's own event loop, never inside the code
    // that emits the signal.
    connect(&CloudAccountNotifier::shared(), &CloudAccountNotifier::accountChanged, this, &LibrarySyncManager::accountChanged,
        Qt::QueuedConnection);
    resendDeferredRecords();
    refreshSharedFolders();
    QPointer<LibrarySyncManager> self(this);
    std::weak_ptr<LibrarySyncCore> core = m_core;
    // Reading the account may wait on the cloud store: off the main thread.
    DispatchQueue::global(QoS::Utility).async([self, core] {
        const auto target = core.lock();
        if (!target)
            return;
        const CloudAccountStatus account = target->engine().accountStatus();
        DispatchQueue::main().async([self, account] {
            if (!self)
                return;
            // Must come before evaluateAccount(), which names m_accountStatus in its log when sync
            // is off.
            self->noteAccountStatus(account);
            self->evaluateAccount();
        });
    });
}

void LibrarySyncManager::resendDeferredRecords()
{
    // Photos that went up without fields the server's schema refused go again in full: the schema
    // may have learned them since.
    const SchemaFieldGate::Deferred deferred = SchemaFieldGate::takeDeferred();
    if (deferred.assetIDs.isEmpty())
        return;
    QStringList names;
    for (const SchemaFieldGate::Field &field : deferred.fields)
        names.append(field.name);
    names.sort();
    log(QStringLiteral("☁️ Sync: %1 foto erano partite senza ").arg(deferred.assetIDs.size()) + names.join(QStringLiteral(", "))
        + QStringLiteral(" — le rimando adesso che lo schema puo' averle accettate"));
    m_core->store().perform([deferred](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
        for (const QUuid &asset : deferred.assetIDs) {
            // The first asset that cannot be marked ends the loop, and its error becomes the
            // result of the whole closure.
            if (auto marked = lite.addPending(deferred.pendingMask, asset); !marked)
                return marked;
        }
        return {};
    });
}

// Gives the engine the map of folders that live outside the main zone. The store is read off the
// main thread, and a failed read hands over an empty map.
void LibrarySyncManager::refreshSharedZoneFolders()
{
    std::weak_ptr<LibrarySyncCore> core = m_core;
    DispatchQueue::global(QoS::Utility).async([core] {
        const auto target = core.lock();
        if (!target)
            return;
        target->engine().setSharedZoneFolders(target->store().foldersOutsideMainZone().value_or(QHash<QUuid, QString>()));
    });
}

// Either settles on the disabled status or prepares and starts everything. Preparation comes
// first: staging is cleared and the bootstrap gate armed before launchEngines(), since engines
// already running could take photos ahead of the folders.
void LibrarySyncManager::evaluateAccount()
{
    if (!isSyncEnabled()) {
        const bool explicitChoice = Defaults::shared().contains(enabledKey);
        log(QStringLiteral("☁️ Sync: disattivata (%1)")
                .arg(explicitChoice ? QStringLiteral("spenta dall'utente")
                                    : QStringLiteral("account della libreria cloud: ") + accountReasonText(m_accountStatus)));
        publish(SyncStatus::disabled());
        return;
    }
    log(QStringLiteral("☁️ Sync: attiva — accendo il motore"));
    log(QStringLiteral("🎞 proxy neutro: %1 (build %2)")
            .arg(uploadsProxies() ? QStringLiteral("ON") : QStringLiteral("OFF (TWUploadsProxies)"),
                QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("?")
                                                                 : QCoreApplication::applicationVersion()));
    m_core->pipeline().clearStaging();
    refreshSharedZoneFolders();
    // The first sync of this installation takes every folder before any photo.
    if (const auto gate = m_core->bootstrap()) {
        gate->arm();
        gate->replayFoldersOnce();
    }
    launchEngines();
    m_core->start();
}

// Starts the engines off the main thread, then reports the account they see back to
// noteAccountStatus(). The optional step runs on the utility queue once the engine's start() has
// returned, so it must not touch the manager's own state. It does not run at all if sync is off or
// the core is gone.
void LibrarySyncManager::launchEngines(std::function<void()> then)
{
    if (!isSyncEnabled())
        return;
    QPointer<LibrarySyncManager> self(this);
    std::weak_ptr<LibrarySyncCore> core = m_core;
    DispatchQueue::global(QoS::Utility).async([self, core, then = std::move(then)] {
        const auto target = core.lock();
        if (!target)
            return;
        target->engine().start();
        const CloudAccountStatus account = target->engine().accountStatus();
        if (then)
            then();
        DispatchQueue::main().async([self, account] {
            if (self)
                self->noteAccountStatus(account);
        });
    });
}

// Records the account state and decides whether to keep trying. Available resets the wait, so the
// next outage starts again from 2 seconds. Any other state schedules a retry, but only with sync
// on, a server account set and no account change under way.
void LibrarySyncManager::noteAccountStatus(CloudAccountStatus status)
{
    if (m_accountStatus != status) {
        m_accountStatus = status;
        Q_EMIT changed();
    }
    if (status == CloudAccountStatus::Available)
        m_reconnectDelaySeconds = 0;
    else if (isSyncEnabled() && CloudAccountStore::serverAccount() && !m_followingAccount)
        scheduleReconnect();
}

void LibrarySyncManager::accountChanged()
{
    if (!m_activated)
        return;
    log(QStringLiteral("☁️ Sync: l'account della libreria cloud e' cambiato — riapro il container, azzero lo stato "
                       "locale e riaccendo i motori"));
    // Held until the core has finished following the change. Meanwhile reconnect attempts,
    // waiting-for-account reports and rescans after a local reset stand aside, as they would act
    // on a library that is being replaced.
    m_followingAccount = true;
    m_reconnectDelaySeconds = 0;
    // Cleared before the status is computed: with no finished round, restingStatus(0) no longer
    // claims that all is in place and, if nothing waits and no pause is set, goes back to scanning
    // the cloud library.
    m_lastSyncDate.reset();
    m_lastError.reset();
    publish(isSyncEnabled() ? restingStatus(0) : SyncStatus::disabled());
    // Sent even if publish() found the same status, because the last error and sync date have
    // changed too.
    Q_EMIT changed();
    QPointer<LibrarySyncManager> self(this);
    std::weak_ptr<LibrarySyncCore> core = m_core;
    m_core->followAccountChange([self, core] {
        const auto target = core.lock();
        if (!target)
            return;
        const CloudAccountStatus account = target->engine().accountStatus();
        DispatchQueue::main().async([self, account] {
            if (!self)
                return;
            // Lowered before noteAccountStatus(), which would otherwise refuse to schedule a retry
            // for an account that does not answer yet.
            self->m_followingAccount = false;
            self->noteAccountStatus(account);
            self->evaluateAccount();
            if (!isSyncEnabled())
                return;
            // The new library learns this computer's folders from the scans of this run.
            self->m_core->scanFoldersAgain(self->m_browsedFolders);
        });
    });
}

// Sets one timer for the next attempt and shows the wait. Further calls while it is pending return
// at once, so several failure reports lead to a single attempt and do not double the wait more
// than once.
void LibrarySyncManager::scheduleReconnect()
{
    if (m_reconnectScheduled)
        return;
    m_reconnectScheduled = true;
    // A stored 0 means no failed attempt yet and gives 2 seconds. Later calls double the previous
    // wait: 128 becomes 256, then 512 is cut to 300.
    m_reconnectDelaySeconds = m_reconnectDelaySeconds == 0 ? 2 : std::min(m_reconnectDelaySeconds * 2, longestReconnectWaitSeconds);
    const int wait = m_reconnectDelaySeconds;
    log(QStringLiteral("☁️ Sync: the cloud library server does not answer — trying again in %1 s").arg(wait));
    m_lastError = QStringLiteral("The cloud library server cannot be reached. Trying again in %1 s.").arg(wait);
    publish(SyncStatus::unreachable(*m_lastError));
    Q_EMIT changed();
    QPointer<LibrarySyncManager> self(this);
    DispatchQueue::main().asyncAfter(std::chrono::seconds(wait), [self] {
        if (!self)
            return;
        // Cleared before trying, so that a failed attempt can schedule the next one. If sync is
        // off or an account change is under way, the chain of attempts ends here.
        self->m_reconnectScheduled = false;
        if (!isSyncEnabled() || self->m_followingAccount)
            return;
        self->m_core->reconnect([self](CloudAccountStatus account) {
            DispatchQueue::main().async([self, account] {
                if (!self)
                    return;
                // This call keeps the chain going: an account still not available schedules the
                // next, longer wait, while an available one resets the delay before the engines
                // are restarted below.
                self->noteAccountStatus(account);
                if (account != CloudAccountStatus::Available)
                    return;
                log(QStringLiteral("☁️ Sync: the cloud library server answers again — starting the engines again"));
                self->m_lastError.reset();
                self->publish(self->restingStatus(0));
                self->restartAndSend();
                self->checkNow();
            });
        });
    });
}

// Shared folders are refreshed even with library sync off, since they do not depend on its switch.
// Only the engine's own fetch needs it on.
void LibrarySyncManager::checkNow()
{
    refreshSharedFolders();
    if (!isSyncEnabled())
        return;
    std::weak_ptr<LibrarySyncCore> core = m_core;
    DispatchQueue::global(QoS::Utility).async([core] {
        if (const auto target = core.lock())
            target->engine().fetchChanges();
    });
}

void LibrarySyncManager::noteSearchFieldsChanged(const QStringList &paths)
{
    if (isSyncEnabled())
        m_core->noteSearchFieldsChanged(paths);
}

// Stops the engines while zones are moved. Calls may nest, and each must be matched by
// resumeAfterZoneMigration().
void LibrarySyncManager::suspendForZoneMigration(const QList<CloudRecordZoneID> &zones)
{
    // Saves queued for the zones on the move would land in the old place, or create a zone the
    // move deletes; the store keeps their pending bits, so they go again once routed anew.
    QList<CloudRecordZoneID> dropped;
    for (const CloudRecordZoneID &zone : zones) {
        if (!dropped.contains(zone)) {
            dropped.append(zone);
            m_core->engine().dropZoneChanges(zone);
        }
    }
    // The old depth decides: the first call finds 0 and stops the engine, while a second finds 1
    // and has only dropped the changes of its own zones.
    if (m_maintenanceDepth++ > 0)
        return;
    m_core->setMaintenanceSuspended(true);
    m_core->engine().stop();
    publish(SyncStatus::paused());
    log(QStringLiteral("☁️ Sync: motore fermo per una migrazione di zona"));
}

void LibrarySyncManager::resumeAfterZoneMigration()
{
    const int before = m_maintenanceDepth;
    m_maintenanceDepth = std::max(0, m_maintenanceDepth - 1);
    // Only the last resume restarts. With two suspensions the first resume finds 2 and returns,
    // and the second finds 1 and goes on. The depth never falls below 0.
    if (before >= 2)
        return;
    m_core->setMaintenanceSuspended(false);
    log(QStringLiteral("☁️ Sync: migrazione finita — riaccendo il motore"));
    // The folders that moved are routed to their new zone before anything is queued again.
    m_core->engine().setSharedZoneFolders(m_core->store().foldersOutsideMainZone().value_or(QHash<QUuid, QString>()));
    if (!isSyncEnabled()) {
        publish(SyncStatus::disabled());
        return;
    }
    restartAndSend();
}

// Passes the sending step to launchEngines() instead of calling it here, so that it runs after the
// engine has started and off the main thread.
void LibrarySyncManager::restartAndSend()
{
    m_core->start();
    std::weak_ptr<LibrarySyncCore> core = m_core;
    launchEngines([core] {
        if (const auto target = core.lock())
            target->engine().sendChanges();
    });
}

// Translates one report from the core into a status, on the main queue. A report that was already
// queued when sync was switched off shows as disabled rather than bringing an old state back.
void LibrarySyncManager::applyActivity(const Activity &activity)
{
    if (!isSyncEnabled()) {
        publish(SyncStatus::disabled());
        return;
    }
    switch (activity.kind) {
    case Activity::Kind::Sending: {
        // Owed edits of shared folders count too: nothing pending in the core but 3 owed edits
        // still shows 3 uploading. A sum of 1 or more is shown even during a pause, as work under
        // way.
        const qint64 waiting = activity.pendingCount + SharedFolderParticipantService::shared().owedEditCount();
        publish(waiting >= 1 ? SyncStatus::uploading(waiting) : restingStatus(0));
        return;
    }
    case Activity::Kind::Idle: {
        // Engines that have not finished a round yet say nothing about what the cloud holds.
        if (!activity.lastSyncDate && !m_lastSyncDate)
            return;
        // Engines just made report idle with the date they knew when made; on a busy computer
        // that report may come after their first round's own: it never takes that round back.
        const bool newer = activity.lastSyncDate && (!m_lastSyncDate || *activity.lastSyncDate > *m_lastSyncDate);
        // Worked out before the error is cleared below, or a recovery that leaves the status equal
        // would go unannounced.
        const bool changedFacts = newer || m_lastError;
        if (newer)
            m_lastSyncDate = activity.lastSyncDate;
        m_lastError.reset();
        // The library answers: edits of the local copies it could not take before go now.
        SharedFolderParticipantService::shared().sendOwedEdits();
        const SyncStatus next = restingStatus(coreWaiting());
        // Sends one signal, not two: publish() emits by itself when the status differs, and the
        // other branch covers a new date or a cleared error behind an unchanged status.
        if (next != m_status)
            publish(next);
        else if (changedFacts)
            Q_EMIT changed();
        return;
    }
    case Activity::Kind::Failed:
        m_lastError = activity.message;
        publish(SyncStatus::error(activity.message));
        // The error text is kept apart from the status, so listeners are told even when publish()
        // has found the status equal.
        Q_EMIT changed();
        return;
    case Activity::Kind::Stopped:
        publish(restingStatus(0));
        return;
    case Activity::Kind::WaitingForAccount:
        // In both cases the status already says something more precise, and a sign-in message
        // would cover it.
        if (m_followingAccount || m_reconnectScheduled)
            return;
        m_lastError = QStringLiteral("The cloud library cannot be reached with this computer's account");
        publish(SyncStatus::error(QStringLiteral("Sign in to the cloud library in Settings ▸ Cloud Library")));
        Q_EMIT changed();
        // Only a server account is worth trying again on a timer. The call then replaces the
        // sign-in message with the unreachable status and its wait.
        if (CloudAccountStore::serverAccount())
            scheduleReconnect();
        return;
    case Activity::Kind::Fetching:
        return;
    case Activity::Kind::Unreachable:
        m_lastError = QStringLiteral("The cloud library cannot be reached. What is changed here waits, and goes once it answers.");
        publish(SyncStatus::unreachable(*m_lastError));
        Q_EMIT changed();
        return;
    }
}

// The count covers the core's queue alone; restingStatus() adds the owed edits. A count of 5 with
// 2 owed edits shows 7 uploading, unless a pause hides it.
void LibrarySyncManager::applyQueueReport(qint64 count, const std::optional<QString> &failure)
{
    if (failure) {
        m_lastError = failure;
        publish(SyncStatus::error(*failure));
        Q_EMIT changed();
        return;
    }
    publish(isSyncEnabled() ? restingStatus(count) : SyncStatus::disabled());
}

// Reads the list as a JSON array of strings. Data that is missing or not an array gives an empty
// list, and a single entry that is not a string voids the whole list.
QStringList LibrarySyncManager::excludedFolderPaths()
{
    const QJsonDocument document = QJsonDocument::fromJson(Defaults::shared().data(excludedKey));
    QStringList paths;
    if (!document.isArray())
        return paths;
    for (const QJsonValue &entry : document.array()) {
        if (!entry.isString())
            return {};
        paths.append(entry.toString());
    }
    return paths;
}

// Entries are stored in the standardized form that isExcluded() compares with. Duplicates go after
// that step, since two spellings may become equal only then, and sorting makes the stored text
// independent of the order given.
void LibrarySyncManager::setExcludedFolderPaths(const QStringList &paths)
{
    QStringList standardized;
    for (const QString &entry : paths)
        standardized.append(path::standardized(entry));
    standardized.removeDuplicates();
    std::sort(standardized.begin(), standardized.end());
    Defaults::shared().setValue(excludedKey,
        QJsonDocument(QJsonArray::fromStringList(standardized)).toJson(QJsonDocument::Compact));
}

// Removes the entry for exactly this folder. If a folder above it is listed, isExcluded() still
// answers true.
void LibrarySyncManager::includeFolder(const QString &folderPath)
{
    const QString standardized = path::standardized(folderPath);
    QStringList remaining = excludedFolderPaths();
    remaining.removeAll(standardized);
    setExcludedFolderPaths(remaining);
}

bool LibrarySyncManager::isPaused()
{
    return Defaults::shared().boolValue(pausedKey);
}

// Adds the check for sync being off, which the overload with a count leaves to its callers.
SyncStatus LibrarySyncManager::restingStatus() const
{
    if (!isSyncEnabled())
        return SyncStatus::disabled();
    return restingStatus(0);
}

QString LibrarySyncManager::waitingDescription() const
{
    QStringList marked;
    if (const auto rows = SyncStore::shared().pendingAssets(20)) {
        for (const auto &row : *rows)
            marked.append(QFileInfo(row.relativePath).fileName() + QStringLiteral(" (bits %1)").arg(row.pendingMask));
    }
    return QStringLiteral("staged %1, durable %2, owed edits %3; engines: [%4]; store: [%5]")
        .arg(m_core->stagedAssetCount())
        .arg(m_core->durablePending())
        .arg(SharedFolderParticipantService::shared().owedEditCount())
        .arg(m_core->engine().pendingChangeNames().join(QStringLiteral(", ")), marked.join(QStringLiteral(", ")));
}

// Takes the larger of two views of the queue, not their sum: 2 staged and 3 in the engine against
// 4 durable gives 5, not 9. Owed edits are left out because restingStatus() adds them.
qint64 LibrarySyncManager::coreWaiting() const
{
    return std::max(m_core->stagedAssetCount() + m_core->engine().pendingChangeCount(), m_core->durablePending());
}

void LibrarySyncManager::noteOwedEdits()
{
    // Only a resting or sending status carries the figure; an error or a scan says something else.
    const bool carriesFigure = m_status.kind == SyncStatus::Kind::Idle || m_status.kind == SyncStatus::Kind::Uploading
        || (m_status.kind == SyncStatus::Kind::Scanning && m_status.text == cloudLibraryName);
    if (isSyncEnabled() && carriesFigure)
        publish(restingStatus(coreWaiting()));
}

// The order of the tests sets what wins: a pause hides any waiting work, waiting work hides the
// state of the cloud, and idle is claimed only once a round has finished. The count passed in must
// not include owed edits, or they would count twice.
SyncStatus LibrarySyncManager::restingStatus(qint64 waiting) const
{
    if (isPaused())
        return SyncStatus::paused();
    waiting += SharedFolderParticipantService::shared().owedEditCount();
    if (waiting >= 1)
        return SyncStatus::uploading(waiting);
    // Nothing waits here, but nothing is known of the cloud before the engines finished a round.
    return m_lastSyncDate ? SyncStatus::idle() : SyncStatus::scanning(cloudLibraryName);
}

// Stays silent when nothing differs, so callers may publish freely. Those that also change the
// last error or the sync date emit changed() themselves.
void LibrarySyncManager::publish(const SyncStatus &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void LibrarySyncManager::pauseUploads()
{
    Defaults::shared().setValue(pausedKey, true);
    // Published outright because setEnabled(), which follows the defaults, leaves an upload or
    // folder scan showing when a pause is set.
    publish(SyncStatus::paused());
    log(QStringLiteral("☁️ Sync: invii sospesi"));
}

void LibrarySyncManager::resumeUploads()
{
    // Must be written before restingStatus(), which reads the key and would still answer paused.
    Defaults::shared().setValue(pausedKey, false);
    publish(restingStatus());
    log(QStringLiteral("☁️ Sync: invii ripresi"));
    if (!isSyncEnabled())
        return;
    restartAndSend();
}

// Runs at a change of any default, whatever its key, so it compares the wanted state with the
// status shown and acts only on a difference. Starting and stopping each depend on the Disabled
// status, which keeps unrelated changes from restarting the engines.
void LibrarySyncManager::setEnabled()
{
    const bool enabled = isSyncEnabled();
    if (enabled && m_status.kind == SyncStatus::Kind::Disabled) {
        log(QStringLiteral("☁️ Sync: accesa dalle preferenze"));
        m_loggedDisabled = false;
        publish(restingStatus(0));
        launchEngines();
        m_core->start();
        return;
    }
    if (enabled) {
        // Sync stays on here, so only the shown pause is brought into line with its key. An upload
        // or folder scan in progress is not covered by a new pause.
        if (m_status.kind == SyncStatus::Kind::Paused && !isPaused())
            publish(restingStatus(0));
        else if (isPaused() && !isBusy(m_status))
            publish(SyncStatus::paused());
        return;
    }
    if (m_status.kind != SyncStatus::Kind::Disabled) {
        log(QStringLiteral("☁️ Sync: spenta dalle preferenze — motore fermo, niente traffico"));
        m_core->stop();
        publish(SyncStatus::disabled());
    }
}

void LibrarySyncManager::refreshSharedFolders()
{
    SharedFolderParticipantService::shared().refresh();
}

// Writes the fields directly and emits even for equal values, so a test can count on the signal.
void LibrarySyncManager::setStateForTesting(const SyncStatus &status, CloudAccountStatus account,
    std::optional<QString> lastError, std::optional<QDateTime> lastSyncDate)
{
    m_status = status;
    m_accountStatus = account;
    m_lastError = std::move(lastError);
    m_lastSyncDate = std::move(lastSyncDate);
    Q_EMIT changed();
}

void LibrarySyncManager::resetForTesting()
{
    m_enrolled.clear();
    m_loggedDisabled = false;
    m_maintenanceDepth = 0;
    m_core->setMaintenanceSuspended(false);
    m_accountStatus = CloudAccountStatus::NoAccount;
    m_lastError.reset();
    m_lastSyncDate.reset();
    m_lastReceived.reset();
    m_browsedFolders.clear();
    m_followingAccount = false;
    m_reconnectDelaySeconds = 0;
    // Computed after the fields above are cleared, since it depends on the sync date: without one,
    // an enabled and unpaused manager with no owed edits rests at scanning the cloud library. No
    // signal is sent.
    m_status = restingStatus();
    if (isSyncEnabled())
        m_core->start();
    else
        m_core->stop();
}

} // namespace fq
