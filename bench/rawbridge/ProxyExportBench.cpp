// Neutral proxy export at a 2048-pixel long edge from a synthetic 24 MP DNG, SDR and HDR (PQ).
#include "develop/proxy/FQProxyExporter.h"
#include "support/DngWriter.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString dng;

    Fixture()
    {
        fq::test::DngSpec spec;
        spec.width = 6000;
        spec.height = 4000;
        spec.blackLevel = 512;
        spec.whiteLevel = 16383;
        spec.asShotNeutral = std::array<double, 3> { 0.5, 1.0, 0.7 };
        spec.scene = [](int x, int y, int c) {
            return 0.05 + 0.8 * ((x * 7 + y * 3 + c * 101) % 1000) / 1000.0;
        };
        dng = dir.filePath(QStringLiteral("bench.dng"));
        fq::test::writeDng(dng, spec);
    }
};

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

BENCHMARK(BM_ProxyExportSDR2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProxyExportHDR2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
