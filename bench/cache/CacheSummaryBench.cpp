// The inspector's cache summary (the count of items in the cache folder and the bytes of every
// file below it) over a cache of 400,000 files: 100,000 image folders of four levels each, plus
// a folder of 2,000 composite folder previews. The files are sparse, so the tree costs inodes,
// not disk. Beside it, `du -sb` over the same tree as the floor of a walk that stats every file.
// Warm page cache: the summary runs when the Cache tab is chosen, after the grid has read the tree.
#include "cache/MultiResolutionCache.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr int summaryImageFolders = 100'000;
constexpr int summaryPreviewFiles = 2'000;

struct SummaryTree {
    QTemporaryDir root;
    QString cacheFolder;
    qint64 expectedBytes = 0;
    int expectedItems = 0;
};

bool writeSparseSummaryFile(const std::string &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return sized;
}

// Built once per run and removed at exit: the four level files at the sizes a 24 MP photo's
// levels have.
SummaryTree &summaryTree()
{
    static const std::unique_ptr<SummaryTree> tree = [] {
        auto made = std::make_unique<SummaryTree>();
        made->cacheFolder = made->root.path() + QStringLiteral("/Fenquill");
        const std::string base = QFile::encodeName(made->cacheFolder).toStdString();
        ::mkdir(base.c_str(), 0755);
        constexpr std::array<std::pair<const char *, off_t>, 4> levels { {
            { "256.heic", 14'000 }, { "512.heic", 46'000 }, { "1024.heic", 160'000 }, { "2048.heic", 540'000 } } };
        QElapsedTimer timer;
        timer.start();
        char name[32];
        for (int index = 0; index < summaryImageFolders; ++index) {
            std::snprintf(name, sizeof name, "/%08x%08x", unsigned(index) * 2654435761u, unsigned(index));
            const std::string folder = base + name;
            ::mkdir(folder.c_str(), 0755);
            for (const auto &[file, size] : levels) {
                if (!writeSparseSummaryFile(folder + '/' + file, size))
                    std::fprintf(stderr, "could not write %s/%s\n", folder.c_str(), file);
                made->expectedBytes += size;
            }
        }
        const std::string previews = base + "/FolderPreviews";
        ::mkdir(previews.c_str(), 0755);
        for (int index = 0; index < summaryPreviewFiles; ++index) {
            std::snprintf(name, sizeof name, "/preview-%05d.heic", index);
            writeSparseSummaryFile(previews + name, 30'000);
            made->expectedBytes += 30'000;
        }
        made->expectedItems = summaryImageFolders + 1;
        std::fprintf(stderr, "cache tree of %d files made in %.1f s\n",
            summaryImageFolders * 4 + summaryPreviewFiles, timer.nsecsElapsed() / 1e9);
        return made;
    }();
    return *tree;
}

void BM_CacheSummary400k(benchmark::State &state)
{
    SummaryTree &tree = summaryTree();
    const auto cache = fq::MultiResolutionCache::create(tree.cacheFolder);
    int items = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        items = cache->cachedImageFolders();
        bytes = cache->totalCacheBytes();
    }
    if (items != tree.expectedItems || bytes != tree.expectedBytes)
        state.SkipWithError("the summary does not match the tree");
    state.counters["items"] = items;
    state.counters["gigabytes"] = bytes / 1e9;
}
BENCHMARK(BM_CacheSummary400k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

void BM_CacheSummaryCountOnly(benchmark::State &state)
{
    SummaryTree &tree = summaryTree();
    const auto cache = fq::MultiResolutionCache::create(tree.cacheFolder);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache->cachedImageFolders());
}
BENCHMARK(BM_CacheSummaryCountOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

void BM_DuOverCacheTree(benchmark::State &state)
{
    SummaryTree &tree = summaryTree();
    for (auto _ : state) {
        QProcess du;
        du.start(QStringLiteral("du"), { QStringLiteral("-sb"), tree.cacheFolder });
        du.waitForFinished(-1);
        benchmark::DoNotOptimize(du.readAllStandardOutput());
    }
}
BENCHMARK(BM_DuOverCacheTree)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
