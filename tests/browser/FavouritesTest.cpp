// Favourites: adding, inserting, removing, their stored form, and disks that come and go.
#include "BrowserTestSupport.h"

#include "platform/volumes/VolumeMonitor.h"
#include "platform/volumes/Volumes.h"
#include "utils/TWSecurityScope.h"

namespace fq {
namespace {

using test::writeFile;

// Drives a folder manager through its list of favourites and checks what comes out in memory, in
// the stored defaults and in the calls made through BrowserHooks. Every test starts from the
// folders a to d and photo.jpg that SetUp makes. Tests about restoring change the stored list or
// the disk and then call reload, so that a fresh manager has to read what the last one left. Disks
// are played by paths under /media that the tests do not create, which is why favourites on them
// count as unavailable.
const QString kFavouriteDisk = QStringLiteral("/media/fq-test-user/Unplugged");

class FavouritesTest : public test::BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        for (const char *name : { "a", "b", "c", "d" })
            QDir().mkpath(path(name));
        writeFile(path("photo.jpg"));
    }
    QVariantList stored() const { return m_defaults->value(FolderManager::userDefaultsKey).toList(); }
    void reload()
    {
        // The old manager has to go first. The call after it is made for its side effect alone: it
        // builds the new manager, so the stored list is read here and not at some later check.
        m_manager.reset();
        manager();
    }
};

TEST_F(FavouritesTest, AddingOpensTheFirstAndIgnoresExactDuplicates)
{
    manager().addMappedFolder(path("a"));
    EXPECT_EQ(manager().currentDirectory(), path("a"));
    // The first favourite was opened because no folder was open yet. The second finds one open and
    // leaves it alone.
    manager().addMappedFolder(path("b"));
    EXPECT_EQ(manager().currentDirectory(), path("a"));
    const QVariantList before = stored();
    manager().addMappedFolder(path("a"));
    EXPECT_EQ(manager().folders().size(), 2);
    // A trailing slash is another favourite, though the folder already is one.
    EXPECT_TRUE(manager().isMappedFolder(path("a") + "/"));
    manager().addMappedFolder(path("a") + "/");
    EXPECT_EQ(manager().folders().size(), 3);
    // The open folder is a, which is already in the list, so nothing is added and the answer is
    // false.
    EXPECT_FALSE(manager().addCurrentFolderToFavorites());
    settle();
}

TEST_F(FavouritesTest, InsertClampsRemoveKeepsTheOpenFolder)
{
    for (const char *name : { "a", "b", "c", "d" })
        manager().addMappedFolder(path(name));
    // A negative index is clamped to 0, so the photo lands in front of a.
    manager().insertMappedFolder(path("photo.jpg"), -3);
    EXPECT_EQ(manager().folders().first().url, path("photo.jpg"));
    EXPECT_TRUE(manager().folders().first().isPhoto);
    // The list holds five entries by now, so 99 lies past the end and is clamped to an append.
    manager().insertMappedFolder(kFavouriteDisk + "/Photos", 99);
    EXPECT_EQ(manager().folders().last().url, kFavouriteDisk + "/Photos");
    EXPECT_FALSE(manager().folders().last().isAvailable);

    QStringList removed;
    BrowserHooks::removeFavoritePreview.set([&removed](const QString &url) { removed.append(url); });
    // The list holds this folder without the slash. Removal still finds it, and the preview hook
    // is given the stored spelling, not the one passed in.
    EXPECT_TRUE(manager().removeMappedFolderForURL(path("a") + "/"));
    EXPECT_EQ(manager().currentDirectory(), path("a"));
    EXPECT_EQ(removed, QStringList({ path("a") }));
    const QVariantList before = stored();
    // An unknown URL answers false and leaves the stored list as it was.
    EXPECT_FALSE(manager().removeMappedFolderForURL(path("zzz")));
    EXPECT_EQ(stored(), before);
    settle();
}

TEST_F(FavouritesTest, StoredWithPathAndBookmarkAndReadBack)
{
    for (const char *name : { "a", "b", "photo.jpg" })
        manager().addMappedFolder(path(name));
    // The order of adding fixes the indexes used below: the disk's favourite is entry 3, and c,
    // which is deleted later, comes last.
    manager().addMappedFolder(kFavouriteDisk + "/Photos");
    manager().addMappedFolder(path("c"));
    settle();
    const QVariantList entries = stored();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].toMap().value("path").toString(), path("a"));
    EXPECT_TRUE(entries[0].toMap().contains("bookmark"));
    // Nothing exists at that path to make a bookmark from, so the entry holds its path without
    // one.
    EXPECT_FALSE(entries[3].toMap().contains("bookmark"));

    QDir(path("c")).removeRecursively();
    reload();
    // The unplugged disk's favourite is kept, unavailable; the deleted internal folder is dropped.
    QStringList urls = manager().mappedFolderURLs();
    EXPECT_EQ(urls, QStringList({ path("a"), path("b"), path("photo.jpg"), kFavouriteDisk + "/Photos" }));
    EXPECT_FALSE(manager().folders()[3].isAvailable);
    EXPECT_TRUE(manager().folders()[2].isPhoto);
    // A save of a favourite whose bookmark cannot be made keeps the one stored before.
    QVariantList kept = stored();
    // The list hands out copies of its maps, so the entry is taken out, changed, put back and
    // stored again as a whole.
    QVariantMap disk = kept[3].toMap();
    disk.insert("bookmark", QByteArray("earlier"));
    kept[3] = disk;
    m_defaults->setValue(FolderManager::userDefaultsKey, kept);
    // The disk is still absent here, so no new bookmark can replace the bytes written above. They
    // are only compared, so they need not form a real bookmark.
    manager().saveMappedFolders();
    EXPECT_EQ(stored()[3].toMap().value("bookmark").toByteArray(), QByteArray("earlier"));
}

TEST_F(FavouritesTest, StaleBookmarksAreRenewedAndOtherShapesIgnored)
{
    manager().addMappedFolder(path("a"));
    settle();
    const QByteArray before = stored()[0].toMap().value("bookmark").toByteArray();
    // The folder is replaced by another one of the same name (made first, so it has another
    // inode).
    QDir().mkpath(path("spare"));
    QDir(path("a")).removeRecursively();
    ASSERT_TRUE(QDir().rename(path("spare"), path("a")));
    reload();
    EXPECT_EQ(manager().mappedFolderURLs(), QStringList({ path("a") }));
    // The path is unchanged but the stored bytes differ, so loading the list also wrote the
    // renewed bookmark back.
    EXPECT_NE(stored()[0].toMap().value("bookmark").toByteArray(), before);

    m_defaults->setValue(FolderManager::userDefaultsKey, QString("not a list"));
    reload();
    EXPECT_TRUE(manager().folders().isEmpty());
    // The earlier form: bare bookmarks.
    m_defaults->setValue(FolderManager::userDefaultsKey,
        QVariantList { *TWSecurityScope::makeBookmark(path("b")),
            *TWSecurityScope::makeBookmark(path("c")) });
    // These entries carry no path of their own, so both paths have to be recovered from the
    // bookmarks.
    reload();
    EXPECT_EQ(manager().mappedFolderURLs(), QStringList({ path("b"), path("c") }));
}

TEST_F(FavouritesTest, ADiskBackUnderAnotherNameMovesItsFavourites)
{
    const QString oldMount = QStringLiteral("/media/fq-test-user/Old");
    const QString newMount = QStringLiteral("/media/fq-test-user/New");
    manager().addMappedFolder(path("a"));
    manager().addMappedFolder(oldMount + "/Trips/2024");
    const QUuid before = manager().folders()[1].id;
    // The hook stands for the record of known disks: whatever mount it is asked about, it answers
    // that the disk was last seen at oldMount.
    BrowserHooks::volumeDidMount.set([oldMount](const QString &) { return std::optional(oldMount); });
    QStringList previews;
    BrowserHooks::refreshFavoritePreview.set(
        [&previews](const QString &url, bool) { previews.append(url); });
    manager().volumeDidMount(newMount);
    // Only the mount prefix is exchanged: Old/Trips/2024 becomes New/Trips/2024. The moved entry
    // also gets a new id, so an id taken before the move no longer finds it.
    EXPECT_EQ(manager().folders()[1].url, newMount + "/Trips/2024");
    EXPECT_NE(manager().folders()[1].id, before);
    // One refresh, for the moved favourite; a lies outside the old mount and is left out.
    EXPECT_EQ(previews, QStringList({ newMount + "/Trips/2024" }));
    EXPECT_EQ(stored()[1].toMap().value("path").toString(), newMount + "/Trips/2024");
    manager().volumeDidMount(std::nullopt);
    settle();
}

TEST_F(FavouritesTest, UnpluggingTheOpenFolderShowsTheShadowOrNothing)
{
    writeFile(path("a/1.jpg"));
    manager().navigateTo(path("a"));
    settle();
    QList<std::pair<QString, bool>> marks;
    BrowserHooks::setVolumeAvailability.set(
        [&marks](const QString &mount, bool available) { marks.append({ mount, available }); });
    // A disk that holds neither a favourite nor the open folder.
    manager().volumeDidUnmount(kFavouriteDisk);
    // The mount is still reported as gone, although it touches nothing in the list; the open
    // folder and its single image stay.
    EXPECT_EQ(marks.size(), 1);
    EXPECT_TRUE(manager().currentDirectoryIsAvailable());
    EXPECT_EQ(manager().currentItems().size(), 1);
}

TEST_F(FavouritesTest, TheMountTableReachesTheModelOnTheMainQueue)
{
    // The fake table says the disk is mounted, then that it is gone.
    const QByteArray root = "22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n";
    const QByteArray disk = "40 22 8:17 / " + kFavouriteDisk.toUtf8() + " rw shared:2 - vfat /dev/sdb1 rw\n";
    volumes::setMountInfoForTesting(root + disk);
    // The reset follows the table with the disk in it, so that the monitor starts out knowing the
    // disk. Its removal below is then a change to report.
    volumes::VolumeMonitor::shared().resetForTesting();
    manager().addMappedFolder(kFavouriteDisk + "/Photos");
    QList<std::pair<QString, bool>> marks;
    BrowserHooks::setVolumeAvailability.set(
        [&marks](const QString &mount, bool available) { marks.append({ mount, available }); });
    volumes::setMountInfoForTesting(root);
    volumes::VolumeMonitor::shared().checkNow();
    // The report arrives through the main queue, so the queue must be pumped before the marks can
    // be read.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return !marks.isEmpty(); }));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0], std::make_pair(kFavouriteDisk, false));
    // Unplugged, the favourite stays and is unavailable.
    ASSERT_EQ(manager().folders().size(), 1);
    EXPECT_FALSE(manager().folders()[0].isAvailable);
    EXPECT_FALSE(manager().currentDirectoryIsAvailable());
    // The fake table and the shared monitor outlive this test, so both are put back for the tests
    // that follow.
    volumes::setMountInfoForTesting(std::nullopt);
    volumes::VolumeMonitor::shared().resetForTesting();
}

} // namespace
} // namespace fq
