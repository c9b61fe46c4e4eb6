/*
 * Drives a timer through one state object shared by its handles. schedule() records a deadline and
 * resume() lets it be armed; when the DelayedWork entry comes due, fire() queues a handler run on
 * the timer's queue and, for a repeating timer, arms the next deadline. These steps hold the
 * state's mutex, while the cancelled flag is atomic so that isCancelled() and a queued run can
 * read it without the lock.
 */
#include "platform/dispatch/DispatchTimer.h"

#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace fq {

namespace dispatch_detail {

struct TimerState {
    explicit TimerState(const DispatchQueue &queue)
        : queue(queue)
    { }

    const DispatchQueue queue;
    std::mutex mutex;
    std::function<void()> handler;
    std::optional<Clock::TimePoint> deadline;
    Clock::Duration interval {};
    Clock::Duration leeway {};
    bool resumed = false;
    // Bumped by every schedule and cancel, so firings armed before then do nothing.
    std::uint64_t generation = 0;
    std::atomic<bool> cancelled { false };
};

namespace {

// Entries in the delayed-work list and queued handler runs hold the timer weakly: a timer nobody
// holds any more simply stops.
void arm(const std::shared_ptr<TimerState> &state);

void fire(const std::weak_ptr<TimerState> &weak, std::uint64_t generation)
{
    const auto state = weak.lock();
    if (!state)
        return;
    const std::lock_guard lock(state->mutex);
    if (state->cancelled.load() || state->generation != generation || !state->deadline)
        return;
    state->queue.async([weak] {
        const auto state = weak.lock();
        if (!state || state->cancelled.load())
            return;
        // The handler is looked up when the run starts, so one replaced while the run was queued
        // takes effect. It is copied and called unlocked because it may itself call schedule() or
        // cancel(), which take this non-recursive mutex.
        std::function<void()> handler;
        {
            const std::lock_guard lock(state->mutex);
            handler = state->handler;
        }
        if (handler)
            handler();
    });
    if (state->interval <= Clock::Duration::zero()) {
        state->deadline.reset();
        return;
    }
    // A late wake-up fires once and skips the intervals it missed.
    Clock::TimePoint next = *state->deadline + state->interval;
    const Clock::TimePoint now = Clock::now();
    // With a deadline of 100, an interval of 10 and now at 135, next starts at 110; 25 / 10 + 1
    // gives 3 intervals, so it becomes 140. The added one keeps next later than now even when both
    // are equal.
    if (next <= now)
        next += ((now - next) / state->interval + 1) * state->interval;
    state->deadline = next;
    arm(state);
}

// With the state's mutex held.
void arm(const std::shared_ptr<TimerState> &state)
{
    DelayedWork::shared().schedule(*state->deadline, state->leeway,
        [weak = std::weak_ptr(state), generation = state->generation] { fire(weak, generation); });
}

} // namespace
} // namespace dispatch_detail

DispatchTimer::DispatchTimer(const DispatchQueue &queue)
    : m_state(std::make_shared<dispatch_detail::TimerState>(queue))
{ }

void DispatchTimer::schedule(
    Clock::Duration firstDelay, Clock::Duration interval, Clock::Duration leeway) const
{
    const std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
    // The delay counts from this call, not from resume(): a timer scheduled while inactive keeps
    // this deadline until resume() arms it.
    m_state->deadline = Clock::now() + firstDelay;
    m_state->interval = interval;
    m_state->leeway = leeway;
    if (m_state->resumed && !m_state->cancelled.load())
        dispatch_detail::arm(m_state);
}

void DispatchTimer::setEventHandler(std::function<void()> handler) const
{
    const std::lock_guard lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

void DispatchTimer::resume() const
{
    const std::lock_guard lock(m_state->mutex);
    if (m_state->resumed || m_state->cancelled.load())
        return;
    m_state->resumed = true;
    if (m_state->deadline)
        dispatch_detail::arm(m_state);
}

void DispatchTimer::cancel() const
{
    const std::lock_guard lock(m_state->mutex);
    // Cancelling is final, as nothing resets the flag: a later schedule() still records its values
    // but arms nothing.
    m_state->cancelled.store(true);
    ++m_state->generation;
}

bool DispatchTimer::isCancelled() const
{
    return m_state->cancelled.load();
}

} // namespace fq
