// The cloud library's local memory: one SQLite file ("library.sqlite") with a row per synced
// folder and per photo — what was uploaded for which state of the file and what is still to be
// sent — and a key-value table for the sync engines' saved state and this installation's device
// identity.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <array>
#include <optional>
#include <thread>

struct sqlite3;

namespace fq {

class SyncStoreStatement;

// Any thread may call every operation; statements run one at a time on the caller's thread. A
// transaction begun by a thread is that thread's alone: the other threads' calls wait until it
// commits or rolls back, so they never become part of it. A thread must not wait for another
// thread's store call while its own transaction is open.
class TWSyncStoreLite
{
public:
    struct StoreError {
        enum class Kind { open, sql };
        Kind kind = Kind::sql;
        QString message;

        static StoreError openFailed(QString message) { return { Kind::open, std::move(message) }; }
        static StoreError sql(QString message) { return { Kind::sql, std::move(message) }; }
        // The text callers log.
        QString description() const;
    };
    template <class T> using Result = Expected<T, StoreError>;

    struct FolderRow {
        QUuid folderID;
        QString macPath;
        QString displayPath; // "/"-separated components inside the root
        QString rootName;
        QString zoneName; // never empty once read: a stored empty name reads as the main zone

        bool operator==(const FolderRow &) const = default;
    };

    struct AssetRow {
        QUuid assetID;
        QUuid folderID;
        QString relativePath;
        QString rootPath;
        qint64 byteSize = 0;
        QDateTime fileModifiedAt;
        QString fingerprint;
        QString xmpDigest;
        std::optional<QDateTime> xmpModifiedAt;
        std::optional<QDateTime> thumbUploadedForMtime;
        std::optional<QDateTime> proxyUploadedForMtime;
        qint64 thumbTiersUploaded = 0; // ThumbTier bits
        qint64 pendingMask = 0; // Pending bits
        std::optional<QString> recordChangeTag;
        // The bytes of each thumbnail size as the library took them (256, 512, 1024 and 2048
        // pixels); 0 where not known.
        std::array<qint64, 4> thumbTierBytes {};

        bool operator==(const AssetRow &) const = default;
    };

    // Bits of pendingMask: the parts of a photo still to be sent.
    struct Pending {
        static constexpr qint64 record = 1;
        static constexpr qint64 thumbnails = 2;
        static constexpr qint64 proxy = 4;
        static constexpr qint64 sidecar = 8;
        static constexpr qint64 searchFields = 16;
    };

    // Bits of thumbTiersUploaded: the thumbnail sizes already sent.
    struct ThumbTier {
        static constexpr qint64 tier256 = 1;
        static constexpr qint64 tier512 = 2;
        static constexpr qint64 tier1024 = 4;
        static constexpr qint64 tier2048 = 8;
        static constexpr qint64 all = 15;
        // The bit of a long edge in pixels; 0 for any size that is no tier.
        static qint64 bit(int longEdge);
    };

    // Opens (creating when missing) the file in an existing folder, and creates or migrates its
    // schema.
    static Result<std::unique_ptr<TWSyncStoreLite>> open(const QString &path);
    ~TWSyncStoreLite();
    TWSyncStoreLite(const TWSyncStoreLite &) = delete;
    TWSyncStoreLite &operator=(const TWSyncStoreLite &) = delete;

    // "BEGIN IMMEDIATE;": takes the write lock at once.
    Result<void> beginTransaction();
    Result<void> commit();
    // Rolls back an open transaction; does nothing without one. Never fails towards the caller.
    void rollback();

    // Nothing for a missing key, a NULL or an empty value.
    Result<std::optional<QByteArray>> metaValue(const QString &key);
    // Without a value the key is deleted.
    Result<void> setMetaValue(const std::optional<QByteArray> &value, const QString &key);
    // This installation's device UUID, made and stored on the first request (and after a reset).
    Result<QUuid> deviceUUID();
    // The reset: every asset, folder and meta row, all or none.
    Result<void> deleteAll();

    // Inserts the row; an existing folder keeps its stored zone.
    Result<void> upsertFolder(const FolderRow &row);
    Result<std::optional<FolderRow>> folder(const QUuid &folderID);
    Result<std::optional<FolderRow>> folderForMacPath(const QString &macPath);
    Result<QList<FolderRow>> allFolders();
    // The rows of the zone by displayPath; for the main zone also the rows with an empty zone.
    Result<QList<FolderRow>> foldersInZone(const QString &zoneName);
    // The folder's tree in tree order: its descendants with the same root name, and the folder
    // itself (and any other row of the same path) when it counts.
    Result<QList<FolderRow>> subfolders(const FolderRow &folder, bool includeSelf);
    // The deepest folder above this one, with the same root name, that lies in a shared zone.
    Result<std::optional<FolderRow>> enclosingSharedFolder(const FolderRow &folder);
    Result<void> setFolderZone(const QString &zoneName, const QUuid &folderID);
    // The folder's asset rows and the folder row, all or none.
    Result<void> deleteFolder(const QUuid &folderID);

    // Inserts the row, or replaces every column of the existing row with that assetID.
    Result<void> upsertAsset(const AssetRow &row);
    Result<std::optional<AssetRow>> asset(const QUuid &assetID);
    Result<std::optional<AssetRow>> assetAtPath(const QString &rootPath, const QString &relativePath);
    Result<QList<AssetRow>> assetsWithFingerprint(const QString &fingerprint);
    Result<QList<AssetRow>> assetsInFolder(const QUuid &folderID);
    // At most `limit` rows with a pending bit, oldest file date first.
    Result<QList<AssetRow>> pendingAssets(qint64 limit);
    // The store's sizes in one query, for views that refresh often.
    struct Counts {
        qint64 folders = 0;
        qint64 assets = 0;
        qint64 thumbnailsSent = 0; // assets whose thumbnails are uploaded
        qint64 pendingAssets = 0; // assets with a pending bit
        bool operator==(const Counts &) const = default;
    };
    Result<Counts> counts();
    Result<void> addPending(qint64 bits, const QUuid &assetID);
    Result<void> clearPending(qint64 bits, const QUuid &assetID);
    Result<void> setXMPState(const QString &digest, const std::optional<QDateTime> &modifiedAt, const QUuid &assetID);
    Result<void> setRecordChangeTag(const std::optional<QString> &tag, const QUuid &assetID);
    Result<void> deleteAsset(const QUuid &assetID);

    // How many callers wait for another thread's transaction to end (for tests).
    int waitingCallersForTesting() const;

private:
    explicit TWSyncStoreLite(sqlite3 *db);

    // Runs the body alone on the connection, once no other thread's transaction is open; the
    // calling thread owns the transaction the body leaves open.
    template <class F> auto perform(F &&body);

    Result<void> configure();
    Result<void> createSchema();
    Result<void> addMissingColumn(const char *column, const char *table, const char *declaration);
    Result<void> exec(const char *sql);
    Result<std::optional<QByteArray>> readMeta(const QString &key);
    Result<void> writeMeta(const std::optional<QByteArray> &value, const QString &key);
    // Runs the body inside a savepoint of its own, rolled back when the body fails.
    Result<void> inSavepoint(const char *name, const std::function<Result<void>()> &body);
    Result<QList<FolderRow>> foldersWithRootName(const QString &rootName);
    Result<QList<AssetRow>> assetQuery(const char *sql, const std::function<void(SyncStoreStatement &)> &bind);

    sqlite3 *m_db = nullptr;
    mutable std::mutex m_lock;
    std::condition_variable m_transactionEnded;
    std::optional<std::thread::id> m_transactionOwner; // guarded by m_lock
    int m_waiting = 0; // guarded by m_lock
};

} // namespace fq
