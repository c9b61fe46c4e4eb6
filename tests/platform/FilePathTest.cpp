/*
 * Checks path helpers in two groups. The first works on text alone, mostly through tables of input
 * and expected output, and needs no such files to exist. The second runs on a fixture that builds
 * a temporary tree with symbolic links, then checks link resolution, modification times and sizes
 * against it.
 */
#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace fq;

namespace {

struct PathCase {
    const char *input;
    const char *expected;
};

// Runs one string function over a table. The input is streamed into the failure message, since the
// line number alone would not tell which row failed.
void expectTable(QString (*function)(const QString &), std::initializer_list<PathCase> cases)
{
    for (const PathCase &c : cases)
        EXPECT_EQ(function(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

} // namespace

TEST(FilePath, StandardizesLexically)
{
    // A `..` removes the name before it, and at the root it is dropped. In a relative path with
    // nothing left to remove it stays, so `a/../..` becomes `..`, while `a/..` becomes `.` rather
    // than an empty string.
    expectTable(path::standardized,
        {
            { "", "" },
            { "/", "/" },
            { "/a/b/c", "/a/b/c" },
            { "/a//b///c/", "/a/b/c" },
            { "/a/./b/.", "/a/b" },
            { "/a/b/../c", "/a/c" },
            { "/a/b/../../..", "/" },
            { "/..", "/" },
            { "/../a", "/a" },
            { "a/../..", ".." },
            { "../../a", "../../a" },
            { "a/..", "." },
            { "/Photos 2024/été/./IMG_1.CR3", "/Photos 2024/été/IMG_1.CR3" },
        });
}

TEST(FilePath, CanonicalImagePathIsAbsoluteAndStandardized)
{
    expectTable(path::canonicalImagePath,
        {
            { "", "" },
            { "/a//b/./c.jpg", "/a/b/c.jpg" },
            { "/a/b/../c.jpg/", "/a/c.jpg" },
        });
    // A relative path is placed under the current directory, and `x/..` cancels out as text.
    EXPECT_EQ(path::canonicalImagePath(QStringLiteral("x/../y.jpg")), QDir::currentPath() + QStringLiteral("/y.jpg"));
}

TEST(FilePath, SplitsComponentsAndExtensions)
{
    expectTable(path::lastComponent,
        {
            { "/a/b.jpg", "b.jpg" },
            { "/a/b/", "b" },
            { "/", "/" },
            { "//", "/" },
            { "", "" },
            { "b.jpg", "b.jpg" },
        });
    // Only the last dot of the last component counts. A leading dot marks a hidden name, not an
    // extension, a final dot gives an empty one, and dots in parent folders are ignored.
    expectTable(path::extension,
        {
            { "/a/b.jpg", "jpg" },
            { "/a/archive.tar.gz", "gz" },
            { "/a/.hidden", "" },
            { "/a/.hidden.xmp", "xmp" },
            { "/a/name.", "" },
            { "/a/noext", "" },
            { "/a.b/noext", "" },
            { "/a/IMG_1.CR3", "CR3" },
            { "/a/b.jpg/", "jpg" },
            { "", "" },
        });
    // Where the extension is empty the path stays whole, so `/a/name.` keeps its dot. Otherwise a
    // trailing slash goes too.
    expectTable(path::deletingExtension,
        {
            { "/a/b.jpg", "/a/b" },
            { "/a/archive.tar.gz", "/a/archive.tar" },
            { "/a/.hidden", "/a/.hidden" },
            { "/a.b/noext", "/a.b/noext" },
            { "/a/name.", "/a/name." },
            { "/a/b.jpg/", "/a/b" },
        });
    // The root is its own parent, while a bare relative name has an empty one.
    expectTable(path::deletingLastComponent,
        {
            { "/a/b", "/a" },
            { "/a/b/", "/a" },
            { "/a", "/" },
            { "/", "/" },
            { "a/b", "a" },
            { "a", "" },
            { "", "" },
        });
}

TEST(FilePath, AppendsWithOneSeparator)
{
    EXPECT_EQ(path::replacingExtension("/a/IMG_1.xmp", "acr"), "/a/IMG_1.acr");
    EXPECT_EQ(path::replacingExtension("/a/IMG_1", "xmp"), "/a/IMG_1.xmp");
    EXPECT_EQ(path::replacingExtension("/a/.hidden", "xmp"), "/a/.hidden.xmp");
    // An empty extension removes the last one together with its dot, leaving no trailing dot.
    EXPECT_EQ(path::replacingExtension("/a/b.tar.gz", ""), "/a/b.tar");

    EXPECT_EQ(path::appending("/a", "b.jpg"), "/a/b.jpg");
    EXPECT_EQ(path::appending("/a/", "b.jpg"), "/a/b.jpg");
    // A leading slash on the second part does not restart at the root; the two parts are still
    // joined by one slash.
    EXPECT_EQ(path::appending("/a", "/b.jpg"), "/a/b.jpg");
    EXPECT_EQ(path::appending("/", "b"), "/b");
    EXPECT_EQ(path::appending("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(path::appending("/a", ""), "/a");
    EXPECT_EQ(path::appending("", "b"), "b");
}

// Builds a fresh tree for each test: a real folder `real/inner` holding a 5-byte file, `link`
// pointing to `real`, and `chain` pointing to `link/inner`. Resolving `chain` therefore takes two
// links. `m_root` is already resolved, so expected paths can be built from it directly.
class FilePathOnDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The temporary folder may itself lie behind a symbolic link (e.g. /tmp on some systems).
        m_root = path::resolvingSymlinks(m_dir.path());
        ASSERT_TRUE(QDir(m_root).mkpath("real/inner"));
        ASSERT_TRUE(QFile::link(m_root + "/real", m_root + "/link"));
        ASSERT_TRUE(QFile::link(m_root + "/link/inner", m_root + "/chain"));
        QFile file(m_root + "/real/inner/file.jpg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345");
    }

    QTemporaryDir m_dir;
    QString m_root;
};

TEST_F(FilePathOnDisk, ResolvesSymlinksInEveryComponent)
{
    const QString real = m_root + "/real/inner/file.jpg";
    EXPECT_EQ(path::resolvingSymlinks(m_root + "/link/inner/file.jpg"), real);
    EXPECT_EQ(path::resolvingSymlinks(m_root + "/chain/file.jpg"), real);
    // `link/..` comes to `m_root` whether it is cancelled as text or followed through `real`,
    // since `real` sits directly under the root.
    EXPECT_EQ(path::resolvingSymlinks(m_root + "/link/../link/./inner/file.jpg"), real);
    // A file that does not exist yet: its existing parent is resolved.
    EXPECT_EQ(path::resolvingSymlinks(m_root + "/chain/new/name.xmp"),
        m_root + "/real/inner/new/name.xmp");
    EXPECT_EQ(path::resolvingSymlinks(m_root + "/real"), m_root + "/real");
}

TEST_F(FilePathOnDisk, ReadsModificationTimeWithNanoseconds)
{
    const QString file = m_root + "/real/inner/file.jpg";
    // The first entry is the access time, the second the modification time that the helpers read.
    const timespec times[2] = { { 1'700'000'000, 123'456'789 }, { 1'700'000'000, 123'456'789 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);

    const auto ns = path::modificationTimeNs(file);
    ASSERT_TRUE(ns);
    // Seconds times 1,000,000,000 plus the nanosecond part, kept in 64-bit integers so no digit is
    // lost.
    EXPECT_EQ(*ns, 1'700'000'000'123'456'789LL);
    const auto raw = path::modificationTimespec(file);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->tv_nsec, 123'456'789);
    const auto date = path::modificationDate(m_root + "/link/inner/file.jpg");
    ASSERT_TRUE(date);
    // Dates carry milliseconds, so 123,456,789 ns is cut to 123 ms. The path goes through `link`,
    // yet the time is that of the target file.
    EXPECT_EQ(date->toMSecsSinceEpoch(), 1'700'000'000'123LL);
    EXPECT_EQ(path::fileSize(file), 5);

    // A missing file or an empty path yields no value rather than a zero time or size.
    EXPECT_FALSE(path::modificationDate(m_root + "/missing"));
    EXPECT_FALSE(path::modificationTimeNs(""));
    EXPECT_FALSE(path::fileSize(m_root + "/missing"));
}
