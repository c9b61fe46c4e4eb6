// The grading palettes with owners: attach, follow the key editor window, hide, release and
// close, each gesture committed to the owner that started it as one undo step.
#include "PaletteTestSupport.h"

#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/ZUNOColorWheelFace.h"
#include "palettes/ZUNOColorWheelsPaletteView.h"
#include "palettes/ZUNOColorWheelsVM.h"
#include "palettes/ZUNOHSLCurveBody.h"
#include "palettes/ZUNOHSLCurvesPaletteView.h"
#include "palettes/ZUNOHSLCurvesVM.h"

#include "platform/defaults/Defaults.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Runs the colour-wheel and HSL-curve palettes against two fake editors and checks whose values
// are shown, who receives each commit and when the panel is visible. Attaching an owner binds the
// shared model to its callbacks and loads its values; edits then pass from the view or the model
// to the owner as live changes and end in a final write. An owner is attached before the panel is
// used. Hiding, closing, releasing or attaching another owner ends an open gesture at once, while
// a wheel edit left alone waits for the ManualClock.
std::vector<float> wheelValues(float darkX)
{
    std::vector<float> values(19, 0.0f);
    values[0] = darkX;
    for (int i = 12; i < 16; ++i)
        values[std::size_t(i)] = 1;
    values[16] = 0.12f, values[17] = 0.22f, values[18] = 0.22f;
    return values;
}

class GradingPaletteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A panel position saved by an earlier run would replace the default placement that some
        // tests measure.
        for (const char *name : { "FQPalette.ColorGrading", "FQPalette.HSLCurves" })
            Defaults::shared().remove(FQPalettePanel::savedFrameKey(QString::fromLatin1(name)));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The two windows have different margins, so a panel placed beside one does not fit the
        // expected place beside the other.
        firstWindow.setGeometry(screen.adjusted(20, 20, -20, -20));
        secondWindow.setGeometry(screen.adjusted(60, 60, -60, -60));
    }

    ZUNOColorWheelFace *face(int index)
    {
        // The panel is used unchecked, so the palette must have been attached before this is
        // called.
        auto *root = wheels.panel()->findChild<ZUNOColorWheelsPaletteRoot *>();
        return root->view()->column(index)->face();
    }

    // The palettes refer to the models, so the models are declared first and are destroyed after
    // them.
    ManualClock clock;
    ZUNOColorWheelsVM wheelsModel;
    FQColorWheelsPalette wheels { wheelsModel };
    ZUNOHSLCurvesVM curvesModel;
    FQHSLCurvesPalette curves { curvesModel };
    QWidget firstWindow, secondWindow;
    test::FakeOwner first { wheelValues(0.25f) };
    test::FakeOwner second { wheelValues(-0.5f) };
};

TEST_F(GradingPaletteTest, OpeningShowsThePaletteBesideTheEditorWithItsValues)
{
    wheels.attach(&first, &firstWindow, first.callbacks(), /*openRequest=*/true);
    ASSERT_TRUE(wheels.panel());
    EXPECT_TRUE(wheels.panel()->isVisible());
    EXPECT_TRUE(wheels.wantsVisible());
    EXPECT_FLOAT_EQ(float(wheelsModel.wheels()[0].x), 0.25f);
    EXPECT_TRUE(wheelsModel.isPhoto());
    const QRect owner = firstWindow.frameGeometry();
    const QRect panel = wheels.panel()->geometry();
    EXPECT_EQ(panel.center().x(), owner.center().x());
    // QRect::bottom() is the last row inside the rectangle, one less than the real edge, so both
    // sides add 1.
    EXPECT_EQ(panel.bottom() + 1, owner.bottom() + 1 - 12) << "12 points above the editor's bottom edge";
    EXPECT_EQ(panel.width(), 712);
    EXPECT_EQ(wheels.panel()->windowTitle(), QStringLiteral("Color Grading"));
}

TEST_F(GradingPaletteTest, WithoutAnOwnerTheWheelsAreDimmedAndInert)
{
    // A second view on the same model, apart from the palette's own panel. It can be inspected
    // before an attach, and it follows the later attach and release through the model.
    ZUNOColorWheelsPaletteRoot root(wheelsModel);
    ZUNOColorWheelsPaletteView *view = root.view();
    root.show();
    EXPECT_EQ(view->shownOpacity(), 0.55);
    EXPECT_FALSE(view->isEnabled());
    EXPECT_FALSE(view->column(0)->face()->isEnabled());
    // The call goes straight to the face, past Qt's own blocking of input to disabled widgets, so
    // the face itself has to refuse it.
    view->column(0)->face()->keyNudge(0, 1, false);
    EXPECT_EQ(wheelsModel.wheels()[0].y, 0);

    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    EXPECT_EQ(view->shownOpacity(), 1.0);
    EXPECT_TRUE(view->isEnabled());
    EXPECT_EQ(view->statusLine()->text(), ZUNOColorWheelsPaletteView::kHelpLine);
    EXPECT_TRUE(view->resetButton()->isEnabled()) << "the Dark puck is off centre";
    QTest::mouseClick(view->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(wheelsModel.isNeutral());
    EXPECT_FALSE(view->resetButton()->isEnabled()) << "every wheel neutral";
    EXPECT_EQ(first.undoSteps, 1);
    // resetAll on the model reports nothing by itself, so this one live change shows that the
    // button pushes the result.
    EXPECT_EQ(first.lives.size(), 1u);
    EXPECT_EQ(view->column(3)->resetButton()->objectName(), QStringLiteral("zuno.colorwheels.resetwheel.3"));

    wheels.release(&first);
    EXPECT_EQ(view->statusLine()->text(), QStringLiteral("No image"));
    EXPECT_EQ(view->shownOpacity(), 0.55);
}

TEST_F(GradingPaletteTest, ADragIsLiveAtOnceAndOneUndoableFinalWrite)
{
    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    ZUNOColorWheelFace *dark = face(0);
    // The drag is relative to where it starts: the puck begins at x 0.25 and 22 points of travel
    // add 0.5, giving 0.75. The begin alone sends no live change, so there are two for the two
    // steps.
    dark->beginPuckDrag(QPointF(50, 50));
    dark->dragPuck(QPointF(61, 50));
    dark->dragPuck(QPointF(72, 50));
    dark->endPuckDrag();
    EXPECT_EQ(first.undoSteps, 1);
    ASSERT_EQ(first.lives.size(), 2u);
    EXPECT_FLOAT_EQ(first.lives.back()[0], 0.75f);
    EXPECT_TRUE(first.finals.empty()) << "releasing the mouse does not commit by itself";
    // 230 ms is just past the 220 ms commit delay, counted from the last step.
    test::advance(clock, 230ms);
    ASSERT_EQ(first.finals.size(), 1u);
    EXPECT_FLOAT_EQ(first.finals[0][0], 0.75f) << "the model's values at the commit";
}

// Palettes leave the keyboard with the editor, but a pressed wheel takes it so that its arrow
// keys nudge the puck.
TEST_F(GradingPaletteTest, APressedWheelTakesTheKeyboardForItsArrowKeys)
{
    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    FQPalettePanel *panel = wheels.panel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->acceptsKeyboard());
    ZUNOColorWheelFace *mid = face(1);
    QTest::mouseClick(mid, Qt::LeftButton, Qt::NoModifier, mid->rect().center());
    EXPECT_TRUE(panel->acceptsKeyboard());
    // The native window has its own flag for refusing focus, and it has to be cleared along with
    // the panel's setting.
    EXPECT_FALSE(panel->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    ASSERT_EQ(panel->focusWidget(), mid);
    // The Mid puck starts at 0 and the click hit the centre, so the 0.023 comes from this one key
    // press.
    QTest::keyClick(panel->focusWidget(), Qt::Key_Up);
    EXPECT_FLOAT_EQ(float(wheelsModel.wheels()[1].y), 0.023f);
}

// With the keyboard in the palette, the Undo and Redo keys still reach the editor it serves, and
// only that one.
TEST_F(GradingPaletteTest, UndoAndRedoReachTheServedEditorWhileThePaletteHasTheKeyboard)
{
    QList<QString> triggered;
    for (auto [window, name] : { std::pair { &firstWindow, "first" }, std::pair { &secondWindow, "second" } }) {
        for (const auto key : { QKeySequence::Undo, QKeySequence::Redo }) {
            auto *action = new QAction(window);
            action->setShortcut(key);
            // A shortcut in this context fires for its own window. With the panel active, the
            // action can run only because the palette passes the key on.
            action->setShortcutContext(Qt::WindowShortcut);
            QObject::connect(action, &QAction::triggered, [&triggered, name, key] {
                triggered.append(QLatin1String(name) + (key == QKeySequence::Undo ? QStringLiteral(" undo") : QStringLiteral(" redo")));
            });
            window->addAction(action);
        }
    }
    // Clicking the wheel gives the panel its focus widget, and activating the panel makes the keys
    // start there and not in an editor.
    const auto pressUndoAndRedo = [&](FQPalettePanel *panel) {
        ZUNOColorWheelFace *mid = face(1);
        QTest::mouseClick(mid, Qt::LeftButton, Qt::NoModifier, mid->rect().center());
        QApplication::setActiveWindow(panel);
        QTest::keySequence(panel->focusWidget(), QKeySequence(QKeySequence::Undo));
        QTest::keySequence(panel->focusWidget(), QKeySequence(QKeySequence::Redo));
    };
    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    pressUndoAndRedo(wheels.panel());
    EXPECT_EQ(triggered, (QList<QString> { QStringLiteral("first undo"), QStringLiteral("first redo") }));

    // Both editors still have their actions, so the second list also shows that the first no
    // longer receives the keys.
    triggered.clear();
    wheels.attach(&second, &secondWindow, second.callbacks(), true);
    pressUndoAndRedo(wheels.panel());
    EXPECT_EQ(triggered, (QList<QString> { QStringLiteral("second undo"), QStringLiteral("second redo") }));
}

TEST_F(GradingPaletteTest, ThePaletteFollowsTheKeyEditorAndCommitsToTheFirst)
{
    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    // Opens a gesture and leaves it open: the clock is not moved, so the commit found below comes
    // from the hide.
    face(0)->nudgePuck(4.4, 0);
    // The first window resigns key, the second becomes key.
    wheels.hide(&first);
    EXPECT_FALSE(wheels.panel()->isVisible());
    EXPECT_EQ(first.finals.size(), 1u) << "the open gesture went to the first editor";
    const QPoint kept = wheels.panel()->pos();
    // Not a request to open: the panel returns because hiding, unlike closing, keeps the wish to
    // see it.
    wheels.attach(&second, &secondWindow, second.callbacks(), /*openRequest=*/false);
    EXPECT_TRUE(wheels.panel()->isVisible()) << "the user still wants it";
    EXPECT_EQ(wheels.panel()->pos(), kept) << "it keeps its position";
    EXPECT_FLOAT_EQ(float(wheelsModel.wheels()[0].x), -0.5f) << "now showing the second editor's values";
    face(0)->nudgePuck(0, 4.4);
    // Each editor has one undo step for its own nudge, so nothing of the second gesture reached
    // the first.
    EXPECT_EQ(second.undoSteps, 1);
    EXPECT_EQ(first.undoSteps, 1);

    // The first editor closing leaves the second's palette alone.
    wheels.release(&first);
    EXPECT_TRUE(wheels.panel()->isVisible());
    EXPECT_EQ(wheels.owner(), &second);
}

TEST_F(GradingPaletteTest, AttachingAnotherOwnerWithoutAHideCommitsTheGestureFirst)
{
    curves.attach(&first, &firstWindow, first.callbacks(), true);
    // The clock stands still from here on, so the attach below is what commits this point.
    curvesModel.addPoint(0.5, 0.8);
    curves.attach(&second, &secondWindow, second.callbacks(), false);
    ASSERT_EQ(first.finals.size(), 1u);
    // The final write holds the added point, so it was taken before the second owner's values were
    // loaded.
    EXPECT_EQ(hslCurvesFromFlatValues(first.finals[0])[0].size(), 1u);
    EXPECT_TRUE(second.finals.empty());
}

TEST_F(GradingPaletteTest, ClosedPalettesStayHiddenUntilOpenedAgain)
{
    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    // Moves the panel off its default place. Otherwise the last position could not be told from a
    // fresh placement.
    wheels.panel()->move(wheels.panel()->pos() + QPoint(-15, -20));
    const QPoint moved = wheels.panel()->pos();
    wheels.panel()->paletteChrome->closeClicked();
    EXPECT_FALSE(wheels.panel()->isVisible());
    EXPECT_FALSE(wheels.wantsVisible());
    EXPECT_EQ(wheels.owner(), &first) << "still bound while hidden";
    // After a close, attaching without an open request still binds the model to the new owner;
    // just the panel stays hidden.
    wheels.attach(&second, &secondWindow, second.callbacks(), false);
    EXPECT_FALSE(wheels.panel()->isVisible());
    EXPECT_EQ(wheels.owner(), &second);
    EXPECT_TRUE(wheelsModel.isPhoto());
    // The same owner attached again, now with an open request, is enough to show the panel.
    wheels.attach(&second, &secondWindow, second.callbacks(), true);
    EXPECT_TRUE(wheels.panel()->isVisible());
    EXPECT_EQ(wheels.panel()->pos(), moved) << "at its last position";
}

TEST_F(GradingPaletteTest, ReleasingCommitsUnbindsAndForgetsTheWish)
{
    curves.attach(&first, &firstWindow, first.callbacks(), true);
    curvesModel.addPoint(0.3, 0.7);
    // Another editor that closes must not take the palette from the one using it, nor commit its
    // open gesture.
    curves.release(&second);
    EXPECT_TRUE(curves.panel()->isVisible()) << "not the owner: nothing";
    curves.release(&first);
    EXPECT_EQ(first.finals.size(), 1u);
    EXPECT_FALSE(curves.owner());
    EXPECT_FALSE(curves.hasCallbacks());
    EXPECT_FALSE(curves.wantsVisible());
    EXPECT_FALSE(curves.panel()->isVisible());
    EXPECT_EQ(curvesModel.target().kind, ZUNOHSLCurvesVM::Target::Kind::none);
    // Release also dropped the wish to be visible, which a plain hide would have kept.
    curves.attach(&second, &secondWindow, second.callbacks(), false);
    EXPECT_FALSE(curves.panel()->isVisible()) << "the next editor does not bring it back";
}

TEST_F(GradingPaletteTest, ClosingDuringADragCommitsAtOnceAndAGoneOwnerIsHarmless)
{
    wheels.attach(&first, &firstWindow, first.callbacks(), true);
    // There is no endArcDrag: the close arrives in the middle of the drag and has to commit what
    // the last step set.
    face(3)->beginArcDrag(ZUNOColorWheelFace::Arc::left, QPointF(10, 70));
    face(3)->dragArc(ZUNOColorWheelFace::Arc::left, QPointF(10, 46));
    FQPalettePanel *panel = wheels.panel();
    ASSERT_TRUE(panel->onCloseRequested);
    panel->onCloseRequested();
    EXPECT_EQ(first.finals.size(), 1u);
    // Three values per wheel and Global at index 3 put its third value at 3 * 3 + 2 = 11.
    EXPECT_FLOAT_EQ(first.finals[0][11], 1.0f) << "Global luma";

    // This owner is deleted while still attached. The nudge and the 300 ms that follow run the
    // edit and then the delayed commit with nobody left to receive them.
    auto *gone = new test::FakeOwner(wheelValues(0));
    wheels.attach(gone, &firstWindow, gone->callbacks(), true);
    delete gone;
    face(0)->nudgePuck(4.4, 0);
    test::advance(clock, 300ms);
    wheels.release(gone); // a freed owner is no owner
    EXPECT_TRUE(wheels.panel()->isVisible());
}

TEST_F(GradingPaletteTest, TheHSLPaletteOpensAtTheEditorsTopRightAndADragIsOneStep)
{
    curves.attach(&first, &firstWindow, first.callbacks(), true);
    const QRect owner = firstWindow.frameGeometry();
    const QRect panel = curves.panel()->geometry();
    // Worked out from x and width, so the panel's right edge ends 12 points inside the window's
    // right edge and its top 12 points below the window's top.
    EXPECT_EQ(panel.topLeft(), QPoint(owner.x() + owner.width() - 12 - panel.width(), owner.y() + 12));
    EXPECT_EQ(panel.width(), 460);

    auto *root = curves.panel()->findChild<ZUNOHSLCurvesPaletteRoot *>();
    ZUNOHSLCurveBody *body = root->view()->body();
    // Pressing on empty space adds a point and the two drags move it, which makes the three live
    // changes.
    body->mouseDown(QPointF(100, 85));
    body->mouseDrag(QPointF(100, 60));
    body->mouseDrag(QPointF(100, 40));
    body->mouseUp(QPointF(100, 40));
    EXPECT_EQ(first.undoSteps, 1);
    EXPECT_EQ(first.lives.size(), 3u) << "the add and two steps";
    // The clock is not moved here: unlike the wheels, the curve body commits when the mouse is
    // released.
    ASSERT_EQ(first.finals.size(), 1u);
    EXPECT_EQ(first.finals[0], curvesModel.flatValues());

    // Changes the owner's stored values behind the model's back, as an undo would. The zeros load
    // as a curve without points, and the model sees them when its current owner asks for a reload.
    first.values = std::vector<float>(6, 0.0f);
    curves.reload(&second);
    EXPECT_FALSE(curvesModel.currentCurve().empty()) << "not the owner";
    curves.reload(&first);
    EXPECT_TRUE(curvesModel.currentCurve().empty()) << "an undo in the editor comes back";
}

} // namespace
} // namespace fq
