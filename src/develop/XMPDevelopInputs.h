// What an image's XMP says about its development, turned into the raw develop renderer's inputs,
// with the attribute text parsers shared by the sidecar mapping of develop settings.
#pragma once

#include "develop/DevelopSettings.h"
#include "xmp/CameraRawSettings.h"

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace fq {

// One value of an image-effect plug-in parameter: a number or a text.
using OFXParamValue = std::variant<double, QString>;
using OFXParams = std::map<QString, std::vector<OFXParamValue>>;

// The twelve develop values in record order, absent fields (and non-finite ones) as 0.
std::vector<double> developValuesFromSettings(const CameraRawSettings &settings);

// The settings' crop when hasCrop holds and the four edges make a usable rectangle, else the
// full frame.
RawCropRect normalizedCrop(const CameraRawSettings &settings);

// Attribute texts ("crs:FQCurve", "crs:FQColorWheels", "crs:FQHSLCurves"); nothing for an absent,
// empty or malformed text. The settings overloads read the matching field.
std::optional<std::vector<float>> parseToneCurve(const std::optional<QString> &text);
std::optional<std::vector<float>> parseToneCurve(const CameraRawSettings &settings);
std::optional<std::vector<double>> parseColorWheels(const std::optional<QString> &text);
std::optional<std::vector<double>> parseColorWheels(const CameraRawSettings &settings);
// Also nothing when every curve is neutral.
std::optional<std::vector<double>> parseHSLCurves(const std::optional<QString> &text);
std::optional<std::vector<double>> parseHSLCurves(const CameraRawSettings &settings);

// Plug-in parameter text ("key=v1,v2;key2=v") to its map; never fails.
OFXParams parseOFXParams(const QString &text);
QString formatOFXParams(const OFXParams &params);
// The parameters as the plug-in host and the editor take them: a list of values, one per
// component; and back (a number stays a number, any other value is its text; a lone value counts
// as a list of one).
QVariantMap ofxParameterMap(const OFXParams &params);
OFXParams ofxParamsFromMap(const QVariantMap &map);
QString percentDecodeOFXText(const QString &text);
QString percentEncodeOFXText(const QString &text);
// First character a digit, "-", "+" or ".", and the whole text a finite decimal number.
bool looksNumericOFXValue(const QString &text);

// The raw develop renderer's inputs for one image.
struct RawDevelopInputs {
    std::vector<double> values = std::vector<double>(12, 0.0);
    std::optional<QString> iccPath;
    bool preserveHighlights = true;
    bool preserveColors = true;
    bool printSimulation = false;
    std::optional<QString> lutPath;
    std::optional<QString> lutName;
    bool cmykSimulation = false;
    std::optional<std::vector<float>> toneCurve;
    float straighten = 0;
    RawCropRect crop;
    qint64 lutDomain = 0;
    std::optional<std::vector<double>> colorWheels;
    std::optional<std::vector<double>> hslCurves;
    bool lutEnabled = true;
    bool wheelsEnabled = true;
    bool hslEnabled = true;
    std::optional<QString> ofxPlugin;
    std::optional<OFXParams> ofxParams;
    bool ofxEnabled = true;
    bool denoise = false;

    // Neutral inputs without settings.
    static RawDevelopInputs makeFromMetadata(const std::optional<CameraRawSettings> &settings);
    // Reads the image's XMP (sidecar, else embedded) through the memoised reader.
    static RawDevelopInputs readForImage(const QString &imageURL);
};

} // namespace fq
