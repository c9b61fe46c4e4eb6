// Launch restoration with a fake model and the manual clock: the saved scroll and selection come
// back after the first scan, later folder changes reset and auto-select, and the scroll position is
// saved once it rests.
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"
#include "window/LaunchRestoration.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

class FakeModel : public RestorationModel
{
public:
    void restoreLastDirectory() override { ++restores; }
    std::optional<QString> folderToSelect() const override { return folder; }
    void setFolderToSelect(const std::optional<QString> &url) override { folder = url; }
    std::optional<QList<GridEntry>> currentItems() const override
    {
        return listingCurrent ? std::optional(items) : std::nullopt;
    }
    void validateSelection() override
    {
        if (image && !listed(*image))
            image.reset();
    }
    std::optional<QString> selectedListedImage() const override
    {
        return image && listed(*image) ? image : std::nullopt;
    }
    std::optional<QString> selectedFolder() const override { return selectedFolderURL; }
    void clearSelection() override
    {
        image.reset();
        selectedFolderURL.reset();
        ++clears;
    }
    void selectImage(const QString &url) override { image = url; }
    void selectFolder(const QString &url) override
    {
        selectedFolderURL = url;
        image.reset();
    }
    bool listed(const QString &url) const
    {
        return std::any_of(items.begin(), items.end(), [&](const GridEntry &e) { return e.url == url; });
    }

    int restores = 0;
    int clears = 0;
    std::optional<QString> folder;
    QList<GridEntry> items;
    bool listingCurrent = true; // false: items are the folder left behind
    std::optional<QString> image;
    std::optional<QString> selectedFolderURL;
};

class LaunchRestorationTest : public ::testing::Test
{
protected:
    LaunchRestorationTest()
        : defaults(dir.filePath(QStringLiteral("d.conf")))
        , restoration(model, defaults,
              {[this](double offset) { scroll = offset; },
                  [this](bool disable) { autoScrollOff = disable; }, [this] { ++reveals; }})
    { }
    void settle() { test::pumpMainQueueUntil([] { return false; }, 30ms); }
    void advance(std::chrono::milliseconds step)
    {
        clock.advance(step);
        settle();
    }
    // The launch: the view appears, the saved folder opens (empty listing), then its first scan.
    void launchWith(QList<GridEntry> listed)
    {
        restoration.restoreOnAppear();
        restoration.handleCurrentDirectoryChange(QStringLiteral("/p"));
        settle();
        model.items = std::move(listed);
        restoration.handleScanIDChange();
        settle();
    }

    ManualClock clock;
    QTemporaryDir dir;
    Defaults defaults;
    FakeModel model;
    LaunchRestoration restoration;
    std::optional<double> scroll;
    bool autoScrollOff = false;
    int reveals = 0;
};

TEST_F(LaunchRestorationTest, RestoresTheSavedScrollAndKeepsTheSavedSelection)
{
    defaults.setValue(LaunchRestoration::lastScrollOffsetKey, 812.5);
    model.image = QStringLiteral("/p/b.jpg"); // the selection of the previous run
    launchWith({{false, QStringLiteral("/p/a.jpg")}, {false, QStringLiteral("/p/b.jpg")}});
    EXPECT_EQ(model.restores, 1);
    EXPECT_EQ(model.clears, 0); // the empty first listing did not clear it
    EXPECT_FALSE(scroll.has_value());
    advance(200ms);
    EXPECT_EQ(scroll, 812.5);
    EXPECT_TRUE(autoScrollOff);
    advance(50ms);
    EXPECT_EQ(model.image, QStringLiteral("/p/b.jpg"));
    EXPECT_EQ(reveals, 0);
    advance(100ms);
    EXPECT_FALSE(autoScrollOff);
    // The restored selection is brought into sight once the grid scrolls by itself again.
    EXPECT_EQ(reveals, 1);
    EXPECT_FALSE(restoration.isInitialLaunch());
}

// Another folder opened before the restoration's steps have run (they come late on a busy
// computer): the launch folder's saved scroll and selected folder are not brought into it.
TEST_F(LaunchRestorationTest, AFolderOpenedBeforeTheRestorationRunsKeepsItsOwnState)
{
    defaults.setValue(LaunchRestoration::lastScrollOffsetKey, 812.5);
    model.selectedFolderURL = QStringLiteral("/p/sub");
    launchWith({ { true, QStringLiteral("/p/sub") } });
    model.items = { { false, QStringLiteral("/q/a.jpg") } };
    restoration.handleCurrentDirectoryChange(QStringLiteral("/q"));
    settle();
    advance(200ms);
    EXPECT_EQ(scroll, 0.0) << "the folder change's own reset only";
    advance(50ms);
    EXPECT_FALSE(model.folder.has_value()) << "no folder of the launch folder to select";
    advance(100ms);
    EXPECT_EQ(model.image, QStringLiteral("/q/a.jpg")) << "the folder's own first photo";
}

TEST_F(LaunchRestorationTest, NothingSavedSelectsTheFirstItem)
{
    launchWith({{false, QStringLiteral("/p/a.jpg")}, {false, QStringLiteral("/p/b.jpg")}});
    advance(200ms);
    advance(50ms);
    EXPECT_FALSE(scroll.has_value()); // no saved offset: left alone
    EXPECT_EQ(model.image, QStringLiteral("/p/a.jpg"));
}

TEST_F(LaunchRestorationTest, AGoneImageIsReplacedByTheFirstItem)
{
    model.image = QStringLiteral("/p/deleted.jpg");
    launchWith({{true, QStringLiteral("/p/sub")}, {false, QStringLiteral("/p/a.jpg")}});
    advance(200ms);
    advance(50ms);
    // The first entry is a folder: selected and kept as the folder to select.
    EXPECT_EQ(model.selectedFolderURL, QStringLiteral("/p/sub"));
    EXPECT_EQ(model.folder, QStringLiteral("/p/sub"));
}

TEST_F(LaunchRestorationTest, ASavedFolderBecomesTheFolderToSelectAndIsResetAfterwards)
{
    model.selectedFolderURL = QStringLiteral("/p/sub");
    launchWith({{true, QStringLiteral("/p/sub")}});
    advance(200ms);
    advance(50ms);
    EXPECT_EQ(model.folder, QStringLiteral("/p/sub"));
    advance(100ms);
    advance(50ms);
    EXPECT_FALSE(model.folder.has_value());
}

TEST_F(LaunchRestorationTest, LaterFolderChangesResetScrollAndAutoSelect)
{
    launchWith({{false, QStringLiteral("/p/a.jpg")}});
    for (int step = 0; step < 4; ++step)
        advance(100ms);
    scroll.reset();
    model.items = {};
    restoration.handleCurrentDirectoryChange(QStringLiteral("/q"));
    settle();
    EXPECT_EQ(scroll, 0.0);
    EXPECT_FALSE(model.image.has_value()); // empty listing: selection cleared
    // With a folder to select (going up), no auto-selection.
    model.folder = QStringLiteral("/p");
    model.image = QStringLiteral("/q/x.jpg");
    restoration.handleCurrentDirectoryChange(QStringLiteral("/"));
    settle();
    EXPECT_EQ(model.image, QStringLiteral("/q/x.jpg"));
}

// A file opened from outside: its folder opens and the file is chosen at once, before the
// auto-selection the folder change queued has run. The file stays chosen.
TEST_F(LaunchRestorationTest, APhotoChosenBeforeTheAutoSelectionRunsStaysChosen)
{
    launchWith({ { true, QStringLiteral("/p/sub") }, { false, QStringLiteral("/p/a.jpg") }, { false, QStringLiteral("/p/b.jpg") } });
    for (int step = 0; step < 4; ++step)
        advance(100ms);
    model.image.reset();
    model.selectedFolderURL.reset();
    model.folder.reset();
    restoration.handleCurrentDirectoryChange(QStringLiteral("/p"));
    model.selectImage(QStringLiteral("/p/b.jpg"));
    settle();
    EXPECT_EQ(model.image, QStringLiteral("/p/b.jpg"));
    EXPECT_FALSE(model.selectedFolderURL);
}

// The folder change comes before the new folder is listed: the first entry of the folder left
// behind is not chosen in it (the grid chooses the new folder's first entry once it is listed).
TEST_F(LaunchRestorationTest, AFolderNotListedYetGetsNothingOfTheFolderLeftBehind)
{
    launchWith({ { true, QStringLiteral("/p/sub") }, { false, QStringLiteral("/p/a.jpg") } });
    for (int step = 0; step < 4; ++step)
        advance(100ms);
    model.image.reset();
    model.selectedFolderURL.reset();
    model.folder.reset();
    model.listingCurrent = false;
    restoration.handleCurrentDirectoryChange(QStringLiteral("/q"));
    settle();
    EXPECT_FALSE(model.selectedFolderURL);
    EXPECT_FALSE(model.folder);
    EXPECT_FALSE(model.image);
    EXPECT_EQ(model.clears, 0);
}

TEST_F(LaunchRestorationTest, ScrollIsSavedOnceItRests)
{
    restoration.scheduleScrollOffsetSave(100);
    advance(300ms);
    restoration.scheduleScrollOffsetSave(250);
    advance(300ms);
    EXPECT_FALSE(defaults.contains(LaunchRestoration::lastScrollOffsetKey));
    advance(250ms);
    EXPECT_DOUBLE_EQ(defaults.real(LaunchRestoration::lastScrollOffsetKey), 250);
    restoration.scheduleScrollOffsetSave(0);
    advance(600ms);
    EXPECT_DOUBLE_EQ(defaults.real(LaunchRestoration::lastScrollOffsetKey), 0);
}

} // namespace
} // namespace fq
