/*
 * Checks the dispatch queues and the worker pool beneath them: order and exclusion on serial
 * queues, barriers on concurrent ones, nested syncs, growth of the pool, and the main queue inside
 * the Qt event loop. Blocks record what they saw in atomics, or in plain variables that one queue
 * owns, and the test reads these after a sync, a group wait or a semaphore. Tests on the main
 * queue have to pump events, because its blocks run on the thread the test itself occupies. Loads
 * are sized by the pool's target concurrency, so they fill or exceed it on any computer.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/WorkerPool.h"
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace fq;
using namespace std::chrono_literals;

namespace {

// Every test that waits on other threads does so with a generous safety timeout, so a fault shows
// as a failure rather than a hung run.
constexpr auto queueSafety = 20s;

// The number of blocks the pool aims to run at once. The tests use it both to size a load and as
// the highest number of blocks that may run together when none of them waits.
int workerCount()
{
    return dispatch_detail::WorkerPool::targetConcurrency();
}

} // namespace

TEST(DispatchQueue, SerialQueueRunsOneBlockAtATimeInOrder)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.serial"));
    std::vector<int> order; // touched only on the queue
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    for (int index = 0; index < 2000; ++index) {
        queue.async([&, index] {
            // fetch_add returns the count from before, so anything but 0 means that another block
            // was inside at the same time.
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            order.push_back(index);
            inside.fetch_sub(1);
        });
    }
    // Queued behind all 2000 blocks, so it sees the full list; after it nothing touches order, and
    // the test thread can read it directly.
    const std::size_t seen = queue.sync([&] { return order.size(); });
    EXPECT_EQ(seen, 2000u);
    std::vector<int> expected(2000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(overlaps.load(), 0);
}

// A third-party library may throw from anywhere: a block that lets an exception out must neither end
// the process (each worker is a thread of its own) nor leave its queue owned by a block that ended.
TEST(DispatchQueue, AnExceptionLeavingABlockStopsThereAndTheQueuesGoOn)
{
    const DispatchQueue serial = DispatchQueue::serial(QStringLiteral("test.throwing"));
    const DispatchQueue concurrent = DispatchQueue::concurrent(QStringLiteral("test.throwing-concurrent"));
    std::atomic<int> ran { 0 };
    // The three kinds of queue each get two throwing blocks and a counting one, which shows that
    // the queue still goes on.
    for (const DispatchQueue &queue : { serial, concurrent, DispatchQueue::global(QoS::Utility) }) {
        queue.async([] { throw std::length_error("vector::_M_default_append"); });
        // An int is no std::exception, so a handler for that type alone would let this one
        // through.
        queue.async([] { throw 42; });
        queue.async([&ran] { ++ran; });
    }
    serial.sync([] { });
    concurrent.syncBarrier([] { });
    // A global queue is not drained by the two calls above, so its block is awaited by polling,
    // with a limit.
    for (auto waited = 0ms; ran.load() < 3 && waited < queueSafety; waited += 5ms)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(serial.sync([] { return 7; }), 7) << "the serial queue is free for the next block";
}

TEST(DispatchQueue, ManySerialQueuesShareThePool)
{
    std::vector<DispatchQueue> queues;
    for (int index = 0; index < 300; ++index)
        queues.push_back(DispatchQueue::serial(QStringLiteral("test.many.%1").arg(index)));
    std::atomic<int> ran { 0 };
    std::atomic<int> running { 0 };
    std::atomic<int> peak { 0 };
    const DispatchGroup group;
    // Ten rounds over 300 queues make 3000 blocks, with up to 300 queues ready at the same time.
    for (int round = 0; round < 10; ++round)
        for (const DispatchQueue &queue : queues)
            queue.async(group, [&] {
                const int now = ++running;
                // Keeps the highest number seen; when another thread changed peak first, the
                // exchange fails, reloads seen and the comparison is repeated.
                for (int seen = peak.load();
                     now > seen && !peak.compare_exchange_weak(seen, now);) { }
                ++ran;
                --running;
            });
    ASSERT_TRUE(group.wait(queueSafety));
    EXPECT_EQ(ran.load(), 3000);
    // Serial queues own no threads: work that never blocks runs at most one block per core.
    EXPECT_LE(peak.load(), workerCount());
}

TEST(DispatchQueue, SyncWaitsForEarlierBlocksAndReturnsTheValue)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.sync"));
    // Needs no atomic: the blocks run one at a time on the queue, and sync reads the value there
    // too.
    int counter = 0;
    for (int index = 0; index < 100; ++index)
        queue.async([&] { ++counter; });
    EXPECT_EQ(queue.sync([&] { return counter; }), 100);
    const QString text = queue.sync([] { return QStringLiteral("value"); });
    EXPECT_EQ(text, QStringLiteral("value"));
}

TEST(DispatchQueue, CrossQueueSyncFromSerialQueuesDoesNotDeadlock)
{
    const DispatchQueue outer = DispatchQueue::serial(QStringLiteral("test.outer"));
    const DispatchQueue middle = DispatchQueue::serial(QStringLiteral("test.middle"));
    const DispatchQueue inner = DispatchQueue::serial(QStringLiteral("test.inner"));
    const DispatchGroup group;
    std::atomic<int> done { 0 };
    // Many chains of syncs at once, while the inner queue is also busy with async work.
    for (int index = 0; index < 200; ++index) {
        inner.async([] {});
        // Every chain takes the queues in the same order, outer, middle, inner, so no two chains
        // can wait for each other in a circle.
        outer.async(group, [&] {
            middle.sync([&] {
                EXPECT_TRUE(middle.isCurrent());
                // The block of outer is still waiting further up the chain, so outer counts as
                // current as well, while current() names only the innermost queue.
                EXPECT_TRUE(outer.isCurrent());
                inner.sync([&] {
                    EXPECT_EQ(DispatchQueue::current(), inner);
                    ++done;
                });
            });
        });
    }
    ASSERT_TRUE(group.wait(queueSafety));
    EXPECT_EQ(done.load(), 200);
}

TEST(DispatchQueue, PoolGrowsWhenEveryWorkerWaitsInDispatch)
{
    // Every block but the last waits until the last one runs: only a growing pool finishes this.
    const int blocks = 3 * workerCount() + 2;
    // Concurrent, so nothing but the number of workers limits how many blocks are started. With a
    // target of 4 there are 3 * 4 + 2 = 14 blocks, of which 13 wait.
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.elastic"));
    const DispatchSemaphore release;
    const DispatchGroup group;
    std::atomic<int> started { 0 };
    for (int index = 0; index < blocks; ++index) {
        queue.async(group, [&, index] {
            // Counts every block, then parts the last index from the waiting ones.
            if (++started; index < blocks - 1) {
                release.wait();
                return;
            }
            // One signal for each waiting block; with one fewer, a block would wait on and the
            // group would never finish.
            for (int other = 0; other < blocks - 1; ++other)
                release.signal();
        });
    }
    ASSERT_TRUE(group.wait(queueSafety));
    EXPECT_EQ(started.load(), blocks);
}

TEST(DispatchQueue, SerialSyncsCompleteWhenEveryWorkerIsBlockedInSync)
{
    // Each block syncs onto a queue whose block waits for all the others to have started.
    const int blocks = 2 * workerCount() + 2;
    const DispatchSemaphore allStarted;
    const DispatchGroup group;
    std::atomic<int> started { 0 };
    std::vector<DispatchQueue> targets;
    for (int index = 0; index < blocks; ++index)
        targets.push_back(DispatchQueue::serial(QStringLiteral("test.target.%1").arg(index)));
    const DispatchQueue blocker = DispatchQueue::serial(QStringLiteral("test.blocker"));
    // Keeps blocker busy until every caller has started. With a target of 4 that takes 10 callers,
    // more than the target allows at once.
    blocker.async([&] { allStarted.wait(); });
    for (int index = 0; index < blocks; ++index) {
        // A serial queue for each caller; on a shared one the second caller would stand behind the
        // first, and started could never reach blocks.
        DispatchQueue::serial(QStringLiteral("test.caller.%1").arg(index)).async(group, [&, index] {
            // The increment gives each caller a different number, so exactly one of them signals.
            if (++started == blocks)
                allStarted.signal();
            // The caller waits for its target, whose block waits for blocker, so two queues stand
            // between each caller and the single signal.
            targets[static_cast<std::size_t>(index)].sync([&] { blocker.sync([] {}); });
        });
    }
    ASSERT_TRUE(group.wait(queueSafety));
}

TEST(DispatchQueue, PoolGrowsWhenWorkersBlockOutsideDispatch)
{
    // Blocks that wait on a plain condition variable: the pool cannot see the wait, its monitor
    // notices that queued work makes no progress.
    const int blocks = workerCount() + 2;
    // A standard mutex and condition variable, not the dispatch semaphore, whose waits the pool
    // takes part in.
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    const DispatchGroup group;
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.unmanaged"));
    for (int index = 0; index < blocks; ++index) {
        queue.async(group, [&] {
            std::unique_lock lock(mutex);
            ++count;
            arrived.notify_all();
            // The condition is tested before sleeping, so the last block to arrive goes straight
            // on. The lock is given up while waiting, which lets the others count themselves.
            arrived.wait_for(lock, queueSafety, [&] { return count == blocks; });
        });
    }
    ASSERT_TRUE(group.wait(queueSafety));
    EXPECT_EQ(count, blocks);
}

TEST(DispatchQueue, AShortBlockDoesNotWaitForLongBlocksThatKeepEveryWorkerRunning)
{
    // Blocks that compute, never wait, until the short one has run: a busy computer's long jobs.
    const int spinners = workerCount();
    std::atomic<bool> shortRan { false };
    std::atomic<int> spinning { 0 };
    std::atomic<int> outwaited { 0 };
    const DispatchGroup group;
    const DispatchQueue busy = DispatchQueue::concurrent(QStringLiteral("test.spinners"), QoS::Utility);
    for (int index = 0; index < spinners; ++index) {
        busy.async(group, [&] {
            ++spinning;
            // The spinners give up after this time, so even when the short block is held back the
            // test comes to an end.
            const auto until = std::chrono::steady_clock::now() + queueSafety;
            while (!shortRan.load()) {
                if (std::chrono::steady_clock::now() > until) {
                    ++outwaited;
                    return;
                }
            }
        });
    }
    // A deadline and not a start time, in spite of its name.
    const auto spinnersStarted = std::chrono::steady_clock::now() + queueSafety;
    while (spinning.load() < spinners && std::chrono::steady_clock::now() < spinnersStarted)
        std::this_thread::sleep_for(1ms);
    // The short block may only be queued once all spinners run; earlier, it could get a worker
    // that was still free and the test would show nothing.
    ASSERT_EQ(spinning.load(), spinners);
    // The same QoS as the spinners, so the short block cannot get ahead by priority.
    DispatchQueue::serial(QStringLiteral("test.short"), QoS::Utility).async(group, [&] { shortRan = true; });
    // Five seconds longer than the spinners' own limit, so they give up first and outwaited can
    // tell what went wrong.
    ASSERT_TRUE(group.wait(queueSafety + 5s));
    EXPECT_TRUE(shortRan.load());
    EXPECT_EQ(outwaited.load(), 0) << "the short block waited until the long ones gave up";
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksInParallel)
{
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.parallel"));
    const DispatchSemaphore first;
    const DispatchSemaphore second;
    std::atomic<bool> bothMet { true };
    const DispatchGroup group;
    // Each block needs the other to be running at the same time.
    queue.async(group, [&] {
        // Each block signals before it waits; if both waited first, neither would be released
        // before the timeout.
        second.signal();
        bothMet = bothMet && first.wait(queueSafety);
    });
    queue.async(group, [&] {
        first.signal();
        bothMet = bothMet && second.wait(queueSafety);
    });
    ASSERT_TRUE(group.wait(queueSafety));
    EXPECT_TRUE(bothMet.load());
}

TEST(DispatchQueue, BarrierWaitsForEarlierBlocksAndHoldsBackLaterOnes)
{
    const DispatchQueue queue = DispatchQueue::concurrent(QStringLiteral("test.barrier"));
    std::atomic<int> before { 0 };
    std::atomic<int> after { 0 };
    std::atomic<bool> barrierDone { false };
    std::atomic<int> faults { 0 };
    const DispatchGroup group;
    for (int index = 0; index < 50; ++index)
        queue.async(group, [&] {
            std::this_thread::yield();
            ++before;
        });
    // asyncBarrier is called without the group here, so the barrier is entered and left by hand;
    // otherwise the final wait would not cover it.
    group.enter();
    queue.asyncBarrier([&] {
        // All 50 earlier blocks have to be done and none of the later ones begun.
        if (before.load() != 50 || after.load() != 0)
            ++faults;
        barrierDone = true;
        group.leave();
    });
    for (int index = 0; index < 50; ++index)
        queue.async(group, [&] {
            if (!barrierDone.load())
                ++faults;
            ++after;
        });
    // A second barrier, behind the 50 later blocks, so it has to find all of them counted.
    const int seenBySyncBarrier = queue.syncBarrier([&] { return after.load(); });
    EXPECT_EQ(seenBySyncBarrier, 50);
    ASSERT_TRUE(group.wait(queueSafety));
    EXPECT_EQ(faults.load(), 0);
}

TEST(DispatchQueue, CurrentQueueAndIsCurrent)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.current"));
    const DispatchQueue other = DispatchQueue::serial(QStringLiteral("test.other"));
    // The test runs on the main thread, which counts as the main queue even outside any block.
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    EXPECT_FALSE(queue.isCurrent());
    DispatchSemaphore done;
    std::optional<DispatchQueue> seen;
    bool isCurrent = false;
    // Starts as the opposite of what is expected, so the value must really come from the block.
    // isCurrent above is set up the same way.
    bool otherIsCurrent = true;
    queue.async([&] {
        seen = DispatchQueue::current();
        isCurrent = queue.isCurrent();
        otherIsCurrent = other.isCurrent();
        done.signal();
    });
    // The signal comes after the block's last write, so the plain variables can be read once this
    // returns.
    ASSERT_TRUE(done.wait(queueSafety));
    EXPECT_EQ(seen, queue);
    EXPECT_TRUE(isCurrent);
    EXPECT_FALSE(otherIsCurrent);
    EXPECT_EQ(seen->label(), QStringLiteral("test.current"));

    std::optional<DispatchQueue> onPlainThread = DispatchQueue::main();
    bool mainIsCurrentThere = true;
    // A thread that no queue runs on: it has no current queue at all and is not mistaken for main.
    std::thread([&] {
        onPlainThread = DispatchQueue::current();
        mainIsCurrentThere = DispatchQueue::main().isCurrent();
    }).join();
    EXPECT_FALSE(onPlainThread.has_value());
    EXPECT_FALSE(mainIsCurrentThere);
}

TEST(DispatchQueue, HandlesCompareByIdentity)
{
    // The label gives no identity: a copy is the same queue, another queue made with the same
    // label is not. The global queues are one for each QoS.
    const DispatchQueue first = DispatchQueue::serial(QStringLiteral("same"));
    const DispatchQueue copy = first;
    EXPECT_EQ(first, copy);
    EXPECT_FALSE(first == DispatchQueue::serial(QStringLiteral("same")));
    EXPECT_EQ(DispatchQueue::global(QoS::Utility), DispatchQueue::global(QoS::Utility));
    EXPECT_FALSE(DispatchQueue::global(QoS::Utility) == DispatchQueue::global(QoS::Default));
    EXPECT_EQ(DispatchQueue::main(), DispatchQueue::main());
}

TEST(DispatchQueue, WorkerThreadsCarryLabelAndPriority)
{
    // The first three labels lose their leading part in the thread name. The last is cut to
    // "a.very.long.que", 15 characters, as Linux holds 16 bytes for a thread name with its closing
    // zero.
    struct Case {
        QString label;
        QoS qos;
        const char *threadName;
        int nice;
    } cases[] = {
        { QStringLiteral("com.fenquill.bufferedlogger"), QoS::Utility, "bufferedlogger", 5 },
        { QStringLiteral("fenquill.scan"), QoS::UserInitiated, "scan", 0 },
        { QStringLiteral("com.tarnwick.search.indexer"), QoS::Background, "search.indexer", 15 },
        { QStringLiteral("a.very.long.queue.label"), QoS::Default, "a.very.long.que", 0 },
    };
    for (const Case &c : cases) {
        const DispatchQueue queue = DispatchQueue::serial(c.label, c.qos);
        // An async block runs on a pool worker (a sync may run on the calling thread).
        const DispatchSemaphore done;
        std::string asyncName;
        // Outside the range of nice values, -20 to 19, so a value the block never set cannot pass
        // for a real one.
        int asyncNice = -100;
        queue.async([&] {
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            asyncName = buffer;
            // On Linux each thread has a nice value of its own, so the worker's thread id is asked
            // about; the process id would give that of the main thread.
            asyncNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            done.signal();
        });
        ASSERT_TRUE(done.wait(queueSafety));
        EXPECT_EQ(asyncName, c.threadName) << qPrintable(c.label);
        EXPECT_EQ(asyncNice, c.nice) << qPrintable(c.label);
    }
}

TEST(DispatchQueue, ConcurrentPerformRunsEveryIndexOnce)
{
    // No index at all, a single one, a few and many. With 0 the function is not called and the
    // call still has to return.
    for (const std::size_t iterations :
        { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 7 }, std::size_t { 1000 } }) {
        // Sized once at the start, since atomics can be neither copied nor moved into a larger
        // vector.
        std::vector<std::atomic<int>> hits(iterations);
        // Returns only when every index has run, so the counts can be checked right after it.
        DispatchQueue::concurrentPerform(iterations, [&](std::size_t index) { ++hits[index]; });
        for (std::size_t index = 0; index < iterations; ++index)
            EXPECT_EQ(hits[index].load(), 1) << iterations << " " << index;
    }
}

TEST(DispatchQueue, ConcurrentPerformFromAQueueBlock)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.perform"), QoS::Utility);
    const long sum = queue.sync([] {
        std::atomic<long> total { 0 };
        // The block keeps its serial queue while it waits for all indices, so the work must not
        // depend on that queue. 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950.
        DispatchQueue::concurrentPerform(
            100, [&](std::size_t index) { total += static_cast<long>(index); });
        return total.load();
    });
    EXPECT_EQ(sum, 4950);
}

TEST(DispatchQueue, MainQueueRunsBlocksInOrderEachOnItsOwnTurn)
{
    std::vector<QString> order;
    const DispatchQueue main = DispatchQueue::main();
    main.async([&] { order.push_back(QStringLiteral("first")); });
    // A Qt event posted between two blocks runs between them.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { order.push_back(QStringLiteral("qt")); },
        Qt::QueuedConnection);
    main.async([&] { order.push_back(QStringLiteral("second")); });
    // Queuing from the main thread does not run a block on the spot; the first one waits for the
    // event loop to turn.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return order.size() == 3; }));
    // If one turn of the loop ran all waiting blocks, "qt" would come last and not between the
    // two.
    EXPECT_EQ(order,
        (std::vector<QString> {
            QStringLiteral("first"), QStringLiteral("qt"), QStringLiteral("second") }));
}

TEST(DispatchQueue, MainQueueKeepsOrderOfBlocksPostedFromAWorker)
{
    std::vector<int> order;
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.tomain"));
    queue.async([&] {
        for (int index = 0; index < 500; ++index)
            DispatchQueue::main().async([&, index] {
                EXPECT_TRUE(DispatchQueue::main().isCurrent());
                order.push_back(index);
            });
    });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return order.size() == 500; }));
    for (int index = 0; index < 500; ++index)
        ASSERT_EQ(order[static_cast<std::size_t>(index)], index);
}

TEST(DispatchQueue, SyncOntoMainFromAWorkerRunsOnTheMainThread)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.syncmain"));
    std::atomic<bool> finished { false };
    bool ranOnMain = false;
    queue.async([&] {
        // The worker stays here until the main thread has run the inner block and handed back its
        // result.
        ranOnMain = DispatchQueue::main().sync([] { return DispatchQueue::main().isCurrent(); });
        finished = true;
    });
    // The main thread has to pump: blocked in a plain wait, it could never run the block the
    // worker is waiting for. finished is set after ranOnMain, so the plain bool can be read once
    // it is seen.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return finished.load(); }));
    EXPECT_TRUE(ranOnMain);
}

#ifndef NDEBUG
// The inner sync would wait for a block that can only start when the outer one ends. The check
// that stops this is expected only in builds without NDEBUG, and so is this test.
TEST(DispatchQueueDeathTest, SyncOntoTheCurrentSerialQueueIsCaught)
{
    // Runs the dying part in a newly started copy of the test program and not in a bare fork,
    // which would carry over locks held by pool threads but not the threads themselves.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("test.self"));
            queue.sync([&] { queue.sync([] {}); });
        },
        "sync onto a serial queue this thread is running");
}
#endif

#ifndef NDEBUG
// The test thread is the main thread, so it would wait for a block that only it can run.
TEST(DispatchQueueDeathTest, SyncOntoMainFromTheMainThreadIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        DispatchQueue::main().sync([] {}), "sync onto the main queue from the main thread");
}
#endif
