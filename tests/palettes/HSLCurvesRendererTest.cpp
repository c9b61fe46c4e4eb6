// The HSL curve field as drawn: sizes, the background strips, histograms, curve, points and the
// border, probed at 1× and 2×.
#include "PaletteTestSupport.h"

#include "palettes/ZUNOHSLCurvesRenderer.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

QImage render(int mode, const std::vector<std::uint32_t> &histogram,
    const std::optional<std::vector<std::uint32_t>> &after, const std::vector<double> &samples,
    const std::vector<double> &xs, const std::vector<double> &ys, int selected, double scale)
{
    const std::optional<QImage> image
        = ZUNOHSLCurvesRenderer::curve(mode, histogram, after, samples, xs, ys, selected, QSizeF(256, 100), scale);
    EXPECT_TRUE(image);
    return image ? *image : QImage();
}

QRgb opaque(const QImage &image, double x, double y)
{
    return test::pixelAt(image, x, y);
}

TEST(HSLCurvesRenderer, SizesAndScales)
{
    const auto tiny = ZUNOHSLCurvesRenderer::curve(0, {}, std::nullopt, {}, {}, {}, -1, QSizeF(0.4, 0.4), 2);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->size(), QSize(2, 2));
    const auto defaultScale = ZUNOHSLCurvesRenderer::curve(0, {}, std::nullopt, {}, {}, {}, -1, QSizeF(10, 5), 0);
    EXPECT_EQ(defaultScale->size(), QSize(20, 10)) << "a scale of 0 counts as 2";
    EXPECT_EQ(defaultScale->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(defaultScale->devicePixelRatio(), 2);
    EXPECT_FALSE(ZUNOHSLCurvesRenderer::curve(0, {}, std::nullopt, {}, {}, {}, -1, QSizeF(1e6, 10), 2))
        << "a field too large to draw";
    EXPECT_EQ(ZUNOHSLCurvesRenderer::curve(0, {}, std::nullopt, {}, {}, {}, -1, QSizeF(3.3, 3), 1.5)->size(),
        QSize(5, 5));
}

TEST(HSLCurvesRenderer, BackgroundStrips)
{
    const QImage hue = ZUNOHSLCurvesRenderer::backgroundStrip(0);
    EXPECT_EQ(hue.size(), QSize(256, 64));
    // HSL (0, 0.7, 0.46): red at both edges of the top row.
    for (int x : { 0, 255 }) {
        const QRgb edge = hue.pixel(x, 0);
        EXPECT_EQ(qRed(edge), 199);
        EXPECT_EQ(qGreen(edge), 35);
        EXPECT_EQ(qBlue(edge), 35);
    }
    const QImage grey = ZUNOHSLCurvesRenderer::backgroundStrip(4);
    EXPECT_EQ(grey.pixel(0, 0), qRgb(8, 8, 8));
    EXPECT_EQ(grey.pixel(255, 0), qRgb(217, 217, 217));
    EXPECT_EQ(grey.pixel(255, 63), qRgb(169, 169, 169)) << "darker towards the bottom";
}

TEST(HSLCurvesRenderer, CurvePointsAndBorderAtOneAndTwoTimes)
{
    std::vector<double> samples(256);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3;
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        const QImage image = render(4, {}, std::nullopt, samples, { 0.25, 0.75, 2.0 }, { 0.8, 0.8 }, 1, scale);
        // The curve: a bright line at y = 0.7 × 100.
        EXPECT_GT(qGray(opaque(image, 140, 70)), 200);
        EXPECT_LT(qGray(opaque(image, 140, 60)), 150);
        // Point 0 dark, point 1 selected and white; the third x has no y and is not drawn.
        EXPECT_TRUE(test::near(opaque(image, 64, 20), qRgb(40, 40, 43), 12));
        EXPECT_GT(qGray(opaque(image, 192, 20)), 240);
        // The border, one point wide at the edge, lighter than the strip inside it.
        EXPECT_GT(qGray(opaque(image, 140, 0.5)), qGray(opaque(image, 140, 3.5)) + 10);
    }
}

TEST(HSLCurvesRenderer, HistogramsNeedTwoBinsAndAPeak)
{
    const std::vector<double> flat(256, 0.5);
    std::vector<std::uint32_t> ramp(300);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::uint32_t(i);
    const QImage none = render(4, { 0, 0, 0 }, std::vector<std::uint32_t> { 0, 0 }, flat, {}, {}, -1, 1);
    const QImage single = render(4, { 9 }, std::nullopt, flat, {}, {}, -1, 1);
    const QImage drawn = render(4, ramp, std::nullopt, flat, {}, {}, -1, 1);
    // Near the right edge the first 256 bins of the ramp reach 90 % of the height.
    const QRgb filled = opaque(drawn, 250, 90);
    EXPECT_GT(qGray(filled), qGray(opaque(none, 250, 90)));
    EXPECT_EQ(opaque(none, 250, 90), opaque(single, 250, 90));

    const QImage withAfter
        = render(4, ramp, std::vector<std::uint32_t>(256, 200), flat, {}, {}, -1, 1);
    // The after histogram is a line at the height of its count.
    const double lineY = 100 - 0.9 * 100 * 200.0 / 255.0;
    EXPECT_GT(qGray(opaque(withAfter, 44, lineY)), qGray(opaque(drawn, 44, lineY)) + 60);
}

TEST(HSLCurvesRenderer, PointsOutsideTheFieldSitOnItsEdge)
{
    const QImage image = render(0, {}, std::nullopt, {}, { -3.0 }, { 5.0 }, 0, 2);
    EXPECT_GT(qGray(opaque(image, 1.5, 1.5)), 200) << "clamped to the top-left corner";
    // Fewer than two samples: a flat middle line.
    EXPECT_GT(qGray(opaque(image, 140, 50)), 200);
}

} // namespace
} // namespace fq
