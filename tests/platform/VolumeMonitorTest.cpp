// Mounts and unmounts of external disks, learnt from the mount table and posted on the main queue.
#include "platform/volumes/VolumeMonitor.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/volumes/Volumes.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Lines in the format of the kernel's mountinfo table, one for each mount. In kDisk the octal
// escape \040 stands for a space, so its path reads "/media/anna/Photos 2024".
const QByteArray kRoot = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
const QByteArray kDisk
    = "36 22 8:17 / /media/anna/Photos\\0402024 rw,nosuid shared:2 - vfat /dev/sdb1 rw\n";
const QByteArray kCard = "37 22 8:33 / /mnt/card rw shared:3 - exfat /dev/sdc1 rw\n";

TEST(VolumeMonitor, PostsEachDiskThatCameOrWent)
{
    QStringList events;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Logs the prefix and the mount path, so "+" marks a mount and "-" an unmount.
    const auto record = [&events](const QString &prefix) {
        return [&events, prefix](const Notification &note) {
            events.append(prefix + note.userInfo.value(QString(volumes::mountPathKey)).toString());
        };
    };
    const auto mounted = center.addObserver(QString(volumes::DidMount), nullptr, record("+"));
    const auto unmounted = center.addObserver(QString(volumes::DidUnmount), nullptr, record("-"));
    volumes::VolumeMonitor &monitor = volumes::VolumeMonitor::shared();

    // The table is set before the reset, so that the root and the disk count as known and the
    // first check has nothing to post.
    volumes::setMountInfoForTesting(kRoot + kDisk);
    monitor.resetForTesting();
    monitor.checkNow(); // nothing changed
    volumes::setMountInfoForTesting(kRoot + kCard);
    monitor.checkNow();
    // The events come through the main queue and arrive only while it is pumped. One posted
    // wrongly by the first check would be ahead of them and spoil the list.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, QStringList({ "-/media/anna/Photos 2024", "+/mnt/card" }));

    center.removeObserver(mounted);
    center.removeObserver(unmounted);
    // The monitor is shared by the whole process, so the replacement table is dropped first and
    // the monitor then starts afresh without it.
    volumes::setMountInfoForTesting(std::nullopt);
    monitor.resetForTesting();
}

} // namespace
} // namespace fq
