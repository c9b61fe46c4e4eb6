/*
 * Holds the fixed table of texts and histogram channels for the curve modes and converts raw
 * numbers to modes; the raw value doubles as the table index.
 */
#include "palettes/ZUNOHSLCurveMode.h"

namespace fq {

const std::array<ZUNOHSLCurveMode, 6> &allHSLCurveModes()
{
    // Built on the first call and kept, so callers may hold the reference.
    static const std::array<ZUNOHSLCurveMode, 6> modes { ZUNOHSLCurveMode::hueVsHue,
        ZUNOHSLCurveMode::hueVsSat, ZUNOHSLCurveMode::hueVsLum, ZUNOHSLCurveMode::lumVsSat,
        ZUNOHSLCurveMode::satVsSat, ZUNOHSLCurveMode::satVsLum };
    return modes;
}

std::optional<ZUNOHSLCurveMode> hslCurveModeFromRaw(int raw)
{
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return ZUNOHSLCurveMode(raw);
}

const ZUNOHSLCurveModeInfo &hslCurveModeInfo(ZUNOHSLCurveMode mode)
{
    // Rows must stay in raw-value order: lumVsSat is 3 and reads the fourth row, with channel 2
    // and no hue input.
    static const std::array<ZUNOHSLCurveModeInfo, 6> table { {
        { QStringLiteral("Hue Vs Hue"), QStringLiteral("H·H"), QStringLiteral("Input Hue"),
            QStringLiteral("Hue Rotate"), 0, true },
        { QStringLiteral("Hue Vs Sat"), QStringLiteral("H·S"), QStringLiteral("Input Hue"),
            QStringLiteral("Saturation"), 0, true },
        { QStringLiteral("Hue Vs Lum"), QStringLiteral("H·L"), QStringLiteral("Input Hue"),
            QStringLiteral("Lum Gain"), 0, true },
        { QStringLiteral("Lum Vs Sat"), QStringLiteral("L·S"), QStringLiteral("Input Lum"),
            QStringLiteral("Saturation"), 2, false },
        { QStringLiteral("Sat Vs Sat"), QStringLiteral("S·S"), QStringLiteral("Input Sat"),
            QStringLiteral("Output Sat"), 1, false },
        { QStringLiteral("Sat Vs Lum"), QStringLiteral("S·L"), QStringLiteral("Input Sat"),
            QStringLiteral("Lum"), 1, false },
    } };
    // The index is not range-checked; raw numbers have to pass hslCurveModeFromRaw first.
    return table[std::size_t(mode)];
}

} // namespace fq
