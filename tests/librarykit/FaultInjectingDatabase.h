// A cloud database in front of another one that counts the requests and makes chosen ones fail:
// a whole fetch request, the first save of a record with "server record changed" (carrying the
// stored record), other per-record failures, and changes to what a fetch answers. The counters
// may be read while a background queue calls in.
#pragma once

#include "ForwardingCloudDatabase.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

namespace fq::test {

class FaultInjectingDatabase : public ForwardingCloudDatabase
{
public:
    using ForwardingCloudDatabase::ForwardingCloudDatabase;

    std::atomic<int> fetchRecordsCalls = 0;
    std::atomic<int> modifyRecordsCalls = 0;
    std::atomic<int> modifyZonesCalls = 0;
    std::atomic<int> fetchZonesCalls = 0;
    // The fetchRecords request with this number (from 1) fails as a whole.
    int failingFetchRequest = 0;
    // The fetchRecordZones request with this number (from 1) fails as a whole, as without network.
    int failingZoneFetch = 0;
    // The first save of each of these record names answers ServerRecordChanged with the stored record.
    QSet<QString> conflictOnce;
    // Saves of these record names fail with the error, every time.
    QHash<QString, CloudError> refusedSaves;
    // Every save fails with this error, as for a participant who may only read.
    std::optional<CloudError> refuseEverySave;
    // Runs once just before the next save reaches the store.
    std::function<void()> beforeNextSave;
    // Sees and may change what a fetch answers.
    std::function<void(QList<CloudRecordResult> &)> alterFetched;
    // While set, every record fetch and save fails as with the server gone.
    std::atomic<bool> unreachable = false;

    CloudResult<CloudModifyZonesResult> modifyRecordZones(
        const QList<CloudRecordZone> &saving, const QList<CloudRecordZoneID> &deleting) override
    {
        ++modifyZonesCalls;
        return ForwardingCloudDatabase::modifyRecordZones(saving, deleting);
    }

    CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &zoneIDs) override
    {
        if (++fetchZonesCalls == failingZoneFetch)
            return cloudFailure(CloudErrorCode::NetworkUnavailable, QStringLiteral("the network went away"));
        return ForwardingCloudDatabase::fetchRecordZones(zoneIDs);
    }

    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &recordIDs) override
    {
        if (++fetchRecordsCalls == failingFetchRequest)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("the network went away"));
        if (unreachable)
            return cloudFailure(CloudErrorCode::NetworkUnavailable, QStringLiteral("server closed the connection unexpectedly"));
        auto results = ForwardingCloudDatabase::fetchRecords(recordIDs);
        if (results && alterFetched)
            alterFetched(*results);
        return results;
    }

    CloudResult<CloudModifyRecordsResult> modifyRecords(const QList<CloudRecord> &saving,
        const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically) override
    {
        ++modifyRecordsCalls;
        if (unreachable)
            return cloudFailure(CloudErrorCode::NetworkUnavailable, QStringLiteral("server closed the connection unexpectedly"));
        if (auto before = std::exchange(beforeNextSave, nullptr))
            before();
        QList<CloudRecord> passed;
        CloudModifyRecordsResult injected;
        for (const CloudRecord &record : saving) {
            const QString &name = record.recordID().recordName;
            if (conflictOnce.remove(name)) {
                auto stored = inner().fetchRecord(record.recordID());
                injected.saveResults.append({ record.recordID(),
                    makeUnexpected(CloudError { CloudErrorCode::ServerRecordChanged, QStringLiteral("changed"),
                        stored ? std::make_shared<const CloudRecord>(*stored) : nullptr }) });
            } else if (refuseEverySave || refusedSaves.contains(name)) {
                injected.saveResults.append(
                    { record.recordID(), makeUnexpected(refuseEverySave.value_or(refusedSaves.value(name))) });
            } else {
                passed.append(record);
            }
        }
        auto result = ForwardingCloudDatabase::modifyRecords(passed, deleting, policy, atomically);
        if (result)
            result->saveResults.append(injected.saveResults);
        return result;
    }
};

} // namespace fq::test
