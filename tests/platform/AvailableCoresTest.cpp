// The cores a process may use: its CPU set and its cgroup's CPU limit, as CI machines and
// containers set them, and the worker pool sized by them.
#include "platform/dispatch/WorkerPool.h"
#include "platform/threads/AvailableCores.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace fq {
namespace {

// Creates the missing parent folders first, so a path such as proc/self/cgroup works in an empty
// temporary folder. The file closes as the function returns, so its text is on disk for whoever
// reads it next. A failed ASSERT_TRUE here leaves only this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// In a mountinfo line the fourth field is the part of the hierarchy that is mounted and the fifth
// is where; the file system type follows the lone dash.
constexpr const char *kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
constexpr const char *kV1Mounts = "31 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
                                  "32 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";

// Each case lays out a small file tree under a temporary root and asks for the limit there. A
// limit is quota divided by period: 150000 over 100000 gives 1.5. With 400000 on the group and
// 200000 on its parent, the values are 4.0 and 2.0, and the smaller is expected.
TEST(AvailableCoresTest, TheCgroupLimitIsTheTightestQuotaFromTheGroupUp)
{
    struct File {
        const char *path;
        const char *text;
    };
    const struct Case {
        const char *name;
        const char *mountinfo;
        const char *cgroup;
        std::vector<File> files;
        // Empty stands for no limit, which is also the answer expected for unreadable text and
        // absent files.
        std::optional<double> limit;
    } cases[] = {
        { "v2 without a quota", kV2Mount, "0::/ci/job\n", { { "/sys/fs/cgroup/ci/job/cpu.max", "max 100000\n" } }, std::nullopt },
        { "v2 quota of its own group", kV2Mount, "0::/ci/job\n", { { "/sys/fs/cgroup/ci/job/cpu.max", "150000 100000\n" } }, 1.5 },
        { "v2 a parent's tighter quota", kV2Mount, "0::/ci/job\n",
            { { "/sys/fs/cgroup/ci/job/cpu.max", "400000 100000\n" }, { "/sys/fs/cgroup/ci/cpu.max", "200000 100000\n" } }, 2.0 },
        { "v2 in a container, its group at the mount's top", "30 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
            "0::/docker/abc\n", { { "/sys/fs/cgroup/cpu.max", "300000 100000\n" } }, 3.0 },
        { "v1 cpu controller with quota", kV1Mounts, "4:memory:/x\n3:cpu,cpuacct:/build\n",
            { { "/sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_quota_us", "250000\n" },
                { "/sys/fs/cgroup/cpu,cpuacct/build/cpu.cfs_period_us", "100000\n" } },
            2.5 },
        { "v1 quota -1 is none", kV1Mounts, "3:cpu,cpuacct:/\n",
            { { "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n" }, { "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n" } },
            std::nullopt },
        { "a mount point written with an escaped blank", "30 25 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n", "0::/\n",
            { { "/sys/fs/my cgroup/cpu.max", "100000 100000\n" } }, 1.0 },
        { "damaged files", kV2Mount, "0::/ci\n", { { "/sys/fs/cgroup/ci/cpu.max", "lots\n" } }, std::nullopt },
        { "no cgroup files at all", "", "", {}, std::nullopt },
        { "a group that climbs out of its mount", kV2Mount, "0::/../../etc\n", {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case keeps one case's quota files from being found by the next.
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("proc/self/mountinfo")), c.mountinfo);
        writeFile(root.filePath(QStringLiteral("proc/self/cgroup")), c.cgroup);
        // These paths start with a slash, so they are appended to the root as text;
        // QTemporaryDir::filePath() does not accept absolute paths.
        for (const File &file : c.files)
            writeFile(root.path() + QString::fromUtf8(file.path), file.text);
        const std::optional<double> limit = threads::cgroupCpuLimit(root.path());
        // Fatal, because the next lines dereference c.limit whenever a limit was returned.
        ASSERT_EQ(limit.has_value(), c.limit.has_value());
        if (limit)
            EXPECT_DOUBLE_EQ(*limit, *c.limit);
    }
}

// The CPUs of the calling thread's mask, keeping only the first `count`.
bool confineCallerTo(int count)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        return false;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int kept = 0;
    // Picks from the CPUs already allowed, whose numbers need not start at 0: a mask of 4, 5 and 6
    // with a count of 2 becomes 4 and 5.
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &fewer);
            ++kept;
        }
    }
    // With fewer than `count` CPUs allowed, this returns false and leaves the mask as it was.
    return kept == count && sched_setaffinity(0, sizeof(fewer), &fewer) == 0;
}

TEST(AvailableCoresTest, TheRunningThreadsAreTheKernelsCountOfRunnableOnes)
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("proc/loadavg")), "15.02 8.40 3.10 17/934 41235\n");
    EXPECT_EQ(threads::runningThreads(root.path()), 17);
    // Opening with WriteOnly truncates, so nothing of the earlier line is left to parse.
    writeFile(root.filePath(QStringLiteral("proc/loadavg")), "garbage\n");
    EXPECT_EQ(threads::runningThreads(root.path()), std::nullopt);
    EXPECT_GE(threads::runningThreads().value_or(0), 1) << "this thread runs";
}

TEST(AvailableCoresTest, AThreadConfinedToOneCoreCountsOne)
{
    int cores = 0;
    // Affinity belongs to a thread, so a short-lived one is confined and the test's own thread
    // keeps its CPUs. If confining fails, `cores` stays 0 and the check below fails.
    std::thread([&] {
        if (confineCallerTo(1))
            cores = threads::availableCores();
    }).join();
    EXPECT_EQ(cores, 1);
    EXPECT_GE(threads::availableCores(), 1);
}

// A process started on two of the machine's cores (as taskset or a CI runner starts it) runs
// two workers a band, not one per core of the machine.
TEST(AvailableCoresDeathTest, APoolStartedOnTwoCoresAimsForTwoWorkers)
{
    // The machine's count, which a CPU set does not change (the child runs this test again).
    cpu_set_t allowed;
    // The child comes through here too, already on two CPUs: its CPU_COUNT is 2, so it is not
    // skipped and reaches the death test.
    if (std::thread::hardware_concurrency() < 3 || sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "with two cores or fewer the machine's count is the same";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    // The child is started from this thread and inherits its CPU set.
    ASSERT_TRUE(confineCallerTo(2));
    // The worker count travels back as the exit code, and _Exit ends the child without running
    // static destructors or exit handlers.
    EXPECT_EXIT(std::_Exit(dispatch_detail::WorkerPool::targetConcurrency()), ::testing::ExitedWithCode(2), "");
    // Gives the thread its full mask back, or later tests in this process would run on two cores.
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
}

} // namespace
} // namespace fq
