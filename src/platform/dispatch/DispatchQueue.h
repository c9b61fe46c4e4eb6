// Dispatch queues: the program's way to run work in the background and to come back to the main
// thread. Queues are cheap sequences over one shared worker pool, not threads of their own.
#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/QoS.h"

#include <QtCore/QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace fq {

class DispatchGroup;
class DispatchWorkItem;

namespace dispatch_detail {
class QueueImpl;
}

// True on the thread that runs the application's event loop (false before there is one).
bool isMainThread();

// A handle to a queue: copyable, compared by identity; the queue lives while a handle or a queued
// block refers to it.
//
// A serial queue runs one block at a time in submission order, on whichever pool thread is free;
// state owned by a serial queue needs no lock. A concurrent queue runs its blocks in parallel,
// except that a barrier block waits for the blocks before it and holds back those after it. The
// main queue runs each block as its own event on the Qt event loop of the main thread, in
// submission order. Global queues are the process-wide concurrent queues of each QoS (barriers on
// them are plain blocks).
//
// sync() runs the block on the calling thread once the queue lets it, and returns after it. A sync
// onto a queue the thread is already running (the current serial queue, a serial queue further
// out in a chain of syncs, the main queue from the main thread) can never finish: a programming
// error, asserted in debug builds.
class DispatchQueue
{
public:
    static DispatchQueue serial(const QString &label, QoS qos = QoS::Default);
    static DispatchQueue concurrent(const QString &label, QoS qos = QoS::Default);
    static DispatchQueue main();
    static DispatchQueue global(QoS qos = QoS::Default);

    // The queue whose block the calling thread is running; the main queue on the main thread
    // outside any block; nothing on other threads.
    static std::optional<DispatchQueue> current();

    // Calls body(0) … body(iterations - 1) in parallel on the pool and the calling thread, and
    // returns when all have returned.
    static void concurrentPerform(
        std::size_t iterations, const std::function<void(std::size_t)> &body);

    QString label() const;
    QoS qos() const;
    bool isSerial() const;
    // Whether the calling thread runs a block of this queue (for the main queue: runs on the main
    // thread). Meant for asserts.
    bool isCurrent() const;

    void async(std::function<void()> block) const;
    void async(const DispatchWorkItem &item) const;
    // Enters `group` now and leaves it when the block has run.
    void async(const DispatchGroup &group, std::function<void()> block) const;
    void asyncBarrier(std::function<void()> block) const;

    // Runs `block` at or after Clock::now() + delay; a delay of zero or less queues it at once.
    template <class Rep, class Period>
    void asyncAfter(std::chrono::duration<Rep, Period> delay, std::function<void()> block) const
    {
        asyncAfter(Clock::now() + std::chrono::round<Clock::Duration>(delay), std::move(block));
    }
    void asyncAfter(Clock::TimePoint deadline, std::function<void()> block) const;
    template <class Rep, class Period>
    void asyncAfter(std::chrono::duration<Rep, Period> delay, const DispatchWorkItem &item) const
    {
        asyncAfter(Clock::now() + std::chrono::round<Clock::Duration>(delay), item);
    }
    void asyncAfter(Clock::TimePoint deadline, const DispatchWorkItem &item) const;

    // Runs `block` on the queue and returns its result.
    template <class F> auto sync(F &&block) const
    {
        return syncReturning(std::forward<F>(block), /*barrier=*/false);
    }
    template <class F> auto syncBarrier(F &&block) const
    {
        return syncReturning(std::forward<F>(block), /*barrier=*/true);
    }

    bool operator==(const DispatchQueue &other) const = default;

private:
    explicit DispatchQueue(std::shared_ptr<dispatch_detail::QueueImpl> impl);
    void syncImpl(const std::function<void()> &block, bool barrier) const;

    template <class F> auto syncReturning(F &&block, bool barrier) const
    {
        using Result = std::decay_t<std::invoke_result_t<F &>>;
        if constexpr (std::is_void_v<Result>) {
            syncImpl([&block] { block(); }, barrier);
        } else {
            std::optional<Result> result;
            syncImpl([&block, &result] { result.emplace(block()); }, barrier);
            return std::move(*result);
        }
    }

    std::shared_ptr<dispatch_detail::QueueImpl> m_impl;
    friend class dispatch_detail::QueueImpl;
};

} // namespace fq
