// Sorting grid entries by every key, and the metadata warmer's cancellation and reports.
#include "browser/GridSort.h"

#include "BrowserTestSupport.h"
#include "FakeMetadataReader.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace fq {
namespace {

using test::exif;
using test::namesOf;

// Each entry gets the same fixed date, 1000 seconds after the epoch, so two images differ only in
// the name, folder, rating or label the caller passes.
BrowserItem sortImage(const QString &name, std::optional<qint64> rating = std::nullopt,
    std::optional<QString> label = std::nullopt, const QString &folder = "/f")
{
    std::optional<XMPMetadata> xmp;
    // With neither value given the entry carries no XMP at all, which is a different case from XMP
    // whose rating is null. An entry given just a label has XMP with a null rating.
    if (rating || label) {
        xmp = XMPMetadata();
        xmp->basic = BasicXMPMetadata();
        xmp->basic->rating = rating;
        xmp->basic->label = label;
    }
    return BrowserItem::image(ImageFile::make(folder + "/" + name, {},
        QDateTime::fromSecsSinceEpoch(1000), std::nullopt, false, xmp));
}

class GridSortTest : public ::testing::Test
{
protected:
    // Folders first is off unless asked for, so by default a folder competes with the images under
    // the sort key. The reader supplies the values that the entries do not carry, such as capture
    // dates and sizes.
    QStringList sorted(const QList<BrowserItem> &items, GridSortKey key, bool ascending,
        bool foldersFirst = false)
    {
        return namesOf(sortBrowserItems(items, GridSortOrder { key, ascending, foldersFirst }, *m_reader));
    }
    // Setting metadata alone leaves a path uncached, which the warmer test depends on. Caching it
    // here as well makes the values available to a sort without a warming pass.
    void captured(const QString &path, std::optional<QDateTime> capture,
        std::optional<QDateTime> created = std::nullopt, qint64 size = 0)
    {
        ImageEXIFMetadata m = exif(10, 10);
        m.captureDate = capture;
        m.dateCreated = created;
        m.fileSize = size;
        m_reader->set(path, m);
        m_reader->cache(path);
    }
    std::shared_ptr<test::FakeMetadataReader> m_reader = test::FakeMetadataReader::create();
};

TEST_F(GridSortTest, NamesInFileManagerOrderWithFoldersFirst)
{
    const QList<BrowserItem> items { BrowserItem::folder("/f/b"), sortImage("A.jpg"),
        BrowserItem::folder("/f/a"), sortImage("IMG_10.jpg"), sortImage("IMG_2.jpg") };
    // Digits compare as numbers, so 2 comes before 10. A plain character comparison would put
    // IMG_10 first, because '1' is less than '2'.
    EXPECT_EQ(sorted(items, GridSortKey::Name, true, true),
        QStringList({ "a", "b", "A.jpg", "IMG_2.jpg", "IMG_10.jpg" }));
    // The direction turns the order inside each group, but the folders stay ahead of the images.
    EXPECT_EQ(sorted(items, GridSortKey::Name, false, true),
        QStringList({ "b", "a", "IMG_10.jpg", "IMG_2.jpg", "A.jpg" }));
    EXPECT_EQ(sorted({}, GridSortKey::Name, true), QStringList());
    EXPECT_EQ(sorted({ sortImage("x.jpg") }, GridSortKey::Rating, false), QStringList({ "x.jpg" }));
}

TEST_F(GridSortTest, MissingValuesGoLastInBothDirections)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    captured("/f/old.jpg", t);
    captured("/f/new.jpg", t.addDays(1));
    // With no capture date the creation date stands in. At t plus two days this file sorts after
    // new.jpg, which is at t plus one day.
    captured("/f/created.jpg", std::nullopt, t.addDays(2));
    captured("/f/same-b.jpg", t);
    const QList<BrowserItem> items { sortImage("none-b.jpg"), BrowserItem::folder("/f/dir"),
        sortImage("new.jpg"), sortImage("none-a.jpg"), sortImage("old.jpg"), sortImage("created.jpg"),
        sortImage("same-b.jpg") };
    // The dated files come as t, t, t + 1 day, t + 2 days. The three entries without a date follow
    // in name order, although none-b.jpg came first in the input.
    EXPECT_EQ(sorted(items, GridSortKey::CaptureDate, true),
        QStringList({ "old.jpg", "same-b.jpg", "new.jpg", "created.jpg", "dir", "none-a.jpg",
            "none-b.jpg" }));
    // Just the dated part turns round. The tie at t still reads old.jpg before same-b.jpg, and the
    // undated entries stay last in ascending name order, so reversing the ascending result would
    // be wrong.
    EXPECT_EQ(sorted(items, GridSortKey::CaptureDate, false),
        QStringList({ "created.jpg", "new.jpg", "old.jpg", "same-b.jpg", "dir", "none-a.jpg",
            "none-b.jpg" }));
    // Equal names from different folders keep their input order.
    const QList<BrowserItem> twins { sortImage("x.jpg", {}, {}, "/2"), sortImage("x.jpg", {}, {}, "/1") };
    EXPECT_EQ(namesOf(sortBrowserItems(twins, { GridSortKey::Name, true, true }, *m_reader)),
        QStringList({ "x.jpg", "x.jpg" }));
    // Checked descending because sorting upwards and then reversing would put /1 first. The tie
    // must leave /2, the first in the input, in front.
    EXPECT_EQ(sortBrowserItems(twins, { GridSortKey::Name, false, true }, *m_reader)[0].url(), "/2/x.jpg");
}

TEST_F(GridSortTest, EveryOtherKey)
{
    captured("/f/small.jpg", std::nullopt, std::nullopt, 10);
    captured("/f/large.jpg", std::nullopt, std::nullopt, 1000);
    // unknown.jpg never gets metadata, so its size is missing rather than zero and it goes last in
    // both directions.
    const QList<BrowserItem> sizes { sortImage("large.jpg"), sortImage("unknown.jpg"), sortImage("small.jpg") };
    EXPECT_EQ(sorted(sizes, GridSortKey::FileSize, false),
        QStringList({ "large.jpg", "small.jpg", "unknown.jpg" }));
    EXPECT_EQ(sorted(sizes, GridSortKey::FileSize, true),
        QStringList({ "small.jpg", "large.jpg", "unknown.jpg" }));

    const QList<BrowserItem> rated { sortImage("one.jpg", 1), sortImage("none.jpg"), sortImage("five.jpg", 5),
        sortImage("a-zero.jpg", 0), sortImage("rejected.jpg", -1) };
    // A missing rating is not sent to the end as a missing date is: it ranks with the unrated
    // files, above the rejected one at -1.
    EXPECT_EQ(sorted(rated, GridSortKey::Rating, false),
        QStringList({ "five.jpg", "one.jpg", "a-zero.jpg", "none.jpg", "rejected.jpg" }));

    const QList<BrowserItem> labelled { sortImage("o.jpg", {}, "Orange"), sortImage("v.jpg", {}, "violet"),
        sortImage("r.jpg", {}, "Red"), sortImage("n.jpg"), sortImage("p.jpg", {}, "purple"),
        sortImage("g.jpg", {}, "green") };
    // Labels follow a fixed colour order and not the alphabet, and their case does not matter.
    // Purple comes before violet both here and in the descending list, so the two share a rank and
    // the file name decides between them.
    EXPECT_EQ(sorted(labelled, GridSortKey::ColorLabel, true),
        QStringList({ "n.jpg", "r.jpg", "g.jpg", "p.jpg", "v.jpg", "o.jpg" }));
    EXPECT_EQ(sorted(labelled, GridSortKey::ColorLabel, false),
        QStringList({ "o.jpg", "p.jpg", "v.jpg", "g.jpg", "r.jpg", "n.jpg" }));

    const QList<BrowserItem> kinds { sortImage("b.png"), BrowserItem::folder("/f/z"), sortImage("a.cr3") };
    // With folders first off, the folder takes a place of its own between cr3 and png instead of
    // going to either end.
    EXPECT_EQ(sorted(kinds, GridSortKey::FileType, true),
        QStringList({ "a.cr3", "z", "b.png" }));
    // The folder entry is built from a path alone and has no date to compare, so it goes last even
    // in ascending order.
    EXPECT_EQ(sorted(kinds, GridSortKey::DateModified, true).last(), "z");
}

TEST_F(GridSortTest, WarmerReadsUncachedFilesAndStopsWhenSuperseded)
{
    GridSortWarmer warmer(m_reader);
    for (int i = 0; i < 10; ++i)
        m_reader->set(QStringLiteral("/w/%1.jpg").arg(i), exif(1, 1));
    // One of the ten files is cached beforehand, so a pass over all of them should make nine
    // reads.
    m_reader->cache("/w/0.jpg");
    const int before = m_reader->reads();
    int reports = 0;
    QStringList urls;
    for (int i = 0; i < 10; ++i)
        urls.append(QStringLiteral("/w/%1.jpg").arg(i));
    warmer.warm(urls, [&reports] { ++reports; });
    // An empty block run synchronously on the warmer's queue returns once the pass queued before
    // it is over. The report arrives through the main queue, so that has to be pumped separately.
    warmer.queue().sync([] { });
    test::pumpMainQueueUntil([&] { return reports > 0; });
    EXPECT_EQ(m_reader->reads() - before, 9);
    EXPECT_EQ(reports, 1);

    // All cached: nothing to report. An empty list still stops the pass in flight.
    warmer.warm(urls, [&reports] { ++reports; });
    warmer.queue().sync([] { });
    int stale = 0;
    auto gate = std::make_shared<DispatchSemaphore>(0);
    // The gate holds the queue, so the pass for the new file cannot start before the empty request
    // supersedes it. Without it the read could finish first and the test would depend on timing.
    // The block shares ownership of the semaphore, which keeps it alive until the wait is over.
    warmer.queue().async([gate] { gate->wait(); });
    QStringList fresh { "/w/new.jpg" };
    m_reader->set("/w/new.jpg", exif(1, 1));
    warmer.warm(fresh, [&stale] { ++stale; });
    warmer.warm({}, [] { });
    gate->signal();
    warmer.queue().sync([] { });
    // The condition is never met, so this pumps for the whole 50 ms and gives an unwanted report
    // time to show up.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(stale, 0);
    // The superseded pass must stop before reading, not merely keep quiet about what it read.
    EXPECT_FALSE(m_reader->cachedMetadata("/w/new.jpg"));
}

// Reads that take 15 ms of the manual clock each: 200 reads span 3 s.
class SlowReader : public test::FakeMetadataReader
{
public:
    std::optional<ImageEXIFMetadata> readMetadata(const QString &path) const override
    {
        // Time moves only through reads, so the moment of each report follows from the read count
        // and not from the speed of the machine.
        if (clock)
            clock->advance(std::chrono::milliseconds(15));
        return FakeMetadataReader::readMetadata(path);
    }
    ManualClock *clock = nullptr;
};

TEST_F(GridSortTest, WarmerReportsAfterEvery64ReadsOnlyWhenASecondPassed)
{
    ManualClock clock;
    auto reader = std::make_shared<SlowReader>();
    reader->clock = &clock;
    GridSortWarmer warmer(reader);
    QStringList urls;
    for (int i = 0; i < 200; ++i) {
        urls.append(QStringLiteral("/slow/%1.jpg").arg(i));
        reader->set(urls.last(), exif(1, 1));
    }
    int reports = 0;
    warmer.warm(urls, [&reports] { ++reports; });
    warmer.queue().sync([] { });
    // Read 192 ends at 2.88 s, just 0.96 s after the report at read 128, so it is too early for
    // another. The second report is the one that closes the pass.
    test::pumpMainQueueUntil([&] { return reports >= 2; });
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    // After the 128th read (1.92 s) and at the end; not at the 64th (0.96 s) nor the 192nd.
    EXPECT_EQ(reports, 2);
    reader->clock = nullptr;
}

} // namespace
} // namespace fq
