// The embedded backend's storage: one SQLite file per container and a folder of asset files named
// by the SHA-256 of their content. It keeps zones, records, zone-wide shares with their
// participants, and the users that can be invited; who may do what is decided by its callers.
#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudFieldCodec.h"
#include "platform/cloud/CloudShareParticipant.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace fq::embeddedcloud {

// A zone as stored: its owner's user record name and its name.
struct ZoneKey {
    QString owner;
    QString name;

    bool operator==(const ZoneKey &) const = default;
};

struct StoredRecord {
    QString type;
    QString changeTag;
    cloudcodec::Fields fields; // assets name the store's files
};

struct StoredParticipant {
    QString userRecordName;
    CloudShareParticipant::Role role = CloudShareParticipant::Role::PrivateUser;
    CloudShareParticipant::Permission permission = CloudShareParticipant::Permission::ReadOnly;
    CloudShareParticipant::AcceptanceStatus acceptance = CloudShareParticipant::AcceptanceStatus::Pending;
};

struct StoredShare {
    QString token; // the link's secret part
    CloudShareParticipant::Permission publicPermission = CloudShareParticipant::Permission::None;
    QList<StoredParticipant> participants; // the owner first
};

// A file copied into the store's folder under a temporary name, with its content hash; no
// temporary file when the file already is one of the store's.
struct StagedAsset {
    QString hash;
    QString temporaryPath;
};

class Store
{
public:
    class Transaction;

    static CloudResult<std::unique_ptr<Store>> open(const QString &directory);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    QString assetPath(const QString &hash) const;
    // The hash of a path that names one of the store's files.
    std::optional<QString> storedHash(const QString &path) const;

    // Copies the file next to the store's files while hashing it; AssetFileNotFound when it
    // cannot be read.
    CloudResult<StagedAsset> stage(const QString &fileURL) const;
    // Removes a staged copy that was not placed.
    void discard(const StagedAsset &asset) const;

    enum class Mode { Read, Write };
    // Runs the body alone on this connection inside one transaction (taking the write lock at once
    // when writing), commits when it succeeds and rolls back when it fails; then removes the files
    // no record refers to any more.
    template <class T> CloudResult<T> transact(Mode mode, const std::function<CloudResult<T>(Transaction &)> &body);

private:
    explicit Store(sqlite3 *db, QString directory);
    CloudResult<void> run(const char *sql);
    void removeUnreferencedFiles(const QSet<QString> &hashes);
    void removeOrphanedFiles();

    sqlite3 *m_db;
    QString m_directory;
    QString m_assets;
    std::mutex m_lock;
};

// The store's operations inside one transaction. A store failure is an InternalError.
class Store::Transaction
{
public:
    explicit Transaction(Store &store)
        : m_store(store)
    { }

    CloudResult<void> savepoint();
    CloudResult<void> rollbackToSavepoint();
    CloudResult<void> releaseSavepoint();

    CloudResult<bool> zoneExists(const ZoneKey &zone);
    CloudResult<void> createZone(const ZoneKey &zone);
    // The zone with its records, files and share.
    CloudResult<void> deleteZone(const ZoneKey &zone);
    CloudResult<QList<QString>> zoneNames(const QString &owner);

    CloudResult<std::optional<StoredRecord>> record(const ZoneKey &zone, const QString &name);
    // Stores the record with a new change tag and answers the tag.
    CloudResult<QString> putRecord(const ZoneKey &zone, const QString &name, const QString &type,
        const cloudcodec::Fields &fields);
    CloudResult<void> removeRecord(const ZoneKey &zone, const QString &name);
    // Moves a staged file into place; AssetFileNotFound when a stored file it names is gone.
    CloudResult<void> place(const StagedAsset &asset);

    CloudResult<std::optional<StoredShare>> share(const ZoneKey &zone);
    CloudResult<void> putShare(const ZoneKey &zone, const StoredShare &share);
    CloudResult<void> removeShare(const ZoneKey &zone);
    CloudResult<std::optional<ZoneKey>> zoneWithShareToken(const QString &token);
    // The zones whose share has the user as an accepting participant other than the owner.
    CloudResult<QList<ZoneKey>> zonesSharedWith(const QString &userRecordName);

    CloudResult<void> putUser(const CloudUserIdentity &user);
    CloudResult<std::optional<CloudUserIdentity>> user(const QString &userRecordName);
    // The registered user with the record name, else the e-mail address, else the phone number
    // of the look-up.
    CloudResult<std::optional<QString>> findUser(const CloudUserIdentity &lookup);

private:
    friend class Store;
    CloudResult<QString> nextChangeTag();
    CloudResult<void> finish();
    CloudResult<void> setAssetReferences(const ZoneKey &zone, const QString &name, const QSet<QString> &hashes);

    Store &m_store;
    std::optional<qint64> m_changeSequence;
    bool m_sequenceChanged = false;
    bool m_placedFiles = false; // the folder must be flushed before the commit
    QSet<QString> m_releasedHashes; // files that may have lost their last record
};

template <class T>
CloudResult<T> Store::transact(Mode mode, const std::function<CloudResult<T>(Transaction &)> &body)
{
    std::lock_guard lock(m_lock);
    if (auto begun = run(mode == Mode::Write ? "BEGIN IMMEDIATE;" : "BEGIN;"); !begun)
        return makeUnexpected(std::move(begun).error());
    Transaction transaction(*this);
    CloudResult<T> result = body(transaction);
    if (result) {
        if (auto finished = transaction.finish(); !finished)
            result = makeUnexpected(std::move(finished).error());
    }
    if (!result)
        (void)run("ROLLBACK;");
    // Files that lost their last record, or that a request placed and no record kept.
    if (!transaction.m_releasedHashes.isEmpty())
        removeUnreferencedFiles(transaction.m_releasedHashes);
    return result;
}

} // namespace fq::embeddedcloud
