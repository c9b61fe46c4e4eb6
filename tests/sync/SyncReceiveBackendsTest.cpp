// The receiving road on both backends, the embedded one and a throwaway PostgreSQL cluster: a
// sidecar another computer of the same user saved comes back through the engine's fetch into the
// image's sidecar here, a real conflict's server copy is applied before the resend, and the
// first-sync gate reads every folder in pages of two.
#include "sync/LibraryBootstrap.h"
#include "sync/SyncEngineController.h"
#include "sync/XMPSyncApplier.h"

#include "cloud/PostgresTestServer.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "sync/SyncStore.h"
#include "sync/SyncTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;

// One backend as the suite's parameter. The fixture calls open twice with the same folder, so it
// must give a fresh container on the same library at each call, not one that is handed around.
struct ReceiveBackend {
    const char *name;
    // The library container of the user on one computer; folder names that computer's cloud cache.
    std::function<std::unique_ptr<CloudContainer>(const QString &folder)> open;
    bool needsServer = false;
};

// Only the embedded row takes its user from here; the server row passes its own role name to the
// helper.
CloudUserIdentity receivingUser()
{
    CloudUserIdentity user;
    user.userRecordName = QStringLiteral("_carla");
    return user;
}

// Two containers on one library play the two computers, but only the first has a store, a
// controller and an applier. The controller holds bare pointers to the library and the applier, so
// both are declared before it and outlive it.
class SyncReceiveBackends : public ::testing::TestWithParam<ReceiveBackend>
{
protected:
    void SetUp() override
    {
        // Checked before anything is opened. googletest still runs TearDown when SetUp ends early,
        // which is why the applier may be null there.
        if (GetParam().needsServer)
            FQ_REQUIRE_POSTGRES();
        // Set before the containers, the store and the controller are made, so that a setting they
        // read comes from this test's own folder.
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        // Both computers share one library: the embedded one by its folder, the server by its database.
        library = GetParam().open(m_dir.filePath(QStringLiteral("cloud")));
        otherComputer = GetParam().open(m_dir.filePath(QStringLiteral("cloud")));
        ASSERT_TRUE(library && otherComputer);
        store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        photos = m_dir.filePath(QStringLiteral("Photos"));
        ASSERT_TRUE(QDir().mkpath(photos));
        QFile image(QDir(photos).filePath(QStringLiteral("IMG_1.JPG")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write("pixels of the first photo");
        image.close();
        // The photos' folder is one of this computer's library folders: received sidecars are
        // written only there.
        ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) {
            // canonicalFilePath gives an empty string for a path that does not exist, so the
            // folder has to be made first. It also resolves links, which matters where the
            // temporary folder is itself reached through one.
            return lite.upsertFolder({ folderID, QFileInfo(photos).canonicalFilePath(), QStringLiteral("Photos"),
                QStringLiteral("Photos"), TWSchema::mainZoneName });
        }));
        applier = XMPSyncApplier::make(*store);
        controller = std::make_unique<SyncEngineController>(*store, library.get(), /*automaticEngines=*/false);
        // Has to be in place before a test starts the controller and fetches, or the received
        // records would find no applier to write them.
        controller->downstream = applier.get();
    }

    void TearDown() override
    {
        // The controller goes first so that it hands over nothing more; then the empty block waits
        // for the sidecar work already queued, before the temporary folder is removed.
        controller.reset();
        if (applier)
            applier->queue().sync([] {});
    }

    // The asset ID is fixed for the whole test, so two calls give two copies of the same record
    // that differ only in their packet. The conflict test depends on that.
    CloudRecord assetRecord(const QString &packet)
    {
        TWAssetRecord asset;
        asset.id = assetID;
        asset.folderID = folderID;
        asset.fileName = QStringLiteral("IMG_1.JPG");
        asset.macRootPath = photos;
        asset.relativePath = QStringLiteral("IMG_1.JPG");
        asset.xmpContent = packet;
        asset.xmpWriterDevice = QStringLiteral("0THER-COMPUTER");
        return asset.makeRecord({ TWSchema::mainZoneName });
    }

    // Waits for the applier's queue before reading, since the sidecar is written there. A missing
    // file reads as an empty string, so the comparison in the test fails and shows what was
    // expected.
    QString sidecarText()
    {
        applier->queue().sync([] {});
        QFile file(QDir(photos).filePath(QStringLiteral("IMG_1.xmp")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CloudContainer> library;
    std::unique_ptr<CloudContainer> otherComputer;
    std::unique_ptr<SyncStore> store;
    QString photos;
    std::shared_ptr<XMPSyncApplier> applier;
    std::unique_ptr<SyncEngineController> controller;
    const QUuid assetID = QUuid::createUuid();
    const QUuid folderID = QUuid::createUuid();
};

TEST_P(SyncReceiveBackends, AnotherComputersSidecarArrivesThroughTheFetch)
{
    CloudDatabase &theirs = otherComputer->privateCloudDatabase();
    ASSERT_TRUE(theirs.modifyRecordZones({ CloudRecordZone({ TWSchema::mainZoneName }) }, {}));
    const QString packet = QStringLiteral("<x:xmpmeta><rdf:Description xmp:Rating=\"3\" xmp:ModifyDate=\"2025-04-01T08:00:00Z\"/></x:xmpmeta>");
    ASSERT_TRUE(theirs.modifyRecords({ assetRecord(packet) }, {}, CloudSavePolicy::IfServerRecordUnchanged, false));

    // The record was saved before the start and the engines are not automatic, so the explicit
    // fetch below is what brings it here.
    ASSERT_EQ(controller->start().kind, SyncEngineController::Activity::Kind::Idle);
    controller->fetchChanges();
    EXPECT_EQ(sidecarText(), packet);
}

TEST_P(SyncReceiveBackends, ARealConflictAppliesTheServersCopyBeforeTheResend)
{
    CloudDatabase &theirs = otherComputer->privateCloudDatabase();
    ASSERT_TRUE(theirs.modifyRecordZones({ CloudRecordZone({ TWSchema::mainZoneName }) }, {}));
    const QString newer = QStringLiteral("<x:xmpmeta><rdf:Description xmp:Rating=\"5\" xmp:ModifyDate=\"2025-05-01T08:00:00Z\"/></x:xmpmeta>");
    ASSERT_TRUE(theirs.modifyRecords({ assetRecord(newer) }, {}, CloudSavePolicy::IfServerRecordUnchanged, false));

    ASSERT_EQ(controller->start().kind, SyncEngineController::Activity::Kind::Idle);
    const CloudRecord ours = assetRecord(QStringLiteral("<x:xmpmeta/>"));
    // This copy was built here and never read from the server, so it carries no change tag. The
    // server already holds a record with this ID, and the policy therefore refuses the save.
    const auto refused = library->privateCloudDatabase().modifyRecords({ ours }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(refused);
    const auto *result = refused->saveResult(ours.recordID());
    // The call as a whole succeeds although its one save is refused: the refusal sits in the
    // result of that record, and both levels have to be looked at.
    ASSERT_TRUE(result && !*result);
    ASSERT_EQ(result->error().code, CloudErrorCode::ServerRecordChanged);

    CloudSyncEngine &engine = *controller->engine(CloudDatabase::Scope::Private);
    CloudSyncEvent sent(CloudSyncEvent::Kind::SentRecordZoneChanges);
    // The event is made by hand, but the error in it is the one the backend gave, with the
    // server's own copy inside.
    sent.failedRecordSaves.append({ ours, result->error() });
    controller->handleEvent(sent, engine);
    EXPECT_EQ(sidecarText(), newer);
    const auto base = controller->conflictBase(ours.recordID());
    ASSERT_TRUE(base);
    // The resend has to carry the server's current tag; with the old state it would be refused
    // again in the same way.
    EXPECT_EQ(base->recordChangeTag(), result->error().serverRecord->recordChangeTag());
    EXPECT_TRUE(engine.state().pendingRecordZoneChanges().contains(
        CloudPendingRecordZoneChange { CloudPendingRecordZoneChange::Kind::SaveRecord, ours.recordID() }));
}

TEST_P(SyncReceiveBackends, TheFirstSyncGateReadsEveryFolderInPagesOfTwo)
{
    CloudDatabase &theirs = otherComputer->privateCloudDatabase();
    const CloudRecordZoneID main { TWSchema::mainZoneName };
    ASSERT_TRUE(theirs.modifyRecordZones({ CloudRecordZone(main), CloudRecordZone({ TWSchema::mainProxiesZoneName }) }, {}));
    QList<CloudRecord> folders;
    // Five folders with a page size of two make pages of 2, 2 and 1, so the reading has to follow
    // two full pages and end on a short one.
    for (int i = 0; i < 5; ++i)
        folders.append(CloudRecord(TWSchema::RecordType::folder, { TWAssetID::folderRecordName(QUuid::createUuid()), main }));
    ASSERT_TRUE(theirs.modifyRecords(folders, {}, CloudSavePolicy::IfServerRecordUnchanged, false));

    QList<std::function<void()>> tasks;
    // Tasks are collected instead of run, so the test decides when the gate works and can count
    // what arming it asked for.
    const auto gate = LibraryBootstrap::make(*store, library.get(), 2, [&](std::function<void()> task) { tasks.append(std::move(task)); });
    QStringList delivered;
    gate->setDeliver([&](const QList<CloudRecord> &records, CloudDatabase::Scope) {
        for (const CloudRecord &record : records)
            delivered.append(record.recordID().recordName);
    });
    gate->arm();
    ASSERT_EQ(tasks.size(), 1);
    // Taken off the list before it runs, so a task added meanwhile cannot disturb it. No other
    // task is run, so this one has to read all three pages.
    tasks.takeFirst()();
    QStringList expected;
    for (const CloudRecord &folder : folders)
        expected.append(folder.recordID().recordName);
    // Sorted because the order of delivery is not part of the check. Comparing lists and not sets
    // still catches a folder delivered twice at a page border: there would be six names against
    // five.
    delivered.sort();
    expected.sort();
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::open);
}

const ReceiveBackend embeddedReceive { "Embedded",
    [](const QString &folder) { return test::openEmbeddedLibrary(folder, *receivingUser().userRecordName); } };

// Both computers sign in as one role.
const ReceiveBackend serverReceive { "Postgres",
    [](const QString &folder) { return test::openServerLibrary(folder, QStringLiteral("carla")); }, true };

// The name becomes the end of each test's name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, SyncReceiveBackends, ::testing::Values(embeddedReceive, serverReceive),
    [](const ::testing::TestParamInfo<ReceiveBackend> &info) { return std::string(info.param.name); });

} // namespace
