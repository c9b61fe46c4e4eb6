// The offline shadow's hot answers and its walks, on disks simulated as folders:
// - the answers the cache, grid and editors ask for every image (is it on a missing disk, its
//   develop state, where its sidecar goes) from 8 threads, with 0 and 3 disks missing;
// - re-recording a warm folder of 5,000 images (nothing changed: no EXIF read, no sidecar copy);
// - a walk of 2,000 folders holding 100,000 files, and how far it goes once the disk is unplugged;
// - saving and loading the index of a disk of 100,000 files.
#include "originals/OfflineDiskShadow.h"
#include "originals/OfflineDiskShadowIndex.h"
#include "platform/files/FilePath.h"

#include "originals/FakeVolumes.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace fq;

// 2,000 folders of 50 files make the 100,000 files of both the simulated disk and the index built
// in memory.
constexpr int kWalkFolders = 2000;
constexpr int kFilesPerWalkFolder = 50;
constexpr int kWarmFolderImages = 5000;

// Pads the number to five digits, so 42 gives IMG_00042.JPG.
QString imageName(int i)
{
    return QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
}

// Creates the file or empties an existing one, then writes the bytes. The folder must exist
// already, because QFile does not create it, and a failed open leaves nothing behind without a
// word.
void touch(const QString &path, const QByteArray &bytes = {})
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A shadow over simulated disks that counts what it reads and copies.
struct ShadowRig {
    QTemporaryDir root;
    QTemporaryDir support;
    std::shared_ptr<test::FakeVolumes> volumes = std::make_shared<test::FakeVolumes>();
    std::unique_ptr<OfflineDiskShadow> shadow;
    // The counters are atomic because the shadow's background work can raise them while the
    // benchmark's thread reads them.
    std::atomic<int> exifReads { 0 };
    std::atomic<int> sleeps { 0 };
    // Called from within the replaced sleep, after the counter has gone up, so during the third
    // pause the callback reads 3.
    std::function<void()> onSleep;

    // The hooks capture this, so a rig has to stay at its address; its atomic members already rule
    // out copying and moving it.
    ShadowRig()
    {
        shadow = std::make_unique<OfflineDiskShadow>(support.path(), volumes);
        // Orientation 1 is answered without opening the file, so the count shows how often the
        // shadow would have read EXIF.
        shadow->readEXIFOrientation = [this](const QString &) {
            ++exifReads;
            return std::optional<int>(1);
        };
        // Returns at once instead of waiting, which takes the pauses out of the timings and leaves
        // only their number.
        shadow->sleep = [this](Clock::Duration) {
            ++sleeps;
            if (onSleep)
                onSleep();
        };
        shadow->cachedVariants = [](const QString &) { return QList<std::pair<QString, XMPTransformState>> {}; };
        shadow->neutralCache.hasNeutralRender = [](const QString &) { return true; };
        shadow->neutralCache.isIdle = [] { return false; };
    }

    QString disk(const QString &name) const { return root.path() + QStringLiteral("/media/u/") + name; }
};

// ---- Hook answers

// As the program composes them: the cache's and grid's "missing?" question, the develop state served
// for a missing image, and the sidecar redirect.
bool answerHooks(OfflineDiskShadow &shadow, const QString &imagePath)
{
    // The variable may share its name with the namespace: a name looked up before :: ignores
    // variables.
    const QString path = path::standardized(imagePath);
    const bool missing = shadow.isOnMissingDisk(path);
    if (missing)
        benchmark::DoNotOptimize(shadow.sidecarState(path));
    // Without folder creation this stays a question, and the timing includes no directories being
    // made.
    benchmark::DoNotOptimize(shadow.shadowSidecarURL(path, /*createFolders=*/false));
    return missing;
}

// A shadow with one image on a present disk and, when disks are missing, one image on a missing
// disk. With no missing disks missingImage stays empty, which is why the arguments below never
// pair 0 disks with an image on a missing one.
struct HookRig {
    ShadowRig rig;
    QString presentImage;
    QString missingImage;

    explicit HookRig(int missingDisks)
    {
        const QString internal = rig.root.path() + QStringLiteral("/home/u/Pictures");
        QDir().mkpath(internal);
        presentImage = internal + QStringLiteral("/IMG_00001.JPG");
        touch(presentImage);
        for (int d = 0; d < missingDisks; ++d) {
            const QString card = rig.disk(QStringLiteral("Card %1").arg(d + 1));
            const QString dcim = card + QStringLiteral("/DCIM");
            QDir().mkpath(dcim);
            QStringList images;
            for (int i = 0; i < 200; ++i) {
                images.append(dcim + QLatin1Char('/') + imageName(i));
                touch(images.last());
            }
            // The card is plugged in while its key is taken and its folder recorded. Only then is
            // it pulled from the simulated volumes and the shadow told of the unmount, so the
            // shadow has a record of a disk that is gone.
            rig.volumes->plug(card);
            rig.shadow->recordFolder(rig.shadow->volumeKey(card), card, QStringLiteral("DCIM"), {}, images);
            rig.volumes->unplug(card);
            rig.shadow->volumeDidUnmount(card);
            // The last card wins: with three disks this is IMG_00100.JPG on Card 3.
            missingImage = images[100];
        }
    }
};

// Indexed by the number of missing disks, so that number must stay below 4. A rig is built on
// first use, shared by the later runs with the same number of disks whatever their thread count,
// and deleted in main.
std::atomic<HookRig *> hookRigs[4] = {};

void BM_HookAnswers(benchmark::State &state)
{
    const int missingDisks = int(state.range(0));
    const bool onMissingDisk = state.range(1) != 0;
    // Only thread 0 builds, so two threads can't both create a rig. The pointer is stored after
    // the constructor has finished, so a thread that sees it sees a complete rig.
    if (state.thread_index() == 0 && !hookRigs[missingDisks].load())
        hookRigs[missingDisks].store(new HookRig(missingDisks));
    // Threads start together; the first one built the rig before the timing began for all.
    HookRig *hooks = nullptr;
    while (!(hooks = hookRigs[missingDisks].load()))
        std::this_thread::yield();
    // All threads ask about the same image, so they meet on the same entries of the shadow.
    const QString image = onMissingDisk ? hooks->missingImage : hooks->presentImage;
    for (auto _ : state)
        benchmark::DoNotOptimize(answerHooks(*hooks->rig.shadow, image));
}
// (missing disks, image on a missing disk)
BENCHMARK(BM_HookAnswers)
    ->Args({ 0, 0 })
    ->Args({ 3, 0 })
    ->Args({ 3, 1 })
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Iterations(125000)
    ->Unit(benchmark::kNanosecond);

// ---- Re-recording a warm folder

void BM_ReRecordWarmFolder(benchmark::State &state)
{
    ShadowRig rig;
    const QString card = rig.disk(QStringLiteral("Card"));
    const QString dcim = card + QStringLiteral("/DCIM");
    QDir().mkpath(dcim);
    QStringList images;
    const QByteArray sidecar = QByteArrayLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                                 "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>");
    for (int i = 0; i < kWarmFolderImages; ++i) {
        images.append(dcim + QLatin1Char('/') + imageName(i));
        touch(images.last(), QByteArray(1024, 'j'));
        // Each image gets a sidecar with its base name beside it: IMG_00042.xmp for IMG_00042.JPG.
        touch(dcim + QStringLiteral("/IMG_%1.xmp").arg(i, 5, 10, QLatin1Char('0')), sidecar);
    }
    rig.volumes->plug(card);
    const QString key = rig.shadow->volumeKey(card);
    // The first, untimed pass does the cold work. Its EXIF reads are kept as the baseline that is
    // subtracted after the loop, so exif_reads is the total over all timed passes and 0 when the
    // warm passes read nothing.
    rig.shadow->recordFolder(key, card, QStringLiteral("DCIM"), {}, images);
    const int warmReads = rig.exifReads.load();
    const QString copies = *rig.shadow->diskFolder(key) + QStringLiteral("/sidecars/DCIM");
    // The copy's modification time after the first pass is the reference: a later pass that copied
    // the sidecar again would change it. Only the first image's copy is looked at, as a sample of
    // the folder.
    const QDateTime copyTime = QFileInfo(copies + QStringLiteral("/IMG_00000.xmp")).lastModified();
    for (auto _ : state)
        rig.shadow->recordFolder(key, card, QStringLiteral("DCIM"), {}, images);
    state.counters["exif_reads"] = rig.exifReads.load() - warmReads;
    state.counters["sidecar_copied_again"]
        = QFileInfo(copies + QStringLiteral("/IMG_00000.xmp")).lastModified() != copyTime ? 1 : 0;
    state.counters["first_pass_exif_reads"] = warmReads;
}
BENCHMARK(BM_ReRecordWarmFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- The walk

struct WalkDisk {
    ShadowRig rig;
    QString card;

    WalkDisk()
    {
        card = rig.disk(QStringLiteral("Archive"));
        for (int f = 0; f < kWalkFolders; ++f) {
            // Folders sit 100 to a parent, in 20 parents: number 1234 becomes 12/1234 and number 7
            // becomes 00/0007.
            const QString folder = card + QStringLiteral("/%1/%2").arg(f / 100, 2, 10, QLatin1Char('0')).arg(f, 4, 10, QLatin1Char('0'));
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerWalkFolder; ++i)
                touch(folder + QLatin1Char('/') + imageName(i));
        }
        rig.volumes->plug(card);
        rig.shadow->loadAll();
        rig.shadow->flushForTesting();
    }
    // Returns how many folders the shadow's index of this disk holds, or 0 when there is no index
    // yet. The unplug benchmark also calls it in the middle of a walk, from the sleep hook.
    int recordedFolders() const
    {
        const std::optional<OfflineDiskShadow::Index> index = rig.shadow->index(rig.shadow->volumeKey(card));
        return index ? int(index->folders.size()) : 0;
    }
};

void BM_WalkDisk(benchmark::State &state)
{
    WalkDisk disk;
    for (auto _ : state) {
        disk.rig.shadow->refreshVolumes({ disk.card });
        // The walk runs in the background, so without this wait the loop would time little more
        // than its start.
        disk.rig.shadow->waitForBackgroundWorkForTesting();
    }
    state.counters["folders"] = disk.recordedFolders();
    // The count covers all iterations, 300,000 files for three walks, and the library divides it
    // by the measured time.
    state.counters["files_per_s"]
        = benchmark::Counter(double(kWalkFolders) * kFilesPerWalkFolder * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pauses_per_walk"] = double(disk.rig.sleeps.load()) / double(state.iterations());
}
// The 80 ms pauses are counted, not slept: this is the walk's own throughput.
BENCHMARK(BM_WalkDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WalkStopsAtUnplug(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        WalkDisk disk;
        // Stays at -1 if the walk ends before its third pause, in which case the two counters
        // below say nothing about unplugging.
        std::atomic<int> atUnplug { -1 };
        // Unplugged during the third pause, after 60 folders.
        disk.rig.onSleep = [&] {
            // Testing for exactly 3 makes the unplugging happen once, though the hook runs at
            // every pause. The folder count is taken right after it, while the walk is still held
            // in this call.
            if (disk.rig.sleeps.load() == 3) {
                disk.rig.volumes->unplug(disk.card);
                atUnplug = disk.recordedFolders();
            }
        };
        state.ResumeTiming();
        disk.rig.shadow->refreshVolumes({ disk.card });
        // The hook refers to locals of this iteration, so the walk has to be over before they go
        // out of scope.
        disk.rig.shadow->waitForBackgroundWorkForTesting();
        state.PauseTiming();
        state.counters["folders_at_unplug"] = atUnplug.load();
        // Folders recorded although the disk was already gone: 60 at the unplug and 60 at the end
        // would give 0.
        state.counters["folders_after_unplug"] = disk.recordedFolders() - atUnplug.load();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WalkStopsAtUnplug)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- Saving and loading a 100,000-file index

OfflineDiskShadowIndex largeIndex()
{
    OfflineDiskShadowIndex index;
    index.volumeUUID = QStringLiteral("5F1C-2B7A");
    index.volumeName = QStringLiteral("Archive");
    index.mountPoint = QStringLiteral("/media/u/Archive");
    for (int f = 0; f < kWalkFolders; ++f) {
        OfflineDiskShadowFolderEntry folder;
        folder.updatedAt = 1.7e9 + f;
        for (int i = 0; i < kFilesPerWalkFolder; ++i) {
            OfflineDiskShadowFileEntry file;
            file.name = imageName(i);
            // Steps of a quarter second give fractional times that a double holds exactly, so the
            // encoder meets more than whole numbers.
            file.mtime = 1.7e9 + i * 0.25;
            file.size = 24'000'000 + i;
            // Cycles through 1 to 8: file 10 gets 3.
            file.exifOrientation = 1 + i % 8;
            // Every other file has a sidecar, 25 in a folder and 50,000 in the index; the rest
            // keep the entry's default sidecar fields.
            if (i % 2 == 0) {
                file.sidecarName = QStringLiteral("IMG_%1.xmp").arg(i, 5, 10, QLatin1Char('0'));
                file.sidecarDigest = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
                file.sidecarMtime = 1.7e9 + i;
                file.sidecarSize = 4096;
            }
            folder.files.append(file);
        }
        // The key must be unique, since insert would replace an earlier folder. The full number
        // after the slash sees to that: 1234 gives 12/1234.
        index.folders.insert(QStringLiteral("%1/%2").arg(f / 100).arg(f), folder);
    }
    return index;
}

void BM_SaveIndex100k(benchmark::State &state)
{
    const OfflineDiskShadowIndex index = largeIndex();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("index.json"));
    qint64 bytes = 0;
    // Timed are the encoding, the write to QSaveFile's temporary file and the commit, which puts
    // it in place of the target. From the second iteration on, that replaces the file saved
    // before.
    for (auto _ : state) {
        const QByteArray json = offline_shadow::encodeIndex(index);
        QSaveFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(json);
        out.commit();
        bytes = json.size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SaveIndex100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LoadIndex100k(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("index.json"));
    // The file is written once, before the timing, so each iteration reads and decodes the same
    // bytes.
    touch(file, offline_shadow::encodeIndex(largeIndex()));
    qsizetype files = 0;
    for (auto _ : state) {
        QFile in(file);
        in.open(QIODevice::ReadOnly);
        const std::optional<OfflineDiskShadowIndex> index = offline_shadow::decodeIndex(in.readAll());
        if (!index) {
            state.SkipWithError("the index did not load");
            return;
        }
        // Reset in each iteration, so the counter is the number of files in one load, 100,000 when
        // the whole index came back, and not a running sum.
        files = 0;
        for (const OfflineDiskShadowFolderEntry &folder : index->folders)
            files += folder.files.size();
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_LoadIndex100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

// The application object is created before any benchmark runs and outlives them all. It takes Qt's
// own arguments out first, and the benchmark library then parses what is left.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // No benchmark thread is running any more, so the shared rigs can go, along with their
    // temporary folders. Slots that were not used hold null, which delete accepts.
    for (std::atomic<HookRig *> &rig : hookRigs)
        delete rig.load();
    return 0;
}
