/*
 * Checks the palette's slider and checkbox on their own, without a palette or a plug-in. The
 * slider cases put a parameter value in and read back both the whole-number knob position and the
 * value that position stands for, so rounding and clamping each show in the numbers. The rest
 * checks that the controls leave the wheel and the keyboard to what surrounds them.
 */
#include "ofxwindows/FQOFXParamControls.h"

#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace fq;

namespace {

TEST(ParamSlider, KnobPositionsAndValues)
{
    struct Case {
        const char *name;
        OFXSliderRange range;
        bool integer;
        double value;
        int position;
        double shown; // the value the knob then stands for
    };
    // Real ranges are spread over kSteps positions: 1.0 in 0 to 4 is a quarter of the way,
    // position 2500, and 0.12344 in 0 to 1 lands on 1234, which reads back as 0.1234. Integer
    // positions are the values themselves, with halves rounded away from zero.
    const Case cases[] = {
        { "real inside", { 0, 4, 0 }, false, 1.0, 2500, 1.0 },
        { "real below", { 0, 4, 0 }, false, -1.0, 0, 0.0 },
        { "real above", { 0, 4, 0 }, false, 9.0, FQOFXParamSlider::kSteps, 4.0 },
        { "real not a number", { 0, 4, 0 }, false, std::nan(""), 0, 0.0 },
        { "real negative range", { -4, 4, 0 }, false, -2.0, 2500, -2.0 },
        { "real between steps", { 0, 1, 0 }, false, 0.12344, 1234, 0.1234 },
        { "integer half", { 0, 10, 11 }, true, 2.5, 3, 3.0 },
        { "integer negative half", { -10, 10, 21 }, true, -2.5, -3, -3.0 },
        { "integer clamped", { 0, 10, 11 }, true, 50, 10, 10.0 },
        { "integer wide", { -1000000, 1000000, 0 }, true, 123456, 123456, 123456.0 },
    };
    for (const Case &c : cases) {
        FQOFXParamSlider slider(c.range, c.integer);
        slider.setParamValue(c.value);
        EXPECT_EQ(slider.value(), c.position) << c.name;
        EXPECT_NEAR(slider.paramValue(), c.shown, 1e-9) << c.name;
        EXPECT_EQ(slider.position(slider.valueAt(slider.value())), slider.value()) << c.name << ": a round trip keeps the knob";
    }

    FQOFXParamSlider ticks({ 0, 10, 11 }, true);
    EXPECT_EQ(ticks.tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(ticks.tickInterval(), 1);
    EXPECT_EQ(FQOFXParamSlider({ 0, 101, 0 }, true).tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(FQOFXParamSlider({ 0, 1, 0 }, false).maximum(), FQOFXParamSlider::kSteps);
}

TEST(ParamSlider, TheWheelScrollsThePaletteInstead)
{
    QWidget page;
    auto *slider = new FQOFXParamSlider({ 0, 4, 0 }, false, &page);
    slider->setParamValue(1.0);
    // An angle delta of 120 is one notch of a common wheel. Qt offers a wheel event to the parent
    // only if the slider leaves it unaccepted.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(slider->value(), 2500);
}

TEST(ParamCheckbox, ChecksLikeACheckBox)
{
    FQOFXCheckbox box;
    EXPECT_TRUE(box.isCheckable());
    EXPECT_TRUE(box.text().isEmpty());
    EXPECT_EQ(box.focusPolicy(), Qt::NoFocus) << "a palette control never takes the keyboard";
    box.click();
    EXPECT_TRUE(box.isChecked());
    EXPECT_LT(box.sizeHint().width(), 40);
}

} // namespace
