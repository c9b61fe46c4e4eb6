// The palettes' hot paths: one step of a wheel drag from the mouse move to the values in the
// editor (and with the editor's preview developed through the CPU path as a stand-in for its
// frame), one HSL curve field image, and one scope paint at 256 × 256.
#include "FakeRawEditor.h"

#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/FQScopeView.h"
#include "palettes/ZUNOColorWheelFace.h"
#include "palettes/ZUNOColorWheelsPaletteView.h"
#include "palettes/ZUNOColorWheelsVM.h"
#include "palettes/ZUNOHSLCurvesRenderer.h"
#include "palettes/ZUNOHSLCurvesVM.h"
#include "palettes/ZUNOPaletteDragSurface.h"

#include "platform/defaults/Defaults.h"

#include <benchmark/benchmark.h>

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <cmath>

namespace {

using namespace fq;

void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A puck drag on the Mid wheel of a shown palette owned by an editor; each iteration is one
// mouse move: the face's edit, the model's live change, the owner's write, (with a picture) the
// editor's develop of its preview, and the palette's repaint.
void wheelDragStep(benchmark::State &state, QSize picture)
{
    QTemporaryDir folder;
    ZUNOColorWheelsVM wheelsModel;
    FQColorWheelsPalette wheels(wheelsModel);
    ZUNOHSLCurvesVM curvesModel;
    FQHSLCurvesPalette curves(curvesModel);
    test::FakeRawEditor editor(wheels, curves, folder.filePath(QStringLiteral("a.xmp")), picture);
    editor.show();
    editor.openColorWheels();
    auto *root = wheels.panel()->findChild<ZUNOColorWheelsPaletteRoot *>();
    ZUNOPaletteDragSurface *puck = root->view()->column(1)->face()->puckSurface();
    sendMouse(puck, QEvent::MouseButtonPress, QPointF(52, 52), Qt::LeftButton, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        const double angle = step++ * 0.1;
        sendMouse(puck, QEvent::MouseMove, QPointF(52 + 30 * std::cos(angle), 52 + 30 * std::sin(angle)),
            Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    sendMouse(puck, QEvent::MouseButtonRelease, QPointF(52, 52), Qt::LeftButton, Qt::NoButton);
    state.counters["previewFrames"] = editor.previewFrames;
}

void BM_WheelDragStepToTheOwner(benchmark::State &state)
{
    wheelDragStep(state, QSize(1, 1));
}
BENCHMARK(BM_WheelDragStepToTheOwner)->Unit(benchmark::kMicrosecond);

void BM_WheelDragStepWithCPUPreview512(benchmark::State &state)
{
    wheelDragStep(state, QSize(512, 341));
}
BENCHMARK(BM_WheelDragStepWithCPUPreview512)->Unit(benchmark::kMillisecond);

void BM_HSLRendererImage(benchmark::State &state)
{
    std::vector<std::uint32_t> before(256), after(256);
    for (std::size_t i = 0; i < 256; ++i) {
        before[i] = std::uint32_t(1000 + 900 * std::sin(double(i) / 20));
        after[i] = std::uint32_t(1000 + 700 * std::cos(double(i) / 25));
    }
    ZUNOHSLCurvesVM model;
    for (auto [x, y] : { std::pair { 0.05, 0.6 }, { 0.3, 0.4 }, { 0.5, 0.7 }, { 0.7, 0.5 }, { 0.95, 0.8 } })
        model.addPoint(x, y);
    const auto samples = model.curveSamples(ZUNOHSLCurveMode::hueVsHue);
    const std::vector<double> sampleList(samples.begin(), samples.end());
    const std::vector<double> xs { 0.05, 0.3, 0.5, 0.7, 0.95 }, ys { 0.6, 0.4, 0.7, 0.5, 0.8 };
    const double scale = double(state.range(0));
    for (auto _ : state) {
        auto image = ZUNOHSLCurvesRenderer::curve(0, before, after, sampleList, xs, ys, 2, QSizeF(444, 170), scale);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_HSLRendererImage)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_HSLCurveSamples(benchmark::State &state)
{
    ZUNOHSLCurvesVM model;
    for (auto [x, y] : { std::pair { 0.05, 0.6 }, { 0.3, 0.4 }, { 0.5, 0.7 }, { 0.7, 0.5 }, { 0.95, 0.8 } })
        model.addPoint(x, y);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.curveSamples(ZUNOHSLCurveMode::hueVsHue));
}
BENCHMARK(BM_HSLCurveSamples)->Unit(benchmark::kMicrosecond);

void BM_ScopePaint256(benchmark::State &state)
{
    QByteArray picture(256 * 256 * 4, '\0');
    for (int i = 0; i < 256 * 256; ++i) {
        picture[i * 4] = char(i % 251);
        picture[i * 4 + 1] = char(i % 241);
        picture[i * 4 + 2] = char(i % 239);
        picture[i * 4 + 3] = char(255);
    }
    FQScopeView view;
    view.resize(256, 256);
    view.setWBMarker(0.1f, 0.05f, true);
    const double scale = double(state.range(0));
    QImage target(int(256 * scale), int(256 * scale), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(scale);
    for (auto _ : state) {
        // A new picture each frame, as the editor sends them.
        view.updateHistogram(picture, 256, 256);
        QPainter painter(&target);
        view.drawScope(painter);
    }
}
BENCHMARK(BM_ScopePaint256)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    fq::Defaults::setStoreForTesting(home.filePath(QStringLiteral("defaults.conf")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
