// Filter passes: coalescing, supersession, the deferral while counts are recomputed, searches
// and catalog rows as the base list; and the background sidecar fill.
#include "BrowserTestSupport.h"

#include "FakeMetadataReader.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "xmp/XMPSidecarRedirect.h"

#include <atomic>

namespace fq {
namespace {

using test::namesOf;
using test::writeFile;

class FilterPassTest : public test::BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        writeFile(path("f/b.jpg"));
        writeFile(path("f/a.png"));
        writeFile(path("f/sub/c.jpg"));
        manager().navigateTo(path("f"));
        settle();
        waitForPasses();
        QObject::connect(&manager(), &FolderManager::filteredItemsChanged, [this] { ++m_published; });
    }
    // The listing's passes, its sidecar fill and the recount that ends it are done.
    bool quiet()
    {
        return !manager().isFilteringInProgress() && !manager().filterState().isUpdating()
            && !manager().filterState().fileTypes().isEmpty();
    }
    virtual void waitForPasses()
    {
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return quiet(); }));
    }
    int m_published = 0;
};

class TimedFilterPassTest : public FilterPassTest
{
protected:
    void waitForPasses() override
    {
        for (int i = 0; i < 100 && !quiet(); ++i)
            advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(quiet());
    }
    void advance(std::chrono::milliseconds step)
    {
        m_clock.advance(step);
        pumpBriefly();
    }
    ManualClock m_clock;
};

TEST_F(TimedFilterPassTest, RequestsCoalesceIntoOnePassAfterTheLast)
{
    for (int i = 0; i < 3; ++i) {
        manager().scheduleFilterApplication();
        EXPECT_TRUE(manager().isFilteringInProgress());
        advance(std::chrono::milliseconds(100));
    }
    advance(std::chrono::milliseconds(40));
    EXPECT_EQ(m_published, 0);
    advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return m_published == 1; }));
    EXPECT_FALSE(manager().isFilteringInProgress());

    // A request from another thread hops to the main queue first.
    std::thread([this] { manager().scheduleFilterApplication(); }).join();
    pumpBriefly();
    advance(std::chrono::milliseconds(160));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return m_published == 2; }));
}

TEST_F(TimedFilterPassTest, ANewerPassSupersedesTheRunningOne)
{
    auto gate = std::make_shared<DispatchSemaphore>(0);
    manager().filterQueue().async([gate] { gate->wait(); });
    manager().scheduleFilterApplication();
    advance(std::chrono::milliseconds(160));
    manager().filterState().setFileTypes({ FileTypeFilter { "PNG image", 1, true, {} } });
    advance(std::chrono::milliseconds(160));
    gate->signal();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return m_published == 1; }));
    pumpBriefly();
    EXPECT_EQ(m_published, 1);
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "a.png" }));

    // A navigation while a pass runs drops its result, also before the new folder's listing
    // arrives.
    manager().filterQueue().async([gate] { gate->wait(); });
    manager().filterState().setFileTypes({ FileTypeFilter { "JPEG image", 1, true, {} } });
    advance(std::chrono::milliseconds(160));
    auto scanGate = std::make_shared<DispatchSemaphore>(0);
    manager().scanQueue().async([scanGate] { scanGate->wait(); });
    manager().navigateTo(path("f/sub"));
    gate->signal();
    manager().filterQueue().sync([] { });
    pumpBriefly();
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "a.png" })) << "not the folder left behind";
    scanGate->signal();
    settle();
    pumpBriefly();
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "c.jpg" }));
}

// A pass that began after a navigation, before the new folder was listed, read the folder left
// behind: the listing that arrives meanwhile stands.
TEST_F(TimedFilterPassTest, APassOverTheFolderLeftBehindNeverReplacesTheNewListing)
{
    auto scanGate = std::make_shared<DispatchSemaphore>(0);
    manager().scanQueue().async([scanGate] { scanGate->wait(); });
    manager().navigateTo(path("f/sub"));
    auto gate = std::make_shared<DispatchSemaphore>(0);
    manager().filterQueue().async([gate] { gate->wait(); });
    manager().scheduleFilterApplication();
    advance(std::chrono::milliseconds(160));
    scanGate->signal();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return namesOf(manager().filteredItems()) == QStringList({ "c.jpg" }); }));
    gate->signal();
    manager().filterQueue().sync([] { });
    pumpBriefly();
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "c.jpg" })) << "not the folder left behind";
    waitForPasses();
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "c.jpg" }));
}

// A reader that holds every read until released: keeps a recount in flight.
class HeldReader : public test::FakeMetadataReader
{
public:
    std::optional<ImageEXIFMetadata> readMetadata(const QString &path) const override
    {
        gate->wait();
        gate->signal();
        return FakeMetadataReader::readMetadata(path);
    }
    std::shared_ptr<DispatchSemaphore> gate = std::make_shared<DispatchSemaphore>(0);
};

TEST_F(TimedFilterPassTest, WhileCountsAreRecomputedTheBaseListShowsUnfiltered)
{
    auto reader = std::make_shared<HeldReader>();
    manager().setMetadataReader(reader);
    QList<FileTypeFilter> rows = manager().filterState().fileTypes();
    for (FileTypeFilter &row : rows)
        row.isSelected = row.name == "PNG image";
    manager().filterState().setFileTypes(rows);
    manager().filterState().recomputeFacets(manager().currentItems(), true);
    advance(std::chrono::milliseconds(160));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return m_published == 1; }));
    EXPECT_EQ(manager().filteredItems().size(), 3);
    reader->gate->signal();
    for (int i = 0; i < 6; ++i)
        advance(std::chrono::milliseconds(160));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return manager().filteredItems().size() == 1; }));
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "a.png" }));
    manager().setMetadataReader(nullptr);
    // The reader outlives the work that was given it.
    test::pumpMainQueueUntil([&] { return !manager().filterState().isUpdating(); });
    manager().filterQueue().sync([] { });
    manager().scanQueue().sync([] { });
}

// A batch the fill read for a listing a rescan has replaced is not shown: here it would bring
// back the ratings of sidecars deleted in between.
TEST_F(TimedFilterPassTest, ASidecarBatchOfAReplacedListingIsDropped)
{
    // The sidecars are sent elsewhere, out of the watched folder, so that their changes start no
    // rescan of its own.
    const QString elsewhere = m_home.filePath("sidecars");
    const auto sidecarOf = [elsewhere](const QString &image) {
        return elsewhere + u'/' + QFileInfo(image).completeBaseName() + QStringLiteral(".xmp");
    };
    const QStringList images { path("f/a.png"), path("f/b.jpg") };
    for (const QString &image : images)
        writeFile(sidecarOf(image),
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/>"
            "</rdf:RDF></x:xmpmeta>");
    // The fill reads its first image, then waits in the sidecar lookup of the second.
    auto entered = std::make_shared<DispatchSemaphore>(0);
    auto release = std::make_shared<DispatchSemaphore>(0);
    auto first = std::make_shared<QString>(); // touched on the fill queue only
    auto armed = std::make_shared<std::atomic<bool>>(false);
    const DispatchQueue fill = manager().xmpFillQueue();
    XMPSidecarRedirect::resolve.set([=](const QString &image) -> std::optional<QString> {
        if (fill.isCurrent() && armed->load()) {
            if (first->isEmpty())
                *first = image;
            if (image != *first && armed->exchange(false)) {
                entered->signal();
                release->wait();
            }
        }
        return sidecarOf(image);
    });
    struct Unhook {
        ~Unhook() { XMPSidecarRedirect::resolve.resetForTesting(); }
    } unhook;

    armed->store(true);
    manager().refreshCurrentDirectory();
    settle();
    entered->wait();
    for (const QString &image : images)
        QFile::remove(sidecarOf(image));
    manager().refreshCurrentDirectory();
    settle();
    // Long enough for the held fill to hand over what it has read so far.
    m_clock.advance(std::chrono::milliseconds(600));
    release->signal();
    manager().xmpFillQueue().sync([] { });
    pumpBriefly();

    for (const BrowserItem &item : manager().currentItems()) {
        if (item.isImage()) {
            EXPECT_EQ(item.imageFile().xmpBox, nullptr) << item.url().toStdString();
        }
    }
    for (const ImageFile &image : manager().allImages())
        EXPECT_EQ(image.xmpBox, nullptr) << image.url.toStdString();
}

TEST_F(FilterPassTest, SearchesAndCatalogRowsAsTheBase)
{
    SearchResultSet results;
    results.preservesOrder = true;
    results.images = { ImageFile::make("/s/z.jpg", {}, {}, {}), ImageFile::make("/s/a.jpg", {}, {}, {}) };
    // The catalog walk of the listing is over, so its rows do not replace the ones set below.
    manager().catalogQueue().sync([] { });
    pumpBriefly();
    m_selection->selectImage(path("f/b.jpg"));
    manager().presentSearch(results);
    manager().setCatalogTypes({ FileTypeFilter { "JPEG image", 2, true, {} } });
    waitForPasses();
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "z.jpg", "a.jpg" }));
    EXPECT_EQ(manager().browsedFolder(), std::nullopt);
    m_selection->selectImage(QString("/s/z.jpg"));
    manager().presentSearch(SearchResultSet {});
    waitForPasses();
    EXPECT_TRUE(manager().filteredItems().isEmpty());
    const QUuid before = manager().scanID();
    manager().clearSearch();
    EXPECT_NE(manager().scanID(), before);
    // The selection from before the first search comes back.
    EXPECT_EQ(m_selection->selectedImageURL(), path("f/b.jpg"));
    waitForPasses();
    // Catalog rows selected and no search: catalog images only, no folders (none catalogued yet).
    EXPECT_TRUE(manager().filteredItems().isEmpty());
    manager().clearCatalogSelection();
    waitForPasses();
    EXPECT_EQ(manager().filteredItems().size(), 3);
}

TEST_F(FilterPassTest, TheSidecarFillReadsOnlyTheFirst600OfALargeFolder)
{
    const QString big = path("big");
    QDir().mkpath(big);
    for (int i = 0; i < 6000; ++i)
        writeFile(big + QStringLiteral("/img_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
    const QByteArray rated = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                             "xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>";
    writeFile(big + "/img_00000.xmp", rated);
    writeFile(big + "/img_00700.xmp", rated);
    manager().navigateTo(big);
    // A large folder under the sanitizers on a busy machine: give the scan time.
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return !manager().isScanning(); }, std::chrono::seconds(120)));
    ASSERT_EQ(manager().currentItems().size(), 6000);
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return manager().currentItems().first().imageFile().xmpBox != nullptr; },
        std::chrono::seconds(120)));
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return manager().allImages().first().xmpBox != nullptr; }));
    EXPECT_EQ(manager().currentItems()[700].imageFile().xmpBox, nullptr);
    EXPECT_NE(manager().currentItems()[0].imageFile().xmpBox.get(),
        manager().allImages()[0].xmpBox.get());
    // The final delivery recounts the facets: the rating shows in the rows.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        const auto &rows = manager().filterState().ratingFilters();
        return rows.size() == 1 && rows[0].rating == 4;
    }, std::chrono::seconds(120)));
}

} // namespace
} // namespace fq
