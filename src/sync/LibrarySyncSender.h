// The sync core's send road: the pump that turns queued work into pending changes of the engines
// within a budget of 48 staged asset records and the render pipeline's 20 slots, the record values
// of prepared photos, and what becomes of their saves. It runs on the core's queue
// "com.tarnwick.sync.manager"; the outboxes it drains belong to the core.
#pragma once

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/cloud/CloudError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "sync/AssetRenderPipeline.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace fq {

class SyncEngineController;
class SyncStagingTable;
class SyncStore;

// The core's queues of work waiting for the pump, each with its index against doubles.
struct SyncOutboxes {
    QList<QUuid> outbox;
    QSet<QUuid> outboxIndex;
    QList<QUuid> folderOutbox;
    QList<std::pair<QUuid, QUuid>> deleteOutbox; // asset, folder
    QList<QUuid> historyOutbox;
    QSet<QUuid> historyOutboxIndex;
    QList<QUuid> searchOutbox;
    QSet<QUuid> searchOutboxIndex;

    // A second enqueue of a queued asset adds nothing.
    void enqueueAsset(const QUuid &assetID)
    {
        if (!outboxIndex.contains(assetID)) {
            outboxIndex.insert(assetID);
            outbox.append(assetID);
        }
    }
    // Ahead of every queued asset; one already queued moves there.
    void enqueueAssetFirst(const QUuid &assetID)
    {
        if (outboxIndex.contains(assetID))
            outbox.removeOne(assetID);
        else
            outboxIndex.insert(assetID);
        outbox.prepend(assetID);
    }
    // Photos, folders and deletions go; histories and search fields wait for the next send.
    void clearSends()
    {
        outbox.clear();
        outboxIndex.clear();
        folderOutbox.clear();
        deleteOutbox.clear();
    }
};

// What a record needs to know of an image file and its sidecar beyond the store row. The defaults
// read no pixels and find a sidecar named as the image with ".xmp".
class AssetFileFacts
{
public:
    struct Properties {
        qint64 pixelWidth = 0; // upright
        qint64 pixelHeight = 0;
        std::optional<QDateTime> captureDate;
    };
    virtual ~AssetFileFacts() = default;
    virtual Properties properties(const QString &) const { return {}; }
    virtual std::optional<QString> findSidecar(const QString &imagePath) const;
    // The search fields of the file's finished analysis made on this computer.
    virtual std::optional<TWAssetSearchFields> searchFields(const QString &) const { return std::nullopt; }
    // The edit history's versions of the asset as sync records; none when it has none.
    virtual TWAssetHistoryRecord::Versions historyVersions(const QUuid &) const { return {}; }
    // The folder's stored preview mosaic (a PNG), and the photo count and byte total stored with it.
    virtual std::optional<QString> folderMosaic(const QString &) const { return std::nullopt; }
    virtual std::optional<std::pair<qint64, qint64>> folderCounts(const QString &) const { return std::nullopt; }
};

class LibrarySyncSender
{
public:
    static constexpr qint64 stagedAssetBudget = 48;
    static constexpr qint64 inlineSidecarLimit = 512000;
    // How long a photo still owed after the queue drained waits before it is prepared again.
    static constexpr std::chrono::seconds deferredRetryDelay { 30 };
    // How often the photos the busy thumbnail scheduler put off look whether it is free again.
    static constexpr std::chrono::milliseconds schedulerCheckInterval { 1000 };
    // A photo whose 512 level came back empty (a cancelled prefetch, a cache that did not answer)
    // is prepared again until it has one, waiting twice as long each time up to this many times
    // the first wait.
    static constexpr int missedLevelLongestWaitFactor = 16;

    struct Switches {
        std::function<bool()> isSyncEnabled = [] { return false; };
        std::function<bool()> isPaused = [] { return false; };
        std::function<bool()> isSuspended = [] { return false; };
        std::function<bool()> uploadsProxies = [] { return true; };
    };

    LibrarySyncSender(DispatchQueue work, SyncStore &store, SyncEngineController &engine,
        std::shared_ptr<SyncStagingTable> staging, std::shared_ptr<AssetRenderPipeline> pipeline, SyncOutboxes &outboxes);
    ~LibrarySyncSender();

    Switches switches;
    std::shared_ptr<AssetFileFacts> files = std::make_shared<AssetFileFacts>();
    // This installation's device identifier (upper-case UUID), none when the store cannot give it.
    std::function<std::optional<QString>()> deviceID;
    std::function<QString()> hostName;
    // Starts the engines (off the work queue); the pump runs again once they are up.
    std::function<void()> startEngines;
    // The queue report after each pass.
    std::function<void()> reportQueue;

    // The pending bits that make a photo worth sending: 23, or 19 without proxies.
    qint64 workMask() const;

    // ---- On the work queue
    void pump();
    void enginesDidStart();
    void prepareAsset(const AssetRenderPipeline::Staged &staged);
    std::optional<TWAssetRecord> buildAssetFields(
        const TWSyncStoreLite::AssetRow &row, const QMap<int, QString> &tiers, std::optional<bool> hasProxy);
    void checkQueueDrained();
    void assetSaved(const QUuid &assetID, const std::optional<QString> &changeTag, quint64 generation);
    void proxySaved(const QUuid &assetID, quint64 generation);
    // A photo whose save the library failed on its side (not refused) waits for its next answer.
    void holdUntilAnswered(const QUuid &assetID, const CloudError &error);
    // The library answered (a fetch, or again after it did not): what waited for it goes, and the
    // pump looks again.
    void libraryAnswered();
    void forgetFailedAsset(const QUuid &assetID);
    void forgetFailedProxy(const QUuid &assetID);
    // A folder's preview mosaic was stored: its folder record goes up with it 2 s after the last
    // such news for that folder (any thread).
    void noteFolderPreview(const QString &folderPath);
    void queueFolderMosaic(const QString &folderPath);
    // Stages the folder's record for its next save with the mosaic last kept for it (made from the
    // composed one when none is kept yet) and the counts a staged record of it holds: declared
    // again by a rescan or by the queues refilled after the engines restarted, the folder never
    // goes up without its mosaic.
    void declareFolder(const TWSyncStoreLite::FolderRow &folder);
    // The photo, folder and deletion queues, staged values and bookkeeping emptied (sync off,
    // sign-out); queued histories and search fields stay.
    void clear();

    // ---- Any thread: hooks the engine controller's callbacks to this road.
    void wireEngineCallbacks();

    // Tests.
    bool isRendering(const QUuid &assetID) const { return m_rendering.contains(assetID); }
    qint64 durablePending() const { return m_durablePending; }
    bool isAnnouncedProxy(const QUuid &assetID) const { return m_announcedProxy.contains(assetID); }
    std::optional<qint64> sentThumbTiers(const QUuid &assetID) const;
    bool hasSentProxyMtime(const QUuid &assetID) const { return m_sentProxyMtime.contains(assetID); }
    bool hasSentThumbMtime(const QUuid &assetID) const { return m_sentThumbMtime.contains(assetID); }

private:
    std::optional<TWSyncStoreLite::AssetRow> row(const QUuid &assetID);
    void retryDeferred(const QUuid &assetID, int waitFactor = 1);
    // The photo waits until the thumbnail scheduler is free, or, with `untilLevel`, until then or
    // until its 512 level was made meanwhile; then it is prepared again.
    void holdForScheduler(const QUuid &assetID, const QString &imagePath, bool untilLevel);
    void scheduleSchedulerCheck();
    void checkScheduler();
    // The staged files of a settled save go, unless a newer preparation of the photo is writing its own.
    void releaseStaged(const QList<AssetRenderPipeline::Part> &parts, const QUuid &assetID);
    QString imagePath(const TWSyncStoreLite::AssetRow &row) const;
    TWFolderRecord folderRecord(const TWSyncStoreLite::FolderRow &folder) const;
    // The copy of the folder's mosaic that goes up with its record, kept beside the store; `fresh`
    // copies the composed mosaic again.
    std::optional<QString> keptMosaic(const TWSyncStoreLite::FolderRow &folder, bool fresh);

    DispatchQueue m_work;
    SyncStore &m_store;
    SyncEngineController &m_engine;
    std::shared_ptr<SyncStagingTable> m_staging;
    std::shared_ptr<AssetRenderPipeline> m_pipeline;
    SyncOutboxes &m_outboxes;
    bool m_startInFlight = false;
    QSet<QUuid> m_rendering;
    QHash<QUuid, QDateTime> m_sentThumbMtime;
    QHash<QUuid, qint64> m_sentThumbTiers;
    // The bytes of each size sent (256 to 2048 pixels): what the library holds once saved.
    QHash<QUuid, std::array<qint64, 4>> m_sentThumbBytes;
    // The staged value the two above came with: a later value staged without thumbnails (search
    // words, metadata only) replaces it, and its save must not count them as sent.
    QHash<QUuid, quint64> m_thumbGeneration;
    QHash<QUuid, QDateTime> m_sentProxyMtime;
    QSet<QUuid> m_announcedProxy;
    // The generation of the latest asset and proxy value staged per photo: an older save's result
    // settles nothing of the newer value.
    QHash<QUuid, quint64> m_assetGeneration;
    // The sidecar digest of the row each staged asset value was built from.
    QHash<QUuid, QString> m_builtDigest;
    QHash<QUuid, quint64> m_proxyGeneration;
    QHash<QUuid, int> m_missedLevelRetries;
    // Photos the busy thumbnail scheduler put off, in the order they came, and whether a look at
    // the scheduler is due.
    struct Held {
        QUuid assetID;
        QString imagePath;
        bool untilLevel = false;
    };
    QList<Held> m_heldForScheduler;
    bool m_schedulerCheckDue = false;
    bool isHeld(const QUuid &assetID) const;
    // A photo owed both goes up with its thumbnails first: the proxies, rendered one at a time,
    // never hold up the thumbnails of the photos behind them. Staged without the proxy now; the
    // proxy is owed once the value that carried the thumbnails is saved; its turn has come.
    QSet<QUuid> m_thumbnailsFirst;
    QSet<QUuid> m_proxyOwed;
    QSet<QUuid> m_proxyTurn;
    QSet<QUuid> m_heldForAnswer;
    QString m_lastHeldLine;
    qint64 m_durablePending = 0;
    QString m_lastPreparationLine;
    QHash<QString, DispatchWorkItem> m_folderPreviewDebounce;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace fq
