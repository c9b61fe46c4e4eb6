// One modify request carried out as an operation: it reports each record's progress and result as
// they become known, can be cancelled from another thread, and answers a partial failure (with
// each failed item's own error) when any item failed.
#pragma once

#include "platform/cloud/CloudDatabase.h"

#include <atomic>
#include <functional>

namespace fq {

class CloudModifyRecordsOperation
{
public:
    using Progress = std::function<void(const CloudRecordID &recordID, double fraction)>;
    using SaveResult = std::function<void(const CloudRecordID &recordID, const CloudResult<CloudRecord> &result)>;
    using DeleteResult = std::function<void(const CloudRecordID &recordID, const CloudResult<void> &result)>;

    CloudModifyRecordsOperation(CloudDatabase &database, QList<CloudRecord> saving, QList<CloudRecordID> deleting,
        CloudSavePolicy policy = CloudSavePolicy::AllKeys, bool atomically = true);

    // Called on the thread that runs the operation.
    Progress perRecordProgress;
    SaveResult perRecordSaveResult;
    DeleteResult perRecordDeleteResult;

    // Blocks until the store answers. OperationCancelled when cancelled before the request was
    // sent (a request once sent is not undone: its results stand); LimitExceeded for more items
    // than one request carries; PartialFailure when some item failed, with the per-item results
    // still reported one by one.
    CloudResult<CloudModifyRecordsResult> run();

    // Safe from any thread, at any time, more than once.
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    CloudDatabase &m_database;
    QList<CloudRecord> m_saving;
    QList<CloudRecordID> m_deleting;
    CloudSavePolicy m_policy;
    bool m_atomically;
    std::atomic<bool> m_cancelled { false };
};

} // namespace fq
