// Raw bridge benchmarks: 24 MP DNG decode at half and full size, each timed against dcraw_emu
// (Debian's libraw-bin, a benchmark comparator only: apt-get install libraw-bin) on the same file
// in the same run, and preview extraction on a 50 MB file.
// The decode is compared twice: in this process (the bridge's wall time against a dcraw_emu
// process), and as two processes, the small decoding program fq_rawdecode against dcraw_emu, each
// with its wall time and peak resident memory (what /usr/bin/time -v reports as the maximum
// resident set size). "--write-fixture PATH" writes the 24 MP DNG for hyperfine.
#include "develop/rawbridge/RawBridge.h"
#include "support/DngWriter.h"
#include "support/ProcessRun.h"
#include "support/Raw24MP.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

fq::test::DngSpec benchSpec()
{
    fq::test::DngSpec spec = fq::bench::raw24MPSpec();
    spec.previewJpeg = fq::test::makeJpeg(1600, 1066, 85);
    spec.previewPlacement = fq::test::DngPreviewPlacement::Ifd0;
    return spec;
}

struct Fixtures {
    QTemporaryDir dir;
    std::string dng; // 6000 x 4000 Bayer with a JPEG preview in IFD0, about 50 MB
    std::string noTiff; // 50 MB without a TIFF header and a JPEG at its end: the marker scan
    bool hasDcrawEmu = false;

    Fixtures()
    {
        const fq::test::DngSpec spec = benchSpec();
        dng = QFile::encodeName(dir.filePath(QStringLiteral("bench.dng"))).toStdString();
        fq::test::writeDng(QString::fromStdString(dng), spec);

        QByteArray scan(50 * 1024 * 1024, '\x5A');
        scan.replace(
            scan.size() - spec.previewJpeg.size(), spec.previewJpeg.size(), spec.previewJpeg);
        noTiff = QFile::encodeName(dir.filePath(QStringLiteral("scan.bin"))).toStdString();
        QFile f(QString::fromStdString(noTiff));
        if (f.open(QIODevice::WriteOnly))
            f.write(scan);
        hasDcrawEmu = std::system("command -v dcraw_emu >/dev/null 2>&1") == 0;
    }
};

Fixtures &fixtures()
{
    static Fixtures f;
    return f;
}

double seconds(const std::function<void()> &fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration decodes through the bridge and through dcraw_emu (camera white balance, linear
// 16-bit output to /dev/null); the counters carry both times and their ratio.
void decodeAgainstDcrawEmu(benchmark::State &state, bool half)
{
    Fixtures &f = fixtures();
    const std::string command = "dcraw_emu -w -4 " + std::string(half ? "-h " : "") + "-Z - '"
        + f.dng + "' >/dev/null 2>&1";
    double bridgeTotal = 0, dcrawTotal = 0;
    for (auto _ : state) {
        bridgeTotal += seconds([&] {
            RawBridgeImage *image = rawbridge_decode(f.dng.c_str(), half ? 1 : 0);
            benchmark::DoNotOptimize(image);
            rawbridge_image_free(image);
        });
        if (f.hasDcrawEmu) {
            state.PauseTiming();
            dcrawTotal += seconds([&] { benchmark::DoNotOptimize(std::system(command.c_str())); });
            state.ResumeTiming();
        }
    }
    const double n = double(state.iterations());
    state.counters["bridge_s"] = bridgeTotal / n;
    if (f.hasDcrawEmu) {
        state.counters["dcraw_emu_s"] = dcrawTotal / n;
        state.counters["bridge_over_dcraw_emu"] = bridgeTotal / dcrawTotal;
    }
    state.counters["Mpx_per_s"] = benchmark::Counter(24.0 * n / bridgeTotal);
}

using fq::bench::median;
using fq::bench::ProcessRun;
using fq::bench::runProcess;

// The same work as two processes: the bridge's decode in a fresh copy of this program, and
// dcraw_emu writing its linear 16-bit output to /dev/null; medians of the iterations.
void processesAgainstDcrawEmu(benchmark::State &state, bool half)
{
    Fixtures &f = fixtures();
    if (!f.hasDcrawEmu || std::system("test -x /usr/bin/time") != 0) {
        state.SkipWithError("dcraw_emu or /usr/bin/time missing (Debian packages libraw-bin, time)");
        return;
    }
    const std::string report = QFile::encodeName(f.dir.filePath(QStringLiteral("time.txt"))).toStdString();
    std::vector<double> bridgeTime, dcrawTime, bridgeMemory, dcrawMemory;
    const std::vector<std::string> bridge = { FQ_RAWDECODE, f.dng, half ? "1" : "0" };
    std::vector<std::string> dcraw = { "dcraw_emu", "-w", "-4" };
    if (half)
        dcraw.push_back("-h");
    dcraw.insert(dcraw.end(), { "-Z", "-", f.dng });
    for (auto _ : state) {
        const ProcessRun a = runProcess(bridge, report, false);
        const ProcessRun b = runProcess(dcraw, report, true);
        if (!a.ok || !b.ok) {
            state.SkipWithError("a decode process failed");
            return;
        }
        bridgeTime.push_back(a.seconds);
        dcrawTime.push_back(b.seconds);
        bridgeMemory.push_back(a.peakMiB);
        dcrawMemory.push_back(b.peakMiB);
    }
    state.counters["bridge_s"] = median(bridgeTime);
    state.counters["dcraw_emu_s"] = median(dcrawTime);
    state.counters["time_ratio"] = median(bridgeTime) / median(dcrawTime);
    state.counters["bridge_MiB"] = median(bridgeMemory);
    state.counters["dcraw_emu_MiB"] = median(dcrawMemory);
    state.counters["memory_ratio"] = median(bridgeMemory) / median(dcrawMemory);
}

void BM_ProcessDecodeHalf(benchmark::State &state)
{
    processesAgainstDcrawEmu(state, true);
}

void BM_ProcessDecodeFull(benchmark::State &state)
{
    processesAgainstDcrawEmu(state, false);
}

void BM_DecodeHalf(benchmark::State &state)
{
    decodeAgainstDcrawEmu(state, true);
}

void BM_DecodeFull(benchmark::State &state)
{
    decodeAgainstDcrawEmu(state, false);
}

void extract(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        uint64_t length = 0;
        uint8_t *bytes = rawbridge_extract_preview(path.c_str(), &length);
        if (bytes == nullptr) {
            state.SkipWithError("no preview found");
            break;
        }
        rawbridge_preview_free(bytes);
    }
    state.SetBytesProcessed(
        int64_t(state.iterations()) * int64_t(QFile(QString::fromStdString(path)).size()));
}

void BM_PreviewExtractTiff50MB(benchmark::State &state)
{
    extract(state, fixtures().dng);
}

void BM_PreviewExtractMarkerScan50MB(benchmark::State &state)
{
    extract(state, fixtures().noTiff);
}

} // namespace

BENCHMARK(BM_DecodeHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProcessDecodeHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ProcessDecodeFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PreviewExtractTiff50MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewExtractMarkerScan50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-fixture") == 0)
        return fq::test::writeDng(QString::fromLocal8Bit(argv[2]), benchSpec()) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
