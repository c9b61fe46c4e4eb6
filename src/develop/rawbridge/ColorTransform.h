// The bridge's own camera colour treatment: the camera-to-sRGB transform derived from the decoder's
// white balance and colour matrices, and the per-pixel kernel that white-balances, rebuilds clipped
// highlights toward neutral, converts to sRGB primaries and pulls out-of-gamut colours back.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fq::rawbridge {

// Row-major 3x3 matrix (white-balanced camera RGB to linear sRGB) followed by the R, G, B
// white-balance multipliers.
struct RawBridgeColorTransform {
    std::array<float, 12> values {};
    const float *matrix() const { return values.data(); }
    const float *wb() const { return values.data() + 9; }
};

// Illuminant (EXIF light-source code) to an XYZ-to-camera matrix, row-major; usable with 9 numbers.
using ColorMatrixMap = std::map<int, std::vector<float>>;

// How the sensor samples colour.
struct PhotometricInfo {
    bool isColorFilterArray = false;
    std::string pattern; // colour letters of the mosaic, e.g. "RGGB"
    int colors = 0; // number of colours of the mosaic
    bool isXTrans = false;
};

// True for a mosaic whose pattern consists only of R, G and B with each present, in three colours.
bool isRgbMosaic(const PhotometricInfo &info);

// Derives the transform; nullopt when any check fails (the library then calibrates instead).
// whiteBalance holds the decoder's first three as-shot coefficients; NaN first means none.
std::optional<RawBridgeColorTransform> deriveColorTransform(
    const std::array<float, 3> &whiteBalance, const ColorMatrixMap &matrices,
    const PhotometricInfo &photometric, int samplesPerPixel);

// Adapts an XYZ-to-camera matrix measured under the given illuminant to D65 (Bradford).
std::array<double, 9> adaptMatrixToD65(const std::array<double, 9> &xyzToCamera, int illuminant);

// Maximum and minimum of values that are never NaN here; unlike fmax and fmin they compile to
// single instructions.
inline float maxOf(float a, float b)
{
    return a > b ? a : b;
}
inline float minOf(float a, float b)
{
    return a < b ? a : b;
}

// One pixel of the kernel: scales and sanitises r, g, b by gain, white-balances, rebuilds
// near-neutral clipped highlights, converts and pulls negative outputs back toward grey.
inline void highlightColorPixel(
    float r, float g, float b, const RawBridgeColorTransform &t, float gain, float *out)
{
    const auto sanitize = [](float x) {
        if (!std::isfinite(x) || x < 0.0f)
            return 0.0f;
        return x > 64.0f ? 64.0f : x;
    };
    const float sr = sanitize(gain * r);
    const float sg = sanitize(gain * g);
    const float sb = sanitize(gain * b);
    const float v = maxOf(sr, maxOf(sg, sb));
    const float *wb = t.wb();
    float c[3] = { wb[0] * sr, wb[1] * sg, wb[2] * sb };

    constexpr float rampStart = 0.74625f;
    constexpr float rampWidth = 0.24875f;
    constexpr float clip = 0.995f;
    if (v > rampStart) {
        const auto clamp01 = [](float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); };
        const auto smooth = [](float x) { return x * x * (3.0f - 2.0f * x); };
        const float t1 = clamp01((v - rampStart) / rampWidth);
        const float m = maxOf(c[0], maxOf(c[1], c[2]));
        const float s = m > 0.000001f ? minOf(c[0], minOf(c[1], c[2])) / m : 0.0f;
        const float t2 = clamp01((s - 0.06f) / 0.24f);
        const float weight = smooth(t1) * smooth(t2);
        if (weight > 0.0f) {
            const float h
                = maxOf(maxOf(minOf(c[0], clip * wb[0]), minOf(c[1], clip * wb[1])),
                    maxOf(minOf(c[2], clip * wb[2]), 0.0f));
            for (float &x : c)
                x = x + (maxOf(h, x) - x) * weight;
        }
    }

    const float *m = t.matrix();
    float o[3];
    for (int i = 0; i < 3; ++i)
        o[i] = m[3 * i] * c[0] + m[3 * i + 1] * c[1] + m[3 * i + 2] * c[2];

    if (!(o[0] >= 0.0f && o[1] >= 0.0f && o[2] >= 0.0f)) {
        const float j = maxOf(o[0], maxOf(o[1], o[2]));
        if (j > 0.0f) {
            float k = 1.0f;
            for (float x : o)
                if (x < 0.0f)
                    k = minOf(k, j / (j - x));
            k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
            for (float &x : o)
                x = maxOf(j + (x - j) * k, 0.0f);
        } else {
            o[0] = o[1] = o[2] = 0.0f;
        }
    }
    out[0] = o[0];
    out[1] = o[1];
    out[2] = o[2];
}

// Converts a band: min(inputPixels, outputFloats / 3) pixels of three floats each.
void highlight_color_kernel(float *output, size_t outputFloats, const float *input,
    size_t inputPixels, const RawBridgeColorTransform &transform, float gain);

// How the parallel pass cuts an image of the given height for the given processor count.
struct BandPlan {
    int bandHeight = 0;
    int bands = 0;
};
BandPlan planBands(int height, unsigned processors);

// The cores the process may use (threads::availableCores), capped at 16.
unsigned kernelThreadCount();

// Runs rows(begin, end) over the bands of planBands(height, processors), one thread per band,
// and joins them all; a band whose thread cannot be started runs on the calling thread.
void runInBands(int height, unsigned processors, const std::function<void(int, int)> &rows);

// Runs the kernel over a width x height image of three floats per pixel.
std::vector<float> runHighlightColorKernel(const float *input, int width, int height,
    const RawBridgeColorTransform &transform, float gain);

} // namespace fq::rawbridge
