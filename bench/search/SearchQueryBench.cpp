// Reading typed searches and running them: the grammar with 12,000 cached camera and lens names,
// text to results over 100,000 indexed photos beside GNU find for a file-name word, the wait a
// reading and a search have while the indexer holds the index for 200 ms, and find-similar over
// 30,000 feature prints.
#include "search/FeaturePrint.h"
#include "search/SearchEngine.h"
#include "search/SearchGrammar.h"
#include "search/SearchIndex.h"
#include "search/SearchWordStemmer.h"
#include "search/SearchWords.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <thread>
#include <random>

namespace fq {
namespace {

const QStringList texts = {
    "3 stelle rosso luglio 2019", "people iso 3200 f/1.4", "img_2041", "spiaggia tramonto", "portrait raw 50mm",
    "last week with text", "x100v notte", "beach & sunset", "2019..2021 jpg", "ottobre mare persone",
};

void BM_ParseSearchText(benchmark::State &state)
{
    QStringList equipment;
    for (int i = 0; i < 12000; ++i)
        equipment.append(QStringLiteral("maker model %1 lens %2mm").arg(i).arg(i % 300));
    SearchGrammarContext context { SearchCalendar::current(), [&equipment] { return equipment; }, WordStemmer::snowball() };
    qsizetype n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(parseSearchText(texts[i % texts.size()], context));
        n += 10000;
    }
    state.counters["per_text_us"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseSearchText)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<SearchIndex> index;
    Library()
    {
        // Kept on request, for running the same statements in the sqlite3 shell.
        if (!qEnvironmentVariableIsEmpty("FQ_BENCH_KEEP_INDEX")) {
            dir.setAutoRemove(false);
            std::fprintf(stderr, "index: %s\n", qPrintable(dir.filePath(QStringLiteral("search.sqlite"))));
        }
        index = std::make_unique<SearchIndex>(dir.filePath(QStringLiteral("search.sqlite")));
        QList<SearchFileStub> files;
        QList<std::pair<QString, SearchMetaRecord>> meta;
        std::mt19937 random(7);
        const QStringList words = { "mare", "beach", "dog", "tramonto", "city", "snow", "family", "party" };
        for (int i = 0; i < 100000; ++i) {
            const QString path = QStringLiteral("/photos/%1/IMG_%2.jpg").arg(i / 1000).arg(i, 6, 10, QChar(u'0'));
            files.append({ path, QStringLiteral("/photos"), double(i), 1000 });
            SearchMetaRecord r;
            r.rating = int(random() % 6);
            // Three different keywords of eight, so one photo in 56 has any three given ones.
            QStringList keywords = words;
            std::shuffle(keywords.begin(), keywords.end(), random);
            r.keywords = keywords.mid(0, 3);
            r.iso = 100 << (random() % 6);
            // 3 makers, 40 models and 25 lenses: the camera and lens names the grammar knows.
            const int model = int(random() % 40);
            r.cameraMake = QStringLiteral("Maker%1").arg(model % 3);
            r.cameraModel = QStringLiteral("Model %1").arg(model);
            r.lens = QStringLiteral("Prime %1mm").arg(10 + int(random() % 25) * 5);
            meta.append({ path, r });
        }
        index->upsertFiles(files);
        index->writeMetadata(meta);
    }
};


// The indexes end before the application object does (their queues need it): see main.
std::unique_ptr<Library> sharedLibrary;
std::unique_ptr<SearchIndex> printIndex;

Library &library()
{
    if (!sharedLibrary)
        sharedLibrary = std::make_unique<Library>();
    return *sharedLibrary;
}

void BM_TextToResults(benchmark::State &state)
{
    // One word, three words, filters only, and a word no photo has (full text, trigram, then plain).
    static const QStringList queries = { "beach", "dog mare city", "3 stars iso 800", "zebra" };
    const QString text = queries[state.range(0)];
    SearchEngine engine(*library().index, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.run(text));
    state.SetLabel(text.toStdString());
}
BENCHMARK(BM_TextToResults)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The same file-name word through the index and through GNU find over a tree of 100,000 files.
void BM_FileNameWord(benchmark::State &state)
{
    static QTemporaryDir tree;
    static bool made = false;
    if (!made) {
        for (int d = 0; d < 100; ++d) {
            QDir().mkpath(tree.filePath(QString::number(d)));
            for (int i = 0; i < 1000; ++i)
                QFile(tree.filePath(QStringLiteral("%1/IMG_%2.jpg").arg(d).arg(d * 1000 + i, 6, 10, QChar(u'0')))).open(QIODevice::WriteOnly);
        }
        made = true;
    }
    SearchEngine engine(*library().index, nullptr);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(engine.run(QStringLiteral("img_041")));
        } else {
            QProcess find;
            find.start(QStringLiteral("find"), { tree.path(), QStringLiteral("-iname"), QStringLiteral("*img_041*") });
            find.waitForFinished(-1);
            benchmark::DoNotOptimize(find.readAllStandardOutput());
        }
    }
    state.SetLabel(state.range(0) == 0 ? "index" : "find -iname");
}
BENCHMARK(BM_FileNameWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// While the indexer holds the index's queue for 200 ms (a page of searchable words rebuilt slowly),
// a reading starts 20 ms into the hold: with the camera and lens names cached, without them (the
// first reading, or one after the names' minute), and the whole search of the same text, which
// needs the queue whatever the names.
void BM_WhileIndexerHoldsTheQueue(benchmark::State &state)
{
    static const char *labels[] = { "parse, names cached", "parse, names out of date", "search" };
    Library &shared = library();
    static bool tagged = false;
    if (!tagged) {
        SearchVisionRecord record;
        record.tags = { { QStringLiteral("beach"), 0.9 } };
        shared.index->writeVisionResults({ { QStringLiteral("/photos/0/IMG_000000.jpg"), record } }, kSearchVisionVersion);
        tagged = true;
    }
    const QString text = QStringLiteral("spiaggia model 12 luglio 2019");
    EquipmentNames cached(EquipmentNames::indexSource(*shared.index));
    cached.names();
    SearchEngine engine(*shared.index, nullptr);
    for (auto _ : state) {
        EquipmentNames outOfDate(EquipmentNames::indexSource(*shared.index));
        EquipmentNames &names = state.range(0) == 1 ? outOfDate : cached;
        SearchGrammarContext context { SearchCalendar::current(), [&names] { return names.names(); },
            WordStemmer::snowball() };
        std::atomic<bool> holding { false };
        std::thread indexer([&] {
            shared.index->rebuildVisionText([&](const QStringList &words) {
                holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return words.join(u' ') + QString::number(QDateTime::currentMSecsSinceEpoch());
            });
        });
        while (!holding)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QElapsedTimer timer;
        timer.start();
        if (state.range(0) == 2)
            benchmark::DoNotOptimize(engine.run(text));
        else
            benchmark::DoNotOptimize(parseSearchText(text, context));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        indexer.join();
    }
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_WhileIndexerHoldsTheQueue)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindSimilar(benchmark::State &state)
{
    static QTemporaryDir dir;
    std::unique_ptr<SearchIndex> &index = printIndex;
    if (!index) {
        index = std::make_unique<SearchIndex>(dir.filePath(QStringLiteral("search.sqlite")));
        QList<SearchFileStub> files;
        QList<std::pair<QString, SearchVisionRecord>> prints;
        std::mt19937 random(3);
        std::normal_distribution<float> normal;
        for (int i = 0; i < 30000; ++i) {
            const QString path = QStringLiteral("/p/%1.jpg").arg(i);
            files.append({ path, QStringLiteral("/p"), 1, 1 });
            QList<float> descriptor(qsizetype(featureprint::kDimension));
            float norm = 0;
            for (float &v : descriptor) {
                v = normal(random);
                norm += v * v;
            }
            for (float &v : descriptor)
                v /= std::sqrt(norm);
            SearchVisionRecord record;
            record.featurePrint = featureprint::encode(descriptor);
            prints.append({ path, record });
        }
        index->upsertFiles(files);
        index->writeVisionResults(prints, kSearchVisionVersion);
    }
    SearchEngine engine(*index, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.findSimilar(QStringLiteral("/p/123.jpg")));
}
BENCHMARK(BM_FindSimilar)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fq::sharedLibrary.reset();
    fq::printIndex.reset();
    return 0;
}
