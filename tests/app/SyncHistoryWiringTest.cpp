// The edit history as the program wires it to library sync: an enrolled photo's history is keyed
// by its row's AssetID and a recorded version queues that history for sending; a photo the
// library does not know keeps its sidecar's key and nothing is queued.
#include "app/SyncHistoryWiring.h"

#include "develop/EditHistoryStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"
#include "sync/LibrarySyncCore.h"
#include "sync/SyncStore.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <atomic>

namespace fq {
namespace {

// Runs the edit history and a sync core against a throwaway home folder and database. Setup joins
// the two through process-wide hooks and gives one of two dummy raw files a row in the store. The
// tests then record versions on the history's queue, wait for the core's queue, and read the
// outbox and the count of pump calls. Teardown drains both queues before it clears the hooks and
// lets go of the core.
class SyncHistoryWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        AppPaths::setRootForTesting(m_dir.filePath(QStringLiteral("home")));
        RawEditHistory::resetForTesting();
        Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
        m_store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        m_core = LibrarySyncCore::make(*m_store, LibraryScanner::make(*m_store), {}, false);
        // The handler captures the fixture, so the core must not call it once the fixture is gone;
        // it only counts, and sends nothing.
        m_core->pumpHandler = [this](LibrarySyncCore &) { ++m_pumps; };
        installEditHistorySync(m_core);

        m_folder = m_dir.filePath(QStringLiteral("Trip"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        m_enrolled = writeImage(QStringLiteral("IMG_1.CR3"));
        m_unknown = writeImage(QStringLiteral("IMG_2.CR3"));
        // The first photo has a row, as a scan of the folder leaves it.
        const TWSyncStoreLite::FolderRow folder { m_folderID, m_folder, QStringLiteral("Trip"), QStringLiteral("home") };
        ASSERT_TRUE(m_store->withLite<bool>([&](TWSyncStoreLite &lite) -> SyncStore::Result<bool> {
            if (auto done = lite.upsertFolder(folder); !done)
                return makeUnexpected(done.error());
            return true;
        }));
        // The row carries the folder's ID, so the folder goes in first; rootPath and relativePath
        // together spell the path of m_enrolled.
        TWSyncStoreLite::AssetRow row;
        row.assetID = m_assetID;
        row.folderID = m_folderID;
        row.rootPath = m_folder;
        row.relativePath = QStringLiteral("IMG_1.CR3");
        ASSERT_TRUE(m_store->upsertAsset(row));
    }

    void TearDown() override
    {
        // The history's queue is drained before the core's, because a recorded version can leave
        // work on the core's queue.
        RawEditHistory::queue().sync([] {});
        m_core->queue().sync([] {});
        RawEditHistory::assetIDResolver.resetForTesting();
        RawEditHistory::historyDidChange.resetForTesting();
        RawEditHistory::resetForTesting();
        // The core was made from a reference to the store, so it is released while m_store still
        // exists.
        m_core.reset();
        Defaults::shared().remove(QStringLiteral("TWLibrarySyncEnabled"));
        AppPaths::setRootForTesting(test::testHomePath());
    }

    QString writeImage(const QString &name)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile file(path);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("raw");
        return path;
    }

    // The seconds are an offset from a fixed base: 1 and 2 give 1700000001 and 1700000002, two
    // distinct times.
    void record(const QString &image, qint64 seconds)
    {
        RawEditHistory::queue().sync([&] {
            RawEditHistory::recordVersion(image, QDateTime::fromSecsSinceEpoch(1700000000 + seconds, QTimeZone::utc()),
                RawDevelopClipboard::Payload::neutral());
        });
        m_core->queue().sync([] {});
    }

    // Declared first and so destroyed last, after the store whose database lies inside it.
    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> m_store;
    std::shared_ptr<LibrarySyncCore> m_core;
    std::atomic<int> m_pumps { 0 };
    QString m_folder;
    QString m_enrolled;
    QString m_unknown;
    const QUuid m_folderID = QUuid::createUuid();
    const QUuid m_assetID = QUuid::createUuid();
};

TEST_F(SyncHistoryWiringTest, AnEnrolledPhotosVersionGoesToTheHistoryOutbox)
{
    EXPECT_EQ(RawEditHistory::assetID(m_enrolled), m_assetID);
    record(m_enrolled, 1);
    record(m_enrolled, 2);
    EXPECT_EQ(RawEditHistory::storedVersions(m_assetID).size(), 2u);
    EXPECT_EQ(m_core->historyOutbox(), QList<QUuid> { m_assetID }) << "queued once";
    // The second version adds no outbox entry, yet the pump is still asked for: two versions, one
    // entry, two calls.
    EXPECT_EQ(m_pumps.load(), 2);
}

TEST_F(SyncHistoryWiringTest, APhotoTheLibraryDoesNotKnowKeepsItsSidecarsKeyAndQueuesNothing)
{
    const QUuid sidecarID = QUuid::createUuid();
    XMPMetadata metadata;
    metadata.twAssetID = sidecarID.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, m_unknown));
    EXPECT_EQ(RawEditHistory::assetID(m_unknown), sidecarID);
    record(m_unknown, 1);
    EXPECT_EQ(RawEditHistory::storedVersions(sidecarID).size(), 1u);
    EXPECT_TRUE(m_core->historyOutbox().isEmpty()) << "no row: it is not the library's to send";
    EXPECT_EQ(m_pumps.load(), 0);

    // A lookup whose core is gone knows no photo.
    installEditHistorySync(std::weak_ptr<LibrarySyncCore> {});
    RawEditHistory::resetForTesting();
    // This photo has no sidecar to fall back on, so the answer is empty although its row is still
    // in the store.
    EXPECT_EQ(RawEditHistory::assetID(m_enrolled), std::nullopt);
}

} // namespace
} // namespace fq
