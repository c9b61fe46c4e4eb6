// Content fingerprints of 5,000 image files (25 MB each on disk, of which only the first 128 KiB
// are read). The files were just written, so they come from the page cache: the figure is the
// hashing and the system calls, not the disk.
#include "librarykit/TWFingerprint.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

constexpr int fileCount = 5000;

void BM_FingerprintsOf5000Files(benchmark::State &state)
{
    QTemporaryDir dir;
    QStringList paths;
    QByteArray head(TWFingerprint::headByteCount, 'x');
    for (int i = 0; i < fileCount; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.CR3").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            state.SkipWithError("cannot write the files");
        head[0] = char(i);
        file.write(head);
        file.resize(25'000'000); // sparse: the size counts, the rest is never read
        paths.append(path);
    }
    for (auto _ : state) {
        for (const QString &path : paths) {
            auto fingerprint = TWFingerprint::ofFile(path);
            benchmark::DoNotOptimize(fingerprint);
        }
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}
BENCHMARK(BM_FingerprintsOf5000Files)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
