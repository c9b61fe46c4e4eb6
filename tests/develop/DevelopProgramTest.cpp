// The develop program's stage math, its set-up and the agreement of its CPU and GPU executions.
#include "develop/DevelopLog.h"
#include "develop/core/AutoAdjust.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopGPU.h"
#include "develop/core/DevelopInputs.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/HalfFloat.h"
#include "develop/rawbridge/RawBridge.h"

#include "DevelopFixtures.h"
#include "support/DngWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace fq {
namespace {

// The program at one pixel of a 1×1 source, with the uniforms of values and any overrides.
struct ProgramProbe {
    FQAdjustValues values;
    bool preserveHighlights = false;
    std::vector<std::pair<std::string, std::vector<float>>> overrides;

    PixelF run(float r, float g, float b) const
    {
        FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
        builder.setChild("src", { solidImage(1, 1, r, g, b), Affine() });
        FQSetDevelopMaskChild(builder, nullptr, Affine(), 1, 1);
        FQSetDevelopUniforms(builder, values, false, preserveHighlights, false, 1.0f);
        for (const auto &[name, v] : overrides)
            EXPECT_TRUE(builder.setUniform(name, v.data(), v.size() * sizeof(float))) << name;
        return builder.makeShader()->shade(0.5f, 0.5f);
    }
};

float srgbEncodeReference(float c)
{
    c = std::max(c, 0.0f);
    return c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

TEST(HalfFloat, ConversionEdgeCases)
{
    struct Case {
        float in;
        uint16_t out;
    };
    const Case cases[] = {
        { -0.5f, 0 }, { 0.0f, 0 }, { -0.0f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
        { 70000.0f, 0x7BFF }, { 65504.0f, 0x7BFF },
        { std::numeric_limits<float>::infinity(), 0x7BFF }, { 1.0f, 0x3C00 }, { 0.5f, 0x3800 },
        { std::ldexp(1.0f, -24), 0x0001 }, // smallest subnormal
        { std::ldexp(1.0f, -25), 0x0001 }, // a tie rounds away from zero
        { std::ldexp(1.0f, -26), 0x0000 }, // below half the smallest subnormal
        { 1.0f + std::ldexp(1.0f, -11), 0x3C01 }, // tie between 1 and the next half: away
        { std::ldexp(1.0f, -14), 0x0400 }, // smallest normal
    };
    for (const Case &c : cases)
        EXPECT_EQ(FQFloatToHalf(c.in), c.out) << c.in;

    EXPECT_EQ(FQHalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(FQHalfToFloat(0x7BFF), 65504.0f);
    EXPECT_TRUE(std::isinf(FQHalfToFloat(0x7C00)));
    EXPECT_TRUE(std::isnan(FQHalfToFloat(0x7E00)));
    EXPECT_EQ(FQHalfToFloat(0xBC00), -1.0f);
    // Every finite positive half survives the round trip.
    for (uint32_t h = 1; h < 0x7C00; ++h)
        ASSERT_EQ(FQFloatToHalf(FQHalfToFloat(uint16_t(h))), h);
}

TEST(DevelopInputs, WhiteBalanceGains)
{
    const auto neutral = FQWhiteBalanceGains(0, 0);
    EXPECT_FLOAT_EQ(neutral[0], 1.0f);
    EXPECT_FLOAT_EQ(neutral[1], 1.0f);
    EXPECT_FLOAT_EQ(neutral[2], 1.0f);
    const auto warm = FQWhiteBalanceGains(100, 0);
    EXPECT_NEAR(warm[0], 1.2868f, 1e-4);
    EXPECT_NEAR(warm[1], 0.9532f, 1e-4);
    EXPECT_NEAR(warm[2], 0.6196f, 1e-4);
    const auto beyond = FQWhiteBalanceGains(300, 0); // blue floored at 0.05
    EXPECT_NEAR(beyond[0], 1.7754f, 1e-4);
    EXPECT_NEAR(beyond[1], 0.8661f, 1e-4);
    EXPECT_NEAR(beyond[2], 0.0433f, 1e-4);
}

TEST(DevelopInputs, UniformsFromValues)
{
    struct Case {
        float desatWhiteMax;
        float expected;
    };
    for (const Case c : { Case { 0, 1 }, Case { 1, 1 }, Case { 0.001f, 1 }, Case { 0.5f, 0.5f } }) {
        FQAdjustValues values;
        values.desatWhiteMax = c.desatWhiteMax;
        FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
        FQSetDevelopUniforms(builder, values, false, false, false, 1.0f);
        EXPECT_EQ(builder.uniforms().uDesatWhiteMax[0], c.expected) << c.desatWhiteMax;
    }

    FQAdjustValues values;
    values.lutImage = solidImage(1, 1, 0, 0, 0);
    values.lutSize = 1; // too small: not used
    values.lutDomain = 2;
    values.wheels.sat[3] = 1.00005f;
    values.wheels.range[0] = 0.4f;
    FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
    FQSetDevelopUniforms(builder, values, false, false, false, 1.0f);
    EXPECT_EQ(builder.uniforms().uHasLUT[0], 0.0f);
    EXPECT_EQ(builder.uniforms().uLUTSize[0], 1.0f);
    EXPECT_EQ(builder.uniforms().uLUTDomain[0], 2.0f);
    EXPECT_EQ(builder.uniforms().uCWOn[0], 0.0f) << "wheels within 1e-4 of neutral, ranges ignored";
    EXPECT_EQ(builder.child(DevelopChildSlot::LutTex).image, FQBlankTexture());

    // Unknown names and wrong sizes leave everything untouched.
    const float three[3] = { 1, 2, 3 };
    EXPECT_FALSE(builder.setUniform("uNoSuchUniform", 1.0f));
    EXPECT_FALSE(builder.setUniform("uExposure", three, sizeof(three)));
    EXPECT_TRUE(builder.setUniform("uWB", three, sizeof(three)));
    EXPECT_EQ(builder.uniforms().uWB[2], 3.0f);
}

TEST(DevelopInputs, MaskChildAndGrainRows)
{
    FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
    const Affine singular = Affine::scale(0, 2);
    EXPECT_FALSE(FQSetDevelopMaskChild(builder, nullptr, singular, 10, 10));
    EXPECT_EQ(builder.uniforms().uGrainIX[0], 1.0f);
    EXPECT_EQ(builder.uniforms().uGrainIY[1], 1.0f);
    EXPECT_EQ(builder.child(DevelopChildSlot::MaskTex).image, FQBlankTexture());
    // With a mask, the mask still rides on that same singular matrix.
    EXPECT_TRUE(FQSetDevelopMaskChild(builder, solidImage(5, 5, 1, 1, 1), singular, 10, 10));
    EXPECT_EQ(builder.uniforms().uGrainIX[0], 1.0f);
    EXPECT_EQ(builder.child(DevelopChildSlot::MaskTex).localMatrix.a, 0.0);
    EXPECT_DOUBLE_EQ(builder.child(DevelopChildSlot::MaskTex).localMatrix.d, 2.0 * 10 / 5);

    const Affine zoom = Affine::translate(10, 20) * Affine::scale(2, 2);
    EXPECT_TRUE(FQSetDevelopMaskChild(builder, solidImage(5, 5, 1, 1, 1), zoom, 100, 50));
    EXPECT_FLOAT_EQ(builder.uniforms().uGrainIX[0], 0.5f);
    EXPECT_FLOAT_EQ(builder.uniforms().uGrainIX[2], -5.0f);
    EXPECT_FLOAT_EQ(builder.uniforms().uGrainIY[2], -10.0f);
    const Affine &maskMatrix = builder.child(DevelopChildSlot::MaskTex).localMatrix;
    EXPECT_DOUBLE_EQ(maskMatrix.a, 2.0 * 100 / 5);
    EXPECT_DOUBLE_EQ(maskMatrix.d, 2.0 * 50 / 5);
}

TEST(DevelopInputs, HighlightMaskSizes)
{
    const FQImage small = FQMakeHighlightMask(gradientImage(100, 50));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 100);
    EXPECT_EQ(small->height(), 50);
    const FQImage large = FQMakeHighlightMask(solidImage(4000, 3000, 0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width(), 256);
    EXPECT_EQ(large->height(), 192);
    // A flat image is its own regional mean.
    EXPECT_NEAR(FQHalfToFloat(large->pixel(100, 100)[0]), 0.5f, 2e-3);
    EXPECT_FALSE(FQMakeHighlightMask(nullptr));
}

TEST(DevelopInputs, BoxFilterReplicatesEdges)
{
    std::vector<float> values = { 0, 0, 0, 0, 10 }, scratch(5);
    FQBoxFilter(values.data(), scratch.data(), 5, 1, 1);
    EXPECT_FLOAT_EQ(values[0], 0);
    EXPECT_FLOAT_EQ(values[3], 10.0f / 3);
    EXPECT_FLOAT_EQ(values[4], 20.0f / 3); // the edge sample counts twice
}

// The CPU program's pow is a single-precision approximation, within a few float ulps of the
// library's.
TEST(DevelopProgram, NeutralSettingsAreTheDisplayEncodingAlone)
{
    const ProgramProbe probe;
    for (float stored : { 0.0f, 0.001f, 0.05f, 0.18f, 0.5f, 0.85f }) {
        const float x = FQHalfToFloat(FQFloatToHalf(stored)); // the source holds halves
        const PixelF out = probe.run(x, x, x);
        EXPECT_FLOAT_EQ(out[0], std::clamp(srgbEncodeReference(x), 0.0f, 1.0f)) << x;
        EXPECT_EQ(out[3], 1.0f);
    }
    for (float x : { 1.15f, 2.0f, 40.0f })
        EXPECT_EQ(FQFloatToHalf(probe.run(x, x, x)[1]), kHalfOne) << x;
    EXPECT_EQ(probe.run(-0.3f, 0, 0)[0], 0.0f);
}

// Contrast at exactly 0 must not lift black and saturation at exactly 0 must not move values by an
// ulp: neutral values skip their stage.
TEST(DevelopProgram, ExactlyNeutralStagesLeavePixelsBitIdentical)
{
    ProgramProbe neutral;
    ProgramProbe explicitZero;
    explicitZero.overrides
        = { { "uContrast", { 0.0f } }, { "uSaturation", { 0.0f } }, { "uSatSmart", { 0.0f } },
              { "uDensity", { 0.0f } }, { "uDensitySmart", { 0.0f } }, { "uShadows", { 0.0f } } };
    for (const std::array<float, 3> c :
        { std::array<float, 3> { 0, 0, 0 }, { 0.3f, 0.1f, 0.7f }, { 0.0031f, 0.9f, 0.2f } }) {
        const PixelF a = neutral.run(c[0], c[1], c[2]);
        const PixelF b = explicitZero.run(c[0], c[1], c[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(a[i], b[i]);
    }
    EXPECT_EQ(neutral.run(0, 0, 0)[0], 0.0f);
    // A tiny contrast does work: the stage is only skipped at exactly 0.
    ProgramProbe tiny;
    tiny.overrides = { { "uContrast", { 0.01f } } };
    EXPECT_NE(tiny.run(0.3f, 0.3f, 0.3f)[0], neutral.run(0.3f, 0.3f, 0.3f)[0]);
}

// Linear light as it leaves the program in scene-linear output, before any display encoding.
PixelF linearOut(ProgramProbe probe, float r, float g, float b)
{
    probe.overrides.push_back({ "uOutputLinear", { 1.0f } });
    return probe.run(r, g, b);
}

TEST(DevelopProgram, LinearStages)
{
    const auto lum
        = [](const PixelF &p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; };
    ProgramProbe probe;
    // The scene-linear output round-trips the open encode/decode pair.
    EXPECT_NEAR(linearOut(probe, 2.5f, 0.3f, 0.01f)[0], 2.5f, 2e-3);

    // Contrast pivots on mid grey.
    probe.values.adjust[3] = 60;
    EXPECT_NEAR(linearOut(probe, 0.18f, 0.18f, 0.18f)[1], 0.18f, 1e-3);
    EXPECT_LT(linearOut(probe, 0.05f, 0.05f, 0.05f)[1], 0.05f);
    EXPECT_GT(linearOut(probe, 0.5f, 0.5f, 0.5f)[1], 0.5f);

    // Saturation −100 and Lab saturation −100 both give a grey of the same luminance.
    for (int slider : { 5, 7 }) {
        ProgramProbe grey;
        grey.values.adjust[slider] = -100;
        const float in[3] = { 0.4f, 0.1f, 0.05f };
        const PixelF out = linearOut(grey, in[0], in[1], in[2]);
        EXPECT_NEAR(out[0], out[1], 2e-3) << slider;
        EXPECT_NEAR(out[1], out[2], 2e-3) << slider;
        const PixelF original = linearOut(ProgramProbe(), in[0], in[1], in[2]);
        EXPECT_NEAR(lum(out), lum(original), 3e-3) << slider;
    }

    // Shadows lift the darks and leave tones above the band alone.
    ProgramProbe shadows;
    shadows.values.adjust[4] = 100;
    EXPECT_NEAR(linearOut(shadows, 0.01f, 0.01f, 0.01f)[0], 0.01f * 2.1f, 1e-3);
    EXPECT_EQ(
        linearOut(shadows, 0.6f, 0.6f, 0.6f)[0], linearOut(ProgramProbe(), 0.6f, 0.6f, 0.6f)[0]);

    // White balance gains come first, then exposure.
    ProgramProbe warm;
    warm.values.adjust[0] = 1;
    warm.values.adjust[1] = 100;
    const auto gains = FQWhiteBalanceGains(100, 0);
    EXPECT_NEAR(linearOut(warm, 0.1f, 0.1f, 0.1f)[2], 0.1f * gains[2] * 2, 1e-3);
}

TEST(DevelopProgram, DesatWhitePullsColourOutOfTheLightTones)
{
    ProgramProbe probe;
    probe.values.adjust[8] = -100;
    const PixelF light = probe.run(1.0f, 0.85f, 0.8f);
    EXPECT_NEAR(light[0], light[1], 2e-3) << "full strength above linear 0.80";
    const PixelF dark = probe.run(0.09f, 0.07f, 0.06f);
    const PixelF darkNeutral = ProgramProbe().run(0.09f, 0.07f, 0.06f);
    // Below the ramp nothing changes but the decode and encode round trip, within float ulps.
    EXPECT_FLOAT_EQ(dark[0], darkNeutral[0]) << "below the ramp nothing changes";
    // Measured anchor 0.5: full strength from 0.4 linear.
    probe.values.desatWhiteMax = 0.5f;
    const PixelF anchored = probe.run(0.5f, 0.42f, 0.38f);
    EXPECT_NEAR(anchored[0], anchored[2], 2e-3);
}

TEST(DevelopProgram, EDRHeadroomShoulderAndPassMarkers)
{
    ProgramProbe probe;
    probe.overrides = { { "uEDRHeadroom", { 4.0f } } };
    const float cap = 1.055f * std::pow(4.0f, 1.0f / 2.4f) - 0.055f;
    EXPECT_NEAR(cap, 1.825f, 1e-3);
    EXPECT_NEAR(probe.run(4.6f, 4.6f, 4.6f)[0], cap, 1e-5);
    EXPECT_NEAR(probe.run(100, 100, 100)[0], cap, 1e-5);
    EXPECT_NEAR(probe.run(4.0f, 4.0f, 4.0f)[0], 1.795f, 1e-3);
    const float arriving = probe.run(3.0f, 3.0f, 3.0f)[0];
    EXPECT_FLOAT_EQ(arriving, srgbEncodeReference(3.0f)) << "below the knee at 3.4";

    // Display-referred looks leave headroom channels exactly as they arrive ("keep where pass" is a
    // select): strong wheels and a print layer move the 0.2 channel but not the 3.0 one.
    probe.values.wheels.luma[3] = 1.0f;
    probe.values.wheels.sat[3] = 2.0f;
    probe.values.printSim = true;
    probe.values.printL0 = 0.1f;
    probe.values.printL1 = 0.9f;
    const PixelF out = probe.run(3.0f, 0.2f, 0.2f);
    EXPECT_EQ(out[0], arriving);
    EXPECT_GT(std::fabs(out[1] - srgbEncodeReference(0.2f)), 1e-3f);
}

// The encoded looks with the numbers of their formulas: wheel offsets by zone, a hue shift through
// the HSL table, the print layer's soft light on both sides of 0.5, and the first CMYK plates.
TEST(DevelopProgram, DisplayReferredLooks)
{
    const auto stored = [](float v) { return FQHalfToFloat(FQFloatToHalf(v)); };

    // Dark wheel luma 0.4: +0.1 on an encoded dark grey (weight 1 below 2·0.12 − 0.06), nothing on
    // a light one; the Global wheel moves both.
    ProgramProbe dark;
    dark.values.wheels.luma[0] = 0.4f;
    const float lo = stored(0.01f), hi = stored(0.5f);
    EXPECT_NEAR(dark.run(lo, lo, lo)[1], srgbEncodeReference(lo) + 0.1f, 1e-4);
    EXPECT_NEAR(dark.run(hi, hi, hi)[1], srgbEncodeReference(hi), 1e-5);
    ProgramProbe global;
    global.values.wheels.luma[3] = 0.4f;
    EXPECT_NEAR(global.run(hi, hi, hi)[1], srgbEncodeReference(hi) + 0.1f, 1e-4);

    // Wheel uniforms with the switch off change nothing; switched on they do.
    ProgramProbe off;
    off.overrides = { { "uCWLuma", { 1, 1, 1, 1 } }, { "uCWSat", { 3, 3, 3, 3 } } };
    const PixelF neutral = ProgramProbe().run(0.3f, 0.1f, 0.05f);
    const PixelF switchedOff = off.run(0.3f, 0.1f, 0.05f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(switchedOff[i], neutral[i]);
    off.overrides.push_back({ "uCWOn", { 1 } });
    EXPECT_NE(off.run(0.3f, 0.1f, 0.05f)[1], neutral[1]);

    // Hue→hue held at 0.75: a quarter of ±90°, so red turns 45° toward yellow.
    ProgramProbe hue;
    const float hueShift[] = { 1, 0.5f, 0.75f };
    std::vector<float> samples(6 * 1024);
    ASSERT_TRUE(FQHSLCurveSamples(hueShift, 3, samples.data()));
    hue.values.hslImage = FQHSLCurvesLUTImage(samples.data());
    hue.values.hslOn = true;
    const float e = srgbEncodeReference(hi);
    const PixelF shifted = hue.run(hi, 0, 0);
    EXPECT_NEAR(shifted[0], e, 1e-4);
    EXPECT_NEAR(shifted[1], 0.75f * e, 1e-4);
    EXPECT_NEAR(shifted[2], 0.0f, 1e-6);

    // Print layer b = L* over the full range, in soft light over each encoded channel.
    const auto softLight = [](float a, float b) {
        const float D = a < 0.25f ? ((16 * a - 12) * a + 4) * a : std::sqrt(a);
        return b <= 0.5f ? a - (1 - 2 * b) * a * (1 - a) : a + (2 * b - 1) * (D - a);
    };
    const auto lstar
        = [](float Y) { return std::clamp((116 * std::cbrt(Y) - 16) / 100, 0.0f, 1.0f); };
    ProgramProbe print;
    print.values.printSim = true;
    const float grey = stored(0.18f); // L* just below 50: the darkening side
    const float bDark = lstar(grey);
    ASSERT_LT(bDark, 0.5f);
    EXPECT_NEAR(print.run(grey, grey, grey)[0], softLight(srgbEncodeReference(grey), bDark), 2e-5);
    const float bright = stored(0.8f), deep = stored(0.01f); // the lightening side, both D branches
    const float bLight = lstar(0.2126f * bright + 0.7152f * bright + 0.0722f * deep);
    ASSERT_GT(bLight, 0.5f);
    const PixelF lit = print.run(bright, bright, deep);
    EXPECT_NEAR(lit[0], softLight(srgbEncodeReference(bright), bLight), 2e-5);
    EXPECT_NEAR(lit[2], softLight(srgbEncodeReference(deep), bLight), 2e-5);

    // Plate 1 is the cyan layer alone, plate 5 cyan over magenta.
    ProgramProbe plates;
    plates.values.cmyk = true;
    plates.values.cmykDebug = 1;
    const float c0 = 1 - srgbEncodeReference(hi), m0 = 1 - srgbEncodeReference(lo);
    const PixelF cyan = plates.run(hi, lo, lo);
    EXPECT_NEAR(cyan[0], 1 + (0.004f - 1) * c0, 1e-5);
    EXPECT_NEAR(cyan[1], 1 + (0.620f - 1) * c0, 1e-5);
    plates.values.cmykDebug = 5;
    EXPECT_NEAR(plates.run(hi, lo, lo)[2], (1 + (0.859f - 1) * c0) * (1 + (0.549f - 1) * m0), 1e-5);
}

TEST(DevelopProgram, ToneCurveReachesClippedWhiteAndContinuesAboveIt)
{
    const float xs[] = { 0, 1 }, ys[] = { 1, 0 };
    ProgramProbe inverted;
    inverted.values.curveImage = FQCurveLUTImage(xs, ys, 2);
    inverted.values.curveOn = true;
    // Exactly 1.0 after encoding goes through the curve and turns dark.
    EXPECT_LT(inverted.run(5.0f, 5.0f, 5.0f)[0], 0.01f);

    // Wheels lift a channel past 1 (not headroom: markers come from the looks' input), the curve
    // continues its terminal slope over the excess and the clamp closes it at 1.
    const float ixs[] = { 0, 1 }, iys[] = { 0, 1 };
    ProgramProbe lifted;
    lifted.values.curveImage = FQCurveLUTImage(ixs, iys, 2);
    lifted.values.curveOn = true;
    lifted.values.wheels.luma[3] = 2.0f;
    EXPECT_FLOAT_EQ(lifted.run(0.7f, 0.7f, 0.7f)[0], 1.0f);
}

TEST(DevelopProgram, HighlightPreservation)
{
    ProgramProbe off;
    ProgramProbe on;
    on.preserveHighlights = true;
    // No gain: unchanged.
    for (float x : { 0.2f, 0.9f, 2.5f })
        EXPECT_EQ(on.run(x, x, x)[0], off.run(x, x, x)[0]) << x;
    // With gain and no mask, the curve twice on the pixel's own luminance: an exposure push of 2
    // stops on 0.5 grey gives 2.0 linear, compressed below the shoulder's start.
    on.values.adjust[0] = 2.0f;
    off.values.adjust[0] = 2.0f;
    const float G = 4.0f, L = 2.0f;
    const auto curve = [](float l, float g) {
        g = std::max(g, 1.0f);
        const float A = 1.05f * std::pow(3.8f, 1.0f / (g * g));
        const float knee = 0.762f * A, r = std::max(A - knee, 0.001f);
        const float t = std::max(l - knee, 0.0f) / r;
        return l < knee ? l : knee + r * t / (1 + t);
    };
    const float expected = curve(curve(L, G) * L / L, G);
    EXPECT_LT(expected, 1.0f);
    const float d = 1.15f - expected; // the SDR shoulder between 0.85 and 1.15
    EXPECT_NEAR(
        on.run(0.5f, 0.5f, 0.5f)[0], srgbEncodeReference(1.0f - d * d * 0.25f / 0.15f), 2e-3);
    EXPECT_LT(on.run(0.5f, 0.5f, 0.5f)[0], off.run(0.5f, 0.5f, 0.5f)[0] + 1e-6f);

    // Colour preservation: the same shoulder twice per channel, each with its own gain (here the
    // exposure's 4 on every channel), seen in the scene-linear output.
    ProgramProbe colours;
    colours.values.adjust[0] = 2.0f;
    colours.values.preserveColors = true;
    const float in[3] = { FQHalfToFloat(FQFloatToHalf(0.5f)), FQHalfToFloat(FQFloatToHalf(0.1f)),
        FQHalfToFloat(FQFloatToHalf(0.02f)) };
    const PixelF preserved = linearOut(colours, in[0], in[1], in[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(preserved[i], curve(curve(4 * in[i], G), G), 2e-3 * std::max(1.0f, 4 * in[i]))
            << i;
    EXPECT_LT(preserved[0], 2.0f) << "2.0 linear is above the shoulder's knee at this gain";
}

TEST(DevelopProgram, CMYKPlates)
{
    ProgramProbe probe;
    probe.values.cmyk = true;
    const PixelF full = probe.run(0.2f, 0.4f, 0.6f);
    probe.values.cmykDebug = 7;
    const PixelF seven = probe.run(0.2f, 0.4f, 0.6f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(full[i], seven[i]);
    probe.values.cmykDebug = 0;
    // White paper: no ink at all.
    const PixelF white = probe.run(10, 10, 10);
    EXPECT_NEAR(white[0], 1.0f, 1e-6);
    EXPECT_NEAR(white[2], 1.0f, 1e-6);
}

TEST(DevelopProgram, LookupTableDomains)
{
    ProgramProbe probe;
    probe.values.lutImage = latticeAtlas(5, 1.5f);
    probe.values.lutSize = 5;
    // Domain 0 returns the interpolated value unclamped; domain 1 clamps.
    const PixelF d0 = probe.run(0.5f, 0.5f, 0.5f);
    EXPECT_NEAR(d0[0], 1.5f * srgbEncodeReference(0.5f), 3e-3);
    probe.values.lutDomain = 1;
    EXPECT_LE(probe.run(0.9f, 0.9f, 0.9f)[0], 1.0f);

    // Domain 3: an EDR value of 1.6 encoded lands inside the cube, not on its top corner.
    probe.values.lutImage = latticeAtlas(5, 1.0f);
    probe.values.lutDomain = 3;
    probe.overrides = { { "uEDRHeadroom", { 4.0f } } };
    const float in = 1.6f;
    float linear = 0;
    for (float lin = 0; lin < 5; lin += 1e-4f) {
        if (srgbEncodeReference(lin) >= in) {
            linear = lin;
            break;
        }
    }
    const PixelF out = probe.run(linear, linear, linear);
    const float cct = (std::log2(std::pow(in, 2.2f)) + 9.72f) / 17.52f;
    EXPECT_LT(cct, 1.0f);
    EXPECT_NEAR(out[0], cct, 5e-3);
}

TEST(DevelopProgram, GrainFollowsImageCells)
{
    FQAdjustValues values;
    values.adjust[11] = 100;
    const FQImage image = solidImage(8, 8, 0.18f, 0.18f, 0.18f);
    const auto shader = FQMakeDevelopShader(image, values, false, 8, 8);
    // Cells are 1.5 image pixels wide: positions 0.5 and 1.4 share cell 0.
    EXPECT_EQ(shader->shade(0.5f, 0.5f)[0], shader->shade(1.4f, 0.5f)[0]);
    values.adjust[11] = 0.1f; // 0.001 after ÷ 100: no grain
    const auto none = FQMakeDevelopShader(image, values, false, 8, 8);
    const auto neutral = FQMakeDevelopShader(image, FQAdjustValues(), false, 8, 8);
    EXPECT_EQ(none->shade(3.5f, 2.5f)[0], neutral->shade(3.5f, 2.5f)[0]);
}

TEST(DevelopExecution, CPUDevelopSizesAndFailures)
{
    DevelopedPixels pixels;
    int32_t w = 7, h = 7;
    EXPECT_FALSE(FQDevelopToHalfPixels(nullptr, FQAdjustValues(), false, pixels, w, h));
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    ASSERT_TRUE(FQDevelopToHalfPixels(gradientImage(13, 9), everythingOn(), true, pixels, w, h));
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 9);
    ASSERT_EQ(pixels.size(), std::size_t(13 * 9 * 4));
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i], kHalfOne);
}

struct FakeRaw {
    std::vector<RawBridgeImage *> freed;
    std::vector<int> requests;
};

TEST(DevelopExecution, DecodeSizeRule)
{
    struct Case {
        int64_t longEdge;
        int halfW, halfH;
        std::vector<int> expectedRequests;
        bool expectFull;
    };
    const Case cases[] = {
        { 1200, 500, 300, { 1 }, false },
        { 2048, 3000, 2000, { 1 }, false },
        { 2048, 1500, 1000, { 1, 0 }, true },
    };
    for (const Case &c : cases) {
        FakeRaw fake;
        std::vector<std::unique_ptr<RawBridgeImage>> store;
        const auto decode = [&](const char *, int32_t half) {
            fake.requests.push_back(half);
            auto image = std::make_unique<RawBridgeImage>();
            image->width = half ? c.halfW : c.halfW * 2;
            image->height = half ? c.halfH : c.halfH * 2;
            store.push_back(std::move(image));
            return store.back().get();
        };
        const auto release = [&](RawBridgeImage *image) { fake.freed.push_back(image); };
        RawBridgeImage *result
            = decodeRawForProxyWith(decode, release, QStringLiteral("/x.dng"), c.longEdge);
        EXPECT_EQ(fake.requests, c.expectedRequests) << c.longEdge;
        ASSERT_TRUE(result);
        EXPECT_EQ(result->width, c.expectFull ? c.halfW * 2 : c.halfW);
        EXPECT_EQ(fake.freed.size(), c.expectFull ? 1u : 0u);
    }
}

TEST(DevelopExecution, BridgeImageInBands)
{
    std::vector<float> rgb(3 * 2 * 65);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = float(i % 7) * 0.25f - 0.25f;
    RawBridgeImage raw {};
    raw.width = 2;
    raw.height = 65;
    raw.channels = 3;
    raw.pixels = rgb.data();
    const FQImage image = FQImageFromRawBridge(&raw);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height(), 65);
    for (int y : { 0, 63, 64 }) {
        for (int x = 0; x < 2; ++x) {
            const uint16_t *p = image->pixel(x, y);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(p[c], FQFloatToHalf(rgb[(std::size_t(y) * 2 + x) * 3 + c]));
            EXPECT_EQ(p[3], kHalfOne);
        }
    }
    raw.pixels = nullptr;
    EXPECT_FALSE(FQImageFromRawBridge(&raw));
    EXPECT_FALSE(FQImageFromRawBridge(nullptr));
}

TEST(DevelopExecution, TakenBridgeRecordsKeepTheirHalvesAndFreeOnce)
{
    // A half-float record's pixels become the image's without a copy, and the record is freed
    // when the last image over them goes; a float record is converted and freed at once.
    const QString path
        = QDir(QDir::tempPath())
              .filePath(QStringLiteral("taken-%1.dng").arg(QCoreApplication::applicationPid()));
    test::DngSpec spec;
    spec.scene = [](int x, int y, int channel) { return 0.01 * ((x + 3 * y + channel) % 90); };
    ASSERT_TRUE(test::writeDng(path, spec));
    const QByteArray utf8 = QFile::encodeName(path);
    RawBridgeImage *halves = rawbridge_decode_rgba_half(utf8.constData(), 0);
    ASSERT_TRUE(halves);
    const uint16_t *pixels = halves->rgba_half;
    FQImage view;
    {
        const FQImage taken = FQImageTakingRawBridge(halves);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->row(0), pixels);
        view = taken->subset(1, 1, 5, 5);
    }
    RawBridgeImage *floats = rawbridge_decode(utf8.constData(), 0);
    ASSERT_TRUE(floats);
    const FQImage converted = FQImageTakingRawBridge(floats);
    QFile::remove(path);
    ASSERT_TRUE(converted);
    ASSERT_TRUE(view);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(
            std::memcmp(view->row(y), converted->pixel(1, y + 1), 4 * 4 * sizeof(uint16_t)), 0);
    EXPECT_FALSE(FQImageTakingRawBridge(nullptr));
}

// The GPU execution of the same program text must agree with the CPU one (grain excepted).
TEST(DevelopExecution, GPUAgreesWithCPU)
{
    const FQImage image = gradientImage(96, 64);
    struct Case {
        const char *name;
        FQAdjustValues values;
        bool preserve;
    };
    std::vector<Case> cases
        = { { "neutral", FQAdjustValues(), false }, { "everything on", everythingOn(), true } };
    FQAdjustValues cmyk = everythingOn();
    cmyk.cmyk = true;
    cmyk.lutDomain = 3;
    cases.push_back({ "cmyk and ACEScct", cmyk, false });
    for (const Case &c : cases) {
        DevelopedPixels cpu, gpu;
        int32_t cw = 0, ch = 0, gw = 0, gh = 0;
        ASSERT_TRUE(FQDevelopToHalfPixels(image, c.values, c.preserve, cpu, cw, ch));
        if (!FQDevelopToHalfPixelsGPU(image, c.values, c.preserve, gpu, gw, gh))
            GTEST_SKIP() << "no EGL/OpenGL 3.3 context on this machine";
        ASSERT_EQ(gw, cw);
        ASSERT_EQ(gh, ch);
        float worst = 0;
        for (std::size_t i = 0; i < cpu.size(); ++i)
            worst = std::max(worst, std::fabs(FQHalfToFloat(cpu[i]) - FQHalfToFloat(gpu[i])));
        EXPECT_LT(worst, 2e-3f) << c.name; // measured: one half-float step at 1.0
    }
}

// Grain pushes black below 0; the CPU stores that as +0 through FQFloatToHalf, and the GPU's
// read-back must not hand out negative (or infinite) halves the CPU never produces.
TEST(DevelopExecution, GPUStoresHalvesLikeTheCPU)
{
    FQAdjustValues values;
    values.adjust[11] = 100;
    const FQImage black = solidImage(32, 32, 0, 0, 0);
    DevelopedPixels cpu, gpu;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(FQDevelopToHalfPixels(black, values, false, cpu, w, h));
    if (!FQDevelopToHalfPixelsGPU(black, values, false, gpu, w, h))
        GTEST_SKIP() << "no EGL/OpenGL 3.3 context on this machine";
    ASSERT_EQ(gpu.size(), cpu.size());
    int zeros = 0;
    for (std::size_t i = 0; i < gpu.size(); ++i) {
        ASSERT_EQ(gpu[i] & 0x8000, 0) << "negative half at " << i;
        ASSERT_NE(gpu[i] & 0x7C00, 0x7C00) << "infinite or NaN half at " << i;
        zeros += (i % 4 != 3 && gpu[i] == 0) ? 1 : 0;
    }
    EXPECT_GT(zeros, 0) << "some grain cells fall below black";
}

TEST(DevelopExecution, GPUProgramDeclaresEveryUniform)
{
    const std::string source = DevelopGPU::fragmentShaderSource();
#define FQ_EXPECT_DECLARED(name, count)                                                            \
    EXPECT_NE(source.find(" " #name ";"), std::string::npos) << #name;
    FQ_DEVELOP_UNIFORMS(FQ_EXPECT_DECLARED)
#undef FQ_EXPECT_DECLARED
    EXPECT_NE(source.find("vec4 main(vec2 p)"), std::string::npos);
    EXPECT_NE(source.find("#version 330 core"), std::string::npos);
}

} // namespace
} // namespace fq
