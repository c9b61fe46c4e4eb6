// Metadata reads per second over 1,000 generated JPEGs (640 x 480, with EXIF): cold (a new reader
// with an empty cache; the operating system's file cache is warm after the first pass) and cached.
#include "platform/paths/AppPaths.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <memory>

using namespace fq;

namespace {

// Both benchmarks walk this many files per iteration, so one iteration's time in milliseconds also
// reads as microseconds per file.
constexpr int kFiles = 1000;

// Builds the photos on the first call and returns the same list afterwards. Both benchmarks call
// it before their timed loop, so generating the files is never measured.
const QStringList &jpegs()
{
    static QTemporaryDir *folder = new QTemporaryDir;
    static const QStringList paths = [] {
        QStringList list;
        QImage image(640, 480, QImage::Format_RGB32);
        for (int i = 0; i < kFiles; ++i) {
            // The hue repeats after 360 files (file 360 has the colour of file 0), but the names
            // differ, so each path is a separate file.
            image.fill(QColor::fromHsv(i % 360, 120, 200));
            const QString path
                = folder->filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            image.save(path, "JPEG", 85);
            // QImage writes the pixels only, so the tags go in by a second pass through Exiv2.
            // Reading first keeps what the file already holds when writeMetadata() stores it
            // again.
            auto exiv = Exiv2::ImageFactory::open(path.toStdString());
            exiv->readMetadata();
            Exiv2::ExifData &exif = exiv->exifData();
            exif["Exif.Image.Make"] = std::string("Fenquill");
            exif["Exif.Image.Model"] = std::string("Bench Camera");
            exif["Exif.Photo.ISOSpeedRatings"] = std::string("400");
            // EXIF rationals are given as fractions: 28/10 is f/2.8, and 1/250 below is the
            // exposure in seconds.
            exif["Exif.Photo.FNumber"] = std::string("28/10");
            exif["Exif.Photo.ExposureTime"] = std::string("1/250");
            exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:05:17 10:30:00");
            exiv->writeMetadata();
            list.append(path);
        }
        return list;
    }();
    return paths;
}

void BM_MetadataCold(benchmark::State &state)
{
    const QStringList &paths = jpegs();
    for (auto _ : state) {
        // A new reader in each iteration, so no result from the pass before can answer a read.
        auto reader = std::make_shared<ImageMetadataReader>();
        for (const QString &path : paths)
            benchmark::DoNotOptimize(reader->metadata(path));
        // Draining and destroying the reader stay outside the measured time. The drain comes first
        // because reset() lets go of the reader.
        state.PauseTiming();
        reader->drainForTesting();
        reader.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_MetadataCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MetadataCached(benchmark::State &state)
{
    const QStringList &paths = jpegs();
    auto reader = std::make_shared<ImageMetadataReader>();
    // Untimed first pass: the loop below then asks the same reader for paths it has already read.
    for (const QString &path : paths)
        (void)reader->metadata(path);
    reader->drainForTesting();
    for (auto _ : state) {
        for (const QString &path : paths)
            benchmark::DoNotOptimize(reader->metadata(path));
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}
BENCHMARK(BM_MetadataCached)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The attribute and the platform name both take effect while the application object is
    // constructed, so they must be set before it. The offscreen platform needs no display.
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir home;
    AppPaths::setRootForTesting(home.path());
    initializeExiv2();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
