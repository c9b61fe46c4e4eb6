// The first-sync gate over the embedded library container: folders pass at once, other records
// wait until the gate's own folder fetch (pages of two), the 45-second limit or 5000 waiting
// records open it, in arrival order; the engines' states are saved only after the release; the
// folder replay runs once per installation.
#include "sync/LibraryBootstrap.h"

#include "support/MainQueuePump.h"
#include "sync/SyncTestSupport.h"
#include "utils/LogCapture.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncStore.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace fq;

// Records what gets past the gate, whether passed on by admit() or handed over later through the
// deliver callback. Batch sizes show that grouping is kept, names show the order. The lock is
// there because a release can arrive on another thread than the test's. Deletions are ignored.
struct GateApplier : SyncDownstreamApplying {
    void apply(const QList<CloudRecord> &records, CloudDatabase::Scope) override
    {
        std::lock_guard lock(mutex);
        batches.append(records.size());
        for (const CloudRecord &record : records)
            names.append(record.recordID().recordName);
    }
    void applyDeletions(const QList<CloudRecordID> &, CloudDatabase::Scope) override { }
    std::mutex mutex;
    QList<qsizetype> batches;
    QStringList names;
};

// The index in each name lets a test read arrival order from the names alone: tag "p-" with count
// 3 gives p-0, p-1 and p-2.
QList<CloudRecord> photoRecords(qsizetype count, const QString &tag)
{
    QList<CloudRecord> records;
    for (qsizetype i = 0; i < count; ++i)
        records.append(CloudRecord(TWSchema::RecordType::asset, CloudRecordID { tag + QString::number(i), { TWSchema::mainZoneName } }));
    return records;
}

// Builds a real store and an embedded container for each test, and puts the gate between them and
// a recording applier. The gate's background tasks are collected instead of run, so a test decides
// when, or whether, the folder fetch happens.
class LibraryBootstrapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fresh settings for each test, so the flag of the folder replay starts unset.
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        library = test::openEmbeddedLibrary(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("_alice"));
        ASSERT_TRUE(library);
        gate = LibraryBootstrap::make(*store, library.get(), /*queryPageSize=*/2,
            [this](std::function<void()> task) { tasks.append(std::move(task)); });
        // Held and fetched records go to the same applier that the tests pass to admit(), so both
        // routes end in one ordered list.
        gate->setDeliver([this](const QList<CloudRecord> &records, CloudDatabase::Scope scope) { applier.apply(records, scope); });
    }

    // Leaves five folders and one asset in the main zone and one folder in the proxies zone. The
    // last two are decoys: a fetch that ignored the record type or the zone would deliver more
    // than five records.
    void seedFolders()
    {
        CloudDatabase &database = library->privateCloudDatabase();
        const CloudRecordZoneID main { TWSchema::mainZoneName };
        const CloudRecordZoneID proxies { TWSchema::mainProxiesZoneName };
        // The zones have to exist before records can be saved into them.
        ASSERT_TRUE(database.modifyRecordZones({ CloudRecordZone(main), CloudRecordZone(proxies) }, {}));
        QList<CloudRecord> records;
        for (int i = 0; i < 5; ++i)
            records.append(CloudRecord(TWSchema::RecordType::folder, { TWAssetID::folderRecordName(QUuid::createUuid()), main }));
        records.append(CloudRecord(TWSchema::RecordType::folder, { TWAssetID::folderRecordName(QUuid::createUuid()), proxies }));
        records.append(CloudRecord(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(QUuid::createUuid()), main }));
        const auto saved = database.modifyRecords(records, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved);
    }

    void runTasks()
    {
        // The list is emptied before anything runs, so a task that queues another does not change
        // the list being walked; the new one waits for the next call.
        const auto pending = std::exchange(tasks, {});
        for (const auto &task : pending)
            task();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> library;
    std::shared_ptr<LibraryBootstrap> gate;
    QList<std::function<void()>> tasks;
    GateApplier applier;
};

TEST_F(LibraryBootstrapTest, HeldPhotosWaitInOrderUntilTheLimitIsPassed)
{
    ManualClock clock;
    test::LogCapture log;
    // The folder fetch queued here is never run in this test, which leaves the limit as the only
    // thing that can open the gate.
    gate->arm();
    ASSERT_EQ(gate->phase(), LibraryBootstrap::Phase::holding);
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: primo sync di questa installazione — prima le cartelle, le foto aspettano")));

    QList<CloudRecord> mixed = photoRecords(1, QStringLiteral("early-"));
    mixed.prepend(CloudRecord(TWSchema::RecordType::folder, { QStringLiteral("folder-x"), { TWSchema::mainZoneName } }));
    gate->admit(mixed, CloudDatabase::Scope::Private, applier);
    gate->admit(photoRecords(2999, QStringLiteral("a-")), CloudDatabase::Scope::Private, applier);
    // 1 + 2999 + 2000 makes exactly 5000 waiting, which still holds: only going past the limit
    // opens the gate.
    gate->admit(photoRecords(2000, QStringLiteral("b-")), CloudDatabase::Scope::Shared, applier);
    EXPECT_EQ(applier.names, QStringList { QStringLiteral("folder-x") }) << "folders pass, 5000 photos wait";

    gate->admit(photoRecords(1, QStringLiteral("c-")), CloudDatabase::Scope::Private, applier);
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::open);
    // The folder alone, then the three held batches in their own sizes, then the record that
    // tipped the limit. That last one is not among the 5000 the log counts as released, and it
    // comes after them so that order is kept.
    EXPECT_EQ(applier.batches, (QList<qsizetype> { 1, 1, 2999, 2000, 1 }));
    EXPECT_EQ(applier.names.at(1), QStringLiteral("early-0"));
    EXPECT_EQ(applier.names.last(), QStringLiteral("c-0"));
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: oltre 5000 foto in attesa — le foto passano comunque")));
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: 5000 foto liberate dall'attesa")));

    // Open: a large batch passes at once; arming again in this process holds nothing.
    gate->admit(photoRecords(10000, QStringLiteral("d-")), CloudDatabase::Scope::Private, applier);
    EXPECT_EQ(applier.batches.last(), 10000);
    gate->arm();
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::open);
    // The timeout after the gate opened says nothing.
    const QString before = log.text();
    // One second past the 45-second limit, counted from the first arm(). The empty block then
    // gives the utility queue a turn before the log is read.
    clock.advance(std::chrono::seconds(46));
    DispatchQueue::global(QoS::Utility).sync([] {});
    EXPECT_FALSE(log.text().mid(before.size()).contains(QStringLiteral("scaduto il tempo")));
}

TEST_F(LibraryBootstrapTest, TheFolderFetchReadsEveryPageThenReleasesThePhotos)
{
    seedFolders();
    test::LogCapture log;
    gate->arm();
    gate->admit(photoRecords(3, QStringLiteral("p-")), CloudDatabase::Scope::Private, applier);
    EXPECT_TRUE(applier.names.isEmpty());
    // Arming only queues the fetch; nothing is asked of the container until the task runs.
    ASSERT_EQ(tasks.size(), 1);
    runTasks();
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::open);
    // Five folders of the main zone in pages of two; none from the proxies zone.
    ASSERT_EQ(applier.names.size(), 8);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(applier.names.at(i).startsWith(TWAssetID::folderPrefix)) << i;
    EXPECT_EQ(applier.names.mid(5), (QStringList { QStringLiteral("p-0"), QStringLiteral("p-1"), QStringLiteral("p-2") }));
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: 5 cartelle da TarnwickLibrary")));
    EXPECT_FALSE(log.contains(QStringLiteral("cartelle da TarnwickLibrary-proxies")));
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: 5 cartelle ricevute, ora le foto…")));
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: 3 foto liberate dall'attesa")));
}

TEST_F(LibraryBootstrapTest, TheTimeoutOpensTheGateAndStatesAreSavedOnlyAfterTheRelease)
{
    ManualClock clock;
    test::LogCapture log;
    // Without automatic engines nothing syncs by itself: the events below are the only ones, in
    // the order the test gives them.
    auto controller = std::make_unique<SyncEngineController>(*store, library.get(), /*automaticEngines=*/false);
    controller->bootstrap = gate;
    controller->downstream = &applier;
    controller->start();
    gate->arm();
    ASSERT_EQ(gate->phase(), LibraryBootstrap::Phase::holding);

    // A token-advancing state arrives with held records: saving it now would skip them after a quit.
    CloudSyncEvent fetched(CloudSyncEvent::Kind::FetchedRecordZoneChanges);
    fetched.recordModifications = photoRecords(2, QStringLiteral("held-"));
    controller->handleEvent(fetched, *controller->engine(CloudDatabase::Scope::Private));
    CloudSyncEvent update(CloudSyncEvent::Kind::StateUpdate);
    update.stateSerialization.json = QByteArrayLiteral("{\"version\":1,\"after\":\"held\"}");
    controller->handleEvent(update, *controller->engine(CloudDatabase::Scope::Private));
    // Waits for writes already queued in the store, so that the missing state means it was held
    // back and not merely late.
    store->queue().sync([] {});
    EXPECT_FALSE(store->engineState());
    EXPECT_TRUE(applier.names.isEmpty());

    // 44 seconds must leave the gate closed and one more, 45 in all, opens it, which pins the
    // limit from both sides.
    clock.advance(std::chrono::seconds(44));
    DispatchQueue::global(QoS::Utility).sync([] {});
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::holding);
    clock.advance(std::chrono::seconds(1));
    // The gate opens first, then hands the held records on and saves the states.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        std::lock_guard lock(applier.mutex);
        return gate->phase() == LibraryBootstrap::Phase::open && applier.names.size() == 2;
    }));
    // A separate wait, because the state is saved after the records have been handed on and may
    // not be there yet when the first wait ends.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return store->engineState().has_value(); }));
    EXPECT_EQ(applier.names, (QStringList { QStringLiteral("held-0"), QStringLiteral("held-1") }));
    EXPECT_EQ(store->engineState(), update.stateSerialization.json);
    EXPECT_TRUE(log.contains(QStringLiteral("📁 bootstrap: scaduto il tempo (45s) — le foto passano comunque")));

    // The fetch that ends later finds the gate open and says nothing of it.
    runTasks();
    EXPECT_FALSE(log.contains(QStringLiteral("cartelle ricevute, ora le foto")));
    controller.reset();
}

TEST_F(LibraryBootstrapTest, AStateHeldBackIsNotSavedOnceTheEnginesStopped)
{
    ManualClock clock;
    auto controller = std::make_unique<SyncEngineController>(*store, library.get(), /*automaticEngines=*/false);
    controller->bootstrap = gate;
    controller->start();
    gate->arm();
    CloudSyncEvent update(CloudSyncEvent::Kind::StateUpdate);
    update.stateSerialization.json = QByteArrayLiteral("{\"version\":1,\"account\":\"old\"}");
    controller->handleEvent(update, *controller->engine(CloudDatabase::Scope::Private));
    // A sign-out stops the engines and empties the store.
    controller->stop();
    ASSERT_TRUE(store->resetAll());
    // Opens the gate by hand, with no records waiting, so that the held state is the only thing
    // the release could act on.
    gate->releaseHeld(QStringLiteral("test"));
    store->queue().sync([] {});
    EXPECT_FALSE(store->engineState()) << "the old account's state stays out of the emptied store";
    controller.reset();
}

TEST_F(LibraryBootstrapTest, OnlyAFirstSyncHoldsAndTheReplayRunsOnce)
{
    // A store that already holds the private engine's state never holds.
    ASSERT_TRUE(store->withLite<void>([](TWSyncStoreLite &lite) {
        return lite.setMetaValue(QByteArrayLiteral("{}"), SyncEngineController::privateStateKey);
    }));
    EXPECT_FALSE(gate->isFirstSync());
    gate->arm();
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::open);
    // An arm() that does not hold queues no folder fetch either.
    EXPECT_TRUE(tasks.isEmpty());

    test::LogCapture log;
    gate->replayFoldersOnce();
    EXPECT_EQ(tasks.size(), 1);
    // The flag is already set while the task still waits in the list, which is why the second call
    // adds nothing.
    EXPECT_TRUE(Defaults::shared().boolValue(LibraryBootstrap::replayDoneKey));
    gate->replayFoldersOnce();
    EXPECT_EQ(tasks.size(), 1) << "once per installation";
    runTasks();
    EXPECT_EQ(gate->phase(), LibraryBootstrap::Phase::open);

    // Clearing the flag leaves the null container as the only reason for the replay to do nothing.
    Defaults::shared().remove(LibraryBootstrap::replayDoneKey);
    gate->setContainer(nullptr);
    gate->replayFoldersOnce();
    EXPECT_TRUE(tasks.isEmpty()) << "no container yet: nothing";
}

} // namespace
