#include "originals/OfflineDiskShadow.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Without shadowed volumes every file is on a present disk: no entries, no shadow sidecars.
TEST(OfflineDiskShadowTest, WithoutVolumesEveryDiskIsPresent)
{
    OfflineDiskShadow &shadow = OfflineDiskShadow::shared();
    const QString image = QStringLiteral("/media/u/Card/DCIM/IMG_1.CR2");
    EXPECT_FALSE(shadow.isOnMissingDisk(image));
    EXPECT_FALSE(shadow.fileEntry(image));
    EXPECT_FALSE(shadow.shadowSidecarURL(image, /*createFolders=*/true));
    shadow.noteSidecarEdited(image);
}

} // namespace
} // namespace fq
