// Rotation of JPEG, PNG and TIFF files in place: JPEGs turned losslessly where their blocks allow
// and otherwise through their EXIF orientation (a sidecar orientation taking the same turn), pixels
// turned, metadata, mode and extended attributes kept, multi-page files and raw files refused
// untouched, the staging file safe and flushed, and turns of one file from many threads all counted.
#include "commands/ImageRotationService.h"
#include "commands/JpegSegments.h"
#include "commands/PixelRotation.h"

#include "JpegFixtures.h"
#include "platform/files/AtomicFile.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "utils/LogCapture.h"
#include "xmp/Exiv2Image.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriteGuard.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QTransform>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>
#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <ctime>
#include <functional>
#include <latch>
#include <thread>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fq {
namespace {

using RotationError = ImageRotationService::RotationError;
using Direction = ImageRotationService::Direction;

// A 3 x 2 picture with a distinct colour in two corner regions.
QImage cornerImage()
{
    QImage image(48, 32, QImage::Format_RGB32); // whole 16 x 16 blocks
    image.fill(Qt::white);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0)); // top left red
            image.setPixel(47 - x, 31 - y, qRgb(0, 0, 255)); // bottom right blue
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

// Staging files of the image's turns left in its folder.
QStringList stagingFilesOf(const QString &imageURL)
{
    const QFileInfo prefix(ImageRotationService::stagingPrefix(imageURL));
    QStringList left;
    for (const QFileInfo &entry : QDir(prefix.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (entry.fileName().startsWith(prefix.fileName()) && !entry.isSymLink())
            left.append(entry.fileName());
    }
    return left;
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

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The stored pixels as decoded, the orientation tag ignored.
QImage storedPixels(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of any channel of any pixel; -1 when the sizes differ.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
        }
    return largest;
}

// The application and comment segments, in order, as stored.
QList<QByteArray> metadataSegments(const QString &path)
{
    const QByteArray bytes = contentsOf(path);
    const auto header = readJpegHeader(bytes);
    QList<QByteArray> segments;
    for (const JpegSegment &segment : header ? header->segments : std::vector<JpegSegment>())
        if ((segment.marker >= jpegmarker::APP0 && segment.marker <= jpegmarker::APP15) || segment.marker == jpegmarker::COM)
            segments << segment.bytes(bytes).toByteArray();
    return segments;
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
    ASSERT_EQ(turned.size(), QSize(32, 48));
    EXPECT_GT(qRed(at(turned, 27, 2)), 200) << "red went from top left to top right";
    EXPECT_GT(qBlue(at(turned, 2, 45)), 200) << "blue went from bottom right to bottom left";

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
    EXPECT_EQ(stagingFilesOf(path), QStringList());
}

TEST_F(ImageRotationServiceTest, JpegTurnsLosslesslyWhereItsBlocksFit)
{
    const struct {
        const char *name;
        int subsampling;
        QSize size;
    } cases[] = {
        { "4:2:0", TJSAMP_420, { 64, 48 } },
        { "4:2:2", TJSAMP_422, { 48, 32 } },
        { "4:4:4", TJSAMP_444, { 40, 24 } },
        { "grey", TJSAMP_GRAY, { 24, 16 } },
    };
    for (const auto &each : cases) {
        const QString path = file(QStringLiteral("%1.jpg").arg(each.subsampling));
        writeFile(path, test::encodeJpeg(test::structuredPicture(each.size.width(), each.size.height()), each.subsampling, 90));
        const QImage original = storedPixels(path);
        test::LogCapture log;

        ASSERT_TRUE(service.rotate(path, Direction::clockwise)) << each.name;
        const QImage once = storedPixels(path);
        EXPECT_EQ(once.size(), each.size.transposed()) << each.name;
        // Decoding turned blocks rounds a little differently from turning decoded pixels.
        EXPECT_LE(largestDifference(once, original.transformed(QTransform().rotate(90))), 3) << each.name;

        for (int turn = 0; turn < 3; ++turn)
            ASSERT_TRUE(service.rotate(path, Direction::clockwise)) << each.name;
        EXPECT_EQ(storedPixels(path), original) << each.name << ": four turns give back the same pixels";
        for (int turn = 0; turn < 4; ++turn)
            ASSERT_TRUE(service.rotate(path, Direction::counterclockwise)) << each.name;
        EXPECT_EQ(storedPixels(path), original) << each.name << ": and so do four counter-clockwise turns";
        EXPECT_FALSE(log.contains(QStringLiteral("EXIF ORIENTATION"))) << each.name;
    }
}

// The scan data: everything from the first scan on.
QByteArray scanOf(const QByteArray &jpeg)
{
    const auto header = readJpegHeader(jpeg);
    return header ? jpeg.sliced(header->scanOffset) : QByteArray();
}

// An APP1 EXIF segment holding only an orientation, little-endian.
QByteArray exifOrientationSegment(int code)
{
    QByteArray tiff("II*\x00\x08\x00\x00\x00", 8);
    tiff += QByteArray("\x01\x00", 2); // one entry
    tiff += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8); // Orientation, SHORT, 1
    tiff += char(code);
    tiff += QByteArray(3, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

TEST_F(ImageRotationServiceTest, JpegWhoseBlocksDoNotFitTurnsThroughItsOrientationAndKeepsItsPixels)
{
    const QByteArray fitted = test::encodeJpeg(test::structuredPicture(41, 23), TJSAMP_420, 85);
    // Rotation tables of the EXIF orientation: a clockwise turn takes 1 to 6, 6 to 3, 3 to 8,
    // 8 to 1, and the mirrored 2 to 7, 7 to 4, 4 to 5, 5 to 2.
    const struct {
        int start; // 0: no EXIF segment at all
        Direction direction;
        int expected;
    } cases[] = {
        { 0, Direction::clockwise, 6 }, { 0, Direction::counterclockwise, 8 },
        { 1, Direction::clockwise, 6 }, { 6, Direction::clockwise, 3 }, { 3, Direction::clockwise, 8 },
        { 8, Direction::clockwise, 1 }, { 6, Direction::counterclockwise, 1 }, { 1, Direction::counterclockwise, 8 },
        { 3, Direction::counterclockwise, 6 }, { 2, Direction::clockwise, 7 }, { 7, Direction::clockwise, 4 },
        { 4, Direction::clockwise, 5 }, { 5, Direction::clockwise, 2 }, { 2, Direction::counterclockwise, 5 },
        { 7, Direction::counterclockwise, 2 },
    };
    for (const auto &each : cases) {
        const std::string name = std::to_string(each.start) + (each.direction == Direction::clockwise ? " CW" : " CCW");
        const QString path = file(QStringLiteral("odd.jpg"));
        QByteArray bytes = fitted;
        if (each.start != 0)
            bytes.insert(2, exifOrientationSegment(each.start));
        writeFile(path, bytes);
        test::LogCapture log;
        ASSERT_TRUE(service.rotate(path, each.direction)) << name;
        EXPECT_EQ(readFileEXIFOrientation(path), each.expected) << name;
        EXPECT_EQ(scanOf(contentsOf(path)), scanOf(fitted)) << name << ": the compressed picture is untouched";
        EXPECT_TRUE(log.contains(QStringLiteral("ROTATION IN EXIF ORIENTATION: odd.jpg now %1 (blocks not turned: 41x23 does not divide")
                                     .arg(each.expected)))
            << name << qPrintable(log.text());
    }
}

// This program shows a sidecar's orientation in place of the file's: a turn recorded in the EXIF
// orientation shows only when the sidecar's value takes it too, and a value that only repeated
// the file's goes away. Turned blocks need no such step.
TEST_F(ImageRotationServiceTest, ASidecarOrientationTakesTheTurnTheFileRecords)
{
    const struct {
        const char *name;
        QSize size;
        int fileCode; // 0: no EXIF segment
        std::optional<int> sidecarCode;
        Direction direction;
        int fileAfter;
        std::optional<int> sidecarAfter;
    } cases[] = {
        { "sidecar 6 on an upright file", { 41, 23 }, 0, 6, Direction::clockwise, 6, 3 },
        { "sidecar repeating the file's 6", { 41, 23 }, 6, 6, Direction::clockwise, 3, std::nullopt },
        { "sidecar 8 turned back", { 41, 23 }, 1, 8, Direction::clockwise, 6, 1 },
        { "counter-clockwise", { 41, 23 }, 1, 6, Direction::counterclockwise, 8, 1 },
        { "mirrored sidecar", { 41, 23 }, 1, 2, Direction::clockwise, 6, 7 },
        { "no sidecar orientation", { 41, 23 }, 1, std::nullopt, Direction::clockwise, 6, std::nullopt },
        { "turned blocks", { 48, 32 }, 1, 6, Direction::clockwise, 1, 6 },
    };
    int undoRecords = 0;
    SidecarUndoHook::setFallbackRecorder([&](const QString &) { ++undoRecords; });
    for (const auto &each : cases) {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        QByteArray bytes = test::encodeJpeg(test::structuredPicture(each.size.width(), each.size.height()), TJSAMP_420, 85);
        if (each.fileCode != 0)
            bytes.insert(2, exifOrientationSegment(each.fileCode));
        writeFile(path, bytes);
        XMPMetadata rated;
        rated.basic = BasicXMPMetadata {};
        rated.basic->rating = 4;
        ASSERT_TRUE(XMPWriter::writeSidecar(rated, path)) << each.name;
        if (each.sidecarCode) {
            ASSERT_TRUE(XMPWriter::writeOrientation(each.sidecarCode, path)) << each.name;
        }
        XMPSidecarManager::invalidateMemo(path);

        ASSERT_TRUE(service.rotate(path, each.direction)) << each.name;
        XMPSidecarManager::invalidateMemo(path);
        XMPOrientationService &orientations = XMPOrientationService::shared();
        EXPECT_EQ(readFileEXIFOrientation(path).value_or(1), each.fileAfter) << each.name;
        const std::optional<XMPOrientation> stored = orientations.sidecarOrientation(path);
        EXPECT_EQ(stored ? std::optional<int>(stored->exifValue()) : std::nullopt, each.sidecarAfter) << each.name;
        const XMPOrientation shown = orientations.effectiveOrientation(path);
        if (each.size.width() % 16 != 0) {
            // What is shown turned like the stored value: code 6 once more clockwise is 3, and so on.
            const XMPOrientation before = XMPOrientation::fromEXIFValue(each.sidecarCode.value_or(each.fileCode ? each.fileCode : 1));
            const int turns = each.direction == Direction::clockwise ? 1 : -1;
            EXPECT_EQ(shown, before.then(XMPOrientation(false, turns))) << each.name;
        }
        const std::optional<XMPMetadata> metadata = orientations.sidecarManager().readMetadata(path);
        ASSERT_TRUE(metadata) << each.name;
        ASSERT_TRUE(metadata->basic) << each.name;
        EXPECT_EQ(metadata->basic->rating, 4) << each.name << ": the rest of the sidecar is kept";
    }
    SidecarUndoHook::setFallbackRecorder({});
    EXPECT_EQ(undoRecords, 0) << "a file turn is not an undo step, nor is its sidecar half";
}

// A turn recorded in the EXIF orientation shows only when the sidecar's orientation takes it too:
// where that sidecar cannot be written, the turn is refused before the file changes.
TEST_F(ImageRotationServiceTest, ATurnWhoseSidecarOrientationCannotFollowIsRefusedBeforeTheFileChanges)
{
    const struct {
        const char *name;
        std::function<void(const QString &sidecar, const QString &folder)> protect;
        std::function<void(const QString &sidecar)> undo;
    } cases[] = {
        { "sidecar made read-only", [](const QString &sidecar, const QString &) { QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther); },
            [](const QString &sidecar) { QFile::setPermissions(sidecar, QFileDevice::ReadOwner | QFileDevice::WriteOwner); } },
        { "folder shared read-only", [](const QString &, const QString &folder) { XMPWriteGuard::setReadOnlyRoots({ folder }); },
            [](const QString &) { XMPWriteGuard::setReadOnlyRoots({}); } },
    };
    for (const auto &each : cases) {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        writeFile(path, test::encodeJpeg(test::structuredPicture(41, 23), TJSAMP_420, 85));
        ASSERT_TRUE(XMPWriter::writeOrientation(6, path)) << each.name;
        const QString sidecar = folder.filePath(QStringLiteral("photo.xmp"));
        XMPSidecarManager::invalidateMemo(path);
        const QByteArray image = contentsOf(path);
        const QByteArray orientation = contentsOf(sidecar);
        each.protect(sidecar, folder.path());
        test::LogCapture log;

        const auto result = service.rotate(path, Direction::clockwise);

        each.undo(sidecar);
        ASSERT_FALSE(result) << each.name << ": reported done";
        EXPECT_EQ(result.error(), RotationError::cannotWriteImage) << each.name;
        EXPECT_EQ(contentsOf(path), image) << each.name << ": the file was turned";
        EXPECT_EQ(contentsOf(sidecar), orientation) << each.name;
        EXPECT_EQ(stagingFilesOf(path), QStringList()) << each.name;
        EXPECT_TRUE(log.contains(QStringLiteral("ROTATION FAILED: the sidecar's orientation cannot be written"))) << each.name;
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A turn holds its staging copy locked while it writes: a sweep of the folder (another listing,
// another process) leaves it, however long the write takes.
TEST_F(ImageRotationServiceTest, TheStagingCopyOfATurnUnderWayIsNotSwept)
{
    const QString path = file(QStringLiteral("photo.jpg"));
    writeFile(path, test::encodeJpeg(test::structuredPicture(32, 32), TJSAMP_420, 90));
    int swept = -1;
    QStringList during;
    service.setFlushForTesting([&](int fd) {
        const struct timespec old[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
        ::futimens(fd, old);
        swept = AtomicFile::removeStaleTemporariesWithPrefix(dir.path(), AtomicFile::rotationStagingStemPrefix);
        during = stagingFilesOf(path);
        return ::fsync(fd) == 0;
    });
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    EXPECT_EQ(swept, 0);
    EXPECT_EQ(during.size(), 1);
    EXPECT_EQ(stagingFilesOf(path), QStringList());
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

TEST_F(ImageRotationServiceTest, LargeJpegWhoseBlocksDoNotFitComesBackIdenticalAfterFourTurns)
{
    // A camera's 6004 x 4004: neither side divides into 16-pixel blocks.
    const QString path = file(QStringLiteral("large.jpg"));
    QImage picture = test::structuredPicture(6004, 4004);
    ASSERT_TRUE(picture.save(path, "jpeg", 90));
    addMetadata(path); // orientation 6, a maker and a title
    const QImage original = storedPixels(path);
    const QByteArray scan = scanOf(contentsOf(path));
    const qint64 size = QFileInfo(path).size();

    for (const int expected : { 3, 8, 1, 6 }) {
        ASSERT_TRUE(service.rotate(path, Direction::clockwise));
        EXPECT_EQ(readFileEXIFOrientation(path), expected);
        EXPECT_EQ(scanOf(contentsOf(path)), scan);
    }
    EXPECT_EQ(storedPixels(path), original) << "four turns give back the same pixels";
    EXPECT_LT(std::abs(QFileInfo(path).size() - size), 1024) << "the file does not grow";
    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
    EXPECT_EQ(image->xmpData()["Xmp.dc.title"].toString(), "lang=\"x-default\" Harbour");
}

TEST_F(ImageRotationServiceTest, JpegKeepsEveryMetadataSegmentOfTheSource)
{
    const QByteArray multiPictureIndex("\xFF\xE2\x00\x0AMPF\x00\x49\x49\x2A\x00", 12);
    const QByteArray comment("\xFF\xFE\x00\x07Harbo", 9);
    const struct {
        const char *name;
        QSize size;
    } cases[] = {
        { "turned losslessly", { 64, 48 } },
    };
    for (const auto &each : cases) {
        const QString path = file(QStringLiteral("tagged.jpg"));
        QImage picture = test::structuredPicture(each.size.width(), each.size.height());
        picture.setColorSpace(QColorSpace::DisplayP3);
        picture.setDotsPerMeterX(2835); // 72 by 144 dpi
        picture.setDotsPerMeterY(5669);
        ASSERT_TRUE(picture.save(path, "jpeg", 88)); // JFIF and an ICC profile
        addMetadata(path); // EXIF with orientation 6, XMP
        QByteArray bytes = contentsOf(path);
        writeFile(path, bytes.insert(bytes.indexOf("\xFF\xDB"), multiPictureIndex + comment));
        QList<QByteArray> before = metadataSegments(path);
        ASSERT_EQ(before.size(), 6) << each.name;
        ASSERT_EQ(before.takeFirst().left(9), QByteArray("\xFF\xE0\x00\x10JFIF\x00", 9)) << each.name;
        ASSERT_EQ(before.takeAt(3), multiPictureIndex) << each.name;
        const QImage source = QImageReader(path).read();
        ASSERT_GT(source.dotsPerMeterY(), source.dotsPerMeterX() + 2000) << each.name;

        ASSERT_TRUE(service.rotate(path, Direction::counterclockwise)) << each.name;
        QList<QByteArray> after = metadataSegments(path);
        ASSERT_EQ(after.size(), 5) << each.name << ": the index of pictures not carried over is left out";
        after.removeFirst();
        EXPECT_EQ(after, before) << each.name << ": EXIF, XMP, ICC and comment segments byte for byte";
        const QImage turned = QImageReader(path).read();
        EXPECT_EQ(turned.colorSpace(), QColorSpace(QColorSpace::DisplayP3)) << each.name;
        EXPECT_EQ(turned.dotsPerMeterX(), source.dotsPerMeterY()) << each.name << ": the density turned with the pixels";
        EXPECT_EQ(turned.dotsPerMeterY(), source.dotsPerMeterX()) << each.name;
        auto image = openExiv2Image(path);
        ASSERT_TRUE(image) << each.name;
        EXPECT_EQ(image->exifData()["Exif.Image.Orientation"].toLong(), 6) << each.name;
    }
}

TEST_F(ImageRotationServiceTest, ConcurrentTurnsOfOneFileAllCount)
{
    // A lossless format, so that only a lost turn can change the pixels.
    const QString path = file(QStringLiteral("busy.png"));
    ASSERT_TRUE(test::structuredPicture(32, 16).save(path, "png"));
    const QImage original = storedPixels(path);
    constexpr int threadCount = 8;
    // Each round adds five clockwise turns and three counter-clockwise ones: two net quarter turns,
    // so a lost turn of either kind shows.
    for (int round = 0; round < 4; ++round) {
        std::latch start(threadCount);
        std::atomic<int> failures { 0 };
        std::vector<std::thread> threads;
        for (int index = 0; index < threadCount; ++index)
            threads.emplace_back([&, index] {
                start.arrive_and_wait();
                if (!service.rotate(path, index < 5 ? Direction::clockwise : Direction::counterclockwise))
                    ++failures;
            });
        for (std::thread &thread : threads)
            thread.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        const QImage expected = round % 2 == 0 ? original.transformed(QTransform().rotate(180)) : original;
        ASSERT_EQ(storedPixels(path), expected) << "round " << round << ": a turn was lost";
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
}

TEST_F(ImageRotationServiceTest, AFailedFlushFailsTheTurnAndLeavesTheOriginal)
{
    const QString path = file(QStringLiteral("photo.jpg"));
    writeFile(path, test::encodeJpeg(test::structuredPicture(32, 32), TJSAMP_420, 90));
    const QByteArray before = contentsOf(path);
    QList<int> flushed;
    service.setFlushForTesting([&](int fd) {
        struct stat staged {};
        ::fstat(fd, &staged);
        flushed << int(staged.st_size);
        errno = EIO;
        return false;
    });
    QList<int> requested;
    auto token = NotificationCenter::defaultCenter().addObserver(notification::ImageRotationRequested, nullptr,
        [&](const Notification &note) { requested << note.userInfo.value(QString(userInfoKey::quarterTurns)).toInt(); });
    test::LogCapture log;

    const auto result = service.rotate(path, Direction::clockwise);
    test::pumpMainQueueUntil([&] { return requested.size() == 2; });
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RotationError::cannotWriteImage);
    ASSERT_EQ(flushed.size(), 1) << "the staging file is flushed before it replaces the image";
    EXPECT_GT(flushed.front(), 0) << "after its bytes were written";
    EXPECT_EQ(contentsOf(path), before) << "the image is byte-identical";
    EXPECT_EQ(stagingFilesOf(path), QStringList());
    EXPECT_EQ(requested, (QList<int> { 1, -1 }));
    EXPECT_TRUE(log.contains(QStringLiteral("ROTATION FAILED: Cannot write temp file")));

    service.setFlushForTesting({});
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    EXPECT_EQ(storedPixels(path).size(), QSize(32, 32));
    EXPECT_NE(contentsOf(path), before);
}

TEST_F(ImageRotationServiceTest, PngTurnsBackExactly)
{
    const QString path = file(QStringLiteral("drawing.png"));
    ASSERT_TRUE(cornerImage().save(path, "png"));
    addMetadata(path);
    const QImage original = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(service.rotate(path, Direction::counterclockwise));
    const QImage turned(path);
    ASSERT_EQ(turned.size(), QSize(32, 48));
    EXPECT_EQ(at(turned, 2, 45), qRgb(255, 0, 0) & 0xFFFFFF) << "red went from top left to bottom left";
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
    for (const char *suffix : { "", "XXXXXX" }) // the name of old, and the template's own
        ASSERT_TRUE(QFile::link(victim, ImageRotationService::stagingPrefix(path) + QLatin1String(suffix)));
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "untouched");
    EXPECT_EQ(QImage(path).size(), QSize(32, 48));
}

} // namespace
} // namespace fq
