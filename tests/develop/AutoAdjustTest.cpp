// Automatic develop values measured on a developed proxy.
#include "develop/core/AutoAdjust.h"
#include "develop/core/HalfFloat.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Grey rises pixel by pixel in reading order from 0 to just under 0.6: at 64 × 48 the last pixel
// holds 0.6 · 3071 / 3072, about 0.5998. Nothing is white, so a measured upper bound must come out
// below 1.
FQImage rampImage(int w, int h)
{
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            const float v = 0.6f * float(x + y * w) / float(w * h);
            p[0] = p[1] = p[2] = FQFloatToHalf(v);
            p[3] = kHalfOne;
        }
    return image;
}

FQImage flatImage(float v)
{
    auto image = HalfImage::create(32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            p[0] = p[1] = p[2] = FQFloatToHalf(v);
            p[3] = kHalfOne;
        }
    return image;
}

// The bounds are measured only while they stand at exactly 0 and 1; any other pair comes back as
// it was given.
TEST(AutoAdjust, PrintBoundsOnlyWhenUntouched)
{
    FQAdjustValues values;
    values.printSim = true;
    const FQAdjustValues measured = FQResolveAutoAdjust(rampImage(64, 48), values, false);
    EXPECT_GT(measured.printL0, 0.0f);
    EXPECT_LT(measured.printL1, 1.0f);
    EXPECT_GT(measured.printL1, measured.printL0 + 0.001f);

    // Each pair moves just one bound. That is enough to keep both, the one still at its default
    // included.
    for (const auto &[l0, l1] : { std::pair(0.0f, 0.999f), std::pair(0.01f, 1.0f) }) {
        values.printL0 = l0;
        values.printL1 = l1;
        const FQAdjustValues kept = FQResolveAutoAdjust(rampImage(64, 48), values, false);
        EXPECT_EQ(kept.printL0, l0);
        EXPECT_EQ(kept.printL1, l1);
    }
    // A flat picture has no range: the bounds stay at 0 and 1.
    float L0 = 5, L1 = 5;
    // Both start at 5, outside the range, so the 0 and 1 below prove that the outputs are written
    // even when the call returns false.
    EXPECT_FALSE(FQPrintSimulationLevels(flatImage(0.3f), FQAdjustValues(), false, L0, L1));
    EXPECT_EQ(L0, 0.0f);
    EXPECT_EQ(L1, 1.0f);
}

TEST(AutoAdjust, DesatWhiteAnchor)
{
    FQAdjustValues values;
    values.adjust[8] = -0.0005f;
    EXPECT_EQ(FQResolveAutoAdjust(rampImage(64, 48), values, false).desatWhiteMax, 1.0f)
        << "above -0.001";
    values.adjust[8] = -5;
    values.desatWhiteMax = 0.4f;
    EXPECT_EQ(FQResolveAutoAdjust(rampImage(64, 48), values, false).desatWhiteMax, 0.4f)
        << "already measured";
    // An anchor of 1 counts as not yet measured, so with adjust[8] at -5 it is now taken from the
    // ramp, near its top of 0.6.
    values.desatWhiteMax = 1;
    const float anchor = FQResolveAutoAdjust(rampImage(64, 48), values, false).desatWhiteMax;
    EXPECT_GT(anchor, 0.4f);
    EXPECT_LT(anchor, 0.7f);
    EXPECT_LE(anchor, 1.0f);

    float black = 0;
    // An all-black picture still succeeds, but its anchor stops at 0.02 instead of falling to 0.
    EXPECT_TRUE(FQDesatWhiteMax(flatImage(0), values, false, black));
    EXPECT_EQ(black, 0.02f);
}

// A 64 × 48 proxy (n = 3072, developed as is) of grey with `blacks` black pixels and `whites`
// linear-white pixels: the counts put the ranks 30, 3040 and 3055 on one side or the other.
FQImage greyWithExtremes(int blacks, int whites)
{
    auto image = HalfImage::create(64, 48);
    for (int i = 0; i < 64 * 48; ++i) {
        const float v = i < blacks ? 0.0f : (i >= 64 * 48 - whites ? 1.0f : 0.18f);
        uint16_t *p = image->mutableRow(i / 64) + std::size_t(i % 64) * 4;
        p[0] = p[1] = p[2] = FQFloatToHalf(v);
        p[3] = kHalfOne;
    }
    return image;
}

TEST(AutoAdjust, MeasurementsTakeTheirRanks)
{
    struct Case {
        int blacks, whites;
        bool l0IsBlack, l1IsWhite;
    };
    // In ascending order 31 blacks fill ranks 0 to 30 and so reach rank 30, while 30 end at 29.
    // The last 32 whites start at 3072 - 32 = 3040 and reach that rank; 31 start one too late, at
    // 3041.
    for (const Case c : { Case { 31, 32, true, true }, Case { 30, 32, false, true },
             Case { 31, 31, true, false } }) {
        float L0 = -1, L1 = -1;
        ASSERT_TRUE(FQPrintSimulationLevels(
            greyWithExtremes(c.blacks, c.whites), FQAdjustValues(), false, L0, L1));
        EXPECT_EQ(L0 == 0.0f, c.l0IsBlack) << c.blacks << " blacks: L0 " << L0;
        EXPECT_EQ(L1 > 0.9f, c.l1IsWhite) << c.whites << " whites: L1 " << L1;
        if (!c.l1IsWhite) {
            EXPECT_NEAR(L1, 0.495f, 0.01f) << "L* of linear 0.18";
        }
    }
    // The anchor's rank is 3055: 17 whites start at 3072 - 17 = 3055 and set it, 16 start at 3056
    // and leave it on the grey.
    for (const auto &[whites, isWhite] : { std::pair(16, false), std::pair(17, true) }) {
        float anchor = 0;
        ASSERT_TRUE(FQDesatWhiteMax(greyWithExtremes(0, whites), FQAdjustValues(), false, anchor));
        EXPECT_NEAR(anchor, isWhite ? 0.96f : 0.18f, 0.02f) << whites << " whites";
    }
}

TEST(AutoAdjust, Histogram)
{
    std::array<float, 64> bins {};
    // A value far above the range lands in the last bin instead of being dropped. Bins hold shares
    // of the pixels, so all 768 in one bin make 1.
    ASSERT_TRUE(FQDevelopedLumaHistogram(flatImage(5.0f), FQAdjustValues(), false, bins));
    EXPECT_EQ(bins[63], 1.0f);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(bins[i], 0.0f);
    EXPECT_FALSE(FQDevelopedLumaHistogram(nullptr, FQAdjustValues(), false, bins));
}

} // namespace
} // namespace fq
