/*
 * Ties a block to a completion that others can wait for or chain onto. perform() runs the block
 * unless cancelled, then marks the shared state completed, queues the stored notifications and
 * wakes the waiters; wait() and notify() look at the same completed flag under the same mutex.
 */
#include "platform/dispatch/DispatchWorkItem.h"

#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace fq {

struct DispatchWorkItem::State {
    std::function<void()> block;
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    std::condition_variable completedChanged;
    bool completed = false;
    std::vector<std::pair<DispatchQueue, std::function<void()>>> notifications;
};

DispatchWorkItem::DispatchWorkItem(std::function<void()> block)
    : m_state(std::make_shared<State>())
{
    m_state->block = std::move(block);
}

void DispatchWorkItem::perform() const
{
    if (!m_state->cancelled.load())
        m_state->block();
    // Everything happens under the lock: notifications are queued before any waiter returns (so
    // work queued after wait() comes after them), and a waiter that returns may drop the item.
    const std::lock_guard lock(m_state->mutex);
    // Another perform() of an uncancelled item runs the block again, but the completion takes
    // effect once.
    if (m_state->completed)
        return;
    m_state->completed = true;
    for (auto &[queue, block] : m_state->notifications)
        queue.async(std::move(block));
    m_state->notifications.clear();
    m_state->completedChanged.notify_all();
}

void DispatchWorkItem::cancel() const
{
    // Only the flag changes here: waiters and notifications stay pending until perform() is called
    // and completes the item.
    m_state->cancelled.store(true);
}

bool DispatchWorkItem::isCancelled() const
{
    return m_state->cancelled.load();
}

void DispatchWorkItem::wait() const
{
    std::unique_lock lock(m_state->mutex);
    dispatch_detail::waitUntil(
        m_state->completedChanged, lock, std::nullopt, [this] { return m_state->completed; });
}

bool DispatchWorkItem::wait(Clock::Duration timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return dispatch_detail::waitUntil(m_state->completedChanged, lock, Clock::now() + timeout,
        [this] { return m_state->completed; });
}

void DispatchWorkItem::notify(const DispatchQueue &queue, std::function<void()> block) const
{
    {
        const std::lock_guard lock(m_state->mutex);
        // Testing the flag and storing the block under one lock leaves no gap in which perform()
        // could complete the item and miss this notification.
        if (!m_state->completed) {
            m_state->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

} // namespace fq
