// The sync store at the sizes library sync meets: a scanned folder of 10,000 photos written in one
// transaction, the same folder read back for a rescan, and the pending-work query over a library
// of 100,000 photos of which 5 % wait to be sent.
#include "librarykit/TWSyncStoreLite.h"

#include <benchmark/benchmark.h>

#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace {

using namespace fq;
using Store = TWSyncStoreLite;

// Builds one asset row with a fresh ID, so upserting it adds a row instead of replacing one. The
// index is padded to five digits: 42 gives 2024/Trip/IMG_00042.CR3 and a size of 25,000,042.
Store::AssetRow row(const QUuid &folder, int index, QRandomGenerator &random, bool pending)
{
    Store::AssetRow asset;
    asset.assetID = QUuid::createUuid();
    asset.folderID = folder;
    asset.relativePath = QStringLiteral("2024/Trip/IMG_%1.CR3").arg(index, 5, 10, QLatin1Char('0'));
    asset.rootPath = QStringLiteral("/media/photographer/Archive/Photos");
    asset.byteSize = 25'000'000 + index;
    // Times spread over 100 million seconds, a little over three years. The callers seed the
    // generator with 7, so each run draws the same ones.
    asset.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1'600'000'000 + random.bounded(100'000'000), Qt::UTC);
    asset.fingerprint = QStringLiteral("%1-%2").arg(asset.byteSize).arg(QString(64, u'a'));
    asset.xmpDigest = QString(64, u'b');
    asset.xmpModifiedAt = asset.fileModifiedAt;
    asset.thumbUploadedForMtime = asset.fileModifiedAt;
    asset.thumbTiersUploaded = Store::ThumbTier::all;
    // The OR binds tighter than the conditional, so a pending row gets both bits and any other row
    // gets 0.
    asset.pendingMask = pending ? Store::Pending::record | Store::Pending::sidecar : 0;
    asset.recordChangeTag = QStringLiteral("tag");
    return asset;
}

// Returns null when the store does not open. The database lives inside dir, so callers declare dir
// before the store, which is then destroyed first.
std::unique_ptr<Store> openStore(const QTemporaryDir &dir)
{
    auto store = Store::open(dir.filePath(QStringLiteral("library.sqlite")));
    return store ? std::move(*store) : nullptr;
}

// Writes count rows for one folder in a single transaction. Every pendingEvery-th row is pending:
// 20 marks rows 0, 20, up to 9,980, which is 500 of 10,000. With 0 none is, and the test before
// the modulo keeps it from dividing by zero.
void fill(Store &store, const QUuid &folder, int count, int pendingEvery)
{
    QRandomGenerator random(7);
    (void)store.beginTransaction();
    for (int i = 0; i < count; ++i)
        (void)store.upsertAsset(row(folder, i, random, pendingEvery > 0 && i % pendingEvery == 0));
    (void)store.commit();
}

void BM_UpsertFolderOf10000InOneTransaction(benchmark::State &state)
{
    for (auto _ : state) {
        // Opening a new store and building the rows stay out of the figure. The store starts empty
        // in each iteration, so the upserts are inserts throughout.
        state.PauseTiming();
        QTemporaryDir dir;
        auto store = openStore(dir);
        QRandomGenerator random(7);
        QList<Store::AssetRow> rows;
        const QUuid folder = QUuid::createUuid();
        for (int i = 0; i < 10000; ++i)
            rows.append(row(folder, i, random, true));
        state.ResumeTiming();
        (void)store->beginTransaction();
        for (const auto &asset : rows)
            (void)store->upsertAsset(asset);
        (void)store->commit();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_UpsertFolderOf10000InOneTransaction)->Unit(benchmark::kMillisecond);

void BM_AssetsInFolderOf10000(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir);
    const QUuid folder = QUuid::createUuid();
    fill(*store, folder, 10000, 0);
    // With a second folder of the same size the query has to pick its 10,000 rows out of 20,000.
    fill(*store, QUuid::createUuid(), 10000, 0); // another folder beside it
    for (auto _ : state) {
        auto rows = store->assetsInFolder(folder);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AssetsInFolderOf10000)->Unit(benchmark::kMillisecond);

void BM_Pending500Of100000(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = openStore(dir);
    // Ten folders with 500 pending rows each leave 5,000 waiting, so the call below, asking for
    // 500, is far from draining them.
    for (int folder = 0; folder < 10; ++folder)
        fill(*store, QUuid::createUuid(), 10000, 20);
    for (auto _ : state) {
        auto rows = store->pendingAssets(500);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_Pending500Of100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
