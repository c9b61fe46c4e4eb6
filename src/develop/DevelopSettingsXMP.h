// Develop settings in the sidecar: the correspondence between the develop-settings record and the
// camera-raw settings of an image's XMP, with the text forms of the program's list attributes.
#pragma once

#include "develop/DevelopSettings.h"
#include "develop/XMPDevelopInputs.h"
#include "xmp/CameraRawSettings.h"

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

// "crs:FQColorWheels": nothing for fewer than 16 values or neutral wheels.
std::optional<QString> formatNumberList(const std::vector<double> &colorWheels);
// "crs:FQHSLCurves": nothing when neutral or no curve has a point.
std::optional<QString> formatPointLists(const std::vector<double> &hslCurves);
// "crs:FQCurve": nothing for the identity curve.
std::optional<QString> formatToneCurve(const std::vector<float> &toneCurve);

} // namespace fq
