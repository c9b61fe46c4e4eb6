// The first-sync gate: on an installation's first sync, fetched records other than folders wait
// while the gate fetches every folder record itself and hands them to the applier, so that photos
// find their folders; they are released in order when that fetch ends, 45 seconds after arming,
// or when more than 5000 would wait. Meanwhile the engines' saved states stay in memory, so that a
// quit before the release fetches the held records again. A one-time replay re-delivers every
// folder record once per installation.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudRecord.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class SyncDownstreamApplying;
class SyncStore;

class LibraryBootstrap : public std::enable_shared_from_this<LibraryBootstrap>
{
public:
    enum class Phase { open, holding };
    using Deliver = std::function<void(const QList<CloudRecord> &records, CloudDatabase::Scope scope)>;

    static constexpr qint64 heldLimit = 5000;
    static constexpr int timeoutSeconds = 45;
    static inline const QString replayDoneKey = QStringLiteral("TWBootstrapFolderReplayDone");

    // Over SyncStore::shared(); the assembly gives it the library container.
    static std::shared_ptr<LibraryBootstrap> shared();
    // Starts a folder fetch in the background (tests run it when they choose).
    using TaskStarter = std::function<void(std::function<void()> task)>;
    // `container` outlives the gate; nothing means the program provides none yet.
    static std::shared_ptr<LibraryBootstrap> make(
        SyncStore &store, CloudContainer *container, int queryPageSize = 400, TaskStarter startTask = {});

    void setContainer(CloudContainer *container);
    // Where released and replayed records go (the applier).
    void setDeliver(Deliver deliver);

    void arm();
    void replayFoldersOnce();
    // Folder records reach the applier at once; the others wait while the gate holds.
    void admit(const QList<CloudRecord> &records, CloudDatabase::Scope scope, SyncDownstreamApplying &applier);
    void releaseHeld(const QString &reason);
    bool isFirstSync();
    // While the gate holds, keeps the save (the latest per key) to run after the release and
    // answers true; else answers false and the caller saves now.
    bool deferStateSave(const QString &key, std::function<void()> save);
    // The engines that asked stopped (a sign-out empties the store): their states are not saved.
    void dropDeferredSaves();
    // Runs the whole folder fetch on the calling thread, then opens the gate.
    void fetchFolderRecords();
    QList<CloudRecord> queryFolders(const CloudRecordZoneID &zoneID, CloudDatabase &database);

    Phase phase() const;

private:
    LibraryBootstrap(SyncStore &store, CloudContainer *container, int queryPageSize, TaskStarter startTask);
    void startFolderFetch();
    bool hasContainer() const;
    Deliver currentDeliver() const;

    SyncStore &m_store;
    const int m_pageSize;
    const TaskStarter m_startTask;
    mutable std::mutex m_lock; // phase, held, heldCount, armedAt, deferred saves, deliver, container
    CloudContainer *m_container = nullptr;
    Deliver m_deliver;
    Phase m_phase = Phase::open;
    QList<std::pair<QList<CloudRecord>, CloudDatabase::Scope>> m_held;
    qint64 m_heldCount = 0;
    bool m_armed = false;
    QHash<QString, std::function<void()>> m_deferredSaves;
    std::atomic<qint64> m_folderCount { 0 };
};

} // namespace fq
