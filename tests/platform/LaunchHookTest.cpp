#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using namespace fq;

namespace {

using ResolveHook = LaunchHook<std::optional<QString>(const QString &)>;

} // namespace

TEST(LaunchHook, StartsEmptyAndAnswersOnceSet)
{
    ResolveHook hook;
    EXPECT_FALSE(hook.isSet());
    EXPECT_EQ(hook.get(), nullptr);

    hook.set([](const QString &path) -> std::optional<QString> { return path + ".xmp"; });
    ASSERT_TRUE(hook);
    EXPECT_EQ((*hook.get())("/a/b"), QString("/a/b.xmp"));

    hook.resetForTesting();
    EXPECT_FALSE(hook.isSet());
}

TEST(LaunchHook, ReplacedFunctionStaysValidForEarlierReaders)
{
    ResolveHook hook;
    hook.set([](const QString &) -> std::optional<QString> { return QString("first"); });
    const auto *first = hook.get();
    hook.set([](const QString &) -> std::optional<QString> { return QString("second"); });
    EXPECT_EQ((*first)({}), QString("first"));
    EXPECT_EQ((*hook.get())({}), QString("second"));

    hook.set(nullptr);
    EXPECT_FALSE(hook.isSet());
    EXPECT_EQ((*first)({}), QString("first"));
}

TEST(LaunchHook, ReadersOnManyThreadsSeeNothingOrAWholeFunction)
{
    LaunchHook<int(int)> hook;
    constexpr int readers = 8;
    std::atomic<int> sawSet { 0 };
    std::atomic<bool> start { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back([&] {
            while (!start.load())
                std::this_thread::yield();
            for (int round = 0; round < 20'000; ++round) {
                if (const auto *function = hook.get()) {
                    // A torn or half-built function would crash or answer garbage here.
                    const int answer = (*function)(round);
                    EXPECT_TRUE(answer == round + 1 || answer == round + 2);
                    sawSet.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    start = true;
    hook.set([](int value) { return value + 1; });
    hook.set([](int value) { return value + 2; });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_TRUE(hook.isSet());
    EXPECT_EQ((*hook.get())(1), 3);
    EXPECT_GT(sawSet.load(), 0);
}
