// Automatic develop values.
#include "develop/core/AutoAdjust.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fq {

namespace {

// Undoes the sRGB transfer curve, so the weights in linearLuminance apply to linear light. The
// clamp comes first: a component above 1 counts as full white and a negative one as black. An
// encoded 0.5 decodes to (0.555 / 1.055)^2.4, about 0.214.
float srgbDecode01(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// Linear luminance of each developed pixel.
std::vector<float> linearLuminance(const DevelopedPixels &pixels)
{
    std::vector<float> out(pixels.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const uint16_t *p = pixels.data() + i * 4;
        out[i] = 0.2126f * srgbDecode01(FQHalfToFloat(p[0]))
            + 0.7152f * srgbDecode01(FQHalfToFloat(p[1]))
            + 0.0722f * srgbDecode01(FQHalfToFloat(p[2]));
    }
    return out;
}

// Reorders values while searching, which is harmless to callers because a rank does not depend on
// order. The vector must not be empty, or size() - 1 wraps round; developProxy fails on empty
// pixels for that reason. With 100 values, fraction 0.99 gives floor(98.01), rank 98.
float valueOfRank(std::vector<float> &values, double fraction)
{
    const std::size_t rank = std::size_t(std::floor(double(values.size() - 1) * fraction));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank), values.end());
    return values[rank];
}

// Calls FQRenderDevelopRaster because the FQDevelopToHalfPixels functions resolve automatic values
// first and would lead back here without end.
bool developProxy(const FQImage &image, const FQAdjustValues &values, bool preserveHighlights,
    DevelopedPixels &pixels)
{
    const FQImage proxy = FQDownscaleImage(image, 64);
    if (!proxy)
        return false;
    int32_t w = 0, h = 0;
    return FQRenderDevelopRaster(proxy, values, preserveHighlights, pixels, w, h)
        && !pixels.empty();
}

} // namespace

bool FQPrintSimulationLevels(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, float &L0, float &L1)
{
    L0 = 0;
    L1 = 1;
    FQAdjustValues withoutPrint = values;
    withoutPrint.printSim = false;
    DevelopedPixels pixels;
    if (!developProxy(image, withoutPrint, preserveHighlights, pixels))
        return false;
    std::vector<float> L = linearLuminance(pixels);
    for (float &v : L) {
        // The second branch is the straight piece of the L* curve near black, where v = 0 comes
        // out as 0. A luminance of 0.18 gives f of about 0.565 and a stored value of about 0.495.
        const float f = v > 0.008856f ? std::cbrt(v) : 7.787f * v + 0.13793103f;
        v = std::clamp((116.0f * f - 16.0f) / 100.0f, 0.0f, 1.0f);
    }
    const float lo = valueOfRank(L, 0.01);
    const float hi = valueOfRank(L, 0.99);
    // A nearly flat picture has no usable range, so the outputs keep the 0 and 1 set on entry. The
    // negated test also rejects a NaN.
    if (!(hi > lo + 0.001f))
        return false;
    L0 = lo;
    L1 = hi;
    return true;
}

bool FQDesatWhiteMax(
    const FQImage &image, const FQAdjustValues &values, bool preserveHighlights, float &anchor)
{
    anchor = 1;
    FQAdjustValues beforeLooks = values;
    beforeLooks.adjust[8] = 0;
    beforeLooks.desatWhiteMax = 1;
    beforeLooks.curveOn = false;
    beforeLooks.curveImage.reset();
    DevelopedPixels pixels;
    if (!developProxy(image, beforeLooks, preserveHighlights, pixels))
        return false;
    std::vector<float> Y = linearLuminance(pixels);
    // The floor of 0.02 keeps a dark picture's anchor above 0, a value FQResolveAutoAdjust reads
    // as not yet measured.
    anchor = std::clamp(valueOfRank(Y, 0.995), 0.02f, 1.0f);
    return true;
}

FQAdjustValues FQResolveAutoAdjust(
    const FQImage &image, const FQAdjustValues &values, bool preserveHighlights)
{
    FQAdjustValues resolved = values;
    bool measured = false;
    // Exactly 0 and 1 together ask for a measurement; any other pair is kept as given.
    if (values.printSim && values.printL0 == 0.0f && values.printL1 == 1.0f) {
        float L0 = 0, L1 = 1;
        if (FQPrintSimulationLevels(image, values, preserveHighlights, L0, L1)) {
            resolved.printL0 = L0;
            resolved.printL1 = L1;
            measured = true;
        }
    }
    if (values.adjust[8] < -0.001f
        && (values.desatWhiteMax <= 0.0f || values.desatWhiteMax >= 1.0f)) {
        float anchor = 1;
        // Takes resolved, not values, so this proxy is developed with the print bounds measured
        // just above. The two steps must stay in this order.
        if (FQDesatWhiteMax(image, resolved, preserveHighlights, anchor)) {
            resolved.desatWhiteMax = anchor;
            measured = true;
        }
    }
    return measured ? resolved : values;
}

bool FQDevelopedLumaHistogram(const FQImage &image, const FQAdjustValues &values,
    bool preserveHighlights, std::array<float, 64> &bins)
{
    bins.fill(0);
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    if (!FQDevelopToHalfPixelsInBands(image, values, preserveHighlights, pixels, w, h)
        || pixels.empty())
        return false;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const float Y = std::clamp(0.2126f * FQHalfToFloat(pixels[i])
                + 0.7152f * FQHalfToFloat(pixels[i + 1]) + 0.0722f * FQHalfToFloat(pixels[i + 2]),
            0.0f, 1.0f);
        // Y = 0.5 lands in bin 32; Y = 1 would give 64, one past the end, so it is held at 63.
        bins[std::min(int(std::floor(Y * 64.0f)), 63)] += 1;
    }
    const float largest = *std::max_element(bins.begin(), bins.end());
    if (largest > 0) {
        for (float &b : bins)
            b /= largest;
    }
    return true;
}

} // namespace fq
