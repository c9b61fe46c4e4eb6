// The library sync's worker: the queues of work waiting to be sent (the outboxes) and everything
// that fills them, run on the sync manager's serial queue "com.tarnwick.sync.manager": folder
// scans and their results, files changed on disk, search-field changes, the device identifier,
// the storage estimate. It joins the two roads: the engine controller, the staging table and the
// send road (LibrarySyncSender, which its pump drives) on the way up; the first-sync gate and the
// applier on the way down.
#pragma once

#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sync/LibraryScanner.h"
#include "sync/LibrarySyncSender.h"
#include "sync/SyncEngineController.h"
#include "sync/XMPSyncApplier.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtCore/QtGlobal>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class AssetRenderPipeline;
class CloudContainer;
class LibraryBootstrap;
class SyncStagingTable;
class SyncStore;

// What the library takes locally and in the cloud library. Byte amounts and counts, all signed
// 64-bit.
struct SyncStorageEstimate {
    qint64 folders = 0; // folder rows in the sync store
    qint64 assets = 0; // photo rows in the sync store
    qint64 uploadedThumbs = 0; // photos whose thumbnails were sent
    qint64 uploadedProxies = 0; // photos whose preview (proxy) was sent
    qint64 uploadedTiers = 0; // thumbnail sizes sent, summed over the photos (at most 4 each)
    qint64 originalsBytes = 0; // the original files, never uploaded
    // Thumbnails in the library: each size as it was sent, else (sent by an earlier version) as its
    // level file here measures; sizes known neither way are not counted.
    qint64 estimatedCloudBytes = 0;
    // The same once the thumbnails waiting are sent, as far as their sizes are cached.
    qint64 predictedCloudBytes = 0;
    qint64 localStoreBytes = 0; // "library.sqlite"
    qint64 unmeasuredTiers = 0; // thumbnail sizes sent of unknown bytes, not cached here either
    qint64 measuredHereTiers = 0; // thumbnail sizes sent of unknown bytes, weighed by the cache here
    qint64 pendingProxies = 0; // previews still to send (previews are counted, never weighed)

    bool operator==(const SyncStorageEstimate &) const = default;
};

// Records received from the library that changed something here, as the Cloud tab shows them
// under "Download ↓": the folder of the photos whose sidecars they wrote, what they did, and when.
struct SyncReceived {
    QString folder; // one folder's name, or how many folders; empty when no sidecar was written
    QString summary; // "2 updated · 1 kept local"
    QDateTime date;

    bool operator==(const SyncReceived &) const = default;
};

// Made by the sync manager and shared with callers that outlive no part of it; queued work holds
// the core weakly.
class LibrarySyncCore : public std::enable_shared_from_this<LibrarySyncCore>
{
public:
    using EstimateCompletion = std::function<void(const SyncStorageEstimate &)>;
    // The byte sizes of an image's cached level files, 256 px to 2048 px; 0 where none is cached.
    using LevelSizes = std::array<qint64, 4>;
    using LevelSizeProvider = std::function<LevelSizes(const QString &imagePath)>;
    using Activity = SyncEngineController::Activity;

    using ContainerProvider = std::function<CloudContainer *()>;

    // What the core is built with beyond its store and scanner.
    struct Parts {
        // Stages thumbnails and proxies; none: a pipeline of its own in "staging" beside the
        // store's database, rendering nothing.
        std::shared_ptr<AssetRenderPipeline> pipeline;
        // The first-sync gate fetched records pass; none: they go straight to the applier.
        std::shared_ptr<LibraryBootstrap> bootstrap;
        XMPSyncApplier::Services applierServices;
    };

    // The process-wide store, scanner, render pipeline and first-sync gate, the applier with the
    // services the launch work installed, and the library container the app provides (without
    // one the engines wait for an account).
    static std::shared_ptr<LibrarySyncCore> make();
    static std::shared_ptr<LibrarySyncCore> make(SyncStore &store, std::shared_ptr<LibraryScanner> scanner,
        ContainerProvider container, bool automaticEngines = true, Parts parts = {});
    // Where the shared core's engines find their container, asked when they are first made.
    static void setLibraryContainerProvider(ContainerProvider provider);
    // Opens that container again for the account signed in now, or for a server that answers
    // again (the app provides it; any thread, never while engines run).
    static void setLibraryContainerReopener(std::function<void()> reopen);
    // What the records read of image files beyond the store (the app provides it at launch,
    // before the engines are first made; the defaults read no pixels).
    static void setFileFacts(std::shared_ptr<AssetFileFacts> files);
    // Composes the folder's preview mosaic again when its photos changed (the app provides it);
    // a stored mosaic comes back through "TWFolderPreviewDidPersist". Any thread.
    static void setFolderPreviewRefresher(std::function<void(const QString &folderURL)> refresh);
    static void refreshFolderPreview(const QString &folderURL);
    ~LibrarySyncCore();

    // Every activity change of the engines, on their threads.
    std::function<void(const Activity &)> onActivity;
    // The number of photos waiting and, after a failure, its text; on the core's queue.
    std::function<void(qint64 count, const std::optional<QString> &failure)> onQueueChanged;
    // Received records changed something here: a sidecar written, or a local edit kept with the
    // received one beside it. A batch of echoes of this computer's own saves, or of records that
    // found nothing to change, is not reported. On the applier's queue.
    std::function<void(const SyncReceived &)> onReceived;
    // What a batch the applier reported comes to; nothing when it changed nothing here.
    static std::optional<SyncReceived> describeReceived(const XMPSyncApplier::BatchReport &report, const QDateTime &at);
    // The engines found another account than the one their state was kept for, and the local
    // state was emptied: the folders this run browsed are the new library's to learn. On the
    // core's queue.
    std::function<void()> onLocalStateReset;
    // Moves queued work towards the engines: the send road's pump unless a test installs another;
    // without one the pump only reports the queue. Called on the core's queue.
    std::function<void(LibrarySyncCore &)> pumpHandler;

    // Starts taking work: re-queues the photos the store still has pending.
    void start();
    // Stops the engines and empties the queues of photos, folders and deletions.
    void stop();
    // The account changed: the engines stop, the container is opened for the new account, and the
    // previous library's local state is emptied (resetAfterSignOut); then `done` runs on the
    // core's queue. Any thread; returns at once.
    void followAccountChange(std::function<void()> done);
    // The server did not answer: the engines stop and the container is opened again; `done`
    // gets the account status then, on a background queue. Any thread; returns at once.
    void reconnect(std::function<void(CloudAccountStatus)> done);
    bool isRunning() const { return m_running; }

    // Cancels the previous scan and scans the folder with the images the browser listed; the
    // result is applied on the core's queue.
    void scanFolder(const QString &folderURL, const QStringList &imageURLs);
    // Scans a folder nobody browsed (a subfolder of a tree being shared) beside the browsed one,
    // cancelling nothing, and waits until its result is applied; false when that took over
    // `deadline`. Not on the core's or the scanner's queue.
    bool scanFolderAndWait(const QString &folderURL, const QStringList &imageURLs, std::chrono::milliseconds deadline);
    // Scans every folder again after the local state was emptied; none cancels another, nor a
    // browsed folder's scan.
    void scanFoldersAgain(const QHash<QString, QStringList> &folders);
    // A file (or a sidecar) changed on disk: collected for 2 s, then the rows of the touched
    // photos are realigned and queued. Any thread.
    void noteDiskChange(const QString &fileURL);
    // Images whose search fields changed; any thread.
    void noteSearchFieldsChanged(const QStringList &paths);
    // A folder's preview mosaic was stored (any thread): its record goes up with it.
    void noteFolderPreview(const QString &folderPath);

    // Computes the estimate on the core's queue and calls `completion` on the main queue; nothing
    // is called back when the core is gone before the work runs. Returns at once.
    void estimateStorage(EstimateCompletion completion);
    // From the store's rows and the level cache's files, without asking the server.
    SyncStorageEstimate computeStorageEstimate();
    // Where the estimate finds the level cache's files (the app provides it; none by default).
    static void setLevelSizeProvider(LevelSizeProvider provider);
    // A folder's images as the browser lists them, for folders read again without a browser
    // (the app provides it; none by default).
    using FolderImageLister = std::function<QStringList(const QString &folder)>;
    static void setFolderImageLister(FolderImageLister lister);

    // The folder read again into the library, as when browsed, and its result applied; false when
    // it could not be read or took over `deadline`. Not on the core's or the scanner's queue.
    bool readFolderAgainAndWait(const QString &folder, std::chrono::milliseconds deadline);
    // Every folder a scan wrote into the library is watched while the program runs: files another
    // program renames, adds or deletes there reach the library without the folder being browsed
    // again. Noted entries are collected like disk notes, then the folder is read again when its
    // images are not the ones its rows name.
    void noteFolderEntriesChanged(const QString &folder);
    qsizetype watchedFolderCountForTesting() const;

    // --- on the core's queue ---
    void enqueueAsset(const QUuid &assetID);
    void enqueueHistory(const QUuid &assetID);
    void pump();
    // Tells the manager how many photos wait (outbox + staged, at least the durable count).
    void reportQueue(const std::optional<QString> &failure = std::nullopt);
    void clearQueues();
    // The user left the cloud account: the store, the staged values and the queues are emptied.
    void resetAfterSignOut();
    void applyScanDelta(const LibraryScanner::ScanResult &result, const QString &folderURL);
    void flushDiskNotes();
    void watchLibraryFolder(const QString &folder);
    void flushFolderNotes();
    // Whether the browser's listing of the folder names other images than its rows do.
    bool folderListingDiffers(const QString &folder, const QStringList &images);
    bool realignRow(const TWSyncStoreLite::AssetRow &row, const QString &photoURL);
    // The images beside a sidecar that it belongs to.
    static QSet<QString> photosOfSidecar(const QString &sidecarURL);
    // This computer's name as records carry it, and the build number the backfills remember.
    static QString deviceName();
    static QString buildNumber();
    // This installation's device UUID in upper case; nothing while the store cannot say.
    std::optional<QString> deviceID();
    std::optional<TWSyncStoreLite::AssetRow> assetRowForFile(const QString &fileURL);
    std::optional<QString> sidecarURL(const QString &imageURL) const;

    QList<QUuid> outbox() const { return m_outboxes.outbox; }
    QList<QUuid> folderOutbox() const { return m_outboxes.folderOutbox; }
    QList<std::pair<QUuid, QUuid>> deleteOutbox() const { return m_outboxes.deleteOutbox; }
    QList<QUuid> historyOutbox() const { return m_outboxes.historyOutbox; }
    QList<QUuid> searchOutbox() const { return m_outboxes.searchOutbox; }
    // Folder records waiting to be sent, by folder UUID (any thread: the staging table has its lock).
    std::optional<TWFolderRecord> stagedFolder(const QUuid &folderID) const;
    qint64 stagedAssetCount() const;
    // The record values waiting for the engines, shared with the engine controller.
    SyncStagingTable &staging() const { return *m_staging; }
    qint64 durablePending() const { return m_durablePending; }
    void setDurablePending(qint64 count) { m_durablePending = count; }

    // The pump does nothing while a zone migration runs.
    void setMaintenanceSuspended(bool suspended);
    bool maintenanceSuspended() const;

    // Made on first use with the container set then, together with the send road.
    SyncEngineController &engine();
    // On the core's queue (it makes the engine controller first).
    LibrarySyncSender &sender();
    AssetRenderPipeline &pipeline() const { return *m_pipeline; }
    XMPSyncApplier &applier() const { return *m_applier; }
    // The first-sync gate, none when fetched records go straight to the applier.
    std::shared_ptr<LibraryBootstrap> bootstrap() const { return m_bootstrap; }
    LibraryScanner &scanner() const { return *m_scanner; }
    SyncStore &store() const { return m_store; }
    DispatchQueue queue() const { return m_queue; }
    // How long disk notes are collected (2 s; tests shorten it).
    void setDiskNoteDelayForTesting(std::chrono::milliseconds delay) { m_noteDelay = delay; }

private:
    static void reopenContainer();
    LibrarySyncCore(SyncStore &store, std::shared_ptr<LibraryScanner> scanner, ContainerProvider container,
        bool automaticEngines, Parts parts);
    void wireEngineCallbacks(SyncEngineController &engine);
    // A scan that cancels nothing and is cancelled by nothing; `applied` runs once its result is
    // applied (or the core is gone).
    void scanBesideBrowsing(const QString &folderURL, const QStringList &imageURLs, std::function<void()> applied);
    // The applier's uploads and the gate's deliveries, holding the core and the applier weakly.
    void wireApplier();
    void makeSender(SyncEngineController &engine);
    void startEngines();
    // At start: the proxy backfill once per build, the folder mosaics, the store's pending rows
    // back into the queues (one batch), their folders and once every folder declared again.
    void recover();
    void backfillProxies(const QList<TWSyncStoreLite::FolderRow> &folders);
    // The stored mosaics staged once ("TWFolderPreviewBackfilled"), and every folder's mosaic
    // refreshed at each launch.
    void refreshFolderMosaics(const QList<TWSyncStoreLite::FolderRow> &folders);
    void queueSearchFields(const QStringList &paths);
    void declareFolder(const TWSyncStoreLite::FolderRow &folder);
    void inheritSharedZone(const TWSyncStoreLite::FolderRow &folder);
    // Adds the note to `pending` on the queue; the first note of a round schedules `flush` after
    // the note delay.
    void gatherNote(const QString &note, QSet<QString> LibrarySyncCore::*pending, bool LibrarySyncCore::*scheduled,
        void (LibrarySyncCore::*flush)());

    SyncStore &m_store;
    std::shared_ptr<LibraryScanner> m_scanner;
    ContainerProvider m_container;
    bool m_automaticEngines;
    DispatchQueue m_queue;
    std::atomic<bool> m_running { false };
    // From the engines' stop for another account until the previous library's state is emptied:
    // engines made meanwhile would start from that library's stored state, find it kept for
    // another account and empty the new library's state again.
    std::atomic<bool> m_resettingForAccount { false };

    std::shared_ptr<SyncStagingTable> m_staging;
    std::shared_ptr<AssetRenderPipeline> m_pipeline;
    std::shared_ptr<LibraryBootstrap> m_bootstrap;
    // Before the engine controller, which hands it fetched records, so that it outlives it.
    std::shared_ptr<XMPSyncApplier> m_applier;

    std::once_flag m_engineOnce;
    std::unique_ptr<SyncEngineController> m_engine;
    // Made with the engine controller; used on the queue only.
    std::unique_ptr<LibrarySyncSender> m_sender;

    // On the queue only.
    SyncOutboxes m_outboxes;
    std::atomic<qint64> m_durablePending { 0 };
    std::optional<QString> m_cachedDeviceID;
    QSet<QString> m_pendingNotes;
    bool m_noteFlushScheduled = false;
    std::chrono::milliseconds m_noteDelay { 2000 };
    QHash<QString, std::uint64_t> m_folderWatches;
    QSet<QString> m_pendingFolders;
    bool m_folderFlushScheduled = false;
    bool m_folderWatchCapLogged = false;
    std::atomic<qsizetype> m_watchedFolderCount { 0 };

    mutable std::mutex m_maintenanceLock;
    bool m_maintenanceSuspended = false;

    // The caller's thread (the main thread) only.
    std::shared_ptr<LibraryScanner::Cancellation> m_activeScan;
};

} // namespace fq
