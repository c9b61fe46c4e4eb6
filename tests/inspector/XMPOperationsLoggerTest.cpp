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
    XMPOperationsLogger &logger = XMPOperationsLogger::shared();
    logger.clear();
    QSignalSpy changed(&logger, &XMPOperationsLogger::operationsChanged);

    std::thread worker([&] {
        for (int index = 0; index < 505; ++index)
            logger.log(QStringLiteral("SET_RATING"), QStringLiteral("IMG_%1.CR2").arg(index),
                QStringLiteral("Rating: 1 star"));
    });
    worker.join();
    EXPECT_TRUE(logger.operations().isEmpty()) << "nothing is appended off the main queue";
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().size() == XMPOperationsLogger::maxOperations; }));
    EXPECT_EQ(changed.count(), 1) << "entries logged before the main queue takes them come in together";
    ASSERT_EQ(logger.operations().size(), XMPOperationsLogger::maxOperations);
    EXPECT_EQ(logger.operations().first().fileName, QStringLiteral("IMG_5.CR2"));
    EXPECT_EQ(logger.operations().last().fileName, QStringLiteral("IMG_504.CR2"));
    EXPECT_FALSE(logger.operations().last().id.isNull());
    EXPECT_NE(logger.operations().first().id, logger.operations().last().id);
    EXPECT_TRUE(logger.operations().last().timestamp.isValid());
    logger.clear();
}

TEST(XMPOperationsLoggerTest, InstallRoutesTheXMPServicesLog)
{
    XMPOperationsLogger &logger = XMPOperationsLogger::shared();
    logger.clear();
    XMPOperationsLogger::install();
    XMPOperationsLog::log(
        QStringLiteral("SET_LABEL"), QStringLiteral("a.jpg"), QStringLiteral("Label: Red"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return logger.operations().size() == 1; }));
    EXPECT_EQ(logger.operations().first().operation, QStringLiteral("SET_LABEL"));
    EXPECT_EQ(logger.operations().first().details, QStringLiteral("Label: Red"));
    XMPOperationsLog::sink.resetForTesting();
    logger.clear();
}

} // namespace
} // namespace fq
