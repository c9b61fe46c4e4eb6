/*
 * Drains the worker pool as the process ends, either until the more urgent work is done or until
 * the pool has stopped for good.
 */
#include "platform/dispatch/ForegroundWork.h"

#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/WorkerPool.h"

#include <thread>

namespace fq {

bool waitForForegroundWork(std::chrono::milliseconds limit, const std::function<void()> &pump)
{
    using dispatch_detail::WorkerPool;
    // The real clock, not the replaceable one: this runs while the process ends.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pump)
            pump();
        WorkerPool &pool = WorkerPool::shared();
        // UserInitiated covers UserInteractive and Default too, since the pool keeps all three in
        // one band.
        if (!pool.hasWork(QoS::UserInitiated) && !pool.hasWork(QoS::Utility))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool stopBackgroundWork(std::chrono::milliseconds limit, const std::function<void()> &pump)
{
    // Timers stop first, so that they do not feed new blocks to the pool while it drains.
    dispatch_detail::DelayedWork::shared().stop();
    return dispatch_detail::WorkerPool::shared().stop(limit, pump);
}

} // namespace fq
