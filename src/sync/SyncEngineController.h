// The library's bridge to the cloud layer's sync engines: one on the private and one on the
// shared database of the library container, their saved states kept in the sync store under
// "engineState" and "sharedEngineState", their events turned into the activity the manager shows,
// into callbacks for saved and refused records, and into fetched records for the downstream
// applier; an account that signs out or changes empties what is staged and stops the engines.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudSyncEngine.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace fq {

class LibraryBootstrap;
class SyncStore;
class SyncStagingTable;

// Receives what the engines fetched (the applier).
class SyncDownstreamApplying
{
public:
    virtual ~SyncDownstreamApplying() = default;
    virtual void apply(const QList<CloudRecord> &records, CloudDatabase::Scope scope) = 0;
    // The server's copy of a record whose save it refused: what this computer's unsent value was
    // measured against.
    virtual void applyServerCopy(const CloudRecord &record, CloudDatabase::Scope scope) { apply({ record }, scope); }
    virtual void applyDeletions(const QList<CloudRecordID> &recordIDs, CloudDatabase::Scope scope) = 0;
};

class SyncEngineController : public CloudSyncEngineDelegate
{
public:
    // What the engines are doing, as the manager shows it.
    struct Activity {
        enum class Kind { Sending, Idle, Failed, Stopped, WaitingForAccount, Fetching, Unreachable };
        Kind kind = Kind::Stopped;
        qint64 pendingCount = 0; // Sending
        std::optional<QDateTime> lastSyncDate; // Idle
        QString message; // Failed

        static Activity sending(qint64 count) { return { Kind::Sending, count, std::nullopt, {} }; }
        static Activity idle(std::optional<QDateTime> date) { return { Kind::Idle, 0, std::move(date), {} }; }
        static Activity failed(QString text) { return { Kind::Failed, 0, std::nullopt, std::move(text) }; }
        static Activity stopped() { return {}; }
        static Activity waitingForAccount() { return { Kind::WaitingForAccount, 0, std::nullopt, {} }; }
        static Activity fetching() { return { Kind::Fetching, 0, std::nullopt, {} }; }
        // The library does not answer: what is made here waits, and goes once it answers.
        static Activity unreachable() { return { Kind::Unreachable, 0, std::nullopt, {} }; }
        bool operator==(const Activity &) const = default;
    };

    static inline const QString privateStateKey = QStringLiteral("engineState");
    static inline const QString sharedStateKey = QStringLiteral("sharedEngineState");

    // `container` is the library container, nothing when the program provides none (then every
    // start waits for an account); it outlives the controller. Manual engines step only
    // when asked (tests).
    SyncEngineController(SyncStore &store, CloudContainer *container, bool automaticEngines = true);
    ~SyncEngineController() override;

    // Starts both engines when the account is available; the activity it published.
    Activity start();
    CloudAccountStatus accountStatus();
    void stop();
    // Ask the engines now: the private one first, the first failure ends the round.
    void fetchChanges();
    void sendChanges();
    qint64 pendingChangeCount();
    // The pending changes by name ("private save TWAsset-…"), for a status that does not settle.
    QStringList pendingChangeNames();
    std::optional<CloudSyncEngineState::Serialization> loadEngineState(const QString &key);
    void saveEngineState(const CloudSyncEngineState::Serialization &serialization, const QString &key);
    // The engine of the scope while running (tests and the record queues).
    CloudSyncEngine *engine(CloudDatabase::Scope scope);

    std::function<void(const Activity &)> onActivityChanged;
    // The generation is the staged value's the saved record was built from (0 when unknown).
    std::function<void(const QUuid &asset, const std::optional<QString> &changeTag, quint64 generation)> onAssetSaved;
    std::function<void(const QUuid &asset, const CloudError &error)> onAssetSaveFailed;
    std::function<void(const QUuid &folder)> onFolderSaved;
    std::function<void(const QUuid &asset, quint64 generation)> onProxySaved;
    std::function<void(const QUuid &asset, const CloudError &error)> onProxySaveFailed;
    // A queued asset save found no staged value.
    std::function<void(const QUuid &asset)> onPayloadMissing;
    // Asset values were built into a send: room for more (the engine's thread).
    std::function<void()> onAssetsHandedOff;
    std::function<void()> onAccountSignedOut;
    // The library answered again after it did not, or answered a fetch (the engine's thread).
    std::function<void()> onLibraryAnswered;
    // The schema gate's look at a refused save: whether it learned fields the record must leave
    // out, so that a rebuilt record may be sent again.
    std::function<bool(const CloudError &error, const CloudRecord &record)> learnsRefusedFields;
    SyncDownstreamApplying *downstream = nullptr;
    // The first-sync gate fetched records pass; without one they go straight downstream.
    std::shared_ptr<LibraryBootstrap> bootstrap;

    static constexpr qsizetype conflictBaseLimit = 256;
    // The server's copy of a record whose save it refused as changed: the base of the resend.
    std::optional<CloudRecord> conflictBase(const CloudRecordID &recordID);
    // Makes sure the zone is created before records are saved into it; once per zone per start,
    // never for a withdrawn share zone.
    void queueZoneCreation(CloudSyncEngine &engine, const CloudRecordZoneID &zoneID);

    void handleSavedRecord(const CloudRecord &record);
    void handleFailedSave(const CloudFailedRecordSave &failure, CloudSyncEngine &engine);
    void deliverFetched(const QList<CloudRecord> &records, const QList<CloudRecordID> &deletions, CloudDatabase::Scope scope);

    // ---- Zones: folders outside the main zone keep their own; proxies go beside their zone.
    static CloudRecordZoneID mainZoneID();
    CloudRecordZoneID zoneIDFor(const QUuid &folderID);
    static CloudRecordZoneID proxiesZoneID(const CloudRecordZoneID &zoneID);
    std::shared_ptr<CloudSyncEngine> engineForZone(const CloudRecordZoneID &zoneID);
    void setSharedZoneFolders(const QHash<QUuid, QString> &folderZones);
    // Takes the controller's lock itself.
    void setZoneForFolder(const QString &zoneName, const QUuid &folderID);
    // The engines' changes for the zone go, its creation among them, in the saved state too: a
    // zone migration is under way. Its saves go again when the next engines start, each to the
    // zone its record lives in then.
    void dropZoneChanges(const CloudRecordZoneID &zoneID);
    // A share zone of this user's that no folder of the library lives in any more (Stop Sharing
    // brought the tree home and deleted it): nothing saves into it or creates it again.
    bool isWithdrawnShareZone(const CloudRecordZoneID &zoneID);
    // The zone the record's folder lives in now, by the sync store; nothing for an unknown record.
    std::optional<CloudRecordZoneID> zoneRecordLivesIn(const QString &recordName);

    // ---- Record queues: the values come from the staging table when the engine sends. Nothing
    // happens while the engines are stopped.
    void setStaging(std::shared_ptr<SyncStagingTable> staging);
    void queueFolderSave(const QUuid &folderID);
    void queueAssetSave(const QUuid &assetID, const QUuid &folderID);
    void queueHistorySave(const QUuid &assetID, const QUuid &folderID);
    void queueProxySave(const QUuid &assetID, const QUuid &folderID);
    // The asset, its proxy and its history go; so do their staged values.
    void queueAssetDeletion(const QUuid &assetID, const QUuid &folderID);
    // The record provider: the record of a queued save, built from its staged value now.
    std::optional<CloudRecord> buildRecord(const CloudRecordID &recordID, CloudSyncEngine &engine);

    void handleEvent(const CloudSyncEvent &event, CloudSyncEngine &engine) override;
    std::optional<CloudRecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const CloudSendChangesContext &context, CloudSyncEngine &engine) override;

private:
    void publish(const Activity &activity);
    // Failures of the server or the way to it, not of the change.
    static bool isUnanswered(const CloudError &error);
    // A send held changes back for another try (with the failure) or went whole: one line as it
    // stops and one as it goes on, never one at each try.
    void noteSendHeld(const std::optional<CloudError> &error);
    // What a round learned: something was answered, something was not (which wins); `why` says
    // what did not answer. True when the library answers again after it did not.
    bool noteAnswer(bool answered, bool unanswered, const QString &why = {});
    std::shared_ptr<SyncStagingTable> currentStaging() const;
    // Lets stopped engines end in the background; the destructor waits for them.
    void retire(std::shared_ptr<CloudSyncEngine> privateEngine, std::shared_ptr<CloudSyncEngine> sharedEngine);
    // Called with m_lock held.
    void rememberConflictBase(const CloudRecord &serverRecord);
    void handleAccountChange(const CloudSyncEvent &event);
    // Queues the saves a zone migration took off the engines, where their records live now.
    void sendSavesOfAZoneMigration();
    // The saved state with what it kept for withdrawn share zones taken out, each save sent to
    // the zone its record lives in now.
    std::optional<CloudSyncEngineState::Serialization> withChangesRoutedHome(
        const std::optional<CloudSyncEngineState::Serialization> &serialization);
    bool isCurrent(const CloudSyncEngine &engine) const;
    quint64 takeSentGeneration(const CloudRecordID &recordID);
    void addPendingChange(CloudSyncEngine &engine, CloudPendingRecordZoneChange::Kind kind, const CloudRecordID &recordID);
    void queueSave(const QString &recordName, const CloudRecordZoneID &zoneID);
    QList<std::shared_ptr<CloudSyncEngine>> runningEngines();
    // Asks each engine in turn; the first failure is logged after `failure`, published, and ends it.
    void askEngines(const QList<std::shared_ptr<CloudSyncEngine>> &engines, const QString &failure,
        CloudResult<void> (CloudSyncEngine::*request)());

    SyncStore &m_store;
    CloudContainer *m_container;
    bool m_automatic;
    mutable std::mutex m_lock; // the engines, the last sync date, conflict bases, zones queued
    // Shared: a caller keeps the engine it asks alive while a stop drops it here.
    std::shared_ptr<CloudSyncEngine> m_private;
    std::shared_ptr<CloudSyncEngine> m_shared;
    std::optional<QDateTime> m_lastSyncDate;
    // The last round, or the server's connection, said the library does not answer; guarded by m_lock.
    bool m_unreachable = false;
    bool m_sendHeld = false; // guarded by m_lock
    QHash<CloudRecordID, CloudRecord> m_conflictBases; // guarded by m_lock
    QHash<QUuid, QString> m_folderZoneNames; // only folders outside the main zone
    QSet<CloudRecordZoneID> m_zoneCreationsQueued; // since the last start; guarded by m_lock
    QHash<CloudRecordID, quint64> m_sentGenerations; // record → generation of the value it was built from
    QStringList m_savesOfAZoneMigration; // record names; guarded by m_lock
    std::shared_ptr<SyncStagingTable> m_staging;
    std::mutex m_retireLock;
    std::condition_variable m_retired;
    int m_retiring = 0; // engines stopped and not yet ended; guarded by m_retireLock
};

} // namespace fq
