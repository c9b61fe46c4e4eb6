// Pixel operations of the level cache; see ImageOps.h.
#include "cache/ImageOps.h"

#include "cache/CacheTiming.h"
#include "utils/BufferedLogger.h"
#include "utils/ConsoleLine.h"

#include <QtGui/QPainter>
#include <QtGui/QTransform>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace fq {

namespace {

// Shortest text that reads back as the same number, with ".0" on whole numbers: 0.5, 0.0, 12.0.
template <class T> QString numberText(T value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    // A whole number comes out as "12" and gets ".0"; a point or an exponent, as in "0.5" or
    // "1e+20", leaves the text alone, and the n and i tests do the same for "nan" and "inf".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))
        && !text.contains(QLatin1Char('n')) && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

// Smoothing runs on premultiplied pixels, so colour hidden under transparency does not bleed into
// the edges. The sRGB tag is set without converting anything: a source in another space has to go
// through convertToSRGB first.
QImage drawScaled(const QImage &source, int width, int height)
{
    QImage scaled = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!scaled.isNull())
        scaled.setColorSpace(cacheDisplayColorSpace());
    return scaled;
}

std::array<uchar, 256> identityTable()
{
    std::array<uchar, 256> table {};
    for (int i = 0; i < 256; ++i)
        table[static_cast<size_t>(i)] = static_cast<uchar>(i);
    return table;
}

// Maps 0 to 1 onto a byte, rounding to nearest (0.5 gives 128), and clips the rest, so the filter
// formulas may overshoot at either end.
uchar clampByte(double value)
{
    return static_cast<uchar>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

double toLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double toEncoded(double v)
{
    // An exposure gain can push linear light above 1, so the range is cut before encoding.
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Applies one filter to 8-bit RGBA (not premultiplied) pixels in place.
void runFilter(QImage &pixels, const AdjustmentFilter &filter)
{
    const auto &p = filter.parameters;
    // The tone part of a filter becomes one lookup per channel value. Starting from the identity,
    // a name that matches no branch leaves the pixels as they were.
    std::array<uchar, 256> table = identityTable();
    double saturation = 1;
    if (filter.name == QLatin1String("CIExposureAdjust")) {
        // The gain multiplies linear light, hence the round trip through toLinear and toEncoded.
        // With inputEV 1 the gain is 2 and the byte 128 becomes 176, not 255.
        const double gain = std::exp2(p.value(QStringLiteral("inputEV")));
        for (int i = 0; i < 256; ++i)
            table[static_cast<size_t>(i)] = clampByte(toEncoded(toLinear(i / 255.0) * gain));
    } else if (filter.name == QLatin1String("CIHighlightShadowAdjust")) {
        // Shadows lift or sink the dark half, highlights pull the bright half down.
        const double shadow = p.value(QStringLiteral("inputShadowAmount"), 0.5) - 0.5;
        // An amount of 0.5 gives 0 here and for the shadows, so whichever of the two parameters is
        // absent has no effect.
        const double highlight = 1.0 - p.value(QStringLiteral("inputHighlightAmount"), 0.5) - 0.5;
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            // Both weights are multiplied by a factor that vanishes at the ends, so 0 and 255 stay
            // put. With a shadow amount of 1 and neutral highlights, byte 85 (v = 1/3) gains 0.148
            // and becomes 123.
            const double dark = (1 - v) * (1 - v);
            const double bright = v * v;
            table[static_cast<size_t>(i)] = clampByte(v + shadow * dark * v * 2 - highlight * bright * (1 - v) * 2);
        }
    } else if (filter.name == QLatin1String("CIColorControls")) {
        const double contrast = p.value(QStringLiteral("inputContrast"), 1);
        const double brightness = p.value(QStringLiteral("inputBrightness"), 0);
        saturation = p.value(QStringLiteral("inputSaturation"), 1);
        // Contrast pivots on mid grey and brightness shifts the result: at contrast 1.5 and
        // brightness 0, byte 200 becomes 72.5 * 1.5 + 127.5 = 236.25, stored as 236.
        for (int i = 0; i < 256; ++i)
            table[static_cast<size_t>(i)] = clampByte((i / 255.0 - 0.5) * contrast + 0.5 + brightness);
    }
    for (int y = 0; y < pixels.height(); ++y) {
        // The non-const scanLine detaches shared pixel data, so a caller's image that shares this
        // buffer keeps its own pixels.
        uchar *row = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            uchar *px = row + x * 4;
            double r = table[px[0]];
            double g = table[px[1]];
            double b = table[px[2]];
            if (saturation != 1) {
                // Each channel moves away from or towards the luma, taken after the tone table. At
                // saturation 1.5 the pixel (200, 100, 100) has luma 121.26 and becomes (239, 89,
                // 89); at 0 all three channels equal the luma. Alpha is not touched.
                const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                r = luma + (r - luma) * saturation;
                g = luma + (g - luma) * saturation;
                b = luma + (b - luma) * saturation;
            }
            px[0] = clampByte(r / 255.0);
            px[1] = clampByte(g / 255.0);
            px[2] = clampByte(b / 255.0);
        }
    }
}

} // namespace

const QColorSpace &cacheDisplayColorSpace()
{
    // Built on the first call, which is thread-safe for a local static, and alive until the
    // program ends, so the reference can be kept.
    static const QColorSpace space(QColorSpace::SRgb);
    return space;
}

QMap<int, QImage> downscaleToSizes(const QImage &image, const QList<int> &sizes)
{
    const cachetiming::Scope timing(cachetiming::Phase::Downscale);
    QMap<int, QImage> result;
    if (image.isNull())
        return result;
    // Descending order makes the cascade work: each drawn level is the source of the next, so the
    // later, smaller steps read few pixels.
    QList<int> ordered = sizes;
    std::sort(ordered.begin(), ordered.end(), std::greater<int>());
    const int sourceLong = std::max(image.width(), image.height());
    QImage current = image;
    for (const int size : ordered) {
        if (size > sourceLong)
            continue;
        // Reached for a size equal to the source's long edge and for a duplicate size, which maps
        // to the image already there. No pixels are drawn, so the image keeps its format and
        // colour space.
        if (size >= std::max(current.width(), current.height())) {
            result.insert(size, current);
            continue;
        }
        // The long edge gets the size exactly and the short one is truncated: 6000x4000 at 400 has
        // aspect 1.5 and becomes 400x266.
        const double aspect = static_cast<double>(current.width()) / current.height();
        int width = 0;
        int height = 0;
        if (aspect > 1) {
            width = size;
            height = static_cast<int>(size / aspect);
        } else {
            width = static_cast<int>(aspect * size);
            height = size;
        }
        // A very narrow image can lose its short side: 10000x10 at 512 gives a height of 0. That
        // size is then missing from the result, so callers cannot count on one entry per size.
        if (width < 1 || height < 1)
            continue;
        const QImage scaled = drawScaled(current, width, height);
        if (scaled.isNull())
            continue;
        result.insert(size, scaled);
        current = scaled;
    }
    return result;
}

QImage convertToSRGB(const QImage &image, const std::optional<QString> &label)
{
    const QColorSpace space = image.colorSpace();
    // An image without a declared colour space is passed through as it is, in its own format and
    // still untagged.
    if (image.isNull() || !space.isValid() || space == cacheDisplayColorSpace())
        return image;
    // Deeper sources drop to 8 bits a channel here, before the conversion. Images that need no
    // conversion keep their depth.
    QImage eight = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    eight.setColorSpace(space);
    QImage converted = eight.convertedToColorSpace(cacheDisplayColorSpace());
    // On failure the original goes back with its own colour space, so a caller can still tell that
    // it is not sRGB.
    if (converted.isNull())
        return image;
    if (label) {
        const QString name
            = space.description().isEmpty() ? QStringLiteral("embedded ICC") : space.description();
        BufferedLogger::shared().log(
            QStringLiteral("🎨 COLOR: ") + *label + QStringLiteral(" — ") + name + QStringLiteral(" → sRGB"));
    }
    return converted;
}

// A field that is set counts even when its value is 0, and unset fields add nothing. Tone filters
// come before saturation, and runFilter's defaults fill in each parameter left out here.
QList<AdjustmentFilter> adjustmentFilters(const XMPTransformState &s)
{
    QList<AdjustmentFilter> filters;
    if (s.exposure)
        filters.append({ QStringLiteral("CIExposureAdjust"), { { QStringLiteral("inputEV"), *s.exposure } } });
    // Both sliders are mapped from -100...100 to 0...1 with 0 at the neutral 0.5; shadows of 50
    // give 0.75. The highlight scale runs the other way, and runFilter turns it back.
    if (s.highlights || s.shadows) {
        AdjustmentFilter filter { QStringLiteral("CIHighlightShadowAdjust"), {} };
        if (s.shadows)
            filter.parameters.insert(QStringLiteral("inputShadowAmount"), (*s.shadows + 100) / 200);
        if (s.highlights)
            filter.parameters.insert(QStringLiteral("inputHighlightAmount"), (100 - *s.highlights) / 200);
        filters.append(filter);
    }
    if (s.contrast || s.whites || s.blacks) {
        AdjustmentFilter filter { QStringLiteral("CIColorControls"), {} };
        if (s.contrast)
            filter.parameters.insert(QStringLiteral("inputContrast"), *s.contrast / 100 + 1);
        // Whites and blacks only shift the brightness together: 20 and 10 give 0.15. When they
        // cancel out and contrast is unset, the filter has no parameters and changes nothing.
        const double brightness = s.whites.value_or(0) / 200 + s.blacks.value_or(0) / 200;
        if (brightness != 0)
            filter.parameters.insert(QStringLiteral("inputBrightness"), brightness);
        filters.append(filter);
    }
    if (s.saturation || s.vibrance) {
        // Vibrance counts as half a saturation: saturation 20 with vibrance 40 gives a factor of
        // 1.4.
        const double factor = (s.saturation.value_or(0) + s.vibrance.value_or(0) * 0.5) / 100 + 1;
        filters.append({ QStringLiteral("CIColorControls"), { { QStringLiteral("inputSaturation"), factor } } });
    }
    return filters;
}

QImage rotateImage(const QImage &image, float angle)
{
    if (image.isNull())
        return image;
    const int w = image.width();
    const int h = image.height();
    // Angles are compared with a tolerance of 0.01 because they are floats. At any other angle the
    // canvas keeps its size, so corners turned beyond it are cut off.
    const bool quarter = std::fabs(angle - 1.5707963f) < 0.01f || std::fabs(angle - 4.712389f) < 0.01f
        || std::fabs(angle + 1.5707963f) < 0.01f;
    const int newWidth = quarter ? h : w;
    const int newHeight = quarter ? w : h;
    QImage canvas(newWidth, newHeight, image.format());
    if (canvas.isNull())
        return image;
    canvas.setColorSpace(image.colorSpace());
    // A new QImage holds undefined pixels, and a free angle leaves parts of the canvas uncovered.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    if (!painter.isActive())
        return image;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Painter transforms act on the image in reverse order: its centre moves to the origin, it
    // turns there, then it moves to the centre of the canvas. Halves are kept as doubles so that
    // odd sides do not shift by half a pixel.
    painter.translate(newWidth / 2.0, newHeight / 2.0);
    // Counter-clockwise for positive angles, as in a y-up bitmap.
    painter.rotate(-angle * 180.0 / M_PI);
    painter.translate(-w / 2.0, -h / 2.0);
    painter.drawImage(QPointF(0, 0), image);
    // The painter has to let go of the canvas before the image is handed out.
    painter.end();
    return canvas;
}

QImage applyCoreImageAdjustments(const QImage &image, const XMPTransformState &s)
{
    const QList<AdjustmentFilter> filters = adjustmentFilters(s);
    // The filters need straight, not premultiplied, colour, which this format gives. A null input
    // ends up null here too and takes the early return.
    QImage pixels = convertToSRGB(image).convertToFormat(QImage::Format_RGBA8888);
    if (pixels.isNull()) {
        printConsoleLine(QStringLiteral("⚠️ Failed to render the develop filters, returning original"));
        return image;
    }
    for (const AdjustmentFilter &filter : filters)
        runFilter(pixels, filter);
    pixels.setColorSpace(cacheDisplayColorSpace());
    printConsoleLine(QStringLiteral("🎨 Applied develop filters: exp=") + numberText(s.exposure.value_or(0.0f))
        + QStringLiteral(" con=") + numberText(s.contrast.value_or(0.0))
        + QStringLiteral(" hi=") + numberText(s.highlights.value_or(0.0))
        + QStringLiteral(" sh=") + numberText(s.shadows.value_or(0.0))
        + QStringLiteral(" wh=") + numberText(s.whites.value_or(0.0))
        + QStringLiteral(" bl=") + numberText(s.blacks.value_or(0.0))
        + QStringLiteral(" sat=") + numberText(s.saturation.value_or(0.0))
        + QStringLiteral(" vib=") + numberText(s.vibrance.value_or(0.0)));
    return pixels;
}

QImage applyTransformToImage(const QImage &input, const XMPTransformState &s)
{
    QImage image = input;
    if (s.hasCrop && s.cropLeft && s.cropTop && s.cropRight && s.cropBottom && !image.isNull()) {
        const double W = image.width();
        const double H = image.height();
        // Crop edges are fractions of the unrotated image. The origin stays at least one pixel
        // inside, since QImage::copy would fill any area beyond the image with blank pixels.
        const double x = std::max(std::min(*s.cropLeft * W, W - 1), 0.0);
        const double y = std::max(std::min(*s.cropTop * H, H - 1), 0.0);
        const double cw = (*s.cropRight - *s.cropLeft) * W;
        const double ch = (*s.cropBottom - *s.cropTop) * H;
        // With W = 6000, left 0.25 and right 0.75, x is 1500 and the width 3000. A right edge
        // beyond 1 is cut at the image border, and one left of the left edge still yields one
        // pixel.
        const double width = std::max(std::min(W - x, cw), 1.0);
        const double height = std::max(std::min(H - y, ch), 1.0);
        const QImage cropped = image.copy(QRect(static_cast<int>(x), static_cast<int>(y),
            static_cast<int>(width), static_cast<int>(height)));
        if (!cropped.isNull()) {
            printConsoleLine(QStringLiteral("✂️ Applied XMP crop: (") + numberText(*s.cropLeft) + QLatin1Char(',')
                + numberText(*s.cropTop) + QStringLiteral(") to (") + numberText(*s.cropRight)
                + QLatin1Char(',') + numberText(*s.cropBottom) + QStringLiteral(") → ")
                + QString::number(static_cast<qint64>(cw)) + QLatin1Char('x')
                + QString::number(static_cast<qint64>(ch)) + QStringLiteral("px"));
            image = cropped;
        } else {
            printConsoleLine(QStringLiteral("⚠️ Failed to crop image, returning original"));
        }
    }
    if (s.rotation != 0)
        image = rotateImage(image, s.rotation);
    // The same fields that adjustmentFilters reads, so a new one has to be added in both places.
    // Without any of them the image skips the filters and keeps its depth and colour space.
    if (s.exposure || s.contrast || s.highlights || s.shadows || s.whites || s.blacks || s.saturation
        || s.vibrance)
        image = applyCoreImageAdjustments(image, s);
    return image;
}

} // namespace fq
