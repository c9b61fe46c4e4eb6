// The embedded cloud backend at the request size the library sends: batches of 400 asset-like
// records (28 keys, no files) saved over themselves with every key, and fetched by identifier; and
// the same save when each record carries a 20 KB thumbnail file of its own.
#include "platform/cloud/EmbeddedCloudContainer.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

constexpr int batch = 400;

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<CloudContainer> container;
    CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };

    Fixture()
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_me");
        auto opened = EmbeddedCloudContainer::open(dir.path(), QStringLiteral("iCloud.com.fenquill.library"), user);
        container = std::move(*opened);
        (void)db().modifyRecordZones({ CloudRecordZone(zone) }, {});
    }
    CloudDatabase &db() { return container->privateCloudDatabase(); }

    QList<CloudRecord> records(bool withFiles)
    {
        QList<CloudRecord> list;
        for (int i = 0; i < batch; ++i) {
            CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-%1").arg(i), zone });
            record.setValue(QStringLiteral("folderRef"), CloudValue::reference({ CloudRecordID { QStringLiteral("folder-1"), zone } }));
            for (int key = 0; key < 20; ++key)
                record.setValue(QStringLiteral("text%1").arg(key), CloudValue::string(QStringLiteral("value %1 of %2").arg(key).arg(i)));
            for (int key = 0; key < 5; ++key)
                record.setValue(QStringLiteral("number%1").arg(key), CloudValue::integer(i * key));
            record.setValue(QStringLiteral("fileModifiedAt"), CloudValue::date(QDateTime::fromSecsSinceEpoch(i, Qt::UTC)));
            record.setValue(QStringLiteral("searchTags"), CloudValue::stringList({ QStringLiteral("dog"), QStringLiteral("beach") }));
            if (withFiles) {
                const QString path = dir.filePath(QStringLiteral("thumb%1").arg(i));
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write(QByteArray(20000, char(i)));
                record.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { path }));
            }
            list.append(record);
        }
        return list;
    }
};

void BM_Save400Records(benchmark::State &state)
{
    Fixture fixture;
    const auto records = fixture.records(false);
    for (auto _ : state) {
        auto result = fixture.db().modifyRecords(records, {}, CloudSavePolicy::AllKeys, false);
        if (!result)
            state.SkipWithError("the save failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Save400Records)->Unit(benchmark::kMillisecond);

void BM_Save400RecordsWithAFileEach(benchmark::State &state)
{
    Fixture fixture;
    const auto records = fixture.records(true);
    for (auto _ : state) {
        auto result = fixture.db().modifyRecords(records, {}, CloudSavePolicy::AllKeys, true);
        if (!result)
            state.SkipWithError("the save failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Save400RecordsWithAFileEach)->Unit(benchmark::kMillisecond);

void BM_Fetch400Records(benchmark::State &state)
{
    Fixture fixture;
    const auto records = fixture.records(false);
    (void)fixture.db().modifyRecords(records, {}, CloudSavePolicy::AllKeys, false);
    QList<CloudRecordID> ids;
    for (const CloudRecord &record : records)
        ids.append(record.recordID());
    for (auto _ : state) {
        auto fetched = fixture.db().fetchRecords(ids);
        benchmark::DoNotOptimize(fetched);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Fetch400Records)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
