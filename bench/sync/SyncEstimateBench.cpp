// The storage estimate of the settings pane over 50,000 photos in 50 folders: the store's rows
// alone, and with the level cache's file sizes looked up on disk for each photo (four level files
// each, from a set of 64 kept in a folder of the run).
#include "SyncBenchSupport.h"

#include "sync/LibrarySyncCore.h"
#include "sync/SyncStore.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

// Has to divide by the folder count without remainder, since each folder gets the quotient: 50,000
// / 50 = 1,000 photos. With a remainder fewer rows would be written than the benchmark checks for.
constexpr int estimateAssetCount = 50000;
constexpr int estimateFolderCount = 50;
constexpr int estimateLevelSets = 64;

// Member order matters on destruction: the core goes first, then the store it was made from, and
// the folder holding the database and level files last.
struct EstimateFixture {
    QTemporaryDir dir;
    std::unique_ptr<SyncStore> store;
    std::shared_ptr<LibrarySyncCore> core;
    QString levels;
    bool ready = false;

    // Leaves `ready` false and `core` null when a level file cannot be opened, so callers have to
    // check `ready` before they touch `core`.
    EstimateFixture()
    {
        bench::useBenchDefaults(dir.path());
        store = std::make_unique<SyncStore>(dir.filePath(QStringLiteral("sync/library.sqlite")));
        levels = dir.filePath(QStringLiteral("levels"));
        QDir().mkpath(levels);
        for (int set = 0; set < estimateLevelSets; ++set) {
            for (const int pixels : { 256, 512, 1024, 2048 }) {
                QFile level(QDir(levels).filePath(QStringLiteral("%1-%2.heic").arg(set).arg(pixels)));
                if (!level.open(QIODevice::WriteOnly))
                    return;
                // Each file gets a length of its own: set 3 at 512 pixels is 512 * 10 + 3 = 5,123
                // bytes. Only the length counts, as levelSizes() never reads the content.
                level.write(QByteArray(pixels * 10 + set, 'L'));
            }
        }
        // All rows go into one transaction, which spares a commit for each of the 50,000 photos.
        // The first failing step returns its error before the commit, and `ready` then stays
        // false.
        const auto written = store->withLite<void>([](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<void> {
            if (auto begun = lite.beginTransaction(); !begun)
                return begun;
            const QDateTime sent = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            for (int folderIndex = 0; folderIndex < estimateFolderCount; ++folderIndex) {
                TWSyncStoreLite::FolderRow folder;
                folder.macPath = QStringLiteral("/srv/photos/%1").arg(folderIndex);
                folder.folderID = LibraryScanner::folderID(folder.macPath);
                folder.displayPath = QStringLiteral("Macintosh HD/srv/photos/%1").arg(folderIndex);
                folder.rootName = QStringLiteral("Macintosh HD");
                folder.zoneName = QStringLiteral("TarnwickLibrary");
                if (auto upserted = lite.upsertFolder(folder); !upserted)
                    return upserted;
                for (int index = 0; index < estimateAssetCount / estimateFolderCount; ++index) {
                    TWSyncStoreLite::AssetRow row;
                    row.assetID = QUuid::createUuid();
                    row.folderID = folder.folderID;
                    row.rootPath = folder.macPath;
                    row.relativePath = QStringLiteral("IMG_%1.JPG").arg(index, 5, 10, QLatin1Char('0'));
                    row.byteSize = 6'000'000 + index;
                    row.fileModifiedAt = sent;
                    // File names repeat from folder to folder, so the folder's index is part of
                    // the fingerprint to keep it unique.
                    row.fingerprint = QStringLiteral("fp-%1-%2").arg(folderIndex).arg(index);
                    // Two photos in three sent, with all four sizes; one in ten with its proxy.
                    if (index % 3 != 0) {
                        // The same time as fileModifiedAt, so the upload matches the file as it
                        // stands. Of indexes 0 to 999 this takes 666, or 33,300 photos over all
                        // folders.
                        row.thumbUploadedForMtime = sent;
                        row.thumbTiersUploaded = TWSyncStoreLite::ThumbTier::all;
                    } else {
                        row.pendingMask = TWSyncStoreLite::Pending::record | TWSyncStoreLite::Pending::thumbnails;
                    }
                    // Independent of the thumbnails: index 10 has both sent, index 30 has a proxy
                    // while its thumbnails are still pending. That makes 100 per folder, 5,000 in
                    // all.
                    if (index % 10 == 0)
                        row.proxyUploadedForMtime = sent;
                    if (auto upserted = lite.upsertAsset(row); !upserted)
                        return upserted;
                }
            }
            return lite.commit();
        });
        core = LibrarySyncCore::make(*store, LibraryScanner::make(*store), [] { return nullptr; }, false);
        ready = written.has_value();
    }
    // The sizes of the photo's four level files, found as a cache finds them: by name, on disk.
    LibrarySyncCore::LevelSizes levelSizes(const QString &imagePath) const
    {
        // The same path always lands on the same set, from 0 to 63, so many photos share the files
        // of one set.
        const int set = int(qHash(imagePath) % estimateLevelSets);
        LibrarySyncCore::LevelSizes sizes {};
        int tier = 0;
        // Smallest level first, with the name pattern the constructor wrote; a file that is
        // missing counts as 0 bytes.
        for (const int pixels : { 256, 512, 1024, 2048 })
            sizes[std::size_t(tier++)] = QFileInfo(QDir(levels).filePath(QStringLiteral("%1-%2.heic").arg(set).arg(pixels))).size();
        return sizes;
    }
    static EstimateFixture &shared()
    {
        // Built on the first call and reused by later runs. The reference is valid until
        // runBenchmarks drops the kept fixtures.
        static EstimateFixture &fixture = bench::keepFixture<EstimateFixture>();
        return fixture;
    }
};

// range(0): 1 looks the level files up, 0 takes the assumed sizes.
void storageEstimateOfFiftyThousand(benchmark::State &state)
{
    // Fetched ahead of the timed loop, so filling the store is not measured.
    EstimateFixture &fixture = EstimateFixture::shared();
    if (!fixture.ready) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    // The provider is static and outlasts a run, so both cases set it; the lambda holds the
    // fixture by reference.
    if (state.range(0) == 1)
        LibrarySyncCore::setLevelSizeProvider([&fixture](const QString &image) { return fixture.levelSizes(image); });
    else
        LibrarySyncCore::setLevelSizeProvider(nullptr);
    for (auto _ : state) {
        const SyncStorageEstimate estimate = fixture.core->computeStorageEstimate();
        if (estimate.assets != estimateAssetCount)
            state.SkipWithError("the estimate missed photos");
        benchmark::DoNotOptimize(estimate.predictedCloudBytes);
    }
    LibrarySyncCore::setLevelSizeProvider(nullptr);
    state.SetItemsProcessed(state.iterations() * estimateAssetCount);
}
// Wall time, so that waiting for the disk counts too.
BENCHMARK(storageEstimateOfFiftyThousand)->ArgName("levelFiles")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
