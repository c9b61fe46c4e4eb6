// The catalog of all favourites: its database, the walk over nested and offline favourites, and
// the restore at launch.
#include "browser/CatalogStore.h"

#include "BrowserTestSupport.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <sqlite3.h>

namespace fq {
namespace {

using test::writeFile;

// Nothing creates this mount path, so a favourite below it counts as offline and its images can
// come only from stored rows.
const QString kDisk = QStringLiteral("/media/fq-test-user/Unplugged");

TEST(CatalogStore, RoundTripRootsKeyAndDamagedRows)
{
    QTemporaryDir home;
    // The folder "sub" does not exist yet; opening the store has to create it.
    const QString db = home.filePath("sub/catalog.sqlite");
    {
        CatalogStore store(db);
        ASSERT_TRUE(store.isOpen());
        // A key that was never saved gives nullopt, while a key saved with no images gives an
        // empty list further down. Callers can thus tell "nothing stored" from "stored, but
        // empty".
        EXPECT_EQ(store.load("k"), std::nullopt);
        // The quotes in the second path would break an SQL statement pasted together from text;
        // the size of 2 shows that both rows came through.
        store.save("k", { { "/a.jpg", 12.5, "JPEG image" }, { "/b's \"odd\".png", 1, "PNG image" } });
        const auto loaded = store.load("k");
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->size(), 2);
        EXPECT_EQ(store.load("other"), std::nullopt);
        // Saving replaces what was stored: the two rows from before are gone afterwards, not added
        // to.
        store.save("k", {});
        const auto empty = store.load("k");
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->isEmpty());
    }
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &raw), SQLITE_OK);
    // Written past the store, since this stands for a damaged row. The key "k" is still stored
    // from the empty save above, so loading it finds both inserted rows, drops the one without a
    // path and returns only /ok.jpg.
    sqlite3_exec(raw, "INSERT INTO files (path, mtime, bucket) VALUES (NULL, 1, 'JPEG image')",
        nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "INSERT INTO files (path, mtime, bucket) VALUES ('/ok.jpg', 2, 'JPEG image')",
        nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    CatalogStore store(db);
    const auto loaded = store.load("k");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1);
    EXPECT_EQ(loaded->first().path, "/ok.jpg");
    EXPECT_EQ(loaded->first().mtime, 2.0);

    // A plain file where a folder is needed makes the database impossible to open. The store then
    // reports itself closed, loads nullopt and lets a save pass without effect.
    writeFile(home.filePath("file"));
    CatalogStore unopenable(home.filePath("file/catalog.sqlite"));
    EXPECT_FALSE(unopenable.isOpen());
    EXPECT_EQ(unopenable.load("k"), std::nullopt);
    unopenable.save("k", {});
}

// Gives each test its own application folder, so that the catalog database starts out absent and
// is not shared between tests.
class CatalogTest : public test::BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        // Has to come before the first manager() call, which is what builds the FolderManager and
        // with it the use of the database under this root.
        AppPaths::setRootForTesting(m_home.filePath("app"));
    }
    void TearDown() override
    {
        // The base class destroys the manager first, while the root still points to this test's
        // folder; only then does the root go back to the common test home.
        BrowserFixture::TearDown();
        AppPaths::setRootForTesting(test::testHomePath());
    }
    void waitForCatalog(qsizetype images)
    {
        // Returns at once if the count already matches, so wait for a number that differs from the
        // one before the change.
        ASSERT_TRUE(test::pumpMainQueueUntil(
            [&] { return manager().catalogAllImages().size() == images; }))
            << manager().catalogAllImages().size();
    }
};

TEST_F(CatalogTest, NestedFavouritesListAFileOnceAndRowsKeepTheirSelection)
{
    // Four of these eight files count: 1.jpg, 2.JPG (the suffix's case does not matter), 3.png and
    // single.cr3. The hidden folder, the .app package and the text files are left out. Listing a/b
    // twice, as part of a and as a favourite itself, would give six.
    writeFile(path("a/1.jpg"));
    writeFile(path("a/b/2.JPG"));
    writeFile(path("a/b/3.png"));
    writeFile(path("a/.hidden/4.jpg"));
    writeFile(path("a/pkg.app/5.jpg"));
    writeFile(path("a/notes.txt"));
    writeFile(path("single.cr3"));
    writeFile(path("single.txt"));
    QList<ImageFile> reconciled;
    BrowserHooks::reconcileCatalog.set(
        [&reconciled](const QList<ImageFile> &images, const QStringList &) { reconciled = images; });
    manager().addMappedFolder(path("a"));
    manager().addMappedFolder(path("a/b"));
    manager().addMappedFolder(path("single.cr3"));
    manager().addMappedFolder(path("single.txt"));
    waitForCatalog(4);
    QStringList names;
    for (const ImageFile &image : manager().catalogAllImages())
        names.append(image.name());
    EXPECT_EQ(names, QStringList({ "1.jpg", "2.JPG", "3.png", "single.cr3" }));
    // One row per type: CR3 with one image, JPEG with 1.jpg and 2.JPG, PNG with 3.png.
    ASSERT_EQ(manager().catalogTypes().size(), 3);
    EXPECT_EQ(manager().catalogTypes()[0].name, "CR3 image");
    EXPECT_EQ(manager().catalogTypes()[1].count, 2);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return reconciled.size() == 4; }));

    // A selected row survives a rebuild; the grid then shows only those catalog images.
    QList<FileTypeFilter> rows = manager().catalogTypes();
    // Index 2 is the PNG row, so the grid should end with 3.png and the new 6.png.
    rows[2].isSelected = true;
    manager().setCatalogTypes(rows);
    writeFile(path("a/6.png"));
    // Forced, because an unforced rebuild this soon after the last one would not walk and 6.png
    // would stay unseen.
    manager().rebuildCatalog(/*force=*/true);
    waitForCatalog(5);
    EXPECT_TRUE(manager().catalogTypes()[2].isSelected);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        return manager().filteredItems().size() == 2 && !manager().isFilteringInProgress();
    }));
}

TEST_F(CatalogTest, RestoredAtLaunchAndOfflineFavouritesServedFromTheStore)
{
    writeFile(path("a/1.jpg"));
    manager().addMappedFolder(path("a"));
    manager().addMappedFolder(kDisk + "/Photos");
    settle();
    // The empty block waits for the work queued before it, so a walk still running cannot
    // overwrite the rows stored below.
    manager().catalogQueue().sync([] { });
    // The stored rows of the unplugged disk, as a walk made while it was mounted left them.
    const QString key = path("a") + "|" + kDisk + "/Photos";
    {
        CatalogStore store(AppPaths::applicationSupport() + "/catalog.sqlite");
        // The key is the favourites' paths in the order they were added, joined by "|"; with
        // another key the manager would not find these rows. x.jpg and y.jpg are kept because both
        // lie on the unplugged disk, even though y.jpg is outside the favourite. z.jpg lies
        // elsewhere and is dropped. With 1.jpg from the walk that makes three.
        store.save(key, { { kDisk + "/Photos/x.jpg", 3, "JPEG image" },
                            { kDisk + "/Other/y.jpg", 3, "JPEG image" },
                            { "/elsewhere/z.jpg", 3, "JPEG image" } });
    }
    manager().rebuildCatalog(/*force=*/true);
    waitForCatalog(3);
    QStringList names;
    for (const ImageFile &image : manager().catalogAllImages())
        names.append(image.name());
    EXPECT_EQ(names, QStringList({ "1.jpg", "x.jpg", "y.jpg" }));
    // An unforced rebuild with the same favourites soon after does not walk.
    manager().rebuildCatalog(/*force=*/false);
    manager().catalogQueue().sync([] { });
    // A new manager over the same preferences and database stands for the next launch.
    m_manager.reset();
    manager();
    waitForCatalog(3);
}

// The open folder of a favourite goes from disk (deleted, or a shared copy taken away): the catalog
// rows count none of its photos at once, not at the catalog's next due walk.
TEST_F(CatalogTest, AnOpenFolderThatGoesLeavesTheCatalogAtOnce)
{
    writeFile(path("fav/keep.jpg"));
    writeFile(path("fav/Trip/1.jpg"));
    writeFile(path("fav/Trip/2.png"));
    manager().addMappedFolder(path("fav"));
    waitForCatalog(3);
    // The folder must be open and listed with both photos before it is deleted, or the empty list
    // awaited later would prove nothing.
    manager().navigateTo(path("fav/Trip"));
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return !manager().isScanning() && manager().currentItems().size() == 2; }));

    ASSERT_TRUE(QDir(path("fav/Trip")).removeRecursively());
    // The folder's watch sees it go; its rescan lists nothing.
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return !manager().isScanning() && manager().currentItems().isEmpty(); }));
    // No rebuild is requested here: the fall from three images to one has to follow from the
    // rescan alone. The PNG row disappears with 2.png, its only image.
    waitForCatalog(1);
    ASSERT_EQ(manager().catalogTypes().size(), 1);
    EXPECT_EQ(manager().catalogTypes()[0].name, "JPEG image");
    EXPECT_EQ(manager().catalogTypes()[0].count, 1);
}

} // namespace
} // namespace fq
