// Develop settings in the sidecar: the correspondence between the develop-settings record and the
// camera-raw settings of an image's XMP, with the text forms of the program's list attributes.
#pragma once

#include "develop/DevelopSettings.h"
#include "develop/XMPDevelopInputs.h"
#include "xmp/CameraRawSettings.h"
#include "xmp/XMPMetadata.h"

#include <optional>

namespace fq {

namespace RawDevelopClipboard {

// Reading: absent settings give the default record.
Payload payloadFromSettings(const std::optional<CameraRawSettings> &settings);

} // namespace RawDevelopClipboard

// Writing: the default settings with every field the record carries set from it.
CameraRawSettings settingsFromPayload(const RawDevelopClipboard::Payload &payload);

// Sets exactly the fields settingsFromPayload sets, by the same rules, on existing settings;
// every other field keeps its value.
void applyPayloadToSettings(
    CameraRawSettings &settings, const RawDevelopClipboard::Payload &payload);

// Puts the settings into the XMP and dates the change now (modify and metadata dates; a basic
// record is added when the XMP has none).
void setDevelopSettings(XMPMetadata &metadata, const CameraRawSettings &settings);

// Carries the basic controls of another application's sidecar that the develop record does not
// hold, exactly: every tone value of both process versions, brightness, clarity, texture and
// dehaze, and the white balance with its temperature, tint, saturation and vibrance. A tone
// value at its neutral default (0, a brightness of 50) is carried as absent, as the sidecars of
// those applications leave it out.
void copyBasicControls(CameraRawSettings &to, const CameraRawSettings &from);

// "crs:FQColorWheels": nothing for fewer than 16 values or neutral wheels.
std::optional<QString> formatNumberList(const std::vector<double> &colorWheels);
// "crs:FQHSLCurves": nothing when neutral or no curve has a point.
std::optional<QString> formatPointLists(const std::vector<double> &hslCurves);
// "crs:FQCurve": nothing for the identity curve.
std::optional<QString> formatToneCurve(const std::vector<float> &toneCurve);

} // namespace fq
