// Internal to the dispatch layer: the elastic pool of worker threads that runs every queue's work.
#pragma once

#include "platform/dispatch/QoS.h"

#include <QtCore/QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace fq::dispatch_detail {

// Three bands of workers: normal priority (UserInteractive, UserInitiated, Default, the more
// urgent taken first), Utility and Background (lower priority through the thread's nice value).
// A band keeps at most one running worker per core. It starts another worker when every running
// worker is blocked in a dispatch wait (sync, semaphore, group, work item), and a monitor adds one
// more when queued work makes no progress for a while and fewer workers than cores are actually
// running (they block elsewhere: a mutex, a slow disk), or, up to twice the cores, when queued
// work has waited a second behind workers that all run (long jobs on a computer other programs
// keep busy). Workers idle for a few seconds retire.
class WorkerPool
{
public:
    static WorkerPool &shared();

    void submit(QoS qos, std::function<void()> job);

    // Called around a blocking wait by any thread; only pool workers are counted.
    static void willBlock();
    static void didUnblock();

    // Running workers a band aims for: the cores the process may use (at least 2).
    static int targetConcurrency();
    // Threads currently alive in all bands (for tests and benchmarks).
    int threadCount();
    // Whether the band that runs `qos` has work queued or running.
    bool hasWork(QoS qos);

    // Names the calling thread after a queue label (the system keeps 15 bytes).
    static void setCurrentThreadName(const QByteArray &name);
    // Runs a block; an exception it lets out is logged and goes no further, so it neither ends the
    // process (a worker is a thread of its own) nor leaves its queue waiting for a block that ended.
    static void runCaught(const std::function<void()> &block, const char *queue);

    // Ends the pool for good, once, at the very end of a process that checks itself (the tests'
    // leak check must not race threads that run or exit): queued and later blocks still run, so
    // chains of syncs finish, then every worker and the monitor exit and are joined. `pump` runs
    // between looks, so blocks waiting for the caller's thread keep moving. Answers whether every
    // thread ended within `limit`; blocks submitted after that are dropped.
    bool stop(std::chrono::milliseconds limit, const std::function<void()> &pump);

private:
    // An idle worker, woken individually so that a woken worker stops counting as idle at once.
    struct IdleWorker {
        std::condition_variable wake;
        bool woken = false;
    };
    struct Band {
        int nice = 0;
        QByteArray idleName;
        std::mutex mutex;
        std::deque<std::function<void()>> jobs[3];
        std::size_t pending = 0;
        int threads = 0;
        int blocked = 0;
        std::vector<IdleWorker *> idle; // most recently idle last
        std::uint64_t started = 0;
        std::uint64_t startedAtLastCheck = 0;
        // When the monitor last saw the band start a job, or have none waiting.
        std::chrono::steady_clock::time_point lastProgress;
        bool waitingAtLastCheck = false;
        std::vector<int> threadIds;
        // Handles of live workers, and of workers that have left their loop and wait to be joined.
        std::list<std::thread> handles;
        std::vector<std::thread> finished;
    };

    WorkerPool();
    Band &band(QoS qos);
    static int priorityIndex(QoS qos);
    // With the band's mutex held: adds a worker when fewer than targetConcurrency() run.
    void wakeOrGrow(Band &band);
    // With the band's mutex held: wakes an idle worker, or starts one.
    void addWorker(Band &band);
    void spawn(Band &band);
    void workerMain(Band *band, std::list<std::thread>::iterator handle);
    // With the band's mutex held: the calling worker leaves the band for good.
    void retire(Band &band, std::list<std::thread>::iterator handle, int threadId);
    static void joinFinished(Band &band);
    void monitorMain();
    // Workers of the band the kernel reports as running or runnable.
    static int runningThreads(const Band &band);

    Band m_bands[3];
    std::mutex m_monitorMutex;
    std::condition_variable m_monitorWake;
    std::atomic<bool> m_saturated { false };
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_stopped { false };
    std::thread m_monitor;
};

// Marks the calling thread as blocked for its lifetime.
class BlockingScope
{
public:
    BlockingScope() { WorkerPool::willBlock(); }
    ~BlockingScope() { WorkerPool::didUnblock(); }
    BlockingScope(const BlockingScope &) = delete;
    BlockingScope &operator=(const BlockingScope &) = delete;
};

} // namespace fq::dispatch_detail
