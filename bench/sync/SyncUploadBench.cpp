// A 10,000-photo folder with sidecars enrolled and uploaded by the sync core as the program makes
// it: scanned into a new sync store and sent until no row is pending, with the thumbnail levels
// already in the level cache (256 and 512 pixels) and proxies off. Arguments: the backend (0 the
// embedded one, 1 a throwaway PostgreSQL cluster) and the engines (1 automatic, with the debounce
// the program runs them with; 0 stepped by hand, each send as soon as work is staged). The floor is
// `cp -r` of what the road stages.
#include "SyncBenchSupport.h"

#include "cloud/PostgresTestServer.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "support/EventPump.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/LibrarySyncCore.h"
#include "sync/SyncStore.h"
#include "sync/SyncTestSupport.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;

// FQ_BENCH_UPLOAD_PHOTOS sets a smaller folder while iterating.
const int uploadPhotoCount = qEnvironmentVariableIntValue("FQ_BENCH_UPLOAD_PHOTOS") > 0
    ? qEnvironmentVariableIntValue("FQ_BENCH_UPLOAD_PHOTOS")
    : 10000;
constexpr int uploadLevelSets = 64;
constexpr int uploadTimeoutMs = 20 * 60 * 1000;

// The level cache as the pipeline sees it: every photo has its 256 and 512 pixel levels, each
// one of a set of 64 made once (copies read the same bytes from the page cache either way).
class CachedLevelSources final : public AssetRenderSources
{
public:
    explicit CachedLevelSources(QString folder)
        : m_folder(std::move(folder))
    {
        QDir().mkpath(m_folder);
        for (int set = 0; set < uploadLevelSets; ++set) {
            for (const int pixels : { 256, 512 }) {
                const QByteArray jpeg = bench::smallJpeg(pixels) + QByteArray::number(set);
                QFile level(levelFile(set, pixels));
                if (level.open(QIODevice::WriteOnly))
                    m_bytesPerPhoto[pixels == 512] = level.write(jpeg);
            }
        }
    }
    QMap<int, QString> validLevelURLs(const QString &imagePath) const override
    {
        const int set = int(qHash(imagePath) % uploadLevelSets);
        return { { 256, levelFile(set, 256) }, { 512, levelFile(set, 512) } };
    }
    qint64 bytesPerPhoto() const { return m_bytesPerPhoto[0] + m_bytesPerPhoto[1]; }
    QString levelFile(int set, int pixels) const { return QDir(m_folder).filePath(QStringLiteral("%1-%2.heic").arg(set).arg(pixels)); }

private:
    QString m_folder;
    qint64 m_bytesPerPhoto[2] = { 0, 0 };
};

struct UploadFixture {
    QTemporaryDir dir;
    bench::PhotoFolder photos;
    std::shared_ptr<CachedLevelSources> levels;

    UploadFixture()
    {
        bench::useBenchDefaults(dir.path());
        photos = bench::makePhotoFolder(dir.filePath(QStringLiteral("Photos")), uploadPhotoCount, true);
        levels = std::make_shared<CachedLevelSources>(dir.filePath(QStringLiteral("levels")));
    }
    static UploadFixture &shared()
    {
        static UploadFixture &fixture = bench::keepFixture<UploadFixture>();
        return fixture;
    }
};

std::unique_ptr<CloudContainer> uploadLibrary(bool postgres, const QString &folder)
{
    CloudUserIdentity identity;
    identity.userRecordName = QStringLiteral("_me");
    if (!postgres) {
        auto opened = EmbeddedCloudContainer::open(folder, libraryContainerIdentifier, identity);
        return opened ? std::move(*opened) : nullptr;
    }
    PostgresTestServer *server = PostgresTestServer::shared();
    if (!server)
        return nullptr;
    const QString database = server->createDatabase();
    if (database.isEmpty() || !server->addUser(database, QStringLiteral("me")))
        return nullptr;
    auto opened = PostgresCloudContainer::open(server->connectionText(database, QStringLiteral("me")), {},
        libraryContainerIdentifier, folder + QStringLiteral("/cache"));
    return opened ? std::move(*opened) : nullptr;
}

// One computer's library sync as the program assembles it (the core with its send road, engine
// controller and applier) over a new store and library.
struct UploadRun {
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> cloud;
    std::shared_ptr<LibrarySyncCore> core;

    bool automatic = true;

    UploadRun(const QString &folder, bool postgres, bool automaticEngines, std::shared_ptr<AssetRenderSources> sources)
        : automatic(automaticEngines)
    {
        store = std::make_unique<SyncStore>(QDir(folder).filePath(QStringLiteral("sync/library.sqlite")));
        cloud = uploadLibrary(postgres, QDir(folder).filePath(QStringLiteral("cloud")));
        if (!cloud)
            return;
        LibrarySyncCore::Parts parts;
        parts.pipeline = std::make_shared<AssetRenderPipeline>(QDir(folder).filePath(QStringLiteral("sync/staging")),
            std::move(sources), store.get());
        CloudContainer *container = cloud.get();
        core = LibrarySyncCore::make(*store, LibraryScanner::make(*store), [container] { return container; },
            automaticEngines, std::move(parts));
    }
    ~UploadRun()
    {
        if (!core)
            return;
        core->stop();
        core->queue().sync([] {});
        core->applier().queue().sync([] {});
        core.reset();
    }

    // Enrols the folder as the browser does and waits until no row is pending; the number of
    // photos whose thumbnails went up.
    qint64 enrolAndUpload(const bench::PhotoFolder &photos)
    {
        if (!core)
            return 0;
        core->start();
        core->scanFolder(photos.path, photos.images);
        qint64 sent = 0;
        bench::pumpUntil([&] {
            if (automatic) {
                QThread::msleep(200);
            } else if (core->engine().pendingChangeCount() > 0) {
                core->engine().sendChanges();
            } else {
                core->queue().sync([] {});
                QThread::msleep(5);
            }
            const auto counts = store->counts();
            if (!counts || counts->assets < photos.images.size() || counts->pendingAssets > 0)
                return false;
            sent = counts->thumbnailsSent;
            return true;
        }, uploadTimeoutMs);
        return sent;
    }
};

void enrolAndUploadTenThousand(benchmark::State &state)
{
    UploadFixture &fixture = UploadFixture::shared();
    const bool postgres = state.range(0) == 1;
    const bool automatic = state.range(1) == 1;
    if (postgres && !PostgresTestServer::shared()) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    static int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto upload = std::make_unique<UploadRun>(fixture.dir.filePath(QStringLiteral("run-%1").arg(run++)), postgres, automatic, fixture.levels);
        state.ResumeTiming();
        const qint64 sent = upload->enrolAndUpload(fixture.photos);
        if (sent != uploadPhotoCount) {
            state.SkipWithError("not every photo was uploaded");
            break;
        }
        state.PauseTiming();
        upload.reset();
        state.ResumeTiming();
    }
    state.counters["stagedMiB"] = double(fixture.levels->bytesPerPhoto()) * uploadPhotoCount / (1024.0 * 1024.0);
    state.SetItemsProcessed(state.iterations() * uploadPhotoCount);
}
BENCHMARK(enrolAndUploadTenThousand)
    ->ArgNames({ "postgres", "automatic" })
    ->Args({ 0, 1 })
    ->Args({ 0, 0 })
    ->Args({ 1, 1 })
    ->Args({ 1, 0 })
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The floor: `cp -r` of a tree shaped as the staging folder, a folder per photo holding its two
// levels (the sidecars go inline in the records).
void copyOfTheStagedBytes(benchmark::State &state)
{
    UploadFixture &fixture = UploadFixture::shared();
    const QString tree = fixture.dir.filePath(QStringLiteral("staged-tree"));
    static const bool made = [&] {
        for (int index = 0; index < uploadPhotoCount; ++index) {
            const QDir asset(QDir(tree).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
            if (!QDir().mkpath(asset.path()))
                return false;
            const int set = index % uploadLevelSets;
            if (!QFile::copy(fixture.levels->levelFile(set, 256), asset.filePath(QStringLiteral("thumb-256.heic")))
                || !QFile::copy(fixture.levels->levelFile(set, 512), asset.filePath(QStringLiteral("thumb.heic"))))
                return false;
        }
        return true;
    }();
    static int copy = 0;
    for (auto _ : state) {
        const QString target = fixture.dir.filePath(QStringLiteral("staged-copy-%1").arg(copy++));
        const bool copied = made && QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-r"), tree, target }) == 0;
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        if (!copied) {
            state.SkipWithError("cp -r failed");
            break;
        }
    }
}
BENCHMARK(copyOfTheStagedBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    PostgresTestServer::stopShared();
    return status;
}
