// The sync store: one open (a failure remembered), the device UUID, the engine state, wrappers
// entered from inside other store work, and the all-or-none write of a folder scan.
#include "sync/SyncStore.h"

#include "librarykit/TWSchema.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace {

using namespace fq;
using Lite = TWSyncStoreLite;

// Makes a new folder ID at each call, so a test that means the same folder has to copy the row.
// The zone name is empty unless one is given.
Lite::FolderRow folderRow(const QString &path, const QString &zone = {})
{
    return { QUuid::createUuid(), path, QStringLiteral("Trip"), QStringLiteral("Trip"), zone };
}

// Each call makes a new asset, even for a name used before. The changes are bit flags that may be
// combined; with 0 the row is still written but counts nowhere in the summary.
ScanEntry entry(const Lite::FolderRow &folder, const QString &name, qint64 changes)
{
    ScanEntry made;
    made.url = folder.macPath + u'/' + name;
    made.row.assetID = QUuid::createUuid();
    made.row.folderID = folder.folderID;
    made.row.relativePath = name;
    made.row.rootPath = folder.macPath;
    made.row.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    made.row.fingerprint = QStringLiteral("10-abc");
    made.row.pendingMask = 1;
    made.changes.rawValue = changes;
    return made;
}

class SyncStoreTest : public ::testing::Test
{
protected:
    // The sync folder does not exist yet: the store makes it when it opens, which the first test
    // prevents.
    QString databasePath() const { return m_dir.filePath(QStringLiteral("sync/library.sqlite")); }
    QTemporaryDir m_dir;
};

TEST_F(SyncStoreTest, AFailedOpenIsRememberedAndEngineStateIsThenNothing)
{
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(m_dir.filePath(QStringLiteral("sync")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SyncStore store(databasePath());
    const auto first = store.openIfNeeded();
    ASSERT_FALSE(first);
    // The obstacle is removed so that a second try would work. The same error coming back then
    // proves that it was remembered and the open not tried again.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    const auto second = store.deviceUUID();
    ASSERT_FALSE(second) << "no second attempt in this run, even once it could work";
    EXPECT_EQ(second.error().description(), first.error().description());
    // This wrapper has no error to give: a store that did not open looks the same as one with
    // nothing saved.
    EXPECT_FALSE(store.engineState());
    // A late second open would have left a database file here.
    EXPECT_FALSE(QFile::exists(databasePath()));
}

TEST_F(SyncStoreTest, DeviceUUIDIsStableUntilTheResetAndJunkIsReplaced)
{
    SyncStore store(databasePath());
    EXPECT_FALSE(store.engineState()) << "nothing saved yet";
    const auto first = store.deviceUUID();
    ASSERT_TRUE(first);
    EXPECT_EQ(*store.deviceUUID(), *first);

    // Written straight under its key, past the wrapper, to show that engineState reads that same
    // entry and returns its bytes unchanged.
    ASSERT_TRUE(store.withLite<void>([](Lite &lite) { return lite.setMetaValue(QByteArrayLiteral("{\"s\":1}"), QStringLiteral("engineState")); }));
    EXPECT_EQ(store.engineState(), QByteArrayLiteral("{\"s\":1}"));

    ASSERT_TRUE(store.resetAll());
    EXPECT_FALSE(store.engineState()) << "the reset takes the engine state too";
    const auto after = store.deviceUUID();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *first);

    // Text that is no UUID must not be passed on as a null one. The last check reads again and
    // gets the same value, so the replacement was stored and not just made up for one call.
    ASSERT_TRUE(store.withLite<void>([](Lite &lite) { return lite.setMetaValue(QByteArrayLiteral("not-a-uuid"), QStringLiteral("deviceUUID")); }));
    const auto replaced = store.deviceUUID();
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->isNull());
    EXPECT_EQ(*store.deviceUUID(), *replaced);
}

TEST_F(SyncStoreTest, WrappersRunInsideOtherStoreWorkAndFirstCallsOpenOnce)
{
    SyncStore store(databasePath());
    // Two first calls at once.
    std::atomic<int> opened { 0 };
    // Either thread may come first and open the database; the other has to wait for it or find it
    // open. A count of 2 means both got a result.
    std::thread other([&] { opened += store.deviceUUID() ? 1 : 0; });
    opened += store.allFolders() ? 1 : 0;
    other.join();
    EXPECT_EQ(opened, 2);

    // The wrapper is called while this thread is already inside the store's work. A plain wait on
    // the store's own queue would never end here.
    const auto nested = store.withLite<qsizetype>([&](Lite &) -> SyncStore::Result<qsizetype> {
        const auto folders = store.allFolders();
        if (!folders)
            return makeUnexpected(folders.error());
        return folders->size();
    });
    ASSERT_TRUE(nested);
    std::atomic<bool> ran { false };
    store.perform([&](Lite &) -> SyncStore::Result<void> {
        ran = bool(store.deviceUUID());
        return {};
    });
    // The block refers to ran and store on this stack frame, so it must have finished before the
    // test reads the flag or returns.
    store.queue().sync([] {});
    EXPECT_TRUE(ran);
}

TEST_F(SyncStoreTest, AScanIsWrittenWholeWithItsSummary)
{
    SyncStore store(databasePath());
    const Lite::FolderRow folder = folderRow(QStringLiteral("/photos/trip"));
    ScanDelta empty { folder, true, {}, {}, false };
    const auto nothing = store.persistScanDelta(empty);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->description(), QStringLiteral("+0 ~0 →0 xmp0 -0"));
    EXPECT_TRUE(nothing->folderIsNew);
    ASSERT_TRUE(store.folder(folder.folderID));
    // Two levels: the result says the read worked, has_value says the row is there.
    EXPECT_TRUE(store.folder(folder.folderID)->has_value()) << "the folder row alone is written";

    ScanDelta delta { folder, false, {}, {}, false };
    // Traced: a.jpg counts as added and as sidecar, b.jpg as added, c.jpg as moved, d.jpg as
    // nothing. That gives +2, →1 and xmp1, yet four rows are written.
    delta.entries = { entry(folder, QStringLiteral("a.jpg"), ScanChange::added | ScanChange::sidecar),
        entry(folder, QStringLiteral("b.jpg"), ScanChange::added), entry(folder, QStringLiteral("c.jpg"), ScanChange::moved),
        entry(folder, QStringLiteral("d.jpg"), 0) };
    const auto summary = store.persistScanDelta(delta);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->description(), QStringLiteral("+2 ~0 →1 xmp1 -0")) << "an entry counts in each of its members";
    EXPECT_EQ(store.assetsInFolder(folder.folderID)->size(), 4);

    // A failing row in the middle leaves nothing of the delta.
    sqlite3 *db = nullptr;
    // A second connection adds the trigger. Triggers are part of the database file, so the store's
    // own connection obeys it from then on.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(databasePath()).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                  "CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.relativePath = 'boom.jpg'"
                  " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    // Same folder ID with another path, so the failing delta would change the folder row as well
    // as the assets.
    Lite::FolderRow renamed = folder;
    renamed.macPath = QStringLiteral("/photos/renamed");
    ScanDelta failing { renamed, false, {}, {}, false };
    // The good entry comes before the refused one, so there is something to take back when the
    // insert aborts.
    failing.entries = { entry(folder, QStringLiteral("e.jpg"), ScanChange::added), entry(folder, QStringLiteral("boom.jpg"), ScanChange::added) };
    failing.deleted = { ScanDeletion { delta.entries[0].row.assetID, folder.macPath, QStringLiteral("a.jpg") } };
    EXPECT_FALSE(store.persistScanDelta(failing));
    // The old path and the old count of four: neither the folder's new path nor a changed number
    // of assets has stayed behind.
    EXPECT_EQ((*store.folder(folder.folderID))->macPath, folder.macPath);
    EXPECT_EQ(store.assetsInFolder(folder.folderID)->size(), 4);

    // The deletion that was undone above now goes through by itself. The trigger is still there
    // but only fires for boom.jpg.
    ScanDelta deleting { folder, false, {}, { ScanDeletion { delta.entries[0].row.assetID, folder.macPath, QStringLiteral("a.jpg") } }, false };
    EXPECT_EQ(store.persistScanDelta(deleting)->deletedCount, 1);
}

TEST_F(SyncStoreTest, FoldersOutsideTheMainZone)
{
    SyncStore store(databasePath());
    const Lite::FolderRow main = folderRow(QStringLiteral("/a"), TWSchema::mainZoneName);
    const Lite::FolderRow unnamed = folderRow(QStringLiteral("/b"));
    const Lite::FolderRow shared = folderRow(QStringLiteral("/c"), QStringLiteral("shared-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    for (const Lite::FolderRow &row : { main, unnamed, shared })
        ASSERT_TRUE(store.persistScanDelta(ScanDelta { row, true, {}, {}, false }));
    const auto outside = store.foldersOutsideMainZone();
    ASSERT_TRUE(outside);
    // Just the shared folder: a row with an empty zone name counts as being in the main zone, not
    // outside it.
    EXPECT_EQ(outside->size(), 1);
    EXPECT_EQ(outside->value(shared.folderID), shared.zoneName);
}

} // namespace
