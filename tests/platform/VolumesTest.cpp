/*
 * Checks how the text of the mount table becomes entries, and how paths are matched to external
 * disks, their names, UUIDs and device numbers. The fixture puts a sample table in place of the
 * real one before each of its tests and drops it afterwards. Tests that need real folders or
 * device nodes make them in a temporary folder, and either add a line for it to the table or use
 * device numbers the sample already has. The last test works without the fixture and asks the
 * running system.
 */
#include "platform/volumes/Volumes.h"
#include "platform/volumes/VolumeUUID.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace fq;

namespace {

// A mountinfo table as a desktop with two udisks disks and a hand mount shows it.
const QByteArray sampleMountInfo
    = "22 28 0:21 / /proc rw,relatime shared:12 - proc proc rw\n"
      "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
      "40 28 0:35 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=1612640k,mode=755\n"
      "90 28 8:17 / /media/anna/Photos\\0402024 rw,nosuid,nodev,relatime shared:50 - exfat "
      "/dev/sdb1 rw,fmask=0022\n"
      "91 28 8:33 / /run/media/anna/CARD rw,nosuid shared:51 - vfat /dev/sdc1 rw\n"
      "92 28 8:49 /backup /mnt/archive rw,relatime - ext4 /dev/sdd1 rw\n"
      "93 28 8:50 / /media/anna rw,relatime - tmpfs tmpfs rw\n"
      "94 90 8:65 / /media/anna/Photos\\0402024/nested rw - ext4 /dev/sde1 rw\n"
      "95 28 8:81 / /media/anna/Tab\\011and\\134slash rw master:3 propagate_from:1 unbindable - "
      "ext4 /dev/sdf1 rw\n"
      "garbage line without fields\n"
      "96 28 8:97 / /media/anna/NoSeparator rw ext4 /dev/sdg1 rw\n"
      "\n";

// The replacement table holds for the whole process. TearDown runs even after a failed assertion,
// so the sample does not reach later tests.
class VolumesTest : public ::testing::Test
{
protected:
    void SetUp() override { volumes::setMountInfoForTesting(sampleMountInfo); }
    void TearDown() override { volumes::setMountInfoForTesting(std::nullopt); }
};

} // namespace

TEST_F(VolumesTest, ParsesMountInfoAndDecodesEscapes)
{
    const QList<volumes::MountEntry> entries = volumes::parseMountInfo(sampleMountInfo);
    // Three of the twelve lines give no entry: the garbage line, the one without a "-" separator
    // and the empty one. The others keep their order, so index 3 is the mount with id 90.
    ASSERT_EQ(entries.size(), 9);
    EXPECT_EQ(entries[1].mountPoint, "/");
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 2u);
    EXPECT_EQ(entries[1].fileSystemType, "ext4");
    EXPECT_EQ(entries[1].source, "/dev/sda2");
    EXPECT_EQ(entries[3].mountPoint, "/media/anna/Photos 2024");
    EXPECT_EQ(entries[3].mountId, 90);
    EXPECT_EQ(entries[3].parentId, 28);
    // This field is the folder within the filesystem that is mounted, which need not be "/".
    EXPECT_EQ(entries[5].root, "/backup");
    // The octal escapes \011 and \134 stand for a tab and a backslash.
    EXPECT_EQ(entries[8].mountPoint, "/media/anna/Tab\tand\\slash");
    EXPECT_EQ(entries[8].fileSystemType, "ext4"); // several optional fields before "-"
}

TEST_F(VolumesTest, MountPathIsPurePathWork)
{
    // The answer is the folder one level below /media/<user> or /run/media/<user>, or directly
    // below /mnt. The path is cleaned first, so "Disk/../Other/x" gives Other and a trailing slash
    // is dropped. Shorter, relative and other paths give nullopt. "/media/anna/Disk" is not in the
    // sample table, which shows that the table has no say here.
    struct Case {
        const char *path;
        std::optional<QString> expected;
    } cases[] = {
        { "/media/anna/Disk/Photos/a.jpg", "/media/anna/Disk" },
        { "/media/anna/Disk", "/media/anna/Disk" },
        { "/media/anna/Disk/", "/media/anna/Disk" },
        { "/media/anna/Disk/../Other/x", "/media/anna/Other" },
        { "/media/anna", std::nullopt },
        { "/media", std::nullopt },
        { "/run/media/anna/CARD/DCIM", "/run/media/anna/CARD" },
        { "/run/media/anna", std::nullopt },
        { "/run/user/1000/x", std::nullopt },
        { "/mnt/archive/2019", "/mnt/archive" },
        { "/mnt", std::nullopt },
        { "/home/anna/Pictures", std::nullopt },
        { "/", std::nullopt },
        { "media/anna/Disk", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(volumes::volumeMountPath(QString::fromUtf8(c.path)), c.expected) << c.path;
}

TEST_F(VolumesTest, VolumeRootAnswersOnlyMountedDisks)
{
    EXPECT_EQ(
        volumes::volumeRoot("/media/anna/Photos 2024/DCIM/IMG_1.CR3"), "/media/anna/Photos 2024");
    // The nested folder is a mount of its own in the table, yet the answer is the outer disk,
    // because the root is taken at a fixed depth of the path.
    EXPECT_EQ(
        volumes::volumeRoot("/media/anna/Photos 2024/nested/x.jpg"), "/media/anna/Photos 2024");
    EXPECT_EQ(volumes::volumeRoot("/run/media/anna/CARD"), "/run/media/anna/CARD");
    EXPECT_EQ(volumes::volumeRoot("/mnt/archive/a.jpg"), "/mnt/archive");
    // This path has the right shape for a disk, but the table has no such mount, so volumeRoot
    // gives nothing where volumeMountPath would answer.
    EXPECT_EQ(volumes::volumeRoot("/media/anna/Unplugged/a.jpg"), std::nullopt);
    EXPECT_EQ(volumes::volumeRoot("/home/anna/a.jpg"), std::nullopt);
}

TEST_F(VolumesTest, ListsMountedDisksWithTheirNames)
{
    const QList<volumes::Volume> list = volumes::mountedVolumes();
    QStringList names;
    QStringList mountPoints;
    for (const volumes::Volume &volume : list) {
        names << volume.name;
        mountPoints << volume.mountPoint;
    }
    // The names are the last parts of the mount points, in the table's order. The system mounts
    // are left out, as are /media/anna, which is too shallow, and the nested mount, which is too
    // deep.
    EXPECT_EQ(names, QStringList({ "Photos 2024", "CARD", "archive", "Tab\tand\\slash" }));
    EXPECT_EQ(mountPoints.first(), "/media/anna/Photos 2024");
    EXPECT_EQ(list.first().fileSystemType, "exfat");
    EXPECT_EQ(list.first().source, "/dev/sdb1");
}

TEST_F(VolumesTest, VolumeRootPathNeedsAnExistingMountedFolderSpelledExactly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mounted = dir.filePath("Disk");
    ASSERT_TRUE(QDir().mkpath(mounted));
    // The folder must both exist and be listed as a mount, so a line for the real temporary folder
    // is added to the sample.
    volumes::setMountInfoForTesting(sampleMountInfo + "99 28 8:99 / " + QFile::encodeName(mounted)
        + " rw - ext4 /dev/sdz1 rw\n");
    EXPECT_TRUE(volumes::isVolumeRootPath(mounted));
    // A trailing slash already makes it a different spelling, which is refused. The parent folder
    // below exists but is not a mount in the table.
    EXPECT_FALSE(volumes::isVolumeRootPath(mounted + "/"));
    EXPECT_FALSE(volumes::isVolumeRootPath(dir.path()));
    EXPECT_TRUE(volumes::isVolumeRootPath("/"));
    // Listed in the table but not an existing folder here.
    EXPECT_FALSE(volumes::isVolumeRootPath("/media/anna/CARD-that-is-not-here"));
}

// udev's links name each filesystem's device by its UUID; the disk mounted at a path is the one
// whose device numbers the mount table gives.
TEST_F(VolumesTest, TheUUIDOfAMountedDiskComesFromTheLinkToItsDevice)
{
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    const QString photos = devices.filePath(QStringLiteral("sdb1"));
    const QString card = devices.filePath(QStringLiteral("sdc1"));
    // The nodes carry the device numbers that the sample gives for the two disks, 8:17 and 8:33.
    // Making them needs privileges, so without these the test is skipped and not failed.
    if (::mknod(QFile::encodeName(photos).constData(), S_IFBLK | 0600, makedev(8, 17)) != 0
        || ::mknod(QFile::encodeName(card).constData(), S_IFBLK | 0600, makedev(8, 33)) != 0)
        GTEST_SKIP() << "device nodes can only be made by root";
    const QString links = devices.filePath(QStringLiteral("by-uuid"));
    QDir().mkpath(links);
    ASSERT_TRUE(QFile::link(photos, links + QStringLiteral("/6A1B-33F0")));
    ASSERT_TRUE(QFile::link(card, links + QStringLiteral("/0000-CAFE")));
    // The table gives 8:17 for this path, the link whose target has those numbers leads to photos,
    // and the link's own file name is the UUID.
    EXPECT_EQ(volumes::volumeUUID(QStringLiteral("/media/anna/Photos 2024"), links), QStringLiteral("6A1B-33F0"));
    EXPECT_EQ(volumes::volumeUUID(QStringLiteral("/run/media/anna/CARD"), links), QStringLiteral("0000-CAFE"));
    // The archive is mounted from 8:49, and no link here leads to a device with those numbers.
    EXPECT_EQ(volumes::volumeUUID(QStringLiteral("/mnt/archive"), links), std::nullopt) << "no link to its device";
    EXPECT_EQ(volumes::volumeUUID(QStringLiteral("/media/anna/Gone"), links), std::nullopt) << "nothing mounted";
}

TEST(Volumes, RealTableHasTheRootAndDeviceIds)
{
    // This test does not use the fixture, so it makes sure itself that no replacement table is in
    // force.
    volumes::setMountInfoForTesting(std::nullopt);
    EXPECT_TRUE(volumes::isVolumeRootPath("/"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &info), 0);
    // The expected number comes from the system's own stat of the same folder, so the check holds
    // on whatever disk the temporary folder lies.
    EXPECT_EQ(volumes::deviceID(dir.path()), quint64(info.st_dev));
    EXPECT_EQ(volumes::deviceID(dir.filePath("missing")), std::nullopt);
}
