// The library scanner over a 10,000-photo folder with sidecars: the enrolling scan written to the
// sync store, and a rescan of the folder unchanged, which must take under a second and read no
// image (the opens and reads of the folder's files are counted by inotify). A rescan by a scanner
// that never saw the folder, as after a launch, reads the sidecars but still no image.
#include "SyncBenchSupport.h"

#include "sync/SyncStore.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

constexpr int scanPhotoCount = 10000;

struct ScanFixture {
    QTemporaryDir dir;
    bench::PhotoFolder photos;

    ScanFixture()
    {
        bench::useBenchDefaults(dir.path());
        photos = bench::makePhotoFolder(dir.filePath(QStringLiteral("Photos")), scanPhotoCount, true);
    }
    static ScanFixture &shared()
    {
        static ScanFixture &fixture = bench::keepFixture<ScanFixture>();
        return fixture;
    }
};

// A store of its own that has enrolled the folder once, and the scanner that did it.
struct EnrolledStore {
    std::unique_ptr<SyncStore> store;
    std::shared_ptr<LibraryScanner> scanner;

    explicit EnrolledStore(const QString &databasePath)
        : store(std::make_unique<SyncStore>(databasePath))
        , scanner(LibraryScanner::make(*store))
    { }
    bool scanAndPersist(qint64 &entries)
    {
        const ScanFixture &fixture = ScanFixture::shared();
        auto delta = scanner->scanFolder(fixture.photos.path, fixture.photos.images, false, nullptr);
        if (!delta || !store->persistScanDelta(*delta))
            return false;
        entries = delta->entries.size();
        return true;
    }
};

void enrolScanOfTenThousand(benchmark::State &state)
{
    ScanFixture &fixture = ScanFixture::shared();
    static int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EnrolledStore enrolled(fixture.dir.filePath(QStringLiteral("enrol-%1/library.sqlite").arg(run++)));
        (void)enrolled.store->openIfNeeded();
        qint64 entries = 0;
        state.ResumeTiming();
        if (!enrolled.scanAndPersist(entries) || entries != scanPhotoCount)
            state.SkipWithError("the enrolling scan failed");
    }
    state.SetItemsProcessed(state.iterations() * scanPhotoCount);
}
BENCHMARK(enrolScanOfTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 1 rescans with the scanner that enrolled (its sidecar digests cached), 0 with a new one.
void unchangedRescanOfTenThousand(benchmark::State &state)
{
    ScanFixture &fixture = ScanFixture::shared();
    const bool warm = state.range(0) == 1;
    static EnrolledStore &enrolled = bench::keepFixture<EnrolledStore>(fixture.dir.filePath(QStringLiteral("rescan/library.sqlite")));
    static const bool enrolledOnce = [] {
        qint64 entries = 0;
        return enrolled.scanAndPersist(entries);
    }();
    if (!enrolledOnce) {
        state.SkipWithError("the enrolling scan failed");
        return;
    }
    bench::FolderReadCounter counter(fixture.photos.path);
    bench::FolderReadCounter::Counts total;
    qint64 changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::shared_ptr<LibraryScanner> scanner = warm ? enrolled.scanner : LibraryScanner::make(*enrolled.store);
        (void)counter.take();
        state.ResumeTiming();
        const auto delta = scanner->scanFolder(fixture.photos.path, fixture.photos.images, false, nullptr);
        state.PauseTiming();
        const auto counts = counter.take();
        total.imageOpens += counts.imageOpens;
        total.imageReads += counts.imageReads;
        total.sidecarOpens += counts.sidecarOpens;
        total.sidecarReads += counts.sidecarReads;
        state.ResumeTiming();
        if (!delta || counts.overflowed) {
            state.SkipWithError("the rescan failed or the read count overflowed");
            break;
        }
        changed += delta->entries.size() + delta->deleted.size();
    }
    const double runs = double(state.iterations());
    state.counters["imageOpens"] = double(total.imageOpens) / runs;
    state.counters["imageReads"] = double(total.imageReads) / runs;
    state.counters["sidecarOpens"] = double(total.sidecarOpens) / runs;
    state.counters["sidecarReads"] = double(total.sidecarReads) / runs;
    state.counters["changedRows"] = double(changed) / runs;
    state.counters["watching"] = counter.isWatching() ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * scanPhotoCount);
}
BENCHMARK(unchangedRescanOfTenThousand)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
