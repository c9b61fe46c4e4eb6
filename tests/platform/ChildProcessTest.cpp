// A program run to its end from this multithreaded process: its input and output, how it ended,
// a program that runs past its limit, one that never reads its input, and one that cannot start.
#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fq {
namespace {

using namespace std::chrono_literals;

ChildProcessRun shell(const char *script, const QByteArray &input = {}, std::chrono::milliseconds limit = 60s)
{
    return runChildProcess(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromLatin1(script) }, input, limit);
}

TEST(ChildProcessTest, TheProgramReadsItsInputAndItsOutputAndEndAreReported)
{
    // More input than a pipe holds, so it is written while the output is read.
    const QByteArray input = QByteArray(1 << 20, 'x') + "\nend\n";
    const ChildProcessRun copied = shell("tail -c 4", input);
    EXPECT_TRUE(copied.succeeded());
    EXPECT_EQ(copied.output, "end\n");

    const struct {
        const char *script;
        bool exited;
        int exitCode;
        int signal;
    } cases[] = {
        { "exit 2", true, 2, 0 },
        { "kill -ABRT $$", false, -1, SIGABRT },
        { "kill -SEGV $$", false, -1, SIGSEGV },
    };
    for (const auto &c : cases) {
        const ChildProcessRun run = shell(c.script);
        EXPECT_TRUE(run.started) << c.script;
        EXPECT_FALSE(run.succeeded()) << c.script;
        EXPECT_FALSE(run.timedOut) << c.script;
        EXPECT_EQ(run.exited, c.exited) << c.script;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(run.signal, c.signal) << c.script;
    }
}

TEST(ChildProcessTest, AProgramPastItsLimitIsKilledAndOneThatIgnoresItsInputDoesNotHurt)
{
    const ChildProcessRun endless = shell("echo started; exec sleep 600", {}, 300ms);
    EXPECT_TRUE(endless.timedOut);
    EXPECT_FALSE(endless.succeeded());
    EXPECT_EQ(endless.output, "started\n");
    // Its output closed, a program still running is waited for only as long.
    EXPECT_TRUE(shell("exec >&-; exec sleep 600", {}, 300ms).timedOut);

    // Gone before its input was written: the write fails here instead of ending this process.
    const ChildProcessRun deaf = shell("exit 0", QByteArray(4 << 20, 'x'));
    EXPECT_TRUE(deaf.succeeded());

    const ChildProcessRun missing = runChildProcess(QStringLiteral("/nonexistent/program"), {}, {}, 10s);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.startError.isEmpty());
}

} // namespace
} // namespace fq
