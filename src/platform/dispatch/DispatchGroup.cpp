/*
 * Counts work in shared state: enter() raises the count, leave() lowers it, and the leave() that
 * reaches zero queues the stored notifications and then wakes the threads in wait(). One mutex
 * covers both the count and the notifications.
 */
#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace fq {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    long count = 0;
    std::vector<std::pair<DispatchQueue, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup()
    : m_state(std::make_shared<State>())
{ }

void DispatchGroup::enter() const
{
    const std::lock_guard lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave() const
{
    // Everything happens under the lock: notifications are queued before any waiter returns (so
    // work queued after wait() comes after them), and a waiter that returns may destroy the group.
    const std::lock_guard lock(m_state->mutex);
    Q_ASSERT_X(m_state->count > 0, "DispatchGroup::leave", "leave without enter");
    // With a count of 2 the first leave() returns here at 1 and the second goes on at 0. Where the
    // assert is compiled out, a count already at 0 is left alone and can't turn negative.
    if (m_state->count == 0 || --m_state->count > 0)
        return;
    for (auto &[queue, block] : m_state->notifications)
        queue.async(std::move(block));
    m_state->notifications.clear();
    m_state->emptied.notify_all();
}

void DispatchGroup::wait() const
{
    std::unique_lock lock(m_state->mutex);
    dispatch_detail::waitUntil(
        m_state->emptied, lock, std::nullopt, [this] { return m_state->count == 0; });
}

bool DispatchGroup::wait(Clock::Duration timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return dispatch_detail::waitUntil(
        m_state->emptied, lock, Clock::now() + timeout, [this] { return m_state->count == 0; });
}

void DispatchGroup::notify(const DispatchQueue &queue, std::function<void()> block) const
{
    {
        const std::lock_guard lock(m_state->mutex);
        // Checked and stored under the lock that leave() holds while it empties the list, so a
        // block can't slip in just after the last leave() and miss it.
        if (m_state->count > 0) {
            m_state->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

} // namespace fq
