// New files published without replacing: the hidden temporary, the first free name, nothing left
// behind when dropped, and the errors of a missing folder.
#include "platform/files/NewFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace fq;

namespace {

// Hidden files are included because the temporary's name starts with a dot and would otherwise go
// unseen.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives a marker text, so that it is not mistaken for an empty one.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(NewFileTest, PublishesUnderTheFirstFreeNameAndNeverReplaces)
{
    QTemporaryDir dir;
    // Index 0 is the plain name and the numbering starts at 2: a.txt, a 2.txt, a 3.txt.
    const auto name = [&dir](int index) {
        return dir.filePath(index == 0 ? QStringLiteral("a.txt") : QStringLiteral("a %1.txt").arg(index + 1));
    };
    write(name(0), "first");
    write(name(1), "second");
    Expected<NewFile, int> file = NewFile::createBeside(name(0));
    ASSERT_TRUE(file);
    const QString temporary = file.value().temporaryPath();
    EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith(QStringLiteral(".a.txt.")));
    write(temporary, "third");
    // Indexes 0 and 1 are taken, so the file lands on index 2, which is "a 3.txt".
    const Expected<QString, int> published = file.value().publish(name);
    ASSERT_TRUE(published);
    EXPECT_EQ(published.value(), name(2));
    EXPECT_EQ(read(name(0)), "first");
    EXPECT_EQ(read(name(1)), "second");
    EXPECT_EQ(read(name(2)), "third");
    // The temporary is gone from the list. A space sorts before a full stop, so the numbered names
    // come ahead of a.txt.
    EXPECT_EQ(entries(dir.path()), (QStringList { "a 2.txt", "a 3.txt", "a.txt" }));

    EXPECT_EQ(renameNoReplace(name(2), name(0)), EEXIST);
    EXPECT_EQ(read(name(0)), "first");
}

TEST(NewFileTest, ADroppedFileLeavesNothingAndAMissingFolderFails)
{
    QTemporaryDir dir;
    {
        // The file's life ends with this inner scope without a publish, so its destruction has to
        // remove the temporary.
        Expected<NewFile, int> file = NewFile::createBeside(dir.filePath(QStringLiteral("b.tif")));
        ASSERT_TRUE(file);
        write(file.value().temporaryPath(), "half");
        EXPECT_EQ(entries(dir.path()).size(), 1);
    }
    EXPECT_EQ(entries(dir.path()), QStringList());

    // The folder "no" was never made, so creating the file already fails, before there is anything
    // to publish.
    const Expected<NewFile, int> missing
        = NewFile::createBeside(dir.filePath(QStringLiteral("no/b.tif")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
}

} // namespace
