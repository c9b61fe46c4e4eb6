// The OpenFX host: scanning and describing a root of 20 copies of the test effects bundle (each
// copy a library of its own, loaded for the first time, and the same root scanned again), and one
// render of the gain effect over a 24 MP frame through the host against the same pixel loop
// called directly, on one thread and spread over the host's worker count.
#include "BundleCopy.h"
#include "plugin/GainKernel.h"

#include "ofx/FQOFXHost.h"
#include "ofx/FQOFXSuites.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/memory/MemoryPressure.h"
#include "platform/threads/AvailableCores.h"

#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace fq;

constexpr int kBundleCopies = 20;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000; // 24 MP
constexpr double kGain = 1.5;

// A root holding 20 copies of the bundle under names of their own.
std::unique_ptr<QTemporaryDir> rootOfCopies()
{
    auto root = std::make_unique<QTemporaryDir>();
    const QString bundle = QStringLiteral(FQ_OFX_TEST_BUNDLES "/FenquillTestEffects.ofx.bundle");
    for (int i = 0; i < kBundleCopies; ++i)
        test::copyTree(bundle, root->filePath(QStringLiteral("Copy%1.ofx.bundle").arg(i)));
    return root;
}

// The machine's own memory pressure would drop the cached render instance between iterations.
void ignoreTheKernelsMemoryPressure()
{
    MemoryPressure::shared().ignoreKernelForTesting();
}

void BM_ScanAndDescribeFreshCopies(benchmark::State &state)
{
    ignoreTheKernelsMemoryPressure();
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<QTemporaryDir> root = rootOfCopies();
        FQOFXHost::setPluginSearchRoots(QStringList { root->path() });
        state.ResumeTiming();
        benchmark::DoNotOptimize(FQOFXHost::scanAndDescribe());
    }
    state.counters["bundles"] = kBundleCopies;
}
// Every iteration loads 20 more libraries that stay loaded: a few iterations are enough.
BENCHMARK(BM_ScanAndDescribeFreshCopies)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanAndDescribeAgain(benchmark::State &state)
{
    const std::unique_ptr<QTemporaryDir> root = rootOfCopies();
    FQOFXHost::setPluginSearchRoots(QStringList { root->path() });
    FQOFXHost::scanAndDescribe();
    for (auto _ : state)
        benchmark::DoNotOptimize(FQOFXHost::scanAndDescribe());
    state.counters["bundles"] = kBundleCopies;
}
BENCHMARK(BM_ScanAndDescribeAgain)->Unit(benchmark::kMillisecond);

std::vector<float> frame()
{
    std::vector<float> pixels(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float(i % 1021) / 1021.0f;
    return pixels;
}

// Through the host, the frame either lent (state.range(0) == 0: the output is copied back over
// it) or handed over (1: the output buffer takes the frame's place).
void BM_GainThroughHost24MP(benchmark::State &state)
{
    ignoreTheKernelsMemoryPressure();
    const std::unique_ptr<QTemporaryDir> root = rootOfCopies();
    FQOFXHost::setPluginSearchRoots(QStringList { root->path() });
    FQOFXHost::scanAndDescribe();
    std::vector<float> pixels = frame();
    const QVariantMap params { { QStringLiteral("gain"), QVariantList { kGain } } };
    const bool handedOver = state.range(0) == 1;
    const auto render = [&] {
        const QString id = QStringLiteral("org.fenquill.test.gain");
        return handedOver ? FQOFXHost::renderPlugin(id, pixels, kWidth, kHeight, &params)
                          : FQOFXHost::renderPlugin(id, pixels.data(), kWidth, kHeight, &params);
    };
    // The first render creates the cached instance and its clip buffers.
    render();
    for (auto _ : state) {
        if (const auto error = render())
            state.SkipWithError(qPrintable(*error));
        benchmark::ClobberMemory();
    }
    FQOFXHost::purgeCaches(true);
    state.SetBytesProcessed(state.iterations() * int64_t(pixels.size() * sizeof(float)));
}
BENCHMARK(BM_GainThroughHost24MP)->ArgName("handedOver")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GainDirectOneThread24MP(benchmark::State &state)
{
    std::vector<float> pixels = frame();
    for (auto _ : state) {
        test::applyGain(pixels.data(), pixels.data(), pixels.size() / 4, kGain);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(pixels.size() * sizeof(float)));
}
BENCHMARK(BM_GainDirectOneThread24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop spread over as many bands as the host gives the plug-in's workers.
void BM_GainDirectWorkers24MP(benchmark::State &state)
{
    std::vector<float> pixels = frame();
    const unsigned workers = FQOFXWorkerCount(unsigned(threads::availableCores()), 1u << 16);
    for (auto _ : state) {
        DispatchQueue::concurrentPerform(workers, [&](std::size_t band) {
            const std::size_t first = std::size_t(kHeight) * band / workers;
            const std::size_t last = std::size_t(kHeight) * (band + 1) / workers;
            float *start = pixels.data() + first * kWidth * 4;
            test::applyGain(start, start, (last - first) * kWidth, kGain);
        });
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = workers;
    state.SetBytesProcessed(state.iterations() * int64_t(pixels.size() * sizeof(float)));
}
BENCHMARK(BM_GainDirectWorkers24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
