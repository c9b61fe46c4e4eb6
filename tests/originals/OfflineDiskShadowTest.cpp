/*
 * Checks how the shadow index stands in for an external disk that is not plugged in, first on the
 * process-wide instance and then on private ones that keep their files in a temporary folder. The
 * fixture swaps the system's mount table for text, so a test plugs, unplugs or moves a disk by
 * setting another table and then reporting the change. The order counts: a listing is recorded
 * while the disk is mounted, the queue is flushed, the table changes, the unmount is reported, and
 * after that the shadow answers for the disk.
 */
#include "originals/OfflineDiskShadow.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/volumes/Volumes.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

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
    // Nothing is asserted here: for a path that no index covers the call only has to return.
    shadow.noteSidecarEdited(image);
}

TEST(OfflineDiskShadowTest, LoadAllAnnouncesTheLoad)
{
    std::atomic<int> posted { 0 };
    // The observer goes in before the load is asked for, since a notification posted earlier would
    // be missed.
    auto token = NotificationCenter::defaultCenter().addObserver(
        notification::OfflineDiskShadowDidLoad, nullptr, [&](const Notification &) { ++posted; });
    OfflineDiskShadow::shared().loadAll();
    OfflineDiskShadow::shared().refreshVolumes(
        { QStringLiteral("/media/u/Card/DCIM"), QStringLiteral("/home/u") });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return posted.load() == 1; }));
    // The lambda holds a reference to the local counter, so it must be gone before the test
    // returns.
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
    // The callback stores whether it runs on the main queue, not merely that it ran: called
    // elsewhere it leaves done false and the wait fails. No index covers this card, so the answer
    // must come even with nothing to reconcile.
    OfflineDiskShadow::shared().scheduleReconcile(
        QStringLiteral("/media/u/Card"), [&done] { done = DispatchQueue::main().isCurrent(); });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
}

} // namespace
} // namespace fq

namespace fq {
namespace {

const QString kCard = QStringLiteral("/media/fq-shadow-user/Card");
const QString kMoved = QStringLiteral("/media/fq-shadow-user/Card1");

// Gives text in the form of Linux's mountinfo. The root row is there in both cases, so an empty
// mount point means that only the system disk is mounted, not that the table is empty.
QByteArray mountTable(const QString &mountPoint)
{
    QByteArray table = "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n";
    // The card's row names 28, the root row, as its parent. The path goes in unescaped and must
    // hold no space, because spaces separate the fields.
    if (!mountPoint.isEmpty())
        table += "90 28 8:17 / " + QFile::encodeName(mountPoint) + " rw,nosuid - exfat /dev/sdq1 rw\n";
    return table;
}

class ShadowIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        volumes::setMountInfoForTesting(mountTable(kCard));
    }
    // The replaced table is shared by the whole process, so it is taken away here or the next test
    // would see this card.
    void TearDown() override { volumes::setMountInfoForTesting(std::nullopt); }

    // Each call builds an instance over the same folder, which lets a second one play the next
    // launch of the program.
    std::unique_ptr<OfflineDiskShadow> makeShadow()
    {
        auto shadow = std::make_unique<OfflineDiskShadow>(m_dir.path());
        // The identity ignores the mount point, so the disk found at kMoved is recognised as the
        // one recorded at kCard.
        shadow->volumeIdentity = [](const QString &) { return QStringLiteral("uuid:CARD-1"); };
        shadow->rekeyCache = [this](const QString &from, const QString &to) {
            const std::lock_guard guard(m_rekeyLock);
            m_rekeyed.append({ from, to });
        };
        return shadow;
    }
    // A listing of DCIM: one subfolder, an image with a sidecar, one without.
    static QList<BrowserItem> dcimEntries()
    {
        const QUuid folderID = QUuid::createUuid();
        // The two images differ in time, size and sidecar flag, so an answer taken from the wrong
        // entry shows.
        return { BrowserItem::folder(kCard + "/DCIM/100CANON"),
            BrowserItem::image(ImageFile::make(kCard + "/DCIM/IMG_1.jpg", folderID,
                QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), qint64(4321), true)),
            BrowserItem::image(ImageFile::make(kCard + "/DCIM/IMG_2.jpg", folderID,
                QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC), qint64(99), false)) };
    }

    QTemporaryDir m_dir;
    std::mutex m_rekeyLock;
    QList<QPair<QString, QString>> m_rekeyed;
};

TEST_F(ShadowIndexTest, AnUnpluggedDiskIsServedFromItsRecordedListing)
{
    auto shadow = makeShadow();
    shadow->recordListing(kCard + "/DCIM", dcimEntries());
    // A folder off any external disk is not recorded.
    shadow->recordListing(QStringLiteral("/home/someone/Pictures"), dcimEntries());
    shadow->flushForTesting();
    // While the disk is present the real folder is listed, not the shadow.
    EXPECT_FALSE(shadow->listing(kCard + "/DCIM"));
    EXPECT_FALSE(shadow->isOnMissingDisk(kCard + "/DCIM/IMG_1.jpg"));
    EXPECT_FALSE(shadow->fileEntry(kCard + "/DCIM/IMG_1.jpg"));

    EXPECT_FALSE(shadow->volumeDidUnmount(QStringLiteral("/media/fq-shadow-user/Other")));
    // The table changes before the unmount is reported, so the disk is already absent when the
    // shadow handles the report.
    volumes::setMountInfoForTesting(mountTable({}));
    EXPECT_TRUE(shadow->volumeDidUnmount(kCard));
    EXPECT_TRUE(shadow->isOnMissingDisk(kCard + "/DCIM/IMG_1.jpg"));
    // The folder was recorded without the final slash; both spellings must find the same record.
    const auto listing = shadow->listing(kCard + "/DCIM/");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->subfolders, QStringList { kCard + "/DCIM/100CANON" });
    ASSERT_EQ(listing->files.size(), 2);
    EXPECT_EQ(listing->files[0].url, kCard + "/DCIM/IMG_1.jpg");
    EXPECT_EQ(listing->files[1].modificationDate.toSecsSinceEpoch(), 1'700'000'100);
    // A folder never browsed has no record.
    EXPECT_FALSE(shadow->listing(kCard + "/DCIM/100CANON"));
    const auto entry = shadow->fileEntry(kCard + "/DCIM/IMG_1.jpg");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mtime, 1'700'000'000.0);
    EXPECT_EQ(entry->size, 4321);
    EXPECT_FALSE(shadow->fileEntry(kCard + "/DCIM/IMG_9.jpg"));
}

TEST_F(ShadowIndexTest, IndexesOutliveTheProgramAndDamagedOnesAreSkipped)
{
    {
        auto shadow = makeShadow();
        shadow->recordListing(kCard + "/DCIM", dcimEntries());
        shadow->flushForTesting();
        // A second flush with nothing new must not leave another file behind; one is counted
        // below.
        shadow->flushForTesting();
    }
    const QStringList saved = QDir(m_dir.path()).entryList({ QStringLiteral("*.json") }, QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    QFile damaged(m_dir.filePath("damaged.json"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The closing brace is missing, so the text cannot be parsed. Loading has to pass over it and
    // still take the good index beside it.
    damaged.write("{\"version\": 1, \"identity\": \"x\", \"mountPath\": \"/etc\"");
    damaged.close();

    // Next launch, without the disk.
    volumes::setMountInfoForTesting(mountTable({}));
    auto shadow = makeShadow();
    std::atomic<int> loaded { 0 };
    auto token = NotificationCenter::defaultCenter().addObserver(
        notification::OfflineDiskShadowDidLoad, nullptr, [&](const Notification &) { ++loaded; });
    shadow->loadAll();
    shadow->flushForTesting();
    // At least one, not exactly one: the notification centre is shared, so a load by another
    // instance may be counted too.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return loaded.load() >= 1; }));
    NotificationCenter::defaultCenter().removeObserver(token);
    const auto listing = shadow->listing(kCard + "/DCIM");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->files.size(), 2);
    // The damaged file is left where it was.
    EXPECT_TRUE(QFile::exists(m_dir.filePath("damaged.json")));
}

TEST_F(ShadowIndexTest, ADiskMountedElsewhereIsFollowedAndItsLevelsReKeyedOnce)
{
    auto shadow = makeShadow();
    EXPECT_EQ(shadow->volumeDidMount(kCard), std::nullopt); // not shadowed yet
    shadow->recordListing(kCard + "/DCIM", dcimEntries());
    shadow->flushForTesting();
    volumes::setMountInfoForTesting(mountTable({}));
    shadow->volumeDidUnmount(kCard);
    volumes::setMountInfoForTesting(mountTable(kMoved));
    // The answer is the path the disk had before, which tells the caller whose cached entries to
    // move. Asked again at the same place there is nothing to move, hence nullopt.
    EXPECT_EQ(shadow->volumeDidMount(kMoved), kCard);
    EXPECT_FALSE(shadow->isOnMissingDisk(kMoved + "/DCIM/IMG_1.jpg"));
    EXPECT_EQ(shadow->volumeDidMount(kMoved), std::nullopt);

    // Two calls, yet the list below holds each image once: the second finds the folder already
    // done.
    shadow->rekeyFolderIfMoved(kMoved + "/DCIM");
    shadow->rekeyFolderIfMoved(kMoved + "/DCIM");
    shadow->flushForTesting();
    const QList<QPair<QString, QString>> expected {
        { kCard + "/DCIM/IMG_1.jpg", kMoved + "/DCIM/IMG_1.jpg" },
        { kCard + "/DCIM/IMG_2.jpg", kMoved + "/DCIM/IMG_2.jpg" },
    };
    const std::lock_guard guard(m_rekeyLock);
    EXPECT_EQ(m_rekeyed, expected);
}

} // namespace
} // namespace fq
