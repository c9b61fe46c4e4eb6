// Saving the "Write Feedback…" window with six screenshots of noise that come to about 5 MiB each
// as PNG: how long Save keeps the main thread (the stall a user meets), how long until the window
// says the report is saved, and the growth of the process's peak memory; beside it, the same
// report built in the caller's turn, which is what Save cost the main thread when it built the
// report itself. Run with `-platform offscreen`.
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/ZUNOFeedbackWindow.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

double windowSavePeakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

QImage windowSaveNoiseScreenshot(quint32 seed)
{
    // 1,280 × 1,365 pixels of noise: a PNG of about 5.2 MB.
    QImage image(1280, 1365, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    return image;
}

void BM_WindowSaveSixScreenshots(benchmark::State &state)
{
    QList<QImage> screenshots;
    for (quint32 seed = 1; seed <= 6; ++seed)
        screenshots.append(windowSaveNoiseScreenshot(seed));
    QTemporaryDir home;
    fq::ZUNOFeedbackQueue outbox(home.filePath(QStringLiteral("feedback-outbox")));
    fq::ZUNOFeedbackWindow window;
    window.setOutbox(&outbox);
    const double before = windowSavePeakMegabytes();
    std::vector<double> stalls;
    std::vector<double> totals;
    for (auto _ : state) {
        window.showFeedback();
        window.setMessage(QStringLiteral("six screenshots"));
        window.addScreenshots(screenshots);
        QElapsedTimer timer;
        timer.start();
        window.save();
        stalls.push_back(timer.nsecsElapsed() / 1e6);
        // The longest the main thread waits between two turns of its loop until the outcome shows.
        double longestTurn = stalls.back();
        while (window.savedPath().isEmpty() && window.statusText().startsWith(QStringLiteral("Saving"))) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longestTurn = std::max(longestTurn, turn.nsecsElapsed() / 1e6);
            ::usleep(1000);
        }
        stalls.back() = longestTurn;
        totals.push_back(timer.nsecsElapsed() / 1e6);
        if (window.savedPath().isEmpty()) {
            state.SkipWithError("the report was not saved");
            break;
        }
        outbox.io().sync([] {});
    }
    window.window()->close();
    std::sort(stalls.begin(), stalls.end());
    std::sort(totals.begin(), totals.end());
    if (!stalls.empty()) {
        state.counters["main_thread_stall_ms"] = stalls[stalls.size() / 2];
        state.counters["until_saved_ms"] = totals[totals.size() / 2];
    }
    state.counters["peak_growth_mb"] = windowSavePeakMegabytes() - before;
}
BENCHMARK(BM_WindowSaveSixScreenshots)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_WindowReportBuiltOnTheCaller(benchmark::State &state)
{
    QList<QImage> screenshots;
    for (quint32 seed = 1; seed <= 6; ++seed)
        screenshots.append(windowSaveNoiseScreenshot(seed));
    fq::ZUNOFeedbackWindow window;
    window.showFeedback();
    window.addScreenshots(screenshots);
    qsizetype pictures = 0;
    for (auto _ : state) {
        const QJsonObject report = window.makeReport(QStringLiteral("six screenshots"));
        pictures = report.value(QStringLiteral("images")).toArray().size();
    }
    state.counters["pictures"] = double(pictures);
    window.window()->close();
}
BENCHMARK(BM_WindowReportBuiltOnTheCaller)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
