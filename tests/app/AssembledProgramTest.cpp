// The program as it runs: the application object with its real services and wiring, launched
// offscreen in the test home, its slots listed against those that wait for subsystems not built
// yet, and the browser's controls driven through the assembled windows.
#include "app/CommandMenus.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/FQToolboxPalette.h"
#include "AssembledServices.h"
#include "app/FenquillApp.h"
#include "app/MainWindow.h"
#include "app/PasteSpecialPanel.h"
#include "browser/BrowserHooks.h"
#include "browser/FilterState.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/CacheHooks.h"
#include "cache/MultiResolutionCache.h"
#include "cache/VectorDocumentRenderer.h"
#include "commands/BrowserUndo.h"
#include "commands/FileRenameService.h"
#include "commands/OpenWithPreferences.h"
#include "commands/PresetHoverPreview.h"
#include "develop/DevelopClipboard.h"
#include "develop/DevelopHooks.h"
#include "develop/EditHistoryStore.h"
#include "develop/core/HalfFloat.h"
#include "editor/FQRawEditView.h"
#include "editor/RawEditWindowController.h"
#include "editor/RawEditWindowParts.h"
#include "editor/RawEditWindowServices.h"
#include "grid/FQGridView.h"
#include "feedback/FeedbackReport.h"
#include "feedbackwindows/ZUNOFeedbackChatButton.h"
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"
#include "inspector/CacheStatusPill.h"
#include "inspector/CloudTabView.h"
#include "inspector/PublishQueueView.h"
#include "inspector/XMPOperationsLogger.h"
#include "inspector/XMPOperationsView.h"
#include "platform/defaults/Defaults.h"
#include "xmp/XMPWriteGuard.h"
#include "sync/SyncApplierHooks.h"
#include "sidebar/FilterPanelView.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "sidebar/SidebarRows.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "sharing/SharedFolderParticipantService.h"
#include "platform/paths/AppPaths.h"
#include "librarykit/TWFolderRecord.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/ui/ScriptedUiServices.h"
#include "publishing/CloudPublishService.h"
#include "publishing/PublishTestPhotos.h"
#include "publishing/PublishedGalleryStore.h"
#include "publishing/PublishedGallerySync.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/SharedGalleryWindowController.h"
#include "originals/OfflineDiskShadow.h"
#include "search/SearchIndex.h"
#include "search/SearchMetadataReader.h"
#include "support/DngWriter.h"
#include "support/MainQueuePump.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/AssetRenderPipeline.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncEngineController.h"
#include "app/OriginalsWiring.h"
#include "originals/OriginalExchangeService.h"
#include "app/SearchWiring.h"
#include "app/SyncWiring.h"
#include "search/SearchIndexer.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncStore.h"
#include "window/CacheStateView.h"
#include "window/SearchLineEdit.h"
#include "window/FavoritesList.h"
#include "window/FolderBrowserView.h"
#include "window/NewContentView.h"
#include "window/GridHostView.h"
#include "window/ToolbarRow.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"

#include <QtCore/QDir>
#include <QtCore/QUuid>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTreeWidget>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSet>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace fq {
namespace {

using namespace std::chrono_literals;

QImage swatch(const QColor &colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class AssembledProgram : public ::testing::Test
{
protected:
    AssembledProgram()
    {
        auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
        app = std::make_unique<FenquillApp>(*application, std::make_unique<test::AssembledServices>());
        app->launch();
        // The launch work runs on the main queue's first turns; the cache exists once it ran.
        test::pumpMainQueueUntil([] { return MultiResolutionCache::shared().sourceIdentityProvider.isSet(); });
        // Then it sizes the window to the screen (the offscreen one is small): wide enough for
        // the whole toolbar row after that.
        test::pumpMainQueueUntil([] { return false; }, 50ms);
        app->mainWindow()->resize(1800, 1000);
        QApplication::processEvents();
    }
    ~AssembledProgram() override
    {
        app.reset();
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    }

    NewContentView *content() const { return app->mainWindow()->content(); }
    GridHostView *grid() const { return dynamic_cast<GridHostView *>(content()->grid()); }
    FavoritesList *favorites() const { return content()->sidebar()->favorites(); }

    // A folder of the test's own with the named images.
    QString makeFolder(const QString &name, const QStringList &images)
    {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        for (const QString &image : images) {
            const bool png = image.endsWith(QLatin1String(".png"));
            EXPECT_TRUE(swatch(png ? Qt::blue : Qt::red).save(QDir(folder).filePath(image)));
        }
        return folder;
    }
    // Opens the folder and waits until the grid shows `count` items.
    void open(const QString &folder, qsizetype count)
    {
        FolderManager::shared().navigateTo(folder);
        ASSERT_TRUE(test::pumpMainQueueUntil(
            [&] {
                FolderManager &folders = FolderManager::shared();
                return folders.currentDirectory() == folder && !folders.isScanning()
                    && folders.filteredItems().size() == count;
            }));
    }

    ScriptedUiServices ui;
    QTemporaryDir dir;
    std::unique_ptr<FenquillApp> app;
};

TEST_F(AssembledProgram, EverySlotWithAProviderIsFilled)
{
    const NewContentView &view = *content();
    ASSERT_NE(grid(), nullptr);
    // Every process-wide slot lists itself; the window's own hooks are asked here.
    HookSlots list = hookRegistry::everySlot();
    list += qualifiedSlots(QStringLiteral("content"), view.services().hookSlots());
    list += qualifiedSlots(QStringLiteral("commands"), view.commands().services().hookSlots());
    list += qualifiedSlots(QStringLiteral("favorites"), favorites()->hooks().hookSlots());
    list += qualifiedSlots(QStringLiteral("grid"), grid()->coordinator().services().hookSlots());
    list.append({ QStringLiteral("sidebar.cacheStrip"), view.sidebar()->cacheStrip()->hasSource() });
    list.append({ QStringLiteral("sync.renderSources"), AssetRenderPipeline::shared().hasInstalledSources() });
    // The slots every part of the program asks: none may be missing from the list.
    QStringList names;
    for (const HookSlot &slot : list)
        names.append(slot.name);
    for (const char *expected : { "FQOrientationProvider", "XMPOrientationService::fileOrientationProvider",
             "XMPSidecarRedirect::resolve", "XMPOperationsLog::sink", "SidecarUndoHook::transactionFactory",
             "MultiResolutionCache::sourceIdentityProvider", "CacheNeighbourHooks::scheduleRepublish",
             "VectorDocumentAlert::present", "DevelopCacheHooks::invalidateCache",
             "RawEditHistory::historyDidChange", "RawEditHistory::assetIDResolver",
             "SharedFolderHistory::exportVersions", "SharedFolderHistory::database", "FQRawEditView::cachedRenderResolver",
             "BrowserHooks::startFolder", "BrowserUndo::undoManagerProvider", "DevelopTargets::inputsProvider",
             "TWSecurityScope::accessPromptHandler", "PackageManagerUpdaterController::noticeHandler",
             "feedbackReport::browserContextProvider", "LibrarySyncCore::levelSizeProvider",
             "LibrarySyncCore::libraryContainerProvider", "LibrarySyncCore::folderPreviewRefresher", "sharing::shareErrorPresenter",
             "SyncApplierHooks::sharedZoneWasRemoved",
             "editorServices.log", "editorParts.makeView", "BrowserUndo.beep", "rename.rekeyCache",
             "openWith.start", "presetHover.renderer", "SharedFolderParticipantService.sidebar.addMappedFolder",
             "SharedFolderParticipantService.sidebar.followMovedOpenFolder" })
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;

    QStringList empty;
    for (const HookSlot &slot : list) {
        if (!slot.filled)
            empty.append(slot.name);
    }
    empty.sort();
    // Every slot is filled; a failure names the empty ones, one a line.
    EXPECT_TRUE(empty.isEmpty()) << empty.join(QLatin1Char('\n')).toStdString();
}

// A folder someone shares, delivered by library sync, becomes a read-only local copy that the
// sidebar's "Shared" list shows.
TEST_F(AssembledProgram, ASharedFolderDeliveredBySyncReachesTheSidebar)
{
    const QUuid top = QUuid::createUuid();
    const CloudRecordZoneID zone { QStringLiteral("shared-") + top.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("_anna") };
    TWFolderRecord folder;
    folder.id = top;
    folder.displayName = QStringLiteral("Lisbon");
    folder.displayPath = QStringLiteral("/Lisbon");
    const auto *enqueue = SyncApplierHooks::enqueueSharedFolderRecords.get();
    ASSERT_NE(enqueue, nullptr);
    (*enqueue)({ folder.makeRecord(zone) }, CloudDatabase::Scope::Shared);
    const auto shown = [&] {
        const auto &folders = SharedFoldersViewModel::shared().folders();
        return std::any_of(folders.cbegin(), folders.cend(), [&](const SharedFolderEntry &entry) { return entry.folderID == top; });
    };
    ASSERT_TRUE(test::pumpMainQueueUntil(shown));
    const QString copy = AppPaths::applicationSupport() + QStringLiteral("/Shared/Lisbon");
    EXPECT_TRUE(QFileInfo(copy).isDir());
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(copy + QStringLiteral("/IMG_1.heic")));
}

// The shared database's engine reporting a zone gone takes that folder's local copy away; while the
// copy is open, its photos leave the grid and the filter panel's counts.
TEST_F(AssembledProgram, ASharedZoneReportedGoneTakesItsLocalCopy)
{
    SharedFolderParticipantService &sharing = SharedFolderParticipantService::shared();
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = QStringLiteral("shared-") + entry.folderID.toString(QUuid::WithoutBraces).toUpper();
    entry.ownerName = QStringLiteral("_anna");
    entry.directoryName = QStringLiteral("Porto");
    entry.displayName = QStringLiteral("Porto");
    entry.displayPath = QStringLiteral("/Porto");
    sharing.replaceCatalog({ entry });
    const QString copy = sharing.entries().first().localFolderURL;
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const char *name : { "IMG_1.jpg", "IMG_2.jpg" })
        ASSERT_TRUE(swatch(Qt::red).save(QDir(copy).filePath(QLatin1String(name))));
    open(copy, 2);
    auto *panel = content()->findChild<FilterPanelView *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return panel->rowTexts(Facet::FileType) == QStringList({ QStringLiteral("JPEG image (2)") }); }));

    const auto *removed = SyncApplierHooks::sharedZoneWasRemoved.get();
    ASSERT_NE(removed, nullptr);
    (*removed)(CloudRecordZoneID { entry.zoneName, entry.ownerName });
    sharing.work().sync([] { });
    EXPECT_TRUE(sharing.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        return FolderManager::shared().filteredItems().isEmpty() && panel->rowTexts(Facet::FileType).isEmpty();
    })) << panel->rowTexts(Facet::FileType).join(u',').toStdString();
    EXPECT_NE(content()->mainAreaState(), MainAreaState::Grid);
}

// A sidecar changed in the local copy of a shared folder reaches the shared-folder service
// whichever part of the program reports it; in a copy the user may only view, each change is
// refused in the activity feed.
TEST_F(AssembledProgram, ChangesInASharedCopyReachTheSharedFolderService)
{
    SharedFolderParticipantService &sharing = SharedFolderParticipantService::shared();
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = QStringLiteral("shared-") + entry.folderID.toString(QUuid::WithoutBraces).toUpper();
    entry.ownerName = QStringLiteral("_anna");
    entry.directoryName = QStringLiteral("Trip");
    entry.displayName = QStringLiteral("Trip");
    entry.displayPath = QStringLiteral("/Trip");
    SharedFolderAssetEntry asset;
    asset.fileName = QStringLiteral("IMG_1.jpg");
    asset.localName = QStringLiteral("IMG_1.jpg");
    entry.assets.insert(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), asset);
    sharing.replaceCatalog({ entry });
    const QString copy = sharing.entries().first().localFolderURL;
    const QString photo = copy + QStringLiteral("/IMG_1.jpg");
    ASSERT_TRUE(QDir().mkpath(copy));
    const QString sidecar = copy + QStringLiteral("/IMG_1.xmp");
    int rating = 0;
    const struct {
        const char *name;
        std::function<void()> report;
    } routes[] = {
        { "the grid", [&] { grid()->coordinator().services().sidecarDidChange(sidecar); } },
        { "undo in the browser", [&] { BrowserUndo::shared().services().notifySyncAndSharing(photo); } },
        { "the originals exchange", [&] { OfflineDiskShadow::shared().routeSidecarChangeToSync(photo); } },
        { "a sidecar rewritten by a reset", [&] {
             NotificationCenter::defaultCenter().post(notification::XMPMetadataReset, nullptr,
                 { { QString(userInfoKey::imageURL), photo } });
         } },
        // The rating and label services say so once they wrote: a sidecar they have just made is
        // one no file monitor watched yet.
        { "a rating given to a photo", [&] {
             NotificationCenter::defaultCenter().post(notification::XMPRatingChanged, nullptr,
                 { { QString(userInfoKey::imageURL), photo }, { QString(userInfoKey::rating), rating } });
         } },
        { "a label given to a photo", [&] {
             NotificationCenter::defaultCenter().post(notification::XMPLabelChanged, nullptr,
                 { { QString(userInfoKey::imageURL), photo }, { QString(userInfoKey::label), QStringLiteral("Red") } });
         } },
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.name);
        QFile file(sidecar);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                  "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"/></rdf:RDF></x:xmpmeta>")
                       .arg(++rating)
                       .toUtf8());
        file.close();
        const qint64 before = SharedFolderActivity::shared().unseen();
        route.report();
        ASSERT_TRUE(test::pumpMainQueueUntil([&] {
            sharing.work().sync([] { });
            return SharedFolderActivity::shared().unseen() > before;
        }));
        EXPECT_EQ(SharedFolderActivity::shared().events().first().kind, SharedFolderActivity::Kind::Refused);
        EXPECT_EQ(SharedFolderActivity::shared().events().first().revealURL, photo);
    }
    sharing.replaceCatalog({});
}

// A raw turned once clockwise in the browser opens in the editor as the portrait the grid shows:
// the program's orientation answer reaches the editor's decode.
TEST_F(AssembledProgram, ARawTurnedInTheBrowserOpensTurnedInTheEditor)
{
    const QString folder = makeFolder(QStringLiteral("Turned"), {});
    const QString raw = QDir(folder).filePath(QStringLiteral("IMG_0006.dng"));
    test::DngSpec spec; // 64 × 48, its left half bright
    spec.scene = [](int x, int, int) { return x < 32 ? 0.8 : 0.05; };
    ASSERT_TRUE(test::writeDng(raw, spec));
    const auto turned = XMPOrientationService::shared().rotate(raw, 1);
    ASSERT_TRUE(turned.has_value());
    ASSERT_EQ(turned->exifValue(), 6);

    FQRawEditView view(raw, std::nullopt, {});
    EXPECT_EQ(view.xmpOrientation(), 6);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return view.images().haveFullRes; }, 1min));
    EXPECT_EQ(view.images().imageWidth, 48);
    EXPECT_EQ(view.images().imageHeight, 64);
    const FQImage &picture = view.images().fullRaster;
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), 48);
    // Turned clockwise, the bright left half is the top.
    EXPECT_GT(halfToFloatFast(picture->pixel(24, 8)[1]), 4 * halfToFloatFast(picture->pixel(24, 56)[1]));
}

// Paste RAW Settings with six images selected in the grid asks first, then writes six sidecars.
TEST_F(AssembledProgram, PasteOntoSixSelectedImagesAsksThenWritesSix)
{
    QStringList names;
    for (int i = 1; i <= 6; ++i)
        names.append(QStringLiteral("IMG_%1.jpg").arg(i));
    const QString folder = makeFolder(QStringLiteral("Six"), names);
    open(folder, 6);
    RawDevelopClipboard::copy(QDir(folder).filePath(names[0]));
    ASSERT_TRUE(RawDevelopClipboard::current().has_value());
    grid()->gridView()->selectAllImages();
    ASSERT_EQ(grid()->coordinator().selectedImageFiles().size(), 6);

    ui.alertAnswers.push_back({ 0, false });
    NotificationCenter::defaultCenter().post(notification::PasteRawSettings);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !ui.alerts.empty(); }));
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Paste the copied develop onto 6 photos?"));
    const auto sidecars = [&] {
        return QDir(folder).entryList({ QStringLiteral("*.xmp") }, QDir::Files).size();
    };
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return sidecars() == 6; })) << sidecars();
}

// "Remove from Favorites" in a favourite's context menu removes it and stores the list.
TEST_F(AssembledProgram, RemoveFromFavoritesRemovesTheFavourite)
{
    const QString kept = makeFolder(QStringLiteral("Kept"), { QStringLiteral("a.jpg") });
    const QString gone = makeFolder(QStringLiteral("Gone"), { QStringLiteral("b.jpg") });
    FolderManager &folders = FolderManager::shared();
    folders.addMappedFolder(kept);
    folders.addMappedFolder(gone);
    favorites()->refresh();
    const QList<QWidget *> rows = favorites()->rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](QWidget *each) {
        return folders.folders().value(each->property("favoriteIndex").toLongLong()).url == gone;
    });
    ASSERT_NE(row, rows.end());
    Q_EMIT(*row)->customContextMenuRequested(QPoint(4, 4));
    QMenu *menu = favorites()->findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> items = menu->actions();
    const auto remove = std::find_if(items.begin(), items.end(),
        [](QAction *item) { return item->text() == QStringLiteral("Remove from Favorites"); });
    ASSERT_NE(remove, items.end());
    // Publishing a folder opens the publish window.
    const auto publish = std::find_if(items.begin(), items.end(),
        [](QAction *item) { return item->text() == QStringLiteral("Publish Folder Online…"); });
    ASSERT_NE(publish, items.end());
    EXPECT_TRUE((*publish)->isEnabled());
    (*remove)->trigger();
    menu->close();
    EXPECT_FALSE(folders.mappedFolderURLs().contains(gone));
    EXPECT_TRUE(folders.mappedFolderURLs().contains(kept));
    const QVariantList stored = Defaults::shared().value(FolderManager::userDefaultsKey).toList();
    EXPECT_EQ(stored.size(), folders.folders().size());
}

// A favourite dragged onto another row is stored in its new place; a dropped text file is no
// favourite; a folder dropped on a row is inserted there.
TEST_F(AssembledProgram, FavouriteDropsReorderInsertAndRefuse)
{
    FolderManager &folders = FolderManager::shared();
    for (const QString &url : folders.mappedFolderURLs())
        folders.removeMappedFolderForURL(url);
    const QString first = makeFolder(QStringLiteral("First"), {});
    const QString second = makeFolder(QStringLiteral("Second"), {});
    const QString third = makeFolder(QStringLiteral("Third"), {});
    for (const QString &folder : { first, second, third })
        folders.addMappedFolder(folder);
    favorites()->refresh();
    // The rows are built again when their previews arrive, and their places come from the layout,
    // which a loaded machine may not have run yet: wait until every row has a place of its own.
    const auto rowsLaidOut = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout *layout = favorites()->layout())
            layout->activate();
        QSet<int> tops;
        for (QWidget *row : favorites()->rows())
            tops.insert(row->geometry().top());
        return tops.size() == favorites()->rows().size();
    };
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    const auto dropOnRow = [&](qsizetype row, QMimeData *data) {
        ASSERT_TRUE(test::pumpMainQueueUntil(rowsLaidOut));
        const QPoint centre = favorites()->rows().at(row)->geometry().center();
        // The application hands a drop only to the widget the drag entered.
        QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(favorites(), &enter);
        QDropEvent drop(centre, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(favorites(), &drop);
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    };

    QMimeData reorder;
    reorder.setText(QStringLiteral("fqfolder:0"));
    dropOnRow(2, &reorder);
    EXPECT_EQ(folders.mappedFolderURLs(), QStringList({ second, third, first }));
    // Stored in that order: a model reading the defaults afresh sees it.
    FolderManager reread(Defaults::shared());
    EXPECT_EQ(reread.mappedFolderURLs(), QStringList({ second, third, first }));

    const QString inserted = makeFolder(QStringLiteral("Inserted"), {});
    QFile note(dir.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(note.fileName()), QUrl::fromLocalFile(inserted) });
    favorites()->refresh();
    test::pumpMainQueueUntil([] { return false; }, 50ms);
    dropOnRow(1, &files);
    EXPECT_EQ(folders.mappedFolderURLs(), QStringList({ second, inserted, third, first }));
}

// Ticking "Show Subfolders" lists the open folder again with its subfolders' images.
TEST_F(AssembledProgram, ShowSubfoldersListsTheSubfoldersImages)
{
    FolderManager::shared().setIncludeSubfolders(false);
    const QString folder = makeFolder(QStringLiteral("Trip"), { QStringLiteral("a.jpg") });
    makeFolder(QStringLiteral("Trip/Day 1"), { QStringLiteral("b.jpg"), QStringLiteral("c.jpg") });
    open(folder, 2); // a.jpg and the subfolder
    auto *box = content()->toolbar()->findChild<QCheckBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(FolderManager::shared().includeSubfolders());
    EXPECT_TRUE(test::pumpMainQueueUntil([] { return FolderManager::shared().allImages().size() == 3; }));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->toolTip(), QStringLiteral("Show Subfolders: showing images from subfolders"));
    box->click();
    EXPECT_FALSE(FolderManager::shared().includeSubfolders());
    EXPECT_TRUE(test::pumpMainQueueUntil([] { return FolderManager::shared().allImages().size() == 1; }));
}

// With a file-type filter the count says how many of the folder's images pass.
TEST_F(AssembledProgram, AFilteredFolderCountsWhatPasses)
{
    const QString folder = makeFolder(QStringLiteral("Mixed"),
        { QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.jpg"), QStringLiteral("d.jpg"),
            QStringLiteral("e.jpg") });
    open(folder, 5);
    EXPECT_EQ(content()->toolbar()->countsText(), QStringLiteral("5 images"));
    FilterState &filters = FolderManager::shared().filterState();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return filters.fileTypes().size() == 2; }));
    const auto png = std::find_if(filters.fileTypes().begin(), filters.fileTypes().end(),
        [](const FileTypeFilter &row) { return row.name.startsWith(QLatin1String("PNG")); });
    ASSERT_NE(png, filters.fileTypes().end());
    filters.setRowSelected(Facet::FileType, png - filters.fileTypes().begin(), true);
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return content()->toolbar()->countsText() == QStringLiteral("2 / 5 images"); }))
        << content()->toolbar()->countsText().toStdString();
    filters.clearAll();
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return content()->toolbar()->countsText() == QStringLiteral("5 images"); }));
}

// A rename takes the sidecar along under the name with the image's extension, and the image's
// edit history follows it.
TEST_F(AssembledProgram, RenameKeepsTheSidecarAndTheEditHistory)
{
    const QString folder = makeFolder(QStringLiteral("Rename"), { QStringLiteral("DSC_0002.jpg") });
    const QString image = QDir(folder).filePath(QStringLiteral("DSC_0002.jpg"));
    QFile sidecar(image + QStringLiteral(".xmp"));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                  "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>");
    sidecar.close();
    open(folder, 1);
    RawEditHistory::queue().sync(
        [&] { RawEditHistory::recordVersion(image, QDateTime::currentDateTimeUtc(), RawEditHistory::currentPayload(image)); });
    ASSERT_EQ(RawEditHistory::versions(image).size(), 1u);

    const auto renamed = FileRenameService::shared().rename(image, QStringLiteral("Lake"));
    ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("Lake.jpg.xmp"))));
    EXPECT_FALSE(QFile::exists(sidecar.fileName()));
    const auto metadata = XMPSidecarManager().readMetadata(renamed.value());
    ASSERT_TRUE(metadata && metadata->basic && metadata->basic->rating);
    EXPECT_EQ(*metadata->basic->rating, 4);
    EXPECT_EQ(RawEditHistory::versions(renamed.value()).size(), 1u);
}

// A sidecar reset from the grid reaches the inspector's XMP log.
TEST_F(AssembledProgram, AResetReachesTheInspectorsLog)
{
    const QString folder = makeFolder(QStringLiteral("Reset"), { QStringLiteral("a.jpg") });
    const QString image = QDir(folder).filePath(QStringLiteral("a.jpg"));
    QFile sidecar(QDir(folder).filePath(QStringLiteral("a.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    sidecar.close();
    open(folder, 1);
    grid()->gridView()->selectAllImages();
    NotificationCenter::defaultCenter().post(notification::ResetXMPMetadata);
    content()->inspector()->selectTag(2);
    auto *tab = qobject_cast<XMPOperationsView *>(content()->inspector()->tabView());
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return tab->rowLines(0).value(0).startsWith(QStringLiteral("RESET_XMP ")); }));
    EXPECT_EQ(tab->rowLines(0).value(1), QStringLiteral("a.jpg"));
    EXPECT_FALSE(sidecar.exists());
}

// The menu items of commands this program has no service for yet are drawn disabled; the others
// stay enabled.
TEST_F(AssembledProgram, MenuItemsWithoutTheirServiceAreDisabled)
{
    CommandMenus &menus = *app->menus();
    menus.refresh();
    struct Row {
        const char *menu;
        const char *item;
        bool enabled;
    };
    const Row rows[] = {
        { "Share", "Publish Photos Online…", true },
        { "Share", "Publish / Unpublish Web…", true },
        { "Share", "Open Web Page in Browser", true },
        { "Share", "Share Gallery via the Cloud Library…", true },
        { "Share", "Published Galleries…", true },
        // Folder sharing is assembled from a fresh install on; the flow itself says when the cloud
        // library is off.
        { "Share", "Share Current Folder via the Cloud Library…", true },
        { "View", "Tools Palette", false },
        { "Photo", "Edit (LibRaw Processing)", true },
        // No recognizer is packaged: no tags to export, and the item says so.
        { "Photo", "Export Recognized Tags to XMP…", false },
        { "Edit", "Find…", true },
        { "Photo", "Copy RAW Settings", true },
        { "Photo", "Paste RAW Settings", true },
        { "Photo", "Paste RAW Settings (Special)…", true },
        { "Photo", "Show XMP Data", true },
        { "Photo", "Reset XMP Metadata", true },
        { "Transform", "Show in File Manager", true },
    };
    for (const Row &row : rows) {
        QAction *action = menus.action(QString::fromUtf8(row.menu), QString::fromUtf8(row.item));
        ASSERT_NE(action, nullptr) << row.item;
        EXPECT_EQ(action->isEnabled(), row.enabled) << row.item;
        // A disabled Share item says why when pointed at; an enabled one needs no word.
        if (QLatin1String(row.menu) == QLatin1String("Share"))
            EXPECT_EQ(action->toolTip() == action->text(), row.enabled) << row.item << ": " << qPrintable(action->toolTip());
    }
    EXPECT_TRUE(menus.menu(QStringLiteral("Share"))->toolTipsVisible());
    EXPECT_TRUE(content()->searchField()->isEnabled());
    EXPECT_TRUE(menus.action(QStringLiteral("Photo"), QStringLiteral("Export Recognized Tags to XMP…"))
                    ->toolTip()
                    .contains(QStringLiteral("No object and scene recognizer")));
}

// Paste RAW Settings (Special)… opens the sheet for the grid's selection; Paste writes the
// checked families onto each of them.
TEST_F(AssembledProgram, PasteSpecialOpensItsSheetAndPastes)
{
    const QString folder = makeFolder(QStringLiteral("Special"), { QStringLiteral("a.jpg"), QStringLiteral("b.jpg") });
    open(folder, 2);
    RawDevelopClipboard::copy(QDir(folder).filePath(QStringLiteral("a.jpg")));
    grid()->gridView()->selectAllImages();
    NotificationCenter::defaultCenter().post(notification::PasteRawSettingsSpecial);
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return PasteSpecialPanel::active() != nullptr; }));
    PasteSpecialPanel *panel = PasteSpecialPanel::active();
    EXPECT_EQ(panel->targets().size(), 2);
    EXPECT_TRUE(panel->pasteButton()->isEnabled());
    // A second request while the sheet is up only beeps.
    const int beeps = ui.beeps;
    NotificationCenter::defaultCenter().post(notification::PasteRawSettingsSpecial);
    test::pumpMainQueueUntil([&] { return ui.beeps > beeps; });
    EXPECT_EQ(ui.beeps, beeps + 1);

    panel->checkAll(false);
    panel->checkbox(PasteSpecialFamily::crop)->setChecked(true);
    panel->pasteButton()->click();
    EXPECT_EQ(pastespecial::rememberedFamilies(), QSet<PasteSpecialFamily> { PasteSpecialFamily::crop });
    EXPECT_TRUE(test::pumpMainQueueUntil(
        [&] { return QDir(folder).entryList({ QStringLiteral("*.xmp") }, QDir::Files).size() == 2; }));
    EXPECT_TRUE(test::pumpMainQueueUntil([] { return PasteSpecialPanel::active() == nullptr; }));
}

// The main window comes back where and as large as it was when the program quit.
TEST_F(AssembledProgram, TheWindowFrameComesBackAfterARestart)
{
    MainWindow *window = app->mainWindow();
    window->setGeometry(QRect(40, 50, 1010, 707));
    QApplication::processEvents();
    const QRect left = window->geometry();
    window->close();
    app.reset();

    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    app = std::make_unique<FenquillApp>(*application, std::make_unique<test::AssembledServices>());
    app->launch();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return app->mainWindow()->geometry() == left; }))
        << app->mainWindow()->geometry().width() << "×" << app->mainWindow()->geometry().height();
}

// The inspector's Cache tab shows the selected image's four levels and the cache's summary.
TEST_F(AssembledProgram, TheCacheTabShowsTheSelectedImagesLevels)
{
    const QString folder = makeFolder(QStringLiteral("Levels"), { QStringLiteral("a.jpg") });
    open(folder, 1);
    SelectionManager::shared().selectImage(QDir(folder).filePath(QStringLiteral("a.jpg")));
    CacheLogView *inspector = content()->inspector();
    inspector->selectTag(0);
    auto *tab = inspector->findChild<CacheStateView *>();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return tab->levelLines().size() == 4; }));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return inspector->annotationText().endsWith(QStringLiteral(" · no limit")); }))
        << inspector->annotationText().toStdString();
}

// A feedback report says what the browser showed: the folder, its items and the selected image.
TEST_F(AssembledProgram, AFeedbackReportCarriesTheBrowsersContext)
{
    const QString folder = makeFolder(QStringLiteral("Reported"), { QStringLiteral("a.JPG"), QStringLiteral("b.png") });
    open(folder, 2);
    SelectionManager::shared().selectImage(QDir(folder).filePath(QStringLiteral("a.JPG")));
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return SelectionManager::shared().selectedImage().has_value(); }));
    const QJsonObject browser = feedbackReport::appContext().value(QStringLiteral("browser")).toObject();
    EXPECT_EQ(browser.value(QStringLiteral("items")).toInt(), 2);
    EXPECT_EQ(browser.value(QStringLiteral("folder")).toString(), QStringLiteral("Reported"));
    EXPECT_FALSE(browser.value(QStringLiteral("subfolders")).toBool());
    EXPECT_TRUE(browser.value(QStringLiteral("thumbnail_size")).isDouble());
    const QJsonObject selected = browser.value(QStringLiteral("selected")).toObject();
    EXPECT_EQ(selected.value(QStringLiteral("name")).toString(), QStringLiteral("a.JPG"));
    EXPECT_EQ(selected.value(QStringLiteral("ext")).toString(), QStringLiteral("jpg"));
    EXPECT_FALSE(selected.value(QStringLiteral("xmp")).toBool());
}

// The toolbar's thumbnail pill, the Cloud and Publish tabs and the main window's movable feedback
// button, which opens and closes the palette.
TEST_F(AssembledProgram, ThePillTheCloudAndPublishTabsAndTheFeedbackButtonAreThere)
{
    auto *pill = content()->toolbar()->findChild<CacheStatusPill *>();
    ASSERT_NE(pill, nullptr);
    EXPECT_FALSE(pill->toolTip().isEmpty());
    CacheLogView *inspector = content()->inspector();
    inspector->selectTag(4);
    ASSERT_NE(inspector->findChild<CloudTabView *>(), nullptr);
    inspector->selectTag(5);
    ASSERT_NE(inspector->findChild<PublishQueueView *>(), nullptr);
    EXPECT_NE(inspector->findChild<QLabel *>(QStringLiteral("PublishEmpty")), nullptr);

    auto *button = qobject_cast<ZUNOFeedbackChatButton *>(content()->feedbackButton());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isMovable());
    EXPECT_TRUE(button->isVisible());
    button->dragChanged({});
    button->dragEnded({});
    EXPECT_TRUE(ZUNOFeedbackPaletteController::shared().isVisible());
    EXPECT_TRUE(Defaults::shared().boolValue(ZUNOFeedbackPaletteController::visibleKey));
    button->dragChanged({});
    button->dragEnded({});
    EXPECT_FALSE(ZUNOFeedbackPaletteController::shared().isVisible());

    // The full-screen viewer's is a fixed one.
    std::unique_ptr<QWidget> fixed(content()->services().fullscreenFeedbackButtonFactory(nullptr));
    auto *fixedButton = qobject_cast<ZUNOFeedbackChatButton *>(fixed.get());
    ASSERT_NE(fixedButton, nullptr);
    EXPECT_FALSE(fixedButton->isMovable());
}

// A shown search and a catalog selection name themselves in the toolbar, with their counts.
TEST_F(AssembledProgram, TheToolbarSaysWhatTheGridShows)
{
    const QString folder = makeFolder(QStringLiteral("Shown"), { QStringLiteral("a.jpg"), QStringLiteral("b.jpg") });
    open(folder, 2);
    ToolbarRow &toolbar = *content()->toolbar();
    EXPECT_EQ(toolbar.locationText(), QStringLiteral("Shown"));
    FolderManager &folders = FolderManager::shared();
    SearchResultSet results;
    results.query.rawText = QStringLiteral("lake");
    results.images = { folders.allImages().first() };
    results.total = 1;
    folders.presentSearch(results);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return toolbar.countsText() == QStringLiteral("1 result"); }))
        << toolbar.countsText().toStdString();
    EXPECT_EQ(toolbar.locationText(), QStringLiteral("Search: lake"));
    results.query.rawText = QStringLiteral("zebra");
    results.images.clear();
    results.total = 0;
    folders.presentSearch(results);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        return content()->mainAreaText() == QStringLiteral("No photos match the search \u201czebra\u201d");
    })) << content()->mainAreaText().toStdString();
    folders.clearSearch();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return toolbar.countsText() == QStringLiteral("2 images"); }));
    EXPECT_EQ(toolbar.locationText(), QStringLiteral("Shown"));
}

// Typing in the toolbar's field shows the photos the search index finds, once typing pauses.
TEST_F(AssembledProgram, TypingASearchShowsThePhotosTheIndexFinds)
{
    const QString folder = makeFolder(QStringLiteral("Typed"), { "a.jpg", "b.jpg", "c.jpg" });
    const struct {
        const char *name;
        int rating;
        const char *label;
    } photos[] = { { "a", 4, "Red" }, { "b", 1, "Red" }, { "c", 5, "Blue" } };
    // The sidecars say what is written into the index below, so the indexer's own metadata pass,
    // whenever it comes, writes the same.
    QList<SearchFileStub> files;
    QList<std::pair<QString, SearchMetaRecord>> rows;
    for (const auto &photo : photos) {
        QFile sidecar(QDir(folder).filePath(QString::fromUtf8(photo.name) + ".xmp"));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                     "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                                     "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\" "
                                     "xmp:Label=\"%2\"/></rdf:RDF></x:xmpmeta>")
                          .arg(photo.rating)
                          .arg(QString::fromUtf8(photo.label))
                          .toUtf8());
        sidecar.close();
        const QFileInfo image(QDir(folder).filePath(QString::fromUtf8(photo.name) + ".jpg"));
        const double mtime = searchFileTime(image.lastModified());
        files.append({ image.absoluteFilePath(), folder, mtime, image.size() });
        SearchMetaRecord row;
        row.rating = photo.rating;
        row.label = QString::fromUtf8(photo.label);
        row.fileMTime = mtime;
        row.fileSize = image.size();
        rows.append({ image.absoluteFilePath(), row });
    }
    open(folder, 3);
    SearchIndex::shared().upsertFiles(files);
    SearchIndex::shared().writeMetadata(rows);

    SearchLineEdit *field = content()->searchField();
    field->setFocus();
    for (const QChar c : QStringLiteral("3 stars red")) {
        QKeyEvent press(QEvent::KeyPress, c == u' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode()), Qt::NoModifier,
            QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
    EXPECT_EQ(field->text(), QStringLiteral("3 stars red"));
    FolderManager &folders = FolderManager::shared();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return folders.searchResults() && folders.filteredItems().size() == 1; }));
    EXPECT_EQ(folders.searchResults()->query.rawText, QStringLiteral("3 stars red"));
    EXPECT_EQ(content()->toolbar()->locationText(), QStringLiteral("Search: 3 stars red"));
    EXPECT_EQ(QFileInfo(folders.filteredItems().first().url()).fileName(), QStringLiteral("a.jpg"));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return grid()->gridView()->items().size() == 1; }));
    folders.clearSearch();
}

} // namespace
} // namespace fq

namespace fq {
namespace {

// An editor view that shows nothing: the assembled program's ways into the editor windows, without
// a GL surface on the offscreen platform.
class BlankEditView final : public RawEditWindowView
{
public:
    RawDevelopClipboard::Payload state = RawDevelopClipboard::Payload::neutral();
    RawEditViewCallbacks callbacks;
    QPointer<QWidget> content = new QWidget;
    ~BlankEditView() override
    {
        if (content && !content->parent())
            delete content;
    }
    RawDevelopClipboard::Payload currentPayload() const override { return state; }
    void applyPayload(const RawDevelopClipboard::Payload &payload) override { state = payload; }
    std::optional<QString> appliedPresetName() const override { return {}; }
    void setAppliedPresetName(const std::optional<QString> &) override { }
    RawEditLUTChoice lutChoice() const override { return {}; }
    void setLUTChoice(const RawEditLUTChoice &) override { }
    void developedSnapshot(int, std::function<void(const QImage &)> done) override { done(QImage()); }
    void showTransientStatus(const QString &) override { }
    std::optional<QString> pluginIdentifier() const override { return {}; }
    void setPlugin(const std::optional<QString> &, const std::optional<QString> &) override { }
    QVariantMap pluginParams() const override { return {}; }
    void setPluginParams(const QVariantMap &, bool) override { }
    QWidget *widget() override { return content; }
    void setCallbacks(RawEditViewCallbacks c) override { callbacks = std::move(c); }
    void setUndoStack(QUndoStack *) override { }
    void load(const QString &, const std::optional<QString> &) override { }
    void setColorProfiles(const QStringList &, const QStringList &) override { }
    void setDeepColorEnabled(bool) override { }
    void setEDRTargetHeadroom(double) override { }
    void setNeedsRender() override { }
    QRectF curveFrame() const override { return {}; }
    QRectF panelViewportFrame() const override { return {}; }
    QRectF scopeFrame() const override { return {}; }
    void setScopeSlotEnabled(bool) override { }
    std::array<double, 2> cameraWBMarkerUV() const override { return {}; }
    std::vector<float> toneCurvePoints() const override { return state.toneCurve; }
    void setToneCurvePoints(const std::vector<float> &) override { }
    QString activeToolID() const override { return QStringLiteral("pan"); }
    void armTool(const QString &) override { }
    std::vector<double> colorWheelsValues() const override { return {}; }
    void setColorWheelsValues(const std::vector<double> &) override { }
    void registerColorWheelsUndo() override { }
    std::vector<double> hslCurvePoints() const override { return {}; }
    void setHSLCurvePoints(const std::vector<double> &) override { }
    void registerHSLCurvesUndo() override { }
    void windowDidResignKey() override { }
};

// Return on a raw in the grid, the LibRaw command and the open-with choice (which the full-screen
// viewer's edit command takes) open the editor windows; Right in the editor moves the selection.
TEST_F(AssembledProgram, TheBrowserOpensTheEditorWindows)
{
    const QString folder = makeFolder(QStringLiteral("Raws"), { QStringLiteral("c.jpg") });
    for (const char *name : { "a.dng", "b.dng" })
        ASSERT_TRUE(test::writeDng(QDir(folder).filePath(QString::fromLatin1(name)), test::DngSpec {}));
    const RawEditWindowParts real = RawEditWindowParts::shared();
    RawEditWindowParts parts = real;
    std::vector<BlankEditView *> views;
    parts.makeView = [&](RawEditWindowKind, const QString &, const std::optional<QString> &) {
        auto view = std::make_unique<BlankEditView>();
        views.push_back(view.get());
        return view;
    };
    RawEditWindowParts::install(parts);
    int opened = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("RawEditorOpened"), nullptr, [&](const Notification &) { ++opened; });
    open(folder, 3);
    QAction *showTools = app->menus()->action(QStringLiteral("View"), QStringLiteral("Tools Palette"));
    ASSERT_NE(showTools, nullptr);
    app->menus()->refresh();
    EXPECT_FALSE(showTools->isEnabled()) << "no editor holds the tools palette";
    const QString a = QDir(folder).filePath(QStringLiteral("a.dng"));
    const QString b = QDir(folder).filePath(QStringLiteral("b.dng"));
    QString itemID;
    for (const BrowserItem &item : FolderManager::shared().filteredItems()) {
        if (item.url() == a)
            itemID = item.id();
    }
    ASSERT_FALSE(itemID.isEmpty());
    FQGridView *view = grid()->gridView();
    view->setSelectedItemID(itemID);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, 0, 0, QStringLiteral("\r"));
    QCoreApplication::sendEvent(view, &enter);
    const auto &windows = RawEditWindowController::openEditorWindows(RawEditWindowKind::Own);
    ASSERT_TRUE(windows.contains(a));
    EXPECT_EQ(opened, 1);

    views.front()->callbacks.onNavigate(1);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return SelectionManager::shared().selectedImageURL() == b; }));

    // The menu command's service (the command itself acts on the selection; ImageCommands' tests).
    content()->commands().services().openInPlatformEditor(b);
    EXPECT_TRUE(RawEditWindowController::openEditorWindows(RawEditWindowKind::Platform).contains(b));
    OpenWithPreferences::openInOwnEditor(a);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return windows.contains(a); }));
    EXPECT_EQ(views.size(), 3u);
    EXPECT_EQ(opened, 3);

    // The tools palette's close button hides it for good; the View menu brings it back while an
    // editor window holds it.
    FQToolboxPalette &tools = FQToolboxPalette::shared();
    if (!tools.owner()) {
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(windows.value(a)->window(), &activate);
    }
    ASSERT_NE(tools.owner(), nullptr);
    tools.closeClicked();
    EXPECT_FALSE(FQToolboxPalette::isUserVisible());
    app->menus()->refresh();
    ASSERT_TRUE(showTools->isEnabled());
    showTools->trigger();
    EXPECT_TRUE(FQToolboxPalette::isUserVisible());
    EXPECT_TRUE(tools.panel()->isVisible());

    for (RawEditWindowKind kind : { RawEditWindowKind::Own, RawEditWindowKind::Platform }) {
        for (RawEditWindowController *controller : RawEditWindowController::openEditorWindows(kind).values())
            controller->window()->close();
    }
    test::pumpMainQueueUntil([&] { return windows.isEmpty(); });
    EXPECT_TRUE(windows.isEmpty());
    app->menus()->refresh();
    EXPECT_FALSE(showTools->isEnabled());
    NotificationCenter::defaultCenter().removeObserver(token);
    RawEditWindowParts::install(real);
}

// A gallery someone shares, opened from its link as the desktop hands it to the program: the
// question names the owner and the gallery, nothing is accepted when the user says no, and a yes
// opens the received gallery with its photos.
TEST_F(AssembledProgram, AGalleryLinkOpensTheReceivedGalleryOnlyWithConsent)
{
    CloudUserIdentity alice;
    alice.userRecordName = QStringLiteral("_alice");
    alice.lookupEmailAddress = QStringLiteral("alice@example.org");
    auto owner = EmbeddedCloudContainer::open(libraryCloudFolder(), libraryContainerIdentifier, alice);
    ASSERT_TRUE(owner);
    CloudPublishEnvironment publishing;
    publishing.container = [&owner] { return owner->get(); };
    publishing.readBackDelay = -1;
    publishing.log = [](const QString &) {};
    CloudPublishService service(std::move(publishing));
    const QString folder = makeFolder(QStringLiteral("Shared"), { QStringLiteral("a.jpg"), QStringLiteral("b.jpg") });
    const auto entry = test::publishAndWait(service, QStringLiteral("Lakes"),
        { QDir(folder).filePath(QStringLiteral("a.jpg")), QDir(folder).filePath(QStringLiteral("b.jpg")) },
        PublishSizeOption::web, {}, PublishDestination::iCloudShare, PublishLinkAccess::anyoneWithLink);
    ASSERT_TRUE(entry) << entry.error().localizedDescription().toStdString();
    const QString zone = *entry->zoneName;
    // A development build's link carries a tail the program drops.
    const QString link = entry->link.toString() + QStringLiteral("~development");
    auto &galleries = SharedGalleryWindowController::shared();

    const size_t before = ui.alerts.size();
    ui.alertAnswers.push_back(AlertAnswer { 1 });
    app->handleRequests({ link });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ui.alerts.size() == before + 1; }));
    const AlertRequest &question = ui.alerts[before];
    EXPECT_EQ(question.messageText, QStringLiteral("Open “Lakes”?"));
    EXPECT_TRUE(question.informativeText.contains(QStringLiteral("alice@example.org"))) << question.informativeText.toStdString();
    EXPECT_EQ(question.buttons.value(0), QStringLiteral("Open"));
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return galleries.openZoneNames().contains(zone); }, 300ms)) << "declined";

    ui.alertAnswers.push_back(AlertAnswer { 0 });
    app->handleRequests({ link });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return galleries.window(zone) != nullptr; }));
    SharedGalleryWindow *window = galleries.window(zone);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window->photoList()->count() == 2; }, 1min));
    EXPECT_EQ(ui.alerts.size(), before + 2);
    galleries.closeForTesting();
}

// Galleries published or withdrawn on the user's other computer reach this computer's list of
// published galleries through library sync's received records.
TEST_F(AssembledProgram, GalleriesPublishedOnAnotherComputerJoinAndLeaveTheList)
{
    const auto *received = SyncApplierHooks::applyGalleryRecords.get();
    const auto *withdrawn = SyncApplierHooks::applyGalleryDeletions.get();
    ASSERT_TRUE(received && withdrawn);
    TWPublishedGalleryRecord record;
    record.galleryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.title = QStringLiteral("Published elsewhere");
    record.link = QStringLiteral("https://gallery.example.org/?g=") + record.galleryID;
    record.photoCount = 4;
    record.kind = QStringLiteral("publicWeb");
    record.sizeOption = QStringLiteral("web");
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.publisherDeviceID = QStringLiteral("other-computer");
    const CloudRecord cloud = record.makeRecord(SyncEngineController::mainZoneID());
    const auto listed = [&] {
        const auto entries = PublishedGalleryStore::shared().entries();
        return std::any_of(entries.begin(), entries.end(), [&](const PublishedGalleryEntry &one) { return one.id == record.galleryID; });
    };
    PublishedGalleriesWindow::showShared();
    PublishedGalleriesWindow *window = PublishedGalleriesWindow::sharedIfOpen();
    ASSERT_NE(window, nullptr);
    const auto shown = [&] { return !window->list()->findItems(record.title, Qt::MatchExactly, 0).isEmpty(); };

    (*received)({ cloud });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return listed() && shown(); }));
    (*withdrawn)({ cloud.recordID() });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !listed() && !shown(); }));
    window->close();
}

// The list of web galleries names this computer's files: it goes to the cloud library only while
// the user has the cloud library on, and stops when they turn it off while the program runs; what
// was published meanwhile goes up when they turn it on.
TEST_F(AssembledProgram, TheGalleryListGoesToTheCloudOnlyWhileTheCloudLibraryIsOn)
{
    PublishedGalleryStore &store = PublishedGalleryStore::shared();
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    const auto webGallery = [](const QString &title) {
        PublishedGalleryEntry entry;
        entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        entry.title = title;
        entry.photoCount = 1;
        entry.createdAt = QDateTime::currentDateTimeUtc();
        entry.link = QUrl(QStringLiteral("https://gallery.example.org/?g=") + entry.id);
        entry.kind = PublishedGalleryKind::publicWeb;
        entry.sourcePaths = QStringList { QStringLiteral("/home/someone/Pictures/private.jpg") };
        return entry;
    };
    const auto inTheCloud = [](const PublishedGalleryEntry &entry) {
        CloudContainer *container = libraryCloudContainer();
        return container
            && container->privateCloudDatabase()
                   .fetchRecord(CloudRecordID { QStringLiteral("gallery-") + entry.id, SyncEngineController::mainZoneID() })
                   .has_value();
    };
    ASSERT_FALSE(LibrarySyncManager::isSyncEnabled());
    test::pumpMainQueueUntil([] { return false; }, 300ms); // the launch's later turns
    const PublishedGalleryEntry before = webGallery(QStringLiteral("Before"));
    store.upsert(before);
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return inTheCloud(before); }, 1s)) << "the cloud library is off";

    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sync.status().kind != SyncStatus::Kind::Disabled; }));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return inTheCloud(before); }, 1min)) << "what was published meanwhile goes up";
    const PublishedGalleryEntry during = webGallery(QStringLiteral("During"));
    store.upsert(during);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return inTheCloud(during); }, 1min));

    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), false);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sync.status().kind == SyncStatus::Kind::Disabled; }));
    const PublishedGalleryEntry after = webGallery(QStringLiteral("After"));
    store.upsert(after);
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return inTheCloud(after); }, 1s)) << "turned off while the program runs";
    for (const PublishedGalleryEntry &entry : { before, during, after })
        store.remove(entry.id, PublishedGalleryStore::RemovalReason::forgottenLocally);
}

// Another computer's tree with a preview, laid out by a refresh, lies in that computer's folder,
// which the browsing model gets as a favourite.
TEST_F(AssembledProgram, AnotherComputersFolderBecomesAFavourite)
{
    // The user looks at a folder of their own, which stays open.
    const QString own = makeFolder(QStringLiteral("Own"), { QStringLiteral("a.jpg") });
    open(own, 1);
    SharedFolderParticipantService &sharing = SharedFolderParticipantService::shared();
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = QStringLiteral("TWLibrary");
    entry.directoryName = entry.displayName = QStringLiteral("Card");
    entry.displayPath = QStringLiteral("/Card");
    entry.deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.deviceName = QStringLiteral("Studio");
    entry.canEdit = entry.permissionKnown = true;
    SharedFolderAssetEntry &asset = entry.assets[QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()];
    asset.fileName = QStringLiteral("IMG_1.JPG");
    asset.localName = QStringLiteral("IMG_1.heic");
    asset.proxyDownloaded = true;
    sharing.replaceCatalog({ entry });
    sharing.refresh();
    const QString device = AppPaths::applicationSupport() + QStringLiteral("/From My Devices/Studio");
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return FolderManager::shared().isMappedFolder(device); }));
    EXPECT_TRUE(QFileInfo(device + QStringLiteral("/Card")).isDir());
    EXPECT_EQ(FolderManager::shared().currentDirectory(), own);
    FolderManager::shared().removeMappedFolderForURL(device);
    sharing.replaceCatalog({});
    EXPECT_TRUE(test::pumpMainQueueUntil([] { return !FolderManager::shared().isScanning(); }));
}

// A favourite inside the local copy of a tree someone shares counts the previews that have arrived
// out of the tree's photos, and follows them as they come; a favourite's row that is shown again
// brings its preview up to date, so a copy whose first photos arrive later gets its mosaic.
TEST_F(AssembledProgram, FavouritesInsideSharedCopiesCountTheirPreviewsAndShowTheirMosaic)
{
    SharedFolderParticipantService &sharing = SharedFolderParticipantService::shared();
    const auto upperUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    SharedFolderEntry trip;
    trip.folderID = QUuid::createUuid();
    trip.zoneName = QStringLiteral("shared-") + trip.folderID.toString(QUuid::WithoutBraces).toUpper();
    trip.ownerName = QStringLiteral("_anna");
    trip.directoryName = trip.displayName = QStringLiteral("Trip");
    trip.displayPath = QStringLiteral("/Trip");
    for (int i = 0; i < 26; ++i) {
        SharedFolderAssetEntry &asset = trip.assets[upperUuid()];
        asset.fileName = QStringLiteral("IMG_%1.JPG").arg(i);
        asset.localName = QStringLiteral("IMG_%1.heic").arg(i);
        asset.proxyDownloaded = i < 11;
    }
    SharedFolderEntry card;
    card.folderID = QUuid::createUuid();
    card.zoneName = QStringLiteral("TWLibrary");
    card.directoryName = card.displayName = QStringLiteral("Card");
    card.displayPath = QStringLiteral("/Card");
    card.deviceID = upperUuid();
    card.deviceName = QStringLiteral("Studio");
    card.canEdit = card.permissionKnown = true;
    sharing.replaceCatalog({ trip, card });
    QString tripCopy;
    QString cardCopy;
    for (const SharedFolderEntry &entry : sharing.entries())
        (entry.folderID == trip.folderID ? tripCopy : cardCopy) = entry.localFolderURL;
    ASSERT_TRUE(QDir().mkpath(tripCopy));
    ASSERT_TRUE(QDir().mkpath(cardCopy));

    FolderManager &folders = FolderManager::shared();
    folders.addMappedFolder(tripCopy);
    folders.addMappedFolder(cardCopy);
    const auto rowFor = [&](const QString &url) -> SidebarFolderRow * {
        for (QWidget *row : favorites()->rows()) {
            if (folders.folders().value(row->property("favoriteIndex").toLongLong()).url == url)
                return qobject_cast<SidebarFolderRow *>(row);
        }
        return nullptr;
    };
    const auto subtitle = [&](const QString &url) {
        const SidebarFolderRow *row = rowFor(url);
        return row ? row->subtitleText() : QString();
    };
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return subtitle(tripCopy) == QStringLiteral("11/26"); })) << subtitle(tripCopy).toStdString();
    if (const SidebarFolderRow *row = rowFor(tripCopy))
        EXPECT_TRUE(row->content().subtitleHelp.contains(QStringLiteral("11/26")));
    for (SharedFolderAssetEntry &asset : trip.assets)
        asset.proxyDownloaded = true;
    sharing.replaceCatalog({ trip, card });
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return subtitle(tripCopy) == QStringLiteral("26"); })) << subtitle(tripCopy).toStdString();

    // The device copy was empty when it became a favourite; then its first photo arrives, as a
    // download puts it there, without any notice to the favourites.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return FavoriteThumbnailStore::shared().photoCount(cardCopy) == 0; }));
    ASSERT_TRUE(swatch(Qt::darkGreen).save(cardCopy + QStringLiteral("/IMG_1.jpg")));
    // The rows are shown again now and then (a list change, the section opened again).
    QElapsedTimer sinceShown;
    sinceShown.start();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        if (sinceShown.elapsed() > 500) {
            favorites()->refresh();
            sinceShown.restart();
        }
        const SidebarFolderRow *row = rowFor(cardCopy);
        const auto *thumbnail = row ? row->findChild<SidebarThumbnail *>() : nullptr;
        return thumbnail && thumbnail->hasImage();
    }));

    folders.removeMappedFolderForURL(tripCopy);
    folders.removeMappedFolderForURL(cardCopy);
    sharing.replaceCatalog({});
}

// A fresh install with the cloud library switched on: the engines start on the program's own
// library with nothing else set up, and the status is "synced" only once they completed a round.
TEST_F(AssembledProgram, AFreshInstallSyncsOnceTheCloudLibraryIsOn)
{
    const QString folder = makeFolder(QStringLiteral("Fresh"), { QStringLiteral("a.jpg"), QStringLiteral("b.jpg") });
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
    EXPECT_NE(sync.status(), SyncStatus::idle()) << "nothing is synced at the switch";
    open(folder, 2);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return sync.core().engine().engine(CloudDatabase::Scope::Private) != nullptr; }, 1min));
    // The account is told to the main thread once the engines have started.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return sync.accountStatus() == CloudAccountStatus::Available; }))
        << int(sync.accountStatus());
    // The folder's scan may land after a first round over an empty library: the photos are in
    // once a round has taken them.
    const auto assetsInStore = [] {
        const auto counts = SyncStore::shared().counts();
        return counts ? counts->assets : -1;
    };
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return assetsInStore() == 2 && sync.status() == SyncStatus::idle(); }, 2min))
        << int(sync.status().kind) << " with " << assetsInStore() << " photos in the store";
    EXPECT_TRUE(sync.lastSyncDate().has_value());
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), false);
}

// What the search analysis learns reaches library sync; the originals exchange names this
// computer as the photos' records do.
TEST_F(AssembledProgram, SearchAnalysisReachesSyncAndTheComputerHasOneName)
{
    const SearchIndexer::Environment environment = searchIndexerEnvironment();
    EXPECT_TRUE(bool(environment.searchFieldsChanged));
    ASSERT_TRUE(originalExchange().environment().hostName);
    EXPECT_EQ(originalExchange().environment().hostName(), std::optional(LibrarySyncCore::deviceName()));
    EXPECT_TRUE(bool(originalExchange().environment().requestFailed)) << "a request that fails says so on screen";
}

} // namespace
} // namespace fq
