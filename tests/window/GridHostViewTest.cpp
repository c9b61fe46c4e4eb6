// The window's grid: entries from the window become cells, the browser's selection moves the
// current cell, and opening a cell reaches the window's callbacks with Qt's modifiers.
#include "window/GridHostView.h"

#include "browser/SelectionManager.h"
#include "grid/FQGridView.h"
#include "grid/GridKeys.h"
#include "support/MainQueuePump.h"

#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Drives a GridHostView inside a plain host widget and reads the outcome back from its FQGridView.
// This provider answers each level request with a null image before the request returns, so the
// tests need no picture files. The browser's selection is one shared object, so the fixture clears
// it before and after each test.
class NoLevels : public GridLevelProvider
{
public:
    void requestLevel(const QString &, Resolution, std::function<void(const QImage &)> completion) override
    {
        completion(QImage());
    }
    bool isKnownUndecodable(const QString &) override { return false; }
};

struct GridHostViewTest : ::testing::Test {
    QWidget host;
    std::unique_ptr<GridHostView> grid;
    void SetUp() override
    {
        SelectionManager::shared().clearSelection();
        GridNeighbourServices services;
        services.refreshCurrentDirectory = [] {};
        grid = std::make_unique<GridHostView>(&host, services, std::make_shared<NoLevels>());
        host.resize(800, 600);
        grid->widget()->resize(800, 600);
    }
    void TearDown() override
    {
        // Destroying the grid first means the clearing below no longer reaches this test's view.
        grid.reset();
        SelectionManager::shared().clearSelection();
    }
};

TEST_F(GridHostViewTest, EntriesBecomeCellsAndFollowTheBrowserSelection)
{
    grid->setItems({ { true, QStringLiteral("/p/sub") }, { false, QStringLiteral("/p/a.jpg") },
                       { false, QStringLiteral("/p/b.jpg") } },
        42);
    FQGridView *view = grid->gridView();
    ASSERT_EQ(view->items().size(), 3);
    EXPECT_TRUE(view->items()[0]->isFolder);
    // Cells keep the order of the entries, and an image's ID is its path behind "image-".
    EXPECT_EQ(view->items()[2]->itemID, QStringLiteral("image-/p/b.jpg"));

    SelectionManager::shared().selectImage(QStringLiteral("/p/b.jpg"));
    // The selection may reach the grid only through the main queue, so the check pumps until the
    // cell follows.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return view->selectedItemID() == QStringLiteral("image-/p/b.jpg"); }));

    // A non-finite size from outside is no change.
    grid->setThumbnailSize(150);
    grid->setThumbnailSize(std::numeric_limits<double>::infinity());
    EXPECT_EQ(view->thumbnailSize(), 150);
}

TEST_F(GridHostViewTest, OpeningCellsCallsTheWindow)
{
    QString folder;
    QString image;
    Qt::KeyboardModifiers modifiers;
    BrowserGrid::Callbacks callbacks;
    callbacks.onFolderClick = [&](const QString &url) { folder = url; };
    callbacks.onDoubleClick = [&](const QString &url, Qt::KeyboardModifiers m) {
        image = url;
        modifiers = m;
    };
    grid->setCallbacks(callbacks);
    grid->setItems({ { true, QStringLiteral("/p/sub") }, { false, QStringLiteral("/p/a.jpg") } }, 1);
    FQGridView *view = grid->gridView();
    // Opening goes straight through the coordinator, with no mouse events: the folder at index 0
    // must end in onFolderClick, the image at index 1 in onDoubleClick.
    grid->coordinator().openItem(*view, view->items()[0], 0);
    grid->coordinator().openItem(*view, view->items()[1], modifier::Option | modifier::Shift);
    EXPECT_EQ(folder, QStringLiteral("/p/sub"));
    EXPECT_EQ(image, QStringLiteral("/p/a.jpg"));
    // The grid's Option bit arrives as Qt's Alt, and Shift stays Shift.
    EXPECT_EQ(modifiers, Qt::AltModifier | Qt::ShiftModifier);
}

} // namespace
} // namespace fq
