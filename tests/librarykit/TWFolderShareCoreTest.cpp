// The folder share core against the embedded cloud backend: zones, the zone-wide share, and the
// participant edits (with the refusal of ambiguous identities).
#include "CloudFixture.h"
#include "FaultInjectingDatabase.h"

#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"

namespace {

using namespace fq;
using Permission = CloudShareParticipant::Permission;
using Role = CloudShareParticipant::Role;

// Exercises the zone and share operations through real requests to an embedded backend, with three
// users opened on one temporary directory. Alice owns the zone; a test creates its share, edits a
// copy it has read, and fetches again to see what the server holds. Edits depend on that copy
// being current, so a test reads the share anew after a successful change. Where the number of
// requests matters, a counting wrapper stands in front of Alice's database. The ambiguity test
// uses a recording stub instead, because it needs participants that no user account has been
// matched to.
const QString sharedZone = QStringLiteral("shared-6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Holds the three users and Alice's empty zone, built afresh for each test, so that no share or
// participant carries over from one test to the next.
class TWFolderShareCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Bob and Carol are opened on the same directory as Alice, so that invitations by e-mail
        // address can be matched to their user record names. The participant test relies on this
        // when it looks for "_bob".
        alice = test::openCloudUser(m_dir.path(), "_alice", "alice@example.org");
        bob = test::openCloudUser(m_dir.path(), "_bob", "bob@example.org");
        carol = test::openCloudUser(m_dir.path(), "_carol", "carol@example.org");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its zone.
        ASSERT_TRUE(TWFolderShareCore::createZone(zone, alice->privateCloudDatabase()));
    }

    // A share of the zone with Bob and Carol invited.
    CloudShare invitedShare()
    {
        const auto url = TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), std::nullopt, db());
        EXPECT_TRUE(url);
        // Creating the share yields just its URL; the record that participants are added to has to
        // be fetched.
        CloudShare share = *TWFolderShareCore::fetchZoneShare(zone, db()).value();
        for (const char *email : { "bob@example.org", "carol@example.org" }) {
            CloudShareParticipant person;
            person.lookupEmailAddress = QString::fromUtf8(email);
            person.permission = Permission::ReadWrite;
            share.addParticipant(person);
        }
        // The share is saved under the unchanged-record policy, and the saved record is returned
        // rather than the local one, since later edits are checked against the server's current
        // state.
        const auto saved = db().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, true);
        return *CloudShare::fromRecord(saved->saveResults.first().result.value());
    }

    CloudDatabase &db() { return alice->privateCloudDatabase(); }

    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(sharedZone);
    // Declared ahead of the containers: members are destroyed in reverse order, so the directory
    // is removed after the users that were opened in it are gone.
    QTemporaryDir m_dir;
    std::unique_ptr<CloudContainer> alice;
    std::unique_ptr<CloudContainer> bob;
    std::unique_ptr<CloudContainer> carol;
};

TEST(TWFolderShareCore, ZoneIdentifiersAndBatches)
{
    EXPECT_EQ(TWFolderShareCore::privateZoneID(QStringLiteral("TarnwickLibrary")).ownerName, QStringLiteral("__defaultOwner__"));
    const struct {
        CloudRecordZoneID zone;
        QString proxies;
    } cases[] = {
        { { QStringLiteral("TarnwickLibrary"), QStringLiteral("_alice") }, QStringLiteral("TarnwickLibrary-proxies") },
        { { sharedZone, QStringLiteral("_alice") }, sharedZone },
        { { QStringLiteral("X-proxies"), QStringLiteral("_alice") }, QStringLiteral("X-proxies") },
    };
    // The suffix is added to the library zone, but not to a "shared-" zone, which holds its own
    // proxies, nor to a name that already ends in "-proxies". The owner is carried over in each
    // case.
    for (const auto &c : cases)
        EXPECT_EQ(TWFolderShareCore::proxiesZoneID(c.zone), (CloudRecordZoneID { c.proxies, QStringLiteral("_alice") }));

    EXPECT_TRUE(TWFolderShareCore::chunked(QList<int>(), 20).isEmpty());
    EXPECT_EQ(TWFolderShareCore::chunked(QList<int> { 1, 2, 3, 4, 5 }, 2), (QList<QList<int>> { { 1, 2 }, { 3, 4 }, { 5 } }));
    // A batch size of zero or less means no splitting: the whole list comes back as one batch.
    EXPECT_EQ(TWFolderShareCore::chunked(QList<int> { 1, 2, 3 }, 0), (QList<QList<int>> { { 1, 2, 3 } }));
    EXPECT_EQ(TWFolderShareCore::chunked(QList<int> { 1, 2 }, -1), (QList<QList<int>> { { 1, 2 } }));
}

TEST_F(TWFolderShareCoreTest, ZonesAreCreatedFoundAndDeleted)
{
    test::FaultInjectingDatabase counting(db());
    const CloudRecordZoneID missing = TWFolderShareCore::privateZoneID(QStringLiteral("shared-0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_FALSE(TWFolderShareCore::zoneExists(missing, counting));
    // A missing zone is a successful result of false, not an error, which lets callers repeat a
    // clean-up. Deleting an existing zone gives true.
    EXPECT_EQ(TWFolderShareCore::deleteZoneIfExists(missing, counting).value(), false);
    EXPECT_EQ(counting.modifyZonesCalls, 0) << "no deletion is sent for a missing zone";
    EXPECT_TRUE(TWFolderShareCore::zoneExists(zone, counting));
    EXPECT_EQ(TWFolderShareCore::deleteZoneIfExists(zone, counting).value(), true);
    EXPECT_FALSE(TWFolderShareCore::zoneExists(zone, counting));
    // The plain deletion has no such tolerance: the zone went two steps earlier, so the server's
    // error comes through with its number.
    const auto again = TWFolderShareCore::deleteZone(zone, counting);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().cloudError()->number(), 26);
}

TEST_F(TWFolderShareCoreTest, TheZoneShareIsMadeFoundAndDeleted)
{
    test::FaultInjectingDatabase counting(db());
    // A zone that does not exist and a zone that has no share both read as a successful empty
    // result.
    EXPECT_FALSE(TWFolderShareCore::fetchZoneShare(TWFolderShareCore::privateZoneID(QStringLiteral("Nowhere")), counting).value());
    EXPECT_FALSE(TWFolderShareCore::fetchZoneShare(zone, counting).value());
    EXPECT_EQ(counting.fetchRecordsCalls, 0) << "a zone without a share reference needs no second request";

    const auto url = TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), std::nullopt, counting);
    ASSERT_TRUE(url);
    const auto share = TWFolderShareCore::fetchZoneShare(zone, counting).value();
    ASSERT_TRUE(share);
    EXPECT_EQ(share->url(), *url);
    EXPECT_EQ(share->value(CloudShare::SystemFieldKey::title)->toString(), QStringLiteral("Trip"));
    EXPECT_EQ(share->value(CloudShare::SystemFieldKey::shareType)->toString(), QStringLiteral("com.qenta.k2vq9p.vorlaine.folder"));
    EXPECT_FALSE(share->contains(CloudShare::SystemFieldKey::thumbnailImageData));
    EXPECT_EQ(share->publicPermission(), Permission::None);

    // The zone already has its share, so a second creation ends in the core's own error instead of
    // another URL. The title "Again" and the picture belong to the refused attempt.
    const auto second = TWFolderShareCore::createZoneShare(zone, QStringLiteral("Again"), QByteArray("png"), counting);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().coreError(), TWFolderShareCoreError::shareWithoutURL);

    ASSERT_TRUE(TWFolderShareCore::deleteShare(*share, counting));
    EXPECT_FALSE(TWFolderShareCore::fetchZoneShare(zone, counting).value());
    // Deleting the share leaves the zone in place, which is why a new share can be made for it
    // below.
    EXPECT_TRUE(TWFolderShareCore::zoneExists(zone, counting));
    const auto withPicture = TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), QByteArray("png"), counting);
    ASSERT_TRUE(withPicture);
    EXPECT_EQ(TWFolderShareCore::fetchZoneShare(zone, counting).value()->value(CloudShare::SystemFieldKey::thumbnailImageData)->toBytes(),
        QByteArray("png"));
}

TEST_F(TWFolderShareCoreTest, ParticipantEditsReachTheShare)
{
    const CloudShare share = invitedShare();
    // Bob was invited by e-mail address but is named here by user record name. The result is the
    // text to show for him, which is the address as no personal name is known.
    const auto name = TWFolderShareCore::setParticipantPermission(Permission::ReadOnly, QStringLiteral("_bob"), share, db());
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, QStringLiteral("bob@example.org"));
    CloudShare current = *TWFolderShareCore::fetchZoneShare(zone, db()).value();
    // Index 0 is the owner; Bob and Carol follow in the order they were invited. Carol's unchanged
    // permission shows that the edit touched one person.
    EXPECT_EQ(current.participants()[1].permission, Permission::ReadOnly);
    EXPECT_EQ(current.participants()[2].permission, Permission::ReadWrite);

    // This still passes the share read before Bob's change. The server's record has moved on
    // since, so the save is refused and Carol stays until the edit is repeated with the fresh
    // copy.
    const auto stale = TWFolderShareCore::removeParticipant(QStringLiteral("_carol"), share, db());
    ASSERT_FALSE(stale) << "the share changed since it was read";
    EXPECT_EQ(stale.error().cloudError()->number(), 14);

    EXPECT_EQ(TWFolderShareCore::removeParticipant(QStringLiteral("_carol"), current, db()).value(), QStringLiteral("carol@example.org"));
    EXPECT_EQ(TWFolderShareCore::fetchZoneShare(zone, db()).value()->participants().size(), 2);

    test::FaultInjectingDatabase counting(db());
    current = *TWFolderShareCore::fetchZoneShare(zone, db()).value();
    // An empty optional inside a successful result means nothing was edited. The owner and an
    // unknown name both end that way.
    EXPECT_EQ(TWFolderShareCore::setParticipantPermission(Permission::ReadWrite, QStringLiteral("_alice"), current, counting).value(),
        std::nullopt);
    EXPECT_EQ(TWFolderShareCore::removeParticipant(QStringLiteral("_alice"), current, counting).value(), std::nullopt);
    EXPECT_EQ(TWFolderShareCore::removeParticipant(QStringLiteral("_nobody"), current, counting).value(), std::nullopt);
    EXPECT_EQ(counting.modifyRecordsCalls, 0) << "the owner is never edited; no match saves nothing";
}

// A share as read, whose participants are known only by the look-up they were invited with.
class RecordingDatabase : public CloudDatabase
{
public:
    // Collects the records of each save in order, so a test can tell that nothing was sent or
    // inspect the last share written.
    QList<CloudRecord> saved;
    Scope scope() const override { return Scope::Private; }
    CloudResult<CloudModifyZonesResult> modifyRecordZones(const QList<CloudRecordZone> &, const QList<CloudRecordZoneID> &) override
    {
        return CloudModifyZonesResult {};
    }
    CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &) override { return QList<CloudZoneResult>(); }
    CloudResult<QList<CloudRecordZone>> allRecordZones() override { return QList<CloudRecordZone>(); }
    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &) override { return QList<CloudRecordResult>(); }
    CloudResult<CloudModifyRecordsResult> modifyRecords(
        const QList<CloudRecord> &saving, const QList<CloudRecordID> &, CloudSavePolicy, bool) override
    {
        CloudModifyRecordsResult result;
        for (const CloudRecord &record : saving) {
            saved.append(record);
            // Each save is reported back as accepted, with the record unchanged; there is no
            // conflict check, so one share can be edited repeatedly.
            result.saveResults.append({ record.recordID(), record });
        }
        return result;
    }
};

TEST(TWFolderShareCore, AmbiguousIdentitiesGetNoNewRightsAndRemovalTakesTheFirst)
{
    CloudShare share(CloudRecordZoneID { sharedZone });
    CloudShareParticipant owner;
    owner.userRecordName = QStringLiteral("_alice");
    owner.role = Role::Owner;
    CloudShareParticipant first;
    first.lookupEmailAddress = QStringLiteral("family@example.org");
    first.nameComponents = PersonNameComponents { {}, QStringLiteral("First"), {}, {}, {}, {} };
    // Second copies the look-up address of First and differs in given name alone, so the address
    // matches two people.
    CloudShareParticipant second = first;
    second.nameComponents->givenName = QStringLiteral("Second");
    CloudShareParticipant nobody;
    nobody.nameComponents = PersonNameComponents { {}, QStringLiteral("Nameless"), {}, {}, {}, {} };
    for (const auto &participant : { owner, first, second, nobody })
        share.addParticipant(participant);

    RecordingDatabase database;
    // The address fits First and Second. The empty text fits the participant without any identity,
    // and it is refused as well, since granting rights on such a match could reach the wrong
    // person.
    for (const char *identifier : { "family@example.org", "" }) {
        const auto refused = TWFolderShareCore::setParticipantPermission(
            Permission::ReadWrite, QString::fromUtf8(identifier), share, database);
        ASSERT_FALSE(refused) << identifier;
        EXPECT_EQ(refused.error().coreError(), TWFolderShareCoreError::ambiguousParticipant);
    }
    EXPECT_TRUE(database.saved.isEmpty());

    EXPECT_EQ(TWFolderShareCore::removeParticipant(QStringLiteral("family@example.org"), share, database).value(), QStringLiteral("First"));
    ASSERT_EQ(database.saved.size(), 1);
    auto left = CloudShare::fromRecord(database.saved.last())->participants();
    // Four participants less First leaves the owner, Second and the nameless one, so index 1 is
    // now Second.
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[1].nameComponents->givenName, QStringLiteral("Second"));

    EXPECT_EQ(TWFolderShareCore::removeParticipant(QString(), share, database).value(), QStringLiteral("Nameless"))
        << "the empty text names the first participant without any identity";
    left = CloudShare::fromRecord(database.saved.last())->participants();
    // Three again, not two: the earlier removal changed a copy and left the share passed in as it
    // was, so this one starts from all four.
    EXPECT_EQ(left.size(), 3);
    EXPECT_EQ(left.last().nameComponents->givenName, QStringLiteral("Second"));
}

} // namespace
