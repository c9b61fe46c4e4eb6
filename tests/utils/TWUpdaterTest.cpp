// The updater: automatic checks switched on, the 180-second background check on the main thread,
// and the user's check forwarded with its sender.
#include "utils/TWUpdater.h"

#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Stands in for the real controller and counts the two kinds of check separately, so a timed check
// cannot pass for one the user asked for.
class RecordingController : public UpdaterController
{
public:
    void checkForUpdates(QObject *sender) override
    {
        ++userChecks;
        lastSender = sender;
    }
    void checkForUpdatesInBackground() override
    {
        ++backgroundChecks;
        // The old value is and-ed in, so one call from another thread leaves the flag false for
        // good.
        onMainThread
            = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    int userChecks = 0;
    int backgroundChecks = 0;
    // A non-null start value that is never dereferenced: the test for a null sender passes only if
    // the call stored it.
    QObject *lastSender = reinterpret_cast<QObject *>(0x1);
    bool onMainThread = true;
};

// Lets the main queue run what the clock has made due.
void pump()
{
    // The condition is never true, so the queue is pumped for the full 30 ms, giving an unwanted
    // check time to appear.
    test::pumpMainQueueUntil([] { return false; }, 30ms);
}

TEST(TWUpdater, BackgroundChecksEvery180SecondsOnTheMainThread)
{
    ManualClock clock;
    auto owned = std::make_unique<RecordingController>();
    // The raw pointer is taken before the move and stays valid while the updater, which owns the
    // controller, lives.
    RecordingController *controller = owned.get();
    TWUpdater updater(std::move(owned));
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());
    EXPECT_TRUE(controller->automaticallyDownloadsUpdates());

    clock.advance(179s);
    pump();
    EXPECT_EQ(controller->backgroundChecks, 0);
    // 179 s + 1 s reaches the 180-second mark exactly. The second round repeats this to show that
    // the timer recurs.
    clock.advance(1s);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return controller->backgroundChecks == 1; }));
    clock.advance(179s);
    pump();
    EXPECT_EQ(controller->backgroundChecks, 1);
    clock.advance(1s);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return controller->backgroundChecks == 2; }));
    EXPECT_TRUE(controller->onMainThread);
    EXPECT_EQ(controller->userChecks, 0);
}

TEST(TWUpdater, UserCheckIsForwardedWithItsSender)
{
    ManualClock clock;
    auto owned = std::make_unique<RecordingController>();
    RecordingController *controller = owned.get();
    TWUpdater updater(std::move(owned));
    EXPECT_TRUE(updater.canCheckForUpdates());
    updater.checkForUpdates();
    EXPECT_EQ(controller->userChecks, 1);
    EXPECT_EQ(controller->lastSender, nullptr);
    QObject sender;
    updater.checkForUpdates(&sender);
    EXPECT_EQ(controller->lastSender, &sender);
}

TEST(TWUpdater, DestroyedUpdaterChecksNoMore)
{
    ManualClock clock;
    // The counter lives outside the controller because the controller is destroyed together with
    // its updater.
    int checks = 0;
    class Counting : public UpdaterController
    {
    public:
        explicit Counting(int &n)
            : m_n(n)
        { }
        void checkForUpdates(QObject *) override { }
        void checkForUpdatesInBackground() override { ++m_n; }

    private:
        int &m_n;
    };
    {
        TWUpdater updater(std::make_unique<Counting>(checks));
    }
    // 400 seconds would cover two periods, at 180 and 360, if the timer were still running.
    clock.advance(400s);
    pump();
    EXPECT_EQ(checks, 0);
}

TEST(PackageManagerUpdaterController, UserCheckExplainsWhereUpdatesComeFrom)
{
    QString title;
    QString text;
    PackageManagerUpdaterController::setNoticeHandler([&](const QString &t, const QString &body) {
        title = t;
        text = body;
    });
    PackageManagerUpdaterController controller;
    EXPECT_TRUE(controller.canCheckForUpdates());
    // A background check must stay silent; only the user's check below produces the notice.
    controller.checkForUpdatesInBackground();
    EXPECT_TRUE(text.isEmpty());
    controller.checkForUpdates(nullptr);
    EXPECT_EQ(title, u"Check for Updates");
    EXPECT_TRUE(text.contains(u"package manager"));
    // The handler is static and refers to local variables, so it is cleared before they go out of
    // scope.
    PackageManagerUpdaterController::setNoticeHandler(nullptr);
}

} // namespace
} // namespace fq
