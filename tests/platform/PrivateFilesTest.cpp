// The program's own folders and files are the user's alone, whatever the umask or an older
// version left behind, and SQLite's companions of a database follow.
#include "platform/files/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

using namespace fq;

// lstat looks at a link itself and not at its target. The mask keeps the permission bits with
// setuid, setgid and sticky, and drops the file type. If lstat fails, the failure is recorded and
// the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Gives each test an empty folder and a umask of 022, under which folders are normally made 0755,
// so a mode of 0700 has to come from the code under test. The umask belongs to the whole process
// and is therefore put back afterwards.
class PrivateFiles : public ::testing::Test
{
protected:
    void SetUp() override { m_umask = ::umask(022); }
    void TearDown() override { ::umask(m_umask); }

    QTemporaryDir m_dir;
    mode_t m_umask = 0;
};

TEST_F(PrivateFiles, FoldersAreMadeAndNarrowedToTheUser)
{
    const QString nested = m_dir.filePath(QStringLiteral("data/Fenquill/sync"));
    ASSERT_TRUE(privatefiles::makeFolder(nested));
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(m_dir.filePath(QStringLiteral("data/Fenquill"))), 0700u) << "the parents it made";

    const QString older = m_dir.filePath(QStringLiteral("older"));
    ASSERT_TRUE(QDir().mkpath(older));
    ::chmod(QFile::encodeName(older).constData(), 0755);
    // A folder that already exists counts as success too, and its mode goes from 0755 to 0700.
    ASSERT_TRUE(privatefiles::makeFolder(older));
    EXPECT_EQ(modeOf(older), 0700u);

    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // A plain file stands where a parent folder is needed, so the path cannot be made.
    EXPECT_FALSE(privatefiles::makeFolder(blocker.fileName() + QStringLiteral("/below")));
}

TEST_F(PrivateFiles, ADatabaseAndItsCompanionsAreTheUsersAlone)
{
    // An older version's database with its write-ahead log, all readable by everyone.
    const QString older = m_dir.filePath(QStringLiteral("older/catalog.sqlite"));
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("older"))));
    // The files stay empty, since only their names and modes matter to prepareFile here.
    for (const QString &path : { older, older + QStringLiteral("-wal") }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
    ASSERT_TRUE(privatefiles::prepareFile(older));
    EXPECT_EQ(modeOf(older), 0600u);
    EXPECT_EQ(modeOf(older + QStringLiteral("-wal")), 0600u);
    EXPECT_EQ(modeOf(m_dir.filePath(QStringLiteral("older"))), 0700u);

    // A new one: SQLite gives the files it makes beside it the database's mode.
    const QString fresh = m_dir.filePath(QStringLiteral("new/sync/library.sqlite"));
    // The database has to exist with mode 0600 before SQLite opens it, because SQLite would create
    // a missing one as 0644 under this umask.
    ASSERT_TRUE(privatefiles::prepareFile(fresh));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    // Write-ahead mode and the insert have made the -wal and -shm files. SQLite normally deletes
    // them when the last connection closes, so their modes are read before that.
    for (const char *suffix : { "", "-wal", "-shm" })
        EXPECT_EQ(modeOf(fresh + QLatin1StringView(suffix)), 0600u) << suffix;
    sqlite3_close(db);
    EXPECT_EQ(modeOf(m_dir.filePath(QStringLiteral("new/sync"))), 0700u);

    // Never through a link.
    const QString target = m_dir.filePath(QStringLiteral("elsewhere"));
    QFile other(target);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    ::chmod(QFile::encodeName(target).constData(), 0644);
    ASSERT_TRUE(QFile::link(target, m_dir.filePath(QStringLiteral("older/linked.sqlite"))));
    EXPECT_FALSE(privatefiles::prepareFile(m_dir.filePath(QStringLiteral("older/linked.sqlite"))));
    // chmod follows links, so an unchanged 0644 shows that the link was refused before any mode
    // was set.
    EXPECT_EQ(modeOf(target), 0644u);
}

} // namespace
