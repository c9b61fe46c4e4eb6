/*
 * Checks where the report of a coming sidecar change goes: to the transaction current on the
 * calling thread, else to the fallback recorder, else nowhere. RecordingTransaction keeps the
 * reported paths and the number of finish calls for the tests to read afterwards. The hook's
 * factory, recorder and current transaction outlive a test, so the fixture clears them after each
 * one. The plain scoped form swaps the current transaction and puts the previous one back, while
 * the named form also makes a transaction through the factory and finishes it.
 */
#include "xmp/SidecarUndoHook.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include <stdexcept>
#include <thread>

namespace fq {
namespace {

class RecordingTransaction : public SidecarUndoTransaction
{
public:
    void recordBefore(const QString &imagePath) override { recorded.append(imagePath); }
    void finish() override { ++finishCount; }
    QStringList recorded;
    int finishCount = 0;
};

class SidecarUndoHookTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The tests install lambdas that capture their locals by reference, so one left in place
        // would be called with dangling references by a later test.
        SidecarUndoHook::setTransactionFactory({});
        SidecarUndoHook::setFallbackRecorder({});
        SidecarUndoHook::setCurrentTransaction(nullptr);
    }
};

TEST_F(SidecarUndoHookTest, WillModifyWithoutAnythingInstalledDoesNothing)
{
    SidecarUndoHook::willModify(QStringLiteral("/p/a.jpg"));
    EXPECT_EQ(SidecarUndoHook::currentTransaction(), nullptr);
}

TEST_F(SidecarUndoHookTest, CurrentTransactionGetsTheReportNotTheFallback)
{
    QStringList fallback;
    SidecarUndoHook::setFallbackRecorder([&](const QString &path) { fallback.append(path); });
    auto transaction = std::make_shared<RecordingTransaction>();
    SidecarUndoHook::withTransaction(
        transaction, [] { SidecarUndoHook::willModify(QStringLiteral("/p/a.jpg")); });
    EXPECT_EQ(transaction->recorded, QStringList { QStringLiteral("/p/a.jpg") });
    EXPECT_TRUE(fallback.isEmpty());

    // The same report outside the scope reaches the fallback, which shows that the transaction was
    // taken away when the body returned.
    SidecarUndoHook::willModify(QStringLiteral("/p/b.jpg"));
    EXPECT_EQ(fallback, QStringList { QStringLiteral("/p/b.jpg") });
}

TEST_F(SidecarUndoHookTest, NestedTransactionsRestoreThePreviousOne)
{
    auto a = std::make_shared<RecordingTransaction>();
    auto b = std::make_shared<RecordingTransaction>();
    // A null transaction is a valid argument: the body still runs, with nothing current.
    SidecarUndoHook::withTransaction(
        nullptr, [] { EXPECT_EQ(SidecarUndoHook::currentTransaction(), nullptr); });
    SidecarUndoHook::withTransaction(a, [&] {
        EXPECT_EQ(SidecarUndoHook::currentTransaction(), a);
        SidecarUndoHook::withTransaction(
            b, [&] { EXPECT_EQ(SidecarUndoHook::currentTransaction(), b); });
        EXPECT_EQ(SidecarUndoHook::currentTransaction(), a);
    });
    EXPECT_EQ(SidecarUndoHook::currentTransaction(), nullptr);
    EXPECT_EQ(a->finishCount + b->finishCount, 0); // only the named form finishes
}

TEST_F(SidecarUndoHookTest, NamedTransactionFinishesAfterRestoringEvenWhenTheBodyFails)
{
    std::shared_ptr<RecordingTransaction> made;
    QStringList names;
    SidecarUndoHook::setTransactionFactory([&](const QString &name) {
        names.append(name);
        made = std::make_shared<RecordingTransaction>();
        return made;
    });
    const int answer = SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"), [] {
        SidecarUndoHook::willModify(QStringLiteral("/p/a.jpg"));
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(names, QStringList { QStringLiteral("Set Rating") });
    EXPECT_EQ(made->recorded, QStringList { QStringLiteral("/p/a.jpg") });
    EXPECT_EQ(made->finishCount, 1);

    // The body is declared to return int although it only throws; without that the lambda would
    // deduce void and not exercise the form that returns a value.
    EXPECT_THROW(SidecarUndoHook::withNamedTransaction(
                     QStringLiteral("Rotate"), []() -> int { throw std::runtime_error("failed"); }),
        std::runtime_error);
    // The factory's second call replaced made, so this count of 1 belongs to the transaction whose
    // body threw.
    EXPECT_EQ(made->finishCount, 1) << "the second transaction is a new one";
    EXPECT_EQ(SidecarUndoHook::currentTransaction(), nullptr);
    EXPECT_EQ(names.size(), 2);
}

TEST_F(SidecarUndoHookTest, WithoutFactoryTheBodyRunsOnceAlone)
{
    int runs = 0;
    SidecarUndoHook::withNamedTransaction(QStringLiteral("Paste Settings"), [&] {
        ++runs;
        EXPECT_EQ(SidecarUndoHook::currentTransaction(), nullptr);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(SidecarUndoHook::makeTransaction(QStringLiteral("x")), nullptr);
}

TEST_F(SidecarUndoHookTest, TransactionIsCurrentOnlyOnItsThread)
{
    auto transaction = std::make_shared<RecordingTransaction>();
    SidecarUndoHook::withTransaction(transaction, [&] {
        // Starts as the transaction itself, so the null check passes only if the worker ran and
        // stored what it saw. The join comes before the read, which orders the two threads.
        SidecarUndoHook::Transaction seenOnWorker = transaction;
        std::thread worker([&] { seenOnWorker = SidecarUndoHook::currentTransaction(); });
        worker.join();
        EXPECT_EQ(seenOnWorker, nullptr);
    });
}

} // namespace
} // namespace fq
