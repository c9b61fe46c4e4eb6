// The buffered program log: frequent messages cost their caller one queued block and reach the
// log file in batches once a second.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

#include <QtCore/QString>

#include <memory>

namespace fq {

class FileLogger;

// Messages wait in a buffer owned by the serial utility queue "com.fenquill.bufferedlogger". A
// timer on that queue flushes it every 1.0 s (first tick 1.0 s after creation): the batch is
// printed to standard output, then each message becomes one log line carrying the flush time and
// this logger's own source location, never the caller's. A tick with nothing buffered writes
// nothing.
class BufferedLogger
{
public:
    // The process-wide logger, created on first use and never destroyed; it writes through
    // FileLogger::shared().
    static BufferedLogger &shared();

    // A logger writing through `fileLogger`, which must outlive it.
    explicit BufferedLogger(FileLogger &fileLogger);
    // Stops the timer and waits for blocks already on the queue; messages still buffered are
    // dropped. Not on the logger's own queue.
    ~BufferedLogger();
    BufferedLogger(const BufferedLogger &) = delete;
    BufferedLogger &operator=(const BufferedLogger &) = delete;

    // Queues `message` and returns at once; from any thread.
    void log(const QString &message);

    // Writes everything logged before this call, then returns. Never on the logger's own queue.
    void flushSync();

    DispatchQueue queue() const { return m_queue; }

private:
    struct State;

    explicit BufferedLogger(FileLogger *fileLogger);
    static void flush(State &state);
    void startFlushTimer();

    std::shared_ptr<State> m_state;
    DispatchQueue m_queue;
    DispatchTimer m_timer;
};

} // namespace fq
