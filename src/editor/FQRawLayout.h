// The editor view's geometry in view points (y downward): the preview and side-panel rectangles,
// the rule that places an image in the preview, and the header's own rectangles.
#pragma once

#include <array>

namespace fq {

// A rectangle by its edges. The all-zero rectangle marks an element that is not shown.
struct FQRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    float width() const { return right - left; }
    float height() const { return bottom - top; }
    float centerX() const { return (left + right) * 0.5f; }
    float centerY() const { return (top + bottom) * 0.5f; }
    bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // No area: right not above left, or bottom not above top.
    bool isEmpty() const { return !(right > left && bottom > top); }
    // Left and top inclusive, right and bottom exclusive.
    bool contains(double x, double y) const
    {
        return left <= x && x < right && top <= y && y < bottom;
    }
    FQRect inset(float dx, float dy) const { return { left + dx, top + dy, right - dx, bottom - dy }; }
    // The overlap, or the zero rectangle when there is none.
    FQRect intersected(const FQRect &other) const;
    bool operator==(const FQRect &) const = default;
};

constexpr float kRawPanelWidth = 280;
constexpr int kRawSliderCount = 12;

struct FQRawLayoutOptions {
    bool scopeSlotShown = false;
    bool footerHidden = false;
    bool hostPrimaryAction = false; // the host offers a primary-action title
    bool rowsHidden = false; // no Color grading and HSL curves rows
};

struct FQRawLayout {
    FQRect preview, panel, header, scopeSlot, panelViewport, footer;
    std::array<FQRect, kRawSliderCount> sliderRows {};
    std::array<FQRect, kRawSliderCount> sliderTracks {};
    FQRect colorGradingRow, colorGradingOpen, colorGradingPower;
    FQRect hslCurvesRow, hslCurvesOpen, hslCurvesPower;
    FQRect preserveHighlightsRow, preserveHighlightsBox, preserveColorsRow, preserveColorsBox;
    FQRect filmSimulationRow, filmSimulationBox, printSimulationRow, printSimulationBox;
    FQRect denoiseRow, denoiseBox, separationDebugRow;
    FQRect curveFrame;
    FQRect presetCaption, presetRow;
    FQRect lutCaption, lutRow, lutPower, lutDomainRow;
    FQRect ofxCaption, ofxRow, ofxPower, ofxGear, ofxParamsRow;
    FQRect profileCaption, profileRow;
    FQRect resetAll;
    FQRect saveTIFF, saveHDR, saveAlias, cancel, save, saveTIFFsRGB;
    float contentHeight = 0;
};

// The sliders without a row of their own (Saturation, Smart sat., Density, Smart density).
bool FQRawSliderHidden(int index);

// The layout of a view of width × height points with the panel body scrolled by scroll.
FQRawLayout FQComputeRawLayout(
    float width, float height, float scroll, const FQRawLayoutOptions &options);

// The panel scroll kept within 0 … max(content height − viewport height, 0).
float FQClampPanelScroll(float width, float height, float scroll, const FQRawLayoutOptions &options);

// Where an image of w × h pixels is drawn in the preview: fitted to 96 % of it, scaled by zoom,
// centred and moved by the pan. Empty for a non-positive image size.
FQRect FQImageRectInPreview(const FQRect &preview, int w, int h, float zoom, float panX, float panY);

// The header tool button i (0 pan, 1 zoom, 2 crop, 3 straighten).
FQRect FQHeaderToolRect(const FQRawLayout &layout, int index);

// The header preset label for a label text of the given width.
FQRect FQHeaderPresetRect(const FQRawLayout &layout, float textWidth);

// The profile list below, above or pinned inside the panel for count entries (24 pt each).
FQRect FQProfileDropdownRect(const FQRawLayout &layout, int count);
float FQProfileDropdownMaxScroll(const FQRect &list, int count);
// The entry under a point of the list scrolled by scroll, or −1.
int FQProfileIndexAtPoint(double x, double y, const FQRect &list, float scroll, int count);

} // namespace fq
