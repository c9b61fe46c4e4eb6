// The browsing model's hot paths: listing a folder (one level and as a tree, without and with
// sidecars) against GNU find reading the same facts, sorting by each key, one filter pass, a facet recount, and the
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

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

using namespace fq;

namespace {

// `count` empty files, in one folder or as a tree of folders of a thousand each. With sidecars, every
// twentieth file is the sidecar of the image before it (IMG_19.xmp beside IMG_18.jpg): 5 %.
struct GeneratedFolder {
    GeneratedFolder(int count, bool withSidecars, bool tree)
    {
        constexpr int perFolder = 1000;
        for (int i = 0; i < count; ++i) {
            const QString folder = tree
                ? dir.path() + QStringLiteral("/d%1").arg(i / perFolder, 3, 10, QLatin1Char('0'))
                : dir.path();
            if (i % perFolder == 0)
                QDir().mkpath(folder);
            const QString name = (withSidecars && i % 20 == 19)
                ? QStringLiteral("IMG_%1.xmp").arg(i - 1)
                : QStringLiteral("IMG_%1.jpg").arg(i);
            const int fd = ::open(QFile::encodeName(folder + u'/' + name).constData(),
                O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    QTemporaryDir dir;
};

GeneratedFolder &folderOf(int count, bool withSidecars, bool tree)
{
    static std::map<std::tuple<int, bool, bool>, std::unique_ptr<GeneratedFolder>> folders;
    auto &slot = folders[{ count, withSidecars, tree }];
    if (!slot)
        slot = std::make_unique<GeneratedFolder>(count, withSidecars, tree);
    return *slot;
}

// GNU find reading size and modification time of every entry, output read and discarded; run
// through the shell, whose start adds about a millisecond.
void runFind(const QString &path, bool tree)
{
    const QByteArray command = "find '" + QFile::encodeName(path) + "'"
        + (tree ? "" : " -maxdepth 1") + " -printf '%s %T@\\n'";
    FILE *pipe = ::popen(command.constData(), "r");
    char buffer[65536];
    while (pipe && std::fread(buffer, 1, sizeof buffer, pipe) > 0) { }
    if (pipe)
        ::pclose(pipe);
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: files, sidecar percentage (0 or 5), tree (0 or 1). Each iteration lists the folder
// (one level, or the tree), which is the time reported, then runs find over the same folder;
// "find_ms" is find's time per iteration and "ratio" the listing's time over find's.
void BM_ListingAgainstFind(benchmark::State &state)
{
    const bool tree = state.range(2) != 0;
    GeneratedFolder &folder = folderOf(int(state.range(0)), state.range(1) != 0, tree);
    const QString path = folder.dir.path();
    XMPSidecarManager sidecars;
    double listing = 0;
    double find = 0;
    for (auto _ : state) {
        const double seconds = secondsOf([&] {
            ScanTally tally;
            benchmark::DoNotOptimize(tree
                    ? listing::listFolderRecursively(path, tally, sidecars, {})
                    : listing::listFolder(path, tally, sidecars));
        });
        state.SetIterationTime(seconds);
        listing += seconds;
        find += secondsOf([&] { runFind(path, tree); });
    }
    state.counters["find_ms"] = find * 1e3 / double(state.iterations());
    state.counters["ratio"] = listing / find;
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
    GeneratedFolder &folder = folderOf(10000, /*withSidecars=*/true, /*tree=*/false);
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

BENCHMARK(BM_ListingAgainstFind)
    ->ArgsProduct({ { 10000, 100000 }, { 0, 5 }, { 0, 1 } })
    ->ArgNames({ "files", "sidecar%", "tree" })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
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
