// The decode stages' sources; see RawDecodeSources.h.
#include "editor/RawDecodeSources.h"

#include "cache/ImageIODecoder.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/HalfFloat.h"
#include "develop/rawbridge/PlatformRawFilter.h"
#include "develop/rawbridge/RawBridge.h"
#include "editor/FQRawEditView.h"
#include "platform/memory/PixelLimit.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QBuffer>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace fq {

namespace {

float srgbToLinear(float v)
{
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Half values for every 8-bit or 16-bit code, decoded or as they are.
const std::vector<uint16_t> &halfTable(bool sixteenBit, bool linearize)
{
    static const auto make = [](int codes, bool linear) {
        std::vector<uint16_t> table(static_cast<std::size_t>(codes), 0);
        for (int i = 0; i < codes; ++i) {
            // Dividing by the highest code maps it to exactly 1: 255 of 256 codes, 65535 of 65536.
            const float v = float(i) / float(codes - 1);
            table[std::size_t(i)] = FQFloatToHalf(linear ? srgbToLinear(v) : v);
        }
        return table;
    };
    // All four tables are built once, on the first call, and live as long as the program, so the
    // returned reference stays valid. Their order must match the index below: 2 for sixteen bits
    // plus 1 for linear.
    static const std::vector<uint16_t> tables[4]
        = { make(256, false), make(256, true), make(65536, false), make(65536, true) };
    return tables[(sixteenBit ? 2 : 0) + (linearize ? 1 : 0)];
}

// "1/250" or "2.0s" back to seconds; 0 when unreadable.
double exposureSeconds(const QString &text)
{
    QString t = text.trimmed();
    // The unit goes first, so "1/250s" reads like "1/250", which gives 0.004.
    if (t.endsWith(QLatin1Char('s')))
        t.chop(1);
    const qsizetype slash = t.indexOf(QLatin1Char('/'));
    bool ok = false;
    if (slash < 0) {
        const double v = t.toDouble(&ok);
        return ok ? v : 0;
    }
    const double n = t.left(slash).toDouble(&ok);
    if (!ok)
        return 0;
    const double d = t.mid(slash + 1).toDouble(&ok);
    // A zero or negative denominator counts as unreadable, which also avoids dividing by zero.
    return ok && d > 0 ? n / d : 0;
}

// The make and model at the head of a camera line.
QString makeAndModel(const QString &make, const QString &model)
{
    // A model that already begins with the make stands alone, so the make is not printed twice.
    // Below, trimming removes the space left when either part is empty.
    if (!make.isEmpty() && model.startsWith(make))
        return model.trimmed();
    return QStringLiteral("%1 %2").arg(make, model).trimmed();
}

QString exposureText(double seconds)
{
    // Half a second and longer is printed as seconds, shorter times as a fraction: 2 gives "2.0s"
    // and 0.004 gives "1/250s". Zero, the answer for unreadable text, adds nothing to the line.
    if (seconds >= 0.5)
        return QString::asprintf(" · %.1fs", seconds);
    if (seconds > 0)
        return QString::asprintf(" · 1/%.0fs", 1.0 / seconds);
    return {};
}

// The camera line of a file decoded without the bridge: make and model, then aperture, exposure
// and ISO as the file states them. LibRaw gives no neutral temperature and tint for the as-shot
// balance, so the line carries no white-balance part.
QString cameraLineFromMetadata(const std::optional<ImageEXIFMetadata> &meta, bool withExposure)
{
    if (!meta)
        return {};
    QString line = makeAndModel(meta->cameraMake.value_or(QString()).trimmed(),
        meta->cameraModel.value_or(QString()).trimmed());
    // Callers that want the camera's name alone stop here; the parts below are each left out when
    // their value is missing or not positive.
    if (!withExposure)
        return line;
    if (meta->aperture && *meta->aperture > 0)
        line += QString::asprintf(" · ƒ/%.1f", *meta->aperture);
    if (meta->shutterSpeed)
        line += exposureText(exposureSeconds(*meta->shutterSpeed));
    if (meta->iso && *meta->iso > 0)
        line += QString::asprintf(" · ISO %.0f", double(*meta->iso));
    return line;
}

std::optional<RawDecodedRaster> fromBridgeRecord(RawBridgeImage *record)
{
    if (!record)
        return std::nullopt;
    RawDecodedRaster out;
    out.width = record->width;
    out.height = record->height;
    // The size and camera line are read before the record is handed to FQImageTakingRawBridge; the
    // record is not touched after that call, and this order must stay.
    out.cameraLine = FQCameraLineFromRawBridge(*record);
    out.image = FQImageTakingRawBridge(record);
    if (!out.image)
        return std::nullopt;
    return out;
}

} // namespace

QString FQCameraLineFromRawBridge(const RawBridgeImage &r)
{
    // The length is bounded by the field's size, so a name that fills the whole array without a
    // closing zero is not read past its end.
    const QString make = QString::fromUtf8(r.make, qsizetype(qstrnlen(r.make, sizeof(r.make))));
    const QString model
        = QString::fromUtf8(r.model, qsizetype(qstrnlen(r.model, sizeof(r.model))));
    QString line = make + QLatin1Char(' ') + model;
    if (r.f_number > 0)
        line += QString::asprintf(" · ƒ/%.1f", double(r.f_number));
    line += exposureText(double(r.exposure_time));
    if (r.iso > 0)
        line += QString::asprintf(" · ISO %.0f", double(r.iso));
    const float red = r.wb_multipliers[0], green = r.wb_multipliers[1],
                blue = r.wb_multipliers[2];
    // White balance is given as red and blue relative to green, so multipliers 2, 1, 1.5 read "WB
    // 2.00/1.50". A green of zero would divide by zero, and red and blue both at exactly 1 are
    // left out.
    if (green > 0 && !(red == 1.0f && blue == 1.0f))
        line += QString::asprintf(" · WB %.2f/%.2f", double(red / green), double(blue / green));
    return line;
}

FQImage FQImageFromQImage(const QImage &source, bool linearize)
{
    // Callers can pass a failed decode straight in: a null image gives a null result.
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        return nullptr;
    QImage image = source;
    // The linear tables undo the sRGB curve, so an image tagged with another colour space is
    // converted first. An untagged one is taken as sRGB.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image = image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
    // Depth counts the bits of a whole pixel. It is read before the conversion, and the same flag
    // must choose the format, the table and the row type below, or codes would index the wrong
    // table.
    const bool deep = image.depth() > 32;
    image = image.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    if (image.isNull())
        return nullptr;
    // The memory starts with undefined contents, so the loops below must write all four halves of
    // each pixel.
    auto out = HalfImage::createUninitialized(image.width(), image.height());
    if (!out)
        return nullptr;
    const std::vector<uint16_t> &table = halfTable(deep, linearize);
    for (int y = 0; y < image.height(); ++y) {
        uint16_t *row = out->mutableRow(y);
        if (deep) {
            const auto *in = reinterpret_cast<const uint16_t *>(image.constScanLine(y));
            // x counts channels, not pixels, in steps of four; both formats store red, green,
            // blue, alpha in that order.
            for (int x = 0; x < image.width() * 4; x += 4) {
                row[x] = table[in[x]];
                row[x + 1] = table[in[x + 1]];
                row[x + 2] = table[in[x + 2]];
                // The source's alpha is dropped and the result is opaque.
                row[x + 3] = kHalfOne;
            }
        } else {
            const uchar *in = image.constScanLine(y);
            for (int x = 0; x < image.width() * 4; x += 4) {
                row[x] = table[in[x]];
                row[x + 1] = table[in[x + 1]];
                row[x + 2] = table[in[x + 2]];
                row[x + 3] = kHalfOne;
            }
        }
    }
    return out;
}

std::optional<QString> DefaultRawDecodeSources::cachedRenderPath(const QString &imagePath)
{
    return FQRawEditView::cachedRenderURL(imagePath);
}

FQImage DefaultRawDecodeSources::decodeCachedRender(const QString &renderPath)
{
    // The codes are scaled to 0 … 1 but keep their sRGB curve, unlike those of the embedded
    // preview and imageIODecode, which are made linear.
    return FQImageFromQImage(
        ImageIODecoder::decodeThumbnail(renderPath, 4096), /*linearize=*/false);
}

RawQuickPreview DefaultRawDecodeSources::embeddedPreview(const QString &path, int maxLongEdge)
{
    uint64_t length = 0;
    const QByteArray utf8 = path.toUtf8();
    // The bridge's buffer is released by its own function on each way out of this method.
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> bytes(
        rawbridge_extract_preview(utf8.constData(), &length), rawbridge_preview_free);
    if (!bytes || length == 0)
        return {};
    // fromRawData does not copy, so the bytes must outlive the array, the buffer and the reader.
    // Declaring them first makes them the last to be destroyed.
    const QByteArray data = QByteArray::fromRawData(
        reinterpret_cast<const char *>(bytes.get()), qsizetype(length));
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    // The size is set before reading, so the picture arrives already reduced: 6000 × 4000 with a
    // limit of 1500 becomes 1500 × 1000. Smaller previews are not enlarged, and a limit of 0 or
    // less means full size.
    if (maxLongEdge > 0 && size.isValid() && std::max(size.width(), size.height()) > maxLongEdge)
        reader.setScaledSize(size.scaled(maxLongEdge, maxLongEdge, Qt::KeepAspectRatio));
    const QImage decoded = reader.read();
    if (decoded.isNull())
        return {};
    // The flag beside the image tells whether its values are linear; the fallback keeps the sRGB
    // codes and says so with false.
    if (FQImage linear = FQImageFromQImage(decoded, /*linearize=*/true))
        return { std::move(linear), true };
    return { FQImageFromQImage(decoded, false), false };
}

std::optional<RawDecodedRaster> DefaultRawDecodeSources::rawBridgeDecode(
    const QString &path, bool half)
{
    const QByteArray utf8 = path.toUtf8();
    return fromBridgeRecord(rawbridge_decode_rgba_half(utf8.constData(), half ? 1 : 0));
}

std::optional<RawDecodedRaster> DefaultRawDecodeSources::rawFilterDecode(
    const QString &path, double scale, bool denoise)
{
    const std::optional<ImageEXIFMetadata> meta = ImageMetadataReader::shared().readMetadata(path);
    PlatformRawFilter::Options options;
    options.denoise = denoise;
    // A scale of 1 or more, or not above 0, leaves the long edge at the option's default.
    if (scale > 0 && scale < 1) {
        // LibRaw's half-size route serves a target of half the long side.
        const qint64 longSide = meta ? std::max(meta->width, meta->height) : 0;
        // A long side of 6000 at scale 0.5 asks for 3000; without a usable size in the metadata
        // the target is 2048.
        options.longEdge = longSide > 1 ? int(std::lround(double(longSide) * scale)) : 2048;
    }
    std::optional<PlatformRawImage> rendered = PlatformRawFilter::render(path, options);
    if (!rendered || rendered->width < 1 || rendered->height < 1)
        return std::nullopt;
    auto image = HalfImage::createUninitialized(rendered->width, rendered->height);
    if (!image)
        return std::nullopt;
    for (int y = 0; y < rendered->height; ++y) {
        // The row offset is computed in size_t, so a large picture does not overflow int.
        const float *in = rendered->rgba.data() + std::size_t(y) * rendered->width * 4;
        uint16_t *row = image->mutableRow(y);
        // x runs over single channels, so each fourth one is alpha and is set to one. The floats
        // are converted as they are, with no curve applied.
        for (int x = 0; x < rendered->width * 4; ++x)
            row[x] = (x & 3) == 3 ? kHalfOne : FQFloatToHalf(in[x]);
    }
    return RawDecodedRaster { std::move(image), rendered->width, rendered->height,
        cameraLineFromMetadata(meta, /*withExposure=*/true) };
}

std::optional<RawDecodedRaster> DefaultRawDecodeSources::imageIODecode(const QString &path)
{
    // Raw files get no raster from this route.
    if (isRawFile(path))
        return std::nullopt;
    const std::optional<ImageEXIFMetadata> meta = ImageMetadataReader::shared().readMetadata(path);
    // The stated size is checked first to spare the cost of decoding a picture that is too large.
    if (meta && meta->width * meta->height > kMaxPicturePixels)
        return std::nullopt;
    const QImage decoded = ImageIODecoder::decodeThumbnail(path, ImageIODecoder::maxSide);
    // The check is repeated on the decoded size, since the metadata may be missing or differ. The
    // product is taken in 64 bits because 50000 × 50000 no longer fits an int.
    if (decoded.isNull() || qint64(decoded.width()) * decoded.height() > kMaxPicturePixels)
        return std::nullopt;
    FQImage image = FQImageFromQImage(decoded, /*linearize=*/true);
    if (!image)
        return std::nullopt;
    // Width and height come from the decoded picture, not the metadata, so that they match the
    // pixels.
    return RawDecodedRaster { std::move(image), decoded.width(), decoded.height(),
        cameraLineFromMetadata(meta, /*withExposure=*/false) };
}

} // namespace fq
