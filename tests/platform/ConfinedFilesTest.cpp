// Files below a root that others fill: links below the root, at a folder on the way or at the file
// itself, never carry a write, a move, a removal or a read outside.
#include "platform/files/ConfinedFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fq {
namespace {

// Two sibling folders in one temporary folder: root, which the calls are confined to, and outside,
// holding one file whose name and bytes are compared after the calls. The temporary folder goes
// away with the fixture, so each test starts from a new tree.
class ConfinedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = m_dir.filePath(QStringLiteral("root"));
        outside = m_dir.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Trip")));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(write(outside + QStringLiteral("/secret.txt"), "mine"));
    }

    // Goes through QFile and not through the confined calls, so the setup can place files on
    // either side of the root. Opening fails when the parent folder is missing.
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    // The marker keeps a file that cannot be opened apart from an empty one.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    // Hidden names and folders are listed too, so a stray temporary or a folder made outside shows
    // up as an extra entry.
    QStringList outsideFiles() const { return QDir(outside).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot); }

    QTemporaryDir m_dir;
    QString root;
    QString outside;
};

// A folder below the root that is a link to a folder outside: nothing goes through it.
TEST_F(ConfinedFilesTest, ALinkedFolderOnTheWayCarriesNothingOutside)
{
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/Trip/Day1")));
    const QString inside = root + QStringLiteral("/Trip/Day1/IMG_1.xmp");
    const QString source = m_dir.filePath(QStringLiteral("delivered.heic"));
    ASSERT_TRUE(write(source, "bytes"));
    // A real file below the root, so "move into" can only stumble over the link in its destination
    // and not over a missing source.
    ASSERT_TRUE(write(root + QStringLiteral("/Trip/here.heic"), "here"));

    // The rows cross the link Day1 in different roles: as the parent of a destination, of a new
    // folder, of a move's source and of a file to remove.
    const struct {
        const char *what;
        std::function<confined::Result()> call;
    } rows[] = {
        { "write", [&] { return confined::writeFile(root, inside, "text"); } },
        { "new file", [&] { return confined::writeNewFile(root, inside, "text"); } },
        { "copy", [&] { return confined::copyFile(source, root, inside); } },
        { "folders", [&] { return confined::makeFolders(root, root + QStringLiteral("/Trip/Day1/Morning")); } },
        { "move into", [&] { return confined::move(root, root + QStringLiteral("/Trip/here.heic"), root, inside); } },
        { "move out", [&] { return confined::move(root, root + QStringLiteral("/Trip/Day1/secret.txt"), root, root + QStringLiteral("/Trip/got.txt")); } },
        { "remove", [&] { return confined::removeAll(root, root + QStringLiteral("/Trip/Day1/secret.txt")); } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const confined::Result result = row.call();
        ASSERT_FALSE(result);
        // Opening a link with O_NOFOLLOW gives ELOOP, or ENOTDIR where O_DIRECTORY is asked for as
        // well, so both count as refusing the link. Another code, such as ENOENT, would be a
        // failure for some other reason.
        EXPECT_TRUE(result.error() == ELOOP || result.error() == ENOTDIR) << result.error();
        // Checked after each row, so a change outside is pinned to the call that made it.
        EXPECT_EQ(outsideFiles(), QStringList { QStringLiteral("secret.txt") });
        EXPECT_EQ(read(outside + QStringLiteral("/secret.txt")), "mine");
    }
    EXPECT_FALSE(confined::readFile(root, root + QStringLiteral("/Trip/Day1/secret.txt"), 1024));
    // The link itself is no folder, and a file seen through it is neither a file nor missing: both
    // answer other.
    EXPECT_EQ(confined::kindOf(root, root + QStringLiteral("/Trip/Day1")), confined::Kind::other);
    EXPECT_EQ(confined::kindOf(root, root + QStringLiteral("/Trip/Day1/secret.txt")), confined::Kind::other);
}

// A link at the file's own name is replaced by the new file, its target untouched; it is not read.
TEST_F(ConfinedFilesTest, ALinkAtTheNameIsReplacedNeverWrittenThrough)
{
    const QString sidecar = root + QStringLiteral("/Trip/IMG_1.xmp");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), sidecar));
    // Reading and writing a new file come first, while the link still stands; writeFile then puts
    // a regular file in its place.
    EXPECT_EQ(confined::readFile(root, sidecar, 1024).error(), ELOOP);
    // A link counts as a taken name, even though the name leads elsewhere.
    EXPECT_EQ(confined::writeNewFile(root, sidecar, "text").error(), EEXIST);
    ASSERT_TRUE(confined::writeFile(root, sidecar, "owner's text"));
    // Reading the sidecar gives the new text even if the write went through the link. This check
    // and the one on secret.txt tell the two cases apart.
    EXPECT_FALSE(QFileInfo(sidecar).isSymLink());
    EXPECT_EQ(read(sidecar), "owner's text");
    EXPECT_EQ(read(outside + QStringLiteral("/secret.txt")), "mine");
    EXPECT_EQ(*confined::readFile(root, sidecar, 1024), "owner's text");
}

// Removing a folder takes links inside it away as links: what they point to stays.
TEST_F(ConfinedFilesTest, RemovingAFolderRemovesTheLinksInItNotTheirTargets)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Trip/Day1")));
    ASSERT_TRUE(write(root + QStringLiteral("/Trip/Day1/IMG_1.heic"), "preview"));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/Trip/Day1/elsewhere")));
    // Trip now holds a real folder with a file, a link to a folder and a link to a file: the
    // removal has to go down into the first and only unlink the other two.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/Trip/IMG_2.xmp")));
    ASSERT_TRUE(confined::removeAll(root, root + QStringLiteral("/Trip")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Trip")));
    EXPECT_EQ(outsideFiles(), QStringList { QStringLiteral("secret.txt") });
    EXPECT_TRUE(confined::removeAll(root, root + QStringLiteral("/Trip"))) << "nothing there is no failure";
}

// Four ways of not being below: the root itself, a path leaving it by "..", a path elsewhere, and
// a sibling whose name merely starts like the root. The last is ".../rootx/IMG_1.xmp", which a
// plain prefix comparison would accept.
TEST_F(ConfinedFilesTest, OnlyPathsStrictlyBelowTheRootAreTouched)
{
    for (const QString &path : { root, root + QStringLiteral("/../outside/secret.txt"), outside + QStringLiteral("/secret.txt"),
             root + QStringLiteral("x/IMG_1.xmp") }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(confined::isBelow(root, path));
        EXPECT_EQ(confined::writeFile(root, path, "text").error(), EXDEV);
        EXPECT_EQ(confined::removeAll(root, path).error(), EXDEV);
    }
    EXPECT_EQ(read(outside + QStringLiteral("/secret.txt")), "mine");
    // removeAll was also called with the root itself, which has to be still there.
    EXPECT_TRUE(QFileInfo(root).isDir());
}

TEST_F(ConfinedFilesTest, FilesAndFoldersAreMadeMovedAndKeepTheirPermissions)
{
    const QString deep = root + QStringLiteral("/Trip/Day 1/Morning");
    // None of these four levels exists yet, while Trip, the first level of deep, comes from SetUp.
    ASSERT_TRUE(confined::makeFolders(root, root + QStringLiteral("/Studio/Card/Day 1/Morning")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/Studio/Card/Day 1/Morning")).isDir());
    ASSERT_TRUE(confined::makeFolders(root, deep));
    ASSERT_TRUE(confined::makeFolders(root, deep)) << "an existing folder is fine";
    EXPECT_EQ(confined::kindOf(root, deep), confined::Kind::folder);

    const QString sidecar = deep + QStringLiteral("/IMG_1.xmp");
    ASSERT_TRUE(confined::writeFile(root, sidecar, "first"));
    EXPECT_EQ(QFileInfo(sidecar).permissions() & QFile::WriteOther, QFile::Permissions());
    // Set by hand to a known mode, so the next write has to carry over the mode of the file it
    // replaces.
    ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0600), 0);
    ASSERT_TRUE(confined::writeFile(root, sidecar, "second"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(sidecar).constData(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, 0100600 & 07777 =
    // 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read(sidecar), "second");
    EXPECT_EQ(QDir(deep).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("IMG_1.xmp") }) << "no temporary left";

    const QString moved = root + QStringLiteral("/Trip/Morning");
    ASSERT_TRUE(confined::move(root, deep, root, moved));
    EXPECT_EQ(read(moved + QStringLiteral("/IMG_1.xmp")), "second");
    // The folder still holds the moved sidecar, so it is refused; once that file is removed the
    // same call succeeds.
    EXPECT_EQ(confined::removeEmptyFolder(root, moved).error(), ENOTEMPTY);
    ASSERT_TRUE(confined::removeAll(root, moved + QStringLiteral("/IMG_1.xmp")));
    ASSERT_TRUE(confined::removeEmptyFolder(root, moved));
    EXPECT_EQ(confined::kindOf(root, moved), confined::Kind::missing);
}

} // namespace
} // namespace fq
