// Presenting a search's 5,000 results: from the result set reaching the browsing model to the grid
// holding them, wired as the main window wires them (the filtered listing handed to the grid as
// entries). Reported: the main thread's CPU time over the whole way, the model's own call, the
// grid's update, and the wall time (which holds the model's 150 ms filter delay and the
// background filter pass). The model logs through the buffered log: run with standard output
// discarded.
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "grid/GridThumbnailRequests.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "window/GridHostView.h"

#include "support/EventPump.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <ctime>

namespace fq {
namespace {

// Thumbnails answer at once with one small picture, so the grid's cells fill without a cache.
class InstantLevels final : public GridLevelProvider
{
public:
    void requestLevel(const QString &, Resolution, std::function<void(const QImage &)> completion) override
    {
        static const QImage picture = [] {
            QImage image(256, 171, QImage::Format_RGB32);
            image.fill(QColor(90, 120, 160));
            return image;
        }();
        completion(picture);
    }
    bool isKnownUndecodable(const QString &) override { return false; }
    bool isLevelReady(const QString &, Resolution) override { return true; }
};

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Two result sets of 5,000 existing files, presented in turn so every presentation is new.
SearchResultSet results(const QTemporaryDir &dir, int set)
{
    SearchResultSet results;
    results.query.rawText = QStringLiteral("beach");
    const QUuid folder = QUuid::createUuid();
    for (int i = 0; i < 5000; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(set * 5000 + i, 5, 10, QChar(u'0')));
        results.images.append(ImageFile::make(path, folder, QDateTime::fromSecsSinceEpoch(1700000000 + i), std::nullopt));
    }
    results.total = int(results.images.size());
    return results;
}

void BM_PresentSearchResults(benchmark::State &state)
{
    QTemporaryDir files;
    for (int i = 0; i < 10000; ++i)
        QFile(files.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QChar(u'0')))).open(QIODevice::WriteOnly);
    const SearchResultSet sets[] = { results(files, 0), results(files, 1) };

    QTemporaryDir home;
    AppPaths::setRootForTesting(home.path());
    Defaults defaults(home.filePath(QStringLiteral("d.conf")));
    SelectionManager selection(defaults);
    GridSortStore sortStore(defaults);
    FolderManager folders(defaults, selection, sortStore);
    QWidget window;
    window.resize(1600, 1000);
    GridHostView grid(&window, GridNeighbourServices {}, std::make_shared<InstantLevels>(), folders, selection);
    grid.widget()->setGeometry(0, 0, 1600, 1000);
    window.show();

    double gridSeconds = 0;
    QObject::connect(&folders, &FolderManager::filteredItemsChanged, &window, [&] {
        const double start = threadSeconds();
        QList<GridEntry> entries;
        for (const BrowserItem &item : folders.filteredItems())
            entries.append({ item.isFolder(), item.url() });
        grid.setItems(entries, folders.filteredItemsIdentity());
        gridSeconds += threadSeconds() - start;
    });

    double mainThread = 0, present = 0, grids = 0, wall = 0;
    int n = 0;
    for (auto _ : state) {
        const SearchResultSet &set = sets[n % 2];
        gridSeconds = 0;
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadSeconds();
        folders.presentSearch(set);
        present += threadSeconds() - cpu;
        const bool shown = bench::pumpUntil([&] {
            return !folders.isFilteringInProgress() && folders.filteredItems().size() == 5000
                && folders.filteredItems().first().imageFile().folderID == set.images.first().folderID;
        });
        // The frame that shows them.
        grid.widget()->repaint();
        QCoreApplication::processEvents();
        const double spent = threadSeconds() - cpu;
        wall += double(timer.nsecsElapsed()) / 1e9;
        mainThread += spent;
        grids += gridSeconds;
        state.SetIterationTime(spent);
        ++n;
        if (!shown) {
            state.SkipWithError("the results did not reach the grid");
            break;
        }
    }
    state.counters["present_call_ms"] = present / n * 1000;
    state.counters["grid_update_ms"] = grids / n * 1000;
    state.counters["wall_ms"] = wall / n * 1000;
    state.SetLabel("main-thread CPU time");
}
BENCHMARK(BM_PresentSearchResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
