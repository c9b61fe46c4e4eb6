// The library sync behind the browsing model: every folder a scan lists is enrolled; the engines
// get the library container, the scanner and the storage estimate the level cache's files, the
// send road the program's render sources and file facts, the applier the program's services.
#pragma once

namespace fq {

class CloudContainer;

// The library's container, opened on first use; nothing for a process not entitled to it.
CloudContainer *libraryCloudContainer();

// Main thread, before the first folder is listed.
void installLibrarySyncWiring();

} // namespace fq
