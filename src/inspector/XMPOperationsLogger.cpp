#include "inspector/XMPOperationsLogger.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "xmp/XMPOperationsLog.h"

#include <QtCore/QCoreApplication>

namespace fq {

XMPOperationsLogger::XMPOperationsLogger() = default;

XMPOperationsLogger &XMPOperationsLogger::shared()
{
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
    DispatchQueue::main().async(
        [this, entry = std::move(entry)]() mutable { append(std::move(entry)); });
}

void XMPOperationsLogger::clear()
{
    m_operations.clear();
    emit operationsChanged();
}

void XMPOperationsLogger::append(XMPOperation entry)
{
    m_operations.append(std::move(entry));
    if (m_operations.size() > maxOperations)
        m_operations.remove(0, m_operations.size() - maxOperations);
    emit operationsChanged();
}

} // namespace fq
