/*
 * Keeps timed callbacks in a map sorted by deadline and runs them from one thread, or gives them
 * out one at a time through takeDue(). A second sorted set holds the latest moment of each entry,
 * and that set, not the map, decides how long the thread sleeps. Both change together under
 * m_mutex, so neither holds an entry the other lacks. Callbacks run with the mutex released.
 */
#include "platform/dispatch/DelayedWork.h"

#include "platform/threads/ThreadSignalStack.h"

#include <pthread.h>

#include <vector>

namespace fq::dispatch_detail {

DelayedWork &DelayedWork::shared()
{
    // Never destroyed: blocks may still be scheduled while static objects are torn down at exit.
    static DelayedWork *instance = new DelayedWork;
    return *instance;
}

DelayedWork::DelayedWork()
{
    m_thread = threads::startThread("fq.timers", [this] { run(); });
}

void DelayedWork::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        m_entries.clear();
        m_latest.clear();
        m_wake.notify_one();
    }
    // Joined with the mutex released, because run() must take it again to see m_stopped. Callbacks
    // already moved into `due` still run first.
    m_thread.join();
}

void DelayedWork::schedule(
    Clock::TimePoint deadline, Clock::Duration leeway, std::function<void()> fire)
{
    const Clock::TimePoint latest = deadline + std::max(leeway, Clock::Duration::zero());
    const std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    m_entries.emplace(Key { deadline, m_sequence++ }, Pending { latest, std::move(fire) });
    m_latest.insert(latest);
    if (latest < m_wakeAt)
        m_wake.notify_one();
}

std::optional<DelayedWork::Entry> DelayedWork::takeDue(Clock::TimePoint limit)
{
    const std::lock_guard lock(m_mutex);
    if (m_entries.empty() || m_entries.begin()->first.deadline > limit)
        return std::nullopt;
    auto node = m_entries.extract(m_entries.begin());
    eraseLatest(node.mapped().latest);
    return Entry { node.key().deadline, std::move(node.mapped().fire) };
}

void DelayedWork::clockChanged()
{
    const std::lock_guard lock(m_mutex);
    m_wake.notify_one();
}

void DelayedWork::shift(Clock::Duration offset)
{
    const std::lock_guard lock(m_mutex);
    std::map<Key, Pending> shifted;
    std::multiset<Clock::TimePoint> latest;
    for (auto &[key, pending] : m_entries) {
        pending.latest += offset;
        latest.insert(pending.latest);
        // With the old clock at 1000 and the new one at 50, the offset is -950 and an entry due at
        // 1005 moves to 55, still 5 away. Keeping the sequence number leaves entries with equal
        // deadlines in the order they were scheduled.
        shifted.emplace(Key { key.deadline + offset, key.sequence }, std::move(pending));
    }
    m_entries = std::move(shifted);
    m_latest = std::move(latest);
    m_wake.notify_one();
}

void DelayedWork::eraseLatest(Clock::TimePoint latest)
{
    // Erases through an iterator, since erasing by value would remove every entry that shares this
    // moment.
    m_latest.erase(m_latest.find(latest));
}

void DelayedWork::run()
{
    std::unique_lock lock(m_mutex);
    std::vector<std::function<void()>> due;
    for (;;) {
        if (m_stopped)
            return;
        if (Clock::isManual() || m_entries.empty()) {
            m_wakeAt = Clock::TimePoint::max();
            m_wake.wait(lock);
            continue;
        }
        const Clock::TimePoint now = std::chrono::steady_clock::now();
        if (m_entries.begin()->first.deadline <= now) {
            while (!m_entries.empty() && m_entries.begin()->first.deadline <= now) {
                auto node = m_entries.extract(m_entries.begin());
                eraseLatest(node.mapped().latest);
                due.push_back(std::move(node.mapped().fire));
            }
            lock.unlock();
            for (auto &fire : due)
                fire();
            due.clear();
            lock.lock();
            continue;
        }
        // Entries at 100 with leeway 10 and at 105 with none have latest moments 110 and 105, so
        // the thread sleeps until 105 and fires both in one pass.
        m_wakeAt = *m_latest.begin();
        m_wake.wait_until(lock, m_wakeAt);
    }
}

} // namespace fq::dispatch_detail
