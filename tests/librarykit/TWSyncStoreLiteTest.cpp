// The sync store's file: its exact schema, the migration of older files, errors, transactions
// (and their owning thread), the key-value table, the device identity and the reset.
#include "SyncStoreFixture.h"

#include <QtCore/QDir>

#include <atomic>
#include <thread>

namespace {

using namespace fq;
using Store = TWSyncStoreLite;

class TWSyncStoreLiteTest : public test::SyncStoreFixture
{
protected:
    // Reads the schema through a connection of its own, so the test sees what the file holds and
    // not what the store reports. Sorting by name gives a fixed order in which tables and indexes
    // are mixed.
    QStringList schema()
    {
        QStringList entries;
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(storePath()).constData(), &db);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto column = [&](int i) {
                const auto *text = sqlite3_column_text(statement, i);
                // SQLite returns a null pointer for an SQL NULL, as in the sql column of automatic
                // indexes. The text it does return is valid only until the next step, so it is
                // copied into a QString at once.
                return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL");
            };
            entries.append(column(0) + u'|' + column(1) + u'|' + column(2));
        }
        // The statement has to be finalized first: sqlite3_close() refuses to close a connection
        // that still has one, and the handle would stay open.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return entries;
    }

    // Sets the two identifiers and a fixed modification date; all other columns keep the defaults
    // of AssetRow.
    static Store::AssetRow row(const QUuid &assetID, const QUuid &folderID)
    {
        Store::AssetRow asset;
        asset.assetID = assetID;
        asset.folderID = folderID;
        asset.fileModifiedAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
        return asset;
    }
};

TEST_F(TWSyncStoreLiteTest, ANewFileHasExactlyTheThreeTablesAndFiveIndexes)
{
    // Called for its effect: it creates the file and its tables, which schema() then reads.
    store();
    // SQLite keeps the text of a CREATE statement nearly as written, so the column spacing and
    // line breaks are part of the comparison. A change of layout in the store's SQL fails here
    // even if the columns stay the same.
    const QStringList expected = {
        QStringLiteral("table|assets|CREATE TABLE assets (\n"
                       "    assetID               TEXT PRIMARY KEY NOT NULL,\n"
                       "    folderID              TEXT NOT NULL,\n"
                       "    relativePath          TEXT NOT NULL DEFAULT '',\n"
                       "    rootPath              TEXT NOT NULL DEFAULT '',\n"
                       "    byteSize              INTEGER NOT NULL DEFAULT 0,\n"
                       "    fileModifiedAt        REAL NOT NULL DEFAULT 0,\n"
                       "    fingerprint           TEXT NOT NULL DEFAULT '',\n"
                       "    xmpDigest             TEXT NOT NULL DEFAULT '',\n"
                       "    xmpModifiedAt         REAL,\n"
                       "    thumbUploadedForMtime REAL,\n"
                       "    proxyUploadedForMtime REAL,\n"
                       "    thumbTiersUploaded    INTEGER NOT NULL DEFAULT 0,\n"
                       "    pendingMask           INTEGER NOT NULL DEFAULT 0,\n"
                       "    recordChangeTag       TEXT,\n"
                       "    thumbBytes256         INTEGER NOT NULL DEFAULT 0,\n"
                       "    thumbBytes512         INTEGER NOT NULL DEFAULT 0,\n"
                       "    thumbBytes1024        INTEGER NOT NULL DEFAULT 0,\n"
                       "    thumbBytes2048        INTEGER NOT NULL DEFAULT 0\n"
                       ")"),
        QStringLiteral("index|assets_fingerprint|CREATE INDEX assets_fingerprint ON assets(fingerprint)"),
        QStringLiteral("index|assets_folder|CREATE INDEX assets_folder ON assets(folderID)"),
        QStringLiteral("index|assets_path|CREATE INDEX assets_path ON assets(rootPath, relativePath)"),
        QStringLiteral("index|assets_pending|CREATE INDEX assets_pending ON assets(fileModifiedAt) WHERE pendingMask != 0"),
        QStringLiteral("index|assets_thumb_sent|CREATE INDEX assets_thumb_sent ON assets(thumbUploadedForMtime)"),
        QStringLiteral("table|folders|CREATE TABLE folders (\n"
                       "    folderID    TEXT PRIMARY KEY NOT NULL,\n"
                       "    macPath     TEXT NOT NULL DEFAULT '',\n"
                       "    displayPath TEXT NOT NULL DEFAULT '',\n"
                       "    rootName    TEXT NOT NULL DEFAULT '',\n"
                       "    zoneName    TEXT NOT NULL DEFAULT ''\n"
                       ")"),
        QStringLiteral("table|meta|CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value BLOB)"),
    };
    // Each table has a TEXT primary key, for which SQLite makes an internal index named
    // sqlite_autoindex_ and so on. These are not the store's own and would otherwise appear among
    // the expected entries.
    const auto withoutAutoIndexes = [](QStringList entries) {
        entries.removeIf([](const QString &entry) { return entry.contains(QStringLiteral("sqlite_autoindex")); });
        return entries;
    };
    EXPECT_EQ(withoutAutoIndexes(schema()), expected);
    // The second opening finds the tables already there, so creation and migration both have to
    // leave a current file untouched.
    closeStore();
    store();
    EXPECT_EQ(withoutAutoIndexes(schema()), expected) << "opening again changes nothing";
}

TEST_F(TWSyncStoreLiteTest, AnOlderFileGainsTheMissingColumnsWithTheirDefaults)
{
    // The file is made before the store first opens it. It lacks zoneName in folders, and
    // thumbTiersUploaded and the four thumbBytes columns in assets. The rows inserted here show
    // that the migration keeps existing data and does not merely add columns.
    rawExec("CREATE TABLE folders (folderID TEXT PRIMARY KEY NOT NULL, macPath TEXT NOT NULL DEFAULT '',"
            " displayPath TEXT NOT NULL DEFAULT '', rootName TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE assets (assetID TEXT PRIMARY KEY NOT NULL, folderID TEXT NOT NULL,"
            " relativePath TEXT NOT NULL DEFAULT '', rootPath TEXT NOT NULL DEFAULT '',"
            " byteSize INTEGER NOT NULL DEFAULT 0, fileModifiedAt REAL NOT NULL DEFAULT 0,"
            " fingerprint TEXT NOT NULL DEFAULT '', xmpDigest TEXT NOT NULL DEFAULT '', xmpModifiedAt REAL,"
            " thumbUploadedForMtime REAL, proxyUploadedForMtime REAL, pendingMask INTEGER NOT NULL DEFAULT 0,"
            " recordChangeTag TEXT);"
            "INSERT INTO folders (folderID, macPath, displayPath, rootName) VALUES"
            " ('0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9', '/p/Trip', 'Trip', 'Disk');"
            "INSERT INTO assets (assetID, folderID, pendingMask) VALUES"
            " ('6F9619FF-8B86-D011-B42D-00C04FC964FF', '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9', 3);");
    const auto folder = store().folder(QUuid::fromString(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
    // There are two layers to check: the outer result tells whether the query worked, the inner
    // optional whether there is such a row.
    ASSERT_TRUE(folder && *folder);
    // In a new file the column's default is an empty text, but a folder from an older file has to
    // read as belonging to the main library zone. The zone query at the end must find it under
    // that name too.
    EXPECT_EQ((*folder)->zoneName, QStringLiteral("TarnwickLibrary"));
    const auto asset = store().asset(QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    ASSERT_TRUE(asset && *asset);
    EXPECT_EQ((*asset)->thumbTiersUploaded, 0);
    EXPECT_EQ((*asset)->thumbTierBytes, (std::array<qint64, 4> {})) << "sizes sent before are not known";
    // The value was inserted as 3 before the migration. Losing it would mean that work still
    // pending in the older file is forgotten.
    EXPECT_EQ((*asset)->pendingMask, 3);
    EXPECT_EQ(store().foldersInZone(QStringLiteral("TarnwickLibrary"))->size(), 1);
}

TEST_F(TWSyncStoreLiteTest, OpeningFailuresSayWhyInTheStoresWords)
{
    // Opening creates the database file but not the folders above it, so a missing parent is
    // reported with the open kind.
    const auto missingFolder = Store::open(m_dir.filePath(QStringLiteral("no/such/folder/library.sqlite")));
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error().kind, Store::StoreError::Kind::open);
    EXPECT_TRUE(missingFolder.error().description().startsWith(QStringLiteral("TWSyncStoreLite: apertura fallita — ")));

    QFile notADatabase(storePath());
    ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
    // SQLite does not read the header when it opens a file, only when the first statement runs.
    // That is why this failure has the sql kind, unlike the missing folder above.
    notADatabase.write(QByteArray(4096, 'x'));
    // Closing writes out QFile's buffer, so the store finds all 4096 bytes on disk.
    notADatabase.close();
    const auto garbage = Store::open(storePath());
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind, Store::StoreError::Kind::sql);
    EXPECT_EQ(garbage.error().description(), QStringLiteral("TWSyncStoreLite: file is not a database"));
    EXPECT_EQ(notADatabase.size(), 4096) << "the file is left as it was";
}

TEST_F(TWSyncStoreLiteTest, MetaValues)
{
    // The first star unwraps the call's result; what remains is an optional that is empty when the
    // key has no value.
    EXPECT_EQ(*store().metaValue(QStringLiteral("engineState")), std::nullopt);
    // The length is given because the value contains a NUL: seven bytes of JSON, the NUL and an
    // "x" make nine. Without it QByteArray would stop at the NUL, and the test would not show that
    // values are stored as raw bytes.
    ASSERT_TRUE(store().setMetaValue(QByteArray("{\"a\":1}\0x", 9), QStringLiteral("engineState")));
    EXPECT_EQ(*store().metaValue(QStringLiteral("engineState")), QByteArray("{\"a\":1}\0x", 9));
    ASSERT_TRUE(store().setMetaValue(QByteArray(), QStringLiteral("engineState")));
    EXPECT_EQ(*store().metaValue(QStringLiteral("engineState")), std::nullopt) << "empty reads as nothing";
    // A real value is put back first, so that the nullopt on the next line has something to clear.
    ASSERT_TRUE(store().setMetaValue(QByteArray("x"), QStringLiteral("engineState")));
    ASSERT_TRUE(store().setMetaValue(std::nullopt, QStringLiteral("engineState")));
    EXPECT_EQ(*store().metaValue(QStringLiteral("engineState")), std::nullopt);
}

TEST_F(TWSyncStoreLiteTest, TransactionsCommitAndRollBack)
{
    store().rollback(); // nothing open: nothing happens
    // Unlike a rollback, a commit with no transaction open is an error, so a caller whose begin
    // failed cannot take its work for saved.
    const auto commitWithout = store().commit();
    ASSERT_FALSE(commitWithout);
    EXPECT_EQ(commitWithout.error().kind, Store::StoreError::Kind::sql);

    const QUuid folder = QUuid::createUuid();
    const QUuid kept = QUuid::createUuid();
    const QUuid dropped = QUuid::createUuid();
    ASSERT_TRUE(store().beginTransaction());
    ASSERT_TRUE(store().upsertAsset(row(kept, folder)));
    ASSERT_TRUE(store().commit());
    // The second transaction starts only after the first is committed, so the rollback can reach
    // the dropped asset but not the kept one.
    ASSERT_TRUE(store().beginTransaction());
    ASSERT_TRUE(store().upsertAsset(row(dropped, folder)));
    store().rollback();
    EXPECT_TRUE(*store().asset(kept));
    EXPECT_FALSE(*store().asset(dropped));
}

// Another thread's call waits until the transaction ends, so the rollback of a failed batch
// undoes only the batch.
TEST_F(TWSyncStoreLiteTest, ABegunTransactionBelongsToItsThread)
{
    const QUuid folder = QUuid::createUuid();
    const QUuid batchAsset = QUuid::createUuid();
    const QUuid otherAsset = QUuid::createUuid();
    ASSERT_TRUE(store().beginTransaction());
    ASSERT_TRUE(store().upsertAsset(row(batchAsset, folder)));

    std::atomic<bool> otherDone = false;
    std::thread other([&] {
        EXPECT_TRUE(store().upsertAsset(row(otherAsset, folder)));
        otherDone = true;
    });
    // Waits until the other thread is counted as blocked in the store. The check of otherDone ends
    // the loop if that call went straight through; otherwise the test would spin forever instead
    // of failing below.
    while (store().waitingCallersForTesting() == 0 && !otherDone)
        std::this_thread::yield();
    EXPECT_FALSE(otherDone) << "the other thread wrote into this thread's transaction";
    // This must come before the join. The other thread waits for the transaction to end, so
    // joining first would leave both threads waiting for each other.
    store().rollback();
    other.join();

    EXPECT_FALSE(*store().asset(batchAsset));
    EXPECT_TRUE(*store().asset(otherAsset)) << "reported as done, so it must stay";
}

TEST_F(TWSyncStoreLiteTest, DeviceIdentityIsMadeOnceAndAgainAfterTheReset)
{
    // The first call makes the identity and stores it in the key-value table; the second must
    // return the stored one. The text is saved in upper case without braces.
    const auto first = store().deviceUUID();
    ASSERT_TRUE(first);
    EXPECT_EQ(store().deviceUUID().value(), *first);
    EXPECT_EQ(*store().metaValue(QStringLiteral("deviceUUID")), first->toString(QUuid::WithoutBraces).toUpper().toUtf8());

    ASSERT_TRUE(store().setMetaValue(first->toString(QUuid::WithoutBraces).toUtf8(), QStringLiteral("deviceUUID")));
    EXPECT_EQ(store().deviceUUID().value(), *first) << "lower case reads too";
    // Stored text that is not a UUID does not cause an error. A new identity takes its place, so
    // the device then counts as a different one.
    ASSERT_TRUE(store().setMetaValue(QByteArray("not a uuid"), QStringLiteral("deviceUUID")));
    const auto replaced = store().deviceUUID();
    EXPECT_NE(replaced.value(), *first);

    Store::FolderRow folder { QUuid::createUuid(), QStringLiteral("/p"), QStringLiteral("p"), QStringLiteral("r"), QString() };
    ASSERT_TRUE(store().upsertFolder(folder));
    ASSERT_TRUE(store().upsertAsset(row(QUuid::createUuid(), folder.folderID)));
    ASSERT_TRUE(store().setMetaValue(QByteArray("state"), QStringLiteral("engineState")));
    // The reset empties the folders and assets as well as the key-value table. The device identity
    // lives there, so it goes too, and the next request makes a new one.
    ASSERT_TRUE(store().deleteAll());
    EXPECT_TRUE(store().allFolders()->isEmpty());
    EXPECT_TRUE(store().assetsInFolder(folder.folderID)->isEmpty());
    EXPECT_FALSE(*store().metaValue(QStringLiteral("engineState")));
    EXPECT_FALSE(*store().metaValue(QStringLiteral("deviceUUID")));
    EXPECT_NE(store().deviceUUID().value(), *replaced);
}

// A refused deletion part way leaves everything as it was.
TEST_F(TWSyncStoreLiteTest, ResetAndFolderDeletionAreAllOrNothing)
{
    Store::FolderRow folder { QUuid::createUuid(), QStringLiteral("/p"), QStringLiteral("p"), QStringLiteral("r"), QString() };
    const QUuid asset = QUuid::createUuid();
    ASSERT_TRUE(store().upsertFolder(folder));
    ASSERT_TRUE(store().upsertAsset(row(asset, folder.folderID)));
    // The trigger runs once for each folder row to be deleted, so it needs the folder inserted
    // above to fire. ABORT undoes only the statement that failed, not the earlier ones in the same
    // transaction. Assets already deleted therefore come back only if the store rolls back its own
    // work.
    rawExec("CREATE TRIGGER refuse BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    const auto reset = store().deleteAll();
    ASSERT_FALSE(reset);
    // The trigger's message arrives as SQLite's error text behind the store's usual prefix.
    EXPECT_EQ(reset.error().description(), QStringLiteral("TWSyncStoreLite: refused"));
    EXPECT_TRUE(*store().asset(asset)) << "assets deleted although the reset failed";

    // The same refusal has to be handled by the deletion of a single folder: both the asset and
    // the folder row must still be there afterwards.
    EXPECT_FALSE(store().deleteFolder(folder.folderID));
    EXPECT_TRUE(*store().asset(asset)) << "a folder's assets deleted although its row stayed";
    EXPECT_TRUE(*store().folder(folder.folderID));

    // Inside a caller's transaction the savepoint undoes only its own part.
    ASSERT_TRUE(store().beginTransaction());
    const QUuid batch = QUuid::createUuid();
    ASSERT_TRUE(store().upsertAsset(row(batch, folder.folderID)));
    EXPECT_FALSE(store().deleteFolder(folder.folderID));
    // The failed deletion must leave the caller's transaction open and usable. The commit then
    // keeps the batch asset written before the failure, along with the older asset the deletion
    // would have removed.
    ASSERT_TRUE(store().commit());
    EXPECT_TRUE(*store().asset(batch));
    EXPECT_TRUE(*store().asset(asset));

    // With the trigger gone the same call succeeds and removes the folder together with its
    // assets, which shows that the refusals above came from the trigger alone.
    rawExec("DROP TRIGGER refuse;");
    ASSERT_TRUE(store().deleteFolder(folder.folderID));
    EXPECT_FALSE(*store().asset(asset));
    EXPECT_FALSE(*store().folder(folder.folderID));
}

} // namespace
