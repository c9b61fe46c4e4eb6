// A timer source that runs a handler on a queue, once or repeatedly, measured on the Clock.
#pragma once

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace fq {

class DispatchQueue;

namespace dispatch_detail {
struct TimerState;
}

// Created inactive: set the handler, schedule, then resume(). Copies share the timer; when the last
// copy goes away the timer stops. Each firing queues one run of the handler on the timer's queue.
// After cancel() returns no further run starts, so a cancel made on the timer's own queue is final
// (a run already going on another thread can still be finishing).
class DispatchTimer
{
public:
    explicit DispatchTimer(const DispatchQueue &queue);

    // First firing `firstDelay` after now; then every `interval` (zero: once). The firing may come
    // up to `leeway` late, so that timers due close together share one wake-up. Rescheduling
    // replaces the previous schedule.
    void schedule(Clock::Duration firstDelay, Clock::Duration interval = Clock::Duration::zero(),
        Clock::Duration leeway = Clock::Duration::zero()) const;
    void setEventHandler(std::function<void()> handler) const;
    void resume() const;
    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<dispatch_detail::TimerState> m_state;
};

} // namespace fq
