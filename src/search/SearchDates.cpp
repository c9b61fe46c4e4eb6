// Dates and parts of the day in a typed search; see SearchDates.h.
#include "search/SearchDates.h"

#include "platform/dispatch/Clock.h"
#include "search/SearchWords.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>

namespace fq {

namespace {

enum class Unit { Day, Week, Month, Year };

struct Phrase {
    Unit unit;
    int offset;
    const char *label;
};

QDate startOfUnit(const QDate &date, Unit unit)
{
    switch (unit) {
    case Unit::Day: return date;
    case Unit::Week: return date.addDays(1 - date.dayOfWeek()); // Monday
    case Unit::Month: return QDate(date.year(), date.month(), 1);
    case Unit::Year: break;
    }
    return QDate(date.year(), 1, 1);
}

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

std::optional<QDateTime> midnight(const QDate &date, const SearchCalendar &calendar)
{
    if (!date.isValid())
        return std::nullopt;
    const QDateTime start = date.startOfDay(calendar.zone);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

std::optional<SearchDateRange> unitRange(const QDate &start, Unit unit, const SearchCalendar &calendar)
{
    const auto from = midnight(start, calendar);
    const auto to = midnight(nextUnit(start, unit), calendar);
    if (!from || !to)
        return std::nullopt;
    return SearchDateRange { *from, *to };
}

} // namespace

SearchCalendar SearchCalendar::current()
{
    return { Clock::wallNow(), QTimeZone::systemTimeZone() };
}

QDate SearchCalendar::today() const
{
    return now.toTimeZone(zone).date();
}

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
    const QDate day = moved(calendar.today(), phrase->unit, phrase->offset);
    const auto range = unitRange(startOfUnit(day, phrase->unit), phrase->unit, calendar);
    if (!range)
        return std::nullopt;
    consumed = taken;
    return RelativeDate { *range, QCoreApplication::translate("SearchQuery", phrase->label) };
}

std::optional<QDateTime> firstDayOfMonth(int year, int month, const SearchCalendar &calendar)
{
    return midnight(QDate(year, month, 1), calendar);
}

std::optional<SearchDateRange> monthRange(int month, int year, const SearchCalendar &calendar)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return std::nullopt;
    return unitRange(first, Unit::Month, calendar);
}

int defaultYearForMonth(int month, const SearchCalendar &calendar)
{
    const QDate today = calendar.today();
    return month <= today.month() ? today.year() : today.year() - 1;
}

std::optional<int> parseYear(const QString &token, const SearchCalendar &calendar)
{
    if (token.size() != 4)
        return std::nullopt;
    const std::optional<qint64> year = readInteger(token);
    if (!year || *year < 1826 || *year > calendar.today().year() + 1)
        return std::nullopt;
    return int(*year);
}

std::optional<std::pair<int, int>> parseYearRange(const QString &token, const SearchCalendar &calendar)
{
    for (const QString &separator :
        { QStringLiteral("-"), QStringLiteral("\u2013"), QStringLiteral(".."), QStringLiteral("/") }) {
        const QStringList pieces = token.split(separator);
        if (pieces.size() != 2)
            continue;
        const auto first = parseYear(pieces[0], calendar);
        const auto last = parseYear(pieces[1], calendar);
        if (first && last && *last >= *first)
            return std::pair { *first, *last };
    }
    return std::nullopt;
}

std::optional<int> monthNumber(const QString &token)
{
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
