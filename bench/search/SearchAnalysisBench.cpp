// The analysis of thumbnails. Reading the text of signs: the thirty photos of SignPhotos.h (signs
// upright, sideways, turned in the file with an EXIF orientation, tilted; several fonts, colours
// and scenes), shown as the program's thumbnails show them (1024 pixels, the EXIF orientation
// applied), read with each method of the analyser; counters: recall (signs whose every word was
// read) overall and per kind, and how many of the fifteen photos without text had any read; the
// harder street text of StreetTextPhotos.h (at an angle, on brick and wood, faded, small, bent,
// neon, a printed page), counted in words, and the bare surfaces read as text. The
// time is per photo, thread CPU time the truer figure on a shared machine. Find-similar's
// distances: near-duplicates (softer, brighter, recropped, smaller copies) against unrelated
// pictures, for the limit past which a picture no longer looks alike.
#include "search/FeaturePrint.h"
#include "search/OnDeviceImageAnalyzer.h"
#include "search/SearchEngine.h"
#include "support/SignPhotos.h"
#include "support/StreetTextPhotos.h"

#include <QtCore/QMap>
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

cv::Mat matOf(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

OnDeviceImageAnalyzer::TextReading readingOf(const benchmark::State &state)
{
    OnDeviceImageAnalyzer::TextReading reading;
    reading.method = state.range(0) ? OnDeviceImageAnalyzer::TextReading::Method::page
                                    : OnDeviceImageAnalyzer::TextReading::Method::regions;
    return reading;
}

// Arg: the method (0 regions, 1 page: the reading before regions).
void BM_ReadSigns(benchmark::State &state)
{
    static const QList<test::SignPhoto> signs = test::signPhotos();
    QList<cv::Mat> shown;
    for (const test::SignPhoto &sign : signs)
        shown.append(matOf(test::shownImage(sign.jpeg)));
    const OnDeviceImageAnalyzer::TextReading reading = readingOf(state);
    QMap<QString, std::pair<int, int>> byKind;
    int read = 0;
    for (auto _ : state) {
        read = 0;
        byKind.clear();
        for (qsizetype i = 0; i < signs.size(); ++i) {
            const std::optional<QString> text = OnDeviceImageAnalyzer::readText(shown[i], reading);
            const bool ok = text && test::readsEveryWord(*text, signs[i].text);
            read += ok;
            byKind[signs[i].kind].first += ok;
            byKind[signs[i].kind].second += 1;
        }
    }
    state.counters["recall"] = double(read) / double(signs.size());
    state.counters["read"] = read;
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        state.counters[it.key().toStdString()] = double(it->first) / double(it->second);
    state.counters["per_photo"] = benchmark::Counter(double(signs.size()), benchmark::Counter::kIsIterationInvariantRate
        | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadSigns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The street text, in words found of words placed, and the bare street surfaces with any text
// read (the regions method, the one the program uses).
void BM_ReadStreetText(benchmark::State &state)
{
    static const QList<test::StreetTextPhoto> photos = test::streetTextPhotos();
    QList<cv::Mat> shown;
    for (const test::StreetTextPhoto &photo : photos)
        shown.append(matOf(test::shownImage(photo.jpeg)));
    QList<cv::Mat> bare;
    for (const QByteArray &jpeg : test::streetPhotosWithoutText())
        bare.append(matOf(test::shownImage(jpeg)));
    QMap<QString, std::pair<int, int>> byKind;
    int found = 0, placed = 0, withText = 0;
    for (auto _ : state) {
        found = placed = withText = 0;
        byKind.clear();
        for (qsizetype i = 0; i < photos.size(); ++i) {
            const std::optional<QString> text = OnDeviceImageAnalyzer::readText(shown[i]);
            const int words = text ? test::wordsFound(*text, photos[i].words) : 0;
            found += words;
            placed += int(photos[i].words.size());
            byKind[photos[i].kind].first += words;
            byKind[photos[i].kind].second += int(photos[i].words.size());
        }
        for (const cv::Mat &photo : bare) {
            const std::optional<QString> text = OnDeviceImageAnalyzer::readText(photo);
            withText += text && !text->isEmpty();
        }
    }
    state.counters["recall"] = double(found) / double(placed);
    state.counters["words"] = found;
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        state.counters[it.key().toStdString()] = double(it->first) / double(it->second);
    state.counters["bare_with_text"] = withText;
    state.counters["per_photo"] = benchmark::Counter(double(photos.size() + bare.size()), benchmark::Counter::kIsIterationInvariantRate
        | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadStreetText)->Unit(benchmark::kMillisecond)->Iterations(1);

// Photos without any text: what the reading costs the most common case, and whether it makes
// up text. Arg: the method.
void BM_ReadPlainPhotos(benchmark::State &state)
{
    QList<cv::Mat> photos;
    for (const QByteArray &jpeg : test::photosWithoutText())
        photos.append(matOf(test::shownImage(jpeg)));
    const OnDeviceImageAnalyzer::TextReading reading = readingOf(state);
    int withText = 0;
    for (auto _ : state) {
        withText = 0;
        for (const cv::Mat &photo : photos) {
            const std::optional<QString> text = OnDeviceImageAnalyzer::readText(photo, reading);
            withText += text && !text->isEmpty();
        }
    }
    state.counters["with_text"] = withText;
    state.counters["per_photo"] = benchmark::Counter(double(photos.size()), benchmark::Counter::kIsIterationInvariantRate
        | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadPlainPhotos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole analysis of a photo as the indexer runs it (text, faces, feature print), over the
// signs and the photos without text together: the indexing time per photo.
void BM_AnalysePhotos(benchmark::State &state)
{
    QList<QImage> photos;
    for (const test::SignPhoto &sign : test::signPhotos())
        photos.append(test::shownImage(sign.jpeg));
    for (const QByteArray &jpeg : test::photosWithoutText())
        photos.append(test::shownImage(jpeg));
    OnDeviceImageAnalyzer analyzer;
    for (auto _ : state) {
        for (const QImage &photo : photos)
            benchmark::DoNotOptimize(analyzer.analyze(photo));
    }
    state.counters["per_photo"] = benchmark::Counter(double(photos.size()), benchmark::Counter::kIsIterationInvariantRate
        | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalysePhotos)->Unit(benchmark::kMillisecond)->Iterations(1);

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
