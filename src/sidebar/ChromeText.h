// Small texts the browser chrome shows: byte counts in the file style ("1.5 MB") and short
// relative times ("5 min. ago"). Numbers carry no digit grouping.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace fq {

// Decimal units as file sizes are told to people: "Zero KB", "1 byte", "999 bytes", "12 KB",
// "1.5 MB", "2.46 GB" (kilobytes whole, megabytes to one decimal, larger units to two; trailing
// zeros dropped). A negative count reads as zero.
QString byteCountText(qint64 bytes);

// How long ago (or in how long) `date` is from `now`, in the short units style: "now" within a
// second, else "12 sec. ago", "5 min. ago", "3 hr. ago", "2 days ago", "1 wk. ago", "4 mo. ago",
// "2 yr. ago" and "in 5 min." for the future. Calendar-free: a month is 30 days, a year 365.
QString relativeTimeText(const QDateTime &date, const QDateTime &now);

// The decimal text of a count, never grouped ("1234").
inline QString countText(qint64 count)
{
    return QString::number(count);
}

} // namespace fq
