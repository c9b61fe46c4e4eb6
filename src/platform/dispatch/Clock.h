// The program's one source of time. Every delay, debounce, timer and "now" reads it, so that tests
// can install a ManualClock and move time forward instead of sleeping.
#pragma once

#include <QtCore/QDateTime>

#include <chrono>
#include <mutex>

namespace fq {

class Clock
{
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Monotonic time for deadlines and intervals.
    static TimePoint now();
    // Wall-clock time (local time zone) for anything shown or written: log lines, dates in files.
    static QDateTime wallNow();
    // True while a ManualClock is installed.
    static bool isManual();
    // Settings and timings given in seconds, as a duration of this clock.
    static Duration fromSeconds(double seconds)
    {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    }
};

// A clock that only moves when a test says so. Constructing it installs it for the whole process
// (one at a time); destroying it returns to the real clock, and delayed work still pending then
// keeps the delay it had left. It starts at the real monotonic time and at `wallStart`, and both
// move together.
class ManualClock
{
public:
    ManualClock();
    explicit ManualClock(const QDateTime &wallStart);
    ~ManualClock();
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    // Moves time forward by `step`. Every asyncAfter and timer deadline reached on the way fires in
    // deadline order, with now() set to that deadline, before advance() returns: its block is then
    // queued on its target queue (drain the queue, or pump the main queue, to see it run). A block
    // that schedules new delayed work runs on its queue while advance() goes on, so whether this
    // advance() reaches that work depends on timing: drain between advances for exact steps.
    void advance(Clock::Duration step);

    template <class Rep, class Period> void advance(std::chrono::duration<Rep, Period> step)
    {
        advance(std::chrono::round<Clock::Duration>(step));
    }

private:
    std::mutex m_mutex;
};

} // namespace fq
