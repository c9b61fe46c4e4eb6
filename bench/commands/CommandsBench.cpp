// Browser commands: undo of a 500-image rating gesture. The rotation of image files has a program
// of its own (ImageRotationBench.cpp).
#include "commands/BrowserUndo.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QUndoStack>

namespace {

using namespace fq;

void BM_UndoRatingGesture500(benchmark::State &state)
{
    QTemporaryDir dir;
    QUndoStack stack;
    // The shared object outlives this function while the lambda refers to the local stack, hence
    // the reset at the end.
    BrowserUndo::shared().undoManagerProvider.set([&] { return &stack; });
    BrowserUndo::shared().install();
    QStringList images;
    for (int index = 0; index < 500; ++index) {
        images << dir.filePath(QStringLiteral("IMG_%1.CR2").arg(index));
        QFile(images.last()).open(QIODevice::WriteOnly);
    }
    // One transaction around all 500 ratings makes them a single undo step, so one undo() below
    // reverts the whole gesture.
    SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"), [&] {
        for (const QString &image : images)
            benchmark::DoNotOptimize(XMPRatingService::shared().setRating(4, image));
    });
    for (auto _ : state) {
        stack.undo();
        state.PauseTiming();
        // Puts the ratings back, untimed, so that the next iteration has the same gesture to undo.
        stack.redo();
        state.ResumeTiming();
    }
    state.counters["images"] = 500;
    BrowserUndo::shared().undoManagerProvider.set({});
}
BENCHMARK(BM_UndoRatingGesture500)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Must come before the benchmarks run: it sends Qt's standard writable locations to test
    // directories, away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
