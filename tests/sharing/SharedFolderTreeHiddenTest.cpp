// Hiding a shared tree or a tree of the user's other computer only takes it out of the sidebar:
// the flag lives in the catalog, and showing the tree again leaves no trace of it.
#include "sharing/SharedFolderParticipantService.h"

#include "sharing/SharedFolderLocalCopies.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

// The zone name is built from the root ID, so folders given the same rootID form one tree, and
// passing that ID as folderID too makes the top folder. The name "Trip/Day 1" gives the display
// name "Day 1" and the display path "/Trip/Day 1".
SharedFolderEntry hiddenTreeFolder(const QUuid &rootID, const QUuid &folderID, const QString &name)
{
    SharedFolderEntry entry;
    entry.folderID = folderID;
    entry.zoneName = QStringLiteral("shared-") + rootID.toString(QUuid::WithoutBraces).toUpper();
    entry.directoryName = name;
    entry.displayName = name.section(QLatin1Char('/'), -1);
    entry.displayPath = QLatin1Char('/') + name;
    return entry;
}

class SharedFolderTreeHiddenTest : public ::testing::Test
{
protected:
    SharedFolderTreeHiddenTest()
    {
        // The order matters: tripKey() takes the first entry, and storedFlags() is compared by
        // position, the three Trip folders before Other.
        service.replaceCatalog({ hiddenTreeFolder(trip, trip, QStringLiteral("Trip")),
            hiddenTreeFolder(trip, QUuid::createUuid(), QStringLiteral("Trip/Day 1")),
            hiddenTreeFolder(trip, QUuid::createUuid(), QStringLiteral("Trip/Day 2")),
            hiddenTreeFolder(other, other, QStringLiteral("Other")) });
    }
    // The read-only roots are static state of the guard, so they are cleared to keep them from
    // reaching the next test in the process.
    ~SharedFolderTreeHiddenTest() override { XMPWriteGuard::setReadOnlyRoots({}); }

    QString tripKey() const { return service.entries().first().treeKey(); }
    // Applies the change and answers whether the catalog was written again.
    bool hideAndSee(bool hidden, const QSet<QString> &keys)
    {
        // Removing the file first makes its presence afterwards the proof of a new write.
        QFile::remove(sharedcopies::catalogFileURL(m_dir.path()));
        service.setTreeHidden(hidden, keys);
        // The empty block waits for the work queued by setTreeHidden, so the file is looked for
        // after any save.
        service.work().sync([] { });
        return QFile::exists(sharedcopies::catalogFileURL(m_dir.path()));
    }
    QList<std::optional<bool>> storedFlags() const
    {
        // Read back from disk, not from the service. The optional keeps a missing flag apart from
        // a stored false.
        QList<std::optional<bool>> flags;
        for (const SharedFolderEntry &entry : sharedcopies::readCatalog(m_dir.path()).folders)
            flags.append(entry.dismissedFlag);
        return flags;
    }

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the directory is deleted.
    SharedFolderParticipantService service { m_dir.path() };
    const QUuid trip = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
};

TEST_F(SharedFolderTreeHiddenTest, HidingATreeFlagsEveryFolderOfItOnce)
{
    // Four folders give two sidebar rows, one per tree.
    ASSERT_EQ(service.sidebarEntries(false).size(), 2);
    ASSERT_TRUE(hideAndSee(true, { tripKey() }));
    EXPECT_EQ(storedFlags(), (QList<std::optional<bool>> { true, true, true, std::nullopt }));
    ASSERT_EQ(service.sidebarEntries(false).size(), 1);
    EXPECT_EQ(service.sidebarEntries(false).first().displayName, QStringLiteral("Other"));

    EXPECT_FALSE(hideAndSee(true, { tripKey() })) << "already hidden: nothing is saved";
    EXPECT_FALSE(hideAndSee(true, { QStringLiteral("no-such-tree") }));
    EXPECT_FALSE(hideAndSee(true, {}));
}

TEST_F(SharedFolderTreeHiddenTest, ShowingATreeRemovesTheFlagInsteadOfWritingFalse)
{
    EXPECT_FALSE(hideAndSee(false, { tripKey() })) << "never hidden: nothing changes";
    ASSERT_TRUE(hideAndSee(true, { tripKey() }));
    ASSERT_TRUE(hideAndSee(false, { tripKey() }));
    EXPECT_EQ(storedFlags(), QList<std::optional<bool>>(4, std::nullopt));
    QFile file(sharedcopies::catalogFileURL(m_dir.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw text is searched too, so a leftover key that happened to read back as no value would
    // still fail.
    EXPECT_FALSE(file.readAll().contains("dismissed"));
    EXPECT_EQ(service.sidebarEntries(false).size(), 2);
}

} // namespace
} // namespace fq
