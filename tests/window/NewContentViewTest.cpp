// The main window's content offscreen with a raster stand-in for the grid.
#include "RasterGridStandIn.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/RecordingWorkspace.h"
#include "platform/ui/ScriptedUiServices.h"
#include "sharing/FolderShareBadges.h"
#include "sidebar/FilterPanelView.h"
#include "sidebar/PathBarView.h"
#include "sidebar/SharingSections.h"
#include "sidebar/SidebarRows.h"
#include "sync/LibrarySyncManager.h"
#include "viewers/FullscreenGLView.h"
#include "viewers/FullscreenImageView.h"
#include "support/MainQueuePump.h"
#include "window/CacheStateView.h"
#include "window/FolderBrowserView.h"
#include "window/NewContentView.h"
#include "window/ToolbarRow.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace fq {
namespace {

using namespace std::chrono_literals;

class NewContentViewTest : public ::testing::Test
{
protected:
    NewContentViewTest()
    {
        NewContentView::Services services;
        services.gridFactory = [this](QWidget *parent) {
            auto grid = std::make_unique<test::RasterGridStandIn>(parent);
            standIn = grid.get();
            return grid;
        };
        view = std::make_unique<NewContentView>(std::move(services));
        view->resize(1400, 800);
        view->show();
    }
    void makeFolder(const QString &name, int images)
    {
        QDir(dir.path()).mkpath(name);
        for (int i = 0; i < images; ++i) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::red);
            image.save(dir.filePath(QStringLiteral("%1/img%2.jpg").arg(name).arg(i)));
        }
    }
    void open(const QString &folder)
    {
        FolderManager::shared().navigateTo(folder);
        // The model is shared by every test: until this folder's scan lands it still holds the
        // previous test's images.
        test::pumpMainQueueUntil([&folder] {
            const auto &images = FolderManager::shared().images();
            return !FolderManager::shared().isScanning() && !images.isEmpty()
                && images.first().url.startsWith(folder + u'/');
        });
        test::pumpMainQueueUntil([] { return false; }, 50ms);
    }

    ScriptedUiServices ui;
    RecordingWorkspace workspace;
    QTemporaryDir dir;
    test::RasterGridStandIn *standIn = nullptr;
    std::unique_ptr<NewContentView> view;
};

TEST_F(NewContentViewTest, ThreePanesAndTheToolbarOverTheMainArea)
{
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(view->splitter()->count(), 3);
    EXPECT_TRUE(view->inspector()->isVisible());
    EXPECT_EQ(view->toolbar()->height(), ToolbarRow::rowHeight);
    // Hiding the log removes the inspector pane; the menu entry follows.
    view->toolbar()->logAction()->trigger();
    EXPECT_FALSE(view->inspector()->isVisible());
    EXPECT_EQ(view->toolbar()->logAction()->text(), QStringLiteral("Show Log"));
    // The next window (and the next run) keeps it hidden.
    NewContentView next({});
    next.show();
    EXPECT_FALSE(next.inspector()->isVisible());
    EXPECT_EQ(next.toolbar()->logAction()->text(), QStringLiteral("Show Log"));
    next.toolbar()->logAction()->trigger();
    EXPECT_TRUE(next.inspector()->isVisible());
}

// A first window gives the sidebar its ideal width; later ones the width it was dragged to,
// within its limits.
TEST_F(NewContentViewTest, TheSidebarKeepsTheWidthItWasDraggedTo)
{
    {
        NewContentView first({});
        first.resize(1400, 800);
        first.show();
        EXPECT_EQ(first.splitter()->sizes()[0], 250);
    }
    const int total = view->splitter()->sizes()[0] + view->splitter()->sizes()[1];
    for (const auto &[dragged, restored] : { std::pair { 290, 290 }, std::pair { 400, 300 } }) {
        QList<int> sizes = view->splitter()->sizes();
        sizes[0] = dragged;
        sizes[1] = total - dragged;
        view->splitter()->setSizes(sizes);
        Q_EMIT view->splitter()->splitterMoved(view->splitter()->sizes()[0], 1);

        NewContentView next({});
        next.resize(1400, 800);
        next.show();
        EXPECT_EQ(next.splitter()->sizes()[0], restored) << dragged;
    }
    Defaults::shared().remove(QStringLiteral("sidebarWidth"));
}

// The inspector comes back at the width it was dragged to, though a window is built narrow and
// reaches its restored size only after it is shown.
TEST_F(NewContentViewTest, TheInspectorKeepsTheWidthItWasDraggedTo)
{
    QList<int> sizes = view->splitter()->sizes();
    const int total = sizes[1] + sizes[2];
    sizes[2] = 548;
    sizes[1] = total - 548;
    view->splitter()->setSizes(sizes);
    Q_EMIT view->splitter()->splitterMoved(view->splitter()->sizes()[0] + view->splitter()->sizes()[1], 2);
    ASSERT_EQ(Defaults::shared().real(QStringLiteral("inspectorWidth")), 548.0);

    const struct {
        const char *how;
        QSize first;
    } cases[] = { { "built at its size", QSize(1400, 800) }, { "built narrow, then restored", QSize(640, 480) } };
    for (const auto &c : cases) {
        NewContentView next({});
        next.resize(c.first);
        next.show();
        QCoreApplication::processEvents();
        next.resize(1400, 800);
        QCoreApplication::processEvents();
        EXPECT_EQ(next.inspector()->width(), 548) << c.how;
        // Later resizes of the window leave it where it is.
        next.resize(1300, 800);
        QCoreApplication::processEvents();
        EXPECT_EQ(next.inspector()->width(), 548) << c.how;
    }
    Defaults::shared().remove(QStringLiteral("inspectorWidth"));
}

TEST_F(NewContentViewTest, AFolderWithImagesShowsTheGridAndPathBar)
{
    makeFolder(QStringLiteral("Trip"), 3);
    open(dir.filePath(QStringLiteral("Trip")));
    EXPECT_EQ(view->mainAreaState(), MainAreaState::Grid);
    EXPECT_EQ(standIn->items.size(), 3);
    ASSERT_FALSE(view->pathBar()->crumbs().isEmpty());
    EXPECT_EQ(view->pathBar()->crumbs().last().name, QStringLiteral("Trip"));
    EXPECT_EQ(view->toolbar()->countsText(), QStringLiteral("3 images"));
    EXPECT_EQ(view->toolbar()->locationText(), QStringLiteral("Trip"));
}

// A file whose name is not UTF-8 cannot be opened again by name, so it is left out of the grid:
// the user is told once which files and why, not at every rescan of the folder.
TEST_F(NewContentViewTest, FilesLeftOutOfTheListingAreNamedToTheUserOnce)
{
    makeFolder(QStringLiteral("Odd"), 2);
    for (const char *name : { "bad\xff.jpg", "worse\xfe\xfd.CR2" }) {
        FILE *raw = std::fopen((QFile::encodeName(dir.filePath(QStringLiteral("Odd/"))) + name).constData(), "w");
        ASSERT_NE(raw, nullptr);
        std::fclose(raw);
    }
    open(dir.filePath(QStringLiteral("Odd")));
    // The grid takes the model's new items on its own turn.
    EXPECT_TRUE(test::pumpMainQueueUntil([this] { return standIn->items.size() == 2; })) << standIn->items.size();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts.front().messageText, QStringLiteral("2 files in “Odd” are not shown"));
    EXPECT_TRUE(ui.alerts.front().informativeText.contains(QStringLiteral("“bad\uFFFD.jpg”")))
        << ui.alerts.front().informativeText.toStdString();
    EXPECT_TRUE(ui.alerts.front().informativeText.contains(QStringLiteral("not valid UTF-8")));

    FolderManager::shared().refreshCurrentDirectory();
    test::pumpMainQueueUntil([] { return !FolderManager::shared().isScanning(); });
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    EXPECT_EQ(ui.alerts.size(), 1u) << "told again at a rescan";
    // The temporary folder's removal cannot name these files.
    const QByteArray folder = QFile::encodeName(dir.filePath(QStringLiteral("Odd/")));
    for (const char *name : { "bad\xff.jpg", "worse\xfe\xfd.CR2" })
        std::remove((folder + name).constData());
}

// While a pill is up the row drops its optional items first, so the folder's name still shows
// whole; where even that is too little, the name is elided, never cut.
TEST_F(NewContentViewTest, TheToolbarKeepsTheFolderNameWhileAPillIsUp)
{
    makeFolder(QStringLiteral("shoot"), 2);
    open(dir.filePath(QStringLiteral("shoot")));
    ToolbarRow *toolbar = view->toolbar();
    auto *pill = new QLabel(QStringLiteral("Indexing photos for search: 1,234 of 56,789"));
    pill->setFixedWidth(320);
    toolbar->setSearchPill(pill);
    QCoreApplication::processEvents();
    for (const int rowWidth : { 1100, 900 }) {
        toolbar->setFixedWidth(rowWidth);
        QCoreApplication::processEvents();
        EXPECT_EQ(toolbar->shownLocationText(), QStringLiteral("shoot")) << rowWidth;
    }
    EXPECT_FALSE(toolbar->layout().countsShown) << "the pill's room is taken from the counts";
    pill->hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(toolbar->layout().countsShown) << "the counts come back with the room";
    pill->show();
    for (const int rowWidth : { 760, 600 }) {
        toolbar->setFixedWidth(rowWidth);
        QCoreApplication::processEvents();
        const QString shown = toolbar->shownLocationText();
        EXPECT_TRUE(shown == QStringLiteral("shoot") || shown.contains(QChar(0x2026))) << rowWidth << shown.toStdString();
    }
}

// The indexing pill takes room and makes the status items compact; a library that cannot be
// reached still says so in words, where a symbol alone goes unnoticed.
TEST_F(NewContentViewTest, ALibraryThatCannotBeReachedSaysSoBesideTheIndexingPill)
{
    ToolbarRow *toolbar = view->toolbar();
    auto *pill = new QLabel(QStringLiteral("Indexing photos for search: 1,234 of 56,789"));
    pill->setFixedWidth(320);
    toolbar->setSearchPill(pill);
    toolbar->setFixedWidth(1000);
    QCoreApplication::processEvents();
    ASSERT_TRUE(toolbar->layout().compact);
    auto *item = toolbar->findChild<QToolButton *>(QStringLiteral("SyncStatusItem"));
    ASSERT_NE(item, nullptr);
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    sync.setStateForTesting(SyncStatus::uploading(30), CloudAccountStatus::Available, std::nullopt, std::nullopt);
    EXPECT_TRUE(item->text().isEmpty()) << "a compact item shows its symbol alone";
    for (const SyncStatus &problem : { SyncStatus::unreachable(QStringLiteral("no answer")), SyncStatus::error(QStringLiteral("quota")) }) {
        sync.setStateForTesting(problem, CloudAccountStatus::Available, std::nullopt, std::nullopt);
        EXPECT_FALSE(item->text().isEmpty()) << problem.text.toStdString();
        EXPECT_EQ(item->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }
    EXPECT_EQ(item->text(), QStringLiteral("Sync error"));
    sync.resetForTesting();
}

TEST_F(NewContentViewTest, SubfoldersAreGridCellsToo)
{
    makeFolder(QStringLiteral("Trip"), 2);
    QDir(dir.path()).mkpath(QStringLiteral("Trip/Day 1"));
    open(dir.filePath(QStringLiteral("Trip")));
    const auto folders = [&] {
        return std::count_if(standIn->items.begin(), standIn->items.end(),
            [](const GridEntry &entry) { return entry.isFolder; });
    };
    // The previous test's "Trip" of three images may still be listed for a moment.
    test::pumpMainQueueUntil([&] { return standIn->items.size() == 3 && folders() == 1; });
    ASSERT_EQ(standIn->items.size(), 3);
    EXPECT_EQ(folders(), 1);
}

TEST_F(NewContentViewTest, AFolderOfFoldersShowsTheirCells)
{
    QDir(dir.path()).mkpath(QStringLiteral("Years/2024"));
    QDir(dir.path()).mkpath(QStringLiteral("Years/2025"));
    FolderManager::shared().navigateTo(dir.filePath(QStringLiteral("Years")));
    test::pumpMainQueueUntil([&] { return standIn->items.size() == 2; });
    EXPECT_EQ(view->mainAreaState(), MainAreaState::Grid);
    EXPECT_EQ(standIn->items.size(), 2);
}

// The row of a folder the user shares is marked while the browser shows that folder, and only
// then, however the folder was opened.
TEST_F(NewContentViewTest, TheSharingRowOfTheOpenFolderIsMarked)
{
    makeFolder(QStringLiteral("Alpha"), 1);
    makeFolder(QStringLiteral("Beta"), 1);
    const QString alpha = path::standardized(dir.filePath(QStringLiteral("Alpha")));
    const QString beta = path::standardized(dir.filePath(QStringLiteral("Beta")));
    FolderShareBadges::shared().publish({ { alpha, beta }, {} });
    const auto marked = [this] {
        QStringList titles;
        for (const SidebarFolderRow *row : view->sidebar()->sharing()->findChildren<SidebarFolderRow *>()) {
            if (row->content().isSelected)
                titles.append(row->titleText());
        }
        return titles;
    };
    for (const QString &folder : { alpha, beta }) {
        open(folder);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(marked(), QStringList { path::lastComponent(folder) });
    }
    FolderShareBadges::shared().publish({});
}

TEST_F(NewContentViewTest, AltDoubleClickHandsTheImageToTheDefaultApplication)
{
    makeFolder(QStringLiteral("Edit"), 2);
    open(dir.filePath(QStringLiteral("Edit")));
    const QString image = dir.filePath(QStringLiteral("Edit/img1.jpg"));
    standIn->callbacks.onDoubleClick(image, Qt::AltModifier);
    EXPECT_EQ(workspace.openedPaths, (QStringList{image}));
    test::pumpMainQueueUntil([&] { return SelectionManager::shared().selectedImageURL() == image; });
    EXPECT_EQ(SelectionManager::shared().selectedImageURL(), image);
    standIn->callbacks.onDoubleClick(image, Qt::NoModifier);
    EXPECT_EQ(workspace.openedPaths.size(), 1);
}

TEST_F(NewContentViewTest, AnUnreadableFolderSaysWhy)
{
    FolderManager::shared().navigateTo(dir.filePath(QStringLiteral("missing")));
    // The scan may not have started yet, and the filtered list follows the listing in its own
    // pass: wait for the reason itself, not for a state an earlier folder may already have left.
    test::pumpMainQueueUntil([&] {
        return !FolderManager::shared().isScanning() && view->mainAreaText().contains(QStringLiteral("does not exist"));
    });
    EXPECT_NE(view->mainAreaState(), MainAreaState::Grid);
    EXPECT_TRUE(view->mainAreaText().contains(QStringLiteral("does not exist")))
        << view->mainAreaText().toStdString();
}

// The open folder goes from disk (a shared copy taken away): the grid gives way to the reason, the
// selected photo is let go, and the window's filter panel counts none of the photos.
TEST_F(NewContentViewTest, TheOpenFolderGoingTakesItsPhotosOutOfTheWindow)
{
    NewContentView::Services services;
    services.gridFactory = [](QWidget *parent) { return std::make_unique<test::RasterGridStandIn>(parent); };
    services.filterPanelFactory = [](QWidget *parent) -> QWidget * {
        return new FilterPanelView(FolderManager::shared(), parent);
    };
    NewContentView window(std::move(services));
    window.resize(1400, 800);
    window.show();
    auto *panel = window.findChild<FilterPanelView *>();
    ASSERT_NE(panel, nullptr);
    makeFolder(QStringLiteral("Trip"), 3);
    const QString trip = dir.filePath(QStringLiteral("Trip"));
    open(trip);
    SelectionManager::shared().selectImage(trip + QStringLiteral("/img1.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return panel->rowTexts(Facet::FileType) == QStringList({ QStringLiteral("JPEG image (3)") }); }));
    // The grid takes the main area once its listing has been filtered, which may come after the counts.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window.mainAreaState() == MainAreaState::Grid; }));

    ASSERT_TRUE(QDir(trip).removeRecursively());
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return window.mainAreaText().contains(QStringLiteral("does not exist")); }))
        << window.mainAreaText().toStdString();
    EXPECT_NE(window.mainAreaState(), MainAreaState::Grid);
    EXPECT_EQ(SelectionManager::shared().selectedImageURL(), std::nullopt);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return panel->rowTexts(Facet::FileType).isEmpty(); }))
        << panel->rowTexts(Facet::FileType).join(u',').toStdString();
}

TEST_F(NewContentViewTest, OpenEditorsDimTheWindow)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("RawEditorClosed"));
    NotificationCenter::defaultCenter().post(QStringLiteral("RawEditorOpened"));
    NotificationCenter::defaultCenter().post(QStringLiteral("RawEditorOpened"));
    NotificationCenter::defaultCenter().post(QStringLiteral("RawEditorClosed"));
    test::pumpMainQueueUntil([] { return false; }, 30ms);
    EXPECT_TRUE(view->isDimmed());
    NotificationCenter::defaultCenter().post(QStringLiteral("RawEditorClosed"));
    test::pumpMainQueueUntil([] { return false; }, 30ms);
    EXPECT_FALSE(view->isDimmed());
}

TEST_F(NewContentViewTest, AFolderDroppedOnTheCentreOpens)
{
    makeFolder(QStringLiteral("Dropped"), 1);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("Dropped")))});
    EXPECT_TRUE(view->dropOnCentre(data, QPointF(10, 10)));
    test::pumpMainQueueUntil([] { return !FolderManager::shared().images().isEmpty(); });
    EXPECT_EQ(FolderManager::shared().currentDirectory(), dir.filePath(QStringLiteral("Dropped")));
}

TEST_F(NewContentViewTest, PathBarCrumbsNavigateAndOfferTheirMenu)
{
    makeFolder(QStringLiteral("A/B"), 1);
    open(dir.filePath(QStringLiteral("A/B")));
    const QList<PathCrumb> crumbs = view->pathBar()->crumbs();
    ASSERT_GE(crumbs.size(), 3);
    QString navigated;
    QObject::connect(view->pathBar(), &PathBarView::navigate, [&](const QString &url) { navigated = url; });
    const QList<QWidget *> buttons = view->pathBar()->crumbWidgets();
    ASSERT_EQ(buttons.size(), crumbs.size());
    qsizetype folderA = -1;
    for (qsizetype i = 0; i < crumbs.size(); ++i) {
        if (crumbs[i].url == dir.filePath(QStringLiteral("A")))
            folderA = i;
    }
    ASSERT_GE(folderA, 0);
    QMetaObject::invokeMethod(buttons[folderA], "click");
    EXPECT_EQ(navigated, dir.filePath(QStringLiteral("A")));
}

// A file dragged over a folder cell outlines that cell; leaving the column clears the outline,
// and the drop copies the file into the folder without a step in the navigation history.
TEST_F(NewContentViewTest, AFolderCellUnderADragOfFilesIsOutlinedAndTakesTheCopy)
{
    makeFolder(QStringLiteral("Drag"), 1);
    makeFolder(QStringLiteral("Drag/Day"), 0);
    makeFolder(QStringLiteral("Outside"), 1);
    open(dir.filePath(QStringLiteral("Drag")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return standIn->items.size() == 2; }));
    ASSERT_TRUE(standIn->items[0].isFolder);
    const QStringList history = FolderManager::shared().navigationHistory();
    QWidget *column = view->findChild<QWidget *>(QStringLiteral("CentreColumn"));
    ASSERT_NE(column, nullptr);
    // The first cell lies 12 points in from the grid's corner, 280 points square.
    const QPointF overFolder = standIn->widget()->mapTo(column, QPoint(0, 0)) + QPointF(150, 150);
    QMimeData data;
    const QString file = dir.filePath(QStringLiteral("Outside/img0.jpg"));
    data.setUrls({ QUrl::fromLocalFile(file) });

    EXPECT_TRUE(view->dragOverCentre(data, overFolder));
    EXPECT_EQ(standIn->dropTargetFolder, standIn->items[0].url);
    view->dragLeftCentre();
    EXPECT_FALSE(standIn->dropTargetFolder.has_value());

    ASSERT_TRUE(view->dropOnCentre(data, overFolder));
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return QFile::exists(dir.filePath(QStringLiteral("Drag/Day/img0.jpg"))); }));
    EXPECT_EQ(FolderManager::shared().navigationHistory(), history);
}

// The Cache tab shows the selected image's levels and what is queued, from its snapshot.
// A selection restored at launch names its image before the folder's listing holds it: the Cache
// tab shows the image once the listing does, though the selection itself never changed.
TEST_F(NewContentViewTest, TheCacheTabFollowsASelectionListedLater)
{
    makeFolder(QStringLiteral("Later"), 1);
    const QString image = dir.filePath(QStringLiteral("Later/img0.jpg"));
    SelectionManager::shared().selectImage(image);
    auto *tab = view->inspector()->findChild<CacheStateView *>();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->image(), std::nullopt);
    open(dir.filePath(QStringLiteral("Later")));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return tab->image() == image; }));
}

TEST(CacheStateViewTest, ShowsTheLevelsAndTheQueues)
{
    QStringList asked;
    CacheStateView view([&asked](const QString &url) {
        asked.append(url);
        CacheStateSnapshot snapshot;
        snapshot.levels = { { 256, true, 20480, QDateTime() }, { 512, false, 0, std::nullopt } };
        return snapshot;
    });
    view.show();
    EXPECT_TRUE(view.levelLines().isEmpty()); // no image: "No image selected"
    CacheStateSnapshot busy;
    busy.levels = { { 256, false, 0, std::nullopt } };
    busy.queued = 3;
    busy.schedulerPending = 2;
    busy.current = QStringLiteral("/p/now.jpg");
    busy.queuedPaths = { QStringLiteral("/p/next.jpg"), QStringLiteral("/p/next.jpg") };
    view.apply(busy);
    EXPECT_EQ(view.queueLine(), QStringLiteral("queue 5"));
    EXPECT_EQ(view.levelLines(), QStringList { QStringLiteral("256 px  not generated") });
    EXPECT_EQ(view.pathLines(),
        QStringList({ QStringLiteral("▶ /p/now.jpg"), QStringLiteral("/p/next.jpg"), QStringLiteral("/p/next.jpg") }));
    // Work in progress with nothing queued still says "queue 0"; an idle cache says nothing.
    busy.queued = busy.schedulerPending = 0;
    view.apply(busy);
    EXPECT_EQ(view.queueLine(), QStringLiteral("queue 0"));
    busy.current.clear();
    view.apply(busy);
    EXPECT_TRUE(view.queueLine().isEmpty());

    view.setImage(QStringLiteral("/p/a.jpg"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.levelLines().size() == 2; }));
    EXPECT_EQ(asked.first(), QStringLiteral("/p/a.jpg"));
    EXPECT_TRUE(view.levelLines()[0].startsWith(QStringLiteral("256 px  ")));
    EXPECT_EQ(view.levelLines()[1], QStringLiteral("512 px  not generated"));
}

// The queue moves on every second: the list of paths changes in place, and whoever scrolled down
// to read it stays where they were.
TEST(CacheStateViewTest, ARefreshKeepsThePathListAndWhereItWasScrolled)
{
    std::mutex lock;
    CacheStateSnapshot busy;
    busy.levels = { { 256, false, 0, std::nullopt } };
    busy.current = QStringLiteral("/p/now.jpg");
    for (int index = 0; index < 300; ++index)
        busy.queuedPaths.append(QStringLiteral("/p/queued-%1.jpg").arg(index));
    CacheStateView view([&](const QString &) {
        const std::lock_guard guard(lock);
        return busy;
    });
    view.resize(300, 400);
    view.show();
    view.setImage(QStringLiteral("/p/a.jpg"));
    QListView *list = view.pathList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return list->model()->rowCount() == 301; }));
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return bar->maximum() > 100; })) << "the list lays itself out";
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    // The next tick: the current item done, the next one in progress.
    {
        const std::lock_guard guard(lock);
        busy.current = busy.queuedPaths.takeFirst();
    }
    view.refresh();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return list->model()->rowCount() == 300; }));
    EXPECT_EQ(view.pathList(), list) << "the same list, not a new one";
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("▶ /p/queued-0.jpg"));

    // The tab's own labels (name, four levels, queue line), none per path: the list draws the rows it shows.
    EXPECT_LT(view.findChildren<QLabel *>().size(), 30);
}

// Selecting an image, and opening the full-screen viewer, warm the image and its neighbours in the
// grid's list.
TEST_F(NewContentViewTest, SelectingAnImageOrOpeningItWarmsItsNeighbours)
{
    std::vector<std::pair<QString, QStringList>> asked;
    std::mutex lock;
    NewContentView::Services services;
    services.gridFactory = [this](QWidget *parent) {
        auto grid = std::make_unique<test::RasterGridStandIn>(parent);
        standIn = grid.get();
        return grid;
    };
    services.prefetchNeighbourLevels = [&](const QString &image, const QStringList &images) {
        const std::lock_guard guard(lock);
        asked.emplace_back(image, images);
    };
    view = std::make_unique<NewContentView>(std::move(services));
    makeFolder(QStringLiteral("Warm"), 3);
    open(dir.filePath(QStringLiteral("Warm")));
    // The folder's filter pass lists the three images a moment after the scan; the launch
    // restoration that follows (a few tenths of a second) may select the first image.
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return FolderManager::shared().filteredItems().size() == 3; }));
    test::pumpMainQueueUntil([] { return false; }, 600ms);
    const auto askedCount = [&] {
        const std::lock_guard guard(lock);
        return asked.size();
    };
    const auto lastAsked = [&] {
        const std::lock_guard guard(lock);
        return asked.empty() ? std::pair<QString, QStringList>() : asked.back();
    };

    const QString middle = dir.filePath(QStringLiteral("Warm/img1.jpg"));
    SelectionManager::shared().selectImage(middle);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return lastAsked().first == middle; }));
    EXPECT_EQ(lastAsked().second.size(), 3);
    const std::size_t afterSelecting = askedCount();
    SelectionManager::shared().selectImage(middle);
    SelectionManager::shared().clearSelection();
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    EXPECT_EQ(askedCount(), afterSelecting) << "the same image again, or none, warms nothing";

    const QString last = dir.filePath(QStringLiteral("Warm/img2.jpg"));
    SelectionManager::shared().selectImage(last);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return lastAsked().first == last; }));

    ASSERT_TRUE(standIn);
    const std::size_t beforeOpening = askedCount();
    standIn->callbacks.onSpacePressed();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return askedCount() > beforeOpening; })) << "opening warms too";
    EXPECT_EQ(lastAsked().first, last);
    // That Space only opens the viewer is seen where it can open (the program's full-screen road).
    view->setShowFullscreen(false);
}

// The full-screen viewer shows the program's fixed feedback button beside its Edit button.
TEST_F(NewContentViewTest, TheViewerShowsTheFeedbackButtonBesideEdit)
{
    if (!FullscreenGLView::isSupported())
        GTEST_SKIP() << "no OpenGL 3.3 for the full-screen viewer here (the viewers' suite places the button)";
    QPointer<QWidget> made;
    NewContentView::Services services;
    services.gridFactory = [](QWidget *parent) { return std::make_unique<test::RasterGridStandIn>(parent); };
    services.fullscreenFeedbackButtonFactory = [&made](QWidget *parent) -> QWidget * {
        made = new QPushButton(QStringLiteral("feedback"), parent);
        return made;
    };
    view = std::make_unique<NewContentView>(std::move(services));
    view->resize(1200, 800);
    view->show();
    makeFolder(QStringLiteral("Shown"), 2);
    open(dir.filePath(QStringLiteral("Shown")));
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return FolderManager::shared().filteredItems().size() == 2; }));
    SelectionManager::shared().selectImage(dir.filePath(QStringLiteral("Shown/img0.jpg")));
    view->setShowFullscreen(true);
    auto *viewer = view->findChild<FullscreenImageView *>();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(viewer->feedbackButton(), made.data());
    EXPECT_TRUE(made->isVisible());
    const QRect button = made->geometry();
    const QRect edit = viewer->editButton()->geometry();
    EXPECT_LE(button.right(), edit.left()) << "left of the Edit button";
    EXPECT_TRUE(button.top() < edit.bottom() && button.bottom() > edit.top()) << "on the Edit button's line";
    EXPECT_EQ(made->focusPolicy(), Qt::NoFocus) << "a click leaves the keys to the viewer";
    view->setShowFullscreen(false);
}

} // namespace
} // namespace fq
