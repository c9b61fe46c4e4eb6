// The send road over a real sync store and the engine controller on the embedded backend: the
// pump's budget and render slots, record preparation, zones, the record provider, and save
// results, including a save of an older value that must not settle a newer one.
#include "sync/LibrarySyncSender.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "sync/SchemaFieldGate.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"
#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"
#include "utils/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include "cloud/PostgresTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using namespace fq;
using Pending = TWSyncStoreLite::Pending;
using Change = CloudPendingRecordZoneChange;

// Where the library lives: the embedded store or a PostgreSQL server.
enum class SenderBackend { Embedded, Postgres };

// Opens the library's container as the user alice on the chosen backend. Gives null when the
// database or its user cannot be made, or when the container does not open; SetUp turns that null
// into a failed assertion. Both backends open under the same container identifier, so the tests
// need not know which one they run on.
std::unique_ptr<CloudContainer> senderContainer(SenderBackend backend, const QString &folder)
{
    if (backend == SenderBackend::Embedded) {
        CloudUserIdentity identity;
        identity.userRecordName = QStringLiteral("_alice");
        auto opened = EmbeddedCloudContainer::open(folder, libraryContainerIdentifier, identity);
        return opened ? std::move(*opened) : nullptr;
    }
    // The server is shared between tests, but each call asks it for another database, so records
    // saved by one test are not met by the next one.
    auto *postgres = testing_support::PostgresTestServer::shared();
    const QString database = postgres->createDatabase();
    if (database.isEmpty() || !postgres->addUser(database, QStringLiteral("alice")))
        return nullptr;
    // The connection keeps its local cache under the test's temporary folder, so it goes away with
    // the rest of the test's files.
    auto opened = PostgresCloudContainer::open(postgres->connectionText(database, QStringLiteral("alice")), {},
        libraryContainerIdentifier, folder + QStringLiteral("/cache"));
    return opened ? std::move(*opened) : nullptr;
}

// The whole send road put together as a test needs it: store, container, engines, staging table,
// render pipeline, outboxes and sender. Tests fill the outboxes by hand, run the sender on its
// work queue, and then look at the staging table, the engine's pending changes and the stored
// rows. The sender works on the same outbox and staging objects as the fixture, so both sides see
// each change.
class LibrarySyncSenderTest : public ::testing::TestWithParam<SenderBackend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == SenderBackend::Postgres)
            FQ_REQUIRE_POSTGRES();
        // The defaults and the field gate are reached through static calls, so they outlive a
        // test. Pointing both at the temporary folder keeps one test's settings out of the next.
        Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
        SchemaFieldGate::resetForTesting(dir.path());
        store = std::make_unique<SyncStore>(dir.filePath(QStringLiteral("sync/library.sqlite")));
        cloud = senderContainer(GetParam(), dir.filePath(QStringLiteral("cloud")));
        ASSERT_TRUE(cloud);
        // With automatic engines off, nothing travels on its own: records leave when a test calls
        // sendChanges, or builds a batch or a record by hand. Tests that look at what is pending
        // between two steps rely on this.
        engine = std::make_unique<SyncEngineController>(*store, cloud.get(), /*automaticEngines=*/false);
        staging = std::make_shared<SyncStagingTable>();
        pipeline = std::make_shared<AssetRenderPipeline>(dir.filePath(QStringLiteral("staging")), nullptr, store.get());
        sender = std::make_unique<LibrarySyncSender>(work, *store, *engine, staging, pipeline, outboxes);
        // Without these two answers the sender would have no test-controlled view of the sync
        // switch and the device. The fixed device name is checked later in a prepared record.
        sender->switches.isSyncEnabled = [] { return true; };
        sender->deviceID = [] { return QStringLiteral("DEVICE"); };
        // Connects the engine's results to the sender. Tests that call handleSavedRecord or the
        // engine's save-failed callbacks expect the effect on the work queue, so this has to come
        // before them. A test wanting a callback for itself overwrites it afterwards.
        sender->wireEngineCallbacks();
        QDir().mkpath(dir.filePath(QStringLiteral("photos")));
    }
    void TearDown() override
    {
        // An empty sync on a serial queue returns after the blocks queued before it have run.
        // Those blocks may still use the sender, so the queue is drained before the sender goes;
        // the sender in turn goes before the engine it was built on.
        work.sync([] {});
        sender.reset();
        engine.reset();
        // A photo handed to the pipeline may still be preparing there.
        pipeline->renderQueue().sync([] {});
    }

    // A photo on disk with its row; the pending bits as given.
    TWSyncStoreLite::AssetRow photo(const QString &name, qint64 pending, const QString &sidecar = {})
    {
        // The file is written before the row goes into the store, so a pump that follows finds
        // both. The row is also returned, so a test can change it and upsert it again under the
        // same asset ID.
        TWSyncStoreLite::AssetRow row;
        row.assetID = QUuid::createUuid();
        row.folderID = folder;
        row.rootPath = dir.filePath(QStringLiteral("photos"));
        row.relativePath = name;
        // The size agrees with the four bytes of "jpeg" written below. The modification time is a
        // fixed value and not the file's own, which lets tests compare the uploaded-for times with
        // the row exactly.
        row.byteSize = 4;
        row.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
        row.fingerprint = QStringLiteral("fp-") + name;
        row.pendingMask = pending;
        QFile file(QDir(row.rootPath).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
        if (!sidecar.isEmpty()) {
            // The sidecar sits beside the photo and replaces its extension: IMG.jpg gets IMG.xmp.
            // An empty sidecar argument writes no file at all.
            QFile xmp(QDir(row.rootPath).filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".xmp")));
            EXPECT_TRUE(xmp.open(QIODevice::WriteOnly));
            xmp.write(sidecar.toUtf8());
        }
        EXPECT_TRUE(store->upsertAsset(row));
        return row;
    }
    // Reads a row back after draining the store's own queue, so writes still queued there are
    // seen. A missing row and a failed read both come back as a default row; tests that expect
    // zero pending bits therefore check a tag, a time or an upload mark as well where the
    // difference matters.
    TWSyncStoreLite::AssetRow stored(const QUuid &asset)
    {
        store->queue().sync([] {});
        const auto row = store->asset(asset);
        return row && *row ? **row : TWSyncStoreLite::AssetRow {};
    }
    // Looks at the private engine's changes alone, in the order they were queued. It goes through
    // the engine pointer, so call it after engine->start().
    QList<Change> pendingChanges() { return engine->engine(CloudDatabase::Scope::Private)->state().pendingRecordZoneChanges(); }
    // Runs the body on the sender's queue and waits for it, so the body may capture locals by
    // reference, and no other block of that queue runs in the middle of it.
    void onWork(const std::function<void()> &body) { work.sync(body); }
    CloudRecordID assetRecord(const QUuid &asset) const
    {
        return CloudRecordID { TWAssetID::assetRecordName(asset), SyncEngineController::mainZoneID() };
    }

    // Members are destroyed in reverse order of declaration. The temporary folder is first, so it
    // is removed last, after the store and the container that keep files in it have closed. The
    // outboxes stand before the sender that uses them for the same reason.
    QTemporaryDir dir;
    DispatchQueue work = DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.manager"), QoS::Utility);
    // All photos of a test share this folder ID. The store has no row for it unless the test adds
    // one, as the folder preview test does.
    QUuid folder = QUuid::createUuid();
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> cloud;
    std::unique_ptr<SyncEngineController> engine;
    std::shared_ptr<SyncStagingTable> staging;
    std::shared_ptr<AssetRenderPipeline> pipeline;
    SyncOutboxes outboxes;
    std::unique_ptr<LibrarySyncSender> sender;
};

// Two pumps in a row find no running engines. The first asks for a start and the second has to
// notice that one was already asked for, or the engines would be started twice. The queued photo
// stays in the outbox until enginesDidStart, which runs the pump itself.
TEST_P(LibrarySyncSenderTest, WithoutEnginesThePumpStartsThemOnce)
{
    int starts = 0;
    sender->startEngines = [&] { ++starts; };
    outboxes.enqueueAsset(photo(QStringLiteral("a.jpg"), Pending::record).assetID);
    onWork([&] {
        sender->pump();
        sender->pump();
    });
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(outboxes.outbox.size(), 1) << "nothing touched before the engines run";
    engine->start();
    onWork([&] { sender->enginesDidStart(); });
    EXPECT_TRUE(outboxes.outbox.isEmpty());
    EXPECT_EQ(staging->assetCount(), 1);
}

// The pump takes photos until 48 values are staged. With 47 there already and five queued, the
// first one fills the last place and the other four keep their order in the outbox. Folders lie
// outside this budget, so a full table does not hold them up.
TEST_P(LibrarySyncSenderTest, TheBudgetOf48StagedRecordsBoundsEachPass)
{
    engine->start();
    // These fillers have neither row nor file. The budget counts staged values, so empty records
    // are enough to bring it to 47.
    for (int index = 0; index < 47; ++index)
        staging->putAsset(QUuid::createUuid(), TWAssetRecord());
    QList<QUuid> queued;
    for (int index = 0; index < 5; ++index) {
        queued.append(photo(QStringLiteral("m%1.jpg").arg(index), Pending::record).assetID);
        outboxes.enqueueAsset(queued.last());
    }
    onWork([&] { sender->pump(); });
    EXPECT_EQ(staging->assetCount(), 48);
    EXPECT_TRUE(staging->asset(queued.first()));
    EXPECT_EQ(outboxes.outbox, queued.mid(1)) << "four wait for the next pass";

    // Full: no asset is touched, but folders still go.
    const QUuid savedFolder = QUuid::createUuid();
    // No row exists for this folder either; the check is that its save reaches the engine's
    // pending changes while the asset budget is used up.
    outboxes.folderOutbox.append(savedFolder);
    onWork([&] { sender->pump(); });
    EXPECT_EQ(outboxes.outbox.size(), 4);
    EXPECT_TRUE(pendingChanges().contains(Change { Change::Kind::SaveRecord,
        CloudRecordID { TWAssetID::folderRecordName(savedFolder), SyncEngineController::mainZoneID() } }));
}

// The queue is s, t, m. The first owes the sidecar bit alone, which needs no send without the
// record bit, so it is dropped. The second needs a render slot, finds none and returns to the
// front. The pass ends there: m needs no slot, yet it is left behind t and nothing is staged.
TEST_P(LibrarySyncSenderTest, APhotoFindingNoRenderSlotGoesBackToTheFront)
{
    engine->start();
    // Takes every render slot for unrelated photos, so the next request for one is refused.
    for (int index = 0; index < AssetRenderPipeline::slotLimit; ++index)
        ASSERT_TRUE(pipeline->reserveSlot(QUuid::createUuid()));
    const auto thumbs = photo(QStringLiteral("t.jpg"), Pending::record | Pending::thumbnails);
    const auto metadata = photo(QStringLiteral("m.jpg"), Pending::record);
    const auto sidecarOnly = photo(QStringLiteral("s.jpg"), Pending::sidecar);
    outboxes.enqueueAsset(sidecarOnly.assetID);
    outboxes.enqueueAsset(thumbs.assetID);
    outboxes.enqueueAsset(metadata.assetID);
    onWork([&] { sender->pump(); });
    EXPECT_EQ(outboxes.outbox, (QList<QUuid> { thumbs.assetID, metadata.assetID })) << "bit 8 alone dropped, the refused one first";
    EXPECT_EQ(staging->assetCount(), 0);
}

// With proxy uploads switched off, the pump removes the proxy bit from the stored row and sends
// what is left. A bit left behind would keep the photo pending for a proxy that is not going to be
// made.
TEST_P(LibrarySyncSenderTest, ProxyBitsOutsideTheRoadAreCleared)
{
    engine->start();
    sender->switches.uploadsProxies = [] { return false; };
    const auto row = photo(QStringLiteral("p.jpg"), Pending::record | Pending::proxy);
    outboxes.enqueueAsset(row.assetID);
    onWork([&] { sender->pump(); });
    EXPECT_EQ(stored(row.assetID).pendingMask, Pending::record);
    EXPECT_TRUE(staging->asset(row.assetID)) << "a metadata-only record";
}

// Follows one photo the whole way: a hand-made preparation is staged, queued, sent to the library,
// and its save settles the row. prepareAsset is called directly with files written by the test, so
// no rendering takes part and the sizes are known.
TEST_P(LibrarySyncSenderTest, APreparedPhotoIsStagedWithItsProxyAndSavedEndToEnd)
{
    engine->start();
    const auto row = photo(QStringLiteral("IMG.jpg"), Pending::record | Pending::thumbnails | Pending::proxy | Pending::sidecar,
        QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\" xmp:Label=\"Red\"/></rdf:RDF></x:xmpmeta>"));
    const QString folderPath = pipeline->assetFolder(row.assetID);
    QDir().mkpath(folderPath);
    AssetRenderPipeline::Staged staged;
    staged.assetID = row.assetID;
    // Each tier file gets an eighth of its pixel size in bytes: 256 gives 32, 512 gives 64, 1024
    // gives 128 and 2048 gives 256. The distinct lengths show later that each size was recorded in
    // its own place.
    for (int size : { 256, 512, 1024, 2048 }) {
        const QString file = QDir(folderPath).filePath(QStringLiteral("t%1.heic").arg(size));
        QFile tier(file);
        tier.open(QIODevice::WriteOnly);
        tier.write(QByteArray(size / 8, 'x'));
        staged.thumbTiers.insert(size, file);
    }
    // The main thumbnail is the same file as the 512 tier, so one file serves as two entries of
    // the preparation.
    staged.thumb = staged.thumbTiers.value(512);
    staged.proxy = QDir(folderPath).filePath(QStringLiteral("proxy.heic"));
    QFile(*staged.proxy).open(QIODevice::WriteOnly);
    staged.proxyLongEdge = 4096;
    onWork([&] { sender->prepareAsset(staged); });

    // One bit for each of the four sizes: 1 + 2 + 4 + 8 = 15. The same mask is found in the row
    // once the save has come back.
    EXPECT_EQ(sender->sentThumbTiers(row.assetID), 15);
    EXPECT_TRUE(sender->isAnnouncedProxy(row.assetID));
    // The record joins three sources: the preparation says that a proxy exists, the sidecar gives
    // the rating and the label, and the device name comes from the sender's callback.
    const auto record = staging->asset(row.assetID);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->value.clearsMissingThumbs);
    EXPECT_TRUE(record->value.hasProxy);
    EXPECT_EQ(record->value.rating, 4);
    EXPECT_EQ(record->value.label, QStringLiteral("Red"));
    EXPECT_EQ(record->value.deviceID, QStringLiteral("DEVICE"));
    // Two changes are expected because the proxy is a record of its own. It lies in the proxies
    // zone, while the photo's record lies in the main zone.
    const auto changes = pendingChanges();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.first().recordID.zoneID.zoneName, TWSchema::mainProxiesZoneName) << "the proxy first, beside its zone";
    EXPECT_EQ(changes.last().recordID, assetRecord(row.assetID));

    ASSERT_TRUE(engine->engine(CloudDatabase::Scope::Private)->sendChanges());
    // The save results are handled on the work queue, so it has to be drained before the row is
    // read. Without this the pending bits could still be there.
    work.sync([] {});
    const auto after = stored(row.assetID);
    EXPECT_EQ(after.pendingMask, 0);
    EXPECT_EQ(after.thumbTiersUploaded, 15);
    EXPECT_EQ(after.thumbTierBytes, (std::array<qint64, 4> { 32, 64, 128, 256 })) << "what the library took, size by size";
    // The row keeps the modification time of the file that the uploads were made from. A later
    // change to the file can then be told apart from what the library already holds.
    EXPECT_EQ(after.thumbUploadedForMtime, row.fileModifiedAt);
    EXPECT_EQ(after.proxyUploadedForMtime, row.fileModifiedAt);
    EXPECT_TRUE(after.recordChangeTag);
    EXPECT_EQ(staging->assetCount(), 0);
    EXPECT_FALSE(staging->proxy(row.assetID));
    EXPECT_TRUE(pendingChanges().isEmpty());
    // Reads the record from the container itself, so the rating is checked as the library holds it
    // and not as the staging table had it.
    const auto saved = cloud->privateCloudDatabase().fetchRecord(assetRecord(row.assetID));
    ASSERT_TRUE(saved);
    EXPECT_EQ(TWAssetRecord::fromRecord(*saved)->rating, 4);
}

// Photos owing thumbnails and a proxy go up with their thumbnails first: the proxies, rendered one
// at a time, follow once the thumbnails are saved and hold up no other photo's thumbnails.
TEST_P(LibrarySyncSenderTest, ThumbnailsGoFirstAndEachProxyFollowsOnceTheyAreSaved)
{
    // A cache that has the 256 and 512 levels of each photo ready and makes proxies on request.
    // The counter is atomic because proxies are rendered on another queue while the test reads it.
    // renderProxy answers with a text when it fails and with a ProxyRender when it succeeds.
    struct Levels : AssetRenderSources {
        QString level;
        std::atomic<int> proxies { 0 };
        QMap<int, QString> validLevelURLs(const QString &) const override { return { { 256, level }, { 512, level } }; }
        Rendered renderProxy(const QString &, const QString &destination) override
        {
            QFile file(destination);
            if (!file.open(QIODevice::WriteOnly))
                return QStringLiteral("not written");
            file.write("proxy");
            ++proxies;
            return ProxyRender { 100, false };
        }
    };
    auto levels = std::make_shared<Levels>();
    levels->level = dir.filePath(QStringLiteral("level.heic"));
    QFile level(levels->level);
    ASSERT_TRUE(level.open(QIODevice::WriteOnly));
    level.write("level");
    level.close();
    pipeline->setSources(levels);
    engine->start();
    // Both photos owe everything, so it is the sender that decides to put the proxies off, not the
    // bits they start with.
    const qint64 owed = Pending::record | Pending::thumbnails | Pending::proxy;
    const QList<QUuid> photos { photo(QStringLiteral("a.jpg"), owed).assetID, photo(QStringLiteral("b.jpg"), owed).assetID };
    for (const QUuid &asset : photos)
        outboxes.enqueueAsset(asset);
    // A preparation passes from the work queue to the render queue and back, and a finished one
    // may start the next. One sync drains what is queued at that moment, so the two queues are
    // drained in turn four times, with a last drain for results that came back to the work queue.
    const auto settle = [&] {
        for (int round = 0; round < 4; ++round) {
            work.sync([] {});
            pipeline->renderQueue().sync([] {});
        }
        work.sync([] {});
    };
    onWork([&] { sender->pump(); });
    settle();
    for (const QUuid &asset : photos) {
        const auto value = staging->asset(asset);
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->value.thumb) << "the thumbnails go at once";
        EXPECT_FALSE(staging->proxy(asset));
    }
    EXPECT_EQ(levels->proxies, 0) << "no proxy before the thumbnails are up";

    // This first send carries the photo records. Their saves come back to the sender, which then
    // asks for the proxies; settle lets both be rendered before the second send takes them up.
    ASSERT_TRUE(engine->engine(CloudDatabase::Scope::Private)->sendChanges());
    settle();
    EXPECT_EQ(levels->proxies, 2) << "each proxy once its thumbnails are saved";
    ASSERT_TRUE(engine->engine(CloudDatabase::Scope::Private)->sendChanges());
    settle();
    for (const QUuid &asset : photos) {
        const auto after = stored(asset);
        EXPECT_EQ(after.pendingMask, 0);
        EXPECT_TRUE(after.thumbUploadedForMtime);
        EXPECT_TRUE(after.proxyUploadedForMtime);
    }
    // A proxy's save must not set off another preparation: two photos give two renders, also after
    // the last drain.
    EXPECT_EQ(levels->proxies, 2) << "nothing made twice";
}

// A search-words value staged over a prepared one, before it went up, replaces it: its save sends
// no thumbnail, so the photo still owes them and is prepared again (sharing a folder while its
// photos were prepared left a participant without one photo's preview).
TEST_P(LibrarySyncSenderTest, AValueStagedWithoutThumbnailsOverAPreparedOneLeavesThemOwed)
{
    engine->start();
    const auto row = photo(QStringLiteral("overtaken.jpg"), Pending::record | Pending::thumbnails | Pending::searchFields);
    const QString folderPath = pipeline->assetFolder(row.assetID);
    QDir().mkpath(folderPath);
    AssetRenderPipeline::Staged staged;
    staged.assetID = row.assetID;
    // An empty file will do, since the test checks that a thumbnail is named in the value, not
    // what it holds.
    staged.thumb = QDir(folderPath).filePath(QStringLiteral("t512.heic"));
    QFile(*staged.thumb).open(QIODevice::WriteOnly);
    staged.thumbTiers.insert(512, *staged.thumb);
    onWork([&] { sender->prepareAsset(staged); });
    ASSERT_TRUE(staging->asset(row.assetID)->value.thumb);

    onWork([&] {
        // The search outbox is a list with a set beside it. Both are filled here by hand, because
        // the test adds the entry without going through an enqueue call that would keep them in
        // step.
        outboxes.searchOutbox.append(row.assetID);
        outboxes.searchOutboxIndex.insert(row.assetID);
        sender->pump();
    });
    // The new value took the prepared one's place under the same asset, with a generation of its
    // own. From here on the prepared thumbnail is not part of what will be saved.
    const auto overtaking = staging->asset(row.assetID);
    ASSERT_TRUE(overtaking);
    ASSERT_FALSE(overtaking->value.thumb) << "the search words' value carries no thumbnail";
    // While paused, the pump leaves the outboxes as they are. The photo that the save puts back
    // can then be seen in the outbox instead of being taken at once.
    sender->switches.isPaused = [] { return true; };
    outboxes.clearSends();
    // The generation is that of the value staged now, so this is not an outdated save. It still
    // may settle no more than the value carried, and that value had no thumbnail.
    onWork([&] { sender->assetSaved(row.assetID, QStringLiteral("tag-1"), overtaking->generation); });
    work.sync([] {});
    const auto after = stored(row.assetID);
    EXPECT_TRUE(after.pendingMask & Pending::thumbnails) << "no thumbnail went up";
    EXPECT_FALSE(after.thumbUploadedForMtime);
    EXPECT_EQ(after.thumbTiersUploaded, 0);
    EXPECT_EQ(outboxes.outbox, QList<QUuid> { row.assetID }) << "the photo goes again for its thumbnails";

    // A photo whose file went away meanwhile owes them until it is back: no round of sends for it.
    const auto away = photo(QStringLiteral("away.jpg"), Pending::record | Pending::thumbnails);
    // A preparation with no files in it still stages a record, because the photo's own file is
    // there at that point. The file is removed before the save arrives, so the sender finds
    // thumbnails owed but nothing to make them from, and does not queue the photo.
    AssetRenderPipeline::Staged bare;
    bare.assetID = away.assetID;
    onWork([&] { sender->prepareAsset(bare); });
    const auto value = staging->asset(away.assetID);
    ASSERT_TRUE(value);
    ASSERT_TRUE(QFile::remove(QDir(away.rootPath).filePath(away.relativePath)));
    outboxes.clearSends();
    onWork([&] { sender->assetSaved(away.assetID, QStringLiteral("tag-2"), value->generation); });
    EXPECT_TRUE(outboxes.outbox.isEmpty());
}

// Each staged value has a generation, and a save reports the one it carried. When the two differ,
// the save is of an older value: the row's bits and the newer value stay, and the newer one is
// queued again. The save of the current generation clears the bits, stores the tag and empties the
// table.
TEST_P(LibrarySyncSenderTest, AnOlderSaveSettlesNothingOfTheNewerValue)
{
    engine->start();
    const auto row = photo(QStringLiteral("v.jpg"), Pending::record | Pending::sidecar);
    outboxes.enqueueAsset(row.assetID);
    onWork([&] { sender->pump(); });
    const quint64 first = staging->asset(row.assetID)->generation;
    // v1 is built for the send; v2 is staged before its result arrives.
    ASSERT_TRUE(engine->buildRecord(assetRecord(row.assetID), *engine->engine(CloudDatabase::Scope::Private)));
    outboxes.enqueueAsset(row.assetID);
    // Pumping the same photo again replaces the staged value, even though the row is unchanged,
    // and gives it a new generation.
    onWork([&] { sender->pump(); });
    const quint64 second = staging->asset(row.assetID)->generation;
    ASSERT_NE(first, second);
    // Takes the pending save away, as a finished send does. Otherwise the check that v2 goes up
    // again would find the old entry and prove nothing.
    engine->engine(CloudDatabase::Scope::Private)->state().remove(QList<Change> { { Change::Kind::SaveRecord, assetRecord(row.assetID) } });

    onWork([&] { sender->assetSaved(row.assetID, QStringLiteral("tag1"), first); });
    EXPECT_EQ(stored(row.assetID).pendingMask, Pending::record | Pending::sidecar) << "v2's bits stay";
    EXPECT_TRUE(staging->asset(row.assetID));
    EXPECT_TRUE(pendingChanges().contains(Change { Change::Kind::SaveRecord, assetRecord(row.assetID) })) << "v2 goes up again";

    // The last tag wins: the row ends with tag2, on which the next save of this photo builds.
    onWork([&] { sender->assetSaved(row.assetID, QStringLiteral("tag2"), second); });
    EXPECT_EQ(stored(row.assetID).pendingMask, 0);
    EXPECT_EQ(stored(row.assetID).recordChangeTag, QStringLiteral("tag2"));
    EXPECT_FALSE(staging->asset(row.assetID));

    // Proxies likewise: the older proxy's save keeps bit 4 and the newer proxy file.
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) { return lite.addPending(Pending::proxy, row.assetID); }));
    const QString proxyFile = QDir(pipeline->assetFolder(row.assetID)).filePath(QStringLiteral("proxy.heic"));
    QDir().mkpath(pipeline->assetFolder(row.assetID));
    AssetRenderPipeline::Staged staged;
    staged.assetID = row.assetID;
    staged.proxy = proxyFile;
    QFile(proxyFile).open(QIODevice::WriteOnly);
    // The same preparation is handed over twice, so two proxy generations name one file. If the
    // older one's save removed the file, the newer value would have nothing to upload.
    onWork([&] { sender->prepareAsset(staged); });
    const quint64 olderProxy = staging->proxy(row.assetID)->generation;
    onWork([&] { sender->prepareAsset(staged); });
    onWork([&] { sender->proxySaved(row.assetID, olderProxy); });
    EXPECT_TRUE(stored(row.assetID).pendingMask & Pending::proxy);
    EXPECT_TRUE(QFile::exists(proxyFile));
    EXPECT_TRUE(staging->proxy(row.assetID));
}

// A deletion empties both staged values of the photo and takes its waiting save out of the engine.
// If the save stayed, it could bring the record back after the delete. The photo's history has a
// record of its own and gets its own delete, which is the last one queued.
TEST_P(LibrarySyncSenderTest, ADeletionSupersedesTheStagedValues)
{
    engine->start();
    const auto row = photo(QStringLiteral("d.jpg"), Pending::record);
    outboxes.enqueueAsset(row.assetID);
    onWork([&] { sender->pump(); });
    // The proxy value is put there by hand, since a photo owing just its record would not get one.
    staging->putProxy(row.assetID, TWAssetProxyRecord());
    // The folder goes along with the asset ID because the row may be gone by then, and the folder
    // decides which zone the deletes go to.
    outboxes.deleteOutbox.append({ row.assetID, folder });
    onWork([&] { sender->pump(); });
    EXPECT_FALSE(staging->asset(row.assetID));
    EXPECT_FALSE(staging->proxy(row.assetID));
    EXPECT_EQ(pendingChanges().last(), (Change { Change::Kind::DeleteRecord,
        CloudRecordID { TWAssetID::historyRecordName(row.assetID), SyncEngineController::mainZoneID() } }));
    EXPECT_FALSE(pendingChanges().contains(Change { Change::Kind::SaveRecord, assetRecord(row.assetID) }));
}

// A folder in the map goes to the zone named for it and its proxies stay in that same zone, unlike
// the main library, whose proxies have a zone apart. The second half checks that the zone's
// creation is queued once, however many saves follow.
TEST_P(LibrarySyncSenderTest, ZonesAreRoutedAndCreatedOncePerStart)
{
    const QUuid shared = QUuid::createUuid();
    const QString sharedZone = TWSchema::makeSharedZoneName(shared);
    engine->setSharedZoneFolders({ { shared, sharedZone }, { folder, TWSchema::mainZoneName } });
    EXPECT_EQ(engine->zoneIDFor(folder), SyncEngineController::mainZoneID());
    EXPECT_EQ(engine->zoneIDFor(shared).zoneName, sharedZone);
    EXPECT_EQ(SyncEngineController::proxiesZoneID(engine->zoneIDFor(shared)).zoneName, sharedZone);

    // Queued before the start, so it is lost on purpose: the count stays at zero and this save
    // does not turn up later either.
    engine->queueAssetSave(QUuid::createUuid(), folder);
    EXPECT_EQ(engine->pendingChangeCount(), 0) << "stopped engines take nothing";
    engine->start();
    engine->queueAssetSave(QUuid::createUuid(), folder);
    engine->queueAssetSave(QUuid::createUuid(), folder);
    auto *privateEngine = engine->engine(CloudDatabase::Scope::Private);
    // Two saves into the main zone leave one database change, the creation of the zone. A second
    // creation would be a needless request with each photo.
    EXPECT_EQ(privateEngine->state().pendingDatabaseChanges().size(), 1);
    // Dropping a zone's changes empties what is waiting for it but does not close the zone: the
    // next save is taken as usual, which the count of one shows.
    engine->dropZoneChanges(SyncEngineController::mainZoneID());
    EXPECT_TRUE(privateEngine->state().pendingRecordZoneChanges().isEmpty());
    engine->queueAssetSave(QUuid::createUuid(), folder);
    EXPECT_EQ(privateEngine->state().pendingRecordZoneChanges().size(), 1);
}

// The engine asks for a record when it builds a send. If no value is staged the save is dropped
// from the pending changes, or it would be asked for again with each send. A photo's record is
// also reported, so that its value can be made anew; a name that is no photo's record is dropped
// without a report.
TEST_P(LibrarySyncSenderTest, TheProviderDropsSavesWithoutAValue)
{
    engine->start();
    QList<QUuid> missing;
    // Replaces the callback that SetUp connected, so the sender takes no part and the list holds
    // just what the engine reports.
    engine->onPayloadMissing = [&](const QUuid &asset) { missing.append(asset); };
    auto &state = engine->engine(CloudDatabase::Scope::Private)->state();
    const QUuid asset = QUuid::createUuid();
    const CloudRecordID odd { QStringLiteral("orig-") + TWAssetID::uuidText(asset), SyncEngineController::mainZoneID() };
    // Written straight into the engine's state, past the staging table; this is how a save without
    // a value comes about here.
    state.add(QList<Change> { { Change::Kind::SaveRecord, assetRecord(asset) }, { Change::Kind::SaveRecord, odd } });
    EXPECT_FALSE(engine->buildRecord(assetRecord(asset), *engine->engine(CloudDatabase::Scope::Private)));
    EXPECT_FALSE(engine->buildRecord(odd, *engine->engine(CloudDatabase::Scope::Private)));
    EXPECT_TRUE(state.pendingRecordZoneChanges().isEmpty());
    EXPECT_EQ(missing, QList<QUuid> { asset });
}

// Builds records without staging or sending them. The table covers how a rating's text is read and
// at which size the sidecar stops travelling inside the record. The rest covers the file that must
// exist and the proxy mark taken from the row.
TEST_P(LibrarySyncSenderTest, RecordFieldsComeFromTheRowTheFileAndItsSidecar)
{
    const auto sidecarText = [](const QString &rating, qsizetype size) {
        QString text = QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                      "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"")
            + (rating.isNull() ? QString() : QStringLiteral(" xmp:Rating=\"") + rating + u'"') + QStringLiteral("/></rdf:RDF></x:xmpmeta>");
        // Pads with spaces after the closing tag up to the wanted size. The text is plain ASCII,
        // so its characters and its bytes on disk are equally many. A size of 0 leaves it as it
        // is.
        if (size > text.size())
            text += QString(size - text.size(), u' ');
        return text;
    };
    // Ratings are read as whole numbers with an optional sign: "-1" gives -1 and "+5" gives 5,
    // while "4.0", an empty text and a missing attribute give 0. A sidecar of 512000 bytes still
    // goes inline; one byte more and it goes as a file, with the inline text left empty.
    const struct {
        QString rating;
        qsizetype size;
        qint64 expectedRating;
        bool inlineText;
    } cases[] = {
        { QStringLiteral("-1"), 0, -1, true },
        { QStringLiteral("4.0"), 0, 0, true },
        { QStringLiteral(""), 0, 0, true },
        { QString(), 0, 0, true },
        { QStringLiteral("+5"), 512000, 5, true },
        { QStringLiteral("2"), 512001, 2, false },
    };
    int index = 0;
    for (const auto &entry : cases) {
        const auto row = photo(QStringLiteral("r%1.jpg").arg(index++), Pending::record, sidecarText(entry.rating, entry.size));
        std::optional<TWAssetRecord> record;
        // Called on the work queue like the sender's other methods, with no thumbnail tiers and no
        // proxy, so the fields come from the row and the files alone.
        onWork([&] { record = sender->buildAssetFields(row, {}, std::nullopt); });
        ASSERT_TRUE(record);
        EXPECT_EQ(record->rating, entry.expectedRating) << entry.rating.toStdString();
        EXPECT_EQ(record->xmpContent.isEmpty(), !entry.inlineText) << entry.size;
        EXPECT_EQ(record->xmpAsset.has_value(), !entry.inlineText) << entry.size;
        EXPECT_FALSE(record->hasProxy);
        EXPECT_FALSE(record->pixelSizeIsUnknown);
    }

    // A file gone from a mounted disk gives no record.
    auto gone = photo(QStringLiteral("gone.jpg"), Pending::record);
    QFile::remove(QDir(gone.rootPath).filePath(gone.relativePath));
    onWork([&] { EXPECT_FALSE(sender->buildAssetFields(gone, {}, std::nullopt)); });
    // The upload time equals the file's modification time, so the record may say that a proxy
    // exists although none is handed over. The row is then pointed at a file that is there, since
    // a missing one would give no record to look at.
    gone.proxyUploadedForMtime = gone.fileModifiedAt;
    photo(QStringLiteral("has.jpg"), Pending::record);
    gone.relativePath = QStringLiteral("has.jpg");
    onWork([&] { EXPECT_TRUE(sender->buildAssetFields(gone, {}, std::nullopt)->hasProxy); });
}

// The count is taken from the stored pending bits, not from the outboxes, which are empty here.
// With proxies off, seven photos owing their record count, while the eighth, owing proxy and
// sidecar bits, does not: 7 of 8. Asking again with nothing changed leaves the number as it is.
TEST_P(LibrarySyncSenderTest, TheDrainedCheckSpeaksOncePerCount)
{
    engine->start();
    sender->switches.uploadsProxies = [] { return false; };
    for (int index = 0; index < 7; ++index)
        photo(QStringLiteral("w%1.jpg").arg(index), Pending::record);
    photo(QStringLiteral("proxyOnly.jpg"), Pending::proxy | Pending::sidecar);
    onWork([&] { sender->checkQueueDrained(); });
    EXPECT_EQ(sender->durablePending(), 7) << "proxy and sidecar bits do not count without proxies";
    onWork([&] { sender->checkQueueDrained(); });
    EXPECT_EQ(sender->durablePending(), 7);
}

// A photo still being prepared is counted at every turn of the pump; the line that says so is
// written once, and again only when its figures change (one session wrote it 1,166 times).
TEST_P(LibrarySyncSenderTest, ThePreparationLineIsWrittenWhenItsFiguresChange)
{
    engine->start();
    // Flushes the buffered logger first, so lines still in memory reach the file, then counts the
    // phrase in the whole file. A file that cannot be opened gives -1, which the caller checks.
    // The phrase has to match the sender's log text exactly.
    const auto preparationLines = [] {
        BufferedLogger::shared().flushSync();
        QFile file(FileLogger::shared().logFileURL());
        if (!file.open(QIODevice::ReadOnly))
            return qsizetype(-1);
        return qsizetype(file.readAll().count("foto in preparazione"));
    };
    // The log file may hold lines from before this test, so the checks use the difference from
    // this first count.
    const qsizetype before = preparationLines();
    ASSERT_GE(before, 0) << "the test run keeps a log file";
    for (int pass = 0; pass < 3; ++pass) {
        outboxes.enqueueAsset(photo(QStringLiteral("t%1.jpg").arg(pass), Pending::record | Pending::thumbnails).assetID);
        onWork([&] { sender->pump(); });
    }
    EXPECT_EQ(preparationLines() - before, 1) << "three passes, each with one photo preparing and none waiting";
    // This photo owes no thumbnails, so its record is staged without a preparation. That changes
    // the figures, and a second line is due.
    outboxes.enqueueAsset(photo(QStringLiteral("m.jpg"), Pending::record).assetID);
    onWork([&] { sender->pump(); });
    EXPECT_EQ(preparationLines() - before, 2) << "a record made ready is said";
}

// A proxy that reached the library while no sent record mentioned it would stay unknown to the
// other devices. Its save therefore clears the proxy bit and sets the record bit, and the photo is
// queued so that a record announcing the proxy goes up.
TEST_P(LibrarySyncSenderTest, AProxySavedWithoutItsAnnouncementRebuildsTheRecord)
{
    engine->start();
    const auto row = photo(QStringLiteral("late.jpg"), Pending::proxy);
    // Both steps are in one block, so no other block of the queue can pass between the staging of
    // the proxy and its save.
    onWork([&] {
        staging->putProxy(row.assetID, TWAssetProxyRecord());
        sender->proxySaved(row.assetID, 0);
    });
    const auto after = stored(row.assetID);
    EXPECT_EQ(after.pendingMask, Pending::record);
    // The pump may or may not have run since the save. The photo is either still queued or already
    // staged, and the sum of 1 accepts both while refusing a double entry or a lost one.
    EXPECT_EQ(outboxes.outbox.count(row.assetID) + (staging->asset(row.assetID) ? 1 : 0), 1) << "queued once, then made ready";
}

// The previews' mosaic of a browsed folder, as the favourite previews keep it.
struct MosaicFacts : AssetFileFacts {
    QString mosaic;
    std::optional<QString> folderMosaic(const QString &) const override { return mosaic; }
};

// Several previews of one folder made in quick succession should lead to a single folder save with
// a single mosaic. The clock is moved by hand, so the wait is tested without real time passing.
TEST_P(LibrarySyncSenderTest, ABurstOfFolderPreviewsSendsOneMosaic)
{
    ManualClock clock;
    engine->start();
    const QString browsed = dir.filePath(QStringLiteral("photos"));
    // The sender is told a path, not an ID, so the store needs a row that ties this path to the
    // folder.
    TWSyncStoreLite::FolderRow row { folder, browsed, QStringLiteral("photos"), QStringLiteral("root"), TWSchema::mainZoneName };
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) { return lite.upsertFolder(row); }));
    auto facts = std::make_shared<MosaicFacts>();
    facts->mosaic = dir.filePath(QStringLiteral("mosaic.png"));
    {
        QFile png(facts->mosaic);
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write("png");
    }
    sender->files = facts;
    const CloudRecordID folderRecord { TWAssetID::folderRecordName(folder), SyncEngineController::mainZoneID() };
    // Five notices at 0, 200, 400, 600 and 800 ms; the clock stands at 1000 ms when the loop ends.
    // The work queue is drained before each step so the notice is taken at its own time, not at a
    // later one.
    for (int index = 0; index < 5; ++index) {
        // The extra "/sub/.." names the same folder another way, so the path must be cleaned
        // before it is looked up in the store.
        sender->noteFolderPreview(browsed + QStringLiteral("/sub/.."));
        work.sync([] {});
        clock.advance(std::chrono::milliseconds(200));
    }
    work.sync([] {});
    EXPECT_FALSE(staging->folder(folder)) << "still waiting";
    // Moves from 1000 to 2900 ms, which is 2100 ms after the last notice. The first drain runs the
    // delayed block and the second one runs whatever that block queued.
    clock.advance(std::chrono::milliseconds(1900));
    work.sync([] {});
    work.sync([] {});
    const auto staged = staging->folder(folder);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->value.photoCount, -1);
    ASSERT_TRUE(staged->value.thumbnail);
    // The staged thumbnail has to name a file that exists, as the engine reads it when the save is
    // sent.
    EXPECT_TRUE(QFile::exists(*staged->value.thumbnail->fileURL));
    EXPECT_EQ(pendingChanges().count(Change { Change::Kind::SaveRecord, folderRecord }), 1);

    // A folder the store does not know changes nothing.
    sender->noteFolderPreview(dir.filePath(QStringLiteral("elsewhere")));
    work.sync([] {});
    // Three seconds go past the wait that was enough above, so a missing change here means that
    // nothing was scheduled, not that it is still to come.
    clock.advance(std::chrono::seconds(3));
    work.sync([] {});
    EXPECT_EQ(pendingChanges().size(), 1);
}

// A browsed folder's own thumbnails keep the scheduler busy while its photos are first prepared.
// A photo of which nothing could be made sends nothing yet (it would go again, whole, once made):
// it goes as soon as the scheduler's walk made its 512 level, or the scheduler is free. One whose
// thumbnails were made goes with them and waits for the scheduler's end for its proxy. Nothing
// waits a fixed while.
TEST_P(LibrarySyncSenderTest, APreparationPutOffByABusySchedulerWaitsForItsLevelOrTheScheduler)
{
    // A scheduler whose state the test turns by hand. The flag is atomic and the set has a lock
    // because the pipeline may ask from another thread; the lock is mutable since the question is
    // a const method. The level's path is just the image's path with an ending, and no such file
    // is written.
    struct Scheduler : AssetRenderSources {
        std::atomic<bool> busy { true };
        mutable std::mutex lock;
        QSet<QString> levelsMade;
        bool isSchedulerBusy() const override { return busy; }
        QMap<int, QString> validLevelURLs(const QString &image) const override
        {
            std::lock_guard guard(lock);
            return levelsMade.contains(image) ? QMap<int, QString> { { 512, image + QStringLiteral(".512.heic") } } : QMap<int, QString> {};
        }
    };
    auto scheduler = std::make_shared<Scheduler>();
    pipeline->setSources(scheduler);
    ManualClock clock;
    engine->start();
    const qint64 wanted = Pending::record | Pending::thumbnails | Pending::proxy;
    const auto waiting = photo(QStringLiteral("busy.jpg"), wanted);
    const auto walked = photo(QStringLiteral("walked.jpg"), wanted);
    const auto thumbsMade = photo(QStringLiteral("thumbs.jpg"), wanted);
    // The result of a preparation that was put off and made nothing. The third photo starts from
    // the same result and gets a thumbnail added, which makes it the case of a preparation partly
    // done.
    const auto putOff = [](const QUuid &asset) {
        AssetRenderPipeline::Staged staged;
        staged.assetID = asset;
        staged.deferred = true;
        staged.emptyReason = QStringLiteral("miniatura: rinviato");
        return staged;
    };
    AssetRenderPipeline::Staged partly = putOff(thumbsMade.assetID);
    partly.thumb = dir.filePath(QStringLiteral("thumb.heic"));
    partly.thumbTiers = { { 512, *partly.thumb } };
    onWork([&] {
        sender->prepareAsset(putOff(waiting.assetID));
        sender->prepareAsset(putOff(walked.assetID));
        sender->prepareAsset(partly);
    });
    EXPECT_FALSE(staging->asset(waiting.assetID)) << "no record of a photo nothing of which is made";
    EXPECT_FALSE(staging->asset(walked.assetID));
    EXPECT_TRUE(staging->asset(thumbsMade.assetID)) << "the thumbnails go at once";
    // Paused meanwhile, so that the pass after a release leaves the photos where it put them.
    sender->switches.isPaused = [] { return true; };
    // Forty checks with the scheduler busy and no level made. They show that time alone does not
    // release a photo, however often the sender looks.
    for (int second = 0; second < 40; ++second) {
        clock.advance(LibrarySyncSender::schedulerCheckInterval);
        work.sync([] {});
    }
    EXPECT_TRUE(outboxes.outbox.isEmpty()) << "nothing while the scheduler is busy and no level came";
    // A proxy queued meanwhile takes far longer to make than thumbnails: the photos owing them go ahead.
    const auto proxyQueued = photo(QStringLiteral("proxy.jpg"), Pending::proxy);
    onWork([&] { outboxes.enqueueAsset(proxyQueued.assetID); });
    {
        std::lock_guard guard(scheduler->lock);
        // Both photos get their level, but thumbs.jpg has its thumbnail staged already and waits
        // for its proxy, so a level is of no use to it. That leaves walked.jpg to be released by
        // this check.
        scheduler->levelsMade.insert(QDir(walked.rootPath).filePath(walked.relativePath));
        scheduler->levelsMade.insert(QDir(thumbsMade.rootPath).filePath(thumbsMade.relativePath));
    }
    clock.advance(LibrarySyncSender::schedulerCheckInterval);
    work.sync([] {});
    work.sync([] {});
    EXPECT_EQ(outboxes.outbox, (QList<QUuid> { walked.assetID, proxyQueued.assetID }))
        << "the level the walk made, within a second, ahead of the queued proxy; thumbs.jpg's proxy still waits";
    scheduler->busy = false;
    clock.advance(LibrarySyncSender::schedulerCheckInterval);
    work.sync([] {});
    work.sync([] {});
    // The scheduler's end releases the other two at different ends of the queue. busy.jpg still
    // owes its thumbnails and goes to the front; thumbs.jpg owes its proxy, the slow part, and
    // goes behind the rest.
    EXPECT_EQ(outboxes.outbox, (QList<QUuid> { waiting.assetID, walked.assetID, proxyQueued.assetID, thumbsMade.assetID }))
        << "the rest within a second of the scheduler's end, thumbnails first";

    // A preparation that was not put off is not tried again.
    outboxes.clearSends();
    // The same empty result, now without the deferred mark. It is a final answer, so even twice
    // the retry delay must not bring the photo back.
    AssetRenderPipeline::Staged done = putOff(waiting.assetID);
    done.deferred = false;
    onWork([&] { sender->prepareAsset(done); });
    clock.advance(LibrarySyncSender::deferredRetryDelay * 2);
    work.sync([] {});
    work.sync([] {});
    EXPECT_TRUE(outboxes.outbox.isEmpty());
}

// Values built into a send no longer wait: the pump stages the next photos while they travel. A
// value changed during its send goes up again after it, and one the send keeps for another try
// waits again.
TEST_P(LibrarySyncSenderTest, ThePumpRefillsWhileASendIsInFlight)
{
    engine->start();
    CloudSyncEngine &privateEngine = *engine->engine(CloudDatabase::Scope::Private);
    QList<QUuid> photos;
    for (int index = 0; index < 60; ++index) {
        photos.append(photo(QStringLiteral("f%1.jpg").arg(index), Pending::record).assetID);
        outboxes.enqueueAsset(photos.last());
    }
    // Of the 60 photos 48 are staged and 12 stay in the outbox, as the budget allows.
    onWork([&] { sender->pump(); });
    ASSERT_EQ(staging->waitingAssetCount(), 48);
    ASSERT_EQ(outboxes.outbox.size(), 12);

    // Asks for the batch as the engine does during a send. Building a value into it takes it off
    // the waiting count, which makes room and has the sender pump again, without any save having
    // come back.
    const auto inFlight = engine->nextRecordZoneChangeBatch(CloudSendChangesContext { CloudDatabase::Scope::Private, pendingChanges() }, privateEngine);
    ASSERT_TRUE(inFlight);
    ASSERT_EQ(inFlight->recordsToSave.size(), 48);
    work.sync([] {}); // the pass the hand-off asked for
    EXPECT_TRUE(outboxes.outbox.isEmpty()) << "the last 12 staged while the 48 travel";
    // The travelling values stay in the table, since their saves have to be matched against them:
    // 48 travelling and 12 waiting make 60.
    EXPECT_EQ(staging->assetCount(), 60);
    EXPECT_EQ(staging->waitingAssetCount(), 12);

    // The first photo changes during the send; the send settles the older value.
    outboxes.enqueueAsset(photos.first());
    // The newer value replaces the travelling one of the same photo, so the waiting count goes
    // from 12 to 13 while the table does not grow.
    onWork([&] { sender->pump(); });
    EXPECT_EQ(staging->waitingAssetCount(), 13);
    QList<Change> sent;
    for (const CloudRecord &record : inFlight->recordsToSave)
        sent.append(Change { Change::Kind::SaveRecord, record.recordID() });
    // The pending changes of the sent records go first, so the change found for the first photo
    // below is one that its older save put back.
    privateEngine.state().remove(sent);
    for (const CloudRecord &record : inFlight->recordsToSave)
        engine->handleSavedRecord(record);
    work.sync([] {});
    EXPECT_EQ(stored(photos.at(1)).pendingMask, 0);
    EXPECT_EQ(stored(photos.first()).pendingMask, Pending::record) << "the newer value is not settled";
    EXPECT_TRUE(pendingChanges().contains(Change { Change::Kind::SaveRecord, assetRecord(photos.first()) })) << "and goes up again";
    // Of the 48 saves 47 remove their value and the first finds a newer one and leaves it: 60 - 47
    // = 13.
    EXPECT_EQ(staging->assetCount(), 13);

    // The next send: a save kept for another try counts against the budget again.
    const auto next = engine->nextRecordZoneChangeBatch(CloudSendChangesContext { CloudDatabase::Scope::Private, pendingChanges() }, privateEngine);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->recordsToSave.size(), 13);
    work.sync([] {});
    EXPECT_EQ(staging->waitingAssetCount(), 0);
    // A network failure says nothing against the record, so the save is kept for another try. Its
    // value counts as waiting again, while the other 12 are still travelling.
    CloudError offline;
    offline.code = CloudErrorCode::NetworkFailure;
    engine->handleFailedSave(CloudFailedRecordSave { next->recordsToSave.first(), offline }, privateEngine);
    EXPECT_EQ(staging->waitingAssetCount(), 1);
}

// A saved history leaves the staging table; one staged while the older travelled stays and goes
// up after it.
TEST_P(LibrarySyncSenderTest, ASavedHistoryLeavesTheStagingTable)
{
    engine->start();
    CloudSyncEngine &privateEngine = *engine->engine(CloudDatabase::Scope::Private);
    // No pending bits, so the photo has no save of its own and each batch below holds the history
    // alone.
    const QUuid asset = photo(QStringLiteral("h.jpg"), 0).assetID;
    const CloudRecordID historyID { TWAssetID::historyRecordName(asset), SyncEngineController::mainZoneID() };
    const auto version = [](int second) {
        return TWHistoryVersion { QDateTime::fromSecsSinceEpoch(1700000000 + second, QTimeZone::utc()), std::nullopt, QStringLiteral("{}") };
    };
    // Builds the waiting history into a send; the record sent.
    const auto send = [&] {
        const auto batch = engine->nextRecordZoneChangeBatch(CloudSendChangesContext { CloudDatabase::Scope::Private, pendingChanges() }, privateEngine);
        EXPECT_TRUE(batch && batch->recordsToSave.size() == 1);
        privateEngine.state().remove(QList<Change> { { Change::Kind::SaveRecord, historyID } });
        return batch && !batch->recordsToSave.isEmpty() ? batch->recordsToSave.first() : CloudRecord();
    };

    staging->putHistory(asset, TWAssetHistoryRecord(asset, { version(1) }, 1));
    engine->queueHistorySave(asset, folder);
    engine->handleSavedRecord(send());
    EXPECT_FALSE(staging->history(asset)) << "the saved value is gone";
    EXPECT_FALSE(pendingChanges().contains(Change { Change::Kind::SaveRecord, historyID }));

    staging->putHistory(asset, TWAssetHistoryRecord(asset, { version(1) }, 1));
    engine->queueHistorySave(asset, folder);
    const CloudRecord older = send();
    // Replaces the travelling value without queueing a save. It is the older value's result that
    // has to notice the newer one and queue it.
    staging->putHistory(asset, TWAssetHistoryRecord(asset, { version(1), version(2) }, 1));
    engine->handleSavedRecord(older);
    const auto newer = staging->history(asset);
    ASSERT_TRUE(newer) << "the newer value waits";
    // Two versions tell the newer value from the older one, which had a single version.
    EXPECT_EQ(newer->value.versions.size(), 2u);
    EXPECT_TRUE(pendingChanges().contains(Change { Change::Kind::SaveRecord, historyID })) << "and goes up";
    engine->handleSavedRecord(send());
    EXPECT_FALSE(staging->history(asset));
}

// A 512 level request that came back empty (the browser cancelled the cache's prefetch) is asked
// again until the level comes, each wait twice the last up to a limit; a thumbnail that went up
// starts the waits afresh.
TEST_P(LibrarySyncSenderTest, APhotoWhoseLevelCameBackEmptyIsPreparedAgainUntilItHasOne)
{
    ManualClock clock;
    engine->start();
    // Paused, so a photo put back by a retry stays in the outbox where missAndWait looks for it.
    sender->switches.isPaused = [] { return true; };
    const auto row = photo(QStringLiteral("missed.jpg"), Pending::record | Pending::thumbnails);
    // levelMissed marks a request that was answered without a level, which is retried after a
    // wait. missAndWait reads this object by reference, so changing its asset ID further down
    // turns the same check on another photo.
    AssetRenderPipeline::Staged missed;
    missed.assetID = row.assetID;
    missed.levelMissed = true;
    missed.emptyReason = QStringLiteral("miniatura: la cache non e' riuscita a generare il livello 512 px");
    // Whether the photo is queued again after `factor` times the first wait, and not before.
    const auto missAndWait = [&](int factor) {
        outboxes.clearSends();
        onWork([&] { sender->prepareAsset(missed); });
        clock.advance(LibrarySyncSender::deferredRetryDelay * factor - std::chrono::seconds(1));
        work.sync([] {});
        work.sync([] {});
        const bool early = !outboxes.outbox.isEmpty();
        clock.advance(std::chrono::seconds(1));
        work.sync([] {});
        work.sync([] {});
        return !early && outboxes.outbox == QList<QUuid> { missed.assetID };
    };
    // The wait doubles from 1 to 16 times the first one and then stays there; the three entries of
    // 16 show the limit holding.
    const int factors[] = { 1, 2, 4, 8, 16, 16, 16 };
    for (const int factor : factors)
        EXPECT_TRUE(missAndWait(factor)) << "after " << factor << " times the first wait";

    // A photo whose thumbnail went up meanwhile starts its waits afresh.
    const auto other = photo(QStringLiteral("other.jpg"), Pending::record | Pending::thumbnails);
    missed.assetID = other.assetID;
    // The two results are not checked, as the calls just move this photo's wait along. A further
    // miss would wait four times the first delay, so the single wait found at the end proves the
    // restart.
    missAndWait(1);
    missAndWait(2);
    const QString level = QDir(pipeline->assetFolder(other.assetID)).filePath(QStringLiteral("thumb.heic"));
    QDir().mkpath(pipeline->assetFolder(other.assetID));
    QFile(level).open(QIODevice::WriteOnly);
    AssetRenderPipeline::Staged delivered;
    delivered.assetID = other.assetID;
    delivered.thumb = level;
    delivered.thumbTiers = { { 512, level } };
    // A preparation with its 512 level, followed by the save of that very value. The save clears
    // the thumbnails bit, and with it the count of misses has to be forgotten.
    onWork([&] { sender->prepareAsset(delivered); });
    onWork([&] { sender->assetSaved(other.assetID, QStringLiteral("tag"), staging->asset(other.assetID)->generation); });
    EXPECT_FALSE(stored(other.assetID).pendingMask & Pending::thumbnails);
    EXPECT_TRUE(missAndWait(1)) << "after the thumbnail went up";
}

// A preparation that the emptied staging area overran is made again at once, and nothing of it goes up.
TEST_P(LibrarySyncSenderTest, APreparationOverrunByAClearedStagingAreaIsMadeAgain)
{
    engine->start();
    const auto row = photo(QStringLiteral("overrun.jpg"), Pending::record | Pending::thumbnails);
    AssetRenderPipeline::Staged overrun;
    overrun.assetID = row.assetID;
    // Marks a preparation whose staged files were removed while it ran. Whatever paths it names
    // may be gone, so the sender must not make a record from it.
    overrun.cleared = true;
    sender->switches.isPaused = [] { return true; };
    onWork([&] { sender->prepareAsset(overrun); });
    EXPECT_EQ(outboxes.outbox, QList<QUuid> { row.assetID }) << "queued again";
    EXPECT_FALSE(staging->asset(row.assetID)) << "no record of it";
    EXPECT_FALSE(pendingChanges().contains(Change { Change::Kind::SaveRecord, assetRecord(row.assetID) }));
}

// A cache that holds the 512 level of every photo.
struct LevelSources : AssetRenderSources {
    QString level;
    QMap<int, QString> validLevelURLs(const QString &) const override { return { { 512, level } }; }
};

// A photo prepared again while the value built before (without its level) travelled: that value's
// save comes back during the preparation and leaves the files it staged, which the newer value
// carries up.
TEST_P(LibrarySyncSenderTest, AnOlderSaveLeavesTheFilesOfAPreparationUnderWay)
{
    engine->start();
    const auto row = photo(QStringLiteral("again.jpg"), Pending::record | Pending::thumbnails);
    AssetRenderPipeline::Staged withoutLevel;
    withoutLevel.assetID = row.assetID;
    // Stages the older value from an empty preparation. It has no thumbnail, so the photo still
    // owes one and the pump below prepares it again.
    onWork([&] { sender->prepareAsset(withoutLevel); });
    const auto older = staging->asset(row.assetID);
    ASSERT_TRUE(older);
    ASSERT_FALSE(older->value.thumb);

    auto sources = std::make_shared<LevelSources>();
    // The level has to be a real file, because the pipeline stages it for the upload and the last
    // check looks for the staged file.
    sources->level = dir.filePath(QStringLiteral("level-512.heic"));
    {
        QFile level(sources->level);
        ASSERT_TRUE(level.open(QIODevice::WriteOnly));
        level.write("level");
    }
    pipeline->setSources(sources);
    onWork([&] {
        outboxes.enqueueAsset(row.assetID);
        sender->pump();
        ASSERT_TRUE(sender->isRendering(row.assetID));
        // The level is staged; the preparation's result waits for this queue, where the older
        // value's save arrives first.
        pipeline->renderQueue().sync([] {});
        sender->assetSaved(row.assetID, QStringLiteral("tag-1"), older->generation);
    });
    // The preparation's result was waiting behind the block above. Draining the queue lets it
    // stage the newer value, after the older save has already been dealt with.
    work.sync([] {});
    const auto newer = staging->asset(row.assetID);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(newer->value.thumb && newer->value.thumb->fileURL);
    EXPECT_TRUE(QFile::exists(*newer->value.thumb->fileURL)) << "the newer value's thumbnail is still there to upload";
}

// A save given up because a staged file was gone is prepared again; one the library failed on
// its side (a photo's or a proxy's) goes again once it answers, said once for all the photos it
// stopped; a refusal waits.
TEST_P(LibrarySyncSenderTest, ASaveGivenUpForAMissingStagedFileIsPreparedAgain)
{
    engine->start();
    sender->switches.isPaused = [] { return true; };
    // The cases differ in when the photo is queued again: a missing staged file at once, a failure
    // on the library's side when the library next answers, and refused arguments not at all. The
    // third case takes the second one through the proxy's callback.
    const struct {
        CloudErrorCode code;
        bool proxy;
        bool preparedAgain;
        bool preparedOnAnswer;
    } cases[] = { { CloudErrorCode::AssetFileNotFound, false, true, true }, { CloudErrorCode::InternalError, false, false, true },
        { CloudErrorCode::InternalError, true, false, true }, { CloudErrorCode::InvalidArguments, false, false, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1%2").arg(int(c.code)).arg(c.proxy ? " proxy" : "").toStdString());
        const QString name = QStringLiteral("gone-%1%2").arg(int(c.code)).arg(c.proxy ? "-proxy" : "");
        const qint64 pending = c.proxy ? Pending::proxy : Pending::record | Pending::thumbnails;
        const auto row = photo(name + QStringLiteral(".jpg"), pending);
        // A second photo fails in the same way, so the single log line is shown to cover more than
        // one photo.
        const auto second = photo(name + QStringLiteral("-b.jpg"), pending);
        outboxes.clearSends();
        // Made anew in each case, so the lines of the case before are not counted.
        test::LogCapture log;
        for (const QUuid &asset : { row.assetID, second.assetID }) {
            const CloudError error { c.code, QStringLiteral("refused ") + name, nullptr, nullptr, std::nullopt };
            if (c.proxy)
                engine->onProxySaveFailed(asset, error);
            else
                engine->onAssetSaveFailed(asset, error);
        }
        work.sync([] {});
        EXPECT_EQ(outboxes.outbox.contains(row.assetID), c.preparedAgain);
        if (c.code == CloudErrorCode::InternalError)
            EXPECT_EQ(log.text().count(QStringLiteral("☁️ Sync: foto non mandate")), 1) << log.text().toStdString();
        // Stands for the library answering again. A photo that was already queued stays queued,
        // which is why the first case expects true both before and after.
        engine->onLibraryAnswered();
        work.sync([] {});
        EXPECT_EQ(outboxes.outbox.contains(row.assetID), c.preparedOnAnswer);
        EXPECT_EQ(outboxes.outbox.contains(second.assetID), c.preparedOnAnswer);
    }
}

// A saved folder value leaves the staging table; one staged while the older travelled (its mosaic
// arrived) stays and goes up after it.
TEST_P(LibrarySyncSenderTest, ASavedFolderLeavesTheStagingTable)
{
    engine->start();
    CloudSyncEngine &privateEngine = *engine->engine(CloudDatabase::Scope::Private);
    const CloudRecordID folderRecord { TWAssetID::folderRecordName(folder), SyncEngineController::mainZoneID() };
    // The sender is not asked to build the folder's value; the test stages it and queues the save
    // itself, so the change that appears later comes from the handling of the save result.
    TWFolderRecord value;
    value.id = folder;
    value.displayName = QStringLiteral("Trip");
    // Builds the waiting folder into a send; the record sent.
    const auto send = [&] {
        const auto built = engine->buildRecord(folderRecord, privateEngine);
        EXPECT_TRUE(built);
        // The engine forgets a saved record's pending change before it tells the controller.
        privateEngine.state().remove(QList<Change> { { Change::Kind::SaveRecord, folderRecord } });
        return built.value_or(CloudRecord());
    };

    staging->putFolder(folder, value);
    engine->queueFolderSave(folder);
    engine->handleSavedRecord(send());
    EXPECT_FALSE(staging->folder(folder)) << "the saved value is gone";
    EXPECT_FALSE(pendingChanges().contains(Change { Change::Kind::SaveRecord, folderRecord }));

    staging->putFolder(folder, value);
    engine->queueFolderSave(folder);
    const CloudRecord older = send();
    // The photo count sets the newer value apart from the older one, so the check below knows
    // which of the two was kept.
    value.photoCount = 6;
    staging->putFolder(folder, value);
    engine->handleSavedRecord(older);
    const auto newer = staging->folder(folder);
    ASSERT_TRUE(newer) << "the newer value waits";
    EXPECT_EQ(newer->value.photoCount, 6);
    EXPECT_TRUE(pendingChanges().contains(Change { Change::Kind::SaveRecord, folderRecord })) << "and goes up";
    engine->handleSavedRecord(send());
    EXPECT_FALSE(staging->folder(folder));
    EXPECT_FALSE(pendingChanges().contains(Change { Change::Kind::SaveRecord, folderRecord }));
}

// A folder's save fails while a newer value waits (its new mosaic replaced the file the failed one
// named): the newer value still goes. One that fails with nothing newer staged is given up.
TEST_P(LibrarySyncSenderTest, AFolderSaveThatFailsWhileANewerValueWaitsLetsTheNewerGo)
{
    engine->start();
    CloudSyncEngine &privateEngine = *engine->engine(CloudDatabase::Scope::Private);
    const CloudRecordID folderRecord { TWAssetID::folderRecordName(folder), SyncEngineController::mainZoneID() };
    TWFolderRecord value;
    value.id = folder;
    value.displayName = QStringLiteral("Day 1");
    // The staged file cannot be read, a failure that trying the same value again would not cure.
    // What happens next therefore depends on whether a newer value is staged.
    CloudError unreadable;
    unreadable.code = CloudErrorCode::AssetFileNotFound;
    unreadable.message = QStringLiteral("the file of an asset cannot be read");

    staging->putFolder(folder, value);
    engine->queueFolderSave(folder);
    const auto older = engine->buildRecord(folderRecord, privateEngine);
    ASSERT_TRUE(older);
    value.photoCount = 1;
    staging->putFolder(folder, value);
    engine->queueFolderSave(folder); // merged into the save on its way
    // The failed record is the older one. The table holds a value of a later generation, so the
    // pending save must survive this failure.
    engine->handleFailedSave(CloudFailedRecordSave { *older, unreadable }, privateEngine);
    EXPECT_TRUE(pendingChanges().contains(Change { Change::Kind::SaveRecord, folderRecord })) << "the newer value goes";

    // Now the newer value itself is built and fails. Nothing newer is staged behind it, so its
    // change is taken out instead of failing again with each send.
    const auto newer = engine->buildRecord(folderRecord, privateEngine);
    ASSERT_TRUE(newer);
    engine->handleFailedSave(CloudFailedRecordSave { *newer, unreadable }, privateEngine);
    EXPECT_FALSE(pendingChanges().contains(Change { Change::Kind::SaveRecord, folderRecord })) << "nothing newer: given up";
}

// A sidecar realigned after a photo's value went into a send and before a newer value was staged:
// the older value's save leaves the newer edit's bits, and the photo goes up again.
TEST_P(LibrarySyncSenderTest, AnEditRealignedWhileTheOlderValueTravelsStillGoesUp)
{
    engine->start();
    sender->switches.isPaused = [] { return true; };
    TWSyncStoreLite::AssetRow row = photo(QStringLiteral("edited.jpg"), Pending::record | Pending::sidecar);
    // The digest tells which sidecar text a value was built from. It is stored before the
    // preparation, so the staged value belongs to digest-v1.
    row.xmpDigest = QStringLiteral("digest-v1");
    ASSERT_TRUE(store->upsertAsset(row));
    AssetRenderPipeline::Staged staged;
    staged.assetID = row.assetID;
    onWork([&] { sender->prepareAsset(staged); });
    const auto sent = staging->asset(row.assetID);
    ASSERT_TRUE(sent);
    // The realignment of the newer sidecar, before the pump stages it.
    row.xmpDigest = QStringLiteral("digest-v2");
    row.pendingMask |= Pending::record | Pending::sidecar;
    ASSERT_TRUE(store->upsertAsset(row));
    outboxes.clearSends();
    // Two things come from one save: the tag is stored, because the library did take the older
    // value, and the photo is queued again for the edit that the value did not hold.
    onWork([&] { sender->assetSaved(row.assetID, QStringLiteral("tag-1"), sent->generation); });
    EXPECT_EQ(stored(row.assetID).pendingMask & (Pending::record | Pending::sidecar), Pending::record | Pending::sidecar);
    EXPECT_TRUE(outboxes.outbox.contains(row.assetID));
    EXPECT_EQ(stored(row.assetID).recordChangeTag, QStringLiteral("tag-1")) << "the next save builds on the saved one";
}

// Runs each test once on either backend. The names become part of the test names, where googletest
// accepts letters, digits and underscores and needs them to differ.
INSTANTIATE_TEST_SUITE_P(Backends, LibrarySyncSenderTest, ::testing::Values(SenderBackend::Embedded, SenderBackend::Postgres),
    [](const ::testing::TestParamInfo<SenderBackend> &info) {
        return std::string(info.param == SenderBackend::Embedded ? "Embedded" : "Postgres");
    });

} // namespace
