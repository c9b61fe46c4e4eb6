// The cores this process may use; see AvailableCores.h.
#include "platform/threads/AvailableCores.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace fq::threads {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// mountinfo writes blanks and a few other characters of a path as octal escapes ("\040").
QString unescapedMountPath(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

// One hierarchy of cgroups: where it is mounted, which of its groups that mount shows at its
// top, and the process's own group in it.
struct Hierarchy {
    QString mountPoint;
    QString mountRoot;
    QString group;
};

// The mount of the cgroup2 hierarchy (`v2`) or of the v1 hierarchy that holds the "cpu"
// controller.
std::optional<Hierarchy> cpuHierarchy(const QString &root, bool v2)
{
    const QList<QByteArray> mounts = readSmallFile(root + QStringLiteral("/proc/self/mountinfo")).split('\n');
    for (const QByteArray &line : mounts) {
        const qsizetype separator = line.indexOf(" - ");
        if (separator < 0)
            continue;
        const QList<QByteArray> before = line.left(separator).split(' ');
        const QList<QByteArray> after = line.mid(separator + 3).split(' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        const bool matches = v2 ? after[0] == "cgroup2"
                                : after[0] == "cgroup" && after[2].split(',').contains(QByteArray("cpu"));
        if (matches)
            return Hierarchy { root + unescapedMountPath(before[4]), unescapedMountPath(before[3]), {} };
    }
    return std::nullopt;
}

// The process's group in the v2 hierarchy ("0::/path") or under the v1 "cpu" controller.
std::optional<QString> ownGroup(const QString &root, bool v2)
{
    const QList<QByteArray> lines = readSmallFile(root + QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const bool matches = v2 ? fields[0] == "0" && fields[1].isEmpty() : fields[1].split(',').contains(QByteArray("cpu"));
        if (matches)
            return QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
    }
    return std::nullopt;
}

// The quota of one group in cores; none when it has none.
std::optional<double> groupLimit(const QString &folder, bool v2)
{
    if (v2) {
        const QList<QByteArray> fields = readSmallFile(folder + QStringLiteral("/cpu.max")).trimmed().split(' ');
        if (fields.size() != 2 || fields[0] == "max")
            return std::nullopt;
        bool quotaOk = false, periodOk = false;
        const double quota = fields[0].toDouble(&quotaOk);
        const double period = fields[1].toDouble(&periodOk);
        if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
            return std::nullopt;
        return quota / period;
    }
    bool quotaOk = false, periodOk = false;
    const double quota = readSmallFile(folder + QStringLiteral("/cpu.cfs_quota_us")).trimmed().toDouble(&quotaOk);
    const double period = readSmallFile(folder + QStringLiteral("/cpu.cfs_period_us")).trimmed().toDouble(&periodOk);
    if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
        return std::nullopt; // -1: no quota
    return quota / period;
}

// The tightest quota from the process's group up to the top of the mount.
std::optional<double> hierarchyLimit(const QString &root, bool v2)
{
    const std::optional<Hierarchy> mount = cpuHierarchy(root, v2);
    const std::optional<QString> group = ownGroup(root, v2);
    if (!mount || !group)
        return std::nullopt;
    // A mount shows the hierarchy from its root group down; in a container both often read "/".
    QString relative = *group;
    if (mount->mountRoot != u"/" && (relative == mount->mountRoot || relative.startsWith(mount->mountRoot + u'/')))
        relative = relative.mid(mount->mountRoot.size());
    QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    if (parts.contains(QStringLiteral("..")))
        return std::nullopt;
    std::optional<double> tightest;
    while (true) {
        const QString folder = mount->mountPoint + (parts.isEmpty() ? QString() : u'/' + parts.join(u'/'));
        if (const std::optional<double> limit = groupLimit(folder, v2))
            tightest = tightest ? std::min(*tightest, *limit) : *limit;
        if (parts.isEmpty())
            break;
        parts.removeLast();
    }
    return tightest;
}

int affinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0)
            return count;
    }
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace

std::optional<double> cgroupCpuLimit(const QString &root)
{
    const std::optional<double> v2 = hierarchyLimit(root, /*v2=*/true);
    const std::optional<double> v1 = hierarchyLimit(root, /*v2=*/false);
    if (v2 && v1)
        return std::min(*v2, *v1);
    return v2 ? v2 : v1;
}

int availableCores()
{
    int cores = affinityCount();
    if (const std::optional<double> limit = cgroupCpuLimit())
        cores = std::min(cores, int(std::ceil(*limit - 1e-9)));
    return std::max(1, cores);
}

std::optional<int> runningThreads(const QString &root)
{
    // "0.52 0.58 0.59 3/226 25914": the fourth field counts the runnable threads over all threads.
    const QList<QByteArray> fields = readSmallFile(root + QStringLiteral("/proc/loadavg")).split(' ');
    if (fields.size() < 4)
        return std::nullopt;
    bool ok = false;
    const QByteArray field = fields[3];
    const int running = field.left(field.indexOf('/')).toInt(&ok);
    return ok && running >= 0 ? std::optional(running) : std::nullopt;
}

} // namespace fq::threads
