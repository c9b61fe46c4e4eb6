// The XMP Data tab's texts; see XMPDataFormat.h.
#include "inspector/XMPDataFormat.h"

#include <algorithm>
#include <cmath>

namespace fq::xmpDataFormat {

namespace {

// The first field when set, else the second.
std::optional<double> either(const std::optional<double> &first, const std::optional<double> &second)
{
    // Only presence counts, not the value: a first field of 0 hides a second of 0.5, and the
    // caller then drops the row as zero.
    return first ? first : second;
}

// Appends a row with an explicit sign, or nothing when the value is unset or 0. `scale` is the
// value that fills the bar to one side: 50 at a scale of 100 gives "+50" and a bar of 0.5.
void addInteger(QList<XMPDevelopRow> &rows, const char *label, const std::optional<qint64> &value,
    double scale)
{
    if (!value || *value == 0)
        return;
    rows.append({ QString::fromUtf8(label), QString::asprintf("%+lld", static_cast<long long>(*value)),
        double(*value) / scale });
}

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

// Rows come out in the order of the tests below. A slider left at 0 gives no row, so an untouched
// image can yield an empty list, for which developCard() builds no card.
QList<XMPDevelopRow> developRows(const CameraRawSettings &s)
{
    QList<XMPDevelopRow> rows;
    // Five stops fill the bar to one side: 1.25 reads "+1.25 EV" with a bar of 0.25.
    if (const auto exposure = either(s.exposure2012, s.exposure); exposure && *exposure != 0.0)
        rows.append({ QStringLiteral("Exposure"), QString::asprintf("%+.2f EV", *exposure), *exposure / 5.0 });
    // The text is rounded but the bar is not: 12.6 reads "+13" with a bar of 0.126.
    if (const auto contrast = either(s.contrast2012, s.contrast); contrast && *contrast != 0.0)
        rows.append({ QStringLiteral("Contrast"), QString::asprintf("%+.0f", *contrast), *contrast / 100.0 });
    if (s.shadows2012 && *s.shadows2012 != 0.0)
        rows.append({ QStringLiteral("Shadows"), QString::asprintf("%+.0f", *s.shadows2012),
            *s.shadows2012 / 100.0 });
    // Another application's white balance of a raw is kelvin and the camera's tint; the relative
    // sliders move it from the camera's by -100 … +100. A temperature in the sliders' range is no
    // kelvin value whatever field holds it, and is shown even at 0.
    if (s.temperature && !CameraRawSettings::isRelativeTemperature(*s.temperature))
        rows.append({ QStringLiteral("Temperature"), QString::number(*s.temperature) + QStringLiteral(" K"),
            std::nullopt });
    else if (s.temperature)
        rows.append({ QStringLiteral("Temperature"), QString::asprintf("%+lld", static_cast<long long>(*s.temperature)),
            double(*s.temperature) / 100.0 });
    // The camera's tint is measured against 150, the relative one below against 100: -75 here
    // gives a bar of -0.5.
    addInteger(rows, "Tint", s.tint, 150.0);
    // Beside a raw's own white balance the sliders' values are named as the shift they are.
    const bool absolute = s.temperature || s.tint;
    // Either absolute field renames both shifts. A temperature of 5500 with a shift of 10 gives
    // "5500 K" and "Temperature shift +10"; without absolute fields the same 10 is simply
    // "Temperature".
    addInteger(rows, absolute ? "Temperature shift" : "Temperature", s.incrementalTemperature, 100.0);
    addInteger(rows, absolute ? "Tint shift" : "Tint", s.incrementalTint, 100.0);
    addInteger(rows, "Saturation", s.saturation, 100.0);
    addInteger(rows, "Vibrance", s.vibrance, 100.0);
    addInteger(rows, "Smart sat.", s.saturationSmart, 100.0);
    addInteger(rows, "Lab sat.", s.saturationLab, 100.0);
    if (s.fqStraighten && std::abs(*s.fqStraighten) >= 0.01)
        rows.append({ QStringLiteral("Straighten"), QString::asprintf("%+.2f°", *s.fqStraighten), std::nullopt });
    // The flag alone is not enough, as the area needs all four edges.
    if (s.hasCrop && s.cropTop && s.cropLeft && s.cropBottom && s.cropRight) {
        // Edges are fractions of the frame: top 0.1, bottom 0.9, left 0 and right 0.5 give 0.8 ×
        // 0.5, shown as "40% of frame". Each side is held at 0 or above, since two reversed sides
        // would otherwise multiply to a positive area.
        const double area = std::max(*s.cropBottom - *s.cropTop, 0.0) * std::max(*s.cropRight - *s.cropLeft, 0.0);
        rows.append({ QStringLiteral("Crop"), QString::asprintf("%.0f%% of frame", area * 100.0), std::nullopt });
    }
    return rows;
}

QList<XMPLookChip> lookChips(const CameraRawSettings &s)
{
    QList<XMPLookChip> chips;
    if (nonEmpty(s.fqCurve)) {
        // Points may be parted by semicolons or run on as one comma list, and the larger count
        // wins. "0,0;0.5,0.6;1,1" gives 3 pairs against 4 / 2 = 2, while "0,0,0.5,0.6,1,1" gives 1
        // against 6 / 2 = 3.
        const qsizetype pairs = s.fqCurve->split(QLatin1Char(';'), Qt::SkipEmptyParts).size();
        const qsizetype numbers = s.fqCurve->split(QLatin1Char(',')).size() / 2;
        chips.append({ QStringLiteral("CURVE"), QString::number(std::max(pairs, numbers)) + QStringLiteral(" points"),
            true });
    }
    if (nonEmpty(s.lutName) || nonEmpty(s.lutPath)) {
        QString value;
        if (nonEmpty(s.lutName)) {
            value = *s.lutName;
        } else {
            // Without a name the file name stands in: "/luts/Warm.cube" reads "Warm".
            value = s.lutPath->section(QLatin1Char('/'), -1);
            value.remove(QStringLiteral(".cube"));
        }
        // A missing flag counts as on, here and for the chips below.
        chips.append({ QStringLiteral("LUT"), value, s.lutEnabled.value_or(true) });
    }
    // Only the part after the last dot is shown: "org.example.Glow" reads "Glow", and an
    // identifier without dots stays whole.
    if (nonEmpty(s.ofxPlugin))
        chips.append({ QStringLiteral("OFX"), s.ofxPlugin->section(QLatin1Char('.'), -1), s.ofxEnabled.value_or(true) });
    if (nonEmpty(s.fqColorWheels))
        chips.append({ QStringLiteral("WHEELS"), QStringLiteral("on"), s.wheelsEnabled.value_or(true) });
    if (nonEmpty(s.fqHSLCurves))
        chips.append({ QStringLiteral("HSL"), QStringLiteral("on"), s.hslEnabled.value_or(true) });
    return chips;
}

QString starsText(qint64 rating)
{
    // The clamp keeps both repeat counts between 0 and 5, so the text is always five characters
    // long.
    const qsizetype filled = qsizetype(std::clamp<qint64>(rating, 0, 5));
    return QString(filled, QChar(0x2605)) + QString(5 - filled, QChar(0x2606));
}

qsizetype lineCount(const QString &text)
{
    // A final line feed counts one more line: "a\nb\n" gives 3. Empty text gives 1.
    return text.count(QLatin1Char('\n')) + 1;
}

std::optional<QString> versionFooter(const CameraRawSettings &s)
{
    // One of the two is enough for a footer; the other then reads as a dash.
    if (!s.version && !s.processVersion)
        return std::nullopt;
    const QString dash = QStringLiteral("—");
    return QStringLiteral("Develop settings version ") + s.version.value_or(dash) + QStringLiteral(" · process ")
        + s.processVersion.value_or(dash);
}

} // namespace fq::xmpDataFormat
