// The search database: the version rule, the facets of a path, and how the catalog, a browsed
// folder and a disk's availability change the rows.
#include "search/SearchIndex.h"

#include "platform/volumes/Volumes.h"
#include "SearchTestDatabase.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace fq {
namespace {

// The fixture offers only a temporary folder and a database path; the tests open the index
// themselves. That lets them prepare an older file first, close and reopen it, or look at the rows
// through a RawDatabase beside the index. The tests on the schema and the full-text tables build
// on the same fixture further down.
class SearchIndexTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("search.sqlite")); }

    QTemporaryDir m_dir;
};

TEST_F(SearchIndexTest, FacetsComeFromThePathAlone)
{
    // The stem drops the last extension and the extension is stored in lower case, which also
    // decides the kind. A mount point lies two levels below /media but one below /mnt, and it is
    // empty for paths on the system disk. A name without an extension has the kind "other", and a
    // line break in a name changes nothing.
    const struct {
        QString path;
        QString name, stem, ext, kind, mountPoint;
    } cases[] = {
        { "/media/u/Photo Disk/2024/IMG_1.CR3", "IMG_1.CR3", "IMG_1", "cr3", "raw", "/media/u/Photo Disk" },
        { "/home/a/Pictures/x.jpg", "x.jpg", "x", "jpg", "jpeg", "" },
        { "/home/a/README", "README", "README", "", "other", "" },
        { "/mnt/card/DSC.X3F", "DSC.X3F", "DSC", "x3f", "raw", "/mnt/card" },
        { "/home/a/scan.JPE", "scan.JPE", "scan", "jpe", "jpeg", "" },
        { "/home/a/p.avci", "p.avci", "p", "avci", "heic", "" },
        { "/home/a/drawing.ai", "drawing.ai", "drawing", "ai", "document", "" },
        { "/home/a/anim.webp", "anim.webp", "anim", "webp", "other", "" },
        { "/home/a/two\nlines.png", "two\nlines.png", "two\nlines", "png", "png", "" },
    };
    for (const auto &c : cases) {
        // A static call: no database is opened for it.
        const SearchIndex::PathFacets f = SearchIndex::facets(c.path);
        EXPECT_EQ(f.name, c.name) << c.path.toStdString();
        EXPECT_EQ(f.stem, c.stem) << c.path.toStdString();
        EXPECT_EQ(f.ext, c.ext) << c.path.toStdString();
        EXPECT_EQ(f.kind, c.kind) << c.path.toStdString();
        EXPECT_EQ(f.mountPoint, c.mountPoint) << c.path.toStdString();
    }
}

TEST_F(SearchIndexTest, AnOutdatedFileIsRebuiltFromNothing)
{
    {
        // The block closes this connection before the index opens the file.
        RawDatabase old(databasePath());
        old.execute("CREATE TABLE images (id INTEGER PRIMARY KEY, path TEXT)");
        old.execute("INSERT INTO images (path) VALUES ('/old/row.jpg')");
        // The number that marks the file as outdated. The index compares it on opening.
        old.execute("PRAGMA user_version=1");
    }
    {
        SearchIndex index(databasePath());
        ASSERT_TRUE(index.isOpen());
        // The old row is dropped, not converted.
        EXPECT_EQ(index.rowCount(), 0);
        // This row is written after the rebuild and must still be there when the file is opened
        // once more below.
        index.upsertFiles({ { "/home/a/x.jpg", "/home/a", 10, 5 } });
    }
    RawDatabase reopened(databasePath());
    EXPECT_EQ(reopened.integer("PRAGMA user_version"), 2);
    // The rebuilt tables have the current columns, not just the new version number.
    EXPECT_EQ(reopened.integer("SELECT COUNT(*) FROM pragma_table_info('tags') WHERE name = 'exported_at'"), 1);
    // A current file keeps its rows.
    SearchIndex again(databasePath());
    // Opening a file that already has version 2 must not empty it again.
    EXPECT_EQ(again.rowCount(), 1);
}

TEST_F(SearchIndexTest, AFileThatCannotBeOpenedMakesEveryOperationANoOp)
{
    const QString blocked = m_dir.filePath(QStringLiteral("folder"));
    // A path cannot lead through a plain file, so neither the folder nor the database can be
    // created there. The temporary QFile creates the file and closes it at once.
    QFile(blocked).open(QIODevice::WriteOnly); // a file where the database's folder would be
    SearchIndex index(blocked + QStringLiteral("/search.sqlite"));
    EXPECT_FALSE(index.isOpen());
    index.reconcile({ { "/home/a/x.jpg", "/home/a", 1, 1 } }, {});
    index.upsertFiles({ { "/home/a/x.jpg", "/home/a", 1, 1 } });
    index.setVolumeAvailable(false, QStringLiteral("/media/u/X"));
    // Reads on an index that is not open give empty answers: no rows here and no image below.
    EXPECT_EQ(index.rowCount(), 0);
    EXPECT_FALSE(index.indexedImage(QStringLiteral("/home/a/x.jpg")));
}

TEST_F(SearchIndexTest, ReconcilingKeepsTheRowsOfUnpluggedDisks)
{
    // The quote in the name would end a string early if the mount point were pasted into SQL.
    const QString quoted = QStringLiteral("/media/u/Bob's Disk");
    SearchIndex index(databasePath());
    // The second argument names the connected disks. All four are connected here, and files under
    // /home belong to no mount point.
    index.reconcile({ { "/home/a/keep.jpg", "/home/a", 1, 10 }, { "/home/a/gone.jpg", "/home/a", 1, 10 },
                        { "/media/u/X/away.jpg", "/media/u/X", 1, 10 }, { "/media/u/Y/gone.jpg", "/media/u/Y", 1, 10 },
                        { quoted + "/gone.jpg", quoted, 1, 10 }, { "/media/u/Z/gone.jpg", "/media/u/Z", 1, 10 } },
        { QStringLiteral("/media/u/X"), QStringLiteral("/media/u/Y"), quoted, QStringLiteral("/media/u/Z") });
    ASSERT_EQ(index.rowCount(), 6);

    // X is unplugged: its file is missing from the catalog but kept, unavailable; the files that
    // left connected disks (one with a quote in its name) and the system disk go.
    index.reconcile({ { "/home/a/keep.jpg", "/home/a", 1, 10 } },
        { QStringLiteral("/media/u/Y"), quoted, QStringLiteral("' OR '1'='1") });
    // Listed again, so it stays. The other files are missing from the list, and what happens to
    // them depends on their disk.
    EXPECT_TRUE(index.indexedImage(QStringLiteral("/home/a/keep.jpg")));
    EXPECT_FALSE(index.indexedImage(QStringLiteral("/home/a/gone.jpg")));
    EXPECT_FALSE(index.indexedImage(QStringLiteral("/media/u/Y/gone.jpg")));
    EXPECT_FALSE(index.indexedImage(quoted + QStringLiteral("/gone.jpg")));
    // Disk X is not among the connected ones, so the missing file may simply be out of reach. The
    // row stays, with all that was learnt about it, and is only marked unavailable.
    const auto away = index.indexedImage(QStringLiteral("/media/u/X/away.jpg"));
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->available);
    // The odd entry in the list is plain text that equals no mount point. Read as SQL it would
    // hold for each row, and Z's row would be deleted.
    const auto z = index.indexedImage(QStringLiteral("/media/u/Z/gone.jpg"));
    ASSERT_TRUE(z) << "a disk not named among the connected ones is not emptied";
    EXPECT_FALSE(z->available);

    // Back, and listed again: available.
    index.setVolumeAvailable(true, QStringLiteral("/media/u/X"));
    EXPECT_TRUE(index.indexedImage(QStringLiteral("/media/u/X/away.jpg"))->available);
    // An empty mount point stands for the system disk, so the call changes nothing.
    index.setVolumeAvailable(false, QString()); // the system disk is never switched
    EXPECT_TRUE(index.indexedImage(QStringLiteral("/home/a/keep.jpg"))->available);
}

TEST_F(SearchIndexTest, AChangedFileLosesItsPassesAndAnUnknownSizeNeverReplacesAKnownOne)
{
    SearchIndex index(databasePath());
    // Both files start with the same time and size, so the differences below come from the later
    // listing alone.
    index.reconcile({ { "/home/a/same.jpg", "/home/a", 100, 10 }, { "/home/a/changed.jpg", "/home/a", 100, 10 } }, {});
    {
        RawDatabase raw(databasePath());
        // Stages 7 marks each pass as done, which gives the reset something to undo.
        raw.execute("UPDATE images SET stages = 7, vision_text = 'dog', error = 'x'");
        raw.execute("INSERT INTO tags (image_id, label) SELECT id, 'dog' FROM images");
    }
    // A browsed folder: same time keeps the passes, another time resets them and drops the
    // analysis; a size of 0 keeps the stored size; the root of an existing row stays.
    index.upsertFiles({ { "/home/a/same.jpg", "/home/a/sub", 100, 0 }, { "/home/a/changed.jpg", "/home/a", 200, 20 } });
    const auto same = index.indexedImage(QStringLiteral("/home/a/same.jpg"));
    const auto changed = index.indexedImage(QStringLiteral("/home/a/changed.jpg"));
    // Both rows are dereferenced below, so the test stops here if either is missing.
    ASSERT_TRUE(same && changed);
    // The time is still 100, so the passes stand. The listed size 0 means unknown and leaves the
    // stored 10, and the folder being browsed does not become the root.
    EXPECT_EQ(same->stages, 7);
    EXPECT_EQ(same->fileSize, 10);
    EXPECT_EQ(same->rootPath, QStringLiteral("/home/a"));
    // The time went from 100 to 200, so the content may differ and the passes must run again.
    EXPECT_EQ(changed->stages, 0);
    EXPECT_EQ(changed->fileSize, 20);
    EXPECT_EQ(changed->fileMTime, 200);
    RawDatabase raw(databasePath());
    // Two tags were inserted; the one of the changed file is gone.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM tags"), 1);
    // Just one row has lost its words and its error, the changed one.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM images WHERE vision_text = '' AND error IS NULL"), 1);
    // The catalog sets the root of an existing row.
    index.reconcile({ { "/home/a/same.jpg", "/home", 100, 0 }, { "/home/a/changed.jpg", "/home", 200, 0 } }, {});
    EXPECT_EQ(index.indexedImage(QStringLiteral("/home/a/same.jpg"))->rootPath, QStringLiteral("/home"));
    // A new root alone is no change of content, so the passes stay.
    EXPECT_EQ(index.indexedImage(QStringLiteral("/home/a/same.jpg"))->stages, 7);
}

} // namespace
} // namespace fq

namespace fq {
namespace {

TEST_F(SearchIndexTest, ACheckpointLeavesNothingInTheWriteAheadLog)
{
    // The index stays open for the whole test: closing the last connection would make SQLite empty
    // the log by itself.
    SearchIndex index(databasePath());
    QList<SearchFileStub> files;
    for (int i = 0; i < 200; ++i)
        files.append({ QStringLiteral("/p/%1.jpg").arg(i), "/p", 1, 1 });
    index.upsertFiles(files);
    const QFileInfo wal(databasePath() + QStringLiteral("-wal"));
    // Without this check the test could pass with a log that was never written to.
    ASSERT_GT(QFileInfo(wal.filePath()).size(), 0) << "the writes went to the log";
    index.checkpoint();
    // A new QFileInfo is made because an existing one may answer with a size it has cached. Size 0
    // means the log was truncated, not merely marked for reuse.
    EXPECT_EQ(QFileInfo(wal.filePath()).size(), 0);
    // The rows have moved to the main file and are all still readable.
    EXPECT_EQ(index.rowCount(), 200);
}

// Adds a look into the full-text table by a connection of its own, so the tests see what the
// triggers wrote and not what a search makes of it.
class SearchIndexSchemaTest : public SearchIndexTest
{
protected:
    // Whole-word full-text hits of a word, read behind the index's back.
    qint64 ftsHits(const char *word)
    {
        RawDatabase raw(databasePath());
        return raw.integer(QByteArray("SELECT COUNT(*) FROM fts WHERE fts MATCH '").append(word).append("'").constData());
    }
};

TEST_F(SearchIndexSchemaTest, EveryEarlierFileOpensIntoTheCurrentSchema)
{
    // The order matters: the checks after the loop use the file left by the last case, whose two
    // rows were written before any full-text table existed.
    const struct {
        const char *name;
        const char *setUp; // statements on the file before the index opens it
        qint64 rowsAfter;
    } cases[] = {
        { "new file", "", 0 },
        { "version 1", "CREATE TABLE images (id INTEGER PRIMARY KEY, path TEXT); "
                       "INSERT INTO images (path) VALUES ('/old/row.jpg'); PRAGMA user_version=1;", 0 },
        // Version 2 as written before the full-text tables and the device column: rows kept.
        { "version 2 without fts and vision_device",
            "CREATE TABLE images (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, root_path TEXT NOT NULL DEFAULT '', "
            "mount_point TEXT NOT NULL DEFAULT '', available INTEGER NOT NULL DEFAULT 1, name TEXT NOT NULL DEFAULT '', "
            "stem TEXT NOT NULL DEFAULT '', ext TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '', "
            "file_mtime REAL NOT NULL DEFAULT 0, file_size INTEGER NOT NULL DEFAULT 0, sidecar_mtime REAL NOT NULL DEFAULT 0, "
            "capture_date REAL, year INTEGER, month INTEGER, hour INTEGER, camera_make TEXT, camera_model TEXT, lens TEXT, "
            "iso INTEGER, aperture REAL, shutter TEXT, focal_mm REAL, width INTEGER NOT NULL DEFAULT 0, "
            "height INTEGER NOT NULL DEFAULT 0, orientation INTEGER NOT NULL DEFAULT 1, rating INTEGER NOT NULL DEFAULT 0, "
            "label TEXT, keywords_text TEXT NOT NULL DEFAULT '', vision_text TEXT NOT NULL DEFAULT '', "
            "ocr_text TEXT NOT NULL DEFAULT '', feature_print BLOB, face_count INTEGER NOT NULL DEFAULT 0, "
            "vision_version INTEGER NOT NULL DEFAULT 0, vision_at REAL NOT NULL DEFAULT 0, vision_error TEXT, "
            "stages INTEGER NOT NULL DEFAULT 0, indexed_at REAL NOT NULL DEFAULT 0, error TEXT); "
            "CREATE TABLE tags (image_id INTEGER NOT NULL, label TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0, "
            "source TEXT NOT NULL DEFAULT 'vision', PRIMARY KEY (image_id, label, source)) WITHOUT ROWID; "
            "INSERT INTO images (path, name, stem, keywords_text) VALUES ('/p/sunset.jpg', 'sunset.jpg', 'sunset', 'beach'); "
            "INSERT INTO images (path, name, stem, keywords_text) VALUES ('/p/IMG20240101.jpg', 'IMG20240101.jpg', "
            "'IMG20240101', ''); "
            "INSERT INTO tags (image_id, label) VALUES (1, 'dog'); PRAGMA user_version=2;",
            2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(databasePath());
        // The log and the shared-memory file go with the database. A log left by the previous case
        // does not belong to the next file.
        QFile::remove(databasePath() + "-wal");
        QFile::remove(databasePath() + "-shm");
        // For the new file nothing is opened beforehand, so the index has to create it.
        if (*c.setUp) {
            RawDatabase before(databasePath());
            before.execute(c.setUp);
        }
        {
            SearchIndex index(databasePath());
            ASSERT_TRUE(index.isOpen());
            EXPECT_TRUE(index.ftsAvailable());
            EXPECT_EQ(index.rowCount(), c.rowsAfter);
        }
        RawDatabase after(databasePath());
        EXPECT_EQ(after.integer("PRAGMA user_version"), 2);
        // The column was added at the end of the table, and a file built anew must have it in the
        // same place.
        EXPECT_EQ(after.text("SELECT name FROM pragma_table_info('tags') ORDER BY cid DESC LIMIT 1"), "exported_at");
        EXPECT_EQ(after.integer("SELECT COUNT(*) FROM pragma_table_info('images') WHERE name = 'vision_device'"), 1);
        // Four triggers exist with full-text search; without it there is one, as the last test
        // shows.
        EXPECT_EQ(after.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 4);
        EXPECT_EQ(after.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'images_au' AND sql LIKE '%WHEN old.name%'"), 1)
            << "the full-text entries change only with their columns";
        EXPECT_EQ(after.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('fts', 'fts_stem')"), 2);
        // With rank 1, FTS5 also compares its entries with an external content table, and it
        // raises an error if they differ.
        after.execute("INSERT INTO fts(fts, rank) VALUES('integrity-check', 1)");
    }
    // The last file's rows, there before the full-text tables, are found through them, and
    // editing them keeps the full-text index sound.
    EXPECT_EQ(ftsHits("beach"), 1);
    {
        SearchIndex index(databasePath());
        SearchQuery query;
        query.terms = { QStringLiteral("2024") };
        // "2024" stands inside IMG20240101, so this checks that the trigram table was filled with
        // the older rows as well.
        EXPECT_EQ(index.search(query, 10).size(), 1);
        EXPECT_EQ(index.lastBranch(), "stem");
        index.renamePath(QStringLiteral("/p/sunset.jpg"), QStringLiteral("/p/dusk.jpg"));
    }
    // The rename changes an indexed column: the old name's entry must go and the new one's must
    // appear.
    EXPECT_EQ(ftsHits("sunset"), 0);
    EXPECT_EQ(ftsHits("dusk"), 1);
    RawDatabase raw(databasePath());
    raw.execute("INSERT INTO fts(fts, rank) VALUES('integrity-check', 1)");
    raw.execute("INSERT INTO fts_stem(fts_stem, rank) VALUES('integrity-check', 1)");
    // Opening again neither rebuilds nor adds anything.
    const qint64 triggers = raw.integer("SELECT COUNT(*) FROM sqlite_master");
    SearchIndex again(databasePath());
    // The count covers all objects in the schema, tables and indexes as well as triggers.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master"), triggers);
}

TEST_F(SearchIndexSchemaTest, DeletingARowTakesItsTagsAndFullTextEntriesAlong)
{
    SearchIndex index(databasePath());
    index.reconcile({ { "/home/a/gone.jpg", "/home/a", 1, 1 }, { "/home/a/kept.jpg", "/home/a", 1, 1 } }, {});
    // Stays open beside the index, so each check sees what the index has just committed.
    RawDatabase raw(databasePath());
    raw.execute("UPDATE images SET stages = 1");
    raw.execute("INSERT INTO tags (image_id, label) SELECT id, 'dog' FROM images");
    EXPECT_EQ(ftsHits("gone"), 1);
    // gone.jpg is no longer listed and lies on no removable disk, so its row is deleted.
    index.reconcile({ { "/home/a/kept.jpg", "/home/a", 1, 1 } }, {});
    // Of the two tags, that of kept.jpg remains.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM tags"), 1);
    EXPECT_EQ(ftsHits("gone"), 0);
    EXPECT_EQ(ftsHits("kept"), 1);
    raw.execute("INSERT INTO fts(fts, rank) VALUES('integrity-check', 1)");
    // Unchanged again, then a column of the full-text index edited: the entries follow.
    index.reconcile({ { "/home/a/kept.jpg", "/home/a", 1, 1 } }, {});
    raw.execute("UPDATE images SET keywords_text = 'lighthouse', ocr_text = 'harbour' WHERE name = 'kept.jpg'");
    EXPECT_EQ(ftsHits("lighthouse"), 1);
    EXPECT_EQ(ftsHits("harbour"), 1);
    // The name was not edited, yet its word must still be found after the row's entries were
    // replaced.
    EXPECT_EQ(ftsHits("kept"), 1);
    raw.execute("INSERT INTO fts(fts, rank) VALUES('integrity-check', 1)");
    // The table of name trigrams is kept by the triggers too, so it gets the same check.
    raw.execute("INSERT INTO fts_stem(fts_stem, rank) VALUES('integrity-check', 1)");
}

TEST_F(SearchIndexSchemaTest, WithoutFullTextSearchWordsAreMatchedPlainly)
{
    // The flag turns full-text search off, as if SQLite had been built without it.
    SearchIndex index(databasePath(), /*fullTextSearch=*/false);
    EXPECT_FALSE(index.ftsAvailable());
    index.reconcile({ { "/home/a/sunset.jpg", "/home/a", 1, 1 }, { "/home/a/other.jpg", "/home/a", 1, 1 } }, {});
    SearchQuery query;
    // The letters stand inside "sunset" and begin no word, so plain matching has to look within
    // words.
    query.terms = { QStringLiteral("unse") };
    const QList<SearchHit> hits = index.search(query, 10);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].path, "/home/a/sunset.jpg");
    // The branch name tells this case apart from a search that came to plain matching after the
    // full-text tables found nothing.
    EXPECT_EQ(index.lastBranch(), "like (no fts)");
    RawDatabase raw(databasePath());
    // The triggers that feed the full-text tables must not exist here, since they would write to
    // tables that were not created.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 1);
    // Resetting has to work without the full-text tables too.
    index.resetAll();
    EXPECT_EQ(index.rowCount(), 0);
}

} // namespace
} // namespace fq
