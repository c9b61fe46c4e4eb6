// The sync engine on every backend: its saved state, the order and limits of what it sends, what
// stays pending after which failure, conflicts, missing and user-deleted zones, echoes of its own
// saves, account changes, automatic sends and fetches, a dropped engine and serial events.
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudSyncEngine.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/dispatch/Clock.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace fq;
using Kind = CloudSyncEvent::Kind;
using Code = CloudErrorCode;

// Runs one set of sync engine tests over an embedded and a PostgreSQL container, chosen by the
// test parameter. A test queues pending changes in the engine's state, has it send or fetch, and
// checks what a recording delegate heard; the same delegate builds the records for each batch. A
// wrapping container can put failures, a deaf push signal or an unreadable account between engine
// and backend. A manual clock carries automatic engines over their pauses, while flush and an
// event-loop wait let their work finish before it is checked. Engines hold plain pointers to
// container and delegate, so both must outlive them.
const QString engineContainerID = QStringLiteral("iCloud.com.fenquill.library");
const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };

using Opener = std::function<std::unique_ptr<CloudContainer>(const QString &folder, const QString &user)>;
// Opening the same folder again for the same user gives a second container over the same library,
// which is how the tests play another computer. A null result means that opening failed.
struct EngineBackend {
    const char *name;
    Opener open;
    bool needsServer = false;
};

// Puts the record in the shared test zone; tests that need another zone build the change by hand.
CloudPendingRecordZoneChange saveOf(const QString &name)
{
    return { CloudPendingRecordZoneChange::Kind::SaveRecord, CloudRecordID { name, zone } };
}

CloudPendingRecordZoneChange deletionOf(const QString &name)
{
    return { CloudPendingRecordZoneChange::Kind::DeleteRecord, CloudRecordID { name, zone } };
}

// Hears every event and builds records from what the test put in `values`.
class Recorder : public CloudSyncEngineDelegate
{
public:
    void handleEvent(const CloudSyncEvent &event, CloudSyncEngine &engine) override
    {
        // Counts the calls now inside the handler. If a second event arrived while one was still
        // being handled, this would be 2 and the test would fail, whichever threads the two came
        // on.
        const int inside = ++m_inside;
        EXPECT_EQ(inside, 1) << "events of one engine come one at a time";
        {
            // The lock covers the append alone. It is not recursive, so a hook that called of() or
            // count() while it was held would deadlock.
            std::lock_guard lock(m_lock);
            events.append(event);
        }
        if (onEvent)
            onEvent(event, engine);
        --m_inside;
    }

    std::optional<CloudRecordZoneChangeBatch> nextRecordZoneChangeBatch(const CloudSendChangesContext &context, CloudSyncEngine &) override
    {
        // Counts requests that yield no batch too, so a send that keeps asking without progress
        // shows up.
        ++batchesAsked;
        return CloudRecordZoneChangeBatch::make(context.pendingChanges, [&](const CloudRecordID &id) -> std::optional<CloudRecord> {
            // A name without a value stands for a record the app cannot build: its save is left
            // out of the batch and stays pending.
            if (!values.contains(id.recordName))
                return std::nullopt;
            // A record based on the server's copy is accepted as a change to it. One made from
            // scratch conflicts when the server already holds that name.
            CloudRecord record = bases.value(id.recordName, CloudRecord(QStringLiteral("TWAsset"), id));
            record.setValue(QStringLiteral("rating"), CloudValue::integer(values.value(id.recordName)));
            return record;
        });
    }

    // Returns copies taken under the lock, so a caller can go through them while an automatic
    // engine keeps adding events.
    QList<CloudSyncEvent> of(Kind kind) const
    {
        std::lock_guard lock(m_lock);
        QList<CloudSyncEvent> found;
        for (const CloudSyncEvent &event : events) {
            if (event.kind == kind)
                found.append(event);
        }
        return found;
    }
    // The newest state the engine handed out, as an app would have stored it; nothing when no
    // update was heard. Giving it to a new engine plays a restart of the app.
    std::optional<CloudSyncEngineState::Serialization> lastState() const
    {
        const auto updates = of(Kind::StateUpdate);
        return updates.isEmpty() ? std::nullopt : std::optional(updates.last().stateSerialization);
    }
    // Lists names in the order they were fetched. A record fetched twice appears twice.
    QStringList fetchedNames() const
    {
        QStringList names;
        for (const CloudSyncEvent &event : of(Kind::FetchedRecordZoneChanges)) {
            for (const CloudRecord &record : event.recordModifications)
                names.append(record.recordID().recordName);
        }
        return names;
    }

    // Tests touch this list directly only with engines that do not sync by themselves. With an
    // automatic engine go through of() or count(), which take the lock.
    QList<CloudSyncEvent> events;
    // The rating each record is built with, by record name.
    QHash<QString, int> values;
    QHash<QString, CloudRecord> bases; // stored copies to save over
    // Runs inside handleEvent, so it sees the engine's state as it is during the event, and what
    // it adds is queued from within the event.
    std::function<void(const CloudSyncEvent &, CloudSyncEngine &)> onEvent;
    int batchesAsked = 0;

    qsizetype count() const
    {
        std::lock_guard lock(m_lock);
        return events.size();
    }

private:
    // Atomic because two threads entering at once is the very case it has to catch.
    std::atomic<int> m_inside { 0 };
    mutable std::mutex m_lock; // automatic engines report on their own thread
};

// A container whose private database fails the saves of chosen records with chosen codes.
class FaultyDatabase : public CloudDatabase
{
public:
    explicit FaultyDatabase(CloudDatabase &inner)
        : m_inner(inner)
    { }
    Scope scope() const override { return m_inner.scope(); }
    CloudResult<CloudModifyZonesResult> modifyRecordZones(const QList<CloudRecordZone> &s, const QList<CloudRecordZoneID> &d) override
    {
        if (zonesFail)
            return cloudFailure(*zonesFail, QStringLiteral("injected"));
        return m_inner.modifyRecordZones(s, d);
    }
    CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &ids) override { return m_inner.fetchRecordZones(ids); }
    CloudResult<QList<CloudRecordZone>> allRecordZones() override { return m_inner.allRecordZones(); }
    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &ids) override { return m_inner.fetchRecords(ids); }
    CloudResult<CloudModifyRecordsResult> modifyRecords(
        const QList<CloudRecord> &saving, const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically) override
    {
        // Fails before the inner database sees the request, so nothing of it is stored or deleted.
        if (wholeRequestFails)
            return cloudFailure(*wholeRequestFails, QStringLiteral("injected"));
        QList<CloudRecord> passing;
        // Records chosen to fail are held back from the inner database, so the server holds no
        // copy of them. With "bad" set to fail, a request for bad and good stores good alone.
        for (const CloudRecord &record : saving) {
            if (!failures.contains(record.recordID().recordName))
                passing.append(record);
        }
        // `atomically` covers just the records passed on, so an injected failure does not undo the
        // others.
        auto result = m_inner.modifyRecords(passing, deleting, policy, atomically);
        // When the inner request fails as a whole there are no per-record results to add to, and
        // its own error goes on to the engine.
        if (!result)
            return result;
        // The injected failures are put after the real results, so results need not come in the
        // order of the request: bad and good come back as good, bad.
        for (const CloudRecord &record : saving) {
            if (failures.contains(record.recordID().recordName))
                result->saveResults.append({ record.recordID(), cloudFailure(failures.value(record.recordID().recordName), QStringLiteral("injected")) });
        }
        return result;
    }
    CloudResult<CloudDatabaseChanges> fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &since, int limit) override
    {
        // Counts down one for each request for database changes; zone fetches are not affected.
        // Setting it to 0 brings the server back at once.
        if (fetchesFailing > 0) {
            --fetchesFailing;
            return cloudFailure(Code::NetworkFailure, QStringLiteral("injected"));
        }
        return m_inner.fetchDatabaseChanges(since, limit);
    }
    CloudResult<CloudZoneChanges> fetchZoneChanges(
        const CloudRecordZoneID &id, const std::optional<CloudServerChangeToken> &since, int limit) override
    {
        return m_inner.fetchZoneChanges(id, since, limit);
    }

    // Keyed by the record name alone, so the zone makes no difference.
    QHash<QString, Code> failures;
    std::optional<Code> wholeRequestFails;
    // Reaches zone changes only, while `wholeRequestFails` reaches record changes only, so a test
    // can break either half of a send.
    std::optional<Code> zonesFail;
    // Atomic because a test changes it while an automatic engine may be fetching on its own
    // thread.
    std::atomic<int> fetchesFailing { 0 };

private:
    CloudDatabase &m_inner;
};

// Puts the faulty database in front of the private one. The shared and public databases and the
// share calls go straight to the inner container.
class FaultyContainer : public CloudContainer
{
public:
    explicit FaultyContainer(std::unique_ptr<CloudContainer> inner)
        : m_inner(std::move(inner))
        , database(m_inner->privateCloudDatabase())
    { }
    QString containerIdentifier() const override { return m_inner->containerIdentifier(); }
    CloudUserIdentity currentUser() const override { return m_inner->currentUser(); }
    CloudAccountStatus accountStatus() override
    {
        // Loaded once: a test may clear the status between a check and a second read, and the
        // dereference would then find nothing.
        const std::optional<CloudAccountStatus> set = status.load();
        return set ? *set : m_inner->accountStatus();
    }
    CloudDatabase &privateCloudDatabase() override { return database; }
    CloudDatabase &sharedCloudDatabase() override { return m_inner->sharedCloudDatabase(); }
    CloudDatabase &publicCloudDatabase() override { return m_inner->publicCloudDatabase(); }
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &url) override { return m_inner->fetchShareMetadata(url); }
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &metadata) override { return m_inner->acceptShare(metadata); }
    std::unique_ptr<CloudChangeSignal> watchChanges() override
    {
        // Read when the engine asks for its signal, so `deaf` must be set before the engine is
        // made. The plain base signal stands in for one that hears nothing.
        return deaf ? std::make_unique<CloudChangeSignal>() : m_inner->watchChanges();
    }

private:
    // Must stay declared before `database`, whose initialiser calls through it. Members are made
    // in declaration order and destroyed in reverse, so the database's reference is valid for as
    // long as the database lives.
    std::unique_ptr<CloudContainer> m_inner;

public:
    FaultyDatabase database;
    bool deaf = false; // the push signal hears nothing, as over a connection that died unnoticed
    std::atomic<std::optional<CloudAccountStatus>> status; // the account as the store reads it, when set
};

// Gives each test a folder of its own and `mac`, the first computer of the user _alice, with the
// test zone already made. Other computers come from calling open() again.
class CloudSyncEngineTest : public ::testing::TestWithParam<EngineBackend>
{
protected:
    void SetUp() override
    {
        if (GetParam().needsServer)
            FQ_REQUIRE_POSTGRES();
        mac = open(QStringLiteral("_alice"));
        ASSERT_TRUE(mac);
        // Without the zone each save would fail with ZoneNotFound, as the test of missing zones
        // shows.
        ASSERT_TRUE(mac->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));
    }

    std::unique_ptr<CloudContainer> open(const QString &user) { return GetParam().open(m_dir.path(), user); }

    // Without a state the engine starts as on a first launch. Without `automatic` it sends and
    // fetches when the test asks, which lets most tests do without a clock.
    std::unique_ptr<CloudSyncEngine> engine(CloudContainer &container, Recorder &delegate,
        std::optional<CloudSyncEngineState::Serialization> state = std::nullopt, bool automatic = false)
    {
        CloudSyncEngine::Configuration configuration;
        configuration.container = &container;
        configuration.delegate = &delegate;
        configuration.stateSerialization = std::move(state);
        configuration.automaticallySync = automatic;
        // Small pages, so a handful of changes already takes a fetch through more than one.
        configuration.fetchPageSize = 3;
        return std::make_unique<CloudSyncEngine>(configuration);
    }

    // An automatic engine over the container, deaf to pushes, once its first fetches are done; the
    // delegate builds a record named `name`.
    std::unique_ptr<CloudSyncEngine> settledAutomaticEngine(FaultyContainer &faulty, Recorder &delegate, const QString &name)
    {
        // Filled in before the engine exists, since its thread may ask the delegate for records
        // from then on.
        delegate.values.insert(name, 1);
        faulty.deaf = true;
        auto sync = engine(faulty, delegate, std::nullopt, true);
        // One fetch is made at the start and one when the signal begins to listen. Both must be
        // over: an answered fetch sends held-back changes at once, which would upset a test that
        // counts sends. EXPECT is used because ASSERT cannot return from a function that gives
        // back a value.
        EXPECT_TRUE(waitFor([&] { return delegate.of(Kind::DidFetchChanges).size() >= 2; })) << "the first fetches";
        sync->flush();
        return sync;
    }

    // Runs the event loop until the condition holds, or ten seconds passed.
    static bool waitFor(const std::function<bool()> &condition)
    {
        // Measures real time, which a ManualClock does not move. The push signal works through the
        // main thread's events, so they are processed here instead of just sleeping.
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Asks once more, so a condition met during the last round of events still counts.
        return condition();
    }

    // Declared before `mac`, so the container is closed before its folder is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<CloudContainer> mac;
};

TEST_P(CloudSyncEngineTest, PendingChangesTokensAndAccountSurviveTheSavedState)
{
    Recorder first;
    auto one = engine(*mac, first);
    // From r1, r2, r3, adding r1 again moves nothing, and deleting r2 takes out its save and goes
    // to the end: r1, r3, delete r2.
    one->state().add({ saveOf(QStringLiteral("r1")), saveOf(QStringLiteral("r2")), saveOf(QStringLiteral("r3")) });
    one->state().add({ saveOf(QStringLiteral("r1")) });
    one->state().add({ deletionOf(QStringLiteral("r2")) });
    one->state().add({ CloudPendingDatabaseChange { CloudPendingDatabaseChange::Kind::SaveZone, CloudRecordZoneID { QStringLiteral("Other") } } });
    // Waits until the state update carrying the added changes has reached the delegate;
    // lastState() below depends on it.
    one->flush();
    const QList<CloudPendingRecordZoneChange> expected { saveOf(QStringLiteral("r1")), saveOf(QStringLiteral("r3")), deletionOf(QStringLiteral("r2")) };
    EXPECT_EQ(one->state().pendingRecordZoneChanges(), expected) << "re-added keeps its place; a deletion replaces the save";
    ASSERT_TRUE(first.lastState()) << "added changes reach the saved state";

    Recorder second;
    auto two = engine(*mac, second, first.lastState());
    EXPECT_EQ(two->state().pendingRecordZoneChanges(), expected);
    EXPECT_EQ(two->state().pendingDatabaseChanges().size(), 1);

    // Tokens: a record saved elsewhere is fetched once; an engine from the state after it finds
    // nothing new, and no account change either.
    auto other = open(QStringLiteral("_alice"));
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("x1"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    std::optional<CloudSyncEngineState::Serialization> duringHandler;
    // Takes the state while the page is still being handled, as an app does that saves in the
    // middle of its work and then dies.
    second.onEvent = [&](const CloudSyncEvent &event, CloudSyncEngine &engine) {
        if (event.kind == Kind::FetchedRecordZoneChanges)
            duringHandler = engine.state().serialization();
    };
    ASSERT_TRUE(two->fetchChanges());
    EXPECT_EQ(second.fetchedNames(), QStringList({ QStringLiteral("x1") }));
    // The first engine neither fetched nor sent, so the saved state names no user and this first
    // request reports a sign-in.
    ASSERT_EQ(second.of(Kind::AccountChange).size(), 1);
    EXPECT_EQ(second.of(Kind::AccountChange).first().accountChangeType, CloudSyncEvent::AccountChangeType::SignIn);
    for (int i = 0; i + 1 < second.events.size(); ++i) {
        if (second.events[i].kind == Kind::FetchedRecordZoneChanges) {
            EXPECT_EQ(second.events[i + 1].kind, Kind::StateUpdate) << "the token moves right after the handler";
        }
    }

    Recorder third;
    // This state was saved after the page, so it holds both the moved token and the user: no
    // record comes again and no sign-in is reported, while the pending changes are still there.
    auto three = engine(*mac, third, second.lastState());
    ASSERT_TRUE(three->fetchChanges());
    EXPECT_TRUE(third.fetchedNames().isEmpty());
    EXPECT_TRUE(third.of(Kind::AccountChange).isEmpty());
    EXPECT_EQ(three->state().pendingRecordZoneChanges(), expected);

    // A state saved while the handler ran has not passed the page: nothing is lost by a crash.
    Recorder crashed;
    auto four = engine(*mac, crashed, duringHandler);
    ASSERT_TRUE(four->fetchChanges());
    EXPECT_EQ(crashed.fetchedNames(), QStringList({ QStringLiteral("x1") }));

    // Text that is no state starts afresh.
    Recorder fresh;
    auto five = engine(*mac, fresh, CloudSyncEngineState::Serialization { QByteArrayLiteral("{not json") });
    EXPECT_TRUE(five->state().pendingRecordZoneChanges().isEmpty());
    // Being valid JSON is not enough: an array at the top is no state either.
    EXPECT_FALSE(CloudSyncEngineState::fromSerialization({ QByteArrayLiteral("[]") }));
}

TEST_P(CloudSyncEngineTest, ZonesGoFirstThenBatchesOfAtMostFourHundred)
{
    Recorder delegate;
    auto sync = engine(*mac, delegate);
    const CloudRecordZoneID other { QStringLiteral("Other") };
    // 450 saves make one full batch of 400 and one of 50. They go into a zone that does not exist
    // yet.
    QList<CloudPendingRecordZoneChange> changes;
    for (int i = 0; i < 450; ++i) {
        const QString name = QStringLiteral("a%1").arg(i);
        changes.append({ CloudPendingRecordZoneChange::Kind::SaveRecord, CloudRecordID { name, other } });
        delegate.values.insert(name, i % 5);
    }
    sync->state().add(changes);
    // Queued after the records on purpose. The saves can only succeed if the engine sends zone
    // changes before record changes, whatever the order they were added in.
    sync->state().add({ CloudPendingDatabaseChange { CloudPendingDatabaseChange::Kind::SaveZone, other } });
    ASSERT_TRUE(sync->sendChanges());

    QList<Kind> kinds;
    // State updates come in between, and the first request reports the account. Neither belongs to
    // the order checked here, so both are left out.
    for (const CloudSyncEvent &event : delegate.events) {
        if (event.kind != Kind::StateUpdate && event.kind != Kind::AccountChange)
            kinds.append(event.kind);
    }
    EXPECT_EQ(kinds, QList<Kind>({ Kind::WillSendChanges, Kind::SentDatabaseChanges, Kind::SentRecordZoneChanges,
                         Kind::SentRecordZoneChanges, Kind::DidSendChanges }));
    const auto sent = delegate.of(Kind::SentRecordZoneChanges);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].savedRecords.size(), 400);
    EXPECT_EQ(sent[1].savedRecords.size(), 50);
    EXPECT_TRUE(sent[1].failedRecordSaves.isEmpty());
    EXPECT_FALSE(sync->state().hasPendingChanges());
    EXPECT_FALSE(sync->retryAfter());
}

TEST_P(CloudSyncEngineTest, ASaveTheProviderCannotBuildStaysAndTheSendEnds)
{
    Recorder delegate;
    auto sync = engine(*mac, delegate);
    delegate.values.insert(QStringLiteral("r1"), 1);
    // r2 has no value, so the delegate cannot build it. The first batch carries r1 alone; a second
    // request finds nothing to send, and the engine must stop there instead of asking for r2 for
    // ever.
    sync->state().add({ saveOf(QStringLiteral("r1")), saveOf(QStringLiteral("r2")) });
    ASSERT_TRUE(sync->sendChanges());
    EXPECT_EQ(sync->state().pendingRecordZoneChanges(), QList<CloudPendingRecordZoneChange>({ saveOf(QStringLiteral("r2")) }));
    EXPECT_LE(delegate.batchesAsked, 2) << "no progress ends the send";
    ASSERT_EQ(delegate.of(Kind::SentRecordZoneChanges).size(), 1);
    EXPECT_EQ(delegate.of(Kind::SentRecordZoneChanges).first().savedRecords.size(), 1);
}

TEST_P(CloudSyncEngineTest, TransientFailuresStayPendingWithAPauseOthersLeaveBeforeTheEvent)
{
    // `stays` tells whether waiting can help. With a lost network, a busy or a full server the
    // same save may pass later, so it is kept; a refused or invalid one would fail again in the
    // same way.
    const struct {
        Code code;
        bool stays;
    } cases[] = { { Code::NetworkUnavailable, true }, { Code::NetworkFailure, true }, { Code::ServiceUnavailable, true },
        { Code::RequestRateLimited, true }, { Code::ZoneBusy, true }, { Code::QuotaExceeded, true },
        { Code::PermissionFailure, false }, { Code::InvalidArguments, false }, { Code::LimitExceeded, false } };
    for (const auto &test : cases) {
        SCOPED_TRACE(static_cast<int>(test.code));
        // Names of their own: the records of earlier rounds are on the server.
        const QString bad = QStringLiteral("bad%1").arg(static_cast<int>(test.code));
        const QString good = QStringLiteral("good%1").arg(static_cast<int>(test.code));
        FaultyContainer faulty(open(QStringLiteral("_alice")));
        faulty.database.failures.insert(bad, test.code);
        Recorder delegate;
        delegate.values.insert(bad, 1);
        delegate.values.insert(good, 2);
        // Optional, so an event that never came differs from one that found the change gone: an
        // empty value equals neither true nor false.
        std::optional<bool> pendingDuringEvent;
        // Looks from inside the event. A change that will not be retried must have left the list
        // by then, so that a delegate can queue a mended save without having it removed
        // afterwards.
        delegate.onEvent = [&](const CloudSyncEvent &event, CloudSyncEngine &engine) {
            if (event.kind == Kind::SentRecordZoneChanges)
                pendingDuringEvent = engine.state().pendingRecordZoneChanges().contains(saveOf(bad));
        };
        auto sync = engine(faulty, delegate);
        sync->state().add({ saveOf(bad), saveOf(good) });
        // The send counts as done although one record failed; such failures are told per record in
        // the event.
        ASSERT_TRUE(sync->sendChanges());
        const auto sent = delegate.of(Kind::SentRecordZoneChanges);
        ASSERT_EQ(sent.size(), 1);
        ASSERT_EQ(sent[0].failedRecordSaves.size(), 1);
        EXPECT_EQ(sent[0].failedRecordSaves[0].error.code, test.code);
        EXPECT_EQ(sent[0].failedRecordSaves[0].record.recordID().recordName, bad) << "the record as sent";
        EXPECT_EQ(pendingDuringEvent, test.stays);
        EXPECT_EQ(sync->state().pendingRecordZoneChanges().contains(saveOf(bad)), test.stays);
        // The good save went through in the same request, so the failure of one record does not
        // hold back its neighbour.
        EXPECT_FALSE(sync->state().pendingRecordZoneChanges().contains(saveOf(good)));
        EXPECT_EQ(sync->retryAfter().has_value(), test.stays);
    }

    // A request that fails whole on the network keeps everything and pauses longer each time.
    FaultyContainer offline(open(QStringLiteral("_alice")));
    offline.database.wholeRequestFails = Code::NetworkFailure;
    Recorder delegate;
    delegate.values.insert(QStringLiteral("r1"), 1);
    auto sync = engine(offline, delegate);
    sync->state().add({ saveOf(QStringLiteral("r1")) });
    ASSERT_TRUE(sync->sendChanges()) << "per item, as the event tells";
    const auto firstPause = sync->retryAfter();
    // A send asked for by hand goes at once and does not wait for the pause, so this is a second
    // failure in a row.
    ASSERT_TRUE(sync->sendChanges());
    ASSERT_TRUE(firstPause && sync->retryAfter());
    EXPECT_GT(*sync->retryAfter(), *firstPause);
    EXPECT_EQ(sync->state().pendingRecordZoneChanges().size(), 1);
    // With the network back, the next send must both empty the list and clear the pause.
    offline.database.wholeRequestFails.reset();
    ASSERT_TRUE(sync->sendChanges());
    EXPECT_FALSE(sync->state().hasPendingChanges());
    EXPECT_FALSE(sync->retryAfter()) << "a clean send ends the pause";
}

TEST_P(CloudSyncEngineTest, ASaveOverAChangedRecordFailsWithTheServersCopy)
{
    Recorder here;
    auto mine = engine(*mac, here);
    here.values.insert(QStringLiteral("r1"), 1);
    mine->state().add({ saveOf(QStringLiteral("r1")) });
    ASSERT_TRUE(mine->sendChanges());

    auto elsewhere = open(QStringLiteral("_alice"));
    Recorder there;
    auto theirs = engine(*elsewhere, there);
    // This computer has not fetched r1, so its delegate builds the record from scratch. The server
    // already holds one with rating 1, and the save must conflict rather than replace it.
    there.values.insert(QStringLiteral("r1"), 4);
    // The delegate queues the save again over the server's copy, from inside the event.
    there.onEvent = [&](const CloudSyncEvent &event, CloudSyncEngine &engine) {
        // Events that are not about sent records have an empty list here, so the hook needs no
        // check of the kind.
        for (const CloudFailedRecordSave &failed : event.failedRecordSaves) {
            if (failed.error.code == Code::ServerRecordChanged && failed.error.serverRecord) {
                // The copy that came with the error becomes the base of the next save, which then
                // carries rating 4 over the server's current version.
                there.bases.insert(failed.record.recordID().recordName, *failed.error.serverRecord);
                engine.state().add({ saveOf(failed.record.recordID().recordName) });
            }
        }
    };
    theirs->state().add({ saveOf(QStringLiteral("r1")) });
    ASSERT_TRUE(theirs->sendChanges());
    const auto sent = there.of(Kind::SentRecordZoneChanges);
    ASSERT_GE(sent.size(), 1);
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 1);
    const CloudError &error = sent[0].failedRecordSaves[0].error;
    EXPECT_EQ(error.code, Code::ServerRecordChanged);
    ASSERT_TRUE(error.serverRecord);
    EXPECT_EQ(error.serverRecord->value(QStringLiteral("rating"))->toInt64(), 1);
    // The failed save leaves the list before the event, so the one queued in the handler survives.
    // Were it removed after the event, the handler's save would go with it.
    EXPECT_TRUE(theirs->state().pendingRecordZoneChanges().contains(saveOf(QStringLiteral("r1"))));
    ASSERT_TRUE(theirs->sendChanges());
    EXPECT_FALSE(theirs->state().hasPendingChanges());
    const auto stored = mac->privateCloudDatabase().fetchRecord(CloudRecordID { QStringLiteral("r1"), zone });
    ASSERT_TRUE(stored);
    // Read through the first computer's container, so this is what the library stores and not what
    // the second engine believes.
    EXPECT_EQ(stored->value(QStringLiteral("rating"))->toInt64(), 4);
}

TEST_P(CloudSyncEngineTest, AMissingZoneAndAZoneTheUserDeletedUntilItIsMadeAgain)
{
    Recorder delegate;
    auto sync = engine(*mac, delegate);
    const CloudRecordZoneID nowhere { QStringLiteral("Nowhere") };
    delegate.values.insert(QStringLiteral("n1"), 1);
    delegate.values.insert(QStringLiteral("r1"), 1);
    // The zone was never made. The save fails with ZoneNotFound and is dropped, because trying
    // again could not help until somebody makes the zone.
    sync->state().add({ CloudPendingRecordZoneChange { CloudPendingRecordZoneChange::Kind::SaveRecord, CloudRecordID { QStringLiteral("n1"), nowhere } } });
    ASSERT_TRUE(sync->sendChanges());
    ASSERT_EQ(delegate.of(Kind::SentRecordZoneChanges).last().failedRecordSaves.size(), 1);
    EXPECT_EQ(delegate.of(Kind::SentRecordZoneChanges).last().failedRecordSaves[0].error.code, Code::ZoneNotFound);
    EXPECT_FALSE(sync->state().hasPendingChanges());

    // Plays the user clearing the app's data, not a zone that never was. The two give different
    // errors, so a delegate can avoid bringing back data the user removed on purpose.
    ASSERT_TRUE(mac->privateCloudDatabase().purgeRecordZones({ zone }));
    sync->state().add({ saveOf(QStringLiteral("r1")) });
    ASSERT_TRUE(sync->sendChanges());
    EXPECT_EQ(delegate.of(Kind::SentRecordZoneChanges).last().failedRecordSaves[0].error.code, Code::UserDeletedZone);
    // The fetch tells the same with its reason, which is how a computer that had nothing to send
    // learns of it.
    ASSERT_TRUE(sync->fetchChanges());
    bool heardPurge = false;
    for (const CloudSyncEvent &event : delegate.of(Kind::FetchedDatabaseChanges)) {
        for (const CloudZoneDeletion &deletion : event.zoneDeletions)
            heardPurge = heardPurge || (deletion.zoneID == zone && deletion.reason == CloudZoneDeletionReason::Purged);
    }
    EXPECT_TRUE(heardPurge);

    // Saving the zone again lifts the refusal. It goes ahead of the record in the same send, so r1
    // already finds its zone.
    sync->state().add({ CloudPendingDatabaseChange { CloudPendingDatabaseChange::Kind::SaveZone, zone } });
    sync->state().add({ saveOf(QStringLiteral("r1")) });
    ASSERT_TRUE(sync->sendChanges());
    EXPECT_EQ(delegate.of(Kind::SentDatabaseChanges).last().savedZones.size(), 1);
    EXPECT_EQ(delegate.of(Kind::SentRecordZoneChanges).last().savedRecords.size(), 1);
    EXPECT_FALSE(sync->state().hasPendingChanges());
}

TEST_P(CloudSyncEngineTest, OwnSavesComeBackAsEchoes)
{
    Recorder delegate;
    auto sync = engine(*mac, delegate);
    // Moves the token past what is there now, so the later fetch can only bring the engine's own
    // save.
    ASSERT_TRUE(sync->fetchChanges());
    delegate.values.insert(QStringLiteral("r1"), 2);
    sync->state().add({ saveOf(QStringLiteral("r1")) });
    ASSERT_TRUE(sync->sendChanges());
    const CloudRecord saved = delegate.of(Kind::SentRecordZoneChanges).last().savedRecords.first();
    // Forgets the events so far; the counts below are about the second fetch alone.
    delegate.events.clear();
    ASSERT_TRUE(sync->fetchChanges());
    const auto fetched = delegate.of(Kind::FetchedRecordZoneChanges);
    ASSERT_EQ(fetched.size(), 1);
    ASSERT_EQ(fetched[0].recordModifications.size(), 1);
    // The engine passes its own saves on like anybody's. The equal change tag is what lets a
    // delegate see that it already has this version.
    EXPECT_EQ(fetched[0].recordModifications[0].recordChangeTag(), saved.recordChangeTag());
    EXPECT_EQ(fetched[0].recordModifications[0].lastModifiedUserRecordName(), CloudRecordZoneID::currentUserDefaultName);
}

TEST_P(CloudSyncEngineTest, AccountChangesComeFromTheStoredIdentity)
{
    Recorder first;
    auto one = engine(*mac, first);
    first.values.insert(QStringLiteral("r1"), 1);
    // The first request writes the user into the state; without it the saved state could not tell
    // that the account changed later.
    ASSERT_TRUE(one->fetchChanges());
    // A change that belongs to _alice and is not sent, so it is still waiting in the saved state.
    one->state().add({ saveOf(QStringLiteral("r9")) });
    one->flush();
    const auto saved = first.lastState();
    ASSERT_TRUE(saved);

    // Another user on this computer: what was kept belongs to the old one.
    auto bob = open(QStringLiteral("_bob"));
    Recorder switched;
    auto two = engine(*bob, switched, saved);
    ASSERT_TRUE(two->fetchChanges());
    ASSERT_EQ(switched.of(Kind::AccountChange).size(), 1);
    const CloudSyncEvent change = switched.of(Kind::AccountChange).first();
    EXPECT_EQ(change.accountChangeType, CloudSyncEvent::AccountChangeType::SwitchAccounts);
    EXPECT_EQ(change.previousUser, QStringLiteral("_alice"));
    EXPECT_EQ(change.currentUser, QStringLiteral("_bob"));
    // Were the save of r9 kept, it would go into _bob's library with the next send.
    EXPECT_FALSE(two->state().hasPendingChanges());

    // Signed out: the state is emptied once, and every request fails with NotAuthenticated.
    auto nobody = signedOutContainer(engineContainerID, QStringLiteral("signed out"));
    Recorder out;
    auto three = engine(*nobody, out, saved);
    EXPECT_EQ(three->fetchChanges().error().number(), 9);
    // Added after the sign-out, so the next send has work and still has to refuse.
    three->state().add({ saveOf(QStringLiteral("r1")) });
    EXPECT_EQ(three->sendChanges().error().number(), 9);
    // Two requests were made while signed out, yet the change is told once: the first one already
    // took the user out of the state.
    ASSERT_EQ(out.of(Kind::AccountChange).size(), 1);
    EXPECT_EQ(out.of(Kind::AccountChange).first().accountChangeType, CloudSyncEvent::AccountChangeType::SignOut);
    EXPECT_TRUE(out.of(Kind::FetchedRecordZoneChanges).isEmpty());
}

TEST_P(CloudSyncEngineTest, AutomaticEnginesFetchAtOnceSendAfterAPauseAndFetchOnThePush)
{
    // The engine's pauses follow this clock, so nothing timed happens until the test advances it.
    ManualClock clock;
    Recorder delegate;
    delegate.values.insert(QStringLiteral("r1"), 3);
    auto sync = engine(*mac, delegate, std::nullopt, true);
    ASSERT_TRUE(waitFor([&] { return !delegate.of(Kind::DidFetchChanges).isEmpty(); })) << "a fetch when made";

    sync->state().add({ saveOf(QStringLiteral("r1")) });
    clock.advance(std::chrono::milliseconds(500));
    // Lets the engine do whatever is due. Without it the next check could pass merely because the
    // engine's thread had not come round to it.
    sync->flush();
    EXPECT_TRUE(delegate.of(Kind::WillSendChanges).isEmpty()) << "not before the debounce";
    // 500 and 600 ms make 1100 ms since the change, which is past the debounce.
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(waitFor([&] { return !delegate.of(Kind::DidSendChanges).isEmpty(); }));
    EXPECT_FALSE(sync->state().hasPendingChanges());

    // Another computer's save is heard through the push signal.
    auto other = open(QStringLiteral("_alice"));
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("pushed"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    EXPECT_TRUE(waitFor([&] { return delegate.fetchedNames().contains(QStringLiteral("pushed")); }));
}

// A fetch that fails (the server busy for a moment) is made again after a pause, not left for
// the next change anybody makes.
TEST_P(CloudSyncEngineTest, AFetchThatFailsIsMadeAgain)
{
    ManualClock clock;
    Recorder delegate;
    FaultyContainer faulty(open(QStringLiteral("_alice")));
    auto other = open(QStringLiteral("_alice"));
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("missed"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));

    // Every fetch fails until the server is back; nobody saves anything after.
    constexpr int failing = 1000000;
    faulty.database.fetchesFailing = failing;
    auto sync = engine(faulty, delegate, std::nullopt, true);
    // The counter has dropped, so a fetch was made and failed.
    ASSERT_TRUE(waitFor([&] { return faulty.database.fetchesFailing < failing; })) << "the engine's first fetch";
    // The retry must be armed before the clock moves, or its pause would start from the later time
    // and not run out below.
    sync->flush();
    faulty.database.fetchesFailing = 0;
    EXPECT_FALSE(delegate.fetchedNames().contains(QStringLiteral("missed")));

    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(waitFor([&] { return delegate.fetchedNames().contains(QStringLiteral("missed")); }))
        << "the failed fetch was made again";
}

// A send the library does not answer as a whole (the account cannot be read, the zones fail, the
// request is lost) keeps its changes and goes again by itself after a pause, with nothing new added
// meanwhile; the end of each send that failed tells the delegate why.
TEST_P(CloudSyncEngineTest, ASendThatFailsWholeGoesAgainByItself)
{
    enum class Fault { AccountUnreadable, ZonesFail, RequestLost };
    // Three places where a send can break as a whole, in the order the engine meets them, each
    // with the code the end of the send must report.
    const struct {
        const char *name;
        Fault fault;
        Code reported;
    } cases[] = { { "account unreadable", Fault::AccountUnreadable, Code::NetworkUnavailable },
        { "zones fail on the server", Fault::ZonesFail, Code::InternalError }, { "request lost", Fault::RequestLost, Code::NetworkFailure } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Recorder delegate;
        // The backend's library lives on from round to round, so each round saves a record of its
        // own.
        const QString name = QStringLiteral("whole-%1").arg(int(c.fault));
        FaultyContainer faulty(open(QStringLiteral("_alice")));
        auto sync = settledAutomaticEngine(faulty, delegate, name);
        // Turns the fault of this round on or off, leaving the two others alone.
        const auto fault = [&](bool on) {
            if (c.fault == Fault::AccountUnreadable)
                faulty.status = on ? std::optional(CloudAccountStatus::TemporarilyUnavailable) : std::nullopt;
            else if (c.fault == Fault::ZonesFail)
                faulty.database.zonesFail = on ? std::optional(Code::InternalError) : std::nullopt;
            else
                faulty.database.wholeRequestFails = on ? std::optional(Code::NetworkFailure) : std::nullopt;
        };
        fault(true);
        sync->state().add({ saveOf(name) });
        // Zone changes are requested only when some are pending, so this fault needs one to fail
        // on.
        if (c.fault == Fault::ZonesFail)
            sync->state().add({ CloudPendingDatabaseChange { CloudPendingDatabaseChange::Kind::SaveZone, zone } });
        clock.advance(std::chrono::milliseconds(1100));
        ASSERT_TRUE(waitFor([&] { return !delegate.of(Kind::DidSendChanges).isEmpty(); })) << "the failed send ends";
        // Its next try is armed once the send is over.
        sync->flush();
        // The failed send still ends with DidSendChanges, and the reason is on that event rather
        // than on single records.
        const CloudSyncEvent failed = delegate.of(Kind::DidSendChanges).first();
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(failed.error->code, c.reported);
        EXPECT_TRUE(sync->state().hasPendingChanges());
        EXPECT_TRUE(sync->retryAfter()) << "a pause before the next try";

        fault(false);
        // Nothing is added after the fault is gone, so a second send can only come from the
        // engine's own retry.
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(waitFor([&] { return delegate.of(Kind::DidSendChanges).size() == 2; })) << "sent again after the pause";
        EXPECT_FALSE(delegate.of(Kind::DidSendChanges).last().error);
        EXPECT_FALSE(sync->state().hasPendingChanges());
        EXPECT_FALSE(sync->retryAfter());
    }
}

// A fetch the library answers ends the pause of a send that failed because it did not answer, or
// was busy: the changes go at once, not after the pause grown over the failed tries. A full
// library says nothing to a fetch: its send keeps its pause.
TEST_P(CloudSyncEngineTest, AFetchTheLibraryAnswersSendsWhatFailuresHeldBack)
{
    const struct {
        Code code;
        bool goesAtOnce;
    } cases[] = { { Code::NetworkFailure, true }, { Code::ServiceUnavailable, true }, { Code::ZoneBusy, true }, { Code::QuotaExceeded, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.code));
        ManualClock clock;
        Recorder delegate;
        const QString name = QStringLiteral("held-%1").arg(int(c.code));
        FaultyContainer faulty(open(QStringLiteral("_alice")));
        auto sync = settledAutomaticEngine(faulty, delegate, name);
        faulty.database.failures.insert(name, c.code);
        sync->state().add({ saveOf(name) });
        // The first failure comes after the debounce, the second after the first pause of up to
        // two seconds. Two are needed for the pause to have grown.
        clock.advance(std::chrono::milliseconds(1100));
        ASSERT_TRUE(waitFor([&] { return delegate.of(Kind::DidSendChanges).size() == 1; }));
        sync->flush();
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(waitFor([&] { return delegate.of(Kind::DidSendChanges).size() == 2; })) << "tried again after the first pause";
        sync->flush();
        ASSERT_TRUE(sync->retryAfter());
        // More than two seconds are left and the clock stands still until after the fetch, so a
        // send seen there was set off by the fetch and not by the pause running out.
        EXPECT_GT(*sync->retryAfter() - Clock::now(), std::chrono::seconds(2)) << "the pause grew";

        faulty.database.failures.clear();
        ASSERT_TRUE(sync->fetchChanges());
        sync->flush();
        // For the first three codes the list is empty now. For QuotaExceeded the change still
        // waits: answering a fetch does not show that there is room again.
        EXPECT_EQ(!sync->state().hasPendingChanges(), c.goesAtOnce);
        if (!c.goesAtOnce) {
            clock.advance(std::chrono::seconds(4));
            EXPECT_TRUE(waitFor([&] { return !sync->state().hasPendingChanges(); })) << "sent at the end of its pause";
        }
    }
}

// A change no push announces is fetched once a quiet while has passed without a fetch, not left for
// the next change anybody makes.
TEST_P(CloudSyncEngineTest, AChangeNoPushAnnouncesIsFetchedAfterAQuietWhile)
{
    ManualClock clock;
    Recorder delegate;
    FaultyContainer faulty(open(QStringLiteral("_alice")));
    faulty.deaf = true;
    auto other = open(QStringLiteral("_alice"));
    auto sync = engine(faulty, delegate, std::nullopt, true);
    // The first fetch, and the one made when the signal starts.
    ASSERT_TRUE(waitFor([&] { return delegate.of(Kind::DidFetchChanges).size() >= 2; }));
    sync->flush();
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("unannounced"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));

    // The engine helper leaves this setting alone, so the default read here is the one the engine
    // uses.
    const CloudSyncEngine::Configuration defaults;
    clock.advance(defaults.quietFetch / 2);
    sync->flush();
    EXPECT_FALSE(delegate.fetchedNames().contains(QStringLiteral("unannounced"))) << "not quiet for long enough yet";
    // With the first half this makes one quiet while and a second since the last fetch.
    clock.advance(defaults.quietFetch / 2 + std::chrono::seconds(1));
    EXPECT_TRUE(waitFor([&] { return delegate.fetchedNames().contains(QStringLiteral("unannounced")); }));

    // And again after the next quiet while: the check goes on.
    CloudRecord later(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("later"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ later }, {}, CloudSavePolicy::AllKeys, false));
    // The next quiet while counts from the last fetch, so that fetch has to be over before the
    // clock moves on.
    sync->flush();
    clock.advance(defaults.quietFetch + std::chrono::seconds(1));
    EXPECT_TRUE(waitFor([&] { return delegate.fetchedNames().contains(QStringLiteral("later")); }));
}

// Work a send sets off (the next photos staged as the last ones were saved) goes once it stops
// coming for a moment instead of a whole debounce later; each change restarts that wait, never past
// the debounce. Work after a quiet spell waits the debounce again.
TEST_P(CloudSyncEngineTest, WorkFollowingASendGoesOnceItStopsComingWithinTheDebounce)
{
    using std::chrono::milliseconds;
    ManualClock clock;
    Recorder delegate;
    for (const char *name : { "r1", "r2", "r3" })
        delegate.values.insert(QLatin1String(name), 1);
    auto sync = engine(*mac, delegate, std::nullopt, true);
    ASSERT_TRUE(waitFor([&] { return !delegate.of(Kind::DidFetchChanges).isEmpty(); }));
    const auto sends = [&] { return delegate.of(Kind::DidSendChanges).size(); };
    // Moves in steps and lets the engine do what became due after each one, so sends() is up to
    // date at every check.
    const auto advance = [&](int ms) {
        clock.advance(milliseconds(ms));
        sync->flush();
    };

    sync->state().add({ saveOf(QStringLiteral("r1")) });
    advance(1000);
    ASSERT_TRUE(waitFor([&] { return sends() == 1; }));

    const CloudSyncEngine::Configuration defaults;
    const int quiet = int(defaults.followUpQuiet.count());
    sync->state().add({ saveOf(QStringLiteral("r2")) });
    // With a quiet time of q, r2 comes at 0 and r3 at q/2. The next step ends 1.25 q after r2 but
    // only 0.75 q after r3, so nothing goes; the last one reaches 1.25 q after r3 and sends both.
    advance(quiet / 2);
    sync->state().add({ saveOf(QStringLiteral("r3")) });
    advance(quiet / 2 + quiet / 4);
    EXPECT_EQ(sends(), 1) << "r3 restarted the wait";
    advance(quiet / 2);
    ASSERT_TRUE(waitFor([&] { return sends() == 2; }));
    EXPECT_FALSE(sync->state().hasPendingChanges()) << "r2 and r3 went together";

    // Changes that keep coming go no later than the debounce after the first of them.
    const int debounce = int(defaults.sendDebounce.count());
    // Each change comes after 0.7 of the quiet time, so the wait restarts before it can run out
    // and only the debounce can end it.
    const int step = quiet * 7 / 10;
    int waited = 0;
    for (int index = 0; waited < debounce - 10; ++index) {
        const QString name = QStringLiteral("stream-%1").arg(index);
        delegate.values.insert(name, 1);
        sync->state().add({ saveOf(name) });
        advance(step);
        waited += step;
        if (waited < debounce)
            EXPECT_EQ(sends(), 2) << "changes still coming " << waited << " ms after the first";
    }
    EXPECT_TRUE(waitFor([&] { return sends() == 3; })) << "sent at the debounce though changes kept coming";
    EXPECT_FALSE(sync->state().hasPendingChanges());

    // A quiet spell longer than the debounce: new work waits the whole debounce again.
    advance(debounce + 10);
    sync->state().add({ saveOf(QStringLiteral("r1")) });
    advance(500);
    EXPECT_EQ(sends(), 3);
    // 500 and 510 ms make 1010 ms, just past the debounce; the follow-up wait would have sent at
    // the check before.
    advance(510);
    EXPECT_TRUE(waitFor([&] { return sends() == 4; }));
}

TEST_P(CloudSyncEngineTest, AnEngineMadeOnAWorkerThreadHearsThePushAndEndsThere)
{
    Recorder delegate;
    std::unique_ptr<CloudSyncEngine> sync;
    // The thread ends as soon as the engine is made and never runs an event loop, so the push
    // signal has to live on another thread.
    std::thread worker([&] { sync = engine(*mac, delegate, std::nullopt, true); });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return !delegate.of(Kind::DidFetchChanges).isEmpty(); }));

    // Saved again until heard: where inotify runs short the watcher polls, and a counter written
    // twice within its tick looks unchanged to it.
    auto other = open(QStringLiteral("_alice"));
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("heard"), zone });
    bool heard = false;
    for (int attempt = 0; attempt < 8 && !heard; ++attempt) {
        // AllKeys writes without comparing versions, so the same untouched record can be saved
        // again in each attempt.
        ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
        // Gives every attempt 2.5 seconds before the next save, in real time, since no manual
        // clock is used here.
        QElapsedTimer tick;
        tick.start();
        while (!(heard = delegate.fetchedNames().contains(QStringLiteral("heard"))) && tick.elapsed() < 2500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(heard) << "the push reached an engine whose thread has no event loop";

    // Dropped on a worker too: the signal goes on its own thread, and nothing is heard after.
    std::thread ender([&] { sync.reset(); });
    ender.join();
    // Counted after the engine is gone, so whatever it delivered while ending is included and only
    // later events make a difference.
    const qsizetype eventsSoFar = delegate.count();
    record = CloudRecord(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("unheard"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    // Gives a signal that is still alive the chance to report the save; without these events the
    // check would prove nothing.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(delegate.count(), eventsSoFar);
}

// The push signal starts after the engine's first fetch (on the main thread, for an engine made on a
// worker): a change saved in between signals nobody, and is fetched once the signal listens.
TEST_P(CloudSyncEngineTest, AChangeSavedBeforeThePushSignalListensIsFetched)
{
    Recorder delegate;
    std::unique_ptr<CloudSyncEngine> sync;
    std::thread worker([&] { sync = engine(*mac, delegate, std::nullopt, true); });
    worker.join();
    // Without the main thread's events: the signal is not listening yet.
    const QDeadlineTimer deadline(10000);
    while (delegate.of(Kind::DidFetchChanges).isEmpty() && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(delegate.of(Kind::DidFetchChanges).isEmpty()) << "the first fetch";

    auto other = open(QStringLiteral("_alice"));
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("in-between"), zone });
    ASSERT_TRUE(other->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    // Now the events run and the signal starts. The save came before that, so only the fetch made
    // at its start can bring the record.
    EXPECT_TRUE(waitFor([&] { return delegate.fetchedNames().contains(QStringLiteral("in-between")); }));
    std::thread ender([&] { sync.reset(); });
    ender.join();
}

TEST_P(CloudSyncEngineTest, ADroppedEngineDeliversNothingAndEventsStaySerial)
{
    ManualClock clock;
    Recorder delegate;
    delegate.values.insert(QStringLiteral("r1"), 1);
    auto sync = engine(*mac, delegate, std::nullopt, true);
    ASSERT_TRUE(waitFor([&] { return !delegate.of(Kind::DidFetchChanges).isEmpty(); }));
    sync->state().add({ saveOf(QStringLiteral("r1")) });
    // Dropped while the save still waits for its debounce; the five seconds below go well past it,
    // so a timer left behind would fire.
    sync.reset();
    const qsizetype heard = delegate.count();
    clock.advance(std::chrono::seconds(5));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(delegate.count(), heard);
    EXPECT_TRUE(delegate.of(Kind::WillSendChanges).isEmpty());

    // Two threads asking one engine at once: the recorder fails the test on an overlap.
    Recorder busy;
    // Filled before the second thread starts, because the delegate reads the values while that
    // thread sends.
    for (int i = 0; i < 60; ++i)
        busy.values.insert(QStringLiteral("b%1").arg(i), i);
    auto shared = engine(*mac, busy);
    // One thread adds and sends while the other fetches. The results are ignored: what counts is
    // that no two events overlap and that every save has gone in the end.
    std::thread sender([&] {
        for (int i = 0; i < 60; ++i) {
            shared->state().add({ saveOf(QStringLiteral("b%1").arg(i)) });
            (void)shared->sendChanges();
        }
    });
    for (int i = 0; i < 10; ++i)
        (void)shared->fetchChanges();
    sender.join();
    shared->flush();
    EXPECT_FALSE(shared->state().hasPendingChanges());
}

// The embedded library lives in the test's folder. An error becomes a null container, which stops
// the test in SetUp.
const EngineBackend embeddedEngine { "Embedded", [](const QString &folder, const QString &user) -> std::unique_ptr<CloudContainer> {
                                  CloudUserIdentity identity;
                                  identity.userRecordName = user;
                                  auto container = EmbeddedCloudContainer::open(folder, engineContainerID, identity);
                                  if (!container)
                                      return nullptr;
                                  return std::move(*container);
                              } };

const EngineBackend serverEngine { "Postgres",
    [](const QString &folder, const QString &user) -> std::unique_ptr<CloudContainer> {
        // Remembers the database made for each folder, so a second container opened in one test
        // reaches the same library while the next test, with a new folder, gets an empty one.
        static QHash<QString, QString> databases;
        auto *postgres = testing_support::PostgresTestServer::shared();
        if (!databases.contains(folder))
            databases.insert(folder, postgres->createDatabase());
        const QString database = databases.value(folder);
        // Drops the leading underscore: _alice signs in with the role alice.
        const QString role = user.mid(1);
        // Runs on every opening, so also for a role that an earlier container of the same test
        // already uses.
        if (database.isEmpty() || !postgres->addUser(database, role))
            return nullptr;
        auto container = PostgresCloudContainer::open(postgres->connectionText(database, role), {}, engineContainerID, folder + QStringLiteral("/cache"));
        if (!container)
            return nullptr;
        return std::move(*container);
    },
    true };

// The backend's name becomes part of each test name. GoogleTest takes letters, digits and
// underscores there, so a new backend's name must keep to them.
INSTANTIATE_TEST_SUITE_P(Backends, CloudSyncEngineTest, ::testing::Values(embeddedEngine, serverEngine),
    [](const ::testing::TestParamInfo<EngineBackend> &info) { return std::string(info.param.name); });

} // namespace
