// A program of ours run to its end; see ChildProcess.h.
#include "platform/process/ChildProcess.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace fq {

namespace {

// Two ends of a pipe, or of a socket pair for the input: a write to a socket can be told not to
// raise SIGPIPE when the child has gone, which a pipe's cannot.
struct Pipe {
    // The order matters: open() passes this struct to pipe2 as an int[2], which stores the read
    // end first and the write end second. -1 marks an end that is not open.
    int read = -1;
    int write = -1;
    bool open() { return pipe2(reinterpret_cast<int *>(this), O_CLOEXEC) == 0; }
    bool openSocket()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        // Socket pairs carry data both ways; shutting one direction on each end leaves a one-way
        // channel like a pipe.
        shutdown(read, SHUT_WR);
        shutdown(write, SHUT_RD);
        return true;
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        // Resetting to -1 lets the destructor, or a second call, skip a descriptor whose number
        // may since have been given to another file.
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};
static_assert(sizeof(Pipe) == 2 * sizeof(int));

} // namespace

ChildProcessRun runChildProcess(const QString &program, const QStringList &arguments, const QByteArray &input,
    std::chrono::milliseconds limit, qsizetype outputLimit)
{
    ChildProcessRun run;
    Pipe in, out;
    if (!in.openSocket() || !out.open()) {
        run.startError = QString::fromLocal8Bit(std::strerror(errno));
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both channels are close-on-exec, but the copies made by dup2 are not, so the child keeps
    // just its standard input and output. Were it to inherit the input's write end as well, it
    // would never see the end of its input.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    // The child starts with the default signal dispositions and no signal blocked, whatever this
    // process set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> words { path };
    for (const QString &argument : arguments)
        words.push_back(argument.toUtf8());
    // These pointers refer to the bytes owned by `words`, which must stay alive and unchanged
    // until the spawn returns.
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does no PATH search, so the program must be given as a path. It returns the
    // error number instead of setting errno.
    const int spawned = posix_spawn(&child, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        run.startError = QString::fromLocal8Bit(std::strerror(spawned));
        return run;
    }
    run.started = true;
    // The parent drops its copies of the child's ends. While it still held the output's write end,
    // reading would never reach end of file.
    in.closeRead();
    out.closeWrite();
    // A blocking send could stall here while the child waits for its own output to be read,
    // leaving both stuck.
    fcntl(in.write, F_SETFL, O_NONBLOCK);
    qsizetype written = 0;
    if (input.isEmpty())
        in.closeWrite();

    using namespace std::chrono;
    // One deadline covers feeding, reading and the final wait. A limit of zero or less kills the
    // child at once as timed out.
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd ready[2] = { { out.read, POLLIN, 0 }, { in.write, POLLOUT, 0 } };
        // Once the input is closed only the output is polled. Capping each wait at a second keeps
        // the value within int; the loop then works out the time left again.
        const int polled = poll(ready, in.write >= 0 ? 2 : 1, int(std::min<long long>(left, 1000)));
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue;
        if (in.write >= 0 && (ready[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // The child may end without reading its input: the write fails instead of ending this process.
            const ssize_t n = ::send(in.write, input.constData() + written, size_t(input.size() - written), MSG_NOSIGNAL);
            // A send may take only part: if 200,000 of 300,000 bytes go, the next round offers the
            // remaining 100,000.
            if (n > 0)
                written += n;
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.closeWrite();
        }
        if (ready[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[16384];
            const ssize_t n = ::read(out.read, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means that every copy of the output's write end is closed, which ends the loop
            // even if some input is still unsent.
            if (n <= 0)
                break;
            // Output past the limit is still read but dropped, so the child does not block on a
            // full pipe. With 216 bytes of room left, a read of 16,384 adds 216.
            if (run.output.size() < outputLimit)
                run.output.append(buffer, std::min<qsizetype>(n, outputLimit - run.output.size()));
        }
    }
    in.closeWrite();
    out.closeRead();
    // A child that closed its output may still be running: it has until the same deadline to end.
    int status = 0;
    pid_t ended = 0;
    while (!run.timedOut) {
        // Polls without blocking, a millisecond apart, so that the deadline can still be checked.
        ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        if (steady_clock::now() >= deadline)
            run.timedOut = true;
        else if (ended == 0)
            usleep(1000);
    }
    if (run.timedOut) {
        kill(child, SIGKILL);
        // SIGKILL cannot be caught, so this wait is for the kernel to end the child; collecting
        // its status keeps it from staying a zombie. Output gathered so far is kept in the result.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        return run;
    }
    // The wait itself failed, so the status is unknown: the result stays started, but neither
    // exited nor ended by a signal.
    if (ended != child)
        return run;
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

} // namespace fq
