// What every backend of the cloud layer must answer alike: zones, records and their change tags,
// the three save policies, atomic zones, request limits, assets, and zone-wide shares with the
// rights of their participants held against other users. A backend joins by adding a factory to
// the instantiation at the end.
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudModifyRecordsOperation.h"
#include "platform/cloud/CloudSyncEngine.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"

#include "cloud/PostgresTestServer.h"
#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

using namespace fq;
using Code = CloudErrorCode;
using Permission = CloudShareParticipant::Permission;
using Role = CloudShareParticipant::Role;
using Acceptance = CloudShareParticipant::AcceptanceStatus;

// Runs one set of parameterised tests against two Backend values, embedded and server, each of
// which opens containers for a given user in a given folder. The fixture opens one folder as three
// users; a test usually writes through one of them and reads the outcome back, often through
// another, so that it checks what was stored and not just what a call returned. Small helpers turn
// a one-record request into the stored record or its error code. The push tests run the Qt event
// loop to receive signals, and two tests outside the set look at the embedded store's files and
// locking.
const QString containerID = QStringLiteral("iCloud.com.fenquill.library");

// The parameter of the suite. The open function is called with one folder for several users and
// has to give them a common store. A null pointer means that opening failed, which the fixture
// asserts against.
struct Backend {
    const char *name;
    // Opens the same container for another user each call.
    std::function<std::unique_ptr<CloudContainer>(const QString &folder, const CloudUserIdentity &user)> open;
    // Read in SetUp before the first container is opened, so a backend that needs the PostgreSQL
    // server asks for it before open uses it.
    bool needsServer = false;
    // Stores the bytes as the fields of the named record, behind the library's back.
    std::function<bool(const QString &folder, const QString &recordName, const QByteArray &fields)> damage;
};

// Makes a user that invitations can find. An empty e-mail string still sets the lookup address, to
// an empty one, so a test that wants a user without an address has to reset the field afterwards.
CloudUserIdentity identity(const char *recordName, const char *email, const char *given)
{
    CloudUserIdentity user;
    user.userRecordName = QString::fromUtf8(recordName);
    user.lookupEmailAddress = QString::fromUtf8(email);
    user.nameComponents = PersonNameComponents { {}, QString::fromUtf8(given), {}, QStringLiteral("Example"), {}, {} };
    return user;
}

// Three users on one store. Alice owns the zone the tests work in, Bob is the usual participant,
// and Carol stays outside unless a test invites her or opens the share to anyone with the link.
class CloudConformance : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam().needsServer)
            FQ_REQUIRE_POSTGRES();
        alice = GetParam().open(m_dir.path(), identity("_alice", "alice@example.org", "Alice"));
        bob = GetParam().open(m_dir.path(), identity("_bob", "bob@example.org", "Bob"));
        carol = GetParam().open(m_dir.path(), identity("_carol", "carol@example.org", "Carol"));
        ASSERT_TRUE(alice && bob && carol);
        // Made for Alice alone. Bob and Carol start without a zone of that name, and the privacy
        // tests count on it.
        ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));
    }

    // Writes under files/ inside the test folder, making missing directories first. The QFile is
    // closed and flushed when it goes out of scope on return, so the path can be handed to a
    // record at once.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("files/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Builds an unsaved record without a change tag: photo("asset-1", zone) has the fileName
    // asset-1.jpg and rating 3. Tests use that 3 to tell an untouched rating from an edited one.
    // Without a tag, saving it over an existing record is a conflict under
    // IfServerRecordUnchanged.
    static CloudRecord photo(const char *name, const CloudRecordZoneID &in)
    {
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QString::fromUtf8(name), in });
        record.setValue(QStringLiteral("fileName"), CloudValue::string(QString::fromUtf8(name) + QStringLiteral(".jpg")));
        record.setValue(QStringLiteral("rating"), CloudValue::integer(3));
        return record;
    }

    // Saves and answers the stored record, failing the test on any error.
    static CloudRecord saved(CloudDatabase &database, const CloudRecord &record,
        CloudSavePolicy policy = CloudSavePolicy::IfServerRecordUnchanged)
    {
        // Failure can come at two levels: the request as a whole, or this one record inside a
        // request that succeeded. Both are noted as test failures and give back an empty record,
        // so the calling test goes on instead of stopping.
        const auto result = database.modifyRecords({ record }, {}, policy, false);
        EXPECT_TRUE(result);
        if (!result)
            return {};
        const auto *one = result->saveResult(record.recordID());
        EXPECT_TRUE(one && *one) << (one && !*one ? one->error().localizedDescription().toStdString() : "");
        return one && *one ? one->value() : CloudRecord();
    }

    // Gives nullopt when the record was saved. A request refused as a whole and a record refused
    // inside an accepted request come out as the same plain code, so a test need not care at which
    // level a backend noticed the problem.
    static std::optional<CloudErrorCode> saveError(CloudDatabase &database, const CloudRecord &record,
        CloudSavePolicy policy = CloudSavePolicy::IfServerRecordUnchanged)
    {
        const auto result = database.modifyRecords({ record }, {}, policy, false);
        if (!result)
            return result.error().code;
        const auto *one = result->saveResult(record.recordID());
        return *one ? std::nullopt : std::optional(one->error().code);
    }

    // Reads the result as saveError does. The request is atomic, but with a single deletion in it
    // there is no neighbour that could make it fail, so the code is the deletion's own. A record
    // that does not exist counts as deleted and gives nullopt.
    static std::optional<CloudErrorCode> deleteError(CloudDatabase &database, const CloudRecordID &id)
    {
        const auto result = database.modifyRecords({}, { id }, CloudSavePolicy::IfServerRecordUnchanged, true);
        if (!result)
            return result.error().code;
        const auto *one = result->deleteResult(id);
        return *one ? std::nullopt : std::optional(one->error().code);
    }

    // Gives nullopt when the record was found, so EXPECT_FALSE around a call of it means that the
    // record is there and readable for that user.
    static std::optional<CloudErrorCode> fetchError(CloudDatabase &database, const CloudRecordID &id)
    {
        const auto result = database.fetchRecord(id);
        return result ? std::nullopt : std::optional(result.error().code);
    }

    // Alice shares her zone with Bob at the given permission; Bob accepts.
    CloudShare shareWithBob(Permission permission)
    {
        // Goes the whole way of an invitation: Alice saves a share naming Bob's address, Bob looks
        // the link up, then accepts what the lookup gave him. The steps depend on each other,
        // since the link exists only once the share is stored.
        CloudShare share(zone);
        share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Trip")));
        CloudShareParticipant invite;
        invite.lookupEmailAddress = QStringLiteral("bob@example.org");
        invite.permission = permission;
        share.addParticipant(invite);
        const CloudRecord stored = saved(alice->privateCloudDatabase(), share);
        const auto created = CloudShare::fromRecord(stored);
        EXPECT_TRUE(created);
        const auto metadata = bob->fetchShareMetadata(*created->url());
        EXPECT_TRUE(metadata);
        EXPECT_TRUE(bob->acceptShare(*metadata));
        // This is the share as it was stored before Bob accepted. Accepting changes the stored
        // share, so this copy's change tag is out of date; a test that wants to edit the share has
        // to fetch it again first.
        return *created;
    }

    // Without an owner the ID means a zone of whoever makes the call: from Alice it is hers, and
    // the same ID from Bob names a zone of his own.
    const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };
    // The same zone as Bob names it in his shared database.
    const CloudRecordZoneID aliceZoneForOthers { QStringLiteral("TarnwickLibrary"), QStringLiteral("_alice") };
    // Declared before the containers on purpose: members are destroyed in reverse order, so the
    // containers close before the folder with their files is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<CloudContainer> alice;
    std::unique_ptr<CloudContainer> bob;
    std::unique_ptr<CloudContainer> carol;
};

TEST_P(CloudConformance, ZonesAreMadeFetchedListedAndDeletedWithTheirRecords)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    const CloudRecordZoneID other { QStringLiteral("Other") };
    // Each item of a zone request has its own result. Here a new zone goes together with one that
    // exists, and the deletion below pairs a real zone with an unknown one; the failing item does
    // not stop the other.
    const auto made = db.modifyRecordZones({ CloudRecordZone { other }, CloudRecordZone { zone } }, {});
    ASSERT_TRUE(made);
    ASSERT_EQ(made->saveResults.size(), 2);
    EXPECT_TRUE(made->saveResults[1].result) << "saving an existing zone changes nothing";
    EXPECT_EQ(db.fetchRecordZone(other).value(), (CloudRecordZone { other, std::nullopt }));
    const auto all = db.allRecordZones();
    ASSERT_TRUE(all);
    // The fixture's zone and the new one. Saving the existing zone again has not added a second
    // entry.
    EXPECT_EQ(all->size(), 2);

    saved(db, photo("asset-1", other));
    const auto deleted = db.modifyRecordZones({}, { other, CloudRecordZoneID { QStringLiteral("Never") } });
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->deleteResults[0].result);
    EXPECT_EQ(deleted->deleteResults[1].result.error().code, Code::ZoneNotFound);
    EXPECT_EQ(db.fetchRecordZone(other).error().code, Code::ZoneNotFound);
    // Making the zone again is what proves that its records went. While it is missing, a fetch
    // gives ZoneNotFound whatever became of them; with the zone back, UnknownItem can only mean
    // that the record is gone.
    ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { other } }, {}));
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("asset-1"), other }), Code::UnknownItem)
        << "a deleted zone takes its records along";
    EXPECT_EQ(db.modifyRecordZones({ CloudRecordZone { CloudRecordZoneID { QString() } } }, {})->saveResults[0].result.error().code,
        Code::InvalidArguments);
}

TEST_P(CloudConformance, RecordsRoundTripEveryValueTypeAndGetANewChangeTagOnEverySave)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-1"), zone });
    const CloudRecordID folder { QStringLiteral("folder-1"), zone };
    // The values sit where a careless encoding would lose something: quotes and an accented
    // letter, the smallest 64-bit integer, a fraction that binary cannot hold exactly, a moment
    // before the epoch, a zero byte, an empty string inside a list, and a list without elements.
    record.setValue(QStringLiteral("s"), CloudValue::string(QStringLiteral("é/\"x\"")));
    record.setValue(QStringLiteral("i"), CloudValue::integer(std::numeric_limits<qint64>::min()));
    record.setValue(QStringLiteral("d"), CloudValue::real(0.1));
    record.setValue(QStringLiteral("t"), CloudValue::date(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)));
    record.setValue(QStringLiteral("b"), CloudValue::bytes(QByteArray("\0\xff", 2)));
    record.setValue(QStringLiteral("r"), CloudValue::reference({ folder }));
    record.setValue(QStringLiteral("S"), CloudValue::stringList({ QStringLiteral("a"), QString() }));
    record.setValue(QStringLiteral("I"), CloudValue::integerList({ 1, -2 }));
    record.setValue(QStringLiteral("D"), CloudValue::realList({ 0.5, 1e300 }));
    record.setValue(QStringLiteral("E"), CloudValue::realList({}));

    const CloudRecord first = saved(db, record);
    ASSERT_TRUE(first.recordChangeTag());
    // A stored record counts as unedited. That matters for ChangedKeys, which sends just the keys
    // set or removed since then.
    EXPECT_TRUE(first.changedKeys().empty());
    const auto fetched = db.fetchRecord(record.recordID());
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->recordType(), QStringLiteral("TWAsset"));
    EXPECT_EQ(fetched->recordID(), record.recordID());
    EXPECT_EQ(fetched->fields(), record.fields());
    EXPECT_EQ(fetched->recordChangeTag(), first.recordChangeTag());

    // Holds each tag seen so far, four in the end. A new tag is compared with all earlier ones and
    // not just the last, because a tag that came back would let an outdated copy pass as the
    // current one.
    QSet<QString> tags { *first.recordChangeTag() };
    CloudRecord next = *fetched;
    for (int i = 0; i < 3; ++i) {
        next.setValue(QStringLiteral("i"), CloudValue::integer(i));
        // Continues from the record the save returned, which carries the new tag. Keeping the
        // older copy would make the next round a conflict.
        next = saved(db, next);
        EXPECT_FALSE(tags.contains(*next.recordChangeTag())) << "a save keeps an old tag";
        tags.insert(*next.recordChangeTag());
    }

    CloudRecord notFinite(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-nan"), zone });
    notFinite.setValue(QStringLiteral("d"), CloudValue::real(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(saveError(db, notFinite), Code::InvalidArguments);
    CloudRecord otherType = next;
    // Same ID, other type. It is saved under AllKeys, which does not compare change tags, so the
    // refusal has to come from the type.
    otherType = CloudRecord(QStringLiteral("TWFolder"), next.recordID());
    EXPECT_EQ(saveError(db, otherType, CloudSavePolicy::AllKeys), Code::InvalidArguments) << "a record keeps its type";
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("missing"), zone }), Code::UnknownItem);
    // A record of that name does exist, though in another zone. What gets reported is the missing
    // zone.
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("asset-1"), CloudRecordZoneID { QStringLiteral("Nowhere") } }),
        Code::ZoneNotFound);
    EXPECT_EQ(saveError(db, photo("asset-2", CloudRecordZoneID { QStringLiteral("Nowhere") })), Code::ZoneNotFound);
}

TEST_P(CloudConformance, SavingOverAnUnchangedRecordOnly)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    const CloudRecord first = saved(db, photo("asset-1", zone));
    // Both copies come from one save and carry the same tag. Saving theirs first replaces that tag
    // on the server, so mine is refused afterwards, even though one edit touches rating and the
    // other label.
    CloudRecord mine = first;
    CloudRecord theirs = first;
    theirs.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    const CloudRecord stored = saved(db, theirs);

    mine.setValue(QStringLiteral("label"), CloudValue::string(QStringLiteral("Red")));
    const auto result = db.modifyRecords({ mine }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(result);
    const auto &conflict = *result->saveResult(mine.recordID());
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().number(), 14);
    ASSERT_TRUE(conflict.error().serverRecord);
    // The error brings the stored record with it, rating 5 and current tag included. The conflict
    // can be merged from the error alone, without another fetch, as the next step does.
    EXPECT_EQ(conflict.error().serverRecord->value(QStringLiteral("rating"))->toInt64(), 5);
    EXPECT_EQ(conflict.error().serverRecord->recordChangeTag(), stored.recordChangeTag());

    // Resolved on the server's record, the save goes through.
    CloudRecord resolved = *conflict.error().serverRecord;
    resolved.setValue(QStringLiteral("label"), CloudValue::string(QStringLiteral("Red")));
    EXPECT_EQ(saved(db, resolved).value(QStringLiteral("rating"))->toInt64(), 5);

    EXPECT_EQ(saveError(db, photo("asset-1", zone)), Code::ServerRecordChanged) << "a new record over an existing one";
    ASSERT_FALSE(deleteError(db, resolved.recordID()));
    // A tag for a record that is gone gives UnknownItem and not ServerRecordChanged: there is no
    // stored record left to merge with.
    EXPECT_EQ(saveError(db, resolved), Code::UnknownItem) << "read before it was deleted";
    EXPECT_FALSE(saveError(db, resolved, CloudSavePolicy::ChangedKeys)) << "the other policies make it again";
}

TEST_P(CloudConformance, ChangedKeysAndAllKeysPolicies)
{
    // The label and change copies below are all taken from one early read. That copy keeps rating
    // 3, while the other writer moves the server to rating 1 and adds serverOnly; the two later
    // saves use the old tag, and neither policy minds.
    CloudDatabase &db = alice->privateCloudDatabase();
    CloudRecord first = photo("asset-1", zone);
    first.setValue(QStringLiteral("label"), CloudValue::string(QStringLiteral("Red")));
    const CloudRecord stored = saved(db, first);

    // Another writer adds a key the first one never saw.
    CloudRecord other = stored;
    other.setValue(QStringLiteral("serverOnly"), CloudValue::integer(1));
    other.setValue(QStringLiteral("rating"), CloudValue::integer(1));
    saved(db, other);

    CloudRecord changed = stored;
    // Only label was set since the read, so ChangedKeys sends Blue and leaves rating at the other
    // writer's 1, although this copy still holds 3.
    changed.setValue(QStringLiteral("label"), CloudValue::string(QStringLiteral("Blue")));
    const CloudRecord afterChanged = saved(db, changed, CloudSavePolicy::ChangedKeys);
    EXPECT_EQ(afterChanged.value(QStringLiteral("label"))->toString(), QStringLiteral("Blue"));
    EXPECT_EQ(afterChanged.value(QStringLiteral("rating"))->toInt64(), 1) << "unchanged keys keep the server's value";
    EXPECT_TRUE(afterChanged.contains(QStringLiteral("serverOnly")));

    CloudRecord all = stored; // rating 3 from the first read
    // A removal is remembered and sent. That is how the save tells label, which this copy held and
    // dropped, from serverOnly, which it has not seen and which therefore stays on the server.
    all.removeValue(QStringLiteral("label"));
    const CloudRecord afterAll = saved(db, all, CloudSavePolicy::AllKeys);
    EXPECT_EQ(afterAll.value(QStringLiteral("rating"))->toInt64(), 3) << "every key the record holds is sent";
    EXPECT_FALSE(afterAll.contains(QStringLiteral("label"))) << "removed keys are removed";
    EXPECT_TRUE(afterAll.contains(QStringLiteral("serverOnly"))) << "keys only the server has stay";
}

TEST_P(CloudConformance, AtomicRequestsAreAllOrNothingPerZone)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    const CloudRecordZoneID other { QStringLiteral("Other") };
    ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { other } }, {}));
    const CloudRecord existing = saved(db, photo("asset-old", zone));
    saved(db, photo("asset-gone", zone));

    // The same request runs twice, and the order matters: the atomic round has to leave asset-gone
    // in place, so that the second round can delete it for good. The suffix gives the records made
    // in each round their own names, or the second round would meet those of the first.
    for (const bool atomically : { true, false }) {
        const QString suffix = atomically ? QStringLiteral("-a") : QStringLiteral("-n");
        const CloudRecord fresh = photo(("asset-new" + suffix).toUtf8().constData(), zone);
        const CloudRecord elsewhere = photo(("asset-other" + suffix).toUtf8().constData(), other);
        const CloudRecord conflicting = photo("asset-old", zone); // new over existing: 14
        const auto result = db.modifyRecords({ fresh, conflicting, elsewhere },
            { CloudRecordID { QStringLiteral("asset-gone"), zone } }, CloudSavePolicy::IfServerRecordUnchanged, atomically);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->saveResult(conflicting.recordID())->error().code, Code::ServerRecordChanged);
        EXPECT_TRUE(*result->saveResult(elsewhere.recordID())) << "another zone is independent";
        if (atomically) {
            // 22 marks an item that had nothing wrong with it but fell with its zone, while the
            // item at fault keeps its own code, ServerRecordChanged. A caller can tell from this
            // which record needs attention.
            EXPECT_EQ(result->saveResult(fresh.recordID())->error().number(), 22);
            EXPECT_EQ(result->deleteResult(CloudRecordID { QStringLiteral("asset-gone"), zone })->error().number(), 22);
            EXPECT_EQ(fetchError(db, fresh.recordID()), Code::UnknownItem);
            EXPECT_FALSE(fetchError(db, CloudRecordID { QStringLiteral("asset-gone"), zone })) << "the deletion was undone";
        } else {
            EXPECT_TRUE(*result->saveResult(fresh.recordID()));
            EXPECT_FALSE(fetchError(db, fresh.recordID()));
            EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("asset-gone"), zone }), Code::UnknownItem);
        }
        // Checked after both rounds: the refused save left the old record untouched, down to its
        // first change tag.
        EXPECT_EQ(db.fetchRecord(existing.recordID())->recordChangeTag(), existing.recordChangeTag());
    }
    EXPECT_FALSE(deleteError(db, CloudRecordID { QStringLiteral("never-there"), zone })) << "deleting nothing succeeds";
}

TEST_P(CloudConformance, RequestLimits)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    QList<CloudRecord> records;
    // 400 is the most that one request takes, with saves and deletions counted together. Exactly
    // 400 saves pass; the same saves with one deletion make 401, and the request fails as a whole,
    // without results for its items.
    for (int i = 0; i < 400; ++i)
        records.append(photo(QStringLiteral("asset-%1").arg(i).toUtf8().constData(), zone));
    const auto full = db.modifyRecords(records, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->saveResults.size(), 400);
    // Fetches the first and the last of the batch, which shows that it was stored to its end.
    const auto fetched = db.fetchRecords({ records[0].recordID(), records[399].recordID() });
    ASSERT_TRUE(fetched);
    EXPECT_TRUE((*fetched)[0].result && (*fetched)[1].result);

    const auto tooMany = db.modifyRecords(records, { CloudRecordID { QStringLiteral("x"), zone } }, CloudSavePolicy::AllKeys, false);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().number(), 27);
    // Saving and deleting one record in the same request contradict each other, so nothing is
    // tried and the request is refused as a whole.
    const auto twice = db.modifyRecords({ records[0] }, { records[0].recordID() }, CloudSavePolicy::AllKeys, false);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, Code::InvalidArguments);
}

TEST_P(CloudConformance, AssetsTravelAsCopiesOfTheirFiles)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    const QByteArray content(300000, 'x');
    const QString thumb = writeFile(QStringLiteral("thumb.heic"), content);
    // Same bytes under another name. The library goes by content, so thumb and thumb256 come back
    // as the same asset although they were given as two files.
    const QString same = writeFile(QStringLiteral("same.heic"), content);
    CloudRecord record = photo("asset-1", zone);
    record.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { thumb }));
    record.setValue(QStringLiteral("thumb256"), CloudValue::asset(CloudAsset { same }));
    const CloudRecord stored = saved(db, record);
    ASSERT_TRUE(QFile::remove(thumb)) << "the record does not depend on the caller's file";

    const auto fetched = db.fetchRecord(record.recordID());
    ASSERT_TRUE(fetched);
    const auto asset = fetched->value(QStringLiteral("thumb"))->toAsset();
    ASSERT_TRUE(asset && asset->fileURL);
    EXPECT_NE(*asset->fileURL, thumb);
    QFile copy(*asset->fileURL);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), content);
    EXPECT_EQ(fetched->value(QStringLiteral("thumb256"))->toAsset(), asset) << "one content, one file";

    // Saving the fetched record again needs no caller's file.
    CloudRecord again = *fetched;
    // Under AllKeys the asset fields are sent again as well, and the paths they now hold are those
    // of the library's copies.
    again.setValue(QStringLiteral("rating"), CloudValue::integer(4));
    EXPECT_FALSE(saveError(db, again, CloudSavePolicy::AllKeys));

    CloudRecord missing = photo("asset-2", zone);
    // A path where no file is and an asset without any path are told apart: the first gives
    // AssetFileNotFound, the second InvalidArguments.
    missing.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { m_dir.filePath(QStringLiteral("nope")) }));
    EXPECT_EQ(saveError(db, missing), Code::AssetFileNotFound);
    CloudRecord locationless = photo("asset-3", zone);
    locationless.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset {}));
    EXPECT_EQ(saveError(db, locationless), Code::InvalidArguments);

    // Bob shares nothing with Alice: her file is not reachable through his records.
    ASSERT_TRUE(bob->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));
    CloudRecord bobs = photo("asset-b", zone);
    // Names the library's copy by its path. From here on three fields refer to that content: thumb
    // and thumb256 of Alice's record, and thumb of Bob's. Deleting her record leaves one of them,
    // so the file stays; deleting his leaves none, and it goes.
    bobs.setValue(QStringLiteral("thumb"), CloudValue::asset(*asset));
    EXPECT_FALSE(saveError(bob->privateCloudDatabase(), bobs)) << "a file named by its location is copied like any other";

    ASSERT_FALSE(deleteError(db, record.recordID()));
    EXPECT_TRUE(QFile::exists(*asset->fileURL)) << "still referenced by Bob's record";
    ASSERT_FALSE(deleteError(bob->privateCloudDatabase(), bobs.recordID()));
    EXPECT_FALSE(QFile::exists(*asset->fileURL)) << "no record refers to it any more";
}

TEST_P(CloudConformance, APrivateZoneIsItsOwnersAlone)
{
    saved(alice->privateCloudDatabase(), photo("asset-1", zone));
    const CloudRecordID aliceRecord { QStringLiteral("asset-1"), aliceZoneForOthers };
    // Tries the zone through both of Bob's databases under the name that others use for it. The
    // answer is ZoneNotFound and not a matter of rights, so it does not tell Bob that such a zone
    // exists.
    for (CloudDatabase *db : { &bob->privateCloudDatabase(), &bob->sharedCloudDatabase() }) {
        EXPECT_EQ(fetchError(*db, aliceRecord), Code::ZoneNotFound);
        EXPECT_EQ(saveError(*db, photo("asset-2", aliceZoneForOthers)), Code::ZoneNotFound);
        EXPECT_EQ(deleteError(*db, aliceRecord), Code::ZoneNotFound);
        EXPECT_EQ(db->fetchRecordZone(aliceZoneForOthers).error().code, Code::ZoneNotFound);
        // The request goes through and the refusal is in the item's own result. Here just the
        // failure is checked, not its code.
        EXPECT_FALSE(db->modifyRecordZones({}, { aliceZoneForOthers })->deleteResults[0].result);
    }
    EXPECT_TRUE(bob->sharedCloudDatabase().allRecordZones()->isEmpty());
    // Making a zone in another user's name is a question of rights and not of finding one, so this
    // answer is PermissionFailure, unlike those above.
    EXPECT_EQ(bob->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { aliceZoneForOthers } }, {})
                  ->saveResults[0].result.error().code,
        Code::PermissionFailure);
    EXPECT_EQ(fetchError(bob->privateCloudDatabase(), CloudRecordID { QStringLiteral("asset-1"), zone }), Code::ZoneNotFound)
        << "Bob's own zone of that name does not exist";
    EXPECT_EQ(fetchError(alice->sharedCloudDatabase(), CloudRecordID { QStringLiteral("asset-1"), zone }), Code::ZoneNotFound)
        << "her own zones are not in her shared database";
}

TEST_P(CloudConformance, AZoneWideShareHasALinkAnOwnerAndInvitedPeople)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    CloudShare share(zone);
    share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Trip")));
    share.setValue(CloudShare::SystemFieldKey::shareType, CloudValue::string(QStringLiteral("com.example.folder")));
    CloudShareParticipant unknown;
    unknown.lookupEmailAddress = QStringLiteral("nobody@example.org");
    // Works on a copy, so the unknown address does not get into share. One address that matches no
    // user refuses the whole save; no share is stored, and the next save is still the first one
    // for this zone.
    CloudShare withStranger = share;
    withStranger.addParticipant(unknown);
    EXPECT_EQ(saveError(db, withStranger), Code::UnknownItem);

    CloudShareParticipant invite;
    invite.lookupEmailAddress = QStringLiteral("bob@example.org");
    invite.permission = Permission::ReadOnly;
    share.addParticipant(invite);
    const auto created = CloudShare::fromRecord(saved(db, share));
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->url());
    EXPECT_EQ(created->value(CloudShare::SystemFieldKey::title)->toString(), QStringLiteral("Trip"));
    EXPECT_EQ(created->publicPermission(), Permission::None);
    // One person was invited and two come back: the library lists the owner at index 0 and the
    // invited person after that. Other tests edit or remove index 1 because of this order.
    ASSERT_EQ(created->participants().size(), 2);
    EXPECT_EQ(created->participants()[0].role, Role::Owner);
    EXPECT_EQ(created->participants()[0].userRecordName, QStringLiteral("_alice"));
    // The invitation held nothing but an address. The record name and the given name were filled
    // in on saving, from the user whose address matched.
    EXPECT_EQ(created->participants()[1].userRecordName, QStringLiteral("_bob"));
    EXPECT_EQ(created->participants()[1].acceptanceStatus, Acceptance::Pending);
    EXPECT_EQ(created->participants()[1].nameComponents->givenName, QStringLiteral("Bob"));

    // The zone itself points to its share, so a client that knows just the zone can find the share
    // record.
    const auto zoneWithShare = db.fetchRecordZone(zone);
    ASSERT_TRUE(zoneWithShare && zoneWithShare->share);
    EXPECT_EQ(zoneWithShare->share->recordID, created->recordID());
    const auto fetched = db.fetchRecord(zoneWithShare->share->recordID);
    ASSERT_TRUE(fetched && fetched->isShare());
    EXPECT_EQ(*CloudShare::fromRecord(*fetched)->url(), *created->url());

    // A newly built share has no change tag, so it meets the stored one as a new record meets an
    // existing one.
    EXPECT_EQ(saveError(db, CloudShare(zone)), Code::ServerRecordChanged) << "one share per zone";
    EXPECT_EQ(saveError(db, CloudShare(CloudRecordZoneID { QStringLiteral("Nowhere") })), Code::ZoneNotFound);

    // Carol is not invited: the link tells her nothing, and nothing of the zone is hers.
    EXPECT_EQ(carol->fetchShareMetadata(*created->url()).error().code, Code::PermissionFailure);
    // A link that leads to no share is UnknownItem, while a real link in the hands of someone not
    // invited is PermissionFailure.
    EXPECT_EQ(carol->fetchShareMetadata(QUrl(QStringLiteral("fenquill-share://iCloud.com.fenquill.library/0000"))).error().code,
        Code::UnknownItem);

    const auto metadata = bob->fetchShareMetadata(*created->url());
    ASSERT_TRUE(metadata);
    // What Bob receives names the zone together with its owner. Without the owner the ID would
    // mean a zone of his own, and his calls on it would fail.
    EXPECT_EQ(metadata->zoneID, aliceZoneForOthers);
    EXPECT_EQ(metadata->participantRole, Role::PrivateUser);
    EXPECT_EQ(metadata->participantStatus, Acceptance::Pending);
    EXPECT_EQ(metadata->participantPermission, Permission::ReadOnly);
    EXPECT_EQ(metadata->owner.userRecordName, QStringLiteral("_alice"));
    EXPECT_EQ(metadata->ownerIdentityNameComponents->givenName, QStringLiteral("Alice"));
    const CloudValue *title = metadata->share.value(CloudShare::SystemFieldKey::title);
    ASSERT_TRUE(title) << "the invited person learns what they are asked to join";
    EXPECT_EQ(title->toString(), QStringLiteral("Trip"));
    EXPECT_EQ(fetchError(bob->sharedCloudDatabase(), CloudRecordID { QStringLiteral("asset-1"), aliceZoneForOthers }),
        Code::ZoneNotFound)
        << "not before accepting";

    const auto accepted = bob->acceptShare(*metadata);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->participants()[1].acceptanceStatus, Acceptance::Accepted);
    EXPECT_EQ(accepted->recordID().zoneID, aliceZoneForOthers);
    const auto bobsZones = bob->sharedCloudDatabase().allRecordZones();
    ASSERT_TRUE(bobsZones);
    ASSERT_EQ(bobsZones->size(), 1);
    EXPECT_EQ(bobsZones->first().zoneID, aliceZoneForOthers);
    EXPECT_TRUE(bobsZones->first().share);
    EXPECT_TRUE(bob->acceptShare(*metadata)) << "accepting again changes nothing";

    // The acceptance changed the share: Alice's copy is stale.
    EXPECT_EQ(saveError(db, *created), Code::ServerRecordChanged);
    EXPECT_EQ(alice->fetchShareMetadata(*created->url())->participantRole, Role::Owner);
    // The link a person passes on names the library, not the store's first name; a link handed
    // out in that older form still opens.
    EXPECT_FALSE(created->url()->host().contains(QStringLiteral("icloud"), Qt::CaseInsensitive)) << created->url()->toString().toStdString();
    // Builds the older form by replacing just the host with the container identifier. The rest of
    // the link, which both forms have in common, stays as it is.
    QUrl older = *created->url();
    older.setHost(alice->containerIdentifier());
    EXPECT_EQ(alice->fetchShareMetadata(older)->participantRole, Role::Owner);
}

TEST_P(CloudConformance, ReadOnlyParticipantsReadAndNothingMore)
{
    const CloudRecord record = saved(alice->privateCloudDatabase(), photo("asset-1", zone));
    shareWithBob(Permission::ReadOnly);
    CloudDatabase &shared = bob->sharedCloudDatabase();
    const CloudRecordID inShare { QStringLiteral("asset-1"), aliceZoneForOthers };

    const auto fetched = shared.fetchRecord(inShare);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->recordID().zoneID, aliceZoneForOthers);
    // There is one record behind both databases. Bob sees it with the tag Alice got from her save;
    // only the zone is named differently for him.
    EXPECT_EQ(fetched->recordChangeTag(), record.recordChangeTag());

    CloudRecord edited = *fetched;
    edited.setValue(QStringLiteral("rating"), CloudValue::integer(1));
    // Bob can see this zone, so what he may not do is answered with PermissionFailure. Carol, who
    // cannot see it, gets ZoneNotFound for such calls at the end of the test.
    EXPECT_EQ(saveError(shared, edited), Code::PermissionFailure);
    EXPECT_EQ(saveError(shared, photo("asset-2", aliceZoneForOthers)), Code::PermissionFailure);
    EXPECT_EQ(deleteError(shared, inShare), Code::PermissionFailure);
    EXPECT_EQ(shared.modifyRecordZones({}, { aliceZoneForOthers })->deleteResults[0].result.error().number(), 10);
    // Read back through the owner: the refused edit did not reach the store, and rating is still
    // the 3 it was made with.
    EXPECT_EQ(alice->privateCloudDatabase().fetchRecord(record.recordID())->value(QStringLiteral("rating"))->toInt64(), 3);

    // Carol, not on the share, sees nothing even through Bob's names.
    EXPECT_EQ(fetchError(carol->sharedCloudDatabase(), inShare), Code::ZoneNotFound);
    EXPECT_EQ(saveError(carol->sharedCloudDatabase(), photo("asset-3", aliceZoneForOthers)), Code::ZoneNotFound);
}

TEST_P(CloudConformance, ReadWriteParticipantsWriteButOnlyTheOwnerEditsTheShare)
{
    saved(alice->privateCloudDatabase(), photo("asset-1", zone));
    shareWithBob(Permission::ReadWrite);
    CloudDatabase &shared = bob->sharedCloudDatabase();
    const CloudRecordID inShare { QStringLiteral("asset-1"), aliceZoneForOthers };

    CloudRecord edited = *shared.fetchRecord(inShare);
    edited.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    // The reference is written with the zone as Bob names it. Zone names are translated inside
    // values as well as in record IDs, which Alice's read below confirms.
    edited.setValue(QStringLiteral("folderRef"),
        CloudValue::reference({ CloudRecordID { QStringLiteral("folder-1"), aliceZoneForOthers } }));
    saved(shared, edited);
    const auto seenByAlice = alice->privateCloudDatabase().fetchRecord(CloudRecordID { QStringLiteral("asset-1"), zone });
    EXPECT_EQ(seenByAlice->value(QStringLiteral("rating"))->toInt64(), 5);
    EXPECT_EQ(seenByAlice->value(QStringLiteral("folderRef"))->toReference()->recordID.zoneID, zone)
        << "the reference names Alice's zone as she names it";
    saved(shared, photo("asset-2", aliceZoneForOthers));
    EXPECT_FALSE(deleteError(shared, CloudRecordID { QStringLiteral("asset-2"), aliceZoneForOthers }));

    const CloudRecordID shareID { CloudShare::zoneWideShareRecordName, aliceZoneForOthers };
    const auto bobsView = shared.fetchRecord(shareID);
    ASSERT_TRUE(bobsView && bobsView->isShare()) << "participants read the share";
    CloudShare attempt = *CloudShare::fromRecord(*bobsView);
    // Index 0 is the owner's entry. Write permission covers the records of the zone and not its
    // share, so this edit is refused, and so is the next one, which leaves the participants alone
    // and changes the public permission.
    attempt.setParticipantPermission(0, Permission::ReadOnly);
    EXPECT_EQ(saveError(shared, attempt), Code::PermissionFailure);
    CloudShare opened = *CloudShare::fromRecord(*bobsView);
    opened.setPublicPermission(Permission::ReadWrite);
    EXPECT_EQ(saveError(shared, opened), Code::PermissionFailure) << "nor opens it to anyone with the link";
    // Alice's own view of the share shows that the refused attempt did not open it.
    EXPECT_EQ(alice->privateCloudDatabase().fetchRecord({ CloudShare::zoneWideShareRecordName, zone })->shareContent()->publicPermission,
        Permission::None);
    EXPECT_EQ(shared.modifyRecordZones({ CloudRecordZone { aliceZoneForOthers } }, {})->saveResults[0].result.error().code,
        Code::PermissionFailure);
}

TEST_P(CloudConformance, TheOwnerChangesRightsRemovesPeopleAndDeletesTheShare)
{
    saved(alice->privateCloudDatabase(), photo("asset-1", zone));
    shareWithBob(Permission::ReadWrite);
    CloudDatabase &db = alice->privateCloudDatabase();
    const CloudRecordID shareID { CloudShare::zoneWideShareRecordName, zone };
    const CloudRecordID inShare { QStringLiteral("asset-1"), aliceZoneForOthers };

    // Fetched here and not taken from shareWithBob, whose copy is older than Bob's acceptance and
    // would be refused as changed.
    CloudShare share = *CloudShare::fromRecord(*db.fetchRecord(shareID));
    share.setParticipantPermission(1, Permission::ReadOnly);
    // The stored version replaces the local one after each save of the share, so that the next
    // edit starts from the current change tag.
    share = *CloudShare::fromRecord(saved(db, share));
    EXPECT_EQ(share.participants()[1].permission, Permission::ReadOnly);
    EXPECT_EQ(share.participants()[1].acceptanceStatus, Acceptance::Accepted) << "acceptance is kept";
    // Bob sends back what he has just read, under a policy that ignores change tags. The save
    // therefore fails on his reduced permission and not on a conflict.
    EXPECT_EQ(saveError(bob->sharedCloudDatabase(), *bob->sharedCloudDatabase().fetchRecord(inShare), CloudSavePolicy::AllKeys),
        Code::PermissionFailure);

    // Takes Bob off and leaves the owner at index 0. With the save below he loses the zone, its
    // entry in his list and the use of the link, all without any step of his own.
    share.removeParticipant(1);
    share = *CloudShare::fromRecord(saved(db, share));
    EXPECT_EQ(share.participants().size(), 1);
    EXPECT_EQ(fetchError(bob->sharedCloudDatabase(), inShare), Code::ZoneNotFound);
    EXPECT_TRUE(bob->sharedCloudDatabase().allRecordZones()->isEmpty());
    EXPECT_EQ(bob->fetchShareMetadata(*share.url()).error().code, Code::PermissionFailure);

    // A share open to anyone with the link lets Carol in.
    share.setPublicPermission(Permission::ReadOnly);
    share = *CloudShare::fromRecord(saved(db, share));
    const auto metadata = carol->fetchShareMetadata(*share.url());
    ASSERT_TRUE(metadata);
    // Carol is not on the list of participants, so she comes in as PublicUser and gets the public
    // permission of the share: she can read a record, and her save is refused.
    EXPECT_EQ(metadata->participantRole, Role::PublicUser);
    ASSERT_TRUE(carol->acceptShare(*metadata));
    EXPECT_FALSE(fetchError(carol->sharedCloudDatabase(), inShare));
    EXPECT_EQ(saveError(carol->sharedCloudDatabase(), photo("asset-9", aliceZoneForOthers)), Code::PermissionFailure);

    // Deleting the share record ends the sharing but touches nothing else. Carol loses the zone
    // and the link becomes unknown, while Alice keeps the zone and its records.
    ASSERT_FALSE(deleteError(db, shareID));
    EXPECT_FALSE(db.fetchRecordZone(zone)->share);
    EXPECT_EQ(fetchError(carol->sharedCloudDatabase(), inShare), Code::ZoneNotFound);
    EXPECT_FALSE(fetchError(db, CloudRecordID { QStringLiteral("asset-1"), zone })) << "the zone and its records remain";
    EXPECT_EQ(carol->fetchShareMetadata(*share.url()).error().code, Code::UnknownItem);
}

TEST_P(CloudConformance, InvitationsFindPeopleByEMailOrPhoneAndNobodyElse)
{
    CloudUserIdentity daveIdentity = identity("_dave", "", "Dave");
    // identity has set an address that is empty. Resetting it leaves Dave without one, so he can
    // be found by his phone number alone.
    daveIdentity.lookupEmailAddress.reset();
    daveIdentity.lookupPhoneNumber = QStringLiteral("+39 333 1234567");
    const auto dave = GetParam().open(m_dir.path(), daveIdentity);
    ASSERT_TRUE(dave);
    CloudDatabase &db = alice->privateCloudDatabase();

    // One invitation per entry, by e-mail or by phone, with the unused one null. When error is
    // nullopt the invitation has to hold, and found is the record name it must lead to.
    struct Lookup {
        const char *email;
        const char *phone;
        std::optional<Code> error;
        const char *found;
    };
    const Lookup cases[] = {
        { "bob@example.org", nullptr, std::nullopt, "_bob" },
        { nullptr, "+39 333 1234567", std::nullopt, "_dave" },
        { nullptr, "+39 333 7654321", Code::UnknownItem, nullptr },
        { "nobody@example.org", nullptr, Code::UnknownItem, nullptr },
    };
    for (const Lookup &lookup : cases) {
        SCOPED_TRACE(lookup.email ? lookup.email : lookup.phone);
        CloudShare share(zone);
        // The first round finds no share and keeps the new one. Later rounds have to go on from
        // the stored share, since a second new share for the same zone would be a conflict.
        if (const auto existing = db.fetchRecordZone(zone); existing && existing->share)
            share = *CloudShare::fromRecord(*db.fetchRecord(existing->share->recordID));
        // Takes everyone but the owner off again. In the second round Bob goes before Dave is
        // added, which is why a successful round ends with exactly two participants.
        while (share.participants().size() > 1)
            share.removeParticipant(1);
        CloudShareParticipant invite;
        if (lookup.email)
            invite.lookupEmailAddress = QString::fromUtf8(lookup.email);
        if (lookup.phone)
            invite.lookupPhoneNumber = QString::fromUtf8(lookup.phone);
        invite.permission = Permission::ReadWrite;
        share.addParticipant(invite);
        EXPECT_EQ(saveError(db, share), lookup.error);
        // A refused save leaves the stored share as it was, so there is nothing new to compare,
        // and the next round reads the last version that held.
        if (lookup.error)
            continue;
        const auto stored = CloudShare::fromRecord(*db.fetchRecord(share.recordID()));
        ASSERT_EQ(stored->participants().size(), 2);
        EXPECT_EQ(stored->participants()[1].userRecordName, QString::fromUtf8(lookup.found));
        EXPECT_EQ(stored->participants()[1].permission, Permission::ReadWrite);
    }
    // The last invitation that held was Dave's: his link admits him, Bob is off the share again.
    const auto share = CloudShare::fromRecord(*db.fetchRecord(CloudRecordID { CloudShare::zoneWideShareRecordName, zone }));
    ASSERT_TRUE(dave->fetchShareMetadata(*share->url()));
    EXPECT_EQ(bob->fetchShareMetadata(*share->url()).error().code, Code::PermissionFailure);
}

TEST_P(CloudConformance, AParticipantDeletingTheShareLeavesItAndNobodyElse)
{
    saved(alice->privateCloudDatabase(), photo("asset-1", zone));
    const CloudShare before = shareWithBob(Permission::ReadOnly);
    CloudDatabase &db = alice->privateCloudDatabase();
    CloudShare share = *CloudShare::fromRecord(*db.fetchRecord(before.recordID()));
    CloudShareParticipant invite;
    invite.lookupEmailAddress = QStringLiteral("carol@example.org");
    invite.permission = Permission::ReadWrite;
    share.addParticipant(invite);
    share = *CloudShare::fromRecord(saved(db, share));
    ASSERT_TRUE(carol->acceptShare(*carol->fetchShareMetadata(*share.url())));
    // Carol's acceptance changed the share, so it is read once more. This copy is then current,
    // and when its save is refused at the end of the test, Bob's leaving is the cause.
    share = *CloudShare::fromRecord(*db.fetchRecord(share.recordID()));

    CloudDatabase &bobs = bob->sharedCloudDatabase();
    // Read before Bob leaves. The token marks the point after which the loss of the zone has to
    // turn up in his feed.
    const auto joined = bobs.fetchDatabaseChanges(std::nullopt, 10);
    ASSERT_TRUE(joined);
    const CloudRecordID shareInBobsNames { CloudShare::zoneWideShareRecordName, aliceZoneForOthers };
    const CloudRecordID inShare { QStringLiteral("asset-1"), aliceZoneForOthers };
    // Bob may only read, yet leaving is his to do.
    ASSERT_EQ(deleteError(bobs, shareInBobsNames), std::nullopt);

    EXPECT_EQ(fetchError(bobs, inShare), Code::ZoneNotFound);
    EXPECT_TRUE(bobs.allRecordZones()->isEmpty());
    const auto left = bobs.fetchDatabaseChanges(joined->token, 10);
    ASSERT_TRUE(left);
    // Leaving appears in Bob's feed as an ordinary deletion of the zone, although Alice still has
    // it, so his side can drop its copy as it would for a deleted zone.
    EXPECT_EQ(left->deletedZones, QList<CloudZoneDeletion>({ { aliceZoneForOthers, CloudZoneDeletionReason::Deleted } }));
    EXPECT_EQ(deleteError(bobs, shareInBobsNames), Code::ZoneNotFound) << "he is no longer on it";
    EXPECT_EQ(bob->fetchShareMetadata(*share.url()).error().code, Code::PermissionFailure)
        << "the share admits only invited people";

    // Alice keeps her zone, records and share; Carol keeps her place.
    const auto kept = db.fetchRecordZone(zone);
    ASSERT_TRUE(kept && kept->share);
    EXPECT_FALSE(fetchError(db, CloudRecordID { QStringLiteral("asset-1"), zone }));
    const auto now = CloudShare::fromRecord(*db.fetchRecord(share.recordID()));
    // Bob's entry is gone and Carol has moved from index 2 to index 1.
    ASSERT_EQ(now->participants().size(), 2);
    EXPECT_EQ(now->participants()[1].userRecordName, QStringLiteral("_carol"));
    EXPECT_EQ(saveError(db, share), Code::ServerRecordChanged) << "her copy of the share is stale";
    EXPECT_FALSE(fetchError(carol->sharedCloudDatabase(), inShare));

    // The owner deleting from her shared database cannot leave her own share.
    EXPECT_EQ(deleteError(alice->sharedCloudDatabase(), CloudRecordID { CloudShare::zoneWideShareRecordName, zone }),
        Code::ZoneNotFound);
}

// Every page of a zone's changes from the token to the end; the number of pages through `pages`.
QList<CloudRecordChange> allZoneChanges(CloudDatabase &db, const CloudRecordZoneID &zone,
    std::optional<CloudServerChangeToken> &token, int limit, int *pages = nullptr)
{
    // The token is read and written: nullopt starts at the beginning, and a later call with the
    // same variable goes on where this one ended. If a page fails, the failure is noted and the
    // changes gathered so far are returned, with the token still at the last good page.
    QList<CloudRecordChange> changes;
    for (int page = 1;; ++page) {
        const auto fetched = db.fetchZoneChanges(zone, token, limit);
        EXPECT_TRUE(fetched) << (fetched ? "" : fetched.error().localizedDescription().toStdString());
        if (!fetched)
            return changes;
        EXPECT_LE(fetched->changes.size(), limit);
        changes += fetched->changes;
        // Kept before the end is looked at, so that the last page counts too. Otherwise the next
        // call would bring that page again.
        token = fetched->token;
        if (pages)
            *pages = page;
        if (!fetched->moreComing)
            return changes;
    }
}

// Makes a feed comparable as a list of words: a saved record gives its name, a deleted one its
// name and a mark, as in "a3 deleted". The order of the changes is kept.
QStringList names(const QList<CloudRecordChange> &changes)
{
    QStringList result;
    for (const CloudRecordChange &change : changes)
        result.append(change.recordID.recordName + (change.isDeletion() ? QStringLiteral(" deleted") : QString()));
    return result;
}

// A record whose stored bytes no client reads, or that names a file the library does not hold
// (another program on the library file, a participant writing the table himself), is passed over:
// the zone's other changes still arrive, and it comes again once it is saved whole.
TEST_P(CloudConformance, ADamagedRecordIsPassedOverAndTheRestOfTheZoneArrives)
{
    const struct {
        const char *what;
        QByteArray fields;
    } damages[] = {
        { "bytes no client reads", QByteArray("\x00", 1) },
        { "a file that is not there", "{\"thumb\":{\"t\":\"a\",\"v\":\"" + QByteArray(64, 'a') + "\"}}" },
        { "a file outside the library", R"({"thumb":{"t":"a","v":"../cloud.sqlite"}})" },
    };
    CloudDatabase &db = alice->privateCloudDatabase();
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each case works in a zone of its own, named after the damage, so that what one round
        // leaves behind does not show up in the feed of the next.
        const CloudRecordZoneID damaged { QString::fromLatin1(damage.what) };
        ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { damaged } }, {}));
        for (const char *name : { "d1", "d2", "d3" })
            saved(db, photo(name, damaged));
        // The damaged record is the middle one, so the feed has to get past it and not just up to
        // it. Earlier rounds left a d2 in their zones too; both backends pick the one saved last,
        // which is the one in this round's zone.
        ASSERT_TRUE(GetParam().damage(m_dir.path(), QStringLiteral("d2"), damage.fields));

        std::optional<CloudServerChangeToken> token;
        // After this the token lies behind all three records. When d2 appears in the second
        // reading, it is because saving it made a new change.
        EXPECT_EQ(names(allZoneChanges(db, damaged, token, 10)), (QStringList { QStringLiteral("d1"), QStringLiteral("d3") }));
        EXPECT_TRUE(fetchError(db, CloudRecordID { QStringLiteral("d2"), damaged })) << "asked for by name, it is an error";

        // The owner's next save of it, made against the change tag she last saw, puts it right; a
        // save of another record in the same request is not held back by it.
        CloudRecord again = photo("d2", damaged);
        // Not a tag the library gave out. On a readable record IfServerRecordUnchanged would
        // refuse it as a conflict; over the damaged one the save has to go through, or its owner
        // could not repair it this way.
        again.setRecordChangeTag(QStringLiteral("a tag from before the damage"));
        const auto both = db.modifyRecords({ photo("d4", damaged), again }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(both);
        for (const char *name : { "d4", "d2" }) {
            const auto *one = both->saveResult(CloudRecordID { QString::fromLatin1(name), damaged });
            EXPECT_TRUE(one && *one) << name << ": " << (one && !*one ? one->error().localizedDescription().toStdString() : "");
        }
        QStringList after = names(allZoneChanges(db, damaged, token, 10));
        // Both records came from one request, and their order within it is not what is tested
        // here, so the names are sorted before they are compared.
        after.sort();
        EXPECT_EQ(after, (QStringList { QStringLiteral("d2"), QStringLiteral("d4") }));
        EXPECT_FALSE(fetchError(db, CloudRecordID { QStringLiteral("d2"), damaged }));
    }
}

TEST_P(CloudConformance, ZoneChangesComeInChangeOrderInPagesWithEchoesAndTombstones)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    std::optional<CloudServerChangeToken> token;
    QMap<QString, CloudRecord> stored;
    for (const char *name : { "a1", "a2", "a3", "a4", "a5" })
        stored[QString::fromLatin1(name)] = saved(db, photo(name, zone));
    // After the five saves a2 is saved again and a3 deleted. A record stands in the feed at its
    // latest change, so these two move behind the others: a1, a4, a5, a2, a3 deleted.
    CloudRecord changed = stored[QStringLiteral("a2")];
    changed.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    stored[QStringLiteral("a2")] = saved(db, changed);
    ASSERT_FALSE(deleteError(db, CloudRecordID { QStringLiteral("a3"), zone }));

    int pages = 0;
    const auto changes = allZoneChanges(db, zone, token, 2, &pages);
    EXPECT_EQ(names(changes), QStringList({ QStringLiteral("a1"), QStringLiteral("a4"), QStringLiteral("a5"), QStringLiteral("a2"),
                                  QStringLiteral("a3 deleted") }))
        << "each record once, at its latest change";
    // Five changes at two a page make pages of 2, 2 and 1. A backend may also end with an empty
    // page, so three is the least and not the exact number.
    EXPECT_GE(pages, 3);
    for (const CloudRecordChange &change : changes) {
        EXPECT_EQ(change.recordType, QStringLiteral("TWAsset"));
        EXPECT_EQ(change.recordID.zoneID, zone);
        // A deletion carries no record, so author, tag and fields are checked for saves alone. Its
        // type and ID are filled in all the same, as the checks before this one show.
        if (change.record) {
            EXPECT_EQ(change.modifiedBy, QStringLiteral("_alice")) << "her own saves come back";
            EXPECT_EQ(change.record->recordChangeTag(), stored[change.recordID.recordName].recordChangeTag());
            EXPECT_EQ(change.record->fields(), stored[change.recordID.recordName].fields());
        }
    }

    // Uses the token as the first pass left it, behind the deletion of a3.
    EXPECT_TRUE(allZoneChanges(db, zone, token, 2).isEmpty()) << "nothing new since the last page";
    const CloudRecord again = saved(db, photo("a3", zone));
    const auto after = allZoneChanges(db, zone, token, 2);
    ASSERT_EQ(names(after), QStringList({ QStringLiteral("a3") })) << "made again, it is no longer deleted";

    // A participant's save reaches the owner's feed with his name.
    shareWithBob(Permission::ReadWrite);
    // Sharing the zone made changes of its own. They are read away here, so that the next call
    // holds Bob's save and nothing else.
    allZoneChanges(db, zone, token, 10);
    saved(bob->sharedCloudDatabase(), photo("b1", aliceZoneForOthers));
    const auto fromBob = allZoneChanges(db, zone, token, 10);
    ASSERT_EQ(names(fromBob), QStringList({ QStringLiteral("b1") }));
    EXPECT_EQ(fromBob[0].modifiedBy, QStringLiteral("_bob"));
    std::optional<CloudServerChangeToken> bobsToken;
    // Bob begins without a token and so gets the older records as well, among them a1, which was
    // saved long before he joined.
    EXPECT_TRUE(names(allZoneChanges(bob->sharedCloudDatabase(), aliceZoneForOthers, bobsToken, 100)).contains(QStringLiteral("a1")));

    // A token that cannot be read is answered like one that has expired, instead of silently
    // starting the feed again.
    EXPECT_EQ(db.fetchZoneChanges(zone, CloudServerChangeToken { QByteArrayLiteral("nonsense") }, 10).error().code,
        Code::ChangeTokenExpired);
    EXPECT_EQ(carol->sharedCloudDatabase().fetchZoneChanges(aliceZoneForOthers, std::nullopt, 10).error().code, Code::ZoneNotFound);
}

TEST_P(CloudConformance, DatabaseChangesNameZonesMadeChangedAndGoneWithTheirReason)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    const auto first = db.fetchDatabaseChanges(std::nullopt, 10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->changedZones, QList<CloudRecordZoneID>({ zone }));
    EXPECT_FALSE(first->moreComing);

    const CloudRecordZoneID other { QStringLiteral("Other") };
    const CloudRecordZoneID third { QStringLiteral("Third") };
    ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { other }, CloudRecordZone { third } }, {}));
    // Saving a record counts as a change of its zone and moves the zone behind the two just made.
    // From the first token the order is therefore Other, Third, and then the fixture's zone, which
    // no longer fits on a page of two.
    saved(db, photo("asset-1", zone));
    const auto paged = db.fetchDatabaseChanges(first->token, 2);
    ASSERT_TRUE(paged);
    EXPECT_TRUE(paged->moreComing);
    EXPECT_EQ(paged->changedZones, QList<CloudRecordZoneID>({ other, third }));
    const auto rest = db.fetchDatabaseChanges(paged->token, 2);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->changedZones, QList<CloudRecordZoneID>({ zone }));
    EXPECT_FALSE(rest->moreComing);

    ASSERT_TRUE(db.modifyRecordZones({}, { other }));
    const auto gone = db.fetchDatabaseChanges(rest->token, 10);
    ASSERT_TRUE(gone);
    // The token already covers the making of Other, so the zone shows up here as deleted and not
    // as changed as well. The other zones have not changed since.
    EXPECT_TRUE(gone->changedZones.isEmpty());
    EXPECT_EQ(gone->deletedZones, QList<CloudZoneDeletion>({ { other, CloudZoneDeletionReason::Deleted } }));

    // Bob's shared database gains the zone when he accepts, and loses it when he is removed.
    CloudDatabase &shared = bob->sharedCloudDatabase();
    // A database without zones still gives a token, and Bob's later gain is read from it.
    const auto none = shared.fetchDatabaseChanges(std::nullopt, 10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->changedZones.isEmpty() && none->deletedZones.isEmpty());
    const CloudShare share = shareWithBob(Permission::ReadOnly);
    const auto joined = shared.fetchDatabaseChanges(none->token, 10);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->changedZones, QList<CloudRecordZoneID>({ aliceZoneForOthers }));
    // Alice deletes her share and keeps the zone. Bob's feed nevertheless names the zone as
    // deleted, because it left his shared database.
    ASSERT_FALSE(deleteError(db, share.recordID()));
    const auto left = shared.fetchDatabaseChanges(joined->token, 10);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->changedZones.isEmpty());
    EXPECT_EQ(left->deletedZones, QList<CloudZoneDeletion>({ { aliceZoneForOthers, CloudZoneDeletionReason::Deleted } }));
    EXPECT_EQ(db.fetchDatabaseChanges(CloudServerChangeToken { QByteArrayLiteral("x") }, 10).error().code, Code::ChangeTokenExpired);
}

// Remembers when a push signal was heard about a database.
struct Hearing {
    // The clock starts on construction, so an object is made after the watch has begun and before
    // the change it waits for. The connection holds a pointer to the object, which must not move
    // or go away while the signal can still fire.
    Hearing(CloudChangeSignal &signal, CloudDatabase::Scope scope)
    {
        timer.start();
        QObject::connect(&signal, &CloudChangeSignal::changesWaiting, [this, scope](CloudDatabase::Scope changed) {
            // Signals about another database are passed over, and just the first fitting one sets
            // the time. The value -1 means that nothing has been heard yet, since a measured time
            // is 0 or more.
            if (changed == scope && elapsed < 0)
                elapsed = timer.elapsed();
        });
    }
    QElapsedTimer timer;
    qint64 elapsed = -1;
};

// Runs the event loop until every hearing heard, or ten seconds passed.
bool waitForAll(const QList<const Hearing *> &hearings)
{
    QElapsedTimer timer;
    timer.start();
    const auto all = [&] { return std::all_of(hearings.begin(), hearings.end(), [](const Hearing *h) { return h->elapsed >= 0; }); };
    // Signals are delivered by the event loop, so merely sleeping would not do. Ten seconds is the
    // limit for a signal that does not come; otherwise the loop ends as soon as the last hearing
    // has its time.
    while (!all() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return all();
}

TEST_P(CloudConformance, AnotherConnectionLearnsOfACommit)
{
    shareWithBob(Permission::ReadWrite);
    // The same user on a second machine, and the participant.
    auto second = GetParam().open(m_dir.path(), identity("_alice", "alice@example.org", "Alice"));
    ASSERT_TRUE(second);
    auto sameUser = second->watchChanges();
    auto participant = bob->watchChanges();
    auto stranger = carol->watchChanges();
    ASSERT_TRUE(sameUser && participant && stranger);
    // Handles what is already waiting before the clocks start, so that leftovers of the sharing
    // are not taken for the commit.
    QCoreApplication::processEvents();
    const Hearing privateHeard(*sameUser, CloudDatabase::Scope::Private);
    const Hearing sharedHeard(*participant, CloudDatabase::Scope::Shared);
    bool strangerHeard = false;
    // Carol's signal is taken for any database, without the scope check of Hearing. The flag is
    // read once the wait for the other two is over.
    QObject::connect(stranger.get(), &CloudChangeSignal::changesWaiting, [&] { strangerHeard = true; });

    saved(alice->privateCloudDatabase(), photo("asset-1", zone));
    EXPECT_TRUE(waitForAll({ &privateHeard, &sharedHeard }));
    // Prints the delays for information; no test depends on them. A value of -1 would mean that
    // this listener heard nothing in time.
    std::printf("[ %s ] heard of the commit after %lld ms (same user), %lld ms (participant)\n", GetParam().name,
        static_cast<long long>(privateHeard.elapsed), static_cast<long long>(sharedHeard.elapsed));
    EXPECT_FALSE(strangerHeard) << "someone without the zone hears nothing of it";

    // And the fetch it starts finds the change.
    const auto changes = second->privateCloudDatabase().fetchDatabaseChanges(std::nullopt, 10);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->changedZones, QList<CloudRecordZoneID>({ zone }));
}

// Someone taken off a share hears of it at once: their copy goes without waiting for a restart.
TEST_P(CloudConformance, APersonTakenOffAShareHearsOfIt)
{
    // Bob joins before his watch begins, so the event left to hear is the loss of the zone.
    const CloudShare share = shareWithBob(Permission::ReadOnly);
    auto participant = bob->watchChanges();
    ASSERT_TRUE(participant);
    QCoreApplication::processEvents();
    const Hearing removed(*participant, CloudDatabase::Scope::Shared);
    ASSERT_FALSE(deleteError(alice->privateCloudDatabase(), share.recordID()));
    EXPECT_TRUE(waitForAll({ &removed }));
    // Read from the beginning, without a token: a zone that Bob has lost is not listed among the
    // changed ones.
    const auto changes = bob->sharedCloudDatabase().fetchDatabaseChanges(std::nullopt, 10);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->changedZones.isEmpty());
}

// The public database

namespace {

// Public records live in the default zone, so the name alone makes a full ID, and it is the same
// ID for every user.
CloudRecordID publicID(const char *name)
{
    return CloudRecordID { QString::fromUtf8(name), CloudRecordZoneID::defaultZone() };
}

// By default the photo is tied to its gallery: with DeleteSelf it is deleted when the gallery is.
// With the action None the reference is a plain pointer, and the record stays when its target
// goes.
CloudRecord publicPhoto(const char *name, const CloudRecordID &gallery, qint64 sortOrder,
    CloudReference::Action action = CloudReference::Action::DeleteSelf)
{
    CloudRecord record(QStringLiteral("Photo"), publicID(name));
    record.setValue(QStringLiteral("gallery"), CloudValue::reference(CloudReference { gallery, action }));
    record.setValue(QStringLiteral("sortOrder"), CloudValue::integer(sortOrder));
    return record;
}

// The counterpart for query results of the names function above. It keeps the order of the page,
// which the query test compares.
QStringList names(const QList<CloudRecord> &records)
{
    QStringList list;
    for (const CloudRecord &record : records)
        list.append(record.recordID().recordName);
    return list;
}

} // namespace

TEST_P(CloudConformance, ThePublicDatabaseIsReadByEveryoneAndChangedOnlyByEachRecordsCreator)
{
    CloudDatabase &mine = alice->publicCloudDatabase();
    CloudDatabase &theirs = bob->publicCloudDatabase();
    EXPECT_EQ(mine.scope(), CloudDatabase::Scope::Public);
    CloudRecord gallery(QStringLiteral("Gallery"), publicID("G1"));
    gallery.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Dolomites")));
    const QByteArray cover(4000, 'c');
    gallery.setValue(QStringLiteral("coverThumb"), CloudValue::asset(CloudAsset { writeFile(QStringLiteral("cover.jpg"), cover) }));
    const CloudRecord stored = saved(mine, gallery, CloudSavePolicy::AllKeys);
    EXPECT_EQ(stored.recordID().zoneID, CloudRecordZoneID::defaultZone());

    // Bob reads it, file and all.
    const auto read = theirs.fetchRecord(gallery.recordID());
    ASSERT_TRUE(read) << read.error().localizedDescription().toStdString();
    EXPECT_EQ(read->value(QStringLiteral("title"))->toString(), QStringLiteral("Dolomites"));
    QFile file(*read->value(QStringLiteral("coverThumb"))->toAsset()->fileURL);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), cover);

    // He may not change or delete it, under any policy; she still may.
    CloudRecord edited = *read;
    // The copy Bob edits was just read and carries the current tag. No policy can therefore refuse
    // it as out of date, and what remains is that he did not create the record.
    edited.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Mine now")));
    for (CloudSavePolicy policy : { CloudSavePolicy::IfServerRecordUnchanged, CloudSavePolicy::ChangedKeys, CloudSavePolicy::AllKeys })
        EXPECT_EQ(saveError(theirs, edited, policy), Code::PermissionFailure);
    EXPECT_EQ(deleteError(theirs, gallery.recordID()), Code::PermissionFailure);
    EXPECT_EQ(mine.fetchRecord(gallery.recordID())->value(QStringLiteral("title"))->toString(), QStringLiteral("Dolomites"));
    // Starts from the copy Alice got when she first saved. Bob's refused attempts did not move the
    // tag, so it is still good for this save; used once more right after, the same copy is stale.
    CloudRecord hers = stored;
    hers.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Dolomites 2026")));
    EXPECT_FALSE(saveError(mine, hers));
    EXPECT_EQ(saveError(mine, stored), Code::ServerRecordChanged) << "the save policies hold here too";

    // His own records are his to change; hers are not.
    CloudRecord his(QStringLiteral("Gallery"), publicID("G2"));
    his.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Bob's")));
    EXPECT_FALSE(saveError(theirs, his));
    EXPECT_EQ(deleteError(mine, his.recordID()), Code::PermissionFailure);
    EXPECT_FALSE(deleteError(theirs, his.recordID()));
    EXPECT_FALSE(deleteError(mine, gallery.recordID()));
    EXPECT_EQ(fetchError(theirs, gallery.recordID()), Code::UnknownItem);

    // One zone, the default one, which nobody makes or deletes; and no change feed.
    EXPECT_EQ(mine.allRecordZones().value(), QList<CloudRecordZone>({ CloudRecordZone { CloudRecordZoneID::defaultZone() } }));
    // Three items, three rules: saving the default zone succeeds because it is there already,
    // another zone cannot be made, and the default one cannot be deleted. The request itself
    // succeeds, with the refusals in the items.
    const auto zones = mine.modifyRecordZones({ CloudRecordZone { CloudRecordZoneID::defaultZone() }, CloudRecordZone { zone } },
        { CloudRecordZoneID::defaultZone() });
    ASSERT_TRUE(zones);
    EXPECT_TRUE(zones->saveResults[0].result);
    EXPECT_EQ(zones->saveResults[1].result.error().code, Code::PermissionFailure);
    EXPECT_EQ(zones->deleteResults[0].result.error().code, Code::PermissionFailure);
    EXPECT_EQ(saveError(mine, photo("elsewhere", zone)), Code::ZoneNotFound);
    EXPECT_FALSE(mine.fetchZoneChanges(CloudRecordZoneID::defaultZone(), std::nullopt));
    EXPECT_FALSE(mine.fetchDatabaseChanges(std::nullopt));
    EXPECT_EQ(fetchError(alice->privateCloudDatabase(), his.recordID()), Code::ZoneNotFound) << "the private database has no default zone";
}

TEST_P(CloudConformance, PublicRecordsAreQueriedByReferenceInOrderAndGoWithTheirDeleteSelfTarget)
{
    CloudDatabase &mine = alice->publicCloudDatabase();
    const CloudRecordID gallery = publicID("G1");
    const CloudRecordID other = publicID("G2");
    QList<CloudRecord> records { CloudRecord(QStringLiteral("Gallery"), gallery), CloudRecord(QStringLiteral("Gallery"), other) };
    // Seven photos saved out of order, one of another gallery, one that only points at it.
    const qint64 orders[] = { 4, 0, 6, 2, 5, 1, 3 };
    // The photos P0 to P6 get the places 4, 0, 6, 2, 5, 1 and 3. In rising order that makes P1,
    // P5, P3, P6, P0, P4, P2, followed by Pointer with 9. Names and places disagree, so sorting by
    // name would be noticed.
    for (int i = 0; i < 7; ++i)
        records.append(publicPhoto(QStringLiteral("P%1").arg(i).toUtf8().constData(), gallery, orders[i]));
    records.append(publicPhoto("Q", other, 0));
    records.append(publicPhoto("Pointer", gallery, 9, CloudReference::Action::None));
    const auto savedAll = mine.modifyRecords(records, {}, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(savedAll);
    for (const auto &one : savedAll->saveResults)
        ASSERT_TRUE(one.result) << one.result.error().localizedDescription().toStdString();
    // Only she adds photos to her gallery (or has them go with it): Bob's are refused, now and
    // once the gallery is gone.
    EXPECT_EQ(saveError(bob->publicCloudDatabase(), publicPhoto("Bobs", gallery, 7)), Code::PermissionFailure);
    // The plain reference is refused like the tied one: pointing at Alice's gallery at all is
    // reserved to her, whatever the action.
    EXPECT_EQ(saveError(bob->publicCloudDatabase(), publicPhoto("Bobs", gallery, 7, CloudReference::Action::None)),
        Code::PermissionFailure);

    const auto fetched = bob->publicCloudDatabase().fetchRecord(publicID("P0"));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->value(QStringLiteral("gallery"))->toReference(), (CloudReference { gallery, CloudReference::Action::DeleteSelf }))
        << "a reference keeps its action";

    // Pages of three, in order of sortOrder, from Bob's side.
    const CloudReferenceQuery query { QStringLiteral("Photo"), QStringLiteral("gallery"), gallery, QStringLiteral("sortOrder") };
    QStringList order;
    std::optional<CloudQueryCursor> cursor;
    int pages = 0;
    // Eight records match, so pages of three come as 3, 3 and 2, and the last one has no cursor.
    // The limit of ten pages inside the loop stops a cursor that does not run out.
    do {
        const auto page = bob->publicCloudDatabase().queryRecords(query, cursor, 3);
        ASSERT_TRUE(page) << page.error().localizedDescription().toStdString();
        EXPECT_LE(page->records.size(), 3);
        order += names(page->records);
        cursor = page->cursor;
        ASSERT_LT(++pages, 10);
    } while (cursor);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(order, QStringList({ "P1", "P5", "P3", "P6", "P0", "P4", "P2", "Pointer" }));
    CloudReferenceQuery descending = query;
    descending.ascending = false;
    // From the other end come the places 9 and 6, which are Pointer and P2.
    EXPECT_EQ(names(mine.queryRecords(descending, std::nullopt, 2)->records), QStringList({ "Pointer", "P2" }));
    // The type is part of the query. The two galleries carry no gallery field, so asking for
    // records of that type gives an empty page and not an error.
    EXPECT_TRUE(mine.queryRecords(CloudReferenceQuery { QStringLiteral("Gallery"), QStringLiteral("gallery"), gallery,
                                      QStringLiteral("sortOrder") },
                        std::nullopt, 10)
                    ->records.isEmpty());
    EXPECT_FALSE(mine.queryRecords(query, CloudQueryCursor { "not a cursor" }, 3));
    EXPECT_FALSE(alice->privateCloudDatabase().queryRecords(query, std::nullopt, 3)) << "queries run in the public database";

    // Deleting the gallery takes every photo that chose to go with it.
    EXPECT_FALSE(deleteError(mine, gallery));
    const auto after = mine.fetchRecords({ publicID("P0"), publicID("P6"), publicID("Pointer"), publicID("Q"), other });
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0].result.error().code, Code::UnknownItem);
    EXPECT_EQ((*after)[1].result.error().code, Code::UnknownItem);
    EXPECT_TRUE((*after)[2].result) << "a plain reference keeps its record";
    EXPECT_TRUE((*after)[3].result) << "another gallery's photo stays";
    EXPECT_TRUE((*after)[4].result);
    // The query that found eight records before now finds just Pointer; the seven photos went with
    // the gallery.
    EXPECT_TRUE(mine.queryRecords(query, std::nullopt, 10)->records.size() == 1);
    EXPECT_EQ(saveError(bob->publicCloudDatabase(), publicPhoto("Bobs", gallery, 7, CloudReference::Action::None)),
        Code::PermissionFailure);
    // Uses the ID of the deleted gallery for a new record. AllKeys asks for no change tag, so
    // Bob's refusal comes from whose name it is, and the same record passes when Alice saves it.
    CloudRecord taken(QStringLiteral("Gallery"), gallery);
    EXPECT_EQ(saveError(bob->publicCloudDatabase(), taken, CloudSavePolicy::AllKeys), Code::PermissionFailure)
        << "the withdrawn gallery's name stays hers";
    EXPECT_FALSE(saveError(mine, taken, CloudSavePolicy::AllKeys));
}

TEST_P(CloudConformance, RecordsOfOneTypeComeInPagesWithACursor)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    for (const char *name : { "a1", "a2", "a3", "a4", "a5" })
        saved(db, photo(name, zone));
    for (const char *name : { "f1", "f2" }) {
        CloudRecord folder(QStringLiteral("TWFolder"), CloudRecordID { QString::fromLatin1(name), zone });
        folder.setValue(QStringLiteral("path"), CloudValue::string(QStringLiteral("/x")));
        saved(db, folder);
    }
    // Of the seven records saved, the two folders have another type and a3 is deleted, which
    // leaves a1, a2, a4 and a5. At two a page that takes at least two pages.
    ASSERT_FALSE(deleteError(db, CloudRecordID { QStringLiteral("a3"), zone }));

    QStringList seen;
    std::optional<CloudQueryCursor> cursor;
    int pages = 0;
    do {
        const auto page = db.fetchRecordsOfType(zone, QStringLiteral("TWAsset"), cursor, 2);
        ASSERT_TRUE(page) << page.error().localizedDescription().toStdString();
        EXPECT_LE(page->records.size(), 2);
        for (const CloudRecord &record : page->records) {
            EXPECT_EQ(record.recordType(), QStringLiteral("TWAsset"));
            EXPECT_TRUE(record.recordChangeTag());
            seen.append(record.recordID().recordName);
        }
        cursor = page->cursor;
        // Counted so that the loop ends after ten pages even if a cursor keeps coming back.
        ++pages;
    } while (cursor && pages < 10);
    // The listing is checked for completeness and not for its order. A record that came twice
    // would still show, since duplicates stay in the list.
    seen.sort();
    EXPECT_EQ(seen, QStringList({ QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a4"), QStringLiteral("a5") }))
        << "each live record of the type once, none of another type, none deleted";
    EXPECT_GE(pages, 2);

    const auto folders = db.fetchRecordsOfType(zone, QStringLiteral("TWFolder"), std::nullopt, 400);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->records.size(), 2);
    // Both folders fit on one page, so there is nothing to go on with and no cursor.
    EXPECT_FALSE(folders->cursor);
    EXPECT_EQ(db.fetchRecordsOfType(CloudRecordZoneID { QStringLiteral("Nowhere") }, QStringLiteral("TWAsset"), std::nullopt, 10)
                  .error()
                  .code,
        Code::ZoneNotFound);
    EXPECT_EQ(carol->sharedCloudDatabase().fetchRecordsOfType(aliceZoneForOthers, QStringLiteral("TWAsset"), std::nullopt, 10)
                  .error()
                  .code,
        Code::ZoneNotFound)
        << "no listing of a zone nobody shared";
}

TEST_P(CloudConformance, TheServerNamesWhoMadeARecordAndWhoSavedItLast)
{
    shareWithBob(Permission::ReadWrite);
    CloudRecord forged = photo("asset-1", zone);
    // Sets both names on the local copy only. On saving, the library puts in the user who makes
    // the call.
    forged.setAuthors(QStringLiteral("_carol"), QStringLiteral("_carol"));
    const CloudRecord mine = saved(alice->privateCloudDatabase(), forged);
    // Users read their own name as currentUserDefaultName and the names of others as record names.
    // The same creator is therefore the default name to Alice here and _alice to Bob below.
    EXPECT_EQ(mine.creatorUserRecordName(), CloudRecordZoneID::currentUserDefaultName) << "the client cannot choose them";
    EXPECT_EQ(mine.lastModifiedUserRecordName(), CloudRecordZoneID::currentUserDefaultName);

    const auto seenByBob = bob->sharedCloudDatabase().fetchRecord(CloudRecordID { QStringLiteral("asset-1"), aliceZoneForOthers });
    ASSERT_TRUE(seenByBob);
    EXPECT_EQ(seenByBob->creatorUserRecordName(), QStringLiteral("_alice"));
    CloudRecord edited = *seenByBob;
    edited.setValue(QStringLiteral("rating"), CloudValue::integer(1));
    // An edit changes who saved last and leaves the creator alone. To Bob the first is now
    // himself, and the second is still _alice.
    const CloudRecord bobs = saved(bob->sharedCloudDatabase(), edited);
    EXPECT_EQ(bobs.creatorUserRecordName(), QStringLiteral("_alice"));
    EXPECT_EQ(bobs.lastModifiedUserRecordName(), CloudRecordZoneID::currentUserDefaultName);

    const auto seenByAlice = alice->privateCloudDatabase().fetchRecord(mine.recordID());
    ASSERT_TRUE(seenByAlice);
    EXPECT_EQ(seenByAlice->creatorUserRecordName(), CloudRecordZoneID::currentUserDefaultName) << "the first save stays hers";
    EXPECT_EQ(seenByAlice->lastModifiedUserRecordName(), QStringLiteral("_bob"));
    std::optional<CloudServerChangeToken> token;
    const auto changes = allZoneChanges(alice->privateCloudDatabase(), zone, token, 10);
    ASSERT_EQ(changes.size(), 2); // the share and the asset
    for (const CloudRecordChange &change : changes) {
        if (change.recordType == QStringLiteral("TWAsset")) {
            EXPECT_EQ(change.record->lastModifiedUserRecordName(), QStringLiteral("_bob"));
        }
    }
}

TEST_P(CloudConformance, AZoneTheUserDeletedRefusesEveryCallUntilItIsSavedAgain)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    saved(db, photo("asset-1", zone));
    const auto before = db.fetchDatabaseChanges(std::nullopt, 10);
    ASSERT_TRUE(before);

    // Purging is a deletion that is remembered as the user's own wish. Calls on the zone then
    // answer UserDeletedZone, where an ordinary deletion leaves ZoneNotFound, and the feed gives
    // Purged as the reason.
    const auto purged = db.purgeRecordZones({ zone });
    ASSERT_TRUE(purged);
    ASSERT_EQ(purged->size(), 1);
    EXPECT_TRUE(purged->first().result);
    EXPECT_EQ(saveError(db, photo("asset-2", zone)), Code::UserDeletedZone);
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("asset-1"), zone }), Code::UserDeletedZone);
    EXPECT_EQ(db.fetchZoneChanges(zone, std::nullopt, 10).error().code, Code::UserDeletedZone);
    const auto gone = db.fetchDatabaseChanges(before->token, 10);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->deletedZones, QList<CloudZoneDeletion>({ { zone, CloudZoneDeletionReason::Purged } }));

    // Saving the zone lifts that mark but does not bring the records back. The ordinary deletion
    // further down then gives ZoneNotFound, so the mark does not return either.
    ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { zone } }, {}));
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("asset-1"), zone }), Code::UnknownItem) << "its records went with it";
    saved(db, photo("asset-2", zone));
    ASSERT_TRUE(db.modifyRecordZones({}, { zone }));
    EXPECT_EQ(saveError(db, photo("asset-3", zone)), Code::ZoneNotFound) << "an ordinary deletion after it is just that";

    const auto others = bob->privateCloudDatabase().purgeRecordZones({ CloudRecordZoneID { QStringLiteral("TarnwickLibrary"), QStringLiteral("_alice") } });
    ASSERT_TRUE(others);
    // The request as such is accepted. The refusal is in the result for the zone.
    EXPECT_FALSE(others->first().result) << "nobody purges another user's zone";
}

TEST_P(CloudConformance, TheAccountOfAKnownUserIsAvailable)
{
    EXPECT_EQ(alice->accountStatus(), CloudAccountStatus::Available);
    EXPECT_EQ(bob->accountStatus(), CloudAccountStatus::Available);
}

TEST_P(CloudConformance, AModifyOperationReportsEachRecordAndCanBeCancelledBeforeItIsSent)
{
    CloudDatabase &db = alice->privateCloudDatabase();
    const CloudRecord a = photo("op-a", zone);
    const CloudRecord b = photo("op-b", zone);
    // Stored beforehand, so that the operation below both overwrites a record and makes a new one.
    // Its op-a has no change tag and passes because AllKeys does not ask for one.
    ASSERT_TRUE(db.modifyRecords({ a }, {}, CloudSavePolicy::AllKeys, true));

    // Saves and a deletion: each record's progress goes from 0 to 1 and each result arrives.
    CloudModifyRecordsOperation operation(db, { photo("op-a", zone), b }, { CloudRecordID { QStringLiteral("gone"), zone } },
        CloudSavePolicy::AllKeys, false);
    QStringList progress;
    QStringList results;
    operation.perRecordProgress = [&](const CloudRecordID &id, double fraction) {
        progress << id.recordName + QLatin1Char(':') + QString::number(fraction);
    };
    operation.perRecordSaveResult = [&](const CloudRecordID &id, const CloudResult<CloudRecord> &result) {
        results << id.recordName + (result ? QStringLiteral(" saved") : QStringLiteral(" failed"));
    };
    operation.perRecordDeleteResult = [&](const CloudRecordID &id, const CloudResult<void> &result) {
        results << id.recordName + (result ? QStringLiteral(" deleted") : QStringLiteral(" %1").arg(result.error().number()));
    };
    // The callbacks run within run(), so both lists are complete as soon as it returns, and the
    // local variables they refer to are still alive.
    const auto done = operation.run();
    // Progress is reported for saves and not for deletions. Both zeros come before the first 1,
    // because the records travel in one request: 0 is reported before it is sent, 1 once it is
    // answered.
    EXPECT_EQ(progress, QStringList({ "op-a:0", "op-b:0", "op-a:1", "op-b:1" }));
    EXPECT_EQ(results, QStringList({ "op-a saved", "op-b saved", "gone deleted" })) << "a record already gone counts as deleted";
    ASSERT_TRUE(done);
    EXPECT_EQ(done->saveResults.size(), 2);
    EXPECT_TRUE(db.fetchRecord(b.recordID()));

    // Atomic: one bad item fails its zone's others with BatchRequestFailed, each one named.
    CloudRecord stale = photo("op-b", zone); // made here, so it may not overwrite the stored one
    CloudModifyRecordsOperation atomic(db, { photo("op-c", zone), stale }, {}, CloudSavePolicy::IfServerRecordUnchanged, true);
    const auto refused = atomic.run();
    ASSERT_FALSE(refused);
    // The operation turns refused items into an error of its own, PartialFailure, with the items
    // listed inside. modifyRecords differs here: it succeeds as a request and leaves the refusals
    // in the item results.
    ASSERT_EQ(refused.error().code, Code::PartialFailure);
    QMap<QString, int> codes;
    for (const CloudItemError &item : *refused.error().partialErrors)
        codes.insert(item.recordID.recordName, item.error.number());
    // The record made here without a tag is the one at fault and has 14; op-c was fine and has 22
    // for having been in the same zone.
    EXPECT_EQ(codes, (QMap<QString, int> { { "op-c", 22 }, { "op-b", 14 } }));
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("op-c"), zone }), Code::UnknownItem);

    // Cancelled before it runs, or while it reports before sending: 20 and nothing stored.
    CloudModifyRecordsOperation early(db, { photo("op-d", zone) }, {});
    early.cancel();
    EXPECT_EQ(early.run().error().number(), 20);
    CloudModifyRecordsOperation during(db, { photo("op-d", zone) }, {});
    // Progress 0 is reported before anything is sent, so this callback cancels the operation from
    // inside its own run and still in time.
    during.perRecordProgress = [&](const CloudRecordID &, double) { during.cancel(); };
    EXPECT_EQ(during.run().error().number(), 20);
    EXPECT_EQ(fetchError(db, CloudRecordID { QStringLiteral("op-d"), zone }), Code::UnknownItem);

    // More than one request carries: 27 before anything is reported.
    QList<CloudRecord> many;
    // One more than the 400 that a single request takes.
    for (int i = 0; i < 401; ++i)
        many.append(photo(QStringLiteral("many-%1").arg(i).toUtf8().constData(), zone));
    CloudModifyRecordsOperation oversized(db, many, {});
    int reports = 0;
    oversized.perRecordProgress = [&](const CloudRecordID &, double) { ++reports; };
    EXPECT_EQ(oversized.run().error().number(), 27);
    EXPECT_EQ(reports, 0);

    // In the public database another user's delete is refused per item.
    CloudRecord gallery(QStringLiteral("Gallery"), CloudRecordID { QStringLiteral("op-G"), CloudRecordZoneID::defaultZone() });
    ASSERT_TRUE(CloudModifyRecordsOperation(alice->publicCloudDatabase(), { gallery }, {}).run());
    const auto foreign = CloudModifyRecordsOperation(bob->publicCloudDatabase(), {}, { gallery.recordID() }).run();
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().partialErrors->at(0).error.code, Code::PermissionFailure);
}

TEST(EmbeddedCloudStore, ItsFilesAreTheUsersAlone)
{
    // Under this mask a file made with ordinary rights would come out as 0644 and a folder as
    // 0755, readable by others. The narrower modes checked below therefore have to be set by the
    // store itself. The mask belongs to the process and is put back at the end.
    const mode_t umask = ::umask(022);
    QTemporaryDir dir;
    auto container = EmbeddedCloudContainer::open(dir.path(), containerID, identity("_alice", "alice@example.org", "Alice"));
    ASSERT_TRUE(container);
    ASSERT_TRUE((*container)->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { CloudRecordZoneID { QStringLiteral("Z") } } }, {}));
    const QString store = dir.filePath(containerID);
    // The container stays open during the check because the wal and shm files normally exist only
    // while a connection is open; SQLite removes them when the last one closes.
    const std::pair<QString, mode_t> expected[] = { { store, 0700 }, { store + QStringLiteral("/assets"), 0700 },
        { store + QStringLiteral("/cloud.sqlite"), 0600 }, { store + QStringLiteral("/cloud.sqlite-wal"), 0600 },
        { store + QStringLiteral("/cloud.sqlite-shm"), 0600 } };
    for (const auto &[path, mode] : expected) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(info.st_mode & 0777, mode) << path.toStdString();
    }
    ::umask(umask);
}

// Another program holding the store's file past the wait is contention that passes: the save
// fails as the library server's contention does, to be tried again, not given up.
TEST(EmbeddedCloudStore, AStoreHeldByAnotherProgramIsBusyNotBroken)
{
    QTemporaryDir dir;
    auto container = EmbeddedCloudContainer::open(dir.path(), containerID, identity("_alice", "alice@example.org", "Alice"));
    ASSERT_TRUE(container);
    CloudDatabase &database = (*container)->privateCloudDatabase();
    const CloudRecordZoneID zone { QStringLiteral("Z") };
    ASSERT_TRUE(database.modifyRecordZones({ CloudRecordZone { zone } }, {}));
    // A second connection to the same file plays the other program. SQLite locks between
    // connections, so one process is enough.
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath(containerID + QStringLiteral("/cloud.sqlite"))).constData(), &holder), SQLITE_OK);
    // Takes the write lock at once instead of at the first write. The save below needs that same
    // lock.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CloudRecord record(QStringLiteral("T"), CloudRecordID { QStringLiteral("r"), zone });
    // Runs on the thread that also owns the lock, so nobody can release it meanwhile. The store
    // waits as long as it is willing to and then has to give up.
    const auto saved = database.modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    // The lock is released before the result is checked, because a failing ASSERT returns from the
    // test and would leave the connection open with its transaction.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, Code::ZoneBusy) << saved.error().localizedDescription().toStdString();
    EXPECT_TRUE(CloudSyncEngine::isRetryable(saved.error()));
    EXPECT_TRUE(database.modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false)) << "the store let go";
}

// The backend kept in a local SQLite file. Folder and container identifier decide which store is
// opened, so the users of one test folder share it, and no server is needed.
const Backend embedded { "Embedded",
    [](const QString &folder, const CloudUserIdentity &user) -> std::unique_ptr<CloudContainer> {
        auto container = EmbeddedCloudContainer::open(folder, containerID, user);
        if (!container)
            return nullptr;
        return std::move(*container);
    },
    false,
    [](const QString &folder, const QString &recordName, const QByteArray &fields) {
        sqlite3 *db = nullptr;
        const QByteArray path = QFile::encodeName(folder + u'/' + containerID + QStringLiteral("/cloud.sqlite"));
        // Opened for writing but without the flag that creates files, so a wrong path makes this
        // fail instead of producing an empty database.
        bool done = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        sqlite3_stmt *statement = nullptr;
        // The name may occur in several zones, and the highest seq picks the row saved last. The
        // first two question marks are parameters 1 and 2, and ?2 uses the second again, so two
        // bindings fill three places.
        done = done
            && sqlite3_prepare_v2(db, "UPDATE records SET fields = ? WHERE name = ? AND seq = (SELECT max(seq) FROM records WHERE name = ?2);",
                   -1, &statement, nullptr)
                == SQLITE_OK;
        const QByteArray name = recordName.toUtf8();
        // The chain stops at the first step that fails. It also demands that exactly one row was
        // changed, so a name that matches nothing counts as a failure and not as damage done.
        done = done && sqlite3_bind_blob(statement, 1, fields.constData(), int(fields.size()), SQLITE_TRANSIENT) == SQLITE_OK
            && sqlite3_bind_text(statement, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
        // Reached on every path, since both calls accept a null pointer. A connection that failed
        // to open has to be closed as well.
        sqlite3_finalize(statement);
        sqlite3_close_v2(db);
        return done;
    } };

// The library database of a test folder, made on first use.
QString serverDatabase(const QString &folder)
{
    // Lives as long as the process, so that all users of a folder, and later the damage function,
    // reach the same database. A new test has a new temporary folder and so gets a fresh database.
    // An empty name is what the opener takes as failure.
    static QHash<QString, QString> databases;
    if (!databases.contains(folder))
        databases.insert(folder, testing_support::PostgresTestServer::shared()->createDatabase());
    return databases.value(folder);
}

// Each test folder gets a library database of its own; a user's role is their record name
// without its leading "_".
const Backend server { "Postgres",
    [](const QString &folder, const CloudUserIdentity &user) -> std::unique_ptr<CloudContainer> {
        auto *postgres = testing_support::PostgresTestServer::shared();
        const QString database = serverDatabase(folder);
        // Cuts off the first character: _alice becomes the role alice.
        const QString role = user.userRecordName->mid(1);
        if (database.isEmpty()
            || !postgres->addUser(database, role, user.lookupEmailAddress.value_or(QString()), user.lookupPhoneNumber.value_or(QString())))
            return nullptr;
        // The cache folder depends on the test folder alone and is the same for each user. In the
        // asset test the file that Alice fetched is thus also the one that goes when Bob's record
        // is deleted.
        auto container = PostgresCloudContainer::open(postgres->connectionText(database, role), {}, containerID,
            folder + QStringLiteral("/cache"), user.nameComponents);
        if (!container) {
            // The null pointer tells the fixture only that opening failed. The failure added here
            // carries the reason into the test output.
            ADD_FAILURE() << container.error().localizedDescription().toStdString();
            return nullptr;
        }
        return std::move(*container);
    },
    true,
    [](const QString &folder, const QString &recordName, const QByteArray &fields) {
        // Uses an administrator's connection and plain SQL, so the write does not pass through the
        // library or the rights of its users.
        auto admin = testing_support::PostgresTestServer::shared()->admin(serverDatabase(folder));
        if (!admin)
            return false;
        // As in the embedded backend, the highest change_seq picks the row of that name saved
        // last. RETURNING gives one row for each record updated, so a size of 1 means that exactly
        // one was hit.
        const auto updated = admin->exec("UPDATE fq.records SET fields = $2 WHERE name = $1"
                                         " AND change_seq = (SELECT max(change_seq) FROM fq.records WHERE name = $1) RETURNING name",
            { recordName, fields });
        return updated && updated->size() == 1;
    } };

// Runs each test of the suite once for each backend listed. The lambda puts the backend's name at
// the end of the test name, and GoogleTest accepts just letters, digits and underscores there,
// with no name used twice.
INSTANTIATE_TEST_SUITE_P(Backends, CloudConformance, ::testing::Values(embedded, server),
    [](const ::testing::TestParamInfo<Backend> &info) { return std::string(info.param.name); });

} // namespace
