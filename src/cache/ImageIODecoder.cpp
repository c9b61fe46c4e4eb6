// The raster decoders; see ImageIODecoder.h.
#include "cache/ImageIODecoder.h"

#include "develop/rawbridge/RawBridge.h"
#include "platform/files/FilePath.h"
#include "utils/ConsoleLine.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPOrientation.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QColorSpace>
#include <QtGui/QImageReader>

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace fq {

namespace {

// Turns a picture file into a QImage. decodeFull maps the file, has sniff choose a format from its
// first bytes, and hands over to one decoder per format, each of which answers failure with a null
// image. decodeThumbnail adds the size limit and the EXIF turn on top, and decodeLevels builds a
// set of sizes from that one decode through scaleImage. Every decoder that learns a size from a
// header passes it through the check below, which needs both sides positive, neither above
// maxSide, and a product within maxPixels; the product is taken in 64 bits.
bool dimensionsAllowed(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width <= ImageIODecoder::maxSide
        && height <= ImageIODecoder::maxSide && width * height <= ImageIODecoder::maxPixels;
}

// Memory-mapped contents of a file; empty when it cannot be opened or mapped.
struct MappedFile {
    // The mapping belongs to this QFile and goes when it is destroyed, so nothing may use `data`
    // after the MappedFile has left scope.
    QFile file;
    const uchar *data = nullptr;
    qint64 size = 0;

    explicit MappedFile(const QString &path)
        : file(path)
    {
        if (!file.open(QIODevice::ReadOnly))
            return;
        size = file.size();
        // An empty file is never mapped, so it leaves `data` null and counts as invalid, just like
        // one that cannot be opened.
        if (size > 0)
            data = file.map(0, size);
    }
    bool isValid() const { return data != nullptr; }
    QByteArray bytes() const
    {
        // Wraps the mapping without copying it, so the returned array must not outlive this
        // object.
        return QByteArray::fromRawData(reinterpret_cast<const char *>(data), size);
    }
};

// Codes of 1 and below, and those above 8, hand the image back as it is; 2 to 8 are split into a
// mirror flag and a number of clockwise quarter turns.
QImage applyOrientation(const QImage &image, int exifCode)
{
    if (image.isNull() || exifCode <= 1 || exifCode > 8)
        return image;
    const XMPOrientation orientation = XMPOrientation::fromEXIFValue(exifCode);
    return XMPOrientationService::orientedImage(image, orientation.mirrored, orientation.quarterTurnsCW);
}

// Only ever makes an image smaller, and a limit of zero or less means no limit. With a limit of
// 1500, 6000 x 4000 becomes 1500 x 1000, while 1200 x 800 is returned untouched.
QImage shrinkTo(const QImage &image, int maxPixelSize)
{
    if (image.isNull() || maxPixelSize <= 0)
        return image;
    const int longEdge = std::max(image.width(), image.height());
    if (longEdge <= maxPixelSize)
        return image;
    return image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// ---- JPEG

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegErrorExit
    // casts it to the whole struct to reach `jump`.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that its error_exit does not return, and the default one ends the process.
// Jumping back to the setjmp of the running decode turns a broken file into an ordinary failure.
void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// Takes the place of libjpeg's printing of warnings and traces. A warning about damaged data
// therefore does not stop the decode, and the rows recovered are still used.
void jpegSilence(j_common_ptr, int) { }

// Reads the header and the pixels at the smallest DCT scale that keeps the long edge at least
// `target`. Only plain values live across the jump.
bool decodeJpegInto(const uchar *data, qint64 size, int target, QImage *out, QByteArray *icc)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegSilence;
    JOCTET *iccData = nullptr;
    unsigned int iccLength = 0;
    // Every libjpeg error after this point lands here. The image and the profile belong to the
    // caller, so the jump skips no cleanup of theirs; on false they may be half filled and have to
    // be ignored.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(iccData);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // The ICC profile travels in APP2 markers, which libjpeg drops unless told to keep them. This
    // has to come before the header is read, or jpeg_read_icc_profile below finds nothing.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    // The size is checked before any pixel memory is asked for, so a header with absurd dimensions
    // costs nothing.
    if (!dimensionsAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // Both choices give four bytes per pixel, which lets CMYK rows be read straight into the RGBX
    // image and converted in place afterwards.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    const unsigned long longEdge = std::max(info.image_width, info.image_height);
    unsigned int numerator = 8;
    if (target > 0) {
        // Tries eighths from the smallest up. For a 6000 pixel edge and a target of 1024, 1/8
        // gives 750, too small, and 2/8 gives 1500, so 2 is taken. If no step reaches the target
        // the scale stays at 8/8, since a JPEG is not enlarged here.
        for (unsigned int n = 1; n <= 8; ++n) {
            if (longEdge * n / 8 >= static_cast<unsigned long>(target)) {
                numerator = n;
                break;
            }
        }
    }
    info.scale_num = numerator;
    info.scale_denom = 8;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    *out = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
        QImage::Format_RGBX8888);
    if (out->isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    // libjpeg joins a profile split over several markers into one malloc'ed block that the caller
    // must free. It is copied into the QByteArray first, and the pointer is cleared so that a
    // later jump to the error branch does not free it twice.
    if (jpeg_read_icc_profile(&info, &iccData, &iccLength) && iccData) {
        *icc = QByteArray(reinterpret_cast<const char *>(iccData), static_cast<int>(iccLength));
        std::free(iccData);
        iccData = nullptr;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (cmyk) {
        // Adobe writes inverted CMYK; a plain complement is close enough for a thumbnail.
        for (int y = 0; y < out->height(); ++y) {
            uchar *p = out->scanLine(y);
            for (int x = 0; x < out->width(); ++x, p += 4) {
                // The fourth byte is the inverted black, so 255 means no black ink and leaves the
                // colour alone. A stored cyan of 200 with black 128 gives 200 * 128 / 255 = 100
                // for red. The byte is then set to 255, the value RGBX8888 expects there.
                const int k = p[3];
                p[0] = static_cast<uchar>(p[0] * k / 255);
                p[1] = static_cast<uchar>(p[1] * k / 255);
                p[2] = static_cast<uchar>(p[2] * k / 255);
                p[3] = 255;
            }
        }
    }
    return true;
}

// A profile that Qt cannot use is ignored and the image stays without a colour space; it does not
// make the decode fail.
QImage decodeJpeg(const MappedFile &file, int target)
{
    QImage image;
    QByteArray icc;
    if (!decodeJpegInto(file.data, file.size, target, &image, &icc))
        return {};
    if (!icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid())
            image.setColorSpace(space);
    }
    return image;
}

// ---- TIFF

// Strip-organised, interleaved 16-bit grey or RGB (with or without alpha), read by scanline into a
// 16-bit image so the deep levels keep their precision; null for every other layout, which goes
// through libtiff's 8-bit RGBA reader.
QImage decodeTiff16(TIFF *tiff)
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)
        || !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits)
        || !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples)
        || !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return {};
    // The result need not be checked, because `planar` already holds the interleaved layout.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    // Anything the scanline loop below cannot read is turned away before a row is touched: other
    // depths, separate planes, tiles, and other photometric kinds such as palette or CMYK.
    if (bits != 16 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff) || !(grey || rgb)
        || !dimensionsAllowed(width, height))
        return {};
    const int colour = grey ? 1 : 3;
    const bool alpha = samples > colour;
    bool premultiplied = false;
    if (alpha) {
        uint16_t extraCount = 0;
        uint16_t *extra = nullptr;
        // The first extra sample tells whether colour is already multiplied by alpha. Without the
        // tag the alpha is taken as straight, and the image format below is chosen to match.
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra)
            premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    // The pixel loop indexes up to width * samples values, so a shorter scanline would be read
    // past its end. A 4000 pixel RGB row needs 4000 * 3 * 2 = 24000 bytes.
    if (lineBytes < static_cast<tmsize_t>(width) * samples * 2)
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height),
        premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64);
    if (image.isNull())
        return {};
    // Counted in 16-bit values, hence half the bytes; the extra one covers an odd byte count.
    std::vector<uint16_t> line(static_cast<size_t>(lineBytes / 2 + 1));
    for (uint32_t y = 0; y < height; ++y) {
        // One unreadable row discards the whole deep image, and decodeTiff then tries the 8-bit
        // reader instead. Rows are asked for in order from the top, as compressed strips cannot be
        // entered at an arbitrary row.
        if (TIFFReadScanline(tiff, line.data(), y) < 0)
            return {};
        auto *out = reinterpret_cast<QRgba64 *>(image.scanLine(static_cast<int>(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t *pixel = line.data() + static_cast<size_t>(x) * samples;
            const uint16_t a = alpha ? pixel[colour] : 0xFFFF;
            // Grey is repeated in all three channels, with its alpha, if there is one, taken from
            // the second sample.
            out[x] = grey ? QRgba64::fromRgba64(pixel[0], pixel[0], pixel[0], a)
                          : QRgba64::fromRgba64(pixel[0], pixel[1], pixel[2], a);
        }
    }
    return image;
}

QImage decodeTiff(const QString &path)
{
    // These handlers are global to libtiff, so this silences it for the whole process, not just
    // for this file.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(
        TIFFOpen(QFile::encodeName(path).constData(), "r"), [](TIFF *t) {
            if (t)
                TIFFClose(t);
        });
    if (!tiff)
        return {};
    QImage image = decodeTiff16(tiff.get());
    // decodeTiff16 may have stopped part way through the strips, so the first directory is read
    // afresh before the RGBA reader starts. Each step from here to the TIFFRGBAImageBegin call is
    // skipped when the deep image succeeded.
    if (image.isNull() && !TIFFSetDirectory(tiff.get(), 0))
        return {};
    char message[1024] = {};
    if (image.isNull() && !TIFFRGBAImageOK(tiff.get(), message))
        return {};
    TIFFRGBAImage rgba {};
    if (image.isNull() && !TIFFRGBAImageBegin(&rgba, tiff.get(), 0, message))
        return {};
    // Has to be recorded now, because `image` may be filled by the 8-bit path below. It tells
    // whether TIFFRGBAImageBegin ran, and so whether TIFFRGBAImageEnd is owed.
    const bool deep = !image.isNull();
    if (!deep && dimensionsAllowed(rgba.width, rgba.height)) {
        // Rows come in the file's own order; the orientation is applied afterwards like every
        // other format's.
        rgba.req_orientation = rgba.orientation;
        image = QImage(static_cast<int>(rgba.width), static_cast<int>(rgba.height),
            QImage::Format_RGBA8888);
        if (!image.isNull()) {
            auto *raster = reinterpret_cast<uint32_t *>(image.bits());
            // libtiff writes the raster as one unbroken run of 32-bit pixels, so the image rows
            // must have no padding between them.
            if (image.bytesPerLine() != static_cast<qsizetype>(rgba.width) * 4
                || !TIFFRGBAImageGet(&rgba, raster, rgba.width, rgba.height))
                image = QImage();
        }
        // TIFFRGBAImage packs ABGR in native order: little-endian bytes are R, G, B, A.
    }
    // Runs even when the size was refused or the read failed, since Begin had already allocated
    // its buffers.
    if (!deep)
        TIFFRGBAImageEnd(&rgba);
    if (!image.isNull()) {
        uint32_t iccLength = 0;
        void *iccData = nullptr;
        // The profile is read for both the deep and the 8-bit result. Its memory belongs to the
        // TIFF handle, so the QByteArray takes a copy.
        if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData) {
            const QColorSpace space = QColorSpace::fromIccProfile(
                QByteArray(static_cast<const char *>(iccData), static_cast<int>(iccLength)));
            if (space.isValid())
                image.setColorSpace(space);
        }
    }
    return image;
}

// ---- WebP

QImage decodeWebP(const MappedFile &file, int target)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return {};
    const auto *data = reinterpret_cast<const uint8_t *>(file.data);
    const auto size = static_cast<size_t>(file.size);
    if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK)
        return {};
    const int width = config.input.width;
    const int height = config.input.height;
    if (!dimensionsAllowed(width, height))
        return {};
    int outWidth = width;
    int outHeight = height;
    const int longEdge = std::max(width, height);
    // The library scales while it decodes, so a large picture never needs a full-size buffer here.
    // 8000 x 6000 with a target of 2000 gives a scale of 0.25 and 2000 x 1500. The lower limit of
    // 1 keeps a very thin picture from rounding to a side of zero.
    if (target > 0 && longEdge > target) {
        const double scale = static_cast<double>(target) / longEdge;
        outWidth = std::max(1, static_cast<int>(width * scale));
        outHeight = std::max(1, static_cast<int>(height * scale));
        config.options.use_scaling = 1;
        config.options.scaled_width = outWidth;
        config.options.scaled_height = outHeight;
    }
    QImage image(outWidth, outHeight, QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    config.output.colorspace = MODE_RGBA;
    // libwebp writes straight into the QImage, whose stride and size bound what it may fill.
    // WebPFreeDecBuffer leaves such external memory alone, so the image survives the call.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = static_cast<int>(image.bytesPerLine());
    config.output.u.RGBA.size = static_cast<size_t>(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return {};
    return image;
}

// ---- HEIF / AVIF

uchar srgbByte(float linear)
{
    // Clamped first, so light above 1 becomes 255 and negative values become 0. The curve is
    // sRGB's, linear near black and a power above it: 0.18 encodes to about 0.461 and gives 118.
    const float v = std::clamp(linear, 0.0f, 1.0f);
    const float encoded = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<uchar>(std::lround(encoded * 255.0f));
}

// Whether the image is Rec. 2100 PQ, and whether its primaries are Rec. 2020.
struct HeifTransfer {
    bool pq = false;
    bool bt2020 = false;
};

// The auxiliary type of a gain map, as cameras and phones name it ("…:aux:hdrgainmap").
bool isGainMapType(const char *type)
{
    return type && QByteArray(type).contains("hdrgainmap");
}

// Without a readable nclx profile both flags stay false, and decodeHeif takes the ordinary 8-bit
// path.
HeifTransfer heifTransfer(const heif_image_handle *handle)
{
    heif_color_profile_nclx *nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return {};
    const HeifTransfer transfer { nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_PQ,
        nclx->color_primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0 };
    heif_nclx_color_profile_free(nclx);
    return transfer;
}

// A PQ picture shown as if its codes were sRGB looks flat and grey: its codes go back to light
// (203 nits is diffuse white, as the exporter writes it), highlights above white are compressed
// into the top of the range, Rec. 2020 becomes Rec. 709, and the result is sRGB.
QImage sdrFromPQ(const heif_image *decoded, bool alpha, bool bt2020)
{
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    const int bits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0 || bits < 8 || bits > 16)
        return {};
    const int maxCode = (1 << bits) - 1;
    // One entry per possible code, so the costly powers run once per code (1024 times for 10 bits)
    // and not once per sample.
    std::vector<float> light(std::size_t(maxCode) + 1);
    constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    for (int code = 0; code <= maxCode; ++code) {
        const double e = std::pow(double(code) / maxCode, 1.0 / m2);
        // Inverse of the PQ curve, giving 0 to 1 for 0 to 10000 nits. The lowest codes fall below
        // c1, and the max keeps a negative base out of pow, which would yield NaN.
        const double y = std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1.0 / m1);
        // Rescaled so that 1.0 is diffuse white; the highest code becomes 10000 / 203, about 49.3.
        light[std::size_t(code)] = float(y * 10000.0 / 203.0);
    }
    std::array<uchar, 4096> srgb {};
    for (std::size_t i = 0; i < srgb.size(); ++i)
        srgb[i] = srgbByte(float(i) / float(srgb.size() - 1));
    // Values up to 0.8 pass unchanged, and everything above is squeezed towards 1 without reaching
    // a hard edge. Diffuse white, 1.0, becomes 0.8 + 0.2 * (1 - 1/e), about 0.926. The curve
    // leaves the knee with slope 1, so no band shows there.
    const auto toByte = [&srgb](float v) {
        constexpr float knee = 0.8f;
        if (v > knee)
            v = knee + (1.0f - knee) * (1.0f - std::exp(-(v - knee) / (1.0f - knee)));
        return srgb[std::size_t(std::lround(std::clamp(v, 0.0f, 1.0f) * float(srgb.size() - 1)))];
    };
    const int channels = alpha ? 4 : 3;
    QImage image(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uint8_t *>(plane + std::size_t(y) * std::size_t(stride));
        uchar *out = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            for (int c = 0; c < 3; ++c) {
                // Byte offset of a 16-bit sample: with alpha, green of pixel 10 is at (10 * 4 + 1)
                // * 2 = 82. The low byte comes first, as the RRGGBB_LE layouts asked for in
                // decodeHeif lay it out.
                const std::size_t at = (std::size_t(x) * std::size_t(channels) + std::size_t(c)) * 2;
                // Capped at maxCode because the value indexes `light`, which has no entry beyond
                // it.
                const int code = std::min(int(row[at]) | (int(row[at + 1]) << 8), maxCode);
                rgb[c] = light[std::size_t(code)];
            }
            if (bt2020) {
                // The matrix holds for linear light only, so it follows the table lookup. Each row
                // sums to about 1, which keeps white white; colours outside Rec. 709 can turn
                // negative and are clamped in toByte. Separate r, g and b are needed since each
                // row reads all three old values.
                const float r = 1.6605f * rgb[0] - 0.5876f * rgb[1] - 0.0728f * rgb[2];
                const float g = -0.1246f * rgb[0] + 1.1329f * rgb[1] - 0.0083f * rgb[2];
                const float b = -0.0182f * rgb[0] - 0.1006f * rgb[1] + 1.1187f * rgb[2];
                rgb[0] = r;
                rgb[1] = g;
                rgb[2] = b;
            }
            for (int c = 0; c < 3; ++c)
                out[x * channels + c] = toByte(rgb[c]);
            if (alpha) {
                const std::size_t at = (std::size_t(x) * 4 + 3) * 2;
                const int code = std::min(int(row[at]) | (int(row[at + 1]) << 8), maxCode);
                // Alpha is coverage, not light, so it is only rescaled and skips the PQ table: the
                // 10-bit code 512 becomes 128.
                out[x * 4 + 3] = uchar(std::lround(double(code) * 255.0 / maxCode));
            }
        }
    }
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

// Decodes the primary image from memory that libheif reads in place, so `data` must stay valid
// until this returns. The owners below are released in reverse order: image, handle, context.
QImage decodeHeif(const uchar *data, qint64 size)
{
    heif_context *context = heif_context_alloc();
    if (!context)
        return {};
    std::unique_ptr<heif_context, void (*)(heif_context *)> contextOwner(context, heif_context_free);
    if (heif_context_read_from_memory_without_copy(context, data, static_cast<size_t>(size), nullptr)
            .code
        != heif_error_Ok)
        return {};
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok || !handle)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handleOwner(
        handle, heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (!dimensionsAllowed(width, height))
        return {};
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const HeifTransfer transfer = heifTransfer(handle);
    // PQ codes are requested at their full depth, two bytes per sample, because sdrFromPQ needs
    // them before the range is reduced. Everything else is delivered as 8-bit.
    const heif_chroma chroma = transfer.pq
        ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image *decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok
        || !decoded)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image *)> imageOwner(decoded, heif_image_release);
    // Leaves before the ICC step, as that result has already been converted to sRGB and tagged so.
    if (transfer.pq)
        return sdrFromPQ(decoded, alpha, transfer.bt2020);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int outWidth = heif_image_get_width(decoded, heif_channel_interleaved);
    const int outHeight = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!plane || outWidth <= 0 || outHeight <= 0)
        return {};
    const QImage view(plane, outWidth, outHeight, stride,
        alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // `view` only borrows the plane owned by imageOwner, which is freed on return, so the pixels
    // must be copied.
    QImage image = view.copy();
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    // A profile of 16 MiB or more is skipped before memory is set aside for it, and the picture is
    // kept without a colour space.
    if (iccSize > 0 && iccSize < (1u << 24)) {
        QByteArray icc(static_cast<qsizetype>(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            const QColorSpace space = QColorSpace::fromIccProfile(icc);
            if (space.isValid())
                image.setColorSpace(space);
        }
    }
    return image;
}

// ---- Raw files: the bridge's half-size decode, linear light to sRGB

QImage decodeRaw(const QString &path)
{
    RawBridgeImage *raw = rawbridge_decode(QFile::encodeName(path).constData(), 1);
    if (!raw)
        return {};
    std::unique_ptr<RawBridgeImage, void (*)(RawBridgeImage *)> owner(raw, rawbridge_image_free);
    // The loop below walks tightly packed rows of three floats per pixel, so any other channel
    // count is refused.
    if (!dimensionsAllowed(raw->width, raw->height) || raw->channels != 3 || !raw->pixels)
        return {};
    QImage image(raw->width, raw->height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < raw->height; ++y) {
        const float *src = raw->pixels + static_cast<qsizetype>(y) * raw->width * 3;
        uchar *dst = image.scanLine(y);
        for (int i = 0; i < raw->width * 3; ++i)
            dst[i] = srgbByte(src[i]);
    }
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

// ---- Qt's own readers (PNG, GIF, BMP, ICO)

QImage decodeWithQt(const MappedFile &file, const QByteArray &format)
{
    QByteArray bytes = file.bytes();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    // A reader that cannot tell the size beforehand gives an invalid one; the read then goes ahead
    // without this check.
    if (size.isValid() && !dimensionsAllowed(size.width(), size.height()))
        return {};
    // decodeThumbnail applies the EXIF turn itself, so letting the reader do it too would turn the
    // picture twice.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    return image;
}

int exifOrientation(const QString &path, ImageIODecoder::Format format)
{
    switch (format) {
    case ImageIODecoder::Format::Jpeg:
    case ImageIODecoder::Format::Tiff:
    case ImageIODecoder::Format::WebP:
    case ImageIODecoder::Format::Png:
        // A file with no readable orientation counts as 1, upright, which applyOrientation passes
        // through.
        return readFileEXIFOrientation(path).value_or(1);
    default:
        // libheif applies the file's own transforms; raw pixels come upright.
        return 1;
    }
}

// `target` is a hint that only the JPEG and WebP decoders use; the others return their own full
// size, so a caller that needs a limit must still shrink the result.
QImage decodeFull(const QString &path, int target, ImageIODecoder::Format *formatOut)
{
    const MappedFile file(path);
    if (!file.isValid())
        return {};
    const QByteArray head = QByteArray::fromRawData(
        reinterpret_cast<const char *>(file.data), std::min<qint64>(file.size, 64));
    const ImageIODecoder::Format format = ImageIODecoder::sniff(head, path);
    // Set before decoding, so the caller can tell an unrecognised file from a known format that
    // failed to decode. It is not written when the file cannot be mapped.
    if (formatOut)
        *formatOut = format;
    switch (format) {
    case ImageIODecoder::Format::Jpeg:
        return decodeJpeg(file, target);
    case ImageIODecoder::Format::Png:
        return decodeWithQt(file, "png");
    case ImageIODecoder::Format::Gif:
        return decodeWithQt(file, "gif");
    case ImageIODecoder::Format::Bmp:
        return decodeWithQt(file, "bmp");
    case ImageIODecoder::Format::Ico:
        return decodeWithQt(file, "ico");
    case ImageIODecoder::Format::Tiff:
        return decodeTiff(path);
    case ImageIODecoder::Format::WebP:
        return decodeWebP(file, target);
    case ImageIODecoder::Format::Heif:
        return decodeHeif(file.data, file.size);
    case ImageIODecoder::Format::Raw:
        return decodeRaw(path);
    case ImageIODecoder::Format::Unknown:
        break;
    }
    return {};
}

} // namespace

// Content comes before the name: a JPEG with a raw extension is still read as JPEG. The extension
// decides only where the bytes leave it open, for TIFF-like headers, unknown box-file brands and
// headers nothing else matches.
ImageIODecoder::Format ImageIODecoder::sniff(const QByteArray &head, const QString &path)
{
    auto starts = [&head](const char *magic, int offset = 0) {
        // The length comes from strlen, so a signature containing a zero byte cannot be tested
        // this way; that is why the ICO header is compared byte by byte.
        const auto length = static_cast<qsizetype>(std::strlen(magic));
        return head.size() >= offset + length && std::memcmp(head.constData() + offset, magic, length) == 0;
    };
    const bool rawExtension = isRawFile(path);
    if (starts("\xFF\xD8\xFF"))
        return Format::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n"))
        return Format::Png;
    // Many raw formats are built on TIFF and open with the same bytes, so only the extension
    // separates them.
    if (starts("II*") || starts("MM"))
        return rawExtension ? Format::Raw : (head.size() >= 4 ? Format::Tiff : Format::Unknown);
    if (starts("RIFF") && starts("WEBP", 8))
        return Format::WebP;
    // An ISO box file starts with a four-byte box length, which puts "ftyp" at offset 4 and the
    // major brand at 8.
    if (starts("ftyp", 4)) {
        static const char *const brands[]
            = { "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis" };
        for (const char *brand : brands) {
            if (starts(brand, 8))
                return Format::Heif;
        }
        // Canon CR3 is an ISO box file too.
        return rawExtension ? Format::Raw : Format::Unknown;
    }
    if (starts("GIF87a") || starts("GIF89a"))
        return Format::Gif;
    if (starts("BM"))
        return Format::Bmp;
    if (head.size() >= 6 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0)
        return Format::Ico;
    if (rawExtension && head.size() >= 4)
        return Format::Raw; // vendor formats (RAF, ORF, RW2 …) with their own headers
    return Format::Unknown;
}

// A function-local static is built on first use, safely even from several threads. The mutex is
// not recursive, so initialize and shutdown must not be called while holding it.
std::mutex &ImageIODecoder::lock()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference with no locking of its own; initialize and shutdown both hold lock()
// while they use it.
bool &ImageIODecoder::isInitialized()
{
    static bool initialized = false;
    return initialized;
}

// Returns true only for the call that changes the state. It does no more than set the flag and
// print a line, so the decoding entry points can call it each time.
bool ImageIODecoder::initialize()
{
    const std::lock_guard guard(lock());
    if (isInitialized())
        return false;
    printConsoleLine(QStringLiteral(
        "✅ Image decoder: Initialized (libjpeg-turbo, libpng, libtiff, libwebp, libheif, LibRaw)"));
    isInitialized() = true;
    return true;
}

// Decoding is not blocked afterwards: the next call to decodeThumbnail, canDecode or decodeLevels
// sets the flag again.
bool ImageIODecoder::shutdown()
{
    const std::lock_guard guard(lock());
    if (!isInitialized())
        return false;
    isInitialized() = false;
    printConsoleLine(QStringLiteral("🔌 Image decoder: Shutdown"));
    return true;
}

// The result's long edge is at most maxPixelSize, or unlimited when that is zero or less. A
// smaller picture keeps its size.
QImage ImageIODecoder::decodeThumbnail(const QString &path, int maxPixelSize)
{
    initialize();
    const QString name = path::lastComponent(path);
    {
        // Opened only to report an unmappable file with its own message; the inner scope unmaps it
        // before decodeFull maps the file again.
        const MappedFile probe(path);
        if (!probe.isValid()) {
            printConsoleLine(QStringLiteral("❌ Image decoder: Failed to memory-map file: ") + name);
            return {};
        }
    }
    Format format = Format::Unknown;
    QImage image = decodeFull(path, maxPixelSize, &format);
    if (format == Format::Unknown) {
        printConsoleLine(QStringLiteral("❌ Image decoder: Failed to create image source: ") + name);
        return {};
    }
    if (image.isNull()) {
        printConsoleLine(QStringLiteral("❌ Image decoder: Failed to generate thumbnail: ") + name);
        return {};
    }
    // Kept aside and put back at the end, so the result carries the file's colour space whatever
    // scaling and turning do with it.
    const QColorSpace space = image.colorSpace();
    // Shrinking first leaves fewer pixels to turn, and the limit holds either way because a
    // quarter turn does not change the long edge.
    image = applyOrientation(shrinkTo(image, maxPixelSize), exifOrientation(path, format));
    if (space.isValid())
        image.setColorSpace(space);
    return image;
}

// Goes only as deep as each format needs: JPEG and WebP are judged by their headers and raw files
// by the bridge's probe, so true does not promise that the pixels will decode.
bool ImageIODecoder::canDecode(const QString &path)
{
    initialize();
    const MappedFile file(path);
    if (!file.isValid())
        return false;
    const QByteArray head = QByteArray::fromRawData(
        reinterpret_cast<const char *>(file.data), std::min<qint64>(file.size, 64));
    switch (sniff(head, path)) {
    case Format::Unknown:
        return false;
    case Format::Jpeg: {
        jpeg_decompress_struct info;
        JpegError error;
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = jpegErrorExit;
        error.manager.emit_message = jpegSilence;
        if (setjmp(error.jump)) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data, static_cast<unsigned long>(file.size));
        jpeg_read_header(&info, TRUE);
        const bool ok = info.image_width > 0 && info.image_height > 0;
        jpeg_destroy_decompress(&info);
        return ok;
    }
    case Format::WebP: {
        int width = 0;
        int height = 0;
        return WebPGetInfo(reinterpret_cast<const uint8_t *>(file.data),
                   static_cast<size_t>(file.size), &width, &height)
            && width > 0 && height > 0;
    }
    case Format::Raw:
        return rawbridge_probe(QFile::encodeName(path).constData()) != 0;
    default:
        // The remaining formats are decoded in full. The 64 shrinks nothing here, as the two
        // decoders that use a target have their own cases above.
        return !decodeFull(path, 64, nullptr).isNull();
    }
}

QMap<int, QImage> ImageIODecoder::decodeLevels(const QString &path, QList<int> sizes)
{
    initialize();
    QMap<int, QImage> result;
    if (sizes.isEmpty())
        return result;
    // Largest first, so the file is decoded once and each level is drawn from the one before it:
    // for 256, 2048 and 1024 the order is 2048 from the file, 1024 from that, then 256 from the
    // 1024.
    std::sort(sizes.begin(), sizes.end(), std::greater<int>());
    QImage current = decodeThumbnail(path, sizes.first());
    if (current.isNull())
        return result;
    // The key is the size asked for, not the size got: an 800 pixel photo is stored under 2048 at
    // 800. This level also keeps the file's colour space, while those from scaleImage are sRGB.
    result.insert(sizes.first(), current);
    for (qsizetype i = 1; i < sizes.size(); ++i) {
        const QImage scaled = scaleImage(current, sizes[i]);
        // A level that fails is left out of the map, and `current` stays as it was, so the next
        // one is drawn from the last good image.
        if (scaled.isNull())
            continue;
        result.insert(sizes[i], scaled);
        current = scaled;
    }
    return result;
}

// Unlike shrinkTo, this also enlarges when longEdge exceeds the image. Sides are cut to whole
// pixels but never below 1: a 3000 x 2 strip at 1024 would be 0.68 high and is made 1.
QImage ImageIODecoder::scaleImage(const QImage &image, int longEdge)
{
    if (image.isNull() || longEdge <= 0)
        return {};
    const int edge = std::max(image.width(), image.height());
    const double factor = static_cast<double>(longEdge) / edge;
    const int width = std::max(1, static_cast<int>(image.width() * factor));
    const int height = std::max(1, static_cast<int>(image.height() * factor));
    // Premultiplied before smoothing, so that the hidden colour of transparent pixels does not
    // bleed into their neighbours.
    QImage scaled = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return {};
    // Every level drawn here is sRGB, whatever space the file declares; an image without one is
    // taken as sRGB.
    const QColorSpace source = image.colorSpace();
    // Conversion comes after scaling, when there are fewer pixels to convert. The source space is
    // set on the scaled copy first so that the conversion starts from the right one.
    if (source.isValid() && source != QColorSpace(QColorSpace::SRgb)) {
        scaled.setColorSpace(source);
        scaled.convertToColorSpace(QColorSpace::SRgb);
        if (scaled.isNull())
            return {};
        // The conversion may change the pixel format, and callers are to get the same one on every
        // path.
        if (scaled.format() != QImage::Format_RGBA8888_Premultiplied)
            scaled.convertTo(QImage::Format_RGBA8888_Premultiplied);
    }
    scaled.setColorSpace(QColorSpace::SRgb);
    return scaled;
}

// Answers from the file's structure without decoding pixels. More than 8 bits of luma is enough;
// otherwise an auxiliary image must be a gain map. Files that are not HEIF, or cannot be read,
// give false.
bool ImageIODecoder::heifHasHDRContent(const QString &path)
{
    const MappedFile file(path);
    if (!file.isValid() || sniff(QByteArray::fromRawData(reinterpret_cast<const char *>(file.data), std::min<qint64>(file.size, 64)), path)
            != Format::Heif)
        return false;
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    if (!context
        || heif_context_read_from_memory_without_copy(context.get(), file.data, static_cast<size_t>(file.size), nullptr).code
            != heif_error_Ok)
        return false;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok || !handle)
        return false;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handleOwner(handle, heif_image_handle_release);
    if (heif_image_handle_get_luma_bits_per_pixel(handle) > 8)
        return true;
    // Alpha and depth maps are auxiliary images too, and leaving them out spares opening them.
    const int filter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    const int count = heif_image_handle_get_number_of_auxiliary_images(handle, filter);
    if (count <= 0)
        return false;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_auxiliary_image_IDs(handle, filter, ids.data(), count);
    // Bounded by the number of IDs actually written, which may be less than `count`. An auxiliary
    // image that cannot be opened or named is passed over and does not end the search.
    for (int index = 0; index < listed; ++index) {
        heif_image_handle *auxiliary = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(handle, ids[std::size_t(index)], &auxiliary).code != heif_error_Ok || !auxiliary)
            continue;
        std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> auxiliaryOwner(auxiliary, heif_image_handle_release);
        const char *type = nullptr;
        if (heif_image_handle_get_auxiliary_type(auxiliary, &type).code != heif_error_Ok)
            continue;
        // The answer is taken before the next line frees the string `type` points to.
        const bool gainMap = isGainMapType(type);
        heif_image_handle_free_auxiliary_types(auxiliary, &type);
        if (gainMap)
            return true;
    }
    return false;
}

// Takes the file as HEIF without sniffing it, and applies no size limit beyond dimensionsAllowed.
// An image without a usable profile is tagged sRGB, so whatever is returned has a valid colour
// space.
QImage ImageIODecoder::decodeLevelFile(const QString &path)
{
    const MappedFile file(path);
    if (!file.isValid())
        return {};
    QImage image = decodeHeif(file.data, file.size);
    if (!image.isNull() && !image.colorSpace().isValid())
        image.setColorSpace(QColorSpace::SRgb);
    return image;
}

} // namespace fq
