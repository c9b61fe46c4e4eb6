// The engine controller over the embedded library container: no container, start and stop, the
// saved state per engine, fetched records handed downstream, and sign-out or account switch,
// after which a stopped engine writes nothing into the emptied store.
#include "sync/SyncEngineController.h"

#include "librarykit/TWAssetID.h"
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
