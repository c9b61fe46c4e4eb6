// Letting queued user work finish before the process ends.
#pragma once

#include <chrono>
#include <functional>

namespace fq {

// Waits until no work of Utility priority or above is queued or running on the worker pool, or
// `limit` passes, calling `pump` between looks so the caller's own queue keeps moving (work that
// waits for the main thread must not stall the wait). Background work only rebuilds what can be
// rebuilt (levels, crawls, catalog walks) and is not waited for. Answers whether the work finished.
bool waitForForegroundWork(std::chrono::milliseconds limit, const std::function<void()> &pump);

// Ends all background work for good, at the very end of a process that checks itself after it
// (the tests' leak check must not race threads that run or exit): pending timers are dropped,
// queued blocks still run (`pump` between looks, as above), then every worker thread exits and is
// joined. Answers whether that happened within `limit`.
bool stopBackgroundWork(std::chrono::milliseconds limit, const std::function<void()> &pump);

} // namespace fq
