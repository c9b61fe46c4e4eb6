// Parameter value rules; see FQOFXParamValues.h.
#include "ofx/FQOFXParamValues.h"

#include "platform/text/CLocaleText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fq {

namespace {

// Converts loosely typed values into the three parallel arrays of a parameter: doubles, integers
// and texts. Initialising sizes the arrays and fills them from the default properties; applying
// grows them if needed, then converts one element per component according to the parameter's
// class. Numeric writes set the double and the integer together. Applying and resetting compare
// against a copy taken beforehand to tell whether anything changed. Conversions to integers end in
// one saturating step, so out-of-range input has a defined result.
constexpr double kIntMin = double(std::numeric_limits<int32_t>::min());
constexpr double kIntMax = double(std::numeric_limits<int32_t>::max());

// Both limits are exact as doubles, so the cast after clamping is in range: 3e9 gives 2147483647.
// NaN is handled first because clamping would let it through to the cast.
int32_t saturate(double value)
{
    if (std::isnan(value))
        return 0;
    return int32_t(std::clamp(value, kIntMin, kIntMax));
}

// The leading number of a text, as a number object reads one: white space skipped, then the
// longest prefix that is a C-locale real; 0 when there is none.
double leadingDouble(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    const auto digitsFrom = [&trimmed](qsizetype at) {
        // isDigit also accepts digits of other scripts, hence the additional ASCII test.
        while (at < trimmed.size() && trimmed.at(at).isDigit() && trimmed.at(at).unicode() < 128)
            ++at;
        return at;
    };
    if (end < trimmed.size() && (trimmed.at(end) == u'+' || trimmed.at(end) == u'-'))
        ++end;
    const qsizetype integerStart = end;
    end = digitsFrom(end);
    bool haveDigits = end > integerStart;
    if (end < trimmed.size() && trimmed.at(end) == u'.') {
        const qsizetype fractionEnd = digitsFrom(end + 1);
        // Digits on either side of the point are enough: "5." and ".5" count as numbers, while "."
        // alone gives 0.
        haveDigits = haveDigits || fractionEnd > end + 1;
        end = fractionEnd;
    }
    if (!haveDigits)
        return 0;
    // The exponent joins the number only if it has digits. "1.5e+3x" is read as 1500, but "2em" as
    // 2, because end stays before the "e".
    if (end < trimmed.size() && (trimmed.at(end) == u'e' || trimmed.at(end) == u'E')) {
        qsizetype exponent = end + 1;
        if (exponent < trimmed.size() && (trimmed.at(exponent) == u'+' || trimmed.at(exponent) == u'-'))
            ++exponent;
        const qsizetype exponentEnd = digitsFrom(exponent);
        if (exponentEnd > exponent)
            end = exponentEnd;
    }
    QString number = trimmed.left(end);
    if (number.endsWith(u'.'))
        number.chop(1);
    return text::parseReal(number).value_or(0);
}

// The leading integer of a text (sign and digits after white space), saturated; 0 when none.
int32_t leadingInt(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < trimmed.size() && (trimmed.at(at) == u'+' || trimmed.at(at) == u'-'))
        negative = trimmed.at(at++) == u'-';
    // The cap lies far beyond the 32-bit range, so it does not alter the saturated result, and it
    // keeps a very long run of digits finite. "-99999999999999" stops at 1e12 and ends as
    // -2147483648.
    double magnitude = 0;
    for (; at < trimmed.size() && trimmed.at(at).isDigit() && trimmed.at(at).unicode() < 128; ++at)
        magnitude = std::min(magnitude * 10 + (trimmed.at(at).unicode() - u'0'), 1e12);
    return saturate(negative ? -magnitude : magnitude);
}

// Fractions are cut, not rounded: both 3.7 and "3.7" give 3. Text is read as sign and digits only,
// so "1e3" gives 1 here, whereas FQOFXNumberValue gives 1000.
int32_t elementInt(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return FQOFXTruncate(value.toDouble());
    case QMetaType::QString:
        return leadingInt(value.toString());
    default:
        break;
    }
    if (!FQOFXIsNumber(value))
        return 0;
    // Values above the signed 64-bit range would turn negative through toLongLong and saturate at
    // the wrong end.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
        return saturate(double(value.toULongLong()));
    return saturate(double(value.toLongLong()));
}

// NaN counts as equal to NaN; with plain comparison, storing NaN over NaN would be reported as a
// change every time.
bool sameDoubles(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return x == y || (std::isnan(x) && std::isnan(y));
           });
}

// A copy of the current values, to be taken before they are written. Array lengths take part in
// the comparison, so a mere change of size also counts as a difference.
struct Snapshot {
    std::vector<double> doubles;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;

    explicit Snapshot(const FQOFXParam &param)
        : doubles(param.doubles)
        , ints(param.ints)
        , texts(param.texts)
    { }
    bool differsFrom(const FQOFXParam &param) const
    {
        return !sameDoubles(doubles, param.doubles) || ints != param.ints || texts != param.texts;
    }
};

} // namespace

// Never shrinks an array and keeps the existing elements; a negative count is treated as 0.
void FQOFXGrowParamValues(FQOFXParam &param, int count)
{
    const auto n = std::size_t(std::max(0, count));
    if (param.doubles.size() < n)
        param.doubles.resize(n);
    if (param.ints.size() < n)
        param.ints.resize(n);
    if (param.texts.size() < n)
        param.texts.resize(n);
}

int32_t FQOFXRound(double value)
{
    return saturate(std::round(value));
}

int32_t FQOFXTruncate(double value)
{
    return saturate(std::trunc(value));
}

bool FQOFXIsNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

double FQOFXNumberValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return leadingDouble(value.toString());
    return FQOFXIsNumber(value) ? value.toDouble() : 0;
}

QString FQOFXTextValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    // The variant's own conversion would give "true" or "false".
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return text::formatShortest(value.toDouble());
    default:
        return value.toString();
    }
}

// The fallback works per index: with two enum values and three option labels, index 2 yields the
// third label.
std::string FQOFXChoiceToken(const FQOFXParam &param, int index)
{
    if (index < 0)
        return {};
    if (index < param.properties.stringCount(kOfxParamPropChoiceEnum))
        return param.properties.string(kOfxParamPropChoiceEnum, index);
    if (index < param.properties.stringCount(kOfxParamPropChoiceOption))
        return param.properties.string(kOfxParamPropChoiceOption, index);
    return {};
}

int FQOFXChoiceIndex(const FQOFXParam &param, std::string_view text)
{
    if (text.empty())
        return -1;
    // The whole enum list is searched before any label, so a text present in both gets its enum
    // position.
    for (const char *name : { kOfxParamPropChoiceEnum, kOfxParamPropChoiceOption }) {
        if (const std::vector<std::string> *tokens = param.properties.strings(name)) {
            const auto at = std::find(tokens->begin(), tokens->end(), text);
            if (at != tokens->end())
                return int(at - tokens->begin());
        }
    }
    return -1;
}

void FQOFXInitParamValues(FQOFXParam &param)
{
    const FQOFXValueClass valueClass = FQOFXClassifyParamType(param.type);
    // At least one element exists even for a type without values, while the loop below then runs
    // zero times.
    const std::size_t m = std::size_t(std::max(1, valueClass.count));
    const FQOFXPropertySet &properties = param.properties;
    const int doubleDefaults = properties.doubleCount(kOfxParamPropDefault);
    const int intDefaults = properties.intCount(kOfxParamPropDefault);
    const int stringDefaults = properties.stringCount(kOfxParamPropDefault);
    param.doubles.assign(m, 0.0);
    param.ints.assign(m, 0);
    param.texts.assign(m, std::string());
    for (int i = 0; i < valueClass.count; ++i) {
        double x = 0;
        int32_t c = 0;
        if (doubleDefaults > i) {
            x = properties.doubleValue(kOfxParamPropDefault, i);
            c = FQOFXRound(x);
        }
        if (intDefaults > i) {
            c = properties.intValue(kOfxParamPropDefault, i);
            // A double default wins for the double array: 2.5 alone gives 2.5 and 3, an integer
            // default of 7 alone gives 7 in both. If both tables have an entry, each array takes
            // its own.
            if (doubleDefaults == 0)
                x = c;
        }
        param.doubles[std::size_t(i)] = x;
        param.ints[std::size_t(i)] = c;
        if (stringDefaults > i)
            param.texts[std::size_t(i)] = properties.string(kOfxParamPropDefault, i);
    }
}

bool FQOFXApplyParams(FQOFXParam &param, const QVariantList &values)
{
    const FQOFXValueClass valueClass = FQOFXClassifyParamType(param.type);
    if (values.isEmpty() || valueClass.kind == FQOFXValueKind::None)
        return false;
    FQOFXGrowParamValues(param, valueClass.count);
    // Taken after growing, so that enlarging the arrays does not count as a change.
    const Snapshot before(param);
    const bool isChoice = param.type == kOfxParamTypeChoice;
    const bool isStrChoice = param.type == kOfxParamTypeStrChoice;
    // Surplus elements are ignored, and components without an element keep their values.
    const int count = std::min<qsizetype>(valueClass.count, values.size());
    for (int i = 0; i < count; ++i) {
        const QVariant &element = values.at(i);
        const auto at = std::size_t(i);
        switch (valueClass.kind) {
        case FQOFXValueKind::Double: {
            const double x = FQOFXNumberValue(element);
            param.doubles[at] = x;
            param.ints[at] = FQOFXRound(x);
            break;
        }
        case FQOFXValueKind::Integer: {
            int32_t v = 0;
            if (isChoice && element.typeId() == QMetaType::QString) {
                v = FQOFXChoiceIndex(param, element.toString().toStdString());
                // An unknown token leaves this component as it was.
                if (v < 0)
                    continue;
            } else {
                v = elementInt(element);
            }
            param.ints[at] = v;
            param.doubles[at] = v;
            break;
        }
        case FQOFXValueKind::String: {
            param.texts[at] = FQOFXTextValue(element).toStdString();
            // The text is stored even if it matches no token; in that case the numeric arrays keep
            // their earlier index.
            const int index = isStrChoice ? FQOFXChoiceIndex(param, param.texts[at]) : -1;
            if (index >= 0) {
                param.ints[at] = index;
                param.doubles[at] = index;
            }
            break;
        }
        case FQOFXValueKind::None:
            break;
        }
    }
    return before.differsFrom(param);
}

// Initialising reassigns all three arrays, so pointers to earlier texts must not be used
// afterwards.
bool FQOFXResetParamToDefault(FQOFXParam &param)
{
    const Snapshot before(param);
    FQOFXInitParamValues(param);
    return before.differsFrom(param);
}

} // namespace fq
