/*
 * Implements the queues behind DispatchQueue, whose methods forward to a QueueImpl. Serial and
 * concurrent queues own no threads: they submit jobs to the shared WorkerPool and keep their order
 * under a mutex, while the main queue posts blocks as Qt events. A sync() block runs on the
 * calling thread; if a serial or non-global concurrent queue can't take it yet, that thread leaves
 * a SyncWaiter in line like any other item and sleeps until its turn is released. A per-thread
 * stack of running queues backs current(), isCurrent() and the checks for a sync that would wait
 * on itself.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/dispatch/QueueImpl.h"
#include "platform/dispatch/WorkerPool.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <vector>

namespace fq {

namespace dispatch_detail {

namespace {

// Queues this thread is running, outermost first. Since sync() runs on the caller's thread, a
// block of A that syncs onto B leaves the stack at [A, B]. The pointers own nothing.
thread_local std::vector<QueueImpl *> currentQueues;

// Thread names keep 15 bytes: drop the common reverse-domain prefix so the distinctive part shows.
QByteArray threadNameFor(const QString &label)
{
    QString name = label;
    for (const QString &prefix : { QStringLiteral("com.fenquill."), QStringLiteral("com.tarnwick."),
             QStringLiteral("fenquill.") }) {
        if (name.startsWith(prefix) && name.size() > prefix.size()) {
            name = name.mid(prefix.size());
            break;
        }
    }
    return name.toUtf8().left(15);
}

// A serial queue is a sequence over the pool: while it has blocks, one pool job drains it; the job
// hands the queue over to a thread waiting in sync() when that thread's turn comes, and that thread
// passes it on once its block has run.
class SerialQueue final : public QueueImpl
{
public:
    using QueueImpl::QueueImpl;

    void enqueue(Item item) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
            // An active queue has an owner that looks at m_items again under this lock before it
            // lets go, so only the block that finds the queue idle submits a drain job.
            if (m_active)
                return;
            m_active = true;
        }
        submitDrain();
    }

    void runSync(const std::function<void()> &block, bool) override
    {
        if (CurrentQueueScope::contains(this)) {
            Q_ASSERT_X(
                false, "DispatchQueue::sync", "sync onto a serial queue this thread is running");
            qCritical("DispatchQueue::sync onto the running serial queue \"%s\"; running inline",
                qUtf8Printable(label));
            const CurrentQueueScope scope(this);
            block();
            return;
        }
        SyncWaiter waiter;
        bool waitForTurn = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_active || !m_items.empty()) {
                m_items.push_back(Item { {}, &waiter, false });
                waitForTurn = true;
            }
            // On an idle queue this claims ownership: blocks enqueued meanwhile only join m_items
            // and start when passOn() submits a drain job. For a waiting caller the flag was
            // already set and stays set through the handover.
            m_active = true;
        }
        if (waitForTurn) {
            const BlockingScope blocking;
            waiter.turn.acquire();
        }
        {
            const CurrentQueueScope scope(this);
            block();
        }
        passOn();
    }

private:
    // Blocks run per pool job before the queue goes to the back of the pool's line, so one busy
    // queue cannot starve the others.
    static constexpr int batchSize = 16;

    void submitDrain()
    {
        WorkerPool::shared().submit(
            qos, [self = shared_from_this()] { static_cast<SerialQueue *>(self.get())->drain(); });
    }

    void drain()
    {
        WorkerPool::setCurrentThreadName(threadName);
        const CurrentQueueScope scope(this);
        // With 40 blocks queued and no waiters, three jobs run 16, 16 and 8; the third finds
        // m_items empty on its ninth turn and leaves the queue idle.
        for (int run = 0; run < batchSize; ++run) {
            Item item;
            {
                const std::lock_guard lock(m_mutex);
                if (m_items.empty()) {
                    // Cleared under the same lock as the empty check; otherwise a block enqueued
                    // in between would see an active queue and be left with no job to run it.
                    m_active = false;
                    return;
                }
                item = std::move(m_items.front());
                m_items.pop_front();
            }
            if (item.waiter) {
                // The waiting thread owns the queue from here and calls passOn() later, so
                // m_active stays set. Its SyncWaiter sits on that thread's stack and may be gone
                // right after the release, so nothing touches it again.
                item.waiter->turn.release();
                return;
            }
            WorkerPool::runCaught(item.block, qUtf8Printable(label));
        }
        passOn();
    }

    void passOn()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_items.empty()) {
                m_active = false;
                return;
            }
        }
        submitDrain();
    }

    std::mutex m_mutex;
    std::deque<Item> m_items;
    bool m_active = false; // a drain job, or a thread in sync(), owns the queue
};

class ConcurrentQueue final : public QueueImpl
{
public:
    ConcurrentQueue(const QString &label, QoS qos, bool global)
        : QueueImpl(Kind::Concurrent, label, qos)
        , m_global(global)
    { }

    void enqueue(Item item) override
    {
        if (m_global) {
            submit(std::move(item.block), /*barrier=*/false);
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(item));
        startReady();
    }

    void runSync(const std::function<void()> &block, bool barrier) override
    {
        barrier = barrier && !m_global;
        // The calling block is itself counted as running and can't finish while it waits, so a
        // barrier asked for here would wait for its own caller.
        if (barrier && CurrentQueueScope::contains(this)) {
            Q_ASSERT_X(
                false, "DispatchQueue::syncBarrier", "barrier sync from inside the same queue");
            qCritical("DispatchQueue::syncBarrier from inside \"%s\"; running inline",
                qUtf8Printable(label));
            const CurrentQueueScope scope(this);
            block();
            return;
        }
        if (!m_global)
            waitForTurn(barrier);
        {
            const CurrentQueueScope scope(this);
            block();
        }
        if (!m_global)
            finished(barrier);
    }

private:
    void waitForTurn(bool barrier)
    {
        SyncWaiter waiter;
        {
            const std::lock_guard lock(m_mutex);
            // Even a plain sync() queues up when anything is pending; otherwise a stream of them
            // could keep overtaking a waiting barrier and hold it back for ever.
            if (m_pending.empty() && !m_barrierRunning && (!barrier || m_running == 0)) {
                if (barrier)
                    m_barrierRunning = true;
                else
                    ++m_running;
                return;
            }
            m_pending.push_back(Item { {}, &waiter, barrier });
        }
        const BlockingScope blocking;
        // Before the release, startReady() has already counted this caller in m_running or set
        // m_barrierRunning, so the counters aren't touched again after waking.
        waiter.turn.acquire();
    }

    // With m_mutex held: starts pending blocks in order until a barrier has to wait.
    void startReady()
    {
        // With A, barrier B and C pending on an idle queue, A starts and B stops the loop because
        // m_running is 1. When A finishes, B starts alone, and C follows once B has cleared
        // m_barrierRunning.
        while (!m_pending.empty()) {
            Item &front = m_pending.front();
            if (front.barrier) {
                if (m_running > 0 || m_barrierRunning)
                    return;
                m_barrierRunning = true;
            } else {
                if (m_barrierRunning)
                    return;
                ++m_running;
            }
            Item item = std::move(front);
            m_pending.pop_front();
            if (item.waiter)
                item.waiter->turn.release();
            else
                submit(std::move(item.block), item.barrier);
            if (item.barrier)
                return;
        }
    }

    // A block counts as running from startReady(), not from the moment a pool thread picks it up.
    // startReady() calls this with m_mutex held and finished() takes that mutex, so the pool must
    // run the job later and not inside its submit().
    void submit(std::function<void()> block, bool barrier)
    {
        WorkerPool::shared().submit(
            qos, [self = shared_from_this(), block = std::move(block), barrier] {
                auto *queue = static_cast<ConcurrentQueue *>(self.get());
                WorkerPool::setCurrentThreadName(queue->threadName);
                {
                    const CurrentQueueScope scope(queue);
                    WorkerPool::runCaught(block, qUtf8Printable(queue->label));
                }
                if (!queue->m_global)
                    queue->finished(barrier);
            });
    }

    // Each start needs exactly one finished() with the same barrier flag, which picks the field to
    // undo. The place it frees may let the next pending items start.
    void finished(bool barrier)
    {
        const std::lock_guard lock(m_mutex);
        if (barrier)
            m_barrierRunning = false;
        else
            --m_running;
        startReady();
    }

    const bool m_global;
    std::mutex m_mutex;
    std::deque<Item> m_pending;
    int m_running = 0;
    bool m_barrierRunning = false;
};

const QEvent::Type blockEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One main-queue block as one posted event: Qt delivers posted events in order, each on its own.
class BlockEvent final : public QEvent
{
public:
    BlockEvent(std::function<void()> block, std::binary_semaphore *done)
        : QEvent(blockEventType)
        , m_block(std::move(block))
        , m_done(done)
    { }
    // An event dropped unrun (the application is quitting) still releases a waiting sync().
    ~BlockEvent() override
    {
        if (m_done)
            m_done->release();
    }
    void run()
    {
        // Moved into a local so that the block and its captures are gone when run() returns,
        // before Qt deletes the event and the destructor wakes the waiting thread.
        auto block = std::move(m_block);
        block();
    }

private:
    std::function<void()> m_block;
    std::binary_semaphore *m_done;
};

class MainQueue;

class MainQueueReceiver final : public QObject
{
public:
    explicit MainQueueReceiver(MainQueue *queue)
        : m_queue(queue)
    { }
    bool event(QEvent *event) override;

private:
    MainQueue *m_queue;
};

class MainQueue final : public QueueImpl
{
public:
    MainQueue()
        : QueueImpl(Kind::Main, QStringLiteral("fq.main"), QoS::UserInteractive)
    { }

    void enqueue(Item item) override { post(std::move(item.block), nullptr); }

    void runSync(const std::function<void()> &block, bool) override
    {
        if (fq::isMainThread()) {
            Q_ASSERT_X(
                false, "DispatchQueue::sync", "sync onto the main queue from the main thread");
            qCritical(
                "DispatchQueue::sync onto the main queue from the main thread; running inline");
            const CurrentQueueScope scope(this);
            block();
            return;
        }
        std::binary_semaphore done { 0 };
        // Capturing by reference works because this frame waits on `done`, which the event's
        // destructor releases after the block has run or been dropped.
        post([&block] { block(); }, &done);
        const BlockingScope blocking;
        done.acquire();
    }

private:
    void post(std::function<void()> block, std::binary_semaphore *done)
    {
        // Background work that finishes while the program exits may still hop here after the
        // application object is gone: no event loop will ever run it, so an async block is
        // dropped and a sync one runs where it stands rather than waiting for ever.
        if (!QCoreApplication::instance()) {
            if (done) {
                block();
                done->release();
            }
            return;
        }
        QCoreApplication::postEvent(receiver(), new BlockEvent(std::move(block), done));
    }

    MainQueueReceiver *receiver()
    {
        // Created on first use and moved to the application's thread; never destroyed, like the
        // queue itself.
        static MainQueueReceiver *instance = [this] {
            auto *object = new MainQueueReceiver(this);
            const QCoreApplication *app = QCoreApplication::instance();
            Q_ASSERT_X(app, "DispatchQueue::main", "the main queue needs a QCoreApplication");
            if (app)
                object->moveToThread(app->thread());
            return object;
        }();
        return instance;
    }
};

bool MainQueueReceiver::event(QEvent *event)
{
    if (event->type() != blockEventType)
        return QObject::event(event);
    const CurrentQueueScope scope(m_queue);
    static_cast<BlockEvent *>(event)->run();
    return true;
}

std::shared_ptr<QueueImpl> &mainQueue()
{
    static auto *queue = new std::shared_ptr<QueueImpl>(std::make_shared<MainQueue>());
    return *queue;
}

} // namespace

QueueImpl::QueueImpl(Kind kind, const QString &label, QoS qos)
    : kind(kind)
    , label(label)
    , threadName(threadNameFor(label))
    , qos(qos)
{ }

CurrentQueueScope::CurrentQueueScope(QueueImpl *queue)
{
    currentQueues.push_back(queue);
}

CurrentQueueScope::~CurrentQueueScope()
{
    currentQueues.pop_back();
}

QueueImpl *CurrentQueueScope::innermost()
{
    return currentQueues.empty() ? nullptr : currentQueues.back();
}

bool CurrentQueueScope::contains(const QueueImpl *queue)
{
    return std::find(currentQueues.begin(), currentQueues.end(), queue) != currentQueues.end();
}

} // namespace dispatch_detail

using namespace dispatch_detail;

DispatchQueue::DispatchQueue(std::shared_ptr<QueueImpl> impl)
    : m_impl(std::move(impl))
{ }

DispatchQueue DispatchQueue::serial(const QString &label, QoS qos)
{
    return DispatchQueue(std::make_shared<SerialQueue>(QueueImpl::Kind::Serial, label, qos));
}

DispatchQueue DispatchQueue::concurrent(const QString &label, QoS qos)
{
    return DispatchQueue(std::make_shared<ConcurrentQueue>(label, qos, /*global=*/false));
}

DispatchQueue DispatchQueue::main()
{
    return DispatchQueue(mainQueue());
}

DispatchQueue DispatchQueue::global(QoS qos)
{
    // Indexed by the enum value, so the names must stay in the order of QoS and its values must
    // run from 0 to 4. The vector is never freed and so outlasts static destruction.
    static const auto queues = [] {
        auto *made = new std::vector<std::shared_ptr<QueueImpl>>;
        const char *names[]
            = { "user-interactive", "user-initiated", "default", "utility", "background" };
        for (int level = 0; level < 5; ++level)
            made->push_back(std::make_shared<ConcurrentQueue>(
                QStringLiteral("fq.global.") + QLatin1String(names[level]), static_cast<QoS>(level),
                /*global=*/true));
        return made;
    }();
    return DispatchQueue((*queues)[static_cast<std::size_t>(qos)]);
}

std::optional<DispatchQueue> DispatchQueue::current()
{
    if (QueueImpl *queue = CurrentQueueScope::innermost())
        return queue->handle();
    if (fq::isMainThread())
        return main();
    return std::nullopt;
}

QString DispatchQueue::label() const
{
    return m_impl->label;
}

QoS DispatchQueue::qos() const
{
    return m_impl->qos;
}

bool DispatchQueue::isSerial() const
{
    return m_impl->kind != QueueImpl::Kind::Concurrent;
}

bool DispatchQueue::isCurrent() const
{
    // Unlike current(), which answers only the innermost queue, this can hold for several at once:
    // on the main thread inside a sync() onto a serial queue it is true for both.
    if (m_impl->kind == QueueImpl::Kind::Main)
        return fq::isMainThread();
    return CurrentQueueScope::contains(m_impl.get());
}

void DispatchQueue::async(std::function<void()> block) const
{
    m_impl->enqueue(Item { std::move(block), nullptr, false });
}

void DispatchQueue::async(const DispatchWorkItem &item) const
{
    async([item] { item.perform(); });
}

void DispatchQueue::async(const DispatchGroup &group, std::function<void()> block) const
{
    // Entered before queueing, so a wait() right after this call already sees the block as
    // unfinished.
    group.enter();
    async([group, block = std::move(block)] {
        block();
        group.leave();
    });
}

void DispatchQueue::asyncBarrier(std::function<void()> block) const
{
    m_impl->enqueue(Item { std::move(block), nullptr, true });
}

void DispatchQueue::asyncAfter(Clock::TimePoint deadline, std::function<void()> block) const
{
    if (deadline <= Clock::now()) {
        async(std::move(block));
        return;
    }
    // The entry only queues the block when it fires, and the captured handle keeps the queue alive
    // until then. The lambda is mutable so that the block can be moved out, as an entry fires
    // once.
    DelayedWork::shared().schedule(deadline, Clock::Duration::zero(),
        [queue = *this, block = std::move(block)]() mutable { queue.async(std::move(block)); });
}

void DispatchQueue::asyncAfter(Clock::TimePoint deadline, const DispatchWorkItem &item) const
{
    asyncAfter(deadline, [item] { item.perform(); });
}

void DispatchQueue::syncImpl(const std::function<void()> &block, bool barrier) const
{
    m_impl->runSync(block, barrier);
}

void DispatchQueue::concurrentPerform(
    std::size_t iterations, const std::function<void(std::size_t)> &body)
{
    if (iterations == 0)
        return;
    struct Shared {
        std::atomic<std::size_t> next { 0 };
        std::atomic<std::size_t> remaining;
        std::size_t count;
        const std::function<void(std::size_t)> *body;
        std::binary_semaphore allDone { 0 };
    };
    auto shared = std::make_shared<Shared>();
    shared->remaining = iterations;
    shared->count = iterations;
    shared->body = &body;
    // A helper that starts after the last index was taken touches only `shared`, never `body`.
    const auto work = [](Shared &state) {
        // Each index goes to one thread: with a count of 3, the first three calls get 0, 1 and 2,
        // and later ones get 3 or more and stop.
        for (std::size_t index; (index = state.next.fetch_add(1)) < state.count;) {
            (*state.body)(index);
            if (state.remaining.fetch_sub(1) == 1)
                state.allDone.release();
        }
    };
    const std::optional<DispatchQueue> caller = current();
    const QoS qos = caller && caller->m_impl->kind != QueueImpl::Kind::Main ? caller->qos()
                                                                            : QoS::UserInitiated;
    // The calling thread works too, hence one fewer: with a concurrency of 8, 3 iterations submit
    // 2 helpers and 100 submit 7.
    const std::size_t helpers
        = std::min(iterations, static_cast<std::size_t>(WorkerPool::targetConcurrency())) - 1;
    for (std::size_t helper = 0; helper < helpers; ++helper)
        WorkerPool::shared().submit(qos, [shared, work] { work(*shared); });
    work(*shared);
    // The caller's own loop ends when no index is left, but helpers may still be inside `body`,
    // which has to stay alive until the last of them returns.
    const BlockingScope blocking;
    shared->allDone.acquire();
}

bool isMainThread()
{
    // Without an application object the answer is false on the main thread as well, so a
    // main-queue sync() there goes on to post(), which runs the block in place.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace fq
