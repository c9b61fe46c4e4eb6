// Navigation: back, forward and up, the last folder, folders of unplugged disks, a moved folder.
#include "BrowserTestSupport.h"

#include "platform/volumes/Volumes.h"
#include "utils/TWSecurityScope.h"

namespace fq {
namespace {

using test::namesOf;
using test::writeFile;

// A disk path that no test machine mounts.
const QString kNavigationDisk = QStringLiteral("/media/fq-test-user/Unplugged");

// Each test starts with three folders holding one image apiece. The model comes from manager(),
// which supplies a new one after m_manager has been reset; that is how a restart of the program is
// imitated.
class NavigationTest : public test::BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        for (const char *name : { "F1", "F2", "F3" })
            writeFile(path(QString(name) + "/x.jpg"));
    }
};

TEST_F(NavigationTest, BackForwardAndANewNavigation)
{
    // With no history both calls must do nothing, and no folder becomes current.
    manager().goBack();
    manager().goForward();
    EXPECT_EQ(manager().currentDirectory(), std::nullopt);
    for (const char *name : { "F1", "F2", "F3" })
        manager().navigateTo(path(name));
    // The history holds the folders left behind, oldest first. The open folder F3 is not part of
    // it.
    EXPECT_EQ(manager().navigationHistory(), QStringList({ path("F1"), path("F2") }));
    manager().goBack();
    EXPECT_EQ(manager().currentDirectory(), path("F2"));
    // Going back marks the folder just left, so the user can see where they came from.
    EXPECT_EQ(manager().folderToSelect(), path("F3"));
    manager().goForward();
    EXPECT_EQ(manager().currentDirectory(), path("F3"));
    EXPECT_EQ(manager().folderToSelect(), path("F3"));
    manager().goBack();
    // Going back had put F3 on the forward list. A fresh navigation starts a new branch and must
    // empty it, or forward would lead to a folder that no longer follows this one.
    manager().navigateTo(path("F1"));
    EXPECT_TRUE(manager().navigationForward().isEmpty());
    settle();
    // Back and forward do not save the last folder; navigation does.
    EXPECT_EQ(TWSecurityScope::storedBookmark(FolderManager::lastDirectoryKey)->path, path("F1"));
}

TEST_F(NavigationTest, UpSelectsTheFolderLeftAndStopsBelowTheRoot)
{
    manager().goToParentFolder();
    EXPECT_EQ(manager().currentDirectory(), std::nullopt);
    manager().navigateTo(path("F1"));
    EXPECT_TRUE(manager().canGoToParentFolder());
    manager().goToParentFolder();
    EXPECT_EQ(manager().currentDirectory(), m_root.path());
    EXPECT_EQ(manager().folderToSelect(), path("F1"));
    // This folder does not exist and still becomes current. Its parent is the root, where going up
    // is refused, so the next call leaves it open.
    manager().navigateTo(QStringLiteral("/fq-no-such-top-level-folder"));
    EXPECT_FALSE(manager().canGoToParentFolder());
    manager().goToParentFolder();
    EXPECT_EQ(manager().currentDirectory(), QStringLiteral("/fq-no-such-top-level-folder"));
    settle();
}

TEST_F(NavigationTest, AFolderOfAnUnpluggedDiskIsShownFromTheShadowWithoutAScan)
{
    manager().navigateTo(path("F1"));
    settle();
    // No listing is provided for this folder yet, so it opens empty, without a monitor. The stored
    // last folder stays F1, because a folder that cannot be reached does not replace it here.
    manager().navigateTo(kNavigationDisk + "/Photos");
    EXPECT_FALSE(manager().currentDirectoryIsAvailable());
    EXPECT_TRUE(manager().currentItems().isEmpty());
    EXPECT_FALSE(manager().hasDirectoryMonitor());
    EXPECT_EQ(TWSecurityScope::storedBookmark(FolderManager::lastDirectoryKey)->path, path("F1"));

    // The hook answers for this one folder and returns nothing for others, which is how a folder
    // without a stored listing is told apart from an empty one.
    BrowserHooks::offlineListing.set([](const QString &folder) -> std::optional<OfflineListing> {
        if (folder != kNavigationDisk + "/Photos")
            return std::nullopt;
        OfflineListing listing;
        listing.subfolders = { kNavigationDisk + "/Photos/Trip" };
        listing.files = { { kNavigationDisk + "/Photos/b.jpg", QDateTime::fromSecsSinceEpoch(5), true },
            { kNavigationDisk + "/Photos/a.jpg", QDateTime::fromSecsSinceEpoch(6), false } };
        return listing;
    });
    manager().navigateTo(kNavigationDisk + "/Photos");
    // The listing names b.jpg before a.jpg, so this also shows that offline entries are sorted.
    // There is no settle() before the check: the entries must be there when navigateTo returns.
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "Trip", "a.jpg", "b.jpg" }));
    EXPECT_EQ(manager().scanTally(), (ScanTally { 2, 1, 1, 0 }));
    EXPECT_FALSE(manager().isScanning());
    const quint64 scans = manager().scanCounter();
    // Refreshing must not start a scan of a path that is not mounted, so the counter stays where
    // it was.
    manager().refreshCurrentDirectory();
    EXPECT_EQ(manager().scanCounter(), scans);
}

TEST_F(NavigationTest, RestoringTheLastFolder)
{
    TWSecurityScope::storeBookmark(path("F2"), FolderManager::lastDirectoryKey);
    manager().restoreLastDirectory();
    EXPECT_EQ(manager().currentDirectory(), path("F2"));
    manager().navigateTo(path("F3"));
    manager().restoreLastDirectory(); // once per model
    EXPECT_EQ(manager().currentDirectory(), path("F3"));
    settle();
    // Restoring works once for each model, so a new one is needed for the next case. The work of
    // the old one is settled before it goes.
    m_manager.reset();

    // A folder on an unplugged disk is kept and opened offline.
    TWSecurityScope::storeBookmark(kNavigationDisk + "/Photos", FolderManager::lastDirectoryKey);
    manager().restoreLastDirectory();
    EXPECT_EQ(manager().currentDirectory(), kNavigationDisk + "/Photos");
    // The disk may come back, so the bookmark is kept although the folder cannot be opened now.
    EXPECT_EQ(TWSecurityScope::storedBookmark(FolderManager::lastDirectoryKey)->path, kNavigationDisk + "/Photos");
    m_manager.reset();

    // A folder that is gone is forgotten and a default folder opens.
    TWSecurityScope::storeBookmark(path("gone"), FolderManager::lastDirectoryKey);
    manager().restoreLastDirectory();
    // Which default folder opens depends on the machine, so the test just rules out the missing
    // one.
    EXPECT_NE(manager().currentDirectory(), path("gone"));
    EXPECT_NE(TWSecurityScope::storedBookmark(FolderManager::lastDirectoryKey)->path, path("gone"));
    settle();
}

TEST_F(NavigationTest, AMovedOpenFolderIsFollowedWithItsSelection)
{
    writeFile(path("A/x/1.jpg"));
    writeFile(path("A/y/2.jpg"));
    // Ab shares its first letters with A but does not lie inside it. It is here to catch a move
    // that compares bare string prefixes.
    writeFile(path("Ab/3.jpg"));
    manager().navigateTo(path("A"));
    manager().navigateTo(path("A/y"));
    manager().navigateTo(path("Ab"));
    manager().navigateTo(path("A/x"));
    settle();
    m_selection->selectImage(path("A/x/1.jpg"));
    // The folder is renamed on disk first. followMovedOpenFolder adjusts the model's paths to a
    // move that has already happened.
    ASSERT_TRUE(QDir().rename(path("A"), path("B")));
    // The open folder is A/x, which does not lie under Q, so the call reports that nothing was
    // followed.
    EXPECT_FALSE(manager().followMovedOpenFolder(path("Q"), path("R")));
    EXPECT_TRUE(manager().followMovedOpenFolder(path("A"), path("B")));
    EXPECT_EQ(manager().currentDirectory(), path("B/x"));
    // A becomes B and A/y becomes B/y in the history as well, so going back does not lead to paths
    // that are gone. Ab stays as it was.
    EXPECT_EQ(manager().navigationHistory(), QStringList({ path("B"), path("B/y"), path("Ab") }));
    settle();
    // The selection may follow after the listing has settled, so the main queue gets another 50 ms
    // before it is read.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(m_selection->selectedImageURL(), path("B/x/1.jpg"));
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "1.jpg" }));
    // The moved folder itself maps to the new path, with nothing left to append. The next line
    // shows that a match has to end at a path separator.
    EXPECT_EQ(remapMovedURL("/A", "/A", "/B"), QString("/B"));
    EXPECT_EQ(remapMovedURL("/Ab", "/A", "/B"), std::nullopt);
}

// Between a navigation and the new folder's listing the browser still holds the folder left behind,
// and says so.
TEST_F(NavigationTest, TheListingOfTheFolderLeftBehindIsNotTakenForTheNewOne)
{
    manager().navigateTo(path("F1"));
    settle();
    ASSERT_TRUE(manager().listsCurrentDirectory());
    manager().navigateTo(path("F2"));
    // This has to be checked before settle(), while the entries of F1 are still in place.
    EXPECT_FALSE(manager().listsCurrentDirectory()) << "still F1's entries: " << namesOf(manager().currentItems()).join(u',').toStdString();
    settle();
    EXPECT_TRUE(manager().listsCurrentDirectory());
    // value(0) gives a default entry when the list is empty, so a failed listing fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(manager().currentItems().value(0).url(), path("F2/x.jpg"));
}

// The open folder goes (a shared copy taken away) and is made again (the share joined again): the
// browser lists what it holds now and sees what arrives later, without being opened again.
TEST_F(NavigationTest, AnOpenFolderMadeAgainIsListedAndWatchedAgain)
{
    writeFile(path("Shared/Trip/1.jpg"));
    manager().navigateTo(path("Shared/Trip"));
    settle();
    ASSERT_EQ(namesOf(manager().currentItems()), QStringList({ "1.jpg" }));
    ASSERT_TRUE(QDir(path("Shared/Trip")).removeRecursively());
    manager().refreshCurrentDirectory();
    settle();
    ASSERT_TRUE(manager().currentItems().isEmpty());
    // The rescan the deletion asked for is over before the folder comes back, so that only a live
    // watch lists what arrives later.
    test::pumpMainQueueUntil([] { return false; }, FolderManager::rescanQuietPeriod * 4);
    settle();

    EXPECT_FALSE(manager().followReappearedFolder(path("Shared/Trip"))) << "not there yet";
    // Writing the file makes its folder again too, so from here on the open path exists.
    writeFile(path("Shared/Trip/2.jpg"));
    EXPECT_FALSE(manager().followReappearedFolder(path("Shared/Elsewhere")));
    // The call names the parent, not the open folder. A share that returns brings the folders
    // inside it back, so an ancestor counts while the sibling above does not.
    EXPECT_TRUE(manager().followReappearedFolder(path("Shared")));
    settle();
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "2.jpg" }));
    // Nothing asks for a refresh after this write, so 3.jpg can appear only if the folder is being
    // watched again.
    writeFile(path("Shared/Trip/3.jpg"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return namesOf(manager().currentItems()) == QStringList({ "2.jpg", "3.jpg" }); }))
        << "the folder made again is watched";
    settle();
}

} // namespace
} // namespace fq
