/*
 * Reads the kernel's mount table and picks out the external disks, judged by where they are
 * mounted. The text comes from /proc/self/mountinfo, or from a test's replacement, and is read and
 * parsed afresh for each query, so no result is cached. volumeMountPath looks only at the shape of
 * a path, and the functions that need a disk really mounted check its answer against the parsed
 * entries. The two test overrides are the only shared state, each behind its own mutex.
 */
#include "platform/volumes/Volumes.h"
#include "platform/volumes/VolumeUUID.h"

#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStorageInfo>
#include <QtCore/QStringList>

#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fq::volumes {

namespace {

// No text means the real table is read; a text that is present but empty means that nothing is
// mounted.
struct MountInfoOverride {
    std::mutex mutex;
    std::optional<QByteArray> text;
};

MountInfoOverride &mountInfoOverride()
{
    static MountInfoOverride instance;
    return instance;
}

struct RootOverride {
    std::mutex mutex;
    std::optional<QString> root;
};

RootOverride &rootOverride()
{
    // Allocated and never destroyed, so code still running while the process exits can use it.
    static RootOverride &instance = *new RootOverride;
    return instance;
}

QByteArray currentMountInfo()
{
    {
        MountInfoOverride &state = mountInfoOverride();
        const std::lock_guard lock(state.mutex);
        if (state.text)
            return *state.text;
    }
    // A table that cannot be opened reads as empty, so callers see no mounts rather than an error.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// mountinfo writes space, tab, newline and backslash as "\ooo".
QString decodeField(QByteArrayView field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
        // after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1])
            && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            bytes.append(
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        bytes.append(field[i]);
    }
    return QFile::decodeName(bytes);
}

std::optional<MountEntry> parseLine(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    // Runs one step past the end so that the last field is closed too. Repeated spaces produce no
    // empty fields.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            if (i > start)
                fields.append(line.sliced(start, i - start));
            start = i + 1;
        }
    }
    // id parent major:minor root mountPoint options [optional...] - type source superOptions
    const qsizetype separator = fields.indexOf(QByteArrayView("-"), 6);
    // Six fixed fields come first and the number of optional ones varies, hence the search from
    // index 6. In "41 28 8:17 / /mnt/usb rw shared:5 - ext4 /dev/sdb1 rw" the dash is field 7, the
    // type field 8 and the source field 9, so two fields must follow the dash.
    if (fields.size() < 6 || separator < 0 || separator + 2 >= fields.size())
        return std::nullopt;
    bool idOk = false;
    bool parentOk = false;
    MountEntry entry;
    entry.mountId = fields[0].toByteArray().toInt(&idOk);
    entry.parentId = fields[1].toByteArray().toInt(&parentOk);
    const QByteArrayView device = fields[2];
    const qsizetype colon = device.indexOf(':');
    bool majorOk = false;
    bool minorOk = false;
    // "8:17" gives major 8 and minor 17. Without a colon both flags stay false and the line is
    // rejected below.
    if (colon > 0) {
        entry.major = device.first(colon).toByteArray().toUInt(&majorOk);
        entry.minor = device.sliced(colon + 1).toByteArray().toUInt(&minorOk);
    }
    if (!idOk || !parentOk || !majorOk || !minorOk)
        return std::nullopt;
    entry.root = decodeField(fields[3]);
    entry.mountPoint = decodeField(fields[4]);
    if (!entry.mountPoint.startsWith(u'/'))
        return std::nullopt;
    entry.fileSystemType = decodeField(fields[separator + 1]);
    entry.source = decodeField(fields[separator + 2]);
    return entry;
}

bool isMountPoint(const QList<MountEntry> &mounts, const QString &path)
{
    return std::any_of(mounts.cbegin(), mounts.cend(),
        [&](const MountEntry &entry) { return entry.mountPoint == path; });
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    QList<MountEntry> entries;
    // Lines that do not parse are skipped, among them the empty one after the final newline.
    for (const QByteArray &line : text.split('\n')) {
        if (auto entry = parseLine(line))
            entries.append(std::move(*entry));
    }
    return entries;
}

std::optional<QString> volumeMountPath(const QString &path)
{
    if (!path.startsWith(u'/'))
        return std::nullopt;
    QString standardized = path::standardized(path);
    QString prefix;
    {
        RootOverride &state = rootOverride();
        const std::lock_guard lock(state.mutex);
        // With the root "/tmp/t", "/tmp/t/mnt/usb/a" is matched as "/mnt/usb/a" and gives
        // "/tmp/t/mnt/usb". The added slash keeps "/tmp/t2" from matching.
        if (state.root && standardized.startsWith(*state.root + u'/')) {
            prefix = *state.root;
            standardized = standardized.mid(prefix.size());
        }
    }
    const QStringList parts = standardized.split(u'/', Qt::SkipEmptyParts);
    // Components that lead to the disk's own folder: /media/<user>/<name>,
    // /run/media/<user>/<name>, /mnt/<name>.
    qsizetype depth = 0;
    // "/media/u/Stick/photos" has four parts and is cut to three, "/media/u/Stick"; "/media/u" is
    // too short and gives none. Nothing here checks that a disk is mounted.
    if (parts.size() >= 3 && parts[0] == u"media")
        depth = 3;
    else if (parts.size() >= 4 && parts[0] == u"run" && parts[1] == u"media")
        depth = 4;
    else if (parts.size() >= 2 && parts[0] == u"mnt")
        depth = 2;
    if (depth == 0)
        return std::nullopt;
    return prefix + QLatin1Char('/') + parts.first(depth).join(u'/');
}

QString rootVolumeName()
{
    const QString label = QStorageInfo::root().name();
    return label.isEmpty() ? QStringLiteral("Computer") : label;
}

std::optional<QString> volumeRoot(const QString &path)
{
    const auto root = volumeMountPath(path);
    // An ordinary folder such as an unused /mnt/usb has the right shape but is not in the table,
    // so it gives none.
    if (!root || !isMountPoint(parseMountInfo(currentMountInfo()), *root))
        return std::nullopt;
    return root;
}

bool isVolumeRootPath(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return false;
    // Compares the path exactly as given, without standardizing it, and accepts any mount point,
    // not just those of external disks.
    return isMountPoint(parseMountInfo(currentMountInfo()), path);
}

QList<Volume> mountedVolumes()
{
    QList<Volume> volumes;
    for (const MountEntry &entry : parseMountInfo(currentMountInfo())) {
        // Keeps a mount only when it sits exactly at a disk's folder. "/" gives no path at all,
        // and a mount at /mnt/usb/inner gives /mnt/usb, so both are passed over.
        if (volumeMountPath(entry.mountPoint) != entry.mountPoint)
            continue;
        // A disk mounted twice at the same point (over-mounted) is listed once.
        const auto same
            = [&](const Volume &volume) { return volume.mountPoint == entry.mountPoint; };
        // The earlier entry is dropped and the later one appended, because the last mount over a
        // point is the one in view.
        volumes.removeIf(same);
        volumes.append(Volume { entry.mountPoint, path::lastComponent(entry.mountPoint),
            entry.fileSystemType, entry.source });
    }
    return volumes;
}

std::optional<QString> volumeUUID(const QString &mountPoint, const QString &byUUIDFolder)
{
    std::optional<MountEntry> mounted;
    for (const MountEntry &entry : parseMountInfo(currentMountInfo())) {
        if (entry.mountPoint == mountPoint)
            mounted = entry; // the last mount over the point is the one seen there
    }
    if (!mounted)
        return std::nullopt;
    const QString &folder = byUUIDFolder;
    // Device nodes, and links to them, are listed only with the System filter.
    for (const QString &name : QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat info {
        };
        // stat follows the link to the device node.
        if (::stat(QFile::encodeName(folder + u'/' + name).constData(), &info) != 0 || !S_ISBLK(info.st_mode))
            continue;
        // st_rdev is the device that the node stands for; st_dev would be the filesystem holding
        // the node. The link's name is the UUID.
        if (major(info.st_rdev) == mounted->major && minor(info.st_rdev) == mounted->minor)
            return name;
    }
    return std::nullopt;
}

std::optional<quint64> deviceID(const QString &path)
{
    struct stat info {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Two paths with the same value lie on the same filesystem. Links are followed, so a link
    // gives its target's device.
    return quint64(info.st_dev);
}

void setMountInfoForTesting(std::optional<QByteArray> text)
{
    MountInfoOverride &state = mountInfoOverride();
    const std::lock_guard lock(state.mutex);
    state.text = std::move(text);
}

void setFileSystemRootForTesting(std::optional<QString> root)
{
    RootOverride &state = rootOverride();
    const std::lock_guard lock(state.mutex);
    // Standardized because volumeMountPath compares it with a standardized path.
    state.root = root ? std::optional<QString>(path::standardized(*root)) : std::nullopt;
}

} // namespace fq::volumes
