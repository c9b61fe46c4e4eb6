// What the inspector's Cloud tab reads of a library's sync store.
#pragma once

#include "inspector/CloudTabView.h"

#include <memory>

namespace fq {

class SyncStore;

// Any thread. The counts in one aggregate query, the first photos waiting, one image's row and a
// photo's file; a store whose database file does not exist is never created, and reads as empty.
std::shared_ptr<CloudSyncFigures> makeSyncStoreFigures(SyncStore &store);

} // namespace fq
