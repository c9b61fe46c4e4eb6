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

// The change feed read from the start holds every record once, at its latest save, so a listing
// is that feed filtered by type; a page asks for no more changes than it may still take, so its
// token is exactly where the next page starts.
CloudResult<CloudQueryPage> CloudDatabase::fetchRecordsOfType(const CloudRecordZoneID &zoneID, const QString &recordType,
    const std::optional<CloudQueryCursor> &cursor, int limit)
{
    if (limit < 1)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a page of no records"));
    CloudQueryPage page;
    std::optional<CloudServerChangeToken> position = cursor ? std::optional(CloudServerChangeToken { cursor->data }) : std::nullopt;
    while (page.records.size() < limit) {
        auto changes = fetchZoneChanges(zoneID, position, int(limit - page.records.size()));
        if (!changes)
            return makeUnexpected(std::move(changes).error());
        for (CloudRecordChange &change : changes->changes) {
            if (change.record && change.recordType == recordType)
                page.records.append(std::move(*change.record));
        }
        position = changes->token;
        if (!changes->moreComing)
            return page;
    }
    page.cursor = CloudQueryCursor { position->data };
    return page;
}

CloudResult<QList<CloudZoneDeletionResult>> CloudDatabase::purgeRecordZones(const QList<CloudRecordZoneID> &)
{
    return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("this database keeps its zones"));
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
