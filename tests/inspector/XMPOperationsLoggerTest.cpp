/*
 * Checks the operations log behind the inspector, which takes entries from any thread but changes
 * its list only on the main queue. Each test starts from a cleared logger, logs or clears, then
 * pumps the main queue until the expected state appears. Until that pumping, operations() still
 * shows the old list. Signal spies tell how often the list changed or was cleared.
 */
#include "ClearedLog.h"

#include "inspector/XMPOperationsLogger.h"

#include "support/MainQueuePump.h"
#include "xmp/XMPOperationsLog.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include <thread>

namespace fq {
namespace {

TEST(XMPOperationsLoggerTest, AppendsOnTheMainQueueAndKeepsTheNewest500)
{
    XMPOperationsLogger &logger = test::clearedLog();
    QSignalSpy changed(&logger, &XMPOperationsLogger::operationsChanged);

    std::thread worker([&] {
        for (int index = 0; index < 505; ++index)
            logger.log(QStringLiteral("SET_RATING"), QStringLiteral("IMG_%1.CR2").arg(index),
                QStringLiteral("Rating: 1 star"));
    });
    // Joining first means that all 505 calls have returned before the list is looked at, so an
    // empty list shows that the entries are waiting, not that they are still to be logged.
    worker.join();
    EXPECT_TRUE(logger.operations().isEmpty()) << "nothing is appended off the main queue";
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().size() == XMPOperationsLogger::maxOperations; }));
    EXPECT_EQ(changed.count(), 1) << "entries logged before the main queue takes them come in together";
    ASSERT_EQ(logger.operations().size(), XMPOperationsLogger::maxOperations);
    // 505 entries against a maximum of 500 push out the oldest five, IMG_0 to IMG_4.
    EXPECT_EQ(logger.operations().first().fileName, QStringLiteral("IMG_5.CR2"));
    EXPECT_EQ(logger.operations().last().fileName, QStringLiteral("IMG_504.CR2"));
    EXPECT_FALSE(logger.operations().last().id.isNull());
    EXPECT_NE(logger.operations().first().id, logger.operations().last().id);
    EXPECT_TRUE(logger.operations().last().timestamp.isValid());
    logger.clear();
}

TEST(XMPOperationsLoggerTest, InstallRoutesTheXMPServicesLog)
{
    XMPOperationsLogger &logger = test::clearedLog();
    XMPOperationsLogger::install();
    XMPOperationsLog::log(
        QStringLiteral("SET_LABEL"), QStringLiteral("a.jpg"), QStringLiteral("Label: Red"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().size() == 1; }));
    EXPECT_EQ(logger.operations().first().operation, QStringLiteral("SET_LABEL"));
    EXPECT_EQ(logger.operations().first().details, QStringLiteral("Label: Red"));
    // The sink is reached statically and would outlast this test, still routing to the logger.
    XMPOperationsLog::sink.resetForTesting();
    logger.clear();
}

// Clear takes its turn on the main queue like log: an entry logged just before it goes, one logged
// just after it stays, from any thread.
TEST(XMPOperationsLoggerTest, ClearTakesItsTurnWithTheEntriesAroundIt)
{
    XMPOperationsLogger &logger = test::clearedLog();
    logger.log(QStringLiteral("SET_RATING"), QStringLiteral("shown.jpg"), QString());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().size() == 1; }));
    // Created once the first entry has arrived, so it counts only the clears requested below.
    QSignalSpy cleared(&logger, &XMPOperationsLogger::operationsCleared);

    logger.log(QStringLiteral("SET_RATING"), QStringLiteral("before.jpg"), QString());
    logger.clear();
    EXPECT_EQ(logger.operations().size(), 1) << "the clear waits for its turn";
    logger.log(QStringLiteral("SET_LABEL"), QStringLiteral("after.jpg"), QString());
    // The size alone would not do: it is already 1 before the clear runs, because of shown.jpg.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return cleared.count() == 1 && logger.operations().size() == 1; }));
    // The condition is never true, so this pumps for the full 20 ms and gives any late entry or
    // clear time to show itself. Its result is ignored on purpose.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    ASSERT_EQ(logger.operations().size(), 1);
    EXPECT_EQ(logger.operations().first().fileName, QStringLiteral("after.jpg"));

    std::thread worker([&] {
        logger.log(QStringLiteral("SET_RATING"), QStringLiteral("gone.jpg"), QString());
        logger.clear();
    });
    worker.join();
    // The count covers the whole test, so the worker's clear is the second.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return cleared.count() == 2; }));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(logger.operations().isEmpty());
}

} // namespace
} // namespace fq
