// The browsing model: favourites stored and read back, navigation with its history, the listing.
#include "browser/FolderManager.h"
#include "platform/defaults/Defaults.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace fq;

// Gives each test three empty folders, a, b and c, and keeps the settings file in a second
// temporary folder, so that it never turns up in a listing. The defaults are declared after both
// temporary folders and are therefore destroyed first, while the folder of their file still
// exists.
class FolderManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_root.isValid());
        m_defaults = std::make_unique<Defaults>(m_home.filePath("d.conf"));
        for (const char *name : { "a", "b", "c" })
            QDir(m_root.path()).mkdir(name);
    }

    QString folder(const char *name) const { return m_root.filePath(name); }
    // A scan hands over its result through the main queue, so a test has to pump that queue before
    // it can look at a listing.
    void settle(FolderManager &manager)
    {
        test::pumpMainQueueUntil([&] { return !manager.isScanning(); });
    }

    QTemporaryDir m_home;
    QTemporaryDir m_root;
    std::unique_ptr<Defaults> m_defaults;
};

TEST_F(FolderManagerTest, FavouritesAreAddedOnceAndReadBack)
{
    {
        FolderManager manager(*m_defaults);
        manager.addMappedFolder(folder("a"));
        // The same folder with a closing slash counts as a duplicate: three additions leave two
        // favourites.
        manager.addMappedFolder(folder("a") + "/");
        manager.addMappedFolder(folder("b"));
        EXPECT_EQ(manager.mappedFolderURLs(), QStringList({ folder("a"), folder("b") }));
    }
    // The first manager is gone by now, and sync writes what is pending, so the second manager has
    // to take the list from the file.
    m_defaults->sync();
    Defaults reopened(m_defaults->fileName());
    FolderManager manager(reopened);
    EXPECT_EQ(manager.mappedFolderURLs(), QStringList({ folder("a"), folder("b") }));
    EXPECT_FALSE(manager.folders().first().isPhoto);
}

TEST_F(FolderManagerTest, NavigationKeepsBackAndForwardHistory)
{
    FolderManager manager(*m_defaults);
    manager.goBack(); // nothing yet
    EXPECT_EQ(manager.currentDirectory(), std::nullopt);
    manager.navigateTo(folder("a"));
    manager.navigateTo(folder("b"));
    manager.navigateTo(folder("c"));
    EXPECT_EQ(manager.navigationHistory(), QStringList({ folder("a"), folder("b") }));
    manager.goBack();
    manager.goBack();
    EXPECT_EQ(manager.currentDirectory(), folder("a"));
    // Both histories keep the nearest step last. Going back from c to b and then to a appends c
    // and then b, so the next step forward is b.
    EXPECT_EQ(manager.navigationForward(), QStringList({ folder("c"), folder("b") }));
    manager.goForward();
    EXPECT_EQ(manager.currentDirectory(), folder("b"));
    // A new navigation drops the forward history.
    manager.navigateTo(folder("c"));
    EXPECT_TRUE(manager.navigationForward().isEmpty());
    EXPECT_EQ(m_defaults->string(FolderManager::lastDirectoryKey), folder("c"));
    settle(manager);
}

TEST_F(FolderManagerTest, ParentFolderSelectsTheFolderLeftAndRefusesAtTheRoot)
{
    FolderManager manager(*m_defaults);
    manager.goToParentFolder();
    EXPECT_EQ(manager.currentDirectory(), std::nullopt);
    manager.navigateTo(folder("a"));
    manager.goToParentFolder();
    EXPECT_EQ(manager.currentDirectory(), m_root.path());
    EXPECT_EQ(manager.folderToSelect(), folder("a"));
    // The root has no parent, so the request leaves the directory as it is, as it did above with
    // no folder open.
    manager.navigateTo("/");
    manager.goToParentFolder();
    EXPECT_EQ(manager.currentDirectory(), "/");
    settle(manager);
}

TEST_F(FolderManagerTest, ListsTheOpenFoldersFilesOnTheMainQueue)
{
    for (const char *name : { "b.jpg", "A.cr2", "c.xmp" }) {
        QFile file(folder("a") + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FolderManager manager(*m_defaults);
    manager.navigateTo(folder("a"));
    // Nothing has pumped the main queue since the navigation, so the list is still empty even if
    // the scan itself has finished.
    EXPECT_TRUE(manager.images().isEmpty());
    settle(manager);
    QStringList names;
    for (const ImageFile &image : manager.images())
        names << image.name;
    // The sidecar c.xmp is listed too: this list is not limited to pictures.
    EXPECT_EQ(names, QStringList({ "A.cr2", "b.jpg", "c.xmp" }));
    EXPECT_EQ(manager.images().first().url, folder("a") + "/A.cr2");

    // A folder that is gone is opened but not scanned.
    manager.navigateTo(m_root.filePath("gone"));
    EXPECT_FALSE(manager.isScanning());
    EXPECT_TRUE(manager.images().isEmpty());
}

} // namespace
