/*
 * Tests the clock that delayed queue blocks are timed by, in its real form and with a ManualClock
 * in charge. While a ManualClock object lives, time is moved by advance(), so deadlines can be
 * checked to the millisecond without waiting; when it is destroyed, the real clock is back. Moving
 * time and running a block are separate steps: after advance() a test still drains the serial
 * queue, or pumps the main queue, before it looks at the result. The real-clock cases check only
 * that blocks are not early, since a busy machine may run them late.
 */
#include "platform/dispatch/Clock.h"

#include "platform/dispatch/DispatchQueue.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace fq;
using namespace std::chrono_literals;

namespace {

// Runs after everything already queued on `queue`.
void drain(const DispatchQueue &queue)
{
    // A serial queue runs blocks in order, so this empty one returns only after the earlier ones
    // have finished. That also makes their plain, non-atomic writes visible to the caller.
    queue.sync([] {});
}

} // namespace

TEST(Clock, ManualClockMovesMonotonicAndWallTimeTogether)
{
    // Half a second before midnight, so advancing 1.5 s must carry the wall time into the next
    // date, to 00:00:01 on 10 March.
    const QDateTime start(QDate(2024, 3, 9), QTime(23, 59, 59, 500));
    ManualClock clock(start);
    EXPECT_TRUE(Clock::isManual());
    const Clock::TimePoint before = Clock::now();
    EXPECT_EQ(Clock::wallNow(), start);
    clock.advance(1500ms);
    EXPECT_EQ(Clock::now() - before, 1500ms);
    EXPECT_EQ(Clock::wallNow(), start.addMSecs(1500));
    // A fractional duration in seconds is accepted as well: 0.15 s on top of 1500 ms makes 1650
    // ms.
    clock.advance(std::chrono::duration<double>(0.15));
    EXPECT_EQ(Clock::now() - before, 1650ms);
}

TEST(Clock, RealClockReturnsAfterManualClockGoes)
{
    {
        // The inner scope ends the manual clock; its hour of lead must not remain in the times
        // read afterwards.
        ManualClock clock;
        clock.advance(1h);
    }
    EXPECT_FALSE(Clock::isManual());
    const auto real = std::chrono::steady_clock::now();
    EXPECT_LE(Clock::now() - real, 1s);
    EXPECT_LE(qAbs(Clock::wallNow().msecsTo(QDateTime::currentDateTime())), 1000);
}

TEST(Clock, AsyncAfterFiresAtItsDeadlineAndNotBefore)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.after"));
    bool ran = false;
    queue.asyncAfter(150ms, [&] { ran = true; });
    // One millisecond short of the deadline; the drain then gives a block fired too early its
    // chance to run and be noticed.
    clock.advance(149ms);
    drain(queue);
    EXPECT_FALSE(ran);
    clock.advance(1ms);
    drain(queue);
    EXPECT_TRUE(ran);
}

// Delays are submitted out of order, with two of 500 ms to show how ties are settled. After 2 s
// four blocks have run, the one due at exactly 2 s included; another 178 s reaches the fifth at
// 180 s.
TEST(Clock, DelayedBlocksRunInDeadlineOrderTiesInSubmissionOrder)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.order"));
    std::vector<QString> order;
    const struct {
        std::chrono::milliseconds delay;
        const char *name;
    } blocks[] = { { 2s, "2s" }, { 500ms, "0.5s-a" }, { 180s, "180s" }, { 150ms, "0.15s" },
        { 500ms, "0.5s-b" } };
    for (const auto &block : blocks)
        queue.asyncAfter(block.delay,
            [&order, name = QString::fromLatin1(block.name)] { order.push_back(name); });
    clock.advance(2s);
    drain(queue);
    EXPECT_EQ(order,
        (std::vector<QString> { QStringLiteral("0.15s"), QStringLiteral("0.5s-a"),
            QStringLiteral("0.5s-b"), QStringLiteral("2s") }));
    clock.advance(178s);
    drain(queue);
    EXPECT_EQ(order.size(), 5u);
}

TEST(Clock, ZeroOrNegativeDelayRunsWithoutAdvancing)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.zero"));
    int ran = 0;
    queue.asyncAfter(0s, [&] { ++ran; });
    // A deadline already past counts as due now, so the block runs although the clock never moves.
    queue.asyncAfter(-5ms, [&] { ++ran; });
    drain(queue);
    EXPECT_EQ(ran, 2);
}

TEST(Clock, DelayedBlockSeesItsDeadlineAsNow)
{
    ManualClock clock;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.now"));
    const Clock::TimePoint start = Clock::now();
    Clock::Duration seen {};
    // The block is queued while advance() stands at the deadline; it reads now() later, so only
    // the firing order is exact. What matters: the deadline was reached before the block ran.
    queue.asyncAfter(500ms, [&] { seen = Clock::now() - start; });
    clock.advance(500ms);
    drain(queue);
    EXPECT_GE(seen, 500ms);
}

TEST(Clock, MainQueueAsyncAfterFiresOnTheManualDeadline)
{
    ManualClock clock;
    bool ran = false;
    DispatchQueue::main().asyncAfter(2s, [&] { ran = true; });
    clock.advance(1999ms);
    // Main queue blocks run while this thread pumps, so it pumps for a short real time to show
    // that nothing is due at 1999 ms.
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return ran; }, 20ms));
    clock.advance(1ms);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return ran; }));
}

TEST(Clock, RealClockDelaysAreNeverEarly)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.real"));
    // Taken before the blocks are submitted, so each measured time covers at least the whole
    // delay.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> fired(3);
    const std::chrono::milliseconds delays[] = { 15ms, 5ms, 10ms };
    std::atomic<int> done { 0 };
    for (std::size_t index = 0; index < 3; ++index)
        queue.asyncAfter(delays[index], [&, index] {
            // Each block writes its own slot before raising the atomic counter, so once the count
            // reads 3 all the slots can be read without a lock.
            fired[index] = std::chrono::steady_clock::now() - start;
            ++done;
        });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return done.load() == 3; }));
    for (std::size_t index = 0; index < 3; ++index)
        EXPECT_GE(fired[index], delays[index]);
}

TEST(Clock, DelayLeftWhenTheManualClockGoesRunsOnTheRealClock)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.leftover"));
    std::atomic<bool> ran { false };
    {
        ManualClock clock;
        clock.advance(1h);
        // Due 30 ms after the manual hour; the advance below uses up 10 ms, and the rest is left
        // when the scope ends.
        queue.asyncAfter(30ms, [&] { ran = true; });
        clock.advance(10ms);
    }
    // The 20 ms still to go, not an hour of manual time ahead of the real clock.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return ran.load(); }));
    // `ran` turns true inside the block, so this waits for the block itself to return before the
    // locals it refers to go away.
    drain(queue);
}
