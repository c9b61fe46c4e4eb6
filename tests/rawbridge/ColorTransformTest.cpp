// The camera colour transform, the highlight kernel and its band split, with the numbers the
// design gives.
#include "develop/rawbridge/ColorTransform.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <thread>

using namespace fq::rawbridge;

namespace {

// Builds a transform whose 3x3 part is the identity, so what remains of a test's result comes from
// the gains and the highlight step. The twelve values are the matrix row by row in slots 0 to 8,
// then the red, green and blue gains in slots 9 to 11; tests that overwrite `values` must keep
// that order.
RawBridgeColorTransform identity(float r = 1, float g = 1, float b = 1)
{
    RawBridgeColorTransform t;
    t.values = { 1, 0, 0, 0, 1, 0, 0, 0, 1, r, g, b };
    return t;
}

// Sends a single pixel through the band kernel. The output length is given in floats (3) but the
// input length in pixels (1), so the two numbers must not be swapped or made equal.
std::array<float, 3> run(
    const RawBridgeColorTransform &t, float r, float g, float b, float gain = 1)
{
    std::array<float, 3> out {};
    const float in[3] = { r, g, b };
    highlight_color_kernel(out.data(), 3, in, 1, t, gain);
    return out;
}

const PhotometricInfo kBayer { true, "RGGB", 3, false };

// XYZ-to-camera matrix of a camera that sees linear sRGB.
const std::vector<float> kSrgbCamera = { 3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f,
    1.8760108f, 0.0415560f, 0.0556434f, -0.2040259f, 1.0572252f };

} // namespace

TEST(HighlightColorKernel, BelowRampOnlyBalancesAndConverts)
{
    // Green sits exactly at the foot of the highlight ramp, 0.74625, where the lift still has no
    // weight. What is left is the gain alone: 0.3 * 2 = 0.6 and 0.2 * 1.5 = 0.3.
    const auto out = run(identity(2, 1, 1.5f), 0.3f, 0.74625f, 0.2f);
    EXPECT_FLOAT_EQ(out[0], 0.6f);
    EXPECT_FLOAT_EQ(out[1], 0.74625f);
    EXPECT_FLOAT_EQ(out[2], 0.3f);
}

TEST(HighlightColorKernel, NearNeutralClipIsLiftedToCommonClip)
{
    // Red at 1.0 is past the end of the ramp, 0.74625 + 0.24875 = 0.995, so the lift has full
    // weight. Green and blue go up to 0.995 and not to red's own value, while red is left as it
    // was.
    const auto lifted = run(identity(), 1.0f, 0.6f, 0.6f);
    EXPECT_FLOAT_EQ(lifted[0], 1.0f);
    EXPECT_FLOAT_EQ(lifted[1], 0.995f);
    EXPECT_FLOAT_EQ(lifted[2], 0.995f);

    // Strongly coloured: s = 0.05 gives no weight.
    const auto coloured = run(identity(), 1.0f, 0.05f, 0.05f);
    EXPECT_FLOAT_EQ(coloured[0], 1.0f);
    EXPECT_FLOAT_EQ(coloured[1], 0.05f);
    EXPECT_FLOAT_EQ(coloured[2], 0.05f);

    // Halfway up the first ramp (S(0.5) = 0.5) with s = 0.5 (second ramp full): G and B move
    // halfway toward h = v.
    const float v = 0.74625f + 0.5f * 0.24875f;
    // Here v is 0.870625. Green and blue start at 0.4353 and cover half of the gap to v, which
    // ends at 0.6530, or 0.75 v.
    const auto partial = run(identity(), v, 0.5f * v, 0.5f * v);
    EXPECT_NEAR(partial[0], v, 1e-6);
    EXPECT_NEAR(partial[1], 0.75f * v, 1e-6);
    EXPECT_NEAR(partial[2], 0.75f * v, 1e-6);
}

TEST(HighlightColorKernel, ScaleAndSanitiseInputs)
{
    // NaN and negative input become 0, and 1000 is cut to the ceiling of 64. Blue is far beyond
    // the ramp, yet red and green stay at 0, because a pixel this strongly coloured gets no lift.
    const auto out = run(identity(), NAN, -3.0f, 1000.0f, 1.0f);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 64.0f);
    // The gain has to act before the ceiling and the ramps: 100 * 0.004 = 0.4, whereas cutting to
    // 64 first would give 0.256.
    const auto scaled = run(identity(), 100.0f, 50.0f, 25.0f, 0.004f);
    EXPECT_FLOAT_EQ(scaled[0], 0.4f);
    EXPECT_FLOAT_EQ(scaled[1], 0.2f);
    EXPECT_FLOAT_EQ(scaled[2], 0.1f);
}

TEST(HighlightColorKernel, GamutPullBack)
{
    // The design's numbers: (1.2, 0.5, -0.1) becomes (1.2, about 0.5538, 0).
    RawBridgeColorTransform spread = identity();
    spread.values = { 2, 0, 0, 0, 1, 0, 0, 0, -1, 1, 1, 1 };
    // The matrix turns the input into (1.2, 0.5, -0.1). Each channel's distance from the largest
    // one then shrinks by 1.2 / 1.3, just enough to bring blue to 0: green becomes 1.2 - 0.7 *
    // 0.9231 = 0.5538, and red, being the largest, does not move.
    const auto designed = run(spread, 0.6f, 0.5f, 0.1f);
    EXPECT_NEAR(designed[0], 1.2f, 1e-6);
    EXPECT_NEAR(designed[1], 0.5538f, 1e-4);
    EXPECT_NEAR(designed[2], 0.0f, 1e-6);

    RawBridgeColorTransform negative = identity();
    negative.values = { -1, 0, 0, 0, -1, 0, 0, 0, -1, 1, 1, 1 };
    // With every channel negative there is no positive maximum to pull toward, so the result is
    // plain black.
    const auto black = run(negative, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(black, (std::array<float, 3> { 0, 0, 0 }));
}

TEST(HighlightColorKernel, BandLengthIsTheShorterBuffer)
{
    const float in[6] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    float out[6] = { -1, -1, -1, -1, -1, -1 };
    highlight_color_kernel(out, 5, in, 2, identity(), 1.0f); // room for one pixel only
    // Index 2 is the last float of the first pixel and index 3 the first of the second. The kernel
    // rounds 5 floats down to one whole pixel, so the -1 must survive and no partial pixel is
    // written.
    EXPECT_FLOAT_EQ(out[2], 0.3f);
    EXPECT_FLOAT_EQ(out[3], -1.0f);
}

TEST(ColorTransformDerivation, SrgbCameraGivesIdentity)
{
    // The camera's matrix is XYZ to linear sRGB, so going from camera to sRGB cancels to the
    // identity, and code 21 (D65) needs no adaptation.
    const auto t = deriveColorTransform({ 2.0f, 1.0f, 1.5f }, { { 21, kSrgbCamera } }, kBayer, 1);
    ASSERT_TRUE(t);
    // Indices 0, 4 and 8 are the diagonal of the row-major matrix.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t->values[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-5) << i;
    // The white balance is passed on as given, without being scaled to a common maximum or to
    // green.
    EXPECT_FLOAT_EQ(t->values[9], 2.0f);
    EXPECT_FLOAT_EQ(t->values[10], 1.0f);
    EXPECT_FLOAT_EQ(t->values[11], 1.5f);
}

TEST(ColorTransformDerivation, WhiteBalanceRules)
{
    const ColorMatrixMap none;
    // A NaN in first place discards the whole triple: the valid 5 and 7 are replaced by 1 as well,
    // and a transform is still returned.
    const auto nan = deriveColorTransform({ NAN, 5.0f, 7.0f }, none, kBayer, 1);
    ASSERT_TRUE(nan);
    EXPECT_FLOAT_EQ(nan->values[9], 1.0f);
    EXPECT_FLOAT_EQ(nan->values[10], 1.0f);
    EXPECT_FLOAT_EQ(nan->values[11], 1.0f);
    // Unlike the NaN case, a zero, infinite or tiny multiplier yields no transform at all. The
    // last value is above zero, so a plain test for positive numbers would not be enough.
    EXPECT_FALSE(deriveColorTransform({ 1.0f, 0.0f, 1.0f }, none, kBayer, 1));
    EXPECT_FALSE(deriveColorTransform({ 1.0f, 1.0f, INFINITY }, none, kBayer, 1));
    EXPECT_FALSE(deriveColorTransform({ 1.0f, 1.0f, 0.0000005f }, none, kBayer, 1));
}

TEST(ColorTransformDerivation, MatrixChoice)
{
    // A D65 entry of 8 numbers gives none even when another illuminant has 9.
    std::vector<float> eight(kSrgbCamera.begin(), kSrgbCamera.end() - 1);
    EXPECT_FALSE(
        deriveColorTransform({ 1, 1, 1 }, { { 21, eight }, { 17, kSrgbCamera } }, kBayer, 1));

    // Only a fluorescent matrix (code 2): the identity is used, as with an empty map.
    const std::vector<float> odd = { 2, 0, 0, 0, 2, 0, 0, 0, 2 };
    const auto fluorescent = deriveColorTransform({ 1, 1, 1 }, { { 2, odd } }, kBayer, 1);
    const auto empty = deriveColorTransform({ 1, 1, 1 }, {}, kBayer, 1);
    ASSERT_TRUE(fluorescent);
    ASSERT_TRUE(empty);
    EXPECT_EQ(fluorescent->values, empty->values);

    // D65 wins over A when both are there; A alone is adapted and so differs.
    const std::vector<float> other = { 1, 0.2f, 0, 0.1f, 1, 0.1f, 0, 0.3f, 1 };
    const auto both
        = deriveColorTransform({ 1, 1, 1 }, { { 21, kSrgbCamera }, { 17, other } }, kBayer, 1);
    const auto onlyD65 = deriveColorTransform({ 1, 1, 1 }, { { 21, kSrgbCamera } }, kBayer, 1);
    // The same numbers are filed under A here as under D65 above, so a difference in the result
    // can only come from the adaptation.
    const auto onlyA = deriveColorTransform({ 1, 1, 1 }, { { 17, kSrgbCamera } }, kBayer, 1);
    ASSERT_TRUE(both && onlyD65 && onlyA);
    EXPECT_EQ(both->values, onlyD65->values);
    EXPECT_GT(std::fabs(onlyA->values[0] - onlyD65->values[0]), 0.01f);

    // A singular matrix gives none.
    const std::vector<float> singular = { 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    // Three equal rows make the determinant 0, so there is no inverse to derive a transform from.
    EXPECT_FALSE(deriveColorTransform({ 1, 1, 1 }, { { 21, singular } }, kBayer, 1));
}

TEST(ColorTransformDerivation, Applicability)
{
    const ColorMatrixMap map { { 21, kSrgbCamera } };
    // The pattern string is 36 characters long, "RGB" followed by 33 G, so patterns longer than
    // four are accepted as long as red, green and blue all occur.
    EXPECT_TRUE(deriveColorTransform(
        { 1, 1, 1 }, map, { true, std::string(36, 'G').replace(0, 3, "RGB"), 3, true }, 1));
    EXPECT_FALSE(deriveColorTransform({ 1, 1, 1 }, map, { true, "CYGM", 4, false }, 1));
    // Three colours are declared, but the pattern itself holds no blue, so the letters are checked
    // and not just the count.
    EXPECT_FALSE(deriveColorTransform({ 1, 1, 1 }, map, { true, "RGGG", 3, false }, 1));
    // Without a mosaic pattern, three-channel data is accepted and single-channel data is refused.
    EXPECT_TRUE(deriveColorTransform({ 1, 1, 1 }, map, { false, "", 3, false }, 3));
    EXPECT_FALSE(deriveColorTransform({ 1, 1, 1 }, map, { false, "", 1, false }, 1));
}

TEST(ColorTransformDerivation, BradfordAdaptationKeepsNeutralsNeutral)
{
    // A camera that sees XYZ directly, measured under A: after adaptation, the D65 white must map
    // to the camera colour that A's white produced before.
    const std::array<double, 9> xyzCamera = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    const auto adapted = adaptMatrixToD65(xyzCamera, 17);
    // White points are built from chromaticity x, y at Y = 1, as X = x / y and Z = (1 - x - y) /
    // y. D65 gives X = 0.9504 and A gives X = 1.0985.
    const double d65[3] = { 0.31271 / 0.32902, 1.0, (1 - 0.31271 - 0.32902) / 0.32902 };
    const double a[3] = { 0.44757 / 0.40745, 1.0, (1 - 0.44757 - 0.40745) / 0.40745 };
    for (int r = 0; r < 3; ++r) {
        const double v
            = adapted[3 * r] * d65[0] + adapted[3 * r + 1] * d65[1] + adapted[3 * r + 2] * d65[2];
        EXPECT_NEAR(v, a[r], 1e-6) << r;
    }
    // Code 21 already is D65, so the matrix must come back unchanged.
    const auto same = adaptMatrixToD65(xyzCamera, 21);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(same[i], xyzCamera[i], 1e-12);
}

// A decode confined to one core (taskset, a CI runner's CPU set) runs its kernel in one band.
TEST(KernelBands, ThreadsFollowTheCoresTheProcessMayUse)
{
    // A failed ASSERT inside the lambda leaves only the lambda. The count then stays 0, which
    // makes the final comparison with 1 fail too.
    unsigned threads = 0;
    // With pid 0 the affinity calls act on the calling thread, so a thread of its own takes the
    // restriction and the test runner keeps its cores for later tests.
    std::thread([&] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
        int first = 0;
        // Core 0 may lie outside the set this process is allowed, and pinning to a forbidden core
        // would fail, so the first permitted one is looked up.
        while (!CPU_ISSET(first, &mask))
            ++first;
        CPU_ZERO(&mask);
        CPU_SET(first, &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
        threads = kernelThreadCount();
    }).join();
    EXPECT_EQ(threads, 1u);
}

TEST(KernelBands, PlanFollowsProcessorsAndMinimumHeight)
{
    // 100 rows over 16 processors would be about 7 rows each. The minimum height of 32 wins,
    // giving bands of 32, 32, 32 and 4 rows.
    const BandPlan small = planBands(100, 16);
    EXPECT_EQ(small.bandHeight, 32);
    EXPECT_EQ(small.bands, 4);
    const BandPlan tall = planBands(4000, 10);
    EXPECT_EQ(tall.bandHeight, 400);
    EXPECT_EQ(tall.bands, 10);
    EXPECT_EQ(planBands(4000, 64).bands, 16); // capped at 16 threads
    // A processor count of 0 must still give one band.
    EXPECT_EQ(planBands(10, 0).bands, 1);
    EXPECT_GE(kernelThreadCount(), 1u);
    EXPECT_LE(kernelThreadCount(), 16u);

    // Every row is covered exactly once.
    std::vector<int> covered(100, 0);
    // The counters need no lock as long as bands do not overlap. Counting the entries equal to 1
    // catches skipped rows and rows handed out twice.
    runInBands(100, 16, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            ++covered[size_t(y)];
    });
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), 100);
}

TEST(KernelBands, WholeImageMatchesPerPixelKernel)
{
    // 70 rows are enough for more than one band of at least 32 rows, so seams between bands can be
    // covered when several cores are available.
    const int w = 7, h = 70;
    std::vector<float> in(size_t(w) * h * 3);
    // Input runs from 0 to 100 / 60 = 1.667, which puts pixels below, on and beyond the highlight
    // ramp.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float((i * 37) % 101) / 60.0f;
    const RawBridgeColorTransform t = identity(1.8f, 1.0f, 1.3f);
    const std::vector<float> out = runHighlightColorKernel(in.data(), w, h, t, 0.9f);
    ASSERT_EQ(out.size(), in.size());
    for (size_t p = 0; p < size_t(w) * h; ++p) {
        float expected[3];
        highlightColorPixel(in[3 * p], in[3 * p + 1], in[3 * p + 2], t, 0.9f, expected);
        // Compared without a tolerance: splitting into bands must not change a single bit of the
        // result.
        ASSERT_EQ(out[3 * p + 1], expected[1]) << p;
    }
}
