// The four conversions between the develop settings' flat lists and the models' lists.
#include "palettes/GradingValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fq {
namespace {

// Checks how color wheels and HSL curves are read from flat lists of floats and written back to
// them. The wheel list has a fixed order: four x, four y, four luma, four saturation, then three
// range values, 19 in all. The curve list varies in length: each of six curves is a count followed
// by that many x, y pairs, so one misread count shifts everything after it. Reading must cope with
// lists that are short, long, out of range or not finite, and these two constants supply the
// non-finite values.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ColorWheelsFlatValues, MissingValuesTakeDefaultsAndEveryValueIsClamped)
{
    const FQColorWheelArrays empty = colorWheelsFromFlatValues({});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(empty.x[i], 0);
        EXPECT_EQ(empty.y[i], 0);
        EXPECT_EQ(empty.luma[i], 0);
        EXPECT_EQ(empty.sat[i], 1);
    }
    EXPECT_FLOAT_EQ(float(empty.range[0]), 0.12f);
    EXPECT_FLOAT_EQ(float(empty.range[1]), 0.22f);
    EXPECT_FLOAT_EQ(float(empty.range[2]), 0.22f);

    // Seventeen values end just after range[0] at index 16. The two missing ranges fall back to
    // 0.22 one by one, while the zeros at 12 to 15 count as given: sat is 0 here but 1 for the
    // empty list.
    std::vector<float> seventeen(17, 0.0f);
    seventeen[16] = 0.3f;
    const FQColorWheelArrays short17 = colorWheelsFromFlatValues(seventeen);
    EXPECT_FLOAT_EQ(float(short17.range[0]), 0.3f);
    EXPECT_FLOAT_EQ(float(short17.range[1]), 0.22f);
    EXPECT_FLOAT_EQ(float(short17.range[2]), 0.22f);
    EXPECT_EQ(short17.sat[0], 0) << "a zero saturation present in the list is kept";

    // Indices 1 and 2 are x and clamp to ±1; 8 and 9 are luma, ±2; 12 and 13 are saturation, 0 to
    // 4; 16 and 17 are ranges, 0.05 to 0.45. A non-finite entry takes the neutral value of its
    // slot, not a limit. 42 and 43 lie past index 18 and have no slot.
    std::vector<float> wild = { kNaN, 3, -3, 0.5f, kInf, 0, 0, 0, 5, -5, 1, 1, 7, -1, kNaN, 2, 0.01f, 0.9f, 0.3f,
        42, 43 };
    const FQColorWheelArrays clamped = colorWheelsFromFlatValues(wild);
    EXPECT_EQ(clamped.x[0], 0) << "not a number";
    EXPECT_EQ(clamped.x[1], 1);
    EXPECT_EQ(clamped.x[2], -1);
    EXPECT_EQ(clamped.y[0], 0) << "infinite";
    EXPECT_EQ(clamped.luma[0], 2);
    EXPECT_EQ(clamped.luma[1], -2);
    EXPECT_EQ(clamped.sat[0], 4);
    EXPECT_EQ(clamped.sat[1], 0);
    EXPECT_EQ(clamped.sat[2], 1) << "a non-finite saturation is neutral";
    EXPECT_FLOAT_EQ(float(clamped.range[0]), 0.05f);
    EXPECT_FLOAT_EQ(float(clamped.range[1]), 0.45f);
    EXPECT_FLOAT_EQ(float(clamped.range[2]), 0.3f);
}

TEST(ColorWheelsFlatValues, RoundTripKeepsTheLayout)
{
    FQColorWheelArrays wheels;
    wheels.x = { 0.1, -0.2, 0.3, -0.4 };
    wheels.y = { 0.5, 0.25, -0.5, 0 };
    wheels.luma = { 0, 0, 0, 1.5 };
    wheels.sat = { 1, 2, 0.5, 3 };
    wheels.range = { 0.1, 0.2, 0.4 };
    const std::vector<float> flat = colorWheelsToFlatValues(wheels);
    ASSERT_EQ(flat.size(), 19u);
    // The first 16 slots are 4 × group + wheel, so flat[6] is y[2] and flat[11] is luma[3]. Fixed
    // indices catch a swapped order that the round trip below would miss if both directions shared
    // it.
    EXPECT_FLOAT_EQ(flat[1], -0.2f);
    EXPECT_FLOAT_EQ(flat[6], -0.5f);
    EXPECT_FLOAT_EQ(flat[11], 1.5f);
    EXPECT_FLOAT_EQ(flat[15], 3);
    EXPECT_FLOAT_EQ(flat[18], 0.4f);
    const FQColorWheelArrays back = colorWheelsFromFlatValues(flat);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(float(back.x[i]), float(wheels.x[i]));
        EXPECT_FLOAT_EQ(float(back.sat[i]), float(wheels.sat[i]));
    }
    EXPECT_FLOAT_EQ(float(back.range[2]), 0.4f);
}

TEST(HSLCurvesFlatValues, CountsAreRoundedAndBoundedByThePairsLeft)
{
    struct Case {
        const char *name;
        std::vector<float> flat;
        std::vector<std::size_t> counts; // per curve
    };
    // Converting a float this large to an integer type is undefined, so the count has to be
    // bounded before any conversion.
    const float huge = 3e38f;
    // A count is rounded, then cut to the whole pairs left. In the huge case three values remain,
    // which is one pair; the spare 0.3 becomes the next count and rounds to 0.
    const Case cases[] = {
        { "six zeros", { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 } },
        { "a count of two with one pair", { 2, 0.1f, 0.2f }, { 1, 0, 0, 0, 0, 0 } },
        { "2.5 wants three (halves away from zero)", { 2.5f, 0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0 },
            { 3, 0, 0, 0, 0, 0 } },
        { "a negative count reads none; the next value is the next count", { -3, 1, 0.5f, 0.5f },
            { 0, 1, 0, 0, 0, 0 } },
        { "a non-finite count is an empty curve", { kNaN, 1, 0.5f, 0.5f }, { 0, 1, 0, 0, 0, 0 } },
        { "an infinite count is empty too", { kInf, 1, 0.2f, 0.3f }, { 0, 1, 0, 0, 0, 0 } },
        { "a count too large for any integer reads what is left", { huge, 0.1f, 0.2f, 0.3f },
            { 1, 0, 0, 0, 0, 0 } },
        { "values after the sixth curve are ignored", { 0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 1, 0.2f, 0.2f },
            { 0, 0, 0, 0, 0, 1 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FQHSLCurves curves = hslCurvesFromFlatValues(c.flat);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_EQ(curves[k].size(), c.counts[k]) << "curve " << k;
    }
}

TEST(HSLCurvesFlatValues, CoordinatesAreClampedAndRoundTripsKeepPoints)
{
    // Three pairs: (-0.5, 2) clamps to (0, 1), and (NaN, infinity) also gives (0, 1). Infinity
    // ends at the upper limit here, unlike in the wheel list, where it becomes 0.
    const FQHSLCurves clamped = hslCurvesFromFlatValues({ 3, -0.5f, 2, kNaN, kInf, 0.25f, 0.75f });
    ASSERT_EQ(clamped[0].size(), 3u);
    EXPECT_EQ(clamped[0][0], (FQHSLCurvePoint { 0, 1 }));
    EXPECT_EQ(clamped[0][1], (FQHSLCurvePoint { 0, 1 }));
    EXPECT_EQ(clamped[0][2], (FQHSLCurvePoint { 0.25, 0.75 }));

    FQHSLCurves curves;
    curves[0] = { { 0.9, 0.1 }, { 0.1, 0.9 } }; // stored order, not sorted
    curves[3] = { { 0.5, 0.5 } };
    curves[5] = { { 0.3, 0.6 }, { 0.6, 0.3 }, { 1, 1 } };
    const std::vector<float> flat = hslCurvesToFlatValues(curves);
    // Six counts plus two floats for each of the 2 + 1 + 3 points, 18 values.
    EXPECT_EQ(flat.size(), 6u + 2 * 6u);
    const FQHSLCurves back = hslCurvesFromFlatValues(flat);
    for (std::size_t k = 0; k < 6; ++k) {
        ASSERT_EQ(back[k].size(), curves[k].size());
        for (std::size_t i = 0; i < curves[k].size(); ++i) {
            EXPECT_FLOAT_EQ(float(back[k][i].x), float(curves[k][i].x));
            EXPECT_FLOAT_EQ(float(back[k][i].y), float(curves[k][i].y));
        }
    }
    EXPECT_EQ(hslCurvesToFlatValues(FQHSLCurves {}), std::vector<float>(6, 0.0f));
}

} // namespace
} // namespace fq
