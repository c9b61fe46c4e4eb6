// Crash capture: a helper crashes for real, the next launch turns its file into one report.
#include "feedback/CrashReport.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/CrashReportNotice.h"
#include "platform/ui/RecordingWorkspace.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <gtest/gtest.h>

#include <csignal>

namespace fq {
namespace {

// Runs a helper program that crashes in a chosen way, then checks the file it leaves and what the
// following launch makes of it. crashHelper hands over a path and a crash kind and returns the
// signal with the file's text; the tests compare that text, or pass the path to crashReport, which
// names the frames or turns the file into an outbox entry. That last step finishes asynchronously,
// so the tests pump the main queue or sync the outbox's io queue before they look at the folders.
// Each test works in a temporary folder of its own, removed at its end.
struct Crash {
    int signal = 0;
    QString text;
};

// A helper that exits normally gives signal 0, and a file that can't be opened gives empty text,
// so the caller's expectations fail rather than this function. The program can be replaced because
// the symbol test runs a stripped copy.
Crash crashHelper(const QString &crashFile, const QString &how, const QString &program = QStringLiteral(FQ_CRASH_HELPER))
{
    QProcess helper;
    helper.start(program, { crashFile, how });
    // The result isn't checked: a helper still running after thirty seconds reads as a normal
    // exit, signal 0, and QProcess kills it when it is destroyed.
    helper.waitForFinished(30000);
    Crash crash;
    // QProcess reports a crash without its signal: the shell-style status comes from waitpid.
    crash.signal = helper.exitStatus() == QProcess::CrashExit ? helper.exitCode() : 0;
    QFile file(crashFile);
    if (file.open(QIODevice::ReadOnly))
        crash.text = QString::fromUtf8(file.readAll());
    return crash;
}

// A crash file as a segmentation fault leaves it, in the folder.
QString writeSegvCrashFile(const QTemporaryDir &dir)
{
    const QString crashFile = dir.filePath(QStringLiteral("pending_crash.txt"));
    QFile file(crashFile);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile destructor flushes and closes, so the bytes are on disk by the time the caller
    // uses the path.
    file.write("NATIVE SIGNAL 11\n");
    return crashFile;
}

TEST(CrashCaptureTest, SignalsWriteTheirLayoutAndEndWithTheirSignal)
{
    QTemporaryDir dir;
    const struct {
        const char *how;
        int signal;
    } cases[] = { { "segv", SIGSEGV }, { "bus", SIGBUS } };
    for (const auto &c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.how));
        const Crash crash = crashHelper(file, QString::fromLatin1(c.how));
        EXPECT_EQ(crash.signal, c.signal) << c.how;
        // For the first case on Linux the text must start with "NATIVE SIGNAL 11", directly
        // followed by the image line. The first 200 characters are printed on failure, because a
        // whole backtrace would bury the difference.
        EXPECT_TRUE(crash.text.startsWith(QStringLiteral("NATIVE SIGNAL %1\nimage: ").arg(c.signal)))
            << crash.text.left(200).toStdString();
        EXPECT_TRUE(crash.text.contains(QStringLiteral("\nload address: 0x")));
        EXPECT_TRUE(crash.text.contains(QStringLiteral("\nsignal backtrace:\n")));
        EXPECT_TRUE(crash.text.contains(QStringLiteral("queue: fq_crash_helper")) || crash.text.contains(QStringLiteral("queue: ")));
        // The mask leaves the read bits of group and others; both must be clear, since a backtrace
        // is the user's own data.
        EXPECT_EQ(QFile(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    }
}

// A runaway recursion leaves no stack for the handler but the thread's alternate one: on the main
// thread, on a worker of the pool that runs every queue and on a thread of its own.
TEST(CrashCaptureTest, AStackOverflowIsWrittenDownOnTheMainThreadAndOnAWorker)
{
    QTemporaryDir dir;
    const struct {
        const char *how;
        const char *thread;
    } cases[] = { { "overflow", "queue: fq_crash_helper\n" }, { "overflow-worker", "queue: fq.utility\n" },
        { "overflow-thread", "queue: fq.oneoff\n" } };
    for (const auto &c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.how));
        const Crash crash = crashHelper(file, QString::fromLatin1(c.how));
        // Wherever the stack runs out, the helper must still die of the original signal after the
        // handler has written its file.
        EXPECT_EQ(crash.signal, SIGSEGV) << c.how;
        EXPECT_TRUE(crash.text.startsWith(QStringLiteral("NATIVE SIGNAL 11\nimage: "))) << c.how << ": "
                                                                                         << crash.text.left(200).toStdString();
        EXPECT_TRUE(crash.text.contains(QStringLiteral("\nsignal backtrace:\n"))) << c.how;
        // The queue line must be the very last one. It proves that the handler reached the end of
        // its layout on the alternate stack, and it tells which thread overflowed.
        EXPECT_TRUE(crash.text.endsWith(QString::fromLatin1(c.thread))) << c.how << ": " << crash.text.right(200).toStdString();
    }
}

// An exception nobody catches ends in std::terminate and abort, hence SIGABRT, number 6. The
// signal layout opens the file and the exception's type and text are found further on, so a reader
// of the file can rely on the first line in both kinds of crash.
TEST(CrashCaptureTest, AnUncaughtExceptionKeepsItsTextAfterTheAbortLayout)
{
    QTemporaryDir dir;
    const Crash crash = crashHelper(dir.filePath(QStringLiteral("exception")), QStringLiteral("exception"));
    EXPECT_EQ(crash.signal, SIGABRT);
    EXPECT_TRUE(crash.text.startsWith(QStringLiteral("NATIVE SIGNAL 6"))) << crash.text.left(200).toStdString();
    EXPECT_TRUE(crash.text.contains(QStringLiteral("NATIVE EXCEPTION\nname: std::runtime_error\nreason: the lens cap is still on")))
        << crash.text.toStdString();
}

// The last number is the smallest 64-bit integer. Its magnitude has no positive 64-bit
// counterpart, so a writer that negates first and then takes digits would overflow; zero checks
// that at least one digit is written.
TEST(CrashCaptureTest, DecimalWriter)
{
    QTemporaryDir dir;
    crashHelper(dir.filePath(QStringLiteral("decimal")), QStringLiteral("decimal"));
    QFile file(dir.filePath(QStringLiteral("decimal")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("0\n-1\n-9223372036854775808\n"));
}

TEST(CrashCaptureTest, TheNextLaunchSavesOneReportAndNamesTheFrames)
{
    QTemporaryDir dir;
    const QString crashFile = dir.filePath(QStringLiteral("pending_crash.txt"));
    crashHelper(crashFile, QStringLiteral("segv"));
    // Symbolication has to come before the report is sent, because sending removes the crash file.
    // The unchecked dereference relies on the helper having just left a readable file.
    const QString symbolicated = crashReport::symbolicate(*crashReport::readPendingCrashFile(crashFile));
    EXPECT_TRUE(symbolicated.contains(QStringLiteral("crashWithSegv"))) << symbolicated.toStdString();
    EXPECT_TRUE(symbolicated.contains(QStringLiteral("CrashHelper.cpp:")));

    ZUNOFeedbackQueue outbox(dir.filePath(QStringLiteral("outbox")));
    crashReport::sendPendingCrashReport(crashFile, outbox);
    // The crash file's disappearance marks the end of the hand-over, so the outbox is listed only
    // after it.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !QFile::exists(crashFile); }));
    const QStringList reports = ZUNOFeedbackQueue::listOutbox(outbox.folder());
    ASSERT_EQ(reports.size(), 1);
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(reports[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->payload.value("type").toString(), "error");
    EXPECT_EQ(stored->payload.value("message").toString(), "CRASH: NATIVE SIGNAL 11");
    EXPECT_TRUE(stored->payload.value("stack").toString().startsWith("NATIVE SIGNAL 11\nimage: "));
    EXPECT_EQ(stored->payload.value("context").toObject().value("source").toString(), "crash");
    // Current times are about 1.7e9 in seconds and 1.7e12 in milliseconds, so a bound of 1e11 for
    // the id and 1e12 for the time stamp tells the two units apart.
    EXPECT_LT(stored->id, 1e11) << "the id counts seconds";
    EXPECT_GT(stored->payload.value("ts").toDouble(), 1e12) << "the time stamp counts milliseconds";

    // A second launch finds nothing.
    crashReport::sendPendingCrashReport(crashFile, outbox, [](const QString &) { ADD_FAILURE() << "said twice"; });
    // The sync lets work already queued in the outbox finish; the 100 ms of pumping then gives a
    // wrongly posted callback the chance to run and fail the test.
    outbox.io().sync([] {});
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(ZUNOFeedbackQueue::listOutbox(outbox.folder()).size(), 1);
}

// A program whose debug information is kept apart: libdw's standard search would ask the debug-info
// server the environment names. The frames are named from what is on this computer, and nothing is
// asked of anyone. (A fixture of its own: libdw reads the environment once per process.)
TEST(CrashSymbolsTest, FramesAreNamedOfflineWhateverTheEnvironmentNames)
{
    QTemporaryDir dir;
    const QString stripped = dir.filePath(QStringLiteral("fq_crash_helper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FQ_CRASH_HELPER), stripped));
    // The owner needs write permission for objcopy to rewrite the copy in place, and execute
    // permission to run it afterwards.
    QFile(stripped).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess strip;
    // Stripping the debug sections keeps the symbol table: function names can still be found,
    // while file names and line numbers can't.
    strip.start(QStringLiteral("objcopy"), { QStringLiteral("--strip-debug"), stripped });
    if (!strip.waitForFinished(30000) || strip.exitCode() != 0)
        GTEST_SKIP() << "objcopy is not available";
    const Crash crash = crashHelper(dir.filePath(QStringLiteral("pending_crash.txt")), QStringLiteral("segv"), stripped);
    ASSERT_EQ(crash.signal, SIGSEGV);

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The variables are set after the helper has run and cleared right after symbolication, so
    // they concern this process and that one call. A lookup that did go out would reach the
    // listening local port, where nobody answers, and the two-second timeout would end the wait.
    qputenv("DEBUGINFOD_URLS", QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()).toUtf8());
    qputenv("DEBUGINFOD_CACHE_PATH", QFile::encodeName(dir.filePath(QStringLiteral("debuginfod-cache"))));
    qputenv("DEBUGINFOD_TIMEOUT", "2");
    const QString symbolicated = crashReport::symbolicate(crash.text);
    qunsetenv("DEBUGINFOD_URLS");
    qunsetenv("DEBUGINFOD_CACHE_PATH");
    qunsetenv("DEBUGINFOD_TIMEOUT");
    // A connection made during symbolication would still be pending here, so the wait of 300 ms
    // reports it even though it came earlier.
    EXPECT_FALSE(server.waitForNewConnection(300)) << "a debug-info server was asked";
    EXPECT_TRUE(symbolicated.contains(QStringLiteral("crashWithSegv"))) << "the symbol table still names the frame";
}

// The launch after a crash says once that the report was saved, and where.
TEST(CrashCaptureTest, TheLaunchAfterACrashSaysWhereTheReportIs)
{
    QTemporaryDir dir;
    ScriptedUiServices ui;
    RecordingWorkspace workspace;
    const QString crashFile = writeSegvCrashFile(dir);
    ZUNOFeedbackQueue outbox(dir.filePath(QStringLiteral("outbox")));
    QStringList saved;
    crashReport::sendPendingCrashReport(crashFile, outbox, [&](const QString &path) { saved.append(path); });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !saved.isEmpty(); }));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved.first().startsWith(outbox.folder()));

    // The answer is scripted before the notice is shown, because the notice asks for it during the
    // call. With this answer the notice goes on to reveal the report in the workspace.
    ui.alertAnswers.push_back(AlertAnswer { 1 });
    showSavedCrashReportNotice(saved.first());
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].style, AlertRequest::Style::Informational);
    EXPECT_TRUE(ui.alerts[0].informativeText.contains(outbox.folder())) << ui.alerts[0].informativeText.toStdString();
    ASSERT_EQ(workspace.revealed.size(), 1u);
    EXPECT_EQ(workspace.revealed[0], QStringList { saved.first() });
    outbox.io().sync([] {});
}

TEST(CrashCaptureTest, AFileTheOutboxCannotKeepStays)
{
    QTemporaryDir dir;
    const QString crashFile = writeSegvCrashFile(dir);
    // A plain file sits where the outbox wants its folder, so the report can't be stored. The
    // crash file must then survive, or the crash would be lost without a report.
    QFile blocker(dir.filePath(QStringLiteral("outbox")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ZUNOFeedbackQueue outbox(blocker.fileName());
    crashReport::sendPendingCrashReport(crashFile, outbox);
    outbox.io().sync([] {});
    // The condition is never true, so this pumps for the full 200 ms and leaves time for a
    // mistaken removal to happen before the check.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(QFile::exists(crashFile));
}

TEST(CrashCaptureTest, EmptyOrInvalidFilesAreNotRead)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = { { "empty", QByteArray() }, { "invalid", QByteArray("\xff\xfe\x80 crash") } };
    // Neither case gives text: one file has no bytes, and 0xff can't occur in valid UTF-8. Both
    // must come back as no value, not as an empty report.
    for (const auto &c : cases) {
        QFile file(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_FALSE(crashReport::readPendingCrashFile(file.fileName())) << c.name;
    }
    EXPECT_TRUE(crashReport::readPendingCrashFile(dir.filePath("missing")) == std::nullopt);
    ASSERT_TRUE(QFile::link(dir.filePath("empty"), dir.filePath("link")));
    EXPECT_FALSE(crashReport::readPendingCrashFile(dir.filePath("link"))) << "a link is not followed";
}

} // namespace
} // namespace fq
