/*
 * Converts between the develop record and the camera-raw settings of a sidecar, in both
 * directions. Writing goes through applyPayloadToSettings, which mostly leaves a field absent when
 * its value is neutral; payloadFromSettings supplies the neutral value again when it reads.
 * Payload::sidecarNormalized chains the two in memory. The format functions turn list values into
 * attribute text, with nothing standing for a neutral list. copyBasicControls and
 * setDevelopSettings work on settings alone and do not pass through the record.
 */
#include "develop/DevelopSettingsXMP.h"

#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/text/CLocaleText.h"

#include <QtCore/QStringList>

#include <array>
#include <cmath>

namespace fq {

namespace {

using RawDevelopClipboard::Payload;

// One limit for writing a tone value, for deciding hasSettings and for copying foreign tone
// values; it equals the limit of Payload::roundedValue.
constexpr double xmpValueEpsilon = 0.0001;

std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// The tone values a sidecar may hold, both process versions, with brightness and presence.
const std::array<std::optional<double> CameraRawSettings::*, 17> &basicToneFields()
{
    using S = CameraRawSettings;
    static constexpr std::array<std::optional<double> S::*, 17> fields { &S::exposure, &S::exposure2012, &S::contrast,
        &S::contrast2012, &S::highlights, &S::highlights2012, &S::shadows, &S::shadows2012, &S::whites,
        &S::whites2012, &S::blacks, &S::blacks2012, &S::brightness, &S::clarity, &S::clarity2012, &S::dehaze,
        &S::texture };
    return fields;
}

// A negative index turns into a huge size_t, so the size test covers both ends. NaN fails every
// comparison and would pass the magnitude test, hence the separate finite test. 0.00005 is
// dropped; 0.0001 and -0.3 are kept.
std::optional<double> significantValue(const Payload &payload, int index)
{
    if (size_t(index) >= payload.values.size())
        return std::nullopt;
    const double value = payload.values[size_t(index)];
    if (!std::isfinite(value) || std::abs(value) < xmpValueEpsilon)
        return std::nullopt;
    return value;
}

} // namespace

namespace RawDevelopClipboard {

Payload payloadFromSettings(const std::optional<CameraRawSettings> &settings)
{
    Payload payload = Payload::neutral();
    if (!settings)
        return payload;
    const CameraRawSettings &s = *settings;
    payload.values = developValuesFromSettings(s);
    payload.profileName = s.cameraProfile;
    // The fallbacks from here on must agree with what applyPayloadToSettings leaves out:
    // preserveHighlights true is written as absent, and a fallback of false would switch it off in
    // a round trip.
    payload.preserveHighlights = s.preserveHighlights.value_or(true);
    payload.preserveColors = s.preserveColors.value_or(true);
    payload.printSimulation = s.printSimulation.value_or(false);
    payload.cmykSimulation = s.cmykSimulation.value_or(false);
    payload.denoise = s.denoise.value_or(false);
    payload.lutPath = nonEmpty(s.lutPath);
    payload.lutName = nonEmpty(s.lutName);
    payload.ofxPlugin = nonEmpty(s.ofxPlugin);
    payload.ofxParams = nonEmpty(s.ofxParams);
    payload.lutDomain = s.lutDomain.value_or(0);
    payload.lutEnabled = s.lutEnabled.value_or(true);
    payload.ofxEnabled = s.ofxEnabled.value_or(true);
    payload.wheelsEnabled = s.wheelsEnabled.value_or(true);
    payload.hslEnabled = s.hslEnabled.value_or(true);
    payload.toneCurve = parseToneCurve(s).value_or(std::vector<float> { 0, 0, 1, 1 });
    payload.straighten
        = s.fqStraighten && std::isfinite(*s.fqStraighten) ? float(*s.fqStraighten) : 0.0f;
    payload.crop = normalizedCrop(s);
    payload.colorWheels = parseColorWheels(s).value_or(std::vector<double> {});
    payload.hslCurves = parseHSLCurves(s).value_or(std::vector<double> {});
    return payload;
}

// Writes the record into fresh settings and reads them back, without text or file. What a sidecar
// does not hold is lost on the way: a contrast of 0.00005 is left out, a temperature of 12.4 goes
// out as 12, and wheels switched off while neutral come back switched on. The edit history
// compares records in this form.
Payload Payload::sidecarNormalized() const
{
    return payloadFromSettings(settingsFromPayload(*this));
}

} // namespace RawDevelopClipboard

std::optional<QString> formatNumberList(const std::vector<double> &colorWheels)
{
    // The fallback below covers positions 16 to 18 only; a shorter list would index rangeDefaults
    // below zero.
    if (colorWheels.size() < 16 || RawDevelopClipboard::isNeutralColorWheels(colorWheels))
        return std::nullopt;
    static const double rangeDefaults[3] = { 0.12, 0.22, 0.22 };
    QStringList parts;
    for (size_t i = 0; i < 19; ++i) {
        // A list of 17 values keeps its own value at position 16 and takes 0.22 for 17 and 18. The
        // text has 19 numbers in each case; values beyond them are ignored.
        const double value = i < colorWheels.size() ? colorWheels[i] : rangeDefaults[i - 16];
        parts.append(text::formatFixed(std::isfinite(value) ? value : 0.0, 4));
    }
    return parts.join(QLatin1Char(','));
}

std::optional<QString> formatPointLists(const std::vector<double> &hslCurves)
{
    if (RawDevelopClipboard::isNeutralHSLCurves(hslCurves))
        return std::nullopt;
    QStringList segments;
    size_t index = 0;
    // The flat list holds, curve after curve, a point count followed by that many pairs. {0, 2,
    // 0.1, 0.2, 0.3, 0.4} has no point for curve 0 and two for curve 1, which gives
    // "1:0.1000,0.2000|0.3000,0.4000".
    for (int curve = 0; curve < 6 && index < hslCurves.size(); ++curve) {
        const double rawCount = hslCurves[index++];
        const double rounded = std::isfinite(rawCount) ? std::round(rawCount) : 0.0;
        const size_t available = (hslCurves.size() - index) / 2;
        // The count is data and may be negative, or larger than the list. It is clamped to the
        // pairs that are left while still a double, since converting an out-of-range double to
        // size_t is undefined. With a count of 5 and 3 pairs left, 3 points are read.
        const size_t count = rounded <= 0  ? 0
            : rounded >= double(available) ? available
                                           : size_t(rounded);
        if (count > 0) {
            QStringList points;
            for (size_t k = 0; k < count; ++k) {
                points.append(text::formatFixed(hslCurves[index + 2 * k], 4) + QLatin1Char(',')
                    + text::formatFixed(hslCurves[index + 2 * k + 1], 4));
            }
            segments.append(
                QString::number(curve) + QLatin1Char(':') + points.join(QLatin1Char('|')));
        }
        index += 2 * count;
    }
    if (segments.isEmpty())
        return std::nullopt;
    return segments.join(QLatin1Char(';'));
}

std::optional<QString> formatToneCurve(const std::vector<float> &toneCurve)
{
    if (RawDevelopClipboard::isIdentityToneCurve(toneCurve))
        return std::nullopt;
    QStringList points;
    // The bound leaves out a last number that has no partner.
    for (size_t i = 0; i + 1 < toneCurve.size(); i += 2) {
        points.append(text::formatFixed(toneCurve[i], 4) + QLatin1Char(',')
            + text::formatFixed(toneCurve[i + 1], 4));
    }
    return points.join(QLatin1Char(';'));
}

// Each field handled here is assigned or cleared, because the settings may come from an existing
// sidecar, where a stale value would otherwise survive.
void applyPayloadToSettings(CameraRawSettings &s, const Payload &payload)
{
    using namespace RawDevelopClipboard;

    // 1. The 2012 tone values; the older and unused tone fields go.
    s.exposure2012 = significantValue(payload, Exposure);
    s.contrast2012 = significantValue(payload, Contrast);
    s.shadows2012 = significantValue(payload, Shadows);
    s.exposure.reset();
    s.contrast.reset();
    s.highlights.reset();
    s.highlights2012.reset();
    s.shadows.reset();
    s.whites.reset();
    s.whites2012.reset();
    s.blacks.reset();
    s.blacks2012.reset();
    s.contrast2.reset();
    s.contrast3.reset();
    s.contrast4.reset();

    // 2. Whole-number values.
    // The sliders are relative, written where other applications read a relative white balance;
    // their kelvin temperature and tint of a raw stay as they were.
    s.incrementalTemperature = payload.roundedValue(Temperature);
    s.incrementalTint = payload.roundedValue(Tint);
    s.saturation = payload.roundedValue(Saturation);
    s.saturationSmart = payload.roundedValue(SaturationSmart);
    s.saturationLab = payload.roundedValue(SaturationLab);
    s.vibrance = payload.roundedValue(Vibrance);
    s.density = payload.roundedValue(Density);
    s.densitySmart = payload.roundedValue(DensitySmart);
    s.grainAmount = payload.roundedValue(Grain);

    // 3. Profile.
    s.cameraProfile
        = isDefaultProfileName(payload.profileName) ? std::nullopt : payload.profileName;

    // 4. Flags are written only when they differ from what a missing attribute means.
    s.preserveHighlights = payload.preserveHighlights ? std::nullopt : std::optional<bool>(false);
    s.preserveColors = payload.preserveColors ? std::nullopt : std::optional<bool>(false);
    s.printSimulation = payload.printSimulation ? std::optional<bool>(true) : std::nullopt;
    s.cmykSimulation = payload.cmykSimulation ? std::optional<bool>(true) : std::nullopt;
    s.denoise = payload.denoise ? std::optional<bool>(true) : std::nullopt;

    // 5. Lookup table.
    s.lutPath = nonEmpty(payload.lutPath);
    s.lutName = nonEmpty(payload.lutName);
    // A path such as /luts/Film.cube without a name gives the name Film. This has to come before
    // hasLUT, which is used again in step 11.
    if (!s.lutName && s.lutPath)
        s.lutName = path::deletingExtension(path::lastComponent(*s.lutPath));
    if (s.lutName && s.lutName->isEmpty())
        s.lutName.reset();
    s.lutDomain = payload.lutDomain != 0 ? std::optional<qint64>(payload.lutDomain) : std::nullopt;
    const bool hasLUT = s.lutPath || s.lutName;
    // The off switch is kept only beside a table; without one the record reads back as enabled.
    s.lutEnabled = !payload.lutEnabled && hasLUT ? std::optional<bool>(false) : std::nullopt;

    // 6. Plug-in.
    if (nonEmpty(payload.ofxPlugin)) {
        s.ofxPlugin = payload.ofxPlugin;
        s.ofxParams = nonEmpty(payload.ofxParams);
        s.ofxEnabled = payload.ofxEnabled ? std::nullopt : std::optional<bool>(false);
    } else {
        // Parameters and switch mean nothing without a plug-in, so they go with it.
        s.ofxPlugin.reset();
        s.ofxParams.reset();
        s.ofxEnabled.reset();
    }

    // 7. Straighten.
    // The record's angle is a float: 0.01f widens to 0.0099999998, which every reader of the
    // sidecar settings would count as no straighten. Rounded to a millionth, it widens to 0.01.
    s.fqStraighten = isNoStraighten(payload.straighten) || !std::isfinite(payload.straighten)
        ? std::nullopt
        : std::optional<double>(std::round(double(payload.straighten) * 1e6) / 1e6);

    // 8. Crop.
    const RawCropRect &crop = payload.crop;
    // An unusable crop, such as left and right both 0.6, is written like the full frame: hasCrop
    // is off and the old edges are cleared.
    if (crop.isUsable() && !crop.isFullFrame()) {
        s.hasCrop = true;
        s.cropLeft = crop.left;
        s.cropTop = crop.top;
        s.cropRight = crop.right;
        s.cropBottom = crop.bottom;
    } else {
        s.hasCrop = false;
        s.cropLeft.reset();
        s.cropTop.reset();
        s.cropRight.reset();
        s.cropBottom.reset();
    }

    // 9. Colour wheels and HSL curves.
    s.fqColorWheels = formatNumberList(payload.colorWheels);
    // Tests the text just written, so fqColorWheels must be set first. The same holds for
    // hslEnabled and fqHSLCurves.
    s.wheelsEnabled
        = !payload.wheelsEnabled && s.fqColorWheels ? std::optional<bool>(false) : std::nullopt;
    s.fqHSLCurves = formatPointLists(payload.hslCurves);
    s.hslEnabled = !payload.hslEnabled && s.fqHSLCurves ? std::optional<bool>(false) : std::nullopt;

    // 10. Tone curve.
    s.fqCurve = formatToneCurve(payload.toneCurve);

    // 11. Whether the sidecar carries any develop settings at all.
    bool anyValue = false;
    for (double value : payload.values)
        anyValue = anyValue || !(std::abs(value) < xmpValueEpsilon);
    // Judged from the record alone and assigned outright, so clarity or texture already in s does
    // not count. copyBasicControls can only raise the flag and has to run after this for its
    // result to last.
    s.hasSettings = anyValue || !isDefaultProfileName(payload.profileName)
        || payload.printSimulation || payload.cmykSimulation || payload.denoise
        || !isNoStraighten(payload.straighten) || !isIdentityToneCurve(payload.toneCurve) || hasLUT
        || nonEmpty(payload.ofxPlugin) || !isNeutralColorWheels(payload.colorWheels)
        || !crop.isFullFrame() || !isNeutralHSLCurves(payload.hslCurves);
}

void setDevelopSettings(XMPMetadata &metadata, const CameraRawSettings &settings)
{
    metadata.cameraRawSettings = settings;
    if (!metadata.basic)
        metadata.basic = BasicXMPMetadata {};
    // One reading of the clock, so that the three dates are identical.
    const QDateTime now = Clock::wallNow();
    metadata.basic->modifyDate = now;
    metadata.basic->metadataDate = now;
    metadata.metadataDate = now;
}

// Overwrites its fields in the target, with absent values too. Some of them, such as exposure2012,
// saturation and vibrance, are also set by applyPayloadToSettings, so whichever runs last decides
// them; density, crop and curves are left alone.
void copyBasicControls(CameraRawSettings &to, const CameraRawSettings &from)
{
    const auto brightness = &CameraRawSettings::brightness;
    bool any = false;
    for (auto field : basicToneFields()) {
        const std::optional<double> &value = from.*field;
        // Brightness rests at 50: a brightness of 50 is carried as absent, whereas 0 is a real
        // setting and is kept.
        const double neutral = field == brightness ? 50.0 : 0.0;
        const bool significant = value && std::isfinite(*value) && std::abs(*value - neutral) >= xmpValueEpsilon;
        to.*field = significant ? value : std::nullopt;
        any = any || significant;
    }
    // These are copied as they are: a stored 0 stays 0 and counts as a setting.
    for (auto field : { &CameraRawSettings::temperature, &CameraRawSettings::tint,
             &CameraRawSettings::incrementalTemperature, &CameraRawSettings::incrementalTint,
             &CameraRawSettings::saturation, &CameraRawSettings::vibrance }) {
        to.*field = from.*field;
        any = any || (from.*field).has_value();
    }
    to.whiteBalance = from.whiteBalance;
    to.hasSettings = to.hasSettings || any || (from.whiteBalance && *from.whiteBalance != QLatin1String("As Shot"));
}

// A field added to the record needs a rule in applyPayloadToSettings and a matching read in
// payloadFromSettings. Without both, sidecarNormalized drops it and the history takes records that
// differ only there for equal.
CameraRawSettings settingsFromPayload(const Payload &payload)
{
    CameraRawSettings settings;
    applyPayloadToSettings(settings, payload);
    return settings;
}

} // namespace fq
