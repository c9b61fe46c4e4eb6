/*
 * Exercises the second name an image can get beside it: a symbolic link under the first free
 * "copy" name, or a real copy of the bytes when links are refused. An alias is created from a
 * source, its origin is read back as a bare file name, and it can then be pointed at another name.
 * Each test works in its own temporary folder, while the log sink and the switch that refuses
 * links are global and have to be put back after it.
 */
#include "develop/ImageAliases.h"
#include "develop/DevelopLog.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

using namespace fq;

namespace {

class ImageAliasesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The sink captures this fixture, so it must be cleared in TearDown before m_lines is
        // destroyed.
        setDevelopLogSinkForTesting([this](const QString &line) { m_lines.append(line); });
    }
    void TearDown() override
    {
        setDevelopLogSinkForTesting({});
        // Runs even when an ASSERT ends a test early, so refused links cannot leak into the next
        // test.
        setAliasLinksRefusedForTesting(false);
    }

    // The QFile closes when the function returns, so the bytes are on disk before the caller uses
    // the path.
    QString file(const QString &name, const QByteArray &bytes = "raw")
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
    QStringList m_lines;
};

} // namespace

TEST_F(ImageAliasesTest, LinkTakesTheNextFreeCopyName)
{
    const QString source = file(QStringLiteral("IMG_1.CR3"));
    file(QStringLiteral("IMG_1 copy.CR3"));
    const auto result = createAlias(source);
    ASSERT_TRUE(result);
    // "IMG_1 copy.CR3" is taken, so numbering goes on with 2; there is no "copy 1".
    EXPECT_EQ(result->aliasURL, m_dir.filePath(QStringLiteral("IMG_1 copy 2.CR3")));
    EXPECT_FALSE(result->isRealCopy);
    EXPECT_EQ(QFileInfo(result->aliasURL).symLinkTarget(), source);
    EXPECT_EQ(QFile::symLinkTarget(result->aliasURL), source);
    EXPECT_EQ(aliasOrigin(result->aliasURL), QStringLiteral("IMG_1.CR3"));
    EXPECT_TRUE(m_lines.isEmpty());
}

TEST_F(ImageAliasesTest, NumberedNameKeepsPercentSignsOfTheSourceName)
{
    const QString source = file(QStringLiteral("50%1 off.jpg"));
    ASSERT_TRUE(createAlias(source));
    const auto second = createAlias(source);
    ASSERT_TRUE(second);
    // The "%1" belongs to the file name. Filling in the number with QString::arg on a string that
    // already holds the name would replace it.
    EXPECT_EQ(QFileInfo(second->aliasURL).fileName(), QStringLiteral("50%1 off copy 2.jpg"));
}

TEST_F(ImageAliasesTest, BrokenLinkStillOccupiesItsName)
{
    const QString source = file(QStringLiteral("IMG_1.CR3"));
    // The target does not exist, and QFileInfo::exists follows links, so it would report this name
    // as free. The search for a name has to look at the link itself.
    ASSERT_EQ(
        ::symlink("gone.CR3", QFile::encodeName(m_dir.filePath("IMG_1 copy.CR3")).constData()), 0);
    const auto result = createAlias(source);
    ASSERT_TRUE(result);
    EXPECT_EQ(QFileInfo(result->aliasURL).fileName(), QStringLiteral("IMG_1 copy 2.CR3"));
}

TEST_F(ImageAliasesTest, RefusedLinkFallsBackToAMarkedCopy)
{
    setAliasLinksRefusedForTesting(true);
    const QString source = file(QStringLiteral("IMG_2.NEF"), "pixels");
    const auto result = createAlias(source);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isRealCopy);
    EXPECT_FALSE(QFileInfo(result->aliasURL).isSymLink());
    QFile copy(result->aliasURL);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("pixels"));
    EXPECT_EQ(aliasOrigin(result->aliasURL), QStringLiteral("IMG_2.NEF"));
    ASSERT_EQ(m_lines.size(), 1);
    EXPECT_TRUE(m_lines[0].endsWith(QStringLiteral(", copia reale")));

    // Re-pointing a copy rewrites only its attribute.
    EXPECT_TRUE(retargetAlias(result->aliasURL, QStringLiteral("IMG_3.NEF")));
    // No IMG_3.NEF exists in the folder, so for a real copy the new origin is recorded without
    // looking for the file.
    EXPECT_EQ(aliasOrigin(result->aliasURL), QStringLiteral("IMG_3.NEF"));
    EXPECT_FALSE(QFileInfo(result->aliasURL).isSymLink());
}

TEST_F(ImageAliasesTest, RetargetRelinksToTheNewName)
{
    const QString source = file(QStringLiteral("a.jpg"));
    const auto result = createAlias(source);
    ASSERT_TRUE(result);
    // From here until the retarget the link dangles, because it still names a.jpg.
    QFile::rename(source, m_dir.filePath(QStringLiteral("b.jpg")));
    EXPECT_TRUE(retargetAlias(result->aliasURL, QStringLiteral("b.jpg")));
    EXPECT_EQ(aliasOrigin(result->aliasURL), QStringLiteral("b.jpg"));
    // exists() follows the link, so this holds only if the link really reaches b.jpg.
    EXPECT_TRUE(QFileInfo::exists(result->aliasURL));
}

TEST_F(ImageAliasesTest, OrdinaryFilesAndForeignLinksHaveNoOrigin)
{
    const QString plain = file(QStringLiteral("plain.jpg"));
    EXPECT_FALSE(aliasOrigin(plain));
    const QString foreign = m_dir.filePath(QStringLiteral("foreign"));
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(foreign).constData()), 0);
    EXPECT_FALSE(aliasOrigin(foreign));
    // Invalid UTF-8 in the attribute reads as nothing.
    ASSERT_EQ(::setxattr(QFile::encodeName(plain).constData(), "user.com.fenquill.aliasOf",
                  "\xff\xfe", 2, 0),
        0);
    // The bytes 0xff and 0xfe never occur in valid UTF-8.
    EXPECT_FALSE(aliasOrigin(plain));
}

TEST_F(ImageAliasesTest, SourceWithoutExtension)
{
    const QString source = file(QStringLiteral("scan"));
    const auto result = createAlias(source);
    ASSERT_TRUE(result);
    // Without an extension the suffix ends the name, with no trailing dot.
    EXPECT_EQ(QFileInfo(result->aliasURL).fileName(), QStringLiteral("scan copy"));
}
