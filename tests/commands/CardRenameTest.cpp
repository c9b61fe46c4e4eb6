// Renames on a memory card's file system, an exFAT image mounted through FUSE as a card reader's
// driver mounts it: no atomic no-replace rename, no hard links, and names found in any letter case
// (each spelling with an inode number of its own). A photo and its sidecars take the new name, a
// change of letter case goes through, and a name another file holds in another case is refused.
#include "commands/FileRenameService.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <sys/stat.h>

namespace fq {
namespace {

using Kind = FileRenameError::Kind;

QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin") });
}

bool isMounted(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = ' ' + QFile::encodeName(path) + ' ';
    return mounts.readAll().contains(wanted);
}

class CardRenameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString format = program(QStringLiteral("mkfs.exfat"));
        const QString driver = program(QStringLiteral("mount.exfat-fuse"));
        const QString loops = program(QStringLiteral("losetup"));
        if (format.isEmpty() || driver.isEmpty() || loops.isEmpty() || !QFile::exists(QStringLiteral("/dev/fuse")))
            GTEST_SKIP() << "no exFAT driver through FUSE here (scripts/setup installs exfat-fuse and exfatprogs)";
        ASSERT_TRUE(m_work.isValid());
        const QString image = m_work.filePath(QStringLiteral("card.img"));
        m_card = m_work.filePath(QStringLiteral("card"));
        ASSERT_TRUE(QDir().mkpath(m_card));
        {
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(32 * 1024 * 1024));
        }
        ASSERT_EQ(QProcess::execute(format, { image }), 0);
        // The driver mounts a block device: the image through a loop device, let go as soon as it
        // is mounted, so that it goes with the mount whatever becomes of this test.
        QProcess attach;
        attach.start(loops, { QStringLiteral("--find"), QStringLiteral("--show"), image });
        attach.waitForFinished(60'000);
        const QString device = QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
        if (attach.exitCode() != 0 || device.isEmpty())
            GTEST_SKIP() << "no loop device here: " << attach.readAllStandardError().toStdString();
        QProcess mount;
        mount.start(driver, { device, m_card });
        mount.waitForFinished(60'000);
        QProcess::execute(loops, { QStringLiteral("--detach"), device });
        for (int wait = 0; wait < 100 && !isMounted(m_card); ++wait)
            QThread::msleep(50);
        if (!isMounted(m_card))
            GTEST_SKIP() << "FUSE mounts are not allowed here: " << mount.readAllStandardError().toStdString();
        m_mounted = true;
    }
    void TearDown() override
    {
        if (m_mounted && QProcess::execute(QStringLiteral("umount"), { m_card }) != 0)
            QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), m_card });
    }

    QString make(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_card).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Hidden files too, but not those the FUSE layer keeps for files removed while open.
    QStringList names() const
    {
        QStringList found = QDir(m_card).entryList(QDir::Files | QDir::Hidden | QDir::System);
        found.removeIf([](const QString &name) { return name.startsWith(QLatin1String(".fuse_hidden")); });
        found.sort();
        return found;
    }
    QByteArray read(const QString &name) const
    {
        QFile file(QDir(m_card).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_work;
    QString m_card;
    bool m_mounted = false;
};

TEST_F(CardRenameTest, RenamesWithoutHardLinksAndWithoutCaseOnCards)
{
    const struct {
        const char *name;
        const char *typed;
        const char *taken; // a file already on the card
        std::optional<Kind> error;
        QStringList after; // besides the file taken
    } cases[] = {
        { "a new name", "Trip", nullptr, std::nullopt, { "Trip.JPG", "Trip.JPG.xmp", "Trip.xmp" } },
        { "letter case only", "img_1", nullptr, std::nullopt, { "img_1.JPG", "img_1.JPG.xmp", "img_1.xmp" } },
        { "a name another photo holds in another case", "Other", "OTHER.JPG", Kind::destinationExists,
            { "IMG_1.JPG", "IMG_1.JPG.xmp", "IMG_1.xmp" } },
        { "a name another sidecar holds in another case", "Trip", "TRIP.XMP", Kind::destinationExists,
            { "IMG_1.JPG", "IMG_1.JPG.xmp", "IMG_1.xmp" } },
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        for (const QString &name : names())
            ASSERT_TRUE(QFile::remove(QDir(m_card).filePath(name)));
        const QString photo = make(QStringLiteral("IMG_1.JPG"), "photo");
        make(QStringLiteral("IMG_1.xmp"), "develop");
        make(QStringLiteral("IMG_1.JPG.xmp"), "another program's");
        QStringList expected = each.after;
        if (each.taken) {
            make(QLatin1String(each.taken), "someone else's");
            expected.append(QLatin1String(each.taken));
        }
        expected.sort();

        const auto renamed = FileRenameService().rename(photo, QLatin1String(each.typed));
        if (each.error) {
            ASSERT_FALSE(renamed);
            EXPECT_EQ(renamed.error().kind, *each.error);
        } else {
            ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
        }
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(read(expected.filter(QStringLiteral(".JPG.xmp")).value(0)), "another program's");
        if (each.taken) {
            EXPECT_EQ(read(QLatin1String(each.taken)), "someone else's") << "a file was replaced";
        }
    }
}

} // namespace
} // namespace fq
