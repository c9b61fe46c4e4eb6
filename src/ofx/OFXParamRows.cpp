// The parameter palette's body model; see OFXParamRows.h.
#include "ofx/OFXParamRows.h"

#include "ofx/FQOFXParamValues.h"

#include "platform/text/CLocaleText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fq {

namespace {

// Turns the parameter descriptions of a plug-in into the ordered entries of a palette, section
// headers and control rows. buildParamBody walks the descriptions, compares each group path with
// the previous one to place headers, and asks makeParamRow for the row. For numeric rows that
// function reads the limits through describedNumber and shapes them with sliderRange. The helpers
// for number text, control identifiers and the content height stand apart from this path. No state
// is kept between calls.
constexpr double kSliderLimit = 1000000;
constexpr double kIndentPerGroup = 10;
constexpr double kChromeHeaderHeight = 35;
constexpr double kContentMargin = 8;
constexpr double kMinimumContentHeight = 180;
constexpr double kScreenShare = 0.7;
constexpr double kHeightWithoutScreen = 630;

const QString kNoOptions = QStringLiteral("—");

// Takes real text only: a number under the key gives an empty string, where QVariant::toString
// alone would give its digits.
QString textOf(const QVariantMap &description, const char *key)
{
    const QVariant value = description.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Reads the count off the end of the type name: OfxParamTypeInteger2D gives 2, OfxParamTypeDouble
// gives 1.
int componentsOf(const QString &type)
{
    if (type.endsWith(QStringLiteral("3D")))
        return 3;
    if (type.endsWith(QStringLiteral("2D")))
        return 2;
    return 1;
}

} // namespace

std::optional<double> describedNumber(const QString &key, const QVariantMap &description, int index)
{
    const QVariant entry = description.value(key);
    if (entry.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = entry.toList();
    // One element that is not a number spoils the whole list, even when the element asked for is
    // fine.
    if (list.isEmpty() || !std::all_of(list.begin(), list.end(), FQOFXIsNumber))
        return std::nullopt;
    // A list with too few elements falls back to its first: with [5, 9], component 2 gets 5. The
    // index must not be negative.
    const double value = list.at(index < list.size() ? index : 0).toDouble();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

OFXSliderRange sliderRange(double value, std::optional<double> minimum, std::optional<double> maximum, bool integer)
{
    const double unit = integer ? 1000 : 1;
    // A missing limit counts as 0, so a maximum of 5 alone gives 0 … 5 and a minimum of -5 alone
    // gives -5 … 0.
    double lo = minimum.value_or(0);
    double hi = maximum.value_or(0);
    // Written as a negation so that a NaN limit also ends here. A value of 3 gives 0 … 6, the
    // integer 3 gives 0 … 1000, and -0.2 gives -1 … 1.
    if (!(lo < hi)) {
        if (value >= 0) {
            lo = 0;
            hi = std::max(2 * value, unit);
        } else {
            lo = std::min(-unit, 2 * value);
            hi = -lo;
        }
    }
    if (lo <= -kSliderLimit)
        lo = -kSliderLimit;
    if (hi > kSliderLimit)
        hi = kSliderLimit;
    OFXSliderRange range { lo, hi, 0 };
    const double span = hi - lo;
    // Both ends get a mark, so 0 … 10 has 11 of them. A wider span keeps 0, which leaves the
    // slider without fixed stops.
    if (integer && span <= 100)
        range.tickMarks = int(span) + 1;
    return range;
}

QString formatParamNumber(double value, bool integer)
{
    if (integer) {
        // Only outside values (owner or preset) can be non-finite or huge; they show clamped.
        if (std::isnan(value))
            return QStringLiteral("0");
        // The bound lies just inside the range of qint64, which ends near 9.22e18, so the cast
        // below is defined. An infinity is brought to the bound too.
        const double rounded = std::clamp(std::round(value), -9.2e18, 9.2e18);
        return text::formatInteger(qint64(rounded));
    }
    const QString text = text::formatTrimmed(value, 4);
    // A value that rounds to zero keeps its sign, as four-decimal text shows it.
    return text == u"0" && std::signbit(value) ? QStringLiteral("-0") : text;
}

QString controlIdentifier(const QString &name, int index)
{
    return name + u'#' + QString::number(index);
}

std::optional<OFXControlTarget> parseControlIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return std::nullopt;
    // Splitting at the last # keeps a name that contains one: "a#b#2" gives the name "a#b" and
    // index 2.
    const qsizetype hash = identifier.lastIndexOf(u'#');
    if (hash < 0)
        return OFXControlTarget { identifier, 0 };
    const std::optional<qint64> index = text::parseInteger(QStringView(identifier).mid(hash + 1));
    // An index that is missing, negative or too large for int becomes 0, while the name is still
    // cut at the #: "size#-1" gives "size" and 0.
    const bool usable = index && *index >= 0 && *index <= std::numeric_limits<int>::max();
    return OFXControlTarget { identifier.left(hash), usable ? int(*index) : 0 };
}

std::optional<OFXParamRow> makeParamRow(const QVariantMap &description, const std::function<double(int)> &numberValue)
{
    using Kind = OFXParamRow::Kind;
    OFXParamRow row;
    row.name = textOf(description, "name");
    row.type = textOf(description, "type");
    const QString label = textOf(description, "label");
    // The name steps in when the label is absent or not text; a label that is empty text stays
    // empty.
    row.label = description.value(QStringLiteral("label")).typeId() == QMetaType::QString ? label : row.name;
    row.hint = textOf(description, "hint");
    const QVariant enabled = description.value(QStringLiteral("enabled"));
    row.enabled = enabled.typeId() == QMetaType::Bool ? enabled.toBool() : true;
    row.groups = description.value(QStringLiteral("groups")).toStringList();
    row.indent = kIndentPerGroup * row.groups.size();

    const QString &type = row.type;
    if (type == u"OfxParamTypeBoolean") {
        row.kind = Kind::Checkbox;
    } else if (type == u"OfxParamTypeChoice" || type == u"OfxParamTypeStrChoice") {
        row.kind = Kind::Popup;
        row.options = description.value(QStringLiteral("options")).toStringList();
        if (row.options.isEmpty())
            row.options = QStringList { kNoOptions };
    } else if (type == u"OfxParamTypeRGB" || type == u"OfxParamTypeRGBA") {
        row.kind = Kind::ColorWell;
    } else if (type == u"OfxParamTypePushButton") {
        row.kind = Kind::PushButton;
    } else if (type == u"OfxParamTypeString" || type == u"OfxParamTypeCustom") {
        row.kind = Kind::TextField;
    } else if (type.startsWith(QStringLiteral("OfxParamTypeInteger")) || type.startsWith(QStringLiteral("OfxParamTypeDouble"))) {
        // The test is on the prefix, so the 2D and 3D types come here as well and componentsOf
        // tells them apart.
        row.kind = Kind::Numeric;
        row.integer = type.startsWith(QStringLiteral("OfxParamTypeInteger"));
        for (int i = 0; i < componentsOf(type); ++i) {
            // The current value matters where the limits form no range, because sliderRange then
            // builds one from it.
            row.sliders.push_back(sliderRange(numberValue(i), describedNumber(QStringLiteral("min"), description, i),
                describedNumber(QStringLiteral("max"), description, i), row.integer));
        }
    } else {
        return std::nullopt;
    }
    return row;
}

QList<OFXParamBodyItem> buildParamBody(
    const QList<QVariantMap> &descriptions, const std::function<double(const QString &, int)> &numberValue)
{
    QList<OFXParamBodyItem> body;
    QStringList previousGroups;
    for (const QVariantMap &description : descriptions) {
        // A description skipped here or just below leaves previousGroups alone, so it opens no
        // section and causes no repeated header.
        if (description.value(QStringLiteral("name")).typeId() != QMetaType::QString
            || description.value(QStringLiteral("type")).typeId() != QMetaType::QString)
            continue;
        const QString type = description.value(QStringLiteral("type")).toString();
        if (description.value(QStringLiteral("secret")).toBool() || type == u"OfxParamTypeGroup"
            || type == u"OfxParamTypePage")
            continue;
        const QStringList groups = description.value(QStringLiteral("groups")).toStringList();
        if (groups != previousGroups) {
            qsizetype shared = 0;
            // Counts the leading levels both paths share. From [A, B] to [A, C] one level is
            // shared and one header is added, level 1 with path [A, C]. From [A, B] back to [A]
            // none is added.
            while (shared < groups.size() && shared < previousGroups.size() && groups[shared] == previousGroups[shared])
                ++shared;
            for (qsizetype level = shared; level < groups.size(); ++level)
                body.append({ OFXParamBodyItem::Kind::SectionHeader, int(level), groups.mid(0, level + 1), {} });
            previousGroups = groups;
        }
        const QString name = description.value(QStringLiteral("name")).toString();
        if (auto row = makeParamRow(description, [&](int index) { return numberValue(name, index); }))
            body.append({ OFXParamBodyItem::Kind::Row, 0, groups, std::move(*row) });
    }
    return body;
}

double preferredParamsContentHeight(double presetsBarHeight, double stackHeight, std::optional<double> screenVisibleHeight)
{
    const double limit = screenVisibleHeight ? kScreenShare * *screenVisibleHeight : kHeightWithoutScreen;
    const double wanted = std::max(presetsBarHeight + stackHeight + kChromeHeaderHeight + kContentMargin, kMinimumContentHeight);
    // The limit wins over the minimum: with a visible height of 200 the result is 140, although at
    // least 180 was wanted.
    return std::min(wanted, limit);
}

} // namespace fq
