// The develop state of a cached image; see XMPTransformState.h.
#include "cache/XMPTransformState.h"

#include "develop/XMPDevelopInputs.h"
#include "xmp/CameraRawSettings.h"

#include <QtCore/QHashFunctions>

#include <cmath>

namespace fq {

const XMPTransformState XMPTransformState::neutral {};

namespace {

// In these helpers an absent value and a zero or empty one count the same: neither asks for any
// work.
bool nonZero(const std::optional<double> &value)
{
    return value && *value != 0;
}

bool nonZero(const std::optional<qint64> &value)
{
    return value && *value != 0;
}

bool nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

std::optional<QString> nonEmptyOrNone(const std::optional<QString> &value)
{
    return nonEmpty(value) ? value : std::nullopt;
}

// The state keeps these sliders as doubles although the settings hold them as integers; absent
// stays absent.
std::optional<double> widened(const std::optional<qint64> &value)
{
    return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

// True when at least one setting asks for tone, colour, table, curve, grain, denoise or plug-in
// work. Rotation, orientation, crop and straighten are left to isNonNeutral(). Members that only
// modify another setting, such as preserveColors, lutDomain or lutEnabled, do not count by
// themselves.
bool toneOrColour(const XMPTransformState &s)
{
    return (s.exposure && *s.exposure != 0) || nonZero(s.contrast) || nonZero(s.highlights)
        || nonZero(s.shadows) || nonZero(s.whites) || nonZero(s.blacks) || nonZero(s.saturation)
        || nonZero(s.vibrance) || nonZero(s.density) || nonZero(s.densitySmart)
        || nonZero(s.saturationSmart) || nonZero(s.saturationLab) || nonZero(s.contrast2)
        || nonZero(s.contrast3) || nonZero(s.contrast4) || nonZero(s.grain)
        || nonZero(s.temperature) || nonZero(s.tint) || s.printSimulation.value_or(false)
        || s.cmykSimulation.value_or(false) || s.denoise.value_or(false) || nonEmpty(s.lutPath)
        || nonEmpty(s.lutName) || nonEmpty(s.fqCurve) || nonEmpty(s.fqColorWheels)
        || nonEmpty(s.fqHSLCurves) || nonEmpty(s.ofxPlugin);
}

} // namespace

// Copies the settings that affect pixels and drops several forms of "nothing": false switches,
// empty strings, zero grain and a crop of the full frame. Sliders such as contrast are copied as
// stated, so a written 0 stays present and compares unequal to an absent one.
XMPTransformState XMPTransformState::makeFromXMP(
    const std::optional<CameraRawSettings> &settings, std::optional<qint64> orientation)
{
    XMPTransformState state;
    state.orientation = orientation;
    if (!settings)
        return state;
    const CameraRawSettings &s = *settings;

    // The 2012 value wins whenever it is present, even at 0: exposure2012 = 0 beside exposure =
    // 1.5 gives 0. Contrast follows the same rule.
    if (const auto exposure = s.exposure2012 ? s.exposure2012 : s.exposure)
        state.exposure = static_cast<float>(*exposure);
    state.contrast = s.contrast2012 ? s.contrast2012 : s.contrast;
    state.shadows = s.shadows2012;
    state.saturation = widened(s.saturation);
    state.vibrance = widened(s.vibrance);
    state.density = widened(s.density);
    state.densitySmart = widened(s.densitySmart);
    state.saturationSmart = widened(s.saturationSmart);
    state.saturationLab = widened(s.saturationLab);
    state.temperature = s.incrementalTemperature;
    state.tint = s.incrementalTint;

    // preserveHighlights is recorded only when exposure or contrast is raised. Without that, a
    // file that switches it off gives the same state as one that does not mention it.
    const bool brightened
        = (state.exposure && *state.exposure > 0) || (state.contrast && *state.contrast > 0);
    if (brightened && s.preserveHighlights == false)
        state.preserveHighlights = false;
    // The same idea for preserveColors, with more settings that make it matter. A lowered exposure
    // or contrast alone does not count: exposure −1 with preserveColors off leaves the member
    // absent.
    const bool adjusted = brightened || nonZero(state.saturation) || nonZero(state.vibrance)
        || nonZero(state.density) || nonZero(state.densitySmart) || nonZero(state.saturationSmart)
        || nonZero(state.saturationLab) || nonZero(state.temperature) || nonZero(state.tint);
    if (adjusted && s.preserveColors == false)
        state.preserveColors = false;

    // Only true is recorded here, so an explicit false and a missing switch give equal states.
    if (s.printSimulation == true)
        state.printSimulation = true;
    if (s.cmykSimulation == true)
        state.cmykSimulation = true;
    if (s.denoise == true)
        state.denoise = true;
    state.lutPath = nonEmptyOrNone(s.lutPath);
    state.lutName = nonEmptyOrNone(s.lutName);
    state.fqCurve = nonEmptyOrNone(s.fqCurve);
    // Angles below 0.01 either way are dropped, the same threshold isNonNeutral() applies: 0.005
    // disappears, −0.5 stays.
    if (s.fqStraighten && std::fabs(*s.fqStraighten) >= 0.01)
        state.fqStraighten = s.fqStraighten;
    // A missing switch counts as on, since an empty optional differs from false. Wheels and HSL
    // curves that are switched off are left out altogether.
    if (nonEmpty(s.fqColorWheels) && s.wheelsEnabled != false)
        state.fqColorWheels = s.fqColorWheels;
    if (nonEmpty(s.fqHSLCurves) && s.hslEnabled != false)
        state.fqHSLCurves = s.fqHSLCurves;
    if (s.grainAmount && *s.grainAmount != 0)
        state.grain = static_cast<double>(*s.grainAmount);
    if (s.lutDomain && *s.lutDomain != 0)
        state.lutDomain = s.lutDomain;
    // Unlike the wheels, a disabled table keeps its path or name and the switch is recorded beside
    // it. The switch is dropped when there is no table.
    if ((state.lutPath || state.lutName) && s.lutEnabled == false)
        state.lutEnabled = false;
    // Parameters and switch have a meaning only with a plug-in, so without one they stay absent.
    if (nonEmpty(s.ofxPlugin)) {
        state.ofxPlugin = s.ofxPlugin;
        state.ofxParams = nonEmptyOrNone(s.ofxParams);
        if (s.ofxEnabled == false)
            state.ofxEnabled = false;
    }

    // Edges are fractions of the frame, and a crop within 0.0005 of all four sides is taken as
    // none: left 0.0004, top 0, right 0.9996, bottom 1 records nothing, while left 0.1 records all
    // four edges.
    const RawCropRect crop = normalizedCrop(s);
    const bool fullFrame = crop.left <= 0.0005f && crop.top <= 0.0005f && crop.right >= 0.9995f
        && crop.bottom >= 0.9995f;
    if (s.hasCrop && !fullFrame) {
        state.hasCrop = true;
        state.cropTop = static_cast<double>(crop.top);
        state.cropLeft = static_cast<double>(crop.left);
        state.cropBottom = static_cast<double>(crop.bottom);
        state.cropRight = static_cast<double>(crop.right);
    }
    return state;
}

// Orientation 1 is the TIFF code for an upright image, so it counts the same as no orientation.
bool XMPTransformState::isNonNeutral() const
{
    return rotation != 0 || (orientation && *orientation != 1) || hasCrop
        || (fqStraighten && std::fabs(*fqStraighten) >= 0.01) || toneOrColour(*this);
}

bool XMPTransformState::needsDevelop() const
{
    return toneOrColour(*this);
}

namespace {

// An absent member writes no key, and read() leaves a member without a key absent, so absence
// survives the round trip.
template <class T> void put(json::Object &object, const char *key, const std::optional<T> &value)
{
    if (value)
        object.emplace(QString::fromLatin1(key), json::Value(*value));
}

// Each reader answers false when the member exists with the wrong kind.
bool read(const json::Object &object, const char *key, std::optional<float> &out)
{
    // A missing key is a success and leaves the member untouched; the other overloads follow the
    // same rule.
    const auto it = object.find(QString::fromLatin1(key));
    if (it == object.end())
        return true;
    out = it->second.toFloat();
    return out.has_value();
}

bool read(const json::Object &object, const char *key, std::optional<double> &out)
{
    const auto it = object.find(QString::fromLatin1(key));
    if (it == object.end())
        return true;
    out = it->second.toDouble();
    return out.has_value();
}

bool read(const json::Object &object, const char *key, std::optional<qint64> &out)
{
    const auto it = object.find(QString::fromLatin1(key));
    if (it == object.end())
        return true;
    out = it->second.toInteger();
    return out.has_value();
}

bool read(const json::Object &object, const char *key, std::optional<bool> &out)
{
    const auto it = object.find(QString::fromLatin1(key));
    if (it == object.end())
        return true;
    out = it->second.toBool();
    return out.has_value();
}

bool read(const json::Object &object, const char *key, std::optional<QString> &out)
{
    const auto it = object.find(QString::fromLatin1(key));
    if (it == object.end())
        return true;
    out = it->second.toString();
    return out.has_value();
}

// One list of (key, member) pairs drives both directions, so writer and reader cannot drift.
template <class State, class Visitor> bool visitOptionals(State &s, Visitor &&v)
{
    // The && chain stops at the first visitor that answers false, which ends a read at the first
    // bad member; the writing visitor returns true so that every member is reached. A new optional
    // member must be added here, or it is lost when a state is stored and read back. State is
    // deduced as const for writing and as mutable for reading.
    return v("exposure", s.exposure) && v("contrast", s.contrast)
        && v("highlights", s.highlights) && v("shadows", s.shadows) && v("whites", s.whites)
        && v("blacks", s.blacks) && v("saturation", s.saturation) && v("vibrance", s.vibrance)
        && v("density", s.density) && v("densitySmart", s.densitySmart)
        && v("saturationSmart", s.saturationSmart) && v("saturationLab", s.saturationLab)
        && v("contrast2", s.contrast2) && v("contrast3", s.contrast3)
        && v("contrast4", s.contrast4) && v("preserveColors", s.preserveColors)
        && v("printSimulation", s.printSimulation) && v("lutPath", s.lutPath)
        && v("lutName", s.lutName) && v("cmykSimulation", s.cmykSimulation)
        && v("fqCurve", s.fqCurve) && v("fqStraighten", s.fqStraighten)
        && v("fqColorWheels", s.fqColorWheels) && v("fqHSLCurves", s.fqHSLCurves)
        && v("grain", s.grain) && v("lutDomain", s.lutDomain) && v("lutEnabled", s.lutEnabled)
        && v("ofxPlugin", s.ofxPlugin) && v("ofxParams", s.ofxParams)
        && v("ofxEnabled", s.ofxEnabled) && v("denoise", s.denoise)
        && v("temperature", s.temperature) && v("tint", s.tint) && v("cropTop", s.cropTop)
        && v("cropLeft", s.cropLeft) && v("cropBottom", s.cropBottom)
        && v("cropRight", s.cropRight) && v("preserveHighlights", s.preserveHighlights)
        && v("orientation", s.orientation);
}

} // namespace

json::Value XMPTransformState::toJSON() const
{
    json::Object object;
    // rotation and hasCrop are not optional, so they are written outside the list and fromJSON()
    // can insist on them.
    object.emplace(QStringLiteral("rotation"), json::Value(rotation));
    object.emplace(QStringLiteral("hasCrop"), json::Value(hasCrop));
    visitOptionals(*this, [&object](const char *key, const auto &member) {
        put(object, key, member);
        return true;
    });
    return json::Value(std::move(object));
}

std::optional<XMPTransformState> XMPTransformState::fromJSON(const json::Value &value)
{
    const json::Object *object = value.toObject();
    if (!object)
        return std::nullopt;
    const json::Value *rotation = value.find(QStringLiteral("rotation"));
    const json::Value *hasCrop = value.find(QStringLiteral("hasCrop"));
    if (!rotation || !hasCrop)
        return std::nullopt;
    XMPTransformState state;
    const auto angle = rotation->toFloat();
    const auto cropped = hasCrop->toBool();
    if (!angle || !cropped)
        return std::nullopt;
    state.rotation = *angle;
    state.hasCrop = *cropped;
    const bool ok = visitOptionals(state,
        [object](const char *key, auto &member) { return read(*object, key, member); });
    // One member of the wrong kind rejects the whole state, so a half-read one is not returned.
    if (!ok)
        return std::nullopt;
    return state;
}

size_t qHash(const XMPTransformState &state, size_t seed)
{
    // Equal states have equal JSON text (0 and -0 both print as 0).
    const auto text = json::write(state.toJSON());
    // If the text cannot be written, an empty array is hashed instead; such states share a hash,
    // and equality still tells them apart.
    return ::qHash(text.value_or(QByteArray()), seed);
}

} // namespace fq
