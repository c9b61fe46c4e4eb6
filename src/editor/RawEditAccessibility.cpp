// The editor panel's accessibility items: one per control on screen, with the services their
// elements use to read values, set sliders, scroll controls into view and press codes.
#include "editor/FQRawEditView.h"

#include "editor/FQRawSliderSpecs.h"

#include <cmath>

namespace fq {

namespace {

// The panel's controls pass the viewport as clip, so a row half scrolled away keeps its full rect
// but a shorter visibleRect: with the viewport starting at 100, a row from 90 to 114 is visible
// from 100 to 114. An item clipped to nothing is still added, so its element survives scrolling.
void addItem(std::vector<FQRawAXItem> &items, FQRawAXItem item, const FQRect *clip)
{
    if (clip) {
        item.visibleRect = item.rect.intersected(*clip);
        item.scrolls = true;
    } else {
        item.visibleRect = item.rect;
    }
    items.push_back(std::move(item));
}

// Leaves visibleRect to addItem or the caller, and the slider index to the caller. The identifier
// is read as Latin-1.
FQRawAXItem makeItem(FQRawAXItemKind kind, int code, const FQRect &rect, const char *identifier,
    const QString &label, const QString &value = {}, bool enabled = true, bool on = false)
{
    FQRawAXItem item;
    item.kind = kind;
    item.code = code;
    item.rect = rect;
    item.identifier = QString::fromLatin1(identifier);
    item.label = label;
    item.value = value;
    item.enabled = enabled;
    item.on = on;
    return item;
}

// Domain 0 and anything outside 1 to 3 read as sRGB.
QString lutDomainText(int domain)
{
    switch (domain) {
    case 1: return QStringLiteral("Linear");
    case 2: return QStringLiteral("Log");
    case 3: return QStringLiteral("ACEScct");
    default: return QStringLiteral("sRGB");
    }
}

} // namespace

// Builds the whole list anew from the refreshed state and the current layout. The order here is
// the child order that assistive tools walk. Identifiers must be unique and stay the same between
// calls, because elements are kept and refreshed by them.
std::vector<FQRawAXItem> FQRawEditView::axItems()
{
    const FQRawEditState &s = refreshEditState();
    const FQRawLayout l = currentLayout();
    const FQRect *vp = &l.panelViewport;
    std::vector<FQRawAXItem> items;
    using K = FQRawAXItemKind;
    // A zero rectangle means the layout gave the control no place, so it is left out. A slider is
    // the exception: it stays listed and can still be set by its index.
    const auto add = [&items](FQRawAXItem item, const FQRect *clip = nullptr) {
        if (item.rect.isZero() && item.kind != K::Slider)
            return;
        addItem(items, std::move(item), clip);
    };

    add(makeItem(K::Preview, 0, l.preview, "preview",
        s.fileName.isEmpty() ? QStringLiteral("Preview") : s.fileName, s.cameraLine));
    static const char *const toolIDs[] = { "tool.pan", "tool.zoom", "tool.crop", "tool.straighten" };
    static const char *const toolNames[] = { "pan", "zoom", "crop", "straighten" };
    static const char *const toolLabels[]
        = { "Hand tool", "Zoom tool", "Crop tool", "Straighten tool" };
    // The tools take codes 25 to 28. For i = 2 that gives code 27 and "tool.crop", which is on
    // when activeToolID is "crop".
    for (int i = 0; i < 4; ++i)
        add(makeItem(K::Tool, 25 + i, FQHeaderToolRect(l, i), toolIDs[i],
            QString::fromLatin1(toolLabels[i]), {}, true,
            s.activeToolID == QLatin1String(toolNames[i])));
    const QString preset = s.presetName.isEmpty() ? QStringLiteral("None") : s.presetName;
    add(makeItem(K::PopUp, 20, headerPresetRect(l), "header.preset", QStringLiteral("Preset"), preset));

    // A hidden slider skips only its own item. The check for index 3 still runs, so the colour
    // grading and HSL controls are listed even if slider 3 is hidden.
    for (int i = 0; i < kRawSliderCount; ++i) {
        if (!FQRawSliderHidden(i)) {
            const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(i)];
            // Code 0, because a slider is driven by its index and not by a button code.
            FQRawAXItem item = makeItem(K::Slider, 0, l.sliderRows[std::size_t(i)], "",
                QString::fromLatin1(spec.label), FQSliderAccessibleValue(i, s.adjust[std::size_t(i)]));
            // axSetSlider builds this same string to announce a change, so both must be altered
            // together. Two visible sliders must not share a label.
            item.identifier = QStringLiteral("slider.") + QString::fromLatin1(spec.label);
            item.slider = i;
            add(std::move(item), vp);
        }
        if (i != 3)
            continue;
        add(makeItem(K::Button, 21, l.colorGradingOpen, "colorGrading.open",
                QStringLiteral("Color grading"), s.colorGradingSummary),
            vp);
        add(makeItem(K::PowerToggle, 23, l.colorGradingPower, "colorGrading.power",
                QStringLiteral("Color grading enabled"), {}, true, s.wheelsEnabled),
            vp);
        add(makeItem(K::Button, 22, l.hslCurvesOpen, "hslCurves.open", QStringLiteral("HSL curves"),
                s.hslCurvesSummary),
            vp);
        add(makeItem(K::PowerToggle, 24, l.hslCurvesPower, "hslCurves.power",
                QStringLiteral("HSL curves enabled"), {}, true, s.hslEnabled),
            vp);
    }
    add(makeItem(K::CheckRow, 7, l.preserveHighlightsRow, "preserveHighlights",
            QStringLiteral("Preserve highlights"), {}, true, s.preserveHighlights),
        vp);
    add(makeItem(K::CheckRow, 8, l.preserveColorsRow, "preserveColors",
            QStringLiteral("Preserve colors"), {}, true, s.preserveColors),
        vp);
    // Identifier and label follow the text on screen, not the field names: this row reads
    // printSimulation, and the "Print simulation" row reads cmykSimulation.
    add(makeItem(K::CheckRow, 9, l.filmSimulationRow, "filmSimulation",
            QStringLiteral("Film simulation"), {}, true, s.printSimulation),
        vp);
    add(makeItem(K::CheckRow, 11, l.printSimulationRow, "printSimulation",
            QStringLiteral("Print simulation"), {}, true, s.cmykSimulation),
        vp);
    add(makeItem(K::CheckRow, 31, l.denoiseRow, "denoise", QStringLiteral("Denoise"), {}, true, s.denoise),
        vp);
    // The same preset text as the header's pop-up, but with its own code and identifier, as both
    // can be on screen together.
    add(makeItem(K::PopUp, 18, l.presetRow, "preset", QStringLiteral("Preset"), preset), vp);
    add(makeItem(K::PopUp, 10, l.lutRow, "lut", QStringLiteral("LUT"),
            s.lutName.isEmpty() ? QStringLiteral("None") : s.lutName),
        vp);
    // Can be pressed only with a table loaded. Without an image it reports off, even while
    // lutEnabled is true.
    add(makeItem(K::PowerToggle, 19, l.lutPower, "lut.power", QStringLiteral("LUT enabled"), {},
            s.haveLUTImage, s.haveLUTImage && s.lutEnabled),
        vp);
    add(makeItem(K::Stepper, 13, l.lutDomainRow, "lut.domain", QStringLiteral("LUT domain"),
            lutDomainText(s.lutDomain), true, s.lutDomain >= 1 && s.lutDomain <= 3),
        vp);
    const bool plugin = !s.ofxIdentifier.isEmpty();
    // Shows the plug-in's label, or its identifier when the label is empty, or "None" without a
    // plug-in.
    add(makeItem(K::PopUp, 14, l.ofxRow, "ofx", QStringLiteral("OpenFX plugin"),
            plugin ? (s.ofxLabel.isEmpty() ? s.ofxIdentifier : s.ofxLabel) : QStringLiteral("None")),
        vp);
    add(makeItem(K::PowerToggle, 17, l.ofxPower, "ofx.power", QStringLiteral("OpenFX enabled"), {},
            plugin, plugin && s.ofxEnabled),
        vp);
    add(makeItem(K::Button, 16, l.ofxGear, "ofx.gear", QStringLiteral("OpenFX parameters")), vp);
    QString paramsLabel = QStringLiteral("OFX parameters");
    // Twelve parameters give "OFX parameters (12)"; a count of zero adds nothing.
    if (plugin && s.ofxParamCount != 0)
        paramsLabel += QStringLiteral(" (%1)").arg(s.ofxParamCount);
    add(makeItem(K::Button, 15, l.ofxParamsRow, "ofx.params", paramsLabel, {}, plugin), vp);
    add(makeItem(K::PopUp, 4, l.profileRow, "profile", QStringLiteral("Color profile"),
            s.profileDisplayName(s.profileIndex), true, s.profileOpen),
        vp);
    add(makeItem(K::Button, 1, l.resetAll, "reset", QStringLiteral("Reset all")), vp);

    // Saving needs a displayed image and no save in progress. While one runs, the two TIFF buttons
    // change their label but not their identifier, so their elements are kept. Cancel and Save do
    // not depend on this.
    const bool canSave = s.displayImage && !s.saving;
    const QString saving = QStringLiteral("Saving…");
    add(makeItem(K::Button, kButtonSaveTIFFsRGB, l.saveTIFFsRGB, "footer.srgb",
        s.saving ? saving : QStringLiteral("Save TIFF sRGB"), {}, canSave));
    add(makeItem(K::Button, 2, l.saveTIFF, "footer.saveTIFF",
        s.saving ? saving : QStringLiteral("Save TIFF"), {}, canSave));
    add(makeItem(K::Button, 6, l.saveHDR, "footer.saveHDR", QStringLiteral("Save HDR"), {}, canSave));
    add(makeItem(K::Button, 29, l.saveAlias, "footer.saveAlias", QStringLiteral("Save Alias"), {}, canSave));
    add(makeItem(K::Button, 30, l.cancel, "footer.cancel", QStringLiteral("Cancel")));
    add(makeItem(K::Button, 3, l.save, "footer.save", QStringLiteral("Save")));

    if (s.profileOpen && m_profiles.count() > 0) {
        const FQRect d = profileDropdownRect(l);
        for (int k = 0; k < m_profiles.count(); ++k) {
            // Rows are 24 high and start 4 below the drop-down's top, less its scroll. With d.top
            // = 100 and a scroll of 30, row 2 starts at 100 + 4 + 48 - 30 = 122 and has code 102.
            const float top = d.top + 4 + 24 * float(k) - m_profiles.scroll;
            FQRawAXItem item = makeItem(K::ProfileRow, 100 + k, { d.left, top, d.right, top + 24 },
                "", m_profiles.displayName(k), {}, true, k == m_profiles.index());
            item.identifier = QStringLiteral("profile.row.%1").arg(k);
            // Clipped to the drop-down and not to the panel viewport, which is why these rows
            // bypass add.
            item.visibleRect = item.rect.intersected(d);
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Rebuilds the full list for one item, so each call costs as much as axItems. If the identifier is
// no longer listed, the item is left as it was and the answer is false.
bool FQRawEditView::axRefreshItem(FQRawAXItem &item)
{
    for (FQRawAXItem &fresh : axItems()) {
        if (fresh.identifier == item.identifier) {
            item = std::move(fresh);
            return true;
        }
    }
    return false;
}

float FQRawEditView::axSliderValue(int index) const
{
    return m_values.adjustAt(index);
}

// Scrolls just far enough to leave a margin of 8. With a viewport from 100 to 500, a rect from 520
// to 544 gives 544 - 500 + 8 = 52, and one starting at 80 gives -28. The top is tested first, so a
// rect that overhangs both edges is aligned by its top.
void FQRawEditView::axRevealRect(const FQRect &rect)
{
    const FQRect vp = currentLayout().panelViewport;
    float change = 0;
    if (rect.top < vp.top)
        change = rect.top - vp.top - 8;
    else if (rect.bottom > vp.bottom)
        change = rect.bottom - vp.bottom + 8;
    if (change == 0)
        return;
    m_panelScroll += change;
    clampPanelScroll();
    setNeedsRender();
    fqHostCurveFrameChanged();
}

// Makes one complete edit with its own undo step, where a mouse drag would pass through many
// values. An index outside the list is ignored.
void FQRawEditView::axSetSlider(int index, double value)
{
    if (index < 0 || index >= kRawSliderCount)
        return;
    const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(index)];
    // NaN needs its own case because std::clamp would pass it through. Infinities end at the
    // slider's limits.
    const float v = std::isnan(value) ? spec.minimum
                                      : float(std::clamp(value, double(spec.minimum), double(spec.maximum)));
    // Stepping up at the maximum clamps back to the same value and ends here, without scrolling,
    // notifying or adding an undo step.
    if (v == m_values.adjustAt(index))
        return;
    axRevealRect(currentLayout().sliderRows[std::size_t(index)]);
    // A copy taken before setAdjust, since the undo step needs the old values.
    const std::array<float, 12> before = adjustmentValues();
    m_values.setAdjust(index, v);
    m_dragIndex = -1;
    setNeedsRender();
    scheduleScopeUpdate();
    notifyAdjustmentsChanged();
    registerSlidersUndo(FQSliderActionName(index), before);
    port().accessibilityValueChanged(QStringLiteral("slider.") + QString::fromLatin1(spec.label));
}

// Codes above 99 are profile rows, so 103 picks row 3. Other codes go through fireButton at the
// centre of the control's rectangle.
void FQRawEditView::axPerformCode(int code)
{
    m_camera.cancelAnimation();
    if (code > 99) {
        // Taken before the selection so that choosing the current profile again sends no change. A
        // row past the end only closes the drop-down.
        const int before = m_profiles.index();
        closeProfileDropdown();
        if (code - 100 < m_profiles.count()) {
            selectProfileIndex(code - 100);
            if (m_profiles.index() != before)
                notifyAdjustmentsChanged();
        }
        setNeedsRender();
        port().accessibilityLayoutChanged();
        return;
    }
    if (rectForButton(code, currentLayout()).isZero())
        return;
    axRevealRect(rectForButton(code, currentLayout()));
    // The reveal may have scrolled the panel, so layout and rectangle are computed again; the
    // earlier ones could place the press where the control used to be.
    const FQRawLayout layout = currentLayout();
    const FQRect rect = rectForButton(code, layout);
    // Code 4 is the profile pop-up itself, so its open state is left for fireButton to handle.
    if (m_profiles.open && code != 4)
        closeProfileDropdown();
    m_pressedButton = 0;
    m_dragIndex = -1;
    fireButton(code, rect.centerX(), rect.centerY(), 0, layout);
    setNeedsRender();
    // A press can add, remove or move items, as opening the profile list does.
    port().accessibilityLayoutChanged();
}

} // namespace fq
