// The editor view's geometry; see FQRawLayout.h.
#include "editor/FQRawLayout.h"

#include <algorithm>
#include <cmath>

namespace fq {

// Rectangles that merely touch share no area and give the zero rectangle, the mark of an element
// not shown: edges 0 … 10 and 10 … 20 meet at left 10, right 10, which is empty.
FQRect FQRect::intersected(const FQRect &other) const
{
    const FQRect r { std::max(left, other.left), std::max(top, other.top),
        std::min(right, other.right), std::min(bottom, other.bottom) };
    return r.isEmpty() ? FQRect() : r;
}

// A hidden slider keeps its index in the value order, so the other indices do not shift;
// FQComputeRawLayout leaves its row and track as zero rectangles.
bool FQRawSliderHidden(int index)
{
    return index == 5 || index == 6 || index == 9 || index == 10;
}

FQRawLayout FQComputeRawLayout(
    float W, float H, float S, const FQRawLayoutOptions &options)
{
    FQRawLayout l;
    // The panel keeps its 280 points and the preview takes the rest: W = 1000 gives P = 720, L =
    // 736, R = 984. In a view narrower than 280 the preview has no width and the panel fills the
    // view.
    const float P = std::max(W - kRawPanelWidth, 0.0f);
    const float L = P + 16, R = W - 16;
    // The host's primary action needs one more button row, hence 36 points more; a hidden footer
    // gives its height to the panel body.
    const float F = options.footerHidden ? 0 : (options.hostPrimaryAction ? 132 : 96);

    l.preview = { 0, 0, P, H };
    l.panel = { P, 0, W, H };
    l.header = { P, 0, W, 56 };

    float o = 56;
    // The scope slot is a square as wide as the panel less 16 points on each side. A full panel
    // gives m = 248, a slot from 66 to 314 and a body that starts at 324.
    const float m = std::min(W, kRawPanelWidth) - 32;
    if (options.scopeSlotShown && m > 0) {
        l.scopeSlot = { L, 66, L + m, 66 + m };
        o = m + 76;
    }
    // In a view too short for header and footer the viewport shrinks to zero height instead of
    // turning upside down.
    l.panelViewport = { P, o, W, std::max(o, H - F) };
    l.footer = { P, H - F, W, H };

    // From here down the body's rectangles move with the scroll, while the header, scope slot,
    // viewport and footer stay put. They are not clipped, so a row scrolled out of the viewport
    // still has a rectangle, lying outside it.
    const float y0 = o + 8 - S;
    l.resetAll = { L, y0, R, y0 + 28 };

    float y = y0 + 38;
    for (int i = 0; i < kRawSliderCount; ++i) {
        if (!FQRawSliderHidden(i)) {
            l.sliderRows[std::size_t(i)] = { P, y, W, y + 26 };
            l.sliderTracks[std::size_t(i)] = { L + 96, y + 11, R - 40, y + 15 };
            y += 26;
        }
        // This test stands outside the hidden check because it marks a place in the list: the two
        // extra rows come after the fourth slider and push the later ones down by 52 points.
        if (i == 3 && !options.rowsHidden) {
            l.colorGradingRow = { P, y, W, y + 26 };
            l.colorGradingOpen = { L + 96, y + 3, R - 26, y + 23 };
            l.colorGradingPower = { R - 20, y + 3, R, y + 23 };
            y += 26;
            l.hslCurvesRow = { P, y, W, y + 26 };
            l.hslCurvesOpen = { L + 96, y + 3, R - 26, y + 23 };
            l.hslCurvesPower = { R - 20, y + 3, R, y + 23 };
            y += 26;
        }
    }

    l.curveFrame = { L, y + 6, R, y + 156 };

    float c = y + 164;
    // The array order is the order on screen. Each box is a 14-point square centred in its
    // 28-point row.
    FQRect *rows[5][2] = { { &l.preserveHighlightsRow, &l.preserveHighlightsBox },
        { &l.preserveColorsRow, &l.preserveColorsBox },
        { &l.filmSimulationRow, &l.filmSimulationBox },
        { &l.printSimulationRow, &l.printSimulationBox }, { &l.denoiseRow, &l.denoiseBox } };
    for (auto &row : rows) {
        *row[0] = { P, c, W, c + 28 };
        *row[1] = { L, c + 7, L + 14, c + 21 };
        c += 28;
    }

    const float a = c;
    l.presetCaption = { L, a + 12, R, a + 26 };
    l.presetRow = { L, a + 28, R, a + 54 };
    l.lutCaption = { L, a + 68, R, a + 82 };
    l.lutRow = { L, a + 84, R - 32, a + 110 };
    l.lutPower = { R - 26, a + 84, R, a + 110 };
    l.lutDomainRow = { P, a + 112, W, a + 132 };
    l.ofxCaption = { L, a + 144, R, a + 158 };
    l.ofxRow = { L, a + 160, R - 64, a + 186 };
    l.ofxPower = { R - 58, a + 160, R - 32, a + 186 };
    l.ofxGear = { R - 26, a + 160, R, a + 186 };
    l.ofxParamsRow = { P, a + 188, W, a + 208 };
    l.profileCaption = { L, a + 220, R, a + 234 };
    l.profileRow = { L, a + 236, R, a + 262 };

    // Adding S cancels the scroll taken off in y0, so the height is the same at any scroll. With
    // no scope slot and the two extra rows shown, a = 666 at scroll 0, which gives 666 + 274 − 56
    // = 884, 12 points past the profile row.
    l.contentHeight = (a + 236 + 38) + S - o;

    if (!options.footerHidden) {
        const float w = (W - P) - 32;
        // Three equal columns with two 8-point gaps; a full panel has w = 248 and b about 77.3.
        const float b = (w - 16) / 3;
        // The button rows hang from the view's bottom edge, so they keep their place when the
        // primary action makes the footer taller above them.
        const float r2 = H - 44, r1 = r2 - 40;
        l.saveTIFF = { L, r1, L + b, r1 + 32 };
        l.saveHDR = { L + b + 8, r1, L + 2 * b + 8, r1 + 32 };
        l.saveAlias = { L + 2 * b + 16, r1, L + 3 * b + 16, r1 + 32 };
        l.cancel = { L + b + 8, r2, L + 2 * b + 8, r2 + 32 };
        l.save = { L + 2 * b + 16, r2, L + 3 * b + 16, r2 + 32 };
        if (options.hostPrimaryAction)
            l.saveTIFFsRGB = { L, H - F + 8, L + w, H - F + 36 };
    }
    return l;
}

float FQClampPanelScroll(float width, float height, float scroll, const FQRawLayoutOptions &options)
{
    // The unclamped scroll can be passed here because neither the content height nor the viewport
    // depends on it.
    const FQRawLayout l = FQComputeRawLayout(width, height, scroll, options);
    const float viewport = l.panelViewport.bottom - l.panelViewport.top;
    // Content shorter than the viewport leaves a range of 0. A height of 700 with a 96-point
    // footer gives a viewport of 548, so content of 884 scrolls by at most 336.
    return std::min(std::max(scroll, 0.0f), std::max(l.contentHeight - viewport, 0.0f));
}

FQRect FQImageRectInPreview(const FQRect &preview, int w, int h, float zoom, float panX, float panY)
{
    if (w <= 0 || h <= 0)
        return {};
    const float pw = preview.width(), ph = preview.height();
    // A preview without area gives scale 0, so the result is a point at the panned centre and
    // nothing is divided by zero. For a 1000 × 800 preview and a 4000 × 2000 image, fit is 0.24
    // and zoom 1 draws 960 × 480.
    const float fit = (pw > 0 && ph > 0) ? 0.96f * std::min(pw / float(w), ph / float(h)) : 0.0f;
    const float dw = float(w) * zoom * fit, dh = float(h) * zoom * fit;
    const float cx = preview.centerX() + panX, cy = preview.centerY() + panY;
    return { cx - dw / 2, cy - dh / 2, cx + dw / 2, cy + dh / 2 };
}

FQRect FQHeaderToolRect(const FQRawLayout &layout, int index)
{
    const float left = layout.panel.left + 16 + 30 * float(index);
    return { left, 28, left + 24, 48 };
}

FQRect FQHeaderPresetRect(const FQRawLayout &layout, float textWidth)
{
    // A long name is shortened beside the tool buttons, never drawn under them.
    const float right = layout.panel.right - 16;
    // Index 3 is the rightmost tool button. In a full panel the label can be at most 124 points
    // wide.
    const float leftmost = FQHeaderToolRect(layout, 3).right + 10;
    const float width = std::min(textWidth + 18, std::max(right - leftmost, 0.0f));
    return { right - width, 30, right, 47 };
}

FQRect FQProfileDropdownRect(const FQRawLayout &layout, int count)
{
    if (count <= 0)
        return {};
    // Entries take 24 points each plus 4 of padding at top and bottom. Twelve make 296; from
    // thirteen on the list stays at 300 and scrolls.
    const float h = std::min(24.0f * float(count) + 8, 300.0f);
    const FQRect &row = layout.profileRow;
    const FQRect &panel = layout.panel;
    float top = row.bottom + 4;
    if (top + h <= panel.bottom - 8)
        return { row.left, top, row.right, top + h };
    float bottom = row.top - 4;
    top = bottom - h;
    if (top >= panel.top + 8)
        return { row.left, top, row.right, bottom };
    // Neither side of the row has room, so the list is pinned to the panel's bottom and may cover
    // the row; a short panel cuts its height.
    bottom = panel.bottom - 8;
    return { row.left, std::max(panel.top + 8, bottom - h), row.right, bottom };
}

float FQProfileDropdownMaxScroll(const FQRect &list, int count)
{
    // The padding is not part of the scrolled area: 13 entries need 312 points, 292 are visible,
    // so the scroll ends at 20.
    return std::max(24.0f * float(count) - (list.height() - 8), 0.0f);
}

int FQProfileIndexAtPoint(double x, double y, const FQRect &list, float scroll, int count)
{
    if (!list.contains(x, y))
        return -1;
    const double d = y - (list.top + 4) + scroll;
    if (d < 0)
        return -1;
    const int index = int(std::floor(d / 24));
    // The bottom padding of an unscrolled list computes to index count, which is no entry.
    return index < count ? index : -1;
}

} // namespace fq
