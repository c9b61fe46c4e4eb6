// The facet filter model: clearing, expansion flags, recounts with their row order and selection
// carry-over, and superseded recounts.
#include "browser/FilterState.h"

#include "BrowserTestSupport.h"
#include "FakeMetadataReader.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace fq {
namespace {

using test::exif;

// Follows the filter model through clearing and recounting. A recount takes a list of items,
// counts them off the main thread and publishes its rows on the main queue; isUpdating is true
// from the call until then. A test must therefore pump the main queue before it reads rows, which
// the fixture's recount helper does. A newer recount replaces one still under way, and the last
// two tests check this before and during the counting.
BrowserItem stateImage(const QString &url, std::optional<qint64> rating = std::nullopt,
    std::optional<QString> label = std::nullopt, std::optional<qint64> size = std::nullopt)
{
    std::optional<XMPMetadata> xmp;
    if (rating || label) {
        xmp = XMPMetadata();
        xmp->basic = BasicXMPMetadata();
        xmp->basic->rating = rating;
        xmp->basic->label = label;
    }
    return BrowserItem::image(ImageFile::make(url, {}, {}, size, false, xmp));
}

class FilterStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The settings live in a file of the temporary folder, so flags saved by a test do not
        // reach the user's own.
        m_defaults = std::make_unique<Defaults>(m_home.filePath("d.conf"));
        m_state = std::make_unique<FilterState>(*m_defaults);
        m_state->setMetadataReader(m_reader);
        // The signal is connected after the setup calls, so m_changes counts only what the test
        // itself causes.
        QObject::connect(m_state.get(), &FilterState::changed, [this] { ++m_changes; });
    }
    void recount(const QList<BrowserItem> &items, bool preserve)
    {
        m_state->recomputeFacets(items, preserve);
        // This must be checked before the queue is pumped, as pumping is what lets the recount
        // end.
        EXPECT_TRUE(m_state->isUpdating());
        // A failed ASSERT leaves only this helper; the test that called it goes on with its next
        // line.
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !m_state->isUpdating(); }));
    }

    QTemporaryDir m_home;
    // Members are destroyed in reverse order, so the defaults must stay declared above the state
    // that was built with them.
    std::unique_ptr<Defaults> m_defaults;
    std::shared_ptr<test::FakeMetadataReader> m_reader = test::FakeMetadataReader::create();
    std::unique_ptr<FilterState> m_state;
    int m_changes = 0;
};

TEST_F(FilterStateTest, ExpansionFlagsDefaultAndPersist)
{
    EXPECT_TRUE(m_state->isExpanded(Facet::FileType));
    EXPECT_FALSE(m_state->isExpanded(Facet::DateModified));
    EXPECT_FALSE(m_state->isExpanded(Facet::FileSize));
    EXPECT_FALSE(m_state->isExpanded(Facet::Resolution));
    m_state->setExpanded(Facet::Resolution, true);
    EXPECT_TRUE(m_defaults->boolValue("filterPanel.isResolutionExpanded"));
    EXPECT_TRUE(m_state->isExpanded(Facet::Resolution));
}

TEST_F(FilterStateTest, RecountBuildsOrderedRowsAndKeepsSelectionByName)
{
    ImageEXIFMetadata wide = exif(6000, 4000);
    wide.colorSpace = "RGB";
    m_reader->set("/f/a.jpg", wide);
    QList<BrowserItem> items { BrowserItem::folder("/f/sub"), stateImage("/f/a.jpg", 5, "Violet", 2000),
        stateImage("/f/b.png", std::nullopt, "Orange"), stateImage("/f/c.ARW", 0), stateImage("/f/d.jpg", 3) };
    // A display name starting with A sorts before "Folder", and upper case before lower case.
    items.append(stateImage("/f/e.avif"));
    recount(items, false);
    QStringList types;
    QList<std::optional<QString>> icons;
    for (const FileTypeFilter &row : m_state->fileTypes()) {
        types.append(row.name);
        icons.append(row.icon);
    }
    // Names sort by character code: "ARW" comes before "AVIF" because R is lower than V.
    EXPECT_EQ(types, QStringList({ "ARW image", "AVIF image", "Folder", "JPEG image", "PNG image" }));
    EXPECT_EQ(icons[2], QString("folder"));
    EXPECT_EQ(icons[3], QString("doc"));
    EXPECT_EQ(icons[0], std::nullopt);
    QList<int> ratings;
    for (const RatingFilter &row : m_state->ratingFilters())
        ratings.append(row.rating);
    // Ratings run from high to low, unlike the file types.
    EXPECT_EQ(ratings, QList<int>({ 5, 3, 0 }));
    ASSERT_EQ(m_state->colorLabelFilters().size(), 2);
    EXPECT_EQ(m_state->colorLabelFilters()[0].name, "Orange");
    // A label without a colour of its own keeps its row and gets None, while "Violet" is shown as
    // purple.
    EXPECT_EQ(m_state->colorLabelFilters()[0].color, LabelColor::None);
    EXPECT_EQ(m_state->colorLabelFilters()[1].color, LabelColor::Purple);
    // Only a.jpg has an entry in the reader, so it alone supplies this row. Its 6000 × 4000 pixels
    // are 24 MP, the included lower edge of "24 – 50 MP".
    ASSERT_EQ(m_state->orientationFilters().size(), 1);
    EXPECT_EQ(m_state->orientationFilters()[0].name, "Landscape");
    EXPECT_EQ(m_state->resolutionFilters()[0].name, "24 – 50 MP");
    EXPECT_EQ(m_state->fileSizeFilters()[0].name, "< 100 KB");

    m_state->setRowSelected(Facet::Rating, 0, true);
    // Row 2 is "Folder" in the order checked above.
    m_state->setRowSelected(Facet::FileType, 2, true);
    const QUuid before = m_state->ratingFilters()[0].id;
    items.removeAt(0); // no folder any more: its selection goes with its row
    recount(items, true);
    EXPECT_TRUE(m_state->ratingFilters()[0].isSelected);
    // Each recount makes rows with new ids, so an id held from before is stale and the selection
    // has to be carried over by what the row stands for.
    EXPECT_NE(m_state->ratingFilters()[0].id, before);
    // With the folder row gone, "JPEG image" moves up to index 2. It must not inherit the
    // selection that was made there.
    EXPECT_FALSE(std::any_of(m_state->fileTypes().cbegin(), m_state->fileTypes().cend(),
        [](const FileTypeFilter &row) { return row.isSelected; }));
    recount(items, false);
    EXPECT_FALSE(m_state->ratingFilters()[0].isSelected);
}

TEST_F(FilterStateTest, ClearAllKeepsRowsAndSelectsNothing)
{
    m_state->clearAll();
    EXPECT_TRUE(m_state->isUpdating());
    // The count is read before the queue is pumped, so it covers the signals sent inside clearAll
    // itself. A change to how clearAll notifies shows up here.
    EXPECT_EQ(m_changes, 11);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !m_state->isUpdating(); }));
    recount({ stateImage("/f/a.jpg", 2), stateImage("/f/b.jpg", 4) }, false);
    m_state->setRowSelected(Facet::Rating, 1, true);
    // This copy keeps the ids and counts from before the clear, for the comparison below.
    const QList<RatingFilter> rows = m_state->ratingFilters();
    m_state->clearAll();
    // The rows are read without pumping: clearAll deselects them in place, and their ids and
    // counts survive.
    ASSERT_EQ(m_state->ratingFilters().size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(m_state->ratingFilters()[i].isSelected);
        EXPECT_EQ(m_state->ratingFilters()[i].id, rows[i].id);
        EXPECT_EQ(m_state->ratingFilters()[i].count, rows[i].count);
    }
}

TEST_F(FilterStateTest, AnEmptyOrFolderOnlyListing)
{
    recount({}, false);
    EXPECT_TRUE(m_state->fileTypes().isEmpty());
    recount({ BrowserItem::folder("/a"), BrowserItem::folder("/b") }, false);
    ASSERT_EQ(m_state->fileTypes().size(), 1);
    // Folders share a single row with their total, and they add nothing to the ratings.
    EXPECT_EQ(m_state->fileTypes()[0].count, 2);
    EXPECT_TRUE(m_state->ratingFilters().isEmpty());
}

TEST_F(FilterStateTest, ASupersededRecountNeverPublishes)
{
    // The first recount covers many items and finishes last; only the second one's rows count.
    QList<BrowserItem> many;
    for (int i = 0; i < 20000; ++i)
        many.append(stateImage(QStringLiteral("/f/%1.jpg").arg(i), 1));
    // Called directly and not through the helper, so that this recount is still under way when the
    // next one starts.
    m_state->recomputeFacets(many, false);
    recount({ stateImage("/f/only.png", 4) }, false);
    // The condition is never met, so the queue is pumped for the full 300 ms and a late result has
    // time to arrive.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(m_state->ratingFilters().size(), 1);
    EXPECT_EQ(m_state->ratingFilters()[0].rating, 4);
    EXPECT_EQ(m_state->fileTypes()[0].name, "PNG image");
}

// A reader that holds the reads of one image until released and says when one began.
class OneHeldImageReader : public test::FakeMetadataReader
{
public:
    explicit OneHeldImageReader(QString held)
        : m_held(std::move(held))
    {
    }
    std::optional<ImageEXIFMetadata> readMetadata(const QString &path) const override
    {
        // Reads of other paths go straight through, so a second recount can finish while the first
        // is held. The signal comes before the wait, which tells the test that counting has begun.
        if (path == m_held) {
            entered.signal();
            release.wait();
        }
        return FakeMetadataReader::readMetadata(path);
    }
    DispatchSemaphore entered { 0 };
    DispatchSemaphore release { 0 };

private:
    QString m_held;
};

// The first recount is already counting when the second one is asked for: it may finish, but
// what it counted never reaches the rows.
TEST_F(FilterStateTest, ARecountOvertakenWhileCountingNeverPublishes)
{
    auto reader = std::make_shared<OneHeldImageReader>(QStringLiteral("/f/held.jpg"));
    m_state->setMetadataReader(reader);
    m_state->recomputeFacets({ stateImage("/f/held.jpg", 1) }, false);
    // This blocks the main thread until the read has begun, which works only because the counting
    // runs on another thread.
    reader->entered.wait();
    // The second recount publishes while the first is still waiting in the reader, so the two must
    // be able to run side by side.
    recount({ stateImage("/f/only.png", 4) }, false);
    // Released only now, the first recount ends after the newer rows are in place. Without this
    // signal its thread would stay blocked.
    reader->release.signal();
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(m_state->ratingFilters().size(), 1);
    EXPECT_EQ(m_state->ratingFilters()[0].rating, 4);
    ASSERT_EQ(m_state->fileTypes().size(), 1);
    EXPECT_EQ(m_state->fileTypes()[0].name, "PNG image");
}

} // namespace
} // namespace fq
