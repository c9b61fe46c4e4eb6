// Dates and parts of the day in a typed search; see SearchDates.h.
#include "search/SearchDates.h"

#include "platform/dispatch/Clock.h"
#include "search/SearchWords.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QSet>

#include <algorithm>

namespace fq {

namespace {

enum class Unit { Day, Week, Month, Year };

// One row of the phrase tables in relativeDateRange(): which unit is meant and how many units it
// lies from the current one, 0 for this one and -1 for the last.
struct Phrase {
    Unit unit;
    int offset;
    // English source text, translated when a phrase is matched: the tables are static, so a
    // translation stored in them would keep the language of the first call.
    const char *label;
};

QDate startOfUnit(const QDate &date, Unit unit)
{
    switch (unit) {
    case Unit::Day: return date;
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Monday stays where it is and a
    // Sunday goes back six days.
    case Unit::Week: return date.addDays(1 - date.dayOfWeek()); // Monday
    case Unit::Month: return QDate(date.year(), date.month(), 1);
    case Unit::Year: break;
    }
    return QDate(date.year(), 1, 1);
}

// Gives the excluded end of a unit. `start` has to be the unit's first day: from the 1st,
// addMonths() lands on the next 1st, while from 31 January it would be held back to the end of
// February.
QDate nextUnit(const QDate &start, Unit unit)
{
    switch (unit) {
    case Unit::Day: return start.addDays(1);
    case Unit::Week: return start.addDays(7);
    case Unit::Month: return start.addMonths(1);
    case Unit::Year: break;
    }
    return start.addYears(1);
}

// QDate shortens a day the target month lacks: 31 March less one month is 28 or 29 February. That
// is still inside the month meant, so callers move first and take startOfUnit() afterwards.
QDate moved(const QDate &date, Unit unit, int offset)
{
    switch (unit) {
    case Unit::Day: return date.addDays(offset);
    case Unit::Week: return date.addDays(7 * offset);
    case Unit::Month: return date.addMonths(offset);
    case Unit::Year: break;
    }
    return date.addYears(offset);
}

// startOfDay() gives the first moment that exists on that day in the zone, which is later than
// 00:00 where a clock change skips midnight. An invalid date gives nothing, and the callers rely
// on that to turn away days that do not exist.
std::optional<QDateTime> midnight(const QDate &date, const SearchCalendar &calendar)
{
    if (!date.isValid())
        return std::nullopt;
    const QDateTime start = date.startOfDay(calendar.zone);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

// Both ends are worked out from calendar dates, not by adding hours, so a day of 23 or 25 hours at
// a clock change is still covered exactly. `start` must already be the unit's first day.
std::optional<SearchDateRange> unitRange(const QDate &start, Unit unit, const SearchCalendar &calendar)
{
    const auto from = midnight(start, calendar);
    const auto to = midnight(nextUnit(start, unit), calendar);
    if (!from || !to)
        return std::nullopt;
    return SearchDateRange { *from, *to };
}

// "23", "23rd", "1st", "1º": a day of a month.
std::optional<int> dayNumber(const QString &token)
{
    QString digits = token;
    for (const QString &suffix : { QStringLiteral("st"), QStringLiteral("nd"), QStringLiteral("rd"), QStringLiteral("th"),
             QStringLiteral("\u00BA"), QStringLiteral("\u00B0") }) {
        // At most one suffix comes off, and it is not matched to the number: "23th" reads as 23
        // just as "23rd" does.
        if (digits.endsWith(suffix)) {
            digits.chop(suffix.size());
            break;
        }
    }
    // all_of() is true for an empty string, so a bare "th" has to be caught by isEmpty(). Two
    // digits at most also keep a year from being taken for a day.
    if (digits.isEmpty() || digits.size() > 2
        || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int day = digits.toInt();
    // 31 is let through for every month; dayOf() finds out whether the month has that day.
    if (day < 1 || day > 31)
        return std::nullopt;
    return day;
}

// Compares with lower-case names only. The weekday is recognised but not checked against the date
// that follows it. "mar" is also a month in monthNumber(), and parseDayDate() decides between the
// two.
bool isWeekday(const QString &token)
{
    static const QSet<QString> names { QStringLiteral("monday"), QStringLiteral("mon"), QStringLiteral("tuesday"),
        QStringLiteral("tue"), QStringLiteral("tues"), QStringLiteral("wednesday"), QStringLiteral("wed"),
        QStringLiteral("thursday"), QStringLiteral("thu"), QStringLiteral("thur"), QStringLiteral("thurs"),
        QStringLiteral("friday"), QStringLiteral("fri"), QStringLiteral("saturday"), QStringLiteral("sat"),
        QStringLiteral("sunday"), QStringLiteral("sun"), QStringLiteral("lunedì"), QStringLiteral("lunedi"),
        QStringLiteral("lun"), QStringLiteral("martedì"), QStringLiteral("martedi"), QStringLiteral("mar"),
        QStringLiteral("mercoledì"), QStringLiteral("mercoledi"), QStringLiteral("mer"), QStringLiteral("giovedì"),
        QStringLiteral("giovedi"), QStringLiteral("gio"), QStringLiteral("venerdì"), QStringLiteral("venerdi"),
        QStringLiteral("ven"), QStringLiteral("sabato"), QStringLiteral("sab"), QStringLiteral("domenica"),
        QStringLiteral("dom") };
    return names.contains(token);
}

// One or two ASCII digits.
std::optional<int> smallNumber(const QString &text)
{
    // Zero passes here, unlike in dayNumber(); numericDate() drops it when QDate finds the month
    // or day invalid.
    if (text.isEmpty() || text.size() > 2
        || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    return text.toInt();
}

// "2019-07-23", "23/07/2019", "07/23/2019", "23.07.2019".
std::optional<QDate> numericDate(const QString &token, const SearchCalendar &calendar)
{
    // The first separator that cuts the token into three pieces settles it: if those pieces are no
    // date, the result is nothing and the other separators are not tried.
    for (const QChar separator : { u'-', u'/', u'.' }) {
        const QStringList pieces = token.split(separator);
        if (pieces.size() != 3)
            continue;
        // A first piece of four characters can only be the year, so month and day follow in that
        // order whatever calendar.monthFirst says.
        if (pieces[0].size() == 4) {
            const auto year = parseYear(pieces[0], calendar);
            const auto month = smallNumber(pieces[1]);
            const auto day = smallNumber(pieces[2]);
            if (year && month && day && QDate(*year, *month, *day).isValid())
                return QDate(*year, *month, *day);
            return std::nullopt;
        }
        // A year of two digits is refused, so "23/07/19" gives nothing.
        const auto year = pieces[2].size() == 4 ? parseYear(pieces[2], calendar) : std::nullopt;
        const auto a = smallNumber(pieces[0]);
        const auto b = smallNumber(pieces[1]);
        if (!year || !a || !b)
            return std::nullopt;
        // Only the order of the user's short dates tells 03/04 apart; a number past 12 is the day.
        const bool monthFirst = *b > 12 || (*a <= 12 && calendar.monthFirst);
        // "07/23/2019" has b = 23, so the month is first: 23 July. "23/07/2019" has b = 7 and a =
        // 23, so the day is first: 23 July again. "03/04/2019" follows the calendar: 4 March or 3
        // April. "13/13/2019" ends up with month 13 and is dropped as invalid.
        const QDate date(*year, monthFirst ? *a : *b, monthFirst ? *b : *a);
        if (date.isValid())
            return date;
        return std::nullopt;
    }
    return std::nullopt;
}

// The day in the given year; without one, the latest such day that is not after today.
std::optional<QDate> dayOf(int month, int day, std::optional<int> year, const SearchCalendar &calendar)
{
    // A year that was typed is taken as it is, so this date may lie after today; only a day that
    // does not exist is refused.
    if (year) {
        const QDate date(*year, month, day);
        return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    }
    const QDate today = calendar.today();
    // 29 February waits up to eight years for its year.
    for (int back = 0; back <= 8; ++back) {
        // With today at 10 March 2025, 23 July is first tried in 2025, which is still to come,
        // then in 2024, which is returned. Leap years lie eight years apart around a century year
        // that is not one, such as 2100.
        const QDate date(today.year() - back, month, day);
        if (date.isValid() && date <= today)
            return date;
    }
    return std::nullopt;
}

// The day date that starts at `first` itself, without a weekday before it.
std::optional<DayDate> dayDateAt(const QStringList &tokens, qsizetype first, const SearchCalendar &calendar)
{
    // Looks ahead relative to `first` and gives nothing past the last token, so the steps below
    // need no bounds checks of their own.
    const auto token = [&](qsizetype offset) -> std::optional<QString> {
        if (first + offset < tokens.size())
            return tokens[first + offset];
        return std::nullopt;
    };
    const std::optional<QString> head = token(0);
    if (!head)
        return std::nullopt;
    if (const auto date = numericDate(*head, calendar))
        return DayDate { *date, 1 };
    const auto yearAt = [&](qsizetype offset) { return token(offset) ? parseYear(*token(offset), calendar) : std::nullopt; };
    // A day, then the month: "23 luglio 2019", "23rd of July".
    if (const auto day = dayNumber(*head)) {
        // `at` is the offset of the month. For "23rd of july 2019" it goes from 1 to 2 over "of",
        // the year is read at 3, and 2 + 1 + 1 = 4 tokens are consumed; "23 luglio" stops at 1 and
        // consumes 2.
        qsizetype at = 1;
        if (token(at) && (*token(at) == u"of" || *token(at) == u"di"))
            ++at;
        if (const auto month = token(at) ? monthNumber(*token(at)) : std::nullopt) {
            const std::optional<int> year = yearAt(at + 1);
            if (const auto date = dayOf(*month, *day, year, calendar))
                return DayDate { *date, int(at + 1 + (year ? 1 : 0)) };
        }
        // A token that reads as a day is no month name, so the month-first form below cannot match
        // either.
        return std::nullopt;
    }
    // The month, then the day: "July 23, 2019"; not the number of a rating ("maggio 5 stelle").
    const auto month = monthNumber(*head);
    const auto day = token(1) ? dayNumber(*token(1)) : std::nullopt;
    if (!month || !day)
        return std::nullopt;
    // parseRating() needs somewhere to put its word count, but only whether it finds a rating
    // matters here.
    int ratingWords = 1;
    if (parseRating(*token(1), token(2), ratingWords))
        return std::nullopt;
    // Without a year at offset 2 the date takes two tokens, and whatever stands there is left for
    // the caller.
    const std::optional<int> year = yearAt(2);
    if (const auto date = dayOf(*month, *day, year, calendar))
        return DayDate { *date, year ? 3 : 2 };
    return std::nullopt;
}

} // namespace

SearchCalendar SearchCalendar::current()
{
    // Only the order of the two letters counts: "M/d/yy" has M at 0 and d at 2, so the month is
    // first; "dd/MM/yyyy" has d at 0 and M at 3, so it is not. If either letter is missing, the
    // day is first.
    const QString shortDates = QLocale().dateFormat(QLocale::ShortFormat);
    const qsizetype month = shortDates.indexOf(u'M');
    const qsizetype day = shortDates.indexOf(u'd');
    return { Clock::wallNow(), QTimeZone::systemTimeZone(), month >= 0 && day >= 0 && month < day };
}

std::optional<DayDate> parseDayDate(const QStringList &tokens, qsizetype first, const SearchCalendar &calendar)
{
    // "mar 23 luglio" is Tuesday the 23rd of July, "mar 23 2019" the 23rd of March.
    if (first < tokens.size() && isWeekday(tokens[first])) {
        // For "mar 23 luglio" the tokens after "mar" give 23 July with 2 consumed, and the weekday
        // makes it 3. For "mar 23 2019" they give nothing, since "2019" is no month, so the call
        // at the end reads again from "mar" as March.
        if (std::optional<DayDate> date = dayDateAt(tokens, first + 1, calendar)) {
            ++date->consumed;
            return date;
        }
    }
    return dayDateAt(tokens, first, calendar);
}

std::optional<SearchDateRange> dayRange(const QDate &date, const SearchCalendar &calendar)
{
    return unitRange(date, Unit::Day, calendar);
}

QDate SearchCalendar::today() const
{
    // The zone has to be applied before the date is taken: 23:30 UTC is already the next day in
    // Rome.
    return now.toTimeZone(zone).date();
}

// Tries the single words first, then `token` and `next` joined by one space. `consumed` is written
// only on success, so after a failure the caller's value is unchanged.
std::optional<RelativeDate> relativeDateRange(
    const QString &token, const std::optional<QString> &next, int &consumed, const SearchCalendar &calendar)
{
    static const QHash<QString, Phrase> single {
        { QStringLiteral("oggi"), { Unit::Day, 0, "today" } },
        { QStringLiteral("today"), { Unit::Day, 0, "today" } },
        { QStringLiteral("ieri"), { Unit::Day, -1, "yesterday" } },
        { QStringLiteral("yesterday"), { Unit::Day, -1, "yesterday" } },
        { QStringLiteral("quest'anno"), { Unit::Year, 0, "this year" } },
        { QStringLiteral("questanno"), { Unit::Year, 0, "this year" } },
    };
    static const QHash<QString, Phrase> pairs {
        { QStringLiteral("questa settimana"), { Unit::Week, 0, "this week" } },
        { QStringLiteral("this week"), { Unit::Week, 0, "this week" } },
        { QStringLiteral("settimana scorsa"), { Unit::Week, -1, "last week" } },
        { QStringLiteral("last week"), { Unit::Week, -1, "last week" } },
        { QStringLiteral("scorsa settimana"), { Unit::Week, -1, "last week" } },
        { QStringLiteral("questo mese"), { Unit::Month, 0, "this month" } },
        { QStringLiteral("this month"), { Unit::Month, 0, "this month" } },
        { QStringLiteral("mese scorso"), { Unit::Month, -1, "last month" } },
        { QStringLiteral("last month"), { Unit::Month, -1, "last month" } },
        { QStringLiteral("scorso mese"), { Unit::Month, -1, "last month" } },
        { QStringLiteral("questo anno"), { Unit::Year, 0, "this year" } },
        { QStringLiteral("this year"), { Unit::Year, 0, "this year" } },
        { QStringLiteral("anno scorso"), { Unit::Year, -1, "last year" } },
        { QStringLiteral("last year"), { Unit::Year, -1, "last year" } },
        { QStringLiteral("scorso anno"), { Unit::Year, -1, "last year" } },
    };
    std::optional<Phrase> phrase;
    int taken = 1;
    if (const auto it = single.constFind(token); it != single.cend()) {
        phrase = *it;
    } else if (next) {
        if (const auto pair = pairs.constFind(token + u' ' + *next); pair != pairs.cend()) {
            phrase = *pair;
            taken = 2;
        }
    }
    if (!phrase)
        return std::nullopt;
    // "last month" on 31 March 2025 moves to 28 February, snaps to the 1st and runs to 1 March.
    // "last week" on Wednesday 12 March moves to the 5th, snaps to Monday the 3rd and runs to
    // Monday the 10th.
    const QDate day = moved(calendar.today(), phrase->unit, phrase->offset);
    const auto range = unitRange(startOfUnit(day, phrase->unit), phrase->unit, calendar);
    if (!range)
        return std::nullopt;
    consumed = taken;
    return RelativeDate { *range, QCoreApplication::translate("SearchQuery", phrase->label) };
}

// Takes the year before the month, while monthRange() takes the month first; both are plain ints,
// so the compiler does not notice a swap. A month outside 1 to 12 gives nothing.
std::optional<QDateTime> firstDayOfMonth(int year, int month, const SearchCalendar &calendar)
{
    return midnight(QDate(year, month, 1), calendar);
}

std::optional<SearchDateRange> monthRange(int month, int year, const SearchCalendar &calendar)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return std::nullopt;
    // December needs no special case: addMonths() carries the end over to 1 January of the next
    // year.
    return unitRange(first, Unit::Month, calendar);
}

int defaultYearForMonth(int month, const SearchCalendar &calendar)
{
    const QDate today = calendar.today();
    // The current month counts as begun: in March 2025, month 3 gives 2025 and month 4 gives 2024.
    return month <= today.month() ? today.year() : today.year() - 1;
}

std::optional<int> parseYear(const QString &token, const SearchCalendar &calendar)
{
    if (token.size() != 4)
        return std::nullopt;
    const std::optional<qint64> year = readInteger(token);
    // The upper bound moves with the calendar's own today: in 2025, "2026" is a year and "2027" is
    // not. A fixed calendar therefore gives fixed results.
    if (!year || *year < 1826 || *year > calendar.today().year() + 1)
        return std::nullopt;
    return int(*year);
}

std::optional<std::pair<int, int>> parseYearRange(const QString &token, const SearchCalendar &calendar)
{
    // Unlike in numericDate(), two pieces that are not both years do not end the search; the next
    // separator is tried. A full date such as "2019-07-23" has three pieces at "-" and is passed
    // over.
    for (const QString &separator :
        { QStringLiteral("-"), QStringLiteral("\u2013"), QStringLiteral(".."), QStringLiteral("/") }) {
        const QStringList pieces = token.split(separator);
        if (pieces.size() != 2)
            continue;
        const auto first = parseYear(pieces[0], calendar);
        const auto last = parseYear(pieces[1], calendar);
        // Equal years are a valid range of one year; a backward one such as "2021-2019" gives
        // nothing.
        if (first && last && *last >= *first)
            return std::pair { *first, *last };
    }
    return std::nullopt;
}

std::optional<int> monthNumber(const QString &token)
{
    // Built once, at the first call, from one row per month in calendar order, so a row's index
    // plus one is the month's number. A name must stand in one row only, or the later month would
    // replace the earlier.
    static const QHash<QString, int> months = [] {
        const QList<QStringList> names {
            { "gennaio", "january", "jan", "gen" },
            { "febbraio", "february", "feb" },
            { "marzo", "march", "mar" },
            { "aprile", "april", "apr" },
            { "maggio", "may", "mag" },
            { "giugno", "june", "jun", "giu" },
            { "luglio", "july", "jul", "lug" },
            { "agosto", "august", "aug", "ago" },
            { "settembre", "september", "sep", "sept", "set" },
            { "ottobre", "october", "oct", "ott" },
            { "novembre", "november", "nov" },
            { "dicembre", "december", "dec", "dic" },
        };
        QHash<QString, int> table;
        for (int month = 1; month <= 12; ++month) {
            for (const QString &name : names[month - 1])
                table.insert(name, month);
        }
        return table;
    }();
    if (const auto it = months.constFind(token); it != months.cend())
        return *it;
    return std::nullopt;
}

// Hours of the day as first and last. Night is the one span whose first hour is greater than its
// last, because it runs over midnight, so it cannot be tested as a plain from-to range.
std::optional<SearchQuery::HourSpan> timeOfDaySpan(const QString &token)
{
    static const QHash<QString, SearchQuery::HourSpan> spans {
        { QStringLiteral("mattina"), { 5, 11 } },
        { QStringLiteral("mattino"), { 5, 11 } },
        { QStringLiteral("morning"), { 5, 11 } },
        { QStringLiteral("pomeriggio"), { 12, 17 } },
        { QStringLiteral("afternoon"), { 12, 17 } },
        { QStringLiteral("sera"), { 18, 22 } },
        { QStringLiteral("evening"), { 18, 22 } },
        { QStringLiteral("notte"), { 22, 4 } },
        { QStringLiteral("night"), { 22, 4 } },
    };
    if (const auto it = spans.constFind(token); it != spans.cend())
        return *it;
    return std::nullopt;
}

} // namespace fq
