// The questions the grid and library sync ask the participant service on every cell and file:
// 10,000 calls over a catalog of 500 folders of 200 photos each; and saving a catalog of 50,000
// photos (the whole save with its file, and its encoding alone).
#include "sharing/SharedFolderParticipantService.h"
#include "sharing/SharedRoots.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace {

using namespace fq;

constexpr int folderCount = 500;
constexpr int photosPerFolder = 200;
constexpr int callsPerIteration = 10'000;

// Ten folders in a row share a zone and a trip: folder 37 is "Trip 3/Day 7" in "shared-zone-3".
// The local folder path is left unset here.
QList<SharedFolderEntry> catalogOf(int folders, int photos)
{
    QList<SharedFolderEntry> entries;
    for (int f = 0; f < folders; ++f) {
        SharedFolderEntry entry;
        entry.folderID = QUuid::createUuid();
        entry.zoneName = QStringLiteral("shared-zone-%1").arg(f / 10);
        entry.directoryName = QStringLiteral("Trip %1/Day %2").arg(f / 10).arg(f % 10);
        entry.displayName = entry.directoryName;
        entry.displayPath = QLatin1Char('/') + entry.directoryName;
        for (int p = 0; p < photos; ++p) {
            SharedFolderAssetEntry asset;
            asset.fileName = QStringLiteral("IMG_%1.CR3").arg(p);
            // The local copy has another extension than the owner's file. The queries use this
            // local name.
            asset.localName = QStringLiteral("IMG_%1.heic").arg(p);
            asset.xmpDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
            asset.proxyDownloaded = true;
            // Assets are keyed by the ID as upper-case text without braces.
            entry.assets.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), asset);
        }
        entries.append(entry);
    }
    return entries;
}

// The service is built from the path of dir, so dir has to be declared before it; it is also
// removed after the service is gone.
struct Fixture {
    QTemporaryDir dir;
    SharedFolderParticipantService service { dir.path() };
    QStringList files;

    Fixture()
    {
        service.replaceCatalog(catalogOf(folderCount, photosPerFolder));
        // The paths are built from the snapshot and not from the generated list, because the local
        // folder of an entry is read from the service's own copy.
        const auto entries = service.snapshot();
        for (int i = 0; i < callsPerIteration; ++i) {
            // Each call moves to the next folder and the next photo, so neighbouring calls fall in
            // different folders: call 4,321 asks for photo 121 of folder 321. The pattern repeats
            // after 1,000 calls, so each path occurs ten times.
            const SharedFolderEntry &entry = entries->at(i % folderCount);
            files.append(entry.localFolderURL + QStringLiteral("/IMG_%1.heic").arg(i % photosPerFolder));
        }
    }
};

// Made once, dropped at the end of main: the service's queue must not outlive the dispatch
// machinery it runs on.
std::unique_ptr<Fixture> &keptQueriesFixture()
{
    static std::unique_ptr<Fixture> kept;
    return kept;
}

// The three query benchmarks share this fixture. They fetch it before their loops, so the first
// one to run builds the catalog outside its timed part.
Fixture &fixture()
{
    auto &kept = keptQueriesFixture();
    if (!kept)
        kept = std::make_unique<Fixture>();
    return *kept;
}

void BM_EntryContaining(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        for (const QString &file : f.files)
            benchmark::DoNotOptimize(f.service.entryContaining(file));
    }
    // Shows seconds per single call: a pass of 5 ms over the 10,000 paths reads as 500 ns.
    state.counters["per call"] = benchmark::Counter(callsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EntryContaining)->Unit(benchmark::kMillisecond);

// Asks for the photo behind the path, where the benchmark above asks only for its folder; both use
// the same paths, so their times can be compared.
void BM_AssetIDForLocalFile(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        for (const QString &file : f.files)
            benchmark::DoNotOptimize(f.service.assetIDForLocalFile(file));
    }
    state.counters["per call"] = benchmark::Counter(callsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AssetIDForLocalFile)->Unit(benchmark::kMillisecond);

void BM_IsInsideSharedRoots(benchmark::State &state)
{
    Fixture &f = fixture();
    // This question takes only the base folder and the path, not the service. The base is fetched
    // once so that the loop does not pay for it.
    const QString base = f.dir.path();
    for (auto _ : state) {
        for (const QString &file : f.files)
            benchmark::DoNotOptimize(isInsideSharedRoots(base, file));
    }
    state.counters["per call"] = benchmark::Counter(callsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IsInsideSharedRoots)->Unit(benchmark::kMillisecond);

void BM_SaveCatalogOf50000Photos(benchmark::State &state)
{
    QTemporaryDir dir;
    SharedFolderParticipantService service(dir.path());
    // 250 folders of 200 photos give the 50,000.
    const QList<SharedFolderEntry> entries = catalogOf(250, photosPerFolder);
    // The catalog is touched inside the service's work queue, as the saves below are. Loading
    // comes before the assignment, so that the generated folders are what gets saved.
    service.work().sync([&] {
        service.loadCatalog();
        service.catalog().folders = entries;
    });
    // Waiting on the queue puts the whole save into each iteration. The work need not run on this
    // thread, which is why real time is measured.
    for (auto _ : state)
        service.work().sync([&] { service.saveCatalog(); });
    state.counters["MiB"] = double(QFileInfo(dir.filePath(QStringLiteral("Shared/index.json"))).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveCatalogOf50000Photos)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encodes a catalog of the same size without the service, its queue or the file, so the difference
// to the benchmark above is the cost of those.
void BM_EncodeCatalogOf50000Photos(benchmark::State &state)
{
    SharedFolderCatalogFile catalog;
    catalog.folders = catalogOf(250, photosPerFolder);
    for (auto _ : state)
        benchmark::DoNotOptimize(sharedcatalog::encode(catalog));
}
BENCHMARK(BM_EncodeCatalogOf50000Photos)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the application object still exists, since that one is destroyed only when main
    // returns.
    keptQueriesFixture().reset();
    return 0;
}
