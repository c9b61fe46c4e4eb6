// The participant's side of a shared folder against the cloud, on the embedded and on the server
// backend: an edit made in the local copy goes back to the owner's record (the record's fields,
// newest wins with the loser kept, the record changed underneath, refusals by the share and by the
// store), and leaving the share removes the local copy.
#include "sharing/SharedFolderParticipantService.h"

#include "cloud/PostgresTestServer.h"
#include "librarykit/FaultInjectingDatabase.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "xmp/XMPWriteGuard.h"

#include "sharing/SharedCopyFixtures.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace fq {
namespace {

using testing_support::PostgresTestServer;
using Field = TWSchema::AssetField;

// Plays both ends of one shared photo record: alice owns the zone and the record, and bob holds a
// local copy whose sidecar edits should reach it. shareAndCopy sets up the share, the record and
// the catalog entry; bobEdits writes the sidecar, gives the notice and waits; the tests then
// compare the owner's record, the local file, the catalog entry and the conflict copies. The
// service reaches the cloud through a fault-injecting database that counts saves, can be cut off,
// and lets a test act in the middle of a send. Work started on the service is waited for in two
// steps, first its queue and then its sends, before anything is checked.
const QString sendBackContainerID = QStringLiteral("iCloud.com.fenquill.library");

// One row of the suite's parameters. The name becomes part of the test name, so it may hold only
// letters, digits and underscores.
struct SendBackBackend {
    const char *name;
    bool server;
};

// Builds a small XMP packet. An empty date leaves the ModifyDate attribute out altogether, which
// makes an undated packet. The attributes go into the XML as they are, so the caller quotes and
// escapes them. Both places are filled by one arg call, so a percent sign followed by a digit in
// the attributes is not taken for a placeholder.
QString sendBackPacket(const QString &modifyDate, const QString &attributes)
{
    const QString date = modifyDate.isEmpty() ? QString() : QStringLiteral(" xmp:ModifyDate=\"%1\"").arg(modifyDate);
    return QStringLiteral(
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
               "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"%1 %2/></rdf:RDF></x:xmpmeta>\n")
        .arg(date, attributes);
}

class SharedFolderParticipantCloud : public ::testing::TestWithParam<SendBackBackend>
{
protected:
    void SetUp() override
    {
        // Replaces the directory of an earlier row as well, so startOver begins with no catalog,
        // sidecar or embedded cloud left behind.
        m_dir.emplace();
        if (GetParam().server) {
            FQ_REQUIRE_POSTGRES();
            m_database = PostgresTestServer::shared()->createDatabase();
            ASSERT_FALSE(m_database.isEmpty());
        }
        alice = open("_alice", "alice@example.org");
        bob = open("_bob", "bob@example.org");
        ASSERT_TRUE(alice && bob);
        // The zone has to exist before shareAndCopy can save a share and a record in it.
        ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { ownerZone } }, {}));
        // Support is the directory the service is given as its base, and Shared/Trip below it is
        // where the copy of the entry named Trip lies.
        folder = m_dir->filePath(QStringLiteral("support/Shared/Trip"));
        photo = folder + QStringLiteral("/IMG_0042.CR3");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    void TearDown() override
    {
        if (service)
            service->waitForSends();
        // The sends have ended by now. The service goes before the tap, because the database
        // lambda it holds returns a plain pointer to the tap.
        service.reset();
        tap.reset();
        databaseAsked.clear();
        permissionRereads = 0;
        // The roots are set through a static call and not on the fixture, so they are cleared here
        // to keep one test's folders out of the next.
        XMPWriteGuard::setReadOnlyRoots({});
    }
    // A new owner, participant and computer for the next row of a table.
    void startOver()
    {
        // The order matters: TearDown lets running sends end before SetUp replaces the directory
        // and the containers they use.
        TearDown();
        SetUp();
    }

    // Opens the same library as the given user: one directory for the embedded backend, one
    // database for the server. Returns null when the user cannot be added or the container cannot
    // be opened, which SetUp turns into a failed assertion.
    std::unique_ptr<CloudContainer> open(const char *recordName, const char *email)
    {
        CloudUserIdentity user;
        user.userRecordName = QString::fromUtf8(recordName);
        user.lookupEmailAddress = QString::fromUtf8(email);
        if (!GetParam().server) {
            auto container = EmbeddedCloudContainer::open(m_dir->filePath(QStringLiteral("cloud")), sendBackContainerID, user);
            return container ? std::move(*container) : nullptr;
        }
        auto *postgres = PostgresTestServer::shared();
        // The role is the record name without its leading underscore, so _alice connects as alice.
        const QString role = user.userRecordName->mid(1);
        if (!postgres->addUser(m_database, role, *user.lookupEmailAddress))
            return nullptr;
        // No identity is passed here as it is above: the user comes from the role in the
        // connection text. Each role also has a cache directory of its own.
        auto container = PostgresCloudContainer::open(
            postgres->connectionText(m_database, role), {}, sendBackContainerID, m_dir->filePath(role + QStringLiteral("-cache")));
        return container ? std::move(*container) : nullptr;
    }

    // Alice shares her zone with Bob, who accepts; Bob's copy knows the photo as last in sync
    // with `recordText` (the owner's record holds it; none: no sidecar on the record).
    void shareAndCopy(CloudShareParticipant::Permission permission, bool copyMayEdit, const QString &recordText)
    {
        // The permission is what the share really grants, while copyMayEdit is only what Bob's
        // catalog believes. Passing them apart lets a test make the two disagree.
        CloudShare share(ownerZone);
        CloudShareParticipant invite;
        invite.lookupEmailAddress = QStringLiteral("bob@example.org");
        invite.permission = permission;
        share.addParticipant(invite);
        CloudRecord asset(TWSchema::RecordType::asset, ownerRecordID());
        asset.setValue(Field::fileName, CloudValue::string(QStringLiteral("IMG_0042.CR3")));
        // Rating 2 and label Red are the starting values that later checks measure against.
        asset.setValue(Field::rating, CloudValue::integer(2));
        asset.setValue(Field::label, CloudValue::string(QStringLiteral("Red")));
        if (!recordText.isEmpty())
            asset.setValue(Field::xmpContent, CloudValue::string(recordText));
        const auto saved = alice->privateCloudDatabase().modifyRecords({ share, asset }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved);
        // Two things are checked: that the answer has a result for the share at all, and that this
        // result is a success.
        const auto *storedShare = saved->saveResult(share.recordID());
        ASSERT_TRUE(storedShare && *storedShare);
        // The URL is read from the share as the store returned it, not from the one built above.
        const auto metadata = bob->fetchShareMetadata(*CloudShare::fromRecord(**storedShare)->url());
        ASSERT_TRUE(metadata);
        ASSERT_TRUE(bob->acceptShare(*metadata));

        SharedFolderEntry entry = test::sharedCopyFolder(
            QStringLiteral("Trip"), ownerZone.zoneName, QStringLiteral("_alice"), QStringLiteral("Alice"), copyMayEdit);
        // Leaving needs this name: an entry without a share record is refused as not shared.
        entry.shareRecordName = CloudShare::zoneWideShareRecordName;
        // The digest stands for the text last in sync with the record. It stays empty when the
        // record has no sidecar, so a first local sidecar counts as new.
        test::addSharedCopyPhoto(entry, assetID, QStringLiteral("IMG_0042.CR3")).xmpDigest
            = recordText.isEmpty() ? QString() : TWXMPDocument(recordText).digest();
        startService({ entry }, bob->sharedCloudDatabase());
        // No notice is given for this write. The file matches the digest just stored, so there is
        // nothing to send.
        if (!recordText.isEmpty())
            writeLocal(recordText);
    }

    // Wraps the database in a new tap, so its count of saves starts at zero and leaves out the
    // ones made while setting up. The database must outlive the tap, which keeps using it.
    void startService(const QList<SharedFolderEntry> &entries, CloudDatabase &database)
    {
        tap = std::make_unique<test::FaultInjectingDatabase>(database);
        service = std::make_unique<SharedFolderParticipantService>(m_dir->filePath(QStringLiteral("support")));
        service->replaceCatalog(entries);
        connectEditCloud();
    }

    // Kept apart from startService so that a test can make a second service, as after a restart,
    // and connect it to the same tap without handing it a catalog.
    void connectEditCloud()
    {
        SharedFolderParticipantService::EditCloud cloud;
        // The tap is returned whichever database is asked for. The recorded flag, true for the
        // private one, is what shows where the service meant to go.
        cloud.database = [this](bool privateDatabase) {
            databaseAsked.append(privateDatabase);
            return tap.get();
        };
        cloud.deviceUUID = [this] { return std::optional(device); };
        cloud.rereadSharePermissions = [this] { ++permissionRereads; };
        service->setEditCloud(std::move(cloud));
    }

    CloudRecordID ownerRecordID() const { return CloudRecordID { TWAssetID::assetRecordName(assetID), ownerZone }; }
    // The same record as Bob addresses it in his shared database.
    CloudRecordID bobsRecordID() const
    {
        // The record and zone names are the same, but in Bob's shared database the zone has to
        // name its owner. The owner's own ID leaves that out.
        return CloudRecordID { TWAssetID::assetRecordName(assetID), CloudRecordZoneID { ownerZone.zoneName, QStringLiteral("_alice") } };
    }
    // Fetches anew on each call, so a check sees the record as stored at that moment. A failed
    // fetch is reported and gives an empty record, since a fatal assertion cannot be used in a
    // function that returns a value.
    CloudRecord ownerRecord() const
    {
        const auto record = alice->privateCloudDatabase().fetchRecord(ownerRecordID());
        EXPECT_TRUE(record);
        return record ? *record : CloudRecord();
    }
    // Replaces only the sidecar text and leaves the record's date field alone, so in these tests
    // the owner's edit is newer or older only by the ModifyDate inside the packet. Fetching first
    // gives the save the current change tag, without which it would be refused.
    void ownerSaves(const QString &text)
    {
        CloudRecord record = ownerRecord();
        record.setValue(Field::xmpContent, CloudValue::string(text));
        ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false));
    }

    QString sidecar() const { return folder + QStringLiteral("/IMG_0042.xmp"); }
    // Only writes the file. The service hears nothing of it until a test gives a notice or asks
    // for owed edits.
    void writeLocal(const QString &text)
    {
        QFile file(sidecar());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // A missing sidecar reads as an empty string.
    QString readLocal() const
    {
        QFile file(sidecar());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Bob edits the sidecar; the change notice is handed on and every send ends.
    void bobEdits(const QString &text)
    {
        writeLocal(text);
        service->localSidecarDidChange(sidecar());
        // The empty block returns once the work queued before it has run. Without it, waitForSends
        // could look before the notice had started a send, and return too early.
        service->work().sync([] { });
        service->waitForSends();
    }
    // Looks the photo up in the first folder under its UUID in upper case without braces. If
    // folder or photo is missing, this gives a default entry and no failure.
    SharedFolderAssetEntry heldAsset() const
    {
        return service->entries().value(0).assets.value(assetID.toString(QUuid::WithoutBraces).toUpper());
    }
    QStringList conflictCopies() const
    {
        return QDir(folder).entryList({ QStringLiteral("IMG_0042.xmp.conflict-*") }, QDir::Files);
    }
    // The newest event of the feed once one more than `before` arrived.
    std::optional<SharedFolderActivity::Event> nextEvent(qint64 before) const
    {
        // The feed is shared by all tests in the process, so only growth over a count taken before
        // the edit means anything. Events arrive through the main queue, which has to be pumped
        // here. Gives nothing if none comes in time.
        if (!test::pumpMainQueueUntil([&] { return SharedFolderActivity::shared().unseen() > before; }))
            return std::nullopt;
        return SharedFolderActivity::shared().events().first();
    }

    // First of the members and so destroyed last, after the containers and the service that use
    // files in it.
    std::optional<QTemporaryDir> m_dir;
    QString m_database;
    std::unique_ptr<CloudContainer> alice;
    std::unique_ptr<CloudContainer> bob;
    // Declared before the service, so the service is gone before the tap when the fixture is
    // destroyed.
    std::unique_ptr<test::FaultInjectingDatabase> tap;
    std::unique_ptr<SharedFolderParticipantService> service;
    const CloudRecordZoneID ownerZone { QStringLiteral("shared-6F1C2B3A-0000-4000-8000-000000000001") };
    const QUuid assetID = QUuid::fromString(QStringLiteral("{A1B2C3D4-0000-4000-8000-00000000AB42}"));
    const QUuid device = QUuid::fromString(QStringLiteral("{D0D0D0D0-0000-4000-8000-000000000001}"));
    // One entry for each time the service asked for a database, in order.
    QList<bool> databaseAsked;
    int permissionRereads = 0;
    QString folder;
    QString photo;
};

const QString ownerDate = QStringLiteral("2024-05-01T10:00:00Z");
// An hour after ownerDate. Bob's 10:30 edits fall between the two: newer than the text last in
// sync, older than an owner's edit made at this date.
const QString laterDate = QStringLiteral("2024-05-01T11:00:00Z");

// The record's fields follow the local sidecar: the whole text, its date, this computer, the
// rating clamped and the label; a second notice of the same file sends nothing.
TEST_P(SharedFolderParticipantCloud, ANewerLocalEditReachesTheOwnersRecord)
{
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\"")));
    // The rows build on one another, each being an edit over the text of the row before. Ratings
    // of -1 and 7 are clamped to 0 and 5, the blanks around 3 are ignored, and the word four is no
    // number, so the 3 of the row before stays.
    const struct {
        const char *attributes;
        std::optional<qint64> rating; // nothing: left as it was
        // A packet without a label removes the field from the record, while an empty label keeps
        // the field with an empty value. The second and fourth rows show the difference.
        std::optional<QString> label;
    } rows[] = {
        { "xmp:Rating=\"-1\" xmp:Label=\"Green\"", 0, QStringLiteral("Green") },
        { "xmp:Rating=\"7\"", 5, std::nullopt },
        { "xmp:Rating=\" 3\n\" xmp:Label=\"Blue\"", 3, QStringLiteral("Blue") },
        { "xmp:Rating=\"four\" xmp:Label=\"\"", std::nullopt, QString() },
    };
    qint64 previousRating = 2;
    QString previousText = sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\""));
    int minute = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.attributes);
        // The minute rises with each row, from 11:01 to 11:04, so each edit is newer than the text
        // it replaces.
        const QString text = sendBackPacket(QStringLiteral("2024-05-01T11:%1:00Z").arg(++minute, 2, 10, QLatin1Char('0')),
            QString::fromUtf8(row.attributes));
        bobEdits(text);
        const CloudRecord record = ownerRecord();
        EXPECT_EQ(record.value(Field::xmpContent)->toString(), text);
        EXPECT_EQ(record.value(Field::xmpModifiedAt)->toDate(),
            QDateTime(QDate(2024, 5, 1), QTime(11, minute), QTimeZone::utc()));
        EXPECT_EQ(record.value(Field::xmpWriterDevice)->toString(), device.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(record.value(Field::xmpBaseDigest)->toString(), TWXMPDocument(previousText).digest()) << "the text it was made over";
        // The owner changed nothing in between, so no edit lost and there is nothing to carry.
        EXPECT_FALSE(record.contains(Field::xmpSetAside));
        previousText = text;
        const qint64 rating = row.rating.value_or(previousRating);
        EXPECT_EQ(record.value(Field::rating)->toInt64(), rating);
        previousRating = rating;
        if (row.label)
            EXPECT_EQ(record.value(Field::label)->toString(), *row.label);
        else
            EXPECT_FALSE(record.contains(Field::label));
        EXPECT_EQ(heldAsset().xmpDigest, TWXMPDocument(text).digest());
        // The catalog takes over the tag of the record as saved, so it knows the record in the
        // state Bob's own edit left it.
        EXPECT_EQ(heldAsset().changeTag, record.recordChangeTag());
    }
    // Four edits make four entries, so each send asked for the database once.
    EXPECT_EQ(databaseAsked, QList<bool>(4, false)) << "a shared folder goes to the shared database";

    const int saves = tap->modifyRecordsCalls;
    // This notice names the photo and not the sidecar. It still leads to the sidecar, whose digest
    // equals the one held, so no save follows.
    service->localSidecarDidChange(photo);
    service->work().sync([] { });
    service->waitForSends();
    EXPECT_EQ(tap->modifyRecordsCalls, saves) << "the file already matches the record";
}

TEST_P(SharedFolderParticipantCloud, ARecordWithoutSidecarTakesTheLocalOneWithoutDeciding)
{
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, QString());
    // With no sidecar on the record there is nothing to compare dates with, so even an undated
    // packet is taken.
    const QString undated = sendBackPacket(QString(), QStringLiteral("xmp:Rating=\"4\""));
    bobEdits(undated);
    EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), undated);
    // No date is made up for an undated packet: the field stays absent, while the rating is still
    // read from it.
    EXPECT_FALSE(ownerRecord().contains(Field::xmpModifiedAt));
    EXPECT_EQ(ownerRecord().value(Field::rating)->toInt64(), 4);
}

// The owner's newer text wins: the local one is kept beside the photo and in the history, the
// owner's becomes the sidecar, and the record keeps the owner's text, carrying the local one to the
// owner's computer.
TEST_P(SharedFolderParticipantCloud, TheOwnersNewerVersionWinsAndTheLocalOneIsSetAside)
{
    const QString owner = sendBackPacket(laterDate, QStringLiteral("crs:Exposure2012=\"+1.00\" xmp:Rating=\"5\""));
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\"")));
    // Saved before Bob's edit, so his send finds the newer text already at its first fetch. The
    // times are 10:00 for the text in sync, 10:30 for Bob and 11:00 for the owner.
    ownerSaves(owner);
    // Taken before the edit, since an event that arrives earlier than the count would be missed by
    // nextEvent.
    const qint64 before = SharedFolderActivity::shared().unseen();
    const QString local = sendBackPacket(QStringLiteral("2024-05-01T10:30:00Z"), QStringLiteral("crs:Exposure2012=\"-0.50\" xmp:Rating=\"1\""));
    const QString tagBefore = ownerRecord().recordChangeTag().value_or(QString());
    bobEdits(local);

    EXPECT_EQ(readLocal(), owner);
    ASSERT_EQ(conflictCopies().size(), 1);
    QFile copy(folder + QLatin1Char('/') + conflictCopies().first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(copy.readAll()), local);
    EXPECT_EQ(heldAsset().xmpDigest, TWXMPDocument(owner).digest());
    EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), owner);
    const CloudRecord after = ownerRecord();
    ASSERT_TRUE(after.contains(Field::xmpSetAside));
    EXPECT_EQ(after.value(Field::xmpSetAside)->toString(), local);
    // The owner's text is unchanged, but the record was saved again to carry Bob's losing text, so
    // its tag has moved on.
    EXPECT_NE(ownerRecord().recordChangeTag(), tagBefore);
    EXPECT_EQ(heldAsset().changeTag, ownerRecord().recordChangeTag());
    const auto event = nextEvent(before);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, SharedFolderActivity::Kind::Superseded);
    // The name comes from the catalog entry. The identity alice signs in with here has only a
    // record name and an address.
    EXPECT_EQ(event->person, QStringLiteral("Alice"));
    EXPECT_TRUE(event->inHistory);
}

// The owner's newer text can come by the change feed while Bob's send of his older edit is on its
// way: the feed sets the edit aside, and the send's end sets nothing aside again, neither the edit
// a second time nor the owner's text it finds in place.
TEST_P(SharedFolderParticipantCloud, AnEditTheFeedSetAsideIsNotSetAsideAgainWhenItsSendEnds)
{
    const QString owner = sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"5\""));
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\"")));
    ownerSaves(owner);
    const QString local = sendBackPacket(QStringLiteral("2024-05-01T10:30:00Z"), QStringLiteral("xmp:Rating=\"1\""));
    bool fed = false;
    QString fedText;
    // Runs on what the send has fetched, before the send decides anything, which puts the feed's
    // change in the middle of that send.
    tap->alterFetched = [&](QList<CloudRecordResult> &results) {
        // Acts once, on the first fetch that brings a record. Later fetches pass through
        // untouched.
        if (fed || results.isEmpty() || !results.first().result)
            return;
        fed = true;
        // As the feed brings it: in the folder of Bob's copy.
        CloudRecord record = *results.first().result;
        // The owner's record in this fixture has no folder, so one is added that matches the
        // catalog entry, in the zone the record was fetched from. Only the copy is altered; the
        // send still gets the record as it was fetched.
        const CloudRecordID folder { TWAssetID::folderRecordName(service->entries().value(0).folderID), record.recordID().zoneID };
        record.setValue(Field::folderRef, CloudValue::reference(CloudReference { folder }));
        service->enqueueBatch(service->collectBatch({ record }));
        // Waits until the batch is applied, so the sidecar has already changed when the send goes
        // on. Waiting here needs the send to run outside the service's queue, or the two would
        // block each other.
        service->work().sync([] { });
        fedText = readLocal();
    };
    bobEdits(local);

    ASSERT_TRUE(fed);
    EXPECT_EQ(fedText, owner) << "the feed put the owner's text in place before the send ended";
    EXPECT_EQ(readLocal(), owner);
    // A second copy here would be either Bob's edit set aside twice or the owner's text taken for
    // a local edit.
    ASSERT_EQ(conflictCopies().size(), 1) << conflictCopies().join(u' ').toStdString();
    QFile copy(folder + QLatin1Char('/') + conflictCopies().first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(copy.readAll()), local);
    EXPECT_EQ(heldAsset().xmpDigest, TWXMPDocument(owner).digest());
    EXPECT_FALSE(heldAsset().editOwed);
}

// The owner saves between the fetch and the save: the stored record decides. Neither edit is lost
// without a copy: the losing one is kept here, and the record carries it to the other computer.
TEST_P(SharedFolderParticipantCloud, ARecordChangedUnderneathIsDecidedAgainstTheStoredOne)
{
    const QString local = sendBackPacket(QStringLiteral("2024-05-01T10:30:00Z"), QStringLiteral("xmp:Rating=\"3\""));
    // Bob's edit is dated 10:30. An owner's text of 11:00 beats it, so the record keeps that text
    // and carries Bob's; one of 10:10 loses, so the record takes Bob's and carries the owner's.
    // Equal texts leave no loser, and so no copy and nothing carried.
    const struct {
        const char *name;
        QString ownerText;
        QString recordAfter; // what the owner's record holds at the end
        QString sidecarAfter;
        int conflictCopies;
        // Counts Bob's save calls only, since the owner saves past the tap. The first is refused
        // because the record changed, and a second writes the decision. Equal texts need no second
        // one.
        int saves;
        std::optional<QString> carried; // the losing text the record carries
    } rows[] = {
        { "the owner saved the same text", local, local, local, 0, 1, std::nullopt },
        { "the owner's text is newer", sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"5\"")),
            sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"5\"")), sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"5\"")), 1, 2,
            local },
        { "the owner's text is older", sendBackPacket(QStringLiteral("2024-05-01T10:10:00Z"), QStringLiteral("xmp:Rating=\"1\"")), local,
            local, 1, 2, sendBackPacket(QStringLiteral("2024-05-01T10:10:00Z"), QStringLiteral("xmp:Rating=\"1\"")) },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a record and a catalog that no earlier row has touched, and a tap that
        // counts from zero.
        startOver();
        shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\"")));
        // Runs after the send's fetch and before its save, so the save goes out with a change tag
        // that is already old.
        tap->beforeNextSave = [&] { ownerSaves(row.ownerText); };
        bobEdits(local);
        EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), row.recordAfter);
        EXPECT_EQ(readLocal(), row.sidecarAfter);
        EXPECT_EQ(conflictCopies().size(), row.conflictCopies);
        EXPECT_EQ(tap->modifyRecordsCalls, row.saves);
        const CloudRecord after = ownerRecord();
        const CloudValue *carried = after.value(Field::xmpSetAside);
        // The field is looked up as a pointer that is null when absent, which is matched here to a
        // row that expects nothing carried.
        EXPECT_EQ(carried ? carried->toString() : std::nullopt, row.carried);
        EXPECT_EQ(heldAsset().xmpDigest, TWXMPDocument(row.sidecarAfter).digest()) << "in sync with the record";
        EXPECT_EQ(heldAsset().changeTag, ownerRecord().recordChangeTag());
    }
}

// The library is away when the user edits, and the computer starts again before it is back: the
// edit stays owed (in the catalog, counted) until the library answers, then meets whatever the
// owner saved meanwhile under the same rule as any edit.
TEST_P(SharedFolderParticipantCloud, AnEditTheLibraryCouldNotTakeStaysOwedUntilItAnswers)
{
    const QString local = sendBackPacket(QStringLiteral("2024-05-01T10:30:00Z"), QStringLiteral("xmp:Rating=\"1\""));
    // The owner's 10:29 is one minute older than Bob's 10:30 and loses; 11:00 is newer and wins.
    // Being sent late gives Bob's edit neither an advantage nor a drawback.
    const struct {
        const char *name;
        QString ownerMeanwhile; // empty: the owner saves nothing
        bool localWins;
    } rows[] = {
        { "nothing meanwhile", {}, true },
        { "the owner's older edit meanwhile", sendBackPacket(QStringLiteral("2024-05-01T10:29:00Z"), QStringLiteral("xmp:Rating=\"3\"")), true },
        { "the owner's newer edit meanwhile", sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"3\"")), false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        const QString first = sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\""));
        shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, first);
        // Cuts off Bob's side only. The owner saves through alice's own database and can go on
        // working.
        tap->unreachable = true;
        bobEdits(local);
        EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), first);
        EXPECT_TRUE(heldAsset().editOwed);
        EXPECT_EQ(service->owedEditCount(), 1);
        if (!row.ownerMeanwhile.isEmpty())
            ownerSaves(row.ownerMeanwhile);

        // Started again while the library is still away: the catalog remembers what is owed.
        service->waitForSends();
        // The old service is gone before the new one opens the same directory, so two services
        // never hold one catalog.
        service.reset();
        // No catalog is handed over this time, so the owed edit can only be known from what the
        // first service wrote to disk.
        service = std::make_unique<SharedFolderParticipantService>(m_dir->filePath(QStringLiteral("support")));
        connectEditCloud();
        // A try while the library is still away must fail without dropping the edit, which the
        // count of 1 below confirms.
        service->sendOwedEdits();
        service->work().sync([] { });
        service->waitForSends();
        EXPECT_EQ(service->owedEditCount(), 1);
        EXPECT_TRUE(heldAsset().editOwed);

        tap->unreachable = false;
        service->sendOwedEdits();
        service->work().sync([] { });
        service->waitForSends();
        const QString winner = row.localWins ? local : row.ownerMeanwhile;
        EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), winner);
        EXPECT_EQ(readLocal(), winner);
        // Whichever edit lost, it is kept beside the photo; the record carries the owner's to the
        // owner's computer, or this one's to it.
        ASSERT_EQ(conflictCopies().size(), row.ownerMeanwhile.isEmpty() ? 0 : 1);
        if (!row.ownerMeanwhile.isEmpty()) {
            QFile copy(folder + QLatin1Char('/') + conflictCopies().first());
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(copy.readAll()), row.localWins ? row.ownerMeanwhile : local);
            const CloudRecord after = ownerRecord();
            ASSERT_TRUE(after.contains(Field::xmpSetAside));
            EXPECT_EQ(after.value(Field::xmpSetAside)->toString(), row.localWins ? row.ownerMeanwhile : local);
        }
        EXPECT_FALSE(heldAsset().editOwed);
        EXPECT_EQ(service->owedEditCount(), 0);
        // Reads the catalog from disk, so the cleared flag is known to be stored and not just held
        // in memory. Otherwise the next run would take the edit for owed again.
        EXPECT_FALSE(sharedcopies::readCatalog(service->base()).folders.value(0).assets.value(TWAssetID::uuidText(assetID)).editOwed);
    }
}

// An edit made just before the program ended, whose notice it never took, is found at the next
// run's first round and sent; a copy that may only be viewed is not looked at.
TEST_P(SharedFolderParticipantCloud, AnEditWhoseNoticeTheLastRunMissedIsSentAtTheNextRun)
{
    const QString first = sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\""));
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, first);
    const QString local = sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"5\""));
    writeLocal(local); // no notice: the program ended first

    service->waitForSends();
    // Ends the service with the edit on disk and not marked as owed. The only trace of it is that
    // the file's digest differs from the one in the catalog.
    service.reset();
    service = std::make_unique<SharedFolderParticipantService>(m_dir->filePath(QStringLiteral("support")));
    connectEditCloud();
    // The tap outlives the restart and goes on counting, so saves are compared with this number
    // and not with zero.
    const int saves = tap->modifyRecordsCalls;
    service->sendOwedEdits();
    service->work().sync([] { });
    service->waitForSends();
    EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), local);
    EXPECT_EQ(heldAsset().xmpDigest, TWXMPDocument(local).digest());
    EXPECT_EQ(tap->modifyRecordsCalls, saves + 1);

    // After the first round the digest held is that of the file, so a second round finds no
    // difference.
    service->sendOwedEdits();
    service->work().sync([] { });
    service->waitForSends();
    EXPECT_EQ(tap->modifyRecordsCalls, saves + 1) << "nothing more to send";
}

// A copy the user may only view refuses the edit before the cloud is asked; a copy that believes
// it may edit hears the store's refusal. Either way the feed says so and the record stays.
TEST_P(SharedFolderParticipantCloud, AReadOnlyShareRefusesTheEdit)
{
    // The share grants only reading in both rows. When the catalog knows it, no database is asked
    // for; when it believes otherwise, one is asked for, the store refuses, and the permissions
    // are read again once.
    const struct {
        const char *name;
        bool copyMayEdit;
        int databaseCalls;
        int rereads;
    } rows[] = {
        { "known read-only", false, 0, 0 },
        { "refused by the store", true, 1, 1 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        const QString owner = sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\""));
        shareAndCopy(CloudShareParticipant::Permission::ReadOnly, row.copyMayEdit, owner);
        const qint64 before = SharedFolderActivity::shared().unseen();
        // Dated later than the owner's text, so it would win if dates decided. The refusal
        // therefore comes from the permission alone.
        const QString local = sendBackPacket(laterDate, QStringLiteral("xmp:Rating=\"5\""));
        bobEdits(local);
        EXPECT_EQ(databaseAsked.size(), row.databaseCalls);
        EXPECT_EQ(permissionRereads, row.rereads);
        EXPECT_EQ(ownerRecord().value(Field::xmpContent)->toString(), owner);
        EXPECT_EQ(ownerRecord().value(Field::rating)->toInt64(), 2);
        EXPECT_EQ(readLocal(), local) << "the sidecar is left as it is";
        // The digest stays that of the owner's text, so the catalog does not claim that the
        // refused edit is in sync.
        EXPECT_EQ(heldAsset().xmpDigest, TWXMPDocument(owner).digest());
        const auto event = nextEvent(before);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, SharedFolderActivity::Kind::Refused);
        EXPECT_EQ(event->fileName, QStringLiteral("IMG_0042.CR3"));
        EXPECT_EQ(event->revealURL, photo);
    }
}

// A tree of the user's other computer lives in the private database; the sidecar's name forms
// all reach the photo, and files outside the copies send nothing.
TEST_P(SharedFolderParticipantCloud, ADeviceTreeEditGoesToThePrivateDatabase)
{
    const CloudRecordZoneID mine { QStringLiteral("TarnwickLibrary") };
    ASSERT_TRUE(bob->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { mine } }, {}));
    CloudRecord asset(TWSchema::RecordType::asset, CloudRecordID { TWAssetID::assetRecordName(assetID), mine });
    ASSERT_TRUE(bob->privateCloudDatabase().modifyRecords({ asset }, {}, CloudSavePolicy::IfServerRecordUnchanged, false));

    // There is no owner and no share here. The device ID set below is what marks the entry as a
    // tree from another of the user's computers.
    SharedFolderEntry entry = test::sharedCopyFolder(QStringLiteral("Holiday"), mine.zoneName, QString(), std::nullopt, true);
    entry.deviceID = QStringLiteral("OTHER-MAC");
    entry.deviceDirectory = QStringLiteral("Studio");
    test::addSharedCopyPhoto(entry, assetID, QStringLiteral("DSC_1.NEF"));
    startService({ entry }, bob->privateCloudDatabase());
    // Trees from the user's own computers lie under the name of the computer, apart from the
    // folders in Shared.
    const QString copy = m_dir->filePath(QStringLiteral("support/From My Devices/Studio/Holiday"));
    ASSERT_TRUE(QDir().mkpath(copy));

    // The sidecar may be named by adding the extension to the photo's name or by replacing the
    // photo's own, in either case, and the photo itself also counts. The fourth path has the right
    // names but lies outside the copy; the fifth lies inside but belongs to no known photo.
    const struct {
        QString notice;
        bool sends;
    } rows[] = {
        { copy + QStringLiteral("/DSC_1.NEF.XMP"), true },
        { copy + QStringLiteral("/DSC_1.xmp"), true },
        { copy + QStringLiteral("/DSC_1.NEF"), true },
        { m_dir->filePath(QStringLiteral("elsewhere/Holiday/DSC_1.xmp")), false },
        { copy + QStringLiteral("/Other.xmp"), false },
    };
    int rating = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.notice.toStdString());
        const int saves = tap->modifyRecordsCalls;
        // The same sidecar is written whatever path the notice names. The notice only says which
        // photo to look at.
        QFile file(copy + QStringLiteral("/DSC_1.xmp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The rating rises by one with each row, so the file holds an unsent edit even in the last
        // two. That they send nothing is due to the path in the notice.
        file.write(sendBackPacket(QString(), QStringLiteral("xmp:Rating=\"%1\"").arg(++rating)).toUtf8());
        // Closed before the notice, so the service reads the whole text and not what has been
        // flushed so far.
        file.close();
        service->localSidecarDidChange(row.notice);
        service->work().sync([] { });
        service->waitForSends();
        EXPECT_EQ(tap->modifyRecordsCalls, saves + (row.sends ? 1 : 0));
        if (row.sends) {
            const auto stored = bob->privateCloudDatabase().fetchRecord(asset.recordID());
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->value(Field::rating)->toInt64(), rating);
        }
    }
    for (const bool privateDatabase : std::as_const(databaseAsked))
        EXPECT_TRUE(privateDatabase);
}

// Leaving deletes the participant's share: the owner keeps zone and record, the local copy and
// its entries go. Refusals come before the cloud is asked.
TEST_P(SharedFolderParticipantCloud, LeavingAShareRemovesTheLocalCopyAndKeepsTheOwners)
{
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, sendBackPacket(ownerDate, QStringLiteral("xmp:Rating=\"2\"")));
    const SharedFolderEntry entry = service->entries().first();

    // Equal to the real entry except for a folder ID the catalog does not know, so the refusal
    // rests on that ID.
    SharedFolderEntry stranger = entry;
    stranger.folderID = QUuid::createUuid();
    std::optional<QString> refusal;
    service->leave(stranger, [&](std::optional<QString> error) { refusal = error; });
    // The answer is checked without pumping the main queue, so it must have come before leave
    // returned.
    EXPECT_EQ(refusal, QStringLiteral("This folder isn't shared.")) << "answered at once";

    // The outer optional tells whether an answer has come, the inner one holds its error. An
    // answer without an error means that leaving worked.
    std::optional<std::optional<QString>> answer;
    service->leave(entry, [&](std::optional<QString> error) { answer = error; });
    // Unlike the refusal above, this answer comes only after work in the cloud and needs the main
    // queue to run.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value()) << answer->value_or(QString()).toStdString();
    EXPECT_TRUE(service->entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(m_dir->filePath(QStringLiteral("support/Shared")))) << "only the copy goes";
    EXPECT_TRUE(sharedcopies::readCatalog(m_dir->filePath(QStringLiteral("support"))).folders.isEmpty());
    EXPECT_FALSE(bob->sharedCloudDatabase().fetchRecord(bobsRecordID())) << "Bob no longer reads the zone";
    EXPECT_EQ(ownerRecord().value(Field::rating)->toInt64(), 2);
}

TEST_P(SharedFolderParticipantCloud, LeavingIsRefusedWithoutACloudOrAShareToLeave)
{
    shareAndCopy(CloudShareParticipant::Permission::ReadWrite, true, QString());
    // Still has the share record name of the entry it is copied from, so it is refused for its
    // device ID and not for a missing share.
    SharedFolderEntry device = service->entries().first();
    device.folderID = QUuid::createUuid();
    device.deviceID = QStringLiteral("OTHER-MAC");
    // Each entry has its own ID and directory name, so the three do not stand for the same folder.
    device.directoryName = QStringLiteral("Mac");
    SharedFolderEntry unshared = service->entries().first();
    unshared.folderID = QUuid::createUuid();
    unshared.directoryName = QStringLiteral("Unshared");
    unshared.shareRecordName.reset();
    service->replaceCatalog({ service->entries().first(), device, unshared });
    const struct {
        const char *name;
        SharedFolderEntry entry;
        bool cloud;
        QString error;
    } rows[] = {
        { "a tree of the user's own computer", device, true, QStringLiteral("This folder isn't shared.") },
        { "no share record", unshared, true, QStringLiteral("This folder isn't shared.") },
        { "no cloud library", service->entries().first(), false,
            QStringLiteral("Cloud library sync is off, so there is nothing to share yet.") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Only the database is set, since a refused leave needs nothing else. The last row uses a
        // valid shared entry with a null database, so the missing cloud is the only reason left to
        // refuse it.
        SharedFolderParticipantService::EditCloud cloud;
        cloud.database = [this, present = row.cloud](bool) -> CloudDatabase * { return present ? tap.get() : nullptr; };
        service->setEditCloud(cloud);
        std::optional<QString> refusal;
        service->leave(row.entry, [&](std::optional<QString> error) { refusal = error; });
        EXPECT_EQ(refusal, row.error);
        // The tap has counted since shareAndCopy, so zero means that none of the rows so far has
        // saved or deleted anything.
        EXPECT_EQ(tap->modifyRecordsCalls, 0);
        EXPECT_EQ(service->entries().size(), 3);
    }
    // Bob can still read the owner's record, so the refused attempts left his share in place.
    EXPECT_TRUE(bob->sharedCloudDatabase().fetchRecord(bobsRecordID()));
}

// Runs every test of the suite on both backends and names each run after its backend, so a failure
// shows which one it came from.
INSTANTIATE_TEST_SUITE_P(Backends, SharedFolderParticipantCloud,
    ::testing::Values(SendBackBackend { "Embedded", false }, SendBackBackend { "Postgres", true }),
    [](const ::testing::TestParamInfo<SendBackBackend> &info) { return std::string(info.param.name); });

} // namespace
} // namespace fq
