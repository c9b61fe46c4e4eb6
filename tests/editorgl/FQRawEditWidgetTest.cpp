// The editor view drawn by its widget: a known raster through the neutral develop, read back from
// the widget's framebuffer, matches the develop program on the CPU; the soft proof and the
// panel show where they should.
#include "EditorTestSupport.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/HalfFloat.h"
#include "editor/FQRawEditWidget.h"
#include "support/MainQueuePump.h"

#include <QtGui/QImage>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace fq {
namespace {

// A widget on the real queues with fake sources: the known raster arrives as the full-size
// decode.
struct WidgetFixture {
    std::shared_ptr<test::FakeSources> sources = std::make_shared<test::FakeSources>();
    std::unique_ptr<FQRawEditWidget> widget;

    explicit WidgetFixture(const FQImage &raster)
    {
        sources->full = RawDecodedRaster { raster, raster->width(), raster->height(), {} };
        FQRawEditView::Options options;
        options.sources = sources;
        widget = std::make_unique<FQRawEditWidget>(
            std::make_unique<FQRawEditView>(QStringLiteral("/photos/known.dng"), std::nullopt, options));
        widget->resize(1000, 700);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        EXPECT_TRUE(test::pumpMainQueueUntil(
            [this] { return widget->view().images().haveFullRes; }, std::chrono::seconds(20)));
    }

    QImage frame()
    {
        widget->update();
        const int before = widget->framesDrawn();
        test::pumpMainQueueUntil([&] { return widget->framesDrawn() > before; });
        return widget->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    }
};

// Four quadrants of known linear colours.
FQImage knownRaster()
{
    auto image = HalfImage::create(400, 300);
    const float colours[4][3] = { { 0.18f, 0.18f, 0.18f }, { 0.6f, 0.2f, 0.1f },
        { 0.05f, 0.3f, 0.5f }, { 0.9f, 0.9f, 0.85f } };
    for (int y = 0; y < 300; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < 400; ++x) {
            const float *c = colours[(y >= 150 ? 2 : 0) + (x >= 200 ? 1 : 0)];
            for (int k = 0; k < 3; ++k)
                row[x * 4 + k] = FQFloatToHalf(c[k]);
            row[x * 4 + 3] = kHalfOne;
        }
    }
    return image;
}

// The CPU develop of one colour with the view's current inputs, as 8-bit values.
std::array<int, 3> cpuDeveloped(FQRawEditView &view, const float *colour)
{
    auto one = HalfImage::create(1, 1);
    for (int k = 0; k < 3; ++k)
        one->mutableRow(0)[k] = FQFloatToHalf(colour[k]);
    one->mutableRow(0)[3] = kHalfOne;
    DevelopedPixels out;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(FQRenderDevelopRaster(one, view.capturedAdjustValues(),
        /*preserveHighlights=*/false, out, w, h));
    std::array<int, 3> rgb {};
    for (int k = 0; k < 3; ++k)
        rgb[std::size_t(k)] = int(std::lround(std::clamp(FQHalfToFloat(out[std::size_t(k)]), 0.0f, 1.0f) * 255));
    return rgb;
}

TEST(FQRawEditWidgetTest, KnownRasterThroughTheNeutralDevelop)
{
    WidgetFixture f(knownRaster());
    FQRawEditView &view = f.widget->view();
    // Highlight preservation reads the regional mask; the comparison leaves it out.
    view.setPreserveHighlights(false);
    const QImage image = f.frame();
    const FQRawLayout layout = view.currentLayout();
    const FQRect r = view.imageRectInPreview(layout.preview, 400, 300);
    const double dpr = f.widget->devicePixelRatioF();
    const float colours[4][3] = { { 0.18f, 0.18f, 0.18f }, { 0.6f, 0.2f, 0.1f },
        { 0.05f, 0.3f, 0.5f }, { 0.9f, 0.9f, 0.85f } };
    for (int q = 0; q < 4; ++q) {
        const double x = r.left + r.width() * (q % 2 ? 0.75 : 0.25);
        const double y = r.top + r.height() * (q / 2 ? 0.75 : 0.25);
        const QColor pixel = image.pixelColor(int(x * dpr), int(y * dpr));
        const std::array<int, 3> expected = cpuDeveloped(view, colours[q]);
        EXPECT_NEAR(pixel.red(), expected[0], 2) << q;
        EXPECT_NEAR(pixel.green(), expected[1], 2) << q;
        EXPECT_NEAR(pixel.blue(), expected[2], 2) << q;
    }
    // Outside the image the preview's background, and the panel's own colour.
    EXPECT_EQ(image.pixelColor(int(2 * dpr), int(2 * dpr)), QColor(18, 18, 18));
    EXPECT_EQ(image.pixelColor(int((layout.panel.left + 4) * dpr), int(200 * dpr)), QColor(28, 28, 28));
}

TEST(FQRawEditWidgetTest, ExposureChangesTheFrame)
{
    WidgetFixture f(knownRaster());
    FQRawEditView &view = f.widget->view();
    view.setPreserveHighlights(false);
    const FQRect r = view.imageRectInPreview(view.currentLayout().preview, 400, 300);
    const double dpr = f.widget->devicePixelRatioF();
    const QPoint grey(int((r.left + r.width() * 0.25) * dpr), int((r.top + r.height() * 0.25) * dpr));
    const int before = f.frame().pixelColor(grey).green();
    view.setAdjustmentValues({ 1.0 });
    const int after = f.frame().pixelColor(grey).green();
    const float grey18[3] = { 0.18f, 0.18f, 0.18f };
    EXPECT_GT(after, before + 20);
    EXPECT_NEAR(after, cpuDeveloped(view, grey18)[1], 2);
}

TEST(FQRawEditWidgetTest, DraftsWhileDraggingThenAFullFrame)
{
    WidgetFixture f(knownRaster());
    FQRawEditView &view = f.widget->view();
    view.setPreserveHighlights(false);
    const FQRawLayout layout = view.currentLayout();
    const FQRect track = layout.sliderTracks[0];
    const double y = layout.sliderRows[0].centerY();
    view.mouseDown({ track.left + track.width() * 0.5, y, 1, 0 });
    view.mouseDragged({ track.left + track.width() * 0.6, y, 1, 0 });
    ASSERT_TRUE(view.isInteracting());
    const FQRect r = view.imageRectInPreview(layout.preview, 400, 300);
    const double dpr = f.widget->devicePixelRatioF();
    const QPoint grey(int((r.left + r.width() * 0.25) * dpr), int((r.top + r.height() * 0.25) * dpr));
    const float grey18[3] = { 0.18f, 0.18f, 0.18f };
    // Flat areas come out the same in a draft.
    EXPECT_NEAR(f.frame().pixelColor(grey).green(), cpuDeveloped(view, grey18)[1], 2);
    const int frames = f.widget->framesDrawn();
    view.mouseUp({ track.left + track.width() * 0.6, y, 1, 0 });
    EXPECT_FALSE(view.isInteracting());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return f.widget->framesDrawn() > frames; }));
    EXPECT_NEAR(f.frame().pixelColor(grey).green(), cpuDeveloped(view, grey18)[1], 2);
}

} // namespace
} // namespace fq
