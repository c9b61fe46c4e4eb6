// Costs of the dispatch layer: the hop from a worker back to the main queue (with an idle and with
// a busy event loop) and the throughput of a serial queue.
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace fq;

namespace {

using SteadyClock = std::chrono::steady_clock;

// From a block on a worker queue to the start of the main-queue block it posts.
void measureHops(benchmark::State &state)
{
    const DispatchQueue worker = DispatchQueue::serial(QStringLiteral("bench.worker"));
    for (auto _ : state) {
        QEventLoop loop;
        SteadyClock::time_point posted;
        SteadyClock::time_point arrived;
        worker.async([&] {
            posted = SteadyClock::now();
            DispatchQueue::main().async([&] {
                arrived = SteadyClock::now();
                loop.quit();
            });
        });
        loop.exec();
        state.SetIterationTime(std::chrono::duration<double>(arrived - posted).count());
    }
}

void BM_MainQueueHopIdleLoop(benchmark::State &state)
{
    measureHops(state);
}
BENCHMARK(BM_MainQueueHopIdleLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

// The event loop also serves a zero-interval timer that works for 200 µs on each turn, as a busy
// user interface would.
void BM_MainQueueHopBusyLoop(benchmark::State &state)
{
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] {
        const auto until = SteadyClock::now() + std::chrono::microseconds(200);
        while (SteadyClock::now() < until) { }
    });
    busy.start(0);
    measureHops(state);
}
BENCHMARK(BM_MainQueueHopBusyLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

void BM_SerialQueueAsyncThroughput(benchmark::State &state)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("bench.serial"));
    const int blocks = 10000;
    long counter = 0;
    for (auto _ : state) {
        for (int index = 0; index < blocks; ++index)
            queue.async([&counter] { ++counter; });
        queue.sync([] {});
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SerialQueueAsyncThroughput)->Unit(benchmark::kMillisecond);

void BM_SerialQueueSync(benchmark::State &state)
{
    const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("bench.sync"));
    long counter = 0;
    for (auto _ : state)
        queue.sync([&counter] { ++counter; });
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_SerialQueueSync);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
