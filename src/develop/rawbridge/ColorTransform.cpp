// Camera colour transform derivation, Bradford adaptation and the banded kernel pass.
#include "develop/rawbridge/ColorTransform.h"
#include "platform/threads/AvailableCores.h"
#include "platform/threads/ThreadSignalStack.h"

#include <algorithm>
#include <thread>

namespace fq::rawbridge {

namespace {

using Mat3 = std::array<double, 9>;

// Row-major, for linear sRGB under a D65 white: the middle row gives Y and sums to 1, so sRGB
// white has luminance 1.
constexpr Mat3 kSrgbToXyz = { 0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750,
    0.0193339, 0.1191920, 0.9503041 };

// EXIF light-source codes in order of preference.
constexpr int kIlluminantPreference[] = { 21, 17, 18, 19, 23, 20, 22, 1, 4 };
constexpr int kD65 = 21;

// Row-major product. Applied to a column vector, b acts first and a second, so the order of the
// arguments matters to the callers.
Mat3 multiply(const Mat3 &a, const Mat3 &b)
{
    Mat3 r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

double determinant(const Mat3 &m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
        + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Divides the transposed cofactors by det without testing it, so the caller must rule out a zero
// first: deriveColorTransform checks its determinant, and adaptMatrixToD65 inverts only a fixed
// matrix.
Mat3 adjugateInverse(const Mat3 &m, double det)
{
    Mat3 r {};
    r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return r;
}

bool allFinite(const Mat3 &m)
{
    return std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
}

// CIE 1931 chromaticity of each illuminant's white. Daylight and flash follow D55, as the
// colour-matrix convention for those codes does.
std::array<double, 2> whiteChromaticity(int illuminant)
{
    switch (illuminant) {
    case 17:
        return { 0.44757, 0.40745 }; // A
    case 18:
        return { 0.34842, 0.35161 }; // B
    case 19:
        return { 0.31006, 0.31616 }; // C
    case 23:
        return { 0.34567, 0.35850 }; // D50
    case 20:
    case 1:
    case 4:
        return { 0.33242, 0.34743 }; // D55, daylight, flash
    case 22:
        return { 0.29902, 0.31485 }; // D75
    // Code 21 arrives here too; adaptMatrixToD65 relies on that for its destination white.
    default:
        return { 0.31271, 0.32902 }; // D65
    }
}

// Turns chromaticity into XYZ scaled to Y = 1. For D65, 0.31271 / 0.32902 gives X of about 0.9504,
// and Z comes to about 1.0889.
std::array<double, 3> whiteXyz(int illuminant)
{
    const auto [x, y] = whiteChromaticity(illuminant);
    return { x / y, 1.0, (1.0 - x - y) / y };
}

} // namespace

// Only the letters are checked, not their arrangement: a 6x6 X-Trans pattern passes just as RGGB
// does, which is why fastHalfApplies excludes X-Trans separately.
bool isRgbMosaic(const PhotometricInfo &info)
{
    if (!info.isColorFilterArray || info.colors != 3 || info.pattern.empty())
        return false;
    const bool onlyRgb = std::all_of(info.pattern.begin(), info.pattern.end(),
        [](char c) { return c == 'R' || c == 'G' || c == 'B'; });
    const auto has = [&](char c) { return info.pattern.find(c) != std::string::npos; };
    return onlyRgb && has('R') && has('G') && has('B');
}

std::array<double, 9> adaptMatrixToD65(const std::array<double, 9> &xyzToCamera, int illuminant)
{
    static constexpr Mat3 bradford
        = { 0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296 };
    const Mat3 bradfordInverse = adjugateInverse(bradford, determinant(bradford));
    const auto cone = [&](const std::array<double, 3> &xyz) {
        std::array<double, 3> r {};
        for (int i = 0; i < 3; ++i)
            r[i] = bradford[3 * i] * xyz[0] + bradford[3 * i + 1] * xyz[1]
                + bradford[3 * i + 2] * xyz[2];
        return r;
    };
    const auto source = cone(whiteXyz(illuminant));
    const auto d65 = cone(whiteXyz(kD65));
    // Index 4 * i walks the diagonal (0, 4, 8), so each cone response is scaled on its own by the
    // ratio of the two whites.
    Mat3 scale {};
    for (int i = 0; i < 3; ++i)
        scale[4 * i] = source[i] / d65[i];
    // A D65 scene colour corresponds to this colour under the matrix's own illuminant.
    const Mat3 d65ToSource = multiply(bradfordInverse, multiply(scale, bradford));
    return multiply(xyzToCamera, d65ToSource);
}

std::optional<RawBridgeColorTransform> deriveColorTransform(
    const std::array<float, 3> &whiteBalance, const ColorMatrixMap &matrices,
    const PhotometricInfo &photometric, int samplesPerPixel)
{
    std::array<float, 3> wb = whiteBalance;
    // asShotCoefficients marks missing white balance with NaN in the first place; unit multipliers
    // then leave the channels unscaled. A NaN in the second or third place alone is rejected
    // below.
    if (std::isnan(wb[0]))
        wb = { 1.0f, 1.0f, 1.0f };
    for (float c : wb)
        if (!std::isfinite(c) || !(c > 0.000001f))
            return std::nullopt;

    // The identity remains when no listed illuminant has a matrix, so camera values are then taken
    // as XYZ.
    Mat3 xyzToCamera = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    for (int illuminant : kIlluminantPreference) {
        const auto it = matrices.find(illuminant);
        if (it == matrices.end())
            continue;
        // The first illuminant found decides. If its matrix has another size, such as 12 numbers
        // from a four-colour camera, the derivation fails instead of trying the next code.
        if (it->second.size() != 9)
            return std::nullopt;
        Mat3 m {};
        std::copy(it->second.begin(), it->second.end(), m.begin());
        xyzToCamera = illuminant == kD65 ? m : adaptMatrixToD65(m, illuminant);
        break;
    }

    // This maps linear sRGB to camera RGB. Dividing each row by its sum makes sRGB white (1, 1, 1)
    // land on camera (1, 1, 1), so the inverse keeps white-balanced neutrals neutral. A row of
    // 0.2, 0.5, 0.1 sums to 0.8 and becomes 0.25, 0.625, 0.125. A row summing to zero becomes
    // zeros, which the determinant check then rejects.
    Mat3 camRgb = multiply(xyzToCamera, kSrgbToXyz);
    for (int row = 0; row < 3; ++row) {
        const double sum = camRgb[3 * row] + camRgb[3 * row + 1] + camRgb[3 * row + 2];
        for (int col = 0; col < 3; ++col)
            camRgb[3 * row + col] = sum == 0.0 ? 0.0 : camRgb[3 * row + col] / sum;
    }
    if (!allFinite(camRgb))
        return std::nullopt;
    const double det = determinant(camRgb);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9)
        return std::nullopt;
    const Mat3 inverse = adjugateInverse(camRgb, det);
    if (!allFinite(inverse))
        return std::nullopt;

    const bool applicable
        = photometric.isColorFilterArray ? isRgbMosaic(photometric) : samplesPerPixel == 3;
    if (!applicable)
        return std::nullopt;

    RawBridgeColorTransform t;
    for (int i = 0; i < 9; ++i)
        t.values[i] = static_cast<float>(inverse[i]);
    for (int i = 0; i < 3; ++i)
        t.values[9 + i] = wb[i];
    return t;
}

// The smaller buffer sets the pixel count, and a partial pixel is dropped: room for 10 floats
// takes 3 pixels and leaves the last float untouched.
void highlight_color_kernel(float *output, size_t outputFloats, const float *input,
    size_t inputPixels, const RawBridgeColorTransform &transform, float gain)
{
    const size_t pixels = std::min(inputPixels, outputFloats / 3);
    for (size_t i = 0; i < pixels; ++i)
        highlightColorPixel(
            input[3 * i], input[3 * i + 1], input[3 * i + 2], transform, gain, output + 3 * i);
}

// Rounding the band height up keeps the bands no more than the threads. A height of 1000 on 16
// processors gives bands of 63 rows, 16 in all, the last one shorter. The floor of 32 avoids
// threads for tiny bands: 100 rows on 8 processors give 4 bands, not 8. A processor count of 0 is
// treated as 1.
BandPlan planBands(int height, unsigned processors)
{
    if (height <= 0)
        return {};
    const int threads = static_cast<int>(std::clamp(processors, 1u, 16u));
    const int bandHeight = std::max((height + threads - 1) / threads, 32);
    return { bandHeight, (height + bandHeight - 1) / bandHeight };
}

unsigned kernelThreadCount()
{
    return static_cast<unsigned>(std::min(fq::threads::availableCores(), 16));
}

// rows is called concurrently on disjoint ranges that together cover 0 to height, so it must not
// write shared state outside its range. It is not called at all for a height of zero or less.
void runInBands(int height, unsigned processors, const std::function<void(int, int)> &rows)
{
    const BandPlan plan = planBands(height, processors);
    if (plan.bands <= 1) {
        if (height > 0)
            rows(0, height);
        return;
    }
    std::vector<std::thread> threads;
    // With the room reserved, push_back cannot fail after a thread has started; destroying a
    // started but unjoined thread would end the process.
    threads.reserve(static_cast<size_t>(plan.bands));
    for (int band = 0; band < plan.bands; ++band) {
        const int begin = band * plan.bandHeight;
        const int end = std::min(begin + plan.bandHeight, height);
        try {
            // The bounds are copied because they change with each turn of the loop; rows can be
            // held by reference because the joins below come before the return.
            threads.push_back(fq::threads::startThread("fq.rawbands", [&rows, begin, end] { rows(begin, end); }));
        } catch (...) {
            // No thread (system_error) or no memory for its state: the band runs here instead,
            // and the threads already started are still joined below.
            rows(begin, end);
        }
    }
    for (std::thread &t : threads)
        t.join();
}

std::vector<float> runHighlightColorKernel(
    const float *input, int width, int height, const RawBridgeColorTransform &transform, float gain)
{
    // Widening before multiplying keeps the float counts of large images from overflowing int.
    const size_t rowFloats = static_cast<size_t>(width) * 3;
    std::vector<float> output(rowFloats * static_cast<size_t>(height));
    runInBands(height, kernelThreadCount(), [&](int begin, int end) {
        // Input and output share one layout, so the same offset serves both, and each band writes
        // only its own rows of the presized vector without locking.
        const size_t offset = rowFloats * static_cast<size_t>(begin);
        const size_t count = rowFloats * static_cast<size_t>(end - begin);
        highlight_color_kernel(
            output.data() + offset, count, input + offset, count / 3, transform, gain);
    });
    return output;
}

} // namespace fq::rawbridge
