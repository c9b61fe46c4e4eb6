// The raw editor window on a synthetic 24 MP DNG with an embedded JPEG: from the grid's open
// request (what Return on a selected raw calls) to the window's first picture and to its developed
// preview; a preset hover preview from the highlight to the frame that shows it, between presets
// that differ, with and without a crop; and one persist of a changed state (signature, sidecar
// write, the cache refresh on the main queue). Run it under an X server (scripts/bench does).
#include "develop/DevelopPresets.h"
#include "editor/FQRawEditWidget.h"
#include "editor/RawDevelopSignature.h"
#include "editor/RawEditMenuPopup.h"
#include "editor/RawEditViewAdapter.h"
#include "editor/RawEditWindowController.h"
#include "support/EventPump.h"
#include "support/Raw24MP.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace fq;
using RawDevelopClipboard::Payload;

QTemporaryDir &fixtureDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString fixture(int copy)
{
    const QString path = fixtureDir().filePath(QStringLiteral("window24mp_%1.dng").arg(copy));
    if (QFile::exists(path))
        return path;
    test::DngSpec spec = bench::raw24MPSpec();
    spec.previewJpeg = test::makeJpeg(1620, 1080, 85);
    spec.previewPlacement = test::DngPreviewPlacement::Ifd0;
    test::writeDng(path, spec);
    return path;
}

using bench::pumpUntil;

std::atomic<int> invalidations = 0;

void installWindowParts()
{
    RawEditWindowServices services;
    services.invalidateDevelopChange = [](const QString &) { ++invalidations; };
    RawEditWindowServices::install(services);
    RawEditWindowParts parts;
    parts.makeView = &makeRawEditWindowView;
    RawEditWindowParts::install(parts);
}

FQRawEditWidget &widgetOf(RawEditWindowController &window)
{
    return *rawEditWidget(window.view());
}

// A frame drawn after the call; false when none came.
bool nextFrame(FQRawEditWidget &widget, const std::function<void()> &change)
{
    const int before = widget.framesDrawn();
    change();
    return pumpUntil([&] { return widget.framesDrawn() > before; }, 10000);
}

void closeAll()
{
    for (RawEditWindowController *window : RawEditWindowController::openEditorWindows(RawEditWindowKind::Own).values())
        window->window()->close();
    pumpUntil([] { return RawEditWindowController::openEditorWindows(RawEditWindowKind::Own).isEmpty(); });
    pumpUntil([] { return false; }, 200);
}

enum class Milestone { FirstPicture, DevelopedPreview };

void openUntil(benchmark::State &state, Milestone milestone)
{
    int copy = 0;
    for (auto _ : state) {
        const QString path = fixture(copy++ % 2);
        QElapsedTimer timer;
        timer.start();
        RawEditWindowController *window = RawEditWindowController::open(path);
        FQRawEditWidget &widget = widgetOf(*window);
        const bool reached = pumpUntil([&] {
            const RawWorkingImages &images = widget.view().images();
            const bool shown = milestone == Milestone::FirstPicture ? bool(images.embedded || images.displayImage)
                                                                   : bool(images.displayImage);
            return shown && widget.framesDrawn() > 0;
        });
        const int frames = widget.framesDrawn();
        // The frame that shows the picture follows the milestone.
        pumpUntil([&] { return widget.framesDrawn() > frames || !widget.view().renderScheduled(); }, 10000);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!reached)
            state.SkipWithError("the picture never came");
        state.PauseTiming();
        pumpUntil([&] { return widget.view().images().haveFullRes; });
        closeAll();
        state.ResumeTiming();
    }
}

void BM_OpenToFirstPicture(benchmark::State &state) { openUntil(state, Milestone::FirstPicture); }
void BM_OpenToDevelopedPreview(benchmark::State &state) { openUntil(state, Milestone::DevelopedPreview); }
BENCHMARK(BM_OpenToFirstPicture)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToDevelopedPreview)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A window with the image developed at full resolution, reused across benchmarks.
RawEditWindowController &openWindow()
{
    RawEditWindowController *window = RawEditWindowController::open(fixture(0));
    FQRawEditWidget &widget = widgetOf(*window);
    pumpUntil([&] { return widget.view().images().haveFullRes && widget.framesDrawn() > 0; });
    return *window;
}

// Hover previews between two presets that differ in every develop value (and, with a crop, in
// their framing), timed from the highlight to the frame that shows the preset.
void hoverPreview(benchmark::State &state, bool crop)
{
    for (const auto &entry : RawDevelopPresets::all())
        RawDevelopPresets::remove(entry.url);
    Payload warm = Payload::neutral();
    warm.values = { 0.6, 25, 10, 20, 15, -10, 10, 5, -20, 10, 5, 0 };
    Payload cold = Payload::neutral();
    cold.values = { -0.4, -30, -5, -15, 30, -30, -10, 15, 0, -10, 20, 10 };
    if (crop) {
        warm.crop = { 0.1f, 0.1f, 0.9f, 0.85f };
        cold.crop = { 0.05f, 0.2f, 0.8f, 0.95f };
    }
    RawDevelopPresets::save(QStringLiteral("Warm"), warm);
    RawDevelopPresets::save(QStringLiteral("Cold"), cold);
    RawEditWindowController &window = openWindow();
    FQRawEditWidget &widget = widgetOf(window);
    std::vector<double> seconds;
    RawEditMenuPopup::setRunnerForTesting([&](const std::vector<RawEditMenuItem> &items, QWidget *,
                                              const RawEditMenuHighlight &highlight) -> std::optional<RawEditMenuItem> {
        int hovered = 0;
        for (auto _ : state) {
            const RawEditMenuItem &item = items[size_t(hovered++ % 2)];
            QElapsedTimer timer;
            timer.start();
            if (!nextFrame(widget, [&] { highlight(&item); }))
                state.SkipWithError("no frame for the preview");
            // Crop changes re-derive the working image on the decode queue first.
            pumpUntil([&] { return !widget.view().renderScheduled(); }, 10000);
            state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        }
        return std::nullopt;
    });
    window.showPresetsMenu();
    RawEditMenuPopup::setRunnerForTesting({});
    closeAll();
}

void BM_PresetHoverPreview(benchmark::State &state) { hoverPreview(state, false); }
void BM_PresetHoverPreviewWithCrop(benchmark::State &state) { hoverPreview(state, true); }
BENCHMARK(BM_PresetHoverPreview)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetHoverPreviewWithCrop)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One persist of a changed state: the signature, the sidecar write on the window kind's queue
// and the cache refresh it hands to the main queue.
void BM_PersistChangedState(benchmark::State &state)
{
    RawEditWindowController &window = openWindow();
    RawEditWindowView &view = window.view();
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Payload payload = view.currentPayload();
        payload.values[0] = 0.01 * (++step % 200);
        view.applyPayload(payload);
        const int before = invalidations;
        state.ResumeTiming();
        window.persistence().persistIfChanged();
        pumpUntil([&] { return invalidations > before; }, 10000);
    }
    closeAll();
}
BENCHMARK(BM_PersistChangedState)->Iterations(50)->Unit(benchmark::kMillisecond);

// The signature alone, of a state with every group set (the part of a persist that runs on the
// main thread before anything is queued).
void BM_DevelopSignature(benchmark::State &state)
{
    Payload payload = Payload::neutral();
    payload.values = { 0.6, 25, 10, 20, 15, -10, 10, 5, -20, 10, 5, 3 };
    payload.toneCurve = { 0, 0, 0.25f, 0.2f, 0.5f, 0.55f, 0.75f, 0.8f, 1, 1 };
    payload.colorWheels = { 0.1, 0, 0, 0.2, 0, 0.1, 0, 0, 0, 0, 0.1, 0, 1, 1, 1.1, 1, 0.12, 0.22, 0.22 };
    payload.hslCurves = { 3, 0, 0.5, 0.5, 0.7, 1, 0.5, 2, 0, 0.4, 1, 0.6 };
    payload.lutPath = QStringLiteral("/luts/Film.cube");
    payload.crop = { 0.1f, 0.1f, 0.9f, 0.9f };
    for (auto _ : state)
        benchmark::DoNotOptimize(developSignature(payload));
}
BENCHMARK(BM_DevelopSignature)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    installWindowParts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
