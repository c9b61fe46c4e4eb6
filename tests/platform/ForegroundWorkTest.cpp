#include "platform/dispatch/ForegroundWork.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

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

namespace {

// Names of the calling process's threads.
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

} // namespace

// The end of a run: queued blocks still run (one waits for the main thread), a timer far ahead is
// dropped, and afterwards no worker, timer or monitor thread is left for the leak check to race.
[[noreturn]] void stopAndReport()
{
    std::atomic<int> ran { 0 };
    const DispatchQueue serial = DispatchQueue::serial(QStringLiteral("fq.test.stop"));
    for (int i = 0; i < 16; ++i) {
        DispatchQueue::global(i % 2 ? QoS::Background : QoS::UserInitiated).async([&ran] {
            std::this_thread::sleep_for(2ms);
            ++ran;
        });
        serial.async([&ran] { ++ran; });
    }
    DispatchQueue::global().async([&ran] { DispatchQueue::main().sync([&ran] { ++ran; }); });
    DispatchQueue::global().asyncAfter(1h, [] { std::_Exit(3); });
    const bool stopped = stopBackgroundWork(20s, pumpEvents);
    const QStringList ours { QStringLiteral("fq.worker"), QStringLiteral("fq.utility"),
        QStringLiteral("fq.background"), QStringLiteral("fq.timers"),
        QStringLiteral("fq.poolmonitor"), QStringLiteral("fq.test.stop") };
    const QStringList names = threadNames();
    bool left = false;
    for (const QString &name : names)
        left = left || ours.contains(name);
    std::fprintf(stderr, "stopped %d, ran %d, threads: %s\n", int(stopped), ran.load(),
        qPrintable(names.join(QLatin1Char(' '))));
    std::_Exit(stopped && ran == 33 && !left ? 0 : 1);
}

TEST(ForegroundWorkDeathTest, StoppingRunsQueuedWorkThenJoinsEveryThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopAndReport(), ::testing::ExitedWithCode(0), "");
}
