// Pixel rotation of JPEG, PNG and TIFF files in place: pixels turned, metadata, mode and extended
// attributes kept, multi-page files and raw files refused untouched, the staging file safe.
#include "commands/ImageRotationService.h"
#include "commands/PixelRotation.h"

#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "xmp/Exiv2Image.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace fq {
namespace {

using RotationError = ImageRotationService::RotationError;
using Direction = ImageRotationService::Direction;

// A 4 x 2 picture with a distinct colour in each corner region.
QImage cornerImage()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0)); // top left red
            image.setPixel(39 - x, 19 - y, qRgb(0, 0, 255)); // bottom right blue
        }
    return image;
}

void addMetadata(const QString &path)
{
    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.Make"] = "Fenquill Camera";
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.title"] = "Harbour";
    image->setXmpData(xmp);
    image->writeMetadata();
}

QByteArray hashOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QRgb at(const QImage &image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

void writeTiff(const QString &path, int pages, int width, int height)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tiff);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        std::vector<uint16_t> row(size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                row[size_t(x) * 3] = uint16_t(x * 1000 + 7); // distinct 16-bit values
                row[size_t(x) * 3 + 1] = uint16_t(y * 1000 + 3);
                row[size_t(x) * 3 + 2] = uint16_t(page);
            }
            TIFFWriteScanline(tiff, row.data(), uint32_t(y));
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

std::vector<uint16_t> tiffPixel(const QString &path, int x, int y, uint32_t *width = nullptr)
{
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    if (width)
        *width = w;
    std::vector<uint16_t> row(size_t(w) * 3);
    for (int each = 0; each <= y; ++each) // compressed strips read in order
        TIFFReadScanline(tiff, row.data(), uint32_t(each));
    TIFFClose(tiff);
    return { row[size_t(x) * 3], row[size_t(x) * 3 + 1], row[size_t(x) * 3 + 2] };
}

class ImageRotationServiceTest : public ::testing::Test
{
protected:
    QString file(const QString &name) { return dir.filePath(name); }
    QTemporaryDir dir;
    ImageRotationService service;
};

TEST(PixelRotationTest, QuarterTurnsPermutePixels)
{
    const uchar pixels[] = { 1, 2, 3, 4, 5, 6 }; // 3 wide, 2 high, one byte each
    const struct {
        int turns;
        int width;
        QByteArray expected;
    } cases[] = {
        { 1, 2, QByteArray("\4\1\5\2\6\3", 6) },
        { -1, 2, QByteArray("\3\6\2\5\1\4", 6) },
        { 3, 2, QByteArray("\3\6\2\5\1\4", 6) },
        { 2, 3, QByteArray("\6\5\4\3\2\1", 6) },
        { 4, 3, QByteArray("\1\2\3\4\5\6", 6) },
    };
    for (const auto &each : cases) {
        const RotatedPixels rotated = rotatePixels(pixels, 3, 2, 1, 3, each.turns);
        EXPECT_EQ(rotated.width, each.width) << each.turns;
        EXPECT_EQ(rotated.data, each.expected) << each.turns;
    }
}

TEST_F(ImageRotationServiceTest, JpegTurnsItsPixelsAndKeepsMetadataModeAndAttributes)
{
    const QString path = file(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(cornerImage().save(path, "jpeg", 100));
    addMetadata(path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const bool xattrs = ::setxattr(QFile::encodeName(path).constData(), "user.com.fenquill.test", "kept", 4, 0) == 0;

    QList<int> requested;
    QStringList changed;
    auto requestToken = NotificationCenter::defaultCenter().addObserver(notification::ImageRotationRequested,
        nullptr, [&](const Notification &note) {
            if (note.userInfo.value(QString(userInfoKey::imageURL)) == path)
                requested << note.userInfo.value(QString(userInfoKey::quarterTurns)).toInt();
        });
    auto changedToken = NotificationCenter::defaultCenter().addObserver(notification::ImageRotationChanged,
        nullptr, [&](const Notification &note) { changed << note.userInfo.value(QString(userInfoKey::imageURL)).toString(); });
    QStringList invalidated;
    service.setInvalidateLevels([&](const QString &image) { invalidated << image; });

    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    test::pumpMainQueueUntil([&] { return !requested.isEmpty(); });
    NotificationCenter::defaultCenter().removeObserver(requestToken);
    NotificationCenter::defaultCenter().removeObserver(changedToken);
    EXPECT_EQ(requested, QList<int> { 1 });
    EXPECT_EQ(changed, QStringList { path });
    EXPECT_EQ(invalidated, QStringList { path });

    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImage turned = reader.read();
    ASSERT_EQ(turned.size(), QSize(20, 40));
    EXPECT_GT(qRed(at(turned, 15, 2)), 200) << "red went from top left to top right";
    EXPECT_GT(qBlue(at(turned, 2, 37)), 200) << "blue went from bottom right to bottom left";

    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exifData()["Exif.Image.Orientation"].toLong(), 6) << "the tag is written back unchanged";
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
    EXPECT_EQ(image->xmpData()["Xmp.dc.title"].toString(), "lang=\"x-default\" Harbour");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(QFile::encodeName(path).constData(), "user.com.fenquill.test", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_FALSE(QFile::exists(ImageRotationService::stagingURL(path)));
}

TEST_F(ImageRotationServiceTest, PngTurnsBackExactly)
{
    const QString path = file(QStringLiteral("drawing.png"));
    ASSERT_TRUE(cornerImage().save(path, "png"));
    addMetadata(path);
    const QImage original = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(service.rotate(path, Direction::counterclockwise));
    const QImage turned(path);
    ASSERT_EQ(turned.size(), QSize(20, 40));
    EXPECT_EQ(at(turned, 2, 37), qRgb(255, 0, 0) & 0xFFFFFF) << "red went from top left to bottom left";
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), original) << "a lossless format comes back exactly";
    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
}

TEST_F(ImageRotationServiceTest, SixteenBitTiffTurnsSampleForSampleWithItsMetadata)
{
    const QString path = file(QStringLiteral("scan.tif"));
    writeTiff(path, 1, 5, 3);
    addMetadata(path);
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    uint32_t width = 0;
    // Source (0, 0) lands at (height - 1, 0) of the turned image, 16-bit values intact.
    EXPECT_EQ(tiffPixel(path, 2, 0, &width), (std::vector<uint16_t> { 7, 3, 0 }));
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(tiffPixel(path, 0, 4), (std::vector<uint16_t> { 4007, 2003, 0 }));
    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
    EXPECT_EQ(image->exifData()["Exif.Image.ImageWidth"].toLong(), 3);
}

TEST_F(ImageRotationServiceTest, RefusedFilesAreLeftUntouchedAndTheThumbnailTurnsBack)
{
    const QString multiPage = file(QStringLiteral("pages.tif"));
    writeTiff(multiPage, 2, 4, 4);
    const QString raw = file(QStringLiteral("IMG_1.CR2"));
    writeTiff(raw, 1, 4, 4);
    const QString garbage = file(QStringLiteral("broken.jpg"));
    {
        QFile broken(garbage);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("\xFF\xD8\xFF\xE0 truncated");
    }
    const struct {
        QString path;
        RotationError error;
    } cases[] = {
        { multiPage, RotationError::unsupportedFormat },
        { raw, RotationError::cannotWriteImage },
        { garbage, RotationError::cannotReadImage },
        { file(QStringLiteral("missing.jpg")), RotationError::cannotReadImage },
    };
    for (const auto &each : cases) {
        const QByteArray before = hashOf(each.path);
        QList<int> requested;
        auto token = NotificationCenter::defaultCenter().addObserver(notification::ImageRotationRequested,
            nullptr, [&](const Notification &note) {
                if (note.userInfo.value(QString(userInfoKey::imageURL)) == each.path)
                    requested << note.userInfo.value(QString(userInfoKey::quarterTurns)).toInt();
            });
        const auto result = service.rotate(each.path, Direction::clockwise);
        test::pumpMainQueueUntil([&] { return requested.size() == 2; });
        NotificationCenter::defaultCenter().removeObserver(token);
        ASSERT_FALSE(result) << each.path.toStdString();
        EXPECT_EQ(result.error(), each.error) << each.path.toStdString();
        EXPECT_EQ(hashOf(each.path), before) << each.path.toStdString();
        EXPECT_EQ(requested, (QList<int> { 1, -1 })) << each.path.toStdString();
    }
}

TEST_F(ImageRotationServiceTest, StagingNeverFollowsALinkLeftInItsPlace)
{
    const QString path = file(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(cornerImage().save(path, "jpeg"));
    const QString victim = file(QStringLiteral("victim.txt"));
    {
        QFile target(victim);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("untouched");
    }
    ASSERT_TRUE(QFile::link(victim, ImageRotationService::stagingURL(path)));
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "untouched");
    EXPECT_EQ(QImage(path).size(), QSize(20, 40));
}

} // namespace
} // namespace fq
