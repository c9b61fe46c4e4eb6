/*
 * Ties crs property names to the fields of CameraRawSettings and answers questions about the
 * values held there. One static table pairs each name with a pointer to its member; two hash
 * indexes over it, built on first use, serve the exact lookup and the parser's more tolerant one,
 * and isSet() and hasField() go through the exact index. The remaining methods work on the fields
 * directly, choosing between older and 2012 values, describing the crop and translating
 * orientation codes to angles. adoptRelativeWhiteBalance() raises a flag without which
 * restoreOlderWhiteBalanceForm() does nothing, so the two run in that order.
 */
#include "xmp/CameraRawSettings.h"

#include "xmp/CameraRawFields.h"

#include <QtCore/QHash>

#include <cmath>
#include <limits>
#include <utility>

namespace fq {

namespace detail {

// The table is built on the first call and never changed afterwards, so references and pointers to
// its entries stay valid while the program runs. The lookups depend on this, since they hand out
// pointers into the vector.
const std::vector<CameraRawField> &cameraRawFields()
{
    // Each entry holds the crs name, the member and whether the parser reads it. The member
    // pointer's type selects the variant alternative, so an entry needs no separate type tag.
    // Names carry the FQ prefix where the property is the program's own, and the member name may
    // differ: FQColorWheelsEnabled is stored in wheelsEnabled. An entry marked false, such as
    // GrainSize, is found by its exact name but not by the parser lookup, while GrainAmount is
    // found by both. A field without an entry is unknown to isSet() and hasField().
    static const std::vector<CameraRawField> fields {
        { QLatin1String("Version"), &CameraRawSettings::version, true },
        { QLatin1String("ProcessVersion"), &CameraRawSettings::processVersion, true },
        { QLatin1String("HasSettings"), &CameraRawSettings::hasSettings, true },
        { QLatin1String("HasCrop"), &CameraRawSettings::hasCrop, true },
        { QLatin1String("Exposure"), &CameraRawSettings::exposure, true },
        { QLatin1String("Exposure2012"), &CameraRawSettings::exposure2012, true },
        { QLatin1String("Contrast"), &CameraRawSettings::contrast, true },
        { QLatin1String("Contrast2012"), &CameraRawSettings::contrast2012, true },
        { QLatin1String("Highlights"), &CameraRawSettings::highlights, true },
        { QLatin1String("Highlights2012"), &CameraRawSettings::highlights2012, true },
        { QLatin1String("Shadows"), &CameraRawSettings::shadows, true },
        { QLatin1String("Shadows2012"), &CameraRawSettings::shadows2012, true },
        { QLatin1String("Whites"), &CameraRawSettings::whites, true },
        { QLatin1String("Whites2012"), &CameraRawSettings::whites2012, true },
        { QLatin1String("Blacks"), &CameraRawSettings::blacks, true },
        { QLatin1String("Blacks2012"), &CameraRawSettings::blacks2012, true },
        { QLatin1String("Brightness"), &CameraRawSettings::brightness, true },
        { QLatin1String("Clarity"), &CameraRawSettings::clarity, true },
        { QLatin1String("Clarity2012"), &CameraRawSettings::clarity2012, true },
        { QLatin1String("Dehaze"), &CameraRawSettings::dehaze, true },
        { QLatin1String("Texture"), &CameraRawSettings::texture, true },
        { QLatin1String("Temperature"), &CameraRawSettings::temperature, true },
        { QLatin1String("Tint"), &CameraRawSettings::tint, true },
        { QLatin1String("IncrementalTemperature"), &CameraRawSettings::incrementalTemperature, true },
        { QLatin1String("IncrementalTint"), &CameraRawSettings::incrementalTint, true },
        { QLatin1String("Saturation"), &CameraRawSettings::saturation, true },
        { QLatin1String("Vibrance"), &CameraRawSettings::vibrance, true },
        { QLatin1String("FQSaturationSmart"), &CameraRawSettings::saturationSmart, true },
        { QLatin1String("FQSaturationLab"), &CameraRawSettings::saturationLab, true },
        { QLatin1String("FQDensity"), &CameraRawSettings::density, true },
        { QLatin1String("FQDensitySmart"), &CameraRawSettings::densitySmart, true },
        { QLatin1String("FQContrast2"), &CameraRawSettings::contrast2, true },
        { QLatin1String("FQContrast3"), &CameraRawSettings::contrast3, true },
        { QLatin1String("FQContrast4"), &CameraRawSettings::contrast4, true },
        { QLatin1String("WhiteBalance"), &CameraRawSettings::whiteBalance, true },
        { QLatin1String("CropTop"), &CameraRawSettings::cropTop, true },
        { QLatin1String("CropLeft"), &CameraRawSettings::cropLeft, true },
        { QLatin1String("CropBottom"), &CameraRawSettings::cropBottom, true },
        { QLatin1String("CropRight"), &CameraRawSettings::cropRight, true },
        { QLatin1String("CropAngle"), &CameraRawSettings::cropAngle, true },
        { QLatin1String("CropWidth"), &CameraRawSettings::cropWidth, true },
        { QLatin1String("CropHeight"), &CameraRawSettings::cropHeight, true },
        { QLatin1String("CropUnits"), &CameraRawSettings::cropUnits, true },
        { QLatin1String("CropConstrainToWarp"), &CameraRawSettings::cropConstrainToWarp, false },
        { QLatin1String("ToneCurveName"), &CameraRawSettings::toneCurveName, true },
        { QLatin1String("ToneCurve"), &CameraRawSettings::toneCurve, true },
        { QLatin1String("ToneCurveRed"), &CameraRawSettings::toneCurveRed, true },
        { QLatin1String("ToneCurveGreen"), &CameraRawSettings::toneCurveGreen, true },
        { QLatin1String("ToneCurveBlue"), &CameraRawSettings::toneCurveBlue, true },
        { QLatin1String("ToneCurvePV2012"), &CameraRawSettings::toneCurvePV2012, true },
        { QLatin1String("ToneCurvePV2012Red"), &CameraRawSettings::toneCurvePV2012Red, false },
        { QLatin1String("ToneCurvePV2012Green"), &CameraRawSettings::toneCurvePV2012Green, false },
        { QLatin1String("ToneCurvePV2012Blue"), &CameraRawSettings::toneCurvePV2012Blue, false },
        { QLatin1String("HueAdjustmentRed"), &CameraRawSettings::hueAdjustmentRed, false },
        { QLatin1String("HueAdjustmentOrange"), &CameraRawSettings::hueAdjustmentOrange, false },
        { QLatin1String("HueAdjustmentYellow"), &CameraRawSettings::hueAdjustmentYellow, false },
        { QLatin1String("HueAdjustmentGreen"), &CameraRawSettings::hueAdjustmentGreen, false },
        { QLatin1String("HueAdjustmentAqua"), &CameraRawSettings::hueAdjustmentAqua, false },
        { QLatin1String("HueAdjustmentBlue"), &CameraRawSettings::hueAdjustmentBlue, false },
        { QLatin1String("HueAdjustmentPurple"), &CameraRawSettings::hueAdjustmentPurple, false },
        { QLatin1String("HueAdjustmentMagenta"), &CameraRawSettings::hueAdjustmentMagenta, false },
        { QLatin1String("SaturationAdjustmentRed"), &CameraRawSettings::saturationAdjustmentRed,
            false },
        { QLatin1String("SaturationAdjustmentOrange"),
            &CameraRawSettings::saturationAdjustmentOrange, false },
        { QLatin1String("SaturationAdjustmentYellow"),
            &CameraRawSettings::saturationAdjustmentYellow, false },
        { QLatin1String("SaturationAdjustmentGreen"), &CameraRawSettings::saturationAdjustmentGreen,
            false },
        { QLatin1String("SaturationAdjustmentAqua"), &CameraRawSettings::saturationAdjustmentAqua,
            false },
        { QLatin1String("SaturationAdjustmentBlue"), &CameraRawSettings::saturationAdjustmentBlue,
            false },
        { QLatin1String("SaturationAdjustmentPurple"),
            &CameraRawSettings::saturationAdjustmentPurple, false },
        { QLatin1String("SaturationAdjustmentMagenta"),
            &CameraRawSettings::saturationAdjustmentMagenta, false },
        { QLatin1String("LuminanceAdjustmentRed"), &CameraRawSettings::luminanceAdjustmentRed,
            false },
        { QLatin1String("LuminanceAdjustmentOrange"), &CameraRawSettings::luminanceAdjustmentOrange,
            false },
        { QLatin1String("LuminanceAdjustmentYellow"), &CameraRawSettings::luminanceAdjustmentYellow,
            false },
        { QLatin1String("LuminanceAdjustmentGreen"), &CameraRawSettings::luminanceAdjustmentGreen,
            false },
        { QLatin1String("LuminanceAdjustmentAqua"), &CameraRawSettings::luminanceAdjustmentAqua,
            false },
        { QLatin1String("LuminanceAdjustmentBlue"), &CameraRawSettings::luminanceAdjustmentBlue,
            false },
        { QLatin1String("LuminanceAdjustmentPurple"), &CameraRawSettings::luminanceAdjustmentPurple,
            false },
        { QLatin1String("LuminanceAdjustmentMagenta"),
            &CameraRawSettings::luminanceAdjustmentMagenta, false },
        { QLatin1String("SplitToningShadowHue"), &CameraRawSettings::splitToningShadowHue, false },
        { QLatin1String("SplitToningShadowSaturation"),
            &CameraRawSettings::splitToningShadowSaturation, false },
        { QLatin1String("SplitToningHighlightHue"), &CameraRawSettings::splitToningHighlightHue,
            false },
        { QLatin1String("SplitToningHighlightSaturation"),
            &CameraRawSettings::splitToningHighlightSaturation, false },
        { QLatin1String("SplitToningBalance"), &CameraRawSettings::splitToningBalance, false },
        { QLatin1String("ColorGradeMidtoneHue"), &CameraRawSettings::colorGradeMidtoneHue, false },
        { QLatin1String("ColorGradeMidtoneSat"), &CameraRawSettings::colorGradeMidtoneSat, false },
        { QLatin1String("ColorGradeShadowLum"), &CameraRawSettings::colorGradeShadowLum, false },
        { QLatin1String("ColorGradeHighlightLum"), &CameraRawSettings::colorGradeHighlightLum,
            false },
        { QLatin1String("ColorGradeBlending"), &CameraRawSettings::colorGradeBlending, false },
        { QLatin1String("ColorGradeGlobalHue"), &CameraRawSettings::colorGradeGlobalHue, false },
        { QLatin1String("ColorGradeGlobalSat"), &CameraRawSettings::colorGradeGlobalSat, false },
        { QLatin1String("ColorGradeGlobalLum"), &CameraRawSettings::colorGradeGlobalLum, false },
        { QLatin1String("Sharpness"), &CameraRawSettings::sharpness, true },
        { QLatin1String("SharpenRadius"), &CameraRawSettings::sharpenRadius, true },
        { QLatin1String("SharpenDetail"), &CameraRawSettings::sharpenDetail, true },
        { QLatin1String("SharpenEdgeMasking"), &CameraRawSettings::sharpenEdgeMasking, true },
        { QLatin1String("LuminanceSmoothing"), &CameraRawSettings::luminanceSmoothing, true },
        { QLatin1String("LuminanceNoiseReductionDetail"),
            &CameraRawSettings::luminanceNoiseReductionDetail, false },
        { QLatin1String("LuminanceNoiseReductionContrast"),
            &CameraRawSettings::luminanceNoiseReductionContrast, false },
        { QLatin1String("ColorNoiseReduction"), &CameraRawSettings::colorNoiseReduction, true },
        { QLatin1String("ColorNoiseReductionDetail"), &CameraRawSettings::colorNoiseReductionDetail,
            false },
        { QLatin1String("ColorNoiseReductionSmoothness"),
            &CameraRawSettings::colorNoiseReductionSmoothness, false },
        { QLatin1String("LensProfileEnable"), &CameraRawSettings::lensProfileEnable, false },
        { QLatin1String("LensProfileFilename"), &CameraRawSettings::lensProfileFilename, false },
        { QLatin1String("LensProfileName"), &CameraRawSettings::lensProfileName, false },
        { QLatin1String("LensProfileSetup"), &CameraRawSettings::lensProfileSetup, false },
        { QLatin1String("LensManualDistortionAmount"),
            &CameraRawSettings::lensManualDistortionAmount, false },
        { QLatin1String("VignetteAmount"), &CameraRawSettings::vignetteAmount, true },
        { QLatin1String("VignetteMidpoint"), &CameraRawSettings::vignetteMidpoint, true },
        { QLatin1String("ChromaticAberrationR"), &CameraRawSettings::chromaticAberrationR, true },
        { QLatin1String("ChromaticAberrationB"), &CameraRawSettings::chromaticAberrationB, true },
        { QLatin1String("DefringePurpleAmount"), &CameraRawSettings::defringePurpleAmount, false },
        { QLatin1String("DefringeGreenAmount"), &CameraRawSettings::defringeGreenAmount, false },
        { QLatin1String("PerspectiveVertical"), &CameraRawSettings::perspectiveVertical, false },
        { QLatin1String("PerspectiveHorizontal"), &CameraRawSettings::perspectiveHorizontal,
            false },
        { QLatin1String("PerspectiveRotate"), &CameraRawSettings::perspectiveRotate, false },
        { QLatin1String("PerspectiveScale"), &CameraRawSettings::perspectiveScale, false },
        { QLatin1String("PerspectiveAspect"), &CameraRawSettings::perspectiveAspect, false },
        { QLatin1String("PerspectiveX"), &CameraRawSettings::perspectiveX, false },
        { QLatin1String("PerspectiveY"), &CameraRawSettings::perspectiveY, false },
        { QLatin1String("PerspectiveUpright"), &CameraRawSettings::perspectiveUpright, false },
        { QLatin1String("Orientation"), &CameraRawSettings::orientation, false },
        { QLatin1String("GrainAmount"), &CameraRawSettings::grainAmount, true },
        { QLatin1String("GrainSize"), &CameraRawSettings::grainSize, false },
        { QLatin1String("GrainFrequency"), &CameraRawSettings::grainFrequency, false },
        { QLatin1String("PostCropVignetteAmount"), &CameraRawSettings::postCropVignetteAmount,
            false },
        { QLatin1String("PostCropVignetteMidpoint"), &CameraRawSettings::postCropVignetteMidpoint,
            false },
        { QLatin1String("PostCropVignetteFeather"), &CameraRawSettings::postCropVignetteFeather,
            false },
        { QLatin1String("PostCropVignetteRoundness"), &CameraRawSettings::postCropVignetteRoundness,
            false },
        { QLatin1String("PostCropVignetteStyle"), &CameraRawSettings::postCropVignetteStyle,
            false },
        { QLatin1String("ShadowTint"), &CameraRawSettings::shadowTint, false },
        { QLatin1String("RedHue"), &CameraRawSettings::redHue, false },
        { QLatin1String("RedSaturation"), &CameraRawSettings::redSaturation, false },
        { QLatin1String("GreenHue"), &CameraRawSettings::greenHue, false },
        { QLatin1String("GreenSaturation"), &CameraRawSettings::greenSaturation, false },
        { QLatin1String("BlueHue"), &CameraRawSettings::blueHue, false },
        { QLatin1String("BlueSaturation"), &CameraRawSettings::blueSaturation, false },
        { QLatin1String("CameraProfile"), &CameraRawSettings::cameraProfile, true },
        { QLatin1String("CameraProfileDigest"), &CameraRawSettings::cameraProfileDigest, false },
        { QLatin1String("LookName"), &CameraRawSettings::lookName, true },
        { QLatin1String("LookAmount"), &CameraRawSettings::lookAmount, true },
        { QLatin1String("LookUUID"), &CameraRawSettings::lookUUID, false },
        { QLatin1String("ConvertToGrayscale"), &CameraRawSettings::convertToGrayscale, true },
        { QLatin1String("AutoBrightness"), &CameraRawSettings::autoBrightness, false },
        { QLatin1String("AutoExposure"), &CameraRawSettings::autoExposure, false },
        { QLatin1String("AutoShadows"), &CameraRawSettings::autoShadows, false },
        { QLatin1String("AutoContrast"), &CameraRawSettings::autoContrast, false },
        { QLatin1String("AutoTone"), &CameraRawSettings::autoTone, false },
        { QLatin1String("AutoToneDigest"), &CameraRawSettings::autoToneDigest, false },
        { QLatin1String("RawFileName"), &CameraRawSettings::rawFileName, true },
        { QLatin1String("FQPreserveHighlights"), &CameraRawSettings::preserveHighlights, true },
        { QLatin1String("FQPreserveColors"), &CameraRawSettings::preserveColors, true },
        { QLatin1String("FQPrintSimulation"), &CameraRawSettings::printSimulation, true },
        { QLatin1String("FQLUTPath"), &CameraRawSettings::lutPath, true },
        { QLatin1String("FQLUTName"), &CameraRawSettings::lutName, true },
        { QLatin1String("FQLUTDomain"), &CameraRawSettings::lutDomain, true },
        { QLatin1String("FQLUTEnabled"), &CameraRawSettings::lutEnabled, true },
        { QLatin1String("FQColorWheelsEnabled"), &CameraRawSettings::wheelsEnabled, true },
        { QLatin1String("FQHSLEnabled"), &CameraRawSettings::hslEnabled, true },
        { QLatin1String("FQOFXPlugin"), &CameraRawSettings::ofxPlugin, true },
        { QLatin1String("FQOFXParams"), &CameraRawSettings::ofxParams, true },
        { QLatin1String("FQOFXEnabled"), &CameraRawSettings::ofxEnabled, true },
        { QLatin1String("FQCurve"), &CameraRawSettings::fqCurve, true },
        { QLatin1String("FQStraighten"), &CameraRawSettings::fqStraighten, true },
        { QLatin1String("FQColorWheels"), &CameraRawSettings::fqColorWheels, true },
        { QLatin1String("FQHSLCurves"), &CameraRawSettings::fqHSLCurves, true },
        { QLatin1String("FQCMYKSimulation"), &CameraRawSettings::cmykSimulation, true },
        { QLatin1String("FQDenoise"), &CameraRawSettings::denoise, true },
    };
    return fields;
}

namespace {

// Gives the second spelling the parser accepts: Exposure2012 becomes exposure2012, and FQLUTPath
// becomes fqLUTPath.
QString parserSpelling(QLatin1String name)
{
    QString lowered = name;
    // The prefix is tested first because both its letters must be lowered together. The general
    // rule would turn FQCurve into fQCurve, which is not the accepted form.
    if (lowered.startsWith(QLatin1String("FQ")))
        lowered.replace(0, 2, QLatin1String("fq"));
    else if (!lowered.isEmpty())
        lowered[0] = lowered[0].toLower();
    return lowered;
}

// Both maps point into the static table and own nothing. `exact` covers every field, `parser` only
// those marked as read by the parser, under two spellings each.
struct FieldIndex {
    QHash<QString, const CameraRawField *> exact;
    QHash<QString, const CameraRawField *> parser;
};

const FieldIndex &fieldIndex()
{
    // The initialiser runs once, on first use, and calls cameraRawFields() while doing so. The
    // table is therefore complete before the index and, being the older static, is destroyed after
    // it.
    static const FieldIndex index = [] {
        FieldIndex built;
        // The loop variable must be a reference: with a copy, the stored addresses would point at
        // a temporary that dies with each pass.
        for (const CameraRawField &field : cameraRawFields()) {
            // insert() replaces an existing entry, so if two fields shared a name the later one in
            // the table would win. Names have to stay unique, and for parser fields the lowered
            // spellings as well.
            built.exact.insert(QString(field.crsName), &field);
            // The exact entry is already in place at this point, so skipping affects the parser
            // map alone.
            if (!field.readByParser)
                continue;
            built.parser.insert(QString(field.crsName), &field);
            built.parser.insert(parserSpelling(field.crsName), &field);
        }
        return built;
    }();
    return index;
}

} // namespace

// The match is case-sensitive: Exposure is found, exposure is not. The view is copied into a
// QString because the hash is keyed by that type.
const CameraRawField *cameraRawFieldNamed(QStringView crsName)
{
    return fieldIndex().exact.value(crsName.toString(), nullptr);
}

// Only the two stored spellings match, so EXPOSURE gives null although Exposure and exposure both
// work. Null also covers known fields that are not meant for the parser, such as Orientation.
const CameraRawField *parserCameraRawField(QStringView localName)
{
    return fieldIndex().parser.value(localName.toString(), nullptr);
}

} // namespace detail

namespace {

// Presence decides, not the number: with first = 0.0 and second = 1.5 the answer is 0.0. An
// explicit zero in the newer field thus still overrides the older one. The result is empty only
// when both are.
std::optional<double> preferFirst(
    const std::optional<double> &first, const std::optional<double> &second)
{
    return first ? first : second;
}

// The angles are floats to match the float interface of the rotation methods, so comparisons are
// made within a tolerance or by range and never for equality.
constexpr float kPi = 3.1415925f;
constexpr float kHalfPi = 1.5707963f;
constexpr float kTwoPi = 6.283185f;
constexpr float kThreeHalvesPi = 4.712389f;
// In radians, about 5.7 degrees to either side of a quarter turn.
constexpr float kSnapTolerance = 0.1f;

} // namespace

// This and the six methods after it apply one rule: the 2012 field wins whenever it is present,
// and the older field serves as fallback. With exposure2012 absent and exposure = 0.5 the answer
// is 0.5. The two values are never mixed or rescaled, and an empty result means that neither was
// given.
std::optional<double> CameraRawSettings::effectiveExposure() const
{
    return preferFirst(exposure2012, exposure);
}
std::optional<double> CameraRawSettings::effectiveContrast() const
{
    return preferFirst(contrast2012, contrast);
}
std::optional<double> CameraRawSettings::effectiveHighlights() const
{
    return preferFirst(highlights2012, highlights);
}
std::optional<double> CameraRawSettings::effectiveShadows() const
{
    return preferFirst(shadows2012, shadows);
}
std::optional<double> CameraRawSettings::effectiveWhites() const
{
    return preferFirst(whites2012, whites);
}
std::optional<double> CameraRawSettings::effectiveBlacks() const
{
    return preferFirst(blacks2012, blacks);
}
// Dehaze and texture have no such method because each is stored in a single field, without a 2012
// twin.
std::optional<double> CameraRawSettings::effectiveClarity() const
{
    return preferFirst(clarity2012, clarity);
}

// Asks whether a tone value was given, not whether it changes the picture: contrast = 0 already
// answers true.
bool CameraRawSettings::hasToneAdjustments() const
{
    // The list holds pointers, so no optional is copied. It is kept by hand and covers both
    // generations of each paired field, so a new tone field counts only once it is added here.
    for (const std::optional<double> *value : { &exposure, &exposure2012, &contrast, &contrast2012,
             &highlights, &highlights2012, &shadows, &shadows2012, &whites, &whites2012, &blacks,
             &blacks2012, &clarity, &clarity2012, &dehaze, &texture }) {
        if (value->has_value())
            return true;
    }
    return false;
}

// The numeric fields count by presence, as in hasToneAdjustments(), so a saturation of 0 answers
// true. Only the white balance name is judged by its value.
bool CameraRawSettings::hasColorAdjustments() const
{
    if (temperature || tint || incrementalTemperature || incrementalTint || saturation || vibrance)
        return true;
    // As Shot means that the camera's own balance is kept, so it is no adjustment. The comparison
    // is exact, and any other name counts, even an empty one. A missing name does not.
    return whiteBalance && *whiteBalance != QLatin1String("As Shot");
}

// Tells an offset from a kelvin value by size alone: -100 and 100 are still offsets, while 101 or
// 5500 are taken as kelvin. The ranges do not meet in practice, as usable kelvin temperatures lie
// in the thousands.
bool CameraRawSettings::isRelativeTemperature(qint64 value)
{
    return value >= -100 && value <= 100;
}

// Moves offsets that were stored in the absolute fields to the incremental ones. Temperature 20
// with tint 5 becomes incrementalTemperature 20 and incrementalTint 5, with both absolute fields
// empty. Temperature 5500 with tint 5 stays as it is.
void CameraRawSettings::adoptRelativeWhiteBalance()
{
    // If either incremental field is present the settings already use the newer form, and moving
    // the absolute values would overwrite it.
    if (incrementalTemperature || incrementalTint)
        return;
    // Other applications write a tint only beside a kelvin temperature; a tint alone was ours.
    const bool relative = temperature ? isRelativeTemperature(*temperature) : tint.has_value();
    // This also ends the case where neither temperature nor tint is present, so the flag below is
    // never raised without a value having been moved.
    if (!relative)
        return;
    // exchange() empties the source as it moves the value, so a number is never held in both
    // forms. For a tint alone, incrementalTemperature simply stays empty.
    incrementalTemperature = std::exchange(temperature, std::nullopt);
    incrementalTint = std::exchange(tint, std::nullopt);
    // Remembers where the values came from, so that they can be put back into the same fields
    // later.
    relativeWhiteBalanceInOlderForm = true;
}

// Undoes adoptRelativeWhiteBalance(), carrying over the current incremental values: if 20 was
// adopted and then changed to 35, temperature becomes 35.
void CameraRawSettings::restoreOlderWhiteBalanceForm()
{
    // Testing and clearing the flag in one step makes a second call harmless. Without that, the
    // repeat would overwrite temperature and tint with the incremental fields, which are empty by
    // then. Settings that arrived in the incremental form never had the flag raised and keep their
    // form.
    if (!std::exchange(relativeWhiteBalanceInOlderForm, false))
        return;
    temperature = std::exchange(incrementalTemperature, std::nullopt);
    tint = std::exchange(incrementalTint, std::nullopt);
}

std::optional<QString> CameraRawSettings::cropSummary() const
{
    // All four edges are required, because a missing one has no default here. The crop flag has to
    // be set too, so edges left over from a crop that was switched off give no summary.
    if (!hasCrop || !cropTop || !cropLeft || !cropBottom || !cropRight)
        return std::nullopt;
    const double width = (*cropRight - *cropLeft) * 100.0;
    const double height = (*cropBottom - *cropTop) * 100.0;
    // Truncation of a non-finite or huge double is undefined; such a crop has no meaningful size.
    constexpr double limit = 9.2e18;
    // The limit lies just below the largest qint64, about 9.22e18, so whatever passes can be cast.
    // NaN and infinity are caught separately, as a comparison with NaN is false and would let it
    // through.
    if (!std::isfinite(width) || !std::isfinite(height) || std::fabs(width) >= limit
        || std::fabs(height) >= limit)
        return std::nullopt;
    // The cast drops the fraction and does not round, so 87.9 is shown as 87.
    QString text = QString::number(static_cast<qint64>(width)) + QStringLiteral("% \u00D7 ")
        + QString::number(static_cast<qint64>(height)) + QLatin1Char('%');
    // A missing, zero or non-finite angle only leaves out the rotation part. The size is still
    // reported.
    if (cropAngle && *cropAngle != 0.0 && std::isfinite(*cropAngle))
        text += QStringLiteral(", rotated ") + QString::asprintf("%.1f", *cropAngle)
            + QStringLiteral("\u00B0");
    return text;
}

// Translates the EXIF orientation code to radians, positive for clockwise: 6 is a quarter turn
// clockwise, 3 a half turn and 8 a quarter turn counterclockwise. Every other code, the mirrored
// ones included, answers 0, just like a missing orientation.
float CameraRawSettings::rotationAngle() const
{
    if (!orientation)
        return 0.0f;
    switch (*orientation) {
    case 3:
        return kPi;
    case 6:
        return kHalfPi;
    // Given as a negative quarter turn, not as three quarters. setRotationAngle() accepts either
    // form and maps both to 8, so the value survives a round trip.
    case 8:
        return -kHalfPi;
    default:
        return 0.0f;
    }
}

// Stores the nearest quarter turn as an orientation code, so only 1, 3, 6 or 8 are ever written.
// An angle of 1.0 lies between 0.785 and 2.356 and becomes 6, while 0.6 becomes 1. The exact angle
// is not kept: reading it back gives the quarter turn.
void CameraRawSettings::setRotationAngle(float radians)
{
    // fmod() keeps the sign of its first argument, so negative angles need the shift that follows:
    // -1.5707963 becomes about 4.712389 and ends as code 8. Full turns drop out here, and an
    // infinite angle turns into NaN.
    float x = std::fmod(radians, kTwoPi);
    if (x < 0.0f)
        x += kTwoPi;
    qint64 code = 1;
    // Zero is tested at both ends of the range, because an angle just below a full turn, such as
    // 6.25, is as close to upright as 0.03. The later bounds are the odd multiples of an eighth
    // turn, halfway between two codes, and each relies on the smaller ones having been ruled out.
    if (std::fabs(x) < kSnapTolerance || std::fabs(x - kTwoPi) < kSnapTolerance)
        code = 1;
    else if (std::fabs(x - kHalfPi) < kSnapTolerance)
        code = 6;
    else if (std::fabs(x - kPi) < kSnapTolerance)
        code = 3;
    else if (std::fabs(x - kThreeHalvesPi) < kSnapTolerance)
        code = 8;
    else if (x < 0.7853981f)
        code = 1;
    else if (x < 2.3561945f)
        code = 6;
    else if (x < 3.9269905f)
        code = 3;
    else if (x < 5.497787f)
        code = 8;
    else
        code = 1; // also a not-a-number angle
    // Always assigned, so after this call the orientation is present even for an angle of 0, and
    // isSet() reports it as set.
    orientation = code;
}

// An unknown name and a known but empty field both answer false. hasField() tells the two apart.
bool CameraRawSettings::isSet(QStringView crsName) const
{
    const detail::CameraRawField *field = detail::cameraRawFieldNamed(crsName);
    if (!field)
        return false;
    // visit() calls the lambda with the member pointer held by the variant, so one generic body
    // serves all the field types.
    return std::visit(
        [this](auto member) {
            const auto &value = this->*member;
            // A plain bool has no empty state, so it counts as set only when true: HasCrop answers
            // false both when it was never given and when it was given as false. An optional bool
            // holding false does count as set.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
                return value;
            else
                return value.has_value();
        },
        field->member);
}

// Static, because it asks only whether the table knows the name, whatever a given record holds.
// Fields that the parser skips are known as well.
bool CameraRawSettings::hasField(QStringView crsName)
{
    return detail::cameraRawFieldNamed(crsName) != nullptr;
}

} // namespace fq
