// Orientation, straightening, cropping, plug-in buffers and the dithered 8-bit reduction.
#include "develop/core/Geometry.h"
#include "develop/core/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace fq {
namespace {

// Pixel (x, y) holds x + 10·y in red, so every pixel names its own position.
FQImage numberedImage(int w, int h)
{
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            // Halves hold whole numbers exactly up to 2048, which covers the values compared
            // below: at most 3 + 10 · 2 = 23 in the 4 × 3 image and 275 in the crop.
            p[0] = FQFloatToHalf(float(x + 10 * y));
            p[1] = p[2] = 0;
            p[3] = kHalfOne;
        }
    return image;
}

int valueAt(const FQImage &image, int x, int y)
{
    return int(std::lround(FQHalfToFloat(image->pixel(x, y)[0])));
}

// Fixed answers for the orientation provider: 0 and 9 lie just outside the valid codes 1 … 8, 6
// inside.
int answerZero(const char *)
{
    return 0;
}
int answerNine(const char *)
{
    return 9;
}
int answerSix(const char *)
{
    return 6;
}

TEST(Geometry, OrientationQueries)
{
    // The provider outlives the test, so the test starts from none and clears it again at the end.
    FQSetOrientationProvider(nullptr);
    EXPECT_EQ(FQQueryOrientation("/a.jpg"), 1);
    FQSetOrientationProvider(answerZero);
    EXPECT_EQ(FQQueryOrientation("/a.jpg"), 1);
    FQSetOrientationProvider(answerNine);
    EXPECT_EQ(FQQueryOrientation("/a.jpg"), 1);
    FQSetOrientationProvider(answerSix);
    EXPECT_EQ(FQQueryOrientation("/a.jpg"), 6);
    // answerSix is still installed and ignores its argument, so the 1 here shows that a null path
    // does not take the provider's answer.
    EXPECT_EQ(FQQueryOrientation(nullptr), 1);
    FQSetOrientationProvider(nullptr);
}

TEST(Geometry, TheEightOrientations)
{
    const int w = 4, h = 3;
    const FQImage image = numberedImage(w, h);
    // For each code: which source pixel lands at output (x, y).
    struct Case {
        int code;
        bool swapped;
        std::function<std::pair<int, int>(int, int)> source;
    };
    const Case cases[] = {
        { 2, false, [&](int x, int y) { return std::pair(w - 1 - x, y); } },
        { 3, false, [&](int x, int y) { return std::pair(w - 1 - x, h - 1 - y); } },
        { 4, false, [&](int x, int y) { return std::pair(x, h - 1 - y); } },
        { 5, true, [&](int x, int y) { return std::pair(y, x); } },
        { 6, true, [&](int x, int y) { return std::pair(y, h - 1 - x); } },
        { 7, true, [&](int x, int y) { return std::pair(w - 1 - y, h - 1 - x); } },
        { 8, true, [&](int x, int y) { return std::pair(w - 1 - y, x); } },
    };
    for (const Case &c : cases) {
        const FQImage out = FQApplyOrientation(image, c.code);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width(), c.swapped ? h : w) << c.code;
        EXPECT_EQ(out->height(), c.swapped ? w : h) << c.code;
        for (int y = 0; y < out->height(); ++y)
            for (int x = 0; x < out->width(); ++x) {
                // Under code 6, output (0, 0) reads source (0, 3 − 1 − 0) = (0, 2), so it must
                // hold 0 + 10 · 2 = 20.
                const auto [sx, sy] = c.source(x, y);
                ASSERT_EQ(valueAt(out, x, y), sx + 10 * sy)
                    << "code " << c.code << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(FQApplyOrientation(image, 1), image);
    EXPECT_EQ(FQApplyOrientation(image, 9), image);
    EXPECT_EQ(FQApplyOrientation(image, 0), image);

    // A 400 × 300 image under code 6: its top-left pixel lands at the top-right.
    const FQImage big = FQApplyOrientation(numberedImage(400, 300), 6);
    EXPECT_EQ(big->width(), 300);
    EXPECT_EQ(big->height(), 400);
    EXPECT_EQ(valueAt(big, 299, 0), 0);
}

TEST(Geometry, StraightenAndCrop)
{
    const FQImage image = numberedImage(101, 101);
    EXPECT_EQ(FQStraightenImage(image, 0.04f), image);
    // A flat field stays 0.5 under any interpolation inside the frame, so a corner that differs
    // has sampled beyond the image.
    auto flat = HalfImage::create(600, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            uint16_t *p = flat->mutableRow(y) + std::size_t(x) * 4;
            p[0] = p[1] = p[2] = FQFloatToHalf(0.5f);
            p[3] = kHalfOne;
        }
    // The angle is in degrees. Covering the corners of a 3 : 2 frame takes a scale of cos 10° +
    // 1.5 · sin 10° ≈ 0.985 + 0.260 = 1.245.
    const FQImage turned = FQStraightenImage(flat, 10.0f);
    ASSERT_TRUE(turned);
    EXPECT_NE(turned, FQImage(flat));
    EXPECT_EQ(turned->width(), 600);
    // Scaled by about 1.2452 the frame stays filled: the corners hold image, not transparency.
    for (const auto &[x, y] :
        { std::pair(0, 0), std::pair(599, 0), std::pair(0, 399), std::pair(599, 399) })
        EXPECT_NEAR(FQHalfToFloat(turned->pixel(x, y)[0]), 0.5f, 1e-3) << x << "," << y;

    // Edges are fractions in the order left, top, right, bottom. A rectangle within 0.0004 of the
    // full frame crops nothing, and one of zero width is ignored as well.
    EXPECT_EQ(FQCropImage(image, 0.0004f, 0, 1, 0.9996f), image);
    EXPECT_EQ(FQCropImage(image, 0.5f, 0, 0.5f, 1), image);
    const FQImage crop = FQCropImage(image, 0.25f, 0.25f, 0.75f, 0.75f);
    ASSERT_TRUE(crop);
    // 0.25 · 101 = 25.25 and 0.75 · 101 = 75.75, so the crop starts at 25 and ends before 76.
    EXPECT_EQ(crop->width(), 51); // columns 25 … 75
    EXPECT_EQ(valueAt(crop, 0, 0), 25 + 10 * 25);
}

TEST(Geometry, PluginBuffersAndDither)
{
    const int w = 3, h = 2;
    std::vector<uint16_t> halves(w * h * 4);
    // Multiples of 1/32 below 1 are exact in half precision, so the round trip can be compared bit
    // for bit.
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = FQFloatToHalf(float(i) / 32);
    std::vector<float> floats(halves.size());
    FQHalfToFloatRowsFlipped(halves.data(), w, h, floats.data());
    EXPECT_EQ(floats[0], FQHalfToFloat(halves[w * 4])) << "first float row is the bottom row";
    for (std::size_t i = 3; i < floats.size(); i += 4)
        floats[i] = 0.25f; // a plug-in that touched alpha
    std::vector<uint16_t> back(halves.size());
    FQFloatToHalfRowsFlipped(floats.data(), w, h, back.data());
    // The second flip undoes the first, and alpha returns as one whatever the plug-in wrote.
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], i % 4 == 3 ? kHalfOne : halves[i]);

    EXPECT_EQ(FQDitherThreshold(5, 9, 0), FQDitherThreshold(5 + 64, 9, 0));
    const float d0 = FQDitherThreshold(5, 9, 0), d1 = FQDitherThreshold(5, 9, 1);
    // Channel 1 uses channel 0's threshold shifted by 0.618034 and wrapped at 1; adding 1 before
    // fmod keeps a wrapped, negative difference positive.
    EXPECT_NEAR(std::fmod(d1 - d0 + 1.0f, 1.0f), 0.618034f, 1e-5);
    // The ranks are a permutation: every threshold value appears once per 64 × 64 tile.
    std::vector<int> seen(4096, 0);
    // Scaling by 4096 turns a threshold into its rank, and 4096 pixels with no slot counted twice
    // leave none empty. The index needs thresholds from 0 up to but not including 1.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ++seen[std::size_t(FQDitherThreshold(x, y, 0) * 4096.0f)];
    for (int count : seen)
        ASSERT_EQ(count, 1);

    const uint16_t pixels[8] = { kHalfOne, kHalfOne, kHalfOne, kHalfOne, 0, 0, 0, kHalfOne };
    uint8_t rgba[8];
    FQHalfToRGBA8Dithered(pixels, 2, rgba, 2);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[3], 255);
    EXPECT_EQ(rgba[4], 0);
    EXPECT_EQ(rgba[7], 255);

    // A plug-in's NaN reads as 0 and its infinity as white; an alpha it wrote is ignored.
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    const float odd[8] = { nan, inf, -inf, 0.5f, 2.0f, -1.0f, nan, nan };
    uint8_t out[8];
    FQFloatToRGBA8DitheredFlipped(odd, 2, 1, out);
    // Out-of-range colours clamp: 2.0 gives 255 and −1.0 gives 0. Alpha is 255 for both the
    // written 0.5 and the NaN.
    const uint8_t expected[8] = { 0, 255, 0, 255, 255, 0, 0, 255 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // As halves, 0x7E00 is a NaN, 0x7C00 infinity and 0xFC00 negative infinity.
    const uint16_t nanHalves[4] = { 0x7E00, 0x7C00, 0xFC00, 0x7E00 };
    FQHalfToRGBA8Dithered(nanHalves, 1, rgba, 1);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255);
    EXPECT_EQ(rgba[2], 0);
    FQHalfToRGBA8Dithered(nanHalves, 1, rgba, 0); // no width: rounded, no dither
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255);
}

} // namespace
} // namespace fq
