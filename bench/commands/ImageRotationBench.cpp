// Quarter turns of a 24 MP JPEG in place: the time of one turn, the picture as shown after one turn
// (its EXIF orientation applied; PSNR against the decoded pixels turned) and after four (PSNR
// against the untouched file, infinite when identical), and the file's growth, for a file whose
// size divides into whole blocks and one whose size does not, against exiftran -9 on the same
// files (when exiftran is installed). Each repetition is one full cycle of four turns.
#include "commands/ImageRotationService.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <utility>

namespace {

using namespace fq;

enum Layout { wholeBlocks, partialBlocks };

// A photograph-like 24 MP picture: gradients, hard edges and sensor-like noise, saved by Qt at
// quality 90 (4:2:0, 16 x 16 blocks). 6000 x 4000 divides into whole blocks; 6004 x 4004 does not.
const QString &source(Layout layout)
{
    static QTemporaryDir dir;
    static QString paths[2];
    QString &path = paths[layout];
    if (!path.isEmpty())
        return path;
    const QSize size = layout == wholeBlocks ? QSize(6000, 4000) : QSize(6004, 4004);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    for (int index = 0; index < 200; ++index)
        painter.fillRect(QRect(index * 30, index * 20, 400, 300), QColor::fromHsv(index * 7 % 360, 200, 220));
    painter.end();
    std::mt19937 random(24);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int n = noise(random);
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255), std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    path = dir.filePath(layout == wholeBlocks ? QStringLiteral("whole.jpg") : QStringLiteral("partial.jpg"));
    image.save(path, "jpeg", 90);
    return path;
}

// The picture as a viewer shows it: the EXIF orientation applied.
QImage shownPixels(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

double psnr(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 0;
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (const int d : { qRed(p[x]) - qRed(q[x]), qGreen(p[x]) - qGreen(q[x]), qBlue(p[x]) - qBlue(q[x]) })
                squares += double(d) * d;
    }
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * 3.0 * a.width() * a.height() / squares);
}

bool turnWithService(const QString &path)
{
    return bool(ImageRotationService::shared().rotate(path, ImageRotationService::Direction::clockwise));
}

bool turnWithExiftran(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("exiftran"), { QStringLiteral("-9"), QStringLiteral("-i"), path });
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Four timed turns of a fresh copy; the PSNR of the first turn against the copy's pixels turned,
// and of what the four left against the copy's pixels.
void fourTurns(benchmark::State &state, Layout layout, const std::function<bool(const QString &)> &turn)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("turn.jpg"));
    QFile::copy(source(layout), target);
    const QImage before = shownPixels(target);
    bool first = true;
    for (auto _ : state) {
        if (!turn(target)) {
            state.SkipWithError("the turn failed");
            return;
        }
        if (std::exchange(first, false)) {
            state.PauseTiming();
            state.counters["psnr_after_1_dB"] = psnr(shownPixels(target), before.transformed(QTransform().rotate(90)));
            state.ResumeTiming();
        }
    }
    state.counters["psnr_after_4_dB"] = psnr(shownPixels(target), before);
    state.counters["growth_bytes"] = double(QFileInfo(target).size() - QFileInfo(source(layout)).size());
}

void BM_RotateJpeg24MP(benchmark::State &state)
{
    fourTurns(state, Layout(state.range(0)), turnWithService);
}
BENCHMARK(BM_RotateJpeg24MP)->Arg(wholeBlocks)->Arg(partialBlocks)->ArgName("partial")->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_ExiftranJpeg24MP(benchmark::State &state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiftran")).isEmpty()) {
        state.SkipWithError("exiftran is not installed");
        return;
    }
    fourTurns(state, Layout(state.range(0)), turnWithExiftran);
}
BENCHMARK(BM_ExiftranJpeg24MP)->Arg(wholeBlocks)->Arg(partialBlocks)->ArgName("partial")->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
