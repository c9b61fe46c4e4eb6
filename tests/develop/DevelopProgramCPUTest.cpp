// The develop program's CPU execution: its builds for each instruction set agree bit for bit, bands
// put together equal one pass, and the lane arithmetic under it keeps its bounds.
#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopInputs.h"
#include "develop/core/DevelopProgramCPU.h"
#include "develop/core/HalfFloat.h"
// The lane arithmetic of the baseline build, tested directly; its wide vectors are passed between
// this file's own functions only.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "develop/core/DevelopLanes.h"

#include "DevelopFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace fq {
namespace {

// Everything on, with grain, a log-domain table and the highlight mask: every position-dependent
// read of the program, on a source that is scaled and shifted so the decal edges show.
std::shared_ptr<const FQDevelopShader> positionDependentShader(
    const FQImage &image, const Affine &sourceMatrix)
{
    FQAdjustValues values = everythingOn();
    values.adjust[11] = 60;
    values.lutDomain = 2;
    values.cmyk = true;
    FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
    builder.setChild("src", { image, sourceMatrix });
    const bool hasMask = FQSetDevelopMaskChild(
        builder, FQMakeHighlightMask(image), sourceMatrix, image->width(), image->height());
    FQSetDevelopUniforms(builder, values, /*outputLinear=*/false, /*preserveHighlights=*/true,
        hasMask, /*edrHeadroom=*/1.0f);
    EXPECT_TRUE(hasMask);
    return builder.makeShader();
}

std::vector<uint16_t> developRows(const DevelopProgramCPU &build, const FQDevelopShader &shader,
    int width, int height)
{
    std::vector<uint16_t> out(std::size_t(width) * height * 4);
    build.developRows(shader.programInputs(), width, 0, height, out.data(), std::size_t(width) * 4);
    return out;
}

TEST(DevelopProgramCPU, BuildsDevelopTheSameBits)
{
    // 37 is no multiple of the lane count: the last group of each row is partial.
    const int w = 37, h = 11;
    const auto shader = positionDependentShader(
        gradientImage(30, 10), Affine::translate(-2.5, 0.75) * Affine::scale(1.25, 1.1));
    ASSERT_TRUE(shader);
    const std::vector<uint16_t> baseline = developRows(developProgramBaseline(), *shader, w, h);
    const DevelopProgramCPU wider[] = { developProgramAVX2(), developProgramAVX512() };
    int compared = 0;
    for (const DevelopProgramCPU &build : wider) {
        if (!build.developRows)
            continue;
        ++compared;
        EXPECT_EQ(developRows(build, *shader, w, h), baseline);
        const float xs[] = { 0.5f, 36.5f, -3.0f, 12.25f }, ys[] = { 0.5f, 10.5f, 4.5f, 7.75f };
        float a[16], b[16];
        developProgramBaseline().developPoints(shader->programInputs(), xs, ys, 4, a);
        build.developPoints(shader->programInputs(), xs, ys, 4, b);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << i;
    }
    if (compared == 0)
        GTEST_SKIP() << "this machine runs only the baseline build";
}

// The editor develops scopes, probes, bakes and export bands in pieces: an odd-sized raster with
// grain and the highlight mask, developed in bands of uneven heights into a buffer with padded
// rows, over the worker pool, and at single points, equals one pass.
TEST(DevelopProgramCPU, BandsPutTogetherEqualOnePass)
{
    const int w = 29, h = 23;
    const auto shader = positionDependentShader(gradientImage(w, h), Affine());
    ASSERT_TRUE(shader);
    std::vector<uint16_t> onePass(std::size_t(w) * h * 4);
    shader->shadeRows(w, 0, h, onePass.data(), std::size_t(w) * 4);

    const std::size_t paddedStride = std::size_t(w) * 4 + 12;
    std::vector<uint16_t> banded(paddedStride * h, 0xFFFF);
    for (int y0 = 0, band = 1; y0 < h; y0 += band, band += 2) {
        const int y1 = std::min(y0 + band, h);
        shader->shadeRows(w, y0, y1, banded.data() + std::size_t(y0) * paddedStride, paddedStride);
    }
    std::vector<uint16_t> pooled(paddedStride * h, 0xFFFF);
    FQDevelopInBands(*shader, w, h, pooled.data(), paddedStride);

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint16_t *expected = onePass.data() + (std::size_t(y) * w + x) * 4;
            const PixelF point = shader->shade(float(x) + 0.5f, float(y) + 0.5f);
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(banded[std::size_t(y) * paddedStride + std::size_t(x) * 4 + c], expected[c])
                    << x << ", " << y;
                ASSERT_EQ(pooled[std::size_t(y) * paddedStride + std::size_t(x) * 4 + c], expected[c])
                    << x << ", " << y;
                ASSERT_EQ(FQFloatToHalf(point[c]), expected[c]) << x << ", " << y;
            }
        }
        // The padding between rows is the caller's and stays untouched.
        for (std::size_t i = std::size_t(w) * 4; i < paddedStride; ++i) {
            ASSERT_EQ(banded[std::size_t(y) * paddedStride + i], 0xFFFF);
            ASSERT_EQ(pooled[std::size_t(y) * paddedStride + i], 0xFFFF);
        }
    }
    // The grain really varies over the raster, so a band developed at the wrong rows would show.
    EXPECT_NE(onePass[(std::size_t(3) * w + 7) * 4], onePass[(std::size_t(17) * w + 7) * 4]);
}

using lanes::FV;
using lanes::kLanes;
using lanes::Lane;
using lanes::UV;

// Runs f over values, a lane group at a time.
template <class F> std::vector<float> overLanes(const std::vector<float> &values, F f)
{
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); i += kLanes) {
        FV v {};
        for (int k = 0; k < kLanes && i + k < values.size(); ++k)
            v[k] = values[i + k];
        const FV r = f(v);
        for (int k = 0; k < kLanes && i + k < values.size(); ++k)
            out[i + k] = r[k];
    }
    return out;
}

TEST(DevelopLanes, HalfConversionsMatchTheScalarOnes)
{
    // Also with denormals flushed and read as zero, as a library may leave the thread.
    struct RestoreControl {
        unsigned saved = _mm_getcsr();
        ~RestoreControl() { _mm_setcsr(saved); }
    } restore;
    for (const unsigned control : { restore.saved, restore.saved | _MM_FLUSH_ZERO_ON | 0x0040u }) {
        _mm_setcsr(control);
        for (uint32_t first = 0; first < 0x10000; first += kLanes) {
            UV halves;
            for (int k = 0; k < kLanes; ++k)
                halves[k] = first + k;
            const FV floats = lanes::halvesToFloats(halves);
            for (int k = 0; k < kLanes; ++k) {
                const float expected = FQHalfToFloat(uint16_t(first + k));
                ASSERT_EQ(std::bit_cast<uint32_t>(floats[k]), std::bit_cast<uint32_t>(expected))
                    << std::hex << first + k << " " << control;
            }
        }
    }
    // Every half, the ties between neighbours, a float ulp either side, their negatives, and the
    // ends: zero, subnormals, 65504 and beyond, infinity and NaN.
    std::vector<float> values = { 0.0f, -0.0f, std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), 65504.0f, 65519.0f, 65520.0f, 1e30f,
        std::numeric_limits<float>::denorm_min(), 1e-40f };
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const float v = FQHalfToFloat(uint16_t(h));
        const float tie = (v + FQHalfToFloat(uint16_t(h + 1))) / 2;
        for (float x : { v, tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1e9f) }) {
            values.push_back(x);
            values.push_back(-x);
        }
    }
    for (std::size_t i = 0; i < values.size(); i += kLanes) {
        FV v {};
        for (int k = 0; k < kLanes && i + k < values.size(); ++k)
            v[k] = values[i + k];
        const UV halves = lanes::floatsToHalves(v);
        for (int k = 0; k < kLanes && i + k < values.size(); ++k)
            ASSERT_EQ(halves[k], FQFloatToHalf(values[i + k])) << values[i + k];
    }
}

TEST(DevelopLanes, TranscendentalsStayWithinTheirBounds)
{
    std::vector<float> positives;
    for (int e = -40; e < 40; ++e)
        for (int m = 0; m < 256; ++m)
            positives.push_back(std::ldexp(1.0f + float(m) / 256 + 1.0f / 1024, e));
    const std::vector<float> logs
        = overLanes(positives, [](FV v) { return lanes::log2(Lane(v)).v; });
    for (std::size_t i = 0; i < positives.size(); ++i)
        ASSERT_NEAR(logs[i], std::log2(double(positives[i])), 4e-7 + 6e-8 * std::fabs(logs[i]))
            << positives[i];

    std::vector<float> exponents;
    for (int i = -2000; i <= 2000; ++i)
        exponents.push_back(float(i) * 0.0627f);
    const std::vector<float> powers
        = overLanes(exponents, [](FV v) { return lanes::exp2(Lane(v)).v; });
    for (std::size_t i = 0; i < exponents.size(); ++i) {
        const double expected = std::exp2(double(exponents[i]));
        ASSERT_NEAR(powers[i], expected, 2.5e-7 * expected) << exponents[i];
    }

    // The program's powers over the values it feeds them: the error grows with |log2| of the
    // result, whose single-precision rounding exp2 amplifies.
    for (float y : { 2.4f, 1.0f / 2.4f, 2.2f, 1.0f / 2.2f, 1.0f / 3.0f, 0.35f, 2.8f }) {
        const std::vector<float> raised = overLanes(
            positives, [y](FV v) { return lanes::pow(Lane(v), Lane(y)).v; });
        for (std::size_t i = 0; i < positives.size(); ++i) {
            if (positives[i] < 1e-4f || positives[i] > 64.0f)
                continue;
            const double expected = std::pow(double(positives[i]), double(y));
            const double bound = (4e-7 + 1e-7 * std::fabs(std::log2(expected))) * expected;
            ASSERT_NEAR(raised[i], expected, bound) << positives[i] << "^" << y;
        }
    }

    // The edges the program relies on.
    const auto at = [](FV v) { return v[0]; };
    EXPECT_EQ(at(lanes::log2(Lane(1.0f)).v), 0.0f);
    EXPECT_EQ(at(lanes::log2(Lane(8.0f)).v), 3.0f);
    EXPECT_EQ(at(lanes::log2(Lane(0.0f)).v), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(at(lanes::log2(Lane(-1.0f)).v)));
    EXPECT_NEAR(at(lanes::log2(Lane(1e-40f)).v), std::log2(double(1e-40f)), 1e-5);
    EXPECT_EQ(at(lanes::exp2(Lane(0.0f)).v), 1.0f);
    EXPECT_EQ(at(lanes::exp2(Lane(-3.0f)).v), 0.125f);
    EXPECT_EQ(at(lanes::exp2(Lane(200.0f)).v), std::numeric_limits<float>::infinity());
    EXPECT_EQ(at(lanes::exp2(Lane(-200.0f)).v), 0.0f);
    EXPECT_TRUE(std::isnan(at(lanes::exp2(Lane(std::numeric_limits<float>::quiet_NaN())).v)));
    EXPECT_EQ(at(lanes::pow(Lane(0.37f), Lane(1.0f)).v), 0.37f);
    EXPECT_EQ(at(lanes::pow(Lane(1.0f), Lane(2.4f)).v), 1.0f);
    EXPECT_EQ(at(lanes::pow(Lane(0.0f), Lane(2.4f)).v), 0.0f);
    EXPECT_EQ(at(lanes::pow(Lane(0.0f), Lane(0.0f)).v), 1.0f);
}

} // namespace
} // namespace fq
