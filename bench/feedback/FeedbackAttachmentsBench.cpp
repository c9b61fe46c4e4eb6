// The palette's attachment intake: how long a large picture or a large file keeps the caller busy
// (the intake runs in the caller's turn), on a 6000 × 4000 noise picture and a 50 MB file.
#include "feedback/FeedbackAttachments.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

namespace {

QImage benchNoisePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

void BM_EncodeNoisePicture6000x4000(benchmark::State &state)
{
    const QImage picture = benchNoisePicture(6000, 4000);
    for (auto _ : state) {
        auto encoded = fq::feedbackAttachments::encodeImageForFeedback(picture);
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(BM_EncodeNoisePicture6000x4000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ZipFiftyMegabyteFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.psd"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        QRandomGenerator random(3);
        for (int mb = 0; mb < 50; ++mb) {
            // Half noise, half zeros: an archive of about 25 MB, refused over the limit.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 8);
            file.write(block);
        }
    }
    for (auto _ : state) {
        auto made = fq::feedbackAttachments::makeFileAttachments(path);
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_ZipFiftyMegabyteFile)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
