// The editor's slider table and value rules; see FQRawSliderSpecs.h.
#include "editor/FQRawSliderSpecs.h"

#include <algorithm>
#include <cmath>

namespace fq {

const std::array<FQRawSliderSpec, kRawSliderCount> &FQRawSliderSpecs()
{
    return FQDevelopSliders;
}

QString FQSliderActionName(int index)
{
    // The index must lie in 0 … 11, since the table is read without a check.
    return QString::fromLatin1(FQRawSliderSpecs()[std::size_t(index)].label);
}

QString FQSliderValueText(int index, float value)
{
    const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(index)];
    // Tested first so that a neutral value carries no sign; the formats below would print "+0" or
    // "+0.00".
    if (std::fabs(value) < 0.0001f)
        return spec.decimals < 1 ? QStringLiteral("0") : QStringLiteral("0.00");
    if (spec.decimals < 1)
        return QString::asprintf("%+d", int(std::round(value)));
    return QString::asprintf("%+.*f", spec.decimals, double(value));
}

QString FQSliderAccessibleValue(int index, float value)
{
    const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(index)];
    return QString::asprintf("%.*f", spec.decimals, double(value));
}

float FQSliderValueAtX(int index, double x, const FQRect &track)
{
    if (index < 0 || index >= kRawSliderCount)
        return 0;
    const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(index)];
    // A hidden slider's track is the zero rectangle, so the width is taken as at least 1 to keep
    // the division defined.
    const double t = std::clamp((x - track.left) / std::max(double(track.width()), 1.0), 0.0, 1.0);
    const double range = double(spec.maximum) - spec.minimum;
    double v = spec.minimum + t * range;
    // The snap comes before the rounding, on the exact pointer value: over a range 200 wide,
    // anything less than 3 from neutral becomes neutral.
    if (std::fabs(v - spec.defaultValue) < range * 0.015)
        v = spec.defaultValue;
    v = spec.decimals > 0 ? std::round(v * 100) / 100 : std::round(v);
    return float(v);
}

} // namespace fq
