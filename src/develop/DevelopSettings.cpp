/*
 * Converts the develop record to and from JSON and works out which kinds of edit it contains.
 * Decoding runs the fields through one FieldReader, which remembers the first type error;
 * fromJSON() checks it once at the end, so the caller gets a complete record or none. editsMask()
 * relies on the small neutrality tests at the end, whose tolerances keep rounding noise from
 * showing up as an edit.
 */
#include "develop/DevelopSettings.h"

#include <cmath>

namespace fq {

namespace {

// Values closer to neutral than this count as untouched, both for the plain values and for the
// colour wheels.
constexpr double valueEpsilon = 0.0001;

json::Array doubles(const std::vector<double> &values)
{
    json::Array array;
    array.reserve(values.size());
    for (double v : values)
        array.emplace_back(v);
    return array;
}

json::Array floats(const std::vector<float> &values)
{
    json::Array array;
    array.reserve(values.size());
    for (float v : values)
        array.emplace_back(v);
    return array;
}

// Field readers for the decoder: an absent or null key leaves the default; a present key of the
// wrong type fails the whole record.
class FieldReader
{
public:
    // Only a reference is kept, so the JSON value must outlive the reader.
    explicit FieldReader(const json::Value &object)
        : m_object(object)
    { }

    bool failed() const { return !m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    // The pointer refers into the JSON object itself and is null for an absent key as well as for
    // an explicit null.
    const json::Value *present(const char *key)
    {
        const json::Value *value = m_object.find(QString::fromLatin1(key));
        return value && !value->isNull() ? value : nullptr;
    }

    void fail(const char *key, const char *expected)
    {
        // Only the first failure is kept, so the message names the earliest bad field in reading
        // order.
        if (m_error.isEmpty())
            m_error = QStringLiteral("\"%1\" is not %2")
                          .arg(QLatin1String(key), QLatin1String(expected));
    }

    void readBool(const char *key, bool &out)
    {
        if (const json::Value *value = present(key)) {
            if (auto b = value->toBool())
                out = *b;
            else
                fail(key, "a boolean");
        }
    }

    void readText(const char *key, std::optional<QString> &out)
    {
        if (const json::Value *value = present(key)) {
            if (auto text = value->toString())
                out = *text;
            else
                fail(key, "a string");
        }
    }

    void readInteger(const char *key, qint64 &out)
    {
        if (const json::Value *value = present(key)) {
            if (auto integer = value->toInteger())
                out = *integer;
            else
                fail(key, "an integer");
        }
    }

    void readFloat(const char *key, float &out)
    {
        if (const json::Value *value = present(key)) {
            if (auto real = value->toFloat())
                out = *real;
            else
                fail(key, "a number");
        }
    }

    template <typename T>
    bool readNumbers(const json::Value &value, const char *key, std::vector<T> &out)
    {
        const json::Array *array = value.toArray();
        if (!array) {
            fail(key, "an array of numbers");
            return false;
        }
        // Numbers gather in a local vector and replace the output only when all of them have
        // converted, so a bad element never leaves a half-filled array.
        std::vector<T> numbers;
        numbers.reserve(array->size());
        for (const json::Value &element : *array) {
            std::optional<T> number;
            if constexpr (std::is_same_v<T, float>)
                number = element.toFloat();
            else
                number = element.toDouble();
            if (!number) {
                fail(key, "an array of numbers");
                return false;
            }
            numbers.push_back(*number);
        }
        out = std::move(numbers);
        return true;
    }

    template <typename T> void readNumberArray(const char *key, std::vector<T> &out)
    {
        if (const json::Value *value = present(key))
            readNumbers(*value, key, out);
    }

private:
    const json::Value &m_object;
    QString m_error;
};

} // namespace

// Each edge may be off by 0.0005. A crop from 0.0004 to 0.9996 on both axes is still the full
// frame, while a left edge of 0.001 is a real crop.
bool RawCropRect::isFullFrame() const
{
    return left <= 0.0005f && top <= 0.0005f && right >= 0.9995f && bottom >= 0.9995f;
}

// Edges must lie within 0 to 1, in order, and leave more than 0.001 of the width and height. A NaN
// edge fails its comparison, so such a rectangle is unusable too.
bool RawCropRect::isUsable() const
{
    return left >= 0 && top >= 0 && right <= 1 && bottom <= 1 && right - left > 0.001f
        && bottom - top > 0.001f;
}

json::Value RawCropRect::toJSON() const
{
    return json::Object {
        { "left", left },
        { "top", top },
        { "right", right },
        { "bottom", bottom },
    };
}

std::optional<RawCropRect> RawCropRect::fromJSON(const json::Value &value)
{
    if (!value.toObject())
        return std::nullopt;
    // A missing edge and one of the wrong type both give null, and one such edge rejects the whole
    // rectangle.
    auto edge = [&](const char *key) -> std::optional<float> {
        const json::Value *member = value.find(QString::fromLatin1(key));
        return member ? member->toFloat() : std::nullopt;
    };
    const auto left = edge("left"), top = edge("top"), right = edge("right"),
               bottom = edge("bottom");
    if (!left || !top || !right || !bottom)
        return std::nullopt;
    return RawCropRect { *left, *top, *right, *bottom };
}

namespace RawDevelopClipboard {

Payload Payload::neutral()
{
    Payload payload;
    // Gives the record its full set of DevelopValueCount zeros; the other fields keep their
    // defaults.
    payload.values.assign(DevelopValueCount, 0.0);
    return payload;
}

json::Value Payload::toJSON() const
{
    json::Object object {
        { "values", doubles(values) },
        { "preserveHighlights", preserveHighlights },
        { "preserveColors", preserveColors },
        { "printSimulation", printSimulation },
        { "cmykSimulation", cmykSimulation },
        { "toneCurve", floats(toneCurve) },
        { "straighten", straighten },
        { "crop", crop.toJSON() },
        { "lutDomain", lutDomain },
        { "lutEnabled", lutEnabled },
        { "ofxEnabled", ofxEnabled },
        { "colorWheels", doubles(colorWheels) },
        { "hslCurves", doubles(hslCurves) },
        { "wheelsEnabled", wheelsEnabled },
        { "hslEnabled", hslEnabled },
        { "denoise", denoise },
    };
    // Unset texts are left out instead of being written as null; on reading, an absent key leaves
    // the text unset, so the round trip agrees.
    auto optionalText = [&](const char *key, const std::optional<QString> &text) {
        if (text)
            object.emplace(QString::fromLatin1(key), *text);
    };
    optionalText("profileName", profileName);
    optionalText("lutPath", lutPath);
    optionalText("lutName", lutName);
    optionalText("ofxPlugin", ofxPlugin);
    optionalText("ofxParams", ofxParams);
    return object;
}

std::optional<Payload> Payload::fromJSON(const json::Value &value, QString *error)
{
    auto failWith = [&](const QString &message) -> std::optional<Payload> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!value.toObject())
        return failWith(QStringLiteral("the develop settings are not a JSON object"));

    Payload payload;
    FieldReader reader(value);
    const json::Value *values = reader.present("values");
    // The one field that must be present. Its length is not checked here, which is why
    // roundedValue() tests its index against the actual size.
    if (!values)
        return failWith(QStringLiteral("\"values\" is missing"));
    reader.readNumbers(*values, "values", payload.values);
    reader.readText("profileName", payload.profileName);
    reader.readBool("preserveHighlights", payload.preserveHighlights);
    reader.readBool("preserveColors", payload.preserveColors);
    reader.readBool("printSimulation", payload.printSimulation);
    reader.readBool("cmykSimulation", payload.cmykSimulation);
    reader.readText("lutPath", payload.lutPath);
    reader.readText("lutName", payload.lutName);
    reader.readNumberArray("toneCurve", payload.toneCurve);
    reader.readFloat("straighten", payload.straighten);
    if (const json::Value *crop = reader.present("crop")) {
        // Two cases differ here: a crop that cannot be read fails the record, while a readable but
        // unusable one, such as left 0.8 with right 0.2, is replaced by the default rectangle.
        if (auto rect = RawCropRect::fromJSON(*crop))
            payload.crop = rect->isUsable() ? *rect : RawCropRect {};
        else
            reader.fail("crop", "a crop rectangle");
    }
    reader.readInteger("lutDomain", payload.lutDomain);
    reader.readBool("lutEnabled", payload.lutEnabled);
    reader.readText("ofxPlugin", payload.ofxPlugin);
    reader.readText("ofxParams", payload.ofxParams);
    reader.readBool("ofxEnabled", payload.ofxEnabled);
    reader.readNumberArray("colorWheels", payload.colorWheels);
    reader.readNumberArray("hslCurves", payload.hslCurves);
    reader.readBool("wheelsEnabled", payload.wheelsEnabled);
    reader.readBool("hslEnabled", payload.hslEnabled);
    reader.readBool("denoise", payload.denoise);
    // The reads above carry on after an error, so the partly filled record must not be used before
    // this test.
    if (reader.failed())
        return failWith(reader.error());
    return payload;
}

std::optional<Payload> Payload::fromJSONBytes(const QByteArray &bytes, QString *error)
{
    json::ParseError parseError;
    const auto value = json::parse(bytes, &parseError);
    if (!value) {
        if (error)
            *error = QStringLiteral("invalid JSON at byte %1: %2")
                         .arg(parseError.offset)
                         .arg(parseError.message);
        return std::nullopt;
    }
    return fromJSON(*value, error);
}

// Null when the record cannot be written as JSON. The clipboard compares these bytes to recognize
// a record.
std::optional<QByteArray> Payload::encodedJSON() const
{
    return json::write(toJSON(), json::Layout::Compact);
}

std::optional<qint64> Payload::roundedValue(int index) const
{
    if (index < 0 || size_t(index) >= values.size())
        return std::nullopt;
    const double value = values[size_t(index)];
    if (!std::isfinite(value) || std::abs(value) < valueEpsilon)
        return std::nullopt;
    const double rounded = std::round(value);
    // The bounds are 2^63 and -2^63. The upper one is excluded because the largest qint64 is 2^63
    // - 1, and converting a double outside the range is undefined behaviour.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return std::nullopt;
    return qint64(rounded);
}

int Payload::editsMask() const
{
    int mask = 0;
    bool develop = false;
    for (double value : values) {
        // Written as a negated "less than" so that NaN, which fails every ordered comparison,
        // counts as an edit.
        if (!(std::abs(value) < valueEpsilon)) {
            develop = true;
            break;
        }
    }
    if (!develop) {
        // Consulted only while all plain values are neutral, since these share the same flag.
        // Wheels and curves count only when switched on, so adjusted wheels that are disabled do
        // not set it.
        develop = !isDefaultProfileName(profileName)
            || (wheelsEnabled && !isNeutralColorWheels(colorWheels))
            || (hslEnabled && !isNeutralHSLCurves(hslCurves));
    }
    if (develop)
        mask |= EditDevelop;
    if (printSimulation)
        mask |= EditPrintSimulation;
    if (cmykSimulation)
        mask |= EditCMYK;
    // Either a path or a name is enough to count as a lookup table, but it must also be enabled.
    const bool hasLUT = (lutPath && !lutPath->isEmpty()) || (lutName && !lutName->isEmpty());
    if (hasLUT && lutEnabled)
        mask |= EditLookupTable;
    if (ofxPlugin && !ofxPlugin->isEmpty() && ofxEnabled)
        mask |= EditPlugin;
    if (!crop.isFullFrame() || !isNoStraighten(straighten))
        mask |= EditGeometry;
    if (!isIdentityToneCurve(toneCurve))
        mask |= EditToneCurve;
    return mask;
}

bool isDefaultProfileName(const std::optional<QString> &name)
{
    // No name and an empty name both mean the default; the names below must match exactly,
    // including letter case.
    if (!name || name->isEmpty())
        return true;
    return *name == QLatin1String("sRGB (default)") || *name == QLatin1String("sRGB (predefinito)")
        || *name == QLatin1String("Embedded");
}

bool isIdentityToneCurve(const std::vector<float> &curve)
{
    // The curve is a flat list of input and output pairs. Fewer than two points, or an odd number
    // of values, does not form a curve and counts as identity.
    if (curve.size() < 4 || curve.size() % 2 != 0)
        return true;
    for (size_t i = 0; i + 1 < curve.size(); i += 2) {
        // Each output may differ from its input by up to 0.002: the points 0, 0, 0.5, 0.501, 1, 1
        // are identity, but 0.51 in the middle is an edit.
        if (!(std::abs(curve[i + 1] - curve[i]) <= 0.002f))
            return false;
    }
    return true;
}

bool isNeutralColorWheels(const std::vector<double> &wheels)
{
    // A list too short to hold all 16 values counts as neutral; values beyond the sixteenth are
    // not looked at.
    if (wheels.size() < 16)
        return true;
    for (size_t i = 0; i < 12; ++i) {
        if (!(std::abs(wheels[i]) <= valueEpsilon))
            return false;
    }
    // The last four values are neutral at 1, unlike the first twelve, which are neutral at 0.
    for (size_t i = 12; i < 16; ++i) {
        if (!(std::abs(wheels[i] - 1.0) <= valueEpsilon))
            return false;
    }
    return true;
}

// The list holds up to six curves in a row, each a point count followed by that many pairs. Only
// the second number of a pair matters, and it is neutral at 0.5. In 1, 0.3, 0.5, 0 the first curve
// has one neutral point, and the next count is read at index 3.
bool isNeutralHSLCurves(const std::vector<double> &curves)
{
    size_t index = 0;
    for (int curve = 0; curve < 6 && index < curves.size(); ++curve) {
        const double rawCount = curves[index++];
        // A count that is not a finite number counts as no points.
        const double rounded = std::isfinite(rawCount) ? std::round(rawCount) : 0.0;
        // The count comes from the data, so it is limited to the pairs that are left. With five
        // values and a first count of 9, two pairs remain and only those are read. Limiting it
        // while still a double also keeps the conversion to size_t in range.
        const size_t available = (curves.size() - index) / 2;
        const size_t count = rounded <= 0  ? 0
            : rounded >= double(available) ? available
                                           : size_t(rounded);
        for (size_t k = 0; k < count; ++k) {
            if (!(std::abs(curves[index + 2 * k + 1] - 0.5) <= 0.0005))
                return false;
        }
        index += 2 * count;
    }
    return true;
}

bool isNoStraighten(float straighten)
{
    // Tilts under 0.01 in either direction count as none; NaN does not pass and is treated as an
    // edit.
    return std::abs(straighten) < 0.01f;
}

} // namespace RawDevelopClipboard
} // namespace fq
