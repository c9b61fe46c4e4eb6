// One colour wheel: puck drags and nudges, the arcs, double-click resets, and the face as drawn
// at 1× and 2×.
#include "PaletteTestSupport.h"

#include "palettes/ZUNOColorWheelFace.h"
#include "palettes/ZUNOPaletteDragSurface.h"

#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace fq {
namespace {

using Arc = ZUNOColorWheelFace::Arc;

// Drives one colour wheel's face and reads the outcome back from the model. Begin, drag and end
// calls on the face change a wheel or a tonal range in the shared ZUNOColorWheelsVM, which reports
// through three bound callbacks: gesture begun, values pushed, gesture committed. SetUp counts
// only the pushes, and the gesture test binds counters for the other two. Commits wait for a
// delay, so the tests move a manual clock instead of sleeping. The last tests go through real
// mouse events and painted pixels.
class ColorWheelFaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.bind([] {}, [this](const std::vector<float> &) { ++pushes; }, [] {});
    }

    const ZUNOColorWheelsVM::Wheel &wheel(int index) const { return model.wheels()[std::size_t(index)]; }

    // One whole arc gesture. A positive dy is an upward drag; it is subtracted because Qt's y
    // grows downwards.
    void dragArc(ZUNOColorWheelFace &face, Arc arc, double dy)
    {
        face.beginArcDrag(arc, QPointF(10, 70));
        face.dragArc(arc, QPointF(10, 70 - dy));
        face.endArcDrag();
    }

    // Declared before the model, so it is built first and destroyed last.
    ManualClock clock;
    ZUNOColorWheelsVM model;
    int pushes = 0;
};

TEST_F(ColorWheelFaceTest, ThePuckFollowsTheMouseByItsTravelOver44)
{
    ZUNOColorWheelFace face(model, 1);
    face.beginPuckDrag(QPointF(30, 30));
    EXPECT_EQ(wheel(1).x, 0) << "the puck does not jump to the click";
    EXPECT_EQ(pushes, 0);
    // 22 points right and 11 up: 22 / 44 = 0.5 and 11 / 44 = 0.25.
    face.dragPuck(QPointF(30 + 22, 30 - 11));
    EXPECT_DOUBLE_EQ(wheel(1).x, 0.5);
    EXPECT_DOUBLE_EQ(wheel(1).y, 0.25) << "up is positive";
    EXPECT_EQ(pushes, 1);
    // Counted from the press, the travel is 440 both ways, or 10 and -10, far outside the wheel.
    // Scaled back to length 1 that is 0.7071 each, rounded to 0.707.
    face.dragPuck(QPointF(30 + 440, 30 + 440));
    EXPECT_DOUBLE_EQ(wheel(1).x, 0.707) << "back on the rim in the drag's direction, in thousandths";
    EXPECT_DOUBLE_EQ(wheel(1).y, -0.707);
    face.endPuckDrag();
    face.dragPuck(QPointF(0, 0));
    EXPECT_DOUBLE_EQ(wheel(1).x, 0.707) << "no drag without a mouse-down";
    face.centrePuck();
    EXPECT_EQ(wheel(1).x, 0);
    EXPECT_EQ(wheel(1).y, 0);
}

// A drag that rests longer than the commit delay is still one gesture: one begin, one commit
// the delay after the release.
TEST_F(ColorWheelFaceTest, OneDragIsOneGestureHoweverLongThePointerRests)
{
    using namespace std::chrono_literals;
    int begins = 0;
    int commits = 0;
    // Takes the place of the callbacks bound in SetUp, so pushes no longer counts here.
    model.bind([&] { ++begins; }, [](const std::vector<float> &) {}, [&] { ++commits; });
    ZUNOColorWheelFace face(model, 1);
    // The empty optional stands for the puck, so both kinds of drag go through the same steps.
    for (const std::optional<Arc> arc : { std::optional<Arc>(), std::optional<Arc>(Arc::right) }) {
        begins = commits = 0;
        if (arc)
            face.beginArcDrag(*arc, QPointF(10, 70));
        else
            face.beginPuckDrag(QPointF(30, 30));
        for (int step = 1; step <= 3; ++step) {
            if (arc)
                face.dragArc(*arc, QPointF(10, 70 - 10 * step));
            else
                face.dragPuck(QPointF(30 + 5 * step, 30));
            // Twice the 300 ms that is enough for a commit at the end of this test, so a delay
            // running during the drag would show up as an early commit.
            test::advance(clock, 600ms);
        }
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(commits, 0) << "the gesture stays open while the button is down";
        if (arc)
            face.endArcDrag();
        else
            face.endPuckDrag();
        EXPECT_EQ(commits, 0);
        test::advance(clock, 600ms);
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(commits, 1);
    }
    // A nudge with no drag still closes on its own after the delay.
    face.keyNudge(1, 0, false);
    // The second commit: the counters were last reset before the arc's turn, which left one.
    test::advance(clock, 300ms);
    EXPECT_EQ(commits, 2);
}

TEST_F(ColorWheelFaceTest, ArrowsNudgeThePuckOnlyWhileEnabled)
{
    ZUNOColorWheelFace face(model, 0);
    face.keyNudge(0, 1, false);
    // One step is one point of travel: 1 / 44 = 0.0227, rounded to 0.023. With the last argument
    // true it is ten, 10 / 44 = 0.227.
    EXPECT_DOUBLE_EQ(wheel(0).y, 0.023);
    face.centrePuck();
    face.keyNudge(0, 1, true);
    EXPECT_DOUBLE_EQ(wheel(0).y, 0.227);
    face.keyNudge(-1, 0, false);
    EXPECT_DOUBLE_EQ(wheel(0).x, -0.023);
    face.setEnabled(false);
    // Enabled, this would have moved x by 0.227; it has to stay at -0.023.
    face.keyNudge(1, 0, true);
    EXPECT_DOUBLE_EQ(wheel(0).x, -0.023);
}

TEST_F(ColorWheelFaceTest, TheRightArcSetsSaturation)
{
    ZUNOColorWheelFace face(model, 2);
    // 24 points make one unit. From 1, 96 points up would give 1 + 4 = 5, which is held at the
    // maximum of 4.
    dragArc(face, Arc::right, 96);
    EXPECT_EQ(wheel(2).sat, 4);
    face.resetArc(Arc::right);
    EXPECT_EQ(wheel(2).sat, 1);
    dragArc(face, Arc::right, -24);
    EXPECT_EQ(wheel(2).sat, 0);
    // Starts from the 0 left by the drag before: 9 / 24 = 0.375, rounded to 0.38.
    dragArc(face, Arc::right, 9);
    EXPECT_DOUBLE_EQ(wheel(2).sat, 0.38) << "hundredths";
}

TEST_F(ColorWheelFaceTest, TheLeftArcSetsTheZonesAndTheGlobalMaster)
{
    ZUNOColorWheelFace global(model, 3);
    // On the global wheel the left arc sets luma, also at 24 points a unit: 48 / 24 = 2.
    dragArc(global, Arc::left, 48);
    EXPECT_EQ(wheel(3).luma, 2);
    EXPECT_EQ(wheel_face::tonalPosition(3, model.wheels(), model.range()), 1) << "the marker at the top";
    global.resetArc(Arc::left);
    EXPECT_EQ(wheel(3).luma, 0);

    ZUNOColorWheelFace dark(model, 0);
    // On the other wheels the left arc sets a range. Both long drags overshoot and stop at the
    // limits, 0.45 and 0.05.
    dragArc(dark, Arc::left, 96);
    EXPECT_DOUBLE_EQ(model.range()[0], 0.45);
    dragArc(dark, Arc::left, -400);
    EXPECT_DOUBLE_EQ(model.range()[0], 0.05);
    dark.resetArc(Arc::left);
    EXPECT_DOUBLE_EQ(model.range()[0], 0.12);

    ZUNOColorWheelFace mid(model, 1);
    const auto bandBefore = wheel_face::tonalBand(1, model.range());
    dragArc(mid, Arc::left, 30);
    EXPECT_NE(model.range()[1], 0.22);
    EXPECT_GE(model.range()[1], 0.05);
    EXPECT_LE(model.range()[1], 0.45);
    EXPECT_EQ(wheel_face::tonalBand(1, model.range()), bandBefore) << "the Mid band follows ranges 0 and 2";

    // Widest outer ranges: the Mid band then starts at 0.9 and ends at 0.1, upside down. The
    // difference of the two arc positions is negative, and max() turns it into a height of 0.
    model.setRange({ 0.45, 0.22, 0.45 });
    const auto band = wheel_face::tonalBand(1, model.range());
    EXPECT_DOUBLE_EQ(band->first, 0.9);
    EXPECT_DOUBLE_EQ(band->second, 0.1);
    EXPECT_EQ(std::max(wheel_face::arcY(band->first) - wheel_face::arcY(band->second), 0.0), 0)
        << "zero height";
}

TEST_F(ColorWheelFaceTest, PuckHueAndDisabledChroma)
{
    EXPECT_EQ(wheel_face::puckHue(0, 1), 0);
    // Hue is a fraction of a turn from the top, where red is 0; right is 0.75, which puts cyan,
    // 0.5, at the bottom.
    EXPECT_DOUBLE_EQ(wheel_face::puckHue(1, 0), 0.75);
    // By direction alone this would be 0.625, but so close to the centre the direction is ignored.
    EXPECT_EQ(wheel_face::puckHue(0.03, -0.03), 0) << "near the centre: red";

    // With no callbacks bound the saturation arc is disabled, and a click on it must leave the
    // wheel at 1.
    model.bind(nullptr, nullptr, nullptr);
    ZUNOColorWheelFace face(model, 0);
    EXPECT_FALSE(face.arcSurface(Arc::right)->isSurfaceEnabled());
    face.show();
    QTest::mouseClick(face.arcSurface(Arc::right), Qt::LeftButton, {}, QPoint(12, 60));
    EXPECT_EQ(wheel(0).sat, 1);
}

TEST_F(ColorWheelFaceTest, SurfacesReachTheEdits)
{
    ZUNOColorWheelFace face(model, 1);
    face.show();
    ZUNOPaletteDragSurface *puck = face.puckSurface();
    QTest::mousePress(puck, Qt::LeftButton, {}, QPoint(52, 52));
    // Qt reports no button for a move event. The travel from 52 to 74 is 22 points, hence 0.5.
    test::sendMouse(puck, QEvent::MouseMove, QPointF(74, 52), Qt::NoButton);
    QTest::mouseRelease(puck, Qt::LeftButton, {}, QPoint(74, 52));
    EXPECT_DOUBLE_EQ(wheel(1).x, 0.5);
    EXPECT_EQ(model.activeWheel(), 1);
    test::doubleClick(puck, QPoint(10, 10));
    EXPECT_EQ(wheel(1).x, 0) << "a double click centres the puck";
    EXPECT_EQ(face.arcSurface(Arc::left)->toolTip(),
        QStringLiteral("Tonal range this wheel works on — drag up/down widens/narrows; double-click resets"));
}

TEST_F(ColorWheelFaceTest, DrawnAtOneAndTwoTimes)
{
    // Half a radius to the right, 0.5 × 44 = 22 points, puts the puck at x = 80 + 22 = 102 in the
    // picture.
    ZUNOColorWheelsVM::Wheel puck = wheel(1);
    puck.x = 0.5;
    model.setWheel(1, puck);
    ZUNOColorWheelFace face(model, 1);
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        QImage image = test::blankImage(160, 140, scale, QColor(30, 30, 32));
        {
            // The block ends the painter before the image is read.
            QPainter painter(&image);
            face.paintFace(painter);
        }
        // 40 points from the centre at (80, 70), inside the radius of 44, where the colour is
        // strong enough to compare channels.
        const QRgb up = test::pixelAt(image, 80, 70 - 40);
        EXPECT_GT(qRed(up), qGreen(up) + 25) << "red straight up";
        const QRgb down = test::pixelAt(image, 80, 70 + 40);
        EXPECT_GT(qBlue(down), qRed(down) + 25) << "cyan straight down";
        EXPECT_GT(qGreen(down), qRed(down) + 25);
        // The puck's white ring, 5.5 points right of its centre at (102, 70).
        const QRgb ring = test::pixelAt(image, 102 + 5.5, 70);
        EXPECT_GT(qGray(ring), 170);
        // The left bar's gradient: lighter at the top than at the bottom (Mid: 0.62 to 0.22).
        EXPECT_GT(qGray(test::pixelAt(image, 10, 12)), qGray(test::pixelAt(image, 10, 128)) + 50);
        // The right bar, bound: the hue of the puck (x right: hue 0.75, violet).
        const QRgb saturation = test::pixelAt(image, 146, 12);
        EXPECT_GT(qBlue(saturation), qGreen(saturation) + 40);
    }
}

} // namespace
} // namespace fq
