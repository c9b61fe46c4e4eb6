// The library sync behind the browsing model: every folder a scan lists is enrolled.
#pragma once

namespace fq {

// Main thread, before the first folder is listed.
void installLibrarySyncWiring();

} // namespace fq
