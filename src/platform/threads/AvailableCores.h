// How many cores this process may keep busy: the CPUs of its affinity mask, fewer when its
// cgroup's CPU quota allows less. Containers and CI machines set both; the machine's core count
// ignores them, and pools sized by it only queue up runnable threads.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq::threads {

// The CPUs the calling thread may run on (sched_getaffinity), capped by the cgroup's CPU limit
// rounded up; at least 1. Reads the kernel's files on each call.
int availableCores();

// The CPU limit of the process's cgroup in cores (quota over period, the tightest of its own
// group and the groups above it), cgroup v2 or the v1 "cpu" controller; none when unlimited or
// unreadable. `root` prefixes every path read (/proc/self/cgroup, /proc/self/mountinfo and the
// cgroup files), for tests; empty reads the real ones.
std::optional<double> cgroupCpuLimit(const QString &root = {});

// The threads of the whole computer running or ready to run at this moment (the kernel's count in
// /proc/loadavg), the caller among them; none when unreadable. `root` prefixes the path, for tests.
std::optional<int> runningThreads(const QString &root = {});

} // namespace fq::threads
