// Publishing on the embedded backend: a gallery of 24 MP photos at web size to its link (time to
// the first saved Photo among the counters), one photo's renditions beside vipsthumbnail making
// the same sizes, and the web-published look-up over 500 galleries of 200 photos.
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "publishing/CloudPublishService.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace fq;

// An unset, unparsable, zero or negative FQ_BENCH_PUBLISH_PHOTOS gives 200, since
// qEnvironmentVariableIntValue returns 0 when it finds no number.
const int photosPerGallery = qEnvironmentVariableIntValue("FQ_BENCH_PUBLISH_PHOTOS") > 0
    ? qEnvironmentVariableIntValue("FQ_BENCH_PUBLISH_PHOTOS")
    : 200;

// The index sets the file name and also the gradient's hue, in steps of 37 degrees around the
// circle: index 1 gives 37, index 10 gives 370 % 360 = 10.
QString write24MP(const QString &folder, int index)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 200, 220));
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    const QString path = QDir(folder).filePath(QStringLiteral("photo-%1.jpg").arg(index, 3, 10, QLatin1Char('0')));
    image.save(path, "JPEG", 92);
    return path;
}

// Picks the number out of a line such as "VmRSS: 51200 kB", here 51200. Where /proc is absent the
// result is 0, so a peak built from it stays 0.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

void BM_PublishWebGallery24MP(benchmark::State &state)
{
    QTemporaryDir dir;
    QStringList photos;
    const QString first = write24MP(dir.path(), 0);
    photos << first;
    // Only the first photo is encoded; the rest are byte copies under the names write24MP would
    // give them, so the gallery holds one picture many times over.
    for (int i = 1; i < photosPerGallery; ++i) {
        const QString copy = QDir(dir.path()).filePath(QStringLiteral("photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(first, copy);
        photos << copy;
    }
    CloudUserIdentity user;
    user.userRecordName = QStringLiteral("_bench");
    auto container = std::move(*EmbeddedCloudContainer::open(dir.filePath(QStringLiteral("cloud")), QStringLiteral("bench"), user));
    for (auto _ : state) {
        CloudPublishEnvironment environment;
        environment.container = [&container] { return container.get(); };
        environment.readBackDelay = -1;
        environment.log = [](const QString &) {};
        CloudPublishService service(std::move(environment));
        QElapsedTimer timer;
        timer.start();
        // -1 means no photo is done yet, as 0 ms is a possible reading. The check in the progress
        // callback keeps the first time only; if no photo is ever done the counter shows -0.001.
        std::atomic<qint64> firstSaved { -1 };
        bool finished = false;
        long peak = 0;
        service.publish(QStringLiteral("Bench"), photos, PublishDestination::publicWeb, PublishSizeOption::web,
            PublishLinkAccess::anyoneWithLink,
            [&](int, const PublishPhase &phase) {
                if (phase.kind == PublishPhase::Kind::done && firstSaved.load() < 0)
                    firstSaved = timer.elapsed();
            },
            [&](const auto &result) {
                // Set on failure as well as success, or the wait loop below would never end. That
                // loop also keeps alive the locals these callbacks refer to until the result is
                // in.
                finished = true;
                if (!result)
                    state.SkipWithError(result.error().localizedDescription().toUtf8().constData());
            });
        // Pumping events lets work queued to this thread run. processEvents returns once nothing
        // is pending, so 50 ms is a ceiling and not a pause; memory is sampled once a pass, and a
        // spike between two samples goes unseen.
        while (!finished) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            peak = std::max(peak, residentKilobytes());
        }
        state.SetIterationTime(timer.elapsed() / 1000.0);
        state.counters["seconds_to_link"] = timer.elapsed() / 1000.0;
        state.counters["seconds_to_first_photo"] = firstSaved.load() / 1000.0;
        state.counters["peak_rss_MB"] = peak / 1024.0;
        state.counters["photos"] = photos.size();
    }
}
// The reported time is what SetIterationTime was given, from the publish call to its completion,
// without the service's construction.
BENCHMARK(BM_PublishWebGallery24MP)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_RenditionsOf24MP(benchmark::State &state)
{
    QTemporaryDir dir;
    // Index 1 here and in the vipsthumbnail benchmark gives both the same picture.
    const QString photo = write24MP(dir.path(), 1);
    PublishExporter exporter;
    for (auto _ : state)
        benchmark::DoNotOptimize(exporter.exportPhoto(photo, PublishSizeOption::web));
}
BENCHMARK(BM_RenditionsOf24MP)->Unit(benchmark::kMillisecond)->MinTime(5);

// The same four sizes from vipsthumbnail (scripts/setup --bench installs it).
void BM_VipsthumbnailSameSizes(benchmark::State &state)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (vips.isEmpty()) {
        state.SkipWithError("vipsthumbnail is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString photo = write24MP(dir.path(), 1);
    for (auto _ : state) {
        // Each size is a process of its own that opens the photo again, and execute waits for it,
        // so one iteration covers four starts. The work is outside this process, so compare wall
        // times.
        for (int size : { 2048, 1024, 512, 256 }) {
            QProcess::execute(vips, { photo, QStringLiteral("-s"), QString::number(size), QStringLiteral("-o"),
                                        dir.filePath(QStringLiteral("v%1.jpg[Q=85,strip]").arg(size)) });
        }
    }
}
BENCHMARK(BM_VipsthumbnailSameSizes)->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_WebPublishedIdentities500x200(benchmark::State &state)
{
    QList<PublishedGalleryEntry> entries;
    for (int g = 0; g < 500; ++g) {
        PublishedGalleryEntry entry;
        entry.id = QStringLiteral("G%1").arg(g);
        entry.kind = PublishedGalleryKind::publicWeb;
        QStringList paths, ids, names;
        for (int p = 0; p < 200; ++p) {
            paths << QStringLiteral("/photos/%1/IMG_%2.CR3").arg(g).arg(p);
            // Even positions get an empty ID to keep the three lists aligned by index: in gallery
            // 7, photo 3 has ASSET-7-3 and photo 2 has none.
            ids << (p % 2 ? QStringLiteral("ASSET-%1-%2").arg(g).arg(p) : QString());
            names << QStringLiteral("IMG_%1.CR3").arg(p);
        }
        entry.sourcePaths = paths;
        entry.sourceAssetIDs = ids;
        entry.sourceNames = names;
        entries << entry;
    }
    // Braces, because PublishedGalleryStore store(QString()) would declare a function.
    PublishedGalleryStore store { QString() };
    store.setEntries(entries);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.webPublishedIdentities());
}
BENCHMARK(BM_WebPublishedIdentities500x200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The application object comes first because the publish benchmark pumps its event loop.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
