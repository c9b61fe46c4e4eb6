// Warm memoised reads over a 10,000-image folder from 8 threads, one rating change end to end
// (read, build, merge, atomic write), and 2,000 new sidecars received into one 10,000-photo folder.
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kImages = 10000;

struct Folder {
    QTemporaryDir dir;
    QStringList images;

    Folder()
    {
        fq::XMPMetadata metadata;
        metadata.basic = fq::BasicXMPMetadata();
        metadata.basic->rating = 3;
        metadata.cameraRawSettings = fq::CameraRawSettings();
        const QByteArray packet = fq::XMPWriter::buildPacket(metadata).toUtf8();
        for (int index = 0; index < kImages; ++index) {
            const QString image
                = dir.path() + QStringLiteral("/IMG_%1.CR2").arg(index, 5, 10, QLatin1Char('0'));
            QFile(image).open(QIODevice::WriteOnly);
            QFile sidecar(
                dir.path() + QStringLiteral("/IMG_%1.xmp").arg(index, 5, 10, QLatin1Char('0')));
            if (sidecar.open(QIODevice::WriteOnly))
                sidecar.write(packet);
            images.append(image);
        }
    }
};

Folder &folder()
{
    static Folder instance;
    return instance;
}

void BM_WarmMemoisedReads(benchmark::State &state)
{
    static fq::XMPSidecarManager warmer;
    const QStringList &images = folder().images;
    if (state.thread_index() == 0) {
        for (const QString &image : images)
            warmer.readMetadata(image);
    }
    fq::XMPSidecarManager manager;
    size_t index = size_t(state.thread_index()) * 1237;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.readMetadata(images[qsizetype(index % size_t(kImages))]));
        ++index;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmMemoisedReads)->Threads(8)->UseRealTime();

void BM_RatingChangeEndToEnd(benchmark::State &state)
{
    static QTemporaryDir dir;
    const QString image = dir.path() + QStringLiteral("/IMG_1.CR2");
    QFile(image).open(QIODevice::WriteOnly);
    fq::XMPRatingService service;
    qint64 rating = 0;
    for (auto _ : state) {
        auto result = service.setRating(rating, image);
        benchmark::DoNotOptimize(result);
        rating = (rating + 1) % 6;
    }
}
BENCHMARK(BM_RatingChangeEndToEnd)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// What a first library sync does to a folder: look up each image's sidecar, then write a new one.
// Argument 1 drops the folder's sidecar listing and stem index after every write, as every write
// did before the writer kept them up to date: the cost of listing the folder again per write.
void BM_SidecarsReceivedIntoLargeFolder(benchmark::State &state)
{
    constexpr int kReceived = 2000;
    static QTemporaryDir dir;
    static const QStringList images = [] {
        QStringList made;
        for (int index = 0; index < kImages; ++index) {
            const QString image
                = dir.path() + QStringLiteral("/DSC_%1.JPG").arg(index, 5, 10, QLatin1Char('0'));
            QFile(image).open(QIODevice::WriteOnly);
            made.append(image);
        }
        return made;
    }();
    const bool dropListing = state.range(0) == 1;
    fq::XMPMetadata metadata;
    metadata.basic = fq::BasicXMPMetadata();
    metadata.basic->rating = 2;
    const QString packet = fq::XMPWriter::buildPacket(metadata);
    fq::XMPSidecarManager manager;
    for (auto _ : state) {
        for (int index = 0; index < kReceived; ++index) {
            const QString &image = images[index * (kImages / kReceived)];
            benchmark::DoNotOptimize(manager.findSidecar(image));
            auto written = fq::XMPWriter::writeSidecarText(packet, fq::XMPWriter::sidecarURL(image), image);
            benchmark::DoNotOptimize(written);
            if (dropListing) {
                fq::XMPSidecarManager::invalidateMemo(image);
                fq::XMPWriter::invalidateFolderStemIndex(dir.path());
            }
        }
        state.PauseTiming();
        for (const QString &sidecar : fq::XMPSidecarManager::sidecarsInFolder(dir.path()))
            QFile::remove(sidecar);
        fq::XMPSidecarManager::invalidateAllMemos();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kReceived);
}
BENCHMARK(BM_SidecarsReceivedIntoLargeFolder)
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
// Minutes a run: once is enough to show the ratio.
BENCHMARK(BM_SidecarsReceivedIntoLargeFolder)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
