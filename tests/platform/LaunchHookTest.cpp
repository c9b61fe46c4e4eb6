/*
 * Checks a function slot that threads may read while it is being filled, and the registry that
 * tells by name whether such slots are filled. The slot tests take a local hook through being set,
 * replaced, cleared and read, one of them with eight reader threads running during two
 * replacements. The registry test lists a single hook and a struct of two functions, looks their
 * names up, and takes each off the list by its address while the object still exists.
 */
#include "platform/hooks/HookRegistry.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QString>
#include <gtest/gtest.h>

#include <algorithm>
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
    // This pointer is kept across two later set calls. A replaced or cleared function has to stay
    // alive, because a reader may still be calling it.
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
            // The readers are held here until every thread has been created, so that their rounds
            // can overlap the two set calls below.
            while (!start.load())
                std::this_thread::yield();
            for (int round = 0; round < 20'000; ++round) {
                if (const auto *function = hook.get()) {
                    // A torn or half-built function would crash or answer garbage here.
                    const int answer = (*function)(round);
                    // The two functions add 1 and 2, so round 10 may answer only 11 or 12,
                    // depending on how far the main thread has got.
                    EXPECT_TRUE(answer == round + 1 || answer == round + 2);
                    sawSet.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    // The readers are let go before the first set, so early rounds may find nullptr and skip the
    // call.
    start = true;
    hook.set([](int value) { return value + 1; });
    hook.set([](int value) { return value + 2; });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_TRUE(hook.isSet());
    EXPECT_EQ((*hook.get())(1), 3);
    // At least one round must have met a function, or the check inside the loop has proved
    // nothing.
    EXPECT_GT(sawSet.load(), 0);
}

namespace {

// Gives nullopt when no slot has the name, and otherwise whether the slot is filled, so a removed
// slot can be told from an empty one.
std::optional<bool> listed(const QString &name)
{
    // Kept in a local so that begin, end and the found iterator belong to the same list.
    const HookSlots every = hookRegistry::everySlot();
    const auto found = std::find_if(every.begin(), every.end(), [&](const HookSlot &slot) { return slot.name == name; });
    return found == every.end() ? std::nullopt : std::optional(found->filled);
}

struct TwoHooks {
    std::function<void()> first;
    std::function<void()> second;
    // The member names become the last part of the listed names: under the prefix "pair", first is
    // listed as "pair.first".
    HookSlots hookSlots() const { return FQ_LIST_HOOK_SLOTS(TwoHooks, FQ_HOOK_SLOT(first), FQ_HOOK_SLOT(second)); }
};

} // namespace

// A listed slot shows by its name whether it is filled, until its owner takes it off the list; a
// shared struct of hooks is listed member by member under its prefix.
TEST(LaunchHook, ListedSlotsSayWhetherTheyAreFilled)
{
    ResolveHook hook;
    hookRegistry::addHook("test.resolve", hook);
    EXPECT_EQ(listed(QStringLiteral("test.resolve")), false);
    hook.set([](const QString &) -> std::optional<QString> { return std::nullopt; });
    EXPECT_EQ(listed(QStringLiteral("test.resolve")), true);
    hookRegistry::remove(&hook);
    EXPECT_EQ(listed(QStringLiteral("test.resolve")), std::nullopt);

    TwoHooks hooks;
    hooks.second = [] { };
    hookRegistry::addShared(QStringLiteral("pair"), hooks);
    EXPECT_EQ(listed(QStringLiteral("pair.first")), false);
    EXPECT_EQ(listed(QStringLiteral("pair.second")), true);
    hookRegistry::remove(&hooks);
    EXPECT_EQ(listed(QStringLiteral("pair.second")), std::nullopt);
}
