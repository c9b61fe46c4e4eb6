// Which external or removable disk a path lies on. Disks are mounted by udisks under
// /media/<user>/<name> or /run/media/<user>/<name>, or by hand under /mnt/<name>; every module asks
// here instead of testing path components itself.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq::volumes {

// One line of /proc/self/mountinfo, octal escapes (\040 for a space) decoded.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    quint32 major = 0;
    quint32 minor = 0;
    QString root; // the mounted directory inside its filesystem ("/" for a whole disk)
    QString mountPoint; // where it is mounted
    QString fileSystemType;
    QString source; // e.g. "/dev/sdb1"
};

// A mounted external or removable disk.
struct Volume {
    QString mountPoint; // "/media/anna/Photos 2024"
    QString name; // the last component of the mount point: "Photos 2024"
    QString fileSystemType;
    QString source;
};

// Parses mountinfo text; malformed lines are skipped.
QList<MountEntry> parseMountInfo(const QByteArray &text);

// Pure path work, no filesystem access, so it also answers for a disk that is not mounted: the
// root of the disk the standardized path lies at or below ("/media/<user>/<name>",
// "/run/media/<user>/<name>" or "/mnt/<name>"), else none. The root itself has a mount path.
std::optional<QString> volumeMountPath(const QString &path);

// The mount point of the mounted external disk the path lies on: volumeMountPath(path) when a
// filesystem is mounted there, else none.
std::optional<QString> volumeRoot(const QString &path);

// True when the path, compared as given (not standardized, so a trailing "/" answers false), is
// an existing directory on which a filesystem is mounted. "/" is a volume root.
bool isVolumeRootPath(const QString &path);

// The system disk's label as people know it; "Computer" when it has none. Folders that lie on no
// external disk are named after it.
QString rootVolumeName();

// The mounted external disks, in mount order.
QList<Volume> mountedVolumes();

// The device the file (symbolic links followed) lives on; none when it cannot be read.
std::optional<quint64> deviceID(const QString &path);

// Makes the functions above read the given text in place of /proc/self/mountinfo; none returns
// to the real table.
void setMountInfoForTesting(std::optional<QByteArray> text);
// Makes volumeMountPath also recognise disks below the given folder ("<root>/media/<user>/<name>"
// and so on), so that tests can put files on a pretend disk; none returns to the real rules.
void setFileSystemRootForTesting(std::optional<QString> root);

} // namespace fq::volumes
