/*
 * Turns the two stored preview settings and the screen's abilities into one colour depth decision.
 * RawPreviewSettings::read supplies the settings, and decideColorDepth combines them without
 * touching any stored state.
 */
#include "editor/RawEditColorDepth.h"

#include "platform/defaults/Defaults.h"

namespace fq {

std::optional<bool> RawPreviewSettings::storedBoolean(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Values of other types are compared as text, so an integer 1 reads as true, while 2 matches
    // nothing and leaves the extended range setting on.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

RawPreviewSettings RawPreviewSettings::read(const Defaults &defaults)
{
    RawPreviewSettings settings;
    settings.force8Bit = defaults.value(colorDepthKey).toString() == QLatin1String("8bit");
    settings.edr = storedBoolean(defaults.value(edrKey)).value_or(true);
    return settings;
}

ColorDepthDecision decideColorDepth(const std::optional<ScreenCaps> &screen, const RawPreviewSettings &settings)
{
    if (settings.force8Bit || !screen)
        return { false, 1.0 };
    ColorDepthDecision decision;
    // The two ranges are judged apart: a screen with a potential range of 2.0 that shows 1.0 now
    // gets deep colour but keeps a headroom of 1.0.
    decision.deepColor = screen->maximumPotentialExtendedRange > 1.0 || screen->displayP3;
    if (settings.edr && screen->maximumExtendedRange > 1.0)
        decision.headroom = screen->maximumExtendedRange;
    return decision;
}

} // namespace fq
