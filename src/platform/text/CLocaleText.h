// Number text for files, packets and logs, always in the C locale: Qt adopts the user's locale on
// Linux, and a sidecar must never read "0,50".
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq::text {

// Fixed number of decimals, "." as separator, no grouping: formatFixed(0.5, 2) == "0.50".
QString formatFixed(double value, int decimals);

// At most `maxDecimals` decimals, trailing zeros and a trailing "." dropped, "-0" written "0":
// formatTrimmed(0.5, 2) == "0.5", formatTrimmed(2.0, 2) == "2", formatTrimmed(0.125, 2) == "0.12".
QString formatTrimmed(double value, int maxDecimals);

// The shortest text that reads back as the same double ("0.1", "25", "1e-07").
QString formatShortest(double value);

QString formatInteger(qint64 value);

// Strict parsing: optional sign, digits, nothing else (no spaces, no grouping, no trailing text).
std::optional<qint64> parseInteger(QStringView text);

// Strict parsing of a finite C-locale real ("1", "-0.25", "+3.", ".5", "1e3"); rejects "1,5",
// surrounding spaces, "nan" and "inf".
std::optional<double> parseReal(QStringView text);

} // namespace fq::text
