// Develop throughput: the CPU execution on one thread at a 2048 px long edge, neutral and with
// every stage on, and over a 24 MP frame with every stage on through each instruction set's
// build; the banded CPU develop on 1 to 8 threads and over the worker pool; and the GPU execution
// of a 24 MP image (llvmpipe where there is no GPU).
#include "develop/core/AutoAdjust.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopProgramCPU.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/HalfFloat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace fq;

FQImage gradientImage(int w, int h)
{
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
            uint16_t *p = row + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(2.5f * u * u);
            p[1] = FQFloatToHalf(0.02f + 1.1f * v * (1 - 0.5f * u));
            p[2] = FQFloatToHalf(0.01f + 0.8f * (1 - u) * v + 0.1f * u);
            p[3] = kHalfOne;
        }
    }
    return image;
}

FQImage identityLattice(int n)
{
    auto atlas = HalfImage::create(n * n, n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                uint16_t *p = atlas->mutableRow(g) + (std::size_t(b) * n + r) * 4;
                p[0] = FQFloatToHalf(float(r) / float(n - 1));
                p[1] = FQFloatToHalf(float(g) / float(n - 1));
                p[2] = FQFloatToHalf(float(b) / float(n - 1));
                p[3] = kHalfOne;
            }
    return atlas;
}

FQAdjustValues everythingOn()
{
    FQAdjustValues v;
    const float adjust[12] = { 0.7f, 30, -20, 35, 25, -15, 20, 30, -40, 25, 30, 20 };
    std::copy(adjust, adjust + 12, v.adjust);
    v.preserveColors = true;
    v.printSim = true;
    v.cmyk = true;
    const float xs[] = { 0, 0.3f, 0.7f, 1 }, ys[] = { 0.05f, 0.25f, 0.8f, 0.97f };
    v.curveImage = FQCurveLUTImage(xs, ys, 4);
    v.curveOn = true;
    const float wheels[19] = { 0.2f, -0.1f, 0.1f, 0.05f, -0.2f, 0.1f, 0.3f, 0, 0.1f, 0, -0.1f,
        0.05f, 1.2f, 1, 0.9f, 1.1f, 0.15f, 0.22f, 0.25f };
    FQColorWheelsFromArray(wheels, 19, v.wheels);
    const float hsl[] = { 3, 0.0f, 0.5f, 0.33f, 0.6f, 0.66f, 0.45f, 2, 0.2f, 0.7f, 0.8f, 0.4f };
    std::vector<float> samples(6 * 1024);
    FQHSLCurveSamples(hsl, int(std::size(hsl)), samples.data());
    v.hslImage = FQHSLCurvesLUTImage(samples.data());
    v.hslOn = true;
    v.lutImage = identityLattice(33);
    v.lutSize = 33;
    v.lutDomain = 1;
    return v;
}

void runCPU(benchmark::State &state, const FQAdjustValues &values, bool preserveHighlights)
{
    const FQImage image = gradientImage(2048, 1365);
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    for (auto _ : state) {
        FQDevelopToHalfPixels(image, values, preserveHighlights, pixels, w, h);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(image->width()) * image->height() / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CPUDevelopNeutral(benchmark::State &state)
{
    runCPU(state, FQAdjustValues(), false);
}
BENCHMARK(BM_CPUDevelopNeutral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CPUDevelopEverythingOn(benchmark::State &state)
{
    runCPU(state, everythingOn(), true);
}
BENCHMARK(BM_CPUDevelopEverythingOn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shader of the everything-on develop, as a banded caller makes it once.
std::shared_ptr<const FQDevelopShader> everythingOnShader(const FQImage &image)
{
    const FQAdjustValues values = FQResolveAutoAdjust(image, everythingOn(), true);
    return FQMakeDevelopShader(image, values, true, image->width(), image->height());
}

// CPU seconds of all the process's threads.
double processCPUSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Bands taken in turn by state.range(0) threads, each developing through the band entry point.
// Mpx/cpu-s is the throughput per second of CPU any thread used: on a shared machine it shows
// the per-thread speed when the threads get fewer cores than they ask for.
void BM_CPUDevelopBands(benchmark::State &state)
{
    const FQImage image = gradientImage(2048, 1365);
    const int w = image->width(), h = image->height();
    const auto shader = everythingOnShader(image);
    std::vector<uint16_t> out(std::size_t(w) * h * 4);
    const int threads = int(state.range(0));
    const double cpuStart = processCPUSeconds();
    for (auto _ : state) {
        std::atomic<int> next { 0 };
        const auto work = [&] {
            for (int y0; (y0 = next.fetch_add(1) * kDevelopPoolBandRows) < h;) {
                const int y1 = std::min(y0 + kDevelopPoolBandRows, h);
                shader->shadeRows(w, y0, y1, out.data() + std::size_t(y0) * w * 4, std::size_t(w) * 4);
            }
        };
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back(work);
        work();
        for (std::thread &helper : helpers)
            helper.join();
        benchmark::DoNotOptimize(out.data());
    }
    const double megapixels = double(w) * h / 1e6;
    state.counters["Mpx/cpu-s"]
        = megapixels * double(state.iterations()) / (processCPUSeconds() - cpuStart);
    state.counters["Mpx/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["Mpx/s/thread"] = benchmark::Counter(
        megapixels / threads, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CPUDevelopBands)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The CPU program's build for each instruction set: 0 the one for any x86-64, 1 AVX2, 2 AVX-512
// (the program runs the widest the machine has).
DevelopProgramCPU developBuild(int64_t which)
{
    return which == 0 ? developProgramBaseline() : which == 1 ? developProgramAVX2() : developProgramAVX512();
}

// One thread over a 24 MP frame with every stage on, through each instruction set's build: the
// per-thread speed of the CPU develop, in megapixels per second of the thread's CPU time.
void BM_CPUDevelopOneThread24MP(benchmark::State &state)
{
    static const char *const names[] = { "x86-64", "AVX2", "AVX-512" };
    const DevelopProgramCPU build = developBuild(state.range(0));
    if (!build.developRows) {
        state.SkipWithError("this machine lacks the instructions");
        return;
    }
    const FQImage image = gradientImage(6000, 4000);
    const int w = image->width(), h = image->height();
    const auto shader = everythingOnShader(image);
    std::vector<uint16_t> out(std::size_t(w) * h * 4);
    double cpuSeconds = 0;
    for (auto _ : state) {
        timespec start {}, end {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        build.developRows(shader->programInputs(), w, 0, h, out.data(), std::size_t(w) * 4);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        cpuSeconds += double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpx/cpu-s"] = double(w) * h / 1e6 * double(state.iterations()) / cpuSeconds;
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_CPUDevelopOneThread24MP)
    ->ArgName("build")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The whole image in bands over the worker pool, as the editor calls it.
void BM_CPUDevelopInBandsOnPool(benchmark::State &state)
{
    const FQImage image = gradientImage(2048, 1365);
    const int w = image->width(), h = image->height();
    const auto shader = everythingOnShader(image);
    std::vector<uint16_t> out(std::size_t(w) * h * 4);
    for (auto _ : state) {
        FQDevelopInBands(*shader, w, h, out.data(), std::size_t(w) * 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(
        double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CPUDevelopInBandsOnPool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GPUDevelop24MP(benchmark::State &state)
{
    const FQImage image = gradientImage(6000, 4000);
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    const bool neutral = state.range(0) == 0;
    const FQAdjustValues values = neutral ? FQAdjustValues() : everythingOn();
    if (!FQDevelopToHalfPixelsGPU(image, values, !neutral, pixels, w, h)) {
        state.SkipWithError("no GPU context");
        return;
    }
    for (auto _ : state) {
        FQDevelopToHalfPixelsGPU(image, values, !neutral, pixels, w, h);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["Mpx/s"]
        = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GPUDevelop24MP)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
