// The editor view's geometry: panel, scope slot, viewport, footer, rows and the shared helpers.
#include "editor/FQRawLayout.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks the rectangles FQComputeRawLayout derives from a window size, a scroll offset and
// options, and the helpers that place the image, the profile list and the header items. Rectangles
// read left, top, right, bottom, in points. Most tests start from a 1000 × 800 window, where a
// panel of 280 takes the right side, and compare a changed layout with that one. layoutOf takes
// the scroll last so that it can be left out, while the function it calls takes it before the
// options.
FQRawLayout layoutOf(float w, float h, FQRawLayoutOptions options = {}, float scroll = 0)
{
    return FQComputeRawLayout(w, h, scroll, options);
}

TEST(FQRawLayoutTest, PlacesPreviewPanelAndFirstRows)
{
    const FQRawLayout l = layoutOf(1000, 800);
    // The preview gets what the panel leaves: 1000 − 280 = 720.
    EXPECT_EQ(l.preview, (FQRect { 0, 0, 720, 800 }));
    EXPECT_EQ(l.panel, (FQRect { 720, 0, 1000, 800 }));
    EXPECT_EQ(l.header, (FQRect { 720, 0, 1000, 56 }));
    EXPECT_TRUE(l.scopeSlot.isZero());
    // The viewport fills the space between the header's bottom at 56 and the footer's top at 800 −
    // 96 = 704.
    EXPECT_EQ(l.panelViewport, (FQRect { 720, 56, 1000, 704 }));
    EXPECT_EQ(l.footer, (FQRect { 720, 704, 1000, 800 }));
    EXPECT_EQ(l.resetAll, (FQRect { 736, 64, 984, 92 }));
    EXPECT_EQ(l.sliderRows[0], (FQRect { 720, 102, 1000, 128 }));
    // The track is 4 high and centred in its row: both have their middle at 115.
    EXPECT_EQ(l.sliderTracks[0], (FQRect { 832, 113, 944, 117 }));
    // Contrast (3) is followed by the two grading rows, then Shadows (4).
    EXPECT_EQ(l.sliderRows[3].top, 180);
    EXPECT_EQ(l.colorGradingRow, (FQRect { 720, 206, 1000, 232 }));
    EXPECT_EQ(l.colorGradingOpen, (FQRect { 832, 209, 958, 229 }));
    EXPECT_EQ(l.colorGradingPower, (FQRect { 964, 209, 984, 229 }));
    EXPECT_EQ(l.hslCurvesRow.top, 232);
    EXPECT_EQ(l.sliderRows[4].top, 258);
    // Sliders 5 and 6 have no row, so 7 follows 4 directly at 258 + 26 = 284. Sliders 9 and 10 are
    // left out too, which puts 11 two rows further down, at 336.
    EXPECT_EQ(l.sliderRows[7].top, 284);
    EXPECT_EQ(l.sliderRows[11].top, 336);
    EXPECT_EQ(l.curveFrame, (FQRect { 736, 368, 984, 518 }));
    EXPECT_EQ(l.preserveHighlightsRow, (FQRect { 720, 526, 1000, 554 }));
    // The box of 14 sits in the middle of a row of 28, so it starts 7 below the row's top.
    EXPECT_EQ(l.preserveHighlightsBox, (FQRect { 736, 533, 750, 547 }));
    EXPECT_EQ(l.denoiseRow.top, 638);
    EXPECT_EQ(l.presetRow, (FQRect { 736, 694, 984, 720 }));
    EXPECT_EQ(l.lutPower, (FQRect { 958, 750, 984, 776 }));
    EXPECT_EQ(l.ofxGear, (FQRect { 958, 826, 984, 852 }));
    EXPECT_EQ(l.profileRow, (FQRect { 736, 902, 984, 928 }));
    EXPECT_TRUE(l.separationDebugRow.isZero());
    // From the content's top to 12 points below the profile row.
    EXPECT_FLOAT_EQ(l.contentHeight, 940 - 56);
}

TEST(FQRawLayoutTest, WidthsOfAtMostThePanelHaveNoPreview)
{
    // The first width is exactly the panel's, the others are smaller; the panel then shrinks to
    // the window, and at 0 no edge may turn negative.
    for (float w : { 280.0f, 200.0f, 0.0f }) {
        const FQRawLayout l = layoutOf(w, 600);
        EXPECT_EQ(l.preview.right, 0) << w;
        EXPECT_EQ(l.panel, (FQRect { 0, 0, w, 600 })) << w;
    }
}

TEST(FQRawLayoutTest, ScopeSlotNeedsMoreThan32Points)
{
    FQRawLayoutOptions scope;
    scope.scopeSlotShown = true;
    // Margins of 16 on both sides use up all 32 points, so there is no slot and the viewport
    // starts right under the header.
    const FQRawLayout narrow = layoutOf(32, 600, scope);
    EXPECT_TRUE(narrow.scopeSlot.isZero());
    EXPECT_EQ(narrow.panelViewport.top, 56);
    const FQRawLayout tiny = layoutOf(33, 600, scope);
    // The one point left over gives a 1 × 1 slot, 10 below the header; the viewport follows
    // another 10 below it, at 77.
    EXPECT_EQ(tiny.scopeSlot, (FQRect { 16, 66, 17, 67 }));
    EXPECT_EQ(tiny.panelViewport.top, 77);
    const FQRawLayout wide = layoutOf(1000, 800, scope);
    // The slot is square: its height follows its width of 248, which moves the viewport's top to
    // 314 + 10 = 324.
    EXPECT_EQ(wide.scopeSlot, (FQRect { 736, 66, 984, 314 }));
    EXPECT_EQ(wide.panelViewport.top, 324);
    // The viewport never turns upside down.
    const FQRawLayout low = layoutOf(1000, 200, scope);
    // Here the footer would start at 200 − 96 = 104, far above the viewport's top at 324, so the
    // bottom has to be held at the top or below it.
    EXPECT_GE(low.panelViewport.bottom, low.panelViewport.top);
}

TEST(FQRawLayoutTest, FooterHeightsAndButtons)
{
    // Hiding the footer wins over the primary action: with both set, the height is 0 and not 132.
    struct Case {
        const char *name;
        bool hidden, primary;
        float footer;
    } cases[] = { { "plain", false, false, 96 }, { "primary", false, true, 132 },
        { "hidden", true, false, 0 }, { "hidden with primary", true, true, 0 } };
    for (const Case &c : cases) {
        FQRawLayoutOptions o;
        o.footerHidden = c.hidden;
        o.hostPrimaryAction = c.primary;
        const FQRawLayout l = layoutOf(1000, 800, o);
        EXPECT_EQ(l.footer.height(), c.footer) << c.name;
        EXPECT_EQ(l.panelViewport.bottom, 800 - c.footer) << c.name;
        EXPECT_EQ(l.saveTIFF.isZero(), c.hidden) << c.name;
        EXPECT_EQ(l.saveTIFFsRGB.isZero(), c.hidden || !c.primary) << c.name;
    }
    FQRawLayoutOptions primary;
    primary.hostPrimaryAction = true;
    const FQRawLayout l = layoutOf(1000, 800, primary);
    // The footer starts at 800 − 132 = 668, and the primary button spans the full inner width 8
    // below that.
    EXPECT_EQ(l.saveTIFFsRGB, (FQRect { 736, 676, 984, 704 }));
    // b = (248 − 16) / 3; the second row leaves its first column free.
    const float b = (248.0f - 16) / 3;
    // A third of the width is about 77.33, which a float cannot hold exactly, so these edges are
    // compared with a tolerance.
    EXPECT_FLOAT_EQ(l.saveTIFF.right, 736 + b);
    EXPECT_EQ(l.cancel.top, 756);
    EXPECT_FLOAT_EQ(l.cancel.left, 736 + b + 8);
    EXPECT_EQ(l.saveTIFF.top, 716);
}

TEST(FQRawLayoutTest, HiddenSlidersAndRows)
{
    const FQRawLayout l = layoutOf(1000, 800);
    // These sliders keep their index in the arrays but get empty rectangles, so code that walks
    // all the rows must expect them.
    for (int i : { 5, 6, 9, 10 }) {
        EXPECT_TRUE(l.sliderRows[std::size_t(i)].isZero()) << i;
        EXPECT_TRUE(l.sliderTracks[std::size_t(i)].isZero()) << i;
    }
    FQRawLayoutOptions rows;
    rows.rowsHidden = true;
    const FQRawLayout hidden = layoutOf(1000, 800, rows);
    EXPECT_TRUE(hidden.colorGradingRow.isZero());
    EXPECT_TRUE(hidden.hslCurvesPower.isZero());
    // Both grading rows are gone, so everything below them moves up by 2 × 26 = 52.
    EXPECT_EQ(hidden.preserveHighlightsRow.top, l.preserveHighlightsRow.top - 52);
}

TEST(FQRawLayoutTest, ScrollMovesTheBodyAndClamps)
{
    const FQRawLayout scrolled = layoutOf(1000, 800, {}, 100);
    const FQRawLayout base = layoutOf(1000, 800);
    EXPECT_EQ(scrolled.resetAll.top, base.resetAll.top - 100);
    // The content height must not depend on the scroll offset, because the scroll limit is worked
    // out from it.
    EXPECT_FLOAT_EQ(scrolled.contentHeight, base.contentHeight);
    EXPECT_EQ(scrolled.footer, base.footer);
    // Content 884 tall in a 648 viewport scrolls by at most 236.
    EXPECT_FLOAT_EQ(FQClampPanelScroll(1000, 800, 500, {}), 236);
    EXPECT_FLOAT_EQ(FQClampPanelScroll(1000, 800, -5, {}), 0);
    // A window of 2000 has a viewport of 1848, taller than the content, so there is nothing to
    // scroll.
    EXPECT_FLOAT_EQ(FQClampPanelScroll(1000, 2000, 50, {}), 0);
}

TEST(FQRawLayoutTest, ImageRectFitsZoomsAndPans)
{
    const FQRect preview { 0, 0, 1000, 500 };
    // At zoom 1 the image takes 96 % of the fitting size: 960 × 480, centred in 1000 × 500.
    EXPECT_EQ(FQImageRectInPreview(preview, 2000, 1000, 1, 0, 0), (FQRect { 20, 10, 980, 490 }));
    // Zoom 2 doubles that to 1920 × 960, and the pan moves the centre to (510, 245), so the left
    // edge is 510 − 960 = −450.
    EXPECT_EQ(FQImageRectInPreview(preview, 2000, 1000, 2, 10, -5),
        (FQRect { -450, -235, 1470, 725 }));
    EXPECT_TRUE(FQImageRectInPreview(preview, 0, 10, 1, 0, 0).isZero());
    // A preview without width must give an empty rectangle; its exact position is left open.
    const FQRect zero = FQImageRectInPreview(FQRect { 0, 0, 0, 500 }, 10, 10, 1, 0, 0);
    EXPECT_TRUE(zero.isEmpty());
}

TEST(FQRawLayoutTest, ProfileDropdownOpensBelowAboveOrPinned)
{
    FQRawLayout l = layoutOf(1000, 2000);
    FQRect list = FQProfileDropdownRect(l, 2);
    // Two rows of 24 plus 4 points of padding above and below make 56.
    EXPECT_EQ(list.height(), 56);
    EXPECT_EQ(list.top, l.profileRow.bottom + 4);
    // Twenty rows would need 488 points, so the height is capped at 300 and the rest is reached by
    // scrolling.
    EXPECT_EQ(FQProfileDropdownRect(l, 20).height(), 300);
    EXPECT_TRUE(FQProfileDropdownRect(l, 0).isZero());
    // Near the panel's bottom the list opens upwards.
    l = layoutOf(1000, 950);
    // Five rows need 128 points, and below the row the list would end at 1060, past the panel's
    // 950.
    list = FQProfileDropdownRect(l, 5);
    EXPECT_EQ(list.bottom, l.profileRow.top - 4);
    // Neither fits: pinned to the lower margin.
    FQRawLayout tight = l;
    tight.profileRow = { 736, 100, 984, 126 };
    tight.panel = { 720, 0, 1000, 300 };
    list = FQProfileDropdownRect(tight, 20);
    // The margins of 8 at top and bottom leave 284 points, so the list also ends up shorter than
    // its usual 300.
    EXPECT_EQ(list.bottom, 292);
    EXPECT_EQ(list.top, 8);

    const FQRect d { 0, 100, 200, 200 };
    // Rows start 4 below the list's top, so 104 is the first point of row 0, while 102 still lies
    // in the padding.
    EXPECT_EQ(FQProfileIndexAtPoint(10, 104, d, 0, 5), 0);
    EXPECT_EQ(FQProfileIndexAtPoint(10, 128, d, 0, 5), 1);
    EXPECT_EQ(FQProfileIndexAtPoint(10, 102, d, 0, 5), -1);
    EXPECT_EQ(FQProfileIndexAtPoint(200, 150, d, 0, 5), -1); // the right edge is outside
    EXPECT_EQ(FQProfileIndexAtPoint(10, 200, d, 0, 5), -1); // the bottom edge too
    // A scroll of 48 moves two rows out of sight, so the same point now hits index 2.
    EXPECT_EQ(FQProfileIndexAtPoint(10, 104, d, 48, 5), 2);
    // (199 − 104 + 48) / 24 gives 5, one past the last of five profiles, so the answer is −1.
    EXPECT_EQ(FQProfileIndexAtPoint(10, 199, d, 48, 5), -1);
    // Five rows and the padding take 128 points in a list 100 high, which leaves 28 to scroll.
    EXPECT_FLOAT_EQ(FQProfileDropdownMaxScroll(d, 5), 28);
}

TEST(FQRawLayoutTest, HeaderRects)
{
    const FQRawLayout l = layoutOf(1000, 800);
    EXPECT_EQ(FQHeaderToolRect(l, 2), (FQRect { 796, 28, 820, 48 }));
    // The rectangle ends at the right margin, 984, and is 18 wider than the text: 50 gives 68.
    EXPECT_EQ(FQHeaderPresetRect(l, 50), (FQRect { 916, 30, 984, 47 }));
    // A long preset name ends beside the last tool button, not under it.
    EXPECT_EQ(FQHeaderPresetRect(l, 500), (FQRect { 860, 30, 984, 47 }));
}

} // namespace
} // namespace fq
