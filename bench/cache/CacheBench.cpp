// Level cache figures: the validity check per visible cell (p50, p99 over a 1,000-image folder),
// level generation throughput for 24 MP JPEGs (grid level only and all four) with its time split
// and the ratio to vipsthumbnail, bytes and SSIM per level, the x265 settings sweeps behind
// kLevelEncoding, time to the first four thumbnails while prefetch runs, and the drain of 20,000
// queued items.
#include "cache/ImageIODecoder.h"
#include "cache/ImageOps.h"
#include "cache/LevelWriter.h"
#include "cache/MultiResolutionCache.h"
#include "platform/files/AtomicFile.h"

#include "PhotoLike.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

namespace {

using namespace fq;
using bench::photoLike;
using Resolution = CacheResolution;

// One temporary directory serves every benchmark in the process. It is created on the first call
// and removed with its contents when statics are destroyed at exit, so generated photos can be
// reused from one benchmark to the next.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Mean SSIM of the luma over 8x8 windows.
double ssim(const QImage &a, const QImage &b)
{
    // Grayscale8 gives one byte per pixel, which the pointer arithmetic below relies on. The
    // second image is stretched to the size of the first so that both can be read at the same
    // coordinates.
    const QImage x = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage y = b.convertToFormat(QImage::Format_Grayscale8).scaled(x.size());
    // The usual SSIM stabilisers for 8-bit samples, (0.01 * 255)^2 and (0.03 * 255)^2. They keep
    // the quotient defined where a window is black or perfectly flat.
    const double c1 = 6.5025;
    const double c2 = 58.5225;
    double total = 0;
    int windows = 0;
    // The windows do not overlap, and a strip narrower than 8 pixels at the right or bottom is
    // left out. A 2048x1365 level gives 256 x 170 windows and ignores its last 5 rows.
    for (int wy = 0; wy + 8 <= x.height(); wy += 8) {
        for (int wx = 0; wx + 8 <= x.width(); wx += 8) {
            double mx = 0, my = 0, vx = 0, vy = 0, cov = 0;
            for (int j = 0; j < 8; ++j) {
                const uchar *rx = x.constScanLine(wy + j) + wx;
                const uchar *ry = y.constScanLine(wy + j) + wx;
                for (int i = 0; i < 8; ++i) {
                    mx += rx[i];
                    my += ry[i];
                }
            }
            mx /= 64;
            my /= 64;
            // A second pass over the same 64 pixels, because the deviations need the finished
            // means.
            for (int j = 0; j < 8; ++j) {
                const uchar *rx = x.constScanLine(wy + j) + wx;
                const uchar *ry = y.constScanLine(wy + j) + wx;
                for (int i = 0; i < 8; ++i) {
                    vx += (rx[i] - mx) * (rx[i] - mx);
                    vy += (ry[i] - my) * (ry[i] - my);
                    cov += (rx[i] - mx) * (ry[i] - my);
                }
            }
            // Sample variance and covariance: 64 pixels, so the divisor is 63.
            vx /= 63;
            vy /= 63;
            cov /= 63;
            // For identical windows the means and variances agree and the covariance equals the
            // variance, so the term is exactly the same above and below and the score is 1.
            total += ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
            ++windows;
        }
    }
    // An image under 8 pixels in either direction has no window and scores 0 instead of dividing
    // by zero.
    return windows ? total / windows : 0;
}

// Six 6000x4000 JPEGs at quality 90, written once on the first call and shared afterwards. Callers
// fetch the list before their timing loop, so the cost of drawing and saving the photos stays out
// of their figures.
const QStringList &twentyFourMegapixelJpegs()
{
    static const QStringList files = [] {
        QStringList made;
        const QString dir = workDir().path() + QStringLiteral("/photos");
        QDir().mkpath(dir);
        for (unsigned i = 0; i < 6; ++i) {
            const QString file = dir + QStringLiteral("/IMG_%1.jpg").arg(i);
            photoLike(6000, 4000, i + 1).save(file, "JPEG", 90);
            made.append(file);
        }
        return made;
    }();
    return files;
}

// Deletes whatever an earlier cache of the same name left on disk, so generation starts with no
// levels present. Benchmarks use different names to keep their trees apart; a name must not be
// reused while a cache on it is still working.
std::shared_ptr<MultiResolutionCache> freshCache(const QString &name)
{
    const QString root = workDir().path() + QStringLiteral("/") + name + QStringLiteral("/Fenquill");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return MultiResolutionCache::create(root);
}

// Takes the samples by value, so sorting leaves the caller's order alone. The index is truncated,
// not interpolated: for 5,000 samples p = 0.5 reads index 2499 and p = 0.99 reads index 4949. The
// vector must not be empty, since size() - 1 is unsigned and would wrap.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

// The validity test of one visible cell, warm, over a folder of 1,000 images.
void BM_ValidityCheck(benchmark::State &state)
{
    auto cache = freshCache(QStringLiteral("validity"));
    const QString dir = workDir().path() + QStringLiteral("/thousand");
    QDir().mkpath(dir);
    QStringList images;
    // Each cache entry is laid down by hand instead of being generated: a filler source, a
    // one-byte level file and a metadata record that matches the source.
    for (int i = 0; i < 1000; ++i) {
        const QString file = dir + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(300000, 'x'));
        out.close();
        // Read only after close() has flushed the 300,000 bytes, so the date and size copied into
        // the record below are those of the finished file.
        const auto identity = cache->sourceIdentity(file);
        QDir().mkpath(cache->imageFolder(file));
        QFile level(cache->neutralLevelURL(file, Resolution::Tiny));
        level.open(QIODevice::WriteOnly);
        level.write("x");
        CacheMetadata record;
        record.originalModificationDate = identity->modificationDate;
        record.cacheCreationDate = referenceSecondsNow();
        record.sourceByteSize = identity->byteSize;
        (void)AtomicFile::write(cache->imageFolder(file) + QStringLiteral("/metadata.json"), record.encode());
        images.append(file);
    }
    for (const QString &file : images)
        (void)cache->xmpTransform(file); // warm the sidecar memo
    std::vector<double> micros;
    // Room for twenty passes, while the five iterations store 5,000 samples, so the vector never
    // reallocates between checks.
    micros.reserve(1000 * 20);
    for (auto _ : state) {
        for (const QString &file : images) {
            const auto start = std::chrono::steady_clock::now();
            // A sample covers both the transform lookup and the validity check, as a cell needs
            // the first to ask for the second. The duration is computed before push_back stores
            // it, so the store is not counted.
            const XMPTransformState wanted = cache->xmpTransform(file);
            const bool valid = cache->isCacheValid(file, Resolution::Tiny, wanted);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize(valid);
        }
    }
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_ValidityCheck)->Iterations(5)->Unit(benchmark::kMillisecond);

// Shared body of the two generation benchmarks. The name picks the cache directory, the levels
// decide how much is generated per photo, and every counter is an average per image.
void generationRun(benchmark::State &state, const QList<Resolution> &levels, const char *name)
{
    const QStringList &files = twentyFourMegapixelJpegs();
    double seconds = 0;
    // Timing is switched by static calls, not per cache, so it is turned off again after the loop
    // to leave the later benchmarks without it.
    MultiResolutionCache::setTimingEnabled(true);
    (void)MultiResolutionCache::takeTimes();
    for (auto _ : state) {
        // Each iteration needs an empty cache, or the levels would no longer be missing. It is
        // made before the timer starts, so clearing the old tree does not count towards
        // images_per_s, though it does count in the time the library reports.
        auto cache = freshCache(QString::fromLatin1(name));
        QElapsedTimer timer;
        timer.start();
        for (const QString &file : files) {
            const auto result = cache->generateMissingLevels(file, levels, XMPTransformState::neutral);
            if (!result)
                state.SkipWithError("generation failed");
        }
        seconds += timer.nsecsElapsed() / 1e9;
    }
    const auto times = MultiResolutionCache::takeTimes();
    MultiResolutionCache::setTimingEnabled(false);
    // Images processed in total: one iteration over six files gives 6, so 3 s of decoding in all
    // shows as a decode_ms of 500.
    const double runs = static_cast<double>(state.iterations()) * files.size();
    state.counters["images_per_s"] = runs / seconds;
    state.counters["decode_ms"] = times.decode * 1000 / runs;
    state.counters["downscale_ms"] = times.downscale * 1000 / runs;
    state.counters["encode_ms"] = times.encode * 1000 / runs;
    state.counters["record_ms"] = times.record * 1000 / runs;
    // One thread each: the comparator runs single-threaded too.
    QElapsedTimer vips;
    vips.start();
    // One process per photo, so its start-up is part of the comparator's time. vipsthumbnail
    // replaces %s with the input's base name, giving vips_IMG_0.jpg and so on.
    for (const QString &file : files) {
        QProcess process;
        process.start(QStringLiteral("vipsthumbnail"),
            { file, QStringLiteral("-s"), QStringLiteral("256"), QStringLiteral("-o"),
                workDir().path() + QStringLiteral("/vips_%s.jpg") });
        process.waitForFinished(60000);
    }
    const double vipsPerImage = vips.nsecsElapsed() / 1e9 / files.size();
    state.counters["vips_256_ms"] = vipsPerImage * 1000;
    // Above 1 the cache is slower: 3 s for six images is 0.5 s each, and against 0.25 s for vips
    // the ratio is 2. The divisor is one 256-pixel thumbnail in both benchmarks, so the run with
    // all levels is not a like-for-like comparison.
    state.counters["ratio_to_vips"] = (seconds / runs) / vipsPerImage;
}

void BM_GenerateGridLevel(benchmark::State &state)
{
    generationRun(state, { Resolution::Tiny }, "grid");
}
BENCHMARK(BM_GenerateGridLevel)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GenerateAllLevels(benchmark::State &state)
{
    generationRun(state, MultiResolutionCache::allResolutions(), "all");
}
BENCHMARK(BM_GenerateAllLevels)->Iterations(1)->Unit(benchmark::kMillisecond);

// Bytes and SSIM of each level at the chosen settings, against the source drawn at that size.
void BM_LevelBytesAndSSIM(benchmark::State &state)
{
    const QString file = twentyFourMegapixelJpegs().first();
    const QImage source(file);
    auto cache = freshCache(QStringLiteral("ssim"));
    for (auto _ : state) {
        const auto result = cache->generateMissingLevels(file, MultiResolutionCache::allResolutions(), XMPTransformState::neutral);
        if (!result) {
            state.SkipWithError("generation failed");
            return;
        }
        for (const Resolution level : MultiResolutionCache::allResolutions()) {
            const QString url = result.value().value(level).url;
            const QImage decoded = ImageIODecoder::decodeLevelFile(url);
            // Scaled to the exact size of the decoded level, ignoring the aspect ratio, so a
            // rounded height cannot cause a mismatch and ssim() has nothing to stretch. The score
            // therefore reflects the cache's own downscale as well as the coding loss.
            const QImage reference = source.scaled(decoded.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QString size = QString::number(static_cast<int>(level));
            state.counters[("bytes_" + size).toStdString()] = static_cast<double>(QFileInfo(url).size());
            state.counters[("ssim_" + size).toStdString()] = ssim(reference, decoded);
        }
    }
}
BENCHMARK(BM_LevelBytesAndSSIM)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sweep behind kLevelEncoding: one 2048 level per preset and quality.
void BM_X265Settings(benchmark::State &state)
{
    // Indexed by the first benchmark argument, so the order and length must agree with the
    // ArgsProduct below: five presets by five qualities, 25 runs.
    static const char *const presets[] = { "ultrafast", "superfast", "veryfast", "faster", "medium" };
    const char *preset = presets[state.range(0)];
    const int quality = static_cast<int>(state.range(1));
    // Prepared once, outside the timed loop: a 6000x4000 photo fits into 2048x2048 as 2048x1365.
    // The same pixels later serve as the SSIM reference, so that score shows coding loss alone.
    const QImage level = convertToSRGB(QImage(twentyFourMegapixelJpegs().first()))
                             .scaled(2048, 2048, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Every combination overwrites this one file, so bytes and SSIM are read before the next run
    // starts.
    const QString out = workDir().path() + QStringLiteral("/sweep.heic");
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString error = LevelWriter::encode8Bit(out, level, false, LevelEncoding { preset, quality });
        seconds += timer.nsecsElapsed() / 1e9;
        if (!error.isEmpty())
            state.SkipWithError(error.toStdString().c_str());
    }
    state.counters["encode_ms"] = seconds * 1000 / state.iterations();
    state.counters["bytes"] = static_cast<double>(QFileInfo(out).size());
    state.counters["ssim"] = ssim(level, ImageIODecoder::decodeLevelFile(out));
    state.SetLabel(std::string(preset) + " q" + std::to_string(quality));
}
BENCHMARK(BM_X265Settings)
    ->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 40, 50, 60, 70, 80 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// x265 settings over "ultrafast" at the chosen quality, for the 2048 level: the encode's CPU time
// (x265's own threads included), bytes and SSIM against the level it was given.
void BM_X265Tuning(benchmark::State &state)
{
    // Entry 0 is the baseline with no extra settings. There are eleven entries, matching
    // DenseRange(0, 10), whose upper end is inclusive; a new entry needs that range extended too.
    static const char *const tunings[] = { nullptr, "aq-mode=0", "psy-rd=0,psy-rdoq=0", "rd=1", "deblock=false",
        "bframes=0,rc-lookahead=0", "ctu=64", "min-cu-size=32", "tu-intra-depth=1,max-tu-size=32",
        "aq-mode=0,psy-rd=0,psy-rdoq=0,bframes=0,rc-lookahead=0", "wpp=false" };
    const char *tuning = tunings[state.range(0)];
    const QImage level = convertToSRGB(QImage(twentyFourMegapixelJpegs().first()))
                             .scaled(2048, 2048, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString out = workDir().path() + QStringLiteral("/tuning.heic");
    double cpuSeconds = 0;
    for (auto _ : state) {
        timespec start {}, end {};
        // CPU time of the whole process instead of elapsed time, so a setting that merely spreads
        // the work over threads differently, such as wpp=false, does not pass for a change in
        // cost.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        const QString error = LevelWriter::encode8Bit(
            out, level, false, LevelEncoding { kLevelEncoding.preset, kLevelEncoding.quality, tuning });
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
        // The nanosecond part may be negative and corrects the seconds: from 1.9 s to 2.1 s is 1 -
        // 0.8 = 0.2 s.
        cpuSeconds += double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            // Leaves before the counters are set, because the shared output file could still hold
            // the result of an earlier tuning.
            return;
        }
    }
    state.counters["encode_cpu_ms"] = cpuSeconds * 1000 / double(state.iterations());
    state.counters["bytes"] = static_cast<double>(QFileInfo(out).size());
    state.counters["ssim"] = ssim(level, ImageIODecoder::decodeLevelFile(out));
    state.SetLabel(tuning ? tuning : "preset alone");
}
BENCHMARK(BM_X265Tuning)->DenseRange(0, 10)->Iterations(5)->Unit(benchmark::kMillisecond);

// After a folder opens: the first four thumbnails, primed at once, while the rest of the
// folder is queued on the prefetch lane.
void BM_FirstFourThumbnailsWhilePrefetching(benchmark::State &state)
{
    const QString dir = workDir().path() + QStringLiteral("/folder");
    QDir().mkpath(dir);
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        const QString file = dir + QStringLiteral("/P_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        // The 40 photos stay in the shared directory, so a repeated run draws only those not yet
        // there.
        if (!QFileInfo::exists(file))
            photoLike(3000, 2000, static_cast<unsigned>(100 + i)).save(file, "JPEG", 88);
        files.append(file);
    }
    for (auto _ : state) {
        auto cache = freshCache(QStringLiteral("firstfour"));
        std::mutex lock;
        std::condition_variable ready;
        int done = 0;
        QElapsedTimer timer;
        timer.start();
        // All 40 files, the first four included, are queued before the visible requests arrive, so
        // those four have to compete with a full prefetch lane. The timer is already running, so
        // this queuing is part of first_four_ms.
        for (const QString &file : files)
            cache->generateCaches(file, { Resolution::Tiny }, CacheLane::Prefetch, 0, true, [](const LevelURLs &) {});
        cache->primeLeadingImages(files.mid(0, 4), Resolution::Tiny);
        for (int i = 0; i < 4; ++i)
            cache->requestLevel(files[i], Resolution::Tiny, CacheLane::Visible, 0, [&](const LevelImage &) {
                // The callback may run on another thread, so the counter is changed only under the
                // mutex that the wait below also holds.
                const std::lock_guard guard(lock);
                ++done;
                ready.notify_all();
            });
        std::unique_lock wait(lock);
        // The predicate also covers callbacks that finished before the wait began, whose
        // notifications would otherwise be lost.
        ready.wait_for(wait, std::chrono::seconds(120), [&] { return done >= 4; });
        state.counters["first_four_ms"] = timer.nsecsElapsed() / 1e6;
        // Released before the drain below, since a callback still to come would need this mutex.
        wait.unlock();
        cache->cancelQueuedPrefetch();
        // Work already started is waited out, because the callbacks refer to locals of this
        // iteration and the next one deletes the cache directory.
        while (cache->hasPendingWork())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
BENCHMARK(BM_FirstFourThumbnailsWhilePrefetching)->Iterations(1)->Unit(benchmark::kMillisecond);

// The queue's own cost: 20,000 queued single items drained through a generator that does nothing.
void BM_Drain20000(benchmark::State &state)
{
    for (auto _ : state) {
        auto cache = freshCache(QStringLiteral("drain"));
        MultiResolutionCache::TestSeams seams;
        std::vector<std::function<void()>> jobs;
        // Jobs are only collected, not run, so the whole queue can be built before the timer
        // starts and then drained on this thread.
        seams.dispatchJob = [&jobs](std::function<void()> job, CacheLane) { jobs.push_back(std::move(job)); };
        seams.generateLevel = [](const QString &path, Resolution, const XMPTransformState &)
            -> Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> {
            return MultiResolutionCache::GeneratedLevel { path, true };
        };
        cache->setTestSeams(seams);
        // The queued items lie in /other, while the priority directory is /open and the visible
        // notes are in /seen, so none of the 20,000 matches either.
        cache->setPriorityDirectory(QStringLiteral("/open"));
        for (int i = 0; i < 200; ++i)
            cache->noteVisible(QStringLiteral("/seen/%1.jpg").arg(i));
        for (int i = 0; i < 20000; ++i) {
            MultiResolutionCache::CacheWorkItem item;
            item.imageURL = QStringLiteral("/other/%1.jpg").arg(i);
            item.standardizedURL = item.imageURL;
            item.parentDirectory = QStringLiteral("/other");
            item.completion = [](const LevelResult &) {};
            cache->submit(std::move(item));
        }
        // Started after the last submit, so drain_ms leaves out the cost of queuing, which the
        // library's own time includes.
        QElapsedTimer timer;
        timer.start();
        while (!jobs.empty()) {
            // The job is moved out and popped before it runs, because it may dispatch further jobs
            // into the same vector, and a reallocation would invalidate a reference to its last
            // element. The loop ends once no job has added another.
            auto job = std::move(jobs.back());
            jobs.pop_back();
            job();
        }
        state.counters["drain_ms"] = timer.nsecsElapsed() / 1e6;
    }
}
BENCHMARK(BM_Drain20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Cache tab's reading of the queue with 10,000 items waiting: the queue's lock is held for
// the whole copy, so its time is the longest the workers wait for the tab.
void BM_CacheTabQueueRead10000(benchmark::State &state)
{
    auto cache = freshCache(QStringLiteral("queueread"));
    MultiResolutionCache::TestSeams seams;
    std::vector<std::function<void()>> jobs;
    seams.dispatchJob = [&jobs](std::function<void()> job, CacheLane) { jobs.push_back(std::move(job)); };
    cache->setTestSeams(seams);
    for (int i = 0; i < 10000; ++i) {
        MultiResolutionCache::CacheWorkItem item;
        item.imageURL = QStringLiteral("/queued/IMG_%1.jpg").arg(i);
        item.standardizedURL = item.imageURL;
        item.parentDirectory = QStringLiteral("/queued");
        item.completion = [](const LevelResult &) {};
        cache->submit(std::move(item));
    }
    qsizetype listed = 0;
    for (auto _ : state) {
        // The copy is also destroyed within the iteration, so the reported time includes freeing
        // the paths.
        const auto [current, paths] = cache->queuedPaths();
        listed = paths.size();
        benchmark::DoNotOptimize(current);
    }
    state.counters["queued"] = double(listed);
}
// The only benchmark here without a fixed iteration count: a read can be repeated without
// rebuilding the queue, so the library chooses how often.
BENCHMARK(BM_CacheTabQueueRead10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Constructed first, so it outlives all the runs and removes Qt's own options before the
    // benchmark library parses the rest. It loads a platform plugin, so a machine without a
    // display needs one such as offscreen selected.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
