// The side panel's button codes: each names one rectangle of the layout and one action, which
// fires only when the release (or the accessibility press) lies in that rectangle.
#include "editor/FQRawEditView.h"

#include "editor/FQRawSliderSpecs.h"

#include <cmath>

namespace fq {

// An unknown code yields a default rectangle, which fireButton turns away with isZero(). A new
// button needs a case both here and in fireButton's switch.
FQRect FQRawEditView::rectForButton(int code, const FQRawLayout &l) const
{
    switch (code) {
    case 1: return l.resetAll;
    case 2: return l.saveTIFF;
    case 3: return l.save;
    case 4: return l.profileRow;
    case 6: return l.saveHDR;
    case 7: return l.preserveHighlightsRow;
    case 8: return l.preserveColorsRow;
    case 9: return l.filmSimulationRow;
    case 10: return l.lutRow;
    case 11: return l.printSimulationRow;
    case 12: return l.separationDebugRow;
    case 13: return l.lutDomainRow;
    case 14: return l.ofxRow;
    case 15: return l.ofxParamsRow;
    case 16: return l.ofxGear;
    case 17: return l.ofxPower;
    case 18: return l.presetRow;
    case 19: return l.lutPower;
    case 20: return headerPresetRect(l);
    case 21: return l.colorGradingOpen;
    case 22: return l.hslCurvesOpen;
    case 23: return l.colorGradingPower;
    case 24: return l.hslCurvesPower;
    // Codes 25 to 28 become indices 0 to 3. fireButton indexes its tools array the same way, so
    // both orders have to agree.
    case 25: case 26: case 27: case 28: return FQHeaderToolRect(l, code - 25);
    case 29: return l.saveAlias;
    case 30: return l.cancel;
    case 31: return l.denoiseRow;
    case kButtonSaveTIFFsRGB: return l.saveTIFFsRGB;
    default: return {};
    }
}

// An index outside the slider range gives 0 instead of reading past sliderTracks.
float FQRawEditView::valueForSlider(int index, double x, const FQRawLayout &layout) const
{
    if (index < 0 || index >= kRawSliderCount)
        return 0;
    return FQSliderValueAtX(index, x, layout.sliderTracks[std::size_t(index)]);
}

void FQRawEditView::fireButton(
    int code, double x, double y, uint64_t modifiers, const FQRawLayout &layout)
{
    const FQRect rect = rectForButton(code, layout);
    // A zero rectangle stands for a button that this layout does not offer, so it is refused
    // before the point is looked at.
    if (rect.isZero() || !rect.contains(x, y))
        return;
    const bool option = (modifiers & rawmod::Option) != 0;
    const bool hasPlugin = hasOFXPlugin();
    // Toggle a switch, then (optionally) redraw, refresh the scopes and report the edit.
    const auto toggle = [this](bool &field, bool render) {
        field = !field;
        if (render)
            setNeedsRender();
        scheduleScopeUpdate();
        notifyAdjustmentsChanged();
    };
    switch (code) {
    case 1:
        resetAllDevelop();
        return;
    case 2:
        // The host can take this button over: the TIFF save is skipped when there is a title and
        // the action yields true. Without a title the action is not even called.
        if (fqHostPrimaryActionTitle() && fqHostPrimaryAction())
            return;
        // The mode is 0 for this button, 1 for kButtonSaveTIFFsRGB and 2 for saveHDR.
        saveDevelopedInMode(0);
        return;
    case 3:
        requestClose();
        return;
    case 4:
        toggleProfileDropdown(layout);
        setNeedsRender();
        return;
    case 6:
        saveDevelopedInMode(2);
        return;
    case 7: toggle(m_values.preserveHighlights, false); return;
    case 8: toggle(m_values.preserveColors, false); return;
    // The fields do not follow the row names: code 9 sits on filmSimulationRow and flips
    // printSimulation, while code 11 sits on printSimulationRow and flips cmykSimulation.
    case 9: toggle(m_values.printSimulation, false); return;
    case 11: toggle(m_values.cmykSimulation, false); return;
    case 10:
        // Option clears the LUT if a path or a name is set. With neither, an Option click opens
        // the chooser like a plain one; code 14 treats the plug-in the same way.
        if (option && (m_values.lutPath() || m_values.lutName())) {
            setLUTPath(std::nullopt, std::nullopt, std::nullopt);
            notifyAdjustmentsChanged();
            return;
        }
        fqHostChooseLUT();
        return;
    case 13:
        m_values.setLUTDomain(m_values.lutDomain() + (option ? 3 : 5));
        setNeedsRender();
        scheduleScopeUpdate();
        notifyAdjustmentsChanged();
        return;
    case 14:
        if (option && hasPlugin) {
            setOFXPluginIdentifier(std::nullopt, std::nullopt);
            notifyAdjustmentsChanged();
            return;
        }
        fqHostChooseOFX();
        return;
    case 15:
        if (hasPlugin)
            fqHostOpenOFXParams();
        return;
    case 16:
        // Falls back to the chooser both without a plug-in and when the host's call to open the
        // parameters returns false. Code 15 has no such fallback.
        if (!hasPlugin || !fqHostOpenOFXParams())
            fqHostChooseOFX();
        return;
    case 17:
        if (hasPlugin) {
            setOFXEnabledByUser();
            notifyAdjustmentsChanged();
        }
        return;
    case 18:
    case 20:
        fqHostChoosePreset();
        return;
    case 19:
        // Without a LUT image the click changes nothing and reports no edit.
        if (m_values.lutImage())
            toggle(m_values.lutEnabled, true);
        return;
    case 21:
        if (!option) {
            fqHostOpenColorWheels();
            return;
        }
        // Wheels that are already neutral leave here, so a reset without effect adds no undo step
        // and reports no edit.
        if (FQColorWheelsAreNeutral(m_values.wheels()))
            return;
        // Has to come before the reset, because registering reads the current wheel values;
        // afterwards it would keep the neutral ones.
        registerColorWheelsUndo();
        m_values.resetColorWheels();
        setNeedsRender();
        scheduleScopeUpdate();
        notifyAdjustmentsChanged();
        return;
    case 22:
        if (!option) {
            fqHostOpenHSLCurves();
            return;
        }
        if (!m_values.hslOn())
            return;
        registerHSLCurvesUndo();
        m_values.setHSLCurvePoints({});
        setNeedsRender();
        scheduleScopeUpdate();
        notifyAdjustmentsChanged();
        return;
    case 23: toggle(m_values.wheelsEnabled, true); return;
    case 24: toggle(m_values.hslEnabled, true); return;
    case 25: case 26: case 27: case 28: {
        static const char *const tools[] = { "pan", "zoom", "crop", "straighten" };
        const QString tool = QString::fromLatin1(tools[code - 25]);
        // Clicking the active tool disarms it, except for zoom, which is armed again. With crop
        // active, a click on crop disarms it and a click on pan arms pan.
        if (activeToolID() == tool && tool != QLatin1String("zoom"))
            disarmTools();
        else
            armTool(tool);
        return;
    }
    case 29:
        if (callbacks.onSaveAlias)
            callbacks.onSaveAlias();
        return;
    case 30:
        // With no cancel callback set, the button does the same as code 3 and asks for a close.
        if (callbacks.onCancel)
            callbacks.onCancel();
        else
            requestClose();
        return;
    case 31:
        setDenoise(!m_values.denoise);
        if (!isPlatformVariant())
            scheduleScopeUpdate();
        notifyAdjustmentsChanged();
        return;
    case kButtonSaveTIFFsRGB:
        saveDevelopedInMode(1);
        return;
    default:
        return;
    }
}

// Call this before changing the wheels: colorWheelsValues() is evaluated right here. The reader
// and writer functions receive the view as an argument, so they hold no pointer to it themselves.
void FQRawEditView::registerColorWheelsUndo()
{
    registerSwapUndo<std::vector<double>>(
        QStringLiteral("Color Grading"), colorWheelsValues(),
        [](FQRawEditView &v) { return v.colorWheelsValues(); },
        [](FQRawEditView &v, const std::vector<double> &values) { v.setColorWheelsValues(values); });
}

void FQRawEditView::registerHSLCurvesUndo()
{
    registerSwapUndo<std::vector<double>>(
        QStringLiteral("HSL Curves"), hslCurvePoints(),
        [](FQRawEditView &v) { return v.hslCurvePoints(); },
        [](FQRawEditView &v, const std::vector<double> &values) { v.setHSLCurvePoints(values); });
}

// A wheel counts as used when x, y or luma is off 0, or saturation is off 1, by more than 0.0001.
// With sat[2] at 1.2 and all else neutral the text is "1 wheel".
QString FQRawEditView::colorGradingSummary() const
{
    const FQColorWheels &w = m_values.wheels();
    int used = 0;
    for (int k = 0; k < 4; ++k)
        if (std::fabs(w.x[k]) > 1e-4f || std::fabs(w.y[k]) > 1e-4f || std::fabs(w.luma[k]) > 1e-4f
            || std::fabs(w.sat[k] - 1) > 1e-4f)
            ++used;
    if (used == 0)
        return QStringLiteral("Open…");
    return QString::number(used) + (used == 1 ? QStringLiteral(" wheel") : QStringLiteral(" wheels"));
}

// The points form a flat list: for each of up to six curves a count, then that many pairs. In {2,
// 0,0, 1,1, 0, 0, 0, 0, 0} the first curve has two pairs, which moves i to 5, and the five zeros
// are curves without points, so one curve is used.
QString FQRawEditView::hslCurvesSummary() const
{
    const std::vector<float> &points = m_values.hslPoints();
    int used = 0;
    std::size_t i = 0;
    for (int curve = 0; curve < 6 && i < points.size(); ++curve) {
        long count = std::lround(points[i++]);
        const long pairsLeft = long(points.size() - i) / 2;
        // Keeps a count that is negative or larger than the remaining data from moving i past the
        // end. For {3, 0,0, 1,1}, two pairs are left after the count, so 3 becomes 2.
        count = std::clamp(count, 0L, pairsLeft);
        if (count > 0)
            ++used;
        i += std::size_t(count) * 2;
    }
    // Stored points alone are not enough: while hslOn() is false the row reads as if there were
    // none.
    if (!m_values.hslOn() || used == 0)
        return QStringLiteral("Open…");
    return QString::number(used) + (used == 1 ? QStringLiteral(" curve") : QStringLiteral(" curves"));
}

} // namespace fq
