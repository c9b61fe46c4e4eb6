// The main window's content; see NewContentView.h.
#include "window/NewContentView.h"

#include "browser/FileTypes.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "inspector/CacheLogView.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "platform/volumes/Volumes.h"
#include "search/GridSearchField.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderThumbMirror.h"
#include "sharing/SharedRoots.h"
#include "sidebar/PathBarView.h"
#include "sidebar/ScrollbarView.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "sidebar/SharingSections.h"
#include "sidebar/SidebarKeyView.h"
#include "sync/LibrarySyncManager.h"
#include "utils/Log.h"
#include "viewers/DirectLevelSource.h"
#include "viewers/FullscreenGLView.h"
#include "viewers/FullscreenImageView.h"
#include "window/FavoritePresentation.h"
#include "window/LaunchRestoration.h"
#include "window/SearchLineEdit.h"
#include "window/ToolbarRow.h"
#include "window/WindowDrop.h"
#include "window/XMPDataWindow.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QUndoStack>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fq {

struct ContentCoordinators {
    explicit ContentCoordinators(std::function<void(int)> rotate)
        : viewer(std::move(rotate))
    { }
    FullscreenGLView::Coordinator viewer;
};

namespace {

const QString contentThumbnailSizeKey = QStringLiteral("thumbnailSize");
const QString inspectorWidthKey = QStringLiteral("inspectorWidth");
// The width the user dragged the sidebar to, given back at the next start.
const QString sidebarWidthKey = QStringLiteral("sidebarWidth");
// The log panel hidden with "Hide Log" stays hidden in the next window and the next run.
const QString showCacheLogKey = QStringLiteral("showCacheLog");

// The browsing model and the selection as the launch restoration sees them.
class ModelRestoration final : public RestorationModel
{
public:
    ModelRestoration(FolderManager &folders, SelectionManager &selection)
        : m_folders(folders)
        , m_selection(selection)
    { }

    void restoreLastDirectory() override
    {
        // A folder opened before the window appeared (an open request) wins over the last one.
        if (!m_folders.currentDirectory())
            m_folders.restoreLastDirectory();
    }
    std::optional<QString> folderToSelect() const override { return m_folders.folderToSelect(); }
    // The browser replaces its folder to select with every navigation and has no setter.
    void setFolderToSelect(const std::optional<QString> &) override { }
    std::optional<QList<GridEntry>> currentItems() const override
    {
        if (!m_folders.listsCurrentDirectory())
            return std::nullopt;
        QList<GridEntry> entries;
        for (const BrowserItem &item : m_folders.currentItems())
            entries.append({item.isFolder(), item.url()});
        return entries;
    }
    void validateSelection() override { m_selection.validateSelection(); }
    std::optional<QString> selectedListedImage() const override
    {
        const auto image = m_selection.selectedImage();
        return image ? std::optional(image->url) : std::nullopt;
    }
    std::optional<QString> selectedFolder() const override { return m_selection.selectedFolderURL(); }
    void clearSelection() override { m_selection.clearSelection(); }
    void selectImage(const QString &url) override { m_selection.selectImage(url); }
    void selectFolder(const QString &url) override { m_selection.selectFolder(url); }

private:
    FolderManager &m_folders;
    SelectionManager &m_selection;
};

QLabel *plainContentLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Covers the window while raw editor windows are open: clicks end here.
class DimmingLayer : public QWidget
{
public:
    explicit DimmingLayer(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("EditorDimmingLayer"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 64));
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

// The centre column: toolbar and main area, one drop target for files from outside.
class CentreColumn : public QWidget
{
public:
    CentreColumn(NewContentView *content, QWidget *parent)
        : QWidget(parent)
        , m_content(content)
    {
        setObjectName(QStringLiteral("CentreColumn"));
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (m_content->dragOverCentre(*event->mimeData(), event->position()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { m_content->dragLeftCentre(); }
    void dropEvent(QDropEvent *event) override
    {
        m_content->dragLeftCentre();
        if (m_content->dropOnCentre(*event->mimeData(), event->position()))
            event->acceptProposedAction();
        else
            event->ignore();
    }

private:
    NewContentView *m_content;
};

} // namespace

HookSlots NewContentView::Services::hookSlots() const
{
    return { FQ_HOOK_SLOT(gridFactory), FQ_HOOK_SLOT(cacheCounts), FQ_HOOK_SLOT(cacheState),
        FQ_HOOK_SLOT(cacheSummary), FQ_HOOK_SLOT(prefetchNeighbourLevels), FQ_HOOK_SLOT(openSettings),
        FQ_HOOK_SLOT(checkForUpdates), FQ_HOOK_SLOT(openInExternalEditor), FQ_HOOK_SLOT(filterPanelFactory),
        FQ_HOOK_SLOT(runSearch), FQ_HOOK_SLOT(refreshTagNames), FQ_HOOK_SLOT(searchPillFactory),
        FQ_HOOK_SLOT(runSearchWithModel), FQ_HOOK_SLOT(searchModelAvailability), FQ_HOOK_SLOT(prewarmSearchModel),
        FQ_HOOK_SLOT(cacheStatusPillFactory), FQ_HOOK_SLOT(feedbackButtonFactory),
        FQ_HOOK_SLOT(fullscreenFeedbackButtonFactory) };
}

const QStringList &NewContentView::observedNotifications()
{
    return ImageCommands::names();
}

NewContentView::NewContentView(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_folders(FolderManager::shared())
    , m_selection(SelectionManager::shared())
{
    setObjectName(QStringLiteral("BrowserContent"));
    m_undoStack = new QUndoStack(this);
    Defaults &defaults = Defaults::shared();
    m_inspectorIdealWidth = initialInspectorIdealWidth(defaults.real(inspectorWidthKey));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    outer->addWidget(m_splitter);

    // Sidebar.
    FavoritesHooks favorites = m_services.favoriteExtras;
    QPointer<NewContentView> self(this);
    favorites.folders = [this] { return m_folders.folders(); };
    favorites.add = [this](const QString &url) { m_folders.addMappedFolder(url); };
    favorites.insert = [this](const QString &url, qsizetype index) { m_folders.insertMappedFolder(url, index); };
    favorites.remove = [this](const MappedFolder &folder) { m_folders.removeMappedFolder(folder); };
    favorites.reorder = [this](const QList<MappedFolder> &reordered) { m_folders.moveMappedFolders(reordered); };
    favorites.navigate = [this](const QString &url) { m_folders.navigateTo(url); };
    favorites.browsedFolder = [this] { return m_folders.browsedFolder(); };
    favorites.clearSidebarSelection = [] { SidebarNodeSelection::shared().clear(); };
    // A file becomes a favourite only when the browser lists it as an image.
    favorites.isBrowsable = [](const QString &url) { return isImageFileURL(url, imageTypeIdentifiers()); };
    favorites.sharedCopyCountText = [](const QString &url) -> std::optional<QString> {
        if (!isInsideSharedRoots(url))
            return std::nullopt;
        return sharedCopyCountText(path::standardized(url), SharedFolderParticipantService::shared().entries());
    };
    const auto removeContext = [this, self] {
        return SidebarRemoveContext{SharedFoldersViewModel::shared(),
            SharedFolderParticipantService::shared(), SidebarNodeSelection::shared(),
            [self] { return self ? self->m_undoStack : nullptr; }, window()};
    };
    SharingSectionsHooks sharingHooks;
    sharingHooks.navigate = [this](const QString &url) { m_folders.navigateTo(url); };
    sharingHooks.browsedFolder = [this] { return m_folders.currentDirectory(); };
    sharingHooks.removeContext = removeContext;
    sharingHooks.previewImage = favorites.previewImage;
    sharingHooks.photoCount = favorites.photoCount;
    sharingHooks.totalBytes = favorites.totalBytes;
    sharingHooks.refreshPreview = favorites.refreshPreview;
    auto *sharing = new SharingSections(SharedFoldersViewModel::shared(), FolderShareBadges::shared(),
        FolderThumbMirror::shared(), SidebarNodeSelection::shared(), sharingHooks);
    auto *keyView = new SidebarKeyView(SidebarNodeSelection::shared(), removeContext,
        [self]() -> QWidget * { return self && self->m_grid ? self->m_grid->widget() : nullptr; });
    QWidget *filterPanel =
        m_services.filterPanelFactory ? m_services.filterPanelFactory(nullptr) : nullptr;
    m_sidebar = new FolderBrowserView(favorites, sharing, keyView, m_services.cacheCounts,
        filterPanel, defaults, m_splitter);
    m_splitter->addWidget(m_sidebar);

    // Centre column.
    m_centre = new CentreColumn(this, m_splitter);
    auto *centre = new QVBoxLayout(m_centre);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    m_toolbar = new ToolbarRow(LibrarySyncManager::shared(), m_services.openSettings, m_centre);
    centre->addWidget(m_toolbar);
    m_mainArea = new QStackedWidget(m_centre);
    centre->addWidget(m_mainArea, 1);

    m_gridPage = new QWidget(m_mainArea);
    auto *gridColumn = new QVBoxLayout(m_gridPage);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    m_gridHost = new QWidget(m_gridPage);
    auto *gridRow = new QHBoxLayout(m_gridHost);
    gridRow->setContentsMargins(0, 0, 0, 0);
    gridRow->setSpacing(0);
    if (m_services.gridFactory)
        m_grid = m_services.gridFactory(m_gridHost);
    if (m_grid) {
        gridRow->addWidget(m_grid->widget(), 1);
        BrowserGrid::Callbacks callbacks;
        callbacks.onDoubleClick = [this](const QString &url, Qt::KeyboardModifiers modifiers) {
            const bool external = modifiers & Qt::AltModifier;
            DispatchQueue::main().async([self = QPointer<NewContentView>(this), url, external] {
                if (!self)
                    return;
                self->m_selection.selectImage(url);
                if (!external)
                    self->setShowFullscreen(true);
            });
            if (!external)
                return;
            if (m_services.openInExternalEditor)
                m_services.openInExternalEditor(url);
            else
                Workspace::shared().openPath(url);
        };
        callbacks.onFolderClick = [this](const QString &url) { m_folders.navigateTo(url); };
        callbacks.onGoToParent = [this] { m_folders.goToParentFolder(); };
        callbacks.onSpacePressed = [this] {
            if (m_selection.selectedImage())
                setShowFullscreen(true);
        };
        callbacks.onScrollOffsetChanged = [this](double offset) {
            m_scrollOffset = offset;
            m_scrollbar->setScroll(m_scrollOffset, m_contentHeight, m_viewHeight);
            if (m_restoration)
                m_restoration->scheduleScrollOffsetSave(offset);
        };
        callbacks.onLayoutChanged = [this](double contentHeight, double viewHeight, int columns) {
            m_contentHeight = contentHeight;
            m_viewHeight = viewHeight;
            m_columns = std::max(1, columns);
            m_scrollbar->setScroll(m_scrollOffset, m_contentHeight, m_viewHeight);
        };
        m_grid->setCallbacks(std::move(callbacks));
        const double size = defaults.value(contentThumbnailSizeKey).isValid()
            ? defaults.real(contentThumbnailSizeKey)
            : 280.0;
        m_grid->setThumbnailSize(std::isfinite(size) ? size : 280.0);
    } else {
        gridRow->addStretch(1);
    }
    m_scrollbar = new ScrollbarView(m_gridHost);
    gridRow->addWidget(m_scrollbar);
    connect(m_scrollbar, &ScrollbarView::scrollOffsetRequested, this,
        [this](double offset) { setScrollOffset(offset); });
    gridColumn->addWidget(m_gridHost, 1);
    m_pathBar = new PathBarView(m_gridPage);
    connect(m_pathBar, &PathBarView::navigate, this,
        [this](const QString &url) { m_folders.navigateTo(url); });
    gridColumn->addWidget(m_pathBar);
    m_mainArea->addWidget(m_gridPage);

    auto *messagePage = new QWidget(m_mainArea);
    auto *message = new QVBoxLayout(messagePage);
    message->setSpacing(16);
    message->addStretch(1);
    m_messageSymbol = new QLabel(messagePage);
    m_messageSymbol->setAlignment(Qt::AlignCenter);
    m_messageText = plainContentLabel(messagePage);
    m_messageText->setObjectName(QStringLiteral("MainAreaMessage"));
    m_messageText->setAlignment(Qt::AlignCenter);
    m_messageText->setWordWrap(true);
    QFont title = m_messageText->font();
    title.setPointSize(title.pointSize() + 4);
    m_messageText->setFont(title);
    m_clearFilters = new QPushButton(QStringLiteral("Clear Filters"), messagePage);
    message->addWidget(m_messageSymbol);
    message->addWidget(m_messageText);
    message->addWidget(m_clearFilters, 0, Qt::AlignHCenter);
    message->addStretch(1);
    m_mainArea->addWidget(messagePage);
    if (m_services.feedbackButtonFactory) {
        m_feedbackButton = m_services.feedbackButtonFactory(m_mainArea);
        m_feedbackButton->show();
        m_feedbackButton->raise();
        // A page the stack brings forward would cover it.
        connect(m_mainArea, &QStackedWidget::currentChanged, m_feedbackButton, &QWidget::raise);
    }
    m_splitter->addWidget(m_centre);

    // Inspector and log panel.
    CacheLogTabs tabs = m_services.inspectorTabs;
    tabs.cache = [source = m_services.cacheState](QWidget *parent) { return new CacheStateView(source, parent); };
    tabs.cacheSummary = m_services.cacheSummary;
    if (!tabs.searchIndex)
        tabs.searchIndex = &makeSearchIndexPlaceholder;
    auto *inspector = new CacheLogView(std::move(tabs), m_splitter);
    m_inspector = inspector;
    m_splitter->addWidget(m_inspector);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    // Without a remembered width the sidebar opens at its ideal one; the splitter alone would
    // squeeze it to its minimum beside the grid.
    if (const double stored = Defaults::shared().real(sidebarWidthKey); stored > 0)
        m_sidebarWidthToRestore = int(std::lround(stored));
    else
        m_sidebarWidthToRestore = m_sidebar->sizeHint().width();
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        m_sidebarWidthToRestore.reset();
        m_inspectorWidthPending = false;
        Defaults::shared().setValue(sidebarWidthKey, double(m_sidebar->width()));
        if (m_inspector->isVisible() && storesInspectorWidth(m_inspector->width())) {
            m_inspectorIdealWidth = m_inspector->width();
            Defaults::shared().setValue(inspectorWidthKey, double(m_inspector->width()));
        }
    });

    m_dimmer = new DimmingLayer(this);

    // Toolbar actions.
    connect(m_toolbar, &ToolbarRow::goBack, this, [this] { m_folders.goBack(); });
    connect(m_toolbar, &ToolbarRow::goForward, this, [this] { m_folders.goForward(); });
    connect(m_toolbar, &ToolbarRow::goUp, this, [this] { m_folders.goToParentFolder(); });
    connect(m_toolbar, &ToolbarRow::thumbnailSizeChanged, this, [this](double size) {
        Defaults::shared().setValue(contentThumbnailSizeKey, size);
        if (m_grid)
            m_grid->setThumbnailSize(size);
    });
    connect(m_toolbar, &ToolbarRow::includeSubfoldersToggled, this, [this](bool include) {
        m_folders.setIncludeSubfolders(include);
        m_folders.refreshCurrentDirectory();
    });
    // The search field's text goes to the search engine; its answers to the browsing model.
    GridSearchField::Hooks search;
    search.run = m_services.runSearch;
    search.presentSearch = [this](const SearchResultSet &results) { m_folders.presentSearch(results); };
    search.clearSearch = [this] { m_folders.clearSearch(); };
    search.searchResults = [this] { return m_folders.searchResults(); };
    search.refreshTagNames = m_services.refreshTagNames;
    search.runWithModel = m_services.runSearchWithModel;
    search.modelAvailability = m_services.searchModelAvailability;
    search.prewarmModel = m_services.prewarmSearchModel;
    m_searchPipeline = new GridSearchField(std::move(search), this);
    // A search answer that arrives after another folder was opened must not replace it.
    connect(&m_folders, &FolderManager::currentDirectoryChanged, m_searchPipeline, &GridSearchField::cancelPendingSearches);
    m_toolbar->searchField()->setPipeline(m_searchPipeline);
    if (m_services.searchPillFactory)
        m_toolbar->setSearchPill(m_services.searchPillFactory(m_toolbar));
    if (m_services.cacheStatusPillFactory)
        m_toolbar->setCacheStatusPill(m_services.cacheStatusPillFactory(m_toolbar));
    connect(m_toolbar, &ToolbarRow::toggleLog, this, [this] { setShowCacheLog(!m_showCacheLog); });
    connect(m_toolbar, &ToolbarRow::checkForUpdates, this, [this] {
        if (m_services.checkForUpdates)
            m_services.checkForUpdates();
    });

    // Menu commands on the selection.
    ImageCommandServices commands = m_services.commands;
    if (!commands.selectedImage)
        commands.selectedImage = [this]() -> std::optional<QString> {
            const auto image = m_selection.selectedImage();
            return image ? std::optional(image->url) : std::nullopt;
        };
    if (!commands.revealInFileManager)
        commands.revealInFileManager = [](const QString &url) { Workspace::shared().revealInFileManager({url}); };
    if (!commands.showXMPData)
        commands.showXMPData = [this](const QString &url) { XMPDataWindowController::open(url, window()); };
    m_commands = std::make_unique<ImageCommands>(commands, defaults, this);
    connect(m_commands.get(), &ImageCommands::commandReceived, this, &NewContentView::commandReceived);

    // The viewer's own commands (the grid's and the search field's coordinators live with them).
    m_coordinators = std::make_unique<ContentCoordinators>([](int) {});

    // Raw editor windows dim this window while open.
    const auto observeEditors = [&](const QString &name, bool opened) {
        m_tokens.append(NotificationCenter::defaultCenter().addObserver(name, nullptr,
            DispatchQueue::main(), [self, opened](const Notification &) {
                if (!self)
                    return;
                if (opened)
                    self->m_editors.opened();
                else
                    self->m_editors.closed();
                self->m_dimmer->setVisible(self->m_editors.dims());
                self->m_dimmer->raise();
            }));
    };
    observeEditors(QStringLiteral("RawEditorOpened"), true);
    observeEditors(QStringLiteral("RawEditorClosed"), false);
    m_tokens.append(NotificationCenter::defaultCenter().addObserver(QStringLiteral("RestoreGridFocus"),
        nullptr, DispatchQueue::main(), [self](const Notification &) {
            if (self)
                self->focusGrid();
        }));

    // Launch restoration and auto-selection.
    m_restorationModel = std::make_unique<ModelRestoration>(m_folders, m_selection);
    LaunchRestoration::View view;
    view.setScrollOffset = [this](double offset) { setScrollOffset(offset); };
    view.setDisableAutoScroll = [this](bool disable) {
        if (m_grid)
            m_grid->setDisableAutoScroll(disable);
    };
    view.revealSelection = [this] {
        if (m_grid)
            m_grid->revealSelection();
    };
    m_restoration = std::make_unique<LaunchRestoration>(*m_restorationModel, defaults, view);

    connect(&m_folders, &FolderManager::currentDirectoryChanged, this, [this] {
        const auto directory = m_folders.currentDirectory();
        if (directory != m_lastDirectory) {
            m_lastDirectory = directory;
            m_restoration->handleCurrentDirectoryChange(directory);
            // The sharing rows mark the folder the browser shows.
            if (SharingSections *sharing = m_sidebar->sharing())
                sharing->refresh();
        }
        refresh();
    });
    connect(&m_folders, &FolderManager::imagesChanged, this, [this] {
        if (!m_folders.isScanning())
            m_restoration->handleScanIDChange();
        refresh();
    });
    // A folder that cannot be read finishes its scan without new images: the reason shows when
    // scanning ends.
    connect(&m_folders, &FolderManager::scanningChanged, this, [this] { refresh(); });
    // Subfolders, sorting and filters reach the grid through the filtered listing.
    connect(&m_folders, &FolderManager::filteredItemsChanged, this, [this] {
        refreshMainArea();
        refreshToolbar();
        // A selection restored at launch names its image before the listing holds it.
        showSelectedImageInCacheTab();
    });
    for (const auto signal : { &FolderManager::includeSubfoldersChanged, &FolderManager::searchResultsChanged,
             &FolderManager::catalogTypesChanged, &FolderManager::filteringChanged })
        connect(&m_folders, signal, this, [this] { refreshToolbar(); });
    // A search that finds nothing over an empty listing changes no filtered item, only the message.
    connect(&m_folders, &FolderManager::searchResultsChanged, this, [this] { refreshMainArea(); });
    // Files the listing could not take are named to the user once, not only in the log.
    connect(&m_folders, &FolderManager::entriesLeftOut, this, &NewContentView::tellEntriesLeftOut);
    connect(&m_folders, &FolderManager::foldersChanged, this, [this] {
        m_sidebar->favorites()->refresh();
        refreshToolbar();
    });
    // Favourites inside shared copies count the previews that have arrived.
    connect(&SharedFoldersViewModel::shared(), &SharedFoldersViewModel::changed, m_sidebar->favorites(),
        &FavoritesList::refresh);
    connect(&m_selection, &SelectionManager::selectionChanged, this, [this] {
        const auto image = m_selection.selectedImage();
        // Warmed when the selected image changes, so that opening it or stepping on finds levels.
        const std::optional<QString> selectedURL = image ? std::optional(image->url) : std::nullopt;
        if (selectedURL != m_prefetchedURL) {
            m_prefetchedURL = selectedURL;
            if (selectedURL)
                prefetchAroundImage(*selectedURL);
        }
        m_pathBar->setURL(image ? std::optional(image->url) : m_folders.currentDirectory());
        showSelectedImageInCacheTab();
        refreshFullscreen();
    });
    m_lastDirectory = m_folders.currentDirectory();
    showSelectedImageInCacheTab();
    refresh();
    const QVariant shown = defaults.value(showCacheLogKey);
    setShowCacheLog(!shown.isValid() || defaults.boolValue(showCacheLogKey));
}

NewContentView::~NewContentView()
{
    delete m_fullscreen;
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

SearchLineEdit *NewContentView::searchField() const
{
    return m_toolbar->searchField();
}

QString NewContentView::mainAreaText() const
{
    return m_state == MainAreaState::Grid ? QString() : m_messageText->text();
}

bool NewContentView::isDimmed() const
{
    return m_dimmer->isVisible();
}

void NewContentView::tellEntriesLeftOut(const QString &folder, const QStringList &names)
{
    constexpr qsizetype namesShown = 5;
    QStringList quoted;
    for (const QString &name : names.first(std::min(names.size(), namesShown)))
        quoted.append(QStringLiteral("“%1”").arg(name));
    QString list = quoted.join(QStringLiteral(", "));
    if (names.size() > namesShown)
        list += QStringLiteral(" and %1 more").arg(names.size() - namesShown);
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = names.size() == 1
        ? QStringLiteral("A file in “%1” is not shown").arg(path::lastComponent(folder))
        : QStringLiteral("%1 files in “%2” are not shown").arg(names.size()).arg(path::lastComponent(folder));
    alert.informativeText = QStringLiteral("Fenquill cannot open files whose names are not valid UTF-8 text: %1. "
                                           "Rename them in the file manager to see them here.")
                                .arg(list);
    UiServices::shared().showAlert(alert, window(), [](AlertAnswer) { });
}

void NewContentView::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    m_restoration->restoreOnAppear();
    focusGrid();
}

void NewContentView::focusGrid()
{
    if (m_grid && m_mainArea->currentWidget() == m_gridPage)
        m_grid->focusGrid();
    else
        m_mainArea->setFocus(Qt::OtherFocusReason);
}

void NewContentView::setScrollOffset(double offset)
{
    m_scrollOffset = offset;
    if (m_grid)
        m_grid->setScrollOffset(offset);
    m_scrollbar->setScroll(m_scrollOffset, m_contentHeight, m_viewHeight);
    m_restoration->scheduleScrollOffsetSave(offset);
}

void NewContentView::setShowCacheLog(bool show)
{
    if (!show && m_showCacheLog)
        m_inspectorIdealWidth = initialInspectorIdealWidth(Defaults::shared().real(inspectorWidthKey));
    m_showCacheLog = show;
    Defaults::shared().setValue(showCacheLogKey, show);
    m_inspector->setVisible(show);
    if (show) {
        refreshCacheSummary();
        m_inspectorWidthPending = true;
        applyInspectorWidth();
    }
    refreshToolbar();
}

void NewContentView::applyInspectorWidth()
{
    const InspectorWidth limits = inspectorWidthLimits(width(), m_inspectorIdealWidth);
    m_inspector->setMinimumWidth(int(limits.minimum));
    m_inspector->setMaximumWidth(int(limits.maximum));
    // A window is built narrow and reaches its restored size later: until then the remembered
    // width would be clamped for good, so it is applied again when shown and at each resize until
    // it fits.
    QList<int> sizes = m_splitter->sizes();
    if (!m_inspectorWidthPending || sizes.size() != 3)
        return;
    const int total = sizes[1] + sizes[2];
    sizes[2] = int(limits.ideal);
    sizes[1] = std::max(0, total - sizes[2]);
    m_splitter->setSizes(sizes);
    if (isVisible() && limits.ideal >= m_inspectorIdealWidth && m_splitter->sizes()[2] == int(limits.ideal))
        m_inspectorWidthPending = false;
}

void NewContentView::refreshCacheSummary()
{
    if (m_inspector->selectedTag() == 0)
        m_inspector->refreshCacheSummary();
}

void NewContentView::resizeEvent(QResizeEvent *event)
{
    if (m_fullscreen)
        m_fullscreen->setGeometry(rect());
    QWidget::resizeEvent(event);
    restoreSidebarWidth();
    m_dimmer->setGeometry(rect());
    m_dimmer->raise();
    if (m_showCacheLog)
        applyInspectorWidth();
}

void NewContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_showCacheLog)
        applyInspectorWidth();
}

void NewContentView::restoreSidebarWidth()
{
    // Once the splitter has its first real width; the centre column gives or takes the difference.
    QList<int> sizes = m_splitter->sizes();
    if (!m_sidebarWidthToRestore || sizes.size() < 2 || sizes[0] <= 0)
        return;
    const int width = std::clamp(*m_sidebarWidthToRestore, m_sidebar->minimumWidth(), m_sidebar->maximumWidth());
    m_sidebarWidthToRestore.reset();
    sizes[1] = std::max(0, sizes[1] + sizes[0] - width);
    sizes[0] = width;
    m_splitter->setSizes(sizes);
}

void NewContentView::refresh()
{
    refreshMainArea();
    refreshToolbar();
    m_sidebar->favorites()->refresh();
}

void NewContentView::refreshToolbar()
{
    ToolbarState state;
    state.canGoBack = !m_folders.navigationHistory().isEmpty();
    state.canGoForward = !m_folders.navigationForward().isEmpty();
    const auto directory = m_folders.currentDirectory();
    state.canGoUp = directory && path::standardized(*directory) != QLatin1String("/")
        && path::deletingLastComponent(*directory) != QLatin1String("/");
    state.location.currentDirectory = directory;
    if (const auto &search = m_folders.searchResults())
        state.location.searchText = search->query.rawText;
    state.location.selectedCatalogTypes = m_folders.selectedCatalogTypeNames();
    state.location.filteringInProgress = m_folders.isFilteringInProgress();
    state.includeSubfolders = m_folders.includeSubfolders();
    state.counts.allImageCount = int(m_folders.allImages().size());
    state.counts.filteredImageCount = m_folders.filteredImageCount();
    state.counts.searchShown = m_folders.searchResults().has_value();
    const ScanTally tally = m_folders.scanTally();
    state.counts.folders = tally.folders;
    state.counts.sidecars = tally.sidecars;
    state.counts.others = tally.others;
    const QVariant size = Defaults::shared().value(contentThumbnailSizeKey);
    state.thumbnailSize = size.isValid() ? Defaults::shared().real(contentThumbnailSizeKey) : 280.0;
    state.showCacheLog = m_showCacheLog;
    m_toolbar->setState(state);
}

void NewContentView::refreshMainArea()
{
    MainAreaInputs inputs;
    inputs.currentDirectory = m_folders.currentDirectory();
    // A folder on an external disk that is not mounted is unavailable; a folder missing on a
    // mounted disk is a folder that cannot be read, said as such below.
    inputs.currentDirectoryIsAvailable = !inputs.currentDirectory
        || !volumes::volumeMountPath(*inputs.currentDirectory)
        || volumes::volumeRoot(*inputs.currentDirectory).has_value();
    // Subfolders count: a folder of folders shows their cells, not "This folder is empty".
    inputs.currentItemsEmpty = m_folders.currentItems().isEmpty();
    inputs.filteredItemsEmpty = m_folders.filteredItems().isEmpty();
    if (const auto &search = m_folders.searchResults()) {
        inputs.searchText = search->query.rawText;
        inputs.searchResultsEmpty = search->images.isEmpty();
    }
    m_state = fq::mainAreaState(inputs);
    if (m_state == MainAreaState::Grid) {
        m_mainArea->setCurrentWidget(m_gridPage);
        if (m_grid) {
            QList<GridEntry> entries;
            for (const BrowserItem &item : m_folders.filteredItems())
                entries.append({item.isFolder(), item.url()});
            m_grid->setItems(entries, m_folders.filteredItemsIdentity());
            m_grid->setFolderToSelect(m_folders.folderToSelect());
        }
        const auto image = m_selection.selectedImage();
        m_pathBar->setURL(image ? std::optional(image->url) : inputs.currentDirectory);
        return;
    }
    std::optional<QString> reason;
    if (inputs.currentDirectory && !inputs.searchText && !m_folders.isScanning())
        reason = folderUnreadableReason(*inputs.currentDirectory);
    if (reason && inputs.currentDirectory != m_lastReportedProblem) {
        m_lastReportedProblem = inputs.currentDirectory;
        qWarning("Cannot show the folder: %s", qUtf8Printable(*reason));
    }
    const MainAreaMessage message = mainAreaMessage(m_state, inputs, reason);
    m_messageSymbol->setPixmap(Symbols::icon(message.symbol,
        palette().color(QPalette::PlaceholderText), m_state == MainAreaState::SelectFolder ? 64 : 48)
                                   .pixmap(64, 64));
    m_messageText->setText(message.text);
    m_clearFilters->setVisible(message.clearFiltersButton);
    m_mainArea->setCurrentIndex(1);
}

WindowDropActions NewContentView::dropActions()
{
    WindowDropActions actions;
    QPointer<NewContentView> self(this);
    actions.openFolder = [this](const QString &folder) {
        m_folders.clearSearch();
        m_folders.clearCatalogSelection();
        m_folders.navigateTo(folder);
    };
    actions.revealWhenListed = [this](const QString &file) {
        m_selection.revealGeneration += 1;
        m_selection.selectWhenAvailable(
            file, m_selection.revealGeneration, Clock::now() + SelectionManager::revealTimeout);
    };
    actions.gridRect = [this] {
        return QRectF(m_gridHost->mapTo(m_centre, QPoint(0, 0)), QSizeF(m_gridHost->size()));
    };
    actions.gridLayout = [this]() -> std::optional<DropZoneLayout> {
        if (m_state != MainAreaState::Grid)
            return std::nullopt;
        DropZoneLayout layout;
        for (const BrowserItem &item : m_folders.filteredItems())
            layout.items.append({item.isFolder(), item.url()});
        const QVariant size = Defaults::shared().value(contentThumbnailSizeKey);
        layout.thumbnailSize = size.isValid() ? Defaults::shared().real(contentThumbnailSizeKey) : 280.0;
        layout.scrollOffset = m_scrollOffset;
        layout.viewportHeight = m_viewHeight > 0 ? m_viewHeight : m_gridHost->height();
        layout.columns = m_columns;
        return layout;
    };
    // The copy finishes on a worker after the drop: the window may be gone by then.
    actions.folderDrop.currentDirectory = [self]() -> std::optional<QString> {
        return self ? self->m_folders.currentDirectory() : std::nullopt;
    };
    // The folder is listed again in place: no step is added to the navigation history.
    actions.folderDrop.refreshCurrentDirectory = [self] {
        if (self)
            self->m_folders.refreshCurrentDirectory();
    };
    return actions;
}

bool NewContentView::dropOnCentre(const QMimeData &data, const QPointF &position)
{
    return performWindowDrop(data, position, dropActions());
}

bool NewContentView::dragOverCentre(const QMimeData &data, const QPointF &position)
{
    std::optional<FolderDropZone> zone;
    const WindowDropKind kind = classifyWindowDrop(data, position, dropActions(), &zone);
    if (m_grid)
        m_grid->setDropTargetFolder(zone ? std::optional(zone->folderURL) : std::nullopt);
    return kind != WindowDropKind::Refused;
}

void NewContentView::dragLeftCentre()
{
    if (m_grid)
        m_grid->setDropTargetFolder(std::nullopt);
}

} // namespace fq

namespace fq {

void NewContentView::setFullscreenLevelSource(std::shared_ptr<FullscreenLevelSource> source)
{
    m_levelSource = std::move(source);
}

void NewContentView::setShowFullscreen(bool show)
{
    if (m_showFullscreen == show)
        return;
    m_showFullscreen = show;
    if (show) {
        if (const auto image = m_selection.selectedImage())
            prefetchAroundImage(image->url);
    }
    refreshFullscreen();
    if (m_showFullscreen == show)
        emit showFullscreenChanged(show);
}

void NewContentView::prefetchAroundImage(const QString &imageURL)
{
    // The image and its two neighbours in the grid get their levels ready.
    if (!m_services.prefetchNeighbourLevels)
        return;
    DispatchQueue::global(QoS::Utility).async(
        [prefetch = m_services.prefetchNeighbourLevels, imageURL, images = imageURLsOf(m_folders.filteredItems())] {
            prefetch(imageURL, images);
        });
}

void NewContentView::showSelectedImageInCacheTab()
{
    const auto image = m_selection.selectedImage();
    m_inspector->setSelectedImage(image ? std::optional(image->url) : std::nullopt);
}

void NewContentView::refreshFullscreen()
{
    const auto image = m_selection.selectedImage();
    if (!m_showFullscreen || !image) {
        if (m_fullscreen) {
            // Taken off the screen first, so the host restores its window before it goes.
            FullscreenImageView *host = m_fullscreen;
            m_fullscreen = nullptr;
            host->hide();
            host->deleteLater();
            focusGrid();
        }
        return;
    }
    if (m_fullscreen) {
        m_fullscreen->selectionDidChange();
        return;
    }
    if (!FullscreenGLView::isSupported()) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ Full screen: OpenGL 3.3 is not available on this display"));
        QApplication::beep();
        m_showFullscreen = false;
        emit showFullscreenChanged(false);
        return;
    }
    // The viewer steps through what the grid shows, in the grid's order: filtered out images are
    // not shown and the count is of the grid's images.
    const QStringList images = imageURLsOf(m_folders.filteredItems());
    QPointer<NewContentView> self(this);
    FullscreenImageView::Selection selection{[self]() -> std::optional<QString> {
                                                 if (!self)
                                                     return std::nullopt;
                                                 const auto selected = self->m_selection.selectedImage();
                                                 return selected ? std::optional(selected->url) : std::nullopt;
                                             },
        [self](const QString &url) {
            if (self)
                self->m_selection.selectImage(url);
        },
        [self](const QString &url) -> std::optional<QSizeF> {
            if (!self)
                return std::nullopt;
            for (const BrowserItem &item : self->m_folders.filteredItems()) {
                if (item.isImage() && item.url() == url)
                    return item.imageFile().pixelSize();
            }
            return std::nullopt;
        }};
    std::shared_ptr<FullscreenLevelSource> source = m_levelSource;
    if (!source)
        source = std::make_shared<DirectLevelSource>();
    m_fullscreen = new FullscreenImageView(images, std::move(selection), std::move(source), this);
    m_fullscreen->setObjectName(QStringLiteral("FullscreenImageView"));
    if (m_grid)
        m_fullscreen->setKeyPassThrough(m_grid->widget());
    if (m_services.fullscreenFeedbackButtonFactory)
        m_fullscreen->setFeedbackButton(m_services.fullscreenFeedbackButtonFactory(m_fullscreen));
    connect(m_fullscreen, &FullscreenImageView::closeRequested, this, [this] { setShowFullscreen(false); });
    connect(m_fullscreen, &FullscreenImageView::openInRawEditor, this, [this](const QString &url) {
        if (m_services.commands.openRawEditor)
            m_services.commands.openRawEditor(url);
        else
            QApplication::beep();
    });
    m_fullscreen->setGeometry(rect());
    m_fullscreen->show();
    m_fullscreen->raise();
    m_fullscreen->setFocus(Qt::OtherFocusReason);
}

} // namespace fq
