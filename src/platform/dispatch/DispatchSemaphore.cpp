/*
 * Guards a plain counter with a mutex: signal() adds one and wakes one waiter, and wait() sleeps
 * until the counter is above zero and then takes one.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/ClockWait.h"

#include <condition_variable>
#include <mutex>

namespace fq {

struct DispatchSemaphore::State {
    std::mutex mutex;
    std::condition_variable signalled;
    long value = 0;
};

DispatchSemaphore::DispatchSemaphore(long value)
    : m_state(std::make_shared<State>())
{
    m_state->value = value;
}

void DispatchSemaphore::signal() const
{
    // Notified under the lock: a waiter that returns may destroy the semaphore right away.
    const std::lock_guard lock(m_state->mutex);
    ++m_state->value;
    m_state->signalled.notify_one();
}

void DispatchSemaphore::wait() const
{
    std::unique_lock lock(m_state->mutex);
    dispatch_detail::waitUntil(
        m_state->signalled, lock, std::nullopt, [this] { return m_state->value > 0; });
    // The lock is still held from the check, so two waiters can't take the same signal: with a
    // value of 1 the first leaves 0 and the second keeps waiting.
    --m_state->value;
}

bool DispatchSemaphore::wait(Clock::Duration timeout) const
{
    std::unique_lock lock(m_state->mutex);
    // A timeout returns before the decrement, so a failed wait uses up no signal.
    if (!dispatch_detail::waitUntil(m_state->signalled, lock, Clock::now() + timeout,
            [this] { return m_state->value > 0; }))
        return false;
    --m_state->value;
    return true;
}

} // namespace fq
