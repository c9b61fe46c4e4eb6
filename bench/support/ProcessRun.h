// Benchmarks that time other programs: a child process under /usr/bin/time, its wall time and
// peak resident memory, and the median of repeated runs (header only).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace fq::bench {

struct ProcessRun {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs argv as a child of /usr/bin/time (a small process, so the child's peak memory is its own,
// not inherited from this one across the exec); its wall time in seconds and peak resident
// memory in MiB as time reports them into the file `report`. quiet sends the child's output to
// /dev/null. Not ok when it cannot start or exits with a status other than 0.
inline ProcessRun runProcess(
    const std::vector<std::string> &args, const std::string &report, bool quiet)
{
    std::vector<std::string> full = { "/usr/bin/time", "-f", "%e %M", "-o", report };
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (const std::string &a : full)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    ProcessRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    QFile file(QString::fromStdString(report));
    if (!file.open(QIODevice::ReadOnly))
        return run;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return run;
    run.seconds = fields[0].toDouble();
    run.peakMiB = fields[1].toDouble() / 1024.0; // kilobytes
    run.ok = run.seconds > 0 && run.peakMiB > 0;
    return run;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace fq::bench
