// The raw editor view on a synthetic 24 MP DNG with an embedded JPEG: time to the first picture,
// to the developed half-size and to full resolution; a preview frame of 1800 × 1100 device pixels
// with every develop stage off and on, developed by the GL program or on the CPU path
// (LP_NUM_THREADS sets llvmpipe's threads); one slider step on the main thread; the pixel probe; one scope update; a developed snapshot; and memory with one
// and two editors open.
#include "develop/core/AutoAdjust.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/HalfFloat.h"
#include "editor/FQRawEditWidget.h"
#include "editor/RawPreviewRenderer.h"
#include "editor/RawVectorscope.h"
#include "support/DngWriter.h"
#include "support/EventPump.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace fq;

QTemporaryDir &fixtureDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A 6000 × 4000 Bayer DNG with a 1620 × 1080 JPEG preview, as cameras embed.
QString fixture(int copy = 0)
{
    const QString path = fixtureDir().filePath(QStringLiteral("raw24mp_%1.dng").arg(copy));
    if (QFile::exists(path))
        return path;
    test::DngSpec spec;
    spec.width = 6000;
    spec.height = 4000;
    spec.blackLevel = 512;
    spec.whiteLevel = 16383;
    spec.asShotNeutral = std::array<double, 3> { 0.5, 1.0, 0.7 };
    spec.scene = [](int x, int y, int c) {
        return 0.05 + 0.8 * ((x * 7 + y * 3 + c * 101) % 1000) / 1000.0;
    };
    spec.previewJpeg = test::makeJpeg(1620, 1080, 85);
    spec.previewPlacement = test::DngPreviewPlacement::Ifd0;
    test::writeDng(path, spec);
    return path;
}

using bench::pumpUntil;

// CPU seconds of all the process's threads (llvmpipe's and the worker pool's included): on a
// shared machine it shows the work a frame costs when the threads get fewer cores than they ask for.
double processCPUSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double readStatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size()));
    return 0;
}

// Every develop stage on: values, curve, wheels, HSL, lookup table, print and film simulation.
void everyStageOn(FQRawEditView &view)
{
    view.setAdjustmentValues({ 0.7, 30, -20, 35, 25, -15, 20, 30, -40, 25, 30, 20 });
    const float curve[] = { 0, 0.05f, 0.3f, 0.25f, 0.7f, 0.8f, 1, 0.97f };
    view.setToneCurvePoints(curve, 4);
    view.setColorWheelsValues({ 0.2, -0.1, 0.1, 0.05, -0.2, 0.1, 0.3, 0, 0.1, 0, -0.1, 0.05, 1.2,
        1, 0.9, 1.1, 0.15, 0.22, 0.25 });
    view.setHSLCurvePoints({ 3, 0, 0.5, 0.5, 0.7, 1, 0.5, 2, 0, 0.4, 1, 0.6 });
    static QTemporaryDir lutDir;
    const QString lut = lutDir.filePath(QStringLiteral("warm.cube"));
    if (!QFile::exists(lut)) {
        QFile file(lut);
        file.open(QIODevice::WriteOnly);
        const int n = 17;
        QByteArray text = "LUT_3D_SIZE 17\n";
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    text += QByteArray::number(std::min(1.0, r / 16.0 * 1.05)) + ' '
                        + QByteArray::number(g / 16.0) + ' ' + QByteArray::number(b / 16.0 * 0.95)
                        + '\n';
        file.write(text);
    }
    view.setLUTPath(lut, QStringLiteral("warm"), lut);
    view.setPrintSimulation(true);
    view.setCMYKSimulation(true);
}

// One editor window with the 24 MP image loaded to full resolution.
struct Editor {
    std::unique_ptr<FQRawEditWidget> widget;
    explicit Editor(const QString &path, int width = 1800, int height = 1100)
    {
        widget = std::make_unique<FQRawEditWidget>(path);
        widget->resize(width, height);
        widget->show();
        ready = pumpUntil([this] {
            return widget->windowHandle() && widget->windowHandle()->isExposed()
                && widget->view().images().haveFullRes;
        });
        ready = ready && pumpUntil([this] { return widget->framesDrawn() > 0; });
    }
    // One frame drawn and finished; false when nothing was drawn.
    bool frame()
    {
        const int before = widget->framesDrawn();
        widget->update();
        pumpUntil([&] { return widget->framesDrawn() > before; }, 5000);
        widget->makeCurrent();
        QOpenGLContext::currentContext()->functions()->glFinish();
        widget->doneCurrent();
        return widget->framesDrawn() > before;
    }
    bool ready = false;
};

Editor &sharedEditor()
{
    static Editor editor(fixture());
    return editor;
}

void BM_Memory(benchmark::State &state)
{
    for (auto _ : state) {
        const double before = readStatusKiB("VmRSS");
        Editor one(fixture(1), 1400, 900);
        const double afterOne = readStatusKiB("VmRSS");
        Editor two(fixture(2), 1400, 900);
        const double afterTwo = readStatusKiB("VmRSS");
        state.counters["one_editor_MiB"] = (afterOne - before) / 1024;
        state.counters["two_editors_MiB"] = (afterTwo - before) / 1024;
        state.counters["peak_MiB"] = readStatusKiB("VmHWM") / 1024;
    }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The staged load, timed to each milestone.
enum class Milestone { FirstPicture, HalfSize, FullRes };

void loadUntil(benchmark::State &state, Milestone milestone)
{
    const QString path = fixture();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = std::make_unique<FQRawEditView>(path);
        const auto reached = [&] {
            const RawWorkingImages &w = view->images();
            switch (milestone) {
            case Milestone::FirstPicture: return bool(w.embedded || w.displayImage);
            case Milestone::HalfSize: return bool(w.displayImage);
            case Milestone::FullRes: return w.haveFullRes;
            }
            return false;
        };
        pumpUntil(reached);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        // Let the load finish before the next one starts, so loads never overlap.
        pumpUntil([&] { return view->images().haveFullRes; });
        view.reset();
        state.ResumeTiming();
    }
}

void BM_TimeToFirstPicture(benchmark::State &state) { loadUntil(state, Milestone::FirstPicture); }
void BM_TimeToHalfSize(benchmark::State &state) { loadUntil(state, Milestone::HalfSize); }
void BM_TimeToFullRes(benchmark::State &state) { loadUntil(state, Milestone::FullRes); }
BENCHMARK(BM_TimeToFirstPicture)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeToHalfSize)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeToFullRes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames of the preview: each iteration changes the exposure a little, so the develop runs again
// (a full frame, or a draft while a slider is held); the cached frame changes only the panel.
// The second argument develops on the CPU path (1) or with the GL program (0).
enum class FrameKind { Full, Draft, Cached };

void previewFrames(benchmark::State &state, FrameKind kind)
{
    Editor &editor = sharedEditor();
    FQRawEditView &view = editor.widget->view();
    const RawPreviewDevelopPath chosen = editor.widget->previewDevelopPath();
    editor.widget->setPreviewDevelopPathForTesting(
        state.range(1) ? RawPreviewDevelopPath::CPUBands : RawPreviewDevelopPath::GLProgram);
    view.resetAllDevelop();
    if (state.range(0))
        everyStageOn(view);
    const FQRawLayout layout = view.currentLayout();
    const FQRect track = layout.sliderTracks[0];
    const double y = layout.sliderRows[0].centerY();
    if (kind == FrameKind::Draft)
        view.mouseDown({ track.left + track.width() * 0.55, y, 1, 0 });
    if (!editor.ready || !editor.frame()) {
        state.SkipWithError("the editor draws no frame");
        return;
    }
    int i = 0;
    const double cpuStart = processCPUSeconds();
    for (auto _ : state) {
        ++i;
        if (kind == FrameKind::Cached)
            view.mouseMoved(layout.panel.left + 20, 60 + (i % 2)); // hover in the panel only
        else
            view.values().setAdjust(0, (i % 2) ? 0.01f : 0.0f);
        if (!editor.frame())
            state.SkipWithError("a frame was not drawn");
    }
    if (kind == FrameKind::Draft)
        view.mouseUp({ track.left + track.width() * 0.55, y, 1, 0 });
    state.counters["cpu_ms"] = (processCPUSeconds() - cpuStart) * 1e3 / double(state.iterations());
    state.counters["lp_threads"] = qEnvironmentVariableIntValue("LP_NUM_THREADS");
    editor.widget->setPreviewDevelopPathForTesting(chosen);
    view.resetAllDevelop();
}

void BM_PreviewFrame(benchmark::State &state) { previewFrames(state, FrameKind::Full); }
void BM_PreviewDraftFrame(benchmark::State &state) { previewFrames(state, FrameKind::Draft); }
void BM_PreviewCachedFrame(benchmark::State &state) { previewFrames(state, FrameKind::Cached); }
BENCHMARK(BM_PreviewFrame)
    ->ArgNames({ "stages", "cpu" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewDraftFrame)
    ->ArgNames({ "stages", "cpu" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewCachedFrame)
    ->ArgNames({ "stages", "cpu" })
    ->ArgsProduct({ { 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);

// A drag step on the Exposure slider: the value, the frame it asks for, the scope request.
void BM_SliderStep(benchmark::State &state)
{
    Editor &editor = sharedEditor();
    FQRawEditView &view = editor.widget->view();
    view.setScopeSlotEnabled(true);
    view.callbacks.onScopeHistogram = [](const QByteArray &, int64_t) {};
    const FQRawLayout layout = view.currentLayout();
    const FQRect track = layout.sliderTracks[0];
    const double y = layout.sliderRows[0].centerY();
    view.mouseDown({ track.left + track.width() * 0.3, y, 1, 0 });
    int step = 0;
    for (auto _ : state) {
        const double x = track.left + track.width() * (0.3 + 0.4 * ((step++ % 50) / 50.0));
        view.mouseDragged({ x, y, 1, 0 });
        editor.frame();
    }
    view.mouseUp({ track.left, y, 1, 0 });
    view.setScopeSlotEnabled(false);
    view.resetAllDevelop();
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);

void BM_PixelProbe(benchmark::State &state)
{
    Editor &editor = sharedEditor();
    FQRawEditView &view = editor.widget->view();
    everyStageOn(view);
    const FQRawLayout layout = view.currentLayout();
    const FQRect r = view.imageRectInPreview(layout.preview, 6000, 4000);
    int i = 0;
    for (auto _ : state) {
        view.updateProbeAt(r.left + r.width() * (0.2 + 0.001 * (i % 500)), r.centerY(), layout);
        ++i;
        if (view.probePixel().isEmpty())
            state.SkipWithError("the probe read nothing");
    }
    view.resetAllDevelop();
}
BENCHMARK(BM_PixelProbe)->Unit(benchmark::kMicrosecond);

// The work of one scope update on the scope queue: the vectorscope and both curve histograms of
// the 256-pixel scope source with every stage on.
void BM_ScopeUpdate(benchmark::State &state)
{
    Editor &editor = sharedEditor();
    FQRawEditView &view = editor.widget->view();
    everyStageOn(view);
    // One update as the view runs it: started on the main thread, computed on the scope queue,
    // delivered on the main queue.
    int delivered = 0;
    view.callbacks.onScopeHistogram = [&delivered](const QByteArray &, int64_t) { ++delivered; };
    view.callbacks.onCurveHistograms = [](const FQHistogram64 &, const FQHistogram64 &) {};
    view.setScopeSlotEnabled(true);
    pumpUntil([&view] { return !view.scopeBusy(); });
    for (auto _ : state) {
        const int before = delivered;
        view.runScopeUpdate();
        pumpUntil([&] { return delivered > before; }, 10000);
    }
    view.setScopeSlotEnabled(false);
    view.callbacks.onScopeHistogram = nullptr;
    view.callbacks.onCurveHistograms = nullptr;
    view.resetAllDevelop();
}
BENCHMARK(BM_ScopeUpdate)->Unit(benchmark::kMillisecond);

// A developed snapshot at the plug-in pass's full bake edge (1600 pixels) with every stage on:
// the scaling, the develop and the 8-bit reduction on the plug-in queue, delivered on the main
// queue.
void BM_DevelopedSnapshot(benchmark::State &state)
{
    Editor &editor = sharedEditor();
    FQRawEditView &view = editor.widget->view();
    everyStageOn(view);
    for (auto _ : state) {
        bool done = false;
        view.developedSnapshot(1600, [&done](const QImage &image) { done = !image.isNull(); });
        if (!pumpUntil([&done] { return done; }, 20000))
            state.SkipWithError("no snapshot");
    }
    view.resetAllDevelop();
}
BENCHMARK(BM_DevelopedSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
