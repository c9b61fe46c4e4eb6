// A 50 MB raw requested by one computer of the user and placed there by the exchange, over the
// embedded backend: the request saved, answered by the holder (payload uploaded, request marked
// fulfilled), the payload downloaded into place and the request closed; beside `cp` of the same
// file.
#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "originals/OriginalExchangeService.h"
#include "platform/cloud/EmbeddedCloudContainer.h"

#include "support/EventPump.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace {

using namespace fq;

// Two simulated computers share one cloud folder and one user, and take turns: the requester asks,
// the holder answers, the requester places the file. No sync loop runs between them; the benchmark
// fetches each changed record itself and hands it to the other side's service, waiting for that
// service to go idle before the next step reads what it saved. A second benchmark copies a file of
// the same size and pattern, so the two throughputs compare directly.
constexpr qint64 rawBytes = 50 * 1000 * 1000;

// Members are destroyed in reverse order, so the service goes before the inbox, store and
// container it reaches, and the temporary folder goes last. The service's callbacks capture this
// object's address, so a Computer must stay where it was constructed.
struct Computer {
    QTemporaryDir home;
    std::unique_ptr<CloudContainer> container;
    std::unique_ptr<TWSyncStoreLite> store;
    OriginalRequestInbox inbox;
    std::unique_ptr<OriginalExchangeService> service;
    QString photo;

    Computer(const QString &cloud, const QUuid &assetID, bool holdsOriginal)
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_me");
        container = std::move(*EmbeddedCloudContainer::open(cloud, TWSchema::containerIdentifier, user));
        store = std::move(*TWSyncStoreLite::open(home.filePath(QStringLiteral("library.sqlite"))));
        const QString root = home.filePath(QStringLiteral("photos"));
        QDir().mkpath(root);
        TWSyncStoreLite::FolderRow folder { QUuid::createUuid(), root, QStringLiteral("photos"), QStringLiteral("photos"),
            TWSchema::mainZoneName };
        (void)store->upsertFolder(folder);
        // Both computers store a row under the same asset ID, though each has its own folder ID
        // and root. The requester thus knows the photo while its file is absent.
        TWSyncStoreLite::AssetRow asset;
        asset.assetID = assetID;
        asset.folderID = folder.folderID;
        asset.relativePath = QStringLiteral("IMG_0001.CR2");
        asset.rootPath = root;
        (void)store->upsertAsset(asset);
        photo = root + QStringLiteral("/IMG_0001.CR2");
        if (holdsOriginal) {
            QFile file(photo);
            file.open(QIODevice::WriteOnly);
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            for (qint64 i = 0; i < chunk.size(); ++i)
                chunk[i] = char(i * 31 + 7);
            // The last write is cut to fit: 47 full chunks of 1,048,576 bytes make 49,283,072,
            // leaving 716,928 for the 48th.
            for (qint64 written = 0; written < rawBytes; written += chunk.size())
                file.write(chunk.constData(), std::min<qint64>(chunk.size(), rawBytes - written));
        }
        OriginalExchangeEnvironment env;
        env.container = [this] { return container.get(); };
        env.syncStore = [this] { return store.get(); };
        env.hostName = [] { return std::optional<QString>(QStringLiteral("Bench")); };
        env.stagingFolder = home.filePath(QStringLiteral("tw-originals"));
        env.inbox = &inbox;
        service = std::make_unique<OriginalExchangeService>(std::move(env));
    }

    // The result is dereferenced directly, so the record must already be saved when this is
    // called.
    CloudRecord fetch(const CloudRecordID &id) { return *container->privateCloudDatabase().fetchRecord(id); }
};

void BM_RequestAndPlace50MB(benchmark::State &state)
{
    // Declared before the computers so that the shared folder outlives both containers opened on
    // it.
    QTemporaryDir cloud;
    const QUuid assetID = QUuid::createUuid();
    Computer holder(cloud.path(), assetID, true);
    Computer requester(cloud.path(), assetID, false);
    const CloudRecordZoneID zone { TWSchema::mainZoneName };
    // The request's name includes the requester's device ID, while the payload's depends on the
    // asset alone and lies in another zone.
    const CloudRecordID requestID { TWAssetID::requestRecordName(assetID, *requester.store->deviceUUID()), zone };
    const CloudRecordID payloadID { TWAssetID::payloadRecordName(assetID), CloudRecordZoneID { TWSchema::mainProxiesZoneName } };
    for (auto _ : state) {
        requester.service->requestOriginals({ requester.photo });
        requester.service->waitUntilIdle();
        holder.service->ingest({ { requester.fetch(requestID), QStringLiteral("_me") } }, CloudDatabase::Scope::Private);
        holder.service->waitUntilIdle();
        // The request is fetched again because the holder's answer has changed it since the first
        // fetch.
        requester.service->ingest({ { requester.fetch(payloadID), QStringLiteral("_me") },
                                      { requester.fetch(requestID), QStringLiteral("_me") } },
            CloudDatabase::Scope::Private);
        requester.service->waitUntilIdle();
        if (QFileInfo(requester.photo).size() != rawBytes)
            state.SkipWithError("the original was not placed");
        state.PauseTiming();
        // Without this the next iteration would start with the original already in place.
        QFile::remove(requester.photo);
        bench::pumpUntil([] { return true; });
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * rawBytes);
}
// Wall time counts the waiting for the services, which this thread's CPU time would miss.
BENCHMARK(BM_RequestAndPlace50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cp50MB(benchmark::State &state)
{
    QTemporaryDir cloud;
    Computer holder(cloud.path(), QUuid::createUuid(), true);
    const QString copy = holder.home.filePath(QStringLiteral("copy.CR2"));
    for (auto _ : state) {
        // Blocks until the child exits, so the time includes starting the process.
        QProcess::execute(QStringLiteral("cp"), { holder.photo, copy });
        state.PauseTiming();
        QFile::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * rawBytes);
}
BENCHMARK(BM_Cp50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
