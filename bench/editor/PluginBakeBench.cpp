// The editor's plug-in pass over a 24 MP picture with the gain effect of the test effects bundle,
// in the program's OpenFX host: one draft bake (480 px long edge, while a control moves) and one
// settled bake (1600 px). The view's queues run on the calling thread, so an iteration is one bake
// from the change to the installed result, the develop's worker bands included.
#include "BundleCopy.h"
#include "EditorTestSupport.h"

#include "ofx/FQOFXHost.h"
#include "platform/memory/MemoryPressure.h"

#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace fq;

const QString kGainEffect = QStringLiteral("org.fenquill.test.gain");

struct Baking {
    QTemporaryDir root;
    test::ViewFixture f;

    Baking()
    {
        MemoryPressure::shared().ignoreKernelForTesting();
        test::copyTree(QStringLiteral(FQ_OFX_TEST_BUNDLES "/FenquillTestEffects.ofx.bundle"),
            root.filePath(QStringLiteral("FenquillTestEffects.ofx.bundle")));
        FQOFXHost::setPluginSearchRoots(QStringList { root.path() });
        FQOFXHost::scanAndDescribe();
        f.makeDecoded(6000, 4000);
        f.view->setOFXParams({ { QStringLiteral("gain"), QVariantList { 1.5 } } });
        f.view->setOFXPluginIdentifier(kGainEffect, QStringLiteral("Test Gain"));
        f.q.drain();
    }
    ~Baking() { FQOFXHost::setPluginSearchRoots(std::nullopt); }

    int longEdge() const
    {
        const FQImage &image = f.view->ofxImage();
        return image ? std::max(image->width(), image->height()) : 0;
    }
};

void bake(benchmark::State &state, bool draft)
{
    Baking baking;
    test::ViewFixture &f = baking.f;
    int i = 0;
    for (auto _ : state) {
        // Each step a different exposure, so no bake is reused.
        const double exposure = 0.01 * (++i % 100);
        if (draft)
            f.view->ofxTouchInteractive();
        f.view->setAdjustmentValues({ exposure });
        if (!draft)
            f.view->notifyAdjustmentsChanged();
        f.q.drain();
    }
    state.counters["long_edge"] = baking.longEdge();
}

void BM_DraftBakeGain24MP(benchmark::State &state) { bake(state, true); }
BENCHMARK(BM_DraftBakeGain24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SettledBakeGain24MP(benchmark::State &state) { bake(state, false); }
BENCHMARK(BM_SettledBakeGain24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
