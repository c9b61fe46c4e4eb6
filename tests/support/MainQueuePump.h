// Runs the main thread's event loop in a test until the work a test waits for has arrived.
#pragma once

#include <chrono>
#include <functional>

namespace fq::test {

// Processes Qt events (and with them main-queue blocks) until `condition` holds or `timeout` of
// real time has passed; answers the last value of `condition`. Call on the main thread.
bool pumpMainQueueUntil(const std::function<bool()> &condition,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace fq::test
