// Publish error mapping; see PublishErrorMapping.h.
#include "publishing/PublishErrorMapping.h"

namespace fq {

// The choice follows list order, not severity: for BatchRequestFailed, QuotaExceeded, ZoneBusy it
// returns QuotaExceeded.
std::optional<CloudError> representativePartialError(const CloudError &error)
{
    if (!error.partialErrors || error.partialErrors->isEmpty())
        return std::nullopt;
    for (const CloudItemError &item : *error.partialErrors) {
        if (item.error.code != CloudErrorCode::BatchRequestFailed)
            return item.error;
    }
    return error.partialErrors->first().error;
}

// A partial failure is mapped through its representative item by recursion, so a quota error on
// one record yields the same result as a quota error on the whole request.
PublishError publishError(const CloudError &error)
{
    switch (error.code) {
    case CloudErrorCode::PartialFailure:
        if (const auto representative = representativePartialError(error))
            return publishError(*representative);
        // Without item errors there is nothing to stand for the failure, so the outer error's own
        // text and number are reported below.
        break;
    case CloudErrorCode::NetworkUnavailable:
    case CloudErrorCode::NetworkFailure:
    case CloudErrorCode::ServiceUnavailable:
    case CloudErrorCode::RequestRateLimited:
    case CloudErrorCode::ZoneBusy:
        return PublishError::network(error.retryAfterSeconds);
    case CloudErrorCode::NotAuthenticated:
        return PublishError::notSignedIn();
    case CloudErrorCode::OperationCancelled:
        return PublishError::cancelled();
    case CloudErrorCode::QuotaExceeded:
        return PublishError::quotaExceeded();
    default:
        break;
    }
    return PublishError::underlying(error.localizedDescription(), error.number());
}

// The first item with this record ID decides. Its text goes through publishError, so it reads the
// same as when that error is reported for the whole publication.
std::optional<QString> partialErrorMessage(const CloudRecordID &recordID, const CloudError &error)
{
    if (!error.partialErrors)
        return std::nullopt;
    for (const CloudItemError &item : *error.partialErrors) {
        if (item.recordID == recordID) {
            if (item.error.code == CloudErrorCode::BatchRequestFailed)
                return std::nullopt;
            return publishError(item.error).localizedDescription();
        }
    }
    return std::nullopt;
}

bool isOnlyUnknownItems(const CloudError &error)
{
    if (error.code == CloudErrorCode::UnknownItem)
        return true;
    // The empty list has to be rejected here, because the loop below would find no counterexample
    // and return true.
    if (error.code != CloudErrorCode::PartialFailure || !error.partialErrors || error.partialErrors->isEmpty())
        return false;
    for (const CloudItemError &item : *error.partialErrors) {
        if (item.error.code != CloudErrorCode::UnknownItem)
            return false;
    }
    return true;
}

} // namespace fq
