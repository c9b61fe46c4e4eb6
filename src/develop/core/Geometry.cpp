// Geometry and pixel conversions.
#include "develop/core/Geometry.h"

#include "develop/core/HalfFloat.h"
#include "platform/hooks/HookRegistry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace fq {

namespace {

// Turns, straightens and crops images, and converts half and float pixels to flipped float, half
// or 8-bit rows. The three framing functions return the input itself when there is nothing to do
// or the drawing fails, so a valid image never becomes null. Turning and straightening build a
// matrix and hand it to drawImageTransformed, while cropping makes a view. The 8-bit conversions
// add a position-dependent threshold from a table that DitherBuilder fills on first use.
LaunchHook<int(const char *path)> g_orientationProvider;
const hookRegistry::Listed listedOrientationProvider { "FQOrientationProvider", g_orientationProvider };

// Both tables are indexed by EXIF code: clockwise quarter turns, and whether a horizontal mirror
// comes before the turn. Code 5 mirrors and then makes three turns, which sends (x, y) to (y, x).
constexpr int kQuarterTurns[9] = { 0, 0, 0, 2, 2, 3, 1, 1, 3 };
constexpr int kMirror[9] = { 0, 0, 1, 0, 1, 1, 0, 1, 0 };

constexpr int kDitherSize = 64;
constexpr int kDitherCells = kDitherSize * kDitherSize;

// Void-and-cluster blue-noise ranks on a 64 × 64 torus.
class DitherBuilder
{
public:
    // Places 409 starting cells, evens them out, then ranks twice from that same pattern: removing
    // cells gives ranks 408 down to 0, adding them gives 409 to 4095, so no two cells share a
    // rank.
    std::array<float, kDitherCells> build()
    {
        for (int dy = -6; dy <= 6; ++dy) {
            for (int dx = -6; dx <= 6; ++dx)
                m_kernel[(dy + 6) * 13 + (dx + 6)] = std::exp(-(dx * dx + dy * dy) / 4.5);
        }
        uint32_t state = 0x9E3779B9u;
        int set = 0;
        while (set < 409) {
            state = state * 1664525u + 1013904223u;
            // Twelve bits of the state give 0 to 4095, exactly the range of cell indices; a cell
            // already set is drawn again.
            const int cell = int((state >> 8) & 0xFFF);
            if (m_pattern[cell])
                continue;
            m_pattern[cell] = true;
            splat(cell, 1);
            ++set;
        }
        // Moves the most crowded cell into the emptiest gap until that gap is the one just
        // vacated; the cell then goes back and the pattern is settled. The limit bounds the loop
        // should it cycle.
        for (int iteration = 0; iteration < 32768; ++iteration) {
            const int cluster = tightestCluster();
            m_pattern[cluster] = false;
            splat(cluster, -1);
            const int gap = largestVoid();
            if (gap < 0 || gap == cluster) {
                m_pattern[cluster] = true;
                splat(cluster, 1);
                break;
            }
            m_pattern[gap] = true;
            splat(gap, 1);
        }
        // The downward ranking empties the pattern and its energy, so the upward pass needs both
        // copies to start from the settled state.
        const auto savedPattern = m_pattern;
        const auto savedEnergy = m_energy;
        std::array<int, kDitherCells> rank {};
        for (int r = 408; r >= 0; --r) {
            const int cluster = tightestCluster();
            m_pattern[cluster] = false;
            splat(cluster, -1);
            rank[cluster] = r;
        }
        m_pattern = savedPattern;
        m_energy = savedEnergy;
        for (int r = 409; r < kDitherCells; ++r) {
            const int gap = largestVoid();
            m_pattern[gap] = true;
            splat(gap, 1);
            rank[gap] = r;
        }
        std::array<float, kDitherCells> table {};
        // The half step keeps thresholds strictly inside 0 … 1: rank 0 gives 0.5 / 4096, rank 4095
        // gives 4095.5 / 4096.
        for (int k = 0; k < kDitherCells; ++k)
            table[k] = float((rank[k] + 0.5) / 4096.0);
        return table;
    }

private:
    // Adds or removes one cell's Gaussian in the energy field, and must accompany each pattern
    // change. Coordinates wrap so the table tiles without seams: column 2 with dx = -6 lands on
    // column 60.
    void splat(int cell, int sign)
    {
        const int cx = cell % kDitherSize, cy = cell / kDitherSize;
        for (int dy = -6; dy <= 6; ++dy) {
            const int y = (cy + dy + kDitherSize) % kDitherSize;
            for (int dx = -6; dx <= 6; ++dx) {
                const int x = (cx + dx + kDitherSize) % kDitherSize;
                m_energy[y * kDitherSize + x] += sign * m_kernel[(dy + 6) * 13 + (dx + 6)];
            }
        }
    }
    int tightestCluster() const
    {
        int best = -1;
        for (int k = 0; k < kDitherCells; ++k) {
            if (m_pattern[k] && (best < 0 || m_energy[k] > m_energy[best]))
                best = k;
        }
        return best;
    }
    int largestVoid() const
    {
        int best = -1;
        for (int k = 0; k < kDitherCells; ++k) {
            if (!m_pattern[k] && (best < 0 || m_energy[k] < m_energy[best]))
                best = k;
        }
        return best;
    }

    std::array<double, 169> m_kernel {};
    std::array<double, kDitherCells> m_energy {};
    std::array<bool, kDitherCells> m_pattern {};
};

// The function-local static is built once, on the first call, and concurrent first callers wait
// for it.
const std::array<float, kDitherCells> &ditherTable()
{
    static const std::array<float, kDitherCells> table = DitherBuilder().build();
    return table;
}

// Clamped to 0 … 1 with NaN (a plug-in's, or a stray half's) as 0, so no conversion below sees it.
float unitValue(float value)
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

// With a threshold below 1, black stays 0 and white stays 255, while 0.5 (127.5) becomes 127 or
// 128 depending on the threshold.
uint8_t ditheredByte(float value, float threshold)
{
    const float v = unitValue(value);
    return uint8_t(std::clamp(std::floor(v * 255.0f + threshold), 0.0f, 255.0f));
}

} // namespace

void FQSetOrientationProvider(FQOrientationProvider callback)
{
    g_orientationProvider.set(callback ? LaunchHook<int(const char *)>::Function(callback) : nullptr);
}

int FQQueryOrientation(const char *path)
{
    const auto *provider = g_orientationProvider.get();
    if (!path || !provider)
        return 1;
    const int answer = (*provider)(path);
    return (answer >= 1 && answer <= 8) ? answer : 1;
}

// For code 6 a 400 × 300 image becomes 300 × 400, and the pixel centre (0.5, 0.5) moves to (299.5,
// 0.5), the top right.
FQImage FQApplyOrientation(const FQImage &image, int orientation)
{
    if (!image || orientation < 2 || orientation > 8 || image->width() <= 0 || image->height() <= 0)
        return image;
    const double w = image->width(), h = image->height();
    const int q = kQuarterTurns[orientation];
    const bool swap = orientation >= 5;
    Affine canvas;
    // A turn about the origin leaves the image at negative coordinates; the translation applied
    // after it brings it back onto the canvas.
    if (q == 1)
        canvas = Affine::translate(h, 0) * Affine::rotateDegrees(90);
    else if (q == 2)
        canvas = Affine::translate(w, h) * Affine::rotateDegrees(180);
    else if (q == 3)
        canvas = Affine::translate(0, w) * Affine::rotateDegrees(270);
    // Multiplied on the right, so the mirror acts before the turn, in the unturned image's width.
    if (kMirror[orientation])
        canvas = canvas * Affine::translate(w, 0) * Affine::scale(-1, 1);
    // Quarter turns are exact: snap the rotation's rounding so nearest sampling hits every texel.
    for (double *v : { &canvas.a, &canvas.b, &canvas.c, &canvas.d, &canvas.tx, &canvas.ty })
        *v = std::round(*v);
    FQImage out = drawImageTransformed(*image, swap ? image->height() : image->width(),
        swap ? image->width() : image->height(), canvas, SampleFilter::Nearest,
        /*premultiplied=*/true);
    return out ? out : image;
}

FQImage FQStraightenImage(const FQImage &image, float degrees)
{
    if (!image || std::fabs(degrees) < 0.05f || image->width() <= 0 || image->height() <= 0)
        return image;
    const double w = image->width(), h = image->height();
    const double theta = std::fabs(double(degrees)) * M_PI / 180.0;
    // The smallest zoom at which the frame, turned back into the image, still fits inside it. For
    // 400 × 300 at 5 degrees the two ratios are about 1.062 and 1.112, so 1.112 is used.
    const double s = std::max((w * std::cos(theta) + h * std::sin(theta)) / w,
        (w * std::sin(theta) + h * std::cos(theta)) / h);
    // Reads right to left: centre to the origin, zoom, turn, and back. A NaN angle makes the
    // matrix non-invertible, so the input is returned.
    const Affine canvas = Affine::translate(w / 2, h / 2) * Affine::rotateDegrees(degrees)
        * Affine::scale(s, s) * Affine::translate(-w / 2, -h / 2);
    FQImage out = drawImageTransformed(
        *image, image->width(), image->height(), canvas, SampleFilter::Mitchell, true);
    return out ? out : image;
}

FQImage FQCropImage(const FQImage &image, float left, float top, float right, float bottom)
{
    if (!image || image->width() <= 0 || image->height() <= 0)
        return image;
    if (left <= 5e-4f && top <= 5e-4f && right >= 0.9995f && bottom >= 0.9995f)
        return image;
    if (left >= right || top >= bottom)
        return image;
    const int w = image->width(), h = image->height();
    // The left and top edges stop one pixel short of the far side, so there is room for the
    // one-pixel minimum below. At width 400, 0.25 … 0.2501 rounds to 100 … 100 and is widened to
    // 100 … 101.
    const int L = std::clamp(int(std::lround(std::max(left, 0.0f) * w)), 0, w - 1);
    const int T = std::clamp(int(std::lround(std::max(top, 0.0f) * h)), 0, h - 1);
    const int R = std::max(std::min(int(std::lround(std::min(right, 1.0f) * w)), w), L + 1);
    const int B = std::max(std::min(int(std::lround(std::min(bottom, 1.0f) * h)), h), T + 1);
    if (L == 0 && T == 0 && R == w && B == h)
        return image;
    FQImage view = image->subset(L, T, R, B);
    return view ? view : image;
}

// Both buffers must be gapless, width × 4 values per row, so a view with a wider stride cannot be
// passed as it is. Alpha is converted like the colours.
void FQHalfToFloatRowsFlipped(const uint16_t *halfPixels, int width, int height, float *floatPixels)
{
    if (!halfPixels || !floatPixels || width <= 0 || height <= 0)
        return;
    const std::size_t rowValues = std::size_t(width) * 4;
    for (int i = 0; i < height; ++i) {
        const uint16_t *in = halfPixels + std::size_t(i) * rowValues;
        float *out = floatPixels + std::size_t(height - 1 - i) * rowValues;
        for (std::size_t k = 0; k < rowValues; ++k)
            out[k] = FQHalfToFloat(in[k]);
    }
}

void FQFloatToHalfRowsFlipped(const float *floatPixels, int width, int height, uint16_t *halfPixels)
{
    if (!halfPixels || !floatPixels || width <= 0 || height <= 0)
        return;
    const std::size_t rowValues = std::size_t(width) * 4;
    for (int i = 0; i < height; ++i) {
        const float *in = floatPixels + std::size_t(height - 1 - i) * rowValues;
        uint16_t *out = halfPixels + std::size_t(i) * rowValues;
        for (std::size_t k = 0; k < rowValues; ++k)
            out[k] = (k % 4 == 3) ? kHalfOne : FQFloatToHalf(in[k]);
    }
}

float FQDitherThreshold(int x, int y, int channel)
{
    // The second modulo handles negative coordinates: -1 gives 63, not -1.
    const int tx = ((x % kDitherSize) + kDitherSize) % kDitherSize;
    const int ty = ((y % kDitherSize) + kDitherSize) % kDitherSize;
    // Each channel shifts the same table value and wraps it, so the three channels do not round up
    // together: 0.7 becomes about 0.318 for green.
    const float v = ditherTable()[std::size_t(ty) * kDitherSize + tx] + float(channel) * 0.618034f;
    return v - std::floor(v);
}

void FQHalfToRGBA8Dithered(
    const uint16_t *halfPixels, std::size_t pixelCount, uint8_t *rgba8, int width)
{
    if (!halfPixels || !rgba8 || pixelCount == 0)
        return;
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const uint16_t *in = halfPixels + i * 4;
        uint8_t *out = rgba8 + i * 4;
        for (int c = 0; c < 3; ++c) {
            const float v = unitValue(FQHalfToFloat(in[c]));
            // The width serves to find the pixel's position: index 130 at width 100 is x = 30, y =
            // 1. Without one, values are plainly rounded.
            if (width >= 1)
                out[c] = ditheredByte(v,
                    FQDitherThreshold(int(i % std::size_t(width)), int(i / std::size_t(width)), c));
            else
                out[c] = uint8_t(std::lround(v * 255.0f));
        }
        out[3] = 255;
    }
}

void FQFloatToRGBA8DitheredFlipped(const float *floatPixels, int width, int height, uint8_t *rgba8)
{
    if (!floatPixels || !rgba8 || width <= 0 || height <= 0)
        return;
    for (int i = 0; i < height; ++i) {
        const float *in = floatPixels + std::size_t(height - 1 - i) * std::size_t(width) * 4;
        uint8_t *out = rgba8 + std::size_t(i) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            // The threshold follows the output row, not the source row, so the pattern matches
            // that of the unflipped conversion.
            for (int c = 0; c < 3; ++c)
                out[std::size_t(x) * 4 + c]
                    = ditheredByte(in[std::size_t(x) * 4 + c], FQDitherThreshold(x, i, c));
            out[std::size_t(x) * 4 + 3] = 255;
        }
    }
}

} // namespace fq
