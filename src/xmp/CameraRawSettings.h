// The camera-raw develop settings of one image: one field per crs attribute the program knows,
// the published ones and the program's own "FQ" extensions.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

namespace fq {

// A plain value: copies are independent, setters neither validate nor clamp. The only stored
// form is the sidecar's crs attributes (see XMPParser and XMPPacketBuilder). The comment beside
// each field gives its crs local name where it differs from the field name.
struct CameraRawSettings {
    std::optional<QString> version;
    std::optional<QString> processVersion;
    bool hasSettings = false;
    bool hasCrop = false;
    std::optional<double> exposure;
    std::optional<double> exposure2012 = 0.0;
    std::optional<double> contrast = 0.0;
    std::optional<double> contrast2012 = 0.0;
    std::optional<double> highlights = 0.0;
    std::optional<double> highlights2012 = 0.0;
    std::optional<double> shadows = 0.0;
    std::optional<double> shadows2012 = 0.0;
    std::optional<double> whites = 0.0;
    std::optional<double> whites2012 = 0.0;
    std::optional<double> blacks = 0.0;
    std::optional<double> blacks2012 = 0.0;
    std::optional<double> brightness = 50.0;
    std::optional<double> clarity = 0.0;
    std::optional<double> clarity2012 = 0.0;
    std::optional<double> dehaze = 0.0;
    std::optional<double> texture = 0.0;
    // Other applications' white balance for a raw: kelvin and the camera's tint scale. This
    // program's relative sliders (-100 … +100 from the camera's) are the incremental fields, which
    // those applications read for rendered files.
    std::optional<qint64> temperature;
    std::optional<qint64> tint;
    std::optional<qint64> incrementalTemperature;
    std::optional<qint64> incrementalTint;
    // Not stored: the incremental values were read from an older sidecar's Temperature and Tint
    // (adoptRelativeWhiteBalance), which a write replaces.
    bool relativeWhiteBalanceInOlderForm = false;
    std::optional<qint64> saturation;
    std::optional<qint64> vibrance;
    std::optional<qint64> saturationSmart; // "FQSaturationSmart"
    std::optional<qint64> saturationLab; // "FQSaturationLab"
    std::optional<qint64> density; // "FQDensity"
    std::optional<qint64> densitySmart; // "FQDensitySmart"
    std::optional<qint64> contrast2; // "FQContrast2"
    std::optional<qint64> contrast3; // "FQContrast3"
    std::optional<qint64> contrast4; // "FQContrast4"
    std::optional<QString> whiteBalance;
    std::optional<double> cropTop;
    std::optional<double> cropLeft;
    std::optional<double> cropBottom;
    std::optional<double> cropRight;
    std::optional<double> cropAngle;
    std::optional<double> cropWidth;
    std::optional<double> cropHeight;
    std::optional<qint64> cropUnits;
    std::optional<bool> cropConstrainToWarp;
    std::optional<QString> toneCurveName;
    std::optional<QList<QPointF>> toneCurve;
    std::optional<QList<QPointF>> toneCurveRed;
    std::optional<QList<QPointF>> toneCurveGreen;
    std::optional<QList<QPointF>> toneCurveBlue;
    std::optional<QList<QPointF>> toneCurvePV2012;
    std::optional<QList<QPointF>> toneCurvePV2012Red;
    std::optional<QList<QPointF>> toneCurvePV2012Green;
    std::optional<QList<QPointF>> toneCurvePV2012Blue;
    std::optional<qint64> hueAdjustmentRed;
    std::optional<qint64> hueAdjustmentOrange;
    std::optional<qint64> hueAdjustmentYellow;
    std::optional<qint64> hueAdjustmentGreen;
    std::optional<qint64> hueAdjustmentAqua;
    std::optional<qint64> hueAdjustmentBlue;
    std::optional<qint64> hueAdjustmentPurple;
    std::optional<qint64> hueAdjustmentMagenta;
    std::optional<qint64> saturationAdjustmentRed;
    std::optional<qint64> saturationAdjustmentOrange;
    std::optional<qint64> saturationAdjustmentYellow;
    std::optional<qint64> saturationAdjustmentGreen;
    std::optional<qint64> saturationAdjustmentAqua;
    std::optional<qint64> saturationAdjustmentBlue;
    std::optional<qint64> saturationAdjustmentPurple;
    std::optional<qint64> saturationAdjustmentMagenta;
    std::optional<qint64> luminanceAdjustmentRed;
    std::optional<qint64> luminanceAdjustmentOrange;
    std::optional<qint64> luminanceAdjustmentYellow;
    std::optional<qint64> luminanceAdjustmentGreen;
    std::optional<qint64> luminanceAdjustmentAqua;
    std::optional<qint64> luminanceAdjustmentBlue;
    std::optional<qint64> luminanceAdjustmentPurple;
    std::optional<qint64> luminanceAdjustmentMagenta;
    std::optional<qint64> splitToningShadowHue;
    std::optional<qint64> splitToningShadowSaturation;
    std::optional<qint64> splitToningHighlightHue;
    std::optional<qint64> splitToningHighlightSaturation;
    std::optional<qint64> splitToningBalance;
    std::optional<qint64> colorGradeMidtoneHue;
    std::optional<qint64> colorGradeMidtoneSat;
    std::optional<qint64> colorGradeShadowLum;
    std::optional<qint64> colorGradeHighlightLum;
    std::optional<qint64> colorGradeBlending;
    std::optional<qint64> colorGradeGlobalHue;
    std::optional<qint64> colorGradeGlobalSat;
    std::optional<qint64> colorGradeGlobalLum;
    std::optional<qint64> sharpness;
    std::optional<double> sharpenRadius;
    std::optional<qint64> sharpenDetail;
    std::optional<qint64> sharpenEdgeMasking;
    std::optional<qint64> luminanceSmoothing;
    std::optional<qint64> luminanceNoiseReductionDetail;
    std::optional<qint64> luminanceNoiseReductionContrast;
    std::optional<qint64> colorNoiseReduction;
    std::optional<qint64> colorNoiseReductionDetail;
    std::optional<qint64> colorNoiseReductionSmoothness;
    std::optional<bool> lensProfileEnable;
    std::optional<QString> lensProfileFilename;
    std::optional<QString> lensProfileName;
    std::optional<QString> lensProfileSetup;
    std::optional<qint64> lensManualDistortionAmount;
    std::optional<qint64> vignetteAmount;
    std::optional<qint64> vignetteMidpoint;
    std::optional<qint64> chromaticAberrationR;
    std::optional<qint64> chromaticAberrationB;
    std::optional<qint64> defringePurpleAmount;
    std::optional<qint64> defringeGreenAmount;
    std::optional<qint64> perspectiveVertical;
    std::optional<qint64> perspectiveHorizontal;
    std::optional<double> perspectiveRotate;
    std::optional<qint64> perspectiveScale;
    std::optional<qint64> perspectiveAspect;
    std::optional<qint64> perspectiveX;
    std::optional<qint64> perspectiveY;
    std::optional<QString> perspectiveUpright;
    std::optional<qint64> orientation;
    std::optional<qint64> grainAmount;
    std::optional<qint64> grainSize;
    std::optional<qint64> grainFrequency;
    std::optional<qint64> postCropVignetteAmount;
    std::optional<qint64> postCropVignetteMidpoint;
    std::optional<qint64> postCropVignetteFeather;
    std::optional<qint64> postCropVignetteRoundness;
    std::optional<qint64> postCropVignetteStyle;
    std::optional<qint64> shadowTint;
    std::optional<qint64> redHue;
    std::optional<qint64> redSaturation;
    std::optional<qint64> greenHue;
    std::optional<qint64> greenSaturation;
    std::optional<qint64> blueHue;
    std::optional<qint64> blueSaturation;
    std::optional<QString> cameraProfile;
    std::optional<QString> cameraProfileDigest;
    std::optional<QString> lookName;
    std::optional<qint64> lookAmount;
    std::optional<QString> lookUUID;
    std::optional<bool> convertToGrayscale;
    std::optional<bool> autoBrightness;
    std::optional<bool> autoExposure;
    std::optional<bool> autoShadows;
    std::optional<bool> autoContrast;
    std::optional<bool> autoTone;
    std::optional<QString> autoToneDigest;
    std::optional<QString> rawFileName;
    std::optional<bool> preserveHighlights; // "FQPreserveHighlights"
    std::optional<bool> preserveColors; // "FQPreserveColors"
    std::optional<bool> printSimulation; // "FQPrintSimulation"
    std::optional<QString> lutPath; // "FQLUTPath"
    std::optional<QString> lutName; // "FQLUTName"
    std::optional<qint64> lutDomain; // "FQLUTDomain"
    std::optional<bool> lutEnabled; // "FQLUTEnabled"
    std::optional<bool> wheelsEnabled; // "FQColorWheelsEnabled"
    std::optional<bool> hslEnabled; // "FQHSLEnabled"
    std::optional<QString> ofxPlugin; // "FQOFXPlugin"
    std::optional<QString> ofxParams; // "FQOFXParams"
    std::optional<bool> ofxEnabled; // "FQOFXEnabled"
    std::optional<QString> fqCurve; // "FQCurve"
    std::optional<double> fqStraighten; // "FQStraighten"
    std::optional<QString> fqColorWheels; // "FQColorWheels"
    std::optional<QString> fqHSLCurves; // "FQHSLCurves"
    std::optional<bool> cmykSimulation; // "FQCMYKSimulation"
    std::optional<bool> denoise; // "FQDenoise"

    // The process-2012 value when present, else the process-2010 one (which may be absent).
    std::optional<double> effectiveExposure() const;
    std::optional<double> effectiveContrast() const;
    std::optional<double> effectiveHighlights() const;
    std::optional<double> effectiveShadows() const;
    std::optional<double> effectiveWhites() const;
    std::optional<double> effectiveBlacks() const;
    std::optional<double> effectiveClarity() const;

    // True when any of the sixteen tone fields is present, whatever its value (brightness does
    // not count). A default record has present tone values, so this is true for it.
    bool hasToneAdjustments() const;
    // Temperature, tint (either form), saturation or vibrance present, or a white balance other
    // than "As Shot".
    bool hasColorAdjustments() const;

    // Sidecars written by earlier versions of this program hold the relative sliders in
    // Temperature and Tint. A temperature within the sliders' range is no kelvin value, so such a
    // pair moves to the incremental fields, unless the record has incremental values of its own.
    void adoptRelativeWhiteBalance();
    // The older form back: the incremental values in Temperature and Tint, as the file holds them.
    void restoreOlderWhiteBalanceForm();
    static bool isRelativeTemperature(qint64 value);

    // "80% × 60%" or "80% × 60%, rotated 2.5°"; absent without hasCrop and all four edges, and
    // absent when an edge is not finite or the size does not fit an integer.
    std::optional<QString> cropSummary() const;

    // A view of the EXIF orientation code as radians: 3 → π, 6 → π/2, 8 → −π/2, anything else 0.
    float rotationAngle() const;
    // Snaps an angle to the nearest of 1, 6, 3, 8 and stores it in orientation; mirrored codes are
    // never produced.
    void setRotationAngle(float radians);

    // Whether the field behind the crs local name (published or "FQ" form, exact case) holds a
    // value: an optional is present, a plain flag is true. False for names without a field.
    bool isSet(QStringView crsName) const;
    // Whether a field of this record is stored under the crs local name (exact case).
    static bool hasField(QStringView crsName);
};

} // namespace fq
