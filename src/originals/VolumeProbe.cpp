/*
 * Answers the questions about disks by passing each one straight to the platform's volume
 * functions. The probe keeps no state, so a single instance, made on the first request, serves
 * every caller.
 */
#include "originals/VolumeProbe.h"

#include "platform/volumes/Volumes.h"
#include "platform/volumes/VolumeUUID.h"

namespace fq {

namespace {

class PlatformVolumeProbe final : public VolumeProbe
{
public:
    std::optional<QString> volumeMountPath(const QString &path) const override
    {
        return volumes::volumeMountPath(path);
    }
    bool isVolumeRootPath(const QString &path) const override { return volumes::isVolumeRootPath(path); }
    std::optional<QString> volumeUUID(const QString &mountPoint) const override
    {
        return volumes::volumeUUID(mountPoint);
    }
};

} // namespace

std::shared_ptr<VolumeProbe> VolumeProbe::platform()
{
    // Callers share ownership with this static pointer, so the probe outlives each of them.
    static const std::shared_ptr<VolumeProbe> probe = std::make_shared<PlatformVolumeProbe>();
    return probe;
}

} // namespace fq
