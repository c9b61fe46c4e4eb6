// The body of the plug-in parameter palette as a model: which controls each parameter gets, the
// ranges of its sliders, the collapsible sections its groups open, and the small rules the
// controls follow (number text, control identifiers). A view lays these out; nothing here draws.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace fq {

// The range of one numeric component's slider.
struct OFXSliderRange {
    double minimum = 0;
    double maximum = 0;
    int tickMarks = 0; // > 0: integer sliders of a small span accept only these tick values
};

struct OFXParamRow {
    enum class Kind {
        Checkbox, // booleans
        Popup, // choices; options "—" and disabled when there are none
        ColorWell, // RGB and RGBA
        PushButton,
        TextField, // strings and custom values
        Numeric, // integers and doubles of 1 to 3 components: one slider and one field each
    };

    Kind kind = Kind::Numeric;
    QString name;
    QString type;
    QString label;
    QString hint;
    bool enabled = true;
    double indent = 0; // 10 points per enclosing group
    QStringList groups; // the section path
    QStringList options; // popups
    bool integer = false; // numeric rows of integer parameters
    std::vector<OFXSliderRange> sliders; // numeric rows, one per component
};

// One entry of the palette's body, in order: a section header (the group path up to its level)
// or a row under a group path.
struct OFXParamBodyItem {
    enum class Kind { SectionHeader, Row };
    Kind kind = Kind::Row;
    int level = 0; // headers
    QStringList path;
    OFXParamRow row; // rows
};

// The row a description gets, or nothing for groups, pages, secret parameters and types the
// palette cannot show. `numberValue(index)` gives the parameter's current component values.
std::optional<OFXParamRow> makeParamRow(
    const QVariantMap &description, const std::function<double(int)> &numberValue);

// Sections and rows for the descriptions in order. A header is added for every group level a
// parameter enters that the previous parameter was not in (also when the parameter then gets no
// row); a path that recurs after another group gets a second header.
QList<OFXParamBodyItem> buildParamBody(
    const QList<QVariantMap> &descriptions, const std::function<double(const QString &, int)> &numberValue);

// A slider's range from the described limits, or made from the value when the limits do not
// form a range (0 … 2v, at least one unit; symmetric for negative values), kept within ±1000000.
OFXSliderRange sliderRange(double value, std::optional<double> minimum, std::optional<double> maximum, bool integer);

// The description's "min" or "max" for component `index`: that element, else the first, when the
// entry is a non-empty list of finite numbers.
std::optional<double> describedNumber(const QString &key, const QVariantMap &description, int index);

// Value-field text: integers rounded (halves away from zero), others with at most four decimals
// and no trailing zeros ("0.5", "2", "1.2346", "-0").
QString formatParamNumber(double value, bool integer);

// Controls are identified by name + "#" + component index (split at the last "#"), or by the name.
QString controlIdentifier(const QString &name, int index);
struct OFXControlTarget {
    QString name;
    int index = 0;
};
std::optional<OFXControlTarget> parseControlIdentifier(const QString &identifier);

// The content height the palette asks for: presets bar, stack, the chrome's header and a margin,
// at least 180 points, at most 0.7 of the screen's visible height (630 without a screen).
double preferredParamsContentHeight(double presetsBarHeight, double stackHeight, std::optional<double> screenVisibleHeight);

} // namespace fq
