#include "sync/LibrarySyncManager.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudAccountNotifier.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/AppPaths.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"
#include "utils/FileMonitor.h"
#include "support/MainQueuePump.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

using namespace fq;

namespace {

const QString enabledKey = QStringLiteral("TWLibrarySyncEnabled");
const QString pausedKey = QStringLiteral("TWLibrarySyncPaused");
const QString excludedKey = QStringLiteral("TWLibrarySyncExcludedFolders");
// Sync on with nothing waiting, before the engines completed a round: not yet "synced".
const SyncStatus beforeARound = SyncStatus::scanning(QStringLiteral("the cloud library"));

class LibrarySyncManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        AppPaths::setRootForTesting(m_dir.path());
        SyncStore::shared().moveForTesting(SyncStore::libraryDatabasePath());
        // The switch's machinery, as it works once library sync exists.
        LibrarySyncManager::setAvailableForTesting(true);
        LibrarySyncManager::shared().resetForTesting();
        LibrarySyncManager::shared().recordEnrollmentsForTesting(true);
    }
    void TearDown() override
    {
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(0));
        LibrarySyncManager::setAvailableForTesting(true);
        LibrarySyncManager::shared().resetForTesting();
        AppPaths::setRootForTesting(test::testHomePath());
        SyncStore::shared().moveForTesting(SyncStore::libraryDatabasePath());
        Defaults::setStoreForTesting(test::testHomePath() + QStringLiteral("/defaults.conf"));
    }

    QTemporaryDir m_dir;
};

} // namespace

// Until library sync exists nothing takes an enrolled folder: a switch stored on (by an earlier
// version, or by hand) reads as off, no scan is queued and the status says sync is off.
TEST_F(LibrarySyncManagerTest, WithoutLibrarySyncTheSwitchStaysOff)
{
    LibrarySyncManager::setAvailableForTesting(false);
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    ASSERT_TRUE(LibrarySyncManager::unavailableReason());
    Defaults::shared().setValue(enabledKey, true);
    sync.resetForTesting();
    EXPECT_FALSE(LibrarySyncManager::isSyncEnabled());
    EXPECT_EQ(sync.status(), SyncStatus::disabled());
    EXPECT_FALSE(sync.core().isRunning());
    for (int scan = 0; scan < 3; ++scan)
        sync.enrollFolder(QStringLiteral("/photos/2024"), { QStringLiteral("/photos/2024/a.jpg") });
    EXPECT_TRUE(sync.takeEnrollmentsForTesting().empty());
    EXPECT_EQ(sync.status(), SyncStatus::disabled());
}

// An enrolled folder also has its preview mosaic refreshed, so that every library folder sends one;
// a folder that is not enrolled is left alone.
TEST_F(LibrarySyncManagerTest, EnrolsOnlyWhenOnAndNotExcluded)
{
    QStringList refreshed;
    LibrarySyncCore::setFolderPreviewRefresher([&](const QString &folder) { refreshed.append(folder); });
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    sync.enrollFolder(QStringLiteral("/photos/2024"), {});
    EXPECT_TRUE(sync.takeEnrollmentsForTesting().empty()) << "a missing switch means off";

    Defaults::shared().setValue(enabledKey, true);
    LibrarySyncManager::setExcludedFolderPaths({ QStringLiteral("/photos/private/") });
    sync.enrollFolder(QStringLiteral("/photos/2024"), { QStringLiteral("/photos/2024/a.jpg") });
    sync.enrollFolder(QStringLiteral("/photos/private/x"), {});
    sync.enrollFolder(QStringLiteral("/photos/privateer"), {});
    sync.enrollFolder(AppPaths::applicationSupport() + QStringLiteral("/Shared/Anna/Trip"), {});
    auto pending = sync.takeEnrollmentsForTesting();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].folderURL, QStringLiteral("/photos/2024"));
    EXPECT_EQ(pending[0].imageURLs, QStringList { QStringLiteral("/photos/2024/a.jpg") });
    EXPECT_EQ(pending[1].folderURL, QStringLiteral("/photos/privateer"));
    EXPECT_EQ(refreshed, (QStringList { QStringLiteral("/photos/2024"), QStringLiteral("/photos/privateer") }));

    Defaults::shared().setValue(enabledKey, false);
    sync.enrollFolder(QStringLiteral("/photos/2024"), {});
    EXPECT_TRUE(sync.takeEnrollmentsForTesting().empty());
    EXPECT_EQ(refreshed.size(), 2);
    LibrarySyncCore::setFolderPreviewRefresher({});
}

// Nothing but the switch turns sync on: the manager follows the key, whoever writes it.
TEST_F(LibrarySyncManagerTest, StatusFollowsTheSwitchAndThePause)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    EXPECT_FALSE(LibrarySyncManager::isSyncEnabled());
    EXPECT_EQ(sync.status(), SyncStatus::disabled());
    EXPECT_FALSE(sync.core().isRunning());

    Defaults::shared().setValue(enabledKey, true);
    EXPECT_EQ(sync.status(), beforeARound) << "switched on, nothing is synced yet";
    EXPECT_TRUE(sync.core().isRunning());

    sync.pauseUploads();
    EXPECT_EQ(sync.status(), SyncStatus::paused());
    EXPECT_TRUE(Defaults::shared().boolValue(pausedKey));
    sync.resumeUploads();
    EXPECT_EQ(sync.status(), beforeARound);

    // A pause written elsewhere shows too; a scan in progress is left alone.
    Defaults::shared().setValue(pausedKey, true);
    EXPECT_EQ(sync.status(), SyncStatus::paused());
    sync.enrollFolder(QStringLiteral("/photos/2024"), {});
    EXPECT_EQ(sync.status(), SyncStatus::scanning(QStringLiteral("2024")));
    Defaults::shared().setValue(pausedKey, false);
    EXPECT_EQ(sync.status().kind, SyncStatus::Kind::Scanning);
    // The scan's report ends the scanning state (the engines may report their own state too).
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return sync.status() != SyncStatus::scanning(QStringLiteral("2024")); }));
    // An error is no work under way: a pause written elsewhere replaces it.
    sync.setStateForTesting(SyncStatus::error(QStringLiteral("The server did not answer")), sync.accountStatus(),
        sync.lastError(), sync.lastSyncDate());
    Defaults::shared().setValue(pausedKey, true);
    EXPECT_EQ(sync.status(), SyncStatus::paused());
    Defaults::shared().setValue(pausedKey, false);

    Defaults::shared().setValue(enabledKey, false);
    EXPECT_EQ(sync.status(), SyncStatus::disabled());
    EXPECT_FALSE(sync.core().isRunning());
    Defaults::shared().setValue(pausedKey, true);
    Defaults::shared().setValue(enabledKey, true);
    EXPECT_EQ(sync.status(), SyncStatus::paused());
}

TEST_F(LibrarySyncManagerTest, ExcludedFoldersAreAStandardizedSortedJsonList)
{
    EXPECT_TRUE(LibrarySyncManager::excludedFolderPaths().isEmpty());
    Defaults::shared().setValue(excludedKey, QByteArray("not json"));
    EXPECT_TRUE(LibrarySyncManager::excludedFolderPaths().isEmpty());

    LibrarySyncManager::setExcludedFolderPaths({ QStringLiteral("/b/"), QStringLiteral("/a//x"),
        QStringLiteral("/b"), QStringLiteral("/a/x/sub") });
    EXPECT_EQ(Defaults::shared().data(excludedKey), QByteArray(R"(["/a/x","/a/x/sub","/b"])"));
    EXPECT_TRUE(LibrarySyncManager::isExcluded(QStringLiteral("/a/x/deeper")));
    EXPECT_FALSE(LibrarySyncManager::isExcluded(QStringLiteral("/a/xy")));

    // Only the entry equal to the path goes; the subfolder below it stays excluded.
    LibrarySyncManager::includeFolder(QStringLiteral("/a/x/"));
    EXPECT_EQ(LibrarySyncManager::excludedFolderPaths(),
        QStringList({ QStringLiteral("/a/x/sub"), QStringLiteral("/b") }));
}

TEST_F(LibrarySyncManagerTest, StorageEstimateMeasuresTheDatabaseOnTheMainQueue)
{
    ASSERT_TRUE(QDir().mkpath(SyncStore::syncDirectoryURL()));
    QFile database(SyncStore::libraryDatabasePath());
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.write(QByteArray(4096, 'x'));
    database.close();

    std::optional<LibrarySyncManager::StorageEstimate> received;
    bool onMain = false;
    LibrarySyncManager::shared().core().estimateStorage([&](const SyncStorageEstimate &estimate) {
        onMain = DispatchQueue::main().isCurrent();
        received = estimate;
    });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return received.has_value(); }));
    EXPECT_TRUE(onMain);
    SyncStorageEstimate expected;
    expected.localStoreBytes = 4096;
    EXPECT_EQ(*received, expected);
}

TEST_F(LibrarySyncManagerTest, NoAnswerOnceTheCoreIsGone)
{
    std::shared_ptr<LibrarySyncCore> core = LibrarySyncCore::make();
    DispatchQueue queue = core->queue();
    bool called = false;
    // Hold the queue until the core is released, so the queued work finds it gone.
    std::promise<void> release;
    queue.async([future = release.get_future().share()] { future.wait(); });
    core->estimateStorage([&](const SyncStorageEstimate &) { called = true; });
    core.reset();
    release.set_value();
    queue.sync([] { });
    test::pumpMainQueueUntil([&] { return called; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
}

// A sidecar the program sees change on disk (a rating the grid wrote) realigns its photo's row
// while sync is on; with sync off the notice is dropped.
TEST_F(LibrarySyncManagerTest, SidecarsChangedOnDiskRealignTheirPhotos)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    const QString folder = m_dir.filePath(QStringLiteral("Rated"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString photo = QDir(folder).filePath(QStringLiteral("a.jpg"));
    const QString sidecar = QDir(folder).filePath(QStringLiteral("a.xmp"));
    const auto writeManagerFile = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    writeManagerFile(photo, "pixels");
    sync.core().setDiskNoteDelayForTesting(std::chrono::milliseconds(20));
    sync.enrollFolder(folder, { photo });
    std::optional<TWSyncStoreLite::AssetRow> row;
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return (row = sync.core().assetRowForFile(photo)).has_value(); }));
    row->pendingMask = 0;
    ASSERT_TRUE(sync.core().store().upsertAsset(*row));

    Defaults::shared().setValue(enabledKey, false);
    writeManagerFile(sidecar, R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)");
    FileMonitor::shared().notifySubscribers(sidecar);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(200));
    sync.core().queue().sync([] {});
    EXPECT_EQ(sync.core().assetRowForFile(photo)->pendingMask, 0);

    Defaults::shared().setValue(enabledKey, true);
    FileMonitor::shared().notifySubscribers(sidecar);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        return sync.core().assetRowForFile(photo)->pendingMask & TWSyncStoreLite::Pending::sidecar;
    }));
    sync.core().setDiskNoteDelayForTesting(std::chrono::seconds(2));
}

// The engines' activity and the core's queue report become the status the views show.
TEST_F(LibrarySyncManagerTest, ActivityAndQueueReportsBecomeTheStatus)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    using Activity = LibrarySyncManager::Activity;

    // Nothing waits, but no round has completed: none of these is "synced".
    sync.applyQueueReport(0, std::nullopt);
    EXPECT_EQ(sync.status(), beforeARound) << "the queue report of the recovery before any engine ran";
    sync.applyActivity(Activity::sending(0));
    EXPECT_EQ(sync.status(), beforeARound);
    sync.applyActivity(Activity::stopped());
    EXPECT_EQ(sync.status(), beforeARound);

    sync.applyActivity(Activity::sending(4));
    EXPECT_EQ(sync.status(), SyncStatus::uploading(4));
    sync.applyActivity(Activity::failed(QStringLiteral("quota")));
    EXPECT_EQ(sync.status(), SyncStatus::error(QStringLiteral("quota")));
    EXPECT_EQ(sync.lastError(), QStringLiteral("quota"));
    sync.applyActivity(Activity::fetching());
    EXPECT_EQ(sync.lastError(), QStringLiteral("quota")) << "a fetch changes nothing";

    // Engines that have not finished a round yet do not make the status say synced.
    sync.applyActivity(Activity::sending(4));
    sync.applyActivity(Activity::idle(std::nullopt));
    EXPECT_EQ(sync.status(), SyncStatus::uploading(4));

    // Idle: the larger of what is staged and sent, and what the store still has pending.
    for (int staged = 0; staged < 3; ++staged)
        sync.core().staging().putAsset(QUuid::createUuid(), TWAssetRecord());
    sync.core().setDurablePending(10);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    sync.applyActivity(Activity::idle(when));
    EXPECT_EQ(sync.status(), SyncStatus::uploading(10));
    EXPECT_FALSE(sync.lastError().has_value());
    EXPECT_EQ(sync.lastSyncDate(), when);
    sync.core().staging().clearAll();
    sync.core().setDurablePending(0);
    sync.applyActivity(Activity::idle(when));
    EXPECT_EQ(sync.status(), SyncStatus::idle());

    Defaults::shared().setValue(pausedKey, true);
    sync.applyActivity(Activity::idle(when));
    EXPECT_EQ(sync.status(), SyncStatus::paused());
    sync.applyActivity(Activity::sending(2));
    EXPECT_EQ(sync.status(), SyncStatus::uploading(2));
    Defaults::shared().setValue(pausedKey, false);

    // Said in English, naming this program's cloud library.
    sync.applyActivity(Activity::waitingForAccount());
    EXPECT_EQ(sync.status(), SyncStatus::error(QStringLiteral("Sign in to the cloud library in Settings ▸ Cloud Library")));
    EXPECT_EQ(sync.lastError(), QStringLiteral("The cloud library cannot be reached with this computer's account"));

    sync.applyQueueReport(7, std::nullopt);
    EXPECT_EQ(sync.status(), SyncStatus::uploading(7));
    sync.applyQueueReport(0, QStringLiteral("disk I/O error"));
    EXPECT_EQ(sync.status(), SyncStatus::error(QStringLiteral("disk I/O error")));
    sync.applyQueueReport(0, std::nullopt);
    EXPECT_EQ(sync.status(), SyncStatus::idle());

    Defaults::shared().setValue(enabledKey, false);
    sync.applyActivity(Activity::sending(4));
    EXPECT_EQ(sync.status(), SyncStatus::disabled());
    sync.applyQueueReport(3, std::nullopt);
    EXPECT_EQ(sync.status(), SyncStatus::disabled());
}

// Engines just made report idle with the date they knew when made; on a busy computer that report
// comes after their first round's own, and the round stays completed: the status stays synced.
TEST_F(LibrarySyncManagerTest, ALateIdleReportOfTheEnginesStartKeepsTheCompletedRound)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    using Activity = LibrarySyncManager::Activity;
    const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const QDateTime round = earlier.addSecs(60);

    sync.applyActivity(Activity::idle(round));
    ASSERT_EQ(sync.status(), SyncStatus::idle());
    for (const std::optional<QDateTime> &late : { std::optional<QDateTime>(), std::optional<QDateTime>(earlier) }) {
        sync.applyActivity(Activity::idle(late));
        EXPECT_EQ(sync.status(), SyncStatus::idle());
        EXPECT_EQ(sync.lastSyncDate(), round);
    }
}

// Zone migrations nest: the pump stays suspended until the outermost one ends.
TEST_F(LibrarySyncManagerTest, NestedZoneMigrationsResumeOnlyAtTheOutermostEnd)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    sync.suspendForZoneMigration();
    sync.suspendForZoneMigration();
    EXPECT_EQ(sync.status(), SyncStatus::paused());
    EXPECT_TRUE(sync.core().maintenanceSuspended());
    sync.resumeAfterZoneMigration();
    EXPECT_TRUE(sync.core().maintenanceSuspended());
    sync.resumeAfterZoneMigration();
    EXPECT_FALSE(sync.core().maintenanceSuspended());
    // A resume without a suspension still restarts.
    sync.resumeAfterZoneMigration();
    EXPECT_FALSE(sync.core().maintenanceSuspended());
}

// A share or Stop Sharing moves folders between zones while the engines wait: when they start
// again, a moved folder's records already go to the zone it now lives in.
TEST_F(LibrarySyncManagerTest, TheEndOfAZoneMigrationRoutesMovedFoldersToTheirNewZone)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    const TWSyncStoreLite::FolderRow trip { QUuid::createUuid(), QStringLiteral("/photos/Trip"), QStringLiteral("Trip"),
        QStringLiteral("Trip"), TWSchema::mainZoneName };
    ASSERT_TRUE(SyncStore::shared().persistScanDelta(ScanDelta { trip, true, {}, {}, false }));
    SyncEngineController &engine = sync.core().engine();
    engine.setSharedZoneFolders({});

    const QString zone = TWSchema::makeSharedZoneName(trip.folderID);
    sync.suspendForZoneMigration({ SyncEngineController::mainZoneID(), SyncEngineController::mainZoneID() });
    ASSERT_TRUE(SyncStore::shared().setFolderZone(zone, trip.folderID));
    sync.resumeAfterZoneMigration();
    EXPECT_EQ(engine.zoneIDFor(trip.folderID).zoneName, zone);

    // Stop Sharing: back to the main zone, and nothing addresses the deleted share zone.
    sync.suspendForZoneMigration({ engine.zoneIDFor(trip.folderID), SyncEngineController::mainZoneID() });
    ASSERT_TRUE(SyncStore::shared().setFolderZone(TWSchema::mainZoneName, trip.folderID));
    sync.resumeAfterZoneMigration();
    EXPECT_EQ(engine.zoneIDFor(trip.folderID), SyncEngineController::mainZoneID());
}

TEST_F(LibrarySyncManagerTest, TheProxySwitchIsOnUnlessItSaysFalse)
{
    EXPECT_TRUE(LibrarySyncManager::uploadsProxies());
    EXPECT_EQ(LibrarySyncManager::assetWorkMask(), 23);
}

// A sync database that cannot be opened is an error the status shows, never "synced".
TEST_F(LibrarySyncManagerTest, AStoreThatCannotOpenIsAnErrorTheStatusShows)
{
    // Its folder is a file: nothing can be opened below it.
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SyncStore::shared().moveForTesting(blocked + QStringLiteral("/library.sqlite"));
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    QStringList shown;
    const auto connection = QObject::connect(&sync, &LibrarySyncManager::changed, [&] {
        if (sync.status().kind == SyncStatus::Kind::Error)
            shown.append(sync.status().text);
    });
    Defaults::shared().setValue(enabledKey, true);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        return std::any_of(shown.cbegin(), shown.cend(), [](const QString &text) { return text.contains(QStringLiteral("cannot be opened")); });
    })) << shown.join(QLatin1Char('\n')).toStdString();
    QObject::disconnect(connection);
    SyncStore::shared().moveForTesting(SyncStore::libraryDatabasePath());
}

// The account changed while the program runs: the container is opened again, the previous
// library's local state goes (this installation gets a new identity in the new library) and the
// engines start again, without a restart.
TEST_F(LibrarySyncManagerTest, AnAccountChangeReopensTheContainerAndStartsAfresh)
{
    std::atomic<int> reopened = 0;
    LibrarySyncCore::setLibraryContainerReopener([&reopened] { ++reopened; });
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    sync.activate();
    const auto before = SyncStore::shared().deviceUUID();
    ASSERT_TRUE(before.has_value());

    emit CloudAccountNotifier::shared().accountChanged();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return reopened.load() == 1; }));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        const auto after = SyncStore::shared().deviceUUID();
        return after && *after != *before;
    })) << "the emptied store gives this installation a new identity";
    EXPECT_NE(sync.status(), SyncStatus::idle()) << "nothing of the new library is synced yet";
    LibrarySyncCore::setLibraryContainerReopener({});
}

// Whichever way the local state is emptied (the user changed the account, or the engines found
// their state kept for another one), every folder browsed in this run is learned again by the new
// library, not only the last.
TEST_F(LibrarySyncManagerTest, EveryFolderBrowsedThisRunComesBackAfterTheLocalStateIsEmptied)
{
    LibrarySyncCore::setLibraryContainerReopener([] {});
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(enabledKey, true);
    sync.activate();
    QStringList photos;
    for (const QString &name : { QStringLiteral("Trip"), QStringLiteral("Trip/Day 1"), QStringLiteral("Trip/Day 1/Selects") }) {
        const QString folder = m_dir.filePath(name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString photo = QDir(folder).filePath(QStringLiteral("a.jpg"));
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
        file.close();
        sync.enrollFolder(folder, { photo });
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sync.core().assetRowForFile(photo).has_value(); })) << name.toStdString();
        photos.append(photo);
    }

    struct Case {
        const char *how;
        std::function<void()> empty;
    };
    const Case cases[] = {
        { "the account changed", [] { emit CloudAccountNotifier::shared().accountChanged(); } },
        { "the engines found another account", [&] { sync.core().engine().onAccountSignedOut(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        const auto before = SyncStore::shared().deviceUUID();
        ASSERT_TRUE(before.has_value());
        c.empty();
        ASSERT_TRUE(test::pumpMainQueueUntil([&] {
            const auto after = SyncStore::shared().deviceUUID();
            return after && *after != *before;
        })) << "the local state was emptied";
        EXPECT_TRUE(test::pumpMainQueueUntil([&] {
            return std::all_of(photos.cbegin(), photos.cend(), [&](const QString &photo) { return sync.core().assetRowForFile(photo).has_value(); });
        })) << "every browsed folder is in the new library";
    }
    LibrarySyncCore::setLibraryContainerReopener({});
}
