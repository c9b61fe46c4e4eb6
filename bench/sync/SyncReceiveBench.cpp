// The receiving road on the embedded backend, through the engine controller and the applier:
// 5,000 records this computer sent coming back as echoes (nothing written), and the first sync of
// an installation fetching 10,000 photo records another computer sent, through the first-sync
// gate, into sidecars beside photos found here (time, and the peak memory above what was
// resident before).
#include "SyncBenchSupport.h"

#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "sync/LibraryBootstrap.h"
#include "sync/LibrarySyncSender.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncStagingTable.h"
#include "sync/SyncStore.h"
#include "sync/SyncTestSupport.h"
#include "sync/XMPSyncApplier.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <map>

namespace {

using namespace fq;

constexpr int echoCount = 5000;

// Looks only at files directly in the folder, not in subfolders, which is enough because the
// photos lie side by side there.
qsizetype receiveSidecarCount(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.xmp") }, QDir::Files).size();
}

// ---- Echoes

struct EchoFixture {
    // Declared first and so destroyed last: the store and the library are closed before their
    // directory is removed.
    QTemporaryDir dir;
    bench::PhotoFolder photos;
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> cloud;
    // The baseline for the benchmark: the store's counts once everything was sent, which each
    // round of echoes must leave as they are.
    TWSyncStoreLite::Counts countsAfterSending;
    bool ready = false;

    EchoFixture()
    {
        bench::useBenchDefaults(dir.path());
        photos = bench::makePhotoFolder(dir.filePath(QStringLiteral("Photos")), echoCount, true);
        store = std::make_unique<SyncStore>(dir.filePath(QStringLiteral("sync/library.sqlite")));
        cloud = test::openEmbeddedLibrary(dir.filePath(QStringLiteral("cloud")), QStringLiteral("_me"));
        if (!cloud)
            return;
        // Enrolled as the program enrols, then every photo's record sent once.
        const std::shared_ptr<LibraryScanner> scanner = LibraryScanner::make(*store);
        const auto delta = scanner->scanFolder(photos.path, photos.images, false, nullptr);
        // The scanned rows have to be in the store before records are built and sent for them.
        if (!delta || !store->persistScanDelta(*delta))
            return;
        // The controller, sender and staging table live only for this constructor. The benchmark
        // needs just what they leave behind in the store and the library.
        SyncEngineController controller(*store, cloud.get(), /*automaticEngines=*/false);
        auto staging = std::make_shared<SyncStagingTable>();
        auto pipeline = std::make_shared<AssetRenderPipeline>(dir.filePath(QStringLiteral("staging")), nullptr, store.get());
        SyncOutboxes outboxes;
        const DispatchQueue work = DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.manager"), QoS::Utility);
        LibrarySyncSender sender(work, *store, controller, staging, pipeline, outboxes);
        // The records carry this store's own device identifier, which makes them echoes, and not
        // another computer's changes, when they come back.
        const QString device = store->deviceUUID().value_or(QUuid()).toString(QUuid::WithoutBraces).toUpper();
        sender.deviceID = [device] { return device; };
        if (controller.start().kind != SyncEngineController::Activity::Kind::Idle)
            return;
        for (const ScanEntry &entry : delta->entries) {
            // Records are built and staged directly instead of through pump(), so the budget of
            // staged records does not limit how many go out in one send.
            auto record = sender.buildAssetFields(entry.row, {}, false);
            if (!record)
                return;
            // Staged before its save is queued, so that no queued save is without its record.
            staging->putAsset(entry.row.assetID, std::move(*record));
            controller.queueAssetSave(entry.row.assetID, entry.row.folderID);
        }
        controller.sendChanges();
        // Lets store work that is already queued finish, so that the counts read next include it.
        store->queue().sync([] {});
        const auto counts = store->counts();
        if (counts)
            countsAfterSending = *counts;
        // A change still pending would mean a partly sent library, and the baseline counts would
        // be wrong.
        ready = counts && controller.pendingChangeCount() == 0;
    }
    static EchoFixture &shared()
    {
        static EchoFixture &fixture = bench::keepFixture<EchoFixture>();
        return fixture;
    }
};

void fiveThousandEchoes(benchmark::State &state)
{
    EchoFixture &fixture = EchoFixture::shared();
    if (!fixture.ready) {
        state.SkipWithError("the records could not be sent");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A controller that has never fetched: every record of the zone comes back.
        (void)fixture.store->withLite<void>([](TWSyncStoreLite &lite) {
            return lite.setMetaValue(std::nullopt, SyncEngineController::privateStateKey);
        });
        auto applier = XMPSyncApplier::make(*fixture.store);
        // Built anew in each iteration, after the saved state was cleared, so that it starts
        // without a memory of earlier fetches.
        SyncEngineController controller(*fixture.store, fixture.cloud.get(), /*automaticEngines=*/false);
        // A plain pointer: the applier is declared before the controller and therefore outlives
        // it.
        controller.downstream = applier.get();
        const bool started = controller.start().kind == SyncEngineController::Activity::Kind::Idle;
        state.ResumeTiming();
        controller.fetchChanges();
        // Waits for what the fetch left on the applier's queue, so the measured time includes
        // applying the records and not just fetching them.
        applier->queue().sync([] {});
        state.PauseTiming();
        const auto counts = fixture.store->counts();
        // Unchanged means that the store's counts equal the baseline and the folder still holds
        // 5,000 sidecars. A failed start counts as a failure too, since then nothing would have
        // been tested.
        const bool unchanged = started && counts && *counts == fixture.countsAfterSending
            && receiveSidecarCount(fixture.photos.path) == echoCount;
        state.ResumeTiming();
        if (!unchanged) {
            state.SkipWithError("an echo changed something");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * echoCount);
}
BENCHMARK(fiveThousandEchoes)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- First sync

// Hands what it is given to the applier and counts the photo records among it, so that the run
// knows when every record has been handed over, however the gate let it through.
class CountingDownstream final : public SyncDownstreamApplying
{
public:
    explicit CountingDownstream(std::shared_ptr<XMPSyncApplier> applier)
        : m_applier(std::move(applier))
    { }
    void apply(const QList<CloudRecord> &records, CloudDatabase::Scope scope) override
    {
        // Forwarded before it is counted: once photos() reaches the total, every apply call up to
        // there has been made, and draining the applier's queue is enough to see the work
        // finished.
        m_applier->apply(records, scope);
        // Only photo records count. The folder record arrives as well, and counting it would end
        // the wait one photo early.
        m_photos += std::count_if(records.cbegin(), records.cend(),
            [](const CloudRecord &record) { return record.recordType() == TWSchema::RecordType::asset; });
    }
    void applyDeletions(const QList<CloudRecordID> &recordIDs, CloudDatabase::Scope scope) override
    {
        m_applier->applyDeletions(recordIDs, scope);
    }
    qint64 photos() const { return m_photos; }

private:
    std::shared_ptr<XMPSyncApplier> m_applier;
    // Atomic because the benchmark thread polls it while records may be handed over on another
    // thread.
    std::atomic<qint64> m_photos { 0 };
};

// Plays the other computer: it fills the embedded library in the cloud folder with one folder
// record and a record per photo. firstSyncFetch later opens the same folder as this computer. The
// photos are made without sidecars, so those found after a run were written by the sync.
struct FirstSyncFixture {
    QTemporaryDir dir;
    bench::PhotoFolder photos;
    std::unique_ptr<CloudContainer> otherComputer;
    bool ready = false;

    int count = 0;

    explicit FirstSyncFixture(int records)
        : count(records)
    {
        bench::useBenchDefaults(dir.path());
        photos = bench::makePhotoFolder(dir.filePath(QStringLiteral("Photos")), count, false);
        otherComputer = test::openEmbeddedLibrary(dir.filePath(QStringLiteral("cloud")), QStringLiteral("_me"));
        if (!otherComputer)
            return;
        CloudDatabase &database = otherComputer->privateCloudDatabase();
        const CloudRecordZoneID zone { TWSchema::mainZoneName };
        // The zone has to exist before records can be saved into it.
        if (!database.modifyRecordZones({ CloudRecordZone(zone) }, {}))
            return;
        TWFolderRecord folder;
        // Derived from the path by the scanner's own function, so the identifier is the one a scan
        // of this folder would give.
        folder.id = LibraryScanner::folderID(photos.path);
        folder.displayName = QStringLiteral("Photos");
        folder.displayPath = QStringLiteral("Macintosh HD/Photos");
        folder.macPath = photos.path;
        folder.rootName = QStringLiteral("Macintosh HD");
        folder.deviceID = QStringLiteral("0THER-COMPUTER");
        folder.schemaVersion = 1;
        // The folder record opens the first batch, so it is saved no later than the photos that
        // refer to it.
        QList<CloudRecord> batch { folder.makeRecord(zone) };
        for (int index = 0; index < count; ++index) {
            const QString image = photos.images[index];
            TWAssetRecord asset;
            asset.id = QUuid::createUuid();
            asset.folderID = folder.id;
            asset.fileName = QFileInfo(image).fileName();
            asset.macRootPath = photos.path;
            asset.relativePath = asset.fileName;
            asset.byteSize = QFileInfo(image).size();
            // Taken from the real image file, so the record describes the photo that lies in the
            // folder. The random asset identifier offers no such link.
            asset.contentFingerprint = LibraryScanner::fingerprint(image, asset.byteSize).value_or(QString());
            asset.deviceID = QStringLiteral("0THER-COMPUTER");
            asset.xmpWriterDevice = QStringLiteral("0THER-COMPUTER");
            asset.xmpContent = QString::fromUtf8(bench::photoSidecar(index));
            asset.rating = index % 6;
            asset.schemaVersion = 1;
            batch.append(asset.makeRecord(zone));
            // Saves whenever 400 records are gathered, and once more for the rest. With 1,000
            // photos the batches hold 400 (the folder and 399 photos), 400 and 201 records.
            if (batch.size() == 400 || index + 1 == count) {
                if (!database.modifyRecords(batch, {}, CloudSavePolicy::IfServerRecordUnchanged, false))
                    return;
                batch.clear();
            }
        }
        ready = true;
    }
    static FirstSyncFixture &shared(int records)
    {
        static std::map<int, FirstSyncFixture *> fixtures;
        // A reference into the map: a count not seen before yields a null pointer, which is filled
        // in place. Each record count thus gets its fixture once, however often the benchmark
        // function is called.
        FirstSyncFixture *&fixture = fixtures[records];
        if (!fixture)
            fixture = &bench::keepFixture<FirstSyncFixture>(records);
        return *fixture;
    }
};

void firstSyncFetch(benchmark::State &state)
{
    FirstSyncFixture &fixture = FirstSyncFixture::shared(int(state.range(0)));
    if (!fixture.ready) {
        state.SkipWithError("the other computer's records could not be saved");
        return;
    }
    // Static because the library may call this function several times. The number keeps growing,
    // so no run opens the store of an earlier one.
    static int run = 0;
    double peakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Sidecars left by the previous iteration would satisfy the final count without anything
        // being written.
        for (const QString &sidecar : QDir(fixture.photos.path).entryList({ QStringLiteral("*.xmp") }, QDir::Files))
            QFile::remove(QDir(fixture.photos.path).filePath(sidecar));
        // This computer: a store that never synced, over the same library.
        auto store = std::make_unique<SyncStore>(fixture.dir.filePath(QStringLiteral("here-%1/library.sqlite").arg(run++)));
        auto here = test::openEmbeddedLibrary(fixture.dir.filePath(QStringLiteral("cloud")), QStringLiteral("_me"));
        auto applier = XMPSyncApplier::make(*store);
        auto handed = std::make_shared<CountingDownstream>(applier);
        auto gate = LibraryBootstrap::make(*store, here.get());
        // Records can arrive by two ways, from the gate or straight from the controller's
        // downstream. Both lead to the same counting object, so the total is right whichever way
        // they take.
        gate->setDeliver([handed](const QList<CloudRecord> &records, CloudDatabase::Scope scope) { handed->apply(records, scope); });
        auto controller = std::make_unique<SyncEngineController>(*store, here.get(), /*automaticEngines=*/false);
        controller->downstream = handed.get();
        controller->bootstrap = gate;
        // Measured after the objects are made and just before the peak is reset, so that the peak
        // covers the sync and not the preparation.
        const double before = bench::statusMiB("VmRSS");
        bench::resetPeakMemory();
        state.ResumeTiming();
        // Armed before the controller starts, so that the first fetch already meets the gate.
        gate->arm();
        const bool started = controller->start().kind == SyncEngineController::Activity::Kind::Idle;
        controller->fetchChanges();
        QElapsedTimer waited;
        waited.start();
        // The fetch may return before the gate has let everything through, so the hand-over is
        // polled each millisecond. After ten minutes the loop gives up, and the sidecar count
        // below decides whether the run was complete.
        while (handed->photos() < fixture.count && waited.elapsed() < 600000)
            QThread::msleep(1);
        applier->queue().sync([] {});
        state.PauseTiming();
        // Keeps the largest rise over the iterations: a start of 300 MiB and a peak of 420 give
        // 120, and a later rise of 110 leaves that in place.
        peakAbove = std::max(peakAbove, bench::statusMiB("VmHWM") - before);
        const bool complete = started && receiveSidecarCount(fixture.photos.path) == fixture.count;
        // The controller goes first, as it refers to the store, the library and the downstream;
        // the store's queue is then drained before the store itself is destroyed at the end of the
        // iteration.
        controller.reset();
        store->queue().sync([] {});
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("the first sync did not write every sidecar");
            break;
        }
    }
    state.counters["peakAboveStartMiB"] = peakAbove;
    state.SetItemsProcessed(state.iterations() * fixture.count);
}
// Growing record counts show whether time and peak memory rise in step with the number of records.
BENCHMARK(firstSyncFetch)->ArgName("records")->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv);
}
