#include "platform/dispatch/ForegroundWork.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace fq;
using namespace std::chrono_literals;

namespace {

void pumpEvents()
{
    QCoreApplication::processEvents();
}

} // namespace

// Utility work is waited for (rotations and sidecar writes run there); background work is not.
TEST(ForegroundWork, WaitsForUserAndUtilityWorkButNotForBackgroundWork)
{
    ASSERT_TRUE(waitForForegroundWork(20s, pumpEvents)) << "work left over from earlier tests";

    for (const QoS qos : { QoS::UserInitiated, QoS::Utility }) {
        DispatchSemaphore release;
        std::atomic<bool> finished { false };
        DispatchQueue::global(qos).async([release, &finished] {
            release.wait();
            finished = true;
        });
        EXPECT_FALSE(waitForForegroundWork(50ms, pumpEvents)) << int(qos);
        release.signal();
        EXPECT_TRUE(waitForForegroundWork(20s, pumpEvents)) << int(qos);
        EXPECT_TRUE(finished) << int(qos);
    }

    DispatchSemaphore background;
    auto done = std::make_shared<DispatchSemaphore>();
    DispatchQueue::global(QoS::Background).async([background, done] {
        background.wait();
        done->signal();
    });
    EXPECT_TRUE(waitForForegroundWork(20s, pumpEvents));
    background.signal();
    ASSERT_TRUE(done->wait(20s));
}

// Work that hands a step to the main thread and waits for it must not hold up the wait until the
// limit: the wait keeps the main queue moving.
TEST(ForegroundWork, KeepsTheMainQueueMovingWhileItWaits)
{
    std::atomic<bool> ranOnMain { false };
    DispatchQueue::global(QoS::UserInitiated).async([&ranOnMain] {
        DispatchQueue::main().sync([&ranOnMain] { ranOnMain = true; });
    });
    EXPECT_TRUE(waitForForegroundWork(20s, pumpEvents));
    EXPECT_TRUE(ranOnMain);
}
