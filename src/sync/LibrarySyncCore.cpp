// The sync worker; see LibrarySyncCore.h.
#include "sync/LibrarySyncCore.h"

#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/hooks/LaunchHook.h"
#include "platform/inotify/DirectoryWatcher.h"
#include "platform/notifications/NotificationCenter.h"
#include "sharing/SharedRoots.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/LibraryBootstrap.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SchemaFieldGate.h"
#include "sync/SidecarEditDate.h"
#include "sync/SyncLog.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>
#include <QtCore/QVariantMap>

#include <future>

namespace fq {

using sync_detail::log;
using AssetRow = TWSyncStoreLite::AssetRow;

namespace {

// The launch's one batch of pending rows put back into the queues.
constexpr qint64 recoveryBatch = 500;
// Defaults keys for launch work that is already done. The first holds the build string of the last
// proxy backfill, so that job comes back under another build; the other two are plain flags, and
// once true their job is skipped at each later launch.
const QString proxyBackfilledBuildKey = QStringLiteral("TWProxyBackfilledBuild");
const QString deviceIdentityBackfilledKey = QStringLiteral("TWDeviceIdentityBackfilled");
const QString folderPreviewBackfilledKey = QStringLiteral("TWFolderPreviewBackfilled");

// Filled by the launch work; listed so an empty one shows in the assembled program's check.
LaunchHook<LibrarySyncCore::LevelSizes(const QString &)> g_levelSizes;
LaunchHook<CloudContainer *()> g_containerProvider;
LaunchHook<void()> g_containerReopener;
LaunchHook<void(const QString &)> g_previewRefresher;
const hookRegistry::Listed listedLevelSizes { "LibrarySyncCore::levelSizeProvider", g_levelSizes };
const hookRegistry::Listed listedContainer { "LibrarySyncCore::libraryContainerProvider", g_containerProvider };
const hookRegistry::Listed listedReopener { "LibrarySyncCore::libraryContainerReopener", g_containerReopener };
const hookRegistry::Listed listedPreviewRefresher { "LibrarySyncCore::folderPreviewRefresher", g_previewRefresher };
// Guards g_fileFacts, which setFileFacts() writes and makeSender() reads. The sender takes the
// pointer once, when it is made, so facts set after that do not reach a sender that already
// exists.
std::mutex g_fileFactsLock;
std::shared_ptr<AssetFileFacts> g_fileFacts;

// Shortens an ID for log lines: "{3f2a9c1e-77b0-...}" becomes "3F2A9C1E". Eight characters are not
// enough to tell two folders apart for certain, so the result must not serve as a key.
QString coreShortID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

void LibrarySyncCore::setLibraryContainerProvider(ContainerProvider provider)
{
    g_containerProvider.set(std::move(provider));
}

void LibrarySyncCore::setLibraryContainerReopener(std::function<void()> reopen)
{
    g_containerReopener.set(std::move(reopen));
}

// Runs the installed hook on the calling thread and does nothing when none is installed.
// followAccountChange() and reconnect() call it only after the engine controller was told to stop.
void LibrarySyncCore::reopenContainer()
{
    if (const auto *reopen = g_containerReopener.get())
        (*reopen)();
}

void LibrarySyncCore::setFolderPreviewRefresher(std::function<void(const QString &folderURL)> refresh)
{
    g_previewRefresher.set(std::move(refresh));
}

void LibrarySyncCore::refreshFolderPreview(const QString &folderURL)
{
    if (const auto *refresh = g_previewRefresher.get())
        (*refresh)(folderURL);
}

void LibrarySyncCore::setFileFacts(std::shared_ptr<AssetFileFacts> files)
{
    std::lock_guard lock(g_fileFactsLock);
    g_fileFacts = std::move(files);
}

// Only builds the parts; callbacks that need a weak pointer to the core wait for wireApplier().
// Without a pipeline in `parts`, one is made whose staging folder sits beside the database: a
// store at "/data/sync.db" gives "/data/staging".
LibrarySyncCore::LibrarySyncCore(SyncStore &store, std::shared_ptr<LibraryScanner> scanner,
    ContainerProvider container, bool automaticEngines, Parts parts)
    : m_store(store)
    , m_scanner(std::move(scanner))
    , m_container(std::move(container))
    , m_automaticEngines(automaticEngines)
    , m_queue(DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.manager"), QoS::Utility))
    , m_staging(std::make_shared<SyncStagingTable>())
    , m_pipeline(parts.pipeline
              ? std::move(parts.pipeline)
              : std::make_shared<AssetRenderPipeline>(
                    QDir(QFileInfo(store.databasePath()).path()).filePath(QStringLiteral("staging")), nullptr, &store))
    , m_bootstrap(std::move(parts.bootstrap))
    , m_applier(XMPSyncApplier::make(store, std::move(parts.applierServices)))
{
    pumpHandler = [](LibrarySyncCore &core) { core.sender().pump(); };
    // Tells which of the asked records the cloud still holds. It captures a copy of the provider
    // and not the core, so the applier can call it without reaching back into this object.
    m_applier->recordsStillThere = [container = m_container](const QList<CloudRecordID> &ids) -> CloudResult<QSet<CloudRecordID>> {
        CloudContainer *cloud = container ? container() : nullptr;
        if (!cloud)
            return cloudFailure(CloudErrorCode::NotAuthenticated, QStringLiteral("no cloud library is open"));
        const auto fetched = cloud->privateCloudDatabase().fetchRecords(ids);
        if (!fetched)
            return makeUnexpected(fetched.error());
        // Three outcomes per record: found goes into the set, UnknownItem or ZoneNotFound means
        // gone and is left out, and another error fails the whole answer. Leaving a record out
        // after a network error would make it look deleted.
        QSet<CloudRecordID> there;
        for (const CloudRecordResult &item : *fetched) {
            if (item.result)
                there.insert(item.recordID);
            else if (item.result.error().code != CloudErrorCode::UnknownItem && item.result.error().code != CloudErrorCode::ZoneNotFound)
                return makeUnexpected(item.result.error());
        }
        return there;
    };
}

LibrarySyncCore::~LibrarySyncCore()
{
    // The watches live in the shared DirectoryWatcher, which outlives this core, so each one has
    // to be handed back by its number here.
    for (const std::uint64_t watch : std::as_const(m_folderWatches))
        DirectoryWatcher::shared().unwatch(watch);
    // The send road goes before the engine controller whose callbacks it holds.
    m_sender.reset();
    m_engine.reset();
}

// Builds the core on the shared store, scanner, pipeline and bootstrap, with automatic engines on.
// The other make() takes all of these from its caller.
std::shared_ptr<LibrarySyncCore> LibrarySyncCore::make()
{
    Parts parts;
    parts.pipeline = AssetRenderPipeline::sharedPointer();
    parts.bootstrap = LibraryBootstrap::shared();
    parts.applierServices = XMPSyncApplier::launchServices();
    // The hook is looked up when the core asks for the container, not here, so a provider
    // installed after make() but before the first engine() call is still found.
    return make(SyncStore::shared(), LibraryScanner::shared(), []() -> CloudContainer * {
        const auto *provider = g_containerProvider.get();
        return provider ? (*provider)() : nullptr;
    }, true, std::move(parts));
}

std::shared_ptr<LibrarySyncCore> LibrarySyncCore::make(SyncStore &store, std::shared_ptr<LibraryScanner> scanner,
    ContainerProvider container, bool automaticEngines, Parts parts)
{
    const auto core = std::shared_ptr<LibrarySyncCore>(
        new LibrarySyncCore(store, std::move(scanner), std::move(container), automaticEngines, std::move(parts)));
    // Has to come after the shared_ptr exists: inside the constructor weak_from_this() is still
    // empty, and each callback wired there would find no core.
    core->wireApplier();
    return core;
}

void LibrarySyncCore::wireApplier()
{
    // The core owns the applier and the applier keeps these callbacks, so a strong pointer in them
    // would form a cycle and neither would ever be destroyed.
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    // A sidecar written from another computer's record changed its row: it goes up again.
    m_applier->onNeedsUpload = [weak](const QUuid &asset) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The applier may call from its own thread, while the outboxes belong to the core's serial
        // queue. The weak pointer is locked again inside, as the core can go away before the work
        // runs.
        self->m_queue.async([weak, asset] {
            if (const auto core = weak.lock()) {
                core->enqueueAsset(asset);
                core->pump();
            }
        });
    };
    // A record whose photo is not where its row says: the folder is read again before it is judged.
    m_applier->readFolderAgain = [weak](const QString &folder) {
        const auto self = weak.lock();
        return self && self->readFolderAgainAndWait(folder, std::chrono::seconds(30));
    };
    m_applier->onBatchApplied = [weak](const XMPSyncApplier::BatchReport &report) {
        const auto self = weak.lock();
        const auto received = describeReceived(report, QDateTime::currentDateTime());
        if (self && received && self->onReceived)
            self->onReceived(*received);
    };
    if (m_bootstrap) {
        // The bootstrap may be the shared one and outlive this core, so it holds the applier
        // weakly; records delivered after the core is gone are dropped.
        m_bootstrap->setDeliver([applier = std::weak_ptr<XMPSyncApplier>(m_applier)](
                                    const QList<CloudRecord> &records, CloudDatabase::Scope scope) {
            if (const auto target = applier.lock())
                target->apply(records, scope);
        });
    }
}

// Turns an apply report into the line shown to the user, or nothing when no record was written or
// kept local. With 3 written in one folder "Roma" and 1 kept, it gives the folder "Roma" and the
// text "3 updated · 1 kept local"; images from two folders give "2 folders". The folder stays
// empty when only local versions were kept.
std::optional<SyncReceived> LibrarySyncCore::describeReceived(const XMPSyncApplier::BatchReport &report, const QDateTime &at)
{
    QStringList parts;
    if (report.wrote > 0)
        parts.append(QStringLiteral("%1 updated").arg(report.wrote));
    if (report.keptLocal > 0)
        parts.append(QStringLiteral("%1 kept local").arg(report.keptLocal));
    if (parts.isEmpty())
        return std::nullopt;
    QSet<QString> folders;
    for (const QString &image : report.writtenImages)
        folders.insert(path::deletingLastComponent(path::standardized(image)));
    QString folder;
    if (folders.size() == 1)
        folder = path::lastComponent(*folders.cbegin());
    else if (folders.size() > 1)
        folder = QStringLiteral("%1 folders").arg(folders.size());
    return SyncReceived { folder, parts.join(QStringLiteral(" · ")), at };
}

// Makes the controller and its sender on first use, whichever thread asks first; others wait until
// both are ready. The helpers called inside take the controller as an argument, because calling
// engine() or sender() from within the once would deadlock on the same flag. Code that must not
// create engines tests m_engine or m_sender directly.
SyncEngineController &LibrarySyncCore::engine()
{
    std::call_once(m_engineOnce, [this] {
        CloudContainer *container = m_container ? m_container() : nullptr;
        m_engine = std::make_unique<SyncEngineController>(m_store, container, m_automaticEngines);
        m_engine->downstream = m_applier.get();
        m_engine->bootstrap = m_bootstrap;
        if (m_bootstrap)
            m_bootstrap->setContainer(container);
        // Answers true only when the gate hands back at least one field from the error's text; an
        // error that names no field gives false.
        m_engine->learnsRefusedFields = [](const CloudError &error, const CloudRecord &) {
            return !SchemaFieldGate::remember(SchemaFieldGate::parseFields(SchemaFieldGate::errorText(error))).isEmpty();
        };
        wireEngineCallbacks(*m_engine);
        makeSender(*m_engine);
    });
    return *m_engine;
}

LibrarySyncSender &LibrarySyncCore::sender()
{
    // Called for its side effect: makeSender() runs inside the same once, so m_sender is set when
    // this returns.
    engine();
    return *m_sender;
}

void LibrarySyncCore::makeSender(SyncEngineController &engine)
{
    m_sender = std::make_unique<LibrarySyncSender>(m_queue, m_store, engine, m_staging, m_pipeline, m_outboxes);
    LibrarySyncSender &sender = *m_sender;
    sender.switches.isSyncEnabled = &LibrarySyncManager::isSyncEnabled;
    sender.switches.isPaused = &LibrarySyncManager::isPaused;
    // Sends count as suspended while an account change is under way as well as during maintenance.
    // Otherwise rows of the old account could go up in the time between the change and the wipe of
    // the store.
    sender.switches.isSuspended = [this] { return maintenanceSuspended() || m_resettingForAccount; };
    sender.switches.uploadsProxies = &LibrarySyncManager::uploadsProxies;
    {
        std::lock_guard lock(g_fileFactsLock);
        if (g_fileFacts)
            sender.files = g_fileFacts;
    }
    // The sender lives on the core's queue and dies with the core: it may call back into it.
    sender.deviceID = [this] { return deviceID(); };
    sender.hostName = &LibrarySyncCore::deviceName;
    sender.startEngines = [this] { startEngines(); };
    // The durable count is copied before the report, because reportQueue() reads it from
    // m_durablePending and would otherwise show the previous number.
    sender.reportQueue = [this] {
        m_durablePending = m_sender->durablePending();
        reportQueue();
    };
    sender.wireEngineCallbacks();
}

// Starts the engines on a global queue, then comes back to the core's queue to tell the sender.
// The sender hears of it in both cases, also when the account reset kept the engines from
// starting.
void LibrarySyncCore::startEngines()
{
    // Starting reads the account and may wait on the cloud store: off the core's queue.
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    DispatchQueue::global(QoS::Utility).async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Asked for just before an account change: the engines come once the old state is gone.
        if (!self->m_resettingForAccount)
            self->engine().start();
        self->m_queue.async([weak] {
            if (const auto core = weak.lock())
                core->sender().enginesDidStart();
        });
    });
}

void LibrarySyncCore::wireEngineCallbacks(SyncEngineController &engine)
{
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    engine.onActivityChanged = [weak](const Activity &activity) {
        if (const auto self = weak.lock(); self && self->onActivity)
            self->onActivity(activity);
    };
    engine.onFolderSaved = [](const QUuid &folder) {
        log(QStringLiteral("☁️ Sync: cartella ") + coreShortID(folder) + QStringLiteral(" pubblicata"));
    };
    engine.onAccountSignedOut = [weak] {
        if (const auto self = weak.lock()) {
            // Raised at once, on the calling thread, and not in the queued block: from here until
            // the wipe has run, startEngines() does not start and the sender's isSuspended switch
            // answers true.
            self->m_resettingForAccount = true;
            self->m_queue.async([weak] {
                const auto core = weak.lock();
                if (!core)
                    return;
                // The reset comes before the callback, so whoever listens finds the store already
                // reset and the queues empty.
                core->resetAfterSignOut();
                if (core->onLocalStateReset)
                    core->onLocalStateReset();
            });
        }
    };
}

// --- lifecycle ---

void LibrarySyncCore::start()
{
    m_running = true;
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    // Returns to the caller at once; the recovery runs on the core's queue, where the outboxes it
    // fills are used.
    m_queue.async([weak] {
        if (const auto self = weak.lock())
            self->recover();
    });
}

// Stops the engines and clears staged data on the calling thread, then empties the queues on the
// core's own queue. m_engine is tested directly, since engine() would build a controller only to
// stop it. The rows' pending bits stay in the store, where recover() finds them at the next start.
void LibrarySyncCore::stop()
{
    m_running = false;
    if (m_engine)
        m_engine->stop();
    m_staging->clearAll();
    m_pipeline->clearStaging();
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_queue.async([weak] {
        if (const auto self = weak.lock())
            self->clearQueues();
    });
}

// Moves the core to another cloud account in a fixed order: hold sends, stop the engines, open the
// new container, then wipe local state on the core's queue. `done` runs on that queue after the
// wipe, and is not called if the core goes away first.
void LibrarySyncCore::followAccountChange(std::function<void()> done)
{
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    // Stopping waits for requests in flight: off the core's queue, whose work they may wait for.
    DispatchQueue::global(QoS::Utility).async([weak, done = std::move(done)] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_resettingForAccount = true;
        self->engine().stop();
        self->reopenContainer();
        self->m_queue.async([weak, done] {
            const auto core = weak.lock();
            if (!core)
                return;
            core->resetAfterSignOut();
            if (done)
                done();
        });
    });
}

// Stops the engines, reopens the container and reports the account's status, but unlike
// followAccountChange() it leaves the store and the queues alone. `done` runs on a global utility
// queue, so a caller with a user interface must switch to the main thread itself.
void LibrarySyncCore::reconnect(std::function<void(CloudAccountStatus)> done)
{
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    DispatchQueue::global(QoS::Utility).async([weak, done = std::move(done)] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->engine().stop();
        self->reopenContainer();
        const CloudAccountStatus status = self->engine().accountStatus();
        if (done)
            done(status);
    });
}

// The launch work, run on the core's queue: backfills first, then up to 500 pending rows go back
// into the queues, then folders are declared and sending starts. With sync off or a store that
// does not open it stops before touching anything.
void LibrarySyncCore::recover()
{
    if (!LibrarySyncManager::isSyncEnabled())
        return;
    if (const auto opened = m_store.openIfNeeded(); !opened) {
        reportQueue(QStringLiteral("The cloud library's database on this computer cannot be opened (%1).")
                        .arg(opened.error().description()));
        return;
    }
    const QList<TWSyncStoreLite::FolderRow> folders = m_store.allFolders().value_or(QList<TWSyncStoreLite::FolderRow>());
    // Runs before the pending rows are read, so proxy bits added here can already be part of this
    // launch's batch.
    backfillProxies(folders);
    refreshFolderMosaics(folders);

    // The queues start empty at every launch: refill them from what the store still has pending.
    const qint64 mask = LibrarySyncManager::assetWorkMask();
    const QList<AssetRow> rows = m_store.pendingAssets(recoveryBatch).value_or(QList<AssetRow>());
    QSet<QUuid> resumedFolders;
    qint64 settled = 0, searchOnly = 0, resumed = 0;
    for (const AssetRow &row : rows) {
        // Keeps only the bits this computer currently uploads. The result picks the road: nothing
        // left settles the row, search fields alone go to the search queue, and everything else
        // goes to the asset queue. A row with search fields and another wanted bit fails the
        // equality test and takes the last road.
        const qint64 work = row.pendingMask & mask;
        if (work == 0) {
            // Only bits no upload answers for (the sidecar, a proxy that is not sent): settle them.
            const QUuid assetID = row.assetID;
            m_store.perform([assetID](TWSyncStoreLite &lite) {
                return lite.clearPending(TWSyncStoreLite::Pending::proxy | TWSyncStoreLite::Pending::sidecar, assetID);
            });
            ++settled;
        } else if (work == TWSyncStoreLite::Pending::searchFields) {
            // The index is the set that tells quickly whether an asset is queued, the outbox is
            // the list that keeps the order. They must change together, or an asset is queued
            // twice or shut out.
            if (!m_outboxes.searchOutboxIndex.contains(row.assetID)) {
                m_outboxes.searchOutboxIndex.insert(row.assetID);
                m_outboxes.searchOutbox.append(row.assetID);
            }
            resumedFolders.insert(row.folderID);
            ++searchOnly;
        } else {
            enqueueAsset(row.assetID);
            resumedFolders.insert(row.folderID);
            ++resumed;
        }
    }
    if (settled > 0)
        log(QStringLiteral("☁️ Sync: %1 debiti orfani (xmp/proxy) saldati dal recupero").arg(settled));
    if (searchOnly > 0)
        log(QStringLiteral("☁️ Sync ⇧ parole di ricerca: %1 asset ripresi dal recupero, in coda a bassa priorita'").arg(searchOnly));
    // The set holds each folder once, however many of its photos were resumed. A folder the store
    // cannot read or no longer has is passed over.
    for (const QUuid &folderID : std::as_const(resumedFolders)) {
        if (const auto row = m_store.folder(folderID); row && *row)
            declareFolder(**row);
    }

    // Declares each known folder once so that its record carries this computer's identity. The
    // flag is written after the loop, so a launch that ends halfway starts over next time.
    if (!Defaults::shared().boolValue(deviceIdentityBackfilledKey)) {
        for (const TWSyncStoreLite::FolderRow &folder : folders)
            declareFolder(folder);
        Defaults::shared().setValue(deviceIdentityBackfilledKey, true);
        log(QStringLiteral("☁️ Sync: %1 cartelle ridichiarate come «%2»").arg(folders.size()).arg(deviceName()));
    }

    if (resumed > 0) {
        log(QStringLiteral("☁️ Sync: %1 foto e %2 cartelle ancora da mandare, riprese dal database locale")
                .arg(resumed)
                .arg(resumedFolders.size()));
        pump();
        return;
    }
    reportQueue();
}

void LibrarySyncCore::backfillProxies(const QList<TWSyncStoreLite::FolderRow> &folders)
{
    // Once per build: photos already in the library whose proxy never went up get it queued.
    const QString build = buildNumber();
    // With proxies switched off the build is not recorded, so the backfill still runs at the first
    // launch after they are switched on.
    if (!LibrarySyncManager::uploadsProxies() || Defaults::shared().string(proxyBackfilledBuildKey) == build)
        return;
    qint64 count = 0;
    for (const TWSyncStoreLite::FolderRow &folder : folders) {
        if (TWSchema::isSharedZoneName(folder.zoneName))
            continue;
        const QList<AssetRow> rows = m_store.assetsInFolder(folder.folderID).value_or(QList<AssetRow>());
        for (const AssetRow &row : rows) {
            // Only whether a proxy was ever sent counts here, not whether it is up to date; a
            // changed file gets its proxy bit from the scan or from realignRow().
            if (row.proxyUploadedForMtime)
                continue;
            const QUuid assetID = row.assetID;
            m_store.perform([assetID](TWSyncStoreLite &lite) {
                return lite.addPending(TWSyncStoreLite::Pending::proxy, assetID);
            });
            ++count;
        }
    }
    // Written only after the loop over the folders, so an interrupted backfill is repeated in full
    // at the next launch.
    Defaults::shared().setValue(proxyBackfilledBuildKey, build);
    log(QStringLiteral("☁️ Sync: anteprime neutre riaccese per %1 foto gia' in libreria").arg(count));
}

void LibrarySyncCore::refreshFolderMosaics(const QList<TWSyncStoreLite::FolderRow> &folders)
{
    // Once: the mosaics composed before folders sent theirs are staged now. Every launch: each
    // folder's mosaic is composed again where its photos changed, and a new one goes up by itself.
    const bool backfilled = Defaults::shared().boolValue(folderPreviewBackfilledKey);
    qint64 restaged = 0;
    for (const TWSyncStoreLite::FolderRow &folder : folders) {
        if (!backfilled) {
            // Only a mosaic whose file is really on disk is queued; for the others, the refresh
            // below is what gets one composed.
            const auto mosaic = sender().files->folderMosaic(path::standardized(folder.macPath));
            if (mosaic && QFileInfo::exists(*mosaic)) {
                sender().queueFolderMosaic(folder.macPath);
                ++restaged;
            }
        }
        refreshFolderPreview(folder.macPath);
    }
    if (backfilled)
        return;
    Defaults::shared().setValue(folderPreviewBackfilledKey, true);
    log(QStringLiteral("☁️ Sync: cache totale dei mosaici — %1 gia' pronti ristagiati, ").arg(restaged)
        + QStringLiteral("gli altri si compongono e salgono da soli"));
}

// Forgets all that belongs to the old account. Must run on the core's queue, as both callers do,
// because it empties the outboxes. The resetting flag goes down last, so nothing is sent while old
// state is still in memory.
void LibrarySyncCore::resetAfterSignOut()
{
    if (const auto reset = m_store.resetAll())
        log(QStringLiteral("☁️ Sync: database locale azzerato dopo il cambio di account della libreria cloud"));
    else
        log(QStringLiteral("☁️ Sync: azzeramento fallito — ") + reset.error().description());
    // The emptied store makes a new device UUID: forget the old one, or this computer's own
    // records would look foreign.
    m_cachedDeviceID.reset();
    m_staging->clearAll();
    m_pipeline->clearStaging();
    clearQueues();
    m_resettingForAccount = false;
}

QString LibrarySyncCore::deviceName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("?") : name;
}

// Gives "?" when the application has no version set. That string equals itself at the next launch,
// so even then the proxy backfill runs once and not at each start.
QString LibrarySyncCore::buildNumber()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

// Tests m_sender itself and does not call sender(), which would make the engines just to empty
// them. Without a sender only the plain send queues exist, and those are cleared directly.
void LibrarySyncCore::clearQueues()
{
    // The send road's bookkeeping (what is rendering, what the records in flight carry) goes too.
    if (m_sender)
        m_sender->clear();
    else
        m_outboxes.clearSends();
}

// --- queues ---

void LibrarySyncCore::enqueueAsset(const QUuid &assetID)
{
    m_outboxes.enqueueAsset(assetID);
}

// Queues an asset's history once: an ID already waiting is ignored and keeps its place in the
// list. Index and list change together, as for the search queue.
void LibrarySyncCore::enqueueHistory(const QUuid &assetID)
{
    if (m_outboxes.historyOutboxIndex.contains(assetID))
        return;
    m_outboxes.historyOutboxIndex.insert(assetID);
    m_outboxes.historyOutbox.append(assetID);
}

// The single gate before sending. When maintenance or the sync switch blocks it, the waiting count
// is still reported, so the display does not go stale.
void LibrarySyncCore::pump()
{
    // With sync off nothing is sent, and the engines are not even made.
    if (pumpHandler && !maintenanceSuspended() && LibrarySyncManager::isSyncEnabled()) {
        pumpHandler(*this);
        return;
    }
    reportQueue();
}

void LibrarySyncCore::reportQueue(const std::optional<QString> &failure)
{
    if (!onQueueChanged)
        return;
    // A photo can be queued here and pending in the store at once, so the larger number is taken
    // and not the sum. With 3 queued, 2 staged and 40 pending in the store it reports 40; with 12
    // queued, none staged and 4 in the store it reports 12.
    const qint64 waiting = std::max<qint64>(m_outboxes.outbox.size() + stagedAssetCount(), m_durablePending.load());
    onQueueChanged(waiting, failure);
}

std::optional<TWFolderRecord> LibrarySyncCore::stagedFolder(const QUuid &folderID) const
{
    const auto entry = m_staging->folder(folderID);
    return entry ? std::optional<TWFolderRecord>(entry->value) : std::nullopt;
}

qint64 LibrarySyncCore::stagedAssetCount() const
{
    return m_staging->assetCount();
}

// Has its own lock so that it can be set from another thread than the core's queue. Lifting the
// suspension does not start sending; someone has to call pump() afterwards.
void LibrarySyncCore::setMaintenanceSuspended(bool suspended)
{
    std::lock_guard lock(m_maintenanceLock);
    m_maintenanceSuspended = suspended;
}

bool LibrarySyncCore::maintenanceSuspended() const
{
    std::lock_guard lock(m_maintenanceLock);
    return m_maintenanceSuspended;
}

// --- identity ---

std::optional<QString> LibrarySyncCore::deviceID()
{
    // Remembered after the first success, while a failed read is not, so the next call asks the
    // store again. resetAfterSignOut() has to clear this value because the reset store gets a new
    // UUID.
    if (m_cachedDeviceID)
        return m_cachedDeviceID;
    const auto uuid = m_store.deviceUUID();
    if (!uuid)
        return std::nullopt;
    m_cachedDeviceID = uuid->toString(QUuid::WithoutBraces).toUpper();
    return m_cachedDeviceID;
}

std::optional<AssetRow> LibrarySyncCore::assetRowForFile(const QString &fileURL)
{
    // The folder is looked up by its real path, so symbolic links in it are resolved; the file's
    // own name is kept as given. If "/pics" links to "/data", then "/pics/Roma/a.jpg" is searched
    // as "a.jpg" in "/data/Roma".
    const QString folderPath = path::resolvingSymlinks(path::standardized(path::deletingLastComponent(fileURL)));
    const auto folder = m_store.folderForMacPath(folderPath);
    if (!folder || !*folder)
        return std::nullopt;
    const QString name = path::lastComponent(fileURL);
    const auto row = m_store.withLite<std::optional<AssetRow>>(
        [&](TWSyncStoreLite &lite) { return lite.assetAtPath(folderPath, name); });
    if (!row)
        return std::nullopt;
    return *row;
}

std::optional<QString> LibrarySyncCore::sidecarURL(const QString &imageURL) const
{
    return m_scanner->sidecarURL(imageURL);
}

// --- scans ---

void LibrarySyncCore::scanFolder(const QString &folderURL, const QStringList &imageURLs)
{
    // Only the folder being browsed matters, so a new scan cancels the one before. The old result
    // arrives as cancelled and applyScanDelta() drops it silently. Each scan gets a new token, as
    // a cancelled one cannot be set back.
    if (m_activeScan)
        m_activeScan->cancel();
    m_activeScan = std::make_shared<LibraryScanner::Cancellation>();
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_scanner->scan(folderURL, imageURLs, false, m_activeScan,
        [weak, folderURL](LibraryScanner::ScanResult result) {
            const auto self = weak.lock();
            if (!self)
                return;
            // The scanner calls back on its own queue; the delta is applied on the core's queue
            // because it changes the outboxes.
            self->m_queue.async([weak, folderURL, result = std::move(result)] {
                if (const auto core = weak.lock())
                    core->applyScanDelta(result, folderURL);
            });
        });
}

void LibrarySyncCore::scanBesideBrowsing(const QString &folderURL, const QStringList &imageURLs, std::function<void()> applied)
{
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    // Has a cancellation token of its own, so this scan neither cancels the browsing scan nor is
    // cancelled when the user opens another folder.
    m_scanner->scan(folderURL, imageURLs, false, std::make_shared<LibraryScanner::Cancellation>(),
        [weak, folderURL, applied = std::move(applied)](LibraryScanner::ScanResult result) {
            const auto self = weak.lock();
            // `applied` is called even when the core is gone, and below also when the scan failed,
            // so that a caller waiting on it is released.
            if (!self) {
                if (applied)
                    applied();
                return;
            }
            self->m_queue.async([weak, folderURL, applied, result = std::move(result)] {
                if (const auto core = weak.lock())
                    core->applyScanDelta(result, folderURL);
                if (applied)
                    applied();
            });
        });
}

void LibrarySyncCore::scanFoldersAgain(const QHash<QString, QStringList> &folders)
{
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder)
        scanBesideBrowsing(folder.key(), folder.value(), {});
}

// True means the result was handled before the deadline, not that the scan succeeded. It must not
// be called on the core's queue: that queue is serial, so the work waited for could not run and
// the call would always time out.
bool LibrarySyncCore::scanFolderAndWait(const QString &folderURL, const QStringList &imageURLs, std::chrono::milliseconds deadline)
{
    // Shared with the callback because the scan may finish after the deadline, when this function
    // has already returned and a local promise would be gone.
    auto applied = std::make_shared<std::promise<void>>();
    std::future<void> done = applied->get_future();
    scanBesideBrowsing(folderURL, imageURLs, [applied] { applied->set_value(); });
    return done.wait_for(deadline) == std::future_status::ready;
}

// Takes a finished scan through to the upload: store first, then the folder watch and the notice
// to the interface, then the shared zone, then the queues. Runs on the core's queue. Each early
// return except the one for a cancelled scan reports the queue, with the error if there is one.
void LibrarySyncCore::applyScanDelta(const LibraryScanner::ScanResult &result, const QString &folderURL)
{
    const QString folderName = path::lastComponent(path::standardized(folderURL));
    if (!result) {
        if (result.error().cancelled)
            return;
        log(QStringLiteral("☁️ Sync: scansione di %1 fallita — %2").arg(folderName, result.error().description()));
        reportQueue(result.error().description());
        return;
    }
    const ScanDelta &delta = *result;
    // A disk that is not mounted is no sign that its photos were deleted, so nothing is written or
    // queued.
    if (delta.rootUnavailable) {
        reportQueue();
        return;
    }
    // The store is written before anything is queued. If writing fails no upload starts, so the
    // cloud does not get ahead of the local rows.
    const auto written = m_store.persistScanDelta(delta);
    if (!written) {
        log(QStringLiteral("☁️ Sync: delta di %1 non scritto — %2").arg(folderName, written.error().description()));
        reportQueue(written.error().description());
        return;
    }
    watchLibraryFolder(delta.folder.macPath);
    const SyncStore::PersistSummary &summary = *written;
    log(QStringLiteral("☁️ Sync %1: applicati %2%3")
            .arg(folderName, summary.description(),
                summary.folderIsNew ? QStringLiteral(" (cartella nuova)") : QString()));
    const QVariantMap info { { QStringLiteral("folder"), folderName },
        { QStringLiteral("summary"), summary.description() } };
    DispatchQueue::main().async([info] {
        NotificationCenter::defaultCenter().post(QStringLiteral("TWSyncDeltaApplied"), nullptr, info);
    });
    // Comes after the rows are stored, because it looks up the folder's own row, and before
    // declareFolder(), so that the engine knows the zone when the folder is queued.
    inheritSharedZone(delta.folder);

    const qint64 changed = summary.addedCount + summary.contentCount + summary.movedCount + summary.sidecarCount;
    if (changed == 0 && summary.deletedCount == 0 && !summary.folderIsNew) {
        reportQueue();
        return;
    }
    declareFolder(delta.folder);
    for (const ScanDeletion &deletion : delta.deleted)
        m_outboxes.deleteOutbox.append({ deletion.assetID, delta.folder.folderID });
    // Only rows whose record must go up are queued here. Rows that carry other pending bits alone
    // are not put in the asset queue by this loop.
    for (const ScanEntry &entry : delta.entries) {
        if (entry.row.pendingMask & TWSyncStoreLite::Pending::record)
            enqueueAsset(entry.row.assetID);
    }
    pump();
}

void LibrarySyncCore::declareFolder(const TWSyncStoreLite::FolderRow &folder)
{
    sender().declareFolder(folder);
}

// Puts a folder that lies inside a shared one into the same cloud zone. The lambda has three
// results: an error, an empty value when there is nothing to change, or the zone that was written,
// which the engine is then told about.
void LibrarySyncCore::inheritSharedZone(const TWSyncStoreLite::FolderRow &folder)
{
    // Read and written in one turn of the store's queue, through which Stop Sharing moves the tree
    // home: a share read before its root came home is never written after.
    using Joined = std::optional<QString>;
    const auto joined = m_store.withLite<Joined>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<Joined> {
        const auto shared = lite.enclosingSharedFolder(folder);
        const auto current = lite.folder(folder.folderID);
        if (!shared || !*shared || !current || !*current)
            return Joined();
        const QString zone = (*shared)->zoneName;
        // A folder already in a shared zone keeps it, even when the enclosing folder's zone is
        // another one; only a folder outside the shared zones is moved.
        if ((*current)->zoneName == zone || TWSchema::isSharedZoneName((*current)->zoneName))
            return Joined();
        if (auto set = lite.setFolderZone(zone, folder.folderID); !set)
            return makeUnexpected(set.error());
        return Joined(zone);
    });
    if (!joined) {
        log(QStringLiteral("⚠️ SHARE: zona condivisa non ereditata — ") + joined.error().description());
        return;
    }
    if (!*joined)
        return;
    const QString zone = **joined;
    engine().setZoneForFolder(zone, folder.folderID);
    log(QStringLiteral("🤝 SHARE: “%1” nasce dentro una cartella condivisa — i suoi record vanno in %2")
            .arg(path::lastComponent(folder.macPath), zone));
}

// --- disk changes ---

void LibrarySyncCore::noteDiskChange(const QString &fileURL)
{
    gatherNote(fileURL, &LibrarySyncCore::m_pendingNotes, &LibrarySyncCore::m_noteFlushScheduled, &LibrarySyncCore::flushDiskNotes);
}

// Collects notes and flushes them together. The first note starts the delay and later ones join it
// without extending it, so a steady stream of changes still gets flushed. The member pointers let
// one routine serve several sets, each with its own flag and flush. Everything runs on the core's
// queue, so set and flag need no lock.
void LibrarySyncCore::gatherNote(
    const QString &note, QSet<QString> LibrarySyncCore::*pending, bool LibrarySyncCore::*scheduled, void (LibrarySyncCore::*flush)())
{
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_queue.async([weak, note, pending, scheduled, flush] {
        const auto self = weak.lock();
        if (!self)
            return;
        ((*self).*pending).insert(note);
        if ((*self).*scheduled)
            return;
        (*self).*scheduled = true;
        self->m_queue.asyncAfter(self->m_noteDelay, [weak, scheduled, flush] {
            if (const auto core = weak.lock()) {
                (*core).*scheduled = false;
                ((*core).*flush)();
            }
        });
    });
}

void LibrarySyncCore::flushDiskNotes()
{
    // The set is taken out whole, so notes that arrive later start a new round. With sync off the
    // notes are dropped and not kept for later.
    const QSet<QString> notes = std::exchange(m_pendingNotes, {});
    if (notes.isEmpty() || !LibrarySyncManager::isSyncEnabled())
        return;
    qint64 realigned = 0;
    QSet<QString> photos;
    for (const QString &note : notes) {
        // Sidecar notes are turned into the photos they describe. As `photos` is a set, a note for
        // "a.jpg" and one for "a.jpg.xmp" lead to a single check of that photo.
        if (path::extension(note).toLower() == QLatin1String("xmp"))
            photos.unite(photosOfSidecar(note));
        else
            photos.insert(note);
    }
    for (const QString &photo : std::as_const(photos)) {
        // A file without a row is passed over here; rows for new files come from a folder scan.
        const std::optional<AssetRow> row = assetRowForFile(photo);
        if (row && realignRow(*row, photo))
            ++realigned;
    }
    if (realigned == 0) {
        log(QStringLiteral("☁️ Sync: %1 avvisi dal disco, niente di nuovo da mandare").arg(notes.size()));
        return;
    }
    log(QStringLiteral("☁️ Sync: %1 foto riallineate dopo modifiche sul disco").arg(realigned));
    pump();
}

QSet<QString> LibrarySyncCore::photosOfSidecar(const QString &sidecarURL)
{
    // "IMG.JPG.xmp" names its image; "IMG.xmp" is shared by every image called IMG (a raw file
    // and its JPEG).
    QSet<QString> photos;
    // Removing the last extension turns "IMG.JPG.xmp" into "IMG.JPG", which is a file and the only
    // answer. "IMG.xmp" becomes "IMG", normally no file, so the siblings are searched. Only the
    // name is used, so this also works for a sidecar that was just deleted.
    const QString named = path::deletingExtension(sidecarURL);
    if (QFileInfo(named).isFile()) {
        photos.insert(named);
        return photos;
    }
    const QFileInfo sidecar(sidecarURL);
    const QFileInfoList siblings = sidecar.dir().entryInfoList(QDir::Files);
    for (const QFileInfo &sibling : siblings) {
        // Compares names without their last extension: "IMG.CR2" and "IMG.JPG" both match
        // "IMG.xmp", while "IMG.edit.jpg" does not. Base names must match in case; the sidecar
        // itself is left out by its suffix.
        if (sibling.completeBaseName() == sidecar.completeBaseName() && sibling.suffix().toLower() != QLatin1String("xmp"))
            photos.insert(path::appending(path::deletingLastComponent(sidecarURL), sibling.fileName()));
    }
    return photos;
}

// Compares one row with the photo and sidecar on disk, and writes and queues it if either differs.
// Pending bits are added to those the row already has, so earlier unsent work is kept. True only
// when the new row was stored; a photo that cannot be read skips the file part, but its sidecar is
// still compared.
bool LibrarySyncCore::realignRow(const AssetRow &row, const QString &photoURL)
{
    AssetRow copy = row;
    bool fileChanged = false;
    if (const auto stamp = LibraryScanner::fileStamp(photoURL)) {
        // The store keeps milliseconds and the disk nanoseconds, so less than one millisecond
        // apart counts as the same time. A stored time ending in 123 ms becomes 123,000,000 ns; a
        // disk time ending in 123,456,789 ns is 456,789 away and unchanged, one ending in
        // 124,000,000 ns is changed.
        const qint64 storedNs = row.fileModifiedAt.isValid() ? row.fileModifiedAt.toMSecsSinceEpoch() * 1'000'000 : 0;
        const bool same = stamp->size == row.byteSize && row.fileModifiedAt.isValid()
            && std::abs(stamp->modifiedNs - storedNs) < 1'000'000;
        if (!same) {
            fileChanged = true;
            copy.byteSize = stamp->size;
            copy.fileModifiedAt = stamp->modified;
            copy.pendingMask |= TWSyncStoreLite::Pending::record;
            const auto print = LibraryScanner::fingerprint(photoURL, stamp->size);
            // A new time or size alone sends only the record. Thumbnails, and the proxy if proxies
            // are sent, are needed again only when the fingerprint differs, so merely touching a
            // file does not upload its images again.
            if (print && *print != row.fingerprint) {
                copy.fingerprint = *print;
                copy.pendingMask |= TWSyncStoreLite::Pending::thumbnails
                    | (LibrarySyncManager::uploadsProxies() ? TWSyncStoreLite::Pending::proxy : 0);
                copy.thumbTiersUploaded = 0;
            }
        }
    }
    std::optional<TWXMPDocument> sidecar;
    const std::optional<QString> sidecarFile = sidecarURL(photoURL);
    if (sidecarFile) {
        if (const auto text = TWXMPDocument::readText(*sidecarFile))
            sidecar.emplace(*text);
    }
    // Without a readable sidecar the digest is empty. A sidecar that was removed therefore differs
    // from the stored digest and counts as a change.
    const QString digest = sidecar ? sidecar->digest() : QString();
    if (digest == row.xmpDigest && !fileChanged)
        return false;
    if (digest != row.xmpDigest) {
        copy.xmpDigest = digest;
        copy.xmpModifiedAt.reset();
        if (sidecar)
            copy.xmpModifiedAt = sidecarEditDate(*sidecar, *sidecarFile);
        // A changed sidecar asks for new thumbnails but not for a new proxy; only changed file
        // content raises that bit above.
        copy.pendingMask |= TWSyncStoreLite::Pending::record | TWSyncStoreLite::Pending::thumbnails
            | TWSyncStoreLite::Pending::sidecar;
        copy.thumbTiersUploaded = 0;
    }
    if (const auto written = m_store.upsertAsset(copy); !written) {
        log(QStringLiteral("☁️ Sync: riga non aggiornata (%1) — %2")
                .arg(path::lastComponent(photoURL), written.error().description()));
        return false;
    }
    enqueueAsset(row.assetID);
    return true;
}

// --- folder mosaics ---

void LibrarySyncCore::noteFolderPreview(const QString &folderPath)
{
    // Checked before going to the queue because sender() would create the engines, which must not
    // happen while sync is off.
    if (!LibrarySyncManager::isSyncEnabled())
        return;
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_queue.async([weak, folderPath] {
        if (const auto self = weak.lock())
            self->sender().noteFolderPreview(folderPath);
    });
}

// --- search fields ---

void LibrarySyncCore::noteSearchFieldsChanged(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_queue.async([weak, paths] {
        if (const auto self = weak.lock())
            self->queueSearchFields(paths);
    });
}

void LibrarySyncCore::queueSearchFields(const QStringList &paths)
{
    if (!LibrarySyncManager::isSyncEnabled())
        return;
    qint64 counted = 0;
    for (const QString &file : paths) {
        // Received shared folders answer for their own photos.
        if (isInsideSharedRoots(file))
            continue;
        const std::optional<AssetRow> row = assetRowForFile(file);
        if (!row)
            continue;
        const QUuid assetID = row->assetID;
        // The bit is stored before the asset is queued, so if the program ends before the upload,
        // recover() finds the row and puts it back into the search queue.
        m_store.perform([assetID](TWSyncStoreLite &lite) {
            return lite.addPending(TWSyncStoreLite::Pending::searchFields, assetID);
        });
        if (!m_outboxes.searchOutboxIndex.contains(assetID)) {
            m_outboxes.searchOutboxIndex.insert(assetID);
            m_outboxes.searchOutbox.append(assetID);
        }
        ++counted;
    }
    if (counted > 0)
        pump();
}

// --- storage estimate ---

void LibrarySyncCore::estimateStorage(EstimateCompletion completion)
{
    // The count walks all rows of all folders, so it runs on the core's queue and the answer is
    // delivered on the main thread. If the core is gone by then, `completion` is not called.
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_queue.async([weak, completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self)
            return;
        const SyncStorageEstimate estimate = self->computeStorageEstimate();
        DispatchQueue::main().async([completion, estimate] { completion(estimate); });
    });
}

void LibrarySyncCore::setLevelSizeProvider(LevelSizeProvider provider)
{
    g_levelSizes.set(std::move(provider));
}

SyncStorageEstimate LibrarySyncCore::computeStorageEstimate()
{
    // A thumbnail size counts with the bytes the library took, which the store keeps since they
    // were sent; one sent before that is weighed by its level file here, which may have been made
    // again since. A preview is rendered for the upload and not kept, so previews are counted,
    // never weighed.
    LevelSizeProvider levelSizes;
    if (const auto *provider = g_levelSizes.get())
        levelSizes = *provider;
    const bool sendsProxies = LibrarySyncManager::uploadsProxies();

    SyncStorageEstimate estimate;
    const auto folders = m_store.allFolders().value_or(QList<TWSyncStoreLite::FolderRow>());
    estimate.folders = folders.size();
    qint64 pendingTierBytes = 0;
    for (const TWSyncStoreLite::FolderRow &folder : folders) {
        const QList<AssetRow> rows = m_store.assetsInFolder(folder.folderID).value_or(QList<AssetRow>());
        estimate.assets += rows.size();
        for (const AssetRow &row : rows) {
            estimate.originalsBytes += row.byteSize;
            // Without a provider all sizes are zero. Sent sizes then count only by the bytes the
            // store recorded, and nothing is predicted for pending ones.
            const LevelSizes sizes = levelSizes ? levelSizes(path::appending(row.rootPath, row.relativePath)) : LevelSizes {};
            if (row.proxyUploadedForMtime)
                ++estimate.uploadedProxies;
            else if (sendsProxies && (row.pendingMask & TWSyncStoreLite::Pending::proxy))
                ++estimate.pendingProxies;
            qint64 sent = 0;
            if (row.thumbUploadedForMtime) {
                ++estimate.uploadedThumbs;
                // A row whose thumbnails were sent but which names no sizes is counted as having
                // sent the 512 size alone.
                sent = row.thumbTiersUploaded == 0 ? TWSyncStoreLite::ThumbTier::tier512 : row.thumbTiersUploaded;
            }
            const bool thumbnailsPending = (row.pendingMask & TWSyncStoreLite::Pending::thumbnails) != 0;
            for (std::size_t tier = 0; tier < 4; ++tier) {
                // The bit position is also the index into both size arrays: a mask of 5, binary
                // 101, means sizes 0 and 2 were sent. A sent size never enters the pending sum,
                // even when thumbnails are due again, so its bytes are not counted twice.
                const bool wasSent = sent & (qint64(1) << tier);
                if (wasSent) {
                    ++estimate.uploadedTiers;
                    // The recorded bytes win, then the local level file, then nothing. With no
                    // record and a 40,000 byte local file, 40,000 is added and the size is marked
                    // as measured here; with neither, only the unmeasured count grows, so the
                    // total can be too low.
                    if (row.thumbTierBytes[tier] > 0) {
                        estimate.estimatedCloudBytes += row.thumbTierBytes[tier];
                    } else if (sizes[tier] > 0) {
                        estimate.estimatedCloudBytes += sizes[tier];
                        ++estimate.measuredHereTiers;
                    } else {
                        ++estimate.unmeasuredTiers;
                    }
                } else if (thumbnailsPending && sizes[tier] > 0) {
                    // The next upload sends every size cached by then.
                    pendingTierBytes += sizes[tier];
                }
            }
        }
    }
    // What is up there now plus the cached thumbnails still waiting: 900 MB sent and 100 MB
    // waiting predict 1,000 MB. Originals and previews are not part of this sum.
    estimate.predictedCloudBytes = estimate.estimatedCloudBytes + pendingTierBytes;
    // The sync folder's database, as the settings measure it.
    const QFileInfo database(SyncStore::libraryDatabasePath());
    estimate.localStoreBytes = database.isFile() ? database.size() : 0;
    return estimate;
}

} // namespace fq
