// The HSL-curves palette's content: the curve field's mouse rules, the numeric fields, the
// swatches and the buttons, with an owner watching the gestures.
#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/HSLCurveTexts.h"
#include "palettes/ZUNOHSLCurveBody.h"
#include "palettes/ZUNOHSLCurveField.h"
#include "palettes/ZUNOHSLCurvesPaletteView.h"
#include "palettes/ZUNOHSLCurvesVM.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <gtest/gtest.h>

#include <string>

namespace fq {
namespace {

// Runs the HSL-curves palette against a real model and checks that mouse, text fields, swatches
// and buttons lead to the right points and gestures. SetUp binds an owner that logs begin, live
// and commit as b, l and c, then shows the view and handles pending events before it reads the
// field's size. That order matters because the tests compute pointer positions from the laid-out
// width and height. Calls go from the widgets into the model and from there to the log, while the
// view reads its texts and button states back from the model. The log keeps growing, so a test
// that prepares points through the model clears it before comparing.
class HSLCurvesPaletteViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.bind([this] { events += 'b'; }, [this](const std::vector<float> &) { events += 'l'; },
            [this] { events += 'c'; });
        view.resize(460, 260);
        view.show();
        QCoreApplication::processEvents();
        body = view.body();
        w = body->width();
        h = body->height();
    }

    // A curve point's place in the field.
    QPointF at(double x, double y) const { return { x * w, (1 - y) * h }; }

    // The view refers to the model, so the model is declared first: it is built before the view
    // and destroyed after it.
    ZUNOHSLCurvesVM model;
    ZUNOHSLCurvesPaletteView view { model };
    ZUNOHSLCurveBody *body = nullptr;
    double w = 0, h = 0;
    std::string events;
};

TEST_F(HSLCurvesPaletteViewTest, TheFieldIsAsWideAsThePaletteAllows)
{
    // The fixture's 460-point palette leaves 444 points for the field. Pointer offsets in the
    // tests below are worked out from 444 × 170 and have to change with it.
    EXPECT_EQ(w, 444);
    EXPECT_EQ(h, 170);
    EXPECT_GE(view.height(), 250);
}

TEST_F(HSLCurvesPaletteViewTest, AClickOnEmptySpaceAddsAndSelectsAPoint)
{
    // 111 / 444 gives x = 0.25, and 1 - 42.5 / 170 gives y = 0.75. Pressing already adds the point
    // and opens the gesture; releasing only commits it.
    body->mouseDown(QPointF(111, 42.5));
    ASSERT_EQ(model.currentCurve().size(), 1u);
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, 0.25);
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].y, 0.75) << "y measured from the bottom";
    EXPECT_EQ(model.selected(), 0);
    EXPECT_EQ(events, "bl");
    body->mouseUp(QPointF(111, 42.5));
    EXPECT_EQ(events, "blc");
}

TEST_F(HSLCurvesPaletteViewTest, NearPointsAreSelectedAndDragsHaveADeadZone)
{
    model.addPoint(0.5, 0.5);
    // Adding through the model leaves a gesture open. It is closed and the log cleared so that
    // only the mouse's own calls are compared.
    model.closeGesture();
    events.clear();
    const QPointF point = at(0.5, 0.5);
    // An offset of (7, 7) is about 9.9 points from the curve point, inside the 12-point reach.
    body->mouseDown(point + QPointF(7, 7));
    EXPECT_EQ(model.currentCurve().size(), 1u) << "within 12 points: selected, not added";
    EXPECT_EQ(model.selected(), 0);
    // The dead zone is measured from the press, not from the curve point: this is 5 points from
    // the press, and the next drag, at 10, engages.
    body->mouseDrag(point + QPointF(12, 7));
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, 0.5) << "inside the 8-point dead zone";
    EXPECT_EQ(events, "") << "nothing reaches the owner before the drag engages";
    body->mouseDrag(point + QPointF(7, 17));
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, 0.5) << "it engages where the pointer is, without a jump";
    // Movement counts from where the drag engaged, (7, 17). The pointer has since gone 44.4 right
    // and 17 up, a tenth of the field each way, so the point goes from 0.5 to 0.6 on both axes.
    body->mouseDrag(point + QPointF(7 + 44.4, 17 - 17));
    EXPECT_NEAR(model.currentCurve()[0].x, 0.6, 1e-9);
    EXPECT_NEAR(model.currentCurve()[0].y, 0.6, 1e-9);
    body->mouseUp(QPointF());
    EXPECT_EQ(events, "bllc");
}

TEST_F(HSLCurvesPaletteViewTest, DraggingFarOutsideDeletesThePoint)
{
    body->mouseDown(at(0.5, 0.5));
    // The drag has to leave the dead zone first; only then does going 29 points past the right
    // edge delete the point.
    body->mouseDrag(at(0.5, 0.5) + QPointF(20, 0));
    body->mouseDrag(QPointF(w + 29, 80));
    EXPECT_TRUE(model.currentCurve().empty());
    EXPECT_FALSE(body->isDragging());
    // The button is still down, so later moves keep arriving after the delete. They must neither
    // add a point nor start a new drag.
    body->mouseDrag(QPointF(100, 80));
    EXPECT_TRUE(model.currentCurve().empty()) << "moving back does not restore it";
    EXPECT_TRUE(model.gestureOpen()) << "until the mouse-up";
    body->mouseUp(QPointF(100, 80));
    EXPECT_FALSE(model.gestureOpen());
}

TEST_F(HSLCurvesPaletteViewTest, DoubleAndRightClicks)
{
    // A double click on empty space: the first click adds, the second removes.
    body->mouseDown(at(0.3, 0.3));
    body->mouseUp(at(0.3, 0.3));
    body->doubleClick(at(0.3, 0.3));
    EXPECT_TRUE(model.currentCurve().empty());

    model.addPoint(0.7, 0.9);
    model.closeGesture();
    body->rightClick(at(0.1, 0.1));
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].y, 0.9) << "right click on empty space: nothing";
    // The pointer is about 4.2 points off and still hits. A right click puts the output back to
    // neutral 0.5, keeps x, selects the point and closes its own gesture.
    body->rightClick(at(0.7, 0.9) + QPointF(3, 3));
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].y, 0.5);
    EXPECT_EQ(model.selected(), 0);
    EXPECT_FALSE(model.gestureOpen());
}

TEST_F(HSLCurvesPaletteViewTest, TheFieldsShowAndTakeDegreesAndFactors)
{
    EXPECT_FALSE(view.inputField()->isEnabled());
    EXPECT_FALSE(view.outputField()->isEnabled());
    EXPECT_FALSE(view.deleteButton()->isEnabled());

    model.setSelected(model.addPoint(0.25, 0.75));
    model.closeGesture();
    // x = 0.25 of a full turn is 90 degrees. The output counts from neutral 0.5, and 0.75 shows as
    // 45.
    EXPECT_EQ(view.inputField()->text(), QStringLiteral("90.00"));
    EXPECT_EQ(view.outputField()->text(), QStringLiteral("45.00"));
    EXPECT_TRUE(view.deleteButton()->isEnabled());

    struct Case {
        const char *typed;
        double x;
    };
    // Degrees wrap: -90 becomes 270 / 360 = 0.75, and 450 becomes 90, so 0.25. The entries after
    // that are refused and keep the 0.25 left by 450, so the order of the cases matters. A leading
    // space is refused too; an accepted 10 would give about 0.028.
    for (const Case &c : { Case { "-90", 0.75 }, Case { "450", 0.25 }, Case { "1e9x", 0.25 }, Case { " 10", 0.25 },
             Case { "inf", 0.25 }, Case { "nan", 0.25 } }) {
        SCOPED_TRACE(c.typed);
        hsl_curve_texts::commitInput(model, QString::fromLatin1(c.typed));
        EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, c.x);
    }

    model.setMode(ZUNOHSLCurveMode::hueVsSat);
    model.setSelected(model.addPoint(0.4, 0.5));
    // In this mode the output is a factor of twice y, so 1.5 is stored as 0.75. A typed 3 would be
    // 1.5 and is clamped to 1, shown as 2.00.
    hsl_curve_texts::commitOutput(model, QStringLiteral("1,5"));
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].y, 0.75) << "a comma is a decimal point";
    hsl_curve_texts::commitOutput(model, QStringLiteral("3"));
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].y, 1) << "clamped";
    EXPECT_EQ(view.outputField()->text(), QStringLiteral("2.00"));
    EXPECT_EQ(view.inputField()->text(), QStringLiteral("144.00"));

    // Typing and Return go through the field; a failed parse keeps the typed text.
    events.clear();
    view.inputField()->setText(QStringLiteral("hello"));
    QTest::keyClick(view.inputField(), Qt::Key_Return);
    EXPECT_EQ(view.inputField()->text(), QStringLiteral("hello"));
    EXPECT_EQ(events, "");
    view.inputField()->setText(QStringLiteral("180"));
    QTest::keyClick(view.inputField(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, 0.5);
    EXPECT_EQ(events, "blc");
}

TEST_F(HSLCurvesPaletteViewTest, SwatchesByModeAddNeutralPoints)
{
    EXPECT_EQ(view.swatches().size(), 6u);
    // The six swatches are evenly spaced hues, so number 4 lands at 4 / 6. One click adds, selects
    // and commits.
    QTest::mouseClick(view.swatches()[4], Qt::LeftButton);
    ASSERT_EQ(model.currentCurve().size(), 1u);
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, 2.0 / 3);
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].y, 0.5);
    EXPECT_EQ(model.selected(), 0);
    EXPECT_EQ(events, "blc");

    QTest::mouseClick(view.modeButton(3), Qt::LeftButton);
    EXPECT_EQ(model.mode(), ZUNOHSLCurveMode::lumVsSat);
    ASSERT_EQ(view.swatches().size(), 2u);
    EXPECT_EQ(view.swatches()[0]->toolTip(), QStringLiteral("Add a point at black"));
    QTest::mouseClick(view.swatches()[1], Qt::LeftButton);
    // The last swatch stops short of the right edge, at 0.98 instead of 1.
    EXPECT_DOUBLE_EQ(model.currentCurve()[0].x, 0.98);
    // The mode is changed through the model here, not by a button; swatches and title have to
    // follow all the same.
    model.setMode(ZUNOHSLCurveMode::satVsLum);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.swatches().empty());
    EXPECT_EQ(view.title()->text(), QStringLiteral("Curves - Sat Vs Lum"));
    EXPECT_EQ(view.modeButton(5)->objectName(), QStringLiteral("zuno.hslcurves.mode.5"));
}

TEST_F(HSLCurvesPaletteViewTest, ResetButtons)
{
    EXPECT_FALSE(view.resetAllButton()->isEnabled()) << "all curves empty";
    model.addPoint(0.2, 0.5002);
    model.closeGesture();
    EXPECT_FALSE(view.resetAllButton()->isEnabled()) << "within 0.0005 of neutral";
    model.setMode(ZUNOHSLCurveMode::satVsSat);
    model.addPoint(0.2, 0.7);
    model.closeGesture();
    EXPECT_TRUE(view.resetAllButton()->isEnabled());
    EXPECT_EQ(view.resetCurveButton()->toolTip(), QStringLiteral("Reset the Sat Vs Sat curve"));
    QTest::mouseClick(view.resetCurveButton(), Qt::LeftButton);
    EXPECT_TRUE(model.currentCurve().empty());
    // This curve still holds its point at 0.5002. Being so close to neutral, it does not enable
    // the reset-all button, yet resetting everything below removes it as well.
    EXPECT_EQ(model.curves()[0].size(), 1u) << "only the current mode's curve";
    EXPECT_FALSE(view.resetAllButton()->isEnabled());
    model.addPoint(0.6, 0.1);
    model.closeGesture();
    QTest::mouseClick(view.resetAllButton(), Qt::LeftButton);
    EXPECT_TRUE(model.curves()[0].empty());
    EXPECT_TRUE(model.currentCurve().empty());
    EXPECT_FALSE(view.targetLabel()->isVisible()) << "only an adjustment target shows its label";
}

TEST_F(HSLCurvesPaletteViewTest, TheFieldShowsTheImageTheRendererDraws)
{
    model.addPoint(0.5, 0.9);
    const QImage image = body->renderedImage();
    EXPECT_FALSE(image.isNull());
    // The image is in device pixels: the field's 444 points times the screen's pixel ratio,
    // rounded up.
    EXPECT_EQ(image.width(), int(std::ceil(444 * image.devicePixelRatio())));
}

} // namespace
} // namespace fq
