// A report at the limits — six pictures of 5 MiB each — built on the caller's thread (the stall a
// user meets on Save) and written to the outbox, with the growth of the process's peak memory.
#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackQueue.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <sys/resource.h>

namespace {

double reportPeakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void BM_SixFiveMiBReport(benchmark::State &state)
{
    constexpr qsizetype pictureBytes = 5 * 1024 * 1024;
    QList<fq::feedbackReport::Image> pictures;
    QRandomGenerator random(11);
    for (int index = 0; index < 6; ++index) {
        QByteArray data(pictureBytes, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        pictures.append({ QStringLiteral("shot-%1.png").arg(index), QStringLiteral("image/png"), data });
    }
    QTemporaryDir outbox;
    const double before = reportPeakMegabytes();
    double buildMs = 0;
    double writeMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto report = fq::feedbackReport::makeFeedbackReport(QStringLiteral("palette"), QStringLiteral("six shots"), pictures);
        buildMs = timer.nsecsElapsed() / 1e6;
        if (!report) {
            state.SkipWithError("the report was refused");
            return;
        }
        timer.restart();
        const auto saved = fq::ZUNOFeedbackQueue::writeOutboxFile(outbox.path(), *report, 1, QDateTime::currentMSecsSinceEpoch());
        writeMs = timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(saved);
    }
    state.counters["build_ms"] = buildMs;
    state.counters["write_ms"] = writeMs;
    state.counters["peak_growth_mb"] = reportPeakMegabytes() - before;
}
BENCHMARK(BM_SixFiveMiBReport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
