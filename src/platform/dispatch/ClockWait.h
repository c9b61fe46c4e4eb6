// Internal to the dispatch layer: a blocking wait whose timeout is measured on the Clock.
#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/WorkerPool.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace fq::dispatch_detail {

// Waits on `condition` until `ready()` holds or Clock::now() reaches `deadline` (none: forever) and
// answers ready(). A pool worker counts as blocked meanwhile, so the pool can grow.
template <class Ready>
bool waitUntil(std::condition_variable &condition, std::unique_lock<std::mutex> &lock,
    std::optional<Clock::TimePoint> deadline, Ready ready)
{
    if (ready())
        return true;
    BlockingScope blocking;
    if (!deadline) {
        condition.wait(lock, ready);
        return true;
    }
    while (!ready()) {
        if (Clock::now() >= *deadline)
            return false;
        // Manual time moves without telling waiters; look again shortly.
        if (Clock::isManual())
            condition.wait_for(lock, std::chrono::milliseconds(1));
        else
            condition.wait_until(lock, *deadline);
    }
    return true;
}

} // namespace fq::dispatch_detail
