// Where palettes go: beside the owner window, against the screen for small owners, on the screen
// they show most on, and back within reach after a drag.
#include "palettes/FQPalettePanel.h"
#include "palettes/PaletteGeometry.h"

#include "platform/defaults/Defaults.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace palette_geometry;

// Compares palette positions worked out by hand with those the code gives. The PaletteGeometry
// tests pass plain rectangles to free functions and open no window, so their numbers hold on every
// screen. The PanelPlacementTest cases show real widgets on the primary screen, where
// showPaletteBeside picks the place and the panel keeps its frame in Defaults under its autosave
// name. Defaults is shared between tests, so the fixture clears that entry around each one. The
// same distances recur in the expected values: 12 points from an anchor edge, 8 between palettes,
// 16 of permitted overhang.
const QRectF kScreen(0, 25, 1920, 1055); // the visible frame below a 25-point menu bar

TEST(PaletteGeometry, AnchorsBesideALargeOwner)
{
    // Its edges are right 1400 and bottom 900 and its centre is x = 800; the literal origins below
    // follow from these.
    const QRectF owner(200, 100, 1200, 800);
    const QRectF area = placementArea(kScreen, owner);
    EXPECT_EQ(area, owner);
    const QSizeF wheels(712, 275);
    // For the wheels this gives x = 800 - 712 / 2 = 444 and y = 900 - 12 - 275 = 613.
    const QPointF bottom = anchoredOrigin(wheels, FQPaletteAnchor::bottomCenter, area);
    EXPECT_DOUBLE_EQ(bottom.x() + wheels.width() / 2, owner.center().x()) << "centred on the owner";
    EXPECT_DOUBLE_EQ(bottom.y() + wheels.height(), owner.bottom() - 12) << "12 points above its bottom";
    const QSizeF curves(460, 285);
    const QPointF topRight = anchoredOrigin(curves, FQPaletteAnchor::topRight, area);
    EXPECT_EQ(topRight, QPointF(owner.right() - 12 - 460, owner.top() + 12));
    EXPECT_EQ(anchoredOrigin(QSizeF(56, 226), FQPaletteAnchor::topLeft, area), QPointF(212, 112));
    // Centred across and inset only from the top: 800 - 460 / 2 = 570 and 100 + 12 = 112.
    EXPECT_EQ(anchoredOrigin(curves, FQPaletteAnchor::topCenter, area), QPointF(570, 112));
}

// An owner must be more than 360 points wide and more than 280 high, and lie far enough on the
// screen, for palettes to be placed against it.
TEST(PaletteGeometry, SmallOrOffScreenOwnersGiveTheScreen)
{
    struct Case {
        const char *name;
        QRectF owner;
        bool usesOwner;
    };
    // Both limits are exclusive: 360 wide or 280 high still gives the screen, and one point more
    // on each side gives the owner. The owner at x = 1700 is large enough, but only 220 of its 800
    // points of width lie left of the screen's edge at 1920.
    const Case cases[] = {
        { "300 points wide", QRectF(100, 100, 300, 800), false },
        { "exactly 360 wide", QRectF(100, 100, 360, 800), false },
        { "exactly 280 high", QRectF(100, 100, 800, 280), false },
        { "mostly off the screen", QRectF(1700, 100, 800, 800), false },
        { "361 × 281", QRectF(100, 100, 361, 281), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only tells whether the area is the whole screen; that it equals the owner's frame is
        // checked in the test above.
        EXPECT_EQ(placementArea(kScreen, c.owner) == kScreen, !c.usesOwner);
    }
    // With no owner at all the screen is the area too.
    EXPECT_EQ(placementArea(kScreen, std::nullopt), kScreen);
}

// A palette never opens over one already shown: it goes to the nearest free place beside, below
// or above it, inside the area; where none is free it stays at its anchor.
TEST(PaletteGeometry, APaletteOpensBesideTheOnesShown)
{
    const QRectF area(0, 0, 1600, 1000);
    // The frame spans x 444 to 1156 and y 713 to 988, 12 points above the area's bottom.
    const QRectF wheels(444, 713, 712, 275); // bottom centre
    // A moved palette keeps 8 points from its neighbour and moves along one axis here. Over the
    // wheels, going up gives 713 - 8 - 300 = 405, a move of 195 points, while going sideways would
    // take 564. At the same anchor only above fits: 713 - 8 - 275 = 430. Beside the column, x
    // becomes 300 + 8 = 308.
    const struct {
        const char *name;
        QRectF frame;
        QList<QRectF> others;
        QPointF expected;
    } cases[] = {
        { "clear already", QRectF(1128, 12, 460, 285), { wheels }, QPointF(1128, 12) },
        { "centred over the wheels", QRectF(600, 600, 400, 300), { wheels }, QPointF(600, 405) },
        { "at the same anchor", QRectF(444, 713, 712, 275), { wheels }, QPointF(444, 430) },
        { "beside a column", QRectF(10, 10, 200, 900), { QRectF(0, 0, 300, 1000) }, QPointF(308, 10) },
        { "nowhere free", QRectF(0, 0, 400, 400), { area }, QPointF(0, 0) },
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        const QPointF origin = clearOfOthers(each.frame, each.others, area);
        EXPECT_EQ(origin, each.expected);
        // Frames that stay put are left out because the "nowhere free" palette keeps its place and
        // still overlaps.
        if (each.expected != each.frame.topLeft()) {
            for (const QRectF &other : each.others) {
                EXPECT_FALSE(QRectF(origin, each.frame.size()).intersects(other));
            }
        }
    }
}

// A panel that fits is pushed back just far enough, and one that is too large is aligned with the
// left or top edge and runs over on the other side. Each axis is settled by itself: the
// 400-point-high panel moves up to y = 100 but keeps x = 150. The 50-point square would end at 430
// and 330, so it goes back to 400 - 50 and 300 - 50.
TEST(PaletteGeometry, LargePanelsKeepTheirLeftAndTopEdgesInTheArea)
{
    const QRectF area(100, 100, 300, 200);
    EXPECT_EQ(clampIntoArea(QRectF(50, 50, 500, 100), area), QPointF(100, 100));
    EXPECT_EQ(clampIntoArea(QRectF(150, 250, 100, 400), area), QPointF(150, 100)) << "top edge on the area's";
    EXPECT_EQ(clampIntoArea(QRectF(380, 280, 50, 50), area), QPointF(350, 250));
}

TEST(PaletteGeometry, TheScreenAPaletteShowsMostOnWinsAndTheEarlierOnTies)
{
    // The screens meet at x = 1000. The first frame has 100 points on the left one and 300 on the
    // right, so the right wins although the left is passed as the main one. The second has 200 on
    // each, and list order decides, again against the main one.
    const QRectF left(0, 0, 1000, 800), right(1000, 0, 1000, 800);
    EXPECT_EQ(bestVisibleFrame(QRectF(900, 100, 400, 100), { left, right }, left), right);
    EXPECT_EQ(bestVisibleFrame(QRectF(800, 100, 400, 100), { left, right }, right), left) << "a tie";
    EXPECT_EQ(bestVisibleFrame(QRectF(5000, 5000, 10, 10), { left, right }, right), right)
        << "on no screen: the main one";
    // Without screens or a main frame the result is an empty optional, which callers have to
    // check.
    EXPECT_FALSE(bestVisibleFrame(QRectF(0, 0, 10, 10), {}, std::nullopt));
}

// A dropped palette may hang over the left, right and bottom edges by 16 points, but never over
// the top, where its drag strip would be out of reach.
TEST(PaletteGeometry, DraggedPalettesStayReachable)
{
    const QSizeF size(300, 200);
    struct Case {
        const char *name;
        QPointF dropped;
        QPointF kept;
    };
    const Case cases[] = {
        { "half off the left edge", QPointF(-150, 300), QPointF(-16, 300) },
        { "off the right edge", QPointF(1800, 300), QPointF(1920 - 300 + 16, 300) },
        { "above the top: the drag strip comes back under it", QPointF(500, -40), QPointF(500, 25) },
        { "below the bottom", QPointF(500, 1200), QPointF(500, 1080 - 200 + 16) },
        { "inside", QPointF(500, 500), QPointF(500, 500) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reachableOrigin(QRectF(c.dropped, size), kScreen), c.kept);
    }
    // Limits can contradict each other for an oversized palette: the right one asks for x = 1920 -
    // 3000 + 16 = -1064, the left one for at least -16. Left and top win, so the corner with the
    // drag strip stays reachable.
    EXPECT_EQ(reachableOrigin(QRectF(QPointF(10, 10), QSizeF(3000, 2000)), kScreen), QPointF(-16, 25))
        << "larger than the screen";
}

TEST(PaletteGeometry, TheResizeGripKeepsTheTopLeftCornerAndItsLimits)
{
    const QRectF frame(100, 100, 300, 300);
    const QPointF grabbedAt(395, 395); // 5 points inside the bottom-right corner
    // The grab remembers how far the pointer was from the corner, so the corner does not jump to
    // the pointer when the drag starts. With the 5-point offset, a pointer at (495, 445) puts the
    // corner at (500, 450), which makes the frame 400 × 350.
    const GripGrab grab = gripGrab(frame, grabbedAt);
    const FQPaletteResize both { FQPaletteResize::horizontal | FQPaletteResize::vertical };
    EXPECT_EQ(resizedFrame(frame, grab, QPointF(495, 445), both, QSizeF(0, 0), kScreen),
        QRectF(100, 100, 400, 350));
    EXPECT_EQ(resizedFrame(frame, grab, QPointF(5000, 5000), both, QSizeF(0, 0), kScreen),
        QRectF(100, 100, 1920 - 8 - 100, 1080 - 8 - 100)) << "8 points inside the visible frame";
    // The floor applies to each side separately: a minimum width of 150 beats 120, while a minimum
    // height of 90 is raised to 120.
    EXPECT_EQ(resizedFrame(frame, grab, QPointF(0, 0), both, QSizeF(150, 90), kScreen),
        QRectF(100, 100, 150, 120)) << "120 or the window's minimum, whichever is larger";
    const FQPaletteResize horizontal { FQPaletteResize::horizontal };
    // Without the vertical flag the pointer's y is ignored and the height stays 300.
    EXPECT_EQ(resizedFrame(frame, grab, QPointF(495, 900), horizontal, QSizeF(), kScreen).height(), 300);
    // With no screen to bound it, each side stops at 4000; the pointer alone would give 9005 - 100
    // = 8905.
    EXPECT_EQ(resizedFrame(frame, grab, QPointF(9000, 9000), both, QSizeF(), std::nullopt),
        QRectF(100, 100, 4000, 4000)) << "no screen";
}

// Clears the saved frame before and after each test. A leftover one would be restored by
// setFrameAutosaveName and the panel would no longer be placed at its anchor.
class PanelPlacementTest : public ::testing::Test
{
protected:
    void SetUp() override { Defaults::shared().remove(FQPalettePanel::savedFrameKey(QStringLiteral("Test"))); }
    void TearDown() override { Defaults::shared().remove(FQPalettePanel::savedFrameKey(QStringLiteral("Test"))); }
};

TEST_F(PanelPlacementTest, FirstShowPlacesBesideTheOwnerAndSavesTheFrame)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    // The owner has to stay larger than 360 × 280 after this inset, or the palette would be placed
    // against the screen and the expected position below would be wrong.
    owner.setGeometry(screen.adjusted(50, 50, -50, -50));
    owner.show();
    FQPalettePanel panel(new QWidget);
    panel.resize(200, 150);
    panel.setFrameAutosaveName(QStringLiteral("Test"));
    ASSERT_FALSE(panel.hasSavedFrame());
    showPaletteBeside(panel, FQPaletteAnchor::topRight, &owner, /*placeIfNoSavedFrame=*/true);
    EXPECT_TRUE(panel.isVisible());
    const QRect ownerFrame = owner.frameGeometry();
    // Built from x plus width because QRect::right() is one less than that sum for integer
    // rectangles.
    EXPECT_EQ(panel.geometry().topLeft(),
        QPoint(ownerFrame.x() + ownerFrame.width() - 12 - 200, ownerFrame.y() + 12));
    EXPECT_TRUE(panel.hasSavedFrame());

    // A later panel under the same name comes back where the first one was.
    panel.move(panel.pos() + QPoint(-30, 40));
    // The move itself must save the frame, since nothing else stores it before the second panel
    // reads it.
    const QRect moved = panel.geometry();
    FQPalettePanel again(new QWidget);
    again.resize(200, 150);
    again.setFrameAutosaveName(QStringLiteral("Test"));
    // Setting the name already restores the frame, before the panel is shown.
    EXPECT_EQ(again.geometry(), moved);
    showPaletteBeside(again, FQPaletteAnchor::topRight, &owner, true);
    EXPECT_EQ(again.geometry(), moved) << "a saved frame is not placed again";
}

TEST_F(PanelPlacementTest, ASavedFrameOffEveryScreenIsPulledBack)
{
    // The stored text is x, y, width and height separated by spaces.
    Defaults::shared().setValue(FQPalettePanel::savedFrameKey(QStringLiteral("Test")), QStringLiteral("-5000 -5000 200 150"));
    FQPalettePanel panel(new QWidget);
    panel.setFrameAutosaveName(QStringLiteral("Test"));
    showPaletteBeside(panel, FQPaletteAnchor::topLeft, nullptr, true);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Asks only that the whole panel is on the screen, not where it ends up.
    EXPECT_TRUE(screen.contains(panel.geometry())) << panel.geometry().x() << "," << panel.geometry().y();
}

// A window that keeps places clear (the editor's crop handles while it crops): a shown palette over
// one moves beside it, one opened later avoids it, and one that covers none stays where it is.
TEST_F(PanelPlacementTest, PalettesLeaveTheAreasAWindowKeepsClear)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.adjusted(50, 50, -50, -50));
    owner.show();
    const QRect ownerFrame = owner.frameGeometry();
    FQPalettePanel shown(new QWidget);
    shown.resize(60, 200);
    showPaletteBeside(shown, FQPaletteAnchor::topLeft, &owner, true);
    const QRect before = shown.geometry();
    FQPalettePanel elsewhere(new QWidget);
    elsewhere.resize(60, 60);
    // Far from the anchor and the handles, so this palette shows that only covered handles cause a
    // move.
    elsewhere.move(screen.right() - 200, screen.bottom() - 200);
    elsewhere.show();
    const QRect untouched = elsewhere.geometry();

    // Two handles under the shown palette, one beside it.
    const QList<QRect> handles { QRect(before.center(), QSize(24, 24)),
        QRect(before.topLeft() + QPoint(10, 150), QSize(24, 24)), QRect(before.topRight() + QPoint(40, 0), QSize(24, 24)) };
    // Shown palettes move during this call; no events are processed before the checks. Stepping
    // just right of the centre handle is not enough: the 60-point-wide palette would then run into
    // the third handle, which starts 99 points from the old left edge. The new place has to clear
    // all handles at once.
    setPaletteKeepClearAreas(&owner, handles);
    EXPECT_EQ(paletteKeepClearAreas(&owner), handles);
    for (const QRect &handle : handles)
        EXPECT_FALSE(shown.geometry().intersects(handle)) << "over the handle at " << handle.x() << "," << handle.y();
    EXPECT_TRUE(screen.contains(shown.geometry()));
    EXPECT_EQ(elsewhere.geometry(), untouched);

    // A palette placed now keeps clear of the handles and of the moved one.
    FQPalettePanel later(new QWidget);
    later.resize(60, 200);
    // Same size and anchor as the first palette, so its natural place is the one that now lies
    // over two handles.
    showPaletteBeside(later, FQPaletteAnchor::topLeft, &owner, true);
    for (const QRect &handle : handles)
        EXPECT_FALSE(later.geometry().intersects(handle));
    EXPECT_FALSE(later.geometry().intersects(shown.geometry()));
    EXPECT_TRUE(QRect(ownerFrame).contains(later.geometry()));

    // Freed again, the window holds nothing and moves nothing.
    const QRect kept = shown.geometry();
    // An empty list lifts the restriction, but the moved palette does not return to its old place.
    setPaletteKeepClearAreas(&owner, {});
    EXPECT_TRUE(paletteKeepClearAreas(&owner).isEmpty());
    EXPECT_EQ(shown.geometry(), kept);
}

} // namespace
} // namespace fq
