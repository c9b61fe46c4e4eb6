// The develop-settings record: one complete set of develop settings as it travels through the
// clipboard, presets, sidecars and the edit history, with its JSON form (a file and wire format)
// and the neutral tests shared by every conversion.
#pragma once

#include "platform/json/Json.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace fq {

// Normalised crop rectangle: fractions of the image's width (left, right) and height (top,
// bottom) from its left and top edges.
struct RawCropRect {
    float left = 0;
    float top = 0;
    float right = 1;
    float bottom = 1;

    bool operator==(const RawCropRect &) const = default;

    bool isFullFrame() const;
    // Kept when inside the frame with a width and height above 0.001; any NaN fails.
    bool isUsable() const;

    json::Value toJSON() const;
    // All four keys required, each a number.
    static std::optional<RawCropRect> fromJSON(const json::Value &value);
};

namespace RawDevelopClipboard {

// Bits of Payload::editsMask.
enum EditKind : int {
    EditDevelop = 1,
    EditPrintSimulation = 2,
    EditCMYK = 4,
    EditLookupTable = 8,
    EditPlugin = 16,
    EditGeometry = 32,
    EditToneCurve = 64,
};

// Indexes into Payload::values.
enum DevelopValueIndex : int {
    Exposure = 0,
    Temperature,
    Tint,
    Contrast,
    Shadows,
    Saturation,
    SaturationSmart,
    SaturationLab,
    Vibrance,
    Density,
    DensitySmart,
    Grain,
    DevelopValueCount
};

struct Payload {
    std::vector<double> values;
    std::optional<QString> profileName;
    bool preserveHighlights = true;
    bool preserveColors = true;
    bool printSimulation = false;
    bool cmykSimulation = false;
    std::optional<QString> lutPath;
    std::optional<QString> lutName;
    std::vector<float> toneCurve { 0, 0, 1, 1 };
    float straighten = 0;
    RawCropRect crop;
    qint64 lutDomain = 0;
    bool lutEnabled = true;
    std::optional<QString> ofxPlugin;
    std::optional<QString> ofxParams;
    bool ofxEnabled = true;
    std::vector<double> colorWheels;
    std::vector<double> hslCurves;
    bool wheelsEnabled = true;
    bool hslEnabled = true;
    bool denoise = false;

    // The record with twelve zero values and every other field at its default.
    static Payload neutral();

    json::Value toJSON() const;
    // Fails as a whole (message in error) when "values" is missing or any key holds a value of
    // the wrong type; unknown keys are ignored.
    static std::optional<Payload> fromJSON(const json::Value &value, QString *error = nullptr);
    static std::optional<Payload> fromJSONBytes(const QByteArray &bytes, QString *error = nullptr);

    // Compact JSON with sorted keys: the bytes by which records are compared. Nothing when a
    // number is not finite.
    std::optional<QByteArray> encodedJSON() const;

    // The value at index rounded half away from zero, or nothing when it is missing, within
    // 0.0001 of zero or not finite.
    std::optional<qint64> roundedValue(int index) const;

    int editsMask() const;

    // The record as a stored sidecar would give it back; defined with the sidecar mapping.
    Payload sidecarNormalized() const;
};

// Neutral tests, each on one field.
bool isDefaultProfileName(const std::optional<QString> &name);
bool isIdentityToneCurve(const std::vector<float> &curve);
bool isNeutralColorWheels(const std::vector<double> &wheels);
bool isNeutralHSLCurves(const std::vector<double> &curves);
// |straighten| < 0.01.
bool isNoStraighten(float straighten);

} // namespace RawDevelopClipboard
} // namespace fq
