// The process-wide gateway to the local sync database, "library.sqlite" in the sync folder: opened
// once and lazily (a failed open is remembered for the rest of the run), its work serialised on
// the queue "com.tarnwick.sync.store", with synchronous wrappers, a fire-and-forget path that only
// logs its failures, this installation's device UUID, the private engine's saved state, and the
// one-transaction write of a finished folder scan.
#pragma once

#include "librarykit/TWSyncStoreLite.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sync/ScanDelta.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class SyncStore
{
public:
    template <class T> using Result = TWSyncStoreLite::Result<T>;
    using Lite = TWSyncStoreLite;

    // What one scan write did.
    struct PersistSummary {
        qint64 addedCount = 0;
        qint64 contentCount = 0;
        qint64 movedCount = 0;
        qint64 sidecarCount = 0;
        qint64 deletedCount = 0;
        bool folderIsNew = false;

        // "+3 ~0 →1 xmp2 -0"
        QString description() const;
        bool operator==(const PersistSummary &) const = default;
    };

    static SyncStore &shared();
    // A store of the database at `path` (tests; the shared one uses libraryDatabasePath()).
    explicit SyncStore(QString databasePath);
    ~SyncStore();

    // "sync" in the application data folder ("…/Fenquill/sync"). Creates nothing.
    static QString syncDirectoryURL();
    // "library.sqlite" in the sync folder.
    static QString libraryDatabasePath();

    // The opened handle, opening it on first use; the open error, again, after a failed open.
    Result<Lite *> openIfNeeded();
    // Runs the body with the handle on the store queue (inline when already there) and waits.
    template <class T> Result<T> withLite(const std::function<Result<T>(Lite &)> &body)
    {
        std::optional<Result<T>> result;
        enter([&] {
            const auto lite = openIfNeeded();
            if (!lite)
                result.emplace(makeUnexpected(lite.error()));
            else
                result.emplace(body(**lite));
        });
        return std::move(*result);
    }
    // Runs the body later on the store queue; an open or body failure is only logged.
    void perform(std::function<Result<void>(Lite &)> body);

    Result<QUuid> deviceUUID();
    // The private engine's saved state; nothing when absent or unreadable.
    std::optional<QByteArray> engineState();
    Result<std::optional<Lite::FolderRow>> folder(const QUuid &folderID);
    Result<std::optional<Lite::FolderRow>> folderForMacPath(const QString &macPath);
    Result<QList<Lite::FolderRow>> allFolders();
    Result<QList<Lite::FolderRow>> foldersInZone(const QString &zoneName);
    Result<QList<Lite::FolderRow>> subfolders(const Lite::FolderRow &folder, bool includeSelf);
    Result<std::optional<Lite::FolderRow>> enclosingSharedFolder(const Lite::FolderRow &folder);
    Result<void> setFolderZone(const QString &zoneName, const QUuid &folderID);
    // Folder UUID → zone name of every folder not in the main zone.
    Result<QHash<QUuid, QString>> foldersOutsideMainZone();
    Result<std::optional<Lite::AssetRow>> asset(const QUuid &assetID);
    Result<QList<Lite::AssetRow>> assetsInFolder(const QUuid &folderID);
    Result<QList<Lite::AssetRow>> pendingAssets(qint64 limit);
    Result<Lite::Counts> counts();
    Result<void> upsertAsset(const Lite::AssetRow &row);
    // The folder row, the entries and the deletions in one transaction, all or none.
    Result<PersistSummary> persistScanDelta(const ScanDelta &delta);
    // Empties folders, assets and meta: the engine states and the device UUID go too.
    Result<void> resetAll();

    DispatchQueue queue() const { return m_io; }
    QString databasePath() const { return m_path; }
    // Closes the database and opens the one at `path` on next use: a test that moves the
    // application's folder keeps the process-wide store out of a folder it is about to remove.
    void moveForTesting(const QString &path);

private:
    void enter(const std::function<void()> &body);

    QString m_path;
    DispatchQueue m_io;
    std::mutex m_openLock; // the open is published once whatever queue asks first
    std::unique_ptr<Lite> m_lite;
    std::optional<TWSyncStoreLite::StoreError> m_openFailure;
    bool m_didAttemptOpen = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace fq
