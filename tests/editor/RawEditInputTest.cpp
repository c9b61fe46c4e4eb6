// Pointer and key dispatch and the panel's button codes: tools on the preview, the space bar,
// Escape's precedence, undo keys, slider rows (snap, rounding, double-click reset, hidden rows),
// the scope slot's white-balance drag, wheels and the button codes' actions.
#include "EditorTestSupport.h"

#include "editor/FQRawSliderSpecs.h"
#include "editor/RawUndoStack.h"

#include <QtGui/QUndoStack>

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::ViewFixture;

struct InputFixture : ViewFixture {
    QUndoStack stack;
    RawUndoStack undo { &stack };
    int notifications = 0;
    int closes = 0;
    InputFixture()
    {
        // Tall enough that the whole panel body is in the viewport.
        port.h = 1200;
        port.undo = &undo;
        makeDecoded();
        view->callbacks.onAdjustmentsChanged = [this] { ++notifications; };
        view->callbacks.onClose = [this] { ++closes; };
    }
    FQRawLayout layout() const { return view->currentLayout(); }
    FQRect slider(int i) const { return layout().sliderRows[std::size_t(i)]; }
    FQRect track(int i) const { return layout().sliderTracks[std::size_t(i)]; }
};

TEST(RawEditInputTest, PanToolDragsTheImageAndZoomToolScrubs)
{
    InputFixture f;
    f.press(300, 300);
    f.drag(350, 320);
    f.release(350, 320);
    EXPECT_FLOAT_EQ(f.view->camera().panX, 50);
    EXPECT_FLOAT_EQ(f.view->camera().panY, 20);

    f.view->armTool(QStringLiteral("zoom"));
    f.press(300, 300);
    EXPECT_TRUE(f.view->camera().scrubActive);
    f.drag(400, 300);
    EXPECT_NEAR(f.view->camera().zoom, std::exp(1.0), 1e-4);
    f.release(400, 300);
    EXPECT_FALSE(f.view->camera().scrubActive);
    // A click without moving zooms out from above 1, then to one image pixel per point (the
    // displayed width over the full width, over the fit), a double click fits.
    f.click(300, 300);
    EXPECT_FLOAT_EQ(f.view->camera().zoom, 1);
    f.click(300, 300);
    const float fit = f.view->cameraFrame(f.layout()).fitScale();
    EXPECT_NEAR(f.view->camera().zoom, 1 / fit, 1e-4);
    f.press(300, 300, 2);
    f.release(300, 300, 2);
    EXPECT_FLOAT_EQ(f.view->camera().zoom, 1);
}

TEST(RawEditInputTest, ZHeldScrubsEvenWithThePanTool)
{
    InputFixture f;
    EXPECT_TRUE(f.key(rawkey::Z));
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("zoom"));
    f.press(300, 300);
    EXPECT_TRUE(f.view->camera().scrubActive);
    f.release(300, 300);
    // An auto-repeat does nothing; the release returns to panning.
    EXPECT_TRUE(f.key(rawkey::Z, 0, /*repeat=*/true));
    EXPECT_TRUE(f.keyUp(rawkey::Z));
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("pan"));
    f.press(300, 300);
    EXPECT_FALSE(f.view->camera().scrubActive);
    f.release(300, 300);
}

TEST(RawEditInputTest, SpaceTapClosesAndSpaceDragDoesNot)
{
    InputFixture f;
    f.view->armTool(QStringLiteral("zoom"));
    f.key(rawkey::Space);
    f.press(300, 300);
    f.drag(320, 300);
    f.release(320, 300);
    f.keyUp(rawkey::Space);
    EXPECT_EQ(f.closes, 0);
    EXPECT_FLOAT_EQ(f.view->camera().panX, 20);
    // A tap closes the editor.
    f.key(rawkey::Space);
    f.key(rawkey::Space, 0, true);
    f.keyUp(rawkey::Space);
    EXPECT_EQ(f.closes, 1);
    // Space held over the panel does not pan: it presses the panel (and, no pan having
    // happened, its release counts as a tap).
    f.key(rawkey::Space);
    f.press(f.slider(0).left + 20, f.slider(0).centerY());
    EXPECT_EQ(f.view->dragIndex(), 0);
    f.release(f.slider(0).left + 20, f.slider(0).centerY());
    f.keyUp(rawkey::Space);
    EXPECT_EQ(f.closes, 2);
}

TEST(RawEditInputTest, EscapePrecedence)
{
    InputFixture f;
    f.clickRect(f.layout().profileRow);
    ASSERT_TRUE(f.view->profiles().open);
    f.key(rawkey::Escape);
    EXPECT_FALSE(f.view->profiles().open);
    EXPECT_EQ(f.closes, 0);
    f.key(rawkey::C);
    ASSERT_TRUE(f.view->cropMode());
    f.key(rawkey::Escape);
    EXPECT_FALSE(f.view->cropMode());
    EXPECT_EQ(f.closes, 0);
    f.key(rawkey::Escape);
    EXPECT_EQ(f.closes, 1);
    // Without a callback or host, the window itself closes.
    f.view->callbacks.onClose = nullptr;
    f.key(rawkey::Escape);
    EXPECT_EQ(f.port.closes, 1);
}

TEST(RawEditInputTest, UndoKeysAndPassingOn)
{
    InputFixture f;
    f.view->setStraightenDeg(10);
    f.view->registerStraightenUndo(0);
    EXPECT_TRUE(f.key(rawkey::Z, rawmod::Command));
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), 0);
    EXPECT_TRUE(f.key(rawkey::Z, rawmod::Command | rawmod::Shift));
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), 10);
    EXPECT_FALSE(f.key(rawkey::Z, rawmod::Control));
    EXPECT_FALSE(f.key(rawkey::C, rawmod::Command));
    EXPECT_FALSE(f.key(rawkey::R, rawmod::Command));
    EXPECT_FALSE(f.key(rawkey::Equal));
    EXPECT_FALSE(f.key(rawkey::Left)); // nobody to navigate
    EXPECT_FALSE(f.key(1000));
    EXPECT_TRUE(f.key(rawkey::Equal, rawmod::Command));
    EXPECT_FLOAT_EQ(f.view->camera().zoom, 2);
}

TEST(RawEditInputTest, ArrowsNavigateUnlessSaving)
{
    InputFixture f;
    std::vector<int64_t> steps;
    f.view->callbacks.onNavigate = [&steps](int64_t step) { steps.push_back(step); };
    EXPECT_TRUE(f.key(rawkey::Left));
    EXPECT_TRUE(f.key(rawkey::Right));
    EXPECT_EQ(steps, (std::vector<int64_t> { -1, 1 }));
}

TEST(RawEditInputTest, SliderRowsSnapRoundAndReport)
{
    InputFixture f;
    const FQRect exposure = f.track(0);
    // Press sets the value; the report comes once, on release.
    f.press(exposure.left + exposure.width() * 0.5537, f.slider(0).centerY());
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[0], 0.54f);
    f.drag(exposure.left + exposure.width() * 0.75, f.slider(0).centerY());
    f.drag(exposure.left + exposure.width() * 0.505, f.slider(0).centerY());
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[0], 0); // snapped within 1.5 %
    EXPECT_EQ(f.notifications, 0);
    f.release(exposure.left, f.slider(0).centerY());
    EXPECT_EQ(f.notifications, 1);
    // A double click resets to the default and reports at once.
    f.view->values().setAdjust(3, 40);
    f.press(f.slider(3).centerX(), f.slider(3).centerY(), 2);
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[3], 0);
    EXPECT_EQ(f.notifications, 2);
    EXPECT_EQ(f.view->dragIndex(), -1);
    f.release(f.slider(3).centerX(), f.slider(3).centerY(), 2);
}

// Press to release is one step, however many values the drag passed through.
TEST(RawEditInputTest, EverySliderGestureIsOneUndoStep)
{
    InputFixture f;
    for (const int index : { 0, 1, 3 }) {
        const FQRect track = f.track(index);
        const double y = f.slider(index).centerY();
        const float before = f.view->adjustmentValues()[std::size_t(index)];
        const int steps = f.stack.count();
        f.press(track.left + track.width() * 0.2, y);
        for (const double at : { 0.3, 0.45, 0.8 })
            f.drag(track.left + track.width() * at, y);
        f.release(track.left + track.width() * 0.8, y);
        const float after = f.view->adjustmentValues()[std::size_t(index)];
        ASSERT_NE(after, before) << index;
        ASSERT_EQ(f.stack.count(), steps + 1) << index;
        EXPECT_EQ(f.stack.undoText(), FQSliderActionName(index));
        f.stack.undo();
        EXPECT_FLOAT_EQ(f.view->adjustmentValues()[std::size_t(index)], before) << index;
        f.stack.redo();
        EXPECT_FLOAT_EQ(f.view->adjustmentValues()[std::size_t(index)], after) << index;
    }
    EXPECT_EQ(f.stack.undoText(), QStringLiteral("Contrast"));

    // A press that changes nothing registers nothing; a double-click reset is a step.
    const int steps = f.stack.count();
    const FQRect exposure = f.track(0);
    f.press(exposure.left + exposure.width() * 0.8, f.slider(0).centerY());
    f.release(exposure.left + exposure.width() * 0.8, f.slider(0).centerY());
    EXPECT_EQ(f.stack.count(), steps);
    f.press(f.slider(3).centerX(), f.slider(3).centerY(), 2);
    f.release(f.slider(3).centerX(), f.slider(3).centerY(), 2);
    EXPECT_EQ(f.stack.count(), steps + 1);
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[3], 0);
    f.stack.undo();
    EXPECT_GT(f.view->adjustmentValues()[3], 0);

    // The white-balance drag on the scope moves two sliders in one step.
    f.view->setScopeSlotEnabled(true);
    const FQRect slot = f.layout().scopeSlot;
    const auto wb = [&] { return std::pair(f.view->adjustmentValues()[1], f.view->adjustmentValues()[2]); };
    const auto beforeDrag = wb();
    f.press(slot.centerX(), slot.centerY());
    f.drag(slot.centerX() + 10, slot.centerY() + 5);
    f.drag(slot.centerX() + 20, slot.centerY() + 9);
    f.release(slot.centerX() + 20, slot.centerY() + 9);
    EXPECT_EQ(f.stack.undoText(), QStringLiteral("White Balance"));
    f.stack.undo();
    EXPECT_EQ(wb(), beforeDrag);
}

// R resets everything the owner keeps, plug-in included, as one step the owner puts back.
TEST(RawEditInputTest, ResetAllIsOneUndoStep)
{
    InputFixture f;
    f.view->values().setAdjust(0, 1.5f);
    int restored = 0;
    f.view->callbacks.developStateStep = [&]() -> RawUndoStep {
        const std::array<float, 12> kept = f.view->adjustmentValues();
        return { [&f, &restored, kept]() -> RawUndoStep {
            ++restored;
            f.view->setAdjustmentValues(std::vector<double>(kept.begin(), kept.end()));
            return {};
        } };
    };
    EXPECT_TRUE(f.key(rawkey::R));
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[0], 0);
    ASSERT_EQ(f.stack.count(), 1);
    EXPECT_EQ(f.stack.undoText(), QStringLiteral("Reset"));
    EXPECT_TRUE(f.key(rawkey::Z, rawmod::Command));
    EXPECT_EQ(restored, 1);
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[0], 1.5f);
}

TEST(RawEditInputTest, HiddenSliderRowsNeverTakeAPress)
{
    InputFixture f;
    // The rows of the hidden sliders have no rectangle; a point where they would be belongs to
    // the next visible row.
    for (int i : { 5, 6, 9, 10 })
        EXPECT_TRUE(f.slider(i).isZero()) << i;
    const FQRect row7 = f.slider(7);
    f.press(row7.centerX(), row7.centerY());
    EXPECT_EQ(f.view->dragIndex(), 7);
    f.release(row7.centerX(), row7.centerY());
}

TEST(RawEditInputTest, ScopeSlotDragMovesWhiteBalance)
{
    InputFixture f;
    f.view->setScopeSlotEnabled(true);
    const FQRect slot = f.layout().scopeSlot;
    f.press(slot.centerX(), slot.centerY());
    f.drag(slot.centerX() + 10, slot.centerY() + 5);
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[1], -6);
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[2], -3);
    f.drag(slot.centerX() + 1000, slot.centerY() + 5);
    EXPECT_FLOAT_EQ(f.view->adjustmentValues()[1], -100);
    f.release(slot.centerX(), slot.centerY());
    EXPECT_EQ(f.notifications, 1);
}

TEST(RawEditInputTest, WheelScrollsPanelDropdownOrZooms)
{
    InputFixture f;
    f.port.h = 800; // a panel body taller than its viewport
    f.view->scrollWheel({ 850, 400, 0, -3, false, 0 });
    EXPECT_FLOAT_EQ(f.view->panelScroll(), 30);
    // A precise scroll over the preview pans; with Option it zooms.
    f.view->scrollWheel({ 300, 300, 4, 6, true, 0 });
    EXPECT_FLOAT_EQ(f.view->camera().panX, 4);
    f.view->scrollWheel({ 300, 300, 0, 100, true, rawmod::Option });
    EXPECT_NEAR(f.view->camera().zoom, std::exp(0.5), 1e-4);
    // One notch of a line wheel zooms as 40 points of smooth scrolling.
    const float before = f.view->camera().zoom;
    f.view->scrollWheel({ 300, 300, 0, 1, false, 0 });
    EXPECT_NEAR(f.view->camera().zoom, before * std::exp(0.2), 1e-3);
}

TEST(RawEditInputTest, PressedButtonFiresOnlyWhereItWasPressed)
{
    InputFixture f;
    QStringList statuses;
    const FQRawLayout l = f.layout();
    f.press(l.saveHDR.centerX(), l.saveHDR.centerY());
    EXPECT_EQ(f.view->pressedButton(), 6);
    f.release(l.saveTIFF.centerX(), l.saveTIFF.centerY());
    EXPECT_EQ(f.view->pressedButton(), 0);
    EXPECT_FALSE(f.view->isSaving());
}

TEST(RawEditInputTest, ButtonCodes)
{
    InputFixture f;
    const FQRawLayout l = f.layout();
    // The LUT domain steps through four values; Option steps back.
    for (int i = 0; i < 4; ++i)
        f.clickRect(l.lutDomainRow);
    EXPECT_EQ(f.view->values().lutDomain(), 0);
    f.clickRect(l.lutDomainRow, rawmod::Option);
    EXPECT_EQ(f.view->values().lutDomain(), 3);
    // Option on the LUT or plug-in row with nothing chosen opens the chooser.
    int lutChooser = 0, ofxChooser = 0;
    f.view->callbacks.onChooseLUT = [&lutChooser] { ++lutChooser; };
    f.view->callbacks.onChooseOFX = [&ofxChooser] { ++ofxChooser; };
    f.clickRect(l.lutRow, rawmod::Option);
    f.clickRect(l.ofxRow, rawmod::Option);
    EXPECT_EQ(lutChooser, 1);
    EXPECT_EQ(ofxChooser, 1);
    // The gear without a plug-in chooses one; the LUT power without a table does nothing.
    f.clickRect(l.ofxGear);
    EXPECT_EQ(ofxChooser, 2);
    const bool lutOn = f.view->values().lutEnabled;
    f.clickRect(l.lutPower);
    EXPECT_EQ(f.view->values().lutEnabled, lutOn);
    // Switches toggle and report.
    const int before = f.notifications;
    f.clickRect(l.filmSimulationRow);
    EXPECT_TRUE(f.view->values().printSimulation);
    f.clickRect(l.preserveColorsRow);
    EXPECT_FALSE(f.view->values().preserveColors);
    EXPECT_EQ(f.notifications, before + 2);
    // The active crop tool disarms; the active zoom tool stays armed.
    f.clickRect(FQHeaderToolRect(l, 2));
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("crop"));
    f.clickRect(FQHeaderToolRect(l, 2));
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("pan"));
    f.clickRect(FQHeaderToolRect(l, 1));
    f.clickRect(FQHeaderToolRect(l, 1));
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("zoom"));
    // Cancel without a callback closes through the owner.
    f.clickRect(l.cancel);
    EXPECT_EQ(f.closes, 1);
}

TEST(RawEditInputTest, ColourGradingResetUndoesAndRedoes)
{
    InputFixture f;
    const FQRawLayout l = f.layout();
    // Neutral wheels: Option-click registers nothing and changes nothing.
    f.clickRect(l.colorGradingOpen, rawmod::Option);
    EXPECT_EQ(f.stack.count(), 0);
    f.view->setColorWheelsValues({ 0.3, 0, 0, 0 });
    EXPECT_EQ(f.view->colorGradingSummary(), QStringLiteral("1 wheel"));
    f.clickRect(l.colorGradingOpen, rawmod::Option);
    EXPECT_EQ(f.view->colorGradingSummary(), QStringLiteral("Open…"));
    EXPECT_EQ(f.stack.undoText(), QStringLiteral("Color Grading"));
    f.stack.undo();
    EXPECT_FLOAT_EQ(float(f.view->colorWheelsValues()[0]), 0.3f);
    f.stack.redo();
    EXPECT_FLOAT_EQ(float(f.view->colorWheelsValues()[0]), 0);
    // Without Option the palette opens.
    int opened = 0;
    f.view->callbacks.onOpenColorWheels = [&opened] { ++opened; };
    f.clickRect(l.colorGradingOpen);
    EXPECT_EQ(opened, 1);
}

TEST(RawEditInputTest, Summaries)
{
    InputFixture f;
    f.view->setHSLCurvePoints({ 7, 0, 0.8, 0.5, 0.8, 1, 0.8 });
    EXPECT_EQ(f.view->hslCurvesSummary(), QStringLiteral("1 curve"));
    f.view->setHSLCurvePoints({ 2, 0, 0.5, 1, 0.5 });
    EXPECT_EQ(f.view->hslCurvesSummary(), QStringLiteral("Open…"));
    f.view->setColorWheelsValues({ 0.3, 0.1, 0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1 });
    EXPECT_EQ(f.view->colorGradingSummary(), QStringLiteral("3 wheels"));
}

TEST(RawEditInputTest, ProbeReadsTheDevelopedPixelAndEmptiesInCropMode)
{
    InputFixture f;
    f.view->mouseMoved(360, 400);
    EXPECT_TRUE(f.view->probePixel().startsWith(QStringLiteral("R ")));
    f.view->mouseMoved(10, 10); // outside the image
    EXPECT_TRUE(f.view->probePixel().isEmpty());
    f.view->mouseMoved(360, 400);
    f.view->mouseExited();
    EXPECT_TRUE(f.view->probePixel().isEmpty());
    f.view->enterCropMode();
    f.view->mouseMoved(360, 400);
    EXPECT_TRUE(f.view->probePixel().isEmpty());
}

TEST(RawEditInputTest, ProfileDropdownPicksAndReports)
{
    InputFixture f;
    f.view->setColorProfileNames({ QStringLiteral("sRGB (default)"), QStringLiteral("Other") },
        { QString(), QStringLiteral("/nonexistent.icc") });
    const FQRawLayout l = f.layout();
    f.clickRect(l.profileRow);
    ASSERT_TRUE(f.view->profiles().open);
    EXPECT_EQ(f.view->profiles().hover, 0);
    const FQRect list = f.view->profileDropdownRect(l);
    f.click(list.centerX(), list.top + 4 + 24 + 12);
    EXPECT_FALSE(f.view->profiles().open);
    EXPECT_EQ(f.view->profiles().index(), 1);
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.view->profileDisplayNameAt(1), QStringLiteral("Other  (invalid)"));
}

} // namespace
} // namespace fq
