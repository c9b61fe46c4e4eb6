// One pass of the sync pump over a store of 10,000 pending photos (metadata records, sidecars
// read): its cost must follow the pass's budget, not the length of the work queue nor the number
// of rows waiting in the store. Arguments: photos queued, budget left (48 minus the records
// already staged).
#include "SyncBenchSupport.h"

#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/CloudAccount.h"
#include "sync/LibrarySyncSender.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

// Also the upper bound for the queued argument: prepare() indexes the asset list directly, so no
// Args row may ask for more than 10,000.
constexpr int pumpPendingRows = 10000;

// Owns the whole sending side for the pump benchmarks. Every photo is a pending row in the store
// from the start, while prepare() decides how many of them are in the work queue, so the two sizes
// vary independently. The members are declared in dependency order: what is built from others
// comes after them.
struct PumpFixture {
    QTemporaryDir dir;
    bench::PhotoFolder photos;
    QList<QUuid> assets;
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> cloud;
    std::unique_ptr<SyncEngineController> engine;
    std::shared_ptr<SyncStagingTable> staging = std::make_shared<SyncStagingTable>();
    std::shared_ptr<AssetRenderPipeline> pipeline;
    DispatchQueue work = DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.manager"), QoS::Utility);
    SyncOutboxes outboxes;
    std::unique_ptr<LibrarySyncSender> sender;
    bool ready = false;

    PumpFixture()
    {
        bench::useBenchDefaults(dir.path());
        photos = bench::makePhotoFolder(dir.filePath(QStringLiteral("Photos")), pumpPendingRows, true);
        store = std::make_unique<SyncStore>(dir.filePath(QStringLiteral("sync/library.sqlite")));
        // Each row is written as pending, so the store holds 10,000 waiting rows even when only 20
        // photos are queued.
        const auto rows = bench::photoRows(photos, TWSyncStoreLite::Pending::record);
        // One transaction covers all rows. A failed upsert rolls back and returns the error, which
        // leaves the fixture not ready.
        const auto written = store->withLite<void>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
            if (auto begun = lite.beginTransaction(); !begun)
                return begun;
            for (const auto &row : rows) {
                if (auto upserted = lite.upsertAsset(row); !upserted) {
                    lite.rollback();
                    return upserted;
                }
            }
            return lite.commit();
        });
        for (const auto &row : rows)
            assets.append(row.assetID);
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_me");
        auto opened = EmbeddedCloudContainer::open(dir.filePath(QStringLiteral("cloud")), libraryContainerIdentifier, user);
        // Returning here leaves the sender null and ready false, so pumpPass must test ready
        // before it touches the sender.
        if (!written || !opened)
            return;
        cloud = std::move(*opened);
        engine = std::make_unique<SyncEngineController>(*store, cloud.get(), /*automaticEngines=*/false);
        pipeline = std::make_shared<AssetRenderPipeline>(dir.filePath(QStringLiteral("staging")), nullptr, store.get());
        sender = std::make_unique<LibrarySyncSender>(work, *store, *engine, staging, pipeline, outboxes);
        sender->switches.isSyncEnabled = [] { return true; };
        sender->switches.uploadsProxies = [] { return false; };
        sender->deviceID = [] { return QStringLiteral("BENCH-DEVICE"); };
        ready = engine->start().kind == SyncEngineController::Activity::Kind::Idle;
    }
    ~PumpFixture()
    {
        // The queue is serial, so an empty synchronous block returns only after the blocks queued
        // before it have run. The sender then goes before the engine it was built with.
        work.sync([] {});
        sender.reset();
        engine.reset();
    }
    static PumpFixture &shared()
    {
        static PumpFixture &fixture = bench::keepFixture<PumpFixture>();
        return fixture;
    }

    // The queue holds the first `queued` photos, and `budget` records may still be staged.
    void prepare(qint64 queued, qint64 budget)
    {
        staging->clearAll();
        // Fills the staging table with placeholders until only the wanted budget is left. With the
        // limit of 48, a budget of 12 adds 36 records (index 12 to 47), 48 adds none and 0 fills
        // it up. Fresh UUIDs keep them apart from the queued photos.
        for (qint64 index = budget; index < LibrarySyncSender::stagedAssetBudget; ++index)
            staging->putAsset(QUuid::createUuid(), TWAssetRecord());
        outboxes = SyncOutboxes();
        for (qint64 index = 0; index < queued; ++index)
            outboxes.enqueueAsset(assets[index]);
    }
};

void pumpPass(benchmark::State &state)
{
    PumpFixture &fixture = PumpFixture::shared();
    if (!fixture.ready) {
        state.SkipWithError("the fixture could not be made");
        return;
    }
    const qint64 queued = state.range(0);
    const qint64 budget = state.range(1);
    qint64 staged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Refilled before each pass, because the previous one has staged records and used the
        // queue. It runs on the same serial queue as the pump, outside the timing.
        fixture.work.sync([&] { fixture.prepare(queued, budget); });
        // Includes the placeholders, 36 for a budget of 12, so they are subtracted again below.
        const qint64 before = fixture.staging->assetCount();
        state.ResumeTiming();
        fixture.work.sync([&] { fixture.sender->pump(); });
        state.PauseTiming();
        staged += fixture.staging->assetCount() - before;
        state.ResumeTiming();
    }
    state.counters["stagedPerPass"] = double(staged) / double(state.iterations());
    state.counters["pendingRows"] = pumpPendingRows;
}
// The first four rows grow the queue under a full budget; the last three keep 10,000 queued and
// change the budget. Time should stay level across the former and follow the budget in the latter.
BENCHMARK(pumpPass)
    ->ArgNames({ "queued", "budget" })
    ->Args({ 20, 48 })
    ->Args({ 200, 48 })
    ->Args({ 2000, 48 })
    ->Args({ 10000, 48 })
    ->Args({ 10000, 1 })
    ->Args({ 10000, 12 })
    ->Args({ 10000, 0 })
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What each pass asks the store at its end (the drained check), alone.
void drainedCheckQuery(benchmark::State &state)
{
    PumpFixture &fixture = PumpFixture::shared();
    for (auto _ : state) {
        const auto rows = fixture.store->pendingAssets(500);
        // With far more than 500 rows pending, the limit decides the size of the answer; a shorter
        // one means the rows are no longer pending and the timing would not be comparable.
        if (!rows || rows->size() != 500)
            state.SkipWithError("the pending rows could not be read");
    }
}
BENCHMARK(drainedCheckQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
