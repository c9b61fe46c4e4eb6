// The EXIF tab's load of one photo (the property dictionary read on the worker, then the sections
// and the full list it shows) beside "exiv2 -pa" printing every tag of the same file.
#include "inspector/EXIFFormat.h"
#include "inspector/EXIFView.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>

namespace {

// A 6000 × 4000 JPEG with camera, exposure, date and GPS tags.
const QString &exifBenchPhoto()
{
    // Held through a static pointer with no delete, so the folder and its photo stay in place for
    // as long as the benchmarks run.
    static QTemporaryDir *folder = new QTemporaryDir;
    // Built on the first call only; later calls return the same path, so both benchmarks read the
    // same file.
    static const QString path = [] {
        const QString file = folder->filePath(QStringLiteral("IMG_0001.jpg"));
        QImage image(6000, 4000, QImage::Format_RGB32);
        image.fill(QColor(120, 140, 160));
        image.save(file, "JPEG", 90);
        auto exiv = Exiv2::ImageFactory::open(file.toStdString());
        // Read before editing, because writeMetadata puts back the whole set held in memory, not
        // just the tags changed here.
        exiv->readMetadata();
        Exiv2::ExifData &exif = exiv->exifData();
        exif["Exif.Image.Make"] = std::string("Fenquill");
        exif["Exif.Image.Model"] = std::string("Bench Camera");
        exif["Exif.Photo.LensModel"] = std::string("50mm F1.8");
        exif["Exif.Photo.ISOSpeedRatings"] = std::string("400");
        // Rationals are given as numerator/denominator text: 28/10 is f/2.8.
        exif["Exif.Photo.FNumber"] = std::string("28/10");
        exif["Exif.Photo.ExposureTime"] = std::string("1/250");
        exif["Exif.Photo.FocalLength"] = std::string("50/1");
        exif["Exif.Photo.FocalLengthIn35mmFilm"] = std::string("75");
        exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:05:17 10:30:00");
        exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
        // Degrees, minutes and seconds as three rationals: 45° 26′ 12.34″, about 45.4368° north.
        exif["Exif.GPSInfo.GPSLatitude"] = std::string("45/1 26/1 1234/100");
        exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string("E");
        exif["Exif.GPSInfo.GPSLongitude"] = std::string("12/1 20/1 500/100");
        exiv->writeMetadata();
        return file;
    }();
    return path;
}

void BM_EXIFTabLoad(benchmark::State &state)
{
    // Fetched before the loop, so encoding and tagging the photo is not timed.
    const QString &path = exifBenchPhoto();
    qsizetype shownRows = 0;
    for (auto _ : state) {
        // Called directly on the benchmark's thread, so the time includes no hand-off to a worker.
        const QVariantMap props = fq::EXIFView::readProperties(path);
        const auto sections = fq::exifFormat::sections(props);
        const auto rows = fq::exifFormat::allMetadataRows(props);
        shownRows = rows.size();
        benchmark::DoNotOptimize(sections);
    }
    state.counters["rows"] = double(shownRows);
}
BENCHMARK(BM_EXIFTabLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Exiv2PrintAll(benchmark::State &state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    if (program.isEmpty()) {
        // The return must follow, as SkipWithError only marks the run and does not leave the
        // function.
        state.SkipWithError("exiv2 is not installed (scripts/setup --bench)");
        return;
    }
    const QString &path = exifBenchPhoto();
    for (auto _ : state) {
        // A new process for each pass, so the figure includes starting exiv2 as well as its
        // printing.
        QProcess exiv2;
        exiv2.start(program, { QStringLiteral("-pa"), path });
        exiv2.waitForFinished();
        benchmark::DoNotOptimize(exiv2.readAllStandardOutput());
    }
}
// The work happens in a child process, which this process's CPU time would miss; wall time counts
// it.
BENCHMARK(BM_Exiv2PrintAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Constructed first so that Qt takes its own options, such as -platform, out of argc and argv
    // before the benchmark library parses the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
