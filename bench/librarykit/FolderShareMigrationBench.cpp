// Sharing a folder of 10,000 photos: its folder record, the photos' records (each with a 512-pixel
// thumbnail file) and their edit histories move from the library zone into a share zone of the
// embedded cloud backend, and back on the next run.
#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/paths/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;
using Core = TWFolderShareCore;

// Each photo becomes two records, one for the asset and one for its history, so with the folder
// record the run moves 1 + 2 × 10,000 = 20,001 records.
constexpr int photoCount = 10000;

void BM_MigrateFolderOf10000Photos(benchmark::State &state)
{
    QTemporaryDir dir;
    AppPaths::setRootForTesting(dir.filePath(QStringLiteral("home")));
    CloudUserIdentity user;
    user.userRecordName = QStringLiteral("_me");
    auto container = EmbeddedCloudContainer::open(dir.path(), TWSchema::containerIdentifier, user);
    if (!container) {
        state.SkipWithError("no container");
        return;
    }
    CloudDatabase &db = (*container)->privateCloudDatabase();
    // Both zones are made in the same private database, so the migration moves records between two
    // zones of db, not between databases.
    const CloudRecordZoneID main = Core::privateZoneID(TWSchema::mainZoneName);
    const CloudRecordZoneID shared = Core::privateZoneID(TWSchema::makeSharedZoneName(QUuid::createUuid()));
    (void)Core::createZone(main, db);
    (void)Core::createZone(shared, db);

    TWFolderShareUnit unit { QUuid::createUuid(), {} };
    TWFolderRecord folder;
    folder.id = unit.folderID;
    QList<CloudRecord> records { folder.makeRecord(main) };
    QByteArray thumbnail(20000, 't');
    for (int i = 0; i < photoCount; ++i) {
        TWAssetRecord asset;
        asset.id = QUuid::createUuid();
        asset.folderID = unit.folderID;
        asset.fileName = QStringLiteral("IMG_%1.CR3").arg(i);
        asset.xmpContent = QString(3000, u'x');
        const QString thumbPath = dir.filePath(QStringLiteral("thumb%1.heic").arg(i));
        QFile file(thumbPath);
        file.open(QIODevice::WriteOnly);
        // The first eight bytes carry the photo's number, 00000042 for photo 42, so no two
        // thumbnail files hold the same content while each stays 20,000 bytes long.
        thumbnail.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
        file.write(thumbnail);
        file.close();
        asset.thumb = CloudAsset { thumbPath };
        records.append(asset.makeRecord(main));
        const TWHistoryVersion version { QDateTime::fromSecsSinceEpoch(i, Qt::UTC), std::nullopt, QString(500, u'p') };
        records.append(TWAssetHistoryRecord(asset.id, { version }, 1).makeRecord(main));
        unit.assetIDs.append(asset.id);
    }
    // The 20,001 records go in as 51 batches of up to 400, the last holding a single record.
    for (const auto &batch : Core::chunked(records, 400))
        (void)db.modifyRecords(batch, {}, CloudSavePolicy::AllKeys, false);

    // Each pass leaves the records in the other zone, so the direction has to flip for a further
    // iteration to find them at its source.
    bool forth = true;
    for (auto _ : state) {
        const auto report = Core::migrateUnits({ unit }, forth ? main : shared, forth ? shared : main, db, false);
        // A report counts as success only if it covers the folder record and both records of every
        // photo.
        if (!report || report->migrated != 1 + 2 * photoCount)
            state.SkipWithError("the migration failed");
        forth = !forth;
    }
    state.SetItemsProcessed(state.iterations() * (1 + 2 * photoCount));
    AppPaths::setRootForTesting(QString());
}
// The fixed count keeps the library from calling the function repeatedly to find one, which would
// write the 10,000 thumbnails and records again each time.
BENCHMARK(BM_MigrateFolderOf10000Photos)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
