// The database interface of the cloud layer: one user's view of the private or the shared
// database of a container, with record zones, records fetched by identifier and records saved and
// deleted with a save policy. Every backend gives the same answers to the same calls (the
// conformance suite holds them to it).
#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudRecord.h"
#include "platform/cloud/CloudRecordID.h"
#include "platform/cloud/CloudValue.h"

#include <QtCore/QList>

#include <optional>

namespace fq {

struct CloudRecordZone {
    CloudRecordZoneID zoneID;
    // Points at the zone-wide share record when the zone is shared.
    std::optional<CloudReference> share;

    CloudRecordZone() = default;
    explicit CloudRecordZone(CloudRecordZoneID id, std::optional<CloudReference> shareReference = std::nullopt)
        : zoneID(std::move(id))
        , share(std::move(shareReference))
    { }

    bool operator==(const CloudRecordZone &) const = default;
};

enum class CloudSavePolicy {
    // Saves only over the version the record was read from (or a record that does not exist yet
    // when it was made here); otherwise ServerRecordChanged with the stored record. Sends the
    // changed keys.
    IfServerRecordUnchanged = 0,
    // Sends the changed keys over whatever is stored.
    ChangedKeys = 1,
    // Sends every key the record holds (and the removals among its changed keys) over whatever is
    // stored; keys only the stored record has stay.
    AllKeys = 2,
};

struct CloudRecordResult {
    CloudRecordID recordID;
    CloudResult<CloudRecord> result;
};

struct CloudDeletionResult {
    CloudRecordID recordID;
    CloudResult<void> result;
};

struct CloudZoneResult {
    CloudRecordZoneID zoneID;
    CloudResult<CloudRecordZone> result;
};

struct CloudZoneDeletionResult {
    CloudRecordZoneID zoneID;
    CloudResult<void> result;
};

// Per-item results in the order of the request.
struct CloudModifyRecordsResult {
    QList<CloudRecordResult> saveResults;
    QList<CloudDeletionResult> deleteResults;

    // The result for one identifier; nullptr when the request did not name it.
    const CloudResult<CloudRecord> *saveResult(const CloudRecordID &recordID) const;
    const CloudResult<void> *deleteResult(const CloudRecordID &recordID) const;
};

struct CloudModifyZonesResult {
    QList<CloudZoneResult> saveResults;
    QList<CloudZoneDeletionResult> deleteResults;
};

// An opaque position in a database's changes, as the backend that gave it understands it; kept
// by the caller between launches.
struct CloudServerChangeToken {
    QByteArray data;

    bool operator==(const CloudServerChangeToken &) const = default;
};

enum class CloudZoneDeletionReason {
    Deleted = 0, // the owner deleted it, or the user lost their place on its share
    Purged = 1,
    EncryptedDataReset = 2,
};

struct CloudZoneDeletion {
    CloudRecordZoneID zoneID;
    CloudZoneDeletionReason reason = CloudZoneDeletionReason::Deleted;

    bool operator==(const CloudZoneDeletion &) const = default;
};

// The zones of a database that were made or changed, and those deleted, since a token.
struct CloudDatabaseChanges {
    QList<CloudRecordZoneID> changedZones;
    QList<CloudZoneDeletion> deletedZones;
    // Where the next fetch starts; with moreComing, the continuation of this one.
    CloudServerChangeToken token;
    bool moreComing = false;
};

// One change of a record zone: a record saved (as stored now, with its change tag and who saved
// it) or deleted (with the type it had).
struct CloudRecordChange {
    CloudRecordID recordID;
    QString recordType;
    std::optional<CloudRecord> record; // nothing for a deletion
    QString modifiedBy; // the user record name of whoever saved it

    bool isDeletion() const { return !record; }
};

// The changes of one zone since a token, in the order they were made; a caller's own saves come
// back too.
struct CloudZoneChanges {
    QList<CloudRecordChange> changes;
    CloudServerChangeToken token;
    bool moreComing = false;
};

// Records of one type whose reference key points at a record, in the order of a sort key (then
// of their names); records without the sort key come first.
struct CloudReferenceQuery {
    QString recordType;
    QString referenceKey;
    CloudRecordID target;
    QString sortKey;
    bool ascending = true;
};

// Where the next page of a query or listing starts: opaque, kept by the caller only for the next
// page.
struct CloudQueryCursor {
    QByteArray data;

    bool operator==(const CloudQueryCursor &) const = default;
};

// One page of records; a cursor while more may follow.
struct CloudQueryPage {
    QList<CloudRecord> records;
    std::optional<CloudQueryCursor> cursor; // nothing after the last page
};

// The calls block until the store answers; run them on a background queue. An implementation is
// safe to call from several threads at once. A whole request fails (the outer result) only when
// it cannot be carried out at all; everything that concerns one item is that item's result.
class CloudDatabase
{
public:
    // The public database is readable by every user and has one zone, the default zone; a record
    // there is changed or deleted only by the user who created it.
    enum class Scope { Private, Shared, Public };

    // At most this many records (saved and deleted together) travel in one modify request.
    static constexpr qsizetype maximumItemsPerRequest = 400;

    virtual ~CloudDatabase() = default;

    virtual Scope scope() const = 0;

    // Saving an existing zone changes nothing; deleting a zone deletes every record in it and its
    // share.
    virtual CloudResult<CloudModifyZonesResult> modifyRecordZones(
        const QList<CloudRecordZone> &saving, const QList<CloudRecordZoneID> &deleting)
        = 0;
    virtual CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &zoneIDs) = 0;
    // Every zone of this database the user can see.
    virtual CloudResult<QList<CloudRecordZone>> allRecordZones() = 0;

    virtual CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &recordIDs) = 0;
    // With `atomically`, the items of one zone are done all or none: when one fails, the others of
    // that zone fail with BatchRequestFailed. Zones stay independent of each other.
    virtual CloudResult<CloudModifyRecordsResult> modifyRecords(const QList<CloudRecord> &saving,
        const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically)
        = 0;

    // Changes since the token (from the start without one), at most `limit` to a page; a page
    // with moreComing continues with its token. ChangeTokenExpired for a token this database
    // cannot continue from: fetch again from the start.
    virtual CloudResult<CloudDatabaseChanges> fetchDatabaseChanges(
        const std::optional<CloudServerChangeToken> &since, int limit = 400);
    virtual CloudResult<CloudZoneChanges> fetchZoneChanges(
        const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &since, int limit = 400);

    // A page of at most `limit` records; a page with a cursor continues from it. Runs in the
    // public database.
    virtual CloudResult<CloudQueryPage> queryRecords(
        const CloudReferenceQuery &query, const std::optional<CloudQueryCursor> &cursor, int limit = 400);
    // The zone's records of the type (from the start without a cursor), at most `limit` to a page.
    virtual CloudResult<CloudQueryPage> fetchRecordsOfType(const CloudRecordZoneID &zoneID, const QString &recordType,
        const std::optional<CloudQueryCursor> &cursor, int limit = 400);

    // Deletes the user's own zones as the user's removal of their data: the change feed reports
    // them Purged, and every later call naming one fails with UserDeletedZone until it is saved
    // again. UserDeletedZone (and the zone's own failures) per zone, as modifyRecordZones answers.
    virtual CloudResult<QList<CloudZoneDeletionResult>> purgeRecordZones(const QList<CloudRecordZoneID> &zoneIDs);

    // One zone or one record, with its own failure as the result.
    CloudResult<CloudRecordZone> fetchRecordZone(const CloudRecordZoneID &zoneID);
    CloudResult<CloudRecord> fetchRecord(const CloudRecordID &recordID);
};

} // namespace fq
