// The values the facet filter describes an entry by (FilterFacts), the calendar boundaries of the
// date facets, and the bucket names of dates, file sizes and resolutions. The recount and the
// filter pass use the same names, so a selected row admits exactly what it counted.
#pragma once

#include "browser/ImageFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <optional>

namespace fq {

class ImageMetadataReader;

struct FilterFacts {
    bool isFolder = false;
    QString fileTypeName;
    std::optional<QDateTime> dateCreated;
    std::optional<QDateTime> dateModified;
    std::optional<QString> orientation;
    std::optional<QString> aspectRatio;
    std::optional<QString> colorMode;
    std::optional<QString> colorProfile;
    std::optional<int> rating;
    std::optional<QString> label; // never empty
    std::optional<qint64> fileSize;
    std::optional<qint64> pixelCount;

    // The one facts value of every folder entry.
    static const FilterFacts &folder();
};

// The day, month and year boundaries around a reference time, in one time zone. Every interval is
// half-open.
struct DateBucketRanges {
    QDateTime startOfToday, endOfToday;
    QDateTime startOfYesterday;
    QDateTime startOfLast7Days;
    QDateTime startOfThisMonth, endOfThisMonth;
    QDateTime startOfLastMonth;
    QDateTime startOfThisYear, endOfThisYear;
    QDateTime startOfLastYear;
    QTimeZone timeZone;

    static DateBucketRanges build(const QDateTime &reference, const QTimeZone &zone);
    // The ranges for the reference time in the current zone, cached process-wide until the day or
    // the zone changes. Any thread.
    static DateBucketRanges current(const QDateTime &reference);
    // current() for Clock::wallNow().
    static DateBucketRanges now();

    // The zone current() uses: the system's, unless a test set one.
    static QTimeZone currentTimeZone();
    static void setTimeZoneForTesting(const std::optional<QTimeZone> &zone);
};

namespace facets {

// "Today", "Yesterday", "Last 7 Days", "This Month", "Last Month", "This Year", "Last Year".
const QStringList &fixedDateBuckets();
// The six file-size and resolution bucket names, in display order.
const QStringList &fileSizeBucketOrder();
const QStringList &resolutionBucketOrder();

// The bucket names a date belongs to: a day-level name or none, "Last 7 Days" or none, a
// month-level name or none, and exactly one year-level name (a year number outside the last two).
QStringList dateBuckets(const QDateTime &date, const DateBucketRanges &ranges);
bool dateMatches(const QDateTime &date, const QSet<QString> &selected, const DateBucketRanges &ranges);
QString fileSizeBucket(qint64 bytes);
QString resolutionBucket(qint64 pixels);
// "RGB", "CMYK", "Grayscale", "Lab" or "No Color Mode" for a colour-model text.
QString colorModeName(const std::optional<QString> &colorSpace);
// True when the row of date bucket a comes before that of b: fixed names in their order, then
// year numbers newest first, then anything else by text.
bool dateBucketPrecedes(const QString &a, const QString &b);

// The facts of one entry. With cachedMetadataOnly the reader's cache is consulted but no image
// file is opened. Any thread.
FilterFacts computeFacts(
    const BrowserItem &item, bool cachedMetadataOnly, ImageMetadataReader &reader);

} // namespace facets

} // namespace fq
