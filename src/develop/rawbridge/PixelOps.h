// Pixel and metadata steps of the decode pipeline that do not involve the decoder: sanitising,
// the 2x2 box reduction, the orientation turn and the EXIF summary.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace fq::rawbridge {

// NaN and infinities give 0, negatives 0, values above 64 give 64.
inline float clampPixel(float x)
{
    if (!std::isfinite(x) || x < 0.0f)
        return 0.0f;
    return x > 64.0f ? 64.0f : x;
}

// Gives the whole memory pages inside [data, data + bytes) back to the system: their contents are
// gone (they read as zeros if touched again) but the block stays allocated. Used on buffers whose
// contents are no longer needed but which their owner frees later, so that a decode's buffers do
// not all stay resident at once.
void discardPages(const void *data, size_t bytes);

// Asks for 2 MiB pages on a large block that is about to be written; with touchThreads above 0
// its pages are then mapped by that many threads at once (touchPages). Page faults are costly,
// above all in virtual machines, and a 4 KiB page per fault made first writes the larger part of
// a decode's conversion time.
void useLargePages(void *data, size_t bytes, unsigned touchThreads);

// Writes to every memory page of [data, data + bytes) from up to `threads` threads without
// changing a byte, so that the kernel maps and clears the new pages in parallel. No other thread
// may write the block meanwhile.
void touchPages(void *data, size_t bytes, unsigned threads);

// An array handed to C callers without a copy: a malloc block of its own, or a block inside
// another object's memory that owner keeps alive (the decoder's own buffer, converted in place).
template <typename T>
class PixelBuffer
{
public:
    PixelBuffer() = default;
    // Uninitialised; throws std::bad_alloc.
    explicit PixelBuffer(size_t count)
        : m_data(static_cast<T *>(allocateLarge(count, sizeof(T))))
        , m_size(count)
    { }
    PixelBuffer(T *data, size_t count, std::shared_ptr<void> owner)
        : m_data(data)
        , m_size(count)
        , m_owner(std::move(owner))
    { }
    PixelBuffer(PixelBuffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_owner(std::move(other.m_owner))
    { }
    PixelBuffer &operator=(PixelBuffer &&other) noexcept
    {
        if (this != &other) {
            if (!m_owner)
                std::free(m_data);
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_owner = std::move(other.m_owner);
        }
        return *this;
    }
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;
    ~PixelBuffer()
    {
        if (!m_owner)
            std::free(m_data);
    }

    T *data() { return m_data; }
    const T *data() const { return m_data; }
    size_t size() const { return m_size; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }
    // Hands the block to the caller, with its owner: empty when the block was allocated with
    // malloc (free it), else the object to release instead.
    T *release(std::shared_ptr<void> &owner)
    {
        owner = std::move(m_owner);
        m_owner.reset();
        m_size = 0;
        return std::exchange(m_data, nullptr);
    }

private:
    // malloc of count elements of size bytes, asking for large pages; null for a count of 0.
    static void *allocateLarge(size_t count, size_t size);

    T *m_data = nullptr;
    size_t m_size = 0;
    std::shared_ptr<void> m_owner;
};

template <typename T>
void *PixelBuffer<T>::allocateLarge(size_t count, size_t size)
{
    if (count == 0)
        return nullptr;
    if (count > SIZE_MAX / size)
        throw std::bad_alloc();
    void *data = std::malloc(count * size);
    if (data == nullptr)
        throw std::bad_alloc();
    useLargePages(data, count * size, 0);
    return data;
}

using FloatBuffer = PixelBuffer<float>;
using HalfBuffer = PixelBuffer<uint16_t>;

// An interleaved image of `Channels` values a pixel.
template <typename T, int Channels>
struct InterleavedImage {
    InterleavedImage() = default;
    InterleavedImage(int w, int h)
        : width(w)
        , height(h)
        , pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * Channels)
    { }
    int width = 0;
    int height = 0;
    PixelBuffer<T> pixels; // width * height * Channels
};

// Float RGB.
using RgbImage = InterleavedImage<float, 3>;
// Half-float RGBA, alpha 1: the develop core's own layout.
using RgbaHalfImage = InterleavedImage<uint16_t, 4>;

// binary16 1.0, the alpha of every decoded pixel.
constexpr uint16_t kHalfOne = 0x3C00;

// IEEE 754 binary16 with rounding to nearest, ties away from zero. Zero, negatives and NaN give
// +0, values of 65504 and above give 65504 (never infinity), magnitudes below the smallest
// subnormal after rounding give 0. Every half the program stores is made here.
inline uint16_t floatToHalf(float x)
{
    if (!(x > 0.0f)) // zero, negatives and NaN
        return 0;
    if (x >= 65504.0f)
        return 0x7BFF;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int exponent = int((bits >> 23) & 0xFF) - 127;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent >= -14) {
        uint32_t h = (uint32_t(exponent + 15) << 10) | (mantissa >> 13);
        if ((mantissa & 0x1FFF) >= 0x1000) // ties away from zero; a carry lands in the exponent
            ++h;
        return uint16_t(h);
    }
    // Subnormal result: count in units of 2^-24.
    const int shift = -(exponent + 1);
    if (shift > 24)
        return 0;
    const uint32_t full = mantissa | 0x800000;
    uint32_t h = full >> shift;
    if ((full & ((1u << shift) - 1)) >= (1u << (shift - 1)))
        ++h;
    return uint16_t(h);
}

// The float image as RGBA halves, converted in parallel bands; the floats are freed.
RgbaHalfImage toRgbaHalf(RgbImage image);

// Halves each side by averaging 2x2 cells, dropping an odd last row or column; an image narrower
// or lower than 2 is returned unchanged.
RgbImage boxReduce(RgbImage image);

// Turns the image upright for EXIF orientations 2 to 8; any other value leaves it as it is.
RgbImage orientImage(RgbImage image, uint32_t orientation);

// Where each pixel of a width x height source lands in its upright image, for writing the upright
// image directly: pixel (x, y) goes to index base + x * stepX + y * stepY (in pixels) of an image
// of uprightWidth x uprightHeight. Orientations outside 2 to 8 leave the pixels in place.
struct Placement {
    int uprightWidth = 0;
    int uprightHeight = 0;
    int64_t base = 0;
    int64_t stepX = 1;
    int64_t stepY = 0;

    static Placement of(int width, int height, uint32_t orientation);
    size_t index(int x, int y) const { return size_t(base + x * stepX + y * stepY); }
};

// The sign and scale of an EXIF rational as read from the file.
struct Rational {
    double numerator = 0;
    double denominator = 0;
};

// What the decoder's metadata gives, each field optional.
struct ExifFields {
    std::string make; // normalised maker name
    std::string model;
    std::optional<uint16_t> orientation;
    std::optional<uint16_t> isoSpeedRatings;
    std::optional<uint32_t> isoSpeed;
    std::optional<uint32_t> recommendedExposureIndex;
    std::optional<Rational> exposureTime;
    std::optional<Rational> fNumber;
    std::optional<Rational> apertureValue;
    std::optional<Rational> focalLength;
};

struct ExifSummary {
    uint32_t orientation = 1;
    uint32_t turn = 1; // the orientation transform to apply; 1 = none
    float iso = 0;
    float exposureTime = 0;
    float fNumber = 0;
    float focalLength = 0;
    char make[64] = {};
    char model[64] = {};
};

// Builds the summary; null fields (metadata unreadable) give the defaults.
ExifSummary summarizeExif(const ExifFields *fields);

// Copies at most 63 bytes of text, backing off to a UTF-8 character boundary, zero-filling the
// rest.
void copyNameField(const std::string &text, char (&out)[64]);

// The as-shot multipliers when all three are finite and positive, else 1, 1, 1.
void chooseWbMultipliers(const float coefficients[3], float out[3]);

} // namespace fq::rawbridge
