/*
 * Checks the objects that tie dispatch blocks together: groups, counting semaphores and work
 * items, with their waits, timeouts, notifications and cancelling. Blocks run on other threads or
 * on the main queue; a test first waits on the object or drains a results queue, and only then
 * reads the plain variables the blocks wrote. Where time matters, a ManualClock is made first and
 * moved by the test, so the delays do not depend on the computer's speed.
 */
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace fq;
using namespace std::chrono_literals;

namespace {

// Only a limit for runs that go wrong: a lost wake-up becomes a failed check after this time.
constexpr auto safety = 20s;

// Meant for serial queues: the empty block runs after all that were queued before it, so on return
// they are done.
void drainPrimitiveQueue(const DispatchQueue &queue)
{
    queue.sync([] {});
}

} // namespace

TEST(DispatchGroup, WaitsForEveryBlockAndNotifiesOnce)
{
    const DispatchQueue work = DispatchQueue::concurrent(QStringLiteral("test.group"));
    const DispatchQueue results = DispatchQueue::serial(QStringLiteral("test.results"));
    const DispatchGroup group;
    std::atomic<int> ran { 0 };
    int notified = 0;
    int ranWhenNotified = -1;
    for (int index = 0; index < 100; ++index)
        work.async(group, [&] { ++ran; });
    // Asked for after the 100 blocks are in the group; on a still empty group it would fire at
    // once, as the next test shows.
    group.notify(results, [&] {
        ++notified;
        ranWhenNotified = ran.load();
    });
    ASSERT_TRUE(group.wait(safety));
    EXPECT_EQ(ran.load(), 100);
    // The wait covers the group's blocks, not the notification, which may still be queued on
    // results.
    drainPrimitiveQueue(results);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(ranWhenNotified, 100);
}

TEST(DispatchGroup, EmptyGroupWaitsNotAtAllAndNotifiesAtOnce)
{
    const DispatchGroup group;
    EXPECT_TRUE(group.wait(0s));
    bool notified = false;
    group.notify(DispatchQueue::main(), [&] { notified = true; });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return notified; }));
}

TEST(DispatchGroup, WaitTimesOutOnTheManualClock)
{
    ManualClock clock;
    const DispatchGroup group;
    // Entered by hand without any block, so the group stays busy until leave.
    group.enter();
    EXPECT_FALSE(group.wait(0s));
    // -1 while the waiter still waits, then 0 for a timeout or 1 for a finished group.
    std::atomic<int> result { -1 };
    std::thread waiter([&] { result = group.wait(1s) ? 1 : 0; });
    // The waiter reads the clock when it starts; keep moving time until it has given up.
    while (result.load() < 0) {
        // Ten steps of 100 ms make up the waiter's second, counted from whenever it read the
        // clock.
        clock.advance(100ms);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    group.leave();
    EXPECT_TRUE(group.wait(0s));
}

TEST(DispatchSemaphore, CountsSignalsAndTimesOut)
{
    const DispatchSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.wait(0s));
    EXPECT_TRUE(semaphore.wait(0s));
    EXPECT_FALSE(semaphore.wait(0s));
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0s));
}

TEST(DispatchSemaphore, LimitsHowManyBlocksRunAtOnce)
{
    const DispatchSemaphore available(2);
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.available"));
    const DispatchGroup group;
    std::atomic<int> inside { 0 };
    std::atomic<int> peak { 0 };
    for (int index = 0; index < 40; ++index) {
        queue.async(group, [&] {
            available.wait();
            const int now = ++inside;
            // Raises peak to now unless it is already as high. A failed exchange loads the current
            // peak into seen, and the comparison is made again.
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) { }
            std::this_thread::yield();
            // Counted out before the signal; the other way round, the next block could count
            // itself in while this one still counts, and peak could reach 3.
            --inside;
            available.signal();
        });
    }
    ASSERT_TRUE(group.wait(safety));
    EXPECT_LE(peak.load(), 2);
    EXPECT_GE(peak.load(), 1);
}

TEST(DispatchWorkItem, CancelledDebounceRunsOnlyTheLastItem)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.debounce"));
    std::vector<int> ran;
    std::optional<DispatchWorkItem> pending;
    // Three events 0.1 s apart, each restarting a 0.15 s debounce: only the last one fires.
    for (int event = 0; event < 3; ++event) {
        if (pending)
            pending->cancel();
        // The items fall due at 150, 250 and 350 ms; the first two are cancelled at 100 and 200
        // ms. The loop ends at 300 ms with nothing run, and the last 50 ms reach the third.
        pending.emplace([&ran, event] { ran.push_back(event); });
        queue.asyncAfter(150ms, *pending);
        clock.advance(100ms);
        drainPrimitiveQueue(queue);
    }
    EXPECT_TRUE(ran.empty());
    clock.advance(50ms);
    drainPrimitiveQueue(queue);
    EXPECT_EQ(ran, std::vector<int> { 2 });
}

TEST(DispatchWorkItem, CancelledItemStillCompletesForWaitAndNotify)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.item"));
    const DispatchQueue results = DispatchQueue::serial(QStringLiteral("test.itemresults"));
    bool ran = false;
    bool notified = false;
    const DispatchWorkItem item([&] { ran = true; });
    item.notify(results, [&] { notified = true; });
    item.cancel();
    EXPECT_TRUE(item.isCancelled());
    // Cancelling does not complete the item; that happens when the queue reaches it and skips its
    // block.
    EXPECT_FALSE(item.wait(0s));
    queue.async(item);
    item.wait();
    drainPrimitiveQueue(results);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(notified);
}

TEST(DispatchWorkItem, PerformRunsAndNotifiesAfterwards)
{
    const DispatchQueue results = DispatchQueue::serial(QStringLiteral("test.perform"));
    int ran = 0;
    const DispatchWorkItem item([&] { ++ran; });
    DispatchQueue::global().async(item);
    EXPECT_TRUE(item.wait(safety));
    EXPECT_EQ(ran, 1);
    bool notified = false;
    // The item is already done, so the notification is queued straight away and the drain finds
    // it.
    item.notify(results, [&] { notified = true; });
    drainPrimitiveQueue(results);
    EXPECT_TRUE(notified);
}
