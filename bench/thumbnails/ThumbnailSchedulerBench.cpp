// One scheduler slice (2000 indices) over a folder whose levels are all valid.
#include "platform/dispatch/Clock.h"
#include "platform/power/PowerState.h"
#include "thumbnails/TexturePreloader.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QCoreApplication>
#include <benchmark/benchmark.h>

namespace fq {
namespace {

void BM_SchedulerSliceAllValid(benchmark::State &state)
{
    QStringList urls;
    for (int i = 0; i < 2000; ++i)
        urls << QStringLiteral("/photos/shoot/IMG_%1.dng").arg(i, 5, 10, QLatin1Char('0'));
    FixedPowerState power;
    for (auto _ : state) {
        auto scheduler = ThumbnailScheduler::create(ThumbnailLevelSource::idle(), &power);
        // A walk build plus one pass of 2000 indices, both on the scheduler's queue.
        scheduler->startFolder(QStringLiteral("/photos/shoot"), urls);
        for (int i = 0; i < 3; ++i)
            scheduler->queue().sync([] { });
        benchmark::DoNotOptimize(scheduler->pendingCount());
    }
}
BENCHMARK(BM_SchedulerSliceAllValid)->Unit(benchmark::kMillisecond);

// Levels of a 3:2 photo at each tier, as the cache would hand them over.
class PhotoLevels final : public ThumbnailLevelSource
{
public:
    QImage cachedImage(const QString &, Resolution resolution) override
    {
        const int edge = MultiResolutionCache::pixelSize(resolution);
        QImage image(edge, edge * 2 / 3, QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        return image;
    }
};

// Resident memory after warming a 2,000-image folder (the time includes stepping the clock).
void BM_PreloaderMemory2000(benchmark::State &state)
{
    QStringList urls;
    for (int i = 0; i < 2000; ++i)
        urls << QStringLiteral("/photos/shoot/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    double megabytes = 0;
    for (auto _ : state) {
        // The passes pause 0.25 s every eighth image; a manual clock steps over the pauses.
        ManualClock clock;
        const DispatchQueue passes = DispatchQueue::serial(QStringLiteral("bench.preloader.passes"));
        TexturePreloader preloader(std::make_shared<PhotoLevels>());
        preloader.setPassQueueForTesting(passes);
        preloader.noteVisibleTiles(30, 0);
        preloader.warmRAM(urls, QStringLiteral("/photos/shoot"));
        while (preloader.isPreloading()) {
            passes.sync([] { });
            preloader.cacheQueue().sync([] { });
            QCoreApplication::processEvents();
            clock.advance(std::chrono::milliseconds(250));
        }
        const auto tiny = preloader.residentTextures(MultiResolutionCache::Resolution::Tiny);
        const auto small = preloader.residentTextures(MultiResolutionCache::Resolution::Small);
        megabytes = double(tiny.second + small.second) / (1024.0 * 1024.0);
    }
    state.counters["resident_MiB"] = megabytes;
}
BENCHMARK(BM_PreloaderMemory2000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
