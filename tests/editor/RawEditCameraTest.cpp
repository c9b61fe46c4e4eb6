// The preview's camera: zoom bounds, anchored zoom, the pan clamp, the eased animation on the
// replaceable clock and the scrub zoom.
#include "editor/RawEditCamera.h"

#include "EditorTestSupport.h"

#include "platform/dispatch/Clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fq {
namespace {

struct CameraFixture {
    int renders = 0;
    test::ManualTimers timers;
    RawEditCamera camera { [this] { ++renders; }, {}, timers.factory() };
    // A 1000 × 500 preview showing a 2000 × 1000 image: fit 0.48.
    RawCameraFrame frame { { 0, 0, 1000, 500 }, 2000, 1000 };
};

TEST(RawEditCameraTest, ZoomStaysWithinBoundsAndAtLimitsRendersNothing)
{
    CameraFixture f;
    f.camera.zoom = 16;
    f.camera.zoomBy(2, 500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 16);
    EXPECT_EQ(f.renders, 0);
    f.camera.zoom = 0.5f;
    f.camera.zoomBy(0.5, 500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 0.5f);
    EXPECT_EQ(f.renders, 0);
    f.camera.zoomBy(100, 500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 16);
    // Invalid factors and a camera without an image are refused.
    for (double bad : { 0.0, -1.0, std::nan(""), double(INFINITY), 1e-320 }) {
        f.camera.zoomBy(bad, 0, 0, f.frame);
        EXPECT_FLOAT_EQ(f.camera.zoom, 16) << bad;
    }
    f.camera.zoomBy(0.5, 0, 0, RawCameraFrame { { 0, 0, 1000, 500 }, 0, 0 });
    EXPECT_FLOAT_EQ(f.camera.zoom, 16);
}

TEST(RawEditCameraTest, AnchoredZoomKeepsThePointUnderTheAnchor)
{
    CameraFixture f;
    const double ax = 700, ay = 300;
    const auto imagePoint = [&f](double x, double y) {
        const FQRect r = FQImageRectInPreview(f.frame.preview, 2000, 1000, f.camera.zoom,
            f.camera.panX, f.camera.panY);
        return std::pair((x - r.left) / r.width(), (y - r.top) / r.height());
    };
    const auto before = imagePoint(ax, ay);
    f.camera.zoomBy(3, ax, ay, f.frame);
    const auto after = imagePoint(ax, ay);
    EXPECT_NEAR(before.first, after.first, 1e-5);
    EXPECT_NEAR(before.second, after.second, 1e-5);
    EXPECT_EQ(f.renders, 1);
}

TEST(RawEditCameraTest, PanClampLeavesAQuarter)
{
    CameraFixture f;
    // Fitted: drawn 960 × 480 in 1000 × 500; it may move until a quarter of it is inside.
    f.camera.panBy(5000, -5000, f.frame);
    EXPECT_FLOAT_EQ(f.camera.panX, (960 + 1000) / 2.0f - 960 / 4.0f);
    EXPECT_FLOAT_EQ(f.camera.panY, -((480 + 500) / 2.0f - 480 / 4.0f));
    // Zoomed in: the edge may come a quarter of the preview past its centre.
    f.camera.zoom = 4;
    f.camera.panBy(100000, 0, f.frame);
    EXPECT_FLOAT_EQ(f.camera.panX, (3840 + 1000) / 2.0f - 1000 / 4.0f);
    // Without an image the pan is stored unclamped.
    RawEditCamera bare { [] {}, {}, {} };
    bare.panBy(5000, 0, RawCameraFrame { { 0, 0, 1000, 500 }, 0, 0 });
    EXPECT_FLOAT_EQ(bare.panX, 5000);
}

TEST(RawEditCameraTest, SetZoomAndDoubleClick)
{
    CameraFixture f;
    f.camera.toggleDoubleClickZoom(500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 2);
    f.camera.toggleDoubleClickZoom(500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 1);
    EXPECT_FLOAT_EQ(f.camera.panX, 0);
    f.camera.setZoomAnchored(std::nan(""), 500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 1);
    f.camera.setZoomAnchored(40, 500, 250, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 16);
}

TEST(RawEditCameraTest, AnimationEasesGeometricallyOverTheClock)
{
    ManualClock clock;
    CameraFixture f;
    f.camera.zoom = 8;
    f.camera.animateApplying([&f] { f.camera.fit(); });
    // The change itself is not shown: the animation starts where the user was.
    EXPECT_FLOAT_EQ(f.camera.zoom, 8);
    EXPECT_EQ(f.timers.running(), 1);
    // t = 0.5 of 0.28 s: eased progress 1 − 0.5³ = 0.875.
    clock.advance(std::chrono::milliseconds(140));
    f.timers.tick();
    EXPECT_NEAR(f.camera.zoom, 8 * std::pow(1.0 / 8, 0.875), 1e-4);
    // Where the eased progress is 0.5 the zoom is the geometric midpoint, 2.83.
    const double tHalf = 1 - std::cbrt(0.5);
    f.camera.zoom = 8;
    f.camera.animateTo(1, 0, 0);
    clock.advance(std::chrono::nanoseconds(std::llround(tHalf * 0.28e9)));
    f.timers.tick();
    EXPECT_NEAR(f.camera.zoom, 2.83, 0.005);
    clock.advance(std::chrono::milliseconds(300));
    f.timers.tick();
    EXPECT_FLOAT_EQ(f.camera.zoom, 1);
    EXPECT_EQ(f.timers.running(), 0);
    EXPECT_FALSE(f.camera.animating());
}

TEST(RawEditCameraTest, CancelStopsWhereItIs)
{
    ManualClock clock;
    CameraFixture f;
    f.camera.zoom = 4;
    f.camera.animateTo(1, 0, 0);
    clock.advance(std::chrono::milliseconds(100));
    f.timers.tick();
    const float where = f.camera.zoom;
    f.camera.cancelAnimation();
    clock.advance(std::chrono::milliseconds(300));
    f.timers.tick();
    EXPECT_FLOAT_EQ(f.camera.zoom, where);
}

TEST(RawEditCameraTest, ScrubZoomsByEPerHundredPoints)
{
    CameraFixture f;
    f.camera.beginScrub(500, 250, f.frame);
    f.camera.scrubTo(600, f.frame);
    EXPECT_NEAR(f.camera.zoom, std::exp(1.0), 1e-4);
    f.camera.scrubTo(200, f.frame);
    EXPECT_FLOAT_EQ(f.camera.zoom, 0.5f);
}

} // namespace
} // namespace fq
