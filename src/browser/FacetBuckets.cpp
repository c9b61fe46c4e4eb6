// Facet facts and buckets; see FacetBuckets.h.
#include "browser/FacetBuckets.h"

#include "browser/FileTypes.h"
#include "platform/dispatch/Clock.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPOrientationService.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <mutex>

namespace fq {

namespace {

// The mutex guards both the ranges last built and the zone override, so a reader can't see one
// changed without the other. Reach it through rangeCache().
struct RangeCache {
    std::mutex mutex;
    std::optional<DateBucketRanges> ranges;
    std::optional<QTimeZone> zoneOverride;
};

RangeCache &rangeCache()
{
    static RangeCache cache;
    return cache;
}

// Half open: the start belongs to the range, the end doesn't. Midnight thus falls in the day it
// begins, and adjoining ranges share no instant.
bool within(const QDateTime &date, const QDateTime &start, const QDateTime &end)
{
    return start <= date && date < end;
}

// These names are both the labels and the keys: dateBuckets() emits them, dateMatches() compares
// them with the selection, and dateBucketPrecedes() ranks them.
const QString kToday = QStringLiteral("Today");
const QString kYesterday = QStringLiteral("Yesterday");
const QString kLast7Days = QStringLiteral("Last 7 Days");
const QString kThisMonth = QStringLiteral("This Month");
const QString kLastMonth = QStringLiteral("Last Month");
const QString kThisYear = QStringLiteral("This Year");
const QString kLastYear = QStringLiteral("Last Year");

} // namespace

const FilterFacts &FilterFacts::folder()
{
    // Built on the first call, once even with several threads, then shared by every folder.
    static const FilterFacts facts = [] {
        FilterFacts f;
        f.isFolder = true;
        f.fileTypeName = QStringLiteral("Folder");
        return f;
    }();
    return facts;
}

// Bounds come from calendar dates in the zone, not from adding 24 hours, so days lengthened or
// shortened by a clock change keep their true limits. For 15 March 2024: yesterday starts on 14
// March, this month runs from 1 March to 1 April, last month starts on 1 February, and last year
// on 1 January 2023.
DateBucketRanges DateBucketRanges::build(const QDateTime &reference, const QTimeZone &zone)
{
    DateBucketRanges r;
    r.timeZone = zone;
    const QDate day = reference.toTimeZone(zone).date();
    r.startOfToday = day.startOfDay(zone);
    r.endOfToday = day.addDays(1).startOfDay(zone);
    r.startOfYesterday = day.addDays(-1).startOfDay(zone);
    // Six days back, because today is one of the seven: on 15 March the range starts on 9 March.
    r.startOfLast7Days = day.addDays(-6).startOfDay(zone);
    const QDate month(day.year(), day.month(), 1);
    r.startOfThisMonth = month.startOfDay(zone);
    r.endOfThisMonth = month.addMonths(1).startOfDay(zone);
    // Stepping from the first of the month avoids day clamping, and January goes back to December
    // of the year before.
    r.startOfLastMonth = month.addMonths(-1).startOfDay(zone);
    const QDate year(day.year(), 1, 1);
    r.startOfThisYear = year.startOfDay(zone);
    r.endOfThisYear = year.addYears(1).startOfDay(zone);
    r.startOfLastYear = year.addYears(-1).startOfDay(zone);
    return r;
}

// Reuses the stored ranges while the zone is unchanged and the reference lies within their today;
// a passed midnight or a new system zone causes a rebuild. The lock is held over both check and
// rebuild, and callers get a copy.
DateBucketRanges DateBucketRanges::current(const QDateTime &reference)
{
    RangeCache &cache = rangeCache();
    const std::lock_guard lock(cache.mutex);
    const QTimeZone zone = cache.zoneOverride.value_or(QTimeZone::systemTimeZone());
    if (cache.ranges && cache.ranges->timeZone == zone
        && within(reference, cache.ranges->startOfToday, cache.ranges->endOfToday))
        return *cache.ranges;
    cache.ranges = build(reference, zone);
    return *cache.ranges;
}

DateBucketRanges DateBucketRanges::now()
{
    return current(Clock::wallNow());
}

QTimeZone DateBucketRanges::currentTimeZone()
{
    RangeCache &cache = rangeCache();
    const std::lock_guard lock(cache.mutex);
    // The same choice of zone as in current(). The mutex isn't recursive, so neither function may
    // be called with it held.
    return cache.zoneOverride.value_or(QTimeZone::systemTimeZone());
}

void DateBucketRanges::setTimeZoneForTesting(const std::optional<QTimeZone> &zone)
{
    RangeCache &cache = rangeCache();
    const std::lock_guard lock(cache.mutex);
    cache.zoneOverride = zone;
    cache.ranges.reset();
}

namespace facets {

const QStringList &fixedDateBuckets()
{
    // Allocated and never deleted, so the reference stays valid even while other statics are
    // destroyed at exit. The order matters: dateBucketPrecedes() uses the index as rank.
    static const QStringList &names = *new QStringList { kToday, kYesterday, kLast7Days, kThisMonth, kLastMonth,
        kThisYear, kLastYear };
    return names;
}

const QStringList &fileSizeBucketOrder()
{
    // fileSizeBucket() picks by index, so the order and number of names must match its thresholds.
    static const QStringList &names = *new QStringList { QStringLiteral("< 100 KB"),
        QStringLiteral("100 KB – 1 MB"), QStringLiteral("1 – 5 MB"),
        QStringLiteral("5 – 20 MB"), QStringLiteral("20 – 50 MB"), QStringLiteral("> 50 MB") };
    return names;
}

const QStringList &resolutionBucketOrder()
{
    static const QStringList &names = *new QStringList { QStringLiteral("< 1 MP"), QStringLiteral("1 – 4 MP"),
        QStringLiteral("4 – 12 MP"), QStringLiteral("12 – 24 MP"),
        QStringLiteral("24 – 50 MP"), QStringLiteral("> 50 MP") };
    return names;
}

// A date can carry several names. With today 15 March 2024, 14 March gives Yesterday, Last 7 Days,
// This Month and This Year; 20 February gives Last Month and This Year; a date in 2019 gives just
// "2019".
QStringList dateBuckets(const QDateTime &date, const DateBucketRanges &r)
{
    QStringList names;
    if (within(date, r.startOfToday, r.endOfToday))
        names.append(kToday);
    else if (within(date, r.startOfYesterday, r.startOfToday))
        names.append(kYesterday);
    // Tested apart from the day names, since it overlaps them. It ends with today, so a date of
    // tomorrow isn't included.
    if (within(date, r.startOfLast7Days, r.endOfToday))
        names.append(kLast7Days);
    if (within(date, r.startOfThisMonth, r.endOfThisMonth))
        names.append(kThisMonth);
    else if (within(date, r.startOfLastMonth, r.startOfThisMonth))
        names.append(kLastMonth);
    // One of these three branches always adds a name, so the list is never empty. The number also
    // serves years after the current one, and is read in the zone the bounds were built for.
    if (within(date, r.startOfThisYear, r.endOfThisYear))
        names.append(kThisYear);
    else if (within(date, r.startOfLastYear, r.startOfThisYear))
        names.append(kLastYear);
    else
        names.append(QString::number(date.toTimeZone(r.timeZone).date().year()));
    return names;
}

// One shared name is enough; an empty selection matches nothing.
bool dateMatches(const QDateTime &date, const QSet<QString> &selected, const DateBucketRanges &r)
{
    const QStringList names = dateBuckets(date, r);
    return std::any_of(names.cbegin(), names.cend(),
        [&selected](const QString &name) { return selected.contains(name); });
}

QString fileSizeBucket(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * 1024;
    const QStringList &names = fileSizeBucketOrder();
    // The tests rise and the first that holds wins, so each upper limit belongs to the next
    // bucket: exactly 5 MB (5,242,880 bytes) is "5 – 20 MB".
    if (bytes < 100 * kb)
        return names[0];
    if (bytes < mb)
        return names[1];
    if (bytes < 5 * mb)
        return names[2];
    if (bytes < 20 * mb)
        return names[3];
    if (bytes < 50 * mb)
        return names[4];
    return names[5];
}

QString resolutionBucket(qint64 pixels)
{
    const QStringList &names = resolutionBucketOrder();
    // Megapixels are decimal, unlike the sizes above: 6000 × 4000 is 24,000,000 pixels, not below
    // the limit, hence "24 – 50 MP".
    if (pixels < 1'000'000)
        return names[0];
    if (pixels < 4'000'000)
        return names[1];
    if (pixels < 12'000'000)
        return names[2];
    if (pixels < 24'000'000)
        return names[3];
    if (pixels < 50'000'000)
        return names[4];
    return names[5];
}

QString colorModeName(const std::optional<QString> &colorSpace)
{
    if (!colorSpace)
        return QStringLiteral("No Color Mode");
    // Case-sensitive substring tests, so "sRGB" counts as RGB; when a name fits several, the
    // earliest test decides.
    if (colorSpace->contains(u"RGB"))
        return QStringLiteral("RGB");
    if (colorSpace->contains(u"CMYK"))
        return QStringLiteral("CMYK");
    if (colorSpace->contains(u"Gray") || colorSpace->contains(u"Grey"))
        return QStringLiteral("Grayscale");
    if (colorSpace->contains(u"Lab"))
        return QStringLiteral("Lab");
    return QStringLiteral("No Color Mode");
}

// Fixed names come first with ranks 0 to 6, then whole numbers (100), then anything else (101). So
// "Last Year" precedes "2022", which precedes "2019"; other names follow alphabetically.
bool dateBucketPrecedes(const QString &a, const QString &b)
{
    const auto rank = [](const QString &name, qint64 &number) {
        const qsizetype fixed = fixedDateBuckets().indexOf(name);
        if (fixed >= 0)
            return int(fixed);
        // toLongLong() also accepts surrounding spaces, which this pattern refuses; a number too
        // large for it fails the conversion and ranks with the other text.
        static const QRegularExpression &wholeNumber = *new QRegularExpression(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        number = name.toLongLong(&ok);
        return ok && wholeNumber.match(name).hasMatch() ? 100 : 101;
    };
    qint64 na = 0;
    qint64 nb = 0;
    const int ra = rank(a, na);
    const int rb = rank(b, nb);
    if (ra != rb)
        return ra < rb;
    if (ra == 100)
        return na > nb;
    return a < b;
}

FilterFacts computeFacts(
    const BrowserItem &item, bool cachedMetadataOnly, ImageMetadataReader &reader)
{
    // Folders leave first, because imageFile() is wanted for images alone.
    if (item.isFolder())
        return FilterFacts::folder();
    const ImageFile &image = item.imageFile();
    FilterFacts facts;
    facts.fileTypeName = fileTypeNameOfPath(image.url);
    facts.fileSize = image.byteSize;
    if (image.xmpBox && image.xmpBox->value.basic) {
        const BasicXMPMetadata &basic = *image.xmpBox->value.basic;
        // A missing rating counts as 0, while an empty label is left unset like a missing one.
        facts.rating = int(basic.rating.value_or(0));
        if (basic.label && !basic.label->isEmpty())
            facts.label = basic.label;
    }
    // With cachedMetadataOnly the reader is asked only for what it already holds. Without metadata
    // the facts return with type, listed size, rating and label, and the rest keep their defaults.
    const std::optional<ImageEXIFMetadata> metadata = cachedMetadataOnly
        ? reader.cachedMetadata(image.url)
        : reader.metadata(image.url);
    if (!metadata)
        return facts;
    // Looked up once and given to both calls, so orientation and aspect ratio rest on the same
    // sidecar value.
    const std::optional<XMPOrientation> sidecar
        = XMPOrientationService::shared().sidecarOrientation(image.url);
    facts.orientation = metadata->orientationCategory(sidecar);
    facts.aspectRatio = metadata->aspectRatioLabel(sidecar);
    facts.colorMode = metadata->colorModelCategory();
    // "Untagged" means metadata was found but names no profile; with no metadata this line isn't
    // reached.
    facts.colorProfile = metadata->colorProfile.value_or(QStringLiteral("Untagged"));
    facts.dateCreated = metadata->dateCreated;
    facts.dateModified = metadata->dateModified;
    if (metadata->width > 0 && metadata->height > 0)
        facts.pixelCount = metadata->width * metadata->height;
    // The size from the listing takes precedence; the metadata fills it in only when the listing
    // had none.
    if (!facts.fileSize && metadata->fileSize > 0)
        facts.fileSize = metadata->fileSize;
    return facts;
}

} // namespace facets

} // namespace fq
