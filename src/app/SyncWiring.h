// The library sync behind the browsing model: every folder a scan lists is enrolled; the engines
// get the library container, the scanner and the storage estimate the level cache's files, the
// send road the program's render sources and file facts, the applier the program's services.
#pragma once

#include "platform/cloud/ReopenableCloudContainer.h"

#include <functional>

namespace fq {

// The library's container, opened on first use for the account signed in then; the same object
// for the whole run, opened again for each later account.
ReopenableCloudContainer *libraryCloudContainer();

// Main thread, before the first folder is listed.
void installLibrarySyncWiring();

// Tells `follow` on the main thread each time library sync turns on (true) or off (false), and
// at once when it is on already.
void followLibrarySyncActivity(std::function<void(bool active)> follow);

} // namespace fq
