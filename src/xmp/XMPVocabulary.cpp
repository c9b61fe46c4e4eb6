/*
 * Supplies the names used to address metadata properties. One part returns a fixed list of
 * property names without prefixes; the other joins a namespace prefix and a local name into the
 * "prefix:name" form. The two are independent: nothing here checks that a local name given to a
 * path function is in the list.
 */
#include "xmp/XMPVocabulary.h"

namespace fq {

const QList<QLatin1String> &CameraRawProperty::all()
{
    // Built on the first call, which C++ makes thread-safe, and shared by reference afterwards.
    // The entries are views that do not own their characters, so the constants' text must outlive
    // the list. The list is kept by hand: a constant added to the class but not here is missed by
    // code that goes through all().
    static const QList<QLatin1String> names { version, processVersion, hasSettings, hasCrop,
        exposure, exposure2012, contrast, contrast2012, highlights, highlights2012, shadows,
        shadows2012, whites, whites2012, blacks, blacks2012, brightness, clarity, clarity2012,
        dehaze, texture, temperature, tint, incrementalTemperature, incrementalTint, saturation, vibrance, whiteBalance, cropTop, cropLeft,
        cropBottom, cropRight, cropAngle, cropWidth, cropHeight, cropUnits, cropConstrainToWarp,
        toneCurveName, toneCurve, toneCurveRed, toneCurveGreen, toneCurveBlue, toneCurvePV2012,
        toneCurvePV2012Red, toneCurvePV2012Green, toneCurvePV2012Blue, sharpness, sharpenRadius,
        sharpenDetail, sharpenEdgeMasking, luminanceSmoothing, colorNoiseReduction,
        luminanceNoiseReductionDetail, luminanceNoiseReductionContrast, colorNoiseReductionDetail,
        colorNoiseReductionSmoothness, vignetteAmount, vignetteMidpoint, chromaticAberrationR,
        chromaticAberrationB, lensProfileEnable, lensProfileFilename, lensProfileName,
        lensProfileSetup, lensManualDistortionAmount, defringePurpleAmount, defringeGreenAmount,
        perspectiveVertical, perspectiveHorizontal, perspectiveRotate, perspectiveScale,
        perspectiveAspect, perspectiveX, perspectiveY, perspectiveUpright, grainAmount, grainSize,
        grainFrequency, postCropVignetteAmount, postCropVignetteMidpoint, postCropVignetteFeather,
        postCropVignetteRoundness, postCropVignetteStyle, hueAdjustmentRed, hueAdjustmentOrange,
        hueAdjustmentYellow, hueAdjustmentGreen, hueAdjustmentAqua, hueAdjustmentBlue,
        hueAdjustmentPurple, hueAdjustmentMagenta, saturationAdjustmentRed,
        saturationAdjustmentOrange, saturationAdjustmentYellow, saturationAdjustmentGreen,
        saturationAdjustmentAqua, saturationAdjustmentBlue, saturationAdjustmentPurple,
        saturationAdjustmentMagenta, luminanceAdjustmentRed, luminanceAdjustmentOrange,
        luminanceAdjustmentYellow, luminanceAdjustmentGreen, luminanceAdjustmentAqua,
        luminanceAdjustmentBlue, luminanceAdjustmentPurple, luminanceAdjustmentMagenta,
        splitToningShadowHue, splitToningShadowSaturation, splitToningHighlightHue,
        splitToningHighlightSaturation, splitToningBalance, colorGradeMidtoneHue,
        colorGradeMidtoneSat, colorGradeShadowLum, colorGradeHighlightLum, colorGradeBlending,
        colorGradeGlobalHue, colorGradeGlobalSat, colorGradeGlobalLum, shadowTint, redHue,
        redSaturation, greenHue, greenSaturation, blueHue, blueSaturation, cameraProfile,
        cameraProfileDigest, lookName, lookAmount, lookUUID, autoTone, autoToneDigest,
        autoBrightness, autoExposure, autoShadows, autoContrast, rawFileName, convertToGrayscale,
        orientation, fqPreserveHighlights };
    return names;
}

namespace {
QString qualified(QLatin1String prefix, QStringView localName)
{
    QString name;
    // Reserves the exact length so the appends need no second allocation: "crs" with
    // "Exposure2012" takes 3 + 1 + 12 = 16 characters. An empty local name is not rejected and
    // gives "crs:".
    name.reserve(prefix.size() + 1 + localName.size());
    name += prefix;
    name += QLatin1Char(':');
    name += localName;
    return name;
}
} // namespace

// The prefix is fixed text, not looked up from a document's namespace declarations, so the result
// matches only names written with this same prefix.
QString XMPPath::crs(QStringView localName)
{
    return qualified(QLatin1String("crs"), localName);
}
QString XMPPath::photoshop(QStringView localName)
{
    return qualified(QLatin1String("photoshop"), localName);
}
QString XMPPath::dc(QStringView localName)
{
    return qualified(QLatin1String("dc"), localName);
}
QString XMPPath::xmp(QStringView localName)
{
    return qualified(QLatin1String("xmp"), localName);
}
// The mixed case is significant, because XML prefixes are case-sensitive; changing a letter would
// produce a different name.
QString XMPPath::Iptc4xmpCore(QStringView localName)
{
    return qualified(QLatin1String("Iptc4xmpCore"), localName);
}

} // namespace fq
