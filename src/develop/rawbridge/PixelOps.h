// Pixel and metadata steps of the decode pipeline that do not involve the decoder: sanitising,
// the 2x2 box reduction, the orientation turn and the EXIF summary.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

// A float array handed to C callers without a copy: a malloc block of its own, or a block inside
// another object's memory that owner keeps alive (the decoder's own buffer, converted in place).
class FloatBuffer
{
public:
    FloatBuffer() = default;
    explicit FloatBuffer(size_t count); // uninitialised; throws std::bad_alloc
    FloatBuffer(float *data, size_t count, std::shared_ptr<void> owner);
    FloatBuffer(FloatBuffer &&other) noexcept;
    FloatBuffer &operator=(FloatBuffer &&other) noexcept;
    FloatBuffer(const FloatBuffer &) = delete;
    FloatBuffer &operator=(const FloatBuffer &) = delete;
    ~FloatBuffer();

    float *data() { return m_data; }
    const float *data() const { return m_data; }
    size_t size() const { return m_size; }
    float &operator[](size_t i) { return m_data[i]; }
    const float &operator[](size_t i) const { return m_data[i]; }
    // Hands the block to the caller, with its owner: empty when the block was allocated with
    // malloc (free it), else the object to release instead.
    float *release(std::shared_ptr<void> &owner);

private:
    float *m_data = nullptr;
    size_t m_size = 0;
    std::shared_ptr<void> m_owner;
};

// An interleaved float RGB image.
struct RgbImage {
    RgbImage() = default;
    RgbImage(int w, int h)
        : width(w)
        , height(h)
        , pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3)
    { }
    int width = 0;
    int height = 0;
    FloatBuffer pixels; // width * height * 3
};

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
