// The analysis of thumbnails. Reading the text of signs: 36 photos made here (a sign with one or
// two words on a plate, on plain, graded, cluttered and dark scenes, at several sizes, some
// slightly tilted and some turned a quarter, half or three quarters) read with each layout, scale
// and turning of the analyser; counter: recall (signs whose every word was read); the time covers
// all 36 (12 for the photos without text). Find-similar's distances: near-duplicates (softer,
// brighter, recropped, smaller copies) against unrelated pictures, for the limit past which a
// picture no longer looks alike.
#include "search/FeaturePrint.h"
#include "search/OnDeviceImageAnalyzer.h"
#include "search/SearchEngine.h"

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace fq {
namespace {

struct Sign {
    QString text;
    QImage photo; // 512 × 384, as the thumbnails the analysis reads
    int turn = 0; // degrees
};

const QStringList kWords = { "CHIUSO", "EXIT", "BEACH BAR", "APERTO", "USCITA", "FARMACIA", "PARCHEGGIO", "HOTEL",
    "GELATERIA", "STOP", "INGRESSO", "TABACCHI", "MUSEO", "PIZZERIA", "OPEN", "TAXI", "BAR SPORT", "SPIAGGIA" };

QImage scene(int kind, std::mt19937 &random)
{
    QImage image(512, 384, QImage::Format_RGB32);
    QPainter p(&image);
    switch (kind % 4) {
    case 0:
        image.fill(QColor(190 + int(random() % 50), 190 + int(random() % 50), 180));
        break;
    case 1: {
        QLinearGradient sky(0, 0, 0, 384);
        sky.setColorAt(0, QColor(90, 140, 210));
        sky.setColorAt(1, QColor(230, 200, 150));
        p.fillRect(image.rect(), sky);
        break;
    }
    case 2: // clutter: a street of shapes
        image.fill(QColor(120, 110, 100));
        for (int i = 0; i < 60; ++i) {
            p.setBrush(QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
            p.setPen(Qt::NoPen);
            p.drawRect(int(random() % 512), int(random() % 384), 10 + int(random() % 80), 10 + int(random() % 80));
        }
        break;
    default:
        image.fill(QColor(30, 32, 40));
        break;
    }
    return image;
}

QList<Sign> signs()
{
    std::mt19937 random(11);
    QList<Sign> out;
    for (int i = 0; i < 36; ++i) {
        Sign sign;
        sign.text = kWords[i % kWords.size()];
        sign.turn = i < 24 ? 0 : (i % 3 == 0 ? 90 : i % 3 == 1 ? 180 : 270);
        const double tilt = i < 24 && i % 4 == 3 ? (i % 8 == 3 ? 6.0 : -6.0) : 0.0;
        QImage photo = scene(i, random);
        QPainter p(&photo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(i % 2 == 0);
        font.setPixelSize(22 + (i * 7) % 40); // 22 … 61 px
        p.setFont(font);
        const QFontMetrics metrics(font);
        const QSize text = metrics.size(0, sign.text);
        const QSize plate(text.width() + font.pixelSize(), text.height() + font.pixelSize() / 2);
        const bool dark = i % 5 == 2;
        p.translate(256 + int(random() % 60) - 30, 192 + int(random() % 60) - 30);
        p.rotate(tilt + sign.turn);
        const QRect box(-plate.width() / 2, -plate.height() / 2, plate.width(), plate.height());
        p.setBrush(dark ? QColor(20, 90, 40) : (i % 3 == 0 ? QColor(250, 250, 245) : QColor(245, 215, 60)));
        p.setPen(QPen(dark ? Qt::white : Qt::black, 2));
        p.drawRoundedRect(box, 4, 4);
        p.setPen(dark ? Qt::white : (i % 3 == 0 ? QColor(200, 20, 20) : Qt::black));
        p.drawText(box, Qt::AlignCenter, sign.text);
        p.end();
        sign.photo = photo;
        out.append(sign);
    }
    return out;
}

cv::Mat matOf(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

bool readsEveryWord(const QString &read, const QString &sign)
{
    for (const QString &word : sign.split(u' ')) {
        if (!read.contains(word, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

// Arg: layout (0 sparse, 1 automatic), scale in tenths, turns (0/1).
void BM_ReadSigns(benchmark::State &state)
{
    static const QList<Sign> all = signs();
    OnDeviceImageAnalyzer::TextReading reading;
    reading.layout = state.range(0) ? OnDeviceImageAnalyzer::TextReading::Layout::automatic
                                    : OnDeviceImageAnalyzer::TextReading::Layout::sparse;
    reading.scale = double(state.range(1)) / 10.0;
    reading.turns = state.range(2) != 0;
    int read = 0, upright = 0, turned = 0, uprightRead = 0, turnedRead = 0;
    for (auto _ : state) {
        read = uprightRead = turnedRead = upright = turned = 0;
        for (const Sign &sign : all) {
            const std::optional<QString> text = OnDeviceImageAnalyzer::readText(matOf(sign.photo), reading);
            const bool ok = text && readsEveryWord(*text, sign.text);
            read += ok;
            (sign.turn ? turned : upright) += 1;
            (sign.turn ? turnedRead : uprightRead) += ok;
        }
    }
    state.counters["recall"] = double(read) / double(all.size());
    state.counters["upright"] = double(uprightRead) / double(upright);
    state.counters["turned"] = double(turnedRead) / double(turned);
}
BENCHMARK(BM_ReadSigns)
    ->Args({ 0, 10, 0 }) // the whole thumbnail as sparse text
    ->Args({ 1, 10, 0 })
    ->Args({ 0, 20, 0 })
    ->Args({ 1, 20, 0 })
    ->Args({ 1, 10, 1 })
    ->Args({ 1, 20, 1 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Photos without any text: what the reading costs the most common case.
void BM_ReadPlainPhotos(benchmark::State &state)
{
    std::mt19937 random(5);
    QList<cv::Mat> photos;
    for (int i = 0; i < 12; ++i)
        photos.append(matOf(scene(i, random)));
    OnDeviceImageAnalyzer::TextReading reading;
    reading.layout = state.range(0) ? OnDeviceImageAnalyzer::TextReading::Layout::automatic
                                    : OnDeviceImageAnalyzer::TextReading::Layout::sparse;
    reading.scale = double(state.range(1)) / 10.0;
    reading.turns = state.range(2) != 0;
    for (auto _ : state) {
        for (const cv::Mat &photo : photos)
            benchmark::DoNotOptimize(OnDeviceImageAnalyzer::readText(photo, reading));
    }
}
BENCHMARK(BM_ReadPlainPhotos)->Args({ 0, 10, 0 })->Args({ 1, 10, 1 })->Args({ 1, 20, 1 })->Unit(benchmark::kMillisecond)->Iterations(3);

// A picture of its own: a graded ground, blocks and discs in colours of its own.
QImage picture(int seed)
{
    std::mt19937 random(unsigned(seed) * 7919u + 3u);
    QImage image(512, 384, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient ground(0, 0, 0, 384);
    ground.setColorAt(0, QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
    ground.setColorAt(1, QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
    p.fillRect(image.rect(), ground);
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 25; ++i) {
        p.setBrush(QColor(int(random() % 256), int(random() % 256), int(random() % 256)));
        const QRect r(int(random() % 480), int(random() % 350), 20 + int(random() % 140), 20 + int(random() % 120));
        if (i % 2)
            p.drawEllipse(r);
        else
            p.drawRect(r);
    }
    return image;
}

QList<QImage> nearCopies(const QImage &image)
{
    QImage brighter = image.copy();
    QPainter p(&brighter);
    p.fillRect(brighter.rect(), QColor(255, 255, 255, 40));
    p.end();
    return {
        image.scaled(image.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        brighter,
        image.copy(image.rect().adjusted(25, 19, -25, -19)).scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        image.scaled(256, 192, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
    };
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[size_t(share * double(values.size() - 1))];
}

void BM_SimilarDistances(benchmark::State &state)
{
    std::vector<double> near, far;
    for (auto _ : state) {
        near.clear();
        far.clear();
        QList<QList<float>> originals;
        for (int i = 0; i < 40; ++i) {
            const QImage image = picture(i);
            const QList<float> print = featureprint::describe(matOf(image));
            for (const QImage &copy : nearCopies(image)) {
                const QList<float> other = featureprint::describe(matOf(copy));
                near.push_back(*featureprint::distance(featureprint::encode(print), featureprint::encode(other)));
            }
            originals.append(print);
        }
        for (qsizetype a = 0; a < originals.size(); ++a) {
            for (qsizetype b = a + 1; b < originals.size(); ++b)
                far.push_back(*featureprint::distance(featureprint::encode(originals[a]), featureprint::encode(originals[b])));
        }
    }
    state.counters["near_median"] = percentile(near, 0.5);
    state.counters["near_p95"] = percentile(near, 0.95);
    state.counters["near_max"] = percentile(near, 1.0);
    state.counters["far_min"] = percentile(far, 0.0);
    state.counters["far_p05"] = percentile(far, 0.05);
    state.counters["far_median"] = percentile(far, 0.5);
    state.counters["limit"] = SearchEngine::similarDistanceLimit;
    state.counters["near_kept"] = double(std::count_if(near.begin(), near.end(), [](double d) { return d <= SearchEngine::similarDistanceLimit; })) / double(near.size());
    state.counters["far_kept"] = double(std::count_if(far.begin(), far.end(), [](double d) { return d <= SearchEngine::similarDistanceLimit; })) / double(far.size());
}
BENCHMARK(BM_SimilarDistances)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
