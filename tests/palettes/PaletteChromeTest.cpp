// The palette panel and its chrome: Esc, hiding during a text edit, the options menu, the grip and
// the grooves of the drag strip.
#include "PaletteTestSupport.h"

#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPaletteContainerVC.h"
#include "palettes/FQPaletteControls.h"
#include "palettes/FQPalettePanel.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks the floating palette panel together with its frame: keyboard handling, closing, the
// options menu, resizing and drawing. This helper builds the panels under test, with the content
// and callbacks each test passes in; an empty callback selects the panel's own behaviour, which is
// to close. A test shows its panel with orderFront, sends events to the panel or to parts reached
// through paletteChrome, and then looks at visibility, geometry or pixels. Counters captured by
// reference are declared before their panel, so they outlive the callbacks stored in it.
FQPalettePanel *chromedPanel(QWidget *content, std::function<void()> onEsc, std::function<void()> onClose,
    FQPaletteResize resize = {})
{
    // The null entry after the two callbacks is the menu builder. Without one the options button
    // stays hidden until a test calls setMenuBuilder.
    return makeChromedPalettePanel({ QStringLiteral("Test Palette"), content, QSize(240, 120), QSize(240, 155),
        resize, std::move(onEsc), std::move(onClose), nullptr, QString() });
}

TEST(PalettePanel, EscCallsTheHandlerOrClosesThePanel)
{
    int requests = 0;
    std::unique_ptr<FQPalettePanel> handled(chromedPanel(new QWidget, [&] { ++requests; }, nullptr));
    handled->orderFront();
    QTest::keyClick(handled.get(), Qt::Key_Escape);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(handled->isVisible()) << "only the handler runs";

    // With no Esc handler the key hides the panel itself; the handler above replaces that instead
    // of adding to it.
    std::unique_ptr<FQPalettePanel> plain(chromedPanel(new QWidget, nullptr, nullptr));
    plain->orderFront();
    QTest::keyClick(plain.get(), Qt::Key_Escape);
    EXPECT_FALSE(plain->isVisible());
}

TEST(PalettePanel, TheStandardSetUp)
{
    std::unique_ptr<FQPalettePanel> panel(chromedPanel(new QWidget, nullptr, nullptr));
    EXPECT_EQ(panel->size(), QSize(240, 155)) << "content height plus the 35-point header";
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Test Palette"));
    const Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus)) << "the editor keeps the keyboard";
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    ASSERT_TRUE(panel->paletteChrome);
    EXPECT_EQ(panel->paletteChrome->titleLabel()->text(), QStringLiteral("Test Palette"));
    EXPECT_FALSE(panel->paletteChrome->resizeGrip()) << "no axes, no grip";
    EXPECT_FALSE(panel->paletteChrome->optionsButton->isVisibleTo(panel.get())) << "no menu builder";
    // A label inside the panel counts as part of a palette window, so the check goes by the window
    // a widget belongs to. Null is allowed and gives false.
    EXPECT_TRUE(FQPalettePanel::isPaletteWindow(panel->paletteChrome->titleLabel()));
    EXPECT_FALSE(FQPalettePanel::isPaletteWindow(nullptr));
}

TEST(PalettePanel, HidingEndsATextEditFirst)
{
    auto *content = new QWidget;
    auto *field = new FQPaletteTextField(content);
    int finished = 0;
    QObject::connect(field, &QLineEdit::editingFinished, [&] { ++finished; });
    std::unique_ptr<FQPalettePanel> panel(chromedPanel(content, nullptr, nullptr));
    panel->orderFront();
    // The panel shows without activating, and a field only gets the focus in the active window, so
    // the test activates it by hand.
    QApplication::setActiveWindow(panel.get());
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("12"));
    // Hiding has to take the focus from the field first. Losing focus is what makes a line edit
    // emit editingFinished, and it must arrive once for the typed 12, not again when the window
    // disappears.
    panel->orderOut();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(finished, 1) << "the field decided on its text before the panel went";
}

TEST(PalettePanel, AClickInATextFieldLetsThePanelTakeTheKeyboard)
{
    auto *content = new QWidget;
    auto *field = new FQPaletteTextField(content);
    // The plain content widget has no layout, so the field needs a size of its own to be clicked.
    field->setGeometry(10, 10, 80, 22);
    std::unique_ptr<FQPalettePanel> panel(chromedPanel(content, nullptr, nullptr));
    panel->orderFront();
    EXPECT_FALSE(panel->acceptsKeyboard());
    // Showing the panel must not take the keyboard from the editor. Only a click into a text field
    // changes that, because typing needs a window that accepts focus.
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(panel->acceptsKeyboard());
}

TEST(PaletteChrome, CloseButtonAndOptionsMenu)
{
    int closes = 0;
    std::unique_ptr<FQPalettePanel> panel(chromedPanel(new QWidget, nullptr, [&] { ++closes; }));
    panel->orderFront();
    FQPaletteChromeView *chrome = panel->paletteChrome;
    // onClose replaces the default close, so the panel stays visible here and hiding it is left to
    // the callback.
    QTest::mouseClick(chrome->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(chrome->closeButton()->toolTip(), QStringLiteral("Close"));

    int built = 0;
    // The builder runs each time the menu is opened, not when it is set: the count is 1 after this
    // click and 2 after the next opening.
    chrome->setMenuBuilder([&]() -> std::unique_ptr<QMenu> {
        ++built;
        return nullptr;
    });
    ASSERT_TRUE(chrome->optionsButton);
    EXPECT_TRUE(chrome->optionsButton->isVisibleTo(panel.get()));
    QTest::mouseClick(chrome->optionsButton, Qt::LeftButton);
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(QApplication::activePopupWidget()) << "a builder that gives no menu: nothing";

    chrome->setMenuBuilder([&]() {
        ++built;
        auto menu = std::make_unique<QMenu>();
        menu->addAction(QStringLiteral("One"));
        return menu;
    });
    // The call returns while the menu is still open, which lets the test go on to examine and
    // close it.
    chrome->showOptionsMenu(chrome->optionsButton);
    EXPECT_EQ(built, 2);
    QWidget *popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    // The menu's top-left corner lines up with the button's left edge, 3 points below its bottom.
    const QPoint below = chrome->optionsButton->mapToGlobal(QPoint(0, chrome->optionsButton->height() + 3));
    EXPECT_EQ(popup->pos(), below);
    popup->close();
    chrome->setMenuBuilder(nullptr);
    EXPECT_FALSE(chrome->optionsButton->isVisibleTo(panel.get()));

    std::unique_ptr<FQPalettePanel> closing(chromedPanel(new QWidget, nullptr, nullptr));
    closing->orderFront();
    QTest::mouseClick(closing->paletteChrome->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(closing->isVisible()) << "without onClose the button closes the panel";
}

TEST(PaletteChrome, GripCursorsFollowTheAxes)
{
    // The axes combine as flags. 3 stands for both here and gives the cross, while a single axis
    // gives the matching size cursor.
    EXPECT_EQ(FQPaletteResizeGrip(FQPaletteResize { 3 }).cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(FQPaletteResizeGrip(FQPaletteResize { FQPaletteResize::vertical }).cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(FQPaletteResizeGrip(FQPaletteResize { FQPaletteResize::horizontal }).cursor().shape(), Qt::SizeHorCursor);
}

TEST(PaletteChrome, AHorizontalGripNeverChangesTheHeight)
{
    std::unique_ptr<FQPalettePanel> panel(chromedPanel(new QWidget, nullptr, nullptr,
        FQPaletteResize { FQPaletteResize::horizontal }));
    panel->move(40, 40);
    panel->orderFront();
    FQPaletteResizeGrip *grip = panel->paletteChrome->resizeGrip();
    ASSERT_TRUE(grip);
    // The grip's own point (15, 15) falls on the panel's bottom-right corner, so the grip ends
    // exactly there without a margin.
    EXPECT_EQ(grip->mapTo(panel.get(), QPoint(15, 15)), QPoint(240, 155)) << "in the bottom-right corner";
    const QRect before = panel->geometry();
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(7, 7));
    // From the press at (7, 7) the pointer goes 60 right and 80 down. The width takes all 60, the
    // 80 is dropped, and the top-left corner stays put.
    test::sendMouse(grip, QEvent::MouseMove, QPointF(67, 87), Qt::NoButton);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(67, 87));
    EXPECT_EQ(panel->geometry().topLeft(), before.topLeft());
    EXPECT_EQ(panel->width(), before.width() + 60);
    EXPECT_EQ(panel->height(), before.height());
}

TEST(PaletteChrome, DrawnAtOneAndTwoTimes)
{
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        std::unique_ptr<FQPalettePanel> panel(chromedPanel(new QWidget, nullptr, nullptr,
            FQPaletteResize { FQPaletteResize::horizontal | FQPaletteResize::vertical }));
        panel->orderFront();
        // Starting from a transparent image makes an alpha of 0 in the corner mean that the panel
        // painted nothing there.
        QImage image = test::blankImage(240, 155, scale, Qt::transparent);
        panel->render(&image);
        // Corners stay clear (radius 9); the body is the dark background.
        EXPECT_EQ(qAlpha(test::pixelAt(image, 0.5, 0.5)), 0);
        EXPECT_TRUE(test::near(test::pixelAt(image, 120, 100), qRgb(30, 30, 32), 6));
        // The separator under the drag row: white at 10 % over the background.
        EXPECT_GT(qRed(test::pixelAt(image, 120, 10.5)), qRed(test::pixelAt(image, 120, 20)));
        // A groove of the drag strip is lighter than the background beside it.
        const QRgb groove = test::pixelAt(image, 120, 3.5);
        // The background is accepted up to 36, 30 plus the tolerance of 6, so a red above 40
        // cannot be bare background.
        EXPECT_GT(qRed(groove), 40);
    }
}

} // namespace
} // namespace fq
