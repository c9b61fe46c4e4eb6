// The owner shares a synced folder tree of 10,000 photos (a top folder and ten subfolders of 1,000
// each) on the embedded backend with the program's share service: the tree moves out of the
// library zone into a zone of its own with one share. The library is seeded as library sync leaves
// it: small photos with sidecars on disk, their sync-store rows, and their records in the library
// zone with a 256- and a 512-pixel thumbnail and the sidecar inline. Each share is undone (Stop
// Sharing, timed apart) before the next.
#include "SyncBenchSupport.h"

#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/paths/AppPaths.h"
#include "sharing/FolderShareService.h"
#include "sync/SyncStore.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

// FQ_BENCH_SHARE_PHOTOS sets a smaller tree while iterating.
const int sharePhotoCount = qEnvironmentVariableIntValue("FQ_BENCH_SHARE_PHOTOS") > 0
    ? qEnvironmentVariableIntValue("FQ_BENCH_SHARE_PHOTOS")
    : 10000;
// With 10,000 photos each subfolder gets 1,000; the top folder has no photos of its own.
constexpr int shareSubfolders = 10;
constexpr int shareThumbSets = 64;

// The member order matters: the service keeps raw pointers to the database and the store, and
// members are destroyed in reverse, so the service goes first and the temporary folder last.
struct ShareFixture {
    QTemporaryDir dir;
    std::unique_ptr<CloudContainer> cloud;
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<FolderShareService> service;
    QString root;
    bool seeded = false;

    // When the container cannot be opened the constructor returns early with no store and no
    // service, and seeded stays false. Callers must therefore check seeded before they touch the
    // service.
    ShareFixture()
    {
        // This must come before applicationSupport() is read below, so that the service's
        // application folder lies under the temporary one.
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("home")));
        CloudUserIdentity owner;
        owner.userRecordName = QStringLiteral("_me");
        auto opened = EmbeddedCloudContainer::open(dir.filePath(QStringLiteral("cloud")), TWSchema::containerIdentifier, owner);
        if (!opened)
            return;
        cloud = std::move(*opened);
        store = std::make_unique<SyncStore>(dir.filePath(QStringLiteral("sync/library.sqlite")));
        root = dir.filePath(QStringLiteral("Photos/Trip"));
        seeded = seed();

        FolderShareEnvironment environment;
        CloudDatabase *database = &cloud->privateCloudDatabase();
        environment.privateDatabase = [database] { return database; };
        SyncStore *rows = store.get();
        // The body returns nothing, so the bool says only whether withLite succeeded. Whatever the
        // body finds out, errors included, has to leave through its captures.
        environment.withStore = [rows](const std::function<void(TWSyncStoreLite &)> &body) {
            return bool(rows->withLite<bool>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<bool> {
                body(lite);
                return true;
            }));
        };
        // No library sync runs beside this benchmark, so the hooks that pause and resume it have
        // nothing to do.
        environment.suspendSync = [](const QList<CloudRecordZoneID> &) { };
        environment.resumeSync = [] { };
        environment.refreshSharedZoneFolders = [] { };
        // The picture is made once here and handed out for every path, which keeps its rendering
        // out of the timed share.
        const QByteArray icon = bench::smallJpeg(256);
        environment.shareThumbnail = [icon](const QString &) { return std::optional(icon); };
        environment.applicationFolder = AppPaths::applicationSupport();
        // FQ_BENCH_SHARE_LOG names a file for the service's lines with the time they came.
        const QString logPath = qEnvironmentVariable("FQ_BENCH_SHARE_LOG");
        // The clock starts with the first line logged, which therefore reads about 0.000 s, and
        // later lines count from there. It sits behind a shared pointer so that copies of this
        // closure keep one common start. Without a log path no file is opened.
        environment.log = [logPath, clock = std::make_shared<QElapsedTimer>()](const QString &line) {
            if (!clock->isValid())
                clock->start();
            QFile file(logPath);
            if (!logPath.isEmpty() && file.open(QIODevice::Append))
                file.write(QStringLiteral("%1 s  %2\n").arg(double(clock->elapsed()) / 1000.0, 8, 'f', 3).arg(line).toUtf8());
        };
        environment.reloadBadges = [] { };
        service = std::make_unique<FolderShareService>(std::move(environment));
    }
    ~ShareFixture() { AppPaths::setRootForTesting(QString()); }

    // The tree on disk, in the store and in the library zone.
    bool seed()
    {
        const CloudRecordZoneID mainZone { TWSchema::mainZoneName };
        CloudDatabase &database = cloud->privateCloudDatabase();
        // The zone is made first because the records saved at the end of this method go into it.
        if (!database.modifyRecordZones({ CloudRecordZone { mainZone } }, {}))
            return false;
        // Index 0 holds the 256-pixel files and index 1 the 512-pixel ones, the same numbers the
        // tier loop uses.
        QList<CloudAsset> thumbs[2];
        for (int set = 0; set < shareThumbSets; ++set) {
            for (const int tier : { 0, 1 }) {
                QFile file(dir.filePath(QStringLiteral("thumbs/%1-%2.heic").arg(set).arg(tier)));
                QDir().mkpath(QFileInfo(file).path());
                // The set number after the JPEG data makes the files of one tier differ in their
                // bytes even where the picture is the same. Each file is closed at the end of its
                // pass, long before the upload.
                if (!file.open(QIODevice::WriteOnly) || file.write(bench::smallJpeg(tier ? 512 : 256) + QByteArray::number(set)) <= 0)
                    return false;
                thumbs[tier].append(CloudAsset { file.fileName() });
            }
        }
        QList<CloudRecord> records;
        // Writes the folder's row to the store at once but only collects its record; the records
        // go up together in batches at the end. Row and record carry the same ID, which is derived
        // from the path. An empty result means the store refused the row, and seeding stops.
        const auto addFolder = [&](const QString &path) -> std::optional<QUuid> {
            // Removes everything up to and including "Photos", which leaves "/Trip" for the top
            // folder and "/Trip/Day 3" for a subfolder.
            const QString displayPath = path.mid(dir.filePath(QStringLiteral("Photos")).size());
            const TWSyncStoreLite::FolderRow row { LibraryScanner::folderID(path), path, displayPath,
                QStringLiteral("Photos"), TWSchema::mainZoneName };
            if (!store->withLite<bool>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<bool> {
                    if (auto upserted = lite.upsertFolder(row); !upserted)
                        return makeUnexpected(upserted.error());
                    return true;
                }))
                return std::nullopt;
            TWFolderRecord folder;
            folder.id = row.folderID;
            folder.displayName = path.section(QLatin1Char('/'), -1);
            folder.displayPath = displayPath;
            folder.rootName = row.rootName;
            folder.macPath = path;
            records.append(folder.makeRecord(mainZone));
            return row.folderID;
        };
        if (!addFolder(root))
            return false;
        // The division drops the remainder, and the lower bound keeps small trees from being
        // empty: 25 photos make 2 in each subfolder, and 5 make 1 in each.
        const int perFolder = std::max(1, sharePhotoCount / shareSubfolders);
        for (int sub = 1; sub <= shareSubfolders; ++sub) {
            const QString path = root + QStringLiteral("/Day %1").arg(sub);
            if (!addFolder(path))
                return false;
            const bench::PhotoFolder photos = bench::makePhotoFolder(path, perFolder, true);
            // A folder that came out short would make the share look faster than it is, so it
            // fails the seeding.
            if (photos.images.size() != perFolder)
                return false;
            const auto rows = bench::photoRows(photos, 0);
            // All rows of a folder go through one withLite call, and the first row that fails ends
            // it with that row's error.
            const bool stored = bool(store->withLite<bool>([&](TWSyncStoreLite &lite) -> TWSyncStoreLite::Result<bool> {
                for (const auto &row : rows) {
                    if (auto upserted = lite.upsertAsset(row); !upserted)
                        return makeUnexpected(upserted.error());
                }
                return true;
            }));
            if (!stored)
                return false;
            // The record takes its IDs, size, date and fingerprint from the stored row, so that
            // the store and the zone describe the same photo.
            for (qsizetype index = 0; index < rows.size(); ++index) {
                TWAssetRecord asset;
                asset.id = rows[index].assetID;
                asset.folderID = rows[index].folderID;
                asset.fileName = rows[index].relativePath;
                asset.relativePath = rows[index].relativePath;
                asset.macRootPath = path;
                asset.byteSize = rows[index].byteSize;
                asset.fileModifiedAt = rows[index].fileModifiedAt;
                asset.contentFingerprint = rows[index].fingerprint;
                // The thumbnail files are reused in turn: photos 0, 64 and 128 of a folder point
                // to the same pair.
                asset.thumb256 = thumbs[0][index % shareThumbSets];
                asset.thumb = thumbs[1][index % shareThumbSets];
                asset.xmpContent = QString::fromUtf8(bench::photoSidecar(int(index)));
                records.append(asset.makeRecord(mainZone));
            }
        }
        // A request takes a limited number of records, so the list is sent in slices; mid()
        // shortens the last one. The full tree makes 10,011 records: 10,000 photos and 11 folders.
        for (qsizetype start = 0; start < records.size(); start += CloudDatabase::maximumItemsPerRequest) {
            if (!database.modifyRecords(records.mid(start, CloudDatabase::maximumItemsPerRequest), {}, CloudSavePolicy::AllKeys, false))
                return false;
        }
        return true;
    }

    // Seeds on the first call and returns the same fixture afterwards, so that a repeated call of
    // the benchmark function does not build the tree again.
    static ShareFixture &shared()
    {
        static ShareFixture &fixture = bench::keepFixture<ShareFixture>();
        return fixture;
    }
};

void shareTenThousandPhotoTree(benchmark::State &state)
{
    // Taken before the loop, so the seeding is not part of the measured time.
    ShareFixture &fixture = ShareFixture::shared();
    if (!fixture.seeded) {
        state.SkipWithError("the library could not be seeded");
        return;
    }
    double unshareSeconds = 0;
    for (auto _ : state) {
        const auto shared = fixture.service->share(fixture.root);
        // The clock stops right after share() returns, which leaves the result check and the
        // unsharing out of the measurement.
        state.PauseTiming();
        if (!shared) {
            state.SkipWithError(shared.error().errorDescription().toStdString().c_str());
            break;
        }
        QElapsedTimer timer;
        timer.start();
        // The next pass shares the same folder again, so it has to be taken back first. The
        // counter keeps the time of the last pass.
        const auto stopped = fixture.service->unshare(fixture.root);
        unshareSeconds = double(timer.elapsed()) / 1000.0;
        if (!stopped) {
            state.SkipWithError(stopped.error().errorDescription().toStdString().c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["unshare_s"] = unshareSeconds;
    state.SetItemsProcessed(state.iterations() * sharePhotoCount);
}
// One pass moves the whole tree, so a single iteration is enough. Real time is measured because
// the processor time of this thread would leave out waiting and work done on other threads.
BENCHMARK(shareTenThousandPhotoTree)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
