/*
 * Checks how the sync core turns scan results, disk notes and stored rows into its queues of
 * photos, folders, histories, searches and deletions, with nothing sent. The fixture joins a
 * store, a scanner and a core without automatic engines; a scan runs on the test's thread, its
 * delta is applied on the core's queue, and the queues are read back there through onQueue.
 * Reports arrive through a callback, and notifications once the main queue is pumped. Hooks set
 * through static functions and the flags in Defaults outlive a core, so tests clear them before
 * they end or leave that to TearDown.
 */
#include "sync/LibrarySyncCore.h"

#include "sync/FolderTreeEnrolment.h"
#include "sync/LibrarySyncManager.h"

#include "sync/SyncStagingTable.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "sync/SyncStore.h"
#include "support/MainQueuePump.h"

#include "librarykit/TWSchema.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace fq;

namespace {

using AssetRow = TWSyncStoreLite::AssetRow;

class LibrarySyncCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
        m_store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        m_scanner = LibraryScanner::make(*m_store);
        m_scanner->setUploadBitsForTesting(7);
        // The empty container argument and the false keep the engines from starting by themselves,
        // so what a test finds in a queue stays there until the test removes it.
        m_core = LibrarySyncCore::make(*m_store, m_scanner, {}, false);
        // The core alone: its queues as the scans and the recovery fill them, nothing sent.
        m_core->pumpHandler = {};
        // The lock is needed because the core may report from its own queue while the test's
        // thread reads the list.
        m_core->onQueueChanged = [this](qint64 count, const std::optional<QString> &failure) {
            std::lock_guard lock(m_reportsLock);
            m_reports.append({ count, failure });
        };
        m_folder = m_dir.filePath(QStringLiteral("Trip"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    // The empty task lets work already on the core's queue finish before the core is released,
    // since the report callback points into this fixture. The flags go too: one left behind would
    // make the next test's core believe that a backfill has already run.
    void TearDown() override
    {
        m_core->queue().sync([] {});
        m_core.reset();
        for (const char *key : { "TWLibrarySyncEnabled", "TWProxyBackfilledBuild", "TWDeviceIdentityBackfilled", "TWFolderPreviewBackfilled" })
            Defaults::shared().remove(QString::fromLatin1(key));
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // Scans the folder and applies the result on the core's queue, as an enrolment does.
    void scanAndApply(const QStringList &files)
    {
        // The scan touches the disk and the store on the calling thread; applying its delta
        // changes the core's queues and therefore happens on the core's own queue. The call waits,
        // so the queues are up to date when it returns.
        const LibraryScanner::ScanResult result = m_scanner->scanFolder(m_folder, files, false, nullptr);
        m_core->queue().sync([&] { m_core->applyScanDelta(result, m_folder); });
    }
    // Hands over the reports and leaves the list empty, so a call sees what arrived since the call
    // before it. Reading twice without new work in between gives nothing the second time.
    QList<QPair<qint64, std::optional<QString>>> takeReports()
    {
        std::lock_guard lock(m_reportsLock);
        return std::exchange(m_reports, {});
    }
    // Runs the body on the core's queue and waits, so the queues are read without racing the core
    // and the captured locals stay alive. Callers name T, as it cannot be deduced from a lambda,
    // and T must have a default value.
    template <class T> T onQueue(const std::function<T()> &body)
    {
        T value {};
        m_core->queue().sync([&] { value = body(); });
        return value;
    }

    // Declared in order of dependence: the store needs the folder, the scanner and the core need
    // the store. Destruction runs the other way round, so the database goes before its temporary
    // folder.
    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> m_store;
    std::shared_ptr<LibraryScanner> m_scanner;
    std::shared_ptr<LibrarySyncCore> m_core;
    QString m_folder;
    std::mutex m_reportsLock;
    QList<QPair<qint64, std::optional<QString>>> m_reports;
};

} // namespace

// A written scan is announced, declares its folder and queues the photos whose record must go; a
// scan that changed nothing only reports the queue.
TEST_F(LibrarySyncCoreTest, AWrittenScanDeclaresItsFolderAndQueuesChangedPhotos)
{
    QStringList announced;
    // The observer writes into a local list, so it has to be removed before the test returns.
    const auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("TWSyncDeltaApplied"), nullptr,
        [&](const Notification &notification) {
            announced.append(notification.userInfo.value(QStringLiteral("folder")).toString() + QLatin1Char(' ')
                + notification.userInfo.value(QStringLiteral("summary")).toString());
        });
    const QString a = write(QStringLiteral("a.jpg"), "aaaa");
    const QString b = write(QStringLiteral("b.jpg"), "bbbbbb");
    scanAndApply({ a, b });

    // The photo IDs come out in the order of the scan, which the deletion check at the end relies
    // on: the second ID is that of b.jpg.
    const QList<QUuid> queued = onQueue<QList<QUuid>>([&] { return m_core->outbox(); });
    ASSERT_EQ(queued.size(), 2);
    const QList<QUuid> folders = onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); });
    ASSERT_EQ(folders.size(), 1);
    const std::optional<TWFolderRecord> record = m_core->stagedFolder(folders[0]);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->displayName, QStringLiteral("Trip"));
    EXPECT_EQ(record->deviceID, m_store->deviceUUID()->toString(QUuid::WithoutBraces).toUpper());
    // No file facts are installed in this test, so the folder is declared with -1 in place of a
    // number of photos.
    EXPECT_EQ(record->photoCount, -1);
    EXPECT_EQ(takeReports(), (QList<QPair<qint64, std::optional<QString>>> { { 2, std::nullopt } }));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced, QStringList { QStringLiteral("Trip +2 ~0 →0 xmp0 -0") });

    // Nothing new: announced all the same, no second declaration, the same queue.
    scanAndApply({ a, b });
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }).size(), 1);
    EXPECT_EQ(takeReports().size(), 1);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced.last(), QStringLiteral("Trip +0 ~0 →0 xmp0 -0"));

    // A vanished photo is queued for deletion with its folder.
    ASSERT_TRUE(QFile::remove(b));
    // The listing leaves b.jpg out and the file is gone from disk, so its row is deleted. The
    // queued pair carries the asset first and its folder second, because the row that linked them
    // no longer exists.
    scanAndApply({ a });
    const auto deletions = onQueue<QList<QPair<QUuid, QUuid>>>([&] { return m_core->deleteOutbox(); });
    ASSERT_EQ(deletions.size(), 1);
    EXPECT_EQ(deletions[0].first, queued[1]);
    EXPECT_EQ(deletions[0].second, folders[0]);
    NotificationCenter::defaultCenter().removeObserver(token);
}

// A folder made inside a shared folder sends its records to the share at once, not at the next
// start of the engines.
TEST_F(LibrarySyncCoreTest, AFolderBornInsideASharedFolderIsRoutedToItsZone)
{
    scanAndApply({ write(QStringLiteral("a.jpg"), "aaaa") });
    const QUuid trip = (*m_store->folderForMacPath(m_folder))->folderID;
    const QString zone = TWSchema::makeSharedZoneName(trip);
    // The shared zone is set in two places, the stored row and the engine's own map. The new
    // subfolder must get it in both: with the row alone, its records would go to the main zone
    // until the map was built again.
    ASSERT_TRUE(m_store->setFolderZone(zone, trip));
    m_core->engine().setSharedZoneFolders({ { trip, zone } });

    const QString day = m_folder + QStringLiteral("/Day 2");
    ASSERT_TRUE(QDir().mkpath(day));
    QFile photo(day + QStringLiteral("/b.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write("bbbb");
    // Closed before the scan, or the four bytes could still sit in the file object's buffer and
    // the scan would read an empty photo.
    photo.close();
    // scanAndApply is bound to the Trip folder, so the subfolder is scanned and applied by hand in
    // the same two steps.
    const LibraryScanner::ScanResult result = m_scanner->scanFolder(day, { photo.fileName() }, false, nullptr);
    m_core->queue().sync([&] { m_core->applyScanDelta(result, day); });
    const auto row = m_store->folderForMacPath(day);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->zoneName, zone);
    EXPECT_EQ(m_core->engine().zoneIDFor((*row)->folderID).zoneName, zone);
}

TEST_F(LibrarySyncCoreTest, CancelledScansAreSilentAndFailuresAreReported)
{
    m_core->queue().sync([&] {
        // A cancellation is a failed result like the disk error below, told apart by its flag. It
        // must not reach the user as an error, so it gives no report at all, while the other
        // failure reports an empty queue with its text.
        m_core->applyScanDelta(makeUnexpected(LibraryScanner::ScanError::cancellation()), m_folder);
    });
    EXPECT_TRUE(takeReports().isEmpty());
    m_core->queue().sync([&] {
        m_core->applyScanDelta(makeUnexpected(LibraryScanner::ScanError { false, QStringLiteral("disk I/O error") }), m_folder);
    });
    EXPECT_EQ(takeReports(), (QList<QPair<qint64, std::optional<QString>>> { { 0, QStringLiteral("disk I/O error") } }));

    // An unreachable folder writes nothing.
    m_core->queue().sync([&] {
        // An unavailable root is a successful scan without content. It still reports the queue
        // once, but must not create a folder row from the empty delta.
        ScanDelta unreachable;
        unreachable.rootUnavailable = true;
        m_core->applyScanDelta(unreachable, m_folder);
    });
    EXPECT_EQ(takeReports().size(), 1);
    EXPECT_TRUE(m_store->allFolders()->isEmpty());
}

TEST_F(LibrarySyncCoreTest, QueuesKeepEachPhotoOnceAndTheReportCountsTheLargerOfQueueAndStore)
{
    const QUuid one = QUuid::createUuid(), two = QUuid::createUuid(), three = QUuid::createUuid();
    m_core->queue().sync([&] {
        // IDs that are already queued are skipped and keep their first place: one, two, one,
        // three, two becomes one, two, three.
        for (const QUuid &id : { one, two, one, three, two })
            m_core->enqueueAsset(id);
        m_core->enqueueHistory(one);
        m_core->enqueueHistory(one);
    });
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->outbox(); }), (QList<QUuid> { one, two, three }));
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->historyOutbox(); }), QList<QUuid> { one });

    for (int staged = 0; staged < 5; ++staged)
        m_core->staging().putAsset(QUuid::createUuid(), TWAssetRecord());
    // Three queued photos and five staged records make 8; the queued history is not counted. A
    // stored count of 12 is larger and wins, whereas 4 is smaller and the report says 8.
    for (const auto &[durable, expected] : { std::pair { 12, 12 }, std::pair { 4, 8 } }) {
        m_core->setDurablePending(durable);
        m_core->queue().sync([&] { m_core->reportQueue(); });
        const auto reports = takeReports();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].first, expected) << "durable " << durable;
    }

    // Stopping empties the photo queue and keeps the histories.
    m_core->stop();
    EXPECT_TRUE(onQueue<QList<QUuid>>([&] { return m_core->outbox(); }).isEmpty());
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->historyOutbox(); }), QList<QUuid> { one });
}

// Notes from the disk are gathered for a moment; a sidecar's note realigns its photo's row once.
TEST_F(LibrarySyncCoreTest, DiskNotesRealignTheRowsOfTouchedPhotos)
{
    const QString photo = write(QStringLiteral("a.jpg"), "aaaa");
    scanAndApply({ photo });
    const QUuid id = onQueue<QList<QUuid>>([&] { return m_core->outbox(); }).value(0);
    // Stopping empties the photo queue and the row is marked as sent, so whatever turns up later
    // comes from the disk notes. The reports of the first scan are thrown away for the same
    // reason: the wait below ends at the first report it finds.
    m_core->stop();
    AssetRow sent = **m_store->asset(id);
    sent.pendingMask = 0;
    ASSERT_TRUE(m_store->upsertAsset(sent).has_value());
    takeReports();

    m_core->setDiskNoteDelayForTesting(std::chrono::milliseconds(50));
    const QString sidecar = write(QStringLiteral("a.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    // The sidecar and its photo are noted within the same 50 ms and lead to the same row, which
    // must be queued once and not twice.
    m_core->noteDiskChange(sidecar);
    m_core->noteDiskChange(photo);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return !takeReports().isEmpty(); }));
    const AssetRow realigned = **m_store->asset(id);
    // 11 is 8 | 2 | 1, the mask of a changed sidecar; bit 4 is missing because the photo's own
    // content stayed the same.
    EXPECT_EQ(realigned.pendingMask, 11);
    EXPECT_FALSE(realigned.xmpDigest.isEmpty());
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->outbox(); }), QList<QUuid> { id });

    // Nothing changed since: the row stays as it is.
    EXPECT_FALSE(onQueue<bool>([&] { return m_core->realignRow(realigned, photo); }));
}

// Another program renames one photo and deletes another in a folder of the library that nobody
// browses now: the rename and the deletion reach the library without the folder being opened
// again. A sidecar saved in place reads nothing again.
TEST_F(LibrarySyncCoreTest, RenamesAndDeletionsByAnotherProgramReachTheLibraryWithoutBrowsing)
{
    // The lister belongs to the class and not to this core, so it is cleared at the end of the
    // test. It returns images alone, sorted by name, so a sidecar does not appear in a folder's
    // listing.
    LibrarySyncCore::setFolderImageLister([](const QString &folder) {
        QStringList images;
        for (const QString &name : QDir(folder).entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name))
            images.append(folder + QLatin1Char('/') + name);
        return images;
    });
    m_core->setDiskNoteDelayForTesting(std::chrono::milliseconds(50));
    const QString a = write(QStringLiteral("a.jpg"), "aaaa");
    const QString b = write(QStringLiteral("b.jpg"), "bbbbbb");
    scanAndApply({ a, b });
    const QList<QUuid> ids = onQueue<QList<QUuid>>([&] { return m_core->outbox(); });
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(m_core->watchedFolderCountForTesting(), 1);
    const QString folder = QFileInfo(m_folder).canonicalFilePath();
    write(QStringLiteral("a.xmp"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    // The folder now holds a new sidecar, but the listing compared with the rows consists of the
    // two photos, as before. Saving a sidecar therefore does not set off another scan of the
    // folder.
    EXPECT_FALSE(onQueue<bool>([&] { return m_core->folderListingDiffers(folder, { folder + QStringLiteral("/a.jpg"), folder + QStringLiteral("/b.jpg") }); }));

    ASSERT_TRUE(QFile::rename(a, m_folder + QStringLiteral("/a renamed.jpg")));
    ASSERT_TRUE(QFile::rename(m_folder + QStringLiteral("/a.xmp"), m_folder + QStringLiteral("/a renamed.xmp")));
    ASSERT_TRUE(QFile::remove(b));
    // Both changes have to arrive: the renamed photo keeps its ID under the new path, and the
    // query for the deleted one succeeds without finding a row. A failed query does not pass for a
    // deletion.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        const auto renamed = m_store->asset(ids[0]);
        const auto deleted = m_store->asset(ids[1]);
        return renamed && *renamed && (*renamed)->relativePath == u"a renamed.jpg" && deleted && !*deleted;
    }));
    const auto deletions = onQueue<QList<QPair<QUuid, QUuid>>>([&] { return m_core->deleteOutbox(); });
    // A single deletion shows that the rename was not taken for a photo deleted and another one
    // added, which would have queued the old asset as well.
    ASSERT_EQ(deletions.size(), 1);
    EXPECT_EQ(deletions[0].first, ids[1]);
    LibrarySyncCore::setFolderImageLister({});
}

// A sidecar's note reaches the images it belongs to: the one it names, or every image sharing its
// base name (a raw file and its JPEG).
TEST_F(LibrarySyncCoreTest, ASidecarNoteFindsItsImages)
{
    // IMG_10.JPG begins with IMG_1 but has another base name, so a comparison by prefix would
    // wrongly return it. In b.JPG.xmp, what stands before .xmp is the full name of one image,
    // which is returned alone.
    for (const char *name : { "IMG_1.CR2", "IMG_1.JPG", "IMG_10.JPG", "b.JPG", "b.JPG.xmp", "IMG_1.xmp" })
        write(QString::fromLatin1(name), "x");
    const auto inFolder = [&](const QStringList &names) {
        QSet<QString> paths;
        for (const QString &name : names)
            paths.insert(m_folder + QLatin1Char('/') + name);
        return paths;
    };
    EXPECT_EQ(LibrarySyncCore::photosOfSidecar(m_folder + QStringLiteral("/IMG_1.xmp")),
        inFolder({ QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.JPG") }));
    EXPECT_EQ(LibrarySyncCore::photosOfSidecar(m_folder + QStringLiteral("/b.JPG.xmp")), inFolder({ QStringLiteral("b.JPG") }));
    EXPECT_TRUE(LibrarySyncCore::photosOfSidecar(m_folder + QStringLiteral("/gone.xmp")).isEmpty());
}

// After a sign-out the emptied store makes a new device UUID; the core must not keep the old one,
// or this computer's own records would look foreign.
TEST_F(LibrarySyncCoreTest, SignOutForgetsTheCachedDeviceID)
{
    const auto before = onQueue<std::optional<QString>>([&] { return m_core->deviceID(); });
    ASSERT_TRUE(before.has_value());
    // The ID has been read once before, so the core may hold it. The store is emptied first and
    // the sign-out is announced after that; in the opposite order, the core could read the old ID
    // again and keep it.
    ASSERT_TRUE(m_store->resetAll().has_value());
    m_core->engine().onAccountSignedOut();
    const auto after = onQueue<std::optional<QString>>([&] { return m_core->deviceID(); });
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, *before);
    EXPECT_EQ(*after, m_store->deviceUUID()->toString(QUuid::WithoutBraces).toUpper());
}

// At start the store's pending rows come back into the queues by what they still need; the
// proxy backfill runs once per build and leaves shared folders alone.
TEST_F(LibrarySyncCoreTest, RecoveryRefillsTheQueuesFromTheStore)
{
    // With this flag set, the start does not declare every folder for its identity, and the folder
    // queue shows just what the pending rows ask for.
    Defaults::shared().setValue(QStringLiteral("TWDeviceIdentityBackfilled"), true);
    TWSyncStoreLite::FolderRow mine { QUuid::createUuid(), QStringLiteral("/photos/a"), QStringLiteral("Disk/a"),
        QStringLiteral("Disk"), QStringLiteral("TarnwickLibrary") };
    TWSyncStoreLite::FolderRow shared { QUuid::createUuid(), QStringLiteral("/photos/s"), QStringLiteral("Disk/s"),
        QStringLiteral("Disk"), QStringLiteral("shared-") + QUuid::createUuid().toString(QUuid::WithoutBraces) };
    ASSERT_TRUE(m_store->withLite<void>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
        if (auto done = lite.upsertFolder(mine); !done)
            return done;
        return lite.upsertFolder(shared);
    }));
    struct Case {
        qint64 mask;
        const char *goesTo; // "outbox", "search", "settled"
    };
    // Bit 8 alone is settled without sending and becomes 0. Bit 16 alone goes to the search queue,
    // but 17 = 16 | 1 goes with the photos because more than the search is waiting. The last row,
    // with nothing pending, is put in the shared folder.
    const QList<Case> cases { { 8, "settled" }, { 16, "search" }, { 17, "outbox" }, { 4, "outbox" }, { 0, "none" } };
    QList<QUuid> ids;
    for (qsizetype index = 0; index < cases.size(); ++index) {
        AssetRow row;
        row.assetID = QUuid::createUuid();
        row.folderID = index == 4 ? shared.folderID : mine.folderID;
        row.rootPath = index == 4 ? shared.macPath : mine.macPath;
        row.relativePath = QStringLiteral("%1.jpg").arg(index);
        row.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1000 + index, Qt::UTC);
        row.pendingMask = cases[index].mask;
        ASSERT_TRUE(m_store->upsertAsset(row).has_value());
        ids.append(row.assetID);
    }

    // Recovery runs on the core's queue and may leave writes on the store's. Waiting for them in
    // this order means that writes handed over by the core are finished before the rows are read.
    const auto recoverNow = [&] {
        m_core->start();
        m_core->queue().sync([] {});
        m_store->queue().sync([] {});
    };
    // The marker names the current build, which keeps the proxy backfill out of the first
    // recovery; otherwise bit 4 would blur where the rows go.
    Defaults::shared().setValue(QStringLiteral("TWProxyBackfilledBuild"), LibrarySyncCore::buildNumber());
    recoverNow();
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->outbox(); }), (QList<QUuid> { ids[2], ids[3] }));
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->searchOutbox(); }), QList<QUuid> { ids[1] });
    // The shared folder has no pending row and is not declared, while the main one is declared
    // once for its several waiting photos.
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }), QList<QUuid> { mine.folderID });
    EXPECT_EQ((*m_store->asset(ids[0]))->pendingMask, 0) << "the sidecar bit alone is settled";

    // A new build: every row of the main zone without a sent proxy gains bit 4, once.
    Defaults::shared().setValue(QStringLiteral("TWProxyBackfilledBuild"), QStringLiteral("older"));
    m_core->stop();
    recoverNow();
    // The row settled at 0 gains the proxy bit and becomes 4; the one at 17 becomes 17 | 4 = 21
    // and keeps what it was already waiting for.
    EXPECT_EQ((*m_store->asset(ids[0]))->pendingMask, 4);
    EXPECT_EQ((*m_store->asset(ids[2]))->pendingMask, 17 | 4);
    EXPECT_EQ((*m_store->asset(ids[4]))->pendingMask, 0) << "a shared folder's photo is not backfilled";
    EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWProxyBackfilledBuild")), LibrarySyncCore::buildNumber());
    AssetRow cleared = **m_store->asset(ids[0]);
    cleared.pendingMask = 0;
    ASSERT_TRUE(m_store->upsertAsset(cleared).has_value());
    // The marker now holds the current build, so the mask just set to 0 stays 0. A backfill
    // repeated at each start would send the same proxies over and over.
    recoverNow();
    EXPECT_EQ((*m_store->asset(ids[0]))->pendingMask, 0);
}

TEST_F(LibrarySyncCoreTest, EveryFolderIsDeclaredOnceWithThisComputersIdentity)
{
    TWSyncStoreLite::FolderRow folder { QUuid::createUuid(), QStringLiteral("/photos/a"), QStringLiteral("Disk/a"),
        QStringLiteral("Disk"), QStringLiteral("TarnwickLibrary") };
    ASSERT_TRUE(m_store->withLite<void>([&](TWSyncStoreLite &lite) { return lite.upsertFolder(folder); }));
    // The folder has no photos waiting, so it is the missing identity flag that gets it declared.
    // The flag is set in the same pass, and after the stop has emptied the queue a second start
    // adds nothing.
    m_core->start();
    m_core->queue().sync([] {});
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }), QList<QUuid> { folder.folderID });
    EXPECT_EQ(m_core->stagedFolder(folder.folderID)->deviceName, LibrarySyncCore::deviceName());
    EXPECT_TRUE(Defaults::shared().boolValue(QStringLiteral("TWDeviceIdentityBackfilled")));
    m_core->stop();
    m_core->start();
    m_core->queue().sync([] {});
    EXPECT_TRUE(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }).isEmpty());
}

// A folder's tree joins the library folder by folder, each scanned once: hidden, excluded and
// linked folders stay out, and a folder the library knows is not scanned again.
TEST_F(LibrarySyncCoreTest, ATreeBelowAFolderJoinsTheLibraryOnce)
{
    // Day1 holds one image and Day1/Morning two; .cache is hidden and Private is excluded below,
    // so d.jpg and e.jpg must not appear in the listing or in the store.
    for (const char *file : { "Day1/a.jpg", "Day1/Morning/b.jpg", "Day1/Morning/c.jpg", ".cache/d.jpg", "Private/e.jpg" }) {
        const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile image(path);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write("jpg");
    }
    const QString outside = m_dir.filePath(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, m_folder + QStringLiteral("/Link")));
    LibrarySyncManager::setExcludedFolderPaths({ m_folder + QStringLiteral("/Private") });
    const folderTree::ImageLister jpegs = [](const QString &folder) {
        QStringList images;
        for (const QFileInfo &file : QDir(folder).entryInfoList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name))
            images.append(file.absoluteFilePath());
        return images;
    };

    QStringList listed;
    for (const folderTree::Listing &listing : folderTree::subfolderListings(m_folder, jpegs))
        listed.append(QDir(m_folder).relativeFilePath(listing.folder) + QStringLiteral(":%1").arg(listing.images.size()));
    // The order of the walk is not part of the check. After sorting, "Day1/Morning:2" stands
    // before "Day1:1" because a slash sorts before a colon.
    listed.sort();
    EXPECT_EQ(listed, (QStringList { QStringLiteral("Day1/Morning:2"), QStringLiteral("Day1:1") }));

    // An empty list is the expected result, so the variable starts with a text of its own;
    // otherwise the wait could not tell a finished enrolment from one that has not begun.
    QStringList late { QStringLiteral("not run") };
    // The enrolment runs on its own thread while this one pumps the main queue, so work handed to
    // the main queue can run in the meantime instead of waiting for the test to end.
    std::thread enrolling([&] { late = folderTree::enrollUnlistedSubfolders(*m_core, m_folder, jpegs); });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return late != QStringList { QStringLiteral("not run") }; }));
    enrolling.join();
    EXPECT_TRUE(late.isEmpty());
    const auto folders = m_store->allFolders();
    ASSERT_TRUE(folders);
    QStringList stored;
    for (const TWSyncStoreLite::FolderRow &row : *folders)
        stored.append(QDir(m_folder).relativeFilePath(row.macPath));
    stored.sort();
    EXPECT_EQ(stored, (QStringList { QStringLiteral("Day1"), QStringLiteral("Day1/Morning") }));
    qint64 assets = 0;
    for (const TWSyncStoreLite::FolderRow &row : *folders)
        assets += m_store->assetsInFolder(row.folderID).value_or(QList<AssetRow>()).size();
    // One photo from Day1 and two from Day1/Morning; a folder scanned together with its subfolders
    // would raise the count.
    EXPECT_EQ(assets, 3);
    LibrarySyncManager::setExcludedFolderPaths({});
}

// The mosaics stored before folders sent them go up once, with their counts; every launch asks each
// library folder's mosaic to be composed again.
TEST_F(LibrarySyncCoreTest, StoredMosaicsAreStagedOnceAndEveryFolderRefreshedAtEachLaunch)
{
    // Gives a mosaic path for whatever folder is asked about, whether or not the file exists. Only
    // a.png is created, so folder b has a path that leads nowhere and must not be declared.
    struct Mosaics : AssetFileFacts {
        QString folder;
        std::optional<QString> folderMosaic(const QString &path) const override
        {
            return QDir(folder).filePath(QFileInfo(path).fileName() + QStringLiteral(".png"));
        }
        std::optional<std::pair<qint64, qint64>> folderCounts(const QString &) const override { return std::pair<qint64, qint64>(3, 300); }
    };
    auto mosaics = std::make_shared<Mosaics>();
    mosaics->folder = m_dir.filePath(QStringLiteral("previews"));
    ASSERT_TRUE(QDir().mkpath(mosaics->folder));
    QFile png(QDir(mosaics->folder).filePath(QStringLiteral("a.png")));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("\x89PNG");
    png.close();
    LibrarySyncCore::setFileFacts(mosaics);
    // The refresher may be called away from the test's thread, so the list is guarded wherever it
    // is read or written.
    std::mutex refreshedLock;
    QStringList refreshed;
    LibrarySyncCore::setFolderPreviewRefresher([&](const QString &folder) {
        std::lock_guard lock(refreshedLock);
        refreshed.append(folder);
    });
    // The identity backfill would declare both folders; with it marked as done, the one folder in
    // the queue is there for its mosaic.
    Defaults::shared().setValue(QStringLiteral("TWDeviceIdentityBackfilled"), true);
    const TWSyncStoreLite::FolderRow withMosaic { QUuid::createUuid(), m_dir.filePath(QStringLiteral("a")), QStringLiteral("Disk/a"),
        QStringLiteral("Disk"), QStringLiteral("TarnwickLibrary") };
    const TWSyncStoreLite::FolderRow without { QUuid::createUuid(), m_dir.filePath(QStringLiteral("b")), QStringLiteral("Disk/b"),
        QStringLiteral("Disk"), QStringLiteral("TarnwickLibrary") };
    ASSERT_TRUE(m_store->withLite<void>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
        if (auto done = lite.upsertFolder(withMosaic); !done)
            return done;
        return lite.upsertFolder(without);
    }));

    m_core->start();
    m_core->queue().sync([] {});
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }), QList<QUuid> { withMosaic.folderID });
    const auto staged = m_core->stagedFolder(withMosaic.folderID);
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(staged->thumbnail.has_value());
    EXPECT_TRUE(QFileInfo::exists(staged->thumbnail->fileURL.value_or(QString())));
    EXPECT_EQ(staged->photoCount, 3);
    EXPECT_EQ(staged->totalBytes, 300);
    EXPECT_TRUE(Defaults::shared().boolValue(QStringLiteral("TWFolderPreviewBackfilled")));
    {
        std::lock_guard lock(refreshedLock);
        // Two folders at the first launch and the same two at the second make 4, as the list is
        // not emptied in between.
        EXPECT_EQ(refreshed.size(), 2);
        EXPECT_TRUE(refreshed.contains(withMosaic.macPath) && refreshed.contains(without.macPath));
    }

    m_core->stop();
    m_core->start();
    m_core->queue().sync([] {});
    EXPECT_TRUE(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }).isEmpty()) << "restaged once only";
    {
        std::lock_guard lock(refreshedLock);
        EXPECT_EQ(refreshed.size(), 4) << "refreshed at every launch";
    }
    // The hooks are cleared after the core's queue has run dry: the refresher writes into locals
    // of this test and must not be called once they are gone.
    m_core->queue().sync([] {});
    LibrarySyncCore::setFolderPreviewRefresher({});
    LibrarySyncCore::setFileFacts(nullptr);
}

// A folder declared again (a scan that found a new photo, the queues refilled when the engines
// start again after a stop emptied them) goes up with its mosaic and counts, not without them, and
// a folder whose mosaic was composed before its first scan takes the mosaic with that scan.
TEST_F(LibrarySyncCoreTest, AFolderDeclaredAgainKeepsItsMosaic)
{
    // Returns the same file and counts for whatever folder is asked about. The counts are fixed at
    // 2 photos and 200 bytes, unlike the few bytes the test writes, so the figures staged later
    // can be traced to here and not to the scan.
    struct Mosaic : AssetFileFacts {
        QString file;
        std::optional<QString> folderMosaic(const QString &) const override { return file; }
        std::optional<std::pair<qint64, qint64>> folderCounts(const QString &) const override { return std::pair<qint64, qint64>(2, 200); }
    };
    auto mosaic = std::make_shared<Mosaic>();
    mosaic->file = m_dir.filePath(QStringLiteral("Trip.png"));
    QFile png(mosaic->file);
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("\x89PNG");
    png.close();
    LibrarySyncCore::setFileFacts(mosaic);
    // All three backfills are marked as done, so a declaration in this test comes from a scan,
    // from the mosaic queued by hand or from the refilled queues.
    for (const char *key : { "TWDeviceIdentityBackfilled", "TWFolderPreviewBackfilled" })
        Defaults::shared().setValue(QString::fromLatin1(key), true);
    Defaults::shared().setValue(QStringLiteral("TWProxyBackfilledBuild"), LibrarySyncCore::buildNumber());
    // A staged thumbnail alone is not enough: its file has to exist as well, since the record
    // holds a path and not the image itself.
    const auto stagedMosaic = [&](const QUuid &folder) {
        const auto staged = m_core->stagedFolder(folder);
        return staged && staged->thumbnail && QFileInfo::exists(staged->thumbnail->fileURL.value_or(QString()));
    };

    scanAndApply({ write(QStringLiteral("a.jpg"), "aaaa") });
    const QList<QUuid> folders = onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); });
    ASSERT_EQ(folders.size(), 1);
    const QUuid trip = folders[0];
    EXPECT_TRUE(stagedMosaic(trip)) << "the mosaic composed before the first scan";

    m_core->queue().sync([&] { m_core->sender().queueFolderMosaic(m_folder); });
    ASSERT_TRUE(stagedMosaic(trip));
    scanAndApply({ m_folder + QStringLiteral("/a.jpg"), write(QStringLiteral("b.jpg"), "bbbb") });
    ASSERT_TRUE(stagedMosaic(trip)) << "a rescan declared the folder without its mosaic";
    EXPECT_EQ(m_core->stagedFolder(trip)->photoCount, 2);
    EXPECT_EQ(m_core->stagedFolder(trip)->totalBytes, 200);

    // The engines stop (a zone migration, the server away) and the queues are refilled from the store.
    m_core->stop();
    // The stop may leave work on the core's queue; once that has run, the staged record is gone
    // and the later one must have been built afresh.
    m_core->queue().sync([] {});
    ASSERT_FALSE(m_core->stagedFolder(trip));
    // With the source file removed, the refilled queues can take the mosaic from nowhere but the
    // copy the core kept when it was first staged.
    ASSERT_TRUE(QFile::remove(mosaic->file)) << "the kept copy is what goes up";
    m_core->start();
    m_core->queue().sync([] {});
    EXPECT_EQ(onQueue<QList<QUuid>>([&] { return m_core->folderOutbox(); }), QList<QUuid> { trip });
    EXPECT_TRUE(stagedMosaic(trip)) << "the refilled queues declared the folder without its mosaic";
    LibrarySyncCore::setFileFacts(nullptr);
}

// The estimate weighs each size sent with the bytes the library took; a size sent before those were
// kept, with its cached level file here; sizes known neither way, and previews (not kept after
// their upload), are counted, never given a size; what is still to send is what the rows wait
// for, not every size a photo could have.
TEST_F(LibrarySyncCoreTest, StorageEstimateWeighsOnlyWhatIsMeasured)
{
    const SyncStorageEstimate empty = m_core->computeStorageEstimate();
    EXPECT_EQ(empty.assets, 0);
    EXPECT_EQ(empty.predictedCloudBytes, 0);

    TWSyncStoreLite::FolderRow folder { QUuid::createUuid(), QStringLiteral("/photos/a"), QStringLiteral("Disk/a"),
        QStringLiteral("Disk"), QStringLiteral("TarnwickLibrary") };
    ASSERT_TRUE(m_store->withLite<void>([&](TWSyncStoreLite &lite) { return lite.upsertFolder(folder); }));
    // The upload marks are set to the file's own date, which counts as sent for the current
    // version. Sent sizes that are not given stay 0, meaning that no bytes were kept for that
    // level.
    const auto addRow = [&](const QString &name, qint64 bytes, bool thumb, qint64 tiers, bool proxy, qint64 pending,
                            std::array<qint64, 4> sent = {}) {
        AssetRow row;
        row.thumbTierBytes = sent;
        row.assetID = QUuid::createUuid();
        row.folderID = folder.folderID;
        row.rootPath = folder.macPath;
        row.relativePath = name;
        row.byteSize = bytes;
        row.fileModifiedAt = QDateTime::currentDateTimeUtc();
        if (thumb)
            row.thumbUploadedForMtime = row.fileModifiedAt;
        row.thumbTiersUploaded = tiers;
        if (proxy)
            row.proxyUploadedForMtime = row.fileModifiedAt;
        row.pendingMask = pending;
        ASSERT_TRUE(m_store->upsertAsset(row).has_value());
    };
    using Pending = TWSyncStoreLite::Pending;
    addRow(QStringLiteral("cached.jpg"), 1000, true, 0, true, 0); // tier set 0 counts as 512 px
    addRow(QStringLiteral("bare.jpg"), 2000, false, 0, true, 0); // a proxy but no thumbnail
    addRow(QStringLiteral("evicted.jpg"), 3000, true, 1 | 2, false, 0); // its levels left the cache
    addRow(QStringLiteral("waiting.jpg"), 4000, false, 0, false, Pending::thumbnails | Pending::proxy);
    addRow(QStringLiteral("uncached.jpg"), 5000, false, 0, false, Pending::thumbnails);
    // Its levels were made again since the upload: the library holds what was sent.
    addRow(QStringLiteral("recached.jpg"), 6000, true, 2 | 4, false, 0, { 0, 700, 900, 0 });
    // Stands in for the level cache, with one size for each tier bit in the order 1, 2, 4, 8; a 0
    // means that the level is not there. The photos need not exist, since sizes come from the rows
    // and from here.
    LibrarySyncCore::setLevelSizeProvider([](const QString &image) {
        if (image.endsWith(QLatin1String("cached.jpg")) && !image.endsWith(QLatin1String("uncached.jpg")))
            return LibrarySyncCore::LevelSizes { 10, 20, 0, 40 };
        if (image.endsWith(QLatin1String("waiting.jpg")))
            return LibrarySyncCore::LevelSizes { 100, 200, 300, 0 };
        if (image.endsWith(QLatin1String("recached.jpg")))
            return LibrarySyncCore::LevelSizes { 1, 2, 3, 4 };
        return LibrarySyncCore::LevelSizes {};
    });
    const SyncStorageEstimate estimate = m_core->computeStorageEstimate();
    LibrarySyncCore::setLevelSizeProvider({});
    EXPECT_EQ(estimate.folders, 1);
    EXPECT_EQ(estimate.assets, 6);
    EXPECT_EQ(estimate.originalsBytes, 21000);
    EXPECT_EQ(estimate.uploadedThumbs, 3);
    // One for cached.jpg, whose set of 0 counts as a single level, two for evicted.jpg and two for
    // recached.jpg. The two of evicted.jpg have neither kept bytes nor a cached file and make up
    // the unmeasured ones.
    EXPECT_EQ(estimate.uploadedTiers, 5);
    EXPECT_EQ(estimate.unmeasuredTiers, 2);
    EXPECT_EQ(estimate.measuredHereTiers, 1) << "the size sent before its bytes were kept";
    EXPECT_EQ(estimate.uploadedProxies, 2);
    // A waiting preview is counted but adds no bytes to the prediction below.
    EXPECT_EQ(estimate.pendingProxies, 1);
    EXPECT_EQ(estimate.estimatedCloudBytes, 20 + 700 + 900) << "as sent, else as cached here";
    // The sent levels make 20 + 700 + 900 = 1620; the three cached levels of waiting.jpg add 600,
    // which gives 2220. The photo uncached.jpg waits for thumbnails too, but without a known size
    // it adds nothing.
    EXPECT_EQ(estimate.predictedCloudBytes, 20 + 700 + 900 + 100 + 200 + 300) << "what waits, as cached";
}

// What the Cloud tab shows under "Download ↓": only received records that changed something here;
// a batch of this computer's own saves coming back is in step and says nothing.
TEST(LibrarySyncCoreReceived, ABatchIsDescribedByWhatItChangedHere)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000);
    // The report's fields are the photos updated, those kept as they are here, and the paths
    // written. Folders are counted by the parent of the paths: Trip twice gives its name, Trip and
    // Home give "2 folders", and no path gives an empty name. A count of 0 is left out of the
    // text, and a report of zeros describes nothing.
    const struct {
        const char *name;
        XMPSyncApplier::BatchReport report;
        std::optional<SyncReceived> described;
    } cases[] = {
        { "echoes of our own saves, or records that changed nothing", { 0, 0, {} }, std::nullopt },
        { "one folder", { 2, 0, { QStringLiteral("/Photos/Trip/a.jpg"), QStringLiteral("/Photos/Trip/b.jpg") } },
            SyncReceived { QStringLiteral("Trip"), QStringLiteral("2 updated"), at } },
        { "two folders", { 2, 1, { QStringLiteral("/Photos/Trip/a.jpg"), QStringLiteral("/Photos/Home/b.jpg") } },
            SyncReceived { QStringLiteral("2 folders"), QStringLiteral("2 updated · 1 kept local"), at } },
        { "nothing written", { 0, 1, {} }, SyncReceived { QString(), QStringLiteral("1 kept local"), at } },
    };
    for (const auto &one : cases)
        EXPECT_EQ(LibrarySyncCore::describeReceived(one.report, at), one.described) << one.name;
}
