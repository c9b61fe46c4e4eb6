// On the X server: the parameter palette is a tool window that floats beside the editor without
// taking its keyboard, a slider dragged in it reaches the owner and the live instance, it refits
// keeping its top edge, and the presets menu opens under its button.
#include "OFXPaletteFixture.h"

#include "palettes/FQPaletteControls.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

using namespace fq;
using namespace fq::test;
using namespace std::chrono_literals;

namespace {

// Drives the palette through its shown windows, next to an active editor window. The set-up shows
// the editor and waits until it is exposed and active, because both tests open the palette over it
// and one later checks that the keyboard stayed there. Each test opens the gain palette through
// the fixture, waits for its panel to be exposed, acts on it and compares the outcome with what
// the owner, the host or the window system reports.
class PaletteOnTheServer : public OFXPaletteTest
{
protected:
    void SetUp() override
    {
        OFXPaletteTest::SetUp();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        editor.setGeometry(screen.x() + 40, screen.y() + 40, 900, 600);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    }

    QWidget editor;
};

TEST_F(PaletteOnTheServer, FloatsBesideTheEditorAndADragReachesTheOwner)
{
    FQOFXParamsPalette &p = open({}, kGainId, &editor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.panel()));
    QWindow *window = p.panel()->windowHandle();
    EXPECT_TRUE(window->flags().testFlag(Qt::Tool));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    const QRect area = editor.screen()->availableGeometry();
    // Centred across the screen's available area; one pixel is allowed for rounding.
    EXPECT_NEAR(p.panel()->geometry().center().x(), area.center().x(), 1);

    FQOFXParamSlider *slider = row("gain")->sliders[0];
    // The mouse events go to the window, so both points are mapped from the slider into the panel.
    const QPoint knob = slider->mapTo(p.panel(), knobCentre(*slider, slider->value()).toPoint());
    const QPoint further = slider->mapTo(p.panel(), knobCentre(*slider, 6000).toPoint());
    QTest::mousePress(window, Qt::LeftButton, {}, knob);
    QTest::mouseMove(window, (knob + further) / 2);
    QTest::mouseMove(window, further);
    QTest::mouseRelease(window, Qt::LeftButton, {}, further);
    ASSERT_GE(reports.size(), 2);
    EXPECT_FALSE(reports.first().final);
    EXPECT_TRUE(reports.last().final);
    const double released = slider->paramValue();
    EXPECT_NEAR(released, 2.4, 0.05);
    // Exact equality, unlike the 2.4 above: the owner and the host must hold the very number the
    // slider ended on.
    EXPECT_EQ(reports.last().overrides.value(QStringLiteral("gain")).toList(), QVariantList { released });
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { released });
    // Lets a focus change that is still queued arrive before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), editor.windowHandle()) << "the editor keeps the keyboard";
}

TEST_F(PaletteOnTheServer, RefitsKeepingItsTopEdgeAndPopsThePresetsMenu)
{
    FQOFXParamsPalette &p = open({}, kGainId, &editor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.panel()));
    p.panel()->resize(380, 300);
    QTest::qWait(50);
    // Read only after the resize has settled, or a late move would look like the refit's doing.
    const int top = p.panel()->geometry().top();
    p.setAllSections(false);
    QTest::qWait(50);
    EXPECT_EQ(p.panel()->geometry().top(), top);
    EXPECT_EQ(p.panel()->height(), p.preferredContentHeight());
    p.setAllSections(true);

    FQPaletteButton *button = p.body()->presetsButton();
    QTest::mouseClick(button, Qt::LeftButton);
    // The click has to return with the menu still open; null means that no popup came up or that
    // it was not a QMenu.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(menu->geometry().topLeft(), button->mapToGlobal(QPoint(0, button->height())));
    menu->close();
}

} // namespace
