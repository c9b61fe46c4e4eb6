// Internal to the dispatch layer: the queue kinds behind DispatchQueue handles.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QByteArray>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>

namespace fq::dispatch_detail {

// A thread waiting in sync() for its turn on a queue.
struct SyncWaiter {
    std::binary_semaphore turn { 0 };
};

struct Item {
    std::function<void()> block;
    SyncWaiter *waiter = nullptr;
    bool barrier = false;
};

class QueueImpl : public std::enable_shared_from_this<QueueImpl>
{
public:
    enum class Kind { Serial, Concurrent, Main };

    QueueImpl(Kind kind, const QString &label, QoS qos);
    virtual ~QueueImpl() = default;

    virtual void enqueue(Item item) = 0;
    virtual void runSync(const std::function<void()> &block, bool barrier) = 0;

    DispatchQueue handle() { return DispatchQueue(shared_from_this()); }

    const Kind kind;
    const QString label;
    const QByteArray threadName;
    const QoS qos;
};

// The queues the calling thread is running blocks of, innermost last (syncs nest).
class CurrentQueueScope
{
public:
    explicit CurrentQueueScope(QueueImpl *queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope &) = delete;
    CurrentQueueScope &operator=(const CurrentQueueScope &) = delete;

    static QueueImpl *innermost();
    static bool contains(const QueueImpl *queue);
};

} // namespace fq::dispatch_detail
