// Internal to the dispatch layer: the one timer thread behind asyncAfter and DispatchTimer.
#pragma once

#include "platform/dispatch/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fq::dispatch_detail {

// Holds every pending deadline of the process. With the real clock its thread sleeps until the
// earliest moment some entry must fire (deadline plus leeway, so nearby entries share a wake-up)
// and then fires every entry that is due. With a ManualClock installed the thread stays asleep and
// ManualClock::advance() fires the entries itself, in deadline order.
class DelayedWork
{
public:
    struct Entry {
        Clock::TimePoint deadline;
        std::function<void()> fire;
    };

    static DelayedWork &shared();

    // `fire` runs on the timer thread (or inside ManualClock::advance) and must only hand work on,
    // e.g. queue a block; it must not block.
    void schedule(Clock::TimePoint deadline, Clock::Duration leeway, std::function<void()> fire);

    // The earliest entry whose deadline is at or before `limit`, removed.
    std::optional<Entry> takeDue(Clock::TimePoint limit);

    // A manual clock was installed or removed.
    void clockChanged();

    // Moves every pending deadline by `offset` (when a manual clock goes, so that each keeps the
    // delay it had left).
    void shift(Clock::Duration offset);

    // Drops every pending entry and every later one, and joins the timer thread (the process is
    // ending).
    void stop();

private:
    DelayedWork();
    void run();

    struct Key {
        Clock::TimePoint deadline;
        std::uint64_t sequence;
        bool operator<(const Key &other) const
        {
            return deadline != other.deadline ? deadline < other.deadline
                                              : sequence < other.sequence;
        }
    };
    struct Pending {
        Clock::TimePoint latest;
        std::function<void()> fire;
    };

    void eraseLatest(Clock::TimePoint latest);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, Pending> m_entries;
    std::multiset<Clock::TimePoint> m_latest;
    std::uint64_t m_sequence = 0;
    Clock::TimePoint m_wakeAt = Clock::TimePoint::max();
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace fq::dispatch_detail
