// The editor view drawn by its widget: a known raster through the neutral develop, read back from
// the widget's framebuffer, matches the develop program on the CPU; the soft proof and the
// panel show where they should; on the software renderer the preview develops on the CPU path,
// and its frames equal the GL program's.
#include "EditorTestSupport.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/HalfFloat.h"
#include "editor/FQRawEditWidget.h"
#include "editor/RawPreviewRenderer.h"
#include "support/IccTestProfiles.h"
#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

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
            [this] { return widget->view().images().haveFullRes; }));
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

// Smooth ramps with a fine checker over its right half, larger than the preview, so the GL program
// reads it between two mip levels and the sampling shows in the frame.
FQImage detailedRaster()
{
    const int w = 1500, h = 1000;
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < w; ++x) {
            const bool dark = x >= w / 2 && ((x / 2 + y / 2) % 2 == 0);
            const float rgb[3] = { 0.9f * float(x) / w, 0.05f + 0.8f * float(y) / h,
                dark ? 0.04f : 0.6f };
            for (int k = 0; k < 3; ++k)
                row[x * 4 + k] = FQFloatToHalf(rgb[k]);
            row[x * 4 + 3] = kHalfOne;
        }
    }
    return image;
}

// Display P3's primaries with sRGB's white point and a gamma of 2.2: a proof a little wider than
// sRGB, which moves colours without multiplying small differences near black many times over.
QByteArray displayP3Profile()
{
    const cmsCIExyY d65 = { 0.3127, 0.3290, 1.0 };
    const cmsCIExyYTRIPLE p3 = { { 0.680, 0.320, 1.0 }, { 0.265, 0.690, 1.0 }, { 0.150, 0.060, 1.0 } };
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = { gamma, gamma, gamma };
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsFreeToneCurve(gamma);
    return test::iccBytes(profile);
}

// The largest difference of any channel inside the rectangle, in 8-bit steps.
int largestDifference(const QImage &a, const QImage &b, const QRect &rect)
{
    int worst = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
        }
    return worst;
}

TEST(FQRawEditWidgetTest, SoftwareRendererChoosesTheCPUPath)
{
    struct Case {
        const char *renderer;
        RawPreviewDevelopPath path;
    };
    const Case cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", RawPreviewDevelopPath::CPUBands },
        { "softpipe", RawPreviewDevelopPath::CPUBands },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RawPreviewDevelopPath::GLProgram },
        { "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", RawPreviewDevelopPath::GLProgram },
        { "", RawPreviewDevelopPath::GLProgram },
    };
    for (const Case &c : cases)
        EXPECT_EQ(RawPreviewRenderer::developPathFor(c.renderer), c.path) << c.renderer;
    // Xvfb's GL is Mesa's software renderer.
    WidgetFixture f(knownRaster());
    f.frame();
    EXPECT_EQ(f.widget->previewDevelopPath(), RawPreviewDevelopPath::CPUBands);
}

// The CPU path's frames against the GL program's, with the develop tests' stages on (grain aside,
// which the two executions draw differently): a settled frame, a draft while a slider is held and
// a soft proof.
TEST(FQRawEditWidgetTest, CPUPathFramesEqualTheGLProgram)
{
    QTemporaryDir dir;
    const QString icc = dir.filePath(QStringLiteral("p3.icc"));
    {
        QFile file(icc);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(displayP3Profile());
    }
    WidgetFixture f(detailedRaster());
    FQRawEditView &view = f.widget->view();
    view.setAdjustmentValues({ 0.7, 30, -20, 35, 25, -15, 20, 30, -40, 25, 30, 0 });
    const float curve[] = { 0, 0.05f, 0.3f, 0.25f, 0.7f, 0.8f, 1, 0.97f };
    view.setToneCurvePoints(curve, 4);
    view.setColorWheelsValues({ 0.2, -0.1, 0.1, 0.05, -0.2, 0.1, 0.3, 0, 0.1, 0, -0.1, 0.05, 1.2,
        1, 0.9, 1.1, 0.15, 0.22, 0.25 });
    view.setHSLCurvePoints({ 3, 0, 0.5, 0.33, 0.6, 0.66, 0.45, 2, 0.2, 0.7, 0.8, 0.4 });
    view.setPreserveHighlights(true);
    view.setPrintSimulation(true);
    view.setColorProfileNames({ QStringLiteral("sRGB (default)"), QStringLiteral("P3") },
        { QString(), icc });

    const FQRawLayout layout = view.currentLayout();
    const FQRect r = view.imageRectInPreview(layout.preview, 1500, 1000).intersected(layout.preview);
    const double dpr = f.widget->devicePixelRatioF();
    // One device pixel in from the image's edges, where the frame's border meets it.
    const QRect inside(int(std::ceil(r.left * dpr)) + 1, int(std::ceil(r.top * dpr)) + 1,
        int(std::floor(r.width() * dpr)) - 3, int(std::floor(r.height() * dpr)) - 3);
    ASSERT_GT(inside.width(), 100);
    const FQRect track = layout.sliderTracks[0];
    const double sliderY = layout.sliderRows[0].centerY();

    // llvmpipe stores half floats rounded toward zero, in its mip levels and its targets, so the
    // GL program's frames run up to a few half steps darker than the CPU path's (which rounds to
    // nearest, as exports do): within the develop tests' tolerance, a step or two of 8 bits. The
    // proof's lattice multiplies that near black, where the profile's curve is steep.
    struct Case {
        const char *name;
        std::function<void()> before, after;
        bool draft, proof;
        int tolerance; // 8-bit steps
    };
    const Case cases[] = {
        { "settled frame", [] {}, [] {}, false, false, 2 },
        { "draft while a slider is held",
            [&] { view.mouseDown({ track.left + track.width() * 0.55, sliderY, 1, 0 }); },
            [&] { view.mouseUp({ track.left + track.width() * 0.55, sliderY, 1, 0 }); }, true,
            false, 2 },
        { "soft proof", [&] { view.selectProfileIndex(1); }, [&] { view.selectProfileIndex(0); },
            false, true, 4 },
    };
    for (const Case &c : cases) {
        c.before();
        const FQRawEditState &state = view.refreshEditState();
        ASSERT_EQ(state.interacting, c.draft) << c.name;
        ASSERT_EQ(state.profileActive, c.proof) << c.name;
        f.widget->setPreviewDevelopPathForTesting(RawPreviewDevelopPath::CPUBands);
        const QImage cpu = f.frame();
        f.widget->setPreviewDevelopPathForTesting(RawPreviewDevelopPath::GLProgram);
        const QImage gl = f.frame();
        c.after();
        EXPECT_LE(largestDifference(cpu, gl, inside), c.tolerance) << c.name;
        // The frame shows the develop, not the background.
        EXPECT_NE(cpu.pixelColor(inside.center()), QColor(8, 8, 8)) << c.name;
    }
}

} // namespace
} // namespace fq
