// The language model's reading of a search text with random models of real shapes: a 135M model
// (width 576, 30 layers, 49,152 tokens) and a 0.5B one (width 896, 24 layers, 151,936 tokens), in
// 8-bit blocks, at two threads: the first reading of the instructions (what prewarming does when
// the field takes the focus) and a reading after it, with the tokens each took. Their vocabulary
// holds the words of the prompt, so a prompt takes about as many tokens as with a real model.
// Then the prewarmed reading of the 135M model at 1, 2 and 4 threads and at the number the program
// chooses from the free cores ("auto"), on a computer otherwise idle and under a load of two
// busy-looping threads a core.
#include "search/ModelSessionBox.h"
#include "search/OnDeviceLanguageModel.h"

#include "search/TinyLlamaModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include "platform/threads/AvailableCores.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace fq {
namespace {

struct Shape {
    const char *name;
    int embedding, layers, heads, kvHeads, feedForward, vocabulary;
};
const Shape shapes[] = {
    { "135M", 576, 30, 9, 3, 1536, 49152 },
    { "0.5B", 896, 24, 14, 2, 4864, 151936 },
};

QString benchInstructions()
{
    ModelLibrary library;
    for (const char *tag : { "dog", "beach", "sea", "sky", "person", "car", "tree", "building", "cat", "sunset" })
        library.tags.append(QString::fromLatin1(tag));
    library.equipment = { QStringLiteral("X100V"), QStringLiteral("XF35mmF1.4 R") };
    return makeModelInstructions(library, QDate(2025, 6, 15), QStringLiteral("Europe/Rome"), QStringLiteral("English"));
}

// One model file per shape, written on first use into a folder of its own.
struct Models {
    QTemporaryDir dir;
    std::map<int, QString> folders;

    QString folder(int shape)
    {
        if (const auto it = folders.find(shape); it != folders.end())
            return it->second;
        const Shape &s = shapes[shape];
        test::TinyLlamaModel model;
        model.embedding = s.embedding;
        model.layers = s.layers;
        model.heads = s.heads;
        model.kvHeads = s.kvHeads;
        model.feedForward = s.feedForward;
        model.vocabulary = s.vocabulary;
        model.contextLength = 8192;
        model.quantized = true;
        model.words = test::TinyLlamaModel::wordsOf(benchInstructions());
        const QString folder = dir.filePath(QString::fromLatin1(s.name));
        QDir().mkpath(folder);
        if (!model.write(folder + QStringLiteral("/model.gguf")))
            return {};
        return folders[shape] = folder;
    }
};

Models &models()
{
    static Models models;
    return models;
}

void report(benchmark::State &state, const OnDeviceLanguageModel &model)
{
    const OnDeviceLanguageModel::Figures figures = model.lastFigures();
    state.counters["prompt_tokens"] = figures.promptTokens;
    state.counters["evaluated_tokens"] = figures.evaluatedTokens;
    state.counters["answer_tokens"] = figures.answerTokens;
}

// A session that reads the instructions for the first time, then answers: the first search after
// a change of the library, or one whose prewarming did not finish.
void BM_ModelReadingCold(benchmark::State &state)
{
    const QString folder = models().folder(int(state.range(0)));
    const auto model = std::make_shared<OnDeviceLanguageModel>(folder, OnDeviceLanguageModel::Options { 2, 4096 });
    ModelSessionBox box(model);
    int round = 0;
    for (auto _ : state) {
        // Instructions that differ from their first word on: nothing read before is of use.
        const auto answer = box.respond(QStringLiteral("photos of my dog at the beach last summer"),
            QStringLiteral("%1 ").arg(++round) + benchInstructions(), std::chrono::minutes(10));
        if (!answer || !std::holds_alternative<ModelSearchQuery>(*answer))
            state.SkipWithError("no answer");
    }
    report(state, *model);
}
BENCHMARK(BM_ModelReadingCold)->Arg(0)->Arg(1)->ArgName("shape")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A reading after prewarming: only the search text and the answer are the model's work.
void BM_ModelReadingPrewarmed(benchmark::State &state)
{
    const QString folder = models().folder(int(state.range(0)));
    const auto model = std::make_shared<OnDeviceLanguageModel>(folder, OnDeviceLanguageModel::Options { 2, 4096 });
    ModelSessionBox box(model);
    box.prewarm(benchInstructions());
    for (auto _ : state) {
        const auto answer = box.respond(
            QStringLiteral("photos of my dog at the beach last summer"), benchInstructions(), std::chrono::minutes(10));
        if (!answer || !std::holds_alternative<ModelSearchQuery>(*answer))
            state.SkipWithError("no answer");
    }
    report(state, *model);
}
BENCHMARK(BM_ModelReadingPrewarmed)->Arg(0)->Arg(1)->ArgName("shape")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Threads that only spin, like other programs that keep every core busy.
class BusyLoad
{
public:
    explicit BusyLoad(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
    }
    ~BusyLoad()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic_bool m_stop { false };
    std::vector<std::thread> m_threads;
};

// Args: the threads (0: as the program chooses them at each reading) and whether the computer is
// loaded. A reading is given two minutes; counter "unanswered" counts those that ran out of them.
void BM_ModelReadingThreads(benchmark::State &state)
{
    const QString folder = models().folder(0);
    const int asked = int(state.range(0));
    const auto model = std::make_shared<OnDeviceLanguageModel>(folder, OnDeviceLanguageModel::Options { asked, 4096 });
    ModelSessionBox box(model);
    box.prewarm(benchInstructions());
    const int cores = threads::availableCores();
    const BusyLoad load(state.range(1) ? 2 * cores : 0);
    // The load's threads are all running before the first reading chooses.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int unanswered = 0;
    for (auto _ : state) {
        const auto answer = box.respond(
            QStringLiteral("photos of my dog at the beach last summer"), benchInstructions(), std::chrono::minutes(2));
        unanswered += !answer || !std::holds_alternative<ModelSearchQuery>(*answer);
    }
    state.counters["unanswered"] = unanswered;
    state.counters["threads_used"] = model->lastFigures().threads;
    state.counters["load"] = double(state.range(1) ? 2 * cores : 0);
    report(state, *model);
}
BENCHMARK(BM_ModelReadingThreads)
    ->ArgsProduct({ { 1, 2, 4, 0 }, { 0, 1 } })
    ->ArgNames({ "threads", "busy" })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The model's load lines go to a log of the test mode, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
