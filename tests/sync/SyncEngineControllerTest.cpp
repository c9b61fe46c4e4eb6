// The engine controller over the embedded library container: no container, start and stop, the
// saved state per engine, fetched records handed downstream, sign-out or account switch, after
// which a stopped engine writes nothing into the emptied store, and a share zone Stop Sharing
// deleted, which nothing brings back.
#include "sync/SyncEngineController.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "sync/SyncStore.h"
#include "librarykit/ForwardingCloudDatabase.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace fq;
using Activity = SyncEngineController::Activity;

std::unique_ptr<CloudContainer> container(const QString &folder, const QString &user)
{
    CloudUserIdentity identity;
    identity.userRecordName = user;
    auto opened = EmbeddedCloudContainer::open(folder, libraryContainerIdentifier, identity);
    return opened ? std::move(*opened) : nullptr;
}

struct Downstream : SyncDownstreamApplying {
    void apply(const QList<CloudRecord> &records, CloudDatabase::Scope) override
    {
        for (const CloudRecord &record : records)
            applied.append(record.recordID().recordName);
    }
    void applyDeletions(const QList<CloudRecordID> &recordIDs, CloudDatabase::Scope) override { deletions += recordIDs.size(); }
    QStringList applied;
    qsizetype deletions = 0;
};

// A private database whose change feed waits until the test lets it answer: a server that
// takes its time with a request in flight.
class HeldDatabase final : public test::ForwardingCloudDatabase
{
public:
    using ForwardingCloudDatabase::ForwardingCloudDatabase;
    CloudResult<CloudDatabaseChanges> fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &since, int limit) override
    {
        {
            std::unique_lock lock(m_lock);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return ForwardingCloudDatabase::fetchDatabaseChanges(since, limit);
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void release()
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

class HeldContainer final : public CloudContainer
{
public:
    HeldContainer(CloudContainer &inner, CloudDatabase &privateDatabase)
        : m_inner(inner)
        , m_private(privateDatabase)
    { }
    QString containerIdentifier() const override { return m_inner.containerIdentifier(); }
    CloudUserIdentity currentUser() const override { return m_inner.currentUser(); }
    CloudAccountStatus accountStatus() override { return m_inner.accountStatus(); }
    CloudDatabase &privateCloudDatabase() override { return m_private; }
    CloudDatabase &sharedCloudDatabase() override { return m_inner.sharedCloudDatabase(); }
    CloudDatabase &publicCloudDatabase() override { return m_inner.publicCloudDatabase(); }
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override { return m_inner.fetchShareMetadata(url); }
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override { return m_inner.acceptShare(metadata); }

private:
    CloudContainer &m_inner;
    CloudDatabase &m_private;
};

class SyncEngineControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        alice = container(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("_alice"));
        ASSERT_TRUE(alice);
    }

    std::unique_ptr<SyncEngineController> controller(CloudContainer *library)
    {
        auto made = std::make_unique<SyncEngineController>(*store, library, /*automaticEngines=*/false);
        made->onActivityChanged = [this](const Activity &activity) { activities.append(activity); };
        return made;
    }

    std::optional<QByteArray> meta(const QString &key)
    {
        store->queue().sync([] {});
        const auto value = store->withLite<std::optional<QByteArray>>([&](TWSyncStoreLite &lite) { return lite.metaValue(key); });
        return value ? *value : std::nullopt;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> alice;
    QList<Activity> activities;
};

TEST_F(SyncEngineControllerTest, WithoutTheContainerEveryStartWaitsForAnAccount)
{
    auto sync = controller(nullptr);
    EXPECT_EQ(sync->accountStatus(), CloudAccountStatus::CouldNotDetermine);
    EXPECT_EQ(sync->start(), Activity::waitingForAccount());
    sync->fetchChanges();
    EXPECT_EQ(activities, QList<Activity>({ Activity::waitingForAccount(), Activity::waitingForAccount() }));
    EXPECT_FALSE(sync->engine(CloudDatabase::Scope::Private));
}

TEST_F(SyncEngineControllerTest, StartsOnceStopsOnceAndKeepsEachEnginesState)
{
    auto sync = controller(alice.get());
    sync->stop();
    EXPECT_TRUE(activities.isEmpty()) << "stopping a stopped controller says nothing";
    EXPECT_EQ(sync->start(), Activity::idle(std::nullopt));
    CloudSyncEngine *first = sync->engine(CloudDatabase::Scope::Private);
    ASSERT_TRUE(first);
    EXPECT_EQ(sync->start(), Activity::idle(std::nullopt));
    EXPECT_EQ(sync->engine(CloudDatabase::Scope::Private), first) << "made once";

    sync->fetchChanges();
    EXPECT_TRUE(meta(SyncEngineController::privateStateKey));
    EXPECT_TRUE(meta(SyncEngineController::sharedStateKey));
    ASSERT_FALSE(activities.isEmpty());
    EXPECT_EQ(activities.last().kind, Activity::Kind::Idle);
    EXPECT_TRUE(activities.last().lastSyncDate);

    // The shared engine's state never lands under the private key.
    CloudSyncEvent update(CloudSyncEvent::Kind::StateUpdate);
    update.stateSerialization.json = QByteArrayLiteral("{\"version\":1,\"marker\":1}");
    sync->handleEvent(update, *sync->engine(CloudDatabase::Scope::Shared));
    EXPECT_EQ(meta(SyncEngineController::sharedStateKey), update.stateSerialization.json);
    EXPECT_NE(meta(SyncEngineController::privateStateKey), update.stateSerialization.json);

    activities.clear();
    sync->stop();
    EXPECT_EQ(activities, QList<Activity>({ Activity::stopped() }));
    sync->stop();
    EXPECT_EQ(activities.size(), 1);

    // A restart resumes from the saved state; an unreadable one starts afresh.
    EXPECT_TRUE(sync->loadEngineState(SyncEngineController::privateStateKey));
    ASSERT_TRUE(store->withLite<void>([](TWSyncStoreLite &lite) {
        return lite.setMetaValue(QByteArrayLiteral("garbage"), SyncEngineController::privateStateKey);
    }));
    EXPECT_FALSE(sync->loadEngineState(SyncEngineController::privateStateKey));
}

TEST_F(SyncEngineControllerTest, StartsAtOnceFromManyThreadsMakeTheEnginesOnce)
{
    // Automatic engines fetch at once and report to the controller while it may still be starting.
    auto sync = std::make_unique<SyncEngineController>(*store, alice.get(), /*automaticEngines=*/true);
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&] { EXPECT_EQ(sync->start().kind, Activity::Kind::Idle); });
    for (std::thread &starter : starters)
        starter.join();
    CloudSyncEngine *made = sync->engine(CloudDatabase::Scope::Private);
    ASSERT_TRUE(made);
    EXPECT_EQ(sync->start().kind, Activity::Kind::Idle);
    EXPECT_EQ(sync->engine(CloudDatabase::Scope::Private), made);
    sync->stop();
}

// While the library does not answer (its connection is lost, or a send's saves went unanswered)
// no round is reported as in step with it, and no sync time is taken; a fetch it answers is.
TEST_F(SyncEngineControllerTest, ALibraryThatDoesNotAnswerIsNeverReportedInStep)
{
    auto sync = controller(alice.get());
    ASSERT_EQ(sync->start().kind, Activity::Kind::Idle);
    CloudSyncEngine &engine = *sync->engine(CloudDatabase::Scope::Private);
    activities.clear();

    CloudSyncEvent lost(CloudSyncEvent::Kind::ReachabilityChanged);
    lost.reachable = false;
    sync->handleEvent(lost, engine);
    ASSERT_FALSE(activities.isEmpty());
    EXPECT_EQ(activities.last(), Activity::unreachable());

    CloudSyncEvent sent(CloudSyncEvent::Kind::SentRecordZoneChanges);
    const CloudRecord folder(QStringLiteral("TWFolder"), CloudRecordID { QStringLiteral("folder-x"), CloudRecordZoneID { QStringLiteral("TarnwickLibrary") } });
    sent.failedRecordSaves.append({ folder, CloudError { CloudErrorCode::NetworkFailure, QStringLiteral("the server is away"), nullptr } });
    sync->handleEvent(sent, engine);
    sync->handleEvent(CloudSyncEvent(CloudSyncEvent::Kind::DidSendChanges), engine);
    EXPECT_EQ(activities.last(), Activity::unreachable()) << "a send nobody answered is not in step";

    sync->handleEvent(CloudSyncEvent(CloudSyncEvent::Kind::DidFetchChanges), engine);
    EXPECT_EQ(activities.last().kind, Activity::Kind::Idle);
    EXPECT_TRUE(activities.last().lastSyncDate);
    for (const Activity &activity : std::as_const(activities))
        EXPECT_TRUE(activity.kind != Activity::Kind::Idle || &activity == &activities.last()) << "synced only once answered";
}

TEST_F(SyncEngineControllerTest, FetchedRecordsGoDownstream)
{
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { CloudRecordZoneID { QStringLiteral("TarnwickLibrary") } } }, {}));
    const QUuid asset = QUuid::createUuid();
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { TWAssetID::assetRecordName(asset), CloudRecordZoneID { QStringLiteral("TarnwickLibrary") } });
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    Downstream applier;
    auto sync = controller(alice.get());
    sync->downstream = &applier;
    sync->start();
    sync->fetchChanges();
    EXPECT_EQ(applier.applied, QStringList({ TWAssetID::assetRecordName(asset) }));
}

TEST_F(SyncEngineControllerTest, AnotherAccountEmptiesTheStoreAndAStoppedEngineWritesNothingLater)
{
    // Alice's engines leave their state behind; Bob signs in on this computer.
    {
        auto before = controller(alice.get());
        before->start();
        before->fetchChanges();
    }
    ASSERT_TRUE(meta(SyncEngineController::privateStateKey));
    auto bob = container(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("_bob"));
    auto sync = controller(bob.get());
    int signedOut = 0;
    sync->onAccountSignedOut = [&] {
        ++signedOut;
        ASSERT_TRUE(store->resetAll());
    };
    sync->start();
    activities.clear();
    sync->fetchChanges();
    EXPECT_EQ(signedOut, 1);
    EXPECT_EQ(activities, QList<Activity>({ Activity::stopped(), Activity::waitingForAccount() })) << "before any fetch";
    EXPECT_FALSE(sync->engine(CloudDatabase::Scope::Private));
    EXPECT_FALSE(meta(SyncEngineController::privateStateKey)) << "nothing of the old account comes back";

    // A late report from an engine that is no longer current is ignored.
    CloudSyncEngine::Configuration configuration;
    configuration.container = alice.get();
    configuration.automaticallySync = false;
    CloudSyncEngine stale(configuration);
    CloudSyncEvent update(CloudSyncEvent::Kind::StateUpdate);
    update.stateSerialization = stale.state().serialization();
    sync->handleEvent(update, stale);
    EXPECT_FALSE(meta(SyncEngineController::privateStateKey));
}

// Two shared trees as the store holds them after Stop Sharing took "Trip" home: Trip back in the
// main zone, "Live" still shared; a photo in each.
struct TwoShares {
    using Change = CloudPendingRecordZoneChange;
    using ZoneChange = CloudPendingDatabaseChange;
    const QUuid trip = QUuid::createUuid();
    const QUuid live = QUuid::createUuid();
    const QUuid tripPhoto = QUuid::createUuid();
    const QUuid livePhoto = QUuid::createUuid();
    const CloudRecordZoneID tripShare { TWSchema::makeSharedZoneName(trip) };
    const CloudRecordZoneID liveShare { TWSchema::makeSharedZoneName(live) };
    const CloudRecordZoneID main = SyncEngineController::mainZoneID();

    bool write(SyncStore &store) const
    {
        const TWSyncStoreLite::FolderRow tripRow { trip, QStringLiteral("/photos/Trip"), QStringLiteral("disk/Trip"),
            QStringLiteral("disk"), TWSchema::mainZoneName };
        const TWSyncStoreLite::FolderRow liveRow { live, QStringLiteral("/photos/Live"), QStringLiteral("disk/Live"),
            QStringLiteral("disk"), liveShare.zoneName };
        for (const auto &[row, photo] : { std::pair { tripRow, tripPhoto }, std::pair { liveRow, livePhoto } }) {
            TWSyncStoreLite::AssetRow asset;
            asset.assetID = photo;
            asset.folderID = row.folderID;
            asset.rootPath = row.macPath;
            asset.relativePath = QStringLiteral("IMG_1.jpg");
            ScanDelta delta;
            delta.folder = row;
            delta.folderIsNew = true;
            if (!store.persistScanDelta(delta) || !store.upsertAsset(asset))
                return false;
        }
        return true;
    }
    static Change save(const QString &name, const CloudRecordZoneID &zone) { return { Change::Kind::SaveRecord, { name, zone } }; }
};

// The engines left their state while Trip was shared, with saves on their way to its zone and its
// creation; Stop Sharing then took Trip home and deleted the zone. The next engines never make the
// zone again: each save goes where its record lives now, and a deletion stays harmless.
TEST_F(SyncEngineControllerTest, EnginesStartedAfterStopSharingSendTheSharesSavesHome)
{
    const TwoShares shares;
    ASSERT_TRUE(shares.write(*store));
    CloudSyncEngineState kept;
    kept.add(QList<TwoShares::ZoneChange> { { TwoShares::ZoneChange::Kind::SaveZone, shares.tripShare },
        { TwoShares::ZoneChange::Kind::SaveZone, shares.liveShare } });
    const TwoShares::Change gone { TwoShares::Change::Kind::DeleteRecord, { TWAssetID::assetRecordName(QUuid::createUuid()), shares.tripShare } };
    kept.add(QList<TwoShares::Change> { TwoShares::save(TWAssetID::assetRecordName(shares.tripPhoto), shares.tripShare),
        TwoShares::save(TWAssetID::proxyRecordName(shares.tripPhoto), shares.tripShare),
        TwoShares::save(TWAssetID::folderRecordName(shares.trip), shares.tripShare), gone,
        TwoShares::save(TWAssetID::assetRecordName(shares.livePhoto), shares.liveShare) });
    auto sync = controller(alice.get());
    sync->saveEngineState(kept.serialization(), SyncEngineController::privateStateKey);
    store->queue().sync([] {});

    sync->start();
    CloudSyncEngine *engine = sync->engine(CloudDatabase::Scope::Private);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->state().pendingDatabaseChanges(), QList<TwoShares::ZoneChange>({ { TwoShares::ZoneChange::Kind::SaveZone, shares.liveShare } }));
    EXPECT_EQ(engine->state().pendingRecordZoneChanges(), QList<TwoShares::Change>({ gone,
        TwoShares::save(TWAssetID::assetRecordName(shares.livePhoto), shares.liveShare),
        TwoShares::save(TWAssetID::assetRecordName(shares.tripPhoto), shares.main),
        TwoShares::save(TWAssetID::proxyRecordName(shares.tripPhoto), SyncEngineController::proxiesZoneID(shares.main)),
        TwoShares::save(TWAssetID::folderRecordName(shares.trip), shares.main) }));
}

// A save on its way when Stop Sharing deleted the share's zone finds it gone: the save goes home and
// the zone is not made again. A zone missing under a share still on is made again.
TEST_F(SyncEngineControllerTest, ASaveThatFindsAWithdrawnShareZoneGoneGoesHome)
{
    const TwoShares shares;
    ASSERT_TRUE(shares.write(*store));
    auto sync = controller(alice.get());
    sync->start();
    CloudSyncEngine *engine = sync->engine(CloudDatabase::Scope::Private);
    ASSERT_TRUE(engine);
    CloudSyncEvent sent(CloudSyncEvent::Kind::SentRecordZoneChanges);
    for (const auto &[photo, zone] : { std::pair { shares.tripPhoto, shares.tripShare }, std::pair { shares.livePhoto, shares.liveShare } }) {
        const CloudRecord record(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(photo), zone });
        sent.failedRecordSaves.append({ record, CloudError { CloudErrorCode::ZoneNotFound, QStringLiteral("no zone"), nullptr } });
    }
    sync->handleEvent(sent, *engine);
    EXPECT_EQ(engine->state().pendingDatabaseChanges(), QList<TwoShares::ZoneChange>({
        { TwoShares::ZoneChange::Kind::SaveZone, shares.main }, { TwoShares::ZoneChange::Kind::SaveZone, shares.liveShare } }));
    EXPECT_EQ(engine->state().pendingRecordZoneChanges(), QList<TwoShares::Change>({
        TwoShares::save(TWAssetID::assetRecordName(shares.tripPhoto), shares.main),
        TwoShares::save(TWAssetID::assetRecordName(shares.livePhoto), shares.liveShare) }));

    // Routed there before the engines learnt the share stopped, a save makes no zone either.
    sync->setSharedZoneFolders({ { shares.trip, shares.tripShare.zoneName } });
    sync->stop();
    sync->start();
    engine = sync->engine(CloudDatabase::Scope::Private);
    sync->queueAssetSave(shares.tripPhoto, shares.trip);
    EXPECT_FALSE(engine->state().pendingDatabaseChanges().contains({ TwoShares::ZoneChange::Kind::SaveZone, shares.tripShare }));
}

// A zone migration takes the changes queued for the zones on the move off the engines, the zone's
// creation among them, also from the state the next engines start from; its saves go again when
// they start, each to the zone its record lives in after the move (Stop Sharing here).
TEST_F(SyncEngineControllerTest, AZoneMigrationTakesItsZonesChangesOffAndSendsTheSavesWhereTheyLiveAfter)
{
    const TwoShares shares;
    ASSERT_TRUE(shares.write(*store));
    auto sync = controller(alice.get());
    sync->setSharedZoneFolders({ { shares.trip, shares.tripShare.zoneName } });
    sync->start();
    CloudSyncEngine *engine = sync->engine(CloudDatabase::Scope::Private);
    ASSERT_TRUE(engine);
    sync->queueFolderSave(shares.trip);
    sync->queueAssetSave(shares.tripPhoto, shares.trip);
    engine->flush();
    const auto before = sync->loadEngineState(SyncEngineController::privateStateKey);
    ASSERT_TRUE(before);
    ASSERT_TRUE(CloudSyncEngineState::fromSerialization(*before)->hasPendingChanges()) << "the state went to the store";

    sync->dropZoneChanges(shares.tripShare);
    EXPECT_FALSE(engine->state().hasPendingChanges());
    store->queue().sync([] {});
    const auto after = sync->loadEngineState(SyncEngineController::privateStateKey);
    ASSERT_TRUE(after);
    EXPECT_FALSE(CloudSyncEngineState::fromSerialization(*after)->hasPendingChanges());

    sync->stop();
    sync->setSharedZoneFolders({});
    sync->start();
    engine = sync->engine(CloudDatabase::Scope::Private);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->state().pendingRecordZoneChanges(), QList<TwoShares::Change>({
        TwoShares::save(TWAssetID::folderRecordName(shares.trip), shares.main),
        TwoShares::save(TWAssetID::assetRecordName(shares.tripPhoto), shares.main) }));
    EXPECT_FALSE(engine->state().pendingDatabaseChanges().contains({ TwoShares::ZoneChange::Kind::SaveZone, shares.tripShare }));
}

} // namespace

// Stopping never waits for a request in flight: the window that switched sync off stays responsive
// while the engines end in the background.
TEST_F(SyncEngineControllerTest, StoppingReturnsWhileARequestIsInFlight)
{
    HeldDatabase held(alice->privateCloudDatabase());
    HeldContainer library(*alice, held);
    auto sync = controller(&library);
    ASSERT_EQ(sync->start(), Activity::idle(std::nullopt));
    std::thread fetching([&] { sync->fetchChanges(); });
    held.waitUntilEntered();
    std::atomic<bool> released = false;
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        released = true;
        held.release();
    });
    sync->stop();
    EXPECT_FALSE(released.load()) << "stop waited for the server";
    EXPECT_FALSE(sync->engine(CloudDatabase::Scope::Private));
    server.join();
    fetching.join();
    sync.reset();
}
