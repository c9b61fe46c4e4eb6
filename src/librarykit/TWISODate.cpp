// ISO 8601 internet date-times; see TWISODate.h.
#include "librarykit/TWISODate.h"

#include <QtCore/QDate>
#include <QtCore/QTime>

namespace fq::isodate {

namespace {

// A fixed run of decimal digits at the position, or nothing.
std::optional<int> digits(QStringView text, qsizetype position, qsizetype count)
{
    // The length test comes before any indexing, so a text that ends too early gives nothing and
    // callers need not check its size first.
    if (position + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = position; i < position + count; ++i) {
        // Only ASCII digits pass, so a sign, a space or a digit of another script makes the whole
        // field fail.
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype position, char16_t expected)
{
    // A position past the end is simply no match, which lets the parsers probe for optional parts
    // without testing the length.
    return position < text.size() && text[position] == expected;
}

// Compares the digits of a fraction with one half: -1 below, 0 equal, 1 above.
int comparedWithHalf(QStringView fractionDigits)
{
    if (fractionDigits.isEmpty())
        return -1;
    // Any first digit but 5 settles the answer. After a 5, one later nonzero digit tips it above
    // half: "500" is equal, "5001" is above.
    if (fractionDigits[0] != u'5')
        return fractionDigits[0] > u'5' ? 1 : -1;
    for (qsizetype i = 1; i < fractionDigits.size(); ++i) {
        if (fractionDigits[i] != u'0')
            return 1;
    }
    return 0;
}

} // namespace

std::optional<QDateTime> parseInternetDateTime(QStringView text, Fraction fraction)
{
    // Every field sits at a fixed offset, so single-digit months or hours without a leading zero
    // are refused. The seconds end at position 19, where the fraction or the zone begins.
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, u'-') || !charAt(text, 7, u'-')
        || !charAt(text, 10, u'T') || !charAt(text, 13, u':') || !charAt(text, 16, u':'))
        return std::nullopt;
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    // The digits alone would allow 30 February, hour 24 or second 60; the validity tests turn
    // these away.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    qsizetype position = 19;
    QStringView fractionDigits;
    if (charAt(text, position, u'.')) {
        qsizetype end = position + 1;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
            ++end;
        fractionDigits = text.mid(position + 1, end - position - 1);
        if (fractionDigits.isEmpty())
            return std::nullopt;
        position = end;
    }
    // True for both mismatches: a fraction required but absent, or forbidden but present.
    if ((fraction == Fraction::Required) == fractionDigits.isEmpty())
        return std::nullopt;

    qint64 offsetSeconds = 0;
    if (charAt(text, position, u'Z')) {
        ++position;
    } else if (charAt(text, position, u'+') || charAt(text, position, u'-')) {
        const auto offsetHours = digits(text, position + 1, 2);
        const auto offsetMinutes = digits(text, position + 4, 2);
        if (!offsetHours || !offsetMinutes || !charAt(text, position + 3, u':') || *offsetHours > 23
            || *offsetMinutes > 59)
            return std::nullopt;
        // "+01:00" gives 3600 and "-05:30" gives -19800. The sign applies to hours and minutes
        // together.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (text[position] == u'-' ? -1 : 1);
        position += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the text invalid, so the parser never accepts just a
    // matching beginning.
    if (position != text.size())
        return std::nullopt;

    // The fields are first read as if they were UTC, then the offset is taken away: 10:20:30+01:00
    // becomes 09:20:30 UTC.
    qint64 milliseconds = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - offsetSeconds * 1000;
    // Padding on the right gives the digits their place value: "5" becomes 500 ms, and no fraction
    // becomes 0. Digits past the third are left for the rounding.
    const QString padded = fractionDigits.left(3).toString().leftJustified(3, u'0');
    milliseconds += padded.toInt();
    // Rounded to the nearest millisecond, halves away from zero (so down below 1970).
    const int half = comparedWithHalf(fractionDigits.mid(3));
    // The fraction was added forward in time, so before 1970 the sum already lies on the far side
    // from zero and an exact half stays put. For 23:59:59.9985 on 31 December 1969 the sum is
    // -1000 + 998 = -2, and the true -1.5 rounds to -2.
    if (half > 0 || (half == 0 && milliseconds >= 0))
        ++milliseconds;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

std::optional<QDateTime> parseLocalDateTime(QStringView text, const QTimeZone &zone)
{
    // A date, then optionally "T" with hours and minutes, seconds, and milliseconds.
    const auto number = [&](qsizetype position, qsizetype count) { return digits(text, position, count); };
    const auto at = [&](qsizetype position, char16_t c) { return charAt(text, position, c); };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (!year || !month || !day || !at(4, u'-') || !at(7, u'-'))
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    // A date alone means midnight in the given zone.
    if (text.size() == 10)
        return QDateTime(date, QTime(0, 0), zone);

    const auto hour = number(11, 2), minute = number(14, 2);
    if (!at(10, u'T') || !hour || !minute || !at(13, u':'))
        return std::nullopt;
    // Parts the text leaves out stay zero. The length tells which are present: 16 characters end
    // at the minutes, 19 at the seconds and 23 at the milliseconds.
    int second = 0, millisecond = 0;
    if (text.size() > 16) {
        const auto seconds = number(17, 2);
        if (!at(16, u':') || !seconds)
            return std::nullopt;
        second = *seconds;
        if (text.size() > 19) {
            const auto milliseconds = number(20, 3);
            // The fraction must be exactly three digits; unlike in parseInternetDateTime, longer
            // ones are refused, not rounded.
            if (!at(19, u'.') || !milliseconds || text.size() != 23)
                return std::nullopt;
            millisecond = *milliseconds;
        } else if (text.size() != 19) {
            return std::nullopt;
        }
    } else if (text.size() != 16) {
        return std::nullopt;
    }
    const QTime time(*hour, *minute, second, millisecond);
    if (!time.isValid())
        return std::nullopt;
    return QDateTime(date, time, zone);
}

QString formatWithMilliseconds(const QDateTime &date)
{
    // Converting first is what makes the fixed "Z" true: 11:20:30.123+01:00 is written as
    // 10:20:30.123Z.
    const QDateTime utc = date.toUTC();
    return utc.date().toString(u"yyyy-MM-dd") + u'T' + utc.time().toString(u"HH:mm:ss.zzz") + u'Z';
}

} // namespace fq::isodate
