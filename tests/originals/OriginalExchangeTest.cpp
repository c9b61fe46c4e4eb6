// The originals exchange between two computers, on both backends of the cloud layer: the user's
// own computers answer each other at once, a participant's request waits for the owner's
// decision, originals land beside the copies and never over a file, and delivered payloads leave
// the cloud when nobody waits for them or after seven days.
#include "originals/ExchangeNode.h"

#include "cloud/PostgresTestServer.h"
#include "librarykit/FaultInjectingDatabase.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "support/MainQueuePump.h"
#include "originals/ShadowTestFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace fq {
namespace {

using test::ExchangeNode;
using Scope = CloudDatabase::Scope;

// Plays the exchange of originals between several computers inside one process. Each ExchangeNode
// wraps a container opened by the backend under test, and the nodes of one test open theirs on the
// same cloud folder, so a record one of them saves is what the others find. A step is driven by
// hand: a call on a node's service followed by settle() puts a request or a decision in the cloud,
// and sync() on another node makes it react. The results are then read in three places: the cloud
// records, the node's log and the files under its folders.
const QString containerID = QStringLiteral("iCloud.com.fenquill.library");

// The test parameter: one way of opening a container. open returns null on failure, and node()
// turns that into a test failure.
struct Backend {
    const char *name;
    // The folder stands for the cloud itself: nodes opened with the same one meet in the same
    // data, whoever the user is.
    std::function<std::unique_ptr<CloudContainer>(const QString &folder, const CloudUserIdentity &user)> open;
    // False by default, so an initializer with only a name and an opener, like the embedded one,
    // needs no server.
    bool needsServer = false;
};

// The record name decides whose computer it is: two nodes with "_me" belong to one account. The
// email address is what shareFolder() later invites the user by.
CloudUserIdentity identity(const char *recordName, const char *email)
{
    CloudUserIdentity user;
    user.userRecordName = QString::fromUtf8(recordName);
    user.lookupEmailAddress = QString::fromUtf8(email);
    return user;
}

using test::readAll;

class OriginalExchange : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // Asked only of the backend that needs it, so the embedded runs do not depend on
        // PostgreSQL.
        if (GetParam().needsServer)
            FQ_REQUIRE_POSTGRES();
    }

    // Adds one computer to the test's cloud. A container that fails to open is reported here and
    // gives null, so each test asserts its nodes before it uses them. EXPECT is used because
    // GoogleTest's ASSERT macros cannot return from a function with a result.
    std::unique_ptr<ExchangeNode> node(const char *recordName, const char *email)
    {
        auto container = GetParam().open(m_cloud.path(), identity(recordName, email));
        EXPECT_TRUE(container);
        return container ? std::make_unique<ExchangeNode>(std::move(container)) : nullptr;
    }

    // Looks through the given database, so the answer is what that node's user can see. A fetch
    // that yields no record counts as absent, whatever the reason.
    static bool recordExists(CloudDatabase &database, const CloudRecordID &id)
    {
        return bool(database.fetchRecord(id));
    }

    // Empty both when there is no record and when the record cannot be read as a request. Tests
    // that go on to read the state therefore rely on the record being there.
    static std::optional<TWOriginalRequestRecord> request(CloudDatabase &database, const CloudRecordID &id)
    {
        const auto record = database.fetchRecord(id);
        return record ? TWOriginalRequestRecord::fromRecord(*record) : std::nullopt;
    }

    // Alice shares a folder zone with Bob (and Carol), who may write in it, and both accept.
    CloudRecordZoneID shareFolder(ExchangeNode &owner, const QList<ExchangeNode *> &participants)
    {
        // The ID names no owner, which makes it the owner's own view of the zone. A participant
        // has to add the owner's record name, as in { zone.zoneName, "_alice" }, to reach the same
        // zone.
        const CloudRecordZoneID zone { TWSchema::makeSharedZoneName(QUuid::createUuid()) };
        // The zone is saved before the share, because the share record lives in it.
        EXPECT_TRUE(owner.container().privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));
        CloudShare share(zone);
        for (ExchangeNode *participant : participants) {
            CloudShareParticipant invite;
            // The same address the participant's node was opened with, so the invitation reaches
            // that user.
            invite.lookupEmailAddress = participant->container().currentUser().lookupEmailAddress;
            invite.permission = CloudShareParticipant::Permission::ReadWrite;
            share.addParticipant(invite);
        }
        const auto saved = owner.container().privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::AllKeys, true);
        EXPECT_TRUE(saved && saved->saveResults.size() == 1 && saved->saveResults[0].result);
        // The link comes from the saved copy: the local share has none until the cloud has stored
        // it.
        const auto created = CloudShare::fromRecord(saved->saveResults[0].result.value());
        for (ExchangeNode *participant : participants) {
            // Each participant fetches and accepts through their own container. Until then the
            // zone is not in their shared database, so this has to come before a participant's
            // first request.
            const auto metadata = participant->container().fetchShareMetadata(*created->url());
            EXPECT_TRUE(metadata);
            EXPECT_TRUE(participant->container().acceptShare(*metadata));
        }
        return zone;
    }

    // The participant's copy of the shared folder, holding the photo's thumbnail.
    static QString addSharedCopy(ExchangeNode &participant, const CloudRecordZoneID &zone, const QString &ownerName,
        const QUuid &assetID, const QString &fileName)
    {
        // Ties files on this disk to records in the cloud: zone and owner say where requests go,
        // directoryName is the folder under Shared. The display name differs from it on purpose of
        // the check, since the log must show “Trip to Rome” while the file lands in Shared/Trip.
        OriginalExchangeFolder entry;
        entry.zoneName = zone.zoneName;
        entry.ownerName = ownerName;
        entry.directoryName = QStringLiteral("Trip");
        entry.displayName = QStringLiteral("Trip to Rome");
        // The original's name comes first, then the name of the copy that is really on disk. A
        // request starts from the second and the delivered file takes the first.
        entry.assets.insert(TWAssetID::uuidText(assetID), { fileName, QStringLiteral("thumb-1.jpg") });
        participant.folders().setEntries({ entry });
        const QString folder = participant.support() + QStringLiteral("/Shared/Trip");
        QDir().mkpath(folder);
        QFile thumb(folder + QStringLiteral("/thumb-1.jpg"));
        EXPECT_TRUE(thumb.open(QIODevice::WriteOnly));
        // The file is closed by its destructor on return, so the bytes are on disk before the
        // caller uses the path.
        thumb.write("thumb");
        return thumb.fileName();
    }

    // Belongs to the fixture, which outlives the nodes: they are locals of the test body, so the
    // folder is removed only after they are gone.
    QTemporaryDir m_cloud;
    // New for each test. The photo, its request and its payload are all found through this one ID.
    const QUuid asset = QUuid::createUuid();
    // 26 bytes repeated 200 times, 5200 in all, so it cannot be mistaken for the few bytes of a
    // thumbnail or preview.
    const QByteArray original = QByteArray("raw bytes of the original ").repeated(200);
};

// Follows one request through its whole life: pending, fulfilled, deleted by the requester, and
// then the payload deleted by the sender. Both nodes are the same user, so every record can be
// read in the private database of either.
TEST_P(OriginalExchange, AnotherComputerOfTheUserGetsTheOriginalBesideItsCopyAndThePayloadLeaves)
{
    auto a = node("_me", "me@example.org");
    auto b = node("_me", "me@example.org");
    ASSERT_TRUE(a && b);
    const QString zone = TWSchema::mainZoneName;
    a->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), asset, zone, original);
    // nullopt gives this computer the photo without its original, which is why it may ask while
    // the first computer may not.
    const QString onB = b->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), asset, zone, std::nullopt);

    EXPECT_TRUE(b->service().canRequestOriginal(onB));
    EXPECT_FALSE(a->service().canRequestOriginal(a->home() + QStringLiteral("/photos/Holiday/IMG_1.CR2")));
    // The second path belongs to no synced photo. It has to be logged and skipped without holding
    // back the first, hence the count of 1 below.
    b->service().requestOriginals({ onB, b->home() + QStringLiteral("/photos/Elsewhere/x.jpg") });
    b->settle();
    EXPECT_TRUE(b->logged(QStringLiteral("📥 originale: x.jpg non e' nella libreria sincronizzata — niente da chiedere")));
    EXPECT_TRUE(b->logged(QStringLiteral("📥 originale: chieste 1 foto")));
    // The name is built from the asset and the asking device, so the test can work it out, and two
    // devices asking for one photo never share a record.
    const CloudRecordID requestID { TWAssetID::requestRecordName(asset, b->device()), CloudRecordZoneID { zone } };
    const auto saved = request(a->container().privateCloudDatabase(), requestID);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->requesterName, QStringLiteral("Studio"));
    EXPECT_EQ(saved->state, TWOriginalRequestState::pending);

    a->sync(); // answered at once: the user's own computer
    EXPECT_TRUE(a->logged(QStringLiteral("📤 originale: IMG_1.CR2 chiesto da Studio — lo mando (stesso account)")));
    EXPECT_TRUE(a->logged(QStringLiteral("📤 originale: zona TarnwickLibrary-proxies creata, IMG_1.CR2 caricato")));
    // Requests in the main zone from the same account skip the inbox, so nobody is asked to
    // decide.
    EXPECT_TRUE(a->inbox().pending().isEmpty());
    EXPECT_EQ(request(a->container().privateCloudDatabase(), requestID)->state, TWOriginalRequestState::fulfilled);
    // Payloads of the main zone go to a separate zone, created when the first one is sent. Those
    // of a shared folder go in the folder's own zone, where its participants can read them.
    const CloudRecordID payloadID { TWAssetID::payloadRecordName(asset), CloudRecordZoneID { TWSchema::mainProxiesZoneName } };
    EXPECT_TRUE(recordExists(a->container().privateCloudDatabase(), payloadID));

    b->sync();
    // The bytes arrive at the very path the request was made from.
    EXPECT_EQ(readAll(onB), original);
    EXPECT_TRUE(b->logged(QStringLiteral("📥 originale: IMG_1.CR2 salvato in ")));
    EXPECT_FALSE(recordExists(b->container().privateCloudDatabase(), requestID)) << "the requester closes its request";
    EXPECT_TRUE(b->inbox().busyAssetIDs().isEmpty());

    a->sync(); // the deleted request releases the payload
    EXPECT_FALSE(recordExists(a->container().privateCloudDatabase(), payloadID));
    EXPECT_TRUE(a->logged(QStringLiteral("🧹 originali: cancellata originale di IMG_1.CR2 (consegnato)")));
}

// The same exchange between two accounts. Alice sees the records in her private database, Bob sees
// the same ones in his shared database, and the request stops in her inbox until approve() is
// called.
TEST_P(OriginalExchange, AParticipantsRequestWaitsForApprovalAndTheOriginalArrivesBesideTheThumbnail)
{
    auto alice = node("_alice", "alice@example.org");
    auto bob = node("_bob", "bob@example.org");
    ASSERT_TRUE(alice && bob);
    const CloudRecordZoneID zone = shareFolder(*alice, { bob.get() });
    alice->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_7.CR2"), asset, zone.zoneName, original);
    const QString thumb = addSharedCopy(*bob, zone, QStringLiteral("_alice"), asset, QStringLiteral("IMG_7.CR2"));

    // Bob asks with the thumbnail's path; his folder entry leads from there to the original's
    // name.
    EXPECT_TRUE(bob->service().canRequestOriginal(thumb));
    bob->service().requestOriginals({ thumb });
    bob->settle();

    alice->sync();
    // An ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(alice->inbox().pending().size(), 1);
    // Kept as a copy, since approving takes the request out of the inbox.
    const PendingOriginalRequest pending = alice->inbox().pending().first();
    EXPECT_EQ(pending.fileName, QStringLiteral("IMG_7.CR2"));
    EXPECT_EQ(pending.folderName, QStringLiteral("Trip"));
    EXPECT_EQ(pending.requesterDisplayName(), QStringLiteral("Studio"));
    EXPECT_TRUE(alice->logged(QStringLiteral("📤 originale: Studio chiede IMG_7.CR2 da “Trip” — in attesa di approvazione")));
    const CloudRecordID payloadID { TWAssetID::payloadRecordName(asset), zone };
    EXPECT_FALSE(recordExists(alice->container().privateCloudDatabase(), payloadID)) << "nothing is sent before approval";

    alice->service().approve({ pending });
    alice->settle();
    EXPECT_TRUE(alice->logged(QStringLiteral("📤 originale: approvata IMG_7.CR2 per Studio")));
    EXPECT_TRUE(alice->inbox().pending().isEmpty());
    EXPECT_TRUE(recordExists(alice->container().privateCloudDatabase(), payloadID));

    bob->sync();
    // The original gets its own name next to thumb-1.jpg, so the thumbnail is not overwritten.
    const QString placed = bob->support() + QStringLiteral("/Shared/Trip/IMG_7.CR2");
    EXPECT_EQ(readAll(placed), original);
    EXPECT_EQ(readAll(thumb), QByteArray("thumb")) << "the copy stays as it was";
    EXPECT_TRUE(bob->logged(QStringLiteral("📥 originale: IMG_7.CR2 ricevuto da “Trip to Rome”")));
    // Bob's view of the record: the zone has to name Alice as owner and is looked up in the shared
    // database.
    const CloudRecordID requestID { TWAssetID::requestRecordName(asset, bob->device()), CloudRecordZoneID { zone.zoneName, QStringLiteral("_alice") } };
    EXPECT_FALSE(recordExists(bob->container().sharedCloudDatabase(), requestID));
    // The same call was true before delivery; with the original in place there is nothing left to
    // ask for.
    EXPECT_FALSE(bob->service().canRequestOriginal(thumb));

    // Bob deleted his request when he placed the file, and this sync makes Alice's computer
    // withdraw the payload.
    alice->sync();
    EXPECT_FALSE(recordExists(alice->container().privateCloudDatabase(), payloadID));
}

// Participants may write in the shared zone, so a record there can claim anything. Each part
// plants one and checks that the owner's decision, or the owner's authorship, is what counts.
TEST_P(OriginalExchange, DenyingIsLoggedOnBothSidesAndForgedAnswersOfParticipantsAreRefused)
{
    auto alice = node("_alice", "alice@example.org");
    auto bob = node("_bob", "bob@example.org");
    auto carol = node("_carol", "carol@example.org");
    ASSERT_TRUE(alice && bob && carol);
    const CloudRecordZoneID zone = shareFolder(*alice, { bob.get(), carol.get() });
    const QString onAlice = alice->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_7.CR2"), asset, zone.zoneName, original);
    const QString thumb = addSharedCopy(*bob, zone, QStringLiteral("_alice"), asset, QStringLiteral("IMG_7.CR2"));
    // The zone as Bob and Carol address it; Alice uses the plain one.
    const CloudRecordZoneID zoneForOthers { zone.zoneName, QStringLiteral("_alice") };

    // Carol writes a request that claims to be approved already: it waits like any other.
    TWOriginalRequestRecord forged;
    forged.assetID = asset;
    // A device that no node here has, so this request has a record of its own, apart from the one
    // Bob makes later.
    forged.requesterDeviceID = QUuid::createUuid();
    // The line break must come out as "?" while the emoji stays, as the inbox check below shows.
    forged.requesterName = QStringLiteral("Carol\n🙂");
    // A name shaped like a path must not reach the inbox: the asset ID finds Alice's photo, and
    // that file's name is shown.
    forged.fileName = QStringLiteral("../../../etc/passwd");
    forged.requestedAt = QDateTime::currentDateTimeUtc();
    forged.state = TWOriginalRequestState::approved;
    // Written straight to the database rather than through Carol's service, so that the state can
    // be chosen freely.
    ASSERT_TRUE(carol->container().sharedCloudDatabase().modifyRecords(
        { forged.makeRecord(zoneForOthers) }, {}, CloudSavePolicy::AllKeys, true));
    alice->sync();
    ASSERT_EQ(alice->inbox().pending().size(), 1);
    EXPECT_EQ(alice->inbox().pending().first().fileName, QStringLiteral("IMG_7.CR2")) << "the local file's own name";
    EXPECT_EQ(alice->inbox().pending().first().requesterDisplayName(), QStringLiteral("Carol?🙂"));
    EXPECT_FALSE(recordExists(alice->container().privateCloudDatabase(), CloudRecordID { TWAssetID::payloadRecordName(asset), zone }));

    alice->service().deny(alice->inbox().pending().first());
    alice->settle();
    EXPECT_TRUE(alice->inbox().pending().isEmpty());
    EXPECT_TRUE(alice->logged(QStringLiteral("📤 originale: rifiutata IMG_7.CR2")));
    // Carol saved the record under zoneForOthers; Alice finds the same one under the zone without
    // an owner.
    EXPECT_EQ(request(alice->container().privateCloudDatabase(), forged.recordID(zone))->state, TWOriginalRequestState::denied);

    // Bob's own request, denied: his computer says so and keeps the record.
    bob->service().requestOriginals({ thumb });
    bob->settle();
    alice->sync();
    // Exactly one: the request denied before does not come back to the inbox.
    ASSERT_EQ(alice->inbox().pending().size(), 1);
    alice->service().deny(alice->inbox().pending().first());
    alice->settle();
    bob->sync();
    EXPECT_TRUE(bob->logged(QStringLiteral("📥 originale: IMG_7.CR2 — il proprietario ha rifiutato")));
    EXPECT_EQ(bob->requestFailures(), QStringList { QStringLiteral("IMG_7.CR2: The folder's owner declined the request.") })
        << "the person who asked is told";

    // Carol puts a payload of her own in the folder: Bob does not place it.
    TWOriginalPayloadRecord payload;
    payload.assetID = asset;
    // Alice's real file, with the right name and size. The content gives no hint, so the record
    // has to be refused for who saved it.
    payload.original = CloudAsset { onAlice };
    payload.fileName = QStringLiteral("IMG_7.CR2");
    payload.byteSize = original.size();
    payload.uploaderDeviceID = QUuid::createUuid();
    payload.uploadedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(carol->container().sharedCloudDatabase().modifyRecords(
        { payload.makeRecord(zoneForOthers) }, {}, CloudSavePolicy::AllKeys, true));
    // And marks Bob's request fulfilled: nothing is fetched in its place.
    TWOriginalRequestRecord fulfilled;
    fulfilled.assetID = asset;
    // With Bob's device ID the record gets the same name as his denied request, so this save
    // replaces that one.
    fulfilled.requesterDeviceID = bob->device();
    fulfilled.fileName = QStringLiteral("IMG_7.CR2");
    fulfilled.requestedAt = QDateTime::currentDateTimeUtc();
    fulfilled.state = TWOriginalRequestState::fulfilled;
    ASSERT_TRUE(carol->container().sharedCloudDatabase().modifyRecords(
        { fulfilled.makeRecord(zoneForOthers) }, {}, CloudSavePolicy::AllKeys, true));
    // One sync meets both records: the payload is discarded, and the fulfilled state leads to a
    // log line but to no file.
    bob->sync();
    EXPECT_FALSE(QFileInfo::exists(bob->support() + QStringLiteral("/Shared/Trip/IMG_7.CR2")));
    EXPECT_TRUE(bob->logged(QStringLiteral("⚠️ originale: IMG_7.CR2 does not come from the folder's owner — discarded")));
    EXPECT_TRUE(bob->logged(QStringLiteral("📥 originale: IMG_7.CR2 risulta consegnato ma il file non c'e' ancora")))
        << "a forged answer is not taken for the owner's";
    EXPECT_TRUE(QDir(bob->home() + QStringLiteral("/cache/tw-originals")).isEmpty()) << "the staged copy is gone";
}

// Alice's studio shares a folder with Bob; her laptop keeps a copy of the studio's tree and asks
// for an original, which the studio approves. The original lands on the laptop, though the
// studio's saves come back named as the laptop's own user, and on no other computer in the share.
TEST_P(OriginalExchange, AnOriginalGoesOnlyToTheComputerThatAskedForIt)
{
    auto studio = node("_alice", "alice@example.org");
    auto laptop = node("_alice", "alice@example.org");
    auto bob = node("_bob", "bob@example.org");
    ASSERT_TRUE(studio && laptop && bob);
    // Only Bob is invited. The laptop is on the owner's account and reaches the zone through its
    // private database.
    const CloudRecordZoneID zone = shareFolder(*studio, { bob.get() });
    studio->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_7.CR2"), asset, zone.zoneName, original);
    addSharedCopy(*bob, zone, QStringLiteral("_alice"), asset, QStringLiteral("IMG_7.CR2"));

    // An entry for a tree copied from another computer of the same user. The device fields place
    // it in From My Devices/studio/Trip instead of Shared/Trip.
    OriginalExchangeFolder devices;
    devices.zoneName = zone.zoneName;
    // The zone belongs to the laptop's own account, so its request goes to the private database,
    // where the last check on it looks.
    devices.ownerName = CloudRecordZoneID::currentUserDefaultName;
    devices.directoryName = QStringLiteral("Trip");
    devices.displayName = QStringLiteral("Trip");
    devices.deviceID = QStringLiteral("STUDIO-DEVICE");
    devices.deviceDirectory = QStringLiteral("studio");
    devices.assets.insert(TWAssetID::uuidText(asset), { QStringLiteral("IMG_7.CR2"), QStringLiteral("IMG_7.heic") });
    laptop->folders().setEntries({ devices });
    const QString copy = laptop->support() + QStringLiteral("/From My Devices/studio/Trip");
    QDir().mkpath(copy);
    QFile preview(copy + QStringLiteral("/IMG_7.heic"));
    ASSERT_TRUE(preview.open(QIODevice::WriteOnly));
    preview.write("preview");
    // Closed by hand because the object stays in scope to the end of the test, and buffered bytes
    // might not be on disk yet. Its file name can still be read.
    preview.close();

    ASSERT_TRUE(laptop->service().canRequestOriginal(preview.fileName()));
    laptop->service().requestOriginals({ preview.fileName() });
    laptop->settle();
    studio->sync();
    // Unlike a main zone request, one in a shared folder waits for a decision even when it comes
    // from the owner's own account.
    ASSERT_EQ(studio->inbox().pending().size(), 1);
    studio->service().approve(studio->inbox().pending());
    studio->settle();

    // The studio does not sync between these two calls. Its next sync could withdraw the payload,
    // and Bob's computer would then have nothing to leave alone.
    laptop->sync();
    bob->sync();
    EXPECT_EQ(readAll(copy + QStringLiteral("/IMG_7.CR2")), original) << laptop->logLines().join(u'\n').toStdString();
    EXPECT_TRUE(laptop->requestFailures().isEmpty()) << laptop->requestFailures().join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(bob->support() + QStringLiteral("/Shared/Trip/IMG_7.CR2"))) << "Bob did not ask for it";
    EXPECT_TRUE(QDir(bob->home() + QStringLiteral("/cache/tw-originals")).isEmpty());
    const CloudRecordID requestID { TWAssetID::requestRecordName(asset, laptop->device()), zone };
    EXPECT_FALSE(recordExists(laptop->container().privateCloudDatabase(), requestID)) << "the laptop closes its request";

    // Originals the owner sends to the whole share still reach everyone in it.
    const QUuid pushed = QUuid::createUuid();
    const QString pushedOnStudio = studio->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_8.CR2"), pushed, zone.zoneName, original);
    addSharedCopy(*bob, zone, QStringLiteral("_alice"), pushed, QStringLiteral("IMG_8.CR2"));
    // No request exists for this photo. That is the difference from the original above: a payload
    // sent to the whole folder is placed by Bob's computer although he never asked.
    studio->service().sendOriginalsToSharedFolder({ pushedOnStudio });
    studio->settle();
    bob->sync();
    EXPECT_EQ(readAll(bob->support() + QStringLiteral("/Shared/Trip/IMG_8.CR2")), original);
}

// The nodes of a test share a cloud by opening the same folder. A failed open becomes null here,
// and node() reports it.
const Backend embedded { "Embedded", [](const QString &folder, const CloudUserIdentity &user) -> std::unique_ptr<CloudContainer> {
                            auto container = EmbeddedCloudContainer::open(folder, containerID, user);
                            return container ? std::move(*container) : nullptr;
                        } };

// Each test folder gets a library database of its own; a user's role is their record name
// without its leading "_".
const Backend server { "Postgres",
    [](const QString &folder, const CloudUserIdentity &user) -> std::unique_ptr<CloudContainer> {
        // Static because the opener runs once per node: the second node of a test has to find the
        // database made for the first. The temporary folder is the key, so another test gets
        // another database.
        static QHash<QString, QString> databases;
        // Keyed by database and role together, since a role such as "alice" has to be added again
        // in each new database.
        static QSet<QString> users;
        auto *postgres = testing_support::PostgresTestServer::shared();
        if (!databases.contains(folder))
            databases.insert(folder, postgres->createDatabase());
        const QString database = databases.value(folder);
        // "_alice" becomes "alice". The record name has to be set, as the optional is read without
        // a check.
        const QString role = user.userRecordName->mid(1);
        // The same user on a second computer is known already.
        if (!users.contains(database + QLatin1Char('/') + role)) {
            // Without a database name no user is added, and either failure ends in null. The user
            // is noted only after being added.
            if (database.isEmpty() || !postgres->addUser(database, role, user.lookupEmailAddress.value_or(QString())))
                return nullptr;
            users.insert(database + QLatin1Char('/') + role);
        }
        // The connection's role tells the container who the user is. The cache folder gets a
        // random name so that two computers of one user do not share cached state.
        auto container = PostgresCloudContainer::open(postgres->connectionText(database, role), {}, containerID,
            folder + QStringLiteral("/cache-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!container) {
            ADD_FAILURE() << container.error().localizedDescription().toStdString();
            return nullptr;
        }
        return std::move(*container);
    },
    true };

// Names the runs by backend, so they end in /Embedded and /Postgres instead of an index.
INSTANTIATE_TEST_SUITE_P(Backends, OriginalExchange, ::testing::Values(embedded, server),
    [](const ::testing::TestParamInfo<Backend> &info) { return std::string(info.param.name); });

} // namespace
} // namespace fq
