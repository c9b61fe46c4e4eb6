// Reports external disks being mounted and unmounted, learnt from /proc/self/mountinfo (the
// kernel flags a change of the mount table as a priority event on it).
#pragma once

#include <QtCore/QLatin1StringView>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <mutex>

namespace fq::volumes {

// Posted on the default notification centre from the main queue with the mount path under
// mountPathKey, once per external disk (see volumeMountPath) that appeared or went away.
inline constexpr QLatin1StringView DidMount("VolumeDidMount");
inline constexpr QLatin1StringView DidUnmount("VolumeDidUnmount");
inline constexpr QLatin1StringView mountPathKey("NSDevicePath");

// Process-wide. start() launches one thread that waits for mount-table changes; each change is
// compared with the external disks seen before. Thread-safe.
class VolumeMonitor
{
public:
    static VolumeMonitor &shared();

    // Remembers the disks mounted now and starts watching; later calls do nothing.
    void start();
    // Compares the mount table with the disks seen before and posts the differences (the watching
    // thread calls it; tests call it after setMountInfoForTesting).
    void checkNow();
    // Forgets the disks seen, taking the current table as the starting point (tests).
    void resetForTesting();

    VolumeMonitor(const VolumeMonitor &) = delete;
    VolumeMonitor &operator=(const VolumeMonitor &) = delete;

private:
    VolumeMonitor() = default;
    QSet<QString> currentMountPoints() const;

    std::mutex m_lock;
    QSet<QString> m_known; // guarded by m_lock
    bool m_started = false; // guarded by m_lock
};

} // namespace fq::volumes
