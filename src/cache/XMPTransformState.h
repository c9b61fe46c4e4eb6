// The develop state of an image as the image level cache derives it from the image's XMP: the
// settings that change the pixels of a level, with those that change nothing left absent.
#pragma once

#include "platform/json/Json.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

struct CameraRawSettings;

// A plain value; a default value is the neutral state. Its JSON form is stored inside every
// validity record and hashed for the variant tag, so the field names are a stored format.
struct XMPTransformState {
    float rotation = 0; // radians; 0 in every state built from XMP
    std::optional<float> exposure;
    std::optional<double> contrast;
    std::optional<double> highlights;
    std::optional<double> shadows;
    std::optional<double> whites;
    std::optional<double> blacks;
    std::optional<double> saturation;
    std::optional<double> vibrance;
    std::optional<double> density;
    std::optional<double> densitySmart;
    std::optional<double> saturationSmart;
    std::optional<double> saturationLab;
    std::optional<double> contrast2;
    std::optional<double> contrast3;
    std::optional<double> contrast4;
    std::optional<bool> preserveColors;
    std::optional<bool> printSimulation;
    std::optional<QString> lutPath;
    std::optional<QString> lutName;
    std::optional<bool> cmykSimulation;
    std::optional<QString> fqCurve;
    std::optional<double> fqStraighten;
    std::optional<QString> fqColorWheels;
    std::optional<QString> fqHSLCurves;
    std::optional<double> grain;
    std::optional<qint64> lutDomain;
    std::optional<bool> lutEnabled;
    std::optional<QString> ofxPlugin;
    std::optional<QString> ofxParams;
    std::optional<bool> ofxEnabled;
    std::optional<bool> denoise;
    std::optional<qint64> temperature;
    std::optional<qint64> tint;
    std::optional<double> cropTop;
    std::optional<double> cropLeft;
    std::optional<double> cropBottom;
    std::optional<double> cropRight;
    bool hasCrop = false;
    std::optional<bool> preserveHighlights;
    std::optional<qint64> orientation; // the TIFF orientation code the XMP states

    static const XMPTransformState neutral;

    // From the camera-raw settings of an image's XMP and the XMP's TIFF orientation.
    static XMPTransformState makeFromXMP(
        const std::optional<CameraRawSettings> &settings, std::optional<qint64> orientation);

    // Changes the pixels at all (orientation, crop and straighten included).
    bool isNonNeutral() const;
    // Needs the develop engine: a tone, colour, table, curve, plug-in or denoise setting.
    bool needsDevelop() const;

    json::Value toJSON() const;
    // Needs "rotation" and "hasCrop"; a member of the wrong kind fails; unknown keys are ignored.
    static std::optional<XMPTransformState> fromJSON(const json::Value &value);

    // Floating fields compare by value (0 equals -0); absent equals only absent.
    friend bool operator==(const XMPTransformState &, const XMPTransformState &) = default;
};

size_t qHash(const XMPTransformState &state, size_t seed = 0);

} // namespace fq
