// The six HSL curve modes: which attribute of a pixel is the input axis, which one the curve
// changes, and the texts and histogram channel of each.
#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace fq {

enum class ZUNOHSLCurveMode {
    hueVsHue = 0,
    hueVsSat = 1,
    hueVsLum = 2,
    lumVsSat = 3,
    satVsSat = 4,
    satVsLum = 5,
};

struct ZUNOHSLCurveModeInfo {
    QString label;
    QString shortLabel;
    QString inputLabel;
    QString outputLabel;
    int histogramChannel; // 0 hue, 1 saturation, 2 luminance
    bool hasHueInput;     // x is a hue, and the curve is periodic
};

// Every mode in raw-value order.
const std::array<ZUNOHSLCurveMode, 6> &allHSLCurveModes();
// None for a raw value outside 0 … 5.
std::optional<ZUNOHSLCurveMode> hslCurveModeFromRaw(int raw);
const ZUNOHSLCurveModeInfo &hslCurveModeInfo(ZUNOHSLCurveMode mode);

} // namespace fq
