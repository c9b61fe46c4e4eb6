// The originals exchange's rules on one computer with the embedded backend: the inbox, how
// incoming requests are decided, placement that never replaces a file, approvals whose upload
// fails, record saves judged by each record's own result, pushes into a share and the expiry.
#include "originals/ExchangeNode.h"

#include "librarykit/FaultInjectingDatabase.h"
#include "librarykit/ForwardingCloudDatabase.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "originals/ShadowTestFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::ExchangeNode;
using Scope = CloudDatabase::Scope;
using State = TWOriginalRequestState;

using test::readAll;
using test::writeFile;

// Builds an inbox entry dated in the past: the age is negated before it is added, so 60 means one
// minute ago. A null name leaves the requester name unset, which is not the same input as a blank
// one. Asset and default device are fresh UUIDs on each call, so two calls give different requests
// even with equal names and ages.
PendingOriginalRequest pendingRequest(const char *name, qint64 secondsAgo, const QUuid &device = QUuid::createUuid())
{
    PendingOriginalRequest request;
    request.assetID = QUuid::createUuid();
    request.requesterDeviceID = device;
    request.requesterName = name ? std::optional(QString::fromUtf8(name)) : std::nullopt;
    request.fileName = QStringLiteral("IMG.CR2");
    request.requestedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
    return request;
}

TEST(OriginalRequestInbox, NamesSortingAndUnchangedLists)
{
    // A name made of nothing but white space and an absent name must both end in the same Italian
    // fallback, while a real name is trimmed at both ends, so " Ada \n" is shown as "Ada".
    EXPECT_EQ(pendingRequest("  \n ", 0).requesterDisplayName(), QStringLiteral("un partecipante"));
    EXPECT_EQ(pendingRequest(nullptr, 0).requesterDisplayName(), QStringLiteral("un partecipante"));
    EXPECT_EQ(pendingRequest(" Ada \n", 0).requesterDisplayName(), QStringLiteral("Ada"));

    OriginalRequestInbox inbox;
    int changes = 0;
    QObject::connect(&inbox, &OriginalRequestInbox::pendingChanged, [&] { ++changes; });
    const auto older = pendingRequest("A", 60);
    const auto newer = pendingRequest("B", 5);
    // The list goes in oldest first, 60 seconds before 5, and must come out reversed. Because the
    // list comparison is ordered, it checks the sorting as well as the contents.
    inbox.setPending({ older, newer });
    ASSERT_EQ(changes, 1);
    EXPECT_EQ(inbox.pending(), QList<PendingOriginalRequest>({ newer, older })) << "newest first";
    inbox.setPending({ newer, older });
    EXPECT_EQ(changes, 1) << "the same requests in another order publish nothing";

    int busy = 0;
    QObject::connect(&inbox, &OriginalRequestInbox::busyAssetIDsChanged, [&] { ++busy; });
    // Busy IDs behave as a set that signals real changes. Of these four calls the second insert
    // and the second remove change nothing, so two signals are expected, one for appearing and one
    // for disappearing.
    inbox.insertBusy(older.assetID);
    inbox.insertBusy(older.assetID);
    inbox.removeBusy(older.assetID);
    inbox.removeBusy(older.assetID);
    EXPECT_EQ(busy, 2);
}

class ExchangeRules : public ::testing::Test
{
protected:
    // Each call opens the same cloud folder again as the same user, "_me", so nodes made within
    // one test act as several computers of one account and see each other's records. The container
    // moves into the node, and the caller owns the result.
    std::unique_ptr<ExchangeNode> node()
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_me");
        auto container = EmbeddedCloudContainer::open(m_cloud.path(), TWSchema::containerIdentifier, user);
        EXPECT_TRUE(container);
        return std::make_unique<ExchangeNode>(std::move(*container));
    }

    // Builds a request record without saving it. Tests hand it straight to ingest, and one that
    // needs the record in the cloud has to create its zone and save it first. The zone becomes
    // part of the record ID, so it decides where the request appears to come from. Passing nullopt
    // leaves the name out, while an empty QString is a name that is present but blank.
    static CloudRecord requestRecord(const QUuid &assetID, const QUuid &device, State state, const QString &zone,
        std::optional<QString> name = QStringLiteral("Laptop"))
    {
        TWOriginalRequestRecord request;
        request.assetID = assetID;
        request.requesterDeviceID = device;
        request.requesterName = std::move(name);
        request.fileName = QStringLiteral("IMG_1.CR2");
        request.requestedAt = QDateTime::currentDateTimeUtc();
        request.state = state;
        return request.makeRecord(CloudRecordZoneID { zone });
    }

    // Looks for the payload in the proxies zone that belongs to the given zone, not in the zone
    // itself. It reads the container's own database and so bypasses one routed in by a test. A
    // failed fetch of any kind reads as "not saved".
    static bool payloadSaved(ExchangeNode &n, const QUuid &assetID, const QString &zone)
    {
        const CloudRecordID id { TWAssetID::payloadRecordName(assetID), CloudRecordZoneID { TWSchema::proxiesZoneName(zone) } };
        return bool(n.container().privateCloudDatabase().fetchRecord(id));
    }

    // Shared by the nodes of one test and removed with the fixture. The nodes are locals of the
    // test body, so they are gone before the folder is.
    QTemporaryDir m_cloud;
    const QString sharedZone = TWSchema::makeSharedZoneName(QUuid::createUuid());
};

TEST_F(ExchangeRules, IncomingRequestsAreDecidedByRequesterStateOriginalScopeAndZone)
{
    enum class Requester { thisComputer, other };
    enum class Original { inMainZone, inSharedZone, missing };
    // One row is one incoming request and its expected outcome. The zone of the photo and the zone
    // of the request are separate columns so that a row can make them disagree, and scope says
    // which database the request arrived through.
    struct Row {
        const char *what;
        Requester requester;
        State state;
        Original original;
        bool requestInSharedZone;
        Scope scope;
        bool noName;
        bool toInbox;
        bool uploaded;
        const char *logLine; // nullptr: no line at all
    };
    // Requests in the main zone from another device of the account are uploaded without asking.
    // Those in a shared zone go to the inbox, even when their record already says approved, so the
    // state written by the requester cannot skip the owner's decision. Some rows give just a
    // fragment of the expected log line.
    const Row rows[] = {
        { "own pending", Requester::thisComputer, State::pending, Original::inMainZone, false, Scope::Private, false, false, false, nullptr },
        { "own denied", Requester::thisComputer, State::denied, Original::inMainZone, false, Scope::Private, false, false, false,
            "📥 originale: IMG_1.CR2 — il proprietario ha rifiutato" },
        { "other fulfilled", Requester::other, State::fulfilled, Original::inMainZone, false, Scope::Private, false, false, false, nullptr },
        { "other denied", Requester::other, State::denied, Original::inMainZone, false, Scope::Private, false, false, false, nullptr },
        { "no local original", Requester::other, State::pending, Original::missing, false, Scope::Private, false, false, false,
            "📤 originale: IMG_1.CR2 chiesto, ma non e' su questo computer" },
        { "same account pending", Requester::other, State::pending, Original::inMainZone, false, Scope::Private, false, false, true,
            "📤 originale: IMG_1.CR2 chiesto da Laptop — lo mando (stesso account)" },
        { "same account approved", Requester::other, State::approved, Original::inMainZone, false, Scope::Private, false, false, true,
            "lo mando (stesso account)" },
        { "same account without a name", Requester::other, State::pending, Original::inMainZone, false, Scope::Private, true, false, true,
            "chiesto da un altro dispositivo — lo mando" },
        { "participant pending", Requester::other, State::pending, Original::inSharedZone, true, Scope::Private, false, true, false,
            "in attesa di approvazione" },
        { "participant approved waits too", Requester::other, State::approved, Original::inSharedZone, true, Scope::Private, false, true,
            false, "in attesa di approvazione" },
        { "participant without original", Requester::other, State::pending, Original::missing, true, Scope::Private, false, false, false,
            "chiesto, ma non e' su questo computer" },
        { "from a zone of someone else", Requester::other, State::pending, Original::inMainZone, false, Scope::Shared, false, false,
            false, nullptr },
        { "asset of another zone", Requester::other, State::pending, Original::inSharedZone, false, Scope::Private, false, false, false,
            "⚠️ originale: IMG_1.CR2 chiesto da una cartella che non e' la sua — ignorato" },
    };
    // Each row gets its own node but the cloud folder stays the same, so the asset ID must be new
    // as well. With a reused ID, payloadSaved could find the upload of an earlier row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto n = node();
        const QUuid assetID = QUuid::createUuid();
        // A missing original is still registered in the main zone. In the row "participant without
        // original" the request comes from the shared zone, so the zones disagree too, yet the
        // expected line is the one about the missing file: that answer takes precedence over the
        // wrong-zone warning.
        const QString originalZone = row.original == Original::inSharedZone ? sharedZone : TWSchema::mainZoneName;
        n->addPhoto(QStringLiteral("Folder-") + originalZone, QStringLiteral("IMG_1.CR2"), assetID, originalZone,
            row.original == Original::missing ? std::nullopt : std::optional(QByteArray("original")));
        const QString zone = row.requestInSharedZone ? sharedZone : TWSchema::mainZoneName;
        const QUuid device = row.requester == Requester::thisComputer ? n->device() : QUuid::createUuid();
        const CloudRecord record = requestRecord(assetID, device, row.state, zone,
            row.noName ? std::nullopt : std::optional(QStringLiteral("Laptop")));
        // The user name beside the record is "_me" in each row, including the participant ones, so
        // the different outcomes must come from the table's columns and not from this name.
        n->service().ingest({ { record, QStringLiteral("_me") } }, row.scope);
        n->settle();
        EXPECT_EQ(n->inbox().pending().size(), row.toInbox ? 1 : 0);
        EXPECT_EQ(payloadSaved(*n, assetID, zone), row.uploaded);
        if (row.logLine)
            EXPECT_TRUE(n->logged(QString::fromUtf8(row.logLine))) << n->logLines().join(u'\n').toStdString();
        else
            EXPECT_TRUE(n->logLines().isEmpty()) << n->logLines().join(u'\n').toStdString();
    }
}

TEST_F(ExchangeRules, RequestsSkipPresentFilesAndNameAComputerWithoutAHostName)
{
    auto n = node();
    // Must happen before the request is made, because the name is written into the saved record.
    // With no host name the record carries "un computer", which differs from the fallback the
    // inbox uses for a request without a name.
    n->hostName.reset();
    const QUuid missing = QUuid::createUuid();
    const QString present = n->addPhoto(QStringLiteral("Holiday"), QStringLiteral("HERE.CR2"), QUuid::createUuid(),
        TWSchema::mainZoneName, QByteArray("here"));
    const QString absent = n->addPhoto(QStringLiteral("Holiday"), QStringLiteral("GONE.CR2"), missing, TWSchema::mainZoneName, std::nullopt);
    EXPECT_FALSE(n->service().canRequestOriginal(present));
    n->service().requestOriginals({});
    // One path has its file, one lacks it and one lies outside the library. A single request
    // results, hence "chieste 1 foto", and the other two paths must not stop it.
    n->service().requestOriginals({ present, absent, n->home() + QStringLiteral("/elsewhere/x.jpg") });
    n->settle();
    EXPECT_TRUE(n->logged(QStringLiteral("📥 originale: HERE.CR2 c'e' gia' su questo computer")));
    EXPECT_TRUE(n->logged(QStringLiteral("📥 originale: chieste 1 foto")));
    EXPECT_TRUE(n->logged(QStringLiteral("📥 originale: richiesta di GONE.CR2 nella libreria cloud")));
    // Three lines are matched by their text above, and the fourth is covered by this count alone.
    // A line logged by the call with the empty list would also be counted here.
    EXPECT_EQ(n->logLines().size(), 4);
    // The record name follows from the asset and the asking device, so the test can work it out
    // without help from the service, and two devices asking for one photo get separate records.
    const auto saved = n->container().privateCloudDatabase().fetchRecord(
        CloudRecordID { TWAssetID::requestRecordName(missing, n->device()), CloudRecordZoneID { TWSchema::mainZoneName } });
    ASSERT_TRUE(saved);
    EXPECT_EQ(TWOriginalRequestRecord::fromRecord(*saved)->requesterName, QStringLiteral("un computer"));
}

// A request of this computer that fails says so to the person who made it: one that cannot be
// saved, and a refusal, which is told once however often its record arrives.
TEST_F(ExchangeRules, ThePersonWhoAskedIsToldWhenAnOriginalWillNotCome)
{
    auto n = node();
    test::FaultInjectingDatabase faults(n->container().privateCloudDatabase());
    n->routePrivateDatabase(&faults);
    const QUuid assetID = QUuid::createUuid();
    const QString photo = n->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), assetID, TWSchema::mainZoneName, std::nullopt);
    // The refusal is keyed by record name, so it hits this device's request for this photo and
    // leaves other saves alone.
    faults.refusedSaves.insert(TWAssetID::requestRecordName(assetID, n->device()),
        CloudError { CloudErrorCode::NetworkFailure, QStringLiteral("the server is away"), nullptr });
    n->service().requestOriginals({ photo });
    n->settle();
    // Comparing the whole list proves there is exactly one message, and that the person reads the
    // advice to ask again and not the raw text of the cloud error.
    EXPECT_EQ(n->requestFailures(), QStringList { QStringLiteral(
        "IMG_1.CR2: The request did not reach the cloud library. Ask again once it can be reached.") });
    // From here on the node uses its normal database again. The wrapper is declared after the node
    // and so is destroyed first, which is why it must be unrouted before the test ends.
    n->routePrivateDatabase(nullptr);

    CloudRecord denied = requestRecord(assetID, n->device(), State::denied, TWSchema::mainZoneName);
    // The decision time is set by hand because requestRecord leaves it out. It is what tells a
    // repeated delivery from a new refusal: the same time twice gives one message, and a time 60
    // seconds later gives a second one.
    denied.setValue(TWSchema::OriginalRequestField::decidedAt, CloudValue::date(QDateTime::currentDateTimeUtc()));
    n->service().ingest({ { denied, QStringLiteral("_me") } }, Scope::Private);
    n->service().ingest({ { denied, QStringLiteral("_me") } }, Scope::Private);
    n->settle();
    // The failed save from above is still in the list, so the refusal is counted by its text and
    // not by the size of the list.
    EXPECT_EQ(n->requestFailures().filter(QStringLiteral("IMG_1.CR2: The folder's owner declined the request.")).size(), 1);
    denied.setValue(TWSchema::OriginalRequestField::decidedAt, CloudValue::date(QDateTime::currentDateTimeUtc().addSecs(60)));
    n->service().ingest({ { denied, QStringLiteral("_me") } }, Scope::Private);
    n->settle();
    EXPECT_EQ(n->requestFailures().filter(QStringLiteral("declined")).size(), 2) << "a later refusal is told again";
}

TEST_F(ExchangeRules, ARequestThatArrivesTwiceIsOneEntryAndTwoDevicesAreTwo)
{
    auto n = node();
    const QUuid assetID = QUuid::createUuid();
    n->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_1.CR2"), assetID, sharedZone, QByteArray("original"));
    const QUuid device = QUuid::createUuid();
    const CloudRecord first = requestRecord(assetID, device, State::pending, sharedZone);
    n->service().ingest({ { first, QStringLiteral("_bob") } }, Scope::Private);
    n->service().ingest({ { first, QStringLiteral("_bob") } }, Scope::Private);
    n->settle();
    EXPECT_EQ(n->inbox().pending().size(), 1);
    // The inbox merges the repeated delivery but the log does not: one entry, two lines.
    EXPECT_EQ(n->logLines().filter(QStringLiteral("in attesa di approvazione")).size(), 2);
    // Same photo, new device. Asset and device together identify an entry, so this one stands
    // beside the first and does not replace it.
    n->service().ingest({ { requestRecord(assetID, QUuid::createUuid(), State::pending, sharedZone), QStringLiteral("_carol") } },
        Scope::Private);
    n->settle();
    EXPECT_EQ(n->inbox().pending().size(), 2);

    // A deleted request leaves the inbox, decided or not; other records change nothing.
    n->service().forgetDeleted({ first.recordID(),
        CloudRecordID { TWAssetID::payloadRecordName(assetID), CloudRecordZoneID { sharedZone } } });
    n->settle();
    // The entry left is the other device's request for the same photo. The payload ID in the
    // deleted list names that asset too, but it is no request and removes nothing.
    EXPECT_EQ(n->inbox().pending().size(), 1);
}

TEST_F(ExchangeRules, ApprovingWithoutTheFileKeepsTheRequestAndApproveAllSendsTheOthers)
{
    auto n = node();
    QList<QUuid> assets;
    for (int i = 0; i < 3; ++i) {
        assets.append(QUuid::createUuid());
        // The original must exist when the request arrives, since a request for a missing file
        // never reaches the inbox. The requester name is an empty string, which is why the
        // approval line below says "un partecipante".
        n->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_%1.CR2").arg(i), assets[i], sharedZone, QByteArray("original"));
        n->service().ingest({ { requestRecord(assets[i], QUuid::createUuid(), State::pending, sharedZone, QString()),
                                QStringLiteral("_bob") } },
            Scope::Private);
    }
    n->settle();
    ASSERT_EQ(n->inbox().pending().size(), 3);
    // The file vanishes after the request was queued and before it is approved, so the check made
    // on arrival is no longer enough and approval has to look again.
    QFile::remove(n->home() + QStringLiteral("/photos/Trip/IMG_0.CR2"));

    n->service().approveAll();
    n->settle();
    EXPECT_TRUE(n->logged(QStringLiteral(
        "📤 originale: IMG_0.CR2 approvata ma il file non e' su questo computer — richiesta lasciata in attesa")));
    EXPECT_TRUE(n->logged(QStringLiteral("📤 originale: approvata IMG_1.CR2 per un partecipante")));
    ASSERT_EQ(n->inbox().pending().size(), 1);
    EXPECT_EQ(n->inbox().pending().first().assetID, assets[0]);
    EXPECT_FALSE(payloadSaved(*n, assets[0], sharedZone));
    EXPECT_TRUE(payloadSaved(*n, assets[1], sharedZone));
    EXPECT_TRUE(payloadSaved(*n, assets[2], sharedZone));

    // With a file back at the same path the waiting request can be approved as it stands, and
    // nobody has to ask a second time.
    writeFile(n->home() + QStringLiteral("/photos/Trip/IMG_0.CR2"), "back again");
    n->service().approve(n->inbox().pending());
    n->settle();
    EXPECT_TRUE(payloadSaved(*n, assets[0], sharedZone));
    EXPECT_TRUE(n->inbox().pending().isEmpty());
}

TEST_F(ExchangeRules, AnApprovalWhoseUploadFailsWaitsAgainAndPerRecordFailuresAreFailures)
{
    auto n = node();
    test::FaultInjectingDatabase faults(n->container().privateCloudDatabase());
    n->routePrivateDatabase(&faults);
    const QUuid assetID = QUuid::createUuid();
    n->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_1.CR2"), assetID, sharedZone, QByteArray("original"));
    const CloudRecord record = requestRecord(assetID, QUuid::createUuid(), State::pending, sharedZone);
    // This reference goes past the fault wrapper. Setup and the later read of the stored state
    // therefore see the real cloud contents, whatever the wrapper refuses.
    CloudDatabase &database = n->container().privateCloudDatabase();
    // The zone has to exist before a record can be saved into it. The request is stored in the
    // cloud here, not just ingested, so that its state can be read back after the failed approval.
    ASSERT_TRUE(database.modifyRecordZones({ CloudRecordZone { record.recordID().zoneID } }, {}));
    ASSERT_TRUE(database.modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, true));
    n->service().ingest({ { record, QStringLiteral("_bob") } }, Scope::Private);
    n->settle();
    ASSERT_EQ(n->inbox().pending().size(), 1);

    faults.refusedSaves.insert(TWAssetID::payloadRecordName(assetID),
        CloudError { CloudErrorCode::QuotaExceeded, QStringLiteral("quota"), nullptr });
    n->service().approve(n->inbox().pending());
    n->settle();
    EXPECT_TRUE(n->logged(QStringLiteral("📤 originale: IMG_1.CR2 non caricato — ")));
    // The failure line also contains the word "caricato", but followed by a dash. The opening
    // bracket belongs to the success line, so this fragment tells the two apart.
    EXPECT_FALSE(n->logged(QStringLiteral("caricato (")));
    EXPECT_TRUE(n->logged(QStringLiteral("📤 originale: IMG_1.CR2 not delivered — the request waits again")));
    EXPECT_EQ(n->inbox().pending().size(), 1) << "the request is not lost";
    // The busy mark has to go on the failure path as well, or the photo would look as if it were
    // still being sent.
    EXPECT_TRUE(n->inbox().busyAssetIDs().isEmpty());
    const auto stored = database.fetchRecord(record.recordID());
    ASSERT_TRUE(stored);
    // The cloud copy must agree with the inbox. If it stayed approved, the requester would be told
    // of a delivery that is not coming.
    EXPECT_EQ(TWOriginalRequestRecord::fromRecord(*stored)->state, State::pending);

    // A refused record save is logged as not saved; a denial still leaves the inbox at once.
    faults.refusedSaves.insert(record.recordID().recordName,
        CloudError { CloudErrorCode::PermissionFailure, QStringLiteral("no"), nullptr });
    n->service().deny(n->inbox().pending().first());
    n->settle();
    EXPECT_TRUE(n->inbox().pending().isEmpty());
    EXPECT_TRUE(n->logged(QStringLiteral("📦 originali: rifiuto di IMG_1.CR2 non salvata — ")));
    n->routePrivateDatabase(nullptr);
}

TEST_F(ExchangeRules, PlacementNeverReplacesAFileAndStaysInsideTheSharedCopy)
{
    auto n = node();
    const QString source = n->home() + QStringLiteral("/incoming.CR2");
    writeFile(source, "payload bytes");
    // Makes a payload as another computer would upload it, with a random uploader device and a
    // zone owned by "_alice", like the folder entries below. The size of 13 is the length of
    // "payload bytes". The records share one source file, so it must outlast the cases.
    const auto payloadFor = [&](const QUuid &assetID, const QString &zone) {
        TWOriginalPayloadRecord payload;
        payload.assetID = assetID;
        payload.original = CloudAsset { source };
        payload.fileName = QStringLiteral("IMG.CR2");
        payload.byteSize = 13;
        payload.uploaderDeviceID = QUuid::createUuid();
        payload.uploadedAt = QDateTime::currentDateTimeUtc();
        return payload.makeRecord(CloudRecordZoneID { zone, QStringLiteral("_alice") });
    };
    const QString outside = n->home() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QDir().mkpath(n->support() + QStringLiteral("/Shared"));
    // Makes the folder "Linked" inside the shared copies point outside them. The parent folder
    // must exist first, or the link could not be created and the case that uses it would prove
    // nothing.
    ASSERT_TRUE(QFile::link(outside, n->support() + QStringLiteral("/Shared/Linked")));

    struct Case {
        const char *what;
        QString directory;
        QString fileName;
        // Runs just before the payload arrives, to put something in the way at the destination.
        // Null means the place is left free.
        std::function<void(const QString &destination)> prepare;
        QString expectedAtDestination; // empty: nothing there
    };
    const QList<Case> cases = {
        { "a free name is placed", QStringLiteral("Trip"), QStringLiteral("IMG.CR2"), nullptr, QStringLiteral("payload bytes") },
        { "a file already there stays", QStringLiteral("Kept"), QStringLiteral("IMG.CR2"),
            [](const QString &destination) { writeFile(destination, "mine"); }, QStringLiteral("mine") },
        { "a dangling link is not followed", QStringLiteral("Dangling"), QStringLiteral("IMG.CR2"),
            [&](const QString &destination) {
                QDir().mkpath(QFileInfo(destination).absolutePath());
                // The link's target does not exist, so a plain existence check would call the
                // destination free, and writing through the link would create planted.CR2 in the
                // outside folder.
                QFile::link(outside + QStringLiteral("/planted.CR2"), destination);
            },
            QString() },
        { "a folder linked out of the copies is refused", QStringLiteral("Linked"), QStringLiteral("IMG.CR2"), nullptr, QString() },
        { "a name with a path is refused", QStringLiteral("Named"), QStringLiteral("../../escape.CR2"), nullptr, QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid assetID = QUuid::createUuid();
        OriginalExchangeFolder entry;
        entry.zoneName = sharedZone;
        entry.ownerName = QStringLiteral("_alice");
        entry.directoryName = c.directory;
        entry.displayName = c.directory;
        // The name under test is the one in the folder entry, while the payload always says
        // IMG.CR2. For "../../escape.CR2" the path from Shared/Named leads up to the support
        // folder, which is where the check below looks. Falling back to the payload's name would
        // also fail, because nothing may appear at the destination.
        entry.assets.insert(TWAssetID::uuidText(assetID), { c.fileName, QStringLiteral("thumb.jpg") });
        n->folders().setEntries({ entry });
        const QString destination = n->support() + QStringLiteral("/Shared/") + c.directory + QStringLiteral("/IMG.CR2");
        if (c.prepare)
            c.prepare(destination);
        n->service().ingest({ { payloadFor(assetID, sharedZone), QStringLiteral("_alice") } }, Scope::Shared);
        n->settle();
        if (c.expectedAtDestination.isEmpty())
            EXPECT_FALSE(QFileInfo(destination).isFile());
        else
            EXPECT_EQ(readAll(destination), c.expectedAtDestination.toUtf8());
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/planted.CR2")));
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/IMG.CR2")));
        EXPECT_FALSE(QFileInfo::exists(n->support() + QStringLiteral("/escape.CR2")));
        // The staging folder must be empty after each case, refused ones included, so that
        // rejected payloads do not pile up on disk.
        EXPECT_TRUE(QDir(n->home() + QStringLiteral("/cache/tw-originals")).isEmpty());
    }

    // This computer's own upload coming back, and a photo of the own library, are not placed.
    OriginalExchangeFolder entry;
    entry.zoneName = sharedZone;
    entry.ownerName = QStringLiteral("_alice");
    entry.directoryName = QStringLiteral("Own");
    const QUuid assetID = QUuid::createUuid();
    entry.assets.insert(TWAssetID::uuidText(assetID), { QStringLiteral("IMG.CR2"), QStringLiteral("thumb.jpg") });
    n->folders().setEntries({ entry });
    CloudRecord own = payloadFor(assetID, sharedZone);
    // Replaces the random uploader with this computer's ID, which makes the payload its own
    // upload. The second payload in the call has an asset ID that no folder entry lists.
    own.setValue(TWSchema::OriginalPayloadField::uploaderDeviceID, CloudValue::string(TWAssetID::uuidText(n->device())));
    n->service().ingest({ { own, QStringLiteral("_alice") }, { payloadFor(QUuid::createUuid(), sharedZone), QStringLiteral("_alice") } },
        Scope::Shared);
    n->settle();
    EXPECT_FALSE(QFileInfo::exists(n->support() + QStringLiteral("/Shared/Own/IMG.CR2")));
    EXPECT_TRUE(QDir(n->home() + QStringLiteral("/cache/tw-originals")).isEmpty());
}

TEST_F(ExchangeRules, ADownloadNeverReplacesAFileThatAppearedMeanwhile)
{
    auto a = node();
    auto b = node();
    const QUuid assetID = QUuid::createUuid();
    a->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), assetID, TWSchema::mainZoneName, QByteArray("original"));
    const QString onB = b->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), assetID, TWSchema::mainZoneName, std::nullopt);
    b->service().requestOriginals({ onB });
    b->settle();
    a->sync();
    // The order matters: B asks while the file is absent, A uploads, and the file appears before B
    // fetches. B has already passed the check made when asking, so the download itself must notice
    // the file.
    writeFile(onB, "edited meanwhile");
    b->sync();
    EXPECT_EQ(readAll(onB), QByteArray("edited meanwhile"));
    const CloudRecordID requestID { TWAssetID::requestRecordName(assetID, b->device()), CloudRecordZoneID { TWSchema::mainZoneName } };
    EXPECT_FALSE(b->container().privateCloudDatabase().fetchRecord(requestID)) << "the request is closed all the same";
}

TEST_F(ExchangeRules, APayloadStaysUntilTheLastRequesterClosesAndExpiresAfterSevenDays)
{
    auto a = node();
    auto b = node();
    auto c = node();
    const QUuid assetID = QUuid::createUuid();
    const QString zone = TWSchema::mainZoneName;
    a->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), assetID, zone, QByteArray("original"));
    const QString onB = b->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), assetID, zone, std::nullopt);
    const QString onC = c->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_1.CR2"), assetID, zone, std::nullopt);
    b->service().requestOriginals({ onB });
    c->service().requestOriginals({ onC });
    b->settle();
    c->settle();
    // Both requests are in the cloud before A syncs, so one upload serves B and C: the payload is
    // named after the asset alone, not after the device that asked.
    a->sync();
    const CloudRecordID payloadID { TWAssetID::payloadRecordName(assetID), CloudRecordZoneID { TWSchema::mainProxiesZoneName } };
    b->sync();
    // B has taken its copy and closed its request. A looks again and has to count the requests
    // still open for the asset before it deletes the payload.
    a->sync();
    EXPECT_TRUE(a->container().privateCloudDatabase().fetchRecord(payloadID)) << "C still waits for it";
    c->sync();
    EXPECT_EQ(readAll(onC), QByteArray("original"));
    a->sync();
    EXPECT_FALSE(a->container().privateCloudDatabase().fetchRecord(payloadID));

    // A payload nobody closes: kept at exactly seven days, gone one second later; only its
    // uploader removes it.
    const QDateTime uploaded = a->now;
    const QUuid second = QUuid::createUuid();
    a->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_2.CR2"), second, zone, QByteArray("second"));
    const QString secondOnB = b->addPhoto(QStringLiteral("Holiday"), QStringLiteral("IMG_2.CR2"), second, zone, std::nullopt);
    b->service().requestOriginals({ secondOnB });
    // B asks but does not sync again after A's upload, so its request stays open and expiry is the
    // one way left for the payload to go.
    b->settle();
    a->sync();
    const CloudRecordID secondPayload { TWAssetID::payloadRecordName(second), payloadID.zoneID };
    ASSERT_TRUE(a->container().privateCloudDatabase().fetchRecord(secondPayload));
    // Seven days are 7 × 86400 = 604800 seconds. B's clock is one second past that, so age alone
    // would allow the removal and the uploader check is what keeps the payload.
    b->now = uploaded.addSecs(604801);
    b->service().expireOldPayloads();
    EXPECT_TRUE(a->container().privateCloudDatabase().fetchRecord(secondPayload)) << "not B's upload";
    // Exactly at the limit the payload stays, so the age must be greater than seven days, not
    // equal to it.
    a->now = uploaded.addSecs(604800);
    a->service().expireOldPayloads();
    EXPECT_TRUE(a->container().privateCloudDatabase().fetchRecord(secondPayload));
    a->now = uploaded.addSecs(604801);
    a->service().expireOldPayloads();
    EXPECT_FALSE(a->container().privateCloudDatabase().fetchRecord(secondPayload));
    EXPECT_TRUE(a->logged(QStringLiteral("🧹 originali: cancellata 1 originale/i scaduti in TarnwickLibrary-proxies")));
}

// Counts the changes a zone's reads hand back.
class ChangeCountingDatabase : public test::ForwardingCloudDatabase
{
public:
    using ForwardingCloudDatabase::ForwardingCloudDatabase;
    // Passes the read on unchanged and adds up the changed records of each page that succeeds. A
    // failed page adds nothing, and deletions listed apart from the changes are not counted.
    CloudResult<CloudZoneChanges> fetchZoneChanges(
        const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &since, int limit) override
    {
        auto page = ForwardingCloudDatabase::fetchZoneChanges(zoneID, since, limit);
        if (page)
            changesRead += page->changes.size();
        return page;
    }
    qsizetype changesRead = 0;
};

// The expiry at each start of sync reads what changed in the previews' zones since its last
// read, not the zones from their beginning.
TEST_F(ExchangeRules, TheExpiryReadsOnlyWhatChangedSinceItsLastRead)
{
    auto n = node();
    CloudDatabase &db = n->container().privateCloudDatabase();
    const CloudRecordZoneID proxies { TWSchema::mainProxiesZoneName };
    ASSERT_TRUE(db.modifyRecordZones({ CloudRecordZone { proxies } }, {}));
    QList<CloudRecord> previews;
    // These are previews and not payloads, so the expiry has nothing to delete and the counter
    // shows purely how much it reads.
    for (int i = 0; i < 20; ++i)
        previews.append(CloudRecord(TWSchema::RecordType::assetProxy, CloudRecordID { QStringLiteral("proxy-%1").arg(i), proxies }));
    ASSERT_TRUE(db.modifyRecords(previews, {}, CloudSavePolicy::AllKeys, false));
    ChangeCountingDatabase counting(db);
    n->routePrivateDatabase(&counting);
    n->service().expireOldPayloads();
    // The first read has no earlier position to continue from and so covers all twenty previews.
    // The second must find nothing, and after one more save exactly one record is read.
    EXPECT_GE(counting.changesRead, 20);
    counting.changesRead = 0;
    n->service().expireOldPayloads();
    EXPECT_EQ(counting.changesRead, 0);
    // Saved through the plain database. The wrapper counts what is read, so the write itself does
    // not disturb the number.
    ASSERT_TRUE(db.modifyRecords({ CloudRecord(TWSchema::RecordType::assetProxy, CloudRecordID { QStringLiteral("proxy-new"), proxies }) },
        {}, CloudSavePolicy::AllKeys, false));
    n->service().expireOldPayloads();
    EXPECT_EQ(counting.changesRead, 1);
    n->routePrivateDatabase(nullptr);
}

TEST_F(ExchangeRules, SendingToASharedFolderSkipsFilesOutsideSharesAndMissingFiles)
{
    auto n = node();
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths.append(n->addPhoto(QStringLiteral("Trip"), QStringLiteral("IMG_%1.CR2").arg(i), QUuid::createUuid(), sharedZone,
            QByteArray("original")));
    paths.append(n->addPhoto(QStringLiteral("Trip"), QStringLiteral("GONE.CR2"), QUuid::createUuid(), sharedZone, std::nullopt));
    const QString unshared = n->addPhoto(QStringLiteral("Private"), QStringLiteral("ME.CR2"), QUuid::createUuid(),
        TWSchema::mainZoneName, QByteArray("mine"));
    paths.append(unshared);

    // One shared photo in the selection is enough, even when an unshared one comes first.
    EXPECT_TRUE(n->service().isInSharedFolder({ unshared, paths.first() }));
    EXPECT_FALSE(n->service().isInSharedFolder({ unshared }));
    n->service().sendOriginalsToSharedFolder(paths);
    n->settle();
    EXPECT_EQ(n->logLines().filter(QStringLiteral("non e' in una cartella condivisa — non lo mando")).size(), 1);
    // Of the five paths three are sent. ME.CR2 is turned away with its own line, and GONE.CR2,
    // which has no file, must not be included in the number.
    EXPECT_TRUE(n->logged(QStringLiteral("📤 originale: 3 originale/i mandati nella cartella condivisa (gesto dell'utente)")));

    // Signing out changes the answer for a path that counted as shared a moment ago, so the
    // account state is consulted at each call and not remembered.
    n->setSignedOut(true);
    EXPECT_FALSE(n->service().isInSharedFolder({ paths.first() }));
    EXPECT_FALSE(n->service().canRequestOriginal(paths.first()));
}

TEST(OriginalExchangeStaging, CopiesLeftByAnEarlierRunAreRemovedAndTheFolderIsPrivate)
{
    QTemporaryDir home;
    const QString staging = home.filePath(QStringLiteral("tw-originals"));
    // Also creates the folder, so the service meets an existing one with ordinary permissions and
    // has to tighten them, not just create a new folder privately.
    writeFile(staging + QStringLiteral("/0F1E2D3C-0000-0000-0000-000000000000"), "stale");
    OriginalExchangeEnvironment env;
    env.stagingFolder = staging;
    // Constructing the service is the whole action: the clean-up and the permissions must be done
    // by the constructor, before any request or sync.
    OriginalExchangeService service(env);
    EXPECT_TRUE(QDir(staging).isEmpty());
    // The mask picks three permission bits, and the result is zero when none of them is set. A
    // single bit left on for the group or for others makes the test fail.
    EXPECT_EQ(QFileInfo(staging).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
}

} // namespace
} // namespace fq
