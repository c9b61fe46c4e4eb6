// The browsing model's hot paths: listing a folder (one level and as a tree) next to GNU find
// reading the same facts, sorting by each key, one filter pass, a facet recount, and the
// main-thread share of publishing a large listing. The model logs through the buffered log: run
// with standard output discarded.
#include "browser/FacetBuckets.h"
#include "browser/FilterSelection.h"
#include "browser/FilterState.h"
#include "browser/FolderListing.h"
#include "browser/FolderManager.h"
#include "browser/GridSort.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace fq;

namespace {

// A folder of `count` entries: mostly images, some sidecars and text files, and a subfolder per
// thousand entries holding a tenth of them (so the tree listing has depth).
struct GeneratedFolder {
    explicit GeneratedFolder(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString sub = (i % 10 == 0) ? QStringLiteral("/sub%1").arg(i / 1000) : QString();
            if (!sub.isEmpty())
                QDir().mkpath(dir.path() + sub);
            const char *extension = (i % 20 == 0) ? "xmp" : (i % 33 == 0) ? "txt" : "jpg";
            const QByteArray path = QFile::encodeName(dir.path() + sub
                + QStringLiteral("/IMG_%1.").arg(i) + QLatin1String(extension));
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    QTemporaryDir dir;
};

GeneratedFolder &folderOf(int count)
{
    static std::map<int, std::unique_ptr<GeneratedFolder>> folders;
    auto &slot = folders[count];
    if (!slot)
        slot = std::make_unique<GeneratedFolder>(count);
    return *slot;
}

void BM_ListOneLevel(benchmark::State &state)
{
    GeneratedFolder &folder = folderOf(int(state.range(0)));
    XMPSidecarManager sidecars;
    for (auto _ : state) {
        ScanTally tally;
        benchmark::DoNotOptimize(listing::listFolder(folder.dir.path(), tally, sidecars));
    }
}

void BM_ListTree(benchmark::State &state)
{
    GeneratedFolder &folder = folderOf(int(state.range(0)));
    XMPSidecarManager sidecars;
    for (auto _ : state) {
        ScanTally tally;
        benchmark::DoNotOptimize(
            listing::listFolderRecursively(folder.dir.path(), tally, sidecars, {}));
    }
}

// GNU find reading size and modification time of every entry, output read and discarded.
void runFind(const QString &path, bool oneLevel)
{
    const QByteArray command = "find '" + QFile::encodeName(path) + "'"
        + (oneLevel ? " -maxdepth 1" : "") + " -printf '%s %T@\\n'";
    FILE *pipe = ::popen(command.constData(), "r");
    char buffer[65536];
    while (pipe && std::fread(buffer, 1, sizeof buffer, pipe) > 0) { }
    if (pipe)
        ::pclose(pipe);
}

void BM_FindOneLevel(benchmark::State &state)
{
    GeneratedFolder &folder = folderOf(int(state.range(0)));
    for (auto _ : state)
        runFind(folder.dir.path(), true);
}

void BM_FindTree(benchmark::State &state)
{
    GeneratedFolder &folder = folderOf(int(state.range(0)));
    for (auto _ : state)
        runFind(folder.dir.path(), false);
}

QList<BrowserItem> syntheticItems(int count)
{
    QList<BrowserItem> items;
    for (int i = 0; i < count; ++i) {
        if (i % 50 == 0) {
            items.append(BrowserItem::folder(QStringLiteral("/bench/folder %1").arg(i)));
            continue;
        }
        XMPMetadata xmp;
        xmp.basic = BasicXMPMetadata();
        xmp.basic->rating = i % 6;
        xmp.basic->label = (i % 3 == 0) ? std::optional<QString>("Red") : std::nullopt;
        const char *extension = (i % 4 == 0) ? "png" : "jpg";
        items.append(BrowserItem::image(ImageFile::make(
            QStringLiteral("/bench/IMG_%1.%2").arg((i * 7919) % count).arg(QLatin1String(extension)),
            {}, QDateTime::fromSecsSinceEpoch(1'600'000'000 + i), qint64(i * 1000), false, xmp)));
    }
    return items;
}

void BM_SortByKey(benchmark::State &state)
{
    const QList<BrowserItem> items = syntheticItems(10000);
    const GridSortOrder order { allGridSortKeys()[state.range(0)], true, true };
    state.SetLabel(rawValue(order.key).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(sortBrowserItems(items, order));
}

void BM_FilterPassThreeFacets(benchmark::State &state)
{
    const QList<BrowserItem> items = syntheticItems(10000);
    FilterSelection selection;
    selection.fileTypes = { FileTypeFilter { "JPEG image", 1, true, {} },
        FileTypeFilter { "Folder", 1, true, {} } };
    selection.ratings = { RatingFilter { {}, 3, 1, true }, RatingFilter { {}, 5, 1, true } };
    selection.fileSizes = { "100 KB – 1 MB", "1 – 5 MB" };
    for (auto _ : state)
        benchmark::DoNotOptimize(filterItems(items, selection));
}

void BM_FacetRecount5000(benchmark::State &state)
{
    const QList<BrowserItem> items = syntheticItems(5000);
    for (auto _ : state) {
        QList<FilterFacts> facts;
        facts.reserve(items.size());
        for (const BrowserItem &item : items)
            facts.append(facets::computeFacts(item, /*cachedMetadataOnly=*/true,
                ImageMetadataReader::shared()));
        benchmark::DoNotOptimize(FilterState::countFacets(facts, QDateTime::currentDateTime()));
    }
}

// The main-thread share of publishing a 10,000-image listing: from the scan result's arrival to
// the end of its publication, follow-on work handed off.
void BM_PublishListing10000(benchmark::State &state)
{
    GeneratedFolder &folder = folderOf(10000);
    QTemporaryDir home;
    AppPaths::setRootForTesting(home.path());
    Defaults defaults(home.filePath("d.conf"));
    SelectionManager selection(defaults);
    GridSortStore sortStore(defaults);
    FolderManager manager(defaults, selection, sortStore);
    for (auto _ : state) {
        manager.navigateTo(folder.dir.path());
        QDeadlineTimer deadline(60000);
        while (manager.isScanning() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(
            std::chrono::duration<double>(manager.lastPublicationDuration()).count());
    }
}

} // namespace

BENCHMARK(BM_ListOneLevel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindOneLevel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortByKey)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPassThreeFacets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacetRecount5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishListing10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
