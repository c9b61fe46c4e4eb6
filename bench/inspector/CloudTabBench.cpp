// The Cloud tab's refresh over a library of 100,000 photos in 2,000 folders (one in ten waiting):
// what one pass of the store costs, and how long a store write waits while passes run.
#include "app/CloudSyncStoreFigures.h"
#include "sync/SyncStore.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

using fq::SyncStore;
using fq::TWSyncStoreLite;

constexpr int benchFolders = 2000;
constexpr int benchPhotosPerFolder = 50;
const QString benchRoot = QStringLiteral("/Volumes/Photos");

QTemporaryDir &benchDirectory()
{
    static QTemporaryDir dir;
    return dir;
}

// The library, written once in one transaction.
SyncStore &benchLibrary()
{
    static SyncStore *store = [] {
        auto *made = new SyncStore(benchDirectory().filePath(QStringLiteral("library.sqlite")));
        const auto written = made->withLite<void>([](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
            if (auto begun = lite.beginTransaction(); !begun)
                return begun;
            const QDateTime base = QDateTime::currentDateTimeUtc().addYears(-1);
            for (int folder = 0; folder < benchFolders; ++folder) {
                const QString name = QStringLiteral("Shoot %1").arg(folder, 4, 10, QLatin1Char('0'));
                TWSyncStoreLite::FolderRow row { QUuid::createUuid(), benchRoot + u'/' + name, name, QStringLiteral("Photos"), {} };
                if (auto done = lite.upsertFolder(row); !done)
                    return done;
                for (int photo = 0; photo < benchPhotosPerFolder; ++photo) {
                    const int index = folder * benchPhotosPerFolder + photo;
                    TWSyncStoreLite::AssetRow asset;
                    asset.assetID = QUuid::createUuid();
                    asset.folderID = row.folderID;
                    asset.rootPath = benchRoot;
                    asset.relativePath = name + QStringLiteral("/IMG_%1.NEF").arg(photo, 4, 10, QLatin1Char('0'));
                    asset.fileModifiedAt = base.addSecs(index);
                    asset.pendingMask = index % 10 == 0 ? 7 : 0;
                    if (index % 10 != 0)
                        asset.thumbUploadedForMtime = asset.fileModifiedAt;
                    if (auto done = lite.upsertAsset(asset); !done)
                        return done;
                }
            }
            return lite.commit();
        });
        if (!written)
            qFatal("the bench library could not be written: %s", qPrintable(written.error().description()));
        return made;
    }();
    return *store;
}

// One refresh as the tab makes it: the counts and the waiting photos, then the selected photo.
void benchRefresh(fq::CloudSyncFigures &figures)
{
    const fq::CloudQueueState queue = fq::CloudTabView::collectPendingRows(figures);
    benchmark::DoNotOptimize(queue.pendingCount);
    const fq::CloudPhotoState photo = figures.photoState(benchRoot + QStringLiteral("/Shoot 1234/IMG_0042.NEF"));
    benchmark::DoNotOptimize(photo);
}

void BM_CloudTabRefresh100k(benchmark::State &state)
{
    const auto figures = fq::makeSyncStoreFigures(benchLibrary());
    for (auto _ : state)
        benchRefresh(*figures);
}
BENCHMARK(BM_CloudTabRefresh100k)->Unit(benchmark::kMillisecond)->Iterations(20);

// A scan's write of one photo row, alone (arg 0) or while refreshes run back to back (arg 1) —
// the tab makes one every 3 s, so this is the worst a write can meet.
void BM_StoreWriteBesideRefresh(benchmark::State &state)
{
    SyncStore &store = benchLibrary();
    const auto figures = fq::makeSyncStoreFigures(store);
    std::atomic<bool> stop = false;
    std::thread refresher;
    if (state.range(0) == 1)
        refresher = std::thread([&] {
            while (!stop)
                benchRefresh(*figures);
        });
    const auto existing = store.pendingAssets(1);
    TWSyncStoreLite::AssetRow row = existing->first();
    double worstMs = 0;
    for (auto _ : state) {
        row.byteSize += 1;
        QElapsedTimer timer;
        timer.start();
        const auto written = store.upsertAsset(row);
        worstMs = std::max(worstMs, timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(written);
    }
    stop = true;
    if (refresher.joinable())
        refresher.join();
    state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_StoreWriteBesideRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
