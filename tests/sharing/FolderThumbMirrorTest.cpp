// Received folder mosaics: stored, served from memory, and looked for once when missing.
#include "sharing/FolderThumbMirror.h"

#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Writes an 8×8 PNG of one solid colour and returns its path. With a solid fill, reading a single
// pixel is enough to tell which stored mosaic the mirror serves.
QString mosaicFile(const QTemporaryDir &dir, const char *name, QColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    const QString file = dir.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(image.save(file, "png"));
    return file;
}

TEST(FolderThumbMirrorTest, AMissingMosaicIsLookedForOnceUntilOneIsStored)
{
    QTemporaryDir dir;
    FolderThumbMirror mirror(dir.filePath(QStringLiteral("FolderThumbMirror")));
    const QUuid folder = QUuid::fromString(QStringLiteral("abcdef12-0000-4000-8000-000000000001"));
    // The identifier is parsed from lower-case text and the file name is expected in upper case,
    // which matters on file systems that tell the two apart.
    EXPECT_EQ(mirror.fileURL(folder), dir.filePath(QStringLiteral("FolderThumbMirror/ABCDEF12-0000-4000-8000-000000000001.png")));

    // This lookup has to come before the file is copied in, because it is the miss that the mirror
    // remembers.
    EXPECT_FALSE(mirror.image(folder));
    // A file appearing behind the mirror's back is not read: the folder is known to have none.
    QDir().mkpath(dir.filePath(QStringLiteral("FolderThumbMirror")));
    QFile::copy(mosaicFile(dir, "red.png", Qt::red), mirror.fileURL(folder));
    EXPECT_FALSE(mirror.image(folder));

    mirror.store(mosaicFile(dir, "blue.png", Qt::blue), folder);
    // The new version becomes visible through the main queue, so the test pumps it before reading
    // the image.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return mirror.version() == 1; }));
    ASSERT_TRUE(mirror.image(folder));
    EXPECT_EQ(mirror.image(folder)->pixelColor(0, 0), QColor(Qt::blue));

    mirror.store(mosaicFile(dir, "green.png", Qt::green), folder);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return mirror.version() == 2; }));
    EXPECT_EQ(mirror.image(folder)->pixelColor(0, 0), QColor(Qt::green)) << "the cached image is dropped";
}

TEST(FolderThumbMirrorTest, AFailedCopyChangesNothing)
{
    QTemporaryDir dir;
    // A plain file sits where the mirror's parent directory would be, so no directory can be made
    // below it and the first store has nowhere to write.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FolderThumbMirror mirror(blocked + QStringLiteral("/FolderThumbMirror"));
    const QUuid folder = QUuid::createUuid();
    mirror.store(mosaicFile(dir, "red.png", Qt::red), folder);
    // The second store fails at the other end: its source file does not exist.
    mirror.store(dir.filePath(QStringLiteral("no-such.png")), folder);
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return mirror.version() > 0; }, std::chrono::milliseconds(200)));
    EXPECT_FALSE(mirror.image(folder));
}

} // namespace
} // namespace fq
