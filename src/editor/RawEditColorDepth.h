// The colour depth and extended-range headroom of an editor window's preview, decided from what
// the window's screen can show and the user's two preview settings.
#pragma once

#include <QtCore/QVariant>

#include <optional>

namespace fq {

class Defaults;

// What a screen can show. Qt on X11 reports neither extended range nor a wide gamut, so the
// program's screens answer the standard values; tests give others.
struct ScreenCaps {
    // The largest colour component value the screen could ever show, and the one it shows now
    // (1.0: no extended range).
    double maximumPotentialExtendedRange = 1.0;
    double maximumExtendedRange = 1.0;
    bool displayP3 = false;
};

struct RawPreviewSettings {
    static inline const QString colorDepthKey = QStringLiteral("RawPreviewColorDepth");
    static inline const QString edrKey = QStringLiteral("RawPreviewEDR");

    // "RawPreviewColorDepth" is "8bit"; any other text or none chooses automatically.
    bool force8Bit = false;
    // "RawPreviewEDR", on unless stored as a Boolean that is off.
    bool edr = true;

    static RawPreviewSettings read(const Defaults &defaults);
    // Whether the stored value is a Boolean, and which: "true"/"false", "YES"/"NO", "1"/"0".
    static std::optional<bool> storedBoolean(const QVariant &value);
};

struct ColorDepthDecision {
    bool deepColor = false;
    double headroom = 1.0;
    bool operator==(const ColorDepthDecision &) const = default;
};

// No screen or "8bit": no deep colour and a headroom of 1.0. Otherwise deep colour when the screen
// has extended range or the P3 gamut, and the current extended range as headroom when the EDR
// setting is on and it is above 1.0.
ColorDepthDecision decideColorDepth(const std::optional<ScreenCaps> &screen, const RawPreviewSettings &settings);

} // namespace fq
