// A participant reads a whole shared zone of 2,000 photos from its beginning, as after accepting
// the invitation: every page of the zone's changes from the participant's shared database, one
// batch gathered by the participant service and applied on its work queue (local folders, previews
// from the 512-pixel thumbnails, sidecars, the catalog, and with `levels` the cache levels the
// previews fill, handed to the level cache as the running program hands them). Per backend: 0 the
// embedded one, 1 a throwaway PostgreSQL cluster. While the batch applies, an edit of a photo of
// another share the participant may edit is reported; the counters say how long its send waited
// to start and to finish.
#include "SyncBenchSupport.h"

#include "cache/MultiResolutionCache.h"
#include "cloud/PostgresTestServer.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/paths/AppPaths.h"
#include "sharing/FolderShareService.h"
#include "sharing/SharedFolderParticipantService.h"
#include "xmp/XMPSidecarManager.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <string>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;

// FQ_BENCH_REREAD_PHOTOS sets a smaller share while iterating.
const int rereadPhotoCount = qEnvironmentVariableIntValue("FQ_BENCH_REREAD_PHOTOS") > 0
    ? qEnvironmentVariableIntValue("FQ_BENCH_REREAD_PHOTOS")
    : 2000;
// The default 2,000 photos make 200 in each subfolder.
constexpr int rereadSubfolders = 10;
constexpr int rereadThumbSets = 64;

CloudUserIdentity rereadUser(const char *name, const char *email)
{
    CloudUserIdentity user;
    user.userRecordName = QString::fromUtf8(name);
    user.lookupEmailAddress = QString::fromUtf8(email);
    return user;
}

// The owner's and the participant's containers of one library on the backend.
struct RereadPeople {
    std::unique_ptr<CloudContainer> owner;
    std::unique_ptr<CloudContainer> participant;
};

// Returns both containers or neither: they are moved in only after both have opened, so a caller
// may test the owner alone.
RereadPeople openPeople(bool postgres, const QString &folder)
{
    const CloudUserIdentity anna = rereadUser("_anna", "anna@example.org");
    const CloudUserIdentity bruno = rereadUser("_bruno", "bruno@example.org");
    RereadPeople people;
    if (!postgres) {
        // Both people open the same folder under different identities, which is what makes it one
        // library with two users.
        auto owner = EmbeddedCloudContainer::open(folder, TWSchema::containerIdentifier, anna);
        auto participant = EmbeddedCloudContainer::open(folder, TWSchema::containerIdentifier, bruno);
        if (owner && participant)
            people = { std::move(*owner), std::move(*participant) };
        return people;
    }
    PostgresTestServer *server = PostgresTestServer::shared();
    const QString database = server ? server->createDatabase() : QString();
    // The empty name also covers a missing server, so the test stops here before the server
    // pointer is used for adding users.
    if (database.isEmpty() || !server->addUser(database, QStringLiteral("anna"), QStringLiteral("anna@example.org"))
        || !server->addUser(database, QStringLiteral("bruno"), QStringLiteral("bruno@example.org")))
        return people;
    // Each person connects to the same database under their own name and with a cache folder of
    // their own.
    auto owner = PostgresCloudContainer::open(server->connectionText(database, QStringLiteral("anna")), {},
        TWSchema::containerIdentifier, folder + QStringLiteral("/cache-anna"));
    auto participant = PostgresCloudContainer::open(server->connectionText(database, QStringLiteral("bruno")), {},
        TWSchema::containerIdentifier, folder + QStringLiteral("/cache-bruno"));
    if (owner && participant)
        people = { std::move(*owner), std::move(*participant) };
    return people;
}

// The owner's tree (a top folder and ten subfolders) of `photos` photos in a zone of its own,
// shared read and write with the participant, who accepts. The zone's ID as the participant sees it.
std::optional<CloudRecordZoneID> shareTree(RereadPeople &people, const QString &folder, const QString &title, int photos)
{
    CloudDatabase &database = people.owner->privateCloudDatabase();
    const QUuid topID = QUuid::createUuid();
    // The zone is named after the top folder's ID, and the same ID goes into that folder's record
    // below.
    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(TWSchema::makeSharedZoneName(topID));
    if (!TWFolderShareCore::createZone(zone, database))
        return std::nullopt;
    QList<CloudAsset> thumbs;
    for (int set = 0; set < rereadThumbSets; ++set) {
        QFile file(QDir(folder).filePath(QStringLiteral("thumbs/%1.jpg").arg(set)));
        QDir().mkpath(QFileInfo(file).path());
        // The number after the JPEG data makes the files differ in their bytes. A second tree made
        // in the same folder writes the same names again, which is fine because the first tree's
        // records were saved before.
        if (!file.open(QIODevice::WriteOnly) || file.write(bench::smallJpeg(512) + QByteArray::number(set)) <= 0)
            return std::nullopt;
        thumbs.append(CloudAsset { file.fileName() });
    }
    QList<CloudRecord> records;
    // Adds a folder record to the pending list; the folder's name is the last part of the display
    // path, so "/Viaggio/Day 3" is named "Day 3".
    const auto folderRecord = [&](const QUuid &id, const QString &displayPath) {
        TWFolderRecord record;
        record.id = id;
        record.displayName = displayPath.section(QLatin1Char('/'), -1);
        record.displayPath = displayPath;
        record.rootName = QStringLiteral("Foto");
        records.append(record.makeRecord(zone));
    };
    folderRecord(topID, QLatin1Char('/') + title);
    // Together with the loop bound below this also serves the share of a single photo: 1 / 10
    // gives 0, raised to 1, and the loop runs min(1, 10) = 1 time, which makes one subfolder with
    // one photo.
    const int perFolder = std::max(1, photos / rereadSubfolders);
    for (int sub = 1; sub <= std::min(photos, rereadSubfolders); ++sub) {
        const QUuid folderID = QUuid::createUuid();
        folderRecord(folderID, QStringLiteral("/%1/Day %2").arg(title).arg(sub));
        for (int index = 0; index < perFolder; ++index) {
            TWAssetRecord asset;
            asset.id = QUuid::createUuid();
            asset.folderID = folderID;
            // The number is padded to five digits, so index 42 becomes IMG_00042.CR3.
            asset.fileName = QStringLiteral("IMG_%1.CR3").arg(index, 5, 10, QLatin1Char('0'));
            asset.relativePath = QStringLiteral("%1/Day %2/%3").arg(title).arg(sub).arg(asset.fileName);
            asset.thumb = thumbs[index % rereadThumbSets];
            asset.xmpContent = QString::fromUtf8(bench::photoSidecar(index));
            records.append(asset.makeRecord(zone));
        }
    }
    // Sent in slices no larger than one request may be. The full tree makes 2,011 records: 2,000
    // photos, ten subfolders and the top folder.
    for (qsizetype start = 0; start < records.size(); start += CloudDatabase::maximumItemsPerRequest) {
        if (!database.modifyRecords(records.mid(start, CloudDatabase::maximumItemsPerRequest), {}, CloudSavePolicy::AllKeys, false))
            return std::nullopt;
    }
    // The share is made after all records are in the zone, so the participant finds the complete
    // tree on accepting.
    if (!TWFolderShareCore::createZoneShare(zone, title, bench::smallJpeg(256), database))
        return std::nullopt;
    const auto share = TWFolderShareCore::fetchZoneShare(zone, database);
    // The outer test catches a failed fetch, the inner one a zone without a share.
    if (!share || !*share)
        return std::nullopt;
    // Only the private database is filled in, because this service lives for the one invitation
    // and is gone after the statement that makes it.
    FolderShareEnvironment environment;
    environment.privateDatabase = [&database] { return &database; };
    CloudShareParticipant bruno;
    bruno.lookupEmailAddress = QStringLiteral("bruno@example.org");
    bruno.permission = CloudShareParticipant::Permission::ReadWrite;
    const auto invited = FolderShareService(std::move(environment)).invite(**share, bruno);
    // The participant reaches the share through its link, so an invitation without one ends the
    // setup.
    if (!invited || !invited->url())
        return std::nullopt;
    // From here on the participant's own container acts: it looks the link up and accepts what it
    // finds.
    const auto metadata = people.participant->fetchShareMetadata(*invited->url());
    if (!metadata || !people.participant->acceptShare(*metadata))
        return std::nullopt;
    // The participant has to name the zone together with its owner, whereas the owner's own ID for
    // it needs no other user's name.
    return CloudRecordZoneID { zone.zoneName, QStringLiteral("_anna") };
}

// Every record of the zone from its beginning, page by page, in the participant's shared database.
std::optional<QList<CloudRecord>> readWholeZone(CloudContainer &participant, const CloudRecordZoneID &zone)
{
    QList<CloudRecord> records;
    // No token means from the beginning; each page then hands over the token for the next.
    std::optional<CloudServerChangeToken> token;
    for (;;) {
        const auto page = participant.sharedCloudDatabase().fetchZoneChanges(zone, token);
        if (!page)
            return std::nullopt;
        for (const CloudRecordChange &change : page->changes) {
            // A change without a record, such as a deletion, has nothing to add and is passed
            // over.
            if (change.record)
                records.append(*change.record);
        }
        token = page->token;
        // The last page's records are already in the list when this is tested. A page that fails
        // drops everything read before it, so a caller never gets half a zone.
        if (!page->moreComing)
            return records;
    }
}

struct RereadFixture {
    QTemporaryDir dir;
    RereadPeople people;
    std::optional<CloudRecordZoneID> zone; // the 2,000 photos
    std::optional<CloudRecordZoneID> editedZone; // one photo the participant edits meanwhile

    // On any failure the zones stay empty, and the benchmark tests both before it uses the people.
    explicit RereadFixture(bool postgres)
    {
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("home")));
        people = openPeople(postgres, dir.filePath(QStringLiteral("cloud")));
        if (!people.owner)
            return;
        zone = shareTree(people, dir.filePath(QStringLiteral("owner")), QStringLiteral("Viaggio"), rereadPhotoCount);
        // A separate share, so that the edit concerns a zone other than the one being applied.
        editedZone = shareTree(people, dir.filePath(QStringLiteral("owner")), QStringLiteral("Ritratti"), 1);
    }
    ~RereadFixture() { AppPaths::setRootForTesting(QString()); }

    static RereadFixture &of(bool postgres)
    {
        // One fixture per backend, made on first use with the bool as index. The runs with and
        // without levels read the same share, and a backend that is not asked for is never set up.
        static RereadFixture *fixtures[2] = { nullptr, nullptr };
        if (!fixtures[postgres])
            fixtures[postgres] = &bench::keepFixture<RereadFixture>(postgres);
        return *fixtures[postgres];
    }
};

// The levels a preview fills, handed to the level cache as the running program hands them.
void adoptRereadLevels(MultiResolutionCache &cache, const QString &photo, const QImage &image)
{
    // The longer edge decides: a level is filled only when the picture is at least as large as it,
    // so nothing is scaled up. A picture below the smallest level leaves the list empty and is not
    // handed over.
    const int edge = std::max(image.width(), image.height());
    QList<CacheResolution> levels;
    for (const CacheResolution level : { CacheResolution::Tiny, CacheResolution::Small, CacheResolution::Medium, CacheResolution::Large }) {
        if (edge >= int(level))
            levels.append(level);
    }
    if (!levels.isEmpty())
        cache.adoptRenderedImage(image, photo, levels, cache.xmpTransform(photo), false);
}

// One participant's computer: a new application folder, level cache and participant service.
struct RereadParticipant {
    QTemporaryDir dir;
    std::shared_ptr<MultiResolutionCache> cache = MultiResolutionCache::create(dir.filePath(QStringLiteral("cache")));
    SharedFolderParticipantService service { dir.filePath(QStringLiteral("support")) };
    // The running program encodes levels on a serial queue of their own.
    DispatchQueue levelsQueue = DispatchQueue::serial(QStringLiteral("bench.reread.levels"), QoS::Utility);
    // Minus one means that no send has begun. It is atomic because a send may set it on another
    // thread than the one that reads it.
    std::atomic<qint64> sendStartedNs { -1 };
    QElapsedTimer clock;

    RereadParticipant(CloudContainer &participant, bool levels)
    {
        // Started before the hooks are installed, since the database hook reads it.
        clock.start();
        SharedFolderParticipantService::IncomingServices services;
        // Without levels both hooks stay unset, so the run measures the apply without any level
        // work.
        if (levels) {
            // Invalidating and adopting go through the same serial queue, so for one photo they
            // run in the order the service asked for them. The arguments are captured by value
            // because the closure runs after the call has returned.
            services.invalidateLevels = [this](const QString &photo, bool developChange) {
                levelsQueue.async([this, photo, developChange] { cache->invalidateCache(photo, developChange); });
            };
            services.adoptLevels = [this](const QString &photo, const QImage &image) {
                levelsQueue.async([this, photo, image] { adoptRereadLevels(*cache, photo, image); });
            };
        }
        service.setIncomingServices(std::move(services));
        SharedFolderParticipantService::EditCloud editCloud;
        // Serves as the probe for the start of a send: the first request for a database stores the
        // time. The exchange succeeds only while the value is still -1, so later requests leave
        // the first time in place.
        editCloud.database = [this, &participant](bool privateDatabase) -> CloudDatabase * {
            // Has to be a fresh local each time, because a failed exchange overwrites it with the
            // value found.
            qint64 unset = -1;
            sendStartedNs.compare_exchange_strong(unset, clock.nsecsElapsed());
            return privateDatabase ? &participant.privateCloudDatabase() : &participant.sharedCloudDatabase();
        };
        service.setEditCloud(std::move(editCloud));
    }

    // Reads the zone and applies it at once, as a re-read does.
    bool readAndApply(CloudContainer &participant, const CloudRecordZoneID &zone)
    {
        const auto records = readWholeZone(participant, zone);
        if (!records)
            return false;
        service.enqueueBatch(service.collectBatch(*records));
        // An empty block on the work queue returns only after the batch queued before it. The
        // levels queue is waited for second, since applying the batch is what fills it; the other
        // way round could miss levels still to come.
        service.work().sync([] { });
        levelsQueue.sync([] { });
        return true;
    }

    // The one photo of the zone in its local copy, made editable as discovery makes it; its path.
    std::optional<QString> editablePhoto(const QString &zoneName)
    {
        // The entries are changed and saved on the work queue, where the service handles its
        // catalog.
        service.work().sync([&] {
            for (SharedFolderEntry &entry : service.catalog().folders) {
                if (entry.zoneName == zoneName) {
                    entry.canEdit = true;
                    entry.permissionKnown = true;
                }
            }
            service.saveCatalog();
        });
        for (const SharedFolderEntry &entry : service.entries()) {
            // The zone's top folder has no photos, so entries without assets are skipped; the
            // subfolder holds the only one.
            if (entry.zoneName == zoneName && !entry.assets.isEmpty())
                return QDir(entry.localFolderURL).filePath(entry.assets.cbegin()->localName);
        }
        return std::nullopt;
    }
};

// A later edit of the photo's sidecar: a new modification date (a year later each time, so that
// a run on the same share still changes it) and a five-star rating.
bool editSidecar(const QString &photo)
{
    static int edits = 0;
    // The sidecar is there only after the share has been applied, so this must follow
    // readAndApply.
    const auto sidecar = XMPSidecarManager().findSidecar(photo);
    if (!sidecar)
        return false;
    QFile file(*sidecar);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(file.readAll());
    // Closed here because the same file is opened again below for writing.
    file.close();
    static const QRegularExpression rating(QStringLiteral("xmp:Rating=\"[0-9]\""));
    static const QRegularExpression date(QStringLiteral("xmp:ModifyDate=\"[^\"]*\""));
    // Without a date the replacement would change nothing and the edit would not count as a later
    // one, so this is reported as a failure.
    if (!text.contains(date))
        return false;
    text.replace(rating, QStringLiteral("xmp:Rating=\"5\""));
    // The counter lasts for the whole run: the first edit is dated 2030, the next 2031.
    text.replace(date, QStringLiteral("xmp:ModifyDate=\"%1-01-01T00:00:00Z\"").arg(2030 + edits++));
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure. The file is closed on return, so its content is written
    // out before the service is told of the change.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void rereadTwoThousandPhotoShare(benchmark::State &state)
{
    const bool postgres = state.range(0) == 1;
    const bool levels = state.range(1) == 1;
    // Asked before the fixture is fetched, so that no fixture without people is built and kept for
    // a missing server.
    if (postgres && !PostgresTestServer::shared()) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    RereadFixture &fixture = RereadFixture::of(postgres);
    if (!fixture.zone || !fixture.editedZone) {
        state.SkipWithError("the share could not be made");
        return;
    }
    CloudContainer &participant = *fixture.people.participant;
    double readSeconds = 0;
    double applySeconds = 0;
    double sendStartWait = 0;
    double sendEndWait = 0;
    double levelsSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass gets a new computer, so the large share always arrives on one that has none of
        // its photos yet.
        auto computer = std::make_unique<RereadParticipant>(participant, levels);
        std::optional<QString> photo;
        // The small share is applied in the untimed part, because its photo and sidecar must be on
        // disk before they can be edited.
        if (computer->readAndApply(participant, *fixture.editedZone))
            photo = computer->editablePhoto(fixture.editedZone->zoneName);
        if (!photo) {
            state.SkipWithError("the edited share did not arrive");
            break;
        }
        state.ResumeTiming();

        const qint64 start = computer->clock.nsecsElapsed();
        const auto records = readWholeZone(participant, *fixture.zone);
        if (!records) {
            state.SkipWithError("the zone could not be read");
            break;
        }
        const qint64 read = computer->clock.nsecsElapsed();
        // The batch is only queued here, and the call does not wait for it; that is what lets the
        // edit below be reported while the batch applies.
        computer->service.enqueueBatch(computer->service.collectBatch(*records));
        // The edit is reported while the batch applies.
        if (!editSidecar(*photo)) {
            state.SkipWithError("the sidecar could not be edited");
            break;
        }
        // Taken after the sidecar is written, so the two send waits do not include the editing.
        const qint64 reported = computer->clock.nsecsElapsed();
        computer->service.localSidecarDidChange(*photo);
        // Waits for the batch, which was queued before. The order of the three waits sets what
        // each time means: first the batch, then the sends, then the levels.
        computer->service.work().sync([] { });
        const qint64 applied = computer->clock.nsecsElapsed();
        computer->service.waitForSends();
        const qint64 sent = computer->clock.nsecsElapsed();
        computer->levelsQueue.sync([] { });
        const qint64 levelled = computer->clock.nsecsElapsed();

        state.PauseTiming();
        const qint64 started = computer->sendStartedNs.load();
        qsizetype placed = 0;
        // Counts the previews in the whole catalog, so the edited photo from the small share is
        // included.
        for (const SharedFolderEntry &entry : computer->service.entries())
            placed += entry.downloadedAssetCount();
        // Expects 2,001 previews for 2,000 photos. A smaller share must have at most ten photos or
        // a multiple of ten: 25 would make 2 in each of ten folders, 21 in all where 26 are
        // expected, and the run would end with this error.
        if (placed != rereadPhotoCount + 1 || started < 0) {
            const std::string why = "placed " + std::to_string(placed) + " previews, send started: " + std::to_string(started >= 0);
            state.SkipWithError(why.c_str());
            break;
        }
        // Nanoseconds become seconds. Apply and levels both count from the end of the reading, so
        // the levels' time contains the apply and the wait for the sends. The send waits count
        // from the report: reported at 3.1 s and started at 3.4 s gives 0.3 s.
        readSeconds = double(read - start) / 1e9;
        applySeconds = double(applied - read) / 1e9;
        levelsSeconds = double(levelled - read) / 1e9;
        sendStartWait = double(started - reported) / 1e9;
        sendEndWait = double(sent - reported) / 1e9;
        // Dropped while the clock is paused, so removing the files is not measured. The waits
        // above have let the closures that point to this object finish.
        computer.reset();
        state.ResumeTiming();
    }
    // The counters hold the last complete pass and stay 0 when a run ends before one.
    state.counters["read_s"] = readSeconds;
    state.counters["apply_s"] = applySeconds;
    state.counters["levels_done_s"] = levelsSeconds;
    state.counters["send_start_wait_s"] = sendStartWait;
    state.counters["send_done_wait_s"] = sendEndWait;
    state.SetItemsProcessed(state.iterations() * rereadPhotoCount);
}
// Runs each backend with and without levels, one pass each. Real time is used because most of what
// is waited for happens on queues.
BENCHMARK(rereadTwoThousandPhotoShare)
    ->ArgNames({ "postgres", "levels" })
    ->Args({ 0, 1 })
    ->Args({ 1, 1 })
    ->Args({ 0, 0 })
    ->Args({ 1, 0 })
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    // The server is stopped after the last benchmark, since the PostgreSQL containers connect to
    // it; the status is kept until then.
    PostgresTestServer::stopShared();
    return status;
}
