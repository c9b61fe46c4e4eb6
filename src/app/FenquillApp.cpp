// The application object; see FenquillApp.h.
#include "app/FenquillApp.h"

#include "app/AboutWindow.h"
#include "app/FeedbackContext.h"
#include "app/AccessPromptDialog.h"
#include "app/CommandMenus.h"
#include "app/CommandWiring.h"
#include "app/DarkAppearance.h"
#include "app/GridWiring.h"
#include "app/InspectorWiring.h"
#include "app/MainWindow.h"
#include "app/PresetsMenuBar.h"
#include "app/PublishingWiring.h"
#include "app/EditorWiring.h"
#include "app/ViewerWiring.h"
#include "app/PlainMessage.h"
#include "app/SettingsWindow.h"
#include "app/SidebarWiring.h"
#include "app/ShareWiring.h"
#include "app/SharedFolderIncomingWiring.h"
#include "app/OriginalsWiring.h"
#include "app/SyncWiring.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "cache/VectorDocumentRenderer.h"
#include "platform/hooks/ApplicationActivation.h"
#include "commands/BrowserUndo.h"
#include "platform/ui/MenuTracking.h"
#include "commands/PresetsMenuController.h"
#include "feedbackwindows/ZUNOFeedbackChatButton.h"
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"
#include "feedbackwindows/ZUNOFeedbackWindow.h"
#include "develop/ImageAliases.h"
#include "inspector/XMPOperationsLogger.h"
#include "palettes/FQToolboxPalette.h"
#include "platform/dispatch/DispatchQueue.h"
#include "publishingwindows/PublishViewModel.h"
#include "app/SearchWiring.h"
#include "search/SearchEngine.h"
#include "search/SearchIndexer.h"
#include "search/SearchTagLocalizer.h"
#include "sharing/FolderShareBadges.h"
#include "sidebar/FilterPanelView.h"
#include "utils/Migrations.h"
#include "utils/TWSecurityScope.h"
#include "utils/TWUpdater.h"
#include "window/NewContentView.h"
#include "window/GridHostView.h"
#include "window/SearchIndexInspectorView.h"
#include "window/SearchStatusPill.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

namespace fq {

// Everything that other modules call back into is installed before buildScenes(), so the windows
// find it in place. Nothing is shown yet; that is left to launch().
FenquillApp::FenquillApp(QApplication &application, std::unique_ptr<AppServices> services)
    : m_application(application)
    , m_services(std::move(services))
{
    if (!m_services)
        m_services = std::make_unique<DefaultAppServices>();
    // Services of another type make the cast yield null and get no window steps. The steps may be
    // stored before the main window exists, because sizeMainWindow() checks for it when it runs.
    if (auto *real = dynamic_cast<DefaultAppServices *>(m_services.get()))
        real->setWindowSteps(
            [this] { sizeMainWindow(); }, [this] { applyDarkAppearance(m_application); });
    // The delegate is given the services without owning them. m_services is declared before
    // m_delegate, so the delegate is destroyed first.
    m_delegate = std::make_unique<AppDelegate>(*m_services);
    // Passes a function and not a list, so the delegate sees the windows open at the time it asks.
    m_delegate->setWindowList([this] { return windows(); });
    // Exiv2's XMP toolkit must be set up on the main thread before any worker reads metadata.
    initializeExiv2();
    // Both migrations come before the folder model and the scenes below, so that preferences and
    // data they read have already been carried over.
    migrateBundleIdentityPreferences();
    migrateSandboxData();
    installLibrarySyncWiring();
    installSharedFolderIncomingWiring();
    installOriginalsWiring();
    configurePublishing();
    // A gallery shared through the cloud library opens here, as its link would from the desktop.
    setSharedGalleryLinkOpener([self = QPointer<FenquillApp>(this)](const QUrl &link) {
        if (self)
            self->m_delegate->openURLs({ link });
    });
    followPublishActivity();
    // The result is unused on purpose. The call makes sure the shared model exists on the main
    // thread before the scenes take references to it.
    FolderManager::shared();
    // Reactivation rescans are the browsing model's; it hears of them without the GUI library.
    connect(&m_application, &QGuiApplication::applicationStateChanged, this,
        [](Qt::ApplicationState state) {
            // Only the change to the active state counts; becoming inactive, hidden or suspended
            // is passed over.
            if (state == Qt::ApplicationActive)
                activation::applicationDidBecomeActive();
        });
    // The rating, label and orientation services record their changes in the inspector's log.
    XMPOperationsLogger::install();
    buildScenes();
}

// The windows go first, while the services and the delegate that their callbacks reach through
// `this` are still alive. Both members are QPointers, so a window already destroyed is null here
// and the delete does nothing.
FenquillApp::~FenquillApp()
{
    delete m_settingsWindow;
    delete m_mainWindow;
}

// The order matters: the appearance is set before the first widget is created, the main window
// exists before the wiring that takes its content, and the menus come after the actions they run
// are filled in.
void FenquillApp::buildScenes()
{
    applyDarkAppearance(m_application);
    m_mainWindow = new MainWindow(contentServices());
    installEditorWiring(m_mainWindow);
    installCommandWiring(*m_mainWindow->content());
    installViewerWiring(*m_mainWindow->content());
    followFavoritePreviews(*m_mainWindow->content()->sidebar());
    m_settingsWindow = new SettingsWindow;

    // The weak pointer that the callbacks below copy. Many of them are stored in shared objects
    // that may outlive the window, and they then see null.
    QPointer<MainWindow> main(m_mainWindow);
    installFolderSharingWiring([main]() -> QWidget * { return main; });
    CommandActions actions;
    actions.showSettings = [this] { showSettings(); };
    actions.showAbout = [main] { AboutWindow::show(main); };
    actions.checkForUpdates = [] { TWUpdater::shared().checkForUpdates(nullptr); };
    actions.quit = [] { QCoreApplication::quit(); };
    // Acts on whichever window is active, which can be the settings window or an editor as well as
    // the main window. With none active it does nothing.
    actions.closeWindow = [] {
        if (QWidget *window = QApplication::activeWindow())
            window->close();
    };
    actions.minimizeWindow = [] {
        if (QWidget *window = QApplication::activeWindow())
            window->showMinimized();
    };
    actions.toggleFullScreen = [main] {
        if (!main)
            return;
        // The exclusive or flips the full-screen bit alone, so a maximized window that enters full
        // screen is still marked maximized when it leaves.
        main->setWindowState(main->windowState() ^ Qt::WindowFullScreen);
    };
    actions.showToolsPalette = [] { FQToolboxPalette::shared().showFromMenu(); };
    actions.toolsPaletteAvailable = [] { return FQToolboxPalette::shared().owner() != nullptr; };
    actions.undo = [] { BrowserUndo::shared().undo(); };
    actions.redo = [] { BrowserUndo::shared().redo(); };
    // A focused text field takes the command for its own text; otherwise it goes to the delegate.
    // QPlainTextEdit is not a subclass of QTextEdit, so it needs its own test. With no focus each
    // cast yields null and the delegate gets the command.
    actions.selectAll = [this] {
        QWidget *focus = QApplication::focusWidget();
        if (auto *line = qobject_cast<QLineEdit *>(focus))
            line->selectAll();
        else if (auto *text = qobject_cast<QTextEdit *>(focus))
            text->selectAll();
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
            plain->selectAll();
        else
            m_delegate->selectAll();
    };
    actions.beep = [] { QApplication::beep(); };
    // Left empty when folders cannot be shared, so code that uses this action has to test it
    // before calling.
    if (canShareFolders())
        actions.shareFolderWithProgress = [](const QString &folder) { shareFolderWithProgress(folder); };
    actions.sendFeedback = [] { ZUNOFeedbackWindow::shared().showFeedback(); };
    actions.toggleFeedbackPalette = [] { ZUNOFeedbackPaletteController::shared().toggle(); };
    actions.commandAvailable = [main](const QString &name) {
        // The window is tested first because content() is reached through it; without a window no
        // command is available.
        return main && commandAvailable(*main->content(), name);
    };
    actions.unavailableReason = &commandUnavailableReason;

    MenuTracking::install();
    // `actions` is moved away here, so every action has to be assigned above this line.
    m_menus = new CommandMenus(m_mainWindow->menuBar(), std::move(actions), FolderManager::shared(),
        SelectionManager::shared(), GridSortStore::shared());
    // Stands before the settings window takes the menu bar's actions. That call copies the list as
    // it is then, so a top-level menu added to the bar later would not bring its shortcuts to the
    // settings window.
    PresetsMenuController::shared().setHost(
        std::make_shared<PresetsMenuBar>(m_mainWindow->menuBar(), PresetsMenuController::shared()));
    // The settings and secondary windows share the main window's shortcuts.
    m_settingsWindow->addActions(m_mainWindow->menuBar()->actions());

    PackageManagerUpdaterController::setNoticeHandler(
        [main](const QString &title, const QString &text) { showPlainMessage(main, title, text); });
    setShareErrorPresenter(
        [main](const QString &title, const QString &text) { showPlainMessage(main, title, text); });
    // Queued on the main thread, so the caller does not wait for the message to be closed. The
    // window is tested inside the queued block because it can go away before the block runs.
    VectorDocumentAlert::present.set([main](const QString &title, const QString &text) {
        DispatchQueue::main().async([main, title, text] {
            if (main)
                showPlainMessage(main, title, text);
        });
    });
    // Runs directly, unlike the alert above: the caller needs the chosen folder as the return
    // value.
    TWSecurityScope::accessPromptHandler.set([main](const TWSecurityScope::AccessPrompt &prompt) {
        return chooseFolderForAccess(main, prompt);
    });
    installBrowserFeedbackContext();
}

// Runs while the main window's constructor arguments are being made, so m_mainWindow is still null
// here. It may only be used inside functions that are called later, as showSettings() does.
NewContentView::Services FenquillApp::contentServices()
{
    NewContentView::Services services;
    services.commands = imageCommandServices(nullptr);
    services.favoriteExtras = favoriteExtras();
    services.cacheCounts = &cacheProgressCounts;
    services.cacheState = &cacheStateSnapshot;
    services.cacheSummary = &cacheSummaryText;
    services.inspectorTabs.aliasOrigin = &aliasOrigin;
    services.prefetchNeighbourLevels = &prefetchNeighbourLevels;
    services.openInExternalEditor = &openInExternalEditor;
    services.openSettings = [this] { showSettings(); };
    services.checkForUpdates = [] { TWUpdater::shared().checkForUpdates(nullptr); };
    services.filterPanelFactory = [](QWidget *parent) -> QWidget * {
        return new FilterPanelView(FolderManager::shared(), parent);
    };
    // A fresh engine for each search, so no state is carried in the engine object from one query
    // to the next.
    services.runSearch = [](const QString &text) { return SearchEngine().run(text); };
    services.refreshTagNames = [] { SearchTagLocalizer::shared().refresh(false); };
    services.searchPillFactory = [](QWidget *parent) -> QWidget * {
        return new SearchStatusPill(SearchIndexer::shared(), SearchIndexer::recognizesObjectsAndScenes(), false, parent);
    };
    services.cacheStatusPillFactory = &makeCacheStatusPill;
    services.inspectorTabs.cloud = &makeCloudTab;
    services.inspectorTabs.publish = &makePublishTab;
    services.feedbackButtonFactory = [](QWidget *parent) -> QWidget * {
        // The button in the window can be dragged; the full-screen one below is fixed in place.
        return new ZUNOFeedbackChatButton(/*movable=*/true, parent);
    };
    services.fullscreenFeedbackButtonFactory = [](QWidget *parent) -> QWidget * {
        return new ZUNOFeedbackChatButton(/*movable=*/false, parent);
    };
    services.inspectorTabs.searchIndex = [](QWidget *parent) -> QWidget * {
        return new SearchIndexInspectorView(searchIndexInspectorServices(), parent);
    };
    // The grid is returned as a unique_ptr, so the content owns it, although it also gets a parent
    // widget. Each grid gets its own table of neighbour services.
    services.gridFactory = [](QWidget *parent) -> std::unique_ptr<BrowserGrid> {
        return std::make_unique<GridHostView>(parent, gridNeighbourServices());
    };
    installSearchModelServices(services);
    return services;
}

void FenquillApp::launch()
{
    // The steps at quitting run in a fixed order: the frame is saved while the window still
    // exists, then the delegate does its own work, and publishing is drained last.
    connect(&m_application, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_terminated)
            return;
        // Set before the work starts, so a second aboutToQuit, even one that arrives while the
        // work is running, returns at once.
        m_terminated = true;
        if (m_mainWindow)
            m_mainWindow->saveFrame();
        m_delegate->willTerminate();
        drainPublishing();
    });
    m_mainWindow->show();
    FolderManager::shared().restoreLastDirectory();
    QPointer<FenquillApp> self(this);
    // Waits for the main loop, so the window is shown and the last folder requested before the
    // delegate's launch work begins. The object may be gone by then, hence the weak pointer.
    DispatchQueue::main().async([self] {
        if (self)
            self->m_delegate->didFinishLaunching();
    });
}

void FenquillApp::handleRequests(const QStringList &requests)
{
    if (requests.isEmpty()) {
        const QList<QWidget *> all = windows();
        // windows() lists the main window even when it is hidden, so each one's visibility has to
        // be asked. A hidden main window alone gives false.
        const bool anyVisible = std::any_of(
            all.begin(), all.end(), [](QWidget *window) { return window->isVisible(); });
        m_delegate->shouldHandleReopen(anyVisible);
        return;
    }
    QList<QUrl> urls;
    for (const QString &request : requests) {
        // A leading slash marks a file path. fromLocalFile keeps characters such as % and # as
        // part of the name, where URL parsing would give them a meaning: /a/50%.jpg stays that
        // file. Other text is parsed strictly, so malformed input gives an invalid URL and not a
        // corrected one.
        urls.append(request.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(request)
                                                         : QUrl(request, QUrl::StrictMode));
    }
    m_delegate->openURLs(urls);
}

QList<QWidget *> FenquillApp::windows() const
{
    QList<QWidget *> list;
    // Put first without a visibility test, so a reopen request can find the main window while it
    // is hidden.
    if (m_mainWindow)
        list.append(m_mainWindow);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == m_mainWindow || !widget->isWindow() || !widget->isVisible())
            continue;
        // Open menus and tooltips are top-level widgets too, but they are passing ones and do not
        // count as windows.
        if (widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
            continue;
        list.append(widget);
    }
    return list;
}

void FenquillApp::showSettings()
{
    if (!m_settingsWindow)
        return;
    m_settingsWindow->showOver(m_mainWindow);
}

void FenquillApp::sizeMainWindow()
{
    MainWindow *window = m_mainWindow;
    // Resizing would disturb full screen, so that state is left alone before any saved frame is
    // read.
    if (!window || window->isFullScreen())
        return;
    // The frame of the previous run comes back; only a first run fills the screen.
    if (window->restoreFrame())
        return;
    QScreen *screen = window->screen();
    // A window without a screen falls back to the primary one. With no screen at all, the window
    // keeps the size it has.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame, title bar included, covers the screen's free area, not just the content.
    const QWindow *handle = window->windowHandle();
    // Before the native window is created there is no handle, and the margins count as zero.
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    // setGeometry() places the content without its frame, so the frame is taken off first. With a
    // free area of 1920x1040 starting at y 40 and a title bar of 30, the content gets 1920x1010
    // starting at y 70.
    window->setGeometry(screen->availableGeometry().marginsRemoved(frame));
}

} // namespace fq
