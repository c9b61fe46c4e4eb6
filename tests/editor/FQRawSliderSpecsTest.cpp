// The slider table and its value rules: panel text, accessibility text, pointer mapping.
#include "editor/FQRawSliderSpecs.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(FQRawSliderSpecsTest, TableInValueOrder)
{
    const auto &specs = FQRawSliderSpecs();
    EXPECT_STREQ(specs[0].label, "Exposure");
    EXPECT_EQ(specs[0].decimals, 2);
    EXPECT_STREQ(specs[8].label, "Desat white");
    EXPECT_EQ(specs[8].maximum, 0);
    EXPECT_EQ(specs[11].minimum, 0);
}

TEST(FQRawSliderSpecsTest, PanelValueText)
{
    struct Case {
        int index;
        float value;
        const char *text;
    } cases[] = { { 0, 0.00004f, "0.00" }, { 0, 1.5f, "+1.50" }, { 0, -0.25f, "-0.25" },
        { 3, -12.5f, "-13" }, { 3, 12.5f, "+13" }, { 11, 0, "0" }, { 1, 40, "+40" } };
    for (const Case &c : cases)
        EXPECT_EQ(FQSliderValueText(c.index, c.value), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(FQSliderAccessibleValue(0, 0), QStringLiteral("0.00"));
    EXPECT_EQ(FQSliderAccessibleValue(3, 25), QStringLiteral("25"));
    EXPECT_EQ(FQSliderAccessibleValue(3, -40), QStringLiteral("-40"));
}

TEST(FQRawSliderSpecsTest, PointerToValueSnapsAndRounds)
{
    const FQRect track { 100, 0, 200, 4 };
    EXPECT_FLOAT_EQ(FQSliderValueAtX(0, 50, track), -5);
    EXPECT_FLOAT_EQ(FQSliderValueAtX(0, 250, track), 5);
    // 1 % of the range from neutral snaps; 2 % does not.
    EXPECT_FLOAT_EQ(FQSliderValueAtX(3, 151, track), 0);
    EXPECT_FLOAT_EQ(FQSliderValueAtX(3, 152, track), 4);
    // Exposure rounds to hundredths, contrast to whole numbers.
    EXPECT_FLOAT_EQ(FQSliderValueAtX(0, 155.37, track), 0.54f);
    EXPECT_FLOAT_EQ(FQSliderValueAtX(3, 160.3, track), 21);
    // A track narrower than a point still maps.
    EXPECT_FLOAT_EQ(FQSliderValueAtX(11, 10, FQRect { 10, 0, 10, 4 }), 0);
    EXPECT_FLOAT_EQ(FQSliderValueAtX(12, 10, track), 0);
}

} // namespace
} // namespace fq
