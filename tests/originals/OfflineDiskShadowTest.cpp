#include "originals/OfflineDiskShadow.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>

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

TEST(OfflineDiskShadowTest, LoadAllAnnouncesTheLoad)
{
    std::atomic<int> posted { 0 };
    auto token = NotificationCenter::defaultCenter().addObserver(
        notification::OfflineDiskShadowDidLoad, nullptr, [&](const Notification &) { ++posted; });
    OfflineDiskShadow::shared().loadAll();
    OfflineDiskShadow::shared().refreshVolumes(
        { QStringLiteral("/media/u/Card/DCIM"), QStringLiteral("/home/u") });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return posted.load() == 1; }));
    NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace fq

namespace fq {
namespace {

// The browser's mount handling waits for the reconciliation, which answers on the main queue.
TEST(OfflineDiskShadowTest, ReconcileCompletesOnTheMainQueue)
{
    bool done = false;
    OfflineDiskShadow::shared().scheduleReconcile(
        QStringLiteral("/media/u/Card"), [&done] { done = DispatchQueue::main().isCurrent(); });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
}

} // namespace
} // namespace fq
