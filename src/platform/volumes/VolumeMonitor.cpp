// Mount-table watching; see VolumeMonitor.h.
#include "platform/volumes/VolumeMonitor.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/volumes/Volumes.h"
#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QVariantMap>

#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fq::volumes {

VolumeMonitor &VolumeMonitor::shared()
{
    // Never destroyed: its thread waits until the process ends.
    static VolumeMonitor *monitor = new VolumeMonitor;
    return *monitor;
}

QSet<QString> VolumeMonitor::currentMountPoints() const
{
    // A set, so a mere reordering of the mount table does not look like a change.
    QSet<QString> points;
    for (const Volume &volume : mountedVolumes())
        points.insert(volume.mountPoint);
    return points;
}

void VolumeMonitor::start()
{
    {
        const std::lock_guard lock(m_lock);
        if (m_started)
            return;
        m_started = true;
        // Taken before the thread starts, so disks already mounted are the baseline and are not
        // announced.
        m_known = currentMountPoints();
    }
    threads::startThread("fq.volumes", [this] {
        const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[4096];
        // Reading the table to its end arms the next priority event.
        while (::read(fd, buffer, sizeof buffer) > 0) { }
        for (;;) {
            // Waits without a time limit. An interrupted wait is simply repeated; any other error
            // ends the loop and with it the watching.
            pollfd watch { fd, POLLPRI, 0 };
            const int ready = ::poll(&watch, 1, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                break;
            ::lseek(fd, 0, SEEK_SET);
            // The bytes are thrown away: checkNow reads the mount table again through
            // mountedVolumes.
            while (::read(fd, buffer, sizeof buffer) > 0) { }
            checkNow();
        }
        ::close(fd);
    }).detach();
}

void VolumeMonitor::checkNow()
{
    const QSet<QString> now = currentMountPoints();
    QSet<QString> mounted;
    QSet<QString> unmounted;
    {
        const std::lock_guard lock(m_lock);
        // With A and B known and B and C mounted now, C is new and A is gone. Comparing and
        // replacing under one lock keeps two callers that read the same table from both reporting
        // a change.
        mounted = now - m_known;
        unmounted = m_known - now;
        m_known = now;
    }
    if (mounted.isEmpty() && unmounted.isEmpty())
        return;
    // Posted after the lock is released, with the sets copied into the block. Unmounts go first,
    // so a disk that changed its mount point is seen leaving before it appears again.
    DispatchQueue::main().async([mounted, unmounted] {
        for (const QString &path : unmounted)
            NotificationCenter::defaultCenter().post(
                QString(DidUnmount), nullptr, QVariantMap { { QString(mountPathKey), path } });
        for (const QString &path : mounted)
            NotificationCenter::defaultCenter().post(
                QString(DidMount), nullptr, QVariantMap { { QString(mountPathKey), path } });
    });
}

void VolumeMonitor::resetForTesting()
{
    const std::lock_guard lock(m_lock);
    // Replaces the baseline without posting anything.
    m_known = currentMountPoints();
}

} // namespace fq::volumes
