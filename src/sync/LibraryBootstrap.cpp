// The first-sync gate; see LibraryBootstrap.h.
#include "sync/LibraryBootstrap.h"

#include "librarykit/TWSchema.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"

#include <chrono>

namespace fq {

using sync_detail::log;

namespace {

// Puts folder records ahead of photo records during a first sync. arm() switches the phase to
// holding, starts the folder fetch and sets a timer; from then on admit() passes folders through
// and queues the rest. The end of the fetch, the timer and an overfull queue all lead to
// releaseHeld(), where the first caller opens the gate, delivers what waited and then runs the
// deferred saves. The state these threads share sits behind m_lock, which is let go before a
// callback is run.
const QString bootstrapPrefix = QStringLiteral("📁 bootstrap: ");

} // namespace

std::shared_ptr<LibraryBootstrap> LibraryBootstrap::shared()
{
    static const std::shared_ptr<LibraryBootstrap> gate = make(SyncStore::shared(), nullptr);
    return gate;
}

std::shared_ptr<LibraryBootstrap> LibraryBootstrap::make(
    SyncStore &store, CloudContainer *container, int queryPageSize, TaskStarter startTask)
{
    if (!startTask)
        startTask = [](std::function<void()> task) { DispatchQueue::global(QoS::UserInitiated).async(std::move(task)); };
    return std::shared_ptr<LibraryBootstrap>(new LibraryBootstrap(store, container, queryPageSize, std::move(startTask)));
}

LibraryBootstrap::LibraryBootstrap(SyncStore &store, CloudContainer *container, int queryPageSize, TaskStarter startTask)
    : m_store(store)
    , m_pageSize(queryPageSize)
    , m_startTask(std::move(startTask))
    , m_container(container)
{
}

void LibraryBootstrap::startFolderFetch()
{
    // The queued task does not own the gate: if the gate is gone before the task starts, nothing
    // is fetched. Once started, the locked pointer keeps it alive to the end of the fetch.
    const std::weak_ptr<LibraryBootstrap> weak = weak_from_this();
    m_startTask([weak] {
        if (const auto gate = weak.lock())
            gate->fetchFolderRecords();
    });
}

void LibraryBootstrap::setContainer(CloudContainer *container)
{
    std::lock_guard lock(m_lock);
    m_container = container;
}

void LibraryBootstrap::setDeliver(Deliver deliver)
{
    std::lock_guard lock(m_lock);
    m_deliver = std::move(deliver);
}

// Answers a copy, so that the callback runs without m_lock. The mutex is not recursive, and a
// callback that came back into the gate under it would deadlock.
LibraryBootstrap::Deliver LibraryBootstrap::currentDeliver() const
{
    std::lock_guard lock(m_lock);
    return m_deliver;
}

LibraryBootstrap::Phase LibraryBootstrap::phase() const
{
    std::lock_guard lock(m_lock);
    return m_phase;
}

bool LibraryBootstrap::hasContainer() const
{
    CloudContainer *container = nullptr;
    {
        std::lock_guard lock(m_lock);
        container = m_container;
    }
    return container != nullptr;
}

bool LibraryBootstrap::isFirstSync()
{
    // As long as state saves wait in deferStateSave(), the store still has no engine state, so a
    // run that ends before the release is followed by another first sync.
    return !m_store.engineState().has_value();
}

void LibraryBootstrap::arm()
{
    if (!hasContainer())
        return;
    // Read before the lock: the store has a queue of its own.
    const bool firstSync = isFirstSync();
    {
        std::lock_guard lock(m_lock);
        // m_armed stays set after the release, so a second arm() on this gate does not hold photos
        // back again.
        if (m_phase == Phase::holding || m_armed || !firstSync)
            return;
        m_phase = Phase::holding;
        m_armed = true;
    }
    log(bootstrapPrefix + QStringLiteral("primo sync di questa installazione — prima le cartelle, le foto aspettano"));
    startFolderFetch();
    const std::weak_ptr<LibraryBootstrap> weak = weak_from_this();
    // The timer is not cancelled when the fetch ends sooner; releaseHeld() then finds the gate
    // open and returns.
    DispatchQueue::global(QoS::Utility).asyncAfter(std::chrono::seconds(timeoutSeconds), [weak] {
        if (const auto gate = weak.lock()) {
            gate->releaseHeld(QStringLiteral("scaduto il tempo (") + QString::number(timeoutSeconds)
                + QStringLiteral("s) — le foto passano comunque"));
        }
    });
}

void LibraryBootstrap::replayFoldersOnce()
{
    if (!hasContainer())
        return;
    Defaults &defaults = Defaults::shared();
    if (defaults.boolValue(replayDoneKey))
        return;
    // Marked before the fetch is started, so a further call returns above instead of starting a
    // second one.
    defaults.setValue(replayDoneKey, true);
    log(bootstrapPrefix + QStringLiteral("ripasso delle cartelle una tantum — il criterio di provenienza e' cambiato"));
    startFolderFetch();
}

void LibraryBootstrap::admit(const QList<CloudRecord> &records, CloudDatabase::Scope scope, SyncDownstreamApplying &applier)
{
    QList<CloudRecord> folders;
    QList<CloudRecord> others;
    for (const CloudRecord &record : records)
        (record.recordType() == TWSchema::RecordType::folder ? folders : others).append(record);
    // Folders go first even within one batch, so that its photos find them applied.
    if (!folders.isEmpty())
        applier.apply(folders, scope);
    if (others.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        // A batch waits whole or not at all. With 4900 records held, one of 100 still fits (5000);
        // one of 101 does not, and opens the gate below.
        if (m_phase == Phase::holding && m_heldCount + others.size() <= heldLimit) {
            m_held.append({ others, scope });
            m_heldCount += others.size();
            return;
        }
    }
    // Batches held so far are delivered before this one, which keeps the order of arrival. If the
    // gate was open already, this call does nothing and only the apply below counts.
    releaseHeld(QStringLiteral("oltre ") + QString::number(heldLimit) + QStringLiteral(" foto in attesa — le foto passano comunque"));
    applier.apply(others, scope);
}

void LibraryBootstrap::releaseHeld(const QString &reason)
{
    QList<std::pair<QList<CloudRecord>, CloudDatabase::Scope>> taken;
    qint64 count = 0;
    QHash<QString, std::function<void()>> saves;
    Deliver deliver;
    {
        std::lock_guard lock(m_lock);
        if (m_phase == Phase::open)
            return;
        m_phase = Phase::open;
        // Everything is moved out in one locked step, so no batch is delivered twice and no save
        // runs twice. From here on deferStateSave() answers false.
        taken.swap(m_held);
        count = m_heldCount;
        m_heldCount = 0;
        saves.swap(m_deferredSaves);
        deliver = m_deliver;
    }
    log(bootstrapPrefix + reason);
    if (!taken.isEmpty())
        log(bootstrapPrefix + QString::number(count) + QStringLiteral(" foto liberate dall'attesa"));
    for (const auto &[records, scope] : taken) {
        if (deliver)
            deliver(records, scope);
    }
    // Only now may the engines remember that they fetched what was held.
    for (const auto &save : std::as_const(saves))
        save();
}

bool LibraryBootstrap::deferStateSave(const QString &key, std::function<void()> save)
{
    std::lock_guard lock(m_lock);
    if (m_phase != Phase::holding)
        return false;
    m_deferredSaves.insert(key, std::move(save));
    return true;
}

void LibraryBootstrap::dropDeferredSaves()
{
    std::lock_guard lock(m_lock);
    m_deferredSaves.clear();
}

void LibraryBootstrap::fetchFolderRecords()
{
    CloudContainer *container = nullptr;
    {
        std::lock_guard lock(m_lock);
        container = m_container;
    }
    if (container && hasContainer()) {
        const std::pair<CloudDatabase *, CloudDatabase::Scope> databases[] = {
            { &container->privateCloudDatabase(), CloudDatabase::Scope::Private },
            { &container->sharedCloudDatabase(), CloudDatabase::Scope::Shared },
        };
        for (const auto &[database, scope] : databases) {
            const auto zones = database->allRecordZones();
            // A database whose zones cannot be listed is skipped; the other one is still asked.
            if (!zones)
                continue;
            for (const CloudRecordZone &zone : *zones) {
                if (TWSchema::isProxiesZoneName(zone.zoneID.zoneName))
                    continue;
                const QList<CloudRecord> folders = queryFolders(zone.zoneID, *database);
                if (folders.isEmpty())
                    continue;
                m_folderCount += folders.size();
                log(bootstrapPrefix + QString::number(folders.size()) + QStringLiteral(" cartelle da ") + zone.zoneID.zoneName);
                if (const Deliver deliver = currentDeliver())
                    deliver(folders, scope);
            }
        }
    }
    // Reached also without a container or after failed queries, so that photos do not wait for
    // folders that will not come. A replay with the gate open changes nothing here.
    releaseHeld(QString::number(m_folderCount.load()) + QStringLiteral(" cartelle ricevute, ora le foto…"));
}

QList<CloudRecord> LibraryBootstrap::queryFolders(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    QList<CloudRecord> found;
    std::optional<CloudQueryCursor> cursor;
    // The first request carries no cursor, and each answer brings the cursor for the next. With
    // full pages of 400, 900 folders take three requests.
    do {
        const auto page = database.fetchRecordsOfType(zoneID, TWSchema::RecordType::folder, cursor, m_pageSize);
        if (!page) {
            log(bootstrapPrefix + QStringLiteral("cartelle di ") + zoneID.zoneName + QStringLiteral(" non lette — ")
                + page.error().localizedDescription());
            // Pages read before the failure are kept: their folders are still delivered.
            return found;
        }
        found.append(page->records);
        cursor = page->cursor;
    } while (cursor);
    return found;
}

} // namespace fq
