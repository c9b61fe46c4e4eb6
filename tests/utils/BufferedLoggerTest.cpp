/*
 * Checks that logged messages stay in a buffer until a flush, and what then reaches the log file
 * and standard output. The fixture joins a BufferedLogger to a real FileLogger in a temporary
 * folder, under a clock that moves only when a test advances it. A test logs, drains the logger's
 * queue, then either calls flushSync() or advances the clock to the tick, and reads the file back.
 * Draining before each advance puts the messages in the buffer ahead of the tick, and draining
 * after it lets the tick's work finish.
 */
#include "utils/BufferedLogger.h"

#include "utils/FileLogger.h"

#include "platform/dispatch/Clock.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace fq;
using namespace std::chrono_literals;

namespace {

const QDateTime wallStart(QDate(2024, 3, 9), QTime(10, 0, 0, 0));

// The log lines after the five-line header.
QStringList loggedLines(const FileLogger &fileLogger)
{
    QFile file(fileLogger.logFileURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
    // The file ends in a line break, so the split leaves an empty last element: "a\n" gives "a"
    // and "".
    all.removeLast();
    return all.mid(5);
}

// Members are built in declaration order, which matters here: the loggers are not handed the
// clock, yet their times follow it, so it has to exist before them.
class BufferedLoggerTest : public ::testing::Test
{
protected:
    // Runs after every block already on the logger's queue, timer ticks included.
    void drain()
    {
        m_logger.queue().sync([] {});
    }

    // The process-wide logger may still hold lines from earlier tests; its next tick would fire
    // inside this test's advance() and land in the captured output.
    static bool flushSharedLogger()
    {
        BufferedLogger::shared().flushSync();
        return true;
    }

    // A member only so that the flush runs during initialization, before m_clock is in place;
    // SetUp() would run too late.
    const bool m_sharedLoggerFlushed = flushSharedLogger();
    QTemporaryDir m_root;
    ManualClock m_clock { wallStart };
    FileLogger m_fileLogger { m_root.filePath(QStringLiteral("Fenquill")) };
    BufferedLogger m_logger { m_fileLogger };
};

} // namespace

TEST_F(BufferedLoggerTest, FlushSyncWritesInOrderWithTheLoggersOwnLocation)
{
    m_logger.log(QStringLiteral("one"));
    m_logger.log(QStringLiteral("two"));
    m_logger.log(QStringLiteral("three"));
    m_logger.flushSync();
    const QStringList lines = loggedLines(m_fileLogger);
    ASSERT_EQ(lines.size(), 3);
    // The file name expected is the logger's own, not this test's, because messages are passed on
    // from inside BufferedLogger.cpp.
    const QRegularExpression format(
        QStringLiteral(R"(^\[2024-03-09 10:00:00\.000\] \[BufferedLogger\.cpp:(\d+)\] (\w+)$)"));
    QStringList messages;
    QString location;
    for (const QString &line : lines) {
        const auto match = format.match(line);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
        messages << match.captured(2);
        // The first line's number becomes the reference for the others, so edits to
        // BufferedLogger.cpp don't break the test.
        if (location.isEmpty())
            location = match.captured(1);
        EXPECT_EQ(match.captured(1), location);
    }
    EXPECT_EQ(messages,
        (QStringList { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }));
    // A second flush finds an empty buffer; a count above 3 would mean lines were written twice.
    m_logger.flushSync();
    EXPECT_EQ(loggedLines(m_fileLogger).size(), 3);
}

TEST_F(BufferedLoggerTest, MessagesFromManyThreadsKeepEachThreadsOrder)
{
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([this, thread] {
            for (int index = 0; index < 100; ++index)
                m_logger.log(QStringLiteral("%1:%2").arg(thread).arg(index));
        });
    for (std::thread &thread : threads)
        thread.join();
    m_logger.flushSync();
    const QStringList lines = loggedLines(m_fileLogger);
    ASSERT_EQ(lines.size(), 400);
    // The next index expected from each thread. Threads may interleave freely, but each one's own
    // numbers must rise without gaps.
    int next[4] = {};
    for (const QString &line : lines) {
        // Takes the text after the last space, so a line ending in "] 2:57" gives thread 2, index
        // 57.
        const QStringList parts = line.section(u' ', -1).split(u':');
        const int thread = parts[0].toInt();
        EXPECT_EQ(parts[1].toInt(), next[thread]++);
    }
}

TEST_F(BufferedLoggerTest, FirstTickComesOneSecondAfterCreation)
{
    m_logger.log(QStringLiteral("waiting"));
    drain();
    m_clock.advance(999ms);
    // Lets a tick that fired too early write its line before the check at 999 ms.
    drain();
    EXPECT_TRUE(loggedLines(m_fileLogger).isEmpty());
    m_clock.advance(1ms);
    drain();
    EXPECT_EQ(loggedLines(m_fileLogger).size(), 1);
}

// "early" is logged at 50 ms and "late" at 950 ms, yet both carry 10:00:01.000, the moment of the
// flush.
TEST_F(BufferedLoggerTest, LinesCarryTheFlushTimeNotTheCallTime)
{
    m_clock.advance(50ms);
    m_logger.log(QStringLiteral("early"));
    drain();
    m_clock.advance(900ms);
    m_logger.log(QStringLiteral("late"));
    drain();
    m_clock.advance(50ms); // the tick at 1.0 s
    drain();
    const QStringList lines = loggedLines(m_fileLogger);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("[2024-03-09 10:00:01.000] [BufferedLogger.cpp:")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] early")));
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("[2024-03-09 10:00:01.000] [BufferedLogger.cpp:")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] late")));
}

TEST_F(BufferedLoggerTest, TickWithNothingBufferedWritesAndPrintsNothing)
{
    const qint64 size = QFile(m_fileLogger.logFileURL()).size();
    ::testing::internal::CaptureStdout();
    m_clock.advance(3s);
    drain();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(QFile(m_fileLogger.logFileURL()).size(), size);
}

TEST_F(BufferedLoggerTest, TickPrintsTheBatchThenEachMessage)
{
    m_logger.log(QStringLiteral("a"));
    m_logger.log(QStringLiteral("b"));
    // Buffering is finished before the capture starts, so only the tick's output is compared.
    drain();
    ::testing::internal::CaptureStdout();
    m_clock.advance(1s);
    drain();
    std::fflush(stdout);
    // The first "a\nb\n" is the joined batch, the second the two messages printed singly.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\nb\na\nb\n");
}
