// What the cloud layer's rules are written against: a store of zones, records, zone-wide shares
// with their participants, asset files named by the SHA-256 of their content, and the users that
// can be invited, worked on inside transactions. The embedded backend keeps it in SQLite on this
// computer; the server backend keeps it in PostgreSQL, where the server holds the same rules again.
#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudFieldCodec.h"
#include "platform/cloud/CloudShareParticipant.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq::cloudstore {

// A zone as stored: its owner's user record name and its name.
struct ZoneKey {
    QString owner;
    QString name;

    bool operator==(const ZoneKey &) const = default;
};

inline size_t qHash(const ZoneKey &zone, size_t seed = 0)
{
    return qHashMulti(seed, zone.owner, zone.name);
}

// The public database's one zone, owned by no user ("_" is no user's record name). Its records'
// references are indexed for queries and their DeleteSelf action, and a record there is written
// only by its creator (its modifier, since nobody else may change it).
inline const ZoneKey publicZone { QStringLiteral("_"), QStringLiteral("_defaultZone") };

struct StoredRecord {
    QString type;
    QString changeTag;
    cloudcodec::Fields fields; // assets name the store's files
    // The user record names the store set when the record was first saved and last saved.
    QString createdBy = {};
    QString modifiedBy = {};
    // Stored bytes no client reads: the fields are empty. Such a record is no one's to read, and
    // a save takes its place.
    bool damaged = false;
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

// A file copied next to the store's files under a temporary name, with its content hash; no
// temporary file when the file already is one of the store's.
struct StagedAsset {
    QString hash;
    QString temporaryPath;
};

// A change of a zone's records: the record as stored now, or nothing for a deletion.
struct StoredChange {
    QString name;
    QString type;
    std::optional<StoredRecord> record;
    QString modifiedBy;
};

// A zone of the user's private or shared database that changed (deletionReason empty) or went.
struct StoredZoneChange {
    ZoneKey zone;
    std::optional<QString> deletionReason;
};

// A page of changes and the token that follows it (a continuation with moreComing).
template <class Change> struct ChangePage {
    QList<Change> changes;
    QByteArray token;
    bool moreComing = false;
};

// The largest record, its keys and values as the store keeps them.
constexpr qsizetype maximumRecordBytes = 1024 * 1024;

// The store's operations inside one transaction. A store failure is an InternalError (or, for a
// server, one of the network errors).
class Transaction
{
public:
    virtual ~Transaction() = default;

    virtual CloudResult<void> savepoint() = 0;
    virtual CloudResult<void> rollbackToSavepoint() = 0;
    virtual CloudResult<void> releaseSavepoint() = 0;
    // Whether the transaction has held what it locked long enough that others waiting on it should
    // have their turn: a request that may commit in pieces commits here and goes on in another.
    virtual bool shouldCommit() const { return false; }

    virtual CloudResult<bool> zoneExists(const ZoneKey &zone) = 0;
    virtual CloudResult<void> createZone(const ZoneKey &zone) = 0;
    // The zone with its records, files and share.
    virtual CloudResult<void> deleteZone(const ZoneKey &zone) = 0;
    virtual CloudResult<QList<QString>> zoneNames(const QString &owner) = 0;
    // Deletes the zone as deleteZone does, reported as purged: the user removed its data
    // themselves.
    virtual CloudResult<void> purgeZone(const ZoneKey &zone) = 0;
    // Whether the zone, which does not exist, went last by its owner's purge.
    virtual CloudResult<bool> zoneWasPurged(const ZoneKey &zone) = 0;

    // In a writing transaction, the record (present or not) stays as read until the commit.
    virtual CloudResult<std::optional<StoredRecord>> record(const ZoneKey &zone, const QString &name) = 0;
    // Stores the record with a new change tag and answers the tag; LimitExceeded for a record
    // larger than maximumRecordBytes.
    virtual CloudResult<QString> putRecord(
        const ZoneKey &zone, const QString &name, const QString &type, const cloudcodec::Fields &fields)
        = 0;
    virtual CloudResult<void> removeRecord(const ZoneKey &zone, const QString &name) = 0;
    // Moves a staged file into place; AssetFileNotFound when a stored file it names is gone.
    virtual CloudResult<void> place(const StagedAsset &asset) = 0;

    virtual CloudResult<std::optional<StoredShare>> share(const ZoneKey &zone) = 0;
    virtual CloudResult<void> putShare(const ZoneKey &zone, const StoredShare &share) = 0;
    virtual CloudResult<void> removeShare(const ZoneKey &zone) = 0;
    virtual CloudResult<std::optional<ZoneKey>> zoneWithShareToken(const QString &token) = 0;
    // The zones whose share has the user as an accepting participant other than the owner.
    virtual CloudResult<QList<ZoneKey>> zonesSharedWith(const QString &userRecordName) = 0;
    // Makes the user an accepting participant of the share with the token (adding them as a
    // public user when the share admits anyone with the link) and gives the share record a new
    // change tag; PermissionFailure when the share does not admit them, UnknownItem without it.
    // Accepting again, or as the owner, changes nothing.
    virtual CloudResult<void> acceptShare(const QString &token, const QString &userRecordName) = 0;
    // Takes the user, who is not the owner, off the zone's share and gives the share record a new
    // change tag; the owner, the zone and everyone else stay. UnknownItem when they are not on it.
    virtual CloudResult<void> leaveShare(const ZoneKey &zone, const QString &userRecordName) = 0;

    // The zone's changes since the token (empty: from the start), at most `limit`;
    // ChangeTokenExpired for a token this store did not give.
    virtual CloudResult<ChangePage<StoredChange>> recordChanges(const ZoneKey &zone, const QByteArray &since, int limit) = 0;
    // The zones of the user's private (their own) or shared (accepted) database that changed or
    // went since the token.
    virtual CloudResult<ChangePage<StoredZoneChange>> zoneChanges(
        const QString &userRecordName, bool shared, const QByteArray &since, int limit)
        = 0;

    // The public zone. Records saved there keep an index of their references to the zone's records;
    // removing one removes the records that point at it with DeleteSelf, and theirs in turn.
    // The user who holds the public record name: its first creator, also after the record is gone
    // (nobody else may take the name); nothing for a name never used.
    virtual CloudResult<std::optional<QString>> publicRecordCreator(const QString &name) = 0;
    // The public records of the type whose key refers to the target record, by name.
    virtual CloudResult<QList<std::pair<QString, StoredRecord>>> publicRecordsReferencing(
        const QString &type, const QString &key, const QString &target) = 0;

    virtual CloudResult<void> putUser(const CloudUserIdentity &user) = 0;
    virtual CloudResult<std::optional<CloudUserIdentity>> user(const QString &userRecordName) = 0;
    // The registered user with the record name, else the e-mail address, else the phone number
    // of the look-up.
    virtual CloudResult<std::optional<QString>> findUser(const CloudUserIdentity &lookup) = 0;
};

class Store
{
public:
    virtual ~Store() = default;

    virtual QString assetPath(const QString &hash) const = 0;
    // The hash of a path that names one of the store's files.
    virtual std::optional<QString> storedHash(const QString &path) const = 0;

    // Copies the file next to the store's files while hashing it; AssetFileNotFound when it
    // cannot be read.
    virtual CloudResult<StagedAsset> stage(const QString &fileURL) const = 0;
    // Removes a staged copy that was not placed.
    virtual void discard(const StagedAsset &asset) const = 0;
    // Sends staged files to where the store keeps them before the transaction that names them,
    // for a store whose files live elsewhere, so that the transaction itself stays short; answers
    // the files that could not be sent, by hash, with why. Once the request is done, letGo lets go
    // of the files sent for it that no record named.
    virtual QHash<QString, CloudError> sendAhead(const QList<StagedAsset> &) { return {}; }
    virtual void letGo(const QList<StagedAsset> &) { }

    enum class Mode { Read, Write };
    // Runs the body inside one transaction, commits when it succeeds and rolls back when it
    // fails.
    template <class T> CloudResult<T> transact(Mode mode, const std::function<CloudResult<T>(Transaction &)> &body)
    {
        std::optional<CloudResult<T>> result;
        const auto done = run(mode, [&](Transaction &transaction) -> CloudResult<void> {
            result.emplace(body(transaction));
            if (!*result)
                return makeUnexpected(result->error());
            return {};
        });
        if (!done)
            return makeUnexpected(done.error());
        return std::move(*result);
    }

protected:
    virtual CloudResult<void> run(Mode mode, const std::function<CloudResult<void>(Transaction &)> &body) = 0;
};

// A reference of a public record to a record of the public zone, as the zone's index keeps it.
struct PublicReference {
    QString key;
    QString target;
    bool deleteSelf = false;
};
// The references among the fields (as stored) that point into the public zone.
QList<PublicReference> publicReferences(const cloudcodec::Fields &fields);

// Stages the file at the path into a temporary file of the folder while hashing it, flushed to
// the disk; AssetFileNotFound when the file cannot be read.
CloudResult<StagedAsset> stageFile(const QString &fileURL, const QString &folder);
// Whether the name is a SHA-256 in lower-case hexadecimal.
bool isHashName(const QString &name);
// Says on the program's log that a stored record could not be read and was passed over.
void warnDamagedRecord(const QString &name, const QString &zone);
// A stored record's fields, each asset at the path `assetPath` gives its content hash; none when
// the record is damaged: its bytes cannot be read, or an asset's name is not a content hash, or
// `held` says the store has no file of that hash. A failure of `held` is passed on.
CloudResult<std::optional<cloudcodec::Fields>> decodeStoredFields(const QByteArray &bytes,
    const std::function<QString(const QString &hash)> &assetPath, const std::function<CloudResult<bool>(const QString &hash)> &held);

} // namespace fq::cloudstore
