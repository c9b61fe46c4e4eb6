// A report at the limits — six pictures of 5 MiB each — built on the caller's thread and written
// to the outbox, with the growth of the process's peak memory; and the palette's Send of six
// pictures of about 5 MB, which builds the same report on a worker: how long Send keeps the main
// thread, and how long until the message shows saved.
#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackChatVM.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "utils/FileLogger.h"
#include "platform/defaults/Defaults.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDateTime>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <QtGui/QImage>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

void BM_PaletteSendSixPictures(benchmark::State &state)
{
    QTemporaryDir home;
    // Noise pictures whose PNG is just under the limit: sent as they are.
    QStringList files;
    for (quint32 seed = 1; seed <= 6; ++seed) {
        QImage picture(1200, 1300, QImage::Format_RGB32);
        QRandomGenerator random(seed);
        for (int y = 0; y < picture.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(picture.scanLine(y)), picture.width());
        files.append(home.filePath(QStringLiteral("shot-%1.png").arg(seed)));
        picture.save(files.last(), "PNG");
    }
    fq::Defaults defaults(home.filePath(QStringLiteral("defaults.ini")));
    fq::ZUNOFeedbackQueue outbox(home.filePath(QStringLiteral("feedback-outbox")));
    fq::ZUNOFeedbackChatVM model(defaults, outbox);
    std::vector<double> stalls;
    std::vector<double> totals;
    for (auto _ : state) {
        state.PauseTiming();
        model.addFiles(files);
        while (model.isTakingIn())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (model.pending().size() != 6) {
            state.SkipWithError("the pictures were not taken");
            return;
        }
        model.setDraft(QStringLiteral("six pictures"));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        model.send();
        double longestTurn = timer.nsecsElapsed() / 1e6;
        // No feedback address is set here: the report is saved and waits, "queued".
        while (!model.history().last().ok.has_value() && model.history().last().queued != true) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longestTurn = std::max(longestTurn, turn.nsecsElapsed() / 1e6);
            ::usleep(1000);
        }
        stalls.push_back(longestTurn);
        totals.push_back(timer.nsecsElapsed() / 1e6);
        if (model.history().last().queued != true) {
            state.SkipWithError("the report was not saved");
            return;
        }
    }
    outbox.io().sync([] {});
    std::sort(stalls.begin(), stalls.end());
    std::sort(totals.begin(), totals.end());
    state.counters["main_thread_stall_ms"] = stalls[stalls.size() / 2];
    state.counters["until_saved_ms"] = totals[totals.size() / 2];
}
BENCHMARK(BM_PaletteSendSixPictures)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

// The log tail a report carries, from a 64 MB log of a long session: read from the file's end, and
// read whole and cut (as reports once did on the main thread).
void BM_LogTailOfALongSession(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fenquill.log"));
    {
        QFile log(path);
        log.open(QIODevice::WriteOnly);
        const QByteArray line = "[2026-12-15 10:00:00.000] [GridView.cpp:120] ✅ Thumbnail ready for IMG_0001.NEF — 512 px\n";
        QByteArray block;
        while (block.size() < 1024 * 1024)
            block += line;
        for (int index = 0; index < 64; ++index)
            log.write(block);
    }
    const bool whole = state.range(0) == 1;
    for (auto _ : state) {
        if (whole) {
            QFile log(path);
            log.open(QIODevice::ReadOnly);
            const QString text = QString::fromUtf8(log.readAll());
            benchmark::DoNotOptimize(fq::feedbackReport::lastCharacters(text, 2000));
        } else {
            benchmark::DoNotOptimize(fq::FileLogger::utf8FileTail(path, 2000));
        }
    }
    state.SetLabel(whole ? "read whole" : "from the end");
}
BENCHMARK(BM_LogTailOfALongSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
