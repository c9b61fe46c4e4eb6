// The sync store; see SyncStore.h.
#include "sync/SyncStore.h"

#include "librarykit/TWSchema.h"
#include "platform/files/FilePath.h"
#include "platform/files/PrivateFiles.h"
#include "platform/paths/AppPaths.h"
#include "sync/SyncLog.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace fq {

using sync_detail::log;

namespace {


} // namespace

// Answers sync-database calls through one database handle that is opened on first use. A wrapper
// passes a small body to withLite(), which gets onto the serial queue through enter(), obtains the
// handle from openIfNeeded() and brings the body's result, or the open error, back to the waiting
// caller; perform() does the same without a caller waiting. The handle and the remembered open
// failure are shared state under m_openLock. A scan is written as a single transaction that is
// rolled back at the first step that fails.
QString SyncStore::PersistSummary::description() const
{
    // Chained arg() calls each fill the lowest marker left, so the counts must stay in the order
    // of %1 to %5. Zero counts are printed too, and folderIsNew does not appear in the text.
    return QStringLiteral("+%1 ~%2 →%3 xmp%4 -%5").arg(addedCount).arg(contentCount).arg(movedCount).arg(sidecarCount).arg(deletedCount);
}

SyncStore &SyncStore::shared()
{
    // Never deleted, so no destructor runs at process exit and late callers still find the store.
    // The path is worked out once, by the first call.
    static SyncStore *store = new SyncStore(libraryDatabasePath());
    return *store;
}

SyncStore::SyncStore(QString databasePath)
    : m_path(std::move(databasePath))
    , m_io(DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.store"), QoS::Utility))
{ }

SyncStore::~SyncStore()
{
    *m_alive = false;
    // An empty block on a serial queue returns once the blocks queued before it are done: one
    // already in its body finishes while the members still exist, and those that start later see
    // the flag cleared and return.
    m_io.sync([] {});
}

QString SyncStore::syncDirectoryURL()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("sync"));
}

QString SyncStore::libraryDatabasePath()
{
    return path::appending(syncDirectoryURL(), QStringLiteral("library.sqlite"));
}

void SyncStore::enter(const std::function<void()> &body)
{
    // Waiting on a serial queue from one of its own blocks would never end, so a nested call runs
    // inline. This is what lets a withLite() body call another wrapper of the store.
    if (m_io.isCurrent())
        body();
    else
        m_io.sync([&] { body(); });
}

void SyncStore::moveForTesting(const QString &path)
{
    // Run on the queue so that no body is using the raw handle while reset() destroys it; the lock
    // keeps out an openIfNeeded() called directly from another thread. The failure and the attempt
    // flag go too, or the new path would inherit the old outcome.
    m_io.sync([&] {
        std::lock_guard lock(m_openLock);
        m_lite.reset();
        m_openFailure.reset();
        m_didAttemptOpen = false;
        m_path = path;
    });
}

// The pointer handed out is borrowed: m_lite owns it, and it lasts until the store is moved to
// another path or destroyed.
SyncStore::Result<TWSyncStoreLite *> SyncStore::openIfNeeded()
{
    std::lock_guard lock(m_openLock);
    if (m_lite)
        return m_lite.get();
    // Without this early return, each call after a failure would go back to the disk and log the
    // same failure again.
    if (m_didAttemptOpen && m_openFailure)
        return makeUnexpected(*m_openFailure);
    m_didAttemptOpen = true;
    const QString folder = QFileInfo(m_path).absolutePath();
    // The open is tried only when the file could be prepared; otherwise an openFailed error naming
    // the folder takes its place, so both failures go through the one branch below.
    Result<std::unique_ptr<TWSyncStoreLite>> opened = privatefiles::prepareFile(m_path)
        ? TWSyncStoreLite::open(m_path)
        : Result<std::unique_ptr<TWSyncStoreLite>>(
              makeUnexpected(TWSyncStoreLite::StoreError::openFailed(QStringLiteral("cannot create ") + folder)));
    if (!opened) {
        m_openFailure = opened.error();
        log(QStringLiteral("🗄️ SyncStore: apertura FALLITA — ") + opened.error().description()
            + QStringLiteral(". La sync resta spenta."));
        return makeUnexpected(opened.error());
    }
    m_lite = std::move(*opened);
    log(QStringLiteral("🗄️ SyncStore: aperto ") + m_path);
    return m_lite.get();
}

void SyncStore::perform(std::function<Result<void>(Lite &)> body)
{
    // The block may run after the store is gone, so it looks at the shared flag before it touches
    // any member. Holding the locked pointer keeps the flag itself alive during the check.
    m_io.async([this, alive = std::weak_ptr<bool>(m_alive), body = std::move(body)] {
        const auto held = alive.lock();
        if (!held || !*held)
            return;
        const auto lite = openIfNeeded();
        // An open error and a body error end up in the same Result, so the one log line below
        // covers both.
        const Result<void> done = lite ? body(**lite) : Result<void>(makeUnexpected(lite.error()));
        if (!done)
            log(QStringLiteral("🗄️ SyncStore: operazione fallita — ") + done.error().description());
    });
}

SyncStore::Result<QUuid> SyncStore::deviceUUID()
{
    return withLite<QUuid>([](Lite &lite) { return lite.deviceUUID(); });
}

std::optional<QByteArray> SyncStore::engineState()
{
    // Two layers come back: the Result fails when the store could not answer, the optional is
    // empty when the key is absent. Both are flattened into nullopt.
    const auto state = withLite<std::optional<QByteArray>>(
        [](Lite &lite) { return lite.metaValue(QStringLiteral("engineState")); });
    return state ? *state : std::nullopt;
}

SyncStore::Result<std::optional<TWSyncStoreLite::FolderRow>> SyncStore::folder(const QUuid &folderID)
{
    return withLite<std::optional<Lite::FolderRow>>([&](Lite &lite) { return lite.folder(folderID); });
}

SyncStore::Result<std::optional<TWSyncStoreLite::FolderRow>> SyncStore::folderForMacPath(const QString &macPath)
{
    return withLite<std::optional<Lite::FolderRow>>([&](Lite &lite) { return lite.folderForMacPath(macPath); });
}

SyncStore::Result<QList<TWSyncStoreLite::FolderRow>> SyncStore::allFolders()
{
    return withLite<QList<Lite::FolderRow>>([](Lite &lite) { return lite.allFolders(); });
}

SyncStore::Result<QList<TWSyncStoreLite::FolderRow>> SyncStore::foldersInZone(const QString &zoneName)
{
    return withLite<QList<Lite::FolderRow>>([&](Lite &lite) { return lite.foldersInZone(zoneName); });
}

SyncStore::Result<QList<TWSyncStoreLite::FolderRow>> SyncStore::subfolders(const Lite::FolderRow &folder, bool includeSelf)
{
    return withLite<QList<Lite::FolderRow>>([&](Lite &lite) { return lite.subfolders(folder, includeSelf); });
}

SyncStore::Result<std::optional<TWSyncStoreLite::FolderRow>> SyncStore::enclosingSharedFolder(const Lite::FolderRow &folder)
{
    return withLite<std::optional<Lite::FolderRow>>([&](Lite &lite) { return lite.enclosingSharedFolder(folder); });
}

SyncStore::Result<void> SyncStore::setFolderZone(const QString &zoneName, const QUuid &folderID)
{
    return withLite<void>([&](Lite &lite) { return lite.setFolderZone(zoneName, folderID); });
}

SyncStore::Result<QHash<QUuid, QString>> SyncStore::foldersOutsideMainZone()
{
    // A read error is passed on and not turned into an empty hash, so an empty hash does mean that
    // no folder lies outside the main zone.
    const auto folders = allFolders();
    if (!folders)
        return makeUnexpected(folders.error());
    QHash<QUuid, QString> outside;
    for (const Lite::FolderRow &row : *folders) {
        if (row.zoneName != TWSchema::mainZoneName)
            outside.insert(row.folderID, row.zoneName);
    }
    return outside;
}

SyncStore::Result<std::optional<TWSyncStoreLite::AssetRow>> SyncStore::asset(const QUuid &assetID)
{
    return withLite<std::optional<Lite::AssetRow>>([&](Lite &lite) { return lite.asset(assetID); });
}

SyncStore::Result<QList<TWSyncStoreLite::AssetRow>> SyncStore::assetsInFolder(const QUuid &folderID)
{
    return withLite<QList<Lite::AssetRow>>([&](Lite &lite) { return lite.assetsInFolder(folderID); });
}

SyncStore::Result<QList<TWSyncStoreLite::AssetRow>> SyncStore::pendingAssets(qint64 limit)
{
    return withLite<QList<Lite::AssetRow>>([&](Lite &lite) { return lite.pendingAssets(limit); });
}

SyncStore::Result<TWSyncStoreLite::Counts> SyncStore::counts()
{
    return withLite<Lite::Counts>([](Lite &lite) { return lite.counts(); });
}

SyncStore::Result<void> SyncStore::upsertAsset(const Lite::AssetRow &row)
{
    return withLite<void>([&](Lite &lite) { return lite.upsertAsset(row); });
}

SyncStore::Result<SyncStore::PersistSummary> SyncStore::persistScanDelta(const ScanDelta &delta)
{
    // The store's transaction belongs to the thread that began it (this one, on the store queue):
    // no other caller's statement slips into it.
    return withLite<PersistSummary>([&](Lite &lite) -> Result<PersistSummary> {
        // When the transaction does not begin there is nothing to undo, so this error returns
        // without a rollback; the later ones go through `failed`.
        if (auto begun = lite.beginTransaction(); !begun)
            return makeUnexpected(begun.error());
        PersistSummary summary;
        // Rolls back, then answers the error of the step that failed; what the rollback itself
        // returns is not looked at.
        const auto failed = [&](const TWSyncStoreLite::StoreError &error) -> Result<PersistSummary> {
            lite.rollback();
            return makeUnexpected(error);
        };
        if (auto folder = lite.upsertFolder(delta.folder); !folder)
            return failed(folder.error());
        for (const ScanEntry &entry : delta.entries) {
            if (auto written = lite.upsertAsset(entry.row); !written)
                return failed(written.error());
            // One entry can carry several changes and then counts in each: a photo both moved and
            // changed in content adds 1 to movedCount and 1 to contentCount. The counts can
            // therefore add up to more than the number of entries.
            summary.addedCount += entry.changes.contains(ScanChange::added) ? 1 : 0;
            summary.contentCount += entry.changes.contains(ScanChange::content) ? 1 : 0;
            summary.movedCount += entry.changes.contains(ScanChange::moved) ? 1 : 0;
            summary.sidecarCount += entry.changes.contains(ScanChange::sidecar) ? 1 : 0;
        }
        // Deletions come after the writes, so an asset that stood in both lists would end up
        // deleted.
        for (const ScanDeletion &deletion : delta.deleted) {
            if (auto removed = lite.deleteAsset(deletion.assetID); !removed)
                return failed(removed.error());
            ++summary.deletedCount;
        }
        // A failed SQLite commit can leave its transaction open, so it is rolled back like any
        // failed step, and the summary is dropped with it.
        if (auto committed = lite.commit(); !committed)
            return failed(committed.error());
        summary.folderIsNew = delta.folderIsNew;
        return summary;
    });
}

SyncStore::Result<void> SyncStore::resetAll()
{
    return withLite<void>([](Lite &lite) { return lite.deleteAll(); });
}

} // namespace fq
