// A counting semaphore whose waits let the worker pool grow and whose timeouts use the Clock.
#pragma once

#include "platform/dispatch/Clock.h"

#include <memory>

namespace fq {

// A handle (copies share the semaphore).
class DispatchSemaphore
{
public:
    explicit DispatchSemaphore(long value = 0);

    void signal() const;
    void wait() const;
    // Answers false when `timeout` (on the Clock) passed before a signal was available.
    bool wait(Clock::Duration timeout) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace fq
