// The EXIF tab's texts; see EXIFFormat.h.
#include "inspector/EXIFFormat.h"

#include "platform/defaults/VariantNumber.h"

#include <QtCore/QVariantList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fq::exifFormat {

namespace {

// Turns an image's property dictionary into display text. Small typed readers look up one key and
// answer nothing when the stored value has the wrong type; the row builders append a row only when
// a reader answers, and sections() and allMetadataRows() assemble the results into two views of
// the same dictionary. No state is kept between calls, so the result depends on the arguments
// alone. Formatting is defensive: values that cannot be shown sensibly drop their row instead of
// printing a placeholder.
bool isWholeNumber(const QVariant &value)
{
    if (!isNumericVariant(value))
        return false;
    // Numeric types other than Double and Float are taken as whole without looking at the value.
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
        return true;
    const double v = value.toDouble();
    // The finite test comes first because infinity equals its own truncation. So 6000.0 counts as
    // whole, 6000.5 does not.
    return std::isfinite(v) && v == std::trunc(v);
}

// Finiteness is not tested here: the result can be NaN or infinite, which is why shutterText,
// focalLengthText and the exposure compensation row check it themselves.
std::optional<double> number(const QVariantMap &group, const char *key)
{
    const QVariant value = group.value(QLatin1String(key));
    if (!isNumericVariant(value))
        return std::nullopt;
    return value.toDouble();
}

// A whole number stored as a double is accepted, so 400.0 becomes 400, while 400.5 gives nothing
// rather than being rounded.
std::optional<qint64> wholeNumber(const QVariantMap &group, const char *key)
{
    const QVariant value = group.value(QLatin1String(key));
    if (!isWholeNumber(value))
        return std::nullopt;
    return value.toLongLong();
}

std::optional<QString> text(const QVariantMap &group, const char *key)
{
    const QVariant value = group.value(QLatin1String(key));
    // Only a real string passes; a number stored under the key is not converted to text.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// A group that is missing or not a dictionary counts as empty.
QVariantMap group(const QVariantMap &props, const char *key)
{
    const QVariant value = props.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QVariantMap)
        return {};
    return value.toMap();
}

// The pattern must hold exactly one conversion for a double, because asprintf does not check its
// arguments. It reads the pattern as UTF-8, which the "ƒ" of the aperture row relies on.
QString format(const char *pattern, double value)
{
    return QString::asprintf(pattern, value);
}

QList<EXIFRow> cameraRows(const QVariantMap &tiff, const QVariantMap &exif, const QVariantMap &aux)
{
    QList<EXIFRow> rows;
    // A missing part counts as empty, and trimming removes the joining space it leaves: no Make
    // and Model "ABC" gives " ABC", then "ABC". With both missing nothing remains and the row is
    // skipped.
    const QString camera
        = (text(tiff, "Make").value_or(QString()) + QLatin1Char(' ') + text(tiff, "Model").value_or(QString()))
              .trimmed();
    if (!camera.isEmpty())
        rows.append({ QStringLiteral("Camera"), camera });
    // The Exif group wins; the auxiliary group is asked only when Exif holds no string for the
    // lens.
    std::optional<QString> lens = text(exif, "LensModel");
    if (!lens)
        lens = text(aux, "LensModel");
    if (lens)
        rows.append({ QStringLiteral("Lens"), *lens });
    if (const auto serial = text(aux, "LensSerialNumber"))
        rows.append({ QStringLiteral("Lens s/n"), *serial });
    return rows;
}

QList<EXIFRow> exposureRows(const QVariantMap &exif)
{
    QList<EXIFRow> rows;
    // Two conditions: the value must be a number, and shutterText must have a text for it, so a
    // zero exposure time leaves no row.
    if (const auto t = number(exif, "ExposureTime"))
        if (const auto shutter = shutterText(*t))
            rows.append({ QStringLiteral("Shutter"), *shutter });
    if (const auto f = number(exif, "FNumber"))
        rows.append({ QStringLiteral("Aperture"), format("ƒ/%.1f", *f) });
    // Read as a list of which only the first entry is shown: (400, 800) gives "400". The emptiness
    // test must precede first(), which requires an element.
    const QVariant iso = exif.value(QStringLiteral("ISOSpeedRatings"));
    if (iso.typeId() == QMetaType::QVariantList && !iso.toList().isEmpty())
        rows.append({ QStringLiteral("ISO"), valueText(iso.toList().first()) });
    // The 35 mm equivalent is optional here; without it the plain focal length is still shown.
    if (const auto focal = number(exif, "FocalLength"))
        if (const auto value = focalLengthText(*focal, wholeNumber(exif, "FocalLenIn35mmFilm")))
            rows.append({ QStringLiteral("Focal length"), *value });
    // No compensation means no row. NaN differs from 0.0, so the finite test is needed to keep it
    // out. The plus flag prints the sign for positive values too: 0.7 gives "+0.7 EV".
    if (const auto bias = number(exif, "ExposureBiasValue"); bias && *bias != 0.0 && std::isfinite(*bias))
        rows.append({ QStringLiteral("Exp. comp."), format("%+.1f EV", *bias) });
    return rows;
}

QList<EXIFRow> imageRows(const QVariantMap &props)
{
    QList<EXIFRow> rows;
    if (const auto depth = wholeNumber(props, "Depth"))
        rows.append({ QStringLiteral("Depth"), QString::number(*depth) + QStringLiteral("-bit") });
    if (const auto profile = text(props, "ProfileName"))
        rows.append({ QStringLiteral("Profile"), *profile });
    // Orientation 1 is the normal one and gets no row; the other values are worth telling the
    // user.
    if (const auto orientation = wholeNumber(props, "Orientation"); orientation && *orientation != 1)
        rows.append({ QStringLiteral("Orientation"), orientationName(*orientation) });
    return rows;
}

QList<EXIFRow> gpsRows(const QVariantMap &gps)
{
    const auto latitude = number(gps, "Latitude");
    const auto longitude = number(gps, "Longitude");
    // A position needs both coordinates, so one alone yields no row and sections() then drops the
    // GPS section.
    if (!latitude || !longitude)
        return {};
    // A missing hemisphere letter falls back to north or east: 45.5 and 9.25 without letters give
    // "45.50000° N, 9.25000° E".
    const QString latitudeRef = text(gps, "LatitudeRef").value_or(QStringLiteral("N"));
    const QString longitudeRef = text(gps, "LongitudeRef").value_or(QStringLiteral("E"));
    return { { QStringLiteral("Position"),
        QString::asprintf("%.5f° ", *latitude) + latitudeRef + QString::asprintf(", %.5f° ", *longitude)
            + longitudeRef } };
}

} // namespace

std::optional<QString> shutterText(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return std::nullopt;
    // From half a second up the time is shown in decimals, below that as a fraction: 0.5 gives
    // "0.5s", 0.4 gives "1/3s" (2.5 rounds to 3) and 0.008 gives "1/125s".
    if (seconds >= 0.5)
        return format("%.1fs", seconds);
    const double reciprocal = std::round(1.0 / seconds);
    // The reciprocal of a tiny time can exceed what qint64 holds, about 9.22e18, and converting it
    // would be undefined: 1e-20 seconds gives 1e20 and is refused here.
    if (!(reciprocal < 9.2e18))
        return std::nullopt;
    return QStringLiteral("1/") + QString::number(qint64(reciprocal)) + QStringLiteral("s");
}

std::optional<QString> focalLengthText(double focal, std::optional<qint64> equivalent35)
{
    if (!std::isfinite(focal))
        return std::nullopt;
    QString result = format("%.0f mm", focal);
    // The equivalent is added only when it differs from the focal length without its fraction:
    // 23.0 with 35 gives "23 mm (35 mm eq.)", while 50.0 or 50.4 with 50 gives just "50 mm".
    if (equivalent35 && double(*equivalent35) != std::trunc(focal))
        result += QStringLiteral(" (") + QString::number(*equivalent35) + QStringLiteral(" mm eq.)");
    return result;
}

QString orientationName(qint64 orientation)
{
    switch (orientation) {
    case 1:
        return QStringLiteral("Normal");
    case 2:
        return QStringLiteral("Mirrored");
    case 3:
        return QStringLiteral("180°");
    case 4:
        return QStringLiteral("180° mirrored");
    case 5:
        return QStringLiteral("90° CCW mirrored");
    case 6:
        return QStringLiteral("90° CW");
    case 7:
        return QStringLiteral("90° CW mirrored");
    case 8:
        return QStringLiteral("90° CCW");
    // An unlisted value is shown as its number, so 9 gives "9".
    default:
        return QString::number(orientation);
    }
}

QString valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest digits that read back as the same double, so 0.1 stays "0.1" without a tail
        // of rounding digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QVariantList: {
        QStringList parts;
        // Items go through valueText again, so nested lists and groups are spelled out at whatever
        // depth they occur. A list of 1 and 2 gives "(1, 2)", an empty one "()".
        for (const QVariant &item : value.toList())
            parts.append(valueText(item));
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        // Kept in a local because toMap() returns by value: begin() and end() must come from the
        // same map.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            parts.append(it.key() + QStringLiteral(" = ") + valueText(it.value()));
        return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QStringLiteral("}");
    }
    default:
        return value.toString();
    }
}

std::optional<QString> pixelSizeText(const QVariantMap &props)
{
    const auto width = wholeNumber(props, "PixelWidth");
    const auto height = wholeNumber(props, "PixelHeight");
    if (!width || !height)
        return std::nullopt;
    // Multiplied as doubles, so huge sizes cannot overflow an integer product. 4032 by 3024 is
    // 12,192,768 pixels and gives "12.2 MP".
    return QString::number(*width) + QStringLiteral(" × ") + QString::number(*height)
        + QString::asprintf(" · %.1f MP", double(*width) * double(*height) / 1'000'000.0);
}

QList<EXIFSection> sections(const QVariantMap &props)
{
    const QVariantMap tiff = group(props, "{TIFF}");
    const QVariantMap exif = group(props, "{Exif}");
    const QVariantMap aux = group(props, "{ExifAux}");
    QList<EXIFSection> all {
        { QStringLiteral("Camera"), QStringLiteral("camera"), cameraRows(tiff, exif, aux) },
        { QStringLiteral("Exposure"), QStringLiteral("dial.high"), exposureRows(exif) },
        { QStringLiteral("Image"), QStringLiteral("photo"), imageRows(props) },
        { QStringLiteral("Date"), QStringLiteral("calendar"), {} },
        { QStringLiteral("GPS"), QStringLiteral("location"), gpsRows(group(props, "{GPS}")) },
    };
    // Index 3 is the Date section in the list above, so reordering that list means changing the
    // index. This must also run before empty sections are removed, since removal shifts positions.
    if (const auto captured = text(exif, "DateTimeOriginal"))
        all[3].rows.append({ QStringLiteral("Captured"), *captured });
    all.removeIf([](const EXIFSection &section) { return section.rows.isEmpty(); });
    return all;
}

QList<EXIFRow> allMetadataRows(const QVariantMap &props)
{
    QList<EXIFRow> rows;
    for (auto it = props.begin(); it != props.end(); ++it) {
        // A top-level value that is not a group keeps its bare key.
        if (it.value().typeId() != QMetaType::QVariantMap) {
            rows.append({ it.key(), valueText(it.value()) });
            continue;
        }
        // Only this level is flattened; a group inside a group becomes one row whose value
        // valueText writes out in braces. An empty group adds no row.
        const QVariantMap entries = it.value().toMap();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            rows.append({ it.key() + QStringLiteral(" · ") + entry.key(), valueText(entry.value()) });
    }
    // The comparison is case-sensitive: capitals come before small letters, and "{" follows both,
    // so "Depth" stands before "{Exif} · FNumber".
    std::sort(rows.begin(), rows.end(),
        [](const EXIFRow &a, const EXIFRow &b) { return a.key < b.key; });
    return rows;
}

} // namespace fq::exifFormat
