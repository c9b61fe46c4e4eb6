/*
 * Checks the user's folder of .cube tables: how names are normalised, how listing fills the folder
 * with shipped tables, and how a stored name or path is turned back into a file. Listing has a
 * side effect, since it copies missing shipped tables into the library, and lookups then prefer
 * those copies. The application folder, data folder and table index are global, so each test
 * redirects them to a temporary folder and restores them afterwards.
 */
#include "develop/LUTLibrary.h"
#include "develop/ApplicationData.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace fq;

namespace {

class LUTLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        AppPaths::setRootForTesting(m_root.filePath(QStringLiteral("home")));
        m_data = m_root.filePath(QStringLiteral("data"));
        QDir().mkpath(m_data + QStringLiteral("/BaseLUTs"));
        ApplicationData::setDirectoryForTesting(m_data);
        // The content is not a real table. These tests depend on file names alone, and the word
        // "shipped" lets a later read tell this file from a user's own.
        touch(m_data + QStringLiteral("/BaseLUTs/Film Look.cube"), "shipped");
        touch(m_data + QStringLiteral("/BaseLUTs/readme.txt"), "x");
        // Comes after both folders are redirected, so that the index cannot keep entries from an
        // earlier test's folder.
        resetLUTIndexForTesting();
    }
    void TearDown() override
    {
        resetLUTIndexForTesting();
        ApplicationData::setDirectoryForTesting(QString());
        // Goes back to the home folder of the whole test run rather than to an empty root, so
        // later tests stay out of the real one.
        AppPaths::setRootForTesting(test::testHomePath());
    }

    // A failed ASSERT leaves only this helper; the calling test goes on.
    static void touch(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QString library(const QString &name) const { return QDir(lutLibraryFolder()).filePath(name); }

    QTemporaryDir m_root;
    QString m_data;
};

} // namespace

TEST_F(LUTLibraryTest, NormalisedNames)
{
    EXPECT_EQ(normalizedLUTName(QStringLiteral("Film Look.CUBE")), QStringLiteral("film look"));
    EXPECT_EQ(normalizedLUTName(QStringLiteral("  film look \n")), QStringLiteral("film look"));
    // Only one ".cube" ending is removed, so "Look.cube.cube" keeps its inner one.
    EXPECT_EQ(normalizedLUTName(QStringLiteral("Look.cube.cube")), QStringLiteral("look.cube"));
    // Other extensions count as part of the name.
    EXPECT_EQ(normalizedLUTName(QStringLiteral("Look.3dl")), QStringLiteral("look.3dl"));
}

TEST_F(LUTLibraryTest, ListingInstallsShippedTablesAndKeepsUserFiles)
{
    touch(library(QStringLiteral("b.CUBE")), "user");
    touch(library(QStringLiteral("A.cube")), "user");
    touch(library(QStringLiteral(".hidden.cube")), "user");
    touch(library(QStringLiteral("notes.txt")), "user");
    const QStringList listed = lutLibraryURLs();
    QStringList names;
    for (const QString &url : listed)
        names.append(QFileInfo(url).fileName());
    // The order ignores case: "b.CUBE" comes before "Film Look.cube", where a plain byte order
    // would put the capital F first. Hidden files are listed, text files are not.
    EXPECT_EQ(names,
        (QStringList { QStringLiteral(".hidden.cube"), QStringLiteral("A.cube"),
            QStringLiteral("b.CUBE"), QStringLiteral("Film Look.cube") }));

    // A deleted shipped copy comes back; a replaced one is left alone.
    QFile::remove(library(QStringLiteral("Film Look.cube")));
    // Called for its side effect of installing what is missing; the returned list is not needed.
    lutLibraryURLs();
    EXPECT_TRUE(QFileInfo::exists(library(QStringLiteral("Film Look.cube"))));
    touch(library(QStringLiteral("Film Look.cube")), "mine");
    lutLibraryURLs();
    QFile file(library(QStringLiteral("Film Look.cube")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("mine"));
}

// Nothing has listed the library before the first lookup here, yet the result must already lie in
// it.
TEST_F(LUTLibraryTest, ResolvesStoredReferences)
{
    // Another machine's path, a name in the library (library copy wins over the shipped file).
    EXPECT_EQ(RawDevelopClipboard::resolveLUTURL(
                  QStringLiteral("FILM LOOK"), QStringLiteral("/Users/x/LUTs/Film Look.cube")),
        library(QStringLiteral("Film Look.cube")));

    // No name, an existing path outside the library: the path, even with a same-named table.
    const QString outside = m_root.filePath(QStringLiteral("elsewhere/Film Look.cube"));
    touch(outside, "x");
    // An empty name counts as no name, just like nullopt.
    EXPECT_EQ(RawDevelopClipboard::resolveLUTURL(QString(), outside), outside);

    // No name, a missing path whose file name is in the library.
    EXPECT_EQ(
        RawDevelopClipboard::resolveLUTURL(std::nullopt, QStringLiteral("/gone/film look.CUBE")),
        library(QStringLiteral("Film Look.cube")));
    EXPECT_FALSE(
        RawDevelopClipboard::resolveLUTURL(std::nullopt, QStringLiteral("/gone/other.cube")));
    // A name that matches no table gives no result when there is no path to fall back on.
    EXPECT_FALSE(RawDevelopClipboard::resolveLUTURL(QStringLiteral("Unknown"), std::nullopt));
    EXPECT_FALSE(RawDevelopClipboard::resolveLUTURL(std::nullopt, QString()));
}

TEST_F(LUTLibraryTest, NameMatches)
{
    const QString table = library(QStringLiteral("Film Look.cube"));
    EXPECT_TRUE(lutNameMatches(table, QStringLiteral("film look"), std::nullopt));
    // With an empty name the file name of the path is compared, ignoring its folder and its case.
    EXPECT_TRUE(lutNameMatches(table, QString(), QStringLiteral("/x/Film Look.CUBE")));
    // A given name decides alone: "Other" fails although the path's file name would match.
    EXPECT_FALSE(
        lutNameMatches(table, QStringLiteral("Other"), QStringLiteral("/x/Film Look.cube")));
    EXPECT_FALSE(lutNameMatches(table, std::nullopt, std::nullopt));
}
