// The order people expect of names in lists ("Finder order"): case ignored, and runs of digits
// compared by their value, so "photo 2" comes before "photo 10" whatever the locale's collation
// offers.
#pragma once

#include <QtCore/QString>

namespace fq {

// Negative, zero or positive as a sorts before, with or after b.
int sidebarNameCompare(const QString &a, const QString &b);
inline bool finderLess(const QString &a, const QString &b)
{
    return sidebarNameCompare(a, b) < 0;
}

} // namespace fq
