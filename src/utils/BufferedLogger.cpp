/*
 * Gathers log messages in memory and writes them out in batches. log() queues a block that appends
 * to the buffer, while the repeating timer and flushSync() both end in flush(), which empties it.
 * All of this runs on one serial queue, so the buffer needs no lock and messages keep the order in
 * which they were queued.
 */
#include "utils/BufferedLogger.h"

#include "utils/FileLogger.h"

#include <QtCore/QStringList>

#include <cstdio>
#include <source_location>

namespace fq {

using namespace std::chrono_literals;

struct BufferedLogger::State {
    explicit State(FileLogger *fileLogger)
        : fileLogger(fileLogger)
    { }

    QStringList buffer; // only on the queue
    FileLogger *const fileLogger; // none: the shared one, reached at the first flush
};

BufferedLogger &BufferedLogger::shared()
{
    // Never destroyed: at exit the dispatch layer's thread-local state is gone before static
    // destructors run, so a destructor syncing onto the queue would touch freed memory.
    static BufferedLogger *logger = new BufferedLogger(nullptr);
    return *logger;
}

BufferedLogger::BufferedLogger(FileLogger &fileLogger)
    : BufferedLogger(&fileLogger)
{ }

BufferedLogger::BufferedLogger(FileLogger *fileLogger)
    : m_state(std::make_shared<State>(fileLogger))
    , m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.bufferedlogger"), QoS::Utility))
    , m_timer(m_queue)
{
    startFlushTimer();
}

BufferedLogger::~BufferedLogger()
{
    m_timer.cancel();
    Q_ASSERT_X(!m_queue.isCurrent(), "BufferedLogger", "destroyed on its own queue");
    // The queue is serial, so once this empty block has run no earlier flush is still using the
    // state. Called on the queue itself, the sync would wait for itself forever.
    m_queue.sync([] {});
}

void BufferedLogger::startFlushTimer()
{
    m_timer.setEventHandler([weak = std::weak_ptr(m_state)] {
        if (const auto state = weak.lock())
            flush(*state);
    });
    m_timer.schedule(1s, 1s, 0s);
    m_timer.resume();
}

void BufferedLogger::log(const QString &message)
{
    m_queue.async([weak = std::weak_ptr(m_state), message] {
        if (const auto state = weak.lock())
            state->buffer.append(message);
    });
}

void BufferedLogger::flushSync()
{
    Q_ASSERT_X(
        !m_queue.isCurrent(), "BufferedLogger::flushSync", "called on the logger's own queue");
    // Append blocks queued earlier run before this one, so their messages are in the buffer by the
    // time it is flushed.
    m_queue.sync([state = m_state] { flush(*state); });
}

void BufferedLogger::flush(State &state)
{
    if (state.buffer.isEmpty())
        return;
    // Taking the list leaves the buffer empty for the next batch. Messages "a" and "b" become the
    // single block "a\nb\n".
    const QStringList messages = std::exchange(state.buffer, {});
    const QByteArray block = (messages.join(u'\n') + u'\n').toUtf8();
    std::fwrite(block.constData(), 1, static_cast<std::size_t>(block.size()), stdout);
    FileLogger &fileLogger = state.fileLogger ? *state.fileLogger : FileLogger::shared();
    for (const QString &message : messages) {
        const std::source_location here = std::source_location::current();
        fileLogger.logMessage(
            message, QString::fromUtf8(here.file_name()), static_cast<int>(here.line()));
    }
}

} // namespace fq
