// The cloud layer's two backends side by side, each benchmark once for the embedded store
// (argument 0) and once for a PostgreSQL 15 server on this machine (argument 1, a private cluster
// with fsync on, as a real server runs): saves of 400 asset-like records (28 keys) with and
// without a 20 KB thumbnail file each, a fetch of 400 by identifier, the change feed over 100,000
// records in pages of 400, 10,000 record saves in one store transaction, eight clients saving at
// once (with a shared counter record that must not lose an increment), and the time from a
// commit to another client's push signal, where its fetch starts; on the server alone, the
// owner's save while someone on her share holds a transaction open, her save of 2,000 records
// beside each attack on the server's limits, and a 200 MiB file sent in parts.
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

#include <libpq-fe.h>

#include <atomic>
#include <functional>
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

// A server library with the users "owner", "guest" and "other", the owner's zones `zone` and
// `shared`, the second shared with the guest, who may write.
struct SharedLibrary {
    QString database;
    QTemporaryDir dir;
    std::unique_ptr<CloudContainer> owner;
    std::unique_ptr<CloudContainer> guest;

    explicit SharedLibrary(const CloudRecordZoneID &shared)
        : database(server() ? server()->createDatabase() : QString())
    {
        for (const char *role : { "owner", "guest", "other" }) {
            if (database.isEmpty() || !server()->addUser(database, QString::fromLatin1(role), QString::fromLatin1(role) + QStringLiteral("@example.org")))
                return;
        }
        owner = open("owner");
        guest = open("guest");
        QList<CloudRecordZone> zones { CloudRecordZone { zone } };
        if (shared != zone)
            zones.append(CloudRecordZone { shared });
        if (!owner || !guest || !owner->privateCloudDatabase().modifyRecordZones(zones, {})) {
            owner.reset();
            return;
        }
        CloudShare share(shared);
        CloudShareParticipant invited;
        invited.lookupEmailAddress = QStringLiteral("guest@example.org");
        invited.permission = CloudShareParticipant::Permission::ReadWrite;
        share.addParticipant(invited);
        const auto saved = owner->privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        const auto metadata = saved && *saved->saveResult(share.recordID())
            ? guest->fetchShareMetadata(*CloudShare::fromRecord(saved->saveResult(share.recordID())->value())->url())
            : CloudResult<CloudShareMetadata>(makeUnexpected(CloudError { CloudErrorCode::InternalError, QString(), nullptr }));
        if (!metadata || !guest->acceptShare(*metadata))
            owner.reset();
    }
    // Whether the library, its users and the share were made.
    bool ready() const { return bool(owner); }

    std::unique_ptr<CloudContainer> open(const char *role)
    {
        auto opened = PostgresCloudContainer::open(server()->connectionText(database, QString::fromLatin1(role)), {}, containerID,
            dir.filePath(QString::fromLatin1(role)));
        return opened ? std::move(*opened) : nullptr;
    }
    // A connection of the role that skips the program, with the limits a session may lift lifted.
    std::unique_ptr<PostgresConnection> raw(const char *role)
    {
        auto opened = PostgresConnection::open(server()->connectionText(database, QString::fromLatin1(role)));
        if (!opened || !(*opened)->script("SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0; SET lock_timeout = 0"))
            return nullptr;
        return std::move(*opened);
    }
};

// The owner's save of 400 records into a private zone on the server: alone (argument 0), and while
// someone on her share keeps a transaction open, busy with one short statement after another,
// after saving one record into her shared zone (1) or after leaving the share (2). A save that
// fails is counted in "failed" and its time kept.
void BM_OwnersSaveWhileAParticipantHoldsATransaction(benchmark::State &state)
{
    const int attack = int(state.range(0));
    state.SetLabel(attack == 0 ? "alone" : attack == 1 ? "a participant's save held open" : "a participant's leaving held open");
    SharedLibrary library(CloudRecordZoneID { QStringLiteral("Shared") });
    if (!library.ready()) {
        state.SkipWithError("the shared library could not be made");
        return;
    }
    auto &owner = library.owner;
    std::atomic<bool> done = false;
    std::thread holder;
    std::unique_ptr<PostgresConnection> held;
    if (attack > 0) {
        const char *opening = attack == 1
            ? "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_owner', 'Shared', 'held', 'T', '\\x7b7d')"
            : "SELECT fq.leave_share('_owner', 'Shared')";
        held = library.raw("guest");
        if (!held || !held->script("BEGIN") || !held->exec(opening)) {
            state.SkipWithError("the participant's transaction could not be opened");
            return;
        }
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

// The owner's save of 2,000 records (five requests) into her shared zone, with the server's own
// limits: alone (argument 0); while two listeners of the editor's, each in a transaction for 8 s,
// offset by 4 s, keep the signal queue filled by a third session's 150 notifications of 7.9 KB
// a second (1); while nine sessions of the editor's wait each for the one before, the last holding
// the first record of her save (2); while the editor asks for each record her save holds and
// waits for it, and another user asks the server to end the sessions past its limits every 100 ms
// (3). A save that fails is counted in "failed"; "editor_wait_ms" is the longest the editor waited.
void BM_OwnersBulkSaveUnderAttack(benchmark::State &state)
{
    constexpr int records = 2000;
    const int attack = int(state.range(0));
    state.SetLabel(attack == 0 ? "alone" : attack == 1 ? "listeners holding the signal queue" : attack == 2 ? "a chain of nine" : "an editor waiting on it");
    SharedLibrary library(zone);
    if (!library.ready()) {
        state.SkipWithError("the shared library could not be made");
        return;
    }
    const auto raw = [&](const char *role) { return library.raw(role); };
    const QString &database = library.database;
    auto &owner = library.owner;
    std::atomic<bool> stop = false;
    std::atomic<qint64> longestWait = 0;
    std::vector<std::thread> attackers;
    std::vector<std::unique_ptr<PostgresConnection>> held;
    if (attack == 1) {
        for (int listener = 0; listener < 2; ++listener) {
            attackers.emplace_back([&, listener] {
                auto session = raw("guest");
                if (!session || !session->script("LISTEN anything"))
                    return;
                std::this_thread::sleep_for(std::chrono::seconds(4 * listener));
                while (!stop) {
                    if (!session->script("BEGIN; SELECT pg_sleep(8); COMMIT") && !session->reconnect())
                        return;
                }
            });
        }
        attackers.emplace_back([&] {
            auto session = raw("other");
            const QByteArray payload(7900, 'x');
            while (session && !stop) {
                for (int i = 0; i < 15; ++i)
                    (void)session->exec("SELECT pg_notify('anything', $1)", { QString::fromLatin1(payload) + QString::number(i) });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(5));
    } else if (attack == 2) {
        for (int i = 0; i < 9; ++i) {
            auto session = raw("guest");
            const QByteArray own = QStringLiteral("BEGIN; SELECT fq.lock_record('_owner', '%1', 'chain-%2')").arg(zone.zoneName).arg(i).toUtf8();
            if (!session || !session->script(own.constData())
                || (i == 8 && !session->exec(QStringLiteral("SELECT fq.lock_record('_owner', '%1', 'asset-0')").arg(zone.zoneName).toUtf8().constData()))) {
                state.SkipWithError("the chain could not be made");
                return;
            }
            const QByteArray next = i == 0 ? QByteArray("SELECT pg_sleep(600)")
                                           : QStringLiteral("SELECT fq.lock_record('_owner', '%1', 'chain-%2')").arg(zone.zoneName).arg(i - 1).toUtf8();
            PQsendQuery(session->handle(), next.constData());
            held.push_back(std::move(session));
        }
    } else if (attack == 3) {
        attackers.emplace_back([&] {
            auto session = raw("other");
            while (session && !stop) {
                (void)session->exec("SELECT fq.end_overdue_sessions()");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        attackers.emplace_back([&] {
            auto session = raw("guest");
            auto watcher = server()->admin(database);
            while (session && watcher && !stop) {
                const auto found = watcher->exec(
                    "SELECT n FROM pg_stat_activity a, generate_series(0, $1::int - 1) n,"
                    " LATERAL (SELECT hashtextextended('_owner' || E'\\n' || $2 || E'\\n' || 'asset-' || n, 0) AS k) key"
                    " JOIN pg_locks l ON l.locktype = 'advisory' AND l.objsubid = 1 AND l.granted"
                    " AND l.classid::bigint = (key.k >> 32) & 4294967295 AND l.objid::bigint = key.k & 4294967295"
                    " WHERE a.usename = 'owner' AND l.pid = a.pid LIMIT 1",
                    { qint64(records), zone.zoneName });
                if (!found || found->isEmpty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                const QByteArray sql = QStringLiteral("BEGIN; SELECT fq.lock_record('_owner', '%1', 'asset-%2'); COMMIT")
                                           .arg(zone.zoneName)
                                           .arg(found->integer(0, 0))
                                           .toUtf8();
                QElapsedTimer waited;
                waited.start();
                if (!session->script(sql.constData()))
                    break;
                longestWait = std::max<qint64>(longestWait, waited.elapsed());
            }
        });
    }
    int failed = 0;
    for (auto _ : state) {
        for (int first = 0; first < records; first += batch) {
            const auto saved = owner->privateCloudDatabase().modifyRecords(assetRecords(first, batch), {}, CloudSavePolicy::AllKeys, false);
            if (!savedAll(saved))
                ++failed;
        }
    }
    stop = true;
    for (std::thread &attacker : attackers)
        attacker.join();
    held.clear();
    state.counters["failed"] = failed;
    state.counters["editor_wait_ms"] = double(longestWait);
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_OwnersBulkSaveUnderAttack)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 200 MiB file sent by the program in parts, as a folder's originals go: the time, and the peak
// memory of the server process that took it ("server_peak_MiB"); beside it, what one call of the
// same bytes as a single value still costs that process before the server refuses it
// ("refused_call_peak_MiB").
void BM_SendA200MiBFile(benchmark::State &state)
{
    const QString database = server() ? server()->createDatabase() : QString();
    if (database.isEmpty() || !server()->addUser(database, QStringLiteral("bench"))) {
        state.SkipWithError("no library server");
        return;
    }
    QTemporaryDir dir;
    QByteArray bytes(200 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); i += 4096)
        bytes[i] = char(i / 4096);
    QFile file(dir.filePath(QStringLiteral("original.raw")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    file.close();
    // The most memory of its own (not the server's shared buffers) a server process held while
    // the work ran, from the system's view of it every few milliseconds.
    const auto peakWhile = [](qint64 pid, const std::function<void()> &work) {
        std::atomic<bool> running = true;
        double peak = 0;
        std::thread watch([&] {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            while (running && status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("RssAnon:"))
                        peak = std::max(peak, line.mid(8).trimmed().split(' ').first().toDouble() / 1024);
                }
                status.close();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        work();
        running = false;
        watch.join();
        return peak;
    };
    double peak = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bytes[0] = char(++round);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the file");
            return;
        }
        file.close();
        auto connection = PostgresConnection::open(server()->connectionText(database, QStringLiteral("bench")));
        const auto pid = connection ? (*connection)->exec("SELECT pg_backend_pid()") : CloudResult<PostgresRows>(makeUnexpected(connection.error()));
        if (!pid) {
            state.SkipWithError("no connection");
            return;
        }
        PostgresCloudStore store(std::move(*connection), dir.filePath(QStringLiteral("cache")));
        const auto staged = store.stage(file.fileName());
        if (!staged) {
            state.SkipWithError("the file cannot be staged");
            return;
        }
        state.ResumeTiming();
        peak = std::max(peak, peakWhile(pid->integer(0, 0), [&] {
            if (!store.sendAhead({ *staged }).isEmpty())
                state.SkipWithError("the file was not sent");
        }));
        state.PauseTiming();
        store.letGo({ *staged });
        store.discard(*staged);
        state.ResumeTiming();
    }
    auto single = PostgresConnection::open(server()->connectionText(database, QStringLiteral("bench")));
    const auto pid = single ? (*single)->exec("SELECT pg_backend_pid()") : CloudResult<PostgresRows>(makeUnexpected(single.error()));
    if (pid) {
        state.counters["refused_call_peak_MiB"] = peakWhile(pid->integer(0, 0),
            [&] { (void)(*single)->exec("SELECT fq.put_asset($1, $2)", { QStringLiteral("0").repeated(64), bytes }); });
    }
    state.counters["server_peak_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SendA200MiBFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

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
