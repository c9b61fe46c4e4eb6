// The sync core as the program makes it, both roads joined, on the embedded backend and on a
// throwaway PostgreSQL cluster: a scanned folder's photo, its sidecar and its folder reach the
// server through the core's pump, the send road and the engines; a newer sidecar another computer
// of the same user saved comes back into the local sidecar; and when both sides changed, the newer
// one wins and the other is kept beside the image as a conflict copy.
#include "sync/LibrarySyncCore.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSchema.h"
#include "platform/defaults/Defaults.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/LibraryBootstrap.h"
#include "sync/SchemaFieldGate.h"
#include "sync/SyncStore.h"
#include "sync/SyncTestSupport.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

namespace {

using namespace fq;

struct JoinBackend {
    const char *name;
    // The library of the user "dora" as one computer opens it; every call of one test meets the
    // same library.
    std::function<std::unique_ptr<CloudContainer>(const QString &folder)> open;
    bool needsServer = false;
};

const QString joinOwnPacket = QStringLiteral(
    "<x:xmpmeta><rdf:Description xmp:Rating=\"2\" xmp:ModifyDate=\"2025-01-01T08:00:00Z\"/></x:xmpmeta>");

class LibrarySyncJoinTest : public ::testing::TestWithParam<JoinBackend>
{
protected:
    void SetUp() override
    {
        if (GetParam().needsServer)
            FQ_REQUIRE_POSTGRES();
        Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
        Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
        SchemaFieldGate::resetForTesting(dir.path());
        library = GetParam().open(dir.filePath(QStringLiteral("cloud")));
        otherComputer = GetParam().open(dir.filePath(QStringLiteral("cloud")));
        ASSERT_TRUE(library && otherComputer);
        store = std::make_unique<SyncStore>(dir.filePath(QStringLiteral("sync/library.sqlite")));

        photos = dir.filePath(QStringLiteral("Trip"));
        ASSERT_TRUE(QDir().mkpath(photos));
        image = QDir(photos).filePath(QStringLiteral("IMG_1.JPG"));
        sidecar = QDir(photos).filePath(QStringLiteral("IMG_1.xmp"));
        writeFile(image, "pixels of the first photo");
        writeFile(sidecar, joinOwnPacket.toUtf8());

        LibrarySyncCore::Parts parts;
        parts.pipeline = pipeline
            = std::make_shared<AssetRenderPipeline>(dir.filePath(QStringLiteral("sync/staging")), nullptr, store.get());
        pipeline->setThumbnailWaitForTesting(std::chrono::milliseconds(20));
        parts.bootstrap = gate = LibraryBootstrap::make(*store, nullptr);
        CloudContainer *container = library.get();
        core = LibrarySyncCore::make(*store, LibraryScanner::make(*store), [container] { return container; },
            /*automaticEngines=*/false, std::move(parts));
    }

    void TearDown() override
    {
        if (!core)
            return;
        // Off first, so that no pump hands the pipeline another photo.
        Defaults::shared().remove(QStringLiteral("TWLibrarySyncEnabled"));
        core->stop();
        // A photo handed to the pipeline may still be preparing there; it comes back to the core's
        // queue, whose work may hand over one more before the switch reaches it.
        for (int round = 0; round < 2; ++round) {
            pipeline->renderQueue().sync([] {});
            core->queue().sync([] {});
        }
        core->applier().queue().sync([] {});
        // The engines' start, off the core's queue, holds the core until it is done; the store the
        // fixture owns goes only after it.
        const std::weak_ptr<LibrarySyncCore> started = core;
        core.reset();
        for (const QDeadlineTimer deadline(std::chrono::minutes(2)); !started.expired() && !deadline.hasExpired();)
            QThread::msleep(10);
        EXPECT_TRUE(started.expired()) << "the core's work outlived the test";
        pipeline.reset();
        gate.reset();
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QString readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::optional<TWSyncStoreLite::AssetRow> row()
    {
        std::optional<TWSyncStoreLite::AssetRow> found;
        core->queue().sync([&] { found = core->assetRowForFile(image); });
        return found;
    }
    CloudRecordID recordID(const QString &name) const { return CloudRecordID { name, SyncEngineController::mainZoneID() }; }
    // The record as the server holds it now.
    std::optional<CloudRecord> onServer(const QString &name)
    {
        auto fetched = otherComputer->privateCloudDatabase().fetchRecord(recordID(name));
        return fetched ? std::optional<CloudRecord>(*fetched) : std::nullopt;
    }
    // Steps the engines by hand until the condition holds (they send and fetch only when asked).
    bool stepUntil(const std::function<void()> &step, const std::function<bool()> &condition)
    {
        return test::pumpMainQueueUntil([&] {
            step();
            core->queue().sync([] {});
            core->applier().queue().sync([] {});
            return condition();
        }, std::chrono::seconds(30));
    }
    // Another computer of the user saves this sidecar text into the photo's record.
    void otherComputerSaves(const QString &assetName, const QString &packet)
    {
        auto server = onServer(assetName);
        ASSERT_TRUE(server);
        auto asset = TWAssetRecord::fromRecord(*server);
        ASSERT_TRUE(asset);
        asset->xmpContent = packet;
        asset->xmpWriterDevice = QStringLiteral("0THER-COMPUTER");
        asset->write(*server);
        const auto saved = otherComputer->privateCloudDatabase().modifyRecords(
            { *server }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved);
        const auto *result = saved->saveResult(server->recordID());
        ASSERT_TRUE(result && *result);
    }
    QStringList conflictCopies() const
    {
        return QDir(photos).entryList({ QStringLiteral("IMG_1.xmp.conflict-*") }, QDir::Files);
    }

    QTemporaryDir dir;
    std::unique_ptr<CloudContainer> library;
    std::unique_ptr<CloudContainer> otherComputer;
    std::unique_ptr<SyncStore> store;
    std::shared_ptr<LibraryBootstrap> gate;
    std::shared_ptr<AssetRenderPipeline> pipeline;
    std::shared_ptr<LibrarySyncCore> core;
    QString photos;
    QString image;
    QString sidecar;
};

TEST_P(LibrarySyncJoinTest, AScannedFolderGoesUpAndOtherComputersSidecarsComeBack)
{
    // This computer's first sync: the gate takes the folders first.
    core->engine();
    gate->arm();
    core->scanFolder(photos, { image });

    // Up: the folder, and the photo with its sidecar inline, reach the server.
    std::optional<TWSyncStoreLite::AssetRow> scanned;
    ASSERT_TRUE(stepUntil([&] { core->engine().sendChanges(); }, [&] {
        scanned = row();
        return scanned && onServer(TWAssetID::assetRecordName(scanned->assetID))
            && !(row()->pendingMask & TWSyncStoreLite::Pending::record);
    })) << "the photo's record never reached the server";
    const QString assetName = TWAssetID::assetRecordName(scanned->assetID);
    const auto sent = TWAssetRecord::fromRecord(*onServer(assetName));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->fileName, QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(sent->relativePath, QStringLiteral("IMG_1.JPG"));
    EXPECT_EQ(sent->folderID, scanned->folderID);
    EXPECT_EQ(sent->xmpContent, joinOwnPacket);
    EXPECT_EQ(sent->rating, 2);
    EXPECT_EQ(sent->deviceID, store->deviceUUID()->toString(QUuid::WithoutBraces).toUpper());
    const auto folder = onServer(TWAssetID::folderRecordName(scanned->folderID));
    ASSERT_TRUE(folder) << "the folder record went up with its photo";
    EXPECT_EQ(TWFolderRecord::fromRecord(*folder)->displayName, QStringLiteral("Trip"));

    // Down, newest wins: a later edit made on the other computer replaces the unchanged sidecar here.
    const QString theirs = QStringLiteral(
        "<x:xmpmeta><rdf:Description xmp:Rating=\"5\" xmp:ModifyDate=\"2025-06-01T08:00:00Z\"/></x:xmpmeta>");
    otherComputerSaves(assetName, theirs);
    ASSERT_TRUE(stepUntil([&] { core->engine().fetchChanges(); }, [&] { return readFile(sidecar) == theirs; }))
        << "the other computer's sidecar never arrived: " << readFile(sidecar).toStdString();
    EXPECT_TRUE(conflictCopies().isEmpty()) << "nothing was changed here, so nothing is kept aside";

    // Both changed: the newer side wins and the other is kept beside the image.
    const QString mine = QStringLiteral(
        "<x:xmpmeta><rdf:Description xmp:Rating=\"1\" xmp:ModifyDate=\"2025-07-01T08:00:00Z\"/></x:xmpmeta>");
    writeFile(sidecar, mine.toUtf8());
    const QString newest = QStringLiteral(
        "<x:xmpmeta><rdf:Description xmp:Rating=\"4\" xmp:ModifyDate=\"2025-08-01T08:00:00Z\"/></x:xmpmeta>");
    otherComputerSaves(assetName, newest);
    ASSERT_TRUE(stepUntil([&] { core->engine().fetchChanges(); }, [&] { return readFile(sidecar) == newest; }));
    const QStringList copies = conflictCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(QDir(photos).filePath(copies.first())), mine);

    // The written sidecar goes up again as this computer's record, which the server then holds.
    ASSERT_TRUE(stepUntil([&] { core->engine().sendChanges(); }, [&] {
        const auto current = row();
        return current && !(current->pendingMask & TWSyncStoreLite::Pending::record);
    }));
    EXPECT_EQ(TWAssetRecord::fromRecord(*onServer(assetName))->xmpContent, newest);
}

const JoinBackend joinEmbedded { "Embedded",
    [](const QString &folder) { return test::openEmbeddedLibrary(folder, QStringLiteral("_dora")); } };

// Both computers sign in as one role.
const JoinBackend joinServer { "Postgres",
    [](const QString &folder) { return test::openServerLibrary(folder, QStringLiteral("dora")); }, true };

INSTANTIATE_TEST_SUITE_P(Backends, LibrarySyncJoinTest, ::testing::Values(joinEmbedded, joinServer),
    [](const ::testing::TestParamInfo<JoinBackend> &info) { return std::string(info.param.name); });

} // namespace
