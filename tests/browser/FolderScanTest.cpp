// Scans of the open folder: publication, coalescing, stale results, the directory monitor's
// debounce and the rescans after reactivation.
#include "BrowserTestSupport.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ForegroundWork.h"

namespace fq {
namespace {

using test::namesOf;
using test::writeFile;

// Drives whole scans through the manager. The scan counter rises when a scan is started, not when
// its result arrives, so tests can block the queue, pile up requests and read from the counter how
// many scans they led to.
class FolderScanTest : public test::BrowserFixture
{
protected:
    // Holds the scan queue until release(): scans requested meanwhile wait behind it.
    void holdScans()
    {
        // The block holds its own reference to the gate, so the semaphore lives as long as the
        // block does, even if the fixture goes first.
        auto gate = m_gate;
        manager().scanQueue().async([gate] { gate->wait(); });
    }
    // One signal lets one waiting block go, so each holdScans() needs its own release(). Settling
    // before that would wait for a scan that cannot begin.
    void release() { m_gate->signal(); }

    std::shared_ptr<DispatchSemaphore> m_gate = std::make_shared<DispatchSemaphore>(0);
};

TEST_F(FolderScanTest, PublishesSortedEntriesAndTally)
{
    writeFile(path("a/IMG_10.jpg"));
    writeFile(path("a/IMG_2.jpg"));
    writeFile(path("a/sub/x.jpg"));
    writeFile(path("a/notes.txt"));
    manager().navigateTo(path("a"));
    EXPECT_TRUE(manager().isScanning());
    settle();
    // Folders come before images, and digits compare as numbers: 2 sorts before 10, where plain
    // text order would put IMG_10 first.
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "sub", "IMG_2.jpg", "IMG_10.jpg" }));
    EXPECT_EQ(manager().filteredItems().size(), 3);
    EXPECT_EQ(manager().filteredImageCount(), 2);
    EXPECT_EQ(manager().allImages().size(), 2);
    // Two images, one folder, no sidecar and one other file. notes.txt is counted without becoming
    // an entry, and sub/x.jpg is not counted, since only one level is read.
    EXPECT_EQ(manager().scanTally(), (ScanTally { 2, 1, 0, 1 }));
    EXPECT_TRUE(manager().allImageURLs().contains(path("a/IMG_2.jpg")));
    EXPECT_TRUE(manager().hasDirectoryMonitor());

    // The tree switch lists the images below as well, and no folders.
    manager().setIncludeSubfolders(true);
    EXPECT_TRUE(m_defaults->boolValue(FolderManager::showSubfoldersKey));
    manager().refreshCurrentDirectory();
    settle();
    // IMG_2, IMG_10 and now sub/x.jpg.
    EXPECT_EQ(manager().allImages().size(), 3);
    EXPECT_FALSE(manager().currentItems().first().isFolder());
}

TEST_F(FolderScanTest, ThreeRefreshesDuringAScanGiveExactlyOneFollowUp)
{
    writeFile(path("a/1.jpg"));
    holdScans();
    manager().navigateTo(path("a"));
    EXPECT_EQ(manager().scanCounter(), 1u);
    for (int i = 0; i < 3; ++i)
        manager().refreshCurrentDirectory();
    // The first scan is still held, so the refreshes only leave a note that another one is wanted.
    // The three notes merge into the single follow-up that makes the counter 2.
    EXPECT_EQ(manager().scanCounter(), 1u);
    release();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return manager().scanCounter() == 2; }));
    settle();
    // A surplus third scan would start from the main queue after the second has ended, so the
    // queue gets another chance to run before the counter is read again.
    pumpBriefly();
    EXPECT_EQ(manager().scanCounter(), 2u);
}

TEST_F(FolderScanTest, AScanOfAFolderLeftIsDropped)
{
    writeFile(path("a/a.jpg"));
    writeFile(path("b/b.jpg"));
    holdScans();
    manager().navigateTo(path("a"));
    manager().refreshCurrentDirectory(); // a follow-up that must be forgotten
    manager().navigateTo(path("b"));
    release();
    settle();
    pumpBriefly();
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "b.jpg" }));
    // One scan for a and one for b. Had the refresh of a survived the navigation, its follow-up
    // would have made this 3.
    EXPECT_EQ(manager().scanCounter(), 2u);
    EXPECT_FALSE(manager().isScanning());
}

TEST_F(FolderScanTest, OpeningTheFolderBeingScannedAgainStillLists)
{
    writeFile(path("a/a.jpg"));
    holdScans();
    manager().navigateTo(path("a"));
    // Unlike a refresh, a navigation starts its own scan at once, even for the folder being
    // scanned. The first result is then out of date, and the second has to fill the list.
    manager().navigateTo(path("a"));
    release();
    settle();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return manager().currentItems().size() == 1; }));
    EXPECT_EQ(manager().scanCounter(), 2u);
}

TEST_F(FolderScanTest, BackAndForwardAreNavigationsForScansAndTheMonitor)
{
    writeFile(path("a/a.jpg"));
    writeFile(path("b/b.jpg"));
    manager().navigateTo(path("a"));
    settle();
    holdScans();
    manager().navigateTo(path("b"));
    manager().goBack();
    EXPECT_EQ(manager().currentDirectory(), path("a"));
    EXPECT_EQ(manager().folderToSelect(), path("b"));
    release();
    settle();
    pumpBriefly();
    // The scan of b, which was left, does not replace a's listing.
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "a.jpg" }));
    EXPECT_EQ(namesOf(manager().filteredItems()), QStringList({ "a.jpg" }));
    EXPECT_TRUE(manager().hasDirectoryMonitor());
    // A change in the folder on screen is seen.
    const quint64 before = manager().scanCounter();
    writeFile(path("a/new.jpg"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return manager().scanCounter() > before; }));
    settle();
    EXPECT_EQ(manager().allImages().size(), 2);

    manager().goForward();
    EXPECT_EQ(manager().currentDirectory(), path("b"));
    EXPECT_EQ(manager().folderToSelect(), path("b"));
    settle();
    EXPECT_EQ(namesOf(manager().currentItems()), QStringList({ "b.jpg" }));
}

TEST_F(FolderScanTest, NoOpenFolderAndASinglePhoto)
{
    manager().refreshCurrentDirectory();
    EXPECT_EQ(manager().scanCounter(), 0u);
    writeFile(path("p/photo.jpg"), "xx");
    manager().navigateTo(path("p/photo.jpg"));
    // A photo opened directly is listed without a scan and without a monitor, so the checks below
    // need no settling.
    EXPECT_EQ(manager().scanCounter(), 0u);
    EXPECT_FALSE(manager().hasDirectoryMonitor());
    ASSERT_EQ(manager().allImages().size(), 1);
    EXPECT_EQ(manager().allImages().first().byteSize, 2);
    EXPECT_EQ(m_selection->selectedImageURL(), path("p/photo.jpg"));
}

TEST_F(FolderScanTest, WhileASearchIsShownARescanLeavesTheSearch)
{
    writeFile(path("a/a.jpg"));
    manager().navigateTo(path("a"));
    settle();
    SearchResultSet results;
    results.query.rawText = "x";
    results.images = { ImageFile::make("/elsewhere/s.jpg", {}, {}, {}) };
    manager().presentSearch(results);
    writeFile(path("a/b.jpg"));
    manager().refreshCurrentDirectory();
    settle();
    // The rescan updates the folder's own entries, now a.jpg and b.jpg, underneath the search,
    // while the images on show remain the single search result.
    EXPECT_EQ(manager().currentItems().size(), 2);
    EXPECT_EQ(manager().allImages().size(), 1);
    EXPECT_EQ(manager().allImages().first().url, "/elsewhere/s.jpg");
}

// Replaces real waiting with a clock moved by hand. Tests call the monitor's rescan request
// themselves, so the time between events is exact.
class MonitorDebounceTest : public FolderScanTest
{
protected:
    void event()
    {
        manager().scheduleDirectoryRescan();
    }
    // Moving the clock only makes a timer due. The queue must then be pumped for it to fire, and
    // the scan it starts must end before the counter is compared.
    void advance(std::chrono::milliseconds step)
    {
        m_clock.advance(step);
        pumpBriefly();
        settle();
    }
    ManualClock m_clock;
};

TEST_F(MonitorDebounceTest, TenEventsGiveOneRescanHalfASecondAfterTheLast)
{
    manager().navigateTo(m_root.path());
    settle();
    const quint64 start = manager().scanCounter();
    for (int i = 0; i < 10; ++i) {
        event();
        advance(std::chrono::milliseconds(100));
    }
    // The events fall at 0 to 900 ms and the loop leaves the clock at 1000. This step reaches
    // 1390, just short of 900 + 500; the next reaches 1410 and passes it.
    advance(std::chrono::milliseconds(390));
    EXPECT_EQ(manager().scanCounter(), start);
    advance(std::chrono::milliseconds(20));
    EXPECT_EQ(manager().scanCounter(), start + 1);
}

TEST_F(MonitorDebounceTest, SteadyEventsRescanAtTheCeiling)
{
    manager().navigateTo(m_root.path());
    settle();
    const quint64 start = manager().scanCounter();
    QList<int> rescansAt;
    for (int t = 0; t <= 4800; t += 300) {
        // Taken anew for each event, so a rescan is recorded only if the event itself sets it off,
        // without the clock moving.
        const quint64 before = manager().scanCounter();
        event();
        pumpBriefly();
        settle();
        if (manager().scanCounter() > before)
            rescansAt.append(t);
        if (t < 4800)
            advance(std::chrono::milliseconds(300));
    }
    // Events 300 ms apart keep pushing the half-second wait back, so only the ceiling can end it.
    // The burst that begins at 0 is still waiting at 1800 and rescans at 2100. The event at 2400
    // begins a new burst, which ends the same way at 4500.
    EXPECT_EQ(rescansAt, QList<int>({ 2100, 4500 }));
    // The event at 4800 begins a third burst with nothing after it, so the ordinary half second
    // applies: no rescan at 499 ms, one at 501.
    advance(std::chrono::milliseconds(499));
    EXPECT_EQ(manager().scanCounter(), start + 2);
    advance(std::chrono::milliseconds(2));
    EXPECT_EQ(manager().scanCounter(), start + 3);
}

TEST_F(MonitorDebounceTest, ReactivationIsThrottledAndRescansOnlyAChangedFolder)
{
    writeFile(path("a/1.jpg"));
    manager().navigateTo(path("a"));
    settle();
    const quint64 start = manager().scanCounter();
    const auto activate = [&] {
        manager().rescanOnActivation();
        // The check reads the folder on a worker before it answers on the main thread.
        EXPECT_TRUE(waitForForegroundWork(std::chrono::seconds(20), [&] { pumpBriefly(); }));
        pumpBriefly();
        settle();
    };
    activate(); // the first check records the folder and rescans
    EXPECT_EQ(manager().scanCounter(), start + 1);
    advance(std::chrono::milliseconds(1000));
    activate(); // within 1.5 s: no check
    EXPECT_EQ(manager().scanCounter(), start + 1);
    // Now 1600 ms after the first check, so the folder is looked at again, but its recorded state
    // still matches.
    advance(std::chrono::milliseconds(600));
    activate(); // unchanged
    EXPECT_EQ(manager().scanCounter(), start + 1);
    advance(std::chrono::milliseconds(1600));
    // The monitor's own rescan waits for the clock; the check sees the new entry at once.
    writeFile(path("a/2.jpg"));
    activate();
    EXPECT_EQ(manager().scanCounter(), start + 2);
    EXPECT_EQ(manager().allImages().size(), 2);
}

TEST_F(FolderScanTest, ActivationRevalidationWindowFollowsTheSelection)
{
    SearchResultSet results;
    // More than twice the window of 500, so it can touch either end or lie clear of both.
    for (int i = 0; i < 1200; ++i)
        results.images.append(ImageFile::make(QStringLiteral("/s/%1.jpg").arg(i), {}, {}, {}));
    manager().presentSearch(results);
    struct Case {
        std::optional<int> selected;
        int first;
        int last;
    };
    // The window puts 250 images before the selected one and is shifted, not shortened, at the
    // ends. For 600 it is 350 to 849. For 1100 it would be 850 to 1349, so it moves back to 700 to
    // 1199; for 100 it would begin at -150, so it starts at 0. With no selection it also starts at
    // 0.
    for (const Case &c : { Case { 1100, 700, 1199 }, Case { 100, 0, 499 },
             Case { std::nullopt, 0, 499 }, Case { 600, 350, 849 } }) {
        m_selection->selectImage(
            c.selected ? std::optional(QStringLiteral("/s/%1.jpg").arg(*c.selected)) : std::nullopt);
        const QStringList window = manager().activationRevalidationWindow();
        ASSERT_EQ(window.size(), 500);
        EXPECT_EQ(window.first(), QStringLiteral("/s/%1.jpg").arg(c.first));
        EXPECT_EQ(window.last(), QStringLiteral("/s/%1.jpg").arg(c.last));
    }
}

} // namespace
} // namespace fq
