// The single-file ZIP archive: golden bytes on a fixed clock, method choice, names, and what
// unzip makes of it.
#include "feedback/FeedbackZip.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace feedbackZip;

const QDateTime fixedClock(QDate(2026, 3, 14), QTime(15, 9, 27));

quint16 u16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 u32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

TEST(FeedbackZipTest, CRCAndDosClock)
{
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(QByteArray()), 0u);
    const std::uint32_t stamp = dosDateTime(fixedClock);
    EXPECT_EQ(stamp >> 25, 46u) << "2026 is 46 years after 1980";
    EXPECT_EQ(stamp & 0xFFFF, 15u * 2048 + 9 * 32 + 27 / 2);
    EXPECT_EQ(dosDateTime(QDateTime(QDate(1979, 6, 1), QTime(0, 0))) >> 25, 0u) << "1979 counts as 1980";
}

TEST(FeedbackZipTest, StoredEntryGoldenBytes)
{
    const QByteArray data("123456789");
    const auto archive = zipSingleFile(QStringLiteral("résumé.pdf"), data, fixedClock);
    ASSERT_TRUE(archive);
    const QByteArray name = QStringLiteral("résumé.pdf").toUtf8();
    const qsizetype m = name.size();
    ASSERT_EQ(archive->size(), 30 + m + data.size() + 46 + m + 22);
    EXPECT_EQ(archive->left(4), QByteArray("PK\x03\x04", 4));
    EXPECT_EQ(u16(*archive, 4), 20);
    EXPECT_EQ(u16(*archive, 6), 0x0800);
    EXPECT_EQ(u16(*archive, 8), 0) << "nine bytes do not shrink: stored";
    EXPECT_EQ(u32(*archive, 10), dosDateTime(fixedClock));
    EXPECT_EQ(u32(*archive, 14), 0xCBF43926u);
    EXPECT_EQ(u32(*archive, 18), 9u);
    EXPECT_EQ(u32(*archive, 22), 9u);
    EXPECT_EQ(u16(*archive, 26), m);
    EXPECT_EQ(archive->mid(30, m), name);
    EXPECT_EQ(archive->mid(30 + m, 9), data);
    const qsizetype central = 30 + m + 9;
    EXPECT_EQ(archive->mid(central, 4), QByteArray("PK\x01\x02", 4));
    EXPECT_EQ(u32(*archive, central + 38), 0x81A40000u);
    EXPECT_EQ(u32(*archive, central + 42), 0u);
    const qsizetype end = central + 46 + m;
    EXPECT_EQ(archive->mid(end, 4), QByteArray("PK\x05\x06", 4));
    EXPECT_EQ(u16(*archive, end + 8), 1);
    EXPECT_EQ(u16(*archive, end + 10), 1);
    EXPECT_EQ(u32(*archive, end + 12), quint32(46 + m));
    EXPECT_EQ(u32(*archive, end + 16), quint32(central));
}

TEST(FeedbackZipTest, BadNamesAreRefused)
{
    for (const QString &name : { QString(), QStringLiteral("a/b.txt"), QStringLiteral("..\\x"), QStringLiteral(".."),
             QString(70000, QLatin1Char('a')) })
        EXPECT_FALSE(zipSingleFile(name, "x", fixedClock)) << name.left(20).toStdString();
}

TEST(FeedbackZipTest, UnzipReadsDeflatedAndStoredEntries)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    QTemporaryDir dir;
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text.append("the same line again\n");
    QByteArray noise(4096, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : noise)
        byte = char(generator.bounded(256));
    const struct {
        QString name;
        QByteArray data;
        int method;
    } cases[] = { { QStringLiteral("résumé.txt"), text, 8 }, { QStringLiteral("noise.bin"), noise, 0 } };
    for (const auto &c : cases) {
        const auto archive = zipSingleFile(c.name, c.data);
        ASSERT_TRUE(archive);
        EXPECT_EQ(u16(*archive, 8), c.method) << c.name.toStdString();
        const QString path = dir.filePath(c.name + QStringLiteral(".zip"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*archive);
        file.close();
        QProcess test;
        test.start(unzip, { QStringLiteral("-t"), path });
        ASSERT_TRUE(test.waitForFinished(30000));
        EXPECT_EQ(test.exitCode(), 0) << test.readAll().toStdString();
        QProcess extract;
        extract.start(unzip, { QStringLiteral("-p"), path });
        ASSERT_TRUE(extract.waitForFinished(30000));
        EXPECT_EQ(extract.readAllStandardOutput(), c.data) << c.name.toStdString();
    }
}

} // namespace
} // namespace fq
