// Device paths and content fingerprints.
#include "librarykit/TWDevicePath.h"
#include "librarykit/TWFingerprint.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace fq;

// The scheme with its slashes is 11 characters long, which is why the parse table takes the bare
// UUID text with mid(11).
const QUuid root = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QString rootText = QStringLiteral("vorlaine://6F9619FF-8B86-D011-B42D-00C04FC964FF");

TEST(TWDevicePath, MakeTrimsOuterSlashesOnly)
{
    // Slashes at either end go, and a sub-path made only of slashes gives the root without a
    // trailing slash. The double slash inside stays, and "%20" is neither decoded nor escaped
    // again.
    const struct {
        const char *subpath;
        QString made;
    } cases[] = {
        { "", rootText },
        { "/", rootText },
        { "///", rootText },
        { "/Trips/2024/", rootText + QStringLiteral("/Trips/2024") },
        { "Trips//2024", rootText + QStringLiteral("/Trips//2024") },
        { "Trip %20 é", rootText + QStringLiteral("/Trip %20 é") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWDevicePath::make(root, QString::fromUtf8(c.subpath)), c.made) << c.subpath;
}

TEST(TWDevicePath, ParseTable)
{
    const QString lower = QStringLiteral("vorlaine://6f9619ff-8b86-d011-b42d-00c04fc964ff");
    const struct {
        QString text;
        std::optional<TWDevicePath::Parsed> parsed;
        bool devicePath;
    } cases[] = {
        { rootText, TWDevicePath::Parsed { root, QString() }, true },
        { rootText + QStringLiteral("/"), TWDevicePath::Parsed { root, QString() }, true },
        { rootText + QStringLiteral("///"), TWDevicePath::Parsed { root, QString() }, true },
        { rootText + QStringLiteral("//Name//"), TWDevicePath::Parsed { root, QStringLiteral("Name") }, true },
        { lower + QStringLiteral("/a/b"), TWDevicePath::Parsed { root, QStringLiteral("a/b") }, true },
        { QStringLiteral("vorlaine://"), std::nullopt, true },
        { QStringLiteral("vorlaine://Photos/2024"), std::nullopt, true },
        { QStringLiteral("vorlaine:///") + rootText.mid(11), std::nullopt, true },
        { QStringLiteral("VORLAINE://") + rootText.mid(11), std::nullopt, false },
        { QStringLiteral("/Users/u/Photos"), std::nullopt, false },
        { QStringLiteral("vorlaine://00000000-0000-0000-0000-000000000000"),
            TWDevicePath::Parsed { QUuid(), QString() }, true },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TWDevicePath::parse(c.text), c.parsed) << c.text.toStdString();
        EXPECT_EQ(TWDevicePath::isDevicePath(c.text), c.devicePath) << c.text.toStdString();
        // rootID must succeed for exactly the texts that parse accepts.
        EXPECT_EQ(TWDevicePath::rootID(c.text).has_value(), c.parsed.has_value()) << c.text.toStdString();
    }
    // Parsing a lower-case path and making it again gives the upper-case form, so the two steps
    // together bring a path to one spelling.
    EXPECT_EQ(TWDevicePath::make(root, TWDevicePath::parse(lower)->subpath), rootText);
}

TEST(TWDevicePath, RoundTripsEveryUUIDAndSubPath)
{
    // Covers empty text, outer and inner slashes, a space and letters outside ASCII.
    for (const char *subpath : { "", "a", "/a/", "a//b", "//x y/z//", "ä/ö" }) {
        const QUuid id = QUuid::createUuid();
        const auto parsed = TWDevicePath::parse(TWDevicePath::make(id, QString::fromUtf8(subpath)));
        ASSERT_TRUE(parsed) << subpath;
        EXPECT_EQ(parsed->rootID, id);
        QString trimmed = QString::fromUtf8(subpath);
        // The expected sub-path is worked out here without the tested code: "//x y/z//" becomes "x
        // y/z", while "a//b" stays as it is.
        while (trimmed.startsWith(u'/'))
            trimmed.remove(0, 1);
        while (trimmed.endsWith(u'/'))
            trimmed.chop(1);
        EXPECT_EQ(parsed->subpath, trimmed);
        EXPECT_EQ(parsed->isRoot(), trimmed.isEmpty());
    }
}

// Each test gets its own fixture object and with it a fresh temporary directory, which is deleted
// with its files when the test ends.
class TWFingerprintTest : public ::testing::Test
{
protected:
    // The file is closed when the function returns, so a fingerprint taken from the returned path
    // sees all the bytes.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Gives repeatable content that differs from byte to byte: 0, 7, 14 and so on, wrapping at
    // 256. Another salt shifts every byte, so the content differs from the very first one.
    static QByteArray pattern(qsizetype size, char salt = 0)
    {
        // The bytes start out undefined, which is fine only because the loop sets each of them.
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + salt) & 0xff);
        return bytes;
    }

    QTemporaryDir m_dir;
};

TEST_F(TWFingerprintTest, EmptyFileIsZeroAndTheDigestOfNothing)
{
    // An empty file is no error: its size of 0 is followed by the SHA-256 digest of no input.
    const auto fingerprint = TWFingerprint::ofFile(write(QStringLiteral("empty"), {}));
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint,
        QStringLiteral("0-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(TWFingerprint::ofData({}), *fingerprint);
}

TEST_F(TWFingerprintTest, OnlyTheFirst131072BytesAreHashed)
{
    const QByteArray exact = pattern(131072);
    QByteArray longer = pattern(131073);
    QByteArray otherTail = longer;
    // Index 131072 is the first byte behind the hashed head, and the XOR with a non-zero number is
    // sure to change it.
    otherTail[131072] = char(otherTail[131072] ^ 0x55);

    const auto whole = TWFingerprint::ofFile(write(QStringLiteral("exact"), exact));
    const auto a = TWFingerprint::ofFile(write(QStringLiteral("a"), longer));
    const auto b = TWFingerprint::ofFile(write(QStringLiteral("b"), otherTail));
    ASSERT_TRUE(whole && a && b);
    EXPECT_EQ(*whole, TWFingerprint::make(131072, exact));
    EXPECT_TRUE(a->startsWith(QStringLiteral("131073-")));
    EXPECT_EQ(*a, *b) << "the byte after the head does not count";
    // Both sizes have six digits, so skipping seven characters removes the size and its hyphen and
    // leaves the digests.
    EXPECT_EQ(a->mid(7), whole->mid(7)) << "same head, same digest";
    EXPECT_NE(*a, *whole) << "the size still tells them apart";
    EXPECT_EQ(*a, TWFingerprint::ofData(longer));
    // The same size with another salt changes the head, so here the digest has to tell the files
    // apart.
    EXPECT_NE(*a, TWFingerprint::ofFile(write(QStringLiteral("c"), pattern(131073, 1))).value());
    // make prints the size it is given, even a negative one, and does not compare it with the
    // length of the data.
    EXPECT_EQ(TWFingerprint::make(-5, {}).left(3), QStringLiteral("-5-"));
}

TEST_F(TWFingerprintTest, AVanishedFileFailsWithTheSystemsError)
{
    // Creating and then removing the file makes sure that the directory exists and only the file
    // is missing, so the expected error is ENOENT.
    const QString path = write(QStringLiteral("gone.jpg"), pattern(10));
    ASSERT_TRUE(QFile::remove(path));
    const auto fingerprint = TWFingerprint::ofFile(path);
    ASSERT_FALSE(fingerprint);
    EXPECT_EQ(fingerprint.error().errorNumber, ENOENT);
    EXPECT_TRUE(fingerprint.error().message.startsWith(path));
}

} // namespace
