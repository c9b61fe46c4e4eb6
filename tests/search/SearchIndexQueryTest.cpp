// Running parsed searches against the index: ranked words, file-name substrings, plain matching,
// every filter, and find-similar's scan.
#include "search/SearchIndex.h"

#include "SearchTestDatabase.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fq {
namespace {

// Each test fills a fresh database in a temporary folder, runs SearchQuery objects through the
// index and compares the names found. Rows are first created through the index and then given
// their columns by a raw connection, so the tests choose exact values without reading any image.
// Besides the hits, many tests check lastBranch, which tells how the latest search found its rows:
// "fts", "stem", "like" or "structured".
class SearchIndexQueryTest : public ::testing::Test
{
protected:
    struct Photo {
        QString name;
        const char *columns; // "column = value, …" set behind the index's back
    };
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_index = std::make_unique<SearchIndex>(m_dir.filePath(QStringLiteral("search.sqlite")));
    }
    // The rows must exist before the raw updates can find them by name. The name and the columns
    // are pasted into the statement, so a name must not hold a single quote.
    void add(const QList<Photo> &photos)
    {
        QList<SearchFileStub> files;
        for (const Photo &p : photos)
            files.append({ "/p/" + p.name, "/p", 1000, 1 });
        m_index->upsertFiles(files);
        RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
        for (const Photo &p : photos) {
            // An empty string means the row stays as listed; an UPDATE with nothing to set would
            // be a syntax error.
            if (*p.columns)
                raw.execute(QStringLiteral("UPDATE images SET %1 WHERE name = '%2'").arg(QString::fromUtf8(p.columns), p.name));
        }
    }
    // Keeps the order of the hits, so callers can check ranking. mid(3) cuts the leading "/p/"
    // that add() put there.
    QStringList names(const SearchQuery &query)
    {
        QStringList result;
        for (const SearchHit &hit : m_index->search(query, 100))
            result.append(hit.path.mid(3));
        return result;
    }

    // Must outlive the index, hence its place before it.
    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
};

// Seconds in UTC, to match the UTC bounds of the date filter whatever the time zone of the
// machine.
double at(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC).toSecsSinceEpoch();
}

TEST_F(SearchIndexQueryTest, WordsAreRankedThenFoundInNamesThenPlainly)
{
    // dog.jpg has the oldest date of the three dog photos, so only the weight of its name can put
    // it first. walk.jpg and park.jpg match in the same column, and their dates 300 and 200 decide
    // between them.
    add({
        { "dog.jpg", "capture_date = 100" },
        { "walk.jpg", "keywords_text = 'dog', capture_date = 300" },
        { "park.jpg", "keywords_text = 'dog', capture_date = 200" },
        { "IMG20240101.jpg", "" },
        { "ab.jpg", "" },
        { "sunset.jpg", "ocr_text = 'café crème', capture_date = 50" },
        { "hidden dog.jpg", "available = 0" },
        { "IMG_1000.jpg", "" },
    });
    // The expected branch shows how far a search had to go: full text first, then the trigrams of
    // the name, then plain matching, which is also reported when nothing is found. In the last
    // case the photo found has no "dog" at all, since the file-name words replace the others.
    const struct {
        QStringList terms;
        QStringList fileNameTerms;
        QStringList expected;
        const char *branch;
    } cases[] = {
        // The name weighs most; equal scores go to the newest.
        { { "dog" }, {}, { "dog.jpg", "walk.jpg", "park.jpg" }, "fts" },
        { { "do" }, {}, { "dog.jpg", "walk.jpg", "park.jpg" }, "fts" }, // prefix terms
        { { "cafe" }, {}, { "sunset.jpg" }, "fts" }, // diacritics ignored
        { { "dog", "park" }, {}, { "park.jpg" }, "fts" },
        // No token begins with 2024: the file name's trigrams find it.
        { { "2024" }, {}, { "IMG20240101.jpg" }, "stem" },
        // Two characters are too short for trigrams: plain matching inside the name.
        { { "b." }, {}, { "ab.jpg" }, "like" },
        { { "nothing" }, {}, {}, "like" },
        // A number is a prefix of longer numbers; a percentage is not.
        { { "100" }, {}, { "IMG_1000.jpg" }, "fts" },
        { { "100%" }, {}, {}, "like" },
        // The file-name words alone go to the name branches.
        { { "dog" }, { "0101" }, { "IMG20240101.jpg" }, "stem" },
    };
    for (const auto &c : cases) {
        SearchQuery query;
        query.terms = c.terms;
        query.fileNameTerms = c.fileNameTerms;
        SCOPED_TRACE(query.summary().toStdString());
        EXPECT_EQ(names(query), c.expected);
        // Read after the search above, because it describes the latest one.
        EXPECT_EQ(m_index->lastBranch(), QString::fromUtf8(c.branch));
    }
    // A query without words or filters returns each available row: eight were added and "hidden
    // dog.jpg" is unavailable, which leaves seven.
    SearchQuery none;
    EXPECT_EQ(names(none).size(), 7) << "unavailable rows never appear";
    EXPECT_EQ(m_index->lastBranch(), "structured");
}

// A word inside other words is looked up among the index's words, which are kept between searches:
// what a later write adds or takes away is found or missed at once.
TEST_F(SearchIndexQueryTest, PlainMatchingFollowsWritesBetweenSearches)
{
    // None of the words stored here contains "ebr", so the first searches find nothing.
    add({ { "walk.jpg", "keywords_text = 'dog'" }, { "park.jpg", "" } });
    SearchQuery query;
    query.terms = { QStringLiteral("ebr") };
    EXPECT_EQ(names(query), QStringList());
    EXPECT_EQ(m_index->lastBranch(), "like");
    // The repeated search runs with the index's words already kept, which is the state the writes
    // below must not leave stale.
    EXPECT_EQ(names(query), QStringList());

    // These writes go through another connection, so the index cannot learn of them from its own
    // calls.
    RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
    raw.execute("UPDATE images SET keywords_text = 'dog lazebra' WHERE name = 'walk.jpg'");
    // "ebr" lies inside "lazebra", where a prefix search cannot reach it. The capitals show that
    // plain matching ignores case.
    query.terms = { QStringLiteral("EBR") };
    EXPECT_EQ(names(query), QStringList({ "walk.jpg" }));
    EXPECT_EQ(m_index->lastBranch(), "like");

    raw.execute("UPDATE images SET keywords_text = 'dog' WHERE name = 'walk.jpg'");
    // The match moves to another row and another column: "Debris" holds "ebr" as well.
    raw.execute("UPDATE images SET camera_model = 'Debris 2' WHERE name = 'park.jpg'");
    EXPECT_EQ(names(query), QStringList({ "park.jpg" }));
    // Deleting the row must take its words along, not only its hit.
    raw.execute("DELETE FROM images WHERE name = 'park.jpg'");
    EXPECT_EQ(names(query), QStringList());
}

TEST_F(SearchIndexQueryTest, ASearchAnswersWhileALongWriteHoldsTheIndex)
{
    add({ { "dog.jpg", "keywords_text = 'dog'" }, { "cat.jpg", "" } });
    // Gives the rows a label to rebuild from. This temporary connection closes at the end of the
    // statement, before the writer starts.
    RawDatabase(m_dir.filePath(QStringLiteral("search.sqlite")))
        .execute(QStringLiteral("INSERT INTO tags (image_id, label) SELECT id, 'cat' FROM images"));
    // Both flags are shared between the two threads: writing says that the rebuild has reached its
    // callback, release lets that callback return.
    std::atomic<bool> writing { false };
    std::atomic<bool> release { false };
    std::thread writer([&] {
        // The callback runs in the middle of the rebuild, so waiting here keeps the write under
        // way for as long as the test wants.
        m_index->rebuildVisionText([&](const QStringList &) {
            writing = true;
            // The wait is bounded, so a search that blocks on the write delays the test but cannot
            // hang it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return QStringLiteral("cat");
        });
    });
    const auto waitFrom = std::chrono::steady_clock::now();
    // Searching before the callback has been entered would prove nothing, as no write would be
    // under way yet.
    while (!writing && std::chrono::steady_clock::now() - waitFrom < std::chrono::seconds(10))
        std::this_thread::yield();
    if (!writing) {
        // The thread has to be released and joined before FAIL returns from the test: destroying a
        // std::thread that is still joinable ends the program.
        release = true;
        writer.join();
        FAIL() << "the write never began";
    }
    SearchQuery query;
    query.terms = { QStringLiteral("dog") };
    EXPECT_EQ(names(query), QStringList({ "dog.jpg" }));
    EXPECT_FALSE(release) << "the search waited for the write";
    // Must come before the join, which would otherwise wait until the callback's own deadline.
    release = true;
    writer.join();
}

TEST_F(SearchIndexQueryTest, FiltersNarrowTheRows)
{
    // The pointers from constData() point into temporaries that live until the end of this whole
    // statement. That is long enough because add() uses them before it returns; a Photo kept for
    // later could not be filled this way. The hour column is set apart from the date: night.jpg
    // has hour 2 but is dated exactly midnight, the end of the date range tested below.
    add({
        { "late.jpg", QByteArray("hour = 23, capture_date = ").append(QByteArray::number(at(2024, 3, 1, 23))).constData() },
        { "night.jpg", QByteArray("hour = 2, capture_date = ").append(QByteArray::number(at(2024, 3, 2, 0))).constData() },
        { "noon.jpg", QByteArray("hour = 12, capture_date = ").append(QByteArray::number(at(2024, 2, 1))).constData() },
        { "lens.jpg", "aperture = 2.85, focal_mm = 51.4, iso = 800, lens = 'XF 100% Macro', rating = 4, label = 'red'" },
        { "wide.jpg", "aperture = 2.73, focal_mm = 48.4, iso = 100, lens = 'XF 1000 Wide', width = 30, height = 20" },
        { "tall.PNG", "width = 20, height = 30, ocr_text = 'STOP', face_count = 1, camera_model = 'under_score'" },
    });
    // Builds a query with a single filter set, so each case shows the effect of that filter alone.
    const auto query = [](auto setUp) {
        SearchQuery q;
        setUp(q);
        return q;
    };
    const QDateTime march = QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
    // The span from 22 to 3 wraps past midnight and takes hours 23 and 2. Numbers match with some
    // tolerance: aperture 2.8 takes 2.85 but not 2.73, and 50 mm takes 51.4 but not 48.4. The ISO
    // range includes its lower bound of 100. Rows without a size are neither portrait nor
    // landscape. Extensions are stored in lower case and compared as given, so "PNG" finds
    // nothing.
    const struct {
        SearchQuery query;
        QStringList expected;
    } cases[] = {
        { query([](SearchQuery &q) { q.hourRange = SearchQuery::HourSpan { 22, 3 }; }), { "late.jpg", "night.jpg" } },
        { query([](SearchQuery &q) { q.hourRange = SearchQuery::HourSpan { 10, 13 }; }), { "noon.jpg" } },
        // Half-open: midnight of the 2nd belongs to the next day.
        { query([&](SearchQuery &q) { q.dateRange = std::pair { march, march.addDays(1) }; }), { "late.jpg" } },
        { query([](SearchQuery &q) { q.aperture = 2.8; }), { "lens.jpg" } },
        { query([](SearchQuery &q) { q.focalMM = 50; }), { "lens.jpg" } },
        { query([](SearchQuery &q) { q.isoRange = std::pair<qint64, qint64> { 100, 400 }; }), { "wide.jpg" } },
        { query([](SearchQuery &q) { q.minRating = 3; }), { "lens.jpg" } },
        { query([](SearchQuery &q) { q.colorLabel = XMPColorLabel::Red; }), { "lens.jpg" } },
        { query([](SearchQuery &q) { q.orientation = SearchOrientation::Portrait; }), { "tall.PNG" } },
        { query([](SearchQuery &q) { q.orientation = SearchOrientation::Landscape; }), { "wide.jpg" } },
        { query([](SearchQuery &q) { q.kinds = { SearchKind::Png }; }), { "tall.PNG" } },
        { query([](SearchQuery &q) { q.extensions = { "PNG" }; }), {} },
        { query([](SearchQuery &q) { q.hasText = true; }), { "tall.PNG" } },
        { query([](SearchQuery &q) { q.hasFaces = true; }), { "tall.PNG" } },
        // Typed "%" and "_" are literal characters, not wildcards.
        { query([](SearchQuery &q) { q.cameraOrLens = "100%"; }), { "lens.jpg" } },
        { query([](SearchQuery &q) { q.cameraOrLens = "de_"; }), {} }, // "der" if "_" were a wildcard
        { query([](SearchQuery &q) { q.cameraOrLens = "der_sc"; }), { "tall.PNG" } },
        { query([](SearchQuery &q) { q.terms = { "0%" }; }), { "lens.jpg" } },
        { query([](SearchQuery &q) { q.terms = { "0_1" }; }), {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query.summary().toStdString());
        QStringList found = names(c.query);
        // These cases check which rows are found, not their order, and the expected lists are
        // alphabetical.
        found.sort();
        EXPECT_EQ(found, c.expected);
    }
}

// Words of the equipment each name the make, the model or the lens, and several file names typed
// are each a photo of their own.
TEST_F(SearchIndexQueryTest, EquipmentWordsAndSeveralFileNames)
{
    // The dates fall from the first photo to the last, so results with equal standing come out in
    // the order listed.
    add({
        { "IMG_0042.jpg", "capture_date = 300, camera_make = 'FUJIFILM', camera_model = 'X-T3', lens = 'XF16-55mmF2.8 R LM WR'" },
        { "IMG_0043.jpg", "capture_date = 200, camera_make = 'Canon', camera_model = 'EOS R5', lens = 'RF24-105mm F4 L IS USM'" },
        { "IMG_0044.jpg", "capture_date = 100, camera_make = 'FUJIFILM', camera_model = 'X100V'" },
    });
    // Each gear word may match part of any of the three columns, as "fuji" does in FUJIFILM, but
    // all words must match within one photo. Several file names work the other way round: one
    // match is enough, and a name that does not exist, such as img_9999, takes nothing away. Gear
    // and names together must both hold.
    const struct {
        QString gear;
        QStringList fileNameTerms;
        QStringList expected;
    } cases[] = {
        { "fujifilm x-t3", {}, { "IMG_0042.jpg" } },
        { "fuji x-t3", {}, { "IMG_0042.jpg" } },
        { "canon rf24-105", {}, { "IMG_0043.jpg" } },
        { "x-t3 xf16-55", {}, { "IMG_0042.jpg" } },
        { "fujifilm", {}, { "IMG_0042.jpg", "IMG_0044.jpg" } },
        { "canon x-t3", {}, {} }, // every word in the same photo
        { {}, { "img_0042", "img_0043" }, { "IMG_0042.jpg", "IMG_0043.jpg" } },
        { {}, { "img_0044", "img_9999" }, { "IMG_0044.jpg" } },
        { "fujifilm", { "img_0042", "img_0043" }, { "IMG_0042.jpg" } },
    };
    for (const auto &c : cases) {
        SearchQuery query;
        // Without gear the filter stays unset, so the file names are tested alone.
        if (!c.gear.isEmpty())
            query.cameraOrLens = c.gear;
        query.fileNameTerms = c.fileNameTerms;
        SCOPED_TRACE(query.summary().toStdString());
        EXPECT_EQ(names(query), c.expected);
    }
}

TEST_F(SearchIndexQueryTest, FindSimilarScansInPagesAndLeavesTheReferenceOut)
{
    QList<SearchFileStub> files;
    // The numbers in the names start at 0 and the ids at 1, so 0599.jpg is row 600 and its
    // neighbours 0598.jpg and 0600.jpg are rows 599 and 601.
    for (int i = 0; i < 1200; ++i)
        files.append({ QStringLiteral("/p/%1.jpg").arg(i, 4, 10, QChar(u'0')), "/p", 1, 1 });
    m_index->upsertFiles(files);
    RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
    // A print is the row's number as text; the distance is the difference of the numbers.
    raw.execute("UPDATE images SET feature_print = CAST(CAST(id AS TEXT) AS BLOB)");
    // Row 1 is 0000.jpg. It can be neither a candidate nor a usable reference.
    raw.execute("UPDATE images SET feature_print = NULL WHERE id = 1");
    // Row 13 gives no distance. Of the 1200 rows, leaving out the reference, row 1 and row 13
    // gives the 1197 expected below.
    const auto distance = [](const QByteArray &a, const QByteArray &b) -> std::optional<float> {
        if (b == "13")
            return std::nullopt; // a print that cannot be compared is left out
        return float(std::abs(a.toInt() - b.toInt()));
    };
    const auto nearest = m_index->similarByFeaturePrint("/p/0599.jpg", 4, distance);
    ASSERT_EQ(nearest.size(), 4);
    EXPECT_EQ(nearest[0], (std::pair<QString, float> { "/p/0598.jpg", 1.f }));
    EXPECT_EQ(nearest[1], (std::pair<QString, float> { "/p/0600.jpg", 1.f })) << "equal distances keep id order";
    // Rows 598 and 602 are both at distance 2; the third place goes to one of them.
    EXPECT_EQ(nearest[2].second, 2.f);
    // Every other comparable print is found across the three pages.
    EXPECT_EQ(m_index->similarByFeaturePrint("/p/0599.jpg", 5000, distance).size(), 1197);
    EXPECT_TRUE(m_index->similarByFeaturePrint("/p/0000.jpg", 5, distance).isEmpty()) << "no print";
    // A path that is not in the index gives an empty result, just like a file without a print.
    EXPECT_TRUE(m_index->similarByFeaturePrint("/p/none.jpg", 5, distance).isEmpty());
    // The page is full although row 1 has no print.
    EXPECT_EQ(m_index->featurePrintPage(0, 500).size(), 500);
}

TEST_F(SearchIndexQueryTest, FindSimilarStopsAfterThirtyThousandCandidates)
{
    QList<SearchFileStub> files;
    // The count has to exceed the cap of 30,000 by more than a page, or the scan would end for
    // lack of rows.
    for (int i = 0; i < 31000; ++i)
        files.append({ QStringLiteral("/p/%1.jpg").arg(i), "/p", 1, 1 });
    m_index->upsertFiles(files);
    RawDatabase raw(m_dir.filePath(QStringLiteral("search.sqlite")));
    raw.execute("UPDATE images SET feature_print = x'00'");
    int compared = 0;
    const auto result = m_index->similarByFeaturePrint("/p/0.jpg", 10, [&](const QByteArray &, const QByteArray &) {
        // Counts the comparisons made, which the length of the result cannot show.
        ++compared;
        return std::optional<float>(0.f);
    });
    // Pages hold 500 rows and the reference is not compared. After 60 pages the count is 29,999,
    // one short of the cap, so another page is read: 61 times 500 less 1 is 30,499.
    EXPECT_EQ(compared, 30499) << "the page that crosses the cap is finished, then the scan stops";
    // The limit holds even though all candidates are equally near.
    EXPECT_EQ(result.size(), 10);
}

} // namespace
} // namespace fq
