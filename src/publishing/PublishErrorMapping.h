// How cloud failures become the publish service's errors, and which failures only say that
// records were already gone.
#pragma once

#include "platform/cloud/CloudError.h"
#include "publishing/PublishTypes.h"

namespace fq {

PublishError publishError(const CloudError &error);
// The item error that stands for a partial failure: the first that is not BatchRequestFailed,
// else the first of those; nothing for an empty list.
std::optional<CloudError> representativePartialError(const CloudError &error);
// The record's own failure text inside a partial failure; nothing for a record that only failed
// because another did.
std::optional<QString> partialErrorMessage(const CloudRecordID &recordID, const CloudError &error);
bool isOnlyUnknownItems(const CloudError &error);

} // namespace fq
