// The cloud layer's two backends side by side, each benchmark once for the embedded store
// (argument 0) and once for a PostgreSQL 15 server on this machine (argument 1, a private cluster
// with fsync on, as a real server runs): saves of 400 asset-like records (28 keys) with and
// without a 20 KB thumbnail file each, a fetch of 400 by identifier, the change feed over 100,000
// records in pages of 400, 10,000 record saves in one store transaction, eight clients saving at
// once (with a shared counter record that must not lose an increment), and the time from a
// commit to another client's push signal, where its fetch starts; on the server alone, the
// owner's save while someone on her share holds a transaction open.
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/EmbeddedCloudStore.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresCloudStore.h"
#include "platform/cloud/PostgresConnection.h"

#include "cloud/PostgresTestServer.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;

constexpr int batch = 400;
const QString containerID = QStringLiteral("iCloud.com.fenquill.library");
const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };

const char *backendName(int backend)
{
    return backend == 0 ? "embedded" : "postgres";
}

std::unique_ptr<PostgresTestServer> &runningServer()
{
    static std::unique_ptr<PostgresTestServer> running = PostgresTestServer::start(true);
    return running;
}

PostgresTestServer *server()
{
    return runningServer().get();
}

// One library (an embedded folder or a server database) with the user "bench" in it.
struct Library {
    int backend;
    QTemporaryDir dir;
    QString database;

    explicit Library(int which)
        : backend(which)
    {
        if (backend == 1 && server()) {
            database = server()->createDatabase();
            server()->addUser(database, QStringLiteral("bench"));
        }
    }
    bool ready() const { return backend == 0 || !database.isEmpty(); }

    // Another machine of the user.
    std::unique_ptr<CloudContainer> open()
    {
        const QString cache = dir.filePath(QStringLiteral("cache-%1").arg(++machines));
        if (backend == 0) {
            CloudUserIdentity user;
            user.userRecordName = QStringLiteral("_bench");
            auto opened = EmbeddedCloudContainer::open(dir.path(), containerID, user);
            return opened ? std::move(*opened) : nullptr;
        }
        auto opened = PostgresCloudContainer::open(server()->connectionText(database, QStringLiteral("bench")), {}, containerID, cache);
        return opened ? std::move(*opened) : nullptr;
    }

    // The store under the layer, for work larger than one request.
    std::unique_ptr<cloudstore::Store> store(cloudstore::ZoneKey *zoneKey)
    {
        if (backend == 0) {
            *zoneKey = { QStringLiteral("_bench"), zone.zoneName };
            auto opened = EmbeddedCloudStore::open(dir.filePath(containerID));
            if (!opened)
                return nullptr;
            (*opened)->setUser(QStringLiteral("_bench"));
            return std::move(*opened);
        }
        *zoneKey = { QStringLiteral("_bench"), zone.zoneName };
        auto connection = PostgresConnection::open(server()->connectionText(database, QStringLiteral("bench")));
        if (!connection)
            return nullptr;
        return std::make_unique<PostgresCloudStore>(std::move(*connection), dir.filePath(QStringLiteral("store-cache")));
    }

    int machines = 0;
};

CloudRecord assetRecord(int i, int keys = 20)
{
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-%1").arg(i), zone });
    record.setValue(QStringLiteral("folderRef"), CloudValue::reference({ CloudRecordID { QStringLiteral("folder-1"), zone } }));
    for (int key = 0; key < keys; ++key)
        record.setValue(QStringLiteral("text%1").arg(key), CloudValue::string(QStringLiteral("value %1 of %2").arg(key).arg(i)));
    for (int key = 0; key < 5; ++key)
        record.setValue(QStringLiteral("number%1").arg(key), CloudValue::integer(i * key));
    record.setValue(QStringLiteral("fileModifiedAt"), CloudValue::date(QDateTime::fromSecsSinceEpoch(i, Qt::UTC)));
    record.setValue(QStringLiteral("searchTags"), CloudValue::stringList({ QStringLiteral("dog"), QStringLiteral("beach") }));
    return record;
}

QList<CloudRecord> assetRecords(int first, int count, int keys = 20)
{
    QList<CloudRecord> list;
    for (int i = first; i < first + count; ++i)
        list.append(assetRecord(i, keys));
    return list;
}

bool savedAll(const CloudResult<CloudModifyRecordsResult> &result)
{
    return result && std::all_of(result->saveResults.begin(), result->saveResults.end(), [](const auto &one) { return bool(one.result); });
}

// Opens the library and its zone, or skips the benchmark.
std::unique_ptr<CloudContainer> prepare(benchmark::State &state, Library &library)
{
    state.SetLabel(backendName(library.backend));
    auto container = library.ready() ? library.open() : nullptr;
    if (!container || !container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {})) {
        state.SkipWithError("the library cannot be opened");
        return nullptr;
    }
    return container;
}

void BM_Save400Records(benchmark::State &state)
{
    Library library(int(state.range(0)));
    auto container = prepare(state, library);
    if (!container)
        return;
    const auto records = assetRecords(0, batch);
    for (auto _ : state) {
        if (!savedAll(container->privateCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, false)))
            state.SkipWithError("the save failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Save400Records)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each round saves new records with new thumbnails, as a folder's first upload does.
void BM_Save400RecordsWithAFileEach(benchmark::State &state)
{
    Library library(int(state.range(0)));
    auto container = prepare(state, library);
    if (!container)
        return;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto records = assetRecords(round * batch, batch);
        for (int i = 0; i < batch; ++i) {
            const QString path = library.dir.filePath(QStringLiteral("thumb%1").arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                state.SkipWithError("cannot write a thumbnail");
            QByteArray bytes(20000, char(i));
            bytes.replace(0, 8, QByteArray::number(round * batch + i).rightJustified(8, '0'));
            file.write(bytes);
            records[i].setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { path }));
        }
        ++round;
        state.ResumeTiming();
        if (!savedAll(container->privateCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, true)))
            state.SkipWithError("the save failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Save400RecordsWithAFileEach)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Fetch400Records(benchmark::State &state)
{
    Library library(int(state.range(0)));
    auto container = prepare(state, library);
    if (!container)
        return;
    const auto records = assetRecords(0, batch);
    (void)container->privateCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, false);
    QList<CloudRecordID> ids;
    for (const CloudRecord &record : records)
        ids.append(record.recordID());
    for (auto _ : state) {
        auto fetched = container->privateCloudDatabase().fetchRecords(ids);
        if (!fetched)
            state.SkipWithError("the fetch failed");
        benchmark::DoNotOptimize(fetched);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Fetch400Records)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole feed of a zone of 100,000 records, from the start, in pages of 400.
void BM_ChangeFeedOver100000Records(benchmark::State &state)
{
    constexpr int total = 100000;
    Library library(int(state.range(0)));
    auto container = prepare(state, library);
    if (!container)
        return;
    CloudDatabase &db = container->privateCloudDatabase();
    for (int first = 0; first < total; first += batch) {
        if (!savedAll(db.modifyRecords(assetRecords(first, batch, 4), {}, CloudSavePolicy::AllKeys, false))) {
            state.SkipWithError("the records could not be saved");
            return;
        }
    }
    for (auto _ : state) {
        std::optional<CloudServerChangeToken> token;
        qint64 seen = 0;
        for (bool more = true; more;) {
            const auto page = db.fetchZoneChanges(zone, token, batch);
            if (!page) {
                state.SkipWithError("the fetch failed");
                break;
            }
            seen += page->changes.size();
            token = page->token;
            more = page->moreComing;
        }
        if (seen != total)
            state.SkipWithError("the feed did not hold every record");
    }
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_ChangeFeedOver100000Records)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// One transaction of the store under the layer: more than a request may carry.
void BM_Save10000RecordsInOneTransaction(benchmark::State &state)
{
    constexpr int total = 10000;
    Library library(int(state.range(0)));
    auto container = prepare(state, library);
    if (!container)
        return;
    cloudstore::ZoneKey key;
    auto store = library.store(&key);
    if (!store) {
        state.SkipWithError("the store cannot be opened");
        return;
    }
    QList<cloudcodec::Fields> fields;
    for (const CloudRecord &record : assetRecords(0, total)) {
        cloudcodec::Fields one(record.fields().begin(), record.fields().end());
        one.insert_or_assign(QStringLiteral("folderRef"),
            CloudValue::reference({ CloudRecordID { QStringLiteral("folder-1"), { zone.zoneName, key.owner } } }));
        fields.append(std::move(one));
    }
    for (auto _ : state) {
        const auto done = store->transact<int>(cloudstore::Store::Mode::Write, [&](cloudstore::Transaction &transaction) -> CloudResult<int> {
            for (int i = 0; i < total; ++i) {
                if (auto put = transaction.putRecord(key, QStringLiteral("asset-%1").arg(i), QStringLiteral("TWAsset"), fields[i]); !put)
                    return makeUnexpected(put.error());
            }
            return total;
        });
        if (!done)
            state.SkipWithError(qPrintable(done.error().localizedDescription()));
    }
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_Save10000RecordsInOneTransaction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Eight machines of one user save 50 records of their own a round and add one to a shared
// counter record, saving over the version they read and reading again on a conflict.
void BM_EightClientsSavingAtOnce(benchmark::State &state)
{
    constexpr int clients = 8;
    constexpr int rounds = 10;
    constexpr int perRound = 50;
    Library library(int(state.range(0)));
    auto first = prepare(state, library);
    if (!first)
        return;
    std::vector<std::unique_ptr<CloudContainer>> machines;
    for (int i = 0; i < clients; ++i)
        machines.push_back(library.open());
    const CloudRecordID counterID { QStringLiteral("counter"), zone };
    qint64 expected = 0;
    for (auto _ : state) {
        CloudRecord counter(QStringLiteral("Counter"), counterID);
        counter.setValue(QStringLiteral("count"), CloudValue::integer(0));
        (void)first->privateCloudDatabase().modifyRecords({ counter }, {}, CloudSavePolicy::AllKeys, false);
        std::atomic<int> failures = 0;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                CloudDatabase &db = machines[size_t(c)]->privateCloudDatabase();
                for (int round = 0; round < rounds; ++round) {
                    if (!savedAll(db.modifyRecords(assetRecords((c * rounds + round) * perRound, perRound), {}, CloudSavePolicy::AllKeys, false)))
                        ++failures;
                    for (;;) {
                        auto current = db.fetchRecord(counterID);
                        if (!current) {
                            ++failures;
                            break;
                        }
                        current->setValue(QStringLiteral("count"), CloudValue::integer(*current->value(QStringLiteral("count"))->toInt64() + 1));
                        const auto saved = db.modifyRecords({ *current }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
                        if (saved && *saved->saveResult(counterID))
                            break;
                        if (!saved || saved->saveResult(counterID)->error().code != CloudErrorCode::ServerRecordChanged) {
                            ++failures;
                            break;
                        }
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        expected = clients * rounds;
        const auto counted = first->privateCloudDatabase().fetchRecord(counterID);
        if (failures || !counted || counted->value(QStringLiteral("count"))->toInt64() != expected)
            state.SkipWithError("an update was lost or a save failed");
    }
    state.SetItemsProcessed(state.iterations() * clients * rounds * (perRound + 1));
}
BENCHMARK(BM_EightClientsSavingAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The owner's save of 400 records into a private zone on the server: alone (argument 0), and while
// someone on her share keeps a transaction open, busy with one short statement after another,
// after saving one record into her shared zone (1) or after leaving the share (2). A save that
// fails is counted in "failed" and its time kept.
void BM_OwnersSaveWhileAParticipantHoldsATransaction(benchmark::State &state)
{
    const int attack = int(state.range(0));
    state.SetLabel(attack == 0 ? "alone" : attack == 1 ? "a participant's save held open" : "a participant's leaving held open");
    const QString database = server() ? server()->createDatabase() : QString();
    if (database.isEmpty() || !server()->addUser(database, QStringLiteral("owner"), QStringLiteral("owner@example.org"))
        || !server()->addUser(database, QStringLiteral("guest"), QStringLiteral("guest@example.org"))) {
        state.SkipWithError("no library server");
        return;
    }
    QTemporaryDir dir;
    const auto open = [&](const char *role) -> std::unique_ptr<CloudContainer> {
        auto opened = PostgresCloudContainer::open(server()->connectionText(database, QString::fromLatin1(role)), {}, containerID,
            dir.filePath(QString::fromLatin1(role)));
        return opened ? std::move(*opened) : nullptr;
    };
    auto owner = open("owner");
    auto guest = open("guest");
    const CloudRecordZoneID shared { QStringLiteral("Shared") };
    const auto shareWithGuest = [&] {
        if (!owner || !guest || !owner->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone }, CloudRecordZone { shared } }, {}))
            return false;
        CloudShare share(shared);
        CloudShareParticipant invited;
        invited.lookupEmailAddress = QStringLiteral("guest@example.org");
        invited.permission = CloudShareParticipant::Permission::ReadWrite;
        share.addParticipant(invited);
        const auto saved = owner->privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        if (!saved || !*saved->saveResult(share.recordID()))
            return false;
        const auto metadata = guest->fetchShareMetadata(*CloudShare::fromRecord(saved->saveResult(share.recordID())->value())->url());
        return metadata && guest->acceptShare(*metadata);
    };
    if (!shareWithGuest()) {
        state.SkipWithError("the share could not be made");
        return;
    }
    std::atomic<bool> done = false;
    std::thread holder;
    std::unique_ptr<PostgresConnection> held;
    if (attack > 0) {
        auto connection = PostgresConnection::open(server()->connectionText(database, QStringLiteral("guest")));
        const char *opening = attack == 1
            ? "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_owner', 'Shared', 'held', 'T', '\\x7b7d')"
            : "SELECT fq.leave_share('_owner', 'Shared')";
        if (!connection || !(*connection)->script("SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0; BEGIN")
            || !(*connection)->exec(opening)) {
            state.SkipWithError("the participant's transaction could not be opened");
            return;
        }
        held = std::move(*connection);
        holder = std::thread([&] {
            while (!done && held->exec("SELECT pg_sleep(0.5)")) { }
        });
    }
    const auto records = assetRecords(0, batch);
    int failed = 0;
    for (auto _ : state) {
        if (!savedAll(owner->privateCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, false)))
            ++failed;
    }
    done = true;
    if (holder.joinable())
        holder.join();
    state.counters["failed"] = failed;
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_OwnersSaveWhileAParticipantHoldsATransaction)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// From the start of one machine's save (an upper bound of its commit) to the moment another
// machine's push signal tells it to fetch; the save's own time is the counter save_ms.
void BM_CommitToOtherClientsFetch(benchmark::State &state)
{
    Library library(int(state.range(0)));
    auto writer = prepare(state, library);
    if (!writer)
        return;
    auto reader = library.open();
    auto signal = reader ? reader->watchChanges() : nullptr;
    if (!signal) {
        state.SkipWithError("no push signal");
        return;
    }
    bool heard = false;
    QObject::connect(signal.get(), &CloudChangeSignal::changesWaiting, [&] { heard = true; });
    QCoreApplication::processEvents();
    double saveMilliseconds = 0;
    int round = 0;
    for (auto _ : state) {
        // Earlier signals of the same kind are drained first.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        heard = false;
        QElapsedTimer clock;
        std::atomic<qint64> saved = -1;
        clock.start();
        std::thread save([&] {
            (void)writer->privateCloudDatabase().modifyRecords({ assetRecord(round++) }, {}, CloudSavePolicy::AllKeys, false);
            saved = clock.nsecsElapsed();
        });
        while (!heard && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        const qint64 latency = clock.nsecsElapsed();
        save.join();
        if (!heard)
            state.SkipWithError("the other machine heard nothing");
        saveMilliseconds += saved / 1e6;
        state.SetIterationTime(latency / 1e9);
    }
    state.counters["save_ms"] = saveMilliseconds / double(state.iterations());
}
BENCHMARK(BM_CommitToOtherClientsFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runningServer().reset();
    return 0;
}
