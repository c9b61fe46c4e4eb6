// Dates and parts of the day in a typed search: "oggi", "last week", "ottobre 2019", "2019–2021",
// "sera", "23 luglio 2019", "July 23, 2019", "23/07/2019". Every range runs from local midnight to
// local midnight, start included, end excluded; weeks begin on Monday.
#pragma once

#include "browser/SearchQuery.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>
#include <utility>

namespace fq {

// The moment and the zone a text is read in: the real ones, or fixed ones in tests.
struct SearchCalendar {
    QDateTime now;
    QTimeZone zone;
    // Whether a numeric date whose first two numbers could each be the month ("03/04/2019") names
    // the month first, as the user's short dates do ("M/d/yy"); else the day comes first.
    bool monthFirst = false;

    // Clock::wallNow() in the system's zone, the order of the user's short dates.
    static SearchCalendar current();
    QDate today() const;
};

using SearchDateRange = std::pair<QDateTime, QDateTime>;

struct RelativeDate {
    SearchDateRange range;
    QString label; // shown
};

std::optional<RelativeDate> relativeDateRange(
    const QString &token, const std::optional<QString> &next, int &consumed, const SearchCalendar &calendar);
std::optional<QDateTime> firstDayOfMonth(int year, int month, const SearchCalendar &calendar);
std::optional<SearchDateRange> monthRange(int month, int year, const SearchCalendar &calendar);
// The latest month of that number that has begun: this year's, or last year's when it is later
// than the current month.
int defaultYearForMonth(int month, const SearchCalendar &calendar);
// Four characters, 1826 to next year.
std::optional<int> parseYear(const QString &token, const SearchCalendar &calendar);
// "2019-2021", "2019–2021", "2019..2021", "2019/2021": the first and the last year.
std::optional<std::pair<int, int>> parseYearRange(const QString &token, const SearchCalendar &calendar);
std::optional<int> monthNumber(const QString &token);

// A date that names its day, read from the tokens starting at the first: numeric ("2019-07-23",
// "23/07/2019", "23.07.2019", four-digit years only), a day and a month name ("23 luglio 2019",
// "23rd of July 2019") or a month name and a day ("July 23, 2019", "luglio 23"), each after an
// optional weekday ("martedì", "Tuesday"). Without a year, the latest such day that is not
// after today. `consumed` is the number of tokens read. Nothing when the tokens do not start one
// or the day does not exist (31 June), and when the day is a rating's ("maggio 5 stelle").
struct DayDate {
    QDate date;
    int consumed = 0;
};
std::optional<DayDate> parseDayDate(const QStringList &tokens, qsizetype first, const SearchCalendar &calendar);
std::optional<SearchDateRange> dayRange(const QDate &date, const SearchCalendar &calendar);
std::optional<SearchQuery::HourSpan> timeOfDaySpan(const QString &token);

} // namespace fq
