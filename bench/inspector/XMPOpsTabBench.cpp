// A preset applied to 1,000 photos with the XMP Ops tab on screen: the 1,000 log entries logged
// from a worker, then how long the main thread takes to bring the log and the tab up to date, and
// the longest single turn it spends on them.
#include "inspector/XMPOperationsLogger.h"
#include "inspector/XMPOperationsView.h"
#include "platform/dispatch/DispatchQueue.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>

#include <algorithm>
#include <thread>

namespace {

void BM_PresetOnAThousandPhotosWithTheTabShown(benchmark::State &state)
{
    fq::XMPOperationsLogger &logger = fq::XMPOperationsLogger::shared();
    fq::XMPOperationsView view(logger);
    view.resize(360, 800);
    view.show();
    double totalMs = 0;
    double longestTurnMs = 0;
    for (auto _ : state) {
        logger.clear();
        QCoreApplication::processEvents();
        std::thread worker([&logger] {
            for (int index = 0; index < 1000; ++index)
                logger.log(QStringLiteral("APPLY_PRESET"), QStringLiteral("IMG_%1.NEF").arg(index),
                    QStringLiteral("Warm — selection of 1000"));
        });
        worker.join();
        QElapsedTimer total;
        total.start();
        longestTurnMs = 0;
        while (logger.operations().size() < fq::XMPOperationsLogger::maxOperations
            || logger.operations().last().fileName != QStringLiteral("IMG_999.NEF")) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longestTurnMs = std::max(longestTurnMs, turn.nsecsElapsed() / 1e6);
        }
        // The list lays out and paints what shows.
        view.list()->viewport()->repaint();
        totalMs = total.nsecsElapsed() / 1e6;
    }
    state.counters["main_thread_ms"] = totalMs;
    state.counters["longest_turn_ms"] = longestTurnMs;
}
BENCHMARK(BM_PresetOnAThousandPhotosWithTheTabShown)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
