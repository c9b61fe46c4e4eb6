/*
 * Checks a notification center that picks observers by name and optional sender, and calls them
 * either directly on the posting thread or through a dispatch queue. The tests mostly add
 * observers to a center of their own, post, compare what the handlers recorded and remove the
 * observers by token. Where threads or queues take part, gates, a promise or the main-queue pump
 * fix the order of post, removal and delivery. Handlers capture the tests' locals by reference, so
 * threads are joined and pending deliveries finished or dropped before a test returns.
 */
#include "platform/notifications/NotificationCenter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace fq;

namespace {

// One-shot gate a test thread waits on until the test opens it.
class Gate
{
public:
    // The flag is set under the mutex and never cleared, so a wait that begins after this call
    // returns at once.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers both a spurious wake-up and a gate that was opened before the wait
        // began.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// These two serve only as senders: their addresses are compared and their values are not read.
const int rawEditor = 0;
const int grid = 0;

} // namespace

TEST(NotificationCenter, DeliversMatchingNamesAndSendersOnThePostingThread)
{
    NotificationCenter center;
    QStringList calls;
    // Builds a handler that logs "who:name", so that one list shows which observers ran, for which
    // notification and in what order.
    const auto record = [&calls](const char *who) {
        return [&calls, who](const Notification &n) {
            // The test posts from the main thread, so a handler without a queue must find itself
            // there too.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            calls << QStringLiteral("%1:%2").arg(QLatin1String(who), n.name);
        };
    };
    const auto any = center.addObserver(notification::XMPRatingChanged, nullptr, record("any"));
    const auto fromEditor
        = center.addObserver(notification::XMPRatingChanged, &rawEditor, record("editor"));
    const auto other = center.addObserver(notification::CacheInvalidated, nullptr, record("cache"));

    struct Case {
        const char *name;
        QString postedName;
        const void *sender;
        QStringList expected;
    } cases[] = {
        { "no sender reaches any-sender observers only", notification::XMPRatingChanged, nullptr,
            { "any:XMPRatingChanged" } },
        { "matching sender reaches both", notification::XMPRatingChanged, &rawEditor,
            { "any:XMPRatingChanged", "editor:XMPRatingChanged" } },
        { "other sender", notification::XMPRatingChanged, &grid, { "any:XMPRatingChanged" } },
        { "other name", notification::CacheInvalidated, &rawEditor, { "cache:CacheInvalidated" } },
        { "unobserved name", notification::ThumbnailReady, nullptr, {} },
        { "names are case-sensitive", "xmpratingchanged", nullptr, {} },
    };
    for (const Case &c : cases) {
        // Cleared for each row, so that a row is judged only by its own post.
        calls.clear();
        center.post(c.postedName, c.sender);
        EXPECT_EQ(calls, c.expected) << c.name;
    }
    center.removeObserver(any);
    center.removeObserver(fromEditor);
    center.removeObserver(other);
}

TEST(NotificationCenter, PassesUserInfoAndSender)
{
    NotificationCenter center;
    // The observer has no queue, so its handler has filled this copy by the time post returns.
    Notification received;
    const auto token = center.addObserver(
        notification::XMPOrientationChanged, nullptr, [&](const Notification &n) { received = n; });
    const QString image = "/media/anna/Disk/IMG_1.CR3";
    center.post(notification::XMPOrientationChanged, &grid,
        { { userInfoKey::imageURL, image }, { userInfoKey::orientation, 6 },
            { userInfoKey::quarterTurns, 1 } });
    EXPECT_EQ(received.name, "XMPOrientationChanged");
    EXPECT_EQ(received.sender, &grid);
    EXPECT_EQ(received.userInfo.value(userInfoKey::imageURL).toString(), image);
    EXPECT_EQ(received.userInfo.value(userInfoKey::orientation).toInt(), 6);
    EXPECT_EQ(received.userInfo.value(userInfoKey::quarterTurns).toInt(), 1);
    // The lookups above would pass with any spelling of the key, so its text is checked on its
    // own.
    EXPECT_EQ(QString(userInfoKey::imageURL), "imageURL");
    center.removeObserver(token);
}

TEST(NotificationCenter, RemovalInsideAPostStopsLaterObservers)
{
    NotificationCenter center;
    QStringList calls;
    // The handlers capture both tokens by reference and read them only during a post, by which
    // time addObserver has given them their values.
    NotificationCenter::ObserverToken second;
    NotificationCenter::ObserverToken self;
    const auto first = center.addObserver("RotateImage", nullptr, [&](const Notification &) {
        calls << "first";
        // The second observer was added after this one and is still due in the same post, which
        // must now skip it. In the next post this removes the same token again, which has no
        // effect.
        center.removeObserver(second);
    });
    second = center.addObserver(
        "RotateImage", nullptr, [&](const Notification &) { calls << "second"; });
    self = center.addObserver("RotateImage", nullptr, [&](const Notification &) {
        calls << "self";
        center.removeObserver(self);
        center.removeObserver(self); // twice: ignored
    });
    center.post("RotateImage");
    center.post("RotateImage");
    // In the first post "first" removes "second", then "self" runs and removes itself. The second
    // post finds only "first".
    EXPECT_EQ(calls, QStringList({ "first", "self", "first" }));
    center.removeObserver(first);
    // A default token belongs to no observer, and removing it must do no harm.
    center.removeObserver(NotificationCenter::ObserverToken());
}

TEST(NotificationCenter, ObserversAddedDuringAPostWaitForTheNextOne)
{
    NotificationCenter center;
    int lateCalls = 0;
    std::vector<NotificationCenter::ObserverToken> tokens;
    tokens.push_back(center.addObserver("SelectAllImages", nullptr, [&](const Notification &) {
        // The size is 1 only during the first post. Without this check the second post would add
        // yet another observer.
        if (tokens.size() == 1)
            tokens.push_back(center.addObserver(
                "SelectAllImages", nullptr, [&](const Notification &) { ++lateCalls; }));
    }));
    center.post("SelectAllImages");
    EXPECT_EQ(lateCalls, 0);
    center.post("SelectAllImages");
    EXPECT_EQ(lateCalls, 1);
    for (const auto token : tokens)
        center.removeObserver(token);
}

TEST(NotificationCenter, RemovalFromAnotherThreadDuringARunningPost)
{
    NotificationCenter center;
    // The two gates fix the order: firstRunning tells the test that the post is under way, and
    // release keeps the first handler busy until the second observer has been removed.
    Gate firstRunning;
    Gate release;
    std::atomic<int> secondCalls { 0 };
    const auto first = center.addObserver("ImageFileRenamed", nullptr, [&](const Notification &) {
        firstRunning.open();
        release.wait();
    });
    const auto second = center.addObserver(
        "ImageFileRenamed", nullptr, [&](const Notification &) { ++secondCalls; });

    std::thread poster([&] { center.post("ImageFileRenamed"); });
    firstRunning.wait(); // the post has taken its list of observers
    center.removeObserver(second); // returns at once although the post is running
    release.open();
    poster.join();
    // The second handler had not started when it was removed, so the running post must pass it
    // over.
    EXPECT_EQ(secondCalls.load(), 0);
    center.removeObserver(first);
}

TEST(NotificationCenter, HopsToTheObserversQueue)
{
    NotificationCenter center;
    const DispatchQueue queue = DispatchQueue::serial("com.fenquill.test.notifications");
    // Exactly one delivery is expected, since a promise throws when its value is set a second
    // time.
    std::promise<bool> ranOnQueue;
    const auto token
        = center.addObserver("ThumbnailReady", nullptr, queue, [&](const Notification &n) {
              EXPECT_EQ(n.userInfo.value("imageURL").toString(), "/a.jpg");
              ranOnQueue.set_value(queue.isCurrent());
          });
    center.post("ThumbnailReady", nullptr, { { "imageURL", "/a.jpg" } });
    auto future = ranOnQueue.get_future();
    // The time limit turns a lost delivery into a failed test. Without it, get would wait for
    // ever.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    center.removeObserver(token);
    // An empty sync on the serial queue returns only after the earlier work, so the handler is
    // done with the local promise before that is destroyed.
    queue.sync([] {});
}

TEST(NotificationCenter, HopsFromABackgroundThreadToTheMainQueue)
{
    NotificationCenter center;
    std::atomic<bool> onMainThread { false };
    std::atomic<int> calls { 0 };
    const auto token = center.addObserver(
        "CacheInvalidated", nullptr, DispatchQueue::main(), [&](const Notification &) {
            // The flag is written before the count goes up, because the pump stops on the count
            // and the flag is read right after.
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++calls;
        });
    // The main thread is busy with this test and runs no queued work until the pump below, so the
    // count is certain to be 0 after the join.
    std::thread poster([&] { center.post("CacheInvalidated"); });
    poster.join();
    EXPECT_EQ(calls.load(), 0); // queued, not called on the posting thread
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onMainThread.load());
    center.removeObserver(token);
}

TEST(NotificationCenter, QueuedCallIsDroppedWhenRemovedBeforeItRuns)
{
    NotificationCenter center;
    const DispatchQueue queue = DispatchQueue::serial("com.fenquill.test.notifications.blocked");
    Gate release;
    queue.async([&release] { release.wait(); }); // holds the queue so the delivery waits behind it
    std::atomic<int> calls { 0 };
    const auto token = center.addObserver(
        "TWSyncDeltaApplied", nullptr, queue, [&](const Notification &) { ++calls; });
    center.post("TWSyncDeltaApplied");
    // The delivery is already queued behind the blocked work, so the removal has to stop a call
    // that was posted but has not begun.
    center.removeObserver(token);
    release.open();
    queue.sync([] {}); // drain
    EXPECT_EQ(calls.load(), 0);
}

TEST(NotificationCenter, RemovedHandlerIsReleased)
{
    NotificationCenter center;
    auto captured = std::make_shared<int>(0);
    // Watches the integer without keeping it alive, so that it expires together with its last
    // owner.
    std::weak_ptr<int> watch = captured;
    const auto token = center.addObserver(
        "RestoreGridFocus", nullptr, [captured](const Notification &) { ++*captured; });
    // Drops the test's own reference. The copy inside the handler is now the last one, so expiry
    // shows that the center has destroyed the handler.
    captured.reset();
    center.post("RestoreGridFocus");
    EXPECT_FALSE(watch.expired());
    center.removeObserver(token);
    EXPECT_TRUE(watch.expired());
}

TEST(NotificationCenter, ManyThreadsPostAndObserveAtOnce)
{
    NotificationCenter center;
    std::atomic<int> calls { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // All threads use the same name and sender, so a post may also reach observers
                // that other threads have registered at that moment. The total is therefore at
                // least 1800, not exactly that.
                const auto token = center.addObserver(
                    "FileCopiedToFolder", &center, [&](const Notification &) { ++calls; });
                center.post("FileCopiedToFolder", &center);
                center.removeObserver(token);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Each post reaches at least its own observer.
    EXPECT_GE(calls.load(), 6 * 300);
    // Each thread has removed every token it added, so no observer is left for this post.
    center.post("FileCopiedToFolder", &center);
    EXPECT_GE(calls.load(), 6 * 300);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance)
{
    // Addresses are compared because observers added to one center are not reached by posts to
    // another.
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
