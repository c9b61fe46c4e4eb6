// Dates and parts of the day in a typed search: "oggi", "last week", "ottobre 2019", "2019–2021",
// "sera". Every range runs from local midnight to local midnight, start included, end excluded;
// weeks begin on Monday.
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

    // Clock::wallNow() in the system's zone.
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
std::optional<SearchQuery::HourSpan> timeOfDaySpan(const QString &token);

} // namespace fq
