// The filesystem UUID of a mounted external disk, the name that follows the disk from one mount
// point to another.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq::volumes {

// The UUID of the disk mounted at exactly that path, as udev names it in /dev/disk/by-uuid (the
// link whose device node has the mount's device numbers); none when nothing is mounted there or
// the filesystem has no UUID. Reads the mount table and that folder (tests give another).
std::optional<QString> volumeUUID(
    const QString &mountPoint, const QString &byUUIDFolder = QStringLiteral("/dev/disk/by-uuid"));

} // namespace fq::volumes
