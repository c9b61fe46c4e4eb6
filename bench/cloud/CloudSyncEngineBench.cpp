// The sync engine on the embedded backend: 5,000 records sent in batches of 400 and fetched back as
// echoes of this computer's own saves, the first-sync shape of the library's traffic.
#include "platform/cloud/CloudSyncEngine.h"
#include "platform/cloud/EmbeddedCloudContainer.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

constexpr int recordCount = 5000;
const CloudRecordZoneID zone { QStringLiteral("TarnwickLibrary") };

// Serves both directions of the benchmark: it builds records when the engine asks for a batch to
// send, and counts those a fetch reports.
class Provider : public CloudSyncEngineDelegate
{
public:
    void handleEvent(const CloudSyncEvent &event, CloudSyncEngine &) override
    {
        // Adds rather than assigns, so the total holds when a fetch spreads its records over
        // several events; other kinds of event are ignored.
        if (event.kind == CloudSyncEvent::Kind::FetchedRecordZoneChanges)
            fetched += event.recordModifications.size();
    }
    std::optional<CloudRecordZoneChangeBatch> nextRecordZoneChangeBatch(const CloudSendChangesContext &context, CloudSyncEngine &) override
    {
        // Records are made from their IDs on demand, so the fixture queues just IDs and building
        // the records is part of the send.
        return CloudRecordZoneChangeBatch::make(context.pendingChanges, [](const CloudRecordID &id) -> std::optional<CloudRecord> {
            CloudRecord record(QStringLiteral("TWAsset"), id);
            record.setValue(QStringLiteral("relativePath"), CloudValue::string(id.recordName + QStringLiteral(".jpg")));
            record.setValue(QStringLiteral("rating"), CloudValue::integer(3));
            // 800 characters per record: 5,000 records carry 4,000,000 characters in this field.
            record.setValue(QStringLiteral("xmpContent"), CloudValue::string(QString(800, u'x')));
            return record;
        });
    }
    qsizetype fetched = 0;
};

// Member order matters: destruction runs in reverse, so the engine goes before the provider and
// container it was given as raw pointers, and the directory goes last.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<CloudContainer> container;
    Provider provider;
    std::unique_ptr<CloudSyncEngine> engine;

    Fixture()
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_me");
        container = std::move(*EmbeddedCloudContainer::open(dir.path(), QStringLiteral("iCloud.com.fenquill.library"), user));
        (void)container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone(zone) }, {});
        CloudSyncEngine::Configuration configuration;
        configuration.container = container.get();
        configuration.delegate = &provider;
        // With automatic sync off, the benchmarks call sendChanges and fetchChanges themselves and
        // so decide what is timed.
        configuration.automaticallySync = false;
        engine = std::make_unique<CloudSyncEngine>(configuration);
        QList<CloudPendingRecordZoneChange> changes;
        // Names run from asset-0 to asset-4999, so each change concerns a different record.
        for (int i = 0; i < recordCount; ++i)
            changes.append({ CloudPendingRecordZoneChange::Kind::SaveRecord, CloudRecordID { QStringLiteral("asset-%1").arg(i), zone } });
        engine->state().add(changes);
    }
};

void sendFiveThousand(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // A new fixture per iteration gives each send the full queue of 5,000 changes; setting it
        // up is not timed.
        Fixture fixture;
        state.ResumeTiming();
        if (!fixture.engine->sendChanges())
            state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}
BENCHMARK(sendFiveThousand)->Unit(benchmark::kMillisecond);

void fetchFiveThousandEchoes(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // The untimed send puts the records in the zone, which a new fixture leaves empty.
        Fixture fixture;
        (void)fixture.engine->sendChanges();
        state.ResumeTiming();
        // The count starts at 0 with each fixture, so a fetch that succeeds but reports 4,999
        // records still fails.
        if (!fixture.engine->fetchChanges() || fixture.provider.fetched != recordCount)
            state.SkipWithError("fetch failed");
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}
BENCHMARK(fetchFiveThousandEchoes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
