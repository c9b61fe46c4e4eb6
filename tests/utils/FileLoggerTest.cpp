/*
 * Checks the log file from creation to reading back: the header, the move of the last run's log to
 * a second file, line format, concurrent writes, standard error redirection and the tail readers.
 * Constructing a FileLogger stands for an application launch, so tests that need an earlier run
 * build several loggers on one folder, or write the log file first. Times come from a manual clock
 * owned by the fixture. The header takes five lines, which is why a run's first message is found
 * at index 5 and expected line counts start from 5.
 */
#include "utils/FileLogger.h"

#include "utils/Log.h"

#include "platform/dispatch/Clock.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace fq;

namespace {

const QString rule(80, u'=');
// Half a second before midnight, so a small advance also changes the date.
const QDateTime fileLoggerWallStart(QDate(2024, 3, 9), QTime(23, 59, 59, 500));

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Drops only the empty element after the final line break; the header and blank lines inside the
// file stay, so indexes match physical lines.
QStringList lines(const QString &path)
{
    QStringList result = readText(path).split(u'\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// A failed assertion here leaves only this helper: the failure is recorded, but the calling test
// goes on. The file is closed on return, so the bytes can be read at once.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class FileLoggerTest : public ::testing::Test
{
protected:
    // Neither level of this path exists at first, so a logger has to create both, and the name has
    // a space in it.
    QString folder() const
    {
        return m_root.filePath(QStringLiteral("Application Support/Fenquill"));
    }

    QTemporaryDir m_root;
    ManualClock m_clock { fileLoggerWallStart };
};

} // namespace

TEST_F(FileLoggerTest, FirstLaunchCreatesTheFolderAndStartsWithTheHeader)
{
    ASSERT_FALSE(QDir(folder()).exists());
    const FileLogger logger(folder());
    ASSERT_TRUE(logger.isOpen());
    EXPECT_EQ(logger.logFileURL(), folder() + QStringLiteral("/fenquill.log"));
    EXPECT_EQ(logger.previousLogFileURL(), folder() + QStringLiteral("/fenquill-previous.log"));
    EXPECT_FALSE(QFile::exists(logger.previousLogFileURL()));
    EXPECT_EQ(lines(logger.logFileURL()),
        (QStringList { rule, QStringLiteral("Fenquill Application Log"),
            QStringLiteral("Started: 2024-03-09 23:59:59.500"),
            QStringLiteral("Log File: ") + logger.logFileURL(), rule }));
    // Masking with 0777 removes the file type bits; 0600 means that only the owner can read and
    // write the log.
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(logger.logFileURL()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(FileLoggerTest, EachLaunchKeepsOnlyThePreviousRun)
{
    // Each pass is one launch: its logger is destroyed before the next one moves the log aside.
    for (const char *run : { "first run", "second run", "third run" }) {
        FileLogger logger(folder());
        logger.logMessage(QString::fromLatin1(run), "Run.cpp", 1);
    }
    FileLogger fourth(folder());
    const QStringList previous = lines(fourth.previousLogFileURL());
    // Five header lines and one message. The fourth launch moved the third run's log here,
    // replacing the second run's.
    ASSERT_EQ(previous.size(), 6);
    EXPECT_EQ(previous[0], rule);
    EXPECT_TRUE(previous[5].endsWith(QStringLiteral("] third run")));
    EXPECT_FALSE(readText(fourth.previousLogFileURL()).contains(QStringLiteral("second run")));
    EXPECT_EQ(lines(fourth.logFileURL()).size(), 5);
    // However many launches there were, only the current and the previous log remain.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2);
}

TEST_F(FileLoggerTest, LineCarriesTimeFileNameLineAndMessage)
{
    FileLogger logger(folder());
    // 23:59:59.500 plus 1.234 s is 00:00:00.734 on the next day.
    m_clock.advance(std::chrono::milliseconds(1234));
    const struct {
        const char *path;
        int line;
        QString expected;
    } cases[] = {
        { "/home/dev/Name.ext", 7,
            QStringLiteral("[2024-03-10 00:00:00.734] [Name.ext:7] message") },
        { "src/utils/Name.ext", 12045,
            QStringLiteral("[2024-03-10 00:00:00.734] [Name.ext:12045] message") },
        { "Bare.cpp", 0, QStringLiteral("[2024-03-10 00:00:00.734] [Bare.cpp:0] message") },
    };
    for (const auto &c : cases) {
        logger.logMessage(QStringLiteral("message"), c.path, c.line);
        EXPECT_EQ(lines(logger.logFileURL()).last(), c.expected);
    }
    // Stricter than the cases above: the line number may not start with 0, and the file name may
    // hold neither a slash nor a closing bracket.
    const QRegularExpression format(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[[^/\]]+:[1-9]\d*\] .*$)"));
    logger.logMessage(QStringLiteral("ünïcødé ✓ [brackets] kept"), "/a/b/File.cpp", 3);
    const QString last = lines(logger.logFileURL()).last();
    EXPECT_TRUE(format.match(last).hasMatch()) << qPrintable(last);
    EXPECT_TRUE(last.endsWith(QStringLiteral("] ünïcødé ✓ [brackets] kept")));
}

// Only the first physical line gets the time and location prefix, so code that reads the log can't
// expect one on every line.
TEST_F(FileLoggerTest, MessageWithLineBreakBecomesTwoPhysicalLines)
{
    FileLogger logger(folder());
    logger.logMessage(QStringLiteral("first\nsecond"), "/x/A.cpp", 9);
    const QStringList all = lines(logger.logFileURL());
    ASSERT_EQ(all.size(), 7);
    EXPECT_EQ(all[5], QStringLiteral("[2024-03-09 23:59:59.500] [A.cpp:9] first"));
    EXPECT_EQ(all[6], QStringLiteral("second"));
}

TEST_F(FileLoggerTest, SharedEntryPointRecordsTheCallersLocation)
{
    // The call has to stay directly below this line, or the expected number no longer matches.
    const int line = __LINE__ + 1;
    logMessage(QStringLiteral("from the test"));
    logMessage(QStringLiteral("explicit location"), "/somewhere/Other.cpp", 42);
    // The shared file is also written by other tests' loggers: look for the two lines, in order.
    const QStringList all = lines(FileLogger::shared().logFileURL());
    // Searching from the end finds the latest match, even if the shared file holds the same text
    // from before.
    const auto first = std::find_if(all.crbegin(), all.crend(), [&](const QString &text) {
        return text.endsWith(QStringLiteral("] [FileLoggerTest.cpp:%1] from the test").arg(line));
    });
    ASSERT_NE(first, all.crend());
    // In reverse order, the range from the end up to `first` holds just the lines written after
    // it, so a match also proves the order. With no match, find_if returns `first`.
    const auto second = std::find_if(all.crbegin(), first, [](const QString &text) {
        return text.endsWith(QStringLiteral("] [Other.cpp:42] explicit location"));
    });
    EXPECT_NE(second, first);
}

TEST_F(FileLoggerTest, LinesFromManyThreadsLandWhole)
{
    FileLogger logger(folder());
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back([&logger, thread] {
            for (int index = 0; index < 300; ++index)
                logger.logMessage(QStringLiteral("thread %1 line %2 %3")
                                      .arg(thread)
                                      .arg(index)
                                      .arg(QString(40, u'x')),
                    "T.cpp", 1);
        });
    for (std::thread &thread : threads)
        thread.join();
    const QStringList all = lines(logger.logFileURL());
    // 5 + 2400 = 2405 lines: a lost or split line changes the count.
    ASSERT_EQ(all.size(), 5 + 8 * 300);
    // The 23 characters are the length of "2024-03-09 23:59:59.500". The closing run of 40 x's,
    // anchored to the line end, exposes a line cut short or mixed with another.
    const QRegularExpression format(
        QStringLiteral(R"(^\[[^\]]{23}\] \[T\.cpp:1\] thread \d line \d+ x{40}$)"));
    // ASSERT stops at the first bad line instead of reporting up to 2400 of them.
    for (qsizetype index = 5; index < all.size(); ++index)
        ASSERT_TRUE(format.match(all[index]).hasMatch()) << qPrintable(all[index]);
}

TEST_F(FileLoggerTest, UnopenableFileLeavesStandardErrorAloneAndStillPrints)
{
    // A folder path running through a regular file can be neither created nor written.
    writeBytes(m_root.filePath(QStringLiteral("plain-file")), "x");
    const QString blocked = m_root.filePath(QStringLiteral("plain-file/Fenquill"));
    struct stat before = {};
    // Device and inode together identify the file behind a descriptor; if both are the same
    // afterwards, standard error was not redirected.
    ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);

    ::testing::internal::CaptureStdout();
    // The constructor itself prints the failure line, so the capture has to be running already.
    FileLogger logger(blocked, /*redirectStandardError=*/true);
    logger.logMessage(QStringLiteral("still printed"), "A.cpp", 1);
    std::fflush(stdout);
    const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());

    EXPECT_FALSE(logger.isOpen());
    EXPECT_FALSE(QFile::exists(logger.logFileURL()));
    EXPECT_EQ(printed,
        QStringLiteral("❌ Failed to open log file at: %1\nstill printed\n")
            .arg(logger.logFileURL()));
    struct stat after = {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
}

TEST_F(FileLoggerTest, StandardErrorGoesIntoTheLogWhenAsked)
{
    // Redirection changes the descriptor for the whole process. This duplicate keeps the original
    // target, which is put back once the logger is gone; otherwise later tests would write their
    // errors into this log.
    const int savedStandardError = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStandardError, 0);
    QString path;
    {
        FileLogger logger(folder(), /*redirectStandardError=*/true);
        path = logger.logFileURL();
        std::fputs("written to standard error\n", stderr);
        // Sends the text out before the next message is logged, since the test checks the order of
        // the two lines.
        std::fflush(stderr);
        logger.logMessage(QStringLiteral("after it"), "A.cpp", 2);
    }
    ::dup2(savedStandardError, STDERR_FILENO);
    ::close(savedStandardError);
    const QStringList all = lines(path);
    ASSERT_EQ(all.size(), 7);
    // Text written straight to standard error arrives bare, without time or location.
    EXPECT_EQ(all[5], QStringLiteral("written to standard error"));
    EXPECT_TRUE(all[6].endsWith(QStringLiteral("] after it")));
}

// The limit counts user-perceived characters, while the file is read through a byte window of four
// bytes per character. Bytes cut off at the window's start decode to a replacement character,
// which counts towards the limit like any other.
TEST_F(FileLoggerTest, PreviousLogTail)
{
    // With limit 2 the window is the last 8 bytes, starting at offset 2, the second byte of the
    // first euro sign. Two whole euro signs follow the remains, fill the limit and push the
    // remains out.
    const QByteArray euros = QByteArray("x") + QString(3, QChar(0x20AC)).toUtf8(); // 10 bytes
    // One grapheme of seven bytes after a euro sign whose first two bytes fall before the window.
    const QString stacked = QStringLiteral("e\u0301\u0301\u0301");
    // The 8-byte window holds the euro sign's last byte and the seven-byte grapheme. That is only
    // two characters, so with limit 2 the replacement character stays in the result.
    const QByteArray cutBeforeStacked
        = QString(QChar(0x20AC)).toUtf8() + stacked.toUtf8(); // 10 bytes
    const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD"); // one grapheme, two code points
    const struct {
        const char *name;
        std::optional<QByteArray> previous; // none: no previous file
        int limit;
        // No value, as distinct from an empty string, is the answer for a missing or empty file
        // and for a limit of zero or less.
        std::optional<QString> expected;
    } cases[] = {
        { "no previous file", std::nullopt, 4000, std::nullopt },
        { "empty previous file", QByteArray(), 4000, std::nullopt },
        { "limit zero", QByteArray("0123456789"), 0, std::nullopt },
        { "negative limit", QByteArray("0123456789"), -3, std::nullopt },
        { "small file whole", QByteArray("0123456789"), 4000, QStringLiteral("0123456789") },
        { "last characters", QByteArray(10000, 'a') + "tail", 4000,
            QString(3996, u'a') + QStringLiteral("tail") },
        // The 8-byte windows start inside a euro sign.
        { "cut multi-byte character", euros, 2, QString(2, QChar(0x20AC)) },
        { "cut character kept as replacement", cutBeforeStacked, 2, QChar(0xFFFD) + stacked },
        // 12-byte window: "b", "e" with its accent, the thumb with its skin tone.
        { "user-perceived characters", QStringLiteral("abe\u0301%1").arg(thumbs).toUtf8(), 3,
            QStringLiteral("be\u0301") + thumbs },
    };
    for (const auto &c : cases) {
        // A new folder for each case, so one case's log can't become the next one's previous log.
        QTemporaryDir root;
        const QString logFolder = root.filePath(QStringLiteral("Fenquill"));
        QDir().mkpath(logFolder);
        // Written under the current log's name: the logger constructed next moves it to the
        // previous log, which is where the tail is read from.
        if (c.previous)
            writeBytes(logFolder + QStringLiteral("/fenquill.log"), *c.previous);
        const FileLogger logger(logFolder);
        EXPECT_EQ(logger.previousLogTail(c.limit), c.expected) << c.name;
    }
}

// The feedback report's tail of a log that may be long: read from the end, whole characters, and
// nothing when the bytes read are not UTF-8.
TEST_F(FileLoggerTest, Utf8FileTailReadsFromTheEnd)
{
    // At 25 bytes this one character is longer than four bytes for each of the 2 characters asked
    // for, so a fixed window of that size would cut it.
    const QString accented = QStringLiteral("e") + QString(12, QChar(0x0301)); // one character, 25 bytes
    const struct {
        const char *name;
        QByteArray bytes;
        int limit;
        // Unlike previousLogTail(), invalid bytes in the part read give no value instead of
        // replacement characters. Invalid bytes further back have no effect, as the case with 9000
        // bytes between them and the end shows.
        std::optional<QString> expected;
    } cases[] = {
        { "short file whole", QByteArray("abc"), 2000, QStringLiteral("abc") },
        { "empty file", QByteArray(), 10, std::nullopt },
        { "broken bytes before the tail do not matter", QByteArray("\xff\xfe broken") + QByteArray(9000, 'a') + "end",
            5, QStringLiteral("aaend") },
        { "broken bytes in the tail", QByteArray(100, 'a') + "\xff" + "end", 10, std::nullopt },
        { "a character longer than the window is read whole", QByteArray(100, 'a') + accented.toUtf8() + "z", 2,
            accented + QStringLiteral("z") },
        { "a window starting inside a character", QByteArray("x") + QString(4, QChar(0x20AC)).toUtf8(), 3,
            QString(3, QChar(0x20AC)) },
    };
    for (const auto &c : cases) {
        // One path serves all the cases, because writeBytes() truncates the file first.
        const QString path = m_root.filePath(QStringLiteral("tail.log"));
        writeBytes(path, c.bytes);
        EXPECT_EQ(FileLogger::utf8FileTail(path, c.limit), c.expected) << c.name;
    }
    // A missing file gives the same answer as an empty one.
    EXPECT_EQ(FileLogger::utf8FileTail(m_root.filePath(QStringLiteral("missing.log")), 10), std::nullopt);
}

TEST_F(FileLoggerTest, EnsureWritableFolder)
{
    EXPECT_TRUE(FileLogger::ensureWritableFolder(m_root.filePath(QStringLiteral("a/b/c"))));
    EXPECT_TRUE(QDir(m_root.filePath(QStringLiteral("a/b/c"))).exists());
    // A regular file can't have children, so creating "file/sub" has to fail.
    writeBytes(m_root.filePath(QStringLiteral("file")), "x");
    EXPECT_FALSE(FileLogger::ensureWritableFolder(m_root.filePath(QStringLiteral("file/sub"))));
}
