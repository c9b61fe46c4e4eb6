// Failures of the cloud layer, numbered as the cloud service numbers them, so that callers test
// the same codes whatever backend answers.
#pragma once

#include "platform/Expected.h"
#include "platform/cloud/CloudRecord.h"

#include <QtCore/QString>

#include <QtCore/QList>

#include <memory>
#include <optional>

namespace fq {

enum class CloudErrorCode : int {
    InternalError = 1,
    PartialFailure = 2, // some items of a request failed; each one's error is among the partial errors
    NetworkUnavailable = 3, // the server cannot be reached
    NetworkFailure = 4, // the connection was lost or the server did not answer in time
    ServiceUnavailable = 6, // the server is overloaded or starting; try again after the retry-after time
    RequestRateLimited = 7, // too many requests: wait before the next
    NotAuthenticated = 9, // no account is signed in, or the server refused its credentials
    PermissionFailure = 10, // the user may not do this (a read-only participant's write)
    UnknownItem = 11, // no such record, share or person
    InvalidArguments = 12,
    ServerRecordChanged = 14, // the stored record changed since it was read; carries it
    AssetFileNotFound = 16,
    OperationCancelled = 20, // the operation was cancelled before it was sent
    ChangeTokenExpired = 21, // a change token the database cannot continue from
    BatchRequestFailed = 22, // not done because another item of the same atomic zone failed
    ZoneBusy = 23, // another writer holds the zone; try again after the retry-after time
    QuotaExceeded = 25, // the owner's assets would pass their quota
    ZoneNotFound = 26,
    LimitExceeded = 27, // a request with more items than one request may carry, or a record over 1 MB
    UserDeletedZone = 28, // the user deleted the zone's data themselves; it must be saved again before use
};

struct CloudItemError;

struct CloudError {
    CloudErrorCode code = CloudErrorCode::InternalError;
    QString message;
    // With ServerRecordChanged: the record as stored now.
    std::shared_ptr<const CloudRecord> serverRecord;
    // With PartialFailure: the failed items, in the order of the request.
    std::shared_ptr<const QList<CloudItemError>> partialErrors;
    // Seconds to wait before trying again, when the store asks for a wait (transient failures).
    std::optional<double> retryAfterSeconds;

    int number() const { return static_cast<int>(code); }
    // Nothing was done, or the whole request was undone: the caller may try again later.
    bool isNetworkFailure() const
    {
        return code == CloudErrorCode::NetworkUnavailable || code == CloudErrorCode::NetworkFailure;
    }
    // A failure that may pass by itself: trying again later can succeed.
    bool isTransient() const
    {
        return isNetworkFailure() || code == CloudErrorCode::ServiceUnavailable
            || code == CloudErrorCode::RequestRateLimited || code == CloudErrorCode::ZoneBusy;
    }
    // The text a log line shows.
    QString localizedDescription() const;
};

// One item's failure inside a partial failure.
struct CloudItemError {
    CloudRecordID recordID;
    CloudError error;
};

template <class T> using CloudResult = Expected<T, CloudError>;

inline Unexpected<CloudError> cloudFailure(CloudErrorCode code, QString message)
{
    return makeUnexpected(CloudError { code, std::move(message), nullptr, nullptr, std::nullopt });
}

} // namespace fq
