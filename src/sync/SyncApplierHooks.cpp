// Lists the received side's slots for the assembled program's check; see SyncApplierHooks.h.
#include "sync/SyncApplierHooks.h"

#include "platform/hooks/HookRegistry.h"

namespace fq {

namespace {

const hookRegistry::Listed listedInvalidateLevels { "SyncApplierHooks::invalidateLevels", SyncApplierHooks::invalidateLevels };
const hookRegistry::Listed listedOpenInRawEditor { "SyncApplierHooks::isOpenInRawEditor", SyncApplierHooks::isOpenInRawEditor };
const hookRegistry::Listed listedMergeHistory { "SyncApplierHooks::mergeReceivedHistory", SyncApplierHooks::mergeReceivedHistory };
const hookRegistry::Listed listedRerenderHistory { "SyncApplierHooks::rerenderHistoryThumbnails",
    SyncApplierHooks::rerenderHistoryThumbnails };
const hookRegistry::Listed listedVisionFields { "SyncApplierHooks::applyRemoteVisionFields",
    SyncApplierHooks::applyRemoteVisionFields };

} // namespace

} // namespace fq
