// Lists the received side's slots for the assembled program's check; see SyncApplierHooks.h.
#include "sync/SyncApplierHooks.h"

#include "platform/hooks/HookRegistry.h"

namespace fq {

namespace {

// Constants at namespace scope, so each pair of name and slot is set up during static
// initialisation, with no function to call. The slots are inline members defined in the included
// header, so they are initialised before the constants that take them.
const hookRegistry::Listed listedInvalidateLevels { "SyncApplierHooks::invalidateLevels", SyncApplierHooks::invalidateLevels };
const hookRegistry::Listed listedOpenInRawEditor { "SyncApplierHooks::isOpenInRawEditor", SyncApplierHooks::isOpenInRawEditor };
const hookRegistry::Listed listedMergeHistory { "SyncApplierHooks::mergeReceivedHistory", SyncApplierHooks::mergeReceivedHistory };
// The text is typed by hand and nothing ties it to the slot at compile time: renaming a slot means
// changing both halves of its entry.
const hookRegistry::Listed listedRerenderHistory { "SyncApplierHooks::rerenderHistoryThumbnails",
    SyncApplierHooks::rerenderHistoryThumbnails };
const hookRegistry::Listed listedVisionFields { "SyncApplierHooks::applyRemoteVisionFields",
    SyncApplierHooks::applyRemoteVisionFields };
// A slot added to SyncApplierHooks needs an entry of its own here; the 16 entries match the
// header's 16 slots one to one.
const hookRegistry::Listed listedSharedFolderRecords { "SyncApplierHooks::enqueueSharedFolderRecords",
    SyncApplierHooks::enqueueSharedFolderRecords };
const hookRegistry::Listed listedDeviceTrees { "SyncApplierHooks::deviceTreeRecordIDs", SyncApplierHooks::deviceTreeRecordIDs };
const hookRegistry::Listed listedSharedFolderDeletions { "SyncApplierHooks::handleSharedFolderDeletions",
    SyncApplierHooks::handleSharedFolderDeletions };
const hookRegistry::Listed listedSharedZoneRemoved { "SyncApplierHooks::sharedZoneWasRemoved",
    SyncApplierHooks::sharedZoneWasRemoved };
// The slot itself is passed, not a function read out of it, so it may still be empty here.
const hookRegistry::Listed listedParticipantName { "SyncApplierHooks::participantName", SyncApplierHooks::participantName };
const hookRegistry::Listed listedSetAsideEdit { "SyncApplierHooks::keepSetAsideEdit", SyncApplierHooks::keepSetAsideEdit };
const hookRegistry::Listed listedReplacedDevelop { "SyncApplierHooks::keepReplacedDevelop", SyncApplierHooks::keepReplacedDevelop };
const hookRegistry::Listed listedGalleryRecords { "SyncApplierHooks::applyGalleryRecords", SyncApplierHooks::applyGalleryRecords };
const hookRegistry::Listed listedGalleryDeletions { "SyncApplierHooks::applyGalleryDeletions",
    SyncApplierHooks::applyGalleryDeletions };
const hookRegistry::Listed listedIngestOriginals { "SyncApplierHooks::ingestOriginals", SyncApplierHooks::ingestOriginals };
const hookRegistry::Listed listedForgetOriginals { "SyncApplierHooks::forgetDeletedOriginals",
    SyncApplierHooks::forgetDeletedOriginals };

} // namespace

} // namespace fq
