// Disks coming and going, the folders recorded from them, the walk of favourite folders, and the
// neutral renders queued for what was recorded.
#include "originals/OfflineDiskShadow.h"

#include "originals/FakeVolumes.h"
#include "originals/ShadowTestFiles.h"
#include "platform/files/FilePath.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace fq {
namespace {

using test::readAll;
using test::writeFile;

// Builds real folders and files under a temporary root while FakeVolumes decides which of them
// count as mounted disks. The callbacks put into the shadow record what it does, so the tests can
// check reads, re-keyed paths and pauses without real decoding or waiting.
class ShadowVolumesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_support.isValid());
        m_card = m_root.path() + QStringLiteral("/media/u/Card");
        m_dcim = m_card + QStringLiteral("/DCIM");
        QDir().mkpath(m_dcim);
        // Plugged without a UUID, so the disk's key comes from its folder name: "name-Card".
        m_volumes->plug(m_card);
        m_shadow = makeShadow();
    }

    std::unique_ptr<OfflineDiskShadow> makeShadow()
    {
        auto shadow = std::make_unique<OfflineDiskShadow>(m_support.path(), m_volumes);
        // Counts the calls, which shows whether an unchanged image was opened again.
        shadow->readEXIFOrientation = [this](const QString &) {
            ++m_exifReads;
            return std::optional<int>(1);
        };
        shadow->rekeyCache = [this](const QString &from, const QString &to) {
            const std::lock_guard guard(m_lock);
            m_rekeyed.append({ from, to });
        };
        // Notes the pause and returns at once. The lock is needed because the walk calls this in
        // the background.
        shadow->sleep = [this](Clock::Duration duration) {
            const std::lock_guard guard(m_lock);
            m_sleeps.append(duration);
        };
        // Nothing is queued for rendering unless a test replaces this answer.
        shadow->neutralCache.hasNeutralRender = [](const QString &) { return true; };
        return shadow;
    }
    // Lists a folder as the browser would hand it over: subfolders and images by name, with the
    // sidecars left out. The suffix is compared in lower case, so "IMG_3.XMP" is left out too.
    QList<BrowserItem> itemsOf(const QString &folder) const
    {
        QList<BrowserItem> items;
        const QUuid folderID = QUuid::createUuid();
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (info.isDir())
                items.append(BrowserItem::folder(info.filePath()));
            else if (info.suffix().toLower() != u"xmp" && info.suffix().toLower() != u"acr")
                items.append(BrowserItem::image(ImageFile::make(info.filePath(), folderID, info.lastModified(), info.size(), false)));
        }
        return items;
    }
    // One visit to a folder: it is recorded first, then re-keyed if the disk has moved, and the
    // flush lets the test look at the result at once.
    void browse(const QString &folder)
    {
        m_shadow->recordListing(folder, itemsOf(folder));
        m_shadow->rekeyFolderIfMoved(folder);
        m_shadow->flushForTesting();
    }
    // The key is used as the folder name unchanged, so this suits only keys that need no
    // percent-coding, such as "name-Card".
    QString copyOf(const QString &key, const QString &relative) const
    {
        return m_support.path() + QStringLiteral("/OfflineDisks/") + key + QStringLiteral("/sidecars/") + relative;
    }

    QTemporaryDir m_root;
    QTemporaryDir m_support;
    QString m_card;
    QString m_dcim;
    std::shared_ptr<test::FakeVolumes> m_volumes = std::make_shared<test::FakeVolumes>();
    std::unique_ptr<OfflineDiskShadow> m_shadow;
    std::atomic<int> m_exifReads { 0 };
    std::mutex m_lock;
    QList<QPair<QString, QString>> m_rekeyed;
    QList<Clock::Duration> m_sleeps;
};

TEST_F(ShadowVolumesTest, ADiskWithoutUUIDIsKeyedByItsMountFolderSoEachNameIsItsOwnIndex)
{
    EXPECT_EQ(m_shadow->volumeKey(m_card), QStringLiteral("name-Card"));
    const QString card1 = m_root.path() + QStringLiteral("/media/u/Card 1");
    QDir().mkpath(card1);
    m_volumes->plug(card1);
    EXPECT_EQ(m_shadow->volumeKey(card1), QStringLiteral("name-Card 1"));
    // Plugging the same path again replaces what is reported for it. The UUID takes over from the
    // name as the key, and the later call without one brings the name back.
    m_volumes->plug(card1, QStringLiteral("6A1B-33F0"));
    EXPECT_EQ(m_shadow->volumeKey(card1), QStringLiteral("6A1B-33F0"));
    m_volumes->plug(card1);

    writeFile(m_dcim + QStringLiteral("/IMG_1.jpg"), "jpeg");
    browse(m_dcim);
    // This folder is empty, yet visiting it is enough to give the second disk an index of its own.
    browse(card1);
    EXPECT_TRUE(m_shadow->index(QStringLiteral("name-Card")));
    EXPECT_TRUE(m_shadow->index(QStringLiteral("name-Card 1")));
    EXPECT_EQ(m_shadow->index(QStringLiteral("name-Card"))->volumeName, QStringLiteral("Card"));

    // Missing: the disk itself and what lies below it, not a neighbour whose name starts alike.
    m_volumes->unplug(m_card);
    EXPECT_TRUE(m_shadow->volumeDidUnmount(m_card));
    EXPECT_TRUE(m_shadow->isOnMissingDisk(m_card));
    EXPECT_TRUE(m_shadow->isOnMissingDisk(m_dcim + QStringLiteral("/IMG_1.jpg")));
    EXPECT_FALSE(m_shadow->isOnMissingDisk(card1 + QStringLiteral("/IMG_1.jpg")));
    // "Card2" begins with the missing disk's whole path, so comparing prefixes without the
    // following slash would wrongly count it as missing.
    EXPECT_FALSE(m_shadow->isOnMissingDisk(m_card + QStringLiteral("2/a.cr2")));
}

TEST_F(ShadowVolumesTest, MountUnmountListingAndReKeyOncePerFolder)
{
    // Following a disk to another path needs a key that does not depend on the folder: by name,
    // "name-Card" would turn into "name-Card 2" and the record would not be found.
    m_volumes->plug(m_card, QStringLiteral("CARD-UUID"));
    writeFile(m_dcim + QStringLiteral("/IMG_1.jpg"), "jpeg");
    writeFile(m_dcim + QStringLiteral("/IMG_2.jpg"), "jpeg 2");
    QDir().mkpath(m_dcim + QStringLiteral("/b"));
    QDir().mkpath(m_dcim + QStringLiteral("/a"));
    EXPECT_EQ(m_shadow->volumeDidMount(m_card), std::nullopt) << "a disk never recorded";
    browse(m_dcim);
    browse(m_card);
    browse(QStringLiteral("/home/someone/Pictures")); // off any disk: never recorded
    EXPECT_FALSE(m_shadow->listing(m_dcim)) << "the disk is here: the real folder is listed";

    const test::LogCapture log;
    EXPECT_FALSE(m_shadow->volumeDidUnmount(m_root.path() + QStringLiteral("/media/u/Other")));
    m_volumes->unplug(m_card);
    EXPECT_TRUE(m_shadow->volumeDidUnmount(m_card));
    EXPECT_TRUE(log.contains(QStringLiteral("💾 offline: ") + m_card + QStringLiteral(" passa all'ombra")));
    // Asked with a final slash although it was recorded without one; both must reach the same
    // record.
    const auto listing = m_shadow->listing(m_dcim + u'/');
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->subfolders, (QStringList { m_dcim + QStringLiteral("/a"), m_dcim + QStringLiteral("/b") }));
    ASSERT_EQ(listing->files.size(), 2);
    EXPECT_EQ(listing->files[1].url, m_dcim + QStringLiteral("/IMG_2.jpg"));
    EXPECT_EQ(m_shadow->listing(m_card)->subfolders, QStringList { m_dcim }) << "the root is recorded under \"\"";
    EXPECT_FALSE(m_shadow->listing(m_dcim + QStringLiteral("/a"))) << "never browsed";

    // Back at another path: the index follows it, and each browsed folder is re-keyed once.
    const QString moved = m_root.path() + QStringLiteral("/media/u/Card 2");
    // The folder is really renamed, so the later visits find the images under the new path.
    QDir().rename(m_card, moved);
    m_volumes->plug(moved, QStringLiteral("CARD-UUID"));
    // The old mount point is returned, and the index now answers for the new one. The old path
    // goes into the list of earlier mount points, from which the re-keying takes its source paths.
    EXPECT_EQ(m_shadow->volumeDidMount(moved), m_card);
    const auto index = *m_shadow->index(QStringLiteral("CARD-UUID"));
    EXPECT_EQ(index.mountPoint, moved);
    EXPECT_EQ(index.previousMountPoints, QStringList { m_card });
    EXPECT_TRUE(index.rekeyedFolders.isEmpty());
    EXPECT_FALSE(m_shadow->isOnMissingDisk(m_dcim + QStringLiteral("/IMG_1.jpg")));
    EXPECT_EQ(m_shadow->volumeDidMount(moved), std::nullopt) << "the same path again";

    browse(moved + QStringLiteral("/DCIM"));
    browse(moved + QStringLiteral("/DCIM"));
    {
        const std::lock_guard guard(m_lock);
        // Two visits but one pair for each image: the first visit marks the folder as done.
        EXPECT_EQ(m_rekeyed,
            (QList<QPair<QString, QString>> { { m_dcim + "/IMG_1.jpg", moved + "/DCIM/IMG_1.jpg" },
                { m_dcim + "/IMG_2.jpg", moved + "/DCIM/IMG_2.jpg" } }));
    }
    // The mark holds the path relative to the disk, not the full one.
    EXPECT_EQ(m_shadow->index(QStringLiteral("CARD-UUID"))->rekeyedFolders, QStringList { QStringLiteral("DCIM") });
}

TEST_F(ShadowVolumesTest, RecordingCopiesOnlyChangedXMPSidecarsAndReadsOnlyChangedFiles)
{
    // Three raw files cover the sidecar cases: an .xmp, an .acr, and an .XMP in capitals, whose
    // spelling must be kept in the entry and in the copy's name.
    writeFile(m_dcim + QStringLiteral("/IMG_1.CR2"), "raw");
    writeFile(m_dcim + QStringLiteral("/IMG_1.xmp"), "<x:xmpmeta/>");
    writeFile(m_dcim + QStringLiteral("/IMG_2.CR2"), "raw");
    writeFile(m_dcim + QStringLiteral("/IMG_2.acr"), "acr");
    writeFile(m_dcim + QStringLiteral("/IMG_3.CR2"), "raw");
    writeFile(m_dcim + QStringLiteral("/IMG_3.XMP"), "<x:xmpmeta>3</x:xmpmeta>");
    browse(m_dcim);
    EXPECT_EQ(m_exifReads.load(), 3);
    auto entries = m_shadow->fileEntriesByName(QStringLiteral("name-Card"), QStringLiteral("DCIM"));
    EXPECT_EQ(entries.value(QStringLiteral("IMG_1.CR2")).sidecarName, QStringLiteral("IMG_1.xmp"));
    EXPECT_FALSE(entries.value(QStringLiteral("IMG_2.CR2")).sidecarName) << "an .acr file is not copied";
    EXPECT_EQ(entries.value(QStringLiteral("IMG_3.CR2")).sidecarName, QStringLiteral("IMG_3.XMP"));
    EXPECT_EQ(readAll(copyOf(QStringLiteral("name-Card"), QStringLiteral("DCIM/IMG_3.XMP"))), "<x:xmpmeta>3</x:xmpmeta>");
    // "<x:xmpmeta/>" is 12 bytes long.
    EXPECT_EQ(entries.value(QStringLiteral("IMG_1.CR2")).sidecarSize, 12);

    // Unchanged: neither read nor copied again (the removed copy stays removed).
    QFile::remove(copyOf(QStringLiteral("name-Card"), QStringLiteral("DCIM/IMG_1.xmp")));
    browse(m_dcim);
    EXPECT_EQ(m_exifReads.load(), 3);
    EXPECT_FALSE(QFile::exists(copyOf(QStringLiteral("name-Card"), QStringLiteral("DCIM/IMG_1.xmp"))));
    // The whole entries are compared, so a visit without changes may not alter a time, a size or a
    // digest.
    EXPECT_EQ(m_shadow->fileEntriesByName(QStringLiteral("name-Card"), QStringLiteral("DCIM")), entries);

    // A changed sidecar is copied again; a deleted image leaves the entry (its copy stays).
    writeFile(m_dcim + QStringLiteral("/IMG_1.xmp"), "<x:xmpmeta>changed</x:xmpmeta>");
    QFile::remove(m_dcim + QStringLiteral("/IMG_3.CR2"));
    browse(m_dcim);
    entries = m_shadow->fileEntriesByName(QStringLiteral("name-Card"), QStringLiteral("DCIM"));
    EXPECT_EQ(readAll(copyOf(QStringLiteral("name-Card"), QStringLiteral("DCIM/IMG_1.xmp"))), "<x:xmpmeta>changed</x:xmpmeta>");
    EXPECT_FALSE(entries.contains(QStringLiteral("IMG_3.CR2")));
    EXPECT_TRUE(QFile::exists(copyOf(QStringLiteral("name-Card"), QStringLiteral("DCIM/IMG_3.XMP"))));
}

TEST_F(ShadowVolumesTest, TheWalkRecordsEveryFolderPausingEveryTwentyAndStopsWhenSuperseded)
{
    // 45 folders: the favourite and 44 below it, over two levels.
    const QString favourite = m_card + QStringLiteral("/Photos");
    // Four folders with ten in each, plus the favourite: 1 + 4 + 40 = 45.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 10; ++j)
            QDir().mkpath(favourite + QStringLiteral("/%1/%2").arg(i).arg(j));
    }
    writeFile(favourite + QStringLiteral("/0/0/IMG_1.jpg"), "jpeg");
    writeFile(favourite + QStringLiteral("/0/0/notes.txt"), "text");
    // If the link were followed, the folders below "1" would be recorded a second time and the
    // count would exceed 45.
    QFile::link(favourite + QStringLiteral("/1"), favourite + QStringLiteral("/0/link-to-1"));
    const test::LogCapture log;
    m_shadow->refreshVolumes({ favourite, QStringLiteral("/home/someone/Pictures") });
    m_shadow->waitForBackgroundWorkForTesting();
    EXPECT_TRUE(log.contains(QStringLiteral("💾 offline: ombra di Photos aggiornata (45 cartelle)")));
    {
        const std::lock_guard guard(m_lock);
        // A pause follows each twentieth folder: of 45 folders, the 20th and the 40th bring one,
        // which makes two.
        EXPECT_EQ(m_sleeps, (QList<Clock::Duration> { std::chrono::milliseconds(80), std::chrono::milliseconds(80) }));
    }
    const auto index = m_shadow->index(QStringLiteral("name-Card"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->folders.size(), 45) << "a link is never followed into a folder";
    const auto folder = index->folders.value(QStringLiteral("Photos/0/0"));
    ASSERT_EQ(folder.files.size(), 1);
    EXPECT_EQ(folder.files.first().name, QStringLiteral("IMG_1.jpg"));

    // A newer walk stops the running one before its next folder: it writes no closing line.
    writeFile(favourite + QStringLiteral("/0/0/IMG_2.jpg"), "new"); // read when recorded
    std::atomic<int> walked { 0 };
    std::mutex gate;
    gate.lock();
    // The callbacks are replaced only after the earlier walk has ended, as a running walk could be
    // calling them.
    m_shadow->sleep = [&](Clock::Duration) { };
    m_shadow->readEXIFOrientation = [&](const QString &) {
        // Only the very first call waits for the gate; the counter is atomic because the test
        // thread watches it.
        if (walked++ == 0) {
            const std::lock_guard hold(gate); // the first walk waits inside its first image
        }
        return std::optional<int>();
    };
    const test::LogCapture second;
    m_shadow->refreshVolumes({ favourite + QStringLiteral("/0") });
    // Waits until the first walk is inside its image, so the second request is certain to meet a
    // running walk and not one that has yet to start or is already over.
    while (walked.load() == 0)
        std::this_thread::yield();
    m_shadow->refreshVolumes({ favourite + QStringLiteral("/2") });
    gate.unlock();
    m_shadow->waitForBackgroundWorkForTesting();
    EXPECT_FALSE(second.contains(QStringLiteral("ombra di 0 aggiornata")));
    // The folder "2" and the ten below it make 11.
    EXPECT_TRUE(second.contains(QStringLiteral("ombra di 2 aggiornata (11 cartelle)")));

    // An unplugged disk stops the walk as well, without a line.
    m_volumes->unplug(m_card);
    const test::LogCapture third;
    m_shadow->refreshVolumes({ favourite });
    m_shadow->waitForBackgroundWorkForTesting();
    EXPECT_FALSE(third.contains(QStringLiteral("ombra di Photos")));
}

// The renders go through one queue that a background pump empties. The pump takes an image out,
// waits with it until the cache is idle, and then renders it, so the queue is one shorter than the
// work still open. The test steers this with the idle flag and by unplugging the card.
TEST_F(ShadowVolumesTest, NeutralRendersAreQueuedOnceUpToTwoThousandAndRenderedWhileTheCacheIsIdle)
{
    for (const char *name : { "IMG_1.CR2", "IMG_2.CR2", "IMG_3.JPG", "IMG_4.JPG", "IMG_4.xmp" })
        writeFile(m_dcim + u'/' + QString::fromUtf8(name), "x");
    const QString rendered = m_dcim + QStringLiteral("/IMG_2.CR2");
    m_shadow->neutralCache.hasNeutralRender = [&](const QString &path) { return path == rendered; };
    std::atomic<bool> idle { false };
    m_shadow->neutralCache.isIdle = [&] { return idle.load(); };
    // Really sleeps, though briefly, so the pump's polling does not keep a processor busy while
    // the cache is held as not idle.
    m_shadow->sleep = [](Clock::Duration) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    std::mutex renderLock;
    QStringList renders;
    m_shadow->neutralCache.renderNeutralLevels = [&](const QString &path) {
        const std::lock_guard guard(renderLock);
        renders.append(path);
    };
    // A raw file without a neutral render, and another image only with a sidecar of its own.
    const QStringList images { m_dcim + QStringLiteral("/IMG_1.CR2"), rendered, m_dcim + QStringLiteral("/IMG_3.JPG"),
        m_dcim + QStringLiteral("/IMG_4.JPG") };
    const test::LogCapture log;
    // Two of the four qualify: IMG_1.CR2 is raw and has no render, and IMG_4.JPG has a sidecar.
    // IMG_2.CR2 is rendered already, and IMG_3.JPG is neither raw nor edited.
    m_shadow->queueNeutralRenders(images, QStringLiteral("DCIM"));
    EXPECT_TRUE(log.contains(QStringLiteral("💾 offline: 2 render neutri in coda per DCIM (2 in tutto)")));
    // The cache is busy: the pump holds IMG_1.CR2 and polls. Recorded again, the folder queues
    // IMG_1.CR2 anew (it left the queue) and IMG_4.JPG not twice.
    while (m_shadow->pendingNeutralRenders().size() != 1)
        std::this_thread::yield();
    m_shadow->queueNeutralRenders(images, QStringLiteral("DCIM"));
    EXPECT_TRUE(log.contains(QStringLiteral("💾 offline: 1 render neutri in coda per DCIM (2 in tutto)")));
    m_volumes->unplug(m_card); // the image waiting for the cache is dropped, and the rest with it
    m_shadow->waitForBackgroundWorkForTesting();
    EXPECT_TRUE(renders.isEmpty());
    EXPECT_TRUE(m_shadow->pendingNeutralRenders().isEmpty());

    m_volumes->plug(m_card);
    // Set before the images are queued, so the pump finds the cache idle and renders them without
    // polling.
    idle = true;
    m_shadow->queueNeutralRenders(images, QString());
    // An empty folder name stands for the disk's root and is logged as "/".
    EXPECT_TRUE(log.contains(QStringLiteral("render neutri in coda per / (2 in tutto)")));
    m_shadow->waitForBackgroundWorkForTesting();
    // Rendered in the order they were queued, and once each.
    EXPECT_EQ(renders, (QStringList { m_dcim + QStringLiteral("/IMG_1.CR2"), m_dcim + QStringLiteral("/IMG_4.JPG") }));

    // The cap: with 1999 waiting a folder of five adds one; with 2000 none, and nothing is logged.
    idle = false;
    QStringList many;
    for (int i = 0; i < 2005; ++i)
        many.append(m_dcim + QStringLiteral("/R%1.CR2").arg(i));
    // The cache is busy again, so the pump takes one of the 1999 and keeps it: 1998 remain, and
    // the queue then changes only through the calls below.
    m_shadow->queueNeutralRenders(many.mid(0, 1999), QStringLiteral("A"));
    while (m_shadow->pendingNeutralRenders().size() != 1998) // the pump holds one
        std::this_thread::yield();
    // Brings the queue to 1999, one below the cap.
    m_shadow->queueNeutralRenders({ many[1999] }, QStringLiteral("A"));
    m_shadow->queueNeutralRenders(many.mid(2000, 5), QStringLiteral("B"));
    QStringList pending = m_shadow->pendingNeutralRenders();
    EXPECT_EQ(pending.size(), 2000);
    // Of the five offered only the first, many[2000], found room; the other four were left out.
    EXPECT_EQ(pending.last(), many[2000]);
    const test::LogCapture full;
    m_shadow->queueNeutralRenders({ m_dcim + QStringLiteral("/S.CR2") }, QStringLiteral("C"));
    EXPECT_EQ(m_shadow->pendingNeutralRenders().size(), 2000);
    EXPECT_FALSE(full.contains(QStringLiteral("in coda per C")));
    // With the cache busy the pump would go on polling and the wait below would not end. Taking
    // the card away makes it drop what it holds and the rest of the queue.
    m_volumes->unplug(m_card);
    m_shadow->waitForBackgroundWorkForTesting();
}

} // namespace
} // namespace fq
