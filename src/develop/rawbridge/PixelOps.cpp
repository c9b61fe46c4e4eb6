// Box reduction, orientation and EXIF summary of decoded images.
#include "develop/rawbridge/PixelOps.h"

#include "develop/rawbridge/ColorTransform.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace fq::rawbridge {

// Helps large pixel buffers use memory well, and converts, halves and turns decoded images and
// condenses their metadata. The page helpers work on raw address ranges: dropping pages rounds
// inward, while asking for large pages rounds outward and may then fault the block in across
// threads. The image steps take their input by value and return either it or a new image. Turning
// exists in two forms that agree, one moving pixels and one only giving index arithmetic.
void discardPages(const void *data, size_t bytes)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || pageSize <= 0)
        return;
    const size_t page = size_t(pageSize);
    // The start rounds up and the end down, so that bytes of neighbours on the edge pages survive.
    // With 4096-byte pages, 10000 bytes at address 5000 give 8192 to 12288, a single page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

void useLargePages(void *data, size_t bytes, unsigned touchThreads)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Smaller blocks may lie in the heap among others, whose mapping they would split.
    constexpr size_t kLargeBlock = size_t(8) << 20;
    if (data == nullptr || bytes < kLargeBlock || pageSize <= 0)
        return;
    const size_t page = size_t(pageSize);
    // Rounding outward is fine here, since the advice leaves the contents of the edge pages alone.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + page - 1) / page * page;
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    // Touching follows the advice because a page already faulted in small would not get a large
    // one at that fault.
    if (touchThreads > 0)
        touchPages(data, bytes, touchThreads);
}

void touchPages(void *data, size_t bytes, unsigned threads)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (data == nullptr || bytes == 0 || pageSize <= 0)
        return;
    // The kernel clears every new page on the thread whose write faults it in: spread over the
    // threads, the clearing no longer comes before the work as one thread's task.
    const size_t page = size_t(pageSize);
    auto *bytesOf = static_cast<unsigned char *>(data);
    // A write that keeps the byte as it is: the block's contents stay whatever they are.
    const auto touch = [](unsigned char *byte) { __atomic_fetch_or(byte, 0, __ATOMIC_RELAXED); };
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    // Distance to the first page start at or after data; the partial page before it gets its own
    // touch. With 4096-byte pages, 10000 bytes at address 5000 give 3192, then 2 pages, the last
    // one partly used.
    const size_t firstBoundary = (address + page - 1) / page * page - address;
    const size_t pages = firstBoundary >= bytes ? 0 : (bytes - firstBoundary + page - 1) / page;
    if (firstBoundary > 0)
        touch(bytesOf);
    if (pages == 0)
        return;
    // The bands count in int. A larger block is left to fault in as it is used.
    if (pages > size_t(INT_MAX))
        return;
    runInBands(int(pages), threads, [&](int first, int last) {
        for (size_t i = size_t(first); i < size_t(last); ++i)
            touch(bytesOf + firstBoundary + i * page);
    });
}

RgbaHalfImage toRgbaHalf(RgbImage image)
{
    RgbaHalfImage out(image.width, image.height);
    const float *in = image.pixels.data();
    uint16_t *halves = out.pixels.data();
    runInBands(image.height, kernelThreadCount(), [&](int begin, int end) {
        // Each band writes only its own rows, so the threads need no locking. The indices are
        // size_t so that the pixel count cannot overflow int.
        for (size_t i = size_t(begin) * image.width; i < size_t(end) * image.width; ++i) {
            halves[4 * i] = floatToHalf(in[3 * i]);
            halves[4 * i + 1] = floatToHalf(in[3 * i + 1]);
            halves[4 * i + 2] = floatToHalf(in[3 * i + 2]);
            halves[4 * i + 3] = kHalfOne;
        }
    });
    return out;
}

RgbImage boxReduce(RgbImage image)
{
    // Halving a side of 1 would give 0, so such an image comes back at full size.
    if (image.width < 2 || image.height < 2)
        return image;
    // Integer division drops an odd last column or row: 5 x 3 becomes 2 x 1.
    RgbImage out(image.width / 2, image.height / 2);
    const size_t srcRow = static_cast<size_t>(image.width) * 3;
    for (int y = 0; y < out.height; ++y) {
        const float *top = image.pixels.data() + srcRow * (2 * static_cast<size_t>(y));
        const float *bottom = top + srcRow;
        float *dst = out.pixels.data() + static_cast<size_t>(y) * out.width * 3;
        for (int x = 0; x < out.width; ++x) {
            // Two source pixels of three floats per output pixel: x = 1 starts at float 6 and
            // averages columns 2 and 3 of both rows.
            const size_t s = static_cast<size_t>(x) * 6;
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c]
                    = 0.25f * (top[s + c] + top[s + 3 + c] + bottom[s + c] + bottom[s + 3 + c]);
        }
    }
    return out;
}

// Walks the output and fetches each pixel's source, so every output pixel is written once. Values
// 5 to 8 exchange width and height. For orientation 6 and a 3 x 2 image, the output is 2 x 3 and
// its top left pixel comes from source column 0, row 1, the bottom left.
RgbImage orientImage(RgbImage image, uint32_t orientation)
{
    if (orientation < 2 || orientation > 8)
        return image;
    const int w = image.width;
    const int h = image.height;
    const bool swaps = orientation >= 5;
    RgbImage out(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            default: // 8
                sx = w - 1 - y;
                sy = x;
                break;
            }
            const float *src = image.pixels.data() + (static_cast<size_t>(sy) * w + sx) * 3;
            float *dst = out.pixels.data() + (static_cast<size_t>(y) * out.width + x) * 3;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    return out;
}

// Gives the opposite direction to orientImage: the output size, the output index of source pixel
// (0, 0), and the index steps for one source column and one source row. For orientation 6 and a 3
// x 2 image these are 1, 2 and -1, so source column 0, row 1 lands at 1 - 1 = 0, as in
// orientImage. The two must change together.
Placement Placement::of(int width, int height, uint32_t orientation)
{
    // Widened first, so that the products below are computed in 64 bits.
    const int64_t w = width;
    const int64_t h = height;
    Placement p;
    switch (orientation) {
    case 2:
        p = { width, height, w - 1, -1, w };
        break;
    case 3:
        p = { width, height, (h - 1) * w + w - 1, -1, -w };
        break;
    case 4:
        p = { width, height, (h - 1) * w, 1, -w };
        break;
    case 5:
        p = { height, width, 0, h, 1 };
        break;
    case 6:
        p = { height, width, h - 1, h, -1 };
        break;
    case 7:
        p = { height, width, (w - 1) * h + h - 1, -h, -1 };
        break;
    case 8:
        p = { height, width, (w - 1) * h, -h, 1 };
        break;
    default:
        p = { width, height, 0, 1, w };
        break;
    }
    return p;
}

void copyNameField(const std::string &text, char (&out)[64])
{
    std::memset(out, 0, sizeof out);
    size_t length = text.size();
    if (length > 63) {
        // Keeps a zero in the last byte as terminator. If a two-byte character fills bytes 62 and
        // 63, the loop steps back to 62 and drops it whole.
        length = 63;
        // Byte 63 continuing a character means the character started inside the kept bytes.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(out, text.data(), length);
}

namespace {

// A double beyond the float range would be undefined to convert; hostile rationals get there.
float toFloat(double v)
{
    if (v > double(FLT_MAX))
        return INFINITY;
    if (v < -double(FLT_MAX))
        return -INFINITY;
    // NaN fails both comparisons and stays NaN here.
    return static_cast<float>(v);
}

} // namespace

ExifSummary summarizeExif(const ExifFields *fields)
{
    ExifSummary s;
    if (fields == nullptr)
        return s;
    copyNameField(fields->make, s.make);
    copyNameField(fields->model, s.model);

    const uint32_t v = fields->orientation.value_or(0);
    if (v == 0) {
        s.orientation = 1;
    } else {
        s.orientation = v;
        // The stored orientation keeps an out-of-range value such as 9, while the turn falls back
        // to 1, meaning no turn.
        s.turn = v <= 8 ? v : 1;
    }

    // The first field present wins, even if its value is 0; the later ones are only fallbacks.
    if (fields->isoSpeedRatings)
        s.iso = *fields->isoSpeedRatings;
    else if (fields->isoSpeed)
        s.iso = static_cast<float>(*fields->isoSpeed);
    else if (fields->recommendedExposureIndex)
        s.iso = static_cast<float>(*fields->recommendedExposureIndex);

    const auto quotient = [](const std::optional<Rational> &r) -> std::optional<double> {
        // A zero denominator counts as a missing field, so the callers' defaults apply.
        if (!r || r->denominator == 0)
            return std::nullopt;
        return r->numerator / r->denominator;
    };
    s.exposureTime = toFloat(quotient(fields->exposureTime).value_or(0));
    // An f-number of 0 counts as absent and lets the aperture value stand in.
    if (const auto f = quotient(fields->fNumber); f && *f != 0) {
        s.fNumber = toFloat(*f);
    } else if (const auto a = quotient(fields->apertureValue); a && *a > 0) {
        // The aperture value is logarithmic, in base 2 steps of the squared f-number: 4 gives
        // 2^(4/2) = f/4.
        s.fNumber = toFloat(std::pow(2.0, *a / 2.0));
    }
    s.focalLength = toFloat(quotient(fields->focalLength).value_or(0));
    return s;
}

void chooseWbMultipliers(const float coefficients[3], float out[3])
{
    // All three are taken or none: 2.0, 1.0, 0.0 yields 1, 1, 1, because replacing just the bad
    // one would shift the colour balance.
    bool usable = true;
    for (int i = 0; i < 3; ++i)
        usable = usable && std::isfinite(coefficients[i]) && coefficients[i] > 0.0f;
    for (int i = 0; i < 3; ++i)
        out[i] = usable ? coefficients[i] : 1.0f;
}

} // namespace fq::rawbridge
