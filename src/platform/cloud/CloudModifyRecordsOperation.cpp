// A modify request as an operation; see CloudModifyRecordsOperation.h.
#include "platform/cloud/CloudModifyRecordsOperation.h"

namespace fq {

// Sends a batch of saves and deletions to a database in one call, then turns the answer into
// per-item callbacks and one overall result. Callbacks must be set before run(), which calls them
// on its own thread. cancel() only raises an atomic flag that run() looks at before sending. The
// database is held by reference and must outlive the operation.
CloudModifyRecordsOperation::CloudModifyRecordsOperation(CloudDatabase &database, QList<CloudRecord> saving,
    QList<CloudRecordID> deleting, CloudSavePolicy policy, bool atomically)
    : m_database(database)
    , m_saving(std::move(saving))
    , m_deleting(std::move(deleting))
    , m_policy(policy)
    , m_atomically(atomically)
{ }

CloudResult<CloudModifyRecordsResult> CloudModifyRecordsOperation::run()
{
    if (isCancelled())
        return cloudFailure(CloudErrorCode::OperationCancelled, QStringLiteral("the operation was cancelled"));
    const qsizetype items = m_saving.size() + m_deleting.size();
    // Saves and deletions count together: under a limit of 400, 300 saves with 101 deletions are
    // refused. The test precedes the callbacks, so a refused batch reports no progress.
    if (items > CloudDatabase::maximumItemsPerRequest)
        return cloudFailure(CloudErrorCode::LimitExceeded,
            QStringLiteral("%1 items in one request; at most %2 travel together")
                .arg(items)
                .arg(CloudDatabase::maximumItemsPerRequest));

    if (perRecordProgress) {
        for (const CloudRecord &record : std::as_const(m_saving))
            perRecordProgress(record.recordID(), 0.0);
    }
    // The last moment a cancel can stop the request: the store does it whole or not at all.
    if (isCancelled())
        return cloudFailure(CloudErrorCode::OperationCancelled, QStringLiteral("the operation was cancelled"));
    auto result = m_database.modifyRecords(m_saving, m_deleting, m_policy, m_atomically);
    // When the request fails as a whole there are no per-item results, so records announced at 0.0
    // get no further call.
    if (!result)
        return result;

    // The error built below shares this list, which keeps it alive after run() returns.
    auto failed = std::make_shared<QList<CloudItemError>>();
    for (const CloudRecordResult &one : std::as_const(result->saveResults)) {
        // Only a saved record reaches 1.0; a failed one stays at 0.0 and is told through its
        // result.
        if (one.result && perRecordProgress)
            perRecordProgress(one.recordID, 1.0);
        if (perRecordSaveResult)
            perRecordSaveResult(one.recordID, one.result);
        if (!one.result)
            failed->append(CloudItemError { one.recordID, one.result.error() });
    }
    for (const CloudDeletionResult &one : std::as_const(result->deleteResults)) {
        if (perRecordDeleteResult)
            perRecordDeleteResult(one.recordID, one.result);
        if (!one.result)
            failed->append(CloudItemError { one.recordID, one.result.error() });
    }
    if (failed->isEmpty())
        return result;
    CloudError partial { CloudErrorCode::PartialFailure,
        QStringLiteral("%1 of %2 items failed").arg(failed->size()).arg(items), nullptr, failed, std::nullopt };
    // A transient item failure carries the wait its store asked for.
    for (const CloudItemError &item : std::as_const(*failed)) {
        // The first wait found is used, with saves looked at before deletions.
        if (item.error.retryAfterSeconds) {
            partial.retryAfterSeconds = item.error.retryAfterSeconds;
            break;
        }
    }
    return makeUnexpected(std::move(partial));
}

} // namespace fq
