/*
 * Gathers log entries from several threads and applies them to the shown list in batches on the
 * main thread. Logging and clearing only change the incoming side under the lock and queue one
 * take between them. The take swaps the batch out, applies a pending clear, then appends, trims to
 * the limit and signals, so the list itself needs no lock.
 */
#include "inspector/XMPOperationsLogger.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "xmp/XMPOperationsLog.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <utility>

namespace fq {

XMPOperationsLogger::XMPOperationsLogger() = default;

XMPOperationsLogger &XMPOperationsLogger::shared()
{
    // Built once on first use and not deleted, so the queued calls that capture it do not outlive
    // it.
    static XMPOperationsLogger *instance = [] {
        auto *logger = new XMPOperationsLogger;
        // The list changes on the main thread, whichever thread asked first.
        if (QCoreApplication *app = QCoreApplication::instance())
            logger->moveToThread(app->thread());
        return logger;
    }();
    return *instance;
}

void XMPOperationsLogger::install()
{
    XMPOperationsLog::sink.set(
        [](const QString &operation, const QString &fileName, const QString &details) {
            XMPOperationsLogger::shared().log(operation, fileName, details);
        });
}

void XMPOperationsLogger::log(
    const QString &operation, const QString &fileName, const QString &details)
{
    XMPOperation entry { QUuid::createUuid(), Clock::wallNow(), operation, fileName, details };
    bool post = false;
    {
        const std::lock_guard guard(m_incomingLock);
        m_incoming.append(std::move(entry));
        post = !m_takeQueued;
        m_takeQueued = true;
    }
    // A preset applied to a thousand photos is one turn of the main queue, not a thousand.
    if (post)
        DispatchQueue::main().async([this] { takeIncoming(); });
}

void XMPOperationsLogger::clear()
{
    bool post = false;
    {
        const std::lock_guard guard(m_incomingLock);
        // Entries logged before the clear go with it, whether or not the main queue has taken them.
        m_incoming.clear();
        // Emptying m_incoming is not enough: m_operations is changed on the main thread, so its
        // part of the clear waits for takeIncoming().
        m_clearQueued = true;
        post = !m_takeQueued;
        m_takeQueued = true;
    }
    if (post)
        DispatchQueue::main().async([this] { takeIncoming(); });
}

void XMPOperationsLogger::takeIncoming()
{
    QList<XMPOperation> incoming;
    bool clearFirst = false;
    {
        const std::lock_guard guard(m_incomingLock);
        incoming.swap(m_incoming);
        clearFirst = std::exchange(m_clearQueued, false);
        // Reset under the same lock as the swap: an entry logged before is in this batch, one
        // logged after queues a new take.
        m_takeQueued = false;
    }
    if (clearFirst) {
        m_operations.clear();
        emit operationsChanged();
        emit operationsCleared();
    }
    if (incoming.isEmpty())
        return;
    const qsizetype added = incoming.size();
    m_operations.append(std::move(incoming));
    // With 498 entries held and 5 added, the size is 503 and the 3 oldest go.
    const qsizetype evicted = std::max<qsizetype>(0, m_operations.size() - maxOperations);
    if (evicted > 0)
        m_operations.remove(0, evicted);
    emit operationsChanged();
    emit operationsAppended(added, evicted);
}

} // namespace fq
