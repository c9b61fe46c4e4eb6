// Which files reach Exiv2: decided by their content, never by their names, so that a video (or
// anything else Exiv2 parses unsafely) renamed as an image never reaches it.
#include "utils/metadata/ImageProperties.h"
#include "xmp/Exiv2Image.h"
#include "xmp/ImageContentSniff.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

namespace fq {
namespace {

// An ISO base media file: an "ftyp" box with the brand, then an empty "mdat" box.
QByteArray isoFile(const char *brand)
{
    // The lengths are given because the literals hold zero bytes, which would end a plain C string
    // early. The size is written apart from "ftyp" since \x18 would otherwise take the f as
    // another hex digit. 0x18 is 24: size, type, major brand, minor version and two compatible
    // brands at 4 bytes each.
    QByteArray bytes("\0\0\0\x18" "ftyp", 8);
    bytes += QByteArray(brand, 4);
    bytes += QByteArray("\0\0\0\0", 4);
    bytes += QByteArray(brand, 4);
    // "isom" is a compatible brand even in the HEIC and CR3 samples, so those rows also check that
    // its presence alone does not turn an image into a video.
    bytes += QByteArray("isom", 4);
    bytes += QByteArray("\0\0\0\x08" "mdat", 8);
    return bytes;
}

TEST(ImageContentSniffTest, ContainersByTheirFirstBytes)
{
    // Rows with zero bytes pass an explicit length; the others can rely on the terminating zero.
    const struct {
        const char *name;
        QByteArray head;
        ImageContainer expected;
    } cases[] = {
        { "JPEG", QByteArray("\xFF\xD8\xFF\xE0"), ImageContainer::JPEG },
        { "TIFF little-endian", QByteArray("II*\0", 4), ImageContainer::TIFF },
        { "TIFF big-endian", QByteArray("MM\0*", 4), ImageContainer::TIFF },
        { "ORF", QByteArray("IIRO"), ImageContainer::TIFF },
        { "RW2", QByteArray("IIU\0", 4), ImageContainer::TIFF },
        { "RAF", QByteArray("FUJIFILMCCD-RAW 0201"), ImageContainer::RAF },
        { "PNG", QByteArray("\x89PNG\r\n\x1A\n"), ImageContainer::PNG },
        { "WebP", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), ImageContainer::WebP },
        { "AVI is RIFF but not WebP", QByteArray("RIFF\0\0\0\0AVI LIST", 16),
            ImageContainer::Unknown },
        { "HEIC", isoFile("heic"), ImageContainer::HEIF },
        { "HEIF", isoFile("mif1"), ImageContainer::HEIF },
        { "AVIF", isoFile("avif"), ImageContainer::HEIF },
        { "CR3", isoFile("crx "), ImageContainer::HEIF },
        { "MP4", isoFile("isom"), ImageContainer::Video },
        { "QuickTime", isoFile("qt  "), ImageContainer::Video },
        { "3GP", isoFile("3gp4"), ImageContainer::Video },
        { "AVIF sequence", isoFile("avis"), ImageContainer::Video },
        { "empty", QByteArray(), ImageContainer::Unknown },
        { "text", QByteArray("hello world"), ImageContainer::Unknown },
    };
    for (const auto &c : cases)
        EXPECT_EQ(sniffImageContainer(c.head), c.expected) << c.name;
}

TEST(ImageContentSniffTest, RenamedVideosNeverReachExiv2)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file closes when the lambda returns, so the bytes are on disk before a caller opens the
    // path. EXPECT is used because ASSERT cannot return from a function that yields a value.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // The same "mp42" bytes go under three image names and one video name, so only the content can
    // explain the result.
    for (const QString &name : { QStringLiteral("clip.jpg"), QStringLiteral("clip.CR2"),
             QStringLiteral("clip.heic"), QStringLiteral("clip.mp4") }) {
        SCOPED_TRACE(name.toStdString());
        const QString path = write(name, isoFile("mp42"));
        EXPECT_FALSE(isExiv2ImageContent(path));
        EXPECT_EQ(openExiv2Image(path), nullptr);
        EXPECT_FALSE(XMPSidecarManager::readEmbeddedXMP(path));
        EXPECT_FALSE(readFileEXIFOrientation(path));
        EXPECT_FALSE(readImageProperties(path)) << "the metadata reader recognises no image";
    }

    // A real JPEG is read whatever its name.
    QImage image(8, 8, QImage::Format_RGB32);
    // A QImage made from a size has uninitialised pixels.
    image.fill(Qt::red);
    // The suffix names no image format, so save() below must be told "JPEG".
    const QString jpeg = dir.filePath(QStringLiteral("photo.dat"));
    ASSERT_TRUE(image.save(jpeg, "JPEG"));
    EXPECT_TRUE(isExiv2ImageContent(jpeg));
    EXPECT_NE(openExiv2Image(jpeg), nullptr);
    // A path that cannot be opened counts as no image.
    EXPECT_FALSE(isExiv2ImageContent(dir.filePath(QStringLiteral("missing.jpg"))));
}

} // namespace
} // namespace fq
