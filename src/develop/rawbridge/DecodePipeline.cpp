// Raw decode over LibRaw 0.20. Where LibRaw's model differs from the pipeline's own:
// - LibRaw works in 16-bit integers and clips at its white level when it scales; the bridge turns
//   its scaling off (no_auto_scale), takes the black-subtracted sensor values and maps the white
//   level to 1.0 itself, so nothing above the white level is lost.
// - adjust_maximum_thr is 0, else LibRaw silently lowers the white level to the data maximum.
// - As-shot multipliers (cam_mul) are normalised to green; a first multiplier of 0 means none.
// - DNG default crop and active area are applied by LibRaw itself (its default-crop flag).
// - The half-size route reads each whole 2x2 cell of LibRaw's sensor data itself and averages its
//   two greens (LibRaw's colours 1 and 3).
// - LibRaw's X-Trans demosaic refuses images under 512 pixels; smaller ones use its linear one.
// - EXIF values come through LibRaw's EXIF callback as written in the file: its own orientation
//   (flip) turns an orientation of 0 into a quarter turn and cannot tell 9 from 2.
#include "develop/rawbridge/DecodePipeline.h"

#include "develop/rawbridge/CheckedStream.h"
#include "develop/rawbridge/ColorTransform.h"
#include "develop/rawbridge/MappedFile.h"
#include "develop/rawbridge/OpenMpShare.h"

#include <libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace fq::rawbridge {

namespace {

constexpr int kXTransMinimumSide = 512;

// EXIF values as LibRaw's parser meets them, first occurrence of each tag.
struct ExifCapture {
    ExifFields fields;
};

bool readBytes(LibRaw_abstract_datastream *stream, uint8_t *out, size_t n)
{
    return stream != nullptr && stream->read(out, 1, static_cast<int>(n)) == static_cast<int>(n);
}

std::optional<uint32_t> readUnsigned(LibRaw_abstract_datastream *stream, int type, bool little)
{
    uint8_t b[4] = {};
    switch (type) {
    case 1: // BYTE
        if (!readBytes(stream, b, 1))
            return std::nullopt;
        return b[0];
    case 3: // SHORT
        if (!readBytes(stream, b, 2))
            return std::nullopt;
        return little ? uint32_t(b[0] | (b[1] << 8)) : uint32_t((b[0] << 8) | b[1]);
    case 4: // LONG
        if (!readBytes(stream, b, 4))
            return std::nullopt;
        return little
            ? (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0]
            : (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    default:
        return std::nullopt;
    }
}

std::optional<Rational> readRational(LibRaw_abstract_datastream *stream, int type, bool little)
{
    if (type != 5 && type != 10)
        return std::nullopt;
    const auto num = readUnsigned(stream, 4, little);
    const auto den = readUnsigned(stream, 4, little);
    if (!num || !den)
        return std::nullopt;
    if (type == 10)
        return Rational { double(int32_t(*num)), double(int32_t(*den)) };
    return Rational { double(*num), double(*den) };
}

void captureExif(
    void *context, int tag, int type, int len, unsigned int order, void *ifp, INT64 /*base*/)
{
    auto *capture = static_cast<ExifCapture *>(context);
    auto *stream = static_cast<LibRaw_abstract_datastream *>(ifp);
    if (capture == nullptr || len < 1)
        return;
    // TIFF directories arrive as tag | (ifd + 1) << 20, EXIF directories as the bare tag; maker-
    // specific sources carry other markers in bits 16-19 and are not EXIF.
    if ((tag & 0xF0000) != 0)
        return;
    const int bare = tag & 0xFFFF;
    const int directory = tag >> 20;
    const bool little = order == 0x4949;
    ExifFields &f = capture->fields;
    switch (bare) {
    case 274: // Orientation, from IFD0 only
        if (directory == 1 && !f.orientation)
            if (auto v = readUnsigned(stream, type, little))
                f.orientation = static_cast<uint16_t>(std::min<uint32_t>(*v, 0xFFFF));
        break;
    case 34855: // ISOSpeedRatings
        if (!f.isoSpeedRatings)
            if (auto v = readUnsigned(stream, type, little))
                f.isoSpeedRatings = static_cast<uint16_t>(std::min<uint32_t>(*v, 0xFFFF));
        break;
    case 34867: // ISOSpeed
        if (!f.isoSpeed)
            f.isoSpeed = readUnsigned(stream, type, little);
        break;
    case 34866: // RecommendedExposureIndex
        if (!f.recommendedExposureIndex)
            f.recommendedExposureIndex = readUnsigned(stream, type, little);
        break;
    case 33434: // ExposureTime
        if (!f.exposureTime)
            f.exposureTime = readRational(stream, type, little);
        break;
    case 33437: // FNumber
        if (!f.fNumber)
            f.fNumber = readRational(stream, type, little);
        break;
    case 37378: // ApertureValue
        if (!f.apertureValue)
            f.apertureValue = readRational(stream, type, little);
        break;
    case 37386: // FocalLength
        if (!f.focalLength)
            f.focalLength = readRational(stream, type, little);
        break;
    default:
        break;
    }
}

// Inverse of LibRaw's EXIF-to-flip table, for formats whose orientation is not a TIFF tag.
std::optional<uint16_t> orientationFromFlip(int flip)
{
    switch (flip) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 8;
    case 6:
        return 6;
    case 7:
        return 7;
    default:
        return std::nullopt;
    }
}

// Fills what the EXIF directories did not give from LibRaw's own metadata (maker notes and
// non-TIFF containers), then adds the normalised names.
void completeExif(ExifFields &f, const LibRaw &raw)
{
    const libraw_imgother_t &other = raw.imgdata.other;
    const auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
    if (!f.isoSpeedRatings && !f.isoSpeed && !f.recommendedExposureIndex
        && positive(other.iso_speed))
        f.isoSpeed = static_cast<uint32_t>(std::lround(other.iso_speed));
    if (!f.exposureTime && positive(other.shutter))
        f.exposureTime = Rational { other.shutter, 1.0 };
    if (!f.fNumber && !f.apertureValue && positive(other.aperture))
        f.fNumber = Rational { other.aperture, 1.0 };
    if (!f.focalLength && positive(other.focal_len))
        f.focalLength = Rational { other.focal_len, 1.0 };
    if (!f.orientation)
        f.orientation = orientationFromFlip(raw.imgdata.sizes.flip);
    // LibRaw normalises only the makers it knows; for the others its plain name is the clean one.
    const libraw_iparams_t &id = raw.imgdata.idata;
    const auto text
        = [](const char(&field)[64]) { return std::string(field, strnlen(field, sizeof field)); };
    f.make = text(id.normalized_make[0] != '\0' ? id.normalized_make : id.make);
    f.model = text(id.normalized_model[0] != '\0' ? id.normalized_model : id.model);
}

PhotometricInfo photometricOf(LibRaw &raw)
{
    const libraw_iparams_t &id = raw.imgdata.idata;
    PhotometricInfo info;
    info.isColorFilterArray = id.filters != 0;
    info.colors = id.colors;
    info.isXTrans = id.filters == LIBRAW_XTRANS;
    const auto letter = [&](int index) { return index >= 0 && index < 4 ? id.cdesc[index] : '?'; };
    if (info.isXTrans) {
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                info.pattern.push_back(letter(id.xtrans[r][c]));
    } else if (id.filters >= 1000) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 2; ++c)
                info.pattern.push_back(letter(raw.FC(r, c)));
    }
    return info;
}

int samplesPerPixel(const LibRaw &raw)
{
    const libraw_rawdata_t &rd = raw.imgdata.rawdata;
    if (rd.raw_image != nullptr || rd.float_image != nullptr)
        return 1;
    return raw.imgdata.idata.colors;
}

ColorMatrixMap colorMatricesOf(const LibRaw &raw)
{
    const libraw_colordata_t &color = raw.imgdata.color;
    const int colors = std::clamp(raw.imgdata.idata.colors, 1, 4);
    const auto numbers = [&](const float(*rows)[3]) {
        std::vector<float> v;
        for (int r = 0; r < colors; ++r)
            for (int c = 0; c < 3; ++c)
                v.push_back(rows[r][c]);
        return v;
    };
    const auto present = [&](const float(*rows)[3]) {
        for (int r = 0; r < colors; ++r)
            for (int c = 0; c < 3; ++c)
                if (rows[r][c] != 0.0f)
                    return true;
        return false;
    };
    ColorMatrixMap map;
    if (raw.imgdata.idata.dng_version != 0) {
        // LibRaw 0.20 keeps each DNG matrix with its illuminant but does not mark the parsed ones,
        // so an all-zero matrix stands for an absent one.
        for (const libraw_dng_color_t &dng : color.dng_color)
            if (present(dng.colormatrix))
                map.emplace(dng.illuminant, numbers(dng.colormatrix));
        if (!map.empty())
            return map;
    }
    // Other formats carry LibRaw's table matrix, which is measured under D65.
    if (present(color.cam_xyz))
        map.emplace(21, numbers(color.cam_xyz));
    return map;
}

// As-shot coefficients normalised to green; NaN first when LibRaw has none.
std::array<float, 3> asShotCoefficients(const LibRaw &raw)
{
    const float *mul = raw.imgdata.color.cam_mul;
    if (mul[0] == 0.0f)
        return { NAN, NAN, NAN };
    return { mul[0] / mul[1], 1.0f * mul[1] / mul[1], mul[2] / mul[1] };
}

// White balance the library route applies: as shot when usable, else LibRaw's daylight
// multipliers, else none.
std::array<float, 4> libraryMultipliers(const LibRaw &raw)
{
    const auto usable = [](const float *m) {
        return std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && m[0] > 0
            && m[1] > 0 && m[2] > 0;
    };
    const float *source = nullptr;
    if (usable(raw.imgdata.color.cam_mul))
        source = raw.imgdata.color.cam_mul;
    else if (usable(raw.imgdata.color.pre_mul))
        source = raw.imgdata.color.pre_mul;
    if (source == nullptr)
        return { 1, 1, 1, 1 };
    const float fourth = source[3] > 0 && std::isfinite(source[3]) ? source[3] : source[1];
    return { source[0] / source[1], 1.0f, source[2] / source[1], fourth / source[1] };
}

// Turns camera samples (black subtracted, in sensor units) into float RGB.
struct Conversion {
    const std::optional<RawBridgeColorTransform> &transform;
    float gain;
    int colors;
    std::array<float, 4> multipliers;
    float rgbCam[3][4];

    void pixel(const float (&v)[4], float *dst) const
    {
        if (transform) {
            highlightColorPixel(v[0], v[1], v[2], *transform, gain, dst);
        } else if (colors == 1) {
            dst[0] = dst[1] = dst[2] = clampPixel(gain * v[0]);
        } else {
            for (int i = 0; i < 3; ++i) {
                float sum = 0;
                for (int c = 0; c < colors; ++c)
                    sum += rgbCam[i][c] * multipliers[c] * v[c];
                dst[i] = clampPixel(gain * sum);
            }
        }
    }

    // The kernel's pass runs in parallel bands; the other conversions are single passes.
    unsigned threads() const { return transform ? kernelThreadCount() : 1u; }
};

// Rows per chunk of the converting passes. Each chunk is converted in parallel bands; the
// decoder's rows a finished chunk has consumed are then given back to the system, so that the
// decoder's buffers shrink while the output grows instead of both being resident at once.
constexpr int kChunkRows = 256;

template <typename Rows, typename Consumed>
void convertInChunks(int height, unsigned threads, const Rows &rows, const Consumed &consumed)
{
    for (int begin = 0; begin < height; begin += kChunkRows) {
        const int end = std::min(begin + kChunkRows, height);
        runInBands(end - begin, threads, [&](int b, int e) { rows(begin + b, begin + e); });
        consumed(begin, end);
    }
}

// The image a pass writes, in the layout the caller asked for.
struct Picture {
    RgbImage floats;
    RgbaHalfImage halves;

    Picture() = default;
    Picture(int width, int height, PixelLayout layout)
    {
        if (layout == PixelLayout::RgbaHalf)
            halves = RgbaHalfImage(width, height);
        else
            floats = RgbImage(width, height);
    }
    int width() const { return std::max(floats.width, halves.width); }
    int height() const { return std::max(floats.height, halves.height); }

    // Writes pixel `index` (in pixels from the first) of the image.
    struct Sink {
        float *floats;
        uint16_t *halves;
        void put(size_t index, const float (&rgb)[3]) const
        {
            if (halves != nullptr) {
                uint16_t *p = halves + 4 * index;
                p[0] = floatToHalf(rgb[0]);
                p[1] = floatToHalf(rgb[1]);
                p[2] = floatToHalf(rgb[2]);
                p[3] = kHalfOne;
            } else {
                float *p = floats + 3 * index;
                p[0] = rgb[0];
                p[1] = rgb[1];
                p[2] = rgb[2];
            }
        }
    };
    Sink sink() { return { floats.pixels.data(), halves.pixels.data() }; }
};

// Converts LibRaw's processed image into the upright image.
Picture convert(const ushort (*image)[4], int width, int height, const Conversion &conversion,
    const Placement &place, PixelLayout layout)
{
    Picture out(place.uprightWidth, place.uprightHeight, layout);
    const Picture::Sink sink = out.sink();
    convertInChunks(
        height, conversion.threads(),
        [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const ushort(*src)[4] = image + static_cast<size_t>(y) * width;
                for (int x = 0; x < width; ++x) {
                    const float v[4] = { float(src[x][0]), float(src[x][1]), float(src[x][2]),
                        float(src[x][3]) };
                    float rgb[3];
                    conversion.pixel(v, rgb);
                    sink.put(place.index(x, y), rgb);
                }
            }
        },
        [&](int begin, int end) {
            discardPages(image + size_t(begin) * width, size_t(end - begin) * width * sizeof *image);
        });
    return out;
}

// LibRaw with access to its own allocator, so that its processed image (four 16-bit samples a
// pixel) can be grown to three floats a pixel and converted where it lies: the decode then needs
// fresh memory for a third of its output only. The object stays alive as the owner of the pixels.
class BridgeRaw : public LibRaw
{
public:
    BridgeRaw(unsigned flags, PixelLayout layout)
        : LibRaw(flags)
        , m_layout(layout)
    { }

    // LibRaw has just allocated its processed image, untouched, and is about to fill it. For
    // floats it is grown here, while no page of it is mapped, to the size the in-place conversion
    // needs: grown later it would move, and every page of a moved block is mapped anew on its next
    // access. Halves take the eight bytes of LibRaw's pixel and need no room. LibRaw fills it on
    // one thread, so its pages are mapped beforehand on several.
    void copy_bayer(unsigned short cblack[4], unsigned short *dmaxp) override
    {
        const size_t pixels = size_t(imgdata.sizes.iwidth) * imgdata.sizes.iheight;
        if (imgdata.image != nullptr && m_layout == PixelLayout::RgbaHalf) {
            useLargePages(imgdata.image, pixels * sizeof *imgdata.image, kernelThreadCount());
        } else if (imgdata.image != nullptr && pixels <= SIZE_MAX / (3 * sizeof(float))) {
            void *grown = nullptr;
            try {
                grown = this->realloc(imgdata.image, pixels * 3 * sizeof(float));
            } catch (...) {
            }
            if (grown != nullptr)
                imgdata.image = static_cast<ushort(*)[4]>(grown);
            useLargePages(imgdata.image, pixels * sizeof *imgdata.image, kernelThreadCount());
        }
        LibRaw::copy_bayer(cblack, dmaxp);
        // The processing reads the sensor data no more: given back now, it is not resident
        // beside the demosaic's buffers.
        discardSensorData();
    }

    // The bridge converts colours itself and never asks LibRaw for output, so LibRaw's pass that
    // converts to its output space and counts the histogram for its output is left out.
    void convert_to_rgb_loop(float (*)[4]) override { }

    void discardSensorData() const
    {
        const libraw_rawdata_t &rd = imgdata.rawdata;
        const libraw_image_sizes_t &s = imgdata.sizes;
        if (rd.raw_alloc != nullptr && s.raw_pitch >= 2u * s.raw_width)
            discardPages(rd.raw_alloc, size_t(s.raw_pitch) * s.raw_height);
    }

    // The processed image grown to hold pixels * 3 floats (in place when copy_bayer made room),
    // or null (image untouched) when it cannot grow.
    float *growImageForFloats(size_t pixels)
    {
        if (imgdata.image == nullptr || pixels > SIZE_MAX / (3 * sizeof(float)))
            return nullptr;
        void *grown = nullptr;
        try {
            grown = this->realloc(imgdata.image, pixels * 3 * sizeof(float));
        } catch (...) {
            return nullptr;
        }
        if (grown == nullptr)
            return nullptr;
        imgdata.image = static_cast<ushort(*)[4]>(grown);
        const size_t before = pixels * sizeof *imgdata.image;
        // The first in-place chunk writes the whole grown part in parallel bands, each thread
        // mapping the pages it fills.
        useLargePages(static_cast<char *>(grown) + before, pixels * 3 * sizeof(float) - before, 0);
        return static_cast<float *>(grown);
    }

private:
    PixelLayout m_layout;
};

// Pixels per unit of the in-place pass's parallel bands.
constexpr size_t kInPlaceUnit = 4096;

// Converts LibRaw's processed image in place, upright as it is: pixel i's four 16-bit samples
// (bytes 8i to 8i + 8) become three floats (bytes 12i to 12i + 12). Working down from the end in
// chunks [2/3 hi, hi), every chunk writes only over samples of pixels at hi and above, which are
// already converted, so each chunk's pixels can be converted in parallel.
Picture convertInPlace(BridgeRaw &raw, const std::shared_ptr<BridgeRaw> &owner, int width,
    int height, const Conversion &conversion)
{
    const size_t count = size_t(width) * size_t(height);
    float *floats = raw.growImageForFloats(count);
    if (floats == nullptr)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(floats);
    const auto convertOne = [&](size_t i) {
        ushort sample[4];
        std::memcpy(sample, bytes + i * sizeof sample, sizeof sample);
        const float v[4]
            = { float(sample[0]), float(sample[1]), float(sample[2]), float(sample[3]) };
        conversion.pixel(v, floats + 3 * i);
    };
    size_t hi = count;
    while (hi > 2) {
        const size_t lo = std::max<size_t>(2, (2 * hi + 2) / 3);
        const size_t units = (hi - lo + kInPlaceUnit - 1) / kInPlaceUnit;
        runInBands(int(units), conversion.threads(), [&](int b, int e) {
            const size_t end = std::min(hi, lo + size_t(e) * kInPlaceUnit);
            for (size_t i = lo + size_t(b) * kInPlaceUnit; i < end; ++i)
                convertOne(i);
        });
        hi = lo;
    }
    while (hi > 0)
        convertOne(--hi);
    Picture out;
    out.floats.width = width;
    out.floats.height = height;
    out.floats.pixels = FloatBuffer(floats, count * 3, owner);
    return out;
}

// Converts LibRaw's processed image in place into RGBA halves: a pixel's four 16-bit samples and
// its four halves take the same eight bytes, so every pixel is converted where it lies, all of
// them in parallel.
Picture convertInPlaceToHalves(ushort (*image)[4], const std::shared_ptr<BridgeRaw> &owner,
    int width, int height, const Conversion &conversion)
{
    const size_t count = size_t(width) * size_t(height);
    auto *halves = reinterpret_cast<uint16_t *>(image);
    const Picture::Sink sink { nullptr, halves };
    const size_t units = (count + kInPlaceUnit - 1) / kInPlaceUnit;
    runInBands(int(units), kernelThreadCount(), [&](int b, int e) {
        const size_t end = std::min(count, size_t(e) * kInPlaceUnit);
        for (size_t i = size_t(b) * kInPlaceUnit; i < end; ++i) {
            const float v[4] = { float(image[i][0]), float(image[i][1]), float(image[i][2]),
                float(image[i][3]) };
            float rgb[3];
            conversion.pixel(v, rgb);
            sink.put(i, rgb);
        }
    });
    Picture out;
    out.halves.width = width;
    out.halves.height = height;
    out.halves.pixels = HalfBuffer(halves, count * 4, owner);
    return out;
}

bool fastHalfApplies(LibRaw &raw, const PhotometricInfo &photometric)
{
    const auto *internal = raw.get_internal_data_pointer();
    return raw.imgdata.rawdata.raw_image != nullptr
        && internal->internal_output_params.fuji_width == 0 && raw.imgdata.sizes.pixel_aspect == 1.0
        && raw.imgdata.idata.filters >= 1000 && !photometric.isXTrans && isRgbMosaic(photometric);
}

// Superpixel route: one RGB pixel per whole 2x2 cell of the visible mosaic (LibRaw has already
// applied the active area and default crop as margins), read straight from the sensor data. The
// cell's two greens (LibRaw colours 1 and 3) are averaged.
std::optional<Picture> decodeFastHalf(
    LibRaw &raw, const Conversion &conversion, uint32_t orientation, PixelLayout layout)
{
    const libraw_image_sizes_t &s = raw.imgdata.sizes;
    const libraw_colordata_t &color = raw.imgdata.color;
    const ushort *sensor = raw.imgdata.rawdata.raw_image;
    const int width = s.width / 2;
    const int height = s.height / 2;
    const size_t pitch = s.raw_pitch / 2;
    if (sensor == nullptr || width <= 0 || height <= 0 || pitch < size_t(s.left_margin) + s.width
        || size_t(s.top_margin) + s.height > s.raw_height)
        return std::nullopt;

    // Colour of each cell position, and the black level LibRaw would subtract there.
    int cellColor[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            cellColor[r][c] = raw.FC(r, c);
    int found[4] = {};
    for (const auto &row : cellColor)
        for (int c : row)
            ++found[c];
    if (found[0] != 1 || found[2] != 1 || found[1] + found[3] != 2)
        return std::nullopt;
    const unsigned patternRows = color.cblack[4];
    const unsigned patternCols = color.cblack[5];
    const bool pattern
        = patternRows > 0 && patternCols > 0 && patternRows * patternCols <= LIBRAW_CBLACK_SIZE - 6;
    const auto blackAt = [&](int row, int col, int c) {
        float b = float(color.black + color.cblack[c]);
        if (pattern)
            b += float(color.cblack[6 + (unsigned(row) % patternRows) * patternCols
                + unsigned(col) % patternCols]);
        return b;
    };
    // When the black pattern repeats within a cell (the usual case), each cell position has one
    // black level and the per-sample look-up is not needed.
    const bool cellBlack = !pattern || (2 % patternRows == 0 && 2 % patternCols == 0);
    float black[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            black[r][c] = blackAt(r, c, cellColor[r][c]);

    const Placement place = Placement::of(width, height, orientation);
    Picture out(place.uprightWidth, place.uprightHeight, layout);
    const Picture::Sink sink = out.sink();
    size_t discarded = 0;
    convertInChunks(
        height, conversion.threads(),
        [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const ushort *lines[2];
                for (int r = 0; r < 2; ++r)
                    lines[r] = sensor + (size_t(2 * y + r) + s.top_margin) * pitch + s.left_margin;
                for (int x = 0; x < width; ++x) {
                    float sum[4] = {};
                    for (int r = 0; r < 2; ++r)
                        for (int c = 0; c < 2; ++c) {
                            const int col = 2 * x + c;
                            const int k = cellColor[r][c];
                            const float b = cellBlack ? black[r][c] : blackAt(2 * y + r, col, k);
                            const float v = float(lines[r][col]) - b;
                            sum[k] += v > 0.0f ? v : 0.0f;
                        }
                    const float v[4] = { sum[0], (sum[1] + sum[3]) * 0.5f, sum[2], 0.0f };
                    float rgb[3];
                    conversion.pixel(v, rgb);
                    sink.put(place.index(x, y), rgb);
                }
            }
        },
        [&](int, int end) {
            const size_t upTo = (size_t(2 * end) + s.top_margin) * pitch;
            discardPages(sensor + discarded, (upTo - discarded) * sizeof *sensor);
            discarded = upTo;
        });
    return out;
}

std::optional<Picture> decodeGeneral(const std::shared_ptr<BridgeRaw> &owner,
    const Conversion &conversion, uint32_t orientation, PixelLayout layout)
{
    BridgeRaw &raw = *owner;
    raw.imgdata.params.half_size = 0;
    const libraw_image_sizes_t &s = raw.imgdata.sizes;
    if (raw.imgdata.idata.filters == LIBRAW_XTRANS
        && (s.width < kXTransMinimumSide || s.height < kXTransMinimumSide))
        raw.imgdata.params.user_qual = 0;
    if (raw.dcraw_process() != LIBRAW_SUCCESS || raw.imgdata.image == nullptr)
        return std::nullopt;
    // The sensor data has served its purpose once processed (when not already given back).
    raw.discardSensorData();
    const int width = s.width;
    const int height = s.height;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    Conversion processed = conversion;
    processed.colors = std::clamp(raw.imgdata.idata.colors, 1, 4);
    const Placement place = Placement::of(width, height, orientation);
    if (place.stepX == 1 && place.base == 0) {
        if (layout == PixelLayout::RgbaHalf)
            return convertInPlaceToHalves(raw.imgdata.image, owner, width, height, processed);
        Picture image = convertInPlace(raw, owner, width, height, processed);
        if (image.width() > 0)
            return image;
    }
    return convert(raw.imgdata.image, width, height, processed, place, layout);
}

} // namespace

std::optional<DecodedImage> develop_worker(const char *path, bool half, PixelLayout layout)
{
    auto file = MappedFile::open(path);
    if (!file || file->size() == 0)
        return std::nullopt;

    OpenMpShare share;
    CheckedStream stream(file->data(), file->size());
    // Shared: a general decode's pixels stay inside it (see convertInPlace).
    const auto raw = std::make_shared<BridgeRaw>(
        LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK, layout);
    stream.prepareSensorBufferOf(raw.get());
    libraw_output_params_t &p = raw->imgdata.params;
    p.adjust_maximum_thr = 0.0f;
    p.raw_processing_options |= LIBRAW_PROCESSING_USE_DNG_DEFAULT_CROP;
    p.use_camera_wb = 1;
    p.no_auto_scale = 1;
    p.no_auto_bright = 1;
    p.output_color = 0;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.output_bps = 16;
    p.highlight = 0;
    ExifCapture capture;
    raw->set_exifparser_handler(captureExif, &capture);

    if (!openAndUnpack(*raw, stream))
        return std::nullopt;
    // LibRaw holds its own copy of the image data now.
    discardPages(file->data(), file->size());

    const libraw_colordata_t &color = raw->imgdata.color;
    const float white = color.maximum > 0 ? static_cast<float>(color.maximum) : 65535.0f;
    float black = static_cast<float>(color.black + color.cblack[0]);
    if (color.cblack[4] != 0 && color.cblack[5] != 0)
        black += static_cast<float>(color.cblack[6]);
    // LibRaw hands over black-subtracted sensor values, so the white level maps straight to 1.0.
    const float gain = 1.0f / std::max(white - black, 1.0f);

    const PhotometricInfo photometric = photometricOf(*raw);
    const std::array<float, 3> coefficients = asShotCoefficients(*raw);
    const auto transform = deriveColorTransform(
        coefficients, colorMatricesOf(*raw), photometric, samplesPerPixel(*raw));

    Conversion conversion { transform, gain, 3, libraryMultipliers(*raw), {} };
    std::memcpy(conversion.rgbCam, color.rgb_cam, sizeof conversion.rgbCam);

    // The EXIF values are all read by now, so the passes below can write the upright image
    // directly; only a general decode that is box-reduced afterwards is turned at the end.
    ExifFields fields = capture.fields;
    completeExif(fields, *raw);
    DecodedImage result;
    result.exif = summarizeExif(&fields);
    const uint32_t turn = result.exif.turn;

    std::optional<Picture> image;
    bool alreadyHalf = false;
    if (half && fastHalfApplies(*raw, photometric)) {
        image = decodeFastHalf(*raw, conversion, turn, layout);
        alreadyHalf = image.has_value();
    }
    if (!image) {
        // A general decode box-reduced afterwards works in floats, and turns to halves at the end.
        image = decodeGeneral(
            raw, conversion, half ? 1 : turn, half ? PixelLayout::RgbFloat : layout);
    }
    if (!image || image->width() <= 0 || image->height() <= 0)
        return std::nullopt;
    if (half && !alreadyHalf) {
        image->floats = orientImage(boxReduce(std::move(image->floats)), turn);
        if (layout == PixelLayout::RgbaHalf)
            image->halves = toRgbaHalf(std::exchange(image->floats, RgbImage()));
    }

    // Neither the stream nor the mapped file outlive this call; LibRaw may.
    raw->recycle_datastream();
    result.route = alreadyHalf ? DecodeRoute::FastHalf : DecodeRoute::General;
    const float wb[3] = { coefficients[0], coefficients[1], coefficients[2] };
    chooseWbMultipliers(wb, result.wbMultipliers);
    result.image = std::move(image->floats);
    result.halves = std::move(image->halves);
    return result;
}

bool probeRawFile(const char *path)
{
    auto file = MappedFile::open(path);
    if (!file || file->size() == 0)
        return false;
    auto raw = std::make_unique<LibRaw>(
        LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    return raw->open_buffer(const_cast<uint8_t *>(file->data()), file->size()) == LIBRAW_SUCCESS;
}

} // namespace fq::rawbridge
