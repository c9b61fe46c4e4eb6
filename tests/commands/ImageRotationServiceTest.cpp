// Rotation of JPEG, PNG and TIFF files in place: JPEGs turned losslessly where their blocks allow
// and otherwise through their EXIF orientation (a sidecar orientation taking the same turn), pixels
// turned, metadata, mode and extended attributes kept, multi-page files and raw files refused
// untouched, the staging file safe and flushed, and turns of one file from many threads all counted.
#include "commands/ImageRotationService.h"
#include "commands/JpegSegments.h"
#include "commands/PixelRotation.h"
#include "commands/TurnJournal.h"

#include "JpegFixtures.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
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
#include <QtCore/QRegularExpression>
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
#include <fcntl.h>
#include <unistd.h>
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
            // Mirrors the red patch through the centre: (0, 0) gives (47, 31) and (9, 9) gives
            // (38, 22). Marking two opposite corners tells a quarter turn from a mere swap of the
            // axes, which would leave red at the top left.
            image.setPixel(47 - x, 31 - y, qRgb(0, 0, 255)); // bottom right blue
        }
    return image;
}

// Adds to the EXIF data the file already has but puts a new XMP packet in place of any old one.
// Orientation 6 is chosen because it is not the default, so a turn that resets or drops the tag is
// noticed. The function returns nothing so that it can use ASSERT.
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
    // The prefix is a full path, so it is split into the folder to list and the start of the name
    // to look for. Staging names begin with a dot, which is why hidden entries are asked for.
    // Symbolic links are not counted, since a staging copy is a file of its own.
    const QFileInfo prefix(ImageRotationService::stagingPrefix(imageURL));
    QStringList left;
    for (const QFileInfo &entry : QDir(prefix.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (entry.fileName().startsWith(prefix.fileName()) && !entry.isSymLink())
            left.append(entry.fileName());
    }
    return left;
}

// A file that cannot be opened hashes as empty input. That lets a missing path be compared before
// and after a turn: the hash changes if the turn creates a file with content there.
QByteArray hashOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Drops the alpha byte. A colour made with qRgb has alpha 255, so it needs the same mask before it
// is compared with this result.
QRgb at(const QImage &image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// Each sample tells where it came from: red holds the column, green the row and blue the page. The
// pixel at (4, 2) of the first page is 4007, 2003, 0. Values above 255 would not survive a detour
// through 8 bits. With 16-bit samples the formula holds up to column 65, where it gives 65007.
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
        // Closes the current page and starts the next one with no fields set, which is why the
        // loop sets all of them again for every page.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// Expects three 16-bit samples per pixel, as writeTiff makes them, since the row buffer is sized
// for that. The same buffer is reused for every row, so after the loop it holds row y. Width is
// handed back only when the caller asks for it.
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

// Gives empty bytes when the file cannot be opened, so a comparison with known content fails for a
// missing file.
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
    // Grey, colour and PNG pictures may decode to different pixel formats. Bringing them to one
    // format lets pictures be compared by their pixels.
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
            // Takes the worst single channel rather than a sum or an average, so one misplaced
            // pixel is enough to exceed a small limit even in a large picture.
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
        }
    return largest;
}

// The application and comment segments, in order, as stored.
QList<QByteArray> metadataSegments(const QString &path)
{
    // An unreadable header gives an empty list. Tables, frame and scan are left out, as a lossless
    // turn has to rewrite them. Each entry begins with its marker and length bytes, so comparing
    // entries compares the stored segments in full.
    const QByteArray bytes = contentsOf(path);
    const auto header = readJpegHeader(bytes);
    QList<QByteArray> segments;
    for (const JpegSegment &segment : header ? header->segments : std::vector<JpegSegment>())
        if ((segment.marker >= jpegmarker::APP0 && segment.marker <= jpegmarker::APP15) || segment.marker == jpegmarker::COM)
            segments << segment.bytes(bytes).toByteArray();
    return segments;
}

// Older than any writer takes to hold what it made.
void makeStale(const QString &path)
{
    // Sets access and modification time one hour back, so that a leftover written a moment ago
    // counts as abandoned.
    const struct timespec old[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
}

// file() only builds a path and creates nothing. The service can carry hooks for the flush and for
// the steps of a turn, which refer to locals of the test that sets them. A test that goes on to
// use the service normally, or in another case, must clear the hook first.
class ImageRotationServiceTest : public ::testing::Test
{
protected:
    QString file(const QString &name) { return dir.filePath(name); }
    QTemporaryDir dir;
    ImageRotationService service;
};

TEST(PixelRotationTest, QuarterTurnsPermutePixels)
{
    // The rows are 1 2 3 and 4 5 6. One clockwise turn reads the columns from the bottom up: 4 1,
    // 5 2, 6 3, now two wide. Turns count modulo four, so 3 gives the same as -1 and 4 gives the
    // picture back. A half turn keeps the width of 3.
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
    // 0640 differs from the mode a new file commonly gets, so a turn that replaces the photo
    // without copying its mode shows up below.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // Some file systems take no user attributes. The result is remembered, and the attribute is
    // checked only where it could be set.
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
    // Records which image's cached levels are dropped. One entry is expected for one turn.
    service.setInvalidateLevels([&](const QString &image) { invalidated << image; });

    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    // The request may reach the observer through the main queue, so the queue is run until it
    // arrives. Both observers then go before the checks, because they write into locals of this
    // test.
    test::pumpMainQueueUntil([&] { return !requested.isEmpty(); });
    NotificationCenter::defaultCenter().removeObserver(requestToken);
    NotificationCenter::defaultCenter().removeObserver(changedToken);
    // A single 1 means the turn was announced once and not taken back; the failing turns further
    // down also post a -1.
    EXPECT_EQ(requested, QList<int> { 1 });
    EXPECT_EQ(changed, QStringList { path });
    EXPECT_EQ(invalidated, QStringList { path });

    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImage turned = reader.read();
    ASSERT_EQ(turned.size(), QSize(32, 48));
    // A clockwise turn of the 48 x 32 picture takes (x, y) to (31 - y, x). The red patch then
    // covers x 22 to 31 and y 0 to 9, and the blue one x 0 to 9 and y 38 to 47. The points tested
    // lie well inside, and the checks are thresholds because JPEG does not keep exact colours.
    EXPECT_GT(qRed(at(turned, 27, 2)), 200) << "red went from top left to top right";
    EXPECT_GT(qBlue(at(turned, 2, 45)), 200) << "blue went from bottom right to bottom left";

    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    // The pixels themselves were turned here, so the tag must stay at 6. Changing it as well would
    // turn the picture twice on screen.
    EXPECT_EQ(image->exifData()["Exif.Image.Orientation"].toLong(), 6) << "the tag is written back unchanged";
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
    // A title in XMP is a list of texts by language, so the plain string written earlier reads
    // back with its default language in front.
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
    // The block that must fit depends on the subsampling: 16 x 16 pixels for 4:2:0, 16 x 8 for
    // 4:2:2, and 8 x 8 for 4:4:4 and grey. The 40 x 24 picture shows the difference: it is five
    // blocks by three at 4:4:4 but would not divide by 16.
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

        // Three more turns complete the circle. Equality is exact here, unlike after the first
        // turn: the blocks are only rearranged and end where they began, while decoding and
        // encoding the picture again would let the pixels drift.
        for (int turn = 0; turn < 3; ++turn)
            ASSERT_TRUE(service.rotate(path, Direction::clockwise)) << each.name;
        EXPECT_EQ(storedPixels(path), original) << each.name << ": four turns give back the same pixels";
        for (int turn = 0; turn < 4; ++turn)
            ASSERT_TRUE(service.rotate(path, Direction::counterclockwise)) << each.name;
        EXPECT_EQ(storedPixels(path), original) << each.name << ": and so do four counter-clockwise turns";
        // Covers all eight turns of the case: none of them fell back to recording the turn in the
        // orientation tag.
        EXPECT_FALSE(log.contains(QStringLiteral("EXIF ORIENTATION"))) << each.name;
    }
}

// The scan data: everything from the first scan on.
QByteArray scanOf(const QByteArray &jpeg)
{
    // Runs to the end of the file, so data kept after the picture is part of the result. A caller
    // that wants the picture alone cuts that data off first. Without a readable header the result
    // is empty.
    const auto header = readJpegHeader(jpeg);
    return header ? jpeg.sliced(header->scanOffset) : QByteArray();
}

// An APP1 EXIF segment holding only an orientation, little-endian.
QByteArray exifOrientationSegment(int code)
{
    // Builds the TIFF header: little-endian, with the first directory at offset 8. The explicit
    // lengths are needed because the literals contain zero bytes. Header, entry count, one 12-byte
    // entry and the closing offset add up to 26 bytes.
    QByteArray tiff("II*\x00\x08\x00\x00\x00", 8);
    tiff += QByteArray("\x01\x00", 2); // one entry
    tiff += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8); // Orientation, SHORT, 1
    // The code fits into the low byte, which comes first in little-endian order. The three zeros
    // fill the four-byte value field.
    tiff += char(code);
    tiff += QByteArray(3, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    // The length counts its own two bytes but not the marker. With 6 + 26 = 32 bytes of payload it
    // is 34, stored high byte first as 00 22, and the whole segment takes 36 bytes.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

TEST_F(ImageRotationServiceTest, JpegWhoseBlocksDoNotFitTurnsThroughItsOrientationAndKeepsItsPixels)
{
    // 41 and 23 leave remainders of 9 and 7 when divided by 16, so at 4:2:0 neither side is made
    // of whole blocks.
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
    // Offset 2 is directly after the two-byte start marker, so the EXIF segment comes first.
    // Without one, the turn starts from upright: clockwise records 6 and counter-clockwise 8. The
    // counter-clockwise rows run the same circle backwards, for example 6 to 1 and 2 to 5.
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
        // The comparison is with the picture as encoded, before any EXIF segment was put in. Only
        // the header may differ, so the compressed data has to match byte for byte.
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
    // The recorder is shared by the whole program and counts into a local, so it is replaced with
    // an empty one after the loop.
    SidecarUndoHook::setFallbackRecorder([&](const QString &) { ++undoRecords; });
    for (const auto &each : cases) {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        QByteArray bytes = test::encodeJpeg(test::structuredPicture(each.size.width(), each.size.height()), TJSAMP_420, 85);
        if (each.fileCode != 0)
            bytes.insert(2, exifOrientationSegment(each.fileCode));
        writeFile(path, bytes);
        // The rating goes along as a passenger. It is written first and the orientation is added
        // to the same sidecar, so a turn that rewrites the sidecar from scratch would lose it.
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
        // In the first row the file goes from none to 6 and the sidecar from 6 to 3. In the second
        // both go from 6 to 3, so the sidecar's value says nothing new and is removed. In the
        // third the sidecar goes from 8 to 1 and is kept, because upright differs from the file's
        // 6.
        EXPECT_EQ(stored ? std::optional<int>(stored->exifValue()) : std::nullopt, each.sidecarAfter) << each.name;
        const XMPOrientation shown = orientations.effectiveOrientation(path);
        // Picks the rows that turn through the orientation: 41 leaves a remainder of 9, while 48
        // divides by 16. In the last row the pixels turned, so both stored codes, and with them
        // the shown orientation, stay as they were.
        if (each.size.width() % 16 != 0) {
            // What is shown turned like the stored value: code 6 once more clockwise is 3, and so on.
            const XMPOrientation before = XMPOrientation::fromEXIFValue(each.sidecarCode.value_or(each.fileCode ? each.fileCode : 1));
            // The expected orientation starts from the sidecar's code if there is one, else from
            // the file's, else from upright, and then adds a turn without mirroring. The result is
            // compared as a whole, so a mirrored start has to come out mirrored.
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

// A turn recorded in the EXIF orientation shows only when the sidecar's orientation takes it too,
// in the same step: where that sidecar cannot be written, the turn is refused before the file
// changes; where its write (or the photo's) fails midway, the part done is put back and the turn
// fails.
TEST_F(ImageRotationServiceTest, ATurnWhoseSidecarOrientationCannotFollowFailsWhole)
{
    const auto readOnly = [](const QString &sidecar, const QString &) { ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0444), 0); };
    const auto writable = [](const QString &sidecar) { ::chmod(QFile::encodeName(sidecar).constData(), 0644); };
    // A case puts its obstacle up either before the turn or from the step hook at the step named
    // by at. undo takes it away again, which matters most for the read-only folders, as that list
    // is shared by the whole program.
    const struct {
        const char *name;
        std::optional<TurnStep> at; // none: before the turn
        std::function<void(const QString &sidecar, const QString &folder)> protect;
        std::function<void(const QString &sidecar)> undo;
        RotationError error;
        const char *logLine;
    } cases[] = {
        { "sidecar made read-only", std::nullopt, readOnly, writable, RotationError::cannotWriteImage,
            "ROTATION FAILED: the sidecar's orientation cannot be written" },
        { "folder shared read-only", std::nullopt, [](const QString &, const QString &folder) { XMPWriteGuard::setReadOnlyRoots({ folder }); },
            [](const QString &) { XMPWriteGuard::setReadOnlyRoots({}); }, RotationError::cannotWriteImage,
            "ROTATION FAILED: the sidecar's orientation cannot be written" },
        { "sidecar made read-only once the turn began", TurnStep::journalWritten, readOnly, writable,
            RotationError::cannotWriteImage, "ROTATION FAILED: the sidecar's orientation cannot be written" },
        { "photo not replaced once the sidecar turned", TurnStep::sidecarTurned,
            [](const QString &, const QString &folder) {
                // Deletes the staging copy after the sidecar has already turned. Nothing is left
                // to replace the photo with, so the turn fails at its last part and has to put the
                // sidecar back.
                for (const QString &name : QDir(folder).entryList({ QStringLiteral(".__temp_rotation__*") }, QDir::Files | QDir::Hidden))
                    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name)));
            },
            [](const QString &) {}, RotationError::cannotReplaceOriginal, "ROTATION ABANDONED (original intact)" },
    };
    for (const auto &each : cases) {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        // A size whose blocks do not fit is needed here: only a turn through the EXIF orientation
        // has to change the sidecar too.
        writeFile(path, test::encodeJpeg(test::structuredPicture(41, 23), TJSAMP_420, 85));
        ASSERT_TRUE(XMPWriter::writeOrientation(6, path)) << each.name;
        const QString sidecar = folder.filePath(QStringLiteral("photo.xmp"));
        XMPSidecarManager::invalidateMemo(path);
        // Both files are kept as bytes. Comparing bytes rather than codes shows that a sidecar
        // that was turned and put back is the same file content as before.
        const QByteArray image = contentsOf(path);
        const QByteArray orientation = contentsOf(sidecar);
        if (each.at) {
            service.setStepHookForTesting([&](TurnStep step) {
                if (step == *each.at)
                    each.protect(sidecar, folder.path());
            });
        } else {
            each.protect(sidecar, folder.path());
        }
        QList<int> requested;
        auto token = NotificationCenter::defaultCenter().addObserver(notification::ImageRotationRequested, nullptr,
            [&](const Notification &note) {
                if (note.userInfo.value(QString(userInfoKey::imageURL)) == path)
                    requested << note.userInfo.value(QString(userInfoKey::quarterTurns)).toInt();
            });
        test::LogCapture log;

        const auto result = service.rotate(path, Direction::clockwise);

        // The thumbnail is turned at once with 1 and turned back with -1 when the turn fails, so
        // both notifications are awaited.
        test::pumpMainQueueUntil([&] { return requested.size() == 2; });
        NotificationCenter::defaultCenter().removeObserver(token);
        // The service is shared by the cases, and the hook refers to this case's sidecar and
        // folder. It is cleared before they go, and the obstacle is lifted before a failed ASSERT
        // could leave the test.
        service.setStepHookForTesting({});
        each.undo(sidecar);
        ASSERT_FALSE(result) << each.name << ": reported done";
        EXPECT_EQ(result.error(), each.error) << each.name;
        EXPECT_EQ(contentsOf(path), image) << each.name << ": the file was turned";
        EXPECT_EQ(contentsOf(sidecar), orientation) << each.name;
        EXPECT_EQ(requested, (QList<int> { 1, -1 })) << each.name << ": the thumbnail turns back";
        // Hidden files are included, so a staging copy or a journal left in the folder would show
        // as a third name.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList { QStringLiteral("photo.jpg"), QStringLiteral("photo.xmp") }))
            << each.name << ": left behind";
        EXPECT_TRUE(log.contains(QLatin1String(each.logLine))) << each.name;
    }
}

// A turn holds its staging copy locked while it writes: a sweep of the folder (another listing,
// another process) leaves it, however long the write takes.
TEST_F(ImageRotationServiceTest, TheStagingCopyOfATurnUnderWayIsNotSwept)
{
    const QString path = file(QStringLiteral("photo.jpg"));
    writeFile(path, test::encodeJpeg(test::structuredPicture(32, 32), TJSAMP_420, 90));
    int swept = -1;
    QStringList during;
    // The flush hook runs while the turn is under way and gets the descriptor of the staging copy.
    // Its times are set back an hour, so age no longer protects it and the lock alone keeps the
    // sweep away.
    service.setFlushForTesting([&](int fd) {
        const struct timespec old[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
        ::futimens(fd, old);
        swept = AtomicFile::removeStaleTemporariesWithPrefix(dir.path(), AtomicFile::rotationStagingStemPrefix);
        during = stagingFilesOf(path);
        // Does the real flush and reports its result, so the turn carries on as usual after the
        // sweep.
        return ::fsync(fd) == 0;
    });
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    EXPECT_EQ(swept, 0);
    // Shows that the sweep had something to find. With no staging copy in the folder, a count of
    // zero swept files would prove nothing.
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

    // The file starts at 6, so four clockwise turns record 3, 8, 1 and 6 again. The compressed
    // data is compared after each turn, not just at the end.
    for (const int expected : { 3, 8, 1, 6 }) {
        ASSERT_TRUE(service.rotate(path, Direction::clockwise));
        EXPECT_EQ(readFileEXIFOrientation(path), expected);
        EXPECT_EQ(scanOf(contentsOf(path)), scan);
    }
    EXPECT_EQ(storedPixels(path), original) << "four turns give back the same pixels";
    // The header is rewritten four times. A small difference is allowed in either direction, but
    // not metadata that piles up with each turn.
    EXPECT_LT(std::abs(QFileInfo(path).size() - size), 1024) << "the file does not grow";
    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
    EXPECT_EQ(image->xmpData()["Xmp.dc.title"].toString(), "lang=\"x-default\" Harbour");
}

TEST_F(ImageRotationServiceTest, JpegKeepsEveryMetadataSegmentOfTheSource)
{
    // A segment with just the start of a multi-picture index. Its length of 10 covers the two
    // length bytes, the four of the name with its zero, and four more. The comment's length of 7
    // covers itself and five letters.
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
        // The first quantisation table comes after the application segments, so inserting before
        // it puts the index and the comment last among the metadata. The order is then JFIF, three
        // segments for EXIF, XMP and the colour profile, the index and the comment: six in all.
        writeFile(path, bytes.insert(bytes.indexOf("\xFF\xDB"), multiPictureIndex + comment));
        QList<QByteArray> before = metadataSegments(path);
        ASSERT_EQ(before.size(), 6) << each.name;
        // takeFirst and takeAt also remove what they check. The JFIF segment goes because its
        // densities change places, the index because the turn drops it. The four segments left in
        // before are those that must come through unchanged.
        ASSERT_EQ(before.takeFirst().left(9), QByteArray("\xFF\xE0\x00\x10JFIF\x00", 9)) << each.name;
        ASSERT_EQ(before.takeAt(3), multiPictureIndex) << each.name;
        const QImage source = QImageReader(path).read();
        // The densities are about 2835 and 5669 dots per metre. The gap makes sure that the file
        // really stored two different values; with equal ones the swap below could not be seen.
        ASSERT_GT(source.dotsPerMeterY(), source.dotsPerMeterX() + 2000) << each.name;

        ASSERT_TRUE(service.rotate(path, Direction::counterclockwise)) << each.name;
        QList<QByteArray> after = metadataSegments(path);
        ASSERT_EQ(after.size(), 5) << each.name << ": the index of pictures not carried over is left out";
        // Removes the JFIF segment of the turned file, so that the remaining four can be compared
        // with the four kept from the source.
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
        // The latch lets no thread turn before all eight are ready, so the turns really compete
        // for the file instead of running one after another.
        std::latch start(threadCount);
        std::atomic<int> failures { 0 };
        std::vector<std::thread> threads;
        for (int index = 0; index < threadCount; ++index)
            threads.emplace_back([&, index] {
                start.arrive_and_wait();
                // Failures are only counted in the threads and checked after the join, since an
                // ASSERT in a thread would end that thread's function and not the test.
                if (!service.rotate(path, index < 5 ? Direction::clockwise : Direction::counterclockwise))
                    ++failures;
            });
        for (std::thread &thread : threads)
            thread.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        // Five turns one way and three the other leave two, a half turn. After the first round the
        // picture is upside down, after the second it is back, and so on. Losing a single turn
        // leaves an odd number, and the picture would then measure 16 x 32.
        const QImage expected = round % 2 == 0 ? original.transformed(QTransform().rotate(180)) : original;
        ASSERT_EQ(storedPixels(path), expected) << "round " << round << ": a turn was lost";
    }
    // The turns ran on other threads, so notifications for the main thread may still be queued.
    // They are handled here, before the test ends.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
}

TEST_F(ImageRotationServiceTest, AFailedFlushFailsTheTurnAndLeavesTheOriginal)
{
    const QString path = file(QStringLiteral("photo.jpg"));
    writeFile(path, test::encodeJpeg(test::structuredPicture(32, 32), TJSAMP_420, 90));
    const QByteArray before = contentsOf(path);
    QList<int> flushed;
    // Stands in for a disk error: it notes how many bytes the staging file holds at that moment,
    // then reports failure. A size above zero shows that the flush comes after the writing and not
    // before it.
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
    // Two notifications are awaited: the turn shown at once and the one that takes it back.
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

    // An empty function brings back the normal flush. The second turn then has to succeed, which
    // shows that the failed one left no lock or staging file in the way.
    service.setFlushForTesting({});
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    EXPECT_EQ(storedPixels(path).size(), QSize(32, 32));
    // The picture is square, so its size cannot show that it turned; the changed bytes have to.
    EXPECT_NE(contentsOf(path), before);
}

TEST_F(ImageRotationServiceTest, PngTurnsBackExactly)
{
    const QString path = file(QStringLiteral("drawing.png"));
    ASSERT_TRUE(cornerImage().save(path, "png"));
    addMetadata(path);
    // Taken from the saved file rather than from the drawn picture, so both sides of the later
    // comparison have gone through the same decoder.
    const QImage original = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(service.rotate(path, Direction::counterclockwise));
    const QImage turned(path);
    ASSERT_EQ(turned.size(), QSize(32, 48));
    // Counter-clockwise, (x, y) goes to (y, 47 - x), so the red patch covers x 0 to 9 and y 38 to
    // 47. PNG keeps exact colours, which allows equality here. The mask matches the one in at().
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
    // The opposite corner, (4, 2), lands at (0, 4). It still holds 4 * 1000 + 7 and 2 * 1000 + 3,
    // so all 16 bits came through.
    EXPECT_EQ(tiffPixel(path, 0, 4), (std::vector<uint16_t> { 4007, 2003, 0 }));
    auto image = openExiv2Image(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Fenquill Camera");
    // The metadata is carried over from the source, whose width was 5. The tag has to describe the
    // turned picture, so copying it blindly would fail here.
    EXPECT_EQ(image->exifData()["Exif.Image.ImageWidth"].toLong(), 3);
}

TEST_F(ImageRotationServiceTest, RefusedFilesAreLeftUntouchedAndTheThumbnailTurnsBack)
{
    const QString multiPage = file(QStringLiteral("pages.tif"));
    writeTiff(multiPage, 2, 4, 4);
    const QString raw = file(QStringLiteral("IMG_1.CR2"));
    // The content is a one-page TIFF, a kind that does turn under the name scan.tif. The refusal
    // therefore has to come from the raw extension.
    writeTiff(raw, 1, 4, 4);
    const QString garbage = file(QStringLiteral("broken.jpg"));
    {
        QFile broken(garbage);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("\xFF\xD8\xFF\xE0 truncated");
    }
    // Cut at 60 %: its blocks fit a lossless turn, or they do not.
    const auto cutShort = [&](const QString &name, QSize size) {
        // 256 x 192 divides by 16 and 250 x 190 does not, so both ways of turning meet a file
        // whose compressed data ends too early. Neither may save what could still be decoded.
        const QByteArray whole = test::encodeJpeg(test::structuredPicture(size.width(), size.height()), TJSAMP_420, 90);
        writeFile(file(name), whole.left(whole.size() * 6 / 10));
        return file(name);
    };
    const struct {
        QString path;
        RotationError error;
    } cases[] = {
        { multiPage, RotationError::unsupportedFormat },
        { raw, RotationError::cannotWriteImage },
        { garbage, RotationError::cannotReadImage },
        { file(QStringLiteral("missing.jpg")), RotationError::cannotReadImage },
        { cutShort(QStringLiteral("cut.jpg"), { 256, 192 }), RotationError::cannotReadImage },
        { cutShort(QStringLiteral("cut odd.jpg"), { 250, 190 }), RotationError::cannotReadImage },
    };
    for (const auto &each : cases) {
        // For missing.jpg this is the hash of no bytes, so the comparison after the turn also
        // shows that no file with content was created under that name.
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
        // Even a refused turn is first shown and then taken back, so the two steps add up to no
        // turn at all.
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
    // Names that are already taken, by links at that, must not stop the turn. It has to find a
    // free name of its own and leave victim.txt as it was.
    ASSERT_TRUE(service.rotate(path, Direction::clockwise));
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "untouched");
    EXPECT_EQ(QImage(path).size(), QSize(32, 48));
}

// A multi-picture index: the TIFF structure of an APP2 "MPF" segment with the entries of two
// pictures, the second one's offset counted from the structure's start.
QByteArray multiPictureSegment(quint32 firstSize, quint32 secondSize, quint32 secondOffset)
{
    const auto u16 = [](QByteArray &to, quint16 value) { to.append(char(value & 0xFF)).append(char(value >> 8)); };
    const auto u32 = [&](QByteArray &to, quint32 value) {
        u16(to, quint16(value & 0xFFFF));
        u16(to, quint16(value >> 16));
    };
    // The result has the same size whatever values it is given: 82 bytes of structure, 4 for the
    // name with its zero and 4 for marker and length make 90. Callers rely on this to insert the
    // segment with zeros and overwrite it once the real sizes are known.
    QByteArray tiff("II*\0", 4);
    u32(tiff, 8);
    u16(tiff, 3);
    u16(tiff, 0xB000), u16(tiff, 7), u32(tiff, 4), tiff.append("0100");
    u16(tiff, 0xB001), u16(tiff, 4), u32(tiff, 1), u32(tiff, 2);
    // The picture entries come after the 8-byte header, the 2-byte count, three 12-byte fields and
    // the 4-byte closing offset, which is at 50. Two entries of 16 bytes make the 32 given as
    // their length.
    u16(tiff, 0xB002), u16(tiff, 7), u32(tiff, 32), u32(tiff, 8 + 2 + 3 * 12 + 4);
    u32(tiff, 0);
    u32(tiff, 0x20030000), u32(tiff, firstSize), u32(tiff, 0), u32(tiff, 0);
    u32(tiff, 0x00020002), u32(tiff, secondSize), u32(tiff, secondOffset), u32(tiff, 0);
    const QByteArray payload = QByteArray("MPF\0", 4) + tiff;
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

// Where the index says the second picture starts, and the size it gives the first.
std::pair<qint64, quint32> multiPictureEntries(const QByteArray &jpeg)
{
    const auto header = readJpegHeader(jpeg);
    for (const JpegSegment &segment : header ? header->segments : std::vector<JpegSegment>()) {
        if (segment.marker != jpegmarker::APP2 || !segment.payload(jpeg).startsWith(QByteArrayView("MPF\0", 4)))
            continue;
        // Offsets in the index count from its TIFF header, not from the start of the file. That
        // header lies behind 4 bytes of marker and length and the 4 bytes of "MPF" with its zero.
        const qsizetype base = segment.offset + 4 + 4;
        const auto u32 = [&](qsizetype at) {
            // Each byte goes through uchar first. Where char is signed, a byte of 0x80 or more
            // would otherwise widen to a negative number and spoil the bytes above it.
            return quint32(uchar(jpeg[at])) | quint32(uchar(jpeg[at + 1])) << 8 | quint32(uchar(jpeg[at + 2])) << 16
                | quint32(uchar(jpeg[at + 3])) << 24;
        };
        // Fixed at 50 because multiPictureSegment lays its entries out there; this is not a
        // general reader. In an entry the size is 4 bytes in and the offset 8, and the second
        // entry starts 16 after the first.
        const qsizetype entries = base + 50;
        return { base + u32(entries + 16 + 8), u32(entries + 4) };
    }
    // No index in the file; the motion photo cases count on this answer.
    return { -1, 0 };
}

// Data a camera or phone keeps after the picture's end: a second picture found through the
// multi-picture index, a motion photo's video found by its distance from the file's end. Nothing
// that points into it may move, so the turn goes into the orientation and every byte after the
// picture stays, whether the blocks would have fitted a lossless turn or not.
TEST_F(ImageRotationServiceTest, DataAfterThePictureIsKeptAndWhatPointsIntoItStaysTrue)
{
    const QByteArray second = test::encodeJpeg(test::structuredPicture(16, 16), TJSAMP_420, 80);
    QByteArray video(200'000, Qt::Uninitialized);
    // The pattern repeats after 251 bytes, so data shifted by a few bytes does not match itself.
    for (qsizetype index = 0; index < video.size(); ++index)
        video[index] = char(index * 7 % 251);
    // Replaces eight bytes with eight, so the length stays the same. The literal is split because
    // the "f" would otherwise be read as another digit of the hexadecimal escape.
    video.replace(0, 8, QByteArray("\0\0\0\x18" "ftyp", 8));
    const QByteArray motionPacket = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)
        + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
          "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" "
          "GCamera:MicroVideoOffset=\""
        + QByteArray::number(video.size()) + "\" tiff:Orientation=\"1\"/></rdf:RDF></x:xmpmeta>";
    // The packet identifier ends in a zero byte, hence the explicit 29 when it is built. The
    // length is again stored high byte first and includes its own two bytes.
    const QByteArray motionSegment = QByteArray("\xFF\xE1", 2) + char((motionPacket.size() + 2) >> 8)
        + char((motionPacket.size() + 2) & 0xFF) + motionPacket;
    const struct {
        const char *name;
        QSize size;
        bool motion; // else a second picture
    } cases[] = {
        { "second picture, blocks that fit", { 48, 32 }, false },
        { "second picture, blocks that do not fit", { 41, 23 }, false },
        { "motion photo, blocks that fit", { 48, 32 }, true },
        { "motion photo, blocks that do not fit", { 41, 23 }, true },
    };
    for (const auto &each : cases) {
        const QString path = file(QStringLiteral("PXL_1.jpg"));
        QByteArray picture = test::encodeJpeg(test::structuredPicture(each.size.width(), each.size.height()), TJSAMP_420, 85);
        picture.insert(2, exifOrientationSegment(1));
        // The EXIF segment takes 36 bytes from offset 2, so the next segment goes in at 38.
        const qsizetype indexAt = 2 + exifOrientationSegment(1).size();
        QByteArray trailer;
        if (each.motion) {
            picture.insert(indexAt, motionSegment);
            trailer = video;
        } else {
            // First inserted with zeros, so that picture.size() already includes the segment, and
            // then overwritten with the real numbers at the same length. The second picture starts
            // right where the first ends, and its offset is that size less headerAt.
            picture.insert(indexAt, multiPictureSegment(0, 0, 0));
            const quint32 headerAt = quint32(indexAt + 8);
            picture.replace(indexAt, multiPictureSegment(0, 0, 0).size(),
                multiPictureSegment(quint32(picture.size()), quint32(second.size()), quint32(picture.size()) - headerAt));
            trailer = second;
        }
        writeFile(path, picture + trailer);
        // Checks the test data first: the index must lead to the second picture before the turn,
        // or finding it afterwards would mean little.
        ASSERT_EQ(multiPictureEntries(picture + trailer).first, each.motion ? -1 : picture.size()) << each.name;

        ASSERT_TRUE(service.rotate(path, Direction::clockwise)) << each.name;
        const QByteArray turned = contentsOf(path);
        // Holds for the 48 x 32 rows too. Their blocks would fit a lossless turn, but with data
        // behind the picture the turn is recorded in the orientation.
        EXPECT_EQ(readFileEXIFOrientation(path), 6) << each.name;
        EXPECT_TRUE(turned.endsWith(trailer)) << each.name << ": the data after the picture is lost";
        // The orientation is overwritten where it stands. Equal total size, together with the
        // trailer at the end, means that nothing after the header has moved.
        EXPECT_EQ(turned.size(), picture.size() + trailer.size()) << each.name << ": bytes moved";
        EXPECT_EQ(scanOf(turned.left(picture.size())), scanOf(picture)) << each.name;
        if (each.motion) {
            // This distance counts backwards from the end of the file: 200000 bytes before the end
            // the video has to begin.
            const qint64 offset = openExiv2Image(path)->xmpData()["Xmp.GCamera.MicroVideoOffset"].toLong();
            EXPECT_EQ(turned.mid(turned.size() - offset, 8), video.left(8)) << each.name;
            // The packet states the orientation a second time. It has to follow the EXIF value, or
            // the file would contradict itself.
            EXPECT_EQ(openExiv2Image(path)->xmpData()["Xmp.tiff.Orientation"].toLong(), 6) << each.name;
        } else {
            const auto [secondAt, firstSize] = multiPictureEntries(turned);
            EXPECT_EQ(turned.mid(secondAt, second.size()), second) << each.name;
            EXPECT_EQ(firstSize, quint32(picture.size())) << each.name;
        }
    }
    // Without an orientation to set where it stands, the header would have to grow under the
    // index's offsets: refused, and the file is left as it was.
    const QString path = file(QStringLiteral("IMG_2.jpg"));
    QByteArray picture = test::encodeJpeg(test::structuredPicture(48, 32), TJSAMP_420, 85);
    picture.insert(2, multiPictureSegment(0, 0, 0));
    picture.replace(2, multiPictureSegment(0, 0, 0).size(),
        multiPictureSegment(quint32(picture.size()), quint32(second.size()), quint32(picture.size()) - 10));
    writeFile(path, picture + second);
    const auto refused = service.rotate(path, Direction::clockwise);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RotationError::cannotWriteImage);
    EXPECT_EQ(contentsOf(path), picture + second);
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// The picture as shown: the stored pixels under the orientation this program shows them with.
QImage shownPicture(const QString &path)
{
    // The tests write sidecars directly, so the remembered answer for this path is dropped before
    // the orientation is asked for.
    XMPSidecarManager::invalidateMemo(path);
    const XMPOrientation shown = XMPOrientationService::shared().effectiveOrientation(path);
    return XMPOrientationService::orientedImage(storedPixels(path), shown.mirrored, shown.quarterTurnsCW);
}

// A clockwise turn turns the picture as shown clockwise, whatever orientation shows it: under a
// mirrored one the stored pixels turn the other way round.
TEST_F(ImageRotationServiceTest, ATurnTurnsThePictureAsShownUnderEveryOrientation)
{
    // The file's code goes into JPEGs only. A PNG gets no EXIF segment in this test, so the 1 in
    // its rows just stands for upright. Where a sidecar code is given, it decides what is shown.
    const struct {
        const char *name;
        const char *format;
        QSize size;
        int fileCode; // EXIF
        std::optional<int> sidecarCode;
    } cases[] = {
        { "turned blocks, 1", "jpeg", { 48, 32 }, 1, {} },
        { "turned blocks, 6", "jpeg", { 48, 32 }, 6, {} },
        { "turned blocks, 2", "jpeg", { 48, 32 }, 2, {} },
        { "turned blocks, 4", "jpeg", { 48, 32 }, 4, {} },
        { "turned blocks, 5", "jpeg", { 48, 32 }, 5, {} },
        { "turned blocks, 7", "jpeg", { 48, 32 }, 7, {} },
        { "turned blocks, sidecar 7 over 1", "jpeg", { 48, 32 }, 1, 7 },
        { "EXIF orientation, 5", "jpeg", { 41, 23 }, 5, {} },
        { "EXIF orientation, sidecar 5 over 1", "jpeg", { 41, 23 }, 1, 5 },
        { "EXIF orientation, sidecar 2 over 6", "jpeg", { 41, 23 }, 6, 2 },
        { "PNG, sidecar 2", "png", { 48, 32 }, 1, 2 },
        { "PNG, sidecar 5", "png", { 48, 32 }, 1, 5 },
    };
    for (const auto &each : cases) {
        for (const Direction direction : { Direction::clockwise, Direction::counterclockwise }) {
            const std::string name = std::string(each.name) + (direction == Direction::clockwise ? " CW" : " CCW");
            const QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("photo.") + QLatin1String(each.format));
            const QImage picture = test::structuredPicture(each.size.width(), each.size.height());
            if (QByteArray(each.format) == "png") {
                ASSERT_TRUE(picture.save(path, "png")) << name;
            } else {
                // At 4:4:4 the blocks are 8 x 8, so 48 x 32 turns its blocks and 41 x 23 does not.
                // Full colour resolution and high quality keep the rounding of a lossless turn
                // within the limit of 3.
                QByteArray bytes = test::encodeJpeg(picture, TJSAMP_444, 95);
                writeFile(path, bytes.insert(2, exifOrientationSegment(each.fileCode)));
            }
            if (each.sidecarCode) {
                ASSERT_TRUE(XMPWriter::writeOrientation(each.sidecarCode, path)) << name;
            }
            const QImage before = shownPicture(path);

            ASSERT_TRUE(service.rotate(path, direction)) << name;
            // The expectation comes from the picture as it was shown, not from the stored pixels
            // or codes, so one rule serves turned blocks, the EXIF orientation and sidecars alike.
            const QImage expected = before.transformed(QTransform().rotate(direction == Direction::clockwise ? 90 : -90));
            EXPECT_LE(largestDifference(shownPicture(path), expected), 3) << name << ": turned the wrong way";
        }
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A photo that is a link: the file it leads to is turned and the link stays a link; a photo with
// further hard links keeps sharing one file with them.
TEST_F(ImageRotationServiceTest, APhotoThatIsALinkTurnsTheFileItNames)
{
    const struct {
        const char *name;
        QSize size; // 48 x 32: turned blocks; 41 x 23: the EXIF orientation
        bool hardLink;
    } cases[] = {
        { "symbolic link, turned blocks", { 48, 32 }, false },
        { "symbolic link, EXIF orientation", { 41, 23 }, false },
        { "hard link, turned blocks", { 48, 32 }, true },
        { "hard link, EXIF orientation", { 41, 23 }, true },
    };
    for (const auto &each : cases) {
        const QTemporaryDir folder;
        // Photo and link lie in different folders, and the symbolic link's relative target holds
        // only as seen from album. A turn that works beside the link instead of beside the file
        // would leave its traces in the wrong folder.
        QDir(folder.path()).mkpath(QStringLiteral("library"));
        QDir(folder.path()).mkpath(QStringLiteral("album"));
        const QString original = folder.filePath(QStringLiteral("library/IMG_1.jpg"));
        const QString link = folder.filePath(QStringLiteral("album/IMG_1.jpg"));
        writeFile(original, test::encodeJpeg(test::structuredPicture(each.size.width(), each.size.height()), TJSAMP_420, 90));
        if (each.hardLink)
            ASSERT_EQ(::link(QFile::encodeName(original).constData(), QFile::encodeName(link).constData()), 0) << each.name;
        else
            ASSERT_EQ(::symlink("../library/IMG_1.jpg", QFile::encodeName(link).constData()), 0) << each.name;
        const QImage before = shownPicture(link);

        ASSERT_TRUE(service.rotate(link, Direction::clockwise)) << each.name;
        // The turn was asked for through the link, but the picture is read through the original's
        // name, so this fails if only the link's side changed.
        EXPECT_LE(largestDifference(shownPicture(original), before.transformed(QTransform().rotate(90))), 3)
            << each.name << ": the file the link names is not turned";
        EXPECT_EQ(contentsOf(link), contentsOf(original)) << each.name;
        struct stat linked {
        }, named {
        };
        // lstat looks at the entry itself. stat would follow the symbolic link and report a
        // regular file even where the link was intact.
        ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &linked), 0);
        ASSERT_EQ(::lstat(QFile::encodeName(original).constData(), &named), 0);
        if (each.hardLink) {
            // Moving a new file over one name would give that name a new inode and leave the other
            // with the unturned picture. The same inode and a count of 2 show that the shared file
            // was written in place.
            EXPECT_EQ(linked.st_ino, named.st_ino) << each.name << ": the hard link was broken";
            EXPECT_EQ(named.st_nlink, 2u) << each.name;
        } else {
            EXPECT_TRUE(S_ISLNK(linked.st_mode)) << each.name << ": the link was replaced by a copy";
            EXPECT_EQ(QFile::symLinkTarget(link), QFileInfo(original).absoluteFilePath()) << each.name;
        }
        for (const char *sub : { "library", "album" })
            EXPECT_EQ(QDir(folder.filePath(QLatin1String(sub))).entryList(QDir::Files | QDir::Hidden | QDir::System),
                QStringList { QStringLiteral("IMG_1.jpg") })
                << each.name << ": left behind in " << sub;
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A name up to the file system's 255 bytes turns: the staging copy's name is shortened, never cut
// inside a character, and still swept when a killed turn leaves it.
TEST_F(ImageRotationServiceTest, LongNamesTurn)
{
    const QString e = QString(QChar(0xE9)); // two bytes in UTF-8
    // The last three names reach 255 bytes: 251 + 4, 125 * 2 + 5 and 1 + 125 * 2 + 4. The "b" in
    // front shifts the two-byte letters by one, so they start at odd positions in one name and at
    // even ones in the other. Wherever a name is shortened, one of the two would show a letter cut
    // in half.
    const QString names[] = {
        QString(227, u'a') + QStringLiteral(".jpg"), // the longest that fitted before
        QString(228, u'a') + QStringLiteral(".jpg"),
        QString(251, u'a') + QStringLiteral(".jpg"),
        QString(125, QChar(0xE9)) + QStringLiteral("a.png"), // 255 bytes
        QStringLiteral("b") + e.repeated(125) + QStringLiteral(".jpg"),
    };
    for (const QString &name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        ASSERT_LE(encoded.size(), 255);
        const QString path = file(name);
        if (name.endsWith(QStringLiteral(".png")))
            ASSERT_TRUE(test::structuredPicture(32, 16).save(path, "png")) << encoded.size();
        else
            writeFile(path, test::encodeJpeg(test::structuredPicture(48, 32), TJSAMP_420, 90));
        const QSize size = storedPixels(path).size();

        ASSERT_TRUE(service.rotate(path, Direction::clockwise)) << encoded.size() << " bytes";
        EXPECT_EQ(storedPixels(path).size(), size.transposed()) << encoded.size() << " bytes";
        // Adds six characters, as a real staging name has them, so that the length checked is that
        // of the whole name.
        const QByteArray staging = QFile::encodeName(ImageRotationService::stagingPrefix(path)) + "Ab12Cd";
        EXPECT_LE(QFile::encodeName(path::lastComponent(QFile::decodeName(staging))).size(), 255);
        // Decoding half a letter gives a replacement character, which does not encode back to the
        // same bytes.
        EXPECT_TRUE(QString::fromUtf8(staging).toUtf8() == staging) << "a character cut in two";
        // Plays the part of a turn that was killed: the copy is old and nobody holds it locked.
        // The sweep has to recognise it by its prefix even though the rest of the name was
        // shortened, and it removes exactly this one.
        writeFile(QFile::decodeName(staging), "half a photo");
        makeStale(QFile::decodeName(staging));
        EXPECT_EQ(AtomicFile::removeStaleTemporariesWithPrefix(dir.path(), AtomicFile::rotationStagingStemPrefix), 1);
        // Clears the folder for the next name, so that the list at the end shows any file a turn
        // left behind.
        QFile::remove(path);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A FIFO with the sidecar's name holds up no turn: the turn goes past it.
TEST_F(ImageRotationServiceTest, AFifoWithTheSidecarsNameHoldsUpNoTurn)
{
    // One size turns its blocks and the other goes through the orientation, so both ways of
    // turning are tried with the FIFO in place.
    for (const QSize size : { QSize(48, 32), QSize(41, 23) }) {
        const QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        writeFile(path, test::encodeJpeg(test::structuredPicture(size.width(), size.height()), TJSAMP_420, 90));
        const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("photo.xmp")));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
        XMPSidecarManager::invalidateMemo(path);
        // Opening a FIFO for reading blocks until someone opens it for writing, so a turn that
        // tried would never return. It runs in a thread of its own for that reason. The result is
        // read only after the join.
        std::atomic<bool> finished = false;
        std::optional<Expected<void, RotationError>> result;
        std::thread turn([&] {
            result = service.rotate(path, Direction::clockwise);
            finished = true;
        });
        // Only ends a hung test: a turn that is not blocked ends within moments.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(finished) << size.width() << ": the turn waits on the FIFO";
        // Opening the FIFO for writing and closing it again lets a blocked reader go on and meet
        // the end of the data, so the join can return after a failure. Without a waiting reader
        // the non-blocking open fails at once instead of hanging.
        if (!finished)
            ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
        turn.join();
        ASSERT_TRUE(result && *result) << size.width();
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// Another program that renames the photo while it is turned (one that does not honour the
// photo's lock): the turn is abandoned rather than bringing the old name back beside the renamed
// photo.
TEST_F(ImageRotationServiceTest, APhotoRenamedDuringItsTurnIsNotDuplicated)
{
    const QString path = file(QStringLiteral("IMG_1.jpg"));
    const QString renamed = file(QStringLiteral("Trip.jpg"));
    const QByteArray original = test::encodeJpeg(test::structuredPicture(48, 32), TJSAMP_420, 90);
    writeFile(path, original);
    // The rename happens inside the flush, when the staging copy is written but has not yet
    // replaced the photo. The flush itself still succeeds, so the missing name is the one thing
    // that can stop the turn.
    service.setFlushForTesting([&](int fd) {
        EXPECT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(renamed).constData()), 0);
        return ::fsync(fd) == 0;
    });
    test::LogCapture log;
    const auto result = service.rotate(path, Direction::clockwise);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RotationError::cannotReplaceOriginal);
    // Neither IMG_1.jpg nor a hidden staging copy may be there. Putting the result under the old
    // name would leave two copies of one photo.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Trip.jpg") });
    EXPECT_EQ(contentsOf(renamed), original);
    EXPECT_TRUE(log.contains(QStringLiteral("ROTATION ABANDONED (original intact): the file was renamed or replaced meanwhile")));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// Another program that copies a photo over the one being turned (the same file, new bytes) or
// renames one over it while the turn works, up to the moment the turn's result would replace it:
// the turn is refused, the other program's photo stays, and a sidecar orientation already turned
// is put back.
TEST_F(ImageRotationServiceTest, APhotoAnotherProgramReplacedDuringTheTurnIsKept)
{
    // The two moments use different hooks: staging is the flush of the staging copy, sidecarTurned
    // the step just before the photo is replaced. Copying over keeps the inode and changes the
    // bytes, while moving over brings a new inode, so a check of the inode alone would miss the
    // first.
    enum class When { staging, sidecarTurned };
    enum class How { copiedOver, movedOver };
    const struct {
        const char *name;
        QSize size; // 48 x 32 turns its blocks, 41 x 23 its EXIF orientation
        bool secondName; // a hard link: written into, not renamed over
        When when;
        How how;
    } cases[] = {
        { "blocks turned, copied over while staging", { 48, 32 }, false, When::staging, How::copiedOver },
        { "blocks turned, moved over while staging", { 48, 32 }, false, When::staging, How::movedOver },
        { "orientation turned, copied over after the sidecar turned", { 41, 23 }, false, When::sidecarTurned, How::copiedOver },
        { "orientation turned, moved over after the sidecar turned", { 41, 23 }, false, When::sidecarTurned, How::movedOver },
        { "a photo with a second name, copied over while staging", { 48, 32 }, true, When::staging, How::copiedOver },
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const QTemporaryDir folder;
        const QString photo = folder.filePath(QStringLiteral("IMG_1.jpg"));
        writeFile(photo, test::encodeJpeg(test::structuredPicture(each.size.width(), each.size.height()), TJSAMP_420, 85));
        if (each.secondName) {
            ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(folder.filePath(QStringLiteral("also.jpg"))).constData()), 0);
        }
        // A sidecar orientation is written only for the cases that wait for it to turn. The other
        // cases have no sidecar to put back.
        const bool sidecar = each.when == When::sidecarTurned;
        if (sidecar) {
            ASSERT_TRUE(XMPWriter::writeOrientation(6, photo));
        }
        // A picture of another size, so its bytes cannot be mistaken for the original or for a
        // turned copy of it.
        const QByteArray theirs = test::encodeJpeg(test::structuredPicture(40, 40), TJSAMP_444, 95);
        const auto replace = [&] {
            if (each.how == How::copiedOver) {
                writeFile(photo, theirs);
                return;
            }
            const QString made = folder.filePath(QStringLiteral("theirs.tmp"));
            writeFile(made, theirs);
            ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(photo).constData()), 0);
        };
        // Each case has its own service, so a hook set for one case cannot run in the next.
        ImageRotationService turner;
        if (each.when == When::staging) {
            turner.setFlushForTesting([&](int fd) {
                replace();
                return ::fsync(fd) == 0;
            });
        } else {
            turner.setStepHookForTesting([&](TurnStep step) {
                if (step == TurnStep::sidecarTurned)
                    replace();
            });
        }
        const auto result = turner.rotate(photo, Direction::clockwise);
        ASSERT_FALSE(result) << "the other program's photo was replaced";
        EXPECT_EQ(result.error(), RotationError::cannotReplaceOriginal);
        EXPECT_EQ(contentsOf(photo), theirs);
        if (sidecar) {
            XMPSidecarManager::invalidateMemo(photo);
            const std::optional<XMPOrientation> stored = XMPOrientationService::shared().sidecarOrientation(photo);
            // The sidecar started at 6 and had already turned when the other photo arrived. It has
            // to read 6 again; 0 stands for a sidecar without an orientation.
            EXPECT_EQ(stored ? stored->exifValue() : 0, 6) << "the sidecar keeps a turn its photo lacks";
        }
        // Looks only at names that begin with a dot, since the photo, its second name and its
        // sidecar are meant to stay.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\."))),
            QStringList()) << "a staging copy or journal was left";
    }
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A journal that does not read, or that names something outside its folder, is never acted on:
// it goes once it is old and nobody holds it, and the files it names are left.
TEST_F(ImageRotationServiceTest, AJournalThatDoesNotHoldIsRemovedAndReachesNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QDir(folder.path()).mkpath(QStringLiteral("inner"));
    const QString photo = folder.filePath(QStringLiteral("inner/photo.jpg"));
    const QString outside = folder.filePath(QStringLiteral("outside.jpg"));
    for (const QString &path : { photo, outside }) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Each file holds its own path as content, so a file that was moved or copied over another
        // would be noticed when it is read back.
        out.write(path.toUtf8());
    }
    // A file that fits the staging name used in the journals. Its bytes are not a turned photo, so
    // carrying out a journal would put them in place of photo.jpg.
    const QString staged = folder.filePath(QStringLiteral("inner/.__temp_rotation__photo.jpg.Ab12Cd"));
    {
        QFile out(staged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("someone else's bytes");
    }
    // Each journal fails in its own way: it does not parse, its photo lies outside the folder, its
    // staged file does, or its image is an absolute path elsewhere.
    const QByteArray journals[] = {
        "not a journal",
        R"({"photo":"../outside.jpg","staged":".__temp_rotation__photo.jpg.Ab12Cd","image":"","inPlace":false,"stagedDevice":"1","stagedInode":"1"})",
        R"({"photo":"photo.jpg","staged":"../outside.jpg","image":"","inPlace":false,"stagedDevice":"1","stagedInode":"1"})",
        R"({"photo":"photo.jpg","staged":".__temp_rotation__photo.jpg.Ab12Cd","image":"/etc/hosts","inPlace":false,"stagedDevice":"1","stagedInode":"1","sidecarBefore":1,"sidecarAfter":6})",
    };
    for (const QByteArray &journal : journals) {
        const QString path = folder.filePath(QStringLiteral("inner/.__turn_journal__photo.jpg.Xy34Zw"));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(journal);
        }
        makeStale(path);
        test::LogCapture log;
        // Zero means that no turn was finished. The journal is still removed, and the log gives
        // the reason.
        EXPECT_EQ(turnjournal::finishInterrupted(folder.filePath(QStringLiteral("inner"))), 0) << journal.constData();
        EXPECT_FALSE(QFile::exists(path)) << journal.constData();
        EXPECT_TRUE(log.contains(QStringLiteral("unreadable turn journal"))) << journal.constData();
        for (const QString &untouched : { photo, outside }) {
            QFile in(untouched);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_EQ(in.readAll(), untouched.toUtf8()) << journal.constData();
        }
        // The staged file stays as well: once a journal is refused, nothing it names may be
        // deleted on its word.
        EXPECT_TRUE(QFile::exists(staged)) << journal.constData();
    }
}

} // namespace
} // namespace fq
