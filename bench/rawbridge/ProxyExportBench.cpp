// Neutral proxy export at a 2048-pixel long edge from a synthetic 24 MP DNG, SDR and HDR (PQ).
#include "develop/proxy/FQProxyExporter.h"
#include "support/DngWriter.h"
#include "support/Raw24MP.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString dng;

    Fixture()
    {
        dng = dir.filePath(QStringLiteral("bench.dng"));
        fq::test::writeDng(dng, fq::bench::raw24MPSpec());
    }
};

// Built on the first call and then shared, so both benchmarks export the same DNG and it is
// written once, outside the timed loop. The folder lives until the program exits.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void exportProxy(benchmark::State &state, bool hdr)
{
    Fixture &f = fixture();
    const QString out
        = f.dir.filePath(hdr ? QStringLiteral("proxy-hdr.heic") : QStringLiteral("proxy-sdr.heic"));
    for (auto _ : state) {
        int64_t written = 0;
        if (!fq::FQProxyExporter::exportNeutralProxy(f.dng, out, 2048, hdr, &written)) {
            // SkipWithError does not leave the loop by itself, so the break is needed to stop
            // after a failed export.
            state.SkipWithError("export failed");
            break;
        }
        benchmark::DoNotOptimize(written);
    }
}

void BM_ProxyExportSDR2048(benchmark::State &state)
{
    exportProxy(state, false);
}

void BM_ProxyExportHDR2048(benchmark::State &state)
{
    exportProxy(state, true);
}

} // namespace

// Wall time, so that any work done on other threads counts too; three runs, however long each one
// takes.
BENCHMARK(BM_ProxyExportSDR2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProxyExportHDR2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
