#include "platform/files/Trash.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace fq;

namespace {

// Points $HOME at a folder for the length of a test.
class ScopedHome
{
public:
    explicit ScopedHome(const QString &home)
        : m_saved(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(home));
    }
    ~ScopedHome() { qputenv("HOME", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

// A new account has no data folder yet: the item still goes to the home Trash, never to a
// "files" folder beside wherever the program was started.
TEST(Trash, AHomeWithoutItsDataFolderStillGetsItsTrash)
{
    QTemporaryDir home;
    QTemporaryDir work;
    ASSERT_TRUE(home.isValid() && work.isValid());
    const ScopedHome scoped(home.path());
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(dataHome.startsWith(home.path()));
    ASSERT_FALSE(QDir(dataHome).exists());

    const QString image = work.filePath(QStringLiteral("IMG_1.jpg"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
    file.close();

    const QString savedCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    const auto trashed = trash::moveToTrash(image);
    QDir::setCurrent(savedCwd);

    ASSERT_TRUE(trashed) << trashed.error().toStdString();
    EXPECT_EQ(*trashed, QDir(dataHome).filePath(QStringLiteral("Trash/files/IMG_1.jpg")));
    EXPECT_TRUE(QFile::exists(*trashed));
    EXPECT_FALSE(QFile::exists(image));
    EXPECT_FALSE(QDir(work.filePath(QStringLiteral("files"))).exists());
}

TEST(Trash, AMissingFileIsAnError)
{
    QTemporaryDir work;
    EXPECT_FALSE(trash::moveToTrash(work.filePath(QStringLiteral("gone.jpg"))));
}
