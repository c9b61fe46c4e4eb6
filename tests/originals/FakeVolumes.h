// Disks as plain folders for the offline shadow's tests: a folder stands for a disk's mount point,
// and "plugging" it in or out only changes what the probe answers.
#pragma once

#include "originals/VolumeProbe.h"
#include "platform/files/FilePath.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <mutex>

namespace fq::test {

class FakeVolumes final : public VolumeProbe
{
public:
    // A disk at the mount point (known from now on, whether plugged in or not).
    void plug(const QString &mountPoint, const std::optional<QString> &uuid = std::nullopt)
    {
        const std::lock_guard guard(m_lock);
        m_roots.insert(mountPoint);
        m_mounted.insert(mountPoint);
        if (uuid)
            m_uuids.insert(mountPoint, *uuid);
        else
            m_uuids.remove(mountPoint);
    }
    void unplug(const QString &mountPoint)
    {
        const std::lock_guard guard(m_lock);
        m_roots.insert(mountPoint);
        m_mounted.remove(mountPoint);
    }

    std::optional<QString> volumeMountPath(const QString &path) const override
    {
        const std::lock_guard guard(m_lock);
        for (const QString &root : m_roots) {
            if (path == root || path.startsWith(root + u'/'))
                return root;
        }
        return std::nullopt;
    }
    bool isVolumeRootPath(const QString &path) const override
    {
        const std::lock_guard guard(m_lock);
        return m_mounted.contains(path);
    }
    std::optional<QString> volumeUUID(const QString &mountPoint) const override
    {
        const std::lock_guard guard(m_lock);
        if (!m_mounted.contains(mountPoint) || !m_uuids.contains(mountPoint))
            return std::nullopt;
        return m_uuids.value(mountPoint);
    }

private:
    mutable std::mutex m_lock;
    QSet<QString> m_roots;
    QSet<QString> m_mounted;
    QHash<QString, QString> m_uuids;
};

} // namespace fq::test
