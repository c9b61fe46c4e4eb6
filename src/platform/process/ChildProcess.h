// A program of ours run to its end from a multithreaded process: started fresh with posix_spawn
// (never a plain fork, whose child would inherit every lock another thread held at that moment),
// fed its standard input, its standard output collected, and killed when it runs past its limit.
// Any thread; blocks until the program has ended.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>

namespace fq {

struct ChildProcessRun {
    bool started = false; // false: the program could not be started (`startError` says why)
    QString startError;
    bool timedOut = false; // it ran past the limit and was killed
    bool exited = false; // it ended through exit(), with exitCode
    int exitCode = -1;
    int signal = 0; // the signal that ended it otherwise
    QByteArray output; // its standard output, at most the limit asked for

    bool succeeded() const { return started && !timedOut && exited && exitCode == 0; }
};

// Runs `program` with `arguments`, its standard error the caller's. The limit is measured on the
// steady clock: a test's manual clock must not stop a real process from being waited for.
ChildProcessRun runChildProcess(const QString &program, const QStringList &arguments, const QByteArray &input,
    std::chrono::milliseconds limit, qsizetype outputLimit = 16 * 1024 * 1024);

} // namespace fq
