// The ISO 8601 internet date-time form the record kit reads and writes ("2024-05-01T10:20:30.123Z",
// or with an offset "+01:00"). Dates are whole milliseconds: more fractional digits round to the
// nearest millisecond, halves away from zero, as an edit-history version's identity key rounds.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QStringView>
#include <QtCore/QTimeZone>

#include <optional>

namespace fq::isodate {

enum class Fraction { Required, Forbidden };

// The date, or nothing when the text is not exactly of that form.
std::optional<QDateTime> parseInternetDateTime(QStringView text, Fraction fraction);
// The zone-less forms "yyyy-MM-ddTHH:mm:ss.SSS", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm" and
// "yyyy-MM-dd", read in the given zone.
std::optional<QDateTime> parseLocalDateTime(QStringView text, const QTimeZone &zone);
// UTC with three fractional digits and "Z".
QString formatWithMilliseconds(const QDateTime &date);

} // namespace fq::isodate
