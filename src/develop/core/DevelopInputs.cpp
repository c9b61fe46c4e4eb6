// Develop inputs and the develop program's set-up.
#include "develop/core/DevelopInputs.h"

#include "develop/DevelopLog.h"
#include "develop/core/HalfFloat.h"
#include "platform/defaults/Defaults.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace fq {

// Turns a set of adjust values and a source image into a shader of the develop program.
// FQMakeDevelopShader drives the path: it takes the shared effect, binds the source, builds the
// highlight mask if asked, binds that mask, then fills the uniforms. The mask comes before the
// uniforms because they need to know whether a real one was bound. Absent images are replaced by
// one shared blank texture, with a matching switch uniform at 0. The order of the slider table is
// a contract: FQSetDevelopUniforms reads the adjust array by these positions.
const std::array<FQDevelopSlider, 12> FQDevelopSliders = { {
    { "exposure", "Exposure", -5, 5, 0, 2 },
    { "temperature", "Temperature", -100, 100, 0, 0 },
    { "tint", "Tint", -100, 100, 0, 0 },
    { "contrast", "Contrast", -100, 100, 0, 0 },
    { "shadows", "Shadows", -100, 100, 0, 0 },
    { "saturation", "Saturation", -100, 0, 0, 0 },
    { "saturationSmart", "Smart sat.", -100, 100, 0, 0 },
    { "saturationLab", "Lab sat.", -100, 100, 0, 0 },
    { "vibrance", "Desat white", -100, 0, 0, 0 },
    { "density", "Density", -100, 100, 0, 0 },
    { "densitySmart", "Smart density", -100, 100, 0, 0 },
    { "grain", "Grain", 0, 100, 0, 0 },
} };

std::array<float, 3> FQWhiteBalanceGains(float temperature, float tint)
{
    // Worked example: temperature 100 and tint 0 give raw gains 1.35, 1 and 0.65 with luminance
    // 1.049, so the result is about 1.287, 0.953 and 0.620.
    const float t = temperature / 100.0f, n = tint / 100.0f;
    // The 0.05 floor keeps each gain, and so the divisor d, above zero for inputs far outside the
    // slider range; within ±100 red does not fall below 0.57.
    const float r = std::max(1.0f + 0.35f * t + 0.08f * n, 0.05f);
    const float g = std::max(1.0f - 0.25f * n, 0.05f);
    const float b = std::max(1.0f - 0.35f * t + 0.08f * n, 0.05f);
    const float d = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    return { r / d, g / d, b / d };
}

bool FQColorWheelsAreNeutral(const FQColorWheels &w)
{
    for (int i = 0; i < 4; ++i) {
        // Saturation is measured from 1, its neutral value, while the other three are measured
        // from 0.
        if (std::fabs(w.x[i]) > 1e-4f || std::fabs(w.y[i]) > 1e-4f || std::fabs(w.luma[i]) > 1e-4f
            || std::fabs(w.sat[i] - 1.0f) > 1e-4f)
            return false;
    }
    return true;
}

FQImage FQBlankTexture()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // callers share the same image.
    static const FQImage blank = [] {
        auto image = HalfImage::create(1, 1);
        image->fillOpaqueAlpha();
        return FQImage(image);
    }();
    return blank;
}

namespace {
std::once_flag g_effectOnce;
std::shared_ptr<const FQDevelopEffect> g_effect;
} // namespace

void FQCompileDevelopEffect()
{
    // The CPU program is compiled into the binary; only an empty text can fail here. The GPU path
    // compiles the text on its own context and reports its own failures.
    if (FQDevelopEffect::programText().empty()) {
        // Returning here leaves g_effect null. The call_once in FQSharedDevelopEffect still counts
        // as done, so there is no second attempt and later callers get null too.
        developLog(QStringLiteral("[FQRawDevelopCore] GLSL error: %1")
                       .arg(QStringLiteral("empty program text")));
        return;
    }
    g_effect = std::make_shared<const FQDevelopEffect>();
}

std::shared_ptr<const FQDevelopEffect> FQSharedDevelopEffect()
{
    // g_effect is read only after call_once has returned, which orders the write made inside it
    // before this read on whichever thread asks.
    std::call_once(g_effectOnce, FQCompileDevelopEffect);
    return g_effect;
}

namespace {

// A user setting clamped to [lo, hi], or fallback when no value is stored under key.
float cmykSetting(const char *key, float lo, float hi, float fallback)
{
    Defaults &defaults = Defaults::shared();
    const QString k = QString::fromLatin1(key);
    // A missing key and a stored 0 differ: for the black gamma a missing key gives 1, while a
    // stored 0 is clamped to 0.05.
    if (!defaults.contains(k))
        return fallback;
    const float value = float(defaults.real(k));
    // NaN has to be caught before the clamp, because its comparisons are all false and std::clamp
    // would hand it back unchanged.
    return std::isnan(value) ? fallback : std::clamp(value, lo, hi);
}

// The count is in floats; the builder is given the size in bytes.
void setVec(FQDevelopShaderBuilder &builder, const char *name, const float *v, std::size_t count)
{
    builder.setUniform(name, v, count * sizeof(float));
}

DevelopChild tableChild(const FQImage &image)
{
    return { image, Affine() };
}

} // namespace

void FQSetDevelopUniforms(FQDevelopShaderBuilder &builder, const FQAdjustValues &v,
    bool outputLinear, bool preserveHighlights, bool hasMask, float edrHeadroom)
{
    // Temperature and tint go in as raw slider units because FQWhiteBalanceGains divides by 100
    // itself. Below, exposure is also passed unscaled, while the other sliders become fractions,
    // so 50 turns into 0.5.
    const std::array<float, 3> wb = FQWhiteBalanceGains(v.adjust[1], v.adjust[2]);
    setVec(builder, "uWB", wb.data(), 3);
    builder.setUniform("uExposure", v.adjust[0]);
    builder.setUniform("uContrast", v.adjust[3] / 100.0f);
    builder.setUniform("uShadows", v.adjust[4] / 100.0f);
    builder.setUniform("uSaturation", v.adjust[5] / 100.0f);
    builder.setUniform("uSatSmart", v.adjust[6] / 100.0f);
    builder.setUniform("uSatLab", v.adjust[7] / 100.0f);
    builder.setUniform("uVibrance", v.adjust[8] / 100.0f);
    // Only values strictly between 0.001 and 1 pass through; zero, negatives, NaN and anything
    // from 1 up become 1.
    builder.setUniform("uDesatWhiteMax",
        (v.desatWhiteMax > 0.001f && v.desatWhiteMax < 1.0f) ? v.desatWhiteMax : 1.0f);
    builder.setUniform("uDensity", v.adjust[9] / 100.0f);
    builder.setUniform("uDensitySmart", v.adjust[10] / 100.0f);
    builder.setUniform("uGrain", v.adjust[11] / 100.0f);

    // The flag alone is not enough: without an image the curve stays off, and the blank texture
    // keeps the child bound. The HSL table below follows the same rule.
    const bool curveOn = v.curveOn && v.curveImage;
    builder.setUniform("uCurveOn", curveOn ? 1.0f : 0.0f);
    builder.setChild("curveTex", tableChild(curveOn ? v.curveImage : FQBlankTexture()));

    setVec(builder, "uCWX", v.wheels.x, 4);
    setVec(builder, "uCWY", v.wheels.y, 4);
    setVec(builder, "uCWLuma", v.wheels.luma, 4);
    setVec(builder, "uCWSat", v.wheels.sat, 4);
    setVec(builder, "uCWRange", v.wheels.range, 3);
    builder.setUniform("uCWOn", FQColorWheelsAreNeutral(v.wheels) ? 0.0f : 1.0f);

    const bool hslOn = v.hslOn && v.hslImage;
    builder.setUniform("uHSLOn", hslOn ? 1.0f : 0.0f);
    builder.setChild("hslTex", tableChild(hslOn ? v.hslImage : FQBlankTexture()));

    builder.setUniform("uPreserveColors", v.preserveColors ? 1.0f : 0.0f);
    builder.setUniform("uPrintSim", v.printSim ? 1.0f : 0.0f);
    builder.setUniform("uPrintL0", v.printL0);
    builder.setUniform("uPrintL1", v.printL1);
    builder.setUniform("uCMYK", v.cmyk ? 1.0f : 0.0f);
    builder.setUniform("uCMYKDebug", float(v.cmykDebug));
    builder.setUniform("uKStart", cmykSetting(kDevelopSettingsKeys[0], 0.0f, 0.95f, 0.0f));
    builder.setUniform("uKGamma", cmykSetting(kDevelopSettingsKeys[1], 0.05f, 4.0f, 1.0f));
    builder.setUniform("uKMax", cmykSetting(kDevelopSettingsKeys[2], 0.0f, 1.0f, 1.0f));

    // A table needs at least two entries per edge to interpolate between; otherwise the size is
    // sent as 1 along with the blank texture.
    const bool hasLUT = v.lutImage && v.lutSize >= 2;
    builder.setChild("lutTex", tableChild(hasLUT ? v.lutImage : FQBlankTexture()));
    builder.setUniform("uHasLUT", hasLUT ? 1.0f : 0.0f);
    builder.setUniform("uLUTSize", hasLUT ? float(v.lutSize) : 1.0f);
    builder.setUniform("uLUTDomain", float(v.lutDomain));
    builder.setUniform("uEDRHeadroom", edrHeadroom);
    builder.setUniform("uOutputLinear", outputLinear ? 1.0f : 0.0f);
    builder.setUniform("uPreserveHighlights", preserveHighlights ? 1.0f : 0.0f);
    builder.setUniform("uHasMask", hasMask ? 1.0f : 0.0f);
}

bool FQSetDevelopMaskChild(FQDevelopShaderBuilder &builder, const FQImage &mask,
    const Affine &sourceLocalMatrix, int sourceWidth, int sourceHeight)
{
    Affine inverse;
    // A matrix that cannot be inverted falls back to identity. The grain rows are set before the
    // mask is looked at, so they are filled whether or not a mask exists.
    if (!sourceLocalMatrix.invert(inverse))
        inverse = Affine();
    const float ix[3] = { float(inverse.a), float(inverse.c), float(inverse.tx) };
    const float iy[3] = { float(inverse.b), float(inverse.d), float(inverse.ty) };
    setVec(builder, "uGrainIX", ix, 3);
    setVec(builder, "uGrainIY", iy, 3);
    if (mask && mask->width() > 0 && mask->height() > 0 && sourceWidth > 0 && sourceHeight > 0) {
        // Stretches the small mask over the whole source. A 256 × 171 mask of a 6000 × 4000 source
        // is scaled by 23.44 across and 23.39 down; the factors differ because each mask edge was
        // rounded on its own.
        const Affine local = sourceLocalMatrix
            * Affine::scale(
                double(sourceWidth) / mask->width(), double(sourceHeight) / mask->height());
        builder.setChild("maskTex", { mask, local });
        return true;
    }
    builder.setChild("maskTex", { FQBlankTexture(), Affine() });
    return false;
}

// Filters rows from values into scratch, then columns from scratch back into values. Each step
// adds the sample entering the window and drops the one leaving, so the cost per pixel does not
// grow with r. Neither pass could work in place, since the sample to drop would already be
// overwritten.
void FQBoxFilter(float *values, float *scratch, int width, int height, int r)
{
    if (width < 1 || height < 1 || r < 1)
        return;
    const float scale = 1.0f / float(2 * r + 1);
    for (int y = 0; y < height; ++y) {
        const float *in = values + std::size_t(y) * width;
        float *out = scratch + std::size_t(y) * width;
        // The sum is kept in double so that rounding errors from the repeated adding and
        // subtracting do not build up along a long row.
        double sum = 0;
        // The first window repeats the edge sample. For the row 1, 2, 3, 4 with r = 2 it holds 1,
        // 1, 1, 2, 3, sum 8; the next step adds 4 and drops 1, giving 11.
        for (int k = -r; k <= r; ++k)
            sum += in[std::clamp(k, 0, width - 1)];
        for (int x = 0; x < width; ++x) {
            out[x] = float(sum) * scale;
            sum += in[std::min(x + r + 1, width - 1)] - in[std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < width; ++x) {
        double sum = 0;
        for (int k = -r; k <= r; ++k)
            sum += scratch[std::size_t(std::clamp(k, 0, height - 1)) * width + x];
        for (int y = 0; y < height; ++y) {
            values[std::size_t(y) * width + x] = float(sum) * scale;
            sum += scratch[std::size_t(std::min(y + r + 1, height - 1)) * width + x]
                - scratch[std::size_t(std::max(y - r, 0)) * width + x];
        }
    }
}

// Fits, in each window, a line a · I + b to the luminance, averages the coefficients and applies
// them to the unfiltered luminance. Flat regions are smoothed to their mean while strong edges
// stay in place, which a plain blur would not do.
FQImage FQMakeHighlightMask(const FQImage &image)
{
    if (!image || image->width() <= 0 || image->height() <= 0)
        return nullptr;
    const FQImage scaled = FQDownscaleImage(image, 256);
    if (!scaled)
        return nullptr;
    const int w = scaled->width(), h = scaled->height();
    const std::size_t n = std::size_t(w) * h;
    std::vector<float> I(n), II(n), scratch(n);
    for (int y = 0; y < h; ++y) {
        const uint16_t *row = scaled->row(y);
        for (int x = 0; x < w; ++x) {
            const uint16_t *p = row + std::size_t(x) * 4;
            const float lum = 0.2126f * halfToFloatFast(p[0]) + 0.7152f * halfToFloatFast(p[1])
                + 0.0722f * halfToFloatFast(p[2]);
            I[std::size_t(y) * w + x] = std::max(lum, 0.0f);
        }
    }
    // The radius follows the long edge but is at least 4: 256 pixels give 16, a window of 33, and
    // 40 pixels give 3, raised to 4.
    const int r = std::max(int(std::lround(double(std::max(w, h)) / 16.0)), 4);
    constexpr float eps = 0.01f;
    std::vector<float> meanI = I;
    for (std::size_t i = 0; i < n; ++i)
        II[i] = I[i] * I[i];
    FQBoxFilter(meanI.data(), scratch.data(), w, h, r);
    FQBoxFilter(II.data(), scratch.data(), w, h, r);
    std::vector<float> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Rounding can push the mean of squares slightly below the squared mean, so the variance
        // is held at zero, which keeps a within 0 to 1.
        const float var = std::max(II[i] - meanI[i] * meanI[i], 0.0f);
        // eps decides what counts as an edge: variance 0.01 gives a = 0.5, variance 0.09 gives
        // 0.9, and zero variance gives a = 0 with b equal to the mean.
        a[i] = var / (var + eps);
        b[i] = meanI[i] * (1.0f - a[i]);
    }
    FQBoxFilter(a.data(), scratch.data(), w, h, r);
    FQBoxFilter(b.data(), scratch.data(), w, h, r);
    auto mask = HalfImage::create(w, h);
    if (!mask)
        return nullptr;
    for (int y = 0; y < h; ++y) {
        uint16_t *row = mask->mutableRow(y);
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const uint16_t q = FQFloatToHalf(a[i] * I[i] + b[i]);
            uint16_t *p = row + std::size_t(x) * 4;
            p[0] = p[1] = p[2] = q;
            p[3] = kHalfOne;
        }
    }
    return mask;
}

FQImage FQDownscaleImage(const FQImage &image, int64_t maxEdge)
{
    if (!image)
        return nullptr;
    const int w = image->width(), h = image->height();
    const int longEdge = std::max(w, h);
    // An image already small enough is returned as the same object, not a copy, and is never
    // enlarged.
    if (maxEdge >= longEdge)
        return image;
    const double ratio = double(maxEdge) / double(longEdge);
    // Each edge stays at least one pixel: 6000 × 10 reduced to 256 would otherwise round its
    // height, 0.43, to zero.
    const int w2 = std::max(int(std::lround(ratio * w)), 1);
    const int h2 = std::max(int(std::lround(ratio * h)), 1);
    FQImage scaled
        = drawImageTransformed(*image, w2, h2, Affine::scale(double(w2) / w, double(h2) / h),
            SampleFilter::Linear, /*premultiplied=*/true);
    // If drawing fails the original comes back, so the result can be larger than maxEdge; the
    // highlight mask is then computed at full size.
    return scaled ? scaled : image;
}

std::shared_ptr<const FQDevelopShader> FQMakeDevelopShader(const FQImage &image,
    const FQAdjustValues &values, bool preserveHighlights, int width, int height)
{
    std::shared_ptr<const FQDevelopEffect> effect = FQSharedDevelopEffect();
    if (!effect || !image)
        return nullptr;
    FQDevelopShaderBuilder builder(effect);
    builder.setChild("src", { image, Affine() });
    // The mask is null both when preservation is off and when building it failed. In the second
    // case uPreserveHighlights is still 1 while uHasMask is 0.
    const FQImage mask = preserveHighlights ? FQMakeHighlightMask(image) : nullptr;
    const bool hasMask = FQSetDevelopMaskChild(builder, mask, Affine(), width, height);
    FQSetDevelopUniforms(
        builder, values, /*outputLinear=*/false, preserveHighlights, hasMask, /*edrHeadroom=*/1.0f);
    return builder.makeShader();
}

} // namespace fq
