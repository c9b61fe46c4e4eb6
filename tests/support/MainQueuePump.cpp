/*
 * Two bounded waits for tests: one keeps the calling thread's Qt events running between checks of
 * a condition, the other sleeps in one-millisecond steps until an atomic flag is set and processes
 * no events.
 */
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <thread>

namespace fq::test {

bool pumpMainQueueUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // Wakes the loop now and then, for conditions that other threads make true without an event.
    QTimer wake;
    wake.start(2);
    while (!condition()) {
        // Asked once more, since the condition may have come true between the loop's check and the
        // deadline.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool waitForRelease(const std::atomic<bool> &released, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!released.load()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace fq::test
