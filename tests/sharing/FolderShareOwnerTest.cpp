// The owner's side of a shared folder on both cloud backends: the share state, the repair of a
// share or zone gone missing, stopping a share, and changing or removing a person.
#include "cloud/PostgresTestServer.h"
#include "librarykit/FaultInjectingDatabase.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "sharing/FolderShareService.h"
#include "sharing/FolderShareTestSupport.h"
#include "sharing/ShareTestBackends.h"

#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using OwnerRow = TWSyncStoreLite::FolderRow;
using OwnerErrorKind = FolderShareError::Kind;
using Permission = CloudShareParticipant::Permission;

// Sets just the record name and the look-up email, which are the two values the tests depend on:
// bobWrites names the owner's zone by the record name, and shareWithBob invites by the email.
CloudUserIdentity ownerTestUser(const char *name, const char *email)
{
    CloudUserIdentity user;
    user.userRecordName = QString::fromUtf8(name);
    user.lookupEmailAddress = QString::fromUtf8(email);
    return user;
}

using OwnerBackend = test::ShareBackend;

// Two users of one cloud: both containers open the same folder, so a share Alice saves can be
// looked up and accepted by Bob. The service under test reaches Alice's database through m_faults,
// where a test can fail, alter or count single calls. Bob's calls go straight to his own container
// and see none of those faults.
class FolderShareOwner : public ::testing::TestWithParam<OwnerBackend>
{
protected:
    void SetUp() override
    {
        // The server requirement is checked first, and just for a backend that needs one, before
        // any store or container is opened.
        if (GetParam().server)
            FQ_REQUIRE_POSTGRES();
        auto opened = TWSyncStoreLite::open(m_dir.filePath(QStringLiteral("library.sqlite")));
        ASSERT_TRUE(opened);
        m_store = std::move(*opened);
        m_alice = GetParam().open(m_dir.filePath(QStringLiteral("cloud")), ownerTestUser("_alice", "alice@example.org"));
        m_bob = GetParam().open(m_dir.filePath(QStringLiteral("cloud")), ownerTestUser("_bob", "bob@example.org"));
        ASSERT_TRUE(m_alice && m_bob);
        // Wraps Alice's private database, so it can only be made once m_alice is open. It is
        // declared after m_alice and is therefore destroyed before it.
        m_faults = std::make_unique<test::FaultInjectingDatabase>(m_alice->privateCloudDatabase());
        // The main zone has to exist before addFolder puts a folder's records there.
        ASSERT_TRUE(db().modifyRecordZones({ CloudRecordZone { mainZone } }, {}));
    }

    CloudDatabase &db() { return *m_faults; }

    // The callbacks capture this, so a service must not outlive the fixture. The counters and the
    // log belong to the fixture and keep adding up over a whole test, which is why later checks
    // expect totals such as 2 rather than 1.
    FolderShareService service()
    {
        FolderShareEnvironment environment;
        // Hands out the wrapper rather than Alice's own database; otherwise the faults a test sets
        // up would not reach the service.
        environment.privateDatabase = [this]() -> CloudDatabase * { return &db(); };
        environment.withStore = [this](const std::function<void(TWSyncStoreLite &)> &body) {
            body(*m_store);
            // The hook runs once the body has finished, so what it changes in the store is first
            // seen by the service's next store call. It works on m_store directly and so does not
            // call itself again.
            if (m_afterStoreCall)
                m_afterStoreCall();
            return true;
        };
        environment.suspendSync = [this](const QList<CloudRecordZoneID> &) { ++m_suspends; };
        environment.resumeSync = [this] { ++m_resumes; };
        environment.refreshSharedZoneFolders = [] { };
        environment.reloadBadges = [this] { ++m_badgeReloads; };
        environment.applicationFolder = m_dir.filePath(QStringLiteral("support"));
        environment.log = [this](const QString &line) { m_log.append(line); };
        return FolderShareService(std::move(environment));
    }

    // Remembers the photo's ID under the folder's ID, which is how assetRecordID finds it later.
    // The returned row is a snapshot: its zoneName does not follow later moves, so tests ask
    // zoneOf instead.
    OwnerRow addFolder(const QString &path)
    {
        const auto added = test::addSyncedShareFolder(*m_store, db(), path);
        m_assets.insert(added.row.folderID, added.assetID);
        return added.row;
    }

    // Reads the zone from the store afresh at each call. The folder must exist, since the result
    // is used unchecked.
    QString zoneOf(const OwnerRow &row) { return (*m_store->folder(row.folderID))->zoneName; }
    // The record name is "asset-" and the upper-case UUID without braces. A photo keeps that name
    // when it moves, so only the zone tells the copy in the share from the one at home. A folder
    // not added through addFolder would give a null UUID here.
    CloudRecordID assetRecordID(const OwnerRow &row, const CloudRecordZoneID &zone)
    {
        return CloudRecordID { QStringLiteral("asset-") + m_assets.value(row.folderID).toString(QUuid::WithoutBraces).toUpper(), zone };
    }
    // False for any failed fetch, whatever its error, not just for a missing record.
    bool inZone(const OwnerRow &row, const CloudRecordZoneID &zone) { return bool(db().fetchRecord(assetRecordID(row, zone))); }
    // Counts the log lines that contain the text, with case respected, since the start of the
    // test.
    int logged(const QString &part) const { return int(m_log.filter(part).size()); }

    // Shares the folder and invites Bob with the permission; Bob accepts.
    CloudShare shareWithBob(FolderShareService &owner, const OwnerRow &root, Permission permission)
    {
        // Failures are reported with EXPECT because gtest allows ASSERT only in functions that
        // return void, and this one returns the share.
        const auto shared = owner.share(root.macPath);
        EXPECT_TRUE(shared) << shared.error().errorDescription().toStdString();
        CloudShareParticipant bob;
        // The invitation knows Bob by email alone, so this must be the address m_bob was opened
        // with in SetUp.
        bob.lookupEmailAddress = QStringLiteral("bob@example.org");
        bob.permission = permission;
        const auto invited = owner.invite(*shared, bob);
        EXPECT_TRUE(invited) << invited.error().localizedDescription().toStdString();
        // Bob starts from the URL of the share that invite returned, as a guest who was sent the
        // link would.
        const auto metadata = m_bob->fetchShareMetadata(*invited->url());
        EXPECT_TRUE(metadata) << metadata.error().localizedDescription().toStdString();
        EXPECT_TRUE(m_bob->acceptShare(*metadata));
        return *invited;
    }

    // Bob saves a rating into the owner's photo through his shared database.
    CloudResult<void> bobWrites(const OwnerRow &row)
    {
        // The zone is named after the share's root and not after the row, because a subfolder's
        // photo lives in the root's zone too. Seen from Bob's side the zone belongs to Alice, so
        // her record name is part of its ID. A test must set m_root before calling this.
        const CloudRecordZoneID zone { TWSchema::makeSharedZoneName(m_root.folderID), QStringLiteral("_alice") };
        auto record = m_bob->sharedCloudDatabase().fetchRecord(assetRecordID(row, zone));
        if (!record)
            return makeUnexpected(record.error());
        record->setValue(QStringLiteral("rating"), CloudValue::integer(4));
        const auto saved = m_bob->sharedCloudDatabase().modifyRecords({ *record }, {}, CloudSavePolicy::AllKeys, false);
        if (!saved)
            return makeUnexpected(saved.error());
        // The call as a whole can succeed while this one record is refused, so its own result is
        // looked at too. A record with no result at all counts as an internal error, so it cannot
        // pass for saved.
        const auto *result = saved->saveResult(record->recordID());
        if (!result || !*result)
            return makeUnexpected(result ? result->error() : CloudError { CloudErrorCode::InternalError, {}, {}, {}, {} });
        return {};
    }

    // Named without an owner, as a zone of Alice's own database; compare the zone in bobWrites,
    // which names her.
    const CloudRecordZoneID mainZone { TWSchema::mainZoneName };
    // Declared before the store and the containers, so the folder is removed only after they are
    // destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<TWSyncStoreLite> m_store;
    std::unique_ptr<CloudContainer> m_alice;
    std::unique_ptr<CloudContainer> m_bob;
    std::unique_ptr<test::FaultInjectingDatabase> m_faults;
    // Folder ID to the ID of the folder's one photo.
    QHash<QUuid, QUuid> m_assets;
    // The root of the shared tree, read by bobWrites to find the zone.
    OwnerRow m_root;
    int m_suspends = 0;
    int m_resumes = 0;
    int m_badgeReloads = 0;
    QStringList m_log;
    // What the rest of the program does between two of the service's store calls.
    std::function<void()> m_afterStoreCall;
};

TEST_P(FolderShareOwner, TheStateOfAFolderFollowsItsZone)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    const OwnerRow day = addFolder(QStringLiteral("/Trip/Day 1"));
    const OwnerRow other = addFolder(QStringLiteral("/Other"));
    m_root = trip;
    FolderShareService owner = service();
    const CloudShare share = shareWithBob(owner, trip, Permission::ReadOnly);

    // The subfolder has no share of its own: it answers with the root's URL and guests because
    // both folders are in the same zone.
    for (const OwnerRow &row : { trip, day }) {
        const auto state = owner.shareState(row.macPath);
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->isShared) << row.macPath.toStdString();
        EXPECT_EQ(state->url, share.url());
        ASSERT_EQ(state->guests().size(), 1);
        EXPECT_EQ(state->guests()[0].permission, Permission::ReadOnly);
        EXPECT_EQ(state->guests()[0].acceptance, CloudShareParticipant::AcceptanceStatus::Accepted);
        EXPECT_EQ(state->participants.size(), 2) << "the owner is listed too";
    }
    // Taken after the shared folders were read, so the comparison below covers just the reading of
    // the plain folder.
    const int fetchesBefore = m_faults->fetchZonesCalls;
    const auto plain = owner.shareState(other.macPath);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isShared);
    EXPECT_EQ(plain->displayName, QStringLiteral("Other"));
    EXPECT_EQ(m_faults->fetchZonesCalls, fetchesBefore) << "a folder of the main zone asks the cloud nothing";
    // A path the store does not know is an error and not "not shared"; the error carries the
    // folder's last path part.
    EXPECT_EQ(owner.shareState(QStringLiteral("/photos/Never")).error(), FolderShareError::of(OwnerErrorKind::notEnrolled, QStringLiteral("Never")));
}

TEST_P(FolderShareOwner, AShareLostFromItsZoneIsMadeAgainAndAZoneGoneIsUnmarked)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    const OwnerRow day = addFolder(QStringLiteral("/Trip/Day 1"));
    FolderShareService owner = service();
    const auto shared = owner.share(trip.macPath);
    ASSERT_TRUE(shared);
    // Only the share goes. The zone, its records and the marks in the store stay, which is the
    // damage the repair has to recognise.
    ASSERT_TRUE(TWFolderShareCore::deleteShare(*shared, db()));

    // A subfolder repairs nothing: only the root stands for the zone.
    const auto inner = owner.shareState(day.macPath);
    // The subfolder is read first on purpose: reading the root would already have repaired the
    // share, and this check would then prove nothing.
    ASSERT_TRUE(inner);
    EXPECT_FALSE(inner->isShared);
    EXPECT_EQ(logged(QStringLiteral("la creo adesso")), 0);

    const auto repaired = owner.shareState(trip.macPath);
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->isShared);
    ASSERT_TRUE(repaired->url);
    // The repair makes a new share and does not revive the old one. The URL is different and the
    // guest list is empty, so people would have to be invited again.
    EXPECT_NE(*repaired->url, *shared->url());
    EXPECT_TRUE(repaired->guests().isEmpty());
    EXPECT_EQ(logged(QStringLiteral("esiste ma non ha nessuna")), 1);
    EXPECT_EQ(logged(QStringLiteral("riparata")), 1);
    EXPECT_EQ(m_badgeReloads, 1);

    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(zoneOf(trip));
    // Now the zone itself goes and only the marks in the store still say "shared". There is
    // nothing left to repair, so the marks must go instead.
    ASSERT_TRUE(TWFolderShareCore::deleteZone(zone, db()));
    const auto gone = owner.shareState(trip.macPath);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->isShared);
    EXPECT_EQ(logged(QStringLiteral("tolgo il contrassegno")), 1);
    // Reading the root clears the mark of the whole tree, Day 1 included.
    EXPECT_EQ(zoneOf(trip), TWSchema::mainZoneName);
    EXPECT_EQ(zoneOf(day), TWSchema::mainZoneName);
    // One reload for the repair and one for the unmarking.
    EXPECT_EQ(m_badgeReloads, 2);
    EXPECT_EQ(owner.currentShare(trip.macPath).error(), FolderShareError::of(OwnerErrorKind::notShared));
}

TEST_P(FolderShareOwner, AZoneThatCannotBeReadIsNeverTakenForGone)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    FolderShareService owner = service();
    const auto shared = owner.share(trip.macPath);
    ASSERT_TRUE(shared);
    ASSERT_TRUE(TWFolderShareCore::deleteShare(*shared, db()));
    const QString zoneName = zoneOf(trip);

    // The share look-up reads the zone once; the repair's own look-up finds no network.
    m_faults->failingZoneFetch = m_faults->fetchZonesCalls + 2;
    // The fault is set by call number. With 3 zone reads so far the target would be 5: read 4
    // succeeds and finds no share, read 5 belongs to the repair and fails.
    const auto share = owner.currentShare(trip.macPath);
    ASSERT_FALSE(share);
    // Had the failed read been taken for a missing zone, the error would be notShared and the
    // folder would have lost its mark while its photos were still in the zone.
    EXPECT_EQ(share.error().kind, OwnerErrorKind::repairFailed);
    EXPECT_EQ(logged(QStringLiteral("non riparata")), 1);
    EXPECT_EQ(zoneOf(trip), zoneName) << "the share mark stays";
    EXPECT_TRUE(db().fetchRecordZone(CloudRecordZoneID { zoneName })) << "the zone stays";

    // The state reads as not shared for now and the next reading repairs it.
    m_faults->failingZoneFetch = m_faults->fetchZonesCalls + 2;
    // The same failure looks different here: currentShare returns an error, while shareState
    // succeeds with isShared false.
    const auto state = owner.shareState(trip.macPath);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->isShared);
    EXPECT_EQ(logged(QStringLiteral("non leggibile")), 1);
    EXPECT_EQ(zoneOf(trip), zoneName);
    // The fault was meant for one call number, now passed, so this reading gets through and makes
    // the share again.
    EXPECT_TRUE(owner.shareState(trip.macPath)->isShared);
}

TEST_P(FolderShareOwner, StoppingBringsEveryRecordBackAndEndsTheGuestsAccess)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    const OwnerRow day1 = addFolder(QStringLiteral("/Trip/Day 1"));
    const OwnerRow day2 = addFolder(QStringLiteral("/Trip/Day 2"));
    const OwnerRow other = addFolder(QStringLiteral("/Other"));
    m_root = trip;
    FolderShareService owner = service();
    shareWithBob(owner, trip, Permission::ReadWrite);
    // The edit is made in the share's zone, so finding it at home later proves that the zone's
    // version of the record was brought back.
    ASSERT_TRUE(bobWrites(day1));
    // Kept now, because once sharing has stopped zoneOf gives the main zone.
    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(zoneOf(trip));

    EXPECT_EQ(owner.unshare(other.macPath).error(), FolderShareError::of(OwnerErrorKind::notShared));
    EXPECT_EQ(owner.unshare(QStringLiteral("/photos/Never")).error(), FolderShareError::of(OwnerErrorKind::notEnrolled, QStringLiteral("Never")));
    // The one pause so far comes from sharing the folder in shareWithBob.
    EXPECT_EQ(m_suspends, 1) << "refusals pause nothing";

    qsizetype lastDone = 0;
    qsizetype lastTotal = 0;
    // Keeps the last progress report, which must end with done equal to total.
    const auto stopped = owner.unshare(trip.macPath, [&](qsizetype done, qsizetype total) {
        lastDone = done;
        lastTotal = total;
    });
    ASSERT_TRUE(stopped) << stopped.error().errorDescription().toStdString();
    // Three folders: Trip, Day 1 and Day 2. Other lies outside the tree and is not counted.
    EXPECT_EQ(logged(QStringLiteral("ritiro la condivisione di “Trip” (3 cartelle)")), 1);
    EXPECT_EQ(logged(QStringLiteral("di nuovo solo nella libreria personale")), 1);
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);
    for (const OwnerRow &row : { trip, day1, day2 }) {
        // The mark in the store and the record in the cloud are separate pieces of state, so both
        // are checked for each folder.
        EXPECT_EQ(zoneOf(row), TWSchema::mainZoneName);
        EXPECT_TRUE(inZone(row, mainZone)) << row.macPath.toStdString();
    }
    const auto back = db().fetchRecord(assetRecordID(day1, mainZone));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value(QStringLiteral("rating"))->toInt64().value_or(-1), 4) << "the guest's edit came back with the photo";
    EXPECT_FALSE(db().fetchRecordZone(zone)) << "the share's zone is gone";
    EXPECT_FALSE(bobWrites(day1)) << "the guest lost access";
    // One pause for sharing and one for stopping, each with its resume.
    EXPECT_EQ(m_suspends, 2);
    EXPECT_EQ(m_resumes, 2);
}

// A folder of the tree scanned while Stop Sharing moves the others home joins the share again, as a
// folder inside a shared one does: it comes home too, and the share's zone goes.
TEST_P(FolderShareOwner, AFolderThatJoinsTheShareWhileItStopsComesHomeToo)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    const OwnerRow day1 = addFolder(QStringLiteral("/Trip/Day 1"));
    FolderShareService owner = service();
    ASSERT_TRUE(owner.share(trip.macPath));
    const QString zoneName = zoneOf(trip);
    bool joined = false;
    // Set only after share has returned, so its store calls do not trigger the hook.
    m_afterStoreCall = [&] {
        // Day 1 is home, its enclosing Trip still shared: what a scan of Day 1 does then.
        if (!joined && zoneOf(day1) == TWSchema::mainZoneName && zoneOf(trip) == zoneName) {
            // Lets the folder join once. Without the flag it would be put back each time it came
            // home, and stopping could not come to an end.
            joined = true;
            // Changes just the mark in the store and moves no record, so the service has to notice
            // the mark by reading the store again.
            ASSERT_TRUE(m_store->setFolderZone(zoneName, day1.folderID));
        }
    };

    const auto stopped = owner.unshare(trip.macPath);
    ASSERT_TRUE(stopped) << stopped.error().errorDescription().toStdString();
    // Makes sure the hook found its moment; otherwise the test could pass without a folder ever
    // joining.
    EXPECT_TRUE(joined);
    for (const OwnerRow &row : { trip, day1 }) {
        EXPECT_EQ(zoneOf(row), TWSchema::mainZoneName) << row.macPath.toStdString();
        EXPECT_TRUE(inZone(row, mainZone)) << row.macPath.toStdString();
    }
    EXPECT_FALSE(db().fetchRecordZone(TWFolderShareCore::privateZoneID(zoneName))) << "the share's zone is gone";
}

TEST_P(FolderShareOwner, RecordsThatDidNotComeBackKeepTheZone)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    const OwnerRow day1 = addFolder(QStringLiteral("/Trip/Day 1"));
    const OwnerRow day2 = addFolder(QStringLiteral("/Trip/Day 2"));
    FolderShareService owner = service();
    ASSERT_TRUE(owner.share(trip.macPath));
    const QString zoneName = zoneOf(trip);
    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(zoneName);
    // The key is the record name without a zone, and the photo has the same name in both zones.
    // The refusal is therefore set after sharing, so that it cannot get in the way of the move
    // into the share.
    m_faults->refusedSaves.insert(assetRecordID(day2, mainZone).recordName,
        CloudError { CloudErrorCode::QuotaExceeded, QStringLiteral("no room left"), {}, {}, {} });

    const auto stopped = owner.unshare(trip.macPath);
    ASSERT_FALSE(stopped);
    // One refused record makes the whole call fail, though the other folders may already have
    // moved.
    EXPECT_EQ(stopped.error().kind, OwnerErrorKind::migrationFailed);
    EXPECT_EQ(logged(QStringLiteral("non riportata indietro")), 1);
    EXPECT_TRUE(db().fetchRecordZone(zone)) << "the zone holds the photo that did not come back";
    EXPECT_TRUE(inZone(day2, zone));
    EXPECT_EQ(zoneOf(day2), zoneName);
    EXPECT_EQ(zoneOf(trip), zoneName) << "the folder still reads as shared, so stopping can be tried again";
    // Day 1 stays home after the failure. What has moved is not undone, and the next try has only
    // the rest to bring back.
    EXPECT_EQ(zoneOf(day1), TWSchema::mainZoneName);
    EXPECT_TRUE(inZone(day1, mainZone));
    // Sync is resumed on the failing path as well.
    EXPECT_EQ(m_suspends, m_resumes);

    m_faults->refusedSaves.clear();
    ASSERT_TRUE(owner.unshare(trip.macPath));
    for (const OwnerRow &row : { trip, day1, day2 })
        EXPECT_TRUE(inZone(row, mainZone)) << row.macPath.toStdString();
    EXPECT_FALSE(db().fetchRecordZone(zone));
}

// A record of the share that the server did not give, or that did not read, is no missing
// record: it may exist nowhere else, so the zone stays.
TEST_P(FolderShareOwner, RecordsThatCouldNotBeReadKeepTheZone)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    const OwnerRow day1 = addFolder(QStringLiteral("/Trip/Day 1"));
    FolderShareService owner = service();
    ASSERT_TRUE(owner.share(trip.macPath));
    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(zoneOf(trip));
    // The copy in the share's zone, since that is the one stopping has to read before it can save
    // it at home.
    const CloudRecordID unreadable = assetRecordID(day1, zone);
    // Two bad answers for the same photo: an error in place of the record, and a record with the
    // right ID and type but no fields.
    const CloudResult<CloudRecord> answers[] = { makeUnexpected(CloudError { CloudErrorCode::NetworkFailure, QStringLiteral("offline"), {}, {}, {} }),
        CloudRecord(TWSchema::RecordType::asset, unreadable) };
    for (const CloudResult<CloudRecord> &answer : answers) {
        // Replaces the answer for this one photo and leaves the others alone. It refers to the
        // loop's current answer, and is taken out again before the next round.
        m_faults->alterFetched = [&](QList<CloudRecordResult> &results) {
            for (CloudRecordResult &result : results) {
                if (result.recordID == unreadable)
                    result.result = answer;
            }
        };
        const auto stopped = owner.unshare(trip.macPath);
        // The message prints 0 for the error and 1 for the empty record, which tells the two
        // rounds apart.
        ASSERT_FALSE(stopped) << bool(answer);
        EXPECT_TRUE(db().fetchRecordZone(zone)) << bool(answer);
        // inZone reads through the same wrapper, so the hook goes first and the check sees what
        // the database really holds.
        m_faults->alterFetched = {};
        EXPECT_TRUE(inZone(day1, zone)) << bool(answer);
    }
    m_faults->alterFetched = {};
    ASSERT_TRUE(owner.unshare(trip.macPath));
    EXPECT_TRUE(inZone(day1, mainZone));
    EXPECT_FALSE(db().fetchRecordZone(zone));
}

TEST_P(FolderShareOwner, PermissionChangesAndRemovalsActAtTheGuestsNextCall)
{
    const OwnerRow trip = addFolder(QStringLiteral("/Trip"));
    m_root = trip;
    FolderShareService owner = service();
    const CloudShare share = shareWithBob(owner, trip, Permission::ReadWrite);
    // value(0) gives an empty participant if there are no guests, so the check on the ID below
    // stops the test cleanly.
    const QString bobID = owner.shareState(trip.macPath)->guests().value(0).id;
    ASSERT_FALSE(bobID.isEmpty());
    // Shows that writing works before the change, so the refusal below can only come from the new
    // permission.
    ASSERT_TRUE(bobWrites(trip));

    ASSERT_TRUE(owner.setPermission(Permission::ReadOnly, bobID, trip.macPath));
    EXPECT_EQ(logged(QStringLiteral(" ora puo' solo vedere")), 1);
    EXPECT_EQ(owner.shareState(trip.macPath)->guests()[0].permission, Permission::ReadOnly);
    const auto refused = bobWrites(trip);
    ASSERT_FALSE(refused);
    // The code matters: the guest is told that he may not write, and not that the record is
    // missing or the network is down.
    EXPECT_EQ(refused.error().code, CloudErrorCode::PermissionFailure);

    ASSERT_TRUE(owner.setPermission(Permission::ReadWrite, bobID, trip.macPath));
    EXPECT_EQ(logged(QStringLiteral(" ora puo' modificare")), 1);
    EXPECT_TRUE(bobWrites(trip));

    // Nobody by that identity: nothing saved, nothing logged, no error.
    const int before = int(m_log.size());
    EXPECT_TRUE(owner.setPermission(Permission::ReadOnly, QStringLiteral("_nobody"), trip.macPath));
    EXPECT_TRUE(owner.removeParticipant(QStringLiteral("_nobody"), trip.macPath));
    EXPECT_EQ(m_log.size(), before);

    ASSERT_TRUE(owner.removeParticipant(bobID, trip.macPath));
    EXPECT_EQ(logged(QStringLiteral(" non ha piu' accesso")), 1);
    EXPECT_TRUE(owner.shareState(trip.macPath)->guests().isEmpty());
    EXPECT_FALSE(bobWrites(trip));
    // Removing the last guest does not stop the sharing: the same URL is still there and can be
    // used to invite others.
    EXPECT_EQ(owner.currentShare(trip.macPath)->url(), share.url()) << "the share itself stays";
}

// Runs each test above once per backend; the last argument names the variants.
INSTANTIATE_TEST_SUITE_P(Backends, FolderShareOwner, ::testing::Values(test::shareEmbedded, test::shareServer), test::shareBackendName);

} // namespace
} // namespace fq
