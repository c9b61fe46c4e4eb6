// The main window's content: the sidebar, the centre column (toolbar row over the main area with
// the grid and path bar, or a message saying why nothing is shown) and the inspector and log
// panel, in a horizontal split; the dimming layer while raw editor windows are open; drops; the
// menu commands on the selection; and the launch restoration of folder, scroll and selection.
#pragma once

#include "browser/SearchResultSet.h"
#include "inspector/CacheLogView.h"
#include "platform/notifications/NotificationCenter.h"
#include "search/SearchModelInterpretation.h"
#include "window/BrowserGrid.h"
#include "window/CacheStateView.h"
#include "window/FavoritesList.h"
#include "window/FolderBrowserView.h"
#include "window/ImageCommands.h"
#include "window/MainAreaState.h"

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMimeData;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QUndoStack;

namespace fq {

class FolderManager;
class FullscreenImageView;
class FullscreenLevelSource;
class LaunchRestoration;
class RestorationModel;
class PathBarView;
class ScrollbarView;
class SelectionManager;
class ToolbarRow;
struct ContentCoordinators;
class GridSearchField;
class SearchLineEdit;
struct WindowDropActions;

// Main thread. Observes the model, the menu commands and the editor windows while it lives.
class NewContentView : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        BrowserGridFactory gridFactory;
        ImageCommandServices commands;
        // Preview images and counts of favourites, publishing (from the thumbnails module and the
        // publishing windows when present).
        FavoritesHooks favoriteExtras;
        std::function<CacheProgressStrip::Counts()> cacheCounts;
        // The inspector's Cache tab: the selected image's levels and the queues (any thread), and
        // the one-line summary of the whole cache (called on a utility queue).
        CacheStateSource cacheState;
        std::function<QString()> cacheSummary;
        // The inspector's tabs of other subsystems (cloud library, publishing, search index);
        // the cache's tab and summary come from the two hooks above.
        CacheLogTabs inspectorTabs;
        // Warms the levels of the image the full-screen viewer opens on and of its two neighbours
        // in the list (called on a utility queue).
        std::function<void(const QString &imageURL, const QStringList &images)> prefetchNeighbourLevels;
        std::function<void()> openSettings;
        std::function<void()> checkForUpdates;
        // Alt-double-click: the external editor chosen in the open-with settings, else the
        // default application.
        std::function<void(const QString &imageURL)> openInExternalEditor;
        // The filter panel for the sidebar's lower pane; none leaves the pane empty.
        std::function<QWidget *(QWidget *parent)> filterPanelFactory;
        // The typed search: the search engine's run (blocks; called on a background queue), the
        // reload of translated tag names when the field takes the focus, and the indexing pill.
        std::function<std::optional<SearchResultSet>(const QString &text)> runSearch;
        std::function<void()> refreshTagNames;
        std::function<QWidget *(QWidget *parent)> searchPillFactory;
        // The language model's reading of a search after the grammar's (blocks; on a background
        // queue), whether the model can read, and its prewarming when the field takes the focus
        // (blocks; on a background queue).
        std::function<std::optional<SearchResultSet>(const QString &text, const SearchQuery &grammar)> runSearchWithModel;
        std::function<ModelSearchAvailability()> searchModelAvailability;
        std::function<void()> prewarmSearchModel;
        // The pill that tells how thumbnail work goes, at the start of the pill slot.
        std::function<QWidget *(QWidget *parent)> cacheStatusPillFactory;
        // The movable feedback button laid over the main area, in its bottom-right corner.
        std::function<QWidget *(QWidget *parent)> feedbackButtonFactory;
        // The fixed feedback button the full-screen viewer shows beside its Edit button.
        std::function<QWidget *(QWidget *parent)> fullscreenFeedbackButtonFactory;

        // The slots of this struct's own functions (the nested structs list theirs).
        HookSlots hookSlots() const;
    };

    static const QStringList &observedNotifications();

    explicit NewContentView(Services services, QWidget *parent = nullptr);
    ~NewContentView() override;

    // Parts, for the window and tests.
    SearchLineEdit *searchField() const;
    GridSearchField *searchPipeline() const { return m_searchPipeline; }
    ToolbarRow *toolbar() const { return m_toolbar; }
    FolderBrowserView *sidebar() const { return m_sidebar; }
    PathBarView *pathBar() const { return m_pathBar; }
    BrowserGrid *grid() const { return m_grid.get(); }
    CacheLogView *inspector() const { return m_inspector; }
    QWidget *feedbackButton() const { return m_feedbackButton; }
    QSplitter *splitter() const { return m_splitter; }
    QUndoStack *undoStack() const { return m_undoStack; }
    MainAreaState mainAreaState() const { return m_state; }
    QString mainAreaText() const;
    bool isDimmed() const;
    double scrollOffset() const { return m_scrollOffset; }
    LaunchRestoration *restoration() const { return m_restoration.get(); }
    const Services &services() const { return m_services; }
    // The menu commands with the services as the window completed them.
    const ImageCommands &commands() const { return *m_commands; }
    // The drop handling of the centre column (position in the column's coordinates).
    bool dropOnCentre(const QMimeData &data, const QPointF &position);
    // A drag moving over the centre column, and leaving it: a folder cell under a drag of files
    // is outlined. Answers whether the drag would be taken there.
    bool dragOverCentre(const QMimeData &data, const QPointF &position);
    void dragLeftCentre();
    // Gives the keyboard to the grid (the focus rule at start and after the full-screen viewer).
    void focusGrid();
    // Starts the launch restoration (the window calls it once when first shown).
    void appear();

    // The full-screen flag: while it is set and an image is selected, the full-screen viewer
    // covers the content; the viewer clears it to close.
    bool showFullscreen() const { return m_showFullscreen; }
    void setShowFullscreen(bool show);
    FullscreenImageView *fullscreenView() const { return m_fullscreen; }
    // Where the viewer takes its levels from (the preloader and the level cache in the
    // application; the file itself when none is set).
    void setFullscreenLevelSource(std::shared_ptr<FullscreenLevelSource> source);

Q_SIGNALS:
    void commandReceived(const QString &name);
    void showFullscreenChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void tellEntriesLeftOut(const QString &folder, const QStringList &names);
    void restoreSidebarWidth();
    void refresh();
    void refreshToolbar();
    void refreshMainArea();
    void refreshInspector();
    void showSelectedImageInCacheTab();
    void refreshFullscreen();
    void prefetchAroundImage(const QString &imageURL);
    void setScrollOffset(double offset);
    void setShowCacheLog(bool show);
    void applyInspectorWidth();
    void refreshCacheSummary();
    WindowDropActions dropActions();

    Services m_services;
    FolderManager &m_folders;
    SelectionManager &m_selection;
    QSplitter *m_splitter = nullptr;
    FolderBrowserView *m_sidebar = nullptr;
    QWidget *m_centre = nullptr;
    ToolbarRow *m_toolbar = nullptr;
    QStackedWidget *m_mainArea = nullptr;
    QWidget *m_gridPage = nullptr;
    QWidget *m_gridHost = nullptr;
    std::unique_ptr<BrowserGrid> m_grid;
    ScrollbarView *m_scrollbar = nullptr;
    PathBarView *m_pathBar = nullptr;
    QLabel *m_messageSymbol = nullptr;
    QLabel *m_messageText = nullptr;
    QPushButton *m_clearFilters = nullptr;
    CacheLogView *m_inspector = nullptr;
    QWidget *m_dimmer = nullptr;
    QWidget *m_feedbackButton = nullptr;
    QUndoStack *m_undoStack = nullptr;
    std::unique_ptr<ImageCommands> m_commands;
    std::unique_ptr<RestorationModel> m_restorationModel;
    std::unique_ptr<LaunchRestoration> m_restoration;
    std::unique_ptr<ContentCoordinators> m_coordinators;
    GridSearchField *m_searchPipeline = nullptr;
    QList<NotificationCenter::ObserverToken> m_tokens;
    EditorCount m_editors;
    MainAreaState m_state = MainAreaState::SelectFolder;
    bool m_showCacheLog = true;
    double m_inspectorIdealWidth = 300;
    double m_scrollOffset = 0;
    double m_contentHeight = 0;
    double m_viewHeight = 0;
    int m_columns = 1;
    bool m_appeared = false;
    std::optional<int> m_sidebarWidthToRestore;
    // The inspector's remembered width waits for a window wide enough to hold it, or a drag.
    bool m_inspectorWidthPending = false;
    std::optional<QString> m_lastDirectory;
    std::optional<QString> m_prefetchedURL; // the selected image last warmed
    std::optional<QString> m_lastReportedProblem;
    bool m_showFullscreen = false;
    FullscreenImageView *m_fullscreen = nullptr;
    std::shared_ptr<FullscreenLevelSource> m_levelSource;
};

} // namespace fq
