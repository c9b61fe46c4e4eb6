/*
 * Turns an XMPMetadata value into the full text of a sidecar packet. buildPacket gathers attribute
 * entries in a Lines list: asset identity first, then basic properties, then the develop settings
 * from appendDevelopSettings. It joins them into one block and puts that block in place of the
 * placeholder in the fixed skeleton. Lines decides per value form whether an entry is written at
 * all, and the small text helpers fix how a number, boolean or date reads. Free text has to pass
 * through escapeXML before it reaches Lines::add, which copies its value unchanged. No state
 * outlives a call except the constant skeleton.
 */
#include "xmp/XMPPacketBuilder.h"

#include "xmp/XMPVocabulary.h"

#include "platform/text/CLocaleText.h"

#include <QtCore/QStringList>

#include <cmath>

namespace fq {

namespace {

// Beyond this magnitude a double no longer converts to a 64-bit integer.
constexpr double kIntegerLimit = 9.2e18;

// A NaN or infinity counts as unset, so it can neither reach the packet nor open the crop group,
// and in Lines::twin it lets the older attribute step in.
bool isSet(const std::optional<double> &value)
{
    return value && std::isfinite(*value);
}

// Stricter than Lines::text, which writes a present but empty string as an empty attribute. The FQ
// settings below use this test to leave such entries out.
bool isNonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// Expects a value without a fraction, since the cast would cut one off. Negative zero comes out as
// "0".
QString wholeNumberText(double whole)
{
    // The range test has to come before the cast: converting a double that does not fit into a
    // 64-bit integer is undefined behaviour in C++.
    if (std::fabs(whole) < kIntegerLimit)
        return QString::number(static_cast<qint64>(whole));
    // No integer holds it; the exponent form still reads back as the same real.
    return text::formatShortest(whole);
}

// Gives 2.5 as "3" and -2.5 as "-3"; -0.4 rounds to negative zero, which the integer cast turns
// into "0". Callers pass finite values only.
QString roundedText(double value)
{
    return wholeNumberText(std::round(value)); // std::round takes halves away from zero
}

QString booleanText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString digitText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The "Z" in the pattern is literal text, so the conversion to UTC must come first: 14:00 at two
// hours ahead of UTC is written as 12:00:00.000Z. An invalid date gives an empty text, which is
// why buildPacket checks validity beforehand.
QString dateText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Judges one UTF-16 unit when called from removeForbiddenCharacters. That loop copies proper
// surrogate pairs itself, so a surrogate arriving here is a lone half and is refused.
bool isAllowedXmlCharacter(char32_t c)
{
    if (c == 0x9 || c == 0xA || c == 0xD)
        return true;
    // Tab, line feed and carriage return have already been accepted above, so this refuses just
    // the remaining control characters.
    if (c < 0x20)
        return false;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Emission list of attribute entries ("name=\"value\"", no indent yet).
class Lines
{
public:
    // Copies the value between double quotes as it stands. Text that may hold markup characters
    // has to be escaped by the caller; a bare double quote would end the attribute early.
    void add(QLatin1String name, const QString &value)
    {
        m_entries.append(QString(name) + QStringLiteral("=\"") + value + QLatin1Char('"'));
    }
    // Unset means no entry, but a set empty string is still written, as an attribute with an empty
    // value.
    void text(QLatin1String name, const std::optional<QString> &value)
    {
        if (value)
            add(name, XMPPacketBuilder::escapeXML(*value));
    }
    // Zero is a value like any other here: a set 0 is written, and only an unset optional is
    // skipped.
    void integer(QLatin1String name, const std::optional<qint64> &value)
    {
        if (value)
            add(name, QString::number(*value));
    }
    void rounded(QLatin1String name, const std::optional<double> &value)
    {
        if (isSet(value))
            add(name, roundedText(*value));
    }
    // Keeps trailing zeros, so 0.5 with two decimals becomes "0.50".
    void fixed(QLatin1String name, const std::optional<double> &value, int decimals)
    {
        if (isSet(value))
            add(name, text::formatFixed(*value, decimals));
    }
    void boolean(QLatin1String name, const std::optional<bool> &value)
    {
        if (value)
            add(name, booleanText(*value));
    }
    void digit(QLatin1String name, const std::optional<bool> &value)
    {
        if (value)
            add(name, digitText(*value));
    }
    // The process-2012 attribute when its member is set, else the process-2010 one.
    void twin(QLatin1String name2012, const std::optional<double> &value2012,
        QLatin1String name2010, const std::optional<double> &value2010, bool roundedForm)
    {
        // Both generations share one number form, so the choice of attribute never changes how the
        // number is rounded.
        const auto format = [roundedForm](double value) {
            return roundedForm ? roundedText(value) : XMPPacketBuilder::formatNumber(value);
        };
        // At most one of the pair is written. With the 2012 value unset or NaN and the older one
        // at 0.5, the unrounded form gives the older name with "0.50"; with both set, the older
        // value is dropped.
        if (isSet(value2012))
            add(name2012, format(*value2012));
        else if (isSet(value2010))
            add(name2010, format(*value2010));
    }

    const QStringList &entries() const { return m_entries; }

private:
    QStringList m_entries;
};

// The order of the calls is the order of the attributes in the packet, so moving a line changes
// the output. Most entries appear only when their member is set; those passed to add with
// value_or, and the closing HasSettings, are written for any settings object, even an empty one.
void appendDevelopSettings(Lines &lines, const CameraRawSettings &s)
{
    using L = QLatin1String;
    // The fallback applies to an unset member only; a set empty string is written as empty. The
    // same holds for the process version, white balance and camera profile.
    lines.add(
        L("crs:Version"), XMPPacketBuilder::escapeXML(s.version.value_or(QStringLiteral("18.0"))));
    lines.add(L("crs:ProcessVersion"),
        XMPPacketBuilder::escapeXML(s.processVersion.value_or(QStringLiteral("15.4"))));
    // Exposure is the one pair that keeps its fraction: 0.35 is written as "0.35" and 1 as "1".
    // Rounding it like the others would turn 0.35 into "0".
    lines.twin(L("crs:Exposure2012"), s.exposure2012, L("crs:Exposure"), s.exposure,
        /*roundedForm=*/false);
    lines.twin(
        L("crs:Contrast2012"), s.contrast2012, L("crs:Contrast"), s.contrast, /*roundedForm=*/true);
    lines.twin(L("crs:Highlights2012"), s.highlights2012, L("crs:Highlights"), s.highlights,
        /*roundedForm=*/true);
    lines.twin(
        L("crs:Shadows2012"), s.shadows2012, L("crs:Shadows"), s.shadows, /*roundedForm=*/true);
    lines.twin(L("crs:Whites2012"), s.whites2012, L("crs:Whites"), s.whites, /*roundedForm=*/true);
    lines.twin(L("crs:Blacks2012"), s.blacks2012, L("crs:Blacks"), s.blacks, /*roundedForm=*/true);
    lines.rounded(L("crs:Brightness"), s.brightness);
    lines.rounded(L("crs:Texture"), s.texture);
    lines.integer(L("crs:Temperature"), s.temperature);
    lines.integer(L("crs:Tint"), s.tint);
    lines.integer(L("crs:IncrementalTemperature"), s.incrementalTemperature);
    lines.integer(L("crs:IncrementalTint"), s.incrementalTint);
    lines.integer(L("crs:Saturation"), s.saturation);
    lines.integer(L("crs:Vibrance"), s.vibrance);
    lines.add(L("crs:WhiteBalance"),
        XMPPacketBuilder::escapeXML(s.whiteBalance.value_or(QStringLiteral("As Shot"))));
    lines.twin(
        L("crs:Clarity2012"), s.clarity2012, L("crs:Clarity"), s.clarity, /*roundedForm=*/true);
    lines.rounded(L("crs:Dehaze"), s.dehaze);
    lines.integer(L("crs:Sharpness"), s.sharpness);
    lines.fixed(L("crs:SharpenRadius"), s.sharpenRadius, 2);
    lines.integer(L("crs:SharpenDetail"), s.sharpenDetail);
    lines.integer(L("crs:SharpenEdgeMasking"), s.sharpenEdgeMasking);
    lines.integer(L("crs:LuminanceSmoothing"), s.luminanceSmoothing);
    lines.integer(L("crs:LuminanceNoiseReductionDetail"), s.luminanceNoiseReductionDetail);
    lines.integer(L("crs:LuminanceNoiseReductionContrast"), s.luminanceNoiseReductionContrast);
    lines.integer(L("crs:ColorNoiseReduction"), s.colorNoiseReduction);
    lines.integer(L("crs:ColorNoiseReductionDetail"), s.colorNoiseReductionDetail);
    lines.integer(L("crs:ColorNoiseReductionSmoothness"), s.colorNoiseReductionSmoothness);
    lines.integer(L("crs:VignetteAmount"), s.vignetteAmount);
    lines.integer(L("crs:VignetteMidpoint"), s.vignetteMidpoint);
    lines.integer(L("crs:ChromaticAberrationR"), s.chromaticAberrationR);
    lines.integer(L("crs:ChromaticAberrationB"), s.chromaticAberrationB);
    lines.digit(L("crs:LensProfileEnable"), s.lensProfileEnable);
    lines.text(L("crs:LensProfileFilename"), s.lensProfileFilename);
    lines.text(L("crs:LensProfileName"), s.lensProfileName);
    lines.text(L("crs:LensProfileSetup"), s.lensProfileSetup);
    lines.integer(L("crs:LensManualDistortionAmount"), s.lensManualDistortionAmount);
    lines.integer(L("crs:DefringePurpleAmount"), s.defringePurpleAmount);
    lines.integer(L("crs:DefringeGreenAmount"), s.defringeGreenAmount);
    lines.integer(L("crs:PerspectiveVertical"), s.perspectiveVertical);
    lines.integer(L("crs:PerspectiveHorizontal"), s.perspectiveHorizontal);
    lines.fixed(L("crs:PerspectiveRotate"), s.perspectiveRotate, 2);
    lines.integer(L("crs:PerspectiveScale"), s.perspectiveScale);
    lines.integer(L("crs:PerspectiveAspect"), s.perspectiveAspect);
    lines.integer(L("crs:PerspectiveX"), s.perspectiveX);
    lines.integer(L("crs:PerspectiveY"), s.perspectiveY);
    lines.text(L("crs:PerspectiveUpright"), s.perspectiveUpright);

    // One finite crop value is enough to open the group, even with hasCrop false. An angle of 1.5
    // alone gives HasCrop "False" and CropAngle "1.50", with the four edges left out. When nothing
    // is set and hasCrop is false, not even HasCrop is written.
    const bool cropGroup = isSet(s.cropTop) || isSet(s.cropLeft) || isSet(s.cropBottom)
        || isSet(s.cropRight) || isSet(s.cropAngle) || s.hasCrop;
    if (cropGroup) {
        lines.add(L("crs:HasCrop"), booleanText(s.hasCrop));
        // The edges carry six decimals and the angle two, so an edge of 0.125 reads "0.125000".
        // Each is still skipped on its own when unset or not finite.
        lines.fixed(L("crs:CropTop"), s.cropTop, 6);
        lines.fixed(L("crs:CropLeft"), s.cropLeft, 6);
        lines.fixed(L("crs:CropBottom"), s.cropBottom, 6);
        lines.fixed(L("crs:CropRight"), s.cropRight, 6);
        lines.fixed(L("crs:CropAngle"), s.cropAngle, 2);
    }
    lines.digit(L("crs:CropConstrainToWarp"), s.cropConstrainToWarp);
    lines.integer(L("crs:GrainAmount"), s.grainAmount);
    lines.integer(L("crs:GrainSize"), s.grainSize);
    lines.integer(L("crs:GrainFrequency"), s.grainFrequency);
    lines.integer(L("crs:PostCropVignetteAmount"), s.postCropVignetteAmount);
    lines.integer(L("crs:PostCropVignetteMidpoint"), s.postCropVignetteMidpoint);
    lines.integer(L("crs:PostCropVignetteFeather"), s.postCropVignetteFeather);
    lines.integer(L("crs:PostCropVignetteRoundness"), s.postCropVignetteRoundness);
    lines.integer(L("crs:PostCropVignetteStyle"), s.postCropVignetteStyle);

    lines.integer(L("crs:HueAdjustmentRed"), s.hueAdjustmentRed);
    lines.integer(L("crs:HueAdjustmentOrange"), s.hueAdjustmentOrange);
    lines.integer(L("crs:HueAdjustmentYellow"), s.hueAdjustmentYellow);
    lines.integer(L("crs:HueAdjustmentGreen"), s.hueAdjustmentGreen);
    lines.integer(L("crs:HueAdjustmentAqua"), s.hueAdjustmentAqua);
    lines.integer(L("crs:HueAdjustmentBlue"), s.hueAdjustmentBlue);
    lines.integer(L("crs:HueAdjustmentPurple"), s.hueAdjustmentPurple);
    lines.integer(L("crs:HueAdjustmentMagenta"), s.hueAdjustmentMagenta);
    lines.integer(L("crs:SaturationAdjustmentRed"), s.saturationAdjustmentRed);
    lines.integer(L("crs:SaturationAdjustmentOrange"), s.saturationAdjustmentOrange);
    lines.integer(L("crs:SaturationAdjustmentYellow"), s.saturationAdjustmentYellow);
    lines.integer(L("crs:SaturationAdjustmentGreen"), s.saturationAdjustmentGreen);
    lines.integer(L("crs:SaturationAdjustmentAqua"), s.saturationAdjustmentAqua);
    lines.integer(L("crs:SaturationAdjustmentBlue"), s.saturationAdjustmentBlue);
    lines.integer(L("crs:SaturationAdjustmentPurple"), s.saturationAdjustmentPurple);
    lines.integer(L("crs:SaturationAdjustmentMagenta"), s.saturationAdjustmentMagenta);
    lines.integer(L("crs:LuminanceAdjustmentRed"), s.luminanceAdjustmentRed);
    lines.integer(L("crs:LuminanceAdjustmentOrange"), s.luminanceAdjustmentOrange);
    lines.integer(L("crs:LuminanceAdjustmentYellow"), s.luminanceAdjustmentYellow);
    lines.integer(L("crs:LuminanceAdjustmentGreen"), s.luminanceAdjustmentGreen);
    lines.integer(L("crs:LuminanceAdjustmentAqua"), s.luminanceAdjustmentAqua);
    lines.integer(L("crs:LuminanceAdjustmentBlue"), s.luminanceAdjustmentBlue);
    lines.integer(L("crs:LuminanceAdjustmentPurple"), s.luminanceAdjustmentPurple);
    lines.integer(L("crs:LuminanceAdjustmentMagenta"), s.luminanceAdjustmentMagenta);

    lines.integer(L("crs:SplitToningShadowHue"), s.splitToningShadowHue);
    lines.integer(L("crs:SplitToningShadowSaturation"), s.splitToningShadowSaturation);
    lines.integer(L("crs:SplitToningHighlightHue"), s.splitToningHighlightHue);
    lines.integer(L("crs:SplitToningHighlightSaturation"), s.splitToningHighlightSaturation);
    lines.integer(L("crs:SplitToningBalance"), s.splitToningBalance);
    lines.integer(L("crs:ColorGradeMidtoneHue"), s.colorGradeMidtoneHue);
    lines.integer(L("crs:ColorGradeMidtoneSat"), s.colorGradeMidtoneSat);
    lines.integer(L("crs:ColorGradeShadowLum"), s.colorGradeShadowLum);
    lines.integer(L("crs:ColorGradeHighlightLum"), s.colorGradeHighlightLum);
    lines.integer(L("crs:ColorGradeBlending"), s.colorGradeBlending);
    lines.integer(L("crs:ColorGradeGlobalHue"), s.colorGradeGlobalHue);
    lines.integer(L("crs:ColorGradeGlobalSat"), s.colorGradeGlobalSat);
    lines.integer(L("crs:ColorGradeGlobalLum"), s.colorGradeGlobalLum);
    lines.integer(L("crs:ShadowTint"), s.shadowTint);
    lines.integer(L("crs:RedHue"), s.redHue);
    lines.integer(L("crs:RedSaturation"), s.redSaturation);
    lines.integer(L("crs:GreenHue"), s.greenHue);
    lines.integer(L("crs:GreenSaturation"), s.greenSaturation);
    lines.integer(L("crs:BlueHue"), s.blueHue);
    lines.integer(L("crs:BlueSaturation"), s.blueSaturation);

    lines.add(L("crs:CameraProfile"),
        XMPPacketBuilder::escapeXML(s.cameraProfile.value_or(QStringLiteral("Embedded"))));
    lines.text(L("crs:CameraProfileDigest"), s.cameraProfileDigest);
    lines.text(L("crs:LookName"), s.lookName);
    lines.integer(L("crs:LookAmount"), s.lookAmount);
    lines.text(L("crs:LookUUID"), s.lookUUID);
    lines.boolean(L("crs:AutoTone"), s.autoTone);
    lines.text(L("crs:AutoToneDigest"), s.autoToneDigest);
    lines.boolean(L("crs:AutoBrightness"), s.autoBrightness);
    lines.boolean(L("crs:AutoExposure"), s.autoExposure);
    lines.boolean(L("crs:AutoShadows"), s.autoShadows);
    lines.boolean(L("crs:AutoContrast"), s.autoContrast);
    // Written as "False" when unset, unlike the optional booleans above, which leave no entry.
    lines.add(L("crs:ConvertToGrayscale"), booleanText(s.convertToGrayscale.value_or(false)));

    lines.boolean(L("crs:FQPreserveHighlights"), s.preserveHighlights);
    lines.integer(L("crs:FQDensity"), s.density);
    lines.integer(L("crs:FQSaturationSmart"), s.saturationSmart);
    lines.integer(L("crs:FQSaturationLab"), s.saturationLab);
    lines.integer(L("crs:FQDensitySmart"), s.densitySmart);
    lines.integer(L("crs:FQContrast2"), s.contrast2);
    lines.integer(L("crs:FQContrast3"), s.contrast3);
    lines.integer(L("crs:FQContrast4"), s.contrast4);
    lines.boolean(L("crs:FQPreserveColors"), s.preserveColors);
    lines.boolean(L("crs:FQPrintSimulation"), s.printSimulation);
    // From here on, an empty string counts as no setting: the guard keeps lines.text from writing
    // an empty attribute.
    if (isNonEmpty(s.lutPath))
        lines.text(L("crs:FQLUTPath"), s.lutPath);
    if (isNonEmpty(s.lutName))
        lines.text(L("crs:FQLUTName"), s.lutName);
    // Domain 0 is left out just like an unset one, so the packet does not tell the two apart.
    if (s.lutDomain && *s.lutDomain != 0)
        lines.integer(L("crs:FQLUTDomain"), s.lutDomain);
    // The enabled switches are stored only as "False" beside their content: content alone means on.
    if (s.lutEnabled == false && (isNonEmpty(s.lutPath) || isNonEmpty(s.lutName)))
        lines.add(L("crs:FQLUTEnabled"), QStringLiteral("False"));
    if (isNonEmpty(s.ofxPlugin))
        lines.text(L("crs:FQOFXPlugin"), s.ofxPlugin);
    if (isNonEmpty(s.ofxParams))
        lines.text(L("crs:FQOFXParams"), s.ofxParams);
    // Only the plugin counts as content for this switch. Parameters without a plugin are written
    // above, but their disabled state is not.
    if (s.ofxEnabled == false && isNonEmpty(s.ofxPlugin))
        lines.add(L("crs:FQOFXEnabled"), QStringLiteral("False"));
    if (isNonEmpty(s.fqCurve))
        lines.text(L("crs:FQCurve"), s.fqCurve);
    // Angles smaller than 0.01 in either direction are treated as no straightening: 0.004 is
    // skipped, while -0.5 is written as "-0.500".
    if (isSet(s.fqStraighten) && std::fabs(*s.fqStraighten) >= 0.01)
        lines.fixed(L("crs:FQStraighten"), s.fqStraighten, 3);
    if (isNonEmpty(s.fqColorWheels))
        lines.text(L("crs:FQColorWheels"), s.fqColorWheels);
    if (isNonEmpty(s.fqHSLCurves))
        lines.text(L("crs:FQHSLCurves"), s.fqHSLCurves);
    // Without wheel data there is nothing to switch off, so the disabled state is dropped along
    // with the empty content. The HSL switch below follows the same rule.
    if (s.wheelsEnabled == false && isNonEmpty(s.fqColorWheels))
        lines.add(L("crs:FQColorWheelsEnabled"), QStringLiteral("False"));
    if (s.hslEnabled == false && isNonEmpty(s.fqHSLCurves))
        lines.add(L("crs:FQHSLEnabled"), QStringLiteral("False"));
    lines.boolean(L("crs:FQCMYKSimulation"), s.cmykSimulation);
    lines.boolean(L("crs:FQDenoise"), s.denoise);
    lines.text(L("crs:RawFileName"), s.rawFileName);
    lines.add(L("crs:HasSettings"), QStringLiteral("True"));
}

} // namespace

// Built on first use and shared by reference afterwards; callers copy it before changing it. The
// xmp and crs prefixes that buildPacket uses are declared here, and the placeholder touches both
// the last declaration and the closing bracket, so removing it leaves a well-formed tag.
const QString &XMPPacketBuilder::packetTemplate()
{
    static const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Fenquill\">\n"
        "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
        "            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "            xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "            xmlns:dc=\"http://purl.org/dc/elements/1.1/\"%PROPERTIES%>\n"
        "      </rdf:Description>\n"
        "   </rdf:RDF>\n"
        "</x:xmpmeta>");
    return text;
}

// Absent parts of the metadata are skipped, so an empty value yields the bare skeleton with the
// placeholder removed.
QString XMPPacketBuilder::buildPacket(const XMPMetadata &metadata)
{
    Lines lines;
    if (metadata.twAssetID) {
        // An identity of nothing but whitespace counts as none, and then the namespace declaration
        // is left out as well.
        const QString identity = metadata.twAssetID->trimmed();
        if (!identity.isEmpty()) {
            // The skeleton does not declare this prefix, so the declaration travels with the one
            // property that needs it.
            lines.add(QLatin1String("xmlns:tw"), QString(XMPNamespace::tarnwick));
            lines.add(TarnwickProperty::qualifiedAssetID, escapeXML(identity));
        }
    }
    if (metadata.basic) {
        const BasicXMPMetadata &basic = *metadata.basic;
        // An invalid date would be written as an empty attribute, so it is dropped like an unset
        // one.
        if (basic.modifyDate && basic.modifyDate->isValid())
            lines.add(QLatin1String("xmp:ModifyDate"), dateText(*basic.modifyDate));
        lines.integer(QLatin1String("xmp:Rating"), basic.rating);
        lines.text(QLatin1String("xmp:Label"), basic.label);
    }
    if (metadata.cameraRawSettings)
        appendDevelopSettings(lines, *metadata.cameraRawSettings);

    QString block;
    // The separator also goes before the first entry. The placeholder directly follows the last
    // declaration, and without that whitespace two attributes would run together. With no entries
    // the block stays empty and adds no stray blank line.
    if (!lines.entries().isEmpty())
        block = QString(attributeSeparator) + lines.entries().join(QString(attributeSeparator));
    QString packet = packetTemplate();
    // Works on the copy, so the shared skeleton stays intact. Inserted text is not searched again,
    // so a label that happens to contain the placeholder text is kept as written.
    packet.replace(propertiesPlaceholder, block);
    return packet;
}

// Walks the UTF-16 units and keeps the allowed ones, treating a valid surrogate pair as one
// character. The result is never longer than the input, so the single reservation is enough.
QString XMPPacketBuilder::removeForbiddenCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        // The bound check comes first because a high surrogate may be the last unit. Such a half
        // falls through to the filter and is dropped, whereas a pair is copied whole and the index
        // moves past its second unit.
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            result += c;
            result += text.at(++i);
            continue;
        }
        if (isAllowedXmlCharacter(c.unicode()))
            result += c;
    }
    return result;
}

namespace {

// Filters first, then replaces character by character in one pass, so the ampersands of the
// inserted entities are not escaped again. The input must be raw text: an entity already in it
// would have its own ampersand escaped.
QString escapeMarkup(const QString &text, bool escapeQuotes)
{
    const QString allowed = XMPPacketBuilder::removeForbiddenCharacters(text);
    QString escaped;
    escaped.reserve(allowed.size() + 16);
    for (const QChar c : allowed) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        // The only difference between attribute and element text. A single quote needs no escaping
        // because Lines::add delimits its values with double quotes.
        case '"':
            if (escapeQuotes)
                escaped += QLatin1String("&quot;");
            else
                escaped += c;
            break;
        // Attribute-value normalisation would turn these into spaces on the next read, and readers
        // normalise a bare carriage return in element content; references keep all three exact.
        case '\t':
            escaped += QLatin1String("&#x9;");
            break;
        case '\n':
            escaped += QLatin1String("&#xA;");
            break;
        case '\r':
            escaped += QLatin1String("&#xD;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

QString XMPPacketBuilder::escapeXML(const QString &text)
{
    return escapeMarkup(text, /*escapeQuotes=*/true);
}

QString XMPPacketBuilder::escapeXMLText(const QString &text)
{
    return escapeMarkup(text, /*escapeQuotes=*/false);
}

// Whether the value is whole is decided before any rounding: 3 gives "3", but 2.999 has a fraction
// and gives "3.00".
QString XMPPacketBuilder::formatNumber(double value)
{
    // Has to come before the whole-number test: infinity minus infinity is NaN, which would fail
    // that test and send the value on to the decimal form.
    if (!std::isfinite(value))
        return QString();
    if (value - std::trunc(value) == 0.0)
        return wholeNumberText(value);
    return text::formatFixed(value, 2);
}

} // namespace fq
