// A cloud database that hands every call to another one; tests derive from it to
// count calls or make some fail.
#pragma once

#include "platform/cloud/CloudDatabase.h"

namespace fq::test {

// Overrides pass their arguments on and return the result untouched, errors included. A derived
// class therefore overrides just the calls it wants to disturb and calls the base version for the
// rest of the work, as FaultInjectingDatabase does.
class ForwardingCloudDatabase : public CloudDatabase
{
public:
    // Keeps a reference only, so the wrapped database must outlive this object.
    explicit ForwardingCloudDatabase(CloudDatabase &inner)
        : m_inner(inner)
    { }

    Scope scope() const override { return m_inner.scope(); }
    CloudResult<CloudModifyZonesResult> modifyRecordZones(
        const QList<CloudRecordZone> &saving, const QList<CloudRecordZoneID> &deleting) override
    {
        return m_inner.modifyRecordZones(saving, deleting);
    }
    CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &zoneIDs) override
    {
        return m_inner.fetchRecordZones(zoneIDs);
    }
    CloudResult<QList<CloudRecordZone>> allRecordZones() override { return m_inner.allRecordZones(); }
    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &recordIDs) override
    {
        return m_inner.fetchRecords(recordIDs);
    }
    // The save policy and the atomic flag reach the inner database unchanged. A derived class that
    // shortens the list of saves thus narrows what the atomic flag covers.
    CloudResult<CloudModifyRecordsResult> modifyRecords(const QList<CloudRecord> &saving,
        const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically) override
    {
        return m_inner.modifyRecords(saving, deleting, policy, atomically);
    }
    CloudResult<CloudDatabaseChanges> fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &since, int limit) override
    {
        return m_inner.fetchDatabaseChanges(since, limit);
    }
    CloudResult<CloudZoneChanges> fetchZoneChanges(
        const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &since, int limit) override
    {
        return m_inner.fetchZoneChanges(zoneID, since, limit);
    }
    CloudResult<CloudQueryPage> queryRecords(
        const CloudReferenceQuery &query, const std::optional<CloudQueryCursor> &cursor, int limit) override
    {
        return m_inner.queryRecords(query, cursor, limit);
    }
    CloudResult<CloudQueryPage> fetchRecordsOfType(const CloudRecordZoneID &zoneID, const QString &recordType,
        const std::optional<CloudQueryCursor> &cursor, int limit) override
    {
        return m_inner.fetchRecordsOfType(zoneID, recordType, cursor, limit);
    }
    CloudResult<QList<CloudZoneDeletionResult>> purgeRecordZones(const QList<CloudRecordZoneID> &zoneIDs) override
    {
        return m_inner.purgeRecordZones(zoneIDs);
    }

protected:
    // Lets a derived class reach the wrapped database without passing through its own overrides.
    // FaultInjectingDatabase reads the stored record for a conflict this way, so that read neither
    // raises its fetch counter nor meets its injected faults.
    CloudDatabase &inner() const { return m_inner; }

private:
    // Not owned.
    CloudDatabase &m_inner;
};

} // namespace fq::test
