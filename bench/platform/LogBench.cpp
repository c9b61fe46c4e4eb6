// What one buffered log call costs its caller, and one synchronous log line. The loggers print
// every message to standard output: run with --benchmark_out=<file> and standard output discarded.
#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace fq;

namespace {

void BM_BufferedLogCall(benchmark::State &state)
{
    QTemporaryDir folder;
    FileLogger fileLogger(folder.path());
    BufferedLogger logger(fileLogger);
    const QString message = QStringLiteral("Scanned 128 files in /home/user/Pictures/2024/March");
    for (auto _ : state)
        logger.log(message);
    logger.flushSync(); // outside the timed loop
}
BENCHMARK(BM_BufferedLogCall)->Unit(benchmark::kNanosecond);

void BM_SynchronousLogLine(benchmark::State &state)
{
    QTemporaryDir folder;
    FileLogger fileLogger(folder.path());
    const QString message = QStringLiteral("Scanned 128 files in /home/user/Pictures/2024/March");
    for (auto _ : state)
        fileLogger.logMessage(message, QStringLiteral("/src/browser/FolderScan.cpp"), 120);
}
BENCHMARK(BM_SynchronousLogLine)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
