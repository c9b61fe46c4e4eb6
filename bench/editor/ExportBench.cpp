// Export of a developed 24 MP raw: the save job as a process of its own (fq_export: full-size
// decode, develop, write) to a 16-bit TIFF and a 10-bit HEIC, against darktable-cli and
// rawtherapee-cli writing the same DNG as a 16-bit TIFF (Debian's darktable and rawtherapee,
// benchmark comparators only: scripts/setup --bench), each with its wall time and peak resident
// memory, as medians and ratios of one run; and the export's steps in this process on a decoded
// raster. "--write-fixture PATH" writes the 24 MP DNG.
#include "editor/DevelopedImageWriters.h"
#include "editor/ExportColor.h"
#include "editor/FQDevelopToRGBA16.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopInputs.h"
#include "develop/rawbridge/RawBridge.h"
#include "support/DngWriter.h"
#include "support/ProcessRun.h"
#include "support/Raw24MP.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fq::bench::median;
using fq::bench::ProcessRun;
using fq::bench::runProcess;

bool hasProgram(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Fixture {
    QTemporaryDir dir;
    QString dng;
    Fixture()
    {
        dng = dir.filePath(QStringLiteral("bench.dng"));
        fq::test::writeDng(dng, fq::bench::raw24MPSpec());
    }
    std::string path(const char *name) const
    {
        return QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
    }
    // Removes what an export wrote, so that every run writes a new file of the same name.
    void clearOutputs() const
    {
        QDir folder(dir.path());
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            if (name != QStringLiteral("bench.dng"))
                folder.remove(name);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

struct Contender {
    const char *name;
    std::vector<std::string> argv;
    std::vector<double> seconds, mebibytes;
};

// Every iteration runs each contender once, in turn; the counters are their medians, and the
// ratios of ours to the faster (and the leaner) of the two other developers.
void BM_ExportProcesses(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!hasProgram("darktable-cli") || !hasProgram("rawtherapee-cli")
        || std::system("test -x /usr/bin/time") != 0) {
        state.SkipWithError("darktable-cli, rawtherapee-cli or /usr/bin/time missing "
                            "(scripts/setup --bench)");
        return;
    }
    const std::string dng = QFile::encodeName(f.dng).toStdString();
    const std::string report = f.path("time.txt");
    std::vector<Contender> contenders = {
        { "fenquill_tiff", { FQ_EXPORT, dng, "0" }, {}, {} },
        { "fenquill_heic", { FQ_EXPORT, dng, "2" }, {}, {} },
        { "darktable", { "darktable-cli", dng, f.path("dt.tif"), "--core", "--configdir",
                           f.path("dtconfig"), "--library", ":memory:", "--conf",
                           "plugins/imageio/format/tiff/bpp=16" },
            {}, {} },
        { "rawtherapee", { "rawtherapee-cli", "-o", f.path("rt.tif"), "-t", "-b16", "-Y", "-c", dng },
            {}, {} },
    };
    for (auto _ : state) {
        for (Contender &c : contenders) {
            f.clearOutputs();
            const ProcessRun run = runProcess(c.argv, report, /*quiet=*/true);
            if (!run.ok) {
                state.SkipWithError((std::string(c.name) + " failed").c_str());
                return;
            }
            c.seconds.push_back(run.seconds);
            c.mebibytes.push_back(run.peakMiB);
        }
    }
    f.clearOutputs();
    for (const Contender &c : contenders) {
        state.counters[std::string(c.name) + "_s"] = median(c.seconds);
        state.counters[std::string(c.name) + "_MiB"] = median(c.mebibytes);
    }
    const double fastest = std::min(median(contenders[2].seconds), median(contenders[3].seconds));
    const double leanest
        = std::min(median(contenders[2].mebibytes), median(contenders[3].mebibytes));
    state.counters["tiff_over_fastest"] = median(contenders[0].seconds) / fastest;
    state.counters["heic_over_fastest"] = median(contenders[1].seconds) / fastest;
    state.counters["tiff_memory_over_leanest"] = median(contenders[0].mebibytes) / leanest;
}

// The export's steps in this process, on the raster the bridge decodes.
struct Decoded {
    fq::FQImage raster;
    fq::FQAdjustValues adjust;
    Decoded()
    {
        const QByteArray path = QFile::encodeName(fixture().dng);
        raster = fq::FQImageTakingRawBridge(rawbridge_decode_rgba_half(path.constData(), 0));
        for (std::size_t i = 0; i < fq::FQDevelopSliders.size(); ++i)
            adjust.adjust[i] = fq::FQDevelopSliders[i].defaultValue;
    }
};

Decoded &decoded()
{
    static Decoded d;
    return d;
}

void develop(benchmark::State &state, fq::FQExportMode mode)
{
    const Decoded &d = decoded();
    const fq::FQRGBA16Buffer pixels = fq::FQAllocateRGBA16(d.raster->width(), d.raster->height());
    for (auto _ : state) {
        const QString status = fq::FQDevelopToRGBA16(d.raster, fq::FQSharedDevelopEffect(),
            d.adjust, /*preserveHighlights=*/true, {}, mode, {}, {}, {}, pixels.get(), {});
        if (!status.isEmpty())
            state.SkipWithError(status.toStdString().c_str());
    }
}

void BM_DevelopTIFF(benchmark::State &state) { develop(state, fq::FQExportMode::TIFF); }
void BM_DevelopHDR(benchmark::State &state) { develop(state, fq::FQExportMode::HDR); }

void write(benchmark::State &state, bool heic)
{
    Fixture &f = fixture();
    const Decoded &d = decoded();
    const int w = d.raster->width(), h = d.raster->height();
    const fq::FQRGBA16Buffer pixels = fq::FQAllocateRGBA16(w, h);
    fq::FQDevelopToRGBA16(d.raster, fq::FQSharedDevelopEffect(), d.adjust, true, {},
        heic ? fq::FQExportMode::HDR : fq::FQExportMode::TIFF, {}, {}, {}, pixels.get(), {});
    const QString destination = f.dir.filePath(heic ? QStringLiteral("out.heic") : QStringLiteral("out.tif"));
    for (auto _ : state) {
        f.clearOutputs();
        const auto written = heic ? fq::FQWriteHEIC10PQ(pixels.get(), w, h, destination)
                                  : fq::FQWriteTIFF16(pixels.get(), w, h, fq::FQSRGBICCData(), destination);
        if (!written)
            state.SkipWithError("write failed");
    }
    f.clearOutputs();
}

void BM_WriteTIFF16(benchmark::State &state) { write(state, false); }
void BM_WriteHEIC10PQ(benchmark::State &state) { write(state, true); }

} // namespace

BENCHMARK(BM_ExportProcesses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DevelopTIFF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DevelopHDR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteTIFF16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteHEIC10PQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-fixture") == 0)
        return fq::test::writeDng(QString::fromLocal8Bit(argv[2]), fq::bench::raw24MPSpec()) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
