// The preview's CPU sampling of the working image: mip levels as GL makes them and trilinear
// reads at a level of detail, transparent outside the image.
#include "develop/core/HalfFloat.h"
#include "editor/RawMipChain.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace fq {
namespace {

// A width × height image whose red channel is value(x, y); green 0.25, blue 0, alpha 1.
FQImage imageOf(int width, int height, const std::function<float(int, int)> &value)
{
    auto image = HalfImage::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A row holds four half-float channels per pixel, so pixel x starts at element 4x.
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(value(x, y));
            p[1] = FQFloatToHalf(0.25f);
            // Zero and kHalfOne are already half-float bit patterns, so these two channels skip
            // the conversion.
            p[2] = 0;
            p[3] = kHalfOne;
        }
    return image;
}

// A checker of one-texel black and white cells.
FQImage checker(int width, int height)
{
    // Any 2 × 2 block holds two ones and two zeros, so its mean is exactly 0.5 wherever the block
    // lies.
    return imageOf(width, height, [](int x, int y) { return float((x + y) % 2); });
}

TEST(RawMipChainTest, LevelsHalveDownToOnePixel)
{
    struct Case {
        int width, height;
        std::vector<std::pair<int, int>> sizes;
    };
    // Each side halves rounding down but stays at least 1, and the chain ends at 1 × 1: 5 × 3
    // gives 2 × 1, then 1 × 1, while 8 × 1 keeps its height of 1 throughout.
    const Case cases[] = {
        { 4, 4, { { 4, 4 }, { 2, 2 }, { 1, 1 } } },
        { 5, 3, { { 5, 3 }, { 2, 1 }, { 1, 1 } } },
        { 8, 1, { { 8, 1 }, { 4, 1 }, { 2, 1 }, { 1, 1 } } },
        { 1, 1, { { 1, 1 } } },
    };
    for (const Case &c : cases) {
        const RawMipChain chain(checker(c.width, c.height));
        // This must stop the test on a mismatch, because the loop below indexes sizes by the
        // chain's own level count and a longer chain would read past the end.
        ASSERT_EQ(chain.levelCount(), int(c.sizes.size())) << c.width << "x" << c.height;
        for (int i = 0; i < chain.levelCount(); ++i) {
            EXPECT_EQ(chain.level(i)->width(), c.sizes[std::size_t(i)].first);
            EXPECT_EQ(chain.level(i)->height(), c.sizes[std::size_t(i)].second);
        }
    }
    // A null image is accepted and gives an empty chain.
    EXPECT_EQ(RawMipChain(nullptr).levelCount(), 0);
    EXPECT_FALSE(RawMipChain(nullptr).image());
}

TEST(RawMipChainTest, EvenLevelsAreTheMeanOfTheirFourTexels)
{
    // Red runs from 0 to 7 eighths. These values and their means fit a half float exactly, which
    // is why the checks can use plain equality.
    const RawMipChain chain(imageOf(4, 2, [](int x, int y) { return 0.125f * float(x + 4 * y); }));
    ASSERT_EQ(chain.levelCount(), 3);
    // Texels 0, 1, 4, 5 and 2, 3, 6, 7 (eighths).
    EXPECT_EQ(FQHalfToFloat(chain.level(1)->pixel(0, 0)[0]), 0.125f * 2.5f);
    EXPECT_EQ(FQHalfToFloat(chain.level(1)->pixel(1, 0)[0]), 0.125f * 4.5f);
    EXPECT_EQ(FQHalfToFloat(chain.level(1)->pixel(0, 0)[1]), 0.25f);
    // The 2 × 1 level reduces to the mean of its two texels, (2.5 + 4.5) / 2 = 3.5 eighths, which
    // is also the mean of all eight source texels.
    EXPECT_EQ(FQHalfToFloat(chain.level(2)->pixel(0, 0)[0]), 0.125f * 3.5f);
}

// Reads of a 4 × 4 checker, whose levels below the first are grey (0.5) throughout.
TEST(RawMipChainTest, SamplesBetweenLevelsAndNothingOutside)
{
    const RawMipChain chain(checker(4, 4));
    struct Case {
        const char *name;
        // Maps surface pixels to image pixels: translate(2, 0) makes surface x = 0 read image x =
        // 2, so surface columns 2 and 3 fall outside the 4-wide image.
        Affine surfaceToImage;
        float lod;
        std::function<float(int, int)> red; // expected at surface pixel (x, y); < 0: transparent
    };
    // At level of detail 0.5 both levels weigh half: a white texel gives 0.5 · 1 + 0.5 · 0.5 =
    // 0.75, a black one 0.25. The 4 × 4 chain ends at level 2, so 7 reads that last level.
    const Case cases[] = {
        { "level 0 at its texel centres", Affine(), 0, [](int x, int y) { return float((x + y) % 2); } },
        { "level 1", Affine(), 1, [](int, int) { return 0.5f; } },
        { "halfway between levels 0 and 1", Affine(), 0.5f,
            [](int x, int y) { return 0.5f * float((x + y) % 2) + 0.25f; } },
        { "beyond the last level", Affine(), 7, [](int, int) { return 0.5f; } },
        { "a negative level reads level 0", Affine(), -2, [](int x, int y) { return float((x + y) % 2); } },
        { "shifted half off the image", Affine::translate(2, 0), 0,
            [](int x, int y) { return x + 2 < 4 ? float((x + 2 + y) % 2) : -1.0f; } },
    };
    for (const Case &c : cases) {
        // The fill is neither zero nor an expected colour, so a pixel that sample leaves unwritten
        // fails the checks, including those for transparency.
        std::vector<uint16_t> out(4 * 4 * 4, 0xFFFF);
        // The last argument is the row stride in uint16_t elements, 4 pixels × 4 channels = 16,
        // matching the y · 16 offset below.
        chain.sample(c.surfaceToImage, c.lod, 4, 4, out.data(), 16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint16_t *p = out.data() + std::size_t(y) * 16 + std::size_t(x) * 4;
                const float red = c.red(x, y);
                if (red < 0) {
                    // Outside the image all four channels must be written as zero, colour as well
                    // as alpha.
                    EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
                        << c.name << " at " << x << "," << y;
                    continue;
                }
                EXPECT_EQ(FQHalfToFloat(p[0]), red) << c.name << " at " << x << "," << y;
                EXPECT_EQ(FQHalfToFloat(p[1]), 0.25f) << c.name;
                EXPECT_EQ(p[3], kHalfOne) << c.name;
            }
    }
}

} // namespace
} // namespace fq
