// The parameter palette's hot paths over the test plug-in's gain effect: one slider move from the
// mouse event to the interim report in the owner's hands, and building the palette (its model
// with the host's descriptions and live instance, and its widgets).
#include "BundleCopy.h"

#include "ofx/FQOFXHost.h"
#include "ofx/OFXParamsPanelController.h"
#include "ofxwindows/FQOFXParamControls.h"
#include "ofxwindows/FQOFXParamRowView.h"
#include "ofxwindows/FQOFXParamsBody.h"
#include "ofxwindows/FQOFXParamsPalette.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/memory/MemoryPressure.h"
#include "platform/paths/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <chrono>

namespace {

using namespace fq;
using namespace std::chrono_literals;

const QString kGain = QStringLiteral("org.fenquill.test.gain");

void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// One move of the gain slider's knob in a shown palette, each reaching the owner as an interim
// report: the throttle's 0.1 s pass on the replaceable clock between moves, outside the timing.
void sliderMoveToReport(benchmark::State &state)
{
    ManualClock clock;
    int reports = 0;
    QPointer<FQOFXParamsPalette> palette = FQOFXParamsPalette::open(kGain, QStringLiteral("Test Gain"), {},
        [&reports](const QVariantMap &, bool final) { reports += final ? 0 : 1; }, [] {}, nullptr);
    drain();
    FQOFXParamSlider *slider = palette->body()->row(QStringLiteral("gain"))->sliders[0];
    const int length = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
    const auto knob = [&](int position) {
        return QPointF(QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), position, slider->width() - length)
                + length / 2.0,
            slider->height() / 2.0);
    };
    sendMouse(slider, QEvent::MouseButtonPress, knob(slider->value()), Qt::LeftButton, Qt::LeftButton);
    const double left = knob(slider->minimum()).x(), right = knob(slider->maximum()).x();
    int step = 0;
    for (auto _ : state) {
        const double x = left + (right - left) * (0.2 + 0.6 * ((step++ % 50) / 49.0));
        sendMouse(slider, QEvent::MouseMove, QPointF(x, slider->height() / 2.0), Qt::NoButton, Qt::LeftButton);
        state.PauseTiming();
        clock.advance(100ms);
        drain();
        state.ResumeTiming();
    }
    state.counters["reports"] = reports;
    state.counters["moves"] = double(state.iterations());
    sendMouse(slider, QEvent::MouseButtonRelease, knob(slider->value()), Qt::LeftButton, Qt::NoButton);
    palette->close();
    drain();
}
BENCHMARK(sliderMoveToReport)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Building the gain effect's palette, shown, and for comparison its model alone; the palette is
// closed and deleted outside the timing.
void buildPalette(benchmark::State &state)
{
    for (auto _ : state) {
        QPointer<FQOFXParamsPalette> palette = FQOFXParamsPalette::open(
            kGain, QStringLiteral("Test Gain"), {}, [](const QVariantMap &, bool) {}, [] {}, nullptr);
        QCoreApplication::processEvents();
        state.PauseTiming();
        palette->close();
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(buildPalette)->Unit(benchmark::kMillisecond)->UseRealTime();

void buildModelOnly(benchmark::State &state)
{
    for (auto _ : state) {
        OFXParamsPanelController model(kGain, QStringLiteral("Test Gain"), {}, [](const QVariantMap &, bool) {}, [] {});
        benchmark::DoNotOptimize(model.body().size());
    }
}
BENCHMARK(buildModelOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    QTemporaryDir root;
    QTemporaryDir home;
    if (!test::copyTree(QStringLiteral(FQ_OFX_TEST_BUNDLES "/FenquillTestEffects.ofx.bundle"),
            root.filePath(QStringLiteral("FenquillTestEffects.ofx.bundle"))))
        return 1;
    AppPaths::setRootForTesting(home.path());
    Defaults::setStoreForTesting(home.filePath(QStringLiteral("defaults.conf")));
    MemoryPressure::shared().ignoreKernelForTesting();
    FQOFXHost::setPluginSearchRoots(QStringList { root.path() });
    FQOFXHost::scanAndDescribe();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
