#include "platform/dispatch/WorkerPool.h"

#include "platform/threads/AvailableCores.h"
#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QtGlobal>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace fq::dispatch_detail {

namespace {

using namespace std::chrono_literals;

// An idle worker lives this long before it retires.
constexpr auto retireAfter = 5s;
// How long queued work may wait without any worker starting it before the monitor adds a thread.
constexpr auto stallInterval = 50ms;
// How long queued work may wait while every worker runs before one more starts anyway: on a
// computer busy with other programs, long jobs would otherwise hold back a short one for minutes.
constexpr auto starvedInterval = 1s;
// Workers a band may run at once when it is starved, as a multiple of the cores.
constexpr int starvedConcurrencyFactor = 2;
// Beyond this a band stops growing: something is badly wrong, and more threads would not help.
constexpr int maximumThreadsPerBand = 256;

thread_local void *currentBand = nullptr;
thread_local char currentThreadName[16] = {};

} // namespace

WorkerPool &WorkerPool::shared()
{
    // Never destroyed: detached workers may still run while static objects are torn down at exit.
    static WorkerPool *instance = new WorkerPool;
    return *instance;
}

WorkerPool::WorkerPool()
{
    m_bands[0].nice = 0;
    m_bands[0].idleName = "fq.worker";
    m_bands[1].nice = 5;
    m_bands[1].idleName = "fq.utility";
    m_bands[2].nice = 15;
    m_bands[2].idleName = "fq.background";
    m_monitor = threads::startThread("fq.poolmonitor", [this] { monitorMain(); });
}

int WorkerPool::targetConcurrency()
{
    static const int cores = std::max(2, threads::availableCores());
    return cores;
}

WorkerPool::Band &WorkerPool::band(QoS qos)
{
    switch (qos) {
    case QoS::Utility:
        return m_bands[1];
    case QoS::Background:
        return m_bands[2];
    default:
        return m_bands[0];
    }
}

int WorkerPool::priorityIndex(QoS qos)
{
    switch (qos) {
    case QoS::UserInteractive:
        return 0;
    case QoS::UserInitiated:
        return 1;
    default:
        return 2;
    }
}

void WorkerPool::submit(QoS qos, std::function<void()> job)
{
    Band &b = band(qos);
    const std::lock_guard lock(b.mutex);
    if (m_stopped)
        return;
    b.jobs[priorityIndex(qos)].push_back(std::move(job));
    ++b.pending;
    wakeOrGrow(b);
}

void WorkerPool::wakeOrGrow(Band &b)
{
    // Woken workers left the idle list already, so they count as running.
    const int running = b.threads - b.blocked - static_cast<int>(b.idle.size());
    if (running < targetConcurrency()) {
        addWorker(b);
        return;
    }
    if (!m_saturated.exchange(true)) {
        const std::lock_guard lock(m_monitorMutex);
        m_monitorWake.notify_one();
    }
}

void WorkerPool::addWorker(Band &b)
{
    if (!b.idle.empty()) {
        // The most recently idle worker: its cache is warm, and the others get to retire.
        IdleWorker *worker = b.idle.back();
        b.idle.pop_back();
        worker->woken = true;
        worker->wake.notify_one();
        return;
    }
    if (b.threads < maximumThreadsPerBand)
        spawn(b);
}

void WorkerPool::spawn(Band &b)
{
    joinFinished(b);
    ++b.threads;
    // The new worker touches its handle only under the band's mutex, which the caller holds
    // until the handle is stored.
    const auto handle = b.handles.emplace(b.handles.end());
    try {
        *handle = std::thread([this, &b, handle] { workerMain(&b, handle); });
    } catch (const std::system_error &error) {
        b.handles.erase(handle);
        --b.threads;
        qWarning("Dispatch: cannot start a worker thread: %s", error.what());
    }
}

void WorkerPool::retire(Band &b, std::list<std::thread>::iterator handle, int threadId)
{
    --b.threads;
    b.threadIds.erase(std::find(b.threadIds.begin(), b.threadIds.end(), threadId));
    b.finished.push_back(std::move(*handle));
    b.handles.erase(handle);
}

void WorkerPool::joinFinished(Band &b)
{
    // A finished worker has left its loop and holds no lock: joining it only waits for the
    // thread's own exit.
    for (std::thread &thread : b.finished)
        thread.join();
    b.finished.clear();
}

void WorkerPool::willBlock()
{
    auto *b = static_cast<Band *>(currentBand);
    if (!b)
        return;
    const std::lock_guard lock(b->mutex);
    ++b->blocked;
    if (b->pending > 0)
        shared().wakeOrGrow(*b);
}

void WorkerPool::didUnblock()
{
    auto *b = static_cast<Band *>(currentBand);
    if (!b)
        return;
    const std::lock_guard lock(b->mutex);
    --b->blocked;
}

int WorkerPool::threadCount()
{
    int count = 0;
    for (Band &b : m_bands) {
        const std::lock_guard lock(b.mutex);
        count += b.threads;
    }
    return count;
}

bool WorkerPool::hasWork(QoS qos)
{
    Band &b = band(qos);
    const std::lock_guard lock(b.mutex);
    // A worker that is neither idle nor retired is running a job (or about to look for one).
    return b.pending > 0 || b.threads > static_cast<int>(b.idle.size());
}

void WorkerPool::setCurrentThreadName(const QByteArray &name)
{
    // Kept as plain characters: a QByteArray copy would share the queue's buffer across threads.
    char truncated[16] = {};
    std::strncpy(truncated, name.constData(), sizeof truncated - 1);
    if (std::strcmp(truncated, currentThreadName) == 0)
        return;
    std::memcpy(currentThreadName, truncated, sizeof truncated);
    pthread_setname_np(pthread_self(), truncated);
}

void WorkerPool::runCaught(const std::function<void()> &block, const char *queue)
{
    try {
        block();
    } catch (const std::exception &error) {
        qCritical("DispatchQueue \"%s\": a block ended with an exception (%s); the queue goes on", queue, error.what());
    } catch (...) {
        qCritical("DispatchQueue \"%s\": a block ended with an exception; the queue goes on", queue);
    }
}

void WorkerPool::workerMain(Band *b, std::list<std::thread>::iterator handle)
{
    currentBand = b;
    // Any queue's work may recurse too deep: the crash handlers need a stack of their own here.
    threads::ensureSignalStack();
    const pid_t threadId = gettid();
    if (b->nice != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), b->nice);
    setCurrentThreadName(b->idleName);

    std::unique_lock lock(b->mutex);
    b->threadIds.push_back(threadId);
    for (;;) {
        if (b->pending > 0) {
            auto queue = std::find_if(std::begin(b->jobs), std::end(b->jobs),
                [](const auto &jobs) { return !jobs.empty(); });
            std::function<void()> job = std::move(queue->front());
            queue->pop_front();
            --b->pending;
            ++b->started;
            lock.unlock();
            runCaught(job, b->idleName.constData());
            job = nullptr;
            setCurrentThreadName(b->idleName);
            lock.lock();
            continue;
        }
        if (m_stopping) {
            retire(*b, handle, threadId);
            return;
        }
        IdleWorker self;
        b->idle.push_back(&self);
        if (!self.wake.wait_for(lock, retireAfter, [&self] { return self.woken; })) {
            b->idle.erase(std::find(b->idle.begin(), b->idle.end(), &self));
            retire(*b, handle, threadId);
            return;
        }
    }
}

bool WorkerPool::stop(std::chrono::milliseconds limit, const std::function<void()> &pump)
{
    m_stopping = true;
    // The real clock, not the replaceable one: this runs while the process ends.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits until every worker has left; with `refuse`, later blocks are dropped from then on.
    const auto settle = [&](bool refuse) {
        for (;;) {
            if (pump)
                pump();
            bool ended = true;
            for (Band &b : m_bands) {
                const std::lock_guard lock(b.mutex);
                if (refuse)
                    m_stopped = true;
                // Idle workers wake to find the pool stopping, and leave.
                for (IdleWorker *worker : b.idle) {
                    worker->woken = true;
                    worker->wake.notify_one();
                }
                b.idle.clear();
                joinFinished(b);
                ended = ended && b.threads == 0 && b.pending == 0;
            }
            if (ended)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // Queued work runs out first; a block submitted meanwhile (a timer, another service's
    // thread) still runs, and only then are later ones refused.
    if (!settle(/*refuse=*/false) || !settle(/*refuse=*/true))
        return false;
    {
        const std::lock_guard lock(m_monitorMutex);
        m_monitorWake.notify_one();
    }
    if (m_monitor.joinable())
        m_monitor.join();
    return true;
}

int WorkerPool::runningThreads(const Band &b)
{
    int running = 0;
    for (const int threadId : b.threadIds) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", threadId);
        std::FILE *file = std::fopen(path, "re");
        if (!file)
            continue;
        char text[512] = {};
        const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        // The state letter follows the parenthesised thread name, which may itself hold ")".
        const char *close = std::strrchr(text, ')');
        if (length > 0 && close && close[1] == ' ' && close[2] == 'R')
            ++running;
    }
    return running;
}

void WorkerPool::monitorMain()
{
    for (;;) {
        {
            // Never held while a band's mutex is taken: submit() takes them in the other order.
            std::unique_lock lock(m_monitorMutex);
            m_monitorWake.wait(lock, [this] { return m_saturated.load() || m_stopped.load(); });
        }
        if (m_stopped)
            return;
        std::this_thread::sleep_for(stallInterval);
        // Cleared before the bands are read, not after: a submit that saturates a band meanwhile
        // sets it again (its wake-up finds the monitor busy), and the next round sees that band.
        m_saturated.store(false);
        bool stillSaturated = false;
        const auto now = std::chrono::steady_clock::now();
        for (Band &b : m_bands) {
            const std::lock_guard bandLock(b.mutex);
            const bool waiting = b.pending > 0;
            // Work that was not waiting at the last look has waited no longer than since then.
            if (!waiting || !b.waitingAtLastCheck || b.started != b.startedAtLastCheck) {
                b.lastProgress = now;
            } else if (runningThreads(b) < targetConcurrency()) {
                addWorker(b);
            } else if (now - b.lastProgress >= starvedInterval
                && b.threads - b.blocked - static_cast<int>(b.idle.size()) < starvedConcurrencyFactor * targetConcurrency()) {
                addWorker(b);
                b.lastProgress = now;
            }
            b.startedAtLastCheck = b.started;
            b.waitingAtLastCheck = waiting;
            stillSaturated = stillSaturated || waiting;
        }
        if (stillSaturated)
            m_saturated.store(true);
    }
}

} // namespace fq::dispatch_detail
