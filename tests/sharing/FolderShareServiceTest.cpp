// Sharing a folder tree on the embedded cloud backend: refusals before any cloud call, the move
// into the share's zone, a resumed move, and sync paused exactly as often as resumed.
#include "sharing/FolderShareService.h"
#include "sharing/FolderShareTestSupport.h"

#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using FolderRow = TWSyncStoreLite::FolderRow;
using ShareErrorKind = FolderShareError::Kind;

// The record name and the look-up email are enough here, since Alice is the only user these tests
// open.
CloudUserIdentity folderShareUser(const char *name, const char *email)
{
    CloudUserIdentity user;
    user.userRecordName = QString::fromUtf8(name);
    user.lookupEmailAddress = QString::fromUtf8(email);
    return user;
}

// Works on the embedded backend with a single user. The tests set up a state in the store and the
// cloud, run share, and then compare three things: the zone marked in the store, the records found
// in the cloud, and the counts and log lines collected by the callbacks.
class FolderShareServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto opened = TWSyncStoreLite::open(m_dir.filePath(QStringLiteral("library.sqlite")));
        ASSERT_TRUE(opened);
        m_store = std::move(*opened);
        auto container = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"),
            folderShareUser("_alice", "alice@example.org"));
        ASSERT_TRUE(container);
        m_container = std::move(*container);
        // addFolder saves its records into this zone, so it has to exist first. It also makes the
        // number of zones 1 before anything is shared.
        ASSERT_TRUE(db().modifyRecordZones({ CloudRecordZone { mainZone } }, {}));
    }

    CloudDatabase &db() { return m_container->privateCloudDatabase(); }

    // Returns the environment and not a finished service, so that a test can add a callback before
    // it builds the service from it.
    FolderShareEnvironment environment()
    {
        FolderShareEnvironment environment;
        environment.privateDatabase = [this] {
            ++m_databaseCalls;
            // A null database is how the service is told that there is no cloud. It affects the
            // service alone: db() still works, so a test can inspect the cloud while m_offline is
            // set.
            return m_offline ? nullptr : &db();
        };
        environment.withStore = [this](const std::function<void(TWSyncStoreLite &)> &body) {
            body(*m_store);
            return true;
        };
        environment.suspendSync = [this](const QList<CloudRecordZoneID> &zones) {
            ++m_suspends;
            // Keeps the zones of the latest pause, so that a test can see that the share's zone
            // was among them.
            m_pausedZones = zones;
        };
        environment.resumeSync = [this] { ++m_resumes; };
        environment.refreshSharedZoneFolders = [this] { ++m_refreshes; };
        environment.applicationFolder = m_dir.filePath(QStringLiteral("support"));
        environment.log = [this](const QString &line) { m_log.append(line); };
        return environment;
    }

    // A synced folder with one photo, its records in the main zone.
    FolderRow addFolder(const QString &path, const QString &zoneName = TWSchema::mainZoneName)
    {
        // The tag goes in with the photo so that a test can check that moving to another zone
        // clears it.
        const auto added = test::addSyncedShareFolder(*m_store, db(), path, QStringLiteral("old-tag"));
        // Another zone is written as a mark in the store only; the records stay in the main zone.
        if (zoneName != TWSchema::mainZoneName) {
            EXPECT_TRUE(m_store->setFolderZone(zoneName, added.row.folderID));
        }
        m_assets.insert(added.row.folderID, added.assetID);
        FolderRow row = added.row;
        // The row was read before the mark was set, so the copy handed back is brought up to date
        // here.
        row.zoneName = zoneName;
        return row;
    }

    // Reads the store afresh, since the rows the tests hold do not change when a folder moves. The
    // folder must exist.
    QString zoneOf(const FolderRow &row) { return (*m_store->folder(row.folderID))->zoneName; }

    const CloudRecordZoneID mainZone { TWSchema::mainZoneName };
    QTemporaryDir m_dir;
    std::unique_ptr<TWSyncStoreLite> m_store;
    std::unique_ptr<CloudContainer> m_container;
    QHash<QUuid, QUuid> m_assets;
    int m_databaseCalls = 0;
    int m_suspends = 0;
    int m_resumes = 0;
    int m_refreshes = 0;
    bool m_offline = false;
    QList<CloudRecordZoneID> m_pausedZones;
    QStringList m_log;
};

TEST_F(FolderShareServiceTest, RefusalsComeBeforeSyncPausesOrTheCloudChangesAnything)
{
    const FolderRow trip = addFolder(QStringLiteral("/Trip"));
    const FolderRow inner = addFolder(QStringLiteral("/Trip/Day 1"));
    // Only the root is marked, and only in the store. Day 1 still reads as a main-zone folder, so
    // its refusal has to come from looking at the folders above it. No zone is made in the cloud,
    // which keeps the count at the end at 1.
    ASSERT_TRUE(m_store->setFolderZone(TWSchema::makeSharedZoneName(trip.folderID), trip.folderID));
    FolderShareService service(environment());
    const QString support = m_dir.filePath(QStringLiteral("support"));
    // A null text means that only the error is compared and not its wording.
    struct Case {
        QString folder;
        FolderShareError expected;
        const char *text;
    };
    // The first two folders are recognised by where they lie under the application folder. Both
    // give notOurs, and the extra true selects the message about another computer.
    const Case cases[] = {
        { support + QStringLiteral("/Shared/Anna/Trip"), FolderShareError::of(ShareErrorKind::notOurs, QStringLiteral("Trip")),
            "“Trip” was shared with you by someone else. Only the owner can share it." },
        { support + QStringLiteral("/From My Devices/Studio/Trip"), FolderShareError::of(ShareErrorKind::notOurs, QStringLiteral("Trip"), true),
            "“Trip” lives on another of your computers. Share it from that computer, where the photos are." },
        { QStringLiteral("/photos/Never"), FolderShareError::of(ShareErrorKind::notEnrolled, QStringLiteral("Never")), nullptr },
        { trip.macPath, FolderShareError::of(ShareErrorKind::alreadyShared), "This folder is already shared." },
        { inner.macPath, FolderShareError::of(ShareErrorKind::insideExistingShare, QStringLiteral("Trip")), nullptr },
    };
    for (const Case &c : cases) {
        const auto result = service.share(c.folder);
        ASSERT_FALSE(result) << c.folder.toStdString();
        EXPECT_EQ(result.error(), c.expected) << c.folder.toStdString();
        if (c.text) {
            EXPECT_EQ(result.error().errorDescription(), QString::fromUtf8(c.text));
        }
    }
    // Trip gave alreadyShared a moment ago and now gives syncUnavailable, so the missing cloud is
    // noticed before the folder's own state is considered.
    m_offline = true;
    EXPECT_EQ(service.share(trip.macPath).error(), FolderShareError::of(ShareErrorKind::syncUnavailable));
    EXPECT_EQ(m_suspends, 0);
    EXPECT_EQ(m_resumes, 0);
    // The one zone is the main zone from SetUp.
    EXPECT_EQ(db().allRecordZones()->size(), 1) << "no zone was made";
}

TEST_F(FolderShareServiceTest, TheTreeMovesIntoItsOwnZoneWithOneShareAndInnerSharesStay)
{
    const FolderRow trip = addFolder(QStringLiteral("/Trip"));
    const FolderRow day = addFolder(QStringLiteral("/Trip/Day 1"));
    const FolderRow own = addFolder(QStringLiteral("/Trip/Own"));
    const FolderRow ownChild = addFolder(QStringLiteral("/Trip/Own/Child"));
    // Own has a share of its own inside Trip, and Child belongs to it. Their zone is named after
    // Own's ID, so it cannot be confused with Trip's.
    const QString ownZone = TWSchema::makeSharedZoneName(own.folderID);
    ASSERT_TRUE(m_store->setFolderZone(ownZone, own.folderID));
    ASSERT_TRUE(m_store->setFolderZone(ownZone, ownChild.folderID));
    FolderShareService service(environment());
    // Starts below zero, so a callback that was never called fails the check further down.
    qsizetype lastDone = -1;
    const auto shared = service.share(trip.macPath, [&](qsizetype done, qsizetype) { lastDone = done; });
    ASSERT_TRUE(shared) << shared.error().errorDescription().toStdString();
    ASSERT_TRUE(shared->url());
    EXPECT_EQ(shared->value(CloudShare::SystemFieldKey::title)->toString(), QStringLiteral("Trip"));
    // With no public permission the link alone opens nothing; people have to be invited.
    EXPECT_EQ(shared->publicPermission(), CloudShareParticipant::Permission::None);
    EXPECT_GT(lastDone, 0);

    const QString zoneName = TWSchema::makeSharedZoneName(trip.folderID);
    EXPECT_EQ(zoneOf(trip), zoneName);
    EXPECT_EQ(zoneOf(day), zoneName);
    // Folders already in another share are passed over when the tree is planned. Moving them would
    // take them away from the guests of that share.
    EXPECT_EQ(zoneOf(own), ownZone);
    EXPECT_EQ(zoneOf(ownChild), ownZone);
    const CloudRecordZoneID zone { zoneName };
    const QUuid dayAsset = m_assets.value(day.folderID);
    EXPECT_TRUE(db().fetchRecord(CloudRecordID { QStringLiteral("asset-") + dayAsset.toString(QUuid::WithoutBraces).toUpper(), zone }));
    // Together with the check above this proves a move and not a copy. The code must be
    // UnknownItem, because another error would not show that the record is gone.
    EXPECT_EQ(db().fetchRecord(CloudRecordID { QStringLiteral("asset-") + dayAsset.toString(QUuid::WithoutBraces).toUpper(), mainZone })
                  .error()
                  .code,
        CloudErrorCode::UnknownItem);
    EXPECT_FALSE((*m_store->asset(dayAsset))->recordChangeTag) << "the old record's tag means nothing in the new zone";
    // The message names Own and leaves out Child, which goes along with it.
    EXPECT_TRUE(m_log.filter(QStringLiteral("restano nella loro condivisione (Own)")).size() == 1) << m_log.join(u'\n').toStdString();
    EXPECT_EQ(m_suspends, 1);
    EXPECT_EQ(m_resumes, 1);
    // The share's own zone is paused too, and comes last in the list.
    EXPECT_EQ(m_pausedZones.last(), zone);
    EXPECT_EQ(service.share(trip.macPath).error(), FolderShareError::of(ShareErrorKind::alreadyShared));
}

TEST_F(FolderShareServiceTest, SubfoldersNobodyBrowsedAreEnrolledBeforeTheTreeIsPlanned)
{
    // The owner browsed only the top folder; the levels below come into the library when asked.
    const FolderRow trip = addFolder(QStringLiteral("/Trip"));
    QStringList asked;
    QList<FolderRow> enrolled;
    FolderShareEnvironment withEnrolment = environment();
    // Refers to local lists, so it must not be called after the test body ends. The folders are
    // added on the first call only, so a repeated call would show in the asked list without adding
    // them twice.
    withEnrolment.enrollSubfolders = [&](const QString &folder) {
        asked.append(folder);
        EXPECT_EQ(m_suspends, 0) << "enrolled while sync still runs";
        if (enrolled.isEmpty()) {
            enrolled.append(addFolder(QStringLiteral("/Trip/Day 1")));
            enrolled.append(addFolder(QStringLiteral("/Trip/Day 1/Selects")));
        }
    };
    FolderShareService service(withEnrolment);
    const auto shared = service.share(trip.macPath);
    ASSERT_TRUE(shared) << shared.error().errorDescription().toStdString();
    // Asked once, for the top folder; the levels below are not asked for one by one.
    EXPECT_EQ(asked, QStringList { trip.macPath });
    const QString zoneName = TWSchema::makeSharedZoneName(trip.folderID);
    for (const FolderRow &row : enrolled) {
        EXPECT_EQ(zoneOf(row), zoneName) << row.macPath.toStdString();
        const QUuid asset = m_assets.value(row.folderID);
        // The photos have to be in the share's zone as well. A mark in the store alone would leave
        // the guests without them.
        EXPECT_TRUE(db().fetchRecord(
            CloudRecordID { QStringLiteral("asset-") + asset.toString(QUuid::WithoutBraces).toUpper(), CloudRecordZoneID { zoneName } }))
            << row.macPath.toStdString();
    }
    // The two are Day 1 and Selects, so they were in the library in time to be counted in the
    // plan.
    EXPECT_EQ(m_log.filter(QStringLiteral("e 2 sottocartelle")).size(), 1) << m_log.join(u'\n').toStdString();

    // A refused share lists nothing.
    asked.clear();
    // Trip is now shared and Day 1 lies inside it, so both calls are refused before any subfolder
    // is enrolled.
    EXPECT_FALSE(service.share(trip.macPath));
    EXPECT_FALSE(service.share(enrolled.first().macPath));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(FolderShareServiceTest, AnInterruptedMoveResumesInTheSameZoneWithTheSameShare)
{
    const FolderRow trip = addFolder(QStringLiteral("/Trip"));
    QList<FolderRow> days;
    for (int i = 1; i <= 4; ++i)
        days.append(addFolder(QStringLiteral("/Trip/Day %1").arg(i)));
    // The zone's name follows from the folder's ID, which is how a retry finds the zone an earlier
    // attempt made.
    const QString zoneName = TWSchema::makeSharedZoneName(trip.folderID);
    const CloudRecordZoneID zone { zoneName };
    // An earlier attempt made the zone and its share and moved two subfolders before failing.
    ASSERT_TRUE(TWFolderShareCore::createZone(zone, db()));
    const auto url = TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), std::nullopt, db());
    ASSERT_TRUE(url);
    // Days 1 and 2 are moved; Days 3 and 4 and Trip itself are still in the main zone.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(TWFolderShareCore::migrateUnits({ TWFolderShareUnit { days[i].folderID, { m_assets.value(days[i].folderID) } } },
            mainZone, zone, db(), false));
        // The mark follows the records, so a marked folder has its photo in the zone. Trip stays
        // unmarked; otherwise share would refuse with alreadyShared instead of resuming.
        ASSERT_TRUE(m_store->setFolderZone(zoneName, days[i].folderID));
    }

    FolderShareService service(environment());
    const auto shared = service.share(trip.macPath);
    ASSERT_TRUE(shared) << shared.error().errorDescription().toStdString();
    // A link already sent out from the first attempt keeps working only if the share is reused.
    EXPECT_EQ(*shared->url(), *url) << "the same share";
    // The count 2 covers the subfolders already marked, Days 1 and 2, and not those still to move.
    EXPECT_EQ(m_log.filter(QStringLiteral("riprendo una migrazione interrotta — 2 sottocartelle")).size(), 1);
    EXPECT_EQ(m_log.filter(QStringLiteral("riuso la CKShare gia' creata per ") + zoneName).size(), 1);
    // Nothing is thrown away on the way: the zone holds the only copies of the two photos moved
    // before.
    EXPECT_TRUE(m_log.filter(QStringLiteral("la butto")).isEmpty());
    for (const FolderRow &row : days)
        EXPECT_EQ(zoneOf(row), zoneName);
    EXPECT_EQ(zoneOf(trip), zoneName);
    EXPECT_EQ(m_suspends, m_resumes);
}

// A single folder whose earlier attempt moved its records and failed before marking the folder:
// the zone holds the only copy of them, so the retry takes it up instead of starting afresh.
TEST_F(FolderShareServiceTest, ARetryKeepsTheZoneAnEarlierAttemptLeft)
{
    const FolderRow trip = addFolder(QStringLiteral("/Trip"));
    const CloudRecordZoneID zone { TWSchema::makeSharedZoneName(trip.folderID) };
    ASSERT_TRUE(TWFolderShareCore::createZone(zone, db()));
    const auto earlier = TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), std::nullopt, db());
    ASSERT_TRUE(earlier);
    // Moves the record and leaves the store unmarked, as a failure between the two steps would.
    ASSERT_TRUE(TWFolderShareCore::migrateUnits({ TWFolderShareUnit { trip.folderID, { m_assets.value(trip.folderID) } } },
        mainZone, zone, db(), false));
    const CloudRecordID moved { QStringLiteral("asset-") + m_assets.value(trip.folderID).toString(QUuid::WithoutBraces).toUpper(), zone };
    ASSERT_TRUE(db().fetchRecord(moved));
    // The store gives no hint of the earlier attempt, so the retry can learn of it only from the
    // cloud.
    ASSERT_EQ(zoneOf(trip), TWSchema::mainZoneName);

    FolderShareService service(environment());
    const auto shared = service.share(trip.macPath);
    ASSERT_TRUE(shared) << shared.error().errorDescription().toStdString();
    EXPECT_EQ(*shared->url(), *earlier) << "the same share";
    // Starting again with an empty zone would have lost this photo, as the main zone no longer has
    // it.
    EXPECT_TRUE(db().fetchRecord(moved)) << "the photo moved by the first attempt is still there";
    EXPECT_EQ(zoneOf(trip), zone.zoneName);
    // One pause for the retry; the set-up above calls the core functions directly and pauses
    // nothing.
    EXPECT_EQ(m_suspends, 1);
    EXPECT_EQ(m_resumes, 1);
}

} // namespace
} // namespace fq
