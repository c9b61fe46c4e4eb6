// The tools palette: its panel and buttons, following the key editor window, arming tools, and
// closing remembered in Defaults with the way back from the View menu.
#include "PaletteTestSupport.h"

#include "palettes/FQPalettePanel.h"
#include "palettes/FQToolboxPalette.h"

#include "platform/defaults/Defaults.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace fq {
namespace {

// The fixture plays the editor's side: `armed` is the tool state, which the palette reads through
// one lambda and changes through the other, so a test can drive either direction and look at the
// result.
class ToolboxPaletteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stored visibility and frame are removed before and after each test. Otherwise a
        // palette closed or moved in one test would decide whether and where the next one shows.
        Defaults::shared().remove(FQToolboxPalette::kVisibleKey);
        Defaults::shared().remove(FQPalettePanel::savedFrameKey(FQToolboxPalette::kAutosaveName));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The window itself is not shown in these tests. Its geometry is enough to place the panel
        // against.
        window.setGeometry(screen.adjusted(40, 40, -40, -40));
    }
    void TearDown() override
    {
        Defaults::shared().remove(FQToolboxPalette::kVisibleKey);
        Defaults::shared().remove(FQPalettePanel::savedFrameKey(FQToolboxPalette::kAutosaveName));
    }

    void bind(QObject *owner)
    {
        palette.bind(owner, &window, [this] { return armed; }, [this](const QString &id) { armed = id; });
    }

    FQToolboxPalette palette;
    QWidget window;
    QObject editor, other;
    QString armed = QStringLiteral("zoom");
};

TEST_F(ToolboxPaletteTest, TheToolsAndTheirButtons)
{
    const auto &tools = toolboxTools();
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(tools[3].id, QStringLiteral("straighten"));
    EXPECT_EQ(tools[3].symbols, (QStringList { QStringLiteral("level"), QStringLiteral("ruler") }));
    bind(&editor);
    ASSERT_TRUE(palette.panel());
    EXPECT_EQ(palette.panel()->size(), QSize(56, 226));
    // Buttons come in the order of toolboxTools(): index 0 is pan, 1 zoom, 2 crop. The other tests
    // pick their buttons by these positions.
    const FQToolboxButton *zoom = palette.buttons()[1];
    EXPECT_EQ(zoom->toolTip(), QStringLiteral("Zoom (Z)"));
    EXPECT_EQ(zoom->objectName(), QStringLiteral("fq.tool.zoom"));
    EXPECT_EQ(zoom->accessibleName(), QStringLiteral("Zoom"));
    // The x of 8 plus the width of 40 leaves 8 free on the right of the 56-wide panel. The y of 86
    // lies well below the close button, which ends at 8 + 26 = 34.
    EXPECT_EQ(zoom->geometry(), QRect(8, 86, 40, 40));
    EXPECT_EQ(zoom->glyph(), QStringLiteral("magnifyingglass"));
    EXPECT_EQ(palette.buttons()[0]->toolTip(), QStringLiteral("Pan (Space)"));
    EXPECT_EQ(palette.closeButton()->geometry(), QRect(8, 8, 40, 26));

    // A tool whose symbol cannot be found leaves the glyph empty, and the button then has the
    // tool's own character to draw instead.
    FQToolboxTool unknown { QStringLiteral("x"), { QStringLiteral("no.such.symbol") }, QStringLiteral("∠"),
        QStringLiteral("X"), QStringLiteral("X") };
    FQToolboxButton fallback(unknown);
    EXPECT_TRUE(fallback.glyph().isEmpty());
    EXPECT_EQ(fallback.fallbackGlyph(), QStringLiteral("∠"));
}

TEST_F(ToolboxPaletteTest, FirstShowGoesToTheEditorsTopLeftAndMarksTheArmedTool)
{
    bind(&editor);
    EXPECT_TRUE(palette.panel()->isVisible());
    const QRect owner = window.frameGeometry();
    // The offset is taken from frameGeometry(), so it counts from the outer corner of the window,
    // decorations included.
    EXPECT_EQ(palette.panel()->pos(), owner.topLeft() + QPoint(12, 12));
    // `armed` starts as "zoom", so the mark on button 1 shows that bind() already asked the editor
    // for its tool.
    EXPECT_TRUE(palette.buttons()[1]->isSelectedTool());
    EXPECT_EQ(palette.buttons()[1]->accessibilityValue(), QStringLiteral("selected"));
    EXPECT_FALSE(palette.buttons()[0]->isSelectedTool());

    // The click goes out through the second lambda, which sets `armed`, and the marks move without
    // a call to refreshButtons().
    QTest::mouseClick(palette.buttons()[2], Qt::LeftButton);
    EXPECT_EQ(armed, QStringLiteral("crop"));
    EXPECT_TRUE(palette.buttons()[2]->isSelectedTool());
    EXPECT_FALSE(palette.buttons()[1]->isSelectedTool());

    // This changes the tool behind the palette's back, so refreshButtons() is needed to make it
    // read the value again.
    armed = QStringLiteral("lasso");
    palette.refreshButtons();
    for (const FQToolboxButton *button : palette.buttons())
        EXPECT_FALSE(button->isSelectedTool()) << "an unknown tool marks nothing";
}

TEST_F(ToolboxPaletteTest, TheKeyEditorHoldsThePaletteAndOthersCannotHideIt)
{
    bind(&editor);
    bind(&other);
    // The second bind() made `other` the owner, so a release by the former owner must change
    // nothing.
    palette.release(&editor);
    EXPECT_TRUE(palette.panel()->isVisible()) << "the other editor took it over";
    EXPECT_EQ(palette.owner(), &other);
    palette.release(&other);
    EXPECT_FALSE(palette.panel()->isVisible());
    EXPECT_FALSE(palette.owner());
    // With the owner gone there is no callback left to write `armed`, so it keeps its starting
    // value although pan was clicked.
    QTest::mouseClick(palette.buttons()[0], Qt::LeftButton);
    EXPECT_EQ(armed, QStringLiteral("zoom")) << "no pickTool: nothing armed";
}

TEST_F(ToolboxPaletteTest, ClosingIsRememberedAndTheMenuBringsItBack)
{
    bind(&editor);
    QTest::mouseClick(palette.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(palette.panel()->isVisible());
    EXPECT_FALSE(FQToolboxPalette::isUserVisible());
    // Binding a new editor respects the remembered choice; showFromMenu() further down is what
    // overrides it.
    bind(&other);
    EXPECT_FALSE(palette.panel()->isVisible()) << "another editor becoming key does not bring it back";

    // A new run reads the stored text.
    Defaults::shared().setValue(FQToolboxPalette::kVisibleKey, QStringLiteral("false"));
    EXPECT_FALSE(FQToolboxPalette::isUserVisible());
    Defaults::shared().setValue(FQToolboxPalette::kVisibleKey, QStringLiteral("maybe"));
    EXPECT_TRUE(FQToolboxPalette::isUserVisible()) << "not a boolean: shown";
    // Puts the closed state back. The "maybe" before it counts as shown, so without this line
    // showFromMenu() would not be tested from a closed palette.
    Defaults::shared().setValue(FQToolboxPalette::kVisibleKey, false);

    palette.showFromMenu();
    EXPECT_TRUE(palette.panel()->isVisible());
    EXPECT_TRUE(FQToolboxPalette::isUserVisible());
    // Checked first because the next line calls it directly, standing in for the key press.
    ASSERT_TRUE(palette.panel()->onCloseRequested);
    palette.panel()->onCloseRequested();
    EXPECT_FALSE(palette.panel()->isVisible()) << "Esc closes it the same way";
    EXPECT_FALSE(FQToolboxPalette::isUserVisible());
}

TEST_F(ToolboxPaletteTest, ButtonsDrawTheirFills)
{
    bind(&editor);
    FQToolboxButton *zoom = palette.buttons()[1];
    FQToolboxButton *pan = palette.buttons()[0];
    // Both scales use the same logical coordinates, so a fill or glyph drawn in device pixels
    // would miss the sampled points at 2.0.
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        QImage selected = test::blankImage(40, 40, scale);
        // DrawChildren without DrawWindowBackground keeps the widget background out of the image,
        // so what is not painted by the button keeps the blank image's value.
        zoom->render(&selected, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage plain = test::blankImage(40, 40, scale);
        pan->render(&plain, QPoint(), QRegion(), QWidget::DrawChildren);
        // White at 0.28 over black gives about 0.28 * 255 = 71, so a limit of 60 leaves room for
        // rounding and blending.
        EXPECT_GT(qGray(test::pixelAt(selected, 4, 20)), 60) << "white at 0.28";
        EXPECT_EQ(qGray(test::pixelAt(plain, 4, 20)), 0);
        // Two points are added up so that a glyph whose strokes miss one of them still passes.
        EXPECT_GT(qGray(test::pixelAt(plain, 20, 20)) + qGray(test::pixelAt(plain, 17, 20)), 0)
            << "the glyph in white";
    }
}

} // namespace
} // namespace fq
