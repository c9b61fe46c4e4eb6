// Chrome texts; see ChromeText.h.
#include "sidebar/ChromeText.h"

#include <cmath>

namespace fq {

namespace {

// The number with at most `decimals` fraction digits, trailing zeros dropped, in the C locale's
// digits (the units are English words, and a grouped or comma number would not match them).
QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString byteCountText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    struct Unit {
        const char *name;
        double size;
        int decimals;
    };
    static constexpr Unit units[] = {
        {"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
    const double value = double(bytes);
    for (qsizetype i = 0; i < qsizetype(std::size(units)); ++i) {
        const Unit &unit = units[i];
        const double scaled = value / unit.size;
        const double rounded =
            std::round(scaled * std::pow(10.0, unit.decimals)) / std::pow(10.0, unit.decimals);
        // 999,999 bytes round to "1000 KB": tell it in the next unit instead.
        if (rounded < 1000.0 || i + 1 == qsizetype(std::size(units)))
            return trimmedNumber(rounded, unit.decimals) + QLatin1Char(' ')
                + QLatin1String(unit.name);
    }
    return QString();
}

QString relativeTimeText(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    const bool future = seconds < 0;
    const qint64 span = std::llabs(seconds);
    if (span < 1)
        return QStringLiteral("now");
    struct Unit {
        qint64 seconds;
        const char *one;
        const char *many;
    };
    static constexpr Unit units[] = {
        {365 * 86400, "yr.", "yr."},
        {30 * 86400, "mo.", "mo."},
        {7 * 86400, "wk.", "wk."},
        {86400, "day", "days"},
        {3600, "hr.", "hr."},
        {60, "min.", "min."},
        {1, "sec.", "sec."},
    };
    for (const Unit &unit : units) {
        if (span < unit.seconds)
            continue;
        const qint64 count = span / unit.seconds;
        const QString amount = QStringLiteral("%1 %2").arg(count).arg(
            QLatin1String(count == 1 ? unit.one : unit.many));
        return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

} // namespace fq
