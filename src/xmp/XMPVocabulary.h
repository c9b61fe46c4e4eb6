// The namespaces, prefixes and property names that every XMP reader and writer of the program
// shares. Names are case-sensitive and compared as whole texts.
#pragma once

#include <QtCore/QLatin1String>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

namespace fq {

// Namespace URIs. Matching always compares a whole URI with one of these: a trailing slash or a
// change of case makes a different namespace.
struct XMPNamespace {
    // The deleted constructor makes the struct a plain scope for constants: nothing can be
    // instantiated, and callers write XMPNamespace::tiff. As constexpr static members the texts
    // need no start-up initialisation, so a static table in another source file can use them
    // whatever the initialisation order.
    XMPNamespace() = delete;
    // The URI is a name compared as text, not an address to open, so turning "http" into "https"
    // here would stop every existing packet from matching. XMPWriter spells the properties of this
    // namespace with the prefix "crs".
    static constexpr QLatin1String cameraRaw { "http://ns.adobe.com/camera-raw-settings/1.0/" };
    static constexpr QLatin1String photoshop { "http://ns.adobe.com/photoshop/1.0/" };
    static constexpr QLatin1String tiff { "http://ns.adobe.com/tiff/1.0/" };
    static constexpr QLatin1String exif { "http://ns.adobe.com/exif/1.0/" };
    // Begins with the whole exif URI, so a startsWith test against exif would also accept
    // "…/exif/1.0/aux/". Only an equality test keeps the two apart.
    static constexpr QLatin1String exifAux { "http://ns.adobe.com/exif/1.0/aux/" };
    // The URI really says "xap" although the usual prefix is "xmp". The texts of xmpRights, xmpMM
    // and xmpPagedText extend this one, so here too a prefix test would mix up four different
    // namespaces.
    static constexpr QLatin1String xmp { "http://ns.adobe.com/xap/1.0/" };
    static constexpr QLatin1String dublinCore { "http://purl.org/dc/elements/1.1/" };
    static constexpr QLatin1String xmpRights { "http://ns.adobe.com/xap/1.0/rights/" };
    static constexpr QLatin1String iptcCore { "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/" };
    static constexpr QLatin1String pdf { "http://ns.adobe.com/pdf/1.3/" };
    static constexpr QLatin1String xmpMM { "http://ns.adobe.com/xap/1.0/mm/" };
    static constexpr QLatin1String xmpPagedText { "http://ns.adobe.com/xap/1.0/t/pg/" };
    // This one has "xmp/1.0/" in its path where the basic namespace has "xap/1.0/". The two
    // spellings are not interchangeable and must not be made uniform.
    static constexpr QLatin1String xmpDynamicMedia { "http://ns.adobe.com/xmp/1.0/DynamicMedia/" };
    // The program's own namespace (prefix "tw"); a fixed text that peers compare verbatim.
    static constexpr QLatin1String tarnwick { "http://ns.fenquill.com/tw/1.0/" };
    // The text the program wrote for its own namespace before: sidecars and library records
    // still carry it, and every reader takes it as the namespace above. Never written again.
    static constexpr QLatin1String tarnwickFormer { "http://ns.fenquill.com/xmp/1.0/" };
    // A bound URI as readers compare it: the former text of the own namespace is the namespace.
    static QString canonical(const QString &uri) { return uri == tarnwickFormer ? QString(tarnwick) : uri; }

    // The two structural namespaces of every packet (not properties of an image).
    static constexpr QLatin1String xmpMeta { "adobe:ns:meta/" };
    // Ends in "#" rather than a slash. The closing character is part of the name, so code that
    // trims or appends separators would no longer match it.
    static constexpr QLatin1String rdf { "http://www.w3.org/1999/02/22-rdf-syntax-ns#" };
};

// The program's own namespace and its one property, the image's library identity.
struct TarnwickProperty {
    // The three texts below depend on one another: qualifiedAssetID is a separate literal, not
    // built from the other two, so a change to the prefix or the local name has to be repeated
    // there by hand.
    TarnwickProperty() = delete;
    static constexpr QLatin1String prefix { "tw" };
    static constexpr QLatin1String assetID { "AssetID" };
    // Must stay equal to prefix, colon and assetID: "tw" + ":" + "AssetID". The qualified form
    // suits code that looks at attribute names in the packet text, as XMPSidecarMerge's attribute
    // lists do, where no namespace has been resolved.
    static constexpr QLatin1String qualifiedAssetID { "tw:AssetID" };
};

// Published local names of the camera-raw namespace, plus the one program-owned name that other
// code refers to by constant. The remaining "FQ" names live as literals in the parser and builder.
struct CameraRawProperty {
    // These are local names without a prefix: the attribute in a packet is "crs:Exposure2012", the
    // constant only "Exposure2012". XMPWriter keeps its own literals for the names it owns, in
    // ownedCameraRawNames and memberPresent, so changing a text here does not change what a write
    // removes or keeps.
    CameraRawProperty() = delete;
    // Version, HasSettings and CameraProfile are defaults that the packet carries even for
    // untouched settings. When a file has no camera-raw record, packetValuesOf compares against an
    // empty one, so that these defaults alone do not count as edits.
    static constexpr QLatin1String version { "Version" };
    static constexpr QLatin1String processVersion { "ProcessVersion" };
    static constexpr QLatin1String hasSettings { "HasSettings" };
    static constexpr QLatin1String hasCrop { "HasCrop" };
    // Seven tone names come in pairs, an older one and its "2012" twin. When a value holds a
    // finite older exposure but its packet carries only Exposure2012, memberPresent keeps
    // crs:Exposure from being removed from the sidecar. The two are separate properties, and one
    // must not be read as a spelling of the other.
    static constexpr QLatin1String exposure { "Exposure" };
    static constexpr QLatin1String exposure2012 { "Exposure2012" };
    static constexpr QLatin1String contrast { "Contrast" };
    static constexpr QLatin1String contrast2012 { "Contrast2012" };
    // Highlights, Whites and Blacks, with their 2012 twins, are left out of ownedCameraRawNames: a
    // packet without them leaves the sidecar's values standing. Shadows, between them here, is
    // owned and can be removed.
    static constexpr QLatin1String highlights { "Highlights" };
    static constexpr QLatin1String highlights2012 { "Highlights2012" };
    static constexpr QLatin1String shadows { "Shadows" };
    static constexpr QLatin1String shadows2012 { "Shadows2012" };
    static constexpr QLatin1String whites { "Whites" };
    static constexpr QLatin1String whites2012 { "Whites2012" };
    static constexpr QLatin1String blacks { "Blacks" };
    static constexpr QLatin1String blacks2012 { "Blacks2012" };
    static constexpr QLatin1String brightness { "Brightness" };
    static constexpr QLatin1String clarity { "Clarity" };
    static constexpr QLatin1String clarity2012 { "Clarity2012" };
    static constexpr QLatin1String dehaze { "Dehaze" };
    static constexpr QLatin1String texture { "Texture" };
    // Older sidecars may hold the white balance sliders in Temperature and Tint instead of the two
    // incremental names. packetValuesOf puts the file's value into that older form before
    // comparing, so a write sees a difference and moves the sliders to the incremental names.
    static constexpr QLatin1String temperature { "Temperature" };
    static constexpr QLatin1String tint { "Tint" };
    static constexpr QLatin1String incrementalTemperature { "IncrementalTemperature" };
    static constexpr QLatin1String incrementalTint { "IncrementalTint" };
    static constexpr QLatin1String saturation { "Saturation" };
    static constexpr QLatin1String vibrance { "Vibrance" };
    static constexpr QLatin1String whiteBalance { "WhiteBalance" };
    // The four edges, CropAngle, HasCrop and CropConstrainToWarp are owned names. If the value has
    // camera-raw settings and its packet omits one of them, the merge removes it from the sidecar,
    // provided the parser can read the old text. Absence is therefore how a cleared crop reaches
    // the file.
    static constexpr QLatin1String cropTop { "CropTop" };
    static constexpr QLatin1String cropLeft { "CropLeft" };
    static constexpr QLatin1String cropBottom { "CropBottom" };
    static constexpr QLatin1String cropRight { "CropRight" };
    static constexpr QLatin1String cropAngle { "CropAngle" };
    // CropWidth, CropHeight and CropUnits are not in ownedCameraRawNames, unlike the other crop
    // names, so a write that lacks them does not take them out of an existing sidecar.
    static constexpr QLatin1String cropWidth { "CropWidth" };
    static constexpr QLatin1String cropHeight { "CropHeight" };
    static constexpr QLatin1String cropUnits { "CropUnits" };
    static constexpr QLatin1String cropConstrainToWarp { "CropConstrainToWarp" };
    // None of the nine tone curve names is owned by XMPWriter, so a whole-value write does not
    // mark a curve in the sidecar for removal. The program's own curve travels under a different
    // name, "FQCurve".
    static constexpr QLatin1String toneCurveName { "ToneCurveName" };
    static constexpr QLatin1String toneCurve { "ToneCurve" };
    static constexpr QLatin1String toneCurveRed { "ToneCurveRed" };
    static constexpr QLatin1String toneCurveGreen { "ToneCurveGreen" };
    static constexpr QLatin1String toneCurveBlue { "ToneCurveBlue" };
    static constexpr QLatin1String toneCurvePV2012 { "ToneCurvePV2012" };
    static constexpr QLatin1String toneCurvePV2012Red { "ToneCurvePV2012Red" };
    static constexpr QLatin1String toneCurvePV2012Green { "ToneCurvePV2012Green" };
    static constexpr QLatin1String toneCurvePV2012Blue { "ToneCurvePV2012Blue" };
    static constexpr QLatin1String sharpness { "Sharpness" };
    static constexpr QLatin1String sharpenRadius { "SharpenRadius" };
    static constexpr QLatin1String sharpenDetail { "SharpenDetail" };
    static constexpr QLatin1String sharpenEdgeMasking { "SharpenEdgeMasking" };
    // The luminance names do not follow the colour ones: the counterpart of ColorNoiseReduction is
    // LuminanceSmoothing, while the detail and contrast names do say LuminanceNoiseReduction.
    // Deriving one family from the other by swapping the first word would give a name that is not
    // in this list.
    static constexpr QLatin1String luminanceSmoothing { "LuminanceSmoothing" };
    static constexpr QLatin1String colorNoiseReduction { "ColorNoiseReduction" };
    static constexpr QLatin1String luminanceNoiseReductionDetail {
        "LuminanceNoiseReductionDetail"
    };
    static constexpr QLatin1String luminanceNoiseReductionContrast {
        "LuminanceNoiseReductionContrast"
    };
    static constexpr QLatin1String colorNoiseReductionDetail { "ColorNoiseReductionDetail" };
    static constexpr QLatin1String colorNoiseReductionSmoothness {
        "ColorNoiseReductionSmoothness"
    };
    // Not the same property as PostCropVignetteAmount further down. Both can stand in one packet,
    // so a search for "VignetteAmount" inside a name would hit both.
    static constexpr QLatin1String vignetteAmount { "VignetteAmount" };
    static constexpr QLatin1String vignetteMidpoint { "VignetteMidpoint" };
    static constexpr QLatin1String chromaticAberrationR { "ChromaticAberrationR" };
    static constexpr QLatin1String chromaticAberrationB { "ChromaticAberrationB" };
    static constexpr QLatin1String lensProfileEnable { "LensProfileEnable" };
    static constexpr QLatin1String lensProfileFilename { "LensProfileFilename" };
    static constexpr QLatin1String lensProfileName { "LensProfileName" };
    static constexpr QLatin1String lensProfileSetup { "LensProfileSetup" };
    static constexpr QLatin1String lensManualDistortionAmount { "LensManualDistortionAmount" };
    static constexpr QLatin1String defringePurpleAmount { "DefringePurpleAmount" };
    static constexpr QLatin1String defringeGreenAmount { "DefringeGreenAmount" };
    static constexpr QLatin1String perspectiveVertical { "PerspectiveVertical" };
    static constexpr QLatin1String perspectiveHorizontal { "PerspectiveHorizontal" };
    static constexpr QLatin1String perspectiveRotate { "PerspectiveRotate" };
    static constexpr QLatin1String perspectiveScale { "PerspectiveScale" };
    static constexpr QLatin1String perspectiveAspect { "PerspectiveAspect" };
    static constexpr QLatin1String perspectiveX { "PerspectiveX" };
    static constexpr QLatin1String perspectiveY { "PerspectiveY" };
    static constexpr QLatin1String perspectiveUpright { "PerspectiveUpright" };
    static constexpr QLatin1String grainAmount { "GrainAmount" };
    static constexpr QLatin1String grainSize { "GrainSize" };
    static constexpr QLatin1String grainFrequency { "GrainFrequency" };
    static constexpr QLatin1String postCropVignetteAmount { "PostCropVignetteAmount" };
    static constexpr QLatin1String postCropVignetteMidpoint { "PostCropVignetteMidpoint" };
    static constexpr QLatin1String postCropVignetteFeather { "PostCropVignetteFeather" };
    static constexpr QLatin1String postCropVignetteRoundness { "PostCropVignetteRoundness" };
    static constexpr QLatin1String postCropVignetteStyle { "PostCropVignetteStyle" };
    // Three families of eight colours follow, 24 names. ownedCameraRawNames composes the same
    // names from parts, as in "crs:" + "HueAdjustment" + "Red", so a colour added here must also
    // be added to its colour table before a write can remove it.
    static constexpr QLatin1String hueAdjustmentRed { "HueAdjustmentRed" };
    static constexpr QLatin1String hueAdjustmentOrange { "HueAdjustmentOrange" };
    static constexpr QLatin1String hueAdjustmentYellow { "HueAdjustmentYellow" };
    static constexpr QLatin1String hueAdjustmentGreen { "HueAdjustmentGreen" };
    static constexpr QLatin1String hueAdjustmentAqua { "HueAdjustmentAqua" };
    static constexpr QLatin1String hueAdjustmentBlue { "HueAdjustmentBlue" };
    static constexpr QLatin1String hueAdjustmentPurple { "HueAdjustmentPurple" };
    static constexpr QLatin1String hueAdjustmentMagenta { "HueAdjustmentMagenta" };
    static constexpr QLatin1String saturationAdjustmentRed { "SaturationAdjustmentRed" };
    static constexpr QLatin1String saturationAdjustmentOrange { "SaturationAdjustmentOrange" };
    static constexpr QLatin1String saturationAdjustmentYellow { "SaturationAdjustmentYellow" };
    static constexpr QLatin1String saturationAdjustmentGreen { "SaturationAdjustmentGreen" };
    static constexpr QLatin1String saturationAdjustmentAqua { "SaturationAdjustmentAqua" };
    static constexpr QLatin1String saturationAdjustmentBlue { "SaturationAdjustmentBlue" };
    static constexpr QLatin1String saturationAdjustmentPurple { "SaturationAdjustmentPurple" };
    static constexpr QLatin1String saturationAdjustmentMagenta { "SaturationAdjustmentMagenta" };
    static constexpr QLatin1String luminanceAdjustmentRed { "LuminanceAdjustmentRed" };
    static constexpr QLatin1String luminanceAdjustmentOrange { "LuminanceAdjustmentOrange" };
    static constexpr QLatin1String luminanceAdjustmentYellow { "LuminanceAdjustmentYellow" };
    static constexpr QLatin1String luminanceAdjustmentGreen { "LuminanceAdjustmentGreen" };
    static constexpr QLatin1String luminanceAdjustmentAqua { "LuminanceAdjustmentAqua" };
    static constexpr QLatin1String luminanceAdjustmentBlue { "LuminanceAdjustmentBlue" };
    static constexpr QLatin1String luminanceAdjustmentPurple { "LuminanceAdjustmentPurple" };
    static constexpr QLatin1String luminanceAdjustmentMagenta { "LuminanceAdjustmentMagenta" };
    // The split toning names also serve colour grading: the ColorGrade names below offer only
    // luminance for shadows and highlights, whose hue and saturation stay under SplitToning.
    // Midtones and the global wheel have all their hue and saturation names under ColorGrade.
    static constexpr QLatin1String splitToningShadowHue { "SplitToningShadowHue" };
    static constexpr QLatin1String splitToningShadowSaturation { "SplitToningShadowSaturation" };
    static constexpr QLatin1String splitToningHighlightHue { "SplitToningHighlightHue" };
    static constexpr QLatin1String splitToningHighlightSaturation {
        "SplitToningHighlightSaturation"
    };
    static constexpr QLatin1String splitToningBalance { "SplitToningBalance" };
    static constexpr QLatin1String colorGradeMidtoneHue { "ColorGradeMidtoneHue" };
    static constexpr QLatin1String colorGradeMidtoneSat { "ColorGradeMidtoneSat" };
    static constexpr QLatin1String colorGradeShadowLum { "ColorGradeShadowLum" };
    static constexpr QLatin1String colorGradeHighlightLum { "ColorGradeHighlightLum" };
    static constexpr QLatin1String colorGradeBlending { "ColorGradeBlending" };
    static constexpr QLatin1String colorGradeGlobalHue { "ColorGradeGlobalHue" };
    static constexpr QLatin1String colorGradeGlobalSat { "ColorGradeGlobalSat" };
    static constexpr QLatin1String colorGradeGlobalLum { "ColorGradeGlobalLum" };
    static constexpr QLatin1String shadowTint { "ShadowTint" };
    // Word order matters: RedHue and HueAdjustmentRed are different properties, as are
    // RedSaturation and SaturationAdjustmentRed.
    static constexpr QLatin1String redHue { "RedHue" };
    static constexpr QLatin1String redSaturation { "RedSaturation" };
    static constexpr QLatin1String greenHue { "GreenHue" };
    static constexpr QLatin1String greenSaturation { "GreenSaturation" };
    static constexpr QLatin1String blueHue { "BlueHue" };
    static constexpr QLatin1String blueSaturation { "BlueSaturation" };
    static constexpr QLatin1String cameraProfile { "CameraProfile" };
    static constexpr QLatin1String cameraProfileDigest { "CameraProfileDigest" };
    static constexpr QLatin1String lookName { "LookName" };
    static constexpr QLatin1String lookAmount { "LookAmount" };
    static constexpr QLatin1String lookUUID { "LookUUID" };
    static constexpr QLatin1String autoTone { "AutoTone" };
    static constexpr QLatin1String autoToneDigest { "AutoToneDigest" };
    static constexpr QLatin1String autoBrightness { "AutoBrightness" };
    static constexpr QLatin1String autoExposure { "AutoExposure" };
    static constexpr QLatin1String autoShadows { "AutoShadows" };
    static constexpr QLatin1String autoContrast { "AutoContrast" };
    static constexpr QLatin1String rawFileName { "RawFileName" };
    static constexpr QLatin1String convertToGrayscale { "ConvertToGrayscale" };
    // Shares its local name with TIFFProperty::orientation, so only the namespace or prefix tells
    // them apart. XMPWriter::preservedNames holds both qualified forms, and mergeValue neither
    // sets nor removes either of them.
    static constexpr QLatin1String orientation { "Orientation" };
    // A program-owned name inside the camera-raw namespace; the "FQ" start keeps it apart from the
    // published names, as it has no namespace of its own. In a packet it reads
    // "crs:FQPreserveHighlights".
    static constexpr QLatin1String fqPreserveHighlights { "FQPreserveHighlights" };

    // All 140 names in their published order.
    static const QList<QLatin1String> &all();
};

// Orientation is kept out of whole-value merges into an existing sidecar: mergeValue skips it as a
// preserved name, and XMPWriter::writeOrientation sets or removes it on its own. A develop edit
// thus cannot turn the picture.
struct TIFFProperty {
    TIFFProperty() = delete;
    static constexpr QLatin1String orientation { "Orientation" };
    // XMPWriter repeats this text as its own literal in preservedNames and writeOrientation. The
    // copies have to agree, or a whole-value write would no longer spare the attribute that
    // writeOrientation sets.
    static constexpr QLatin1String qualifiedOrientation { "tiff:Orientation" };
};

// Qualified-name builders: prefix, colon, local name, with no check of the name.
struct XMPPath {
    XMPPath() = delete;
    // For example, "Exposure2012" gives "crs:Exposure2012". An empty local name gives just "crs:",
    // which XMPWriter::isParserKnownName rejects because nothing follows the colon.
    static QString crs(QStringView localName);
    static QString photoshop(QStringView localName);
    static QString dc(QStringView localName);
    static QString xmp(QStringView localName);
    // Named exactly like the prefix it writes, capital letter included, because prefixes are
    // case-sensitive.
    static QString Iptc4xmpCore(QStringView localName);
};

} // namespace fq
