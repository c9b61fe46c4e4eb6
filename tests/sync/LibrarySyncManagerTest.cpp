#include "sync/LibrarySyncManager.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace fq;

namespace {

class LibrarySyncManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        LibrarySyncManager::shared().resetForTesting();
    }
    void TearDown() override { LibrarySyncManager::shared().resetForTesting(); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(LibrarySyncManagerTest, EnrolsUnlessOffOrExcluded)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    EXPECT_TRUE(LibrarySyncManager::isSyncEnabled()); // absent key means on
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncExcludedFolders"),
        QStringList { QStringLiteral("/photos/private/") });
    sync.enrollFolder(QStringLiteral("/photos/2024"), { QStringLiteral("/photos/2024/a.jpg") });
    sync.enrollFolder(QStringLiteral("/photos/private/x"), {});
    sync.enrollFolder(QStringLiteral("/photos/privateer"), {});
    auto pending = sync.takePendingEnrollments();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].folderURL, QStringLiteral("/photos/2024"));
    EXPECT_EQ(pending[0].imageURLs, QStringList { QStringLiteral("/photos/2024/a.jpg") });
    EXPECT_EQ(pending[1].folderURL, QStringLiteral("/photos/privateer"));

    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), false);
    sync.enrollFolder(QStringLiteral("/photos/2024"), {});
    EXPECT_TRUE(sync.takePendingEnrollments().empty());
}
