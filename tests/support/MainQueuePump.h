// Runs the main thread's event loop in a test until the work a test waits for has arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace fq::test {

// Processes Qt events (and with them main-queue blocks) until `condition` holds or `timeout` of
// real time has passed; answers the last value of `condition`. Call on the main thread.
// The deadline only ends a hung test: a loaded or two-core machine may take seconds for work a
// desk machine does at once, so waits for something to happen keep the generous default. A short
// timeout belongs only where a test asserts that something does not happen.
bool pumpMainQueueUntil(const std::function<bool()> &condition,
    std::chrono::milliseconds timeout = std::chrono::minutes(1));

// Blocks a test's stand-in worker until the test sets `released`, or `timeout` has passed: a
// test whose release never comes then fails on its own assertions instead of hanging until
// CTest's timeout. Answers whether the release came. Call from any thread but the one that
// releases.
bool waitForRelease(const std::atomic<bool> &released,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace fq::test
