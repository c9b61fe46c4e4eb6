// On the X server: the grading palettes follow the editor window that becomes key, a drag on a
// wheel or a curve shows in that editor's preview at once and reaches its sidecar once, as one
// undo step, and the palettes never take the keyboard from the editor.
#include "FakeRawEditor.h"

#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/ZUNOColorWheelFace.h"
#include "palettes/ZUNOColorWheelsPaletteView.h"
#include "palettes/ZUNOColorWheelsVM.h"
#include "palettes/ZUNOHSLCurveBody.h"
#include "palettes/ZUNOHSLCurvesPaletteView.h"
#include "palettes/ZUNOHSLCurvesVM.h"
#include "palettes/ZUNOPaletteDragSurface.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Sends a move with the left button held straight to the widget. sendEvent() returns after the
// handler has run, so the tests can read the preview counters on the very next line.
void moveMouse(QWidget *widget, QPointF position)
{
    QMouseEvent event(QEvent::MouseMove, position, widget->mapToGlobal(position), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Two editors share one pair of palettes, as windows of one program would. The declaration order
// matters: the editors come last and are destroyed first, so their destructors release palettes
// that still exist, and `folder` must come before them because their sidecar paths are built from
// it.
class PalettesFollowTheKeyEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Frames saved by an earlier run or test would otherwise decide where the panels open.
        for (const char *name : { "FQPalette.ColorGrading", "FQPalette.HSLCurves" })
            Defaults::shared().remove(FQPalettePanel::savedFrameKey(QString::fromLatin1(name)));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        first.setGeometry(screen.x() + 20, screen.y() + 20, 900, 600);
        second.setGeometry(screen.x() + 500, screen.y() + 300, 900, 600);
        first.show();
        second.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
        // Showing the second window may have made it active, so the first is activated explicitly
        // once both are exposed.
        activate(first);
    }

    // Becoming active is what attaches the palettes, through FakeRawEditor::changeEvent. A failed
    // assertion here ends only this helper, not the test that called it.
    void activate(QWidget &window)
    {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QCoreApplication::processEvents();
    }

    // Finds a wheel through the panel's widget tree. The index is the same one that
    // wheelsModel.wheels() uses, so face(1) belongs to wheels()[1].
    ZUNOColorWheelFace *face(int index)
    {
        auto *root = wheels.panel()->findChild<ZUNOColorWheelsPaletteRoot *>();
        return root->view()->column(index)->face();
    }

    void settle(std::chrono::milliseconds step)
    {
        clock.advance(step);
        // The condition is never true, so the pump runs for its whole 20 ms and work that became
        // due with the clock step gets its chance to run.
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    }

    QTemporaryDir folder;
    ManualClock clock;
    ZUNOColorWheelsVM wheelsModel;
    FQColorWheelsPalette wheels { wheelsModel };
    ZUNOHSLCurvesVM curvesModel;
    FQHSLCurvesPalette curves { curvesModel };
    test::FakeRawEditor first { wheels, curves, folder.filePath(QStringLiteral("first.xmp")) };
    test::FakeRawEditor second { wheels, curves, folder.filePath(QStringLiteral("second.xmp")) };
};

TEST_F(PalettesFollowTheKeyEditorTest, AWheelDragShowsAtOnceAndLandsInTheSidecarOnce)
{
    first.openColorWheels();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wheels.panel()));
    EXPECT_TRUE(first.isActiveWindow()) << "showing the palette leaves the editor key";

    const QImage before = first.preview;
    const int framesBefore = first.previewFrames;
    ZUNOPaletteDragSurface *puck = face(1)->puckSurface();
    QTest::mousePress(puck, Qt::LeftButton, {}, QPoint(52, 52));
    moveMouse(puck, QPointF(66, 40));
    // Moves arrive as writes that are not final: they render the preview but do not persist, which
    // is why the sidecar count is still 0 after the drag.
    EXPECT_GT(first.previewFrames, framesBefore) << "the preview follows the drag at once";
    EXPECT_NE(first.preview, before);
    moveMouse(puck, QPointF(80, 30));
    QTest::mouseRelease(puck, Qt::LeftButton, {}, QPoint(80, 30));
    EXPECT_TRUE(first.isActiveWindow()) << "dragging in the palette never takes the keyboard";
    EXPECT_EQ(first.sidecarWrites, 0);
    // The final write of a wheel drag waits for the clock, so it appears after this step and not
    // at the release.
    settle(230ms);
    EXPECT_EQ(first.sidecarWrites, 1);
    EXPECT_EQ(first.undoStack.count(), 1) << "one undo step for the gesture";
    // Moving the clock further shows that no second write was pending. persist() skips values
    // equal to the last ones, so this count would rise only for a write with changed values.
    settle(500ms);
    EXPECT_EQ(first.sidecarWrites, 1);

    // Undo swaps the old values back, renders them and reloads the palette, so both the picture
    // and the wheel model return to the start.
    first.undoStack.undo();
    EXPECT_EQ(first.preview, before);
    EXPECT_DOUBLE_EQ(wheelsModel.wheels()[1].x, 0) << "the palette shows the undone values";
}

TEST_F(PalettesFollowTheKeyEditorTest, ThePalettesFollowASecondEditorWindow)
{
    first.openColorWheels();
    first.openHSLCurves();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(curves.panel()));
    // A nudge has no release to end it, so the gesture is still open when the other window becomes
    // active.
    face(0)->nudgePuck(8.8, 0);
    const QPoint wheelsAt = wheels.panel()->pos();

    // Switching windows makes the first editor hide the palettes and the second attach them, and
    // the open gesture has to be delivered to the first editor on the way.
    activate(second);
    EXPECT_EQ(first.sidecarWrites, 1) << "the open gesture went to the first editor";
    EXPECT_EQ(wheels.owner(), &second);
    EXPECT_EQ(curves.owner(), &second);
    EXPECT_TRUE(wheels.panel()->isVisible());
    EXPECT_TRUE(curves.panel()->isVisible());
    EXPECT_EQ(wheels.panel()->pos(), wheelsAt);
    // Each editor holds its own value arrays, so the nudge made for the first one must not show
    // here.
    EXPECT_EQ(wheelsModel.wheels()[0].x, 0) << "the second editor's values";

    auto *root = curves.panel()->findChild<ZUNOHSLCurvesPaletteRoot *>();
    ZUNOPaletteDragSurface *field = root->view()->body()->surface();
    const int framesBefore = second.previewFrames;
    QTest::mousePress(field, Qt::LeftButton, {}, QPoint(111, 40));
    moveMouse(field, QPointF(111, 20));
    moveMouse(field, QPointF(111, 10));
    // Two moves must give at least two new frames: from a count of 5 the test needs 7 or more.
    EXPECT_GT(second.previewFrames, framesBefore + 1);
    QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(111, 10));
    // Unlike the wheel drag, a curve drag delivers its final values with the release, so no clock
    // step is needed.
    EXPECT_EQ(second.sidecarWrites, 1) << "at the release";
    EXPECT_EQ(second.undoStack.count(), 1);
    EXPECT_EQ(first.hslValues, std::vector<float>(6, 0.0f)) << "nothing reached the first editor";

    // Closing releases the palettes, which also drops the wish to have them open; merely switching
    // windows does not.
    second.close();
    EXPECT_FALSE(wheels.panel()->isVisible());
    EXPECT_FALSE(wheels.wantsVisible());
    // Activation attaches with the open flags false, so the first editor becomes the owner again
    // while the panel stays hidden.
    activate(first);
    EXPECT_EQ(wheels.owner(), &first);
    EXPECT_FALSE(wheels.panel()->isVisible()) << "not shown again until the user opens it";
}

TEST_F(PalettesFollowTheKeyEditorTest, AClickInTheCurveFieldOfAPaletteThatIsNotKeyActsAtOnce)
{
    first.openHSLCurves();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(curves.panel()));
    auto *root = curves.panel()->findChild<ZUNOHSLCurvesPaletteRoot *>();
    QWidget *field = root->view()->body()->surface();
    // Press and release together form a complete gesture: the click adds one point to the empty
    // curve and writes the sidecar at once.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(200, 60));
    EXPECT_EQ(curvesModel.currentCurve().size(), 1u);
    EXPECT_TRUE(first.isActiveWindow());
    EXPECT_EQ(first.sidecarWrites, 1);
}

} // namespace
} // namespace fq
