// The neutral proxy of one 24-megapixel JPEG staged by the render pipeline with the program's own
// renderer: decoded, brought to 4096 pixels on the long edge and written as HEIC with the level
// cache's encoder settings.
#include "app/SyncRenderSources.h"
#include "cache/MultiResolutionCache.h"
#include "sync/AssetRenderPipeline.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <memory>
#include <sys/resource.h>

namespace {

using namespace fq;

// A 6000 x 4000 photo: smooth light with a camera's grain over it, so that the encoder meets
// neither flat areas nor pure noise.
bool writeLargePhoto(const QString &path)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    quint32 grain = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = int(grain >> 28) - 8;
            line[x] = qRgb(qBound(0, x * 255 / 6000 + noise, 255), qBound(0, y * 255 / 4000 + noise, 255),
                qBound(0, ((x + y) / 40) % 256 + noise, 255));
        }
    }
    return image.save(path, "JPEG", 90);
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void proxyOfOnePhoto(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("IMG_0001.JPG"));
    if (!writeLargePhoto(photo)) {
        state.SkipWithError("the photo could not be written");
        return;
    }
    AssetRenderPipeline pipeline(dir.filePath(QStringLiteral("staging")),
        std::make_shared<SyncRenderSources>(MultiResolutionCache::shared(), ThumbnailScheduler::shared()), nullptr);
    qint64 longEdge = 0;
    qint64 bytes = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        const QUuid asset = QUuid::createUuid();
        if (!pipeline.reserveSlot(asset)) {
            state.SkipWithError("no render slot");
            break;
        }
        const AssetRenderPipeline::Staged staged = pipeline.stageNow(asset, photo, /*thumbnails=*/false, /*proxy=*/true);
        state.PauseTiming();
        if (staged.proxy) {
            longEdge = staged.proxyLongEdge;
            bytes = QFileInfo(*staged.proxy).size();
        }
        pipeline.discardStaged(asset);
        state.ResumeTiming();
        if (!staged.proxy) {
            state.SkipWithError("no proxy was staged");
            break;
        }
    }
    // Every thread's time: the encoder works on threads of its own.
    state.counters["processCpuS"] = (processCpuSeconds() - cpuBefore) / double(state.iterations());
    state.counters["longEdge"] = double(longEdge);
    state.counters["proxyKiB"] = double(bytes) / 1024.0;
}
BENCHMARK(proxyOfOnePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The program's caches and settings go to a folder of the run, not the user's.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
