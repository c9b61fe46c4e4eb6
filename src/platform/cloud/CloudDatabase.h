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

// The calls block until the store answers; run them on a background queue. An implementation is
// safe to call from several threads at once. A whole request fails (the outer result) only when
// it cannot be carried out at all; everything that concerns one item is that item's result.
class CloudDatabase
{
public:
    enum class Scope { Private, Shared };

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

    // One zone or one record, with its own failure as the result.
    CloudResult<CloudRecordZone> fetchRecordZone(const CloudRecordZoneID &zoneID);
    CloudResult<CloudRecord> fetchRecord(const CloudRecordID &recordID);
};

} // namespace fq
