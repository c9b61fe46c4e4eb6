// PQ encoding of scene-linear develop output; see PQEncoding.h.
#include "develop/core/PQEncoding.h"

#include "develop/core/HalfFloat.h"

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// The knee is 85 % of the 1000-nit ceiling at a 203-nit reference white.
constexpr float kKnee = 4.1871924f;
// The remaining 15 % of the ceiling, so knee plus softness gives the limit 4.1871924 + 0.7389159 =
// 4.9261083.
constexpr float kSoftness = 0.7389159f;
// BT.709 to BT.2020 primaries (ITU-R BT.2087), rows for R, G and B.
constexpr float kRec709To2020[3][3] = { { 0.627404f, 0.329283f, 0.043313f },
    { 0.069097f, 0.919540f, 0.011362f }, { 0.016391f, 0.088013f, 0.895595f } };
constexpr float kReferenceWhite = 203.0f / 10000.0f;

uint16_t toCode(float value)
{
    return uint16_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 65535.0f));
}

} // namespace

float FQPQRollOff(float value)
{
    value = std::max(value, 0.0f);
    if (value <= kKnee)
        return value;
    // Value and slope both match the straight part at the knee, so no edge shows. An input of 5.0
    // gives about 4.68.
    return kKnee + kSoftness * (1.0f - std::exp(-(value - kKnee) / kSoftness));
}

float FQPQEncode(float luminance)
{
    // Written as a negated comparison so that NaN also gives 0 and never reaches the integer
    // rounding in toCode.
    if (!(luminance > 0.0f))
        return 0.0f;
    constexpr float m1 = 0.1593017578125f;
    constexpr float m2 = 78.84375f;
    constexpr float c1 = 0.8359375f;
    constexpr float c2 = 18.8515625f;
    constexpr float c3 = 18.6875f;
    // Capped at 10,000 nits, where z is 1 and the fraction 19.6875 / 19.6875 gives exactly 1.
    const float z = std::pow(std::min(luminance, 1.0f), m1);
    return std::pow((c1 + c2 * z) / (1.0f + c3 * z), m2);
}

void FQHDREncodeLinearToPQ16(float r, float g, float b, uint16_t out[4])
{
    // Rolled off before the matrix: its rows are non-negative and sum to about 1, so the mixed
    // channels stay within the ceiling too.
    const float in[3] = { FQPQRollOff(r), FQPQRollOff(g), FQPQRollOff(b) };
    for (int i = 0; i < 3; ++i) {
        const float wide = kRec709To2020[i][0] * in[0] + kRec709To2020[i][1] * in[1]
            + kRec709To2020[i][2] * in[2];
        out[i] = toCode(FQPQEncode(std::max(wide, 0.0f) * kReferenceWhite));
    }
    out[3] = 65535;
}

void FQHDREncodeHalfPixelsToPQ16(const uint16_t *halfRGBA, std::size_t count, uint16_t *rgba16)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint16_t *in = halfRGBA + i * 4;
        FQHDREncodeLinearToPQ16(halfToFloatFast(in[0]), halfToFloatFast(in[1]),
            halfToFloatFast(in[2]), rgba16 + i * 4);
    }
}

} // namespace fq
