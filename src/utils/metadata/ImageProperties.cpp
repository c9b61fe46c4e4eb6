// Header-only probing of image files; see ImageProperties.h.
#include "utils/metadata/ImageProperties.h"

#include "platform/files/FilePath.h"
#include "xmp/ImageContentSniff.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPSidecarManager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QVariantList>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>

#include <array>
#include <memory>
#include <mutex>

namespace fq {
namespace {

namespace key = imageProperty;

// Builds one dictionary of image properties from file headers, without decoding pixels.
// readImageProperties asks Exiv2 for the tags, then takes size and colour model from LibRaw for
// raw extensions, from libheif for HEIF ones, or else from Exiv2, and lets Qt's reader supply what
// is still unknown. Each library has its own function and facts struct; a failed one returns
// nothing or defaults, so the next source can step in. Sizes are meant as stored, with the
// orientation under a separate key, so callers apply the rotation themselves.
QString lowerExtension(const QString &path)
{
    return path::extension(path).toLower();
}

// The extension only decides whether LibRaw is tried. If LibRaw cannot open the file, the facts
// from Exiv2 and Qt are used.
bool isRawExtension(const QString &ext)
{
    return rawExtensions().contains(ext) || unsupportedRawExtensions().contains(ext);
}

// Expects lower case, as lowerExtension returns it; "HEIC" would not match.
bool isHeifExtension(const QString &ext)
{
    return ext == u"heic" || ext == u"heif" || ext == u"hif" || ext == u"avif";
}

// --- Exiv2 -----------------------------------------------------------------------------------

struct ExivFacts {
    // Set once the metadata was read. Width and height can still be 0 then, and the caller turns
    // to Qt for the size.
    bool opened = false;
    QString mimeType;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<int> orientation;
    std::optional<int> photometric;
    QByteArray iccProfile;
    QVariantMap exif;
    QVariantMap tiff;
    QVariantMap gps;
    QVariantMap exifAux;
    std::optional<int> depth;
};

// Reads the first component only: 28/10 gives 2.8. A zero denominator, as in 0/0 for an unknown
// value, gives nothing, where a division would yield infinity or NaN.
std::optional<double> rationalValue(const Exiv2::Exifdatum &d)
{
    if (d.count() < 1)
        return std::nullopt;
    const Exiv2::Rational r = d.toRational(0);
    if (r.second == 0)
        return std::nullopt;
    return double(r.first) / double(r.second);
}

// Degrees from the three rationals of a GPS latitude or longitude.
std::optional<double> degreesValue(const Exiv2::Exifdatum &d)
{
    double degrees = 0.0;
    double unit = 1.0;
    // The divisor grows from 1 to 60 to 3600 for degrees, minutes and seconds: 48/1, 30/1, 0/1
    // gives 48 + 0.5 + 0 = 48.5. Fewer than three parts are accepted, but one zero denominator
    // discards the whole value.
    for (long i = 0; i < std::min<long>(d.count(), 3); ++i, unit *= 60.0) {
        const Exiv2::Rational r = d.toRational(i);
        if (r.second == 0)
            return std::nullopt;
        degrees += double(r.first) / double(r.second) / unit;
    }
    // An empty tag never enters the loop and would otherwise pass as 0 degrees, which is a real
    // position.
    if (d.count() < 1)
        return std::nullopt;
    return degrees;
}

QString asciiValue(const Exiv2::Exifdatum &d)
{
    // Camera strings are padded with NULs and blanks.
    QString s = QString::fromStdString(d.toString()).trimmed();
    // trimmed() does not remove NULs, so they are cut one by one, and blanks that stood before
    // them need the second trim. "ABC", a blank and two NULs become "ABC".
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s.trimmed();
}

ExivFacts readWithExiv2(const QString &path)
{
    ExivFacts f;
    // Only image content reaches Exiv2, whatever the file's name: its video parsers crash on
    // crafted files.
    if (!isExiv2ImageContent(path))
        return f;
    // The XMP toolkit needs its lock before images are read from several threads.
    initializeExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get())
            return f;
        // Opening only identifies the format; the size, profile and tags below are filled in by
        // this call.
        image->readMetadata();
        f.opened = true;
        f.mimeType = QString::fromStdString(image->mimeType());
        f.width = image->pixelWidth();
        f.height = image->pixelHeight();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf *buf = image->iccProfile();
            // This constructor copies the bytes, which is needed because the buffer belongs to the
            // image and is freed with it at the end of the try block.
            f.iccProfile = QByteArray(reinterpret_cast<const char *>(buf->pData_), int(buf->size_));
        }

        const Exiv2::ExifData &exif = image->exifData();
        for (auto it = exif.begin(); it != exif.end(); ++it) {
            const std::string &group = it->groupName();
            const std::string &tag = it->tagName();
            if (group == "Photo") {
                // Stored as a list even for a single value, because readMetadata accepts ISO only
                // in that form.
                if (tag == "ISOSpeedRatings") {
                    QVariantList values;
                    for (long i = 0; i < it->count(); ++i)
                        values.append(qlonglong(it->toLong(i)));
                    f.exif.insert(key::ExifISOSpeedRatings, values);
                } else if (tag == "FNumber" || tag == "FocalLength" || tag == "ExposureTime") {
                    // Stored under the tag's own name, so the key constants that readers use must
                    // be spelled the same.
                    if (auto v = rationalValue(*it))
                        f.exif.insert(QString::fromStdString(tag), *v);
                } else if (tag == "LensModel" || tag == "DateTimeOriginal"
                    || tag == "DateTimeDigitized") {
                    f.exif.insert(QString::fromStdString(tag), asciiValue(*it));
                } else if (tag == "ExposureBiasValue") {
                    if (auto v = rationalValue(*it))
                        f.exif.insert(key::ExifExposureBiasValue, *v);
                } else if (tag == "FocalLengthIn35mmFilm" && it->count() > 0) {
                    f.exif.insert(key::ExifFocalLenIn35mmFilm, qlonglong(it->toLong(0)));
                } else if (tag == "LensSerialNumber") {
                    f.exifAux.insert(key::ExifAuxLensSerialNumber, asciiValue(*it));
                }
            } else if (group == "GPSInfo") {
                if (tag == "GPSLatitude" || tag == "GPSLongitude") {
                    // substr(3) drops the "GPS" prefix, so "GPSLatitude" is stored as "Latitude".
                    // The number carries no sign; the hemisphere is in the matching Ref entry,
                    // such as "LatitudeRef".
                    if (auto v = degreesValue(*it))
                        f.gps.insert(QString::fromStdString(tag.substr(3)), *v);
                } else if (tag == "GPSLatitudeRef" || tag == "GPSLongitudeRef") {
                    f.gps.insert(QString::fromStdString(tag.substr(3)), asciiValue(*it));
                }
            } else if (group == "Image") {
                // Exiv2 keeps the embedded thumbnail's tags in a group of their own, so a
                // thumbnail's orientation cannot replace the main image's here.
                if (tag == "Make" || tag == "Model" || tag == "DateTime") {
                    f.tiff.insert(QString::fromStdString(tag), asciiValue(*it));
                } else if (tag == "Orientation" && it->count() > 0) {
                    f.orientation = int(it->toLong(0));
                } else if (tag == "PhotometricInterpretation" && it->count() > 0) {
                    f.photometric = int(it->toLong(0));
                } else if (tag == "BitsPerSample" && it->count() > 0) {
                    f.depth = int(it->toLong(0));
                }
            }
        }
    } catch (const Exiv2::AnyError &) {
        // Whatever was collected before the exception is returned, so a damaged tag costs the
        // remaining tags but not the earlier ones.
        return f;
    } catch (const std::exception &) {
        return f;
    }
    return f;
}

// --- LibRaw (headers only) ---------------------------------------------------------------------

struct RawFacts {
    qint64 width = 0;
    qint64 height = 0;
    int orientation = 1;
    QString make;
    QString model;
    QString lens;
    // Zero in these numbers means not stated, and fillFromRaw then adds no entry.
    double iso = 0;
    double aperture = 0;
    double shutter = 0;
    double focal = 0;
    qint64 timestamp = 0;
};

// LibRaw writes a half turn as 3, a counterclockwise quarter turn as 5 and a clockwise one as 6.
// EXIF uses 3, 8 and 6 for these, so only 5 changes its number; other values count as upright.
int exifOrientationFromFlip(int flip)
{
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 1;
    }
}

std::optional<RawFacts> readWithLibRaw(const QString &path)
{
    // LibRaw's processor is large; keep it off the caller's stack.
    auto raw = std::make_unique<LibRaw>(0);
    // open_file parses the headers only. The sensor data would need a separate unpack call, which
    // is not made.
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        return std::nullopt;
    const auto &d = raw->imgdata;
    RawFacts r;
    // Everything is copied into the result because imgdata belongs to the processor, which is
    // freed on return.
    r.width = d.sizes.width;
    r.height = d.sizes.height;
    r.orientation = exifOrientationFromFlip(d.sizes.flip);
    r.make = QString::fromLatin1(d.idata.make).trimmed();
    r.model = QString::fromLatin1(d.idata.model).trimmed();
    r.lens = QString::fromLatin1(d.lens.Lens).trimmed();
    r.iso = d.other.iso_speed;
    r.aperture = d.other.aperture;
    r.shutter = d.other.shutter;
    r.focal = d.other.focal_len;
    r.timestamp = qint64(d.other.timestamp);
    return r;
}

// --- libheif -----------------------------------------------------------------------------------

struct HeifFacts {
    qint64 width = 0;
    qint64 height = 0;
    QByteArray iccProfile;
};

std::optional<HeifFacts> readWithLibheif(const QString &path)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(
        heif_context_alloc(), &heif_context_free);
    if (!ctx)
        return std::nullopt;
    if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *raw = nullptr;
    // A HEIF file can hold several images; the primary one stands for the file.
    if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || !raw)
        return std::nullopt;
    // Declared after ctx and therefore released before it, on every way out of the function.
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        raw, &heif_image_handle_release);
    HeifFacts h;
    // The stored size, before the container's rotation, as for every other format.
    h.width = heif_image_handle_get_ispe_width(handle.get());
    h.height = heif_image_handle_get_ispe_height(handle.get());
    const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (profileSize > 0) {
        QByteArray profile(qsizetype(profileSize), Qt::Uninitialized);
        // The buffer starts uninitialised, so it is passed on only when the library reports that
        // it filled it.
        if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code
            == heif_error_Ok)
            h.iccProfile = profile;
    }
    return h;
}

// --- colour models from the formats' own headers ------------------------------------------------

// Number of components in a JPEG's frame header, found by walking the marker segments.
std::optional<int> jpegComponentCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    uchar soi[2];
    if (file.read(reinterpret_cast<char *>(soi), 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
        return std::nullopt;
    // Gives up after 1000 markers, so a damaged or endless chain of segments cannot hold the
    // caller for long.
    for (int guard = 0; guard < 1000; ++guard) {
        uchar b = 0;
        // Skip fill bytes up to the marker code.
        do {
            if (!file.getChar(reinterpret_cast<char *>(&b)))
                return std::nullopt;
        } while (b != 0xFF);
        do {
            if (!file.getChar(reinterpret_cast<char *>(&b)))
                return std::nullopt;
        } while (b == 0xFF);
        const uchar marker = b;
        // These markers stand alone, without a length field. Reading two length bytes after them
        // would put the walk out of step with the segments.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // no frame header before the scan
        uchar len[2];
        if (file.read(reinterpret_cast<char *>(len), 2) != 2)
            return std::nullopt;
        // Big-endian, and the length counts its own two bytes, so less than 2 is invalid and would
        // move the walk backwards.
        const int length = (len[0] << 8) | len[1];
        if (length < 2)
            return std::nullopt;
        // Frame headers use the codes 0xC0 to 0xCF except three: 0xC4 holds Huffman tables, 0xC8
        // is reserved and 0xCC sets up arithmetic coding.
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (isFrame) {
            // One byte of sample precision, two of height, two of width, then the component count
            // at index 5. With the two length bytes that makes the minimum of 8.
            uchar header[6];
            if (length < 8 || file.read(reinterpret_cast<char *>(header), 6) != 6)
                return std::nullopt;
            return int(header[5]);
        }
        // The length's own two bytes are already read: a segment of length 16 has 14 bytes left to
        // skip.
        if (!file.seek(file.pos() + length - 2))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> pngColorModel(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The 8-byte signature, then the first chunk's length and its type at offset 12, width,
    // height, bit depth at 24 and colour type at 25: 26 bytes reach exactly far enough.
    const QByteArray head = file.read(26);
    if (head.size() < 26 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    const int colorType = uchar(head.at(25));
    // Types 0 and 4 are grey without and with alpha. Palette images, type 3, count as RGB.
    return (colorType == 0 || colorType == 4) ? QStringLiteral("Gray") : QStringLiteral("RGB");
}

std::optional<QString> tiffColorModel(int photometric)
{
    // TIFF's photometric codes: 0 and 1 are grey with white or black as zero, 5 is separated inks,
    // 8 to 10 are Lab variants. The rest, such as palette and YCbCr, count as RGB.
    switch (photometric) {
    case 0:
    case 1:
        return QStringLiteral("Gray");
    case 5:
        return QStringLiteral("CMYK");
    case 8:
    case 9:
    case 10:
        return QStringLiteral("Lab");
    default:
        return QStringLiteral("RGB");
    }
}

std::optional<QString> colorModelFromQt(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Invalid:
        // Qt could not tell the format in advance; the colour model then stays out of the
        // dictionary.
        return std::nullopt;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_Alpha8:
        return QStringLiteral("Gray");
    default:
        return QStringLiteral("RGB");
    }
}

QString exifDateText(qint64 timestamp)
{
    // Written in local time and in the layout parseEXIFDate expects, which also reads local time,
    // so the moment survives the round trip. Change both formats together.
    return QDateTime::fromSecsSinceEpoch(timestamp).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

// LibRaw parses the makers' own structures where Exiv2 has no reader (or no BMFF support):
// fill in what the EXIF and TIFF dictionaries lack.
void fillFromRaw(const RawFacts &raw, QVariantMap &exif, QVariantMap &tiff)
{
    // Entries already present win, so a value Exiv2 read from the file's own tags is never
    // replaced.
    auto fillText = [](QVariantMap &dict, const char *name, const QString &value) {
        if (!value.isEmpty() && !dict.contains(QLatin1String(name)))
            dict.insert(QLatin1String(name), value);
    };
    auto fillNumber = [](QVariantMap &dict, const char *name, double value) {
        if (value > 0 && !dict.contains(QLatin1String(name)))
            dict.insert(QLatin1String(name), value);
    };
    fillText(tiff, key::TIFFMake, raw.make);
    fillText(tiff, key::TIFFModel, raw.model);
    fillText(exif, key::ExifLensModel, raw.lens);
    fillNumber(exif, key::ExifFNumber, raw.aperture);
    fillNumber(exif, key::ExifFocalLength, raw.focal);
    fillNumber(exif, key::ExifExposureTime, raw.shutter);
    // Adding 0.5 before the cut rounds to the nearest whole number: 99.6 becomes 100. It is
    // wrapped in a list to match what the Exiv2 path stores.
    if (raw.iso > 0 && !exif.contains(QLatin1String(key::ExifISOSpeedRatings)))
        exif.insert(key::ExifISOSpeedRatings, QVariantList { qlonglong(raw.iso + 0.5) });
    if (raw.timestamp > 0 && !exif.contains(QLatin1String(key::ExifDateTimeOriginal)))
        exif.insert(key::ExifDateTimeOriginal, exifDateText(raw.timestamp));
}

} // namespace

std::optional<QString> iccProfileDescription(const QByteArray &profile)
{
    if (profile.isEmpty())
        return std::nullopt;
    cmsHPROFILE h = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    if (!h)
        return std::nullopt;
    std::array<wchar_t, 256> buffer {};
    const cmsUInt32Number n
        = cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", buffer.data(), buffer.size());
    // Closed before the tests below, so their early returns cannot leak the profile.
    cmsCloseProfile(h);
    if (n == 0)
        return std::nullopt;
    QString text = QString::fromWCharArray(buffer.data()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QVariantMap> readImageProperties(const QString &path)
{
    const QFileInfo info(path);
    // Folders and missing paths end here, before a library is asked to open them.
    if (!info.isFile())
        return std::nullopt;

    const QString ext = lowerExtension(path);
    QVariantMap props;
    bool recognised = false;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<QString> colorModel;
    QByteArray iccProfile;

    // Needed for raw and HEIF files too, as their tags come from here even when another library
    // supplies the size.
    const ExivFacts exiv = readWithExiv2(path);
    QVariantMap exif = exiv.exif;
    QVariantMap tiff = exiv.tiff;
    std::optional<int> orientation = exiv.orientation;

    std::optional<RawFacts> raw;
    if (isRawExtension(ext))
        raw = readWithLibRaw(path);

    if (raw) {
        recognised = true;
        width = raw->width;
        height = raw->height;
        colorModel = QStringLiteral("RGB");
        // The orientation tag Exiv2 found comes first; LibRaw's value only fills the gap.
        if (!orientation)
            orientation = raw->orientation;
        fillFromRaw(*raw, exif, tiff);
        iccProfile = exiv.iccProfile;
    } else if (isHeifExtension(ext)) {
        if (auto heif = readWithLibheif(path)) {
            recognised = true;
            width = heif->width;
            height = heif->height;
            colorModel = QStringLiteral("RGB");
            iccProfile = heif->iccProfile;
        }
    }

    // A raw or HEIF file that its own library refused also arrives here, so a JPEG with a raw
    // extension is still described.
    if (!recognised && exiv.opened) {
        recognised = true;
        width = exiv.width;
        height = exiv.height;
        iccProfile = exiv.iccProfile;
        // The MIME type comes from the content, not from the extension. If the header walk finds
        // no frame, the colour model stays empty and Qt is asked below.
        if (exiv.mimeType == u"image/jpeg") {
            if (auto n = jpegComponentCount(path))
                colorModel = *n == 1 ? QStringLiteral("Gray")
                    : *n == 4        ? QStringLiteral("CMYK")
                                     : QStringLiteral("RGB");
        } else if (exiv.mimeType == u"image/png") {
            colorModel = pngColorModel(path);
        } else if (exiv.mimeType == u"image/tiff" && exiv.photometric) {
            colorModel = tiffColorModel(*exiv.photometric);
        }
    }

    if (!recognised || width < 1 || height < 1 || !colorModel) {
        // Formats Exiv2 does not read, or whose size it does not state.
        QImageReader reader(path);
        // The orientation is reported under its own key, so Qt must not apply it as well.
        reader.setAutoTransform(false);
        if (reader.canRead()) {
            recognised = true;
            const QSize size = reader.size();
            // Both sides are replaced even if only one is missing, so that a size never mixes two
            // sources.
            if (width < 1 || height < 1) {
                width = size.width();
                height = size.height();
            }
            if (!colorModel)
                colorModel = colorModelFromQt(reader.imageFormat());
        }
    }

    if (!recognised)
        return std::nullopt;

    // Qt answers -1 by -1 when it cannot tell the size. The keys are then left out, and
    // readMetadata treats the file as having no size.
    if (width > 0)
        props.insert(key::PixelWidth, width);
    if (height > 0)
        props.insert(key::PixelHeight, height);
    if (colorModel)
        props.insert(key::ColorModel, *colorModel);
    // Without a readable profile name the key is absent, and readMetadata then enters "sRGB".
    if (auto name = iccProfileDescription(iccProfile))
        props.insert(key::ProfileName, *name);
    if (orientation)
        props.insert(key::Orientation, *orientation);
    if (!exif.isEmpty())
        props.insert(key::ExifDictionary, exif);
    if (!tiff.isEmpty())
        props.insert(key::TIFFDictionary, tiff);
    if (!exiv.gps.isEmpty())
        props.insert(key::GPSDictionary, exiv.gps);
    if (!exiv.exifAux.isEmpty())
        props.insert(key::ExifAuxDictionary, exiv.exifAux);
    if (exiv.depth && *exiv.depth > 0)
        props.insert(key::Depth, *exiv.depth);
    return props;
}

} // namespace fq
