// Date buckets at calendar boundaries, size and resolution buckets, and the order of date rows.
#include "browser/FacetBuckets.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Fixes the time zone and passes "now" in explicitly, so that no result depends on the machine's
// clock or zone. The zone override is static and outlives a test, which is why TearDown clears it.
class FacetBucketsTest : public ::testing::Test
{
protected:
    void SetUp() override { DateBucketRanges::setTimeZoneForTesting(m_zone); }
    void TearDown() override { DateBucketRanges::setTimeZoneForTesting(std::nullopt); }

    QDateTime at(int y, int mo, int d, int h = 0, int mi = 0) const
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), m_zone);
    }
    QStringList buckets(const QDateTime &date, const QDateTime &now) const
    {
        return facets::dateBuckets(date, DateBucketRanges::current(now));
    }

    // Far from UTC, so that a zone error shows as a wrong day.
    const QTimeZone m_zone { QByteArray("Pacific/Auckland") };
};

TEST_F(FacetBucketsTest, DatesAtDayMonthAndYearBoundaries)
{
    const QDateTime midMonth = at(2026, 6, 15, 13);
    const QDateTime startOfToday = at(2026, 6, 15);
    // Midnight already belongs to today; one millisecond earlier is yesterday. A date gets every
    // bucket it falls in, from the narrowest to the widest.
    EXPECT_EQ(buckets(startOfToday, midMonth),
        QStringList({ "Today", "Last 7 Days", "This Month", "This Year" }));
    EXPECT_EQ(buckets(startOfToday.addMSecs(-1), midMonth),
        QStringList({ "Yesterday", "Last 7 Days", "This Month", "This Year" }));
    // The seven days include today: 15 June and the six days before it, so they begin on 9 June at
    // 00:00 and 8 June 23:59 is just outside.
    EXPECT_EQ(buckets(at(2026, 6, 9), midMonth), QStringList({ "Last 7 Days", "This Month", "This Year" }));
    EXPECT_EQ(buckets(at(2026, 6, 8, 23, 59), midMonth), QStringList({ "This Month", "This Year" }));
    // A future date of this month; of a later year only the year.
    EXPECT_EQ(buckets(at(2026, 6, 20), midMonth), QStringList({ "This Month", "This Year" }));
    EXPECT_EQ(buckets(at(2031, 2, 1), midMonth), QStringList({ "2031" }));
    // Only the year directly before the current one is called "Last Year"; older ones go by their
    // number.
    EXPECT_EQ(buckets(at(2021, 6, 15), midMonth), QStringList({ "2021" }));
    EXPECT_EQ(buckets(at(2025, 3, 1), midMonth), QStringList({ "Last Year" }));

    // On 1 January, 31 December is yesterday, last month and last year.
    const QDateTime newYear = at(2027, 1, 1, 9);
    // The last seven days reach back to 26 December, across the month and the year boundary alike.
    EXPECT_EQ(buckets(at(2026, 12, 31, 23), newYear),
        QStringList({ "Yesterday", "Last 7 Days", "Last Month", "Last Year" }));
    // On the first of a month, the moment before today is last month.
    EXPECT_EQ(buckets(at(2026, 7, 1).addMSecs(-1), at(2026, 7, 1, 8)),
        QStringList({ "Yesterday", "Last 7 Days", "Last Month", "This Year" }));
}

TEST_F(FacetBucketsTest, RangesAreCachedForTheDayAndZone)
{
    const DateBucketRanges morning = DateBucketRanges::current(at(2026, 6, 15, 8));
    EXPECT_EQ(morning.startOfToday, at(2026, 6, 15));
    // The end is the first moment of the next day, so it no longer belongs to today.
    EXPECT_EQ(morning.endOfToday, at(2026, 6, 16));
    EXPECT_EQ(morning.startOfLastMonth, at(2026, 5, 1));
    EXPECT_EQ(morning.startOfLastYear, at(2025, 1, 1));
    // Just after midnight the ranges cached in the morning must not be used again, or today would
    // still start on 15 June.
    const DateBucketRanges night = DateBucketRanges::current(at(2026, 6, 16, 0, 1));
    EXPECT_EQ(night.startOfToday, at(2026, 6, 16));
    const QTimeZone utc = QTimeZone::utc();
    DateBucketRanges::setTimeZoneForTesting(utc);
    // The moment is the same as for `night`, so only the changed zone can make the cached ranges
    // stale.
    EXPECT_EQ(DateBucketRanges::current(at(2026, 6, 16, 0, 1)).timeZone, utc);
    // at() still builds Auckland times: 14:00 there in June is 02:00 UTC on the same date, hence
    // today in UTC too.
    EXPECT_TRUE(facets::dateMatches(at(2026, 6, 15, 14), { "Today" },
        DateBucketRanges::current(at(2026, 6, 15, 14))));
}

TEST_F(FacetBucketsTest, SizeAndResolutionBoundaries)
{
    // Sizes count in powers of 1024: 102400 is 100 × 1024 and 52428800 is 50 × 1024 × 1024. A
    // limit belongs to the bucket above it, so 102399 is still "< 100 KB".
    const std::pair<qint64, const char *> sizes[] = { { 1, "< 100 KB" }, { 102399, "< 100 KB" },
        { 102400, "100 KB – 1 MB" }, { 1048575, "100 KB – 1 MB" }, { 1048576, "1 – 5 MB" },
        { 5242880, "5 – 20 MB" }, { 20971520, "20 – 50 MB" }, { 52428799, "20 – 50 MB" },
        { 52428800, "> 50 MB" } };
    for (const auto &[bytes, name] : sizes)
        EXPECT_EQ(facets::fileSizeBucket(bytes), QString::fromUtf8(name)) << bytes;
    // Megapixels are decimal, unlike the sizes: 1 MP starts at exactly 1000000 pixels.
    const std::pair<qint64, const char *> pixels[] = { { 999999, "< 1 MP" },
        { 1000000, "1 – 4 MP" }, { 3999999, "1 – 4 MP" }, { 4000000, "4 – 12 MP" },
        { 12000000, "12 – 24 MP" }, { 24000000, "24 – 50 MP" }, { 50000000, "> 50 MP" } };
    for (const auto &[count, name] : pixels)
        EXPECT_EQ(facets::resolutionBucket(count), QString::fromUtf8(name)) << count;
}

TEST_F(FacetBucketsTest, DateRowOrderAndColourModes)
{
    QStringList names { "2019", "Last Year", "Today", "2023", "x", "This Year", "Last 7 Days" };
    std::stable_sort(names.begin(), names.end(), facets::dateBucketPrecedes);
    // Named buckets come first, from the most recent on, then years from newest to oldest, and
    // names that are neither come last.
    EXPECT_EQ(names, QStringList({ "Today", "Last 7 Days", "This Year", "Last Year", "2023", "2019", "x" }));
    EXPECT_EQ(facets::colorModeName(QString("Gray")), "Grayscale");
    EXPECT_EQ(facets::colorModeName(QString("Grey")), "Grayscale");
    EXPECT_EQ(facets::colorModeName(QString("sRGB")), "RGB");
    EXPECT_EQ(facets::colorModeName(std::nullopt), "No Color Mode");
    // A mode that is not recognised gets the same row as an image without one.
    EXPECT_EQ(facets::colorModeName(QString("Indexed")), "No Color Mode");
}

} // namespace
} // namespace fq
