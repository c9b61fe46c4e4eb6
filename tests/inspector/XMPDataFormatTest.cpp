/*
 * Checks the texts the inspector derives from a sidecar's develop settings. Each test fills a
 * CameraRawSettings by hand and passes it to developRows, lookChips or versionFooter. Develop rows
 * carry a label, a value text and an optional bar; settings without a visible effect give no row.
 * Star texts and line counts are checked on plain values.
 */
#include "inspector/XMPDataFormat.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace xmpDataFormat;

// Builds the rows anew on each call, so a test can change a setting and ask again. Tests must know
// that the row exists before they dereference the result.
std::optional<XMPDevelopRow> row(const CameraRawSettings &settings, const QString &label)
{
    for (const XMPDevelopRow &r : developRows(settings))
        if (r.label == label)
            return r;
    return std::nullopt;
}

TEST(XMPDataFormatTest, DevelopRows)
{
    CameraRawSettings s;
    s.exposure2012 = 0.5;
    s.contrast2012 = 33.3;
    s.temperature = 0;
    s.tint = -12;
    s.fqStraighten = 1.5;
    ASSERT_TRUE(row(s, "Exposure"));
    EXPECT_EQ(row(s, "Exposure")->value, "+0.50 EV");
    // A bar of 0.1 for 0.5 EV fits a full length of 5 EV; the temperature bar below, -0.66 for
    // -66, fits one of 100.
    EXPECT_DOUBLE_EQ(*row(s, "Exposure")->bar, 0.1);
    EXPECT_EQ(row(s, "Contrast")->value, "+33");
    // Kelvin is shown as kelvin only for a kelvin value; a relative value in the temperature field
    // (an older sidecar) is shown as relative, even at 0.
    EXPECT_EQ(row(s, "Temperature")->value, "+0");
    s.temperature = -66;
    EXPECT_EQ(row(s, "Temperature")->value, "-66");
    EXPECT_DOUBLE_EQ(*row(s, "Temperature")->bar, -0.66);
    s.temperature = 5500;
    EXPECT_EQ(row(s, "Temperature")->value, "5500 K");
    // A kelvin value has no neutral middle to measure from here, so the row comes without a bar.
    EXPECT_FALSE(row(s, "Temperature")->bar);
    EXPECT_EQ(row(s, "Tint")->value, "-12");
    EXPECT_FALSE(row(s, "Temperature shift"));
    // The sliders beside a raw's own white balance are the shift from it.
    s.incrementalTemperature = 25;
    s.incrementalTint = -4;
    EXPECT_EQ(row(s, "Temperature shift")->value, "+25");
    EXPECT_DOUBLE_EQ(*row(s, "Temperature shift")->bar, 0.25);
    EXPECT_EQ(row(s, "Tint shift")->value, "-4");
    EXPECT_EQ(row(s, "Temperature")->value, "5500 K");
    // Alone they are the white balance of a rendered file.
    CameraRawSettings rendered;
    rendered.incrementalTemperature = -66;
    EXPECT_EQ(row(rendered, "Temperature")->value, "-66");
    EXPECT_FALSE(row(rendered, "Temperature")->value.contains(QLatin1Char('K')));
    EXPECT_EQ(row(s, "Straighten")->value, "+1.50°");

    CameraRawSettings zero;
    zero.exposure2012 = 0.0;
    zero.exposure = 1.0;
    // 0.005 is too small a straighten angle to give a row.
    zero.fqStraighten = 0.005;
    EXPECT_FALSE(row(zero, "Exposure")) << "a zero exposure2012 hides the old exposure";
    EXPECT_FALSE(row(zero, "Straighten"));
    EXPECT_TRUE(developRows(zero).isEmpty());

    CameraRawSettings crop;
    crop.hasCrop = true;
    crop.cropTop = 0.1;
    crop.cropLeft = 0.1;
    crop.cropBottom = 0.9;
    crop.cropRight = 0.9;
    // The sides are 0.9 - 0.1 = 0.8 each, and 0.8 × 0.8 = 0.64 of the frame.
    EXPECT_EQ(row(crop, "Crop")->value, "64% of frame");
    // With one edge missing there is no area to compute, so the row goes even though hasCrop is
    // still set.
    crop.cropRight.reset();
    EXPECT_FALSE(row(crop, "Crop"));
}

TEST(XMPDataFormatTest, LookChips)
{
    CameraRawSettings s;
    s.fqCurve = QStringLiteral("0,0;0.5,0.6;1,1");
    s.lutPath = QStringLiteral("/luts/Film.cube");
    s.lutEnabled = false;
    s.ofxPlugin = QStringLiteral("com.maker.Grain");
    s.fqHSLCurves = QStringLiteral("x");
    const QList<XMPLookChip> chips = lookChips(s);
    ASSERT_EQ(chips.size(), 4);
    EXPECT_EQ(chips[0].value, "3 points");
    EXPECT_EQ(chips[1].value, "Film");
    // A disabled LUT keeps its chip and is only marked as off.
    EXPECT_FALSE(chips[1].on);
    EXPECT_EQ(chips[2].value, "Grain");
    EXPECT_EQ(chips[3].label, "HSL");
    // The flat form without semicolons is read too: six numbers make three pairs.
    s.fqCurve = QStringLiteral("0,0,0.5,0.6,1,1");
    EXPECT_EQ(lookChips(s)[0].value, "3 points");
}

TEST(XMPDataFormatTest, StarsLinesAndFooter)
{
    EXPECT_EQ(starsText(3), "★★★☆☆");
    EXPECT_EQ(starsText(9), "★★★★★") << "a rating above five is clamped";
    EXPECT_EQ(starsText(-1), "☆☆☆☆☆");
    // The empty text after the final newline counts as a line.
    EXPECT_EQ(lineCount("a\nb\n"), 3);
    CameraRawSettings s;
    EXPECT_FALSE(versionFooter(s));
    s.processVersion = QStringLiteral("11.0");
    EXPECT_EQ(versionFooter(s), "Develop settings version — · process 11.0");
}

} // namespace
} // namespace fq
