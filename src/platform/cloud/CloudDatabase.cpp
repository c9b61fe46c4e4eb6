// The cloud database interface; see CloudDatabase.h.
#include "platform/cloud/CloudDatabase.h"

namespace fq {

namespace {

template <class Entry, class ID> auto findResult(const QList<Entry> &entries, const ID &id, ID Entry::*key)
{
    for (const Entry &entry : entries) {
        if (entry.*key == id)
            return &entry.result;
    }
    return static_cast<decltype(&entries.first().result)>(nullptr);
}

// The single result of a request for one item.
template <class T, class Entry> CloudResult<T> onlyResult(CloudResult<QList<Entry>> results)
{
    if (!results)
        return makeUnexpected(std::move(results).error());
    Q_ASSERT_X(results->size() == 1, "CloudDatabase", "one result per item asked for");
    return std::move(results->first().result);
}

} // namespace

const CloudResult<CloudRecord> *CloudModifyRecordsResult::saveResult(const CloudRecordID &recordID) const
{
    return findResult(saveResults, recordID, &CloudRecordResult::recordID);
}

const CloudResult<void> *CloudModifyRecordsResult::deleteResult(const CloudRecordID &recordID) const
{
    return findResult(deleteResults, recordID, &CloudDeletionResult::recordID);
}

// A database without a change feed (a test's stand-in) says so.
CloudResult<CloudDatabaseChanges> CloudDatabase::fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &, int)
{
    return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("this database has no change feed"));
}

CloudResult<CloudZoneChanges> CloudDatabase::fetchZoneChanges(
    const CloudRecordZoneID &, const std::optional<CloudServerChangeToken> &, int)
{
    return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("this database has no change feed"));
}

CloudResult<CloudQueryPage> CloudDatabase::queryRecords(const CloudReferenceQuery &, const std::optional<CloudQueryCursor> &, int)
{
    return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("this database answers no queries"));
}

CloudResult<CloudRecordZone> CloudDatabase::fetchRecordZone(const CloudRecordZoneID &zoneID)
{
    return onlyResult<CloudRecordZone>(fetchRecordZones({ zoneID }));
}

CloudResult<CloudRecord> CloudDatabase::fetchRecord(const CloudRecordID &recordID)
{
    return onlyResult<CloudRecord>(fetchRecords({ recordID }));
}

} // namespace fq
