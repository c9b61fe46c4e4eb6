// The image facts reader: its classification tables, reads of generated JPEG, PNG and TIFF files
// (with EXIF written by Exiv2), and its cache with the in-flight rule.
#include "utils/metadata/ImageMetadataReader.h"

#include "utils/metadata/ImageProperties.h"
#include "xmp/XMPSidecarManager.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/DngWriter.h"

namespace fq {
namespace {

// --- fixtures ------------------------------------------------------------------------------------

QString writeImage(
    const QString &path, int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    // save() picks the format from the path's suffix, so callers choose JPEG or PNG by name alone.
    QImage image(width, height, format);
    image.fill(QColor(90, 120, 150));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

// Appends the low byte first, whatever the host's byte order: 42 becomes 2A 00.
void putLE16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void putLE32(QByteArray &b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A baseline uncompressed TIFF with one strip: enough for any TIFF reader's headers.
QString writeTiff(const QString &path, int width, int height, int photometric, int samplesPerPixel)
{
    // One directory entry before serialising. The value is either the datum itself or the file
    // offset where it lies, depending on whether it fits in four bytes.
    struct Entry {
        quint16 tag;
        quint16 type;
        quint32 count;
        quint32 value;
    };
    // The layout is header, pixels, bits-per-sample array, directory. For 30x20 with 3 samples
    // there are 1800 pixel bytes, so the array starts at 1808, takes 6 bytes and 2 of padding, and
    // the directory starts at 1816.
    const quint32 pixelBytes = quint32(width * height * samplesPerPixel);
    const quint32 headerSize = 8;
    const quint32 pixelsOffset = headerSize;
    const quint32 bitsOffset = pixelsOffset + pixelBytes;
    const quint32 ifdOffset
        = bitsOffset + 2 * quint32(samplesPerPixel) + ((2 * samplesPerPixel) % 4 ? 2 : 0);
    // One 16-bit value fits in the entry, so the 8 is stored directly. Three or four of them need
    // 6 or 8 bytes, so the entry holds their offset instead.
    const quint32 bitsValue = samplesPerPixel == 1 ? 8 : bitsOffset;
    // TIFF wants the entries in ascending tag order, so a new one must go in at its sorted place.
    // Rows per strip equals the height, which is what makes the single strip cover the whole
    // image.
    const std::vector<Entry> entries = {
        { 256, 4, 1, quint32(width) },
        { 257, 4, 1, quint32(height) },
        { 258, 3, quint32(samplesPerPixel), bitsValue },
        { 259, 3, 1, 1 },
        { 262, 3, 1, quint32(photometric) },
        { 273, 4, 1, pixelsOffset },
        { 277, 3, 1, quint32(samplesPerPixel) },
        { 278, 4, 1, quint32(height) },
        { 279, 4, 1, pixelBytes },
        { 284, 3, 1, 1 },
    };
    QByteArray b("II");
    putLE16(b, 42);
    putLE32(b, ifdOffset);
    b.append(QByteArray(int(pixelBytes), char(0x80)));
    // This runs for a single sample too, because ifdOffset counts those two bytes in each case.
    for (int i = 0; i < samplesPerPixel; ++i)
        putLE16(b, 8);
    // Fills the alignment gap, so the directory lands exactly at the offset already written in the
    // header.
    while (quint32(b.size()) < ifdOffset)
        b.append(char(0));
    putLE16(b, quint16(entries.size()));
    for (const Entry &e : entries) {
        putLE16(b, e.tag);
        putLE16(b, e.type);
        putLE32(b, e.count);
        // A lone 16-bit value takes the first two bytes of the four-byte field and zeros fill the
        // rest. Each entry must come to 12 bytes or the following ones would be misread.
        if (e.type == 3 && e.count == 1) {
            putLE16(b, quint16(e.value));
            putLE16(b, 0);
        } else {
            putLE32(b, e.value);
        }
    }
    // A next-directory offset of zero ends the chain.
    putLE32(b, 0);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(b);
    return path;
}

// Writes EXIF values given as Exiv2 keys and their text forms ("28/10" for a rational).
void addExif(const QString &path, const std::map<std::string, std::string> &values)
{
    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on and
    // fails at its own checks.
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    ASSERT_TRUE(image.get());
    // The existing metadata is loaded first so that writing adds to it. A profile embedded earlier
    // by addProfile() would otherwise be at risk when the file is rewritten.
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    for (const auto &[key, value] : values)
        exif[key] = value;
    image->setExifData(exif);
    image->writeMetadata();
}

// An sRGB-like ICC profile whose description is `description`.
std::vector<Exiv2::byte> profileBytes(const char *description)
{
    // The profile is an RGB one whatever the description says; only the description tag is
    // replaced.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // The first call has no buffer and only reports the size; the second fills a vector of that
    // size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<Exiv2::byte> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Embeds an sRGB-like profile whose description is `description`.
void addProfile(const QString &path, const char *description)
{
    std::vector<Exiv2::byte> bytes = profileBytes(description);
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    ASSERT_TRUE(image.get());
    image->readMetadata();
    // The buffer takes its own copy of the bytes, so it does not depend on the vector.
    Exiv2::DataBuf buf(bytes.data(), long(bytes.size()));
    image->setIccProfile(buf);
    image->writeMetadata();
}

// Builds a date in the machine's local time zone, to match EXIF dates that carry no zone. The
// comparisons therefore hold in whatever zone the tests run.
QDateTime local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// GoogleTest builds a new fixture for each test, so the directory and the reader's cache start
// empty and equal file names in different tests cannot meet.
class ImageMetadataReaderTest : public ::testing::Test
{
protected:
    // Runs before the test body, so Exiv2 is set up before addExif() or the reader uses it.
    void SetUp() override { initializeExiv2(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    std::shared_ptr<ImageMetadataReader> reader = std::make_shared<ImageMetadataReader>();
};

// --- tables -----------------------------------------------------------------------------------

TEST(AspectRatioName, Table)
{
    // Close ratios take a common name: 100x103 is 0.971 and expects 1:1, while 105x100 at 1.05
    // expects 21:20. The nearest name does not simply win, since 2385x1000 expects 2.35:1 although
    // 2.39 is closer, so the order in which names are tried matters. 1414x1000 reduces only to
    // 707:500 and is expected as a decimal. A zero or negative side gives Invalid.
    const struct {
        qint64 w, h;
        const char *name;
    } cases[] = {
        { 6000, 4000, "3:2" },
        { 1920, 1080, "16:9" },
        { 1280, 1024, "5:4" },
        { 101, 100, "1:1" },
        { 100, 103, "1:1" },
        { 997, 1200, "0.83:1" },
        { 1, 0, "Invalid" },
        { 0, 5, "Invalid" },
        { 2000, 3000, "2:3" },
        { 237, 100, "21:9" },
        { 105, 100, "21:20" },
        { 1400, 1000, "7:5" },
        { 1414, 1000, "1.41:1" },
        { 3000, 4000, "3:4" },
        { 1000, 1000, "1:1" },
        { 2350, 1000, "21:9" },
        { 2385, 1000, "2.35:1" },
        { 2420, 1000, "2.39:1" },
        { 1600, 1000, "16:10" },
        { 3000, 1000, "3:1" },
        { 4000, 1000, "4:1" },
        { -3, 2, "Invalid" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(aspectRatioName(c.w, c.h), QString::fromLatin1(c.name)) << c.w << "x" << c.h;
}

TEST(ShutterSpeedText, Table)
{
    // Below one second the text is a rounded reciprocal, as 1 / 0.004 = 250 gives "1/250". From
    // one second up it is a decimal with an "s", so 1.0 gives "1.0s" and not "1/1".
    const struct {
        double seconds;
        const char *text;
    } cases[] = { { 0.004, "1/250" }, { 2.5, "2.5s" }, { 1.0, "1.0s" }, { 2.0, "2.0s" },
        { 1.0 / 3.0, "1/3" }, { 0.5, "1/2" } };
    for (const auto &c : cases)
        EXPECT_EQ(shutterSpeedText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(ImageEXIFMetadata, OrientationCategoryAndAspectLabel)
{
    // The size stays 6000x4000 as stored; only the orientation turns it. Value 6 is a quarter
    // turn, so the label is worked out from 4000x6000 and becomes 2:3. When a sidecar orientation
    // is given it replaces the EXIF one, even if it is the identity: EXIF 6 with an identity
    // sidecar stays Landscape.
    ImageEXIFMetadata m;
    m.width = 6000;
    m.height = 4000;
    const struct {
        qint64 exif;
        std::optional<XMPOrientation> sidecar;
        const char *category;
        const char *label;
    } cases[] = {
        { 1, std::nullopt, "Landscape", "3:2" }, { 6, std::nullopt, "Portrait", "2:3" },
        { 8, std::nullopt, "Portrait", "2:3" }, { 3, std::nullopt, "Landscape", "3:2" },
        { 7, std::nullopt, "Portrait", "2:3" }, // mirrored, one turn
        { 1, XMPOrientation::quarterTurnClockwise, "Portrait", "2:3" },
        { 6, XMPOrientation::identity, "Landscape", "3:2" },
        { 42, std::nullopt, "Landscape", "3:2" }, // out of range counts as no turn
    };
    for (const auto &c : cases) {
        m.orientation = c.exif;
        EXPECT_EQ(m.orientationCategory(c.sidecar), QString::fromLatin1(c.category)) << c.exif;
        EXPECT_EQ(m.aspectRatioLabel(c.sidecar), QString::fromLatin1(c.label)) << c.exif;
    }
    // The orientation is still 42 from the last row, which counts as no turn; a square would look
    // the same either way.
    m.width = 500;
    m.height = 500;
    EXPECT_EQ(m.orientationCategory(std::nullopt), u"Square");
    // Only the width is zero here, so one missing side is enough to make both the category and the
    // label unusable.
    m.width = 0;
    EXPECT_EQ(m.orientationCategory(std::nullopt), u"Unknown");
    EXPECT_EQ(m.aspectRatioLabel(std::nullopt), u"Invalid");
}

TEST(ImageEXIFMetadata, ColorModelCategory)
{
    // An empty string and an absent value are separate states of the optional, and both must end
    // in the same category. "Gray" and "Grey" are both accepted spellings.
    const struct {
        std::optional<QString> model;
        const char *category;
    } cases[] = {
        { QStringLiteral("RGB"), "RGB" }, { QStringLiteral("Gray"), "Grayscale" },
        { QStringLiteral("Grey"), "Grayscale" }, { QStringLiteral("CMYK"), "CMYK" },
        { QStringLiteral("Lab"), "Lab" }, { QString(), "No Color Mode" },
        { std::nullopt, "No Color Mode" },
        { QStringLiteral("rgb"), "No Color Mode" }, // case-sensitive
    };
    for (const auto &c : cases) {
        ImageEXIFMetadata m;
        m.colorSpace = c.model;
        EXPECT_EQ(m.colorModelCategory(), QString::fromLatin1(c.category))
            << c.model.value_or("<none>").toStdString();
    }
}

TEST(ImageMetadataReaderParse, EXIFDates)
{
    // Parsing is strict: colons in the date, a time part and a real calendar date are all needed.
    // Dashes, a bare date, a blank template and month 13 each give no date instead of a partial or
    // shifted one.
    EXPECT_EQ(ImageMetadataReader::parseEXIFDate(QStringLiteral("2021:07:04 18:30:00")),
        local(2021, 7, 4, 18, 30, 0));
    EXPECT_EQ(ImageMetadataReader::parseEXIFDate(QString()), std::nullopt);
    EXPECT_EQ(
        ImageMetadataReader::parseEXIFDate(QStringLiteral("2021-07-04 18:30:00")), std::nullopt);
    EXPECT_EQ(ImageMetadataReader::parseEXIFDate(QStringLiteral("2021:07:04")), std::nullopt);
    EXPECT_EQ(
        ImageMetadataReader::parseEXIFDate(QStringLiteral("    :  :     :  :  ")), std::nullopt);
    EXPECT_EQ(
        ImageMetadataReader::parseEXIFDate(QStringLiteral("2021:13:04 18:30:00")), std::nullopt);
}

TEST(ImageMetadataReaderOrientedSize, FromProperties)
{
    // The one-argument form works from the dictionary alone and reads no file.
    QVariantMap props { { imageProperty::PixelWidth, 6000 }, { imageProperty::PixelHeight, 4000 } };
    EXPECT_EQ(
        ImageMetadataReader::orientedPixelSize(props), std::make_pair(qint64(6000), qint64(4000)));
    // Orientation 6 is a quarter turn and swaps the sides. Inserting 3 further down replaces it
    // under the same key, and a half turn leaves the sides as stored.
    props.insert(imageProperty::Orientation, 6);
    EXPECT_EQ(
        ImageMetadataReader::orientedPixelSize(props), std::make_pair(qint64(4000), qint64(6000)));
    props.insert(imageProperty::Orientation, 3);
    EXPECT_EQ(
        ImageMetadataReader::orientedPixelSize(props), std::make_pair(qint64(6000), qint64(4000)));
    // Missing sizes come back as a zero pair, so a caller has to check for zero and not for a
    // failure.
    EXPECT_EQ(ImageMetadataReader::orientedPixelSize({}), std::make_pair(qint64(0), qint64(0)));
    // Not a number counts as absent.
    EXPECT_EQ(ImageMetadataReader::orientedPixelSize(
                  { { imageProperty::PixelWidth, QStringLiteral("6000") } }),
        std::make_pair(qint64(0), qint64(0)));
}

// --- reading files
// --------------------------------------------------------------------------------

TEST_F(ImageMetadataReaderTest, JpegWithFullExif)
{
    // The stored size is 600x400 and the EXIF orientation is 6. Width and height must stay as
    // stored, while the category and label at the end describe the turned picture.
    const QString path = writeImage(file("photo.jpg"), 600, 400);
    // The two dates differ on purpose: the result must be the original 2021 date, not the
    // digitized 2022 one. The F number is a rational, 28/10 = 2.8.
    addExif(path,
        {
            { "Exif.Image.Make", "Fenquill Optics" },
            { "Exif.Image.Model", "FQ-1" },
            { "Exif.Image.Orientation", "6" },
            { "Exif.Photo.LensModel", "24-70mm f/2.8" },
            { "Exif.Photo.ISOSpeedRatings", "400" },
            { "Exif.Photo.FNumber", "28/10" },
            { "Exif.Photo.FocalLength", "50/1" },
            { "Exif.Photo.ExposureTime", "1/250" },
            { "Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:00" },
            { "Exif.Photo.DateTimeDigitized", "2022:01:01 00:00:00" },
        });
    const auto m = reader->readMetadata(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, 600);
    EXPECT_EQ(m->height, 400);
    EXPECT_EQ(m->colorSpace, QStringLiteral("RGB"));
    // No profile is added by this test, yet a colour JPEG is expected to report sRGB.
    EXPECT_EQ(m->colorProfile, QStringLiteral("sRGB"));
    EXPECT_EQ(m->orientation, 6);
    // The type is the upper-cased suffix and not a normalised format name: this file gives JPG,
    // while gray.jpeg further down gives JPEG.
    EXPECT_EQ(m->fileType, u"JPG");
    EXPECT_EQ(m->fileSize, QFileInfo(path).size());
    EXPECT_EQ(m->dateModified, QFileInfo(path).lastModified());
    EXPECT_EQ(m->cameraMake, QStringLiteral("Fenquill Optics"));
    EXPECT_EQ(m->cameraModel, QStringLiteral("FQ-1"));
    EXPECT_EQ(m->lens, QStringLiteral("24-70mm f/2.8"));
    EXPECT_EQ(m->iso, 400);
    // value_or(0) turns an absent value into an ordinary mismatch, where reading an empty optional
    // would be undefined.
    EXPECT_DOUBLE_EQ(m->aperture.value_or(0), 2.8);
    EXPECT_DOUBLE_EQ(m->focalLength.value_or(0), 50.0);
    EXPECT_EQ(m->shutterSpeed, QStringLiteral("1/250"));
    EXPECT_EQ(m->captureDate, local(2021, 7, 4, 18, 30, 0));
    EXPECT_EQ(m->orientationCategory(std::nullopt), u"Portrait");
    EXPECT_EQ(m->aspectRatioLabel(std::nullopt), u"2:3");
}

// The property dictionary carries the GPS position, the auxiliary lens facts and the exposure
// bias and 35 mm focal length the inspector shows.
TEST_F(ImageMetadataReaderTest, PropertiesCarryGPSAuxiliaryAndExposureGroups)
{
    // Degrees, minutes and seconds become decimal degrees: 48 + 51/60 + 30.24/3600 = 48.8584, and
    // 2 + 17/60 + 40.20/3600 = 2.2945.
    const QString path = writeImage(file("place.jpg"), 60, 40);
    addExif(path,
        {
            { "Exif.GPSInfo.GPSLatitude", "48/1 51/1 3024/100" },
            { "Exif.GPSInfo.GPSLatitudeRef", "N" },
            { "Exif.GPSInfo.GPSLongitude", "2/1 17/1 4020/100" },
            { "Exif.GPSInfo.GPSLongitudeRef", "E" },
            { "Exif.Photo.ExposureBiasValue", "-1/3" },
            { "Exif.Photo.FocalLengthIn35mmFilm", "26" },
            { "Exif.Photo.LensSerialNumber", "L123" },
        });
    const auto props = readImageProperties(path);
    ASSERT_TRUE(props);
    // Each group is a map nested in the dictionary. A missing group or key would yield an empty
    // map or a zero, which the comparisons below reject.
    const QVariantMap gps = props->value(QStringLiteral("{GPS}")).toMap();
    EXPECT_NEAR(gps.value(QStringLiteral("Latitude")).toDouble(), 48.8584, 1e-4);
    EXPECT_NEAR(gps.value(QStringLiteral("Longitude")).toDouble(), 2.2945, 1e-4);
    EXPECT_EQ(gps.value(QStringLiteral("LatitudeRef")).toString(), QStringLiteral("N"));
    const QVariantMap exif = props->value(QStringLiteral("{Exif}")).toMap();
    EXPECT_NEAR(exif.value(QStringLiteral("ExposureBiasValue")).toDouble(), -1.0 / 3.0, 1e-9);
    // The dictionary spells this key "FocalLenIn35mmFilm", unlike the Exiv2 key written above; a
    // lookup under the longer name would find nothing here.
    EXPECT_EQ(exif.value(QStringLiteral("FocalLenIn35mmFilm")).toLongLong(), 26);
    EXPECT_EQ(props->value(QStringLiteral("{ExifAux}")).toMap().value(QStringLiteral("LensSerialNumber")).toString(),
        QStringLiteral("L123"));
}

TEST_F(ImageMetadataReaderTest, CaptureDateFallbacks)
{
    // A null pointer means the tag is not written, while a malformed text is written as it stands.
    // Both must fall through to the next source: original, then digitized, then the plain DateTime
    // tag. In "malformed original" the first text uses dashes, so the digitized 2020 date is
    // expected.
    const struct {
        const char *name;
        const char *original;
        const char *digitized;
        const char *tiff;
        std::optional<QDateTime> expected;
    } cases[] = {
        { "original", "2021:07:04 18:30:00", "2020:01:01 00:00:00", "2019:01:01 00:00:00",
            local(2021, 7, 4, 18, 30, 0) },
        { "digitized", nullptr, "2020:02:03 04:05:06", "2019:01:01 00:00:00",
            local(2020, 2, 3, 4, 5, 6) },
        { "tiff", nullptr, nullptr, "2019:08:09 10:11:12", local(2019, 8, 9, 10, 11, 12) },
        { "malformed original", "2021-07-04 18:30", "2020:02:03 04:05:06", nullptr,
            local(2020, 2, 3, 4, 5, 6) },
        { "all malformed", "garbage", "", "2019/08/09", std::nullopt },
        { "none", nullptr, nullptr, nullptr, std::nullopt },
    };
    int i = 0;
    for (const auto &c : cases) {
        // Each row gets a new file, because addExif() keeps existing tags and a date from an
        // earlier row would otherwise carry over.
        const QString path = writeImage(file(QStringLiteral("date%1.jpg").arg(i++)), 40, 30);
        // The ISO value gives even the "none" row some EXIF data, so that row tests missing dates
        // and not missing EXIF.
        std::map<std::string, std::string> values { { "Exif.Photo.ISOSpeedRatings", "100" } };
        if (c.original)
            values["Exif.Photo.DateTimeOriginal"] = c.original;
        if (c.digitized)
            values["Exif.Photo.DateTimeDigitized"] = c.digitized;
        if (c.tiff)
            values["Exif.Image.DateTime"] = c.tiff;
        addExif(path, values);
        const auto m = reader->readMetadata(path);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->captureDate, c.expected) << c.name;
    }
}

TEST_F(ImageMetadataReaderTest, ExposureTimes)
{
    // The fraction is evaluated before it is formatted: 4/1000 is 0.004 seconds and shows as
    // 1/250, and 5/2 is 2.5 seconds.
    const struct {
        const char *exposure;
        std::optional<QString> text;
    } cases[] = {
        { "4/1000", QStringLiteral("1/250") }, { "5/2", QStringLiteral("2.5s") },
        { "1/1", QStringLiteral("1.0s") },
        { "0/1", std::nullopt }, // a damaged tag shows no shutter speed rather than "1/inf"
    };
    int i = 0;
    for (const auto &c : cases) {
        const QString path = writeImage(file(QStringLiteral("exp%1.jpg").arg(i++)), 40, 30);
        addExif(path, { { "Exif.Photo.ExposureTime", c.exposure } });
        const auto m = reader->readMetadata(path);
        // A zero exposure time must cost only the shutter speed; the rest of the metadata still
        // has to come back.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->shutterSpeed, c.text) << c.exposure;
    }
}

TEST_F(ImageMetadataReaderTest, PngGrayAndEmbeddedProfile)
{
    // 320 / 200 is 1.6, hence 16:10. With no EXIF written, the camera facts must be empty
    // optionals and not zeros.
    const QString gray = writeImage(file("gray.png"), 320, 200, QImage::Format_Grayscale8);
    const auto g = reader->readMetadata(gray);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->colorSpace, QStringLiteral("Gray"));
    EXPECT_EQ(g->colorModelCategory(), u"Grayscale");
    EXPECT_EQ(g->fileType, u"PNG");
    EXPECT_EQ(g->aspectRatioLabel(std::nullopt), u"16:10");
    EXPECT_FALSE(g->iso);
    EXPECT_FALSE(g->captureDate);

    const QString colour = writeImage(file("profiled.png"), 300, 300);
    // The profile goes in first and the EXIF second, so this also relies on addExif() preserving
    // what the file already holds.
    addProfile(colour, "Fenquill Test RGB");
    addExif(colour, { { "Exif.Image.Model", "PNG Cam" } });
    const auto c = reader->readMetadata(colour);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->colorSpace, QStringLiteral("RGB"));
    EXPECT_EQ(c->colorProfile, QStringLiteral("Fenquill Test RGB"));
    EXPECT_EQ(c->cameraModel, QStringLiteral("PNG Cam"));
    EXPECT_EQ(c->orientationCategory(std::nullopt), u"Square");
}

TEST_F(ImageMetadataReaderTest, JpegGrayAndProfile)
{
    // The embedded profile is an RGB one despite its description, so the expected "Gray" has to
    // come from the image's own components, while the profile supplies just its name.
    const QString path = writeImage(file("gray.jpeg"), 64, 48, QImage::Format_Grayscale8);
    addProfile(path, "Gray Gamma Test");
    const auto m = reader->readMetadata(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->colorSpace, QStringLiteral("Gray"));
    EXPECT_EQ(m->colorProfile, QStringLiteral("Gray Gamma Test"));
    EXPECT_EQ(m->fileType, u"JPEG");
    EXPECT_EQ(m->aspectRatioLabel(std::nullopt), u"4:3");
}

TEST_F(ImageMetadataReaderTest, TiffColourModels)
{
    // Each row pairs a photometric value with its sample count. The reader must tell the models
    // apart by the photometric value, as RGB and Lab both have three samples of 8 bits.
    const struct {
        int photometric;
        int samples;
        const char *model;
        const char *category;
    } cases[] = {
        { 1, 1, "Gray", "Grayscale" },
        { 2, 3, "RGB", "RGB" },
        { 5, 4, "CMYK", "CMYK" },
        { 8, 3, "Lab", "Lab" },
    };
    for (const auto &c : cases) {
        const QString path = writeTiff(
            file(QStringLiteral("p%1.tif").arg(c.photometric)), 30, 20, c.photometric, c.samples);
        // DateTime is the only date written, so the capture date here takes the last fallback.
        addExif(path,
            { { "Exif.Image.Make", "Scanner Co" },
                { "Exif.Image.DateTime", "2018:05:06 07:08:09" } });
        const auto m = reader->readMetadata(path);
        ASSERT_TRUE(m) << c.photometric;
        EXPECT_EQ(m->width, 30);
        EXPECT_EQ(m->height, 20);
        EXPECT_EQ(m->colorSpace, QString::fromLatin1(c.model));
        EXPECT_EQ(m->colorModelCategory(), QString::fromLatin1(c.category));
        EXPECT_EQ(m->cameraMake, QStringLiteral("Scanner Co"));
        EXPECT_EQ(m->captureDate, local(2018, 5, 6, 7, 8, 9));
        EXPECT_EQ(m->fileType, u"TIF");
    }
}

// Written with the AV1 encoder: libx265 keeps a buffer it never frees, which the leak checker
// reports.
TEST_F(ImageMetadataReaderTest, HeifSizeAndProfile)
{
    // The encoder depends on how libheif was built, so its absence skips the test and does not
    // fail it.
    if (!heif_have_encoder_for_format(heif_compression_AV1))
        GTEST_SKIP() << "no AV1 encoder";
    heif_context *ctx = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &encoder).code,
        heif_error_Ok);
    heif_image *image = nullptr;
    ASSERT_EQ(
        heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code,
        heif_error_Ok);
    heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8);
    int stride = 0;
    uint8_t *pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are addressed through the stride, which may be larger than the 64 * 3 = 192 bytes of
    // pixels. The largest fill value is 47 * 4 = 188 and fits in a byte.
    for (int y = 0; y < 48; ++y)
        std::fill(pixels + y * stride, pixels + y * stride + 64 * 3, uint8_t(y * 4));
    const std::vector<Exiv2::byte> profile = profileBytes("HEIF Test Profile");
    heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size());
    // The null arguments ask for default encoding options and for no handle to the encoded image.
    ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code, heif_error_Ok);
    const QString path = file("phone.avif");
    // The context holds the encoded image, so it must be written out before the context is freed.
    ASSERT_EQ(heif_context_write_to_file(ctx, path.toUtf8().constData()).code, heif_error_Ok);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(ctx);

    // The release calls come first, so the reader works only from the finished file.
    const auto m = reader->readMetadata(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, 64);
    EXPECT_EQ(m->height, 48);
    EXPECT_EQ(m->colorSpace, QStringLiteral("RGB"));
    EXPECT_EQ(m->colorProfile, QStringLiteral("HEIF Test Profile"));
    EXPECT_EQ(m->fileType, u"AVIF");
    EXPECT_EQ(m->aspectRatioLabel(std::nullopt), u"4:3");
}

TEST_F(ImageMetadataReaderTest, UnreadableFilesGiveNothing)
{
    // The files are closed by hand because the QFile objects live until the test ends, and
    // buffered bytes might not be on disk when the reader opens them.
    QFile text(file("notes.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not an image at all");
    text.close();
    QFile empty(file("empty.png"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // A JPEG cut off after its start marker states no size.
    QFile truncated(file("truncated.jpg"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    // The segment after the start marker states a length of 16 bytes, but the file ends after 7 of
    // them, before any frame header that could give a size.
    truncated.write(QByteArray::fromHex("ffd8ffe000104a46494600"));
    truncated.close();

    // Each name goes through the direct read and the cached route. Draining first lets pending
    // cache work finish, so the last check would catch a failure that was stored late.
    for (const QString &name : { QStringLiteral("notes.jpg"), QStringLiteral("empty.png"),
             QStringLiteral("truncated.jpg"), QStringLiteral("missing.jpg") }) {
        EXPECT_FALSE(reader->readMetadata(file(name))) << name.toStdString();
        EXPECT_FALSE(reader->metadata(file(name))) << name.toStdString();
        reader->drainForTesting();
        EXPECT_FALSE(reader->cachedMetadata(file(name))) << name.toStdString();
    }
    // A directory with an image suffix must be refused as well.
    QDir().mkpath(file("folder.jpg"));
    EXPECT_FALSE(reader->readMetadata(file("folder.jpg")));
}

TEST_F(ImageMetadataReaderTest, NameWithoutExtension)
{
    // writeImage() needs the .png suffix to choose a format, so the file is written first and
    // renamed after. The reader then has only the content to recognise it by, and the type, taken
    // from the suffix, is an empty string.
    const QString path = file("scan");
    QFile::rename(writeImage(file("scan.png"), 10, 20), path);
    const auto m = reader->readMetadata(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fileType, QString());
    EXPECT_EQ(m->aspectRatioLabel(std::nullopt), u"1:2");
}

TEST_F(ImageMetadataReaderTest, SmallDngReadThroughItsHeaders)
{
    // ISO and aperture are not set here, so the 200 and 2.8 expected below depend on the values
    // the spec starts with; changing those would break this test.
    test::DngSpec spec;
    spec.width = 96;
    spec.height = 64;
    spec.orientation = 6;
    spec.exif.make = "Fenquill";
    spec.exif.model = "Test Camera";
    spec.exif.exposureTime = std::make_pair(1u, 125u);
    spec.exif.dateTimeOriginal = "2024:05:17 10:30:00";
    const QString path = file("IMG_0001.DNG");
    ASSERT_TRUE(test::writeDng(path, spec));
    const auto m = reader->readMetadata(path);
    ASSERT_TRUE(m);
    // The stored 96x64 must be reported unturned, although orientation 6 makes the category
    // Portrait and the label 2:3.
    EXPECT_EQ(m->width, 96);
    EXPECT_EQ(m->height, 64);
    EXPECT_EQ(m->colorSpace, QStringLiteral("RGB"));
    EXPECT_EQ(m->orientation, 6);
    EXPECT_EQ(m->fileType, u"DNG");
    EXPECT_EQ(m->cameraMake, QStringLiteral("Fenquill"));
    EXPECT_EQ(m->cameraModel, QStringLiteral("Test Camera"));
    EXPECT_EQ(m->iso, 200);
    EXPECT_DOUBLE_EQ(m->aperture.value_or(0), 2.8);
    EXPECT_EQ(m->shutterSpeed, QStringLiteral("1/125"));
    EXPECT_EQ(m->captureDate, local(2024, 5, 17, 10, 30, 0));
    EXPECT_EQ(m->orientationCategory(std::nullopt), u"Portrait");
    EXPECT_EQ(m->aspectRatioLabel(std::nullopt), u"2:3");
}

// A sidecar's orientation replaces the file's own for the oriented size.
TEST_F(ImageMetadataReaderTest, OrientedPixelSizeFollowsTheSidecar)
{
    // Builds a minimal XMP packet whose single property is the orientation.
    const auto sidecar = [](int orientation) {
        return QStringLiteral(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
            "rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
            "tiff:Orientation=\"%1\"/></rdf:RDF></x:xmpmeta>\n")
            .arg(orientation)
            .toUtf8();
    };
    // The two files are opposites: turned.jpg has no EXIF orientation and a sidecar saying 6,
    // while upright.jpg has EXIF 6 and a sidecar saying 1. This shows that the sidecar can add a
    // turn and also cancel one.
    const QString turned = writeImage(file("turned.jpg"), 600, 400);
    const QString upright = writeImage(file("upright.jpg"), 600, 400);
    addExif(upright, { { "Exif.Image.Orientation", "6" } });
    const auto writeSidecar = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // The sidecar is found by base name, with .xmp in place of .jpg.
    writeSidecar(file("turned.xmp"), sidecar(6));
    writeSidecar(file("upright.xmp"), sidecar(1));

    const auto turnedProps = readImageProperties(turned);
    ASSERT_TRUE(turnedProps);
    // Without a path the sidecar is not consulted and 600x400 stays. Passing the path below brings
    // it in, and the same dictionary then gives 400x600.
    EXPECT_EQ(ImageMetadataReader::orientedPixelSize(*turnedProps),
        std::make_pair(qint64(600), qint64(400)));
    EXPECT_EQ(ImageMetadataReader::orientedPixelSize(*turnedProps, turned),
        std::make_pair(qint64(400), qint64(600)));
    const auto uprightProps = readImageProperties(upright);
    ASSERT_TRUE(uprightProps);
    EXPECT_EQ(ImageMetadataReader::orientedPixelSize(*uprightProps),
        std::make_pair(qint64(400), qint64(600)));
    EXPECT_EQ(ImageMetadataReader::orientedPixelSize(*uprightProps, upright),
        std::make_pair(qint64(600), qint64(400)));
}

// --- the cache ----------------------------------------------------------------------------------

TEST_F(ImageMetadataReaderTest, CachesSuccessfulReadsOnly)
{
    const QString path = writeImage(file("cached.jpg"), 120, 80);
    const auto first = reader->metadata(path);
    ASSERT_TRUE(first);
    // The result can be returned before it is stored, so the cache is inspected only after
    // draining.
    reader->drainForTesting();
    EXPECT_EQ(reader->cachedMetadata(path), first);
    // The cache answers even after the file changed or went away.
    QFile::remove(path);
    EXPECT_EQ(reader->metadata(path), first);

    const QString later = file("later.jpg");
    EXPECT_FALSE(reader->metadata(later));
    // Draining lets the failed attempt finish its bookkeeping before the second request for the
    // same path.
    reader->drainForTesting();
    writeImage(later, 50, 50);
    // If the earlier failure had been cached, this would still be empty although the file now
    // exists.
    const auto second = reader->metadata(later);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width, 50);
}

// A reader whose file read is scripted: it can hold a read open and count reads.
class ScriptedReader : public ImageMetadataReader
{
public:
    std::optional<ImageEXIFMetadata> readMetadata(const QString &path) const override
    {
        // Counted before the lock is taken, so a read that is being held is already included; the
        // counter is atomic for that reason.
        ++reads;
        std::unique_lock lock(mutex);
        // Set under the mutex and announced before blocking, so a test can wait until a read has
        // really begun.
        entered = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets the test take it and clear hold. If hold is
        // already false, this returns at once.
        changed.wait(lock, [this] { return !hold; });
        if (path.endsWith(u".bad"))
            return std::nullopt;
        ImageEXIFMetadata m;
        // The result depends on the path, so an answer stored under the wrong key would show.
        // "/photos/a.jpg" has 13 characters and gives a width of 23.
        m.width = 10 + path.size();
        m.height = 10;
        m.fileType = path;
        return m;
    }

    mutable std::atomic<int> reads { 0 };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool entered = false;
    bool hold = false;
};

TEST(ImageMetadataReaderCache, SecondAskerGetsNothingWhileReadRuns)
{
    auto reader = std::make_shared<ScriptedReader>();
    // Set before the thread starts, so no lock is needed yet.
    reader->hold = true;
    const QString url = QStringLiteral("/photos/a.jpg");
    std::optional<ImageEXIFMetadata> firstResult;
    std::thread first([&] { firstResult = reader->metadata(url); });
    {
        std::unique_lock lock(reader->mutex);
        // From here the first read is known to be inside readMetadata(), so the next request must
        // overlap it. Without this wait the second request could arrive first.
        reader->changed.wait(lock, [&] { return reader->entered; });
    }
    // If this call started a read of its own, it would block on hold and the test would hang,
    // since only the lines below clear it.
    EXPECT_FALSE(reader->metadata(url)); // busy: no waiting
    {
        // Changing hold under the mutex keeps the reader from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(reader->mutex);
        reader->hold = false;
    }
    reader->changed.notify_all();
    // The join makes the thread's write to firstResult visible here. It also comes before the
    // ASSERT, as an early return with a joinable thread would end the program.
    first.join();
    ASSERT_TRUE(firstResult);
    reader->drainForTesting();
    EXPECT_EQ(reader->metadata(url), firstResult);
    // One read in total shows that the busy request did not read and that the last one was
    // answered from the cache.
    EXPECT_EQ(reader->reads.load(), 1);
}

TEST(ImageMetadataReaderCache, EmptiedWholeAtTheLimit)
{
    auto reader = std::make_shared<ScriptedReader>();
    // hold is false by default, so these reads return at once. Distinct paths fill the cache
    // exactly to its limit, which must not empty it yet.
    for (qsizetype i = 0; i < ImageMetadataReader::kCacheLimit; ++i)
        ASSERT_TRUE(reader->metadata(QStringLiteral("/p/%1.jpg").arg(i)));
    reader->drainForTesting();
    EXPECT_TRUE(reader->cachedMetadata(QStringLiteral("/p/0.jpg")));
    // The literal is the last index of the loop for a limit of 20000, so it has to change along
    // with kCacheLimit.
    EXPECT_TRUE(reader->cachedMetadata(QStringLiteral("/p/19999.jpg")));

    // One entry beyond the limit drops the whole cache and then stays as its only known entry.
    // Both the oldest and the newest earlier paths must be gone, which rules out evicting just one
    // of them.
    ASSERT_TRUE(reader->metadata(QStringLiteral("/p/one-more.jpg")));
    reader->drainForTesting();
    EXPECT_FALSE(reader->cachedMetadata(QStringLiteral("/p/0.jpg")));
    EXPECT_FALSE(reader->cachedMetadata(QStringLiteral("/p/19999.jpg")));
    EXPECT_TRUE(reader->cachedMetadata(QStringLiteral("/p/one-more.jpg")));
}

} // namespace
} // namespace fq
