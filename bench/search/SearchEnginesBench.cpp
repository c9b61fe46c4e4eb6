// The engines the user installs, at realistic sizes. The analysis of a photo (text, faces,
// feature print) with and without a classifier of darknet's "tiny.cfg" shape (its 1,000 ImageNet
// outputs with ImageNet's short names, random weights: the cost is the same as trained ones'), over
// the photos of SignPhotos.h as the program's thumbnails show them; time per photo. The
// translation of 300 labels (ImageNet's short names) into each language the installed Apertium
// dictionaries reach, as one translation run sends them: the dictionaries' loading in the child
// process included; counter "translated" is how many labels the dictionaries hold.
#include "search/DictionaryTranslation.h"
#include "search/InstalledImageClassifier.h"
#include "search/OnDeviceImageAnalyzer.h"
#include "support/SignPhotos.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <random>

namespace fq {
namespace {

const QString kTinyConfig = QStringLiteral("/usr/share/darknet/cfg/tiny.cfg");
const QString kShortNames = QStringLiteral("/usr/share/darknet/data/imagenet.shortnames.list");

QStringList shortNames(qsizetype count)
{
    QFile file(kShortNames);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    while (names.size() < count && !file.atEnd())
        names.append(QString::fromUtf8(file.readLine()).trimmed());
    return names;
}

// The values of a Darknet configuration's convolutions (tiny.cfg holds convolutions and pools only).
qint64 darknetValues(const QString &config)
{
    qint64 values = 0;
    int channels = 3, filters = 0, size = 1;
    bool convolution = false, normalised = false;
    const auto closeSection = [&] {
        if (convolution) {
            values += qint64(filters) * (normalised ? 4 : 1) + qint64(filters) * channels * size * size;
            channels = filters;
        }
    };
    for (QString line : config.split(u'\n')) {
        line = line.section(u'#', 0, 0).trimmed();
        if (line.startsWith(u'[')) {
            closeSection();
            convolution = line == u"[convolutional]";
            normalised = false;
            filters = 0;
            size = 1;
            continue;
        }
        const QString key = line.section(u'=', 0, 0).trimmed();
        const int value = line.section(u'=', 1).trimmed().toInt();
        if (key == u"filters")
            filters = value;
        else if (key == u"size")
            size = value;
        else if (key == u"batch_normalize")
            normalised = value != 0;
    }
    closeSection();
    return values;
}

// tiny.cfg with random weights and 1,000 labels in a models folder; "" without the darknet package.
QString tinyClassifier(const QTemporaryDir &dir)
{
    QFile config(kTinyConfig);
    if (!config.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = config.readAll();
    const QString folder = dir.filePath(QStringLiteral("models"));
    QDir().mkpath(folder);
    QFile out(folder + QStringLiteral("/classifier.cfg"));
    out.open(QIODevice::WriteOnly);
    out.write(text);
    out.close();
    QByteArray weights(20, '\0');
    qToLittleEndian<qint32>(2, weights.data() + 4); // version 0.2: a 64-bit count of images seen
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.f, 0.05f);
    const qint64 values = darknetValues(QString::fromUtf8(text));
    for (qint64 i = 0; i < values; ++i) {
        char bytes[4];
        qToLittleEndian(normal(random), bytes);
        weights.append(bytes, 4);
    }
    QFile weightsFile(folder + QStringLiteral("/classifier.weights"));
    weightsFile.open(QIODevice::WriteOnly);
    weightsFile.write(weights);
    QFile labels(folder + QStringLiteral("/labels.txt"));
    labels.open(QIODevice::WriteOnly);
    labels.write(shortNames(1000).join(u'\n').toUtf8());
    return folder;
}

// Arg: 0 without a classifier, 1 with tiny.cfg's shape.
void BM_AnalysePhotoWithClassifier(benchmark::State &state)
{
    QTemporaryDir dir;
    std::shared_ptr<ImageClassifier> classifier;
    if (state.range(0)) {
        const QString folder = tinyClassifier(dir);
        if (folder.isEmpty()) {
            state.SkipWithError("no darknet package (scripts/setup --bench)");
            return;
        }
        auto installed = std::make_shared<InstalledImageClassifier>(folder);
        if (!installed->isAvailable()) {
            state.SkipWithError("the classifier does not load");
            return;
        }
        classifier = installed;
    }
    QList<QImage> photos;
    for (const test::SignPhoto &sign : test::signPhotos())
        photos.append(test::shownImage(sign.jpeg));
    for (const QByteArray &jpeg : test::photosWithoutText())
        photos.append(test::shownImage(jpeg));
    OnDeviceImageAnalyzer analyzer(classifier);
    analyzer.analyze(photos.front()); // the engines start
    qsizetype labelled = 0;
    for (auto _ : state) {
        labelled = 0;
        for (const QImage &photo : photos) {
            const std::optional<SearchVisionRecord> record = analyzer.analyze(photo);
            labelled += record && !record->tags.isEmpty();
        }
    }
    state.counters["classifies"] = analyzer.classifiesImages();
    state.counters["per_photo"] = benchmark::Counter(double(photos.size()), benchmark::Counter::kIsIterationInvariantRate
        | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalysePhotoWithClassifier)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Common words of what photos show, as a classifier's most frequent labels would be.
QStringList commonPhotoLabels()
{
    return QString::fromLatin1(
        "person man woman child boy girl baby people crowd face hand dog cat bird horse cow sheep goat pig chicken "
        "duck fish insect butterfly bee flower rose tree forest grass leaf plant garden park field farm mountain "
        "hill valley rock stone sand beach sea ocean lake river waterfall water wave island coast cliff cave "
        "desert snow ice glacier sky cloud sun sunset sunrise moon star rain storm fog night city town village "
        "street road bridge building house church castle tower skyscraper wall door window roof stairs room "
        "kitchen bedroom bathroom office table chair sofa bed lamp clock mirror book paper computer phone "
        "television camera car truck bus train bicycle motorcycle boat ship airplane helicopter wheel tire engine "
        "station airport harbor market shop store restaurant bar food bread cheese fruit apple orange banana grape "
        "lemon strawberry vegetable tomato potato carrot salad soup meat pizza cake coffee tea wine beer bottle "
        "glass cup plate bowl knife fork spoon dinner breakfast party wedding birthday festival concert music "
        "guitar piano drum dance sport football ball game toy doll dress shirt hat shoe bag jacket coat jewelry "
        "ring necklace watch umbrella flag sign poster painting statue sculpture museum art drawing map letter "
        "school university library hospital doctor police soldier teacher student worker farmer animal zoo lion "
        "tiger elephant bear wolf fox deer rabbit squirrel mouse monkey giraffe zebra camel snake turtle frog "
        "spider shark whale dolphin seal penguin owl eagle parrot swan pigeon nest egg feather shell coral vehicle "
        "traffic garage fence gate path trail tunnel railway ladder tool hammer box basket candle fire smoke light "
        "shadow reflection color pattern cross temple mosque palace fountain square monument ruin column arch "
        "balcony pool sail anchor lighthouse pier sunflower tulip cactus palm pine oak autumn winter summer "
        "holiday travel tourist hotel tent picnic bench swing playground stadium")
        .split(u' ', Qt::SkipEmptyParts);
}

const QStringList &reachable()
{
    static const QStringList languages = dictionaries::reachableLanguages(dictionaries::installedPairs());
    return languages;
}

// Args: the language's place among those reachable; the labels (0: ImageNet's, 1: common words).
void BM_TranslateFrequentLabels(benchmark::State &state)
{
    const QString language = reachable().value(state.range(0));
    const QStringList labels = state.range(1) ? commonPhotoLabels() : shortNames(300);
    state.SetLabel((language + (state.range(1) ? QStringLiteral(" common") : QStringLiteral(" imagenet"))).toStdString());
    DictionaryTranslationBackend backend;
    qsizetype translated = 0;
    for (auto _ : state) {
        QString error;
        const auto pairs = backend.translate(labels, language, &error);
        if (!pairs) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        translated = pairs->size();
    }
    state.counters["translated"] = double(translated);
}
BENCHMARK(BM_TranslateFrequentLabels)->Apply([](benchmark::internal::Benchmark *b) {
    for (int list : { 0, 1 }) {
        for (qsizetype i = 0; i < reachable().size(); ++i)
            b->Args({ int(i), list });
    }
})->Unit(benchmark::kMillisecond)->Iterations(1);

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
