// SIGTERM, SIGINT and SIGHUP end the program the way quitting from the menu does, so the
// termination work runs.
#pragma once

namespace fq {

// Installs the handlers; the signal is turned into a call of QCoreApplication::quit() on the main
// thread. Call once, on the main thread, with the application object existing.
void routeQuitSignalsToApplication();

} // namespace fq
