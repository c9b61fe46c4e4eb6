// What the offline shadow asks about disks: where a path's disk is mounted, whether a disk is
// mounted there now, and its filesystem UUID. The program asks the platform's volume helper; tests
// answer with plain folders standing for disks.
#pragma once

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace fq {

// Any thread.
class VolumeProbe
{
public:
    virtual ~VolumeProbe() = default;
    // The root of the external disk the standardized path lies at or below, whether it is mounted
    // or not (pure path work); none for a path on no external disk.
    virtual std::optional<QString> volumeMountPath(const QString &path) const = 0;
    // A disk is mounted at exactly this path now.
    virtual bool isVolumeRootPath(const QString &path) const = 0;
    // The filesystem UUID of the disk mounted at the path; none when it has none.
    virtual std::optional<QString> volumeUUID(const QString &mountPoint) const = 0;

    // The platform's answers (src/platform/volumes).
    static std::shared_ptr<VolumeProbe> platform();
};

} // namespace fq
