// The search database: the version rule, the facets of a path, and how the catalog, a browsed
// folder and a disk's availability change the rows.
#include "search/SearchIndex.h"

#include "platform/volumes/Volumes.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace fq {
namespace {

// A second connection to the file, for what this version of the index does not write itself.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path) { sqlite3_open(QFile::encodeName(path).constData(), &m_db); }
    ~RawDatabase() { sqlite3_close(m_db); }
    void execute(const char *sql) { ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    qint64 integer(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        const qint64 value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3 *m_db = nullptr;
};

class SearchIndexTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("search.sqlite")); }

    QTemporaryDir m_dir;
};

TEST_F(SearchIndexTest, FacetsComeFromThePathAlone)
{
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
        RawDatabase old(databasePath());
        old.execute("CREATE TABLE images (id INTEGER PRIMARY KEY, path TEXT)");
        old.execute("INSERT INTO images (path) VALUES ('/old/row.jpg')");
        old.execute("PRAGMA user_version=1");
    }
    {
        SearchIndex index(databasePath());
        ASSERT_TRUE(index.isOpen());
        EXPECT_EQ(index.rowCount(), 0);
        index.upsertFiles({ { "/home/a/x.jpg", "/home/a", 10, 5 } });
    }
    RawDatabase reopened(databasePath());
    EXPECT_EQ(reopened.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(reopened.integer("SELECT COUNT(*) FROM pragma_table_info('tags') WHERE name = 'exported_at'"), 1);
    // A current file keeps its rows.
    SearchIndex again(databasePath());
    EXPECT_EQ(again.rowCount(), 1);
}

TEST_F(SearchIndexTest, AFileThatCannotBeOpenedMakesEveryOperationANoOp)
{
    const QString blocked = m_dir.filePath(QStringLiteral("folder"));
    QFile(blocked).open(QIODevice::WriteOnly); // a file where the database's folder would be
    SearchIndex index(blocked + QStringLiteral("/search.sqlite"));
    EXPECT_FALSE(index.isOpen());
    index.reconcile({ { "/home/a/x.jpg", "/home/a", 1, 1 } }, {});
    index.upsertFiles({ { "/home/a/x.jpg", "/home/a", 1, 1 } });
    index.setVolumeAvailable(false, QStringLiteral("/media/u/X"));
    EXPECT_EQ(index.rowCount(), 0);
    EXPECT_FALSE(index.indexedImage(QStringLiteral("/home/a/x.jpg")));
}

TEST_F(SearchIndexTest, ReconcilingKeepsTheRowsOfUnpluggedDisks)
{
    const QString quoted = QStringLiteral("/media/u/Bob's Disk");
    SearchIndex index(databasePath());
    index.reconcile({ { "/home/a/keep.jpg", "/home/a", 1, 10 }, { "/home/a/gone.jpg", "/home/a", 1, 10 },
                        { "/media/u/X/away.jpg", "/media/u/X", 1, 10 }, { "/media/u/Y/gone.jpg", "/media/u/Y", 1, 10 },
                        { quoted + "/gone.jpg", quoted, 1, 10 }, { "/media/u/Z/gone.jpg", "/media/u/Z", 1, 10 } },
        { QStringLiteral("/media/u/X"), QStringLiteral("/media/u/Y"), quoted, QStringLiteral("/media/u/Z") });
    ASSERT_EQ(index.rowCount(), 6);

    // X is unplugged: its file is missing from the catalog but kept, unavailable; the files that
    // left connected disks (one with a quote in its name) and the system disk go.
    index.reconcile({ { "/home/a/keep.jpg", "/home/a", 1, 10 } },
        { QStringLiteral("/media/u/Y"), quoted, QStringLiteral("' OR '1'='1") });
    EXPECT_TRUE(index.indexedImage(QStringLiteral("/home/a/keep.jpg")));
    EXPECT_FALSE(index.indexedImage(QStringLiteral("/home/a/gone.jpg")));
    EXPECT_FALSE(index.indexedImage(QStringLiteral("/media/u/Y/gone.jpg")));
    EXPECT_FALSE(index.indexedImage(quoted + QStringLiteral("/gone.jpg")));
    const auto away = index.indexedImage(QStringLiteral("/media/u/X/away.jpg"));
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->available);
    const auto z = index.indexedImage(QStringLiteral("/media/u/Z/gone.jpg"));
    ASSERT_TRUE(z) << "a disk not named among the connected ones is not emptied";
    EXPECT_FALSE(z->available);

    // Back, and listed again: available.
    index.setVolumeAvailable(true, QStringLiteral("/media/u/X"));
    EXPECT_TRUE(index.indexedImage(QStringLiteral("/media/u/X/away.jpg"))->available);
    index.setVolumeAvailable(false, QString()); // the system disk is never switched
    EXPECT_TRUE(index.indexedImage(QStringLiteral("/home/a/keep.jpg"))->available);
}

TEST_F(SearchIndexTest, AChangedFileLosesItsPassesAndAnUnknownSizeNeverReplacesAKnownOne)
{
    SearchIndex index(databasePath());
    index.reconcile({ { "/home/a/same.jpg", "/home/a", 100, 10 }, { "/home/a/changed.jpg", "/home/a", 100, 10 } }, {});
    {
        RawDatabase raw(databasePath());
        raw.execute("UPDATE images SET stages = 7, vision_text = 'dog', error = 'x'");
        raw.execute("INSERT INTO tags (image_id, label) SELECT id, 'dog' FROM images");
    }
    // A browsed folder: same time keeps the passes, another time resets them and drops the
    // analysis; a size of 0 keeps the stored size; the root of an existing row stays.
    index.upsertFiles({ { "/home/a/same.jpg", "/home/a/sub", 100, 0 }, { "/home/a/changed.jpg", "/home/a", 200, 20 } });
    const auto same = index.indexedImage(QStringLiteral("/home/a/same.jpg"));
    const auto changed = index.indexedImage(QStringLiteral("/home/a/changed.jpg"));
    ASSERT_TRUE(same && changed);
    EXPECT_EQ(same->stages, 7);
    EXPECT_EQ(same->fileSize, 10);
    EXPECT_EQ(same->rootPath, QStringLiteral("/home/a"));
    EXPECT_EQ(changed->stages, 0);
    EXPECT_EQ(changed->fileSize, 20);
    EXPECT_EQ(changed->fileMTime, 200);
    RawDatabase raw(databasePath());
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM tags"), 1);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM images WHERE vision_text = '' AND error IS NULL"), 1);
    // The catalog sets the root of an existing row.
    index.reconcile({ { "/home/a/same.jpg", "/home", 100, 0 }, { "/home/a/changed.jpg", "/home", 200, 0 } }, {});
    EXPECT_EQ(index.indexedImage(QStringLiteral("/home/a/same.jpg"))->rootPath, QStringLiteral("/home"));
    EXPECT_EQ(index.indexedImage(QStringLiteral("/home/a/same.jpg"))->stages, 7);
}

} // namespace
} // namespace fq
