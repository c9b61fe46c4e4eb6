// Raw bridge benchmarks: 24 MP DNG decode at half and full size, each timed against dcraw_emu
// (Debian's libraw-bin) on the same file in the same run, and preview extraction on a 50 MB file.
#include "develop/rawbridge/RawBridge.h"
#include "support/DngWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Fixtures {
    QTemporaryDir dir;
    std::string dng; // 6000 x 4000 Bayer with a JPEG preview in IFD0, about 50 MB
    std::string noTiff; // 50 MB without a TIFF header and a JPEG at its end: the marker scan
    bool hasDcrawEmu = false;

    Fixtures()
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
        spec.previewJpeg = fq::test::makeJpeg(1600, 1066, 85);
        spec.previewPlacement = fq::test::DngPreviewPlacement::Ifd0;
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
BENCHMARK(BM_PreviewExtractTiff50MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewExtractMarkerScan50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
