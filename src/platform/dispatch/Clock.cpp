#include "platform/dispatch/Clock.h"

#include "platform/dispatch/DelayedWork.h"

#include <atomic>
#include <cstdint>

namespace fq {

namespace {

// Plain atomics rather than a pointer to the ManualClock: readers on other threads never touch an
// object that a test may be destroying.
struct ManualTime {
    std::atomic<bool> active { false };
    std::atomic<std::int64_t> steadyNanoseconds { 0 };
    std::atomic<std::int64_t> steadyStartNanoseconds { 0 };
    std::atomic<std::int64_t> wallStartMilliseconds { 0 };
};

constinit ManualTime manualTime;

std::int64_t toNanoseconds(Clock::TimePoint time)
{
    return std::chrono::duration_cast<Clock::Duration>(time.time_since_epoch()).count();
}

} // namespace

Clock::TimePoint Clock::now()
{
    if (manualTime.active.load(std::memory_order_acquire))
        return TimePoint(Duration(manualTime.steadyNanoseconds.load(std::memory_order_acquire)));
    return std::chrono::steady_clock::now();
}

QDateTime Clock::wallNow()
{
    if (!manualTime.active.load(std::memory_order_acquire))
        return QDateTime::currentDateTime();
    const std::int64_t elapsed = manualTime.steadyNanoseconds.load(std::memory_order_acquire)
        - manualTime.steadyStartNanoseconds.load(std::memory_order_relaxed);
    return QDateTime::fromMSecsSinceEpoch(
        manualTime.wallStartMilliseconds.load() + elapsed / 1'000'000);
}

bool Clock::isManual()
{
    return manualTime.active.load(std::memory_order_acquire);
}

ManualClock::ManualClock()
    : ManualClock(QDateTime::currentDateTime())
{ }

ManualClock::ManualClock(const QDateTime &wallStart)
{
    Q_ASSERT_X(!manualTime.active.load(), "ManualClock", "only one manual clock at a time");
    const std::int64_t start = toNanoseconds(std::chrono::steady_clock::now());
    manualTime.steadyStartNanoseconds.store(start);
    manualTime.steadyNanoseconds.store(start);
    manualTime.wallStartMilliseconds.store(wallStart.toMSecsSinceEpoch());
    manualTime.active.store(true, std::memory_order_release);
    dispatch_detail::DelayedWork::shared().clockChanged();
}

ManualClock::~ManualClock()
{
    // Manual time may stand hours ahead of the real clock: delayed work and timers that outlive
    // this clock keep the delay they had left instead of waiting for real time to catch up.
    auto &delayed = dispatch_detail::DelayedWork::shared();
    delayed.shift(std::chrono::steady_clock::now() - Clock::now());
    manualTime.active.store(false, std::memory_order_release);
    dispatch_detail::DelayedWork::shared().clockChanged();
}

void ManualClock::advance(Clock::Duration step)
{
    const std::lock_guard lock(m_mutex);
    const Clock::TimePoint target = Clock::now() + std::max(step, Clock::Duration::zero());
    auto &delayed = dispatch_detail::DelayedWork::shared();
    while (auto entry = delayed.takeDue(target)) {
        if (entry->deadline > Clock::now())
            manualTime.steadyNanoseconds.store(
                toNanoseconds(entry->deadline), std::memory_order_release);
        entry->fire();
    }
    manualTime.steadyNanoseconds.store(toNanoseconds(target), std::memory_order_release);
}

} // namespace fq
