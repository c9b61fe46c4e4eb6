/*
 * Turns the develop settings in an image's XMP into the renderer's inputs, and converts plug-in
 * parameters between text, typed values and variant maps. Reading an image fetches its metadata,
 * then fills one record: plain fields get defaults, curve and wheel texts go through parsers that
 * give nothing when malformed, and the profile name is resolved to an ICC file. Plug-in text is
 * split at its separators before it is unescaped, so the escaping and parsing functions must agree
 * on the reserved characters.
 */
#include "develop/XMPDevelopInputs.h"

#include "develop/RawColorProfiles.h"
#include "platform/text/CLocaleText.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

double finiteOrZero(std::optional<double> value)
{
    return value && std::isfinite(*value) ? *value : 0.0;
}

double integerOrZero(std::optional<qint64> value)
{
    return value ? double(*value) : 0.0;
}

std::optional<float> parseFloat(QStringView text)
{
    const auto real = text::parseReal(text);
    if (!real)
        return std::nullopt;
    return float(*real);
}

float clampUnit(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

double clampUnit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

std::optional<QString> nonEmptyInput(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Escapes control bytes, the three separators of the parameter text and the percent sign itself,
// so "a;b" becomes "a%3Bb". The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as
// negative, and so as control bytes, where char is signed.
QByteArray percentEncodeBytes(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '%' || c == ',' || c == ';' || c == '=') {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0xf]);
        } else {
            out.append(c);
        }
    }
    return out;
}

// Four decimals with trailing zeros removed: 1.5 gives "1.5" and 2 gives "2". Finer detail is
// lost, so -0.00001 rounds to "-0.0000", is cut to "-0" and ends as "0". The test for a point
// keeps the zeros of a whole number such as "100".
QString formatOFXNumber(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    QString text = text::formatFixed(value, 4);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    if (text == QLatin1String("-0"))
        return QStringLiteral("0");
    return text;
}

} // namespace

// The positions are the contract, so a new field must not shift the others. A 2012 field wins by
// being present, not by being finite: a NaN there gives 0 and does not fall back to the older
// field.
std::vector<double> developValuesFromSettings(const CameraRawSettings &s)
{
    return {
        finiteOrZero(s.exposure2012 ? s.exposure2012 : s.exposure),
        integerOrZero(s.incrementalTemperature),
        integerOrZero(s.incrementalTint),
        finiteOrZero(s.contrast2012 ? s.contrast2012 : s.contrast),
        finiteOrZero(s.shadows2012 ? s.shadows2012 : s.shadows),
        integerOrZero(s.saturation),
        integerOrZero(s.saturationSmart),
        integerOrZero(s.saturationLab),
        integerOrZero(s.vibrance),
        integerOrZero(s.density),
        integerOrZero(s.densitySmart),
        integerOrZero(s.grainAmount),
    };
}

RawCropRect normalizedCrop(const CameraRawSettings &s)
{
    if (!s.hasCrop || !s.cropLeft || !s.cropTop || !s.cropRight || !s.cropBottom)
        return {};
    // Narrowed to float before the check, so isUsable judges the very values that are returned.
    const RawCropRect crop { float(*s.cropLeft), float(*s.cropTop), float(*s.cropRight),
        float(*s.cropBottom) };
    return crop.isUsable() ? crop : RawCropRect {};
}

// A semicolon selects the form. With one, the text is a list of "x,y" points, and a single point
// without exactly two numbers voids it, as do fewer than two points. Without one, it is five
// heights at fixed positions. Both give flat x, y pairs clamped to 0..1, in the order written.
std::optional<std::vector<float>> parseToneCurve(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    std::vector<float> points;
    if (text->contains(QLatin1Char(';'))) {
        const QStringList pieces = text->split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            std::vector<float> numbers;
            for (const QString &part : piece.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (auto number = parseFloat(part))
                    numbers.push_back(*number);
            }
            if (numbers.size() != 2)
                return std::nullopt;
            points.push_back(clampUnit(numbers[0]));
            points.push_back(clampUnit(numbers[1]));
        }
        if (points.size() < 4)
            return std::nullopt;
        return points;
    }
    std::vector<float> heights;
    for (const QString &part : text->split(QLatin1Char(','))) {
        if (auto number = parseFloat(part))
            heights.push_back(*number);
    }
    if (heights.size() != 5)
        return std::nullopt;
    // Spreads the heights evenly over 0..1: "0,0.2,0.5,0.8,1" becomes the points (0, 0), (0.25,
    // 0.2), (0.5, 0.5), (0.75, 0.8) and (1, 1).
    for (size_t i = 0; i < 5; ++i) {
        points.push_back(float(i) * 0.25f);
        points.push_back(clampUnit(heights[i]));
    }
    return points;
}

std::optional<std::vector<float>> parseToneCurve(const CameraRawSettings &settings)
{
    return parseToneCurve(settings.fqCurve);
}

std::optional<std::vector<double>> parseColorWheels(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    std::vector<double> numbers;
    for (const QString &part : text->split(QLatin1Char(','))) {
        if (auto number = text::parseReal(part))
            numbers.push_back(*number);
    }
    if (numbers.size() < 16)
        return std::nullopt;
    static const double rangeDefaults[3] = { 0.12, 0.22, 0.22 };
    // The last three numbers are optional and filled by position: with 17 given, indexes 1 and 2
    // of the defaults add 0.22 and 0.22. Anything past 19 is cut, so callers get exactly 19.
    while (numbers.size() < 19)
        numbers.push_back(rangeDefaults[numbers.size() - 16]);
    numbers.resize(19);
    return numbers;
}

std::optional<std::vector<double>> parseColorWheels(const CameraRawSettings &settings)
{
    return parseColorWheels(settings.fqColorWheels);
}

// Reads segments "index:x,y|x,y" for curves 0 to 5, skipping bad segments and bad points instead
// of voiding the text. The result holds, for each curve in turn, its point count and then its
// points: "0:0,0.2|1,0.8" flattens to 2, 0, 0.2, 1, 0.8 and five zeros for the empty curves.
std::optional<std::vector<double>> parseHSLCurves(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    std::vector<std::vector<double>> curves(6);
    for (const QString &segment : text->split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = segment.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const auto index = text::parseInteger(QStringView(segment).left(colon));
        if (!index || *index < 0 || *index > 5)
            continue;
        std::vector<double> points;
        for (const QString &point :
            segment.mid(colon + 1).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            std::vector<double> numbers;
            for (const QString &part : point.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (auto number = text::parseReal(part))
                    numbers.push_back(*number);
            }
            if (numbers.size() != 2)
                continue;
            points.push_back(clampUnit(numbers[0]));
            points.push_back(clampUnit(numbers[1]));
        }
        // A repeated index replaces the earlier curve; points are not joined.
        curves[size_t(*index)] = std::move(points);
    }
    std::vector<double> flat;
    for (const auto &curve : curves) {
        flat.push_back(double(curve.size() / 2));
        flat.insert(flat.end(), curve.begin(), curve.end());
    }
    if (RawDevelopClipboard::isNeutralHSLCurves(flat))
        return std::nullopt;
    return flat;
}

std::optional<std::vector<double>> parseHSLCurves(const CameraRawSettings &settings)
{
    return parseHSLCurves(settings.fqHSLCurves);
}

bool looksNumericOFXValue(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    // QChar::isDigit also accepts digits of other scripts, hence the ASCII bound. Words such as
    // "inf" or "nan" stop here and stay text.
    if (!(first.isDigit() && first.unicode() < 0x80) && first != QLatin1Char('-')
        && first != QLatin1Char('+') && first != QLatin1Char('.'))
        return false;
    return text::parseReal(text).has_value();
}

// Works on bytes and decodes UTF-8 last, so a character escaped as several bytes comes back whole:
// "%C3%A9" gives "é". A percent sign without two hex digits after it is kept, so "100%" is
// unchanged.
QString percentDecodeOFXText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            const int high = hexDigit(bytes[i + 1]);
            const int low = hexDigit(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(bytes[i]);
    }
    return QString::fromUtf8(out);
}

QString percentEncodeOFXText(const QString &text)
{
    QByteArray escaped = percentEncodeBytes(text.toUtf8());
    // A text that reads as a number would come back as one; escaping its first byte keeps it text.
    if (looksNumericOFXValue(QString::fromUtf8(escaped))) {
        // The text "12" becomes "%312": its leading percent sign fails the numeric test, and
        // decoding restores "12".
        const QByteArray first = QByteArray(1, escaped[0]).toHex().toUpper();
        escaped = '%' + first + escaped.mid(1);
    }
    return QString::fromUtf8(escaped);
}

// Values are tested for being numbers before they are unescaped, which is what lets an escaped
// "%312" return as the text "12". Pairs without "=" or with an empty key are skipped, and a
// repeated key keeps its last values.
OFXParams parseOFXParams(const QString &text)
{
    OFXParams params;
    for (const QString &pair : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = percentDecodeOFXText(pair.left(equals));
        if (key.isEmpty())
            continue;
        std::vector<OFXParamValue> values;
        for (const QString &piece : pair.mid(equals + 1).split(QLatin1Char(','))) {
            if (looksNumericOFXValue(piece))
                values.emplace_back(*text::parseReal(piece));
            else
                values.emplace_back(percentDecodeOFXText(piece));
        }
        params[key] = std::move(values);
    }
    return params;
}

QString formatOFXParams(const OFXParams &params)
{
    std::vector<std::pair<QByteArray, const OFXParams::value_type *>> sorted;
    for (const auto &entry : params) {
        // A key without values is left out, because "key=" would read back as one empty text.
        if (!entry.second.empty())
            sorted.emplace_back(entry.first.toUtf8(), &entry);
    }
    // Sorts by UTF-8 bytes, which can differ from the map's UTF-16 order: U+FF01 comes before
    // U+1F600 here but after it in the map.
    std::sort(sorted.begin(), sorted.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList pairs;
    for (const auto &[keyBytes, entry] : sorted) {
        QStringList values;
        for (const OFXParamValue &value : entry->second) {
            if (const double *number = std::get_if<double>(&value))
                values.append(formatOFXNumber(*number));
            else
                values.append(percentEncodeOFXText(std::get<QString>(value)));
        }
        pairs.append(QString::fromUtf8(percentEncodeBytes(keyBytes)) + QLatin1Char('=')
            + values.join(QLatin1Char(',')));
    }
    return pairs.join(QLatin1Char(';'));
}

QVariantMap ofxParameterMap(const OFXParams &params)
{
    QVariantMap map;
    for (const auto &[key, values] : params) {
        QVariantList list;
        for (const OFXParamValue &value : values) {
            if (const auto *number = std::get_if<double>(&value))
                list.append(*number);
            else
                list.append(std::get<QString>(value));
        }
        map.insert(key, list);
    }
    return map;
}

OFXParams ofxParamsFromMap(const QVariantMap &map)
{
    const auto valueOf = [](const QVariant &value) -> OFXParamValue {
        const int type = value.typeId();
        // Types outside this list become text, so a boolean true is stored as "true".
        if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int
            || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong)
            return value.toDouble();
        return value.toString();
    };
    OFXParams params;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        std::vector<OFXParamValue> values;
        if (it.value().typeId() == QMetaType::QVariantList) {
            for (const QVariant &value : it.value().toList())
                values.push_back(valueOf(value));
        } else {
            values.push_back(valueOf(it.value()));
        }
        params[it.key()] = std::move(values);
    }
    return params;
}

RawDevelopInputs RawDevelopInputs::makeFromMetadata(
    const std::optional<CameraRawSettings> &settings)
{
    RawDevelopInputs inputs;
    if (!settings)
        return inputs;
    const CameraRawSettings &s = *settings;
    inputs.values = developValuesFromSettings(s);
    // The first lookup of a non-default profile name builds the profile list, so this call may
    // read many files.
    inputs.iccPath = RawColorProfiles::iccPath(s.cameraProfile);
    inputs.preserveHighlights = s.preserveHighlights.value_or(true);
    inputs.preserveColors = s.preserveColors.value_or(true);
    inputs.printSimulation = s.printSimulation.value_or(false);
    inputs.lutPath = nonEmptyInput(s.lutPath);
    inputs.lutName = nonEmptyInput(s.lutName);
    inputs.cmykSimulation = s.cmykSimulation.value_or(false);
    inputs.toneCurve = parseToneCurve(s);
    inputs.straighten = float(finiteOrZero(s.fqStraighten));
    inputs.crop = normalizedCrop(s);
    inputs.lutDomain = s.lutDomain.value_or(0);
    inputs.colorWheels = parseColorWheels(s);
    inputs.hslCurves = parseHSLCurves(s);
    inputs.lutEnabled = s.lutEnabled.value_or(true);
    inputs.wheelsEnabled = s.wheelsEnabled.value_or(true);
    inputs.hslEnabled = s.hslEnabled.value_or(true);
    inputs.ofxPlugin = nonEmptyInput(s.ofxPlugin);
    // A text without one valid pair still sets the field, to an empty map; only an absent or empty
    // text leaves it unset.
    if (s.ofxParams && !s.ofxParams->isEmpty())
        inputs.ofxParams = parseOFXParams(*s.ofxParams);
    inputs.ofxEnabled = s.ofxEnabled.value_or(true);
    inputs.denoise = s.denoise.value_or(false);
    return inputs;
}

RawDevelopInputs RawDevelopInputs::readForImage(const QString &imageURL)
{
    // Stays empty when no metadata can be read, and the inputs are then neutral.
    std::optional<CameraRawSettings> settings;
    {
        XMPSidecarManager manager;
        if (auto metadata = manager.readMetadata(imageURL))
            settings = std::move(metadata->cameraRawSettings);
    }
    return makeFromMetadata(settings);
}

} // namespace fq
