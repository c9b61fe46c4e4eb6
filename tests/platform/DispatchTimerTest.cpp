/*
 * Checks a timer that runs its handler on a dispatch queue, mostly against a manual clock the test
 * moves by hand. The usual path is to set a handler, schedule, resume, advance the clock, then
 * drain the serial queue before reading the count. The last test uses real time instead and pumps
 * the main queue while it waits.
 */
#include "platform/dispatch/DispatchTimer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace fq;
using namespace std::chrono_literals;

namespace {

// A serial queue runs blocks in order, so the empty block returns only after handler runs queued
// earlier have finished. That makes plain counters readable from the test thread.
void drainTimerQueue(const DispatchQueue &queue)
{
    queue.sync([] {});
}

} // namespace

TEST(DispatchTimer, RepeatsEveryIntervalWhateverTheLeeway)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.timer"));
    int ticks = 0;
    const DispatchTimer timer(queue);
    timer.setEventHandler([&] { ++ticks; });
    timer.schedule(1s, 1s, 100ms);
    timer.resume();
    clock.advance(999ms);
    drainTimerQueue(queue);
    EXPECT_EQ(ticks, 0);
    clock.advance(1ms);
    drainTimerQueue(queue);
    EXPECT_EQ(ticks, 1);
    // Every interval reached by one long advance fires once.
    clock.advance(3s);
    drainTimerQueue(queue);
    // One firing at 1 s plus those at 2, 3 and 4 s.
    EXPECT_EQ(ticks, 4);
    timer.cancel();
}

TEST(DispatchTimer, NothingFiresBeforeResumeOrAfterCancel)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.inactive"));
    int ticks = 0;
    const DispatchTimer timer(queue);
    timer.setEventHandler([&] { ++ticks; });
    timer.schedule(1s, 1s);
    clock.advance(5s);
    drainTimerQueue(queue);
    EXPECT_EQ(ticks, 0);
    // Scheduling again counts from the present clock, so the 5 s already passed add nothing and
    // the next 2 s give two ticks.
    timer.schedule(1s, 1s);
    timer.resume();
    clock.advance(2s);
    drainTimerQueue(queue);
    EXPECT_EQ(ticks, 2);
    timer.cancel();
    EXPECT_TRUE(timer.isCancelled());
    clock.advance(5s);
    drainTimerQueue(queue);
    EXPECT_EQ(ticks, 2);
}

TEST(DispatchTimer, CancelOnItsOwnQueueStopsRunsAlreadyQueued)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.selfcancel"));
    int ticks = 0;
    const DispatchTimer timer(queue);
    timer.setEventHandler([&] { ++ticks; });
    timer.schedule(1s, 1s);
    timer.resume();
    // Three firings queue up behind a block that holds the queue and then cancels the timer.
    const DispatchSemaphore hold;
    queue.async([&] {
        hold.wait();
        timer.cancel();
    });
    clock.advance(3s);
    // Signalled only after the advance, so the firings are already waiting when the block cancels.
    hold.signal();
    drainTimerQueue(queue);
    EXPECT_EQ(ticks, 0);
}

TEST(DispatchTimer, OneShotFiresOnceAndRescheduleReplaces)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.oneshot"));
    std::vector<Clock::Duration> firedAt;
    const Clock::TimePoint start = Clock::now();
    const DispatchTimer timer(queue);
    timer.setEventHandler([&] { firedAt.push_back(Clock::now() - start); });
    timer.schedule(2s);
    timer.resume();
    clock.advance(1s);
    timer.schedule(3s); // now due at 4 s, the 2 s deadline is gone
    clock.advance(10s);
    drainTimerQueue(queue);
    ASSERT_EQ(firedAt.size(), 1u);
    // The handler reads the clock when it runs, which may be after the deadline, so only a lower
    // bound holds.
    EXPECT_GE(firedAt[0], 4s);
}

TEST(DispatchTimer, StopsWhenTheLastHandleGoes)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.dropped"));
    auto ticks = std::make_shared<std::atomic<int>>(0);
    {
        const DispatchTimer timer(queue);
        timer.setEventHandler([ticks] { ++*ticks; });
        timer.schedule(1s, 1s);
        timer.resume();
        clock.advance(1s);
        drainTimerQueue(queue);
    }
    clock.advance(5s);
    drainTimerQueue(queue);
    EXPECT_EQ(ticks->load(), 1);
}

TEST(DispatchTimer, RealClockTimerRepeats)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.realtimer"));
    std::atomic<int> ticks { 0 };
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration third {};
    const DispatchTimer timer(queue);
    timer.setEventHandler([&] {
        if (++ticks == 3) {
            third = std::chrono::steady_clock::now() - start;
            timer.cancel();
        }
    });
    timer.schedule(5ms, 5ms, 1ms);
    timer.resume();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ticks.load() >= 3; }));
    // The third tick is counted before its time is stored, so the pump can return in between;
    // draining lets that handler run finish before `third` is read.
    drainTimerQueue(queue);
    EXPECT_EQ(ticks.load(), 3);
    // Three periods of 5 ms; `start` is taken before scheduling, so the measured span cannot be
    // shorter.
    EXPECT_GE(third, 15ms);
}
