// Browser commands: undo of a 500-image rating gesture, and pixel rotation of a 24 MP JPEG against
// exiftran's lossless rotation of the same file (when exiftran is installed).
#include "commands/BrowserUndo.h"
#include "commands/ImageRotationService.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QUndoStack>

namespace {

using namespace fq;

void BM_UndoRatingGesture500(benchmark::State &state)
{
    QTemporaryDir dir;
    QUndoStack stack;
    BrowserUndo::shared().setUndoManagerProvider([&] { return &stack; });
    BrowserUndo::shared().install();
    QStringList images;
    for (int index = 0; index < 500; ++index) {
        images << dir.filePath(QStringLiteral("IMG_%1.CR2").arg(index));
        QFile(images.last()).open(QIODevice::WriteOnly);
    }
    SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"), [&] {
        for (const QString &image : images)
            XMPRatingService::shared().setRating(4, image);
    });
    for (auto _ : state) {
        stack.undo();
        state.PauseTiming();
        stack.redo();
        state.ResumeTiming();
    }
    state.counters["images"] = 500;
    BrowserUndo::shared().setUndoManagerProvider({});
}
BENCHMARK(BM_UndoRatingGesture500)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 6000 x 4000 JPEG with some structure, made once.
const QString &jpeg24MP()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("source.jpg"));
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(image.rect(), gradient);
        for (int index = 0; index < 200; ++index)
            painter.fillRect(QRect(index * 30, index * 20, 400, 300), QColor::fromHsv(index * 7 % 360, 200, 220));
        painter.end();
        image.save(file, "jpeg", 90);
        return file;
    }();
    return path;
}

void BM_RotateJpeg24MP(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("turn.jpg"));
    QFile::copy(jpeg24MP(), target);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageRotationService::shared().rotate(target, ImageRotationService::Direction::clockwise));
}
BENCHMARK(BM_RotateJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExiftranJpeg24MP(benchmark::State &state)
{
    const QString exiftran = QStandardPaths::findExecutable(QStringLiteral("exiftran"));
    if (exiftran.isEmpty()) {
        state.SkipWithError("exiftran is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("turn.jpg"));
    QFile::copy(jpeg24MP(), target);
    for (auto _ : state) {
        QProcess process;
        process.start(exiftran, { QStringLiteral("-9"), QStringLiteral("-i"), target });
        process.waitForFinished(-1);
    }
}
BENCHMARK(BM_ExiftranJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
