// The menu bar: the standard menus, the program's house commands and its command menus. Most
// items post a named notification (object none) that the main window, the grid, the viewers and
// the search field observe; a few call a service directly.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QVariantMap>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace fq {

class FolderManager;
class GridSortStore;
class SelectionManager;

// The calls the menus make besides posting notifications.
struct CommandActions {
    std::function<void()> showSettings;
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    std::function<void()> closeWindow;
    std::function<void()> minimizeWindow;
    std::function<void()> toggleFullScreen;
    // Brings back the raw editor's tools palette after its close button hid it; the item is
    // enabled only while toolsPaletteAvailable answers yes (an editor window holds the palette).
    std::function<void()> showToolsPalette;
    std::function<bool()> toolsPaletteAvailable;
    std::function<void()> undo;
    std::function<void()> redo;
    // Select All: a text field with focus takes it, else the delegate.
    std::function<void()> selectAll;
    std::function<void()> beep;
    // Unset while this program cannot share folders: the item is then disabled.
    std::function<void(const QString &folder)> shareFolderWithProgress;
    std::function<void()> sendFeedback;
    std::function<void()> toggleFeedbackPalette;
    // Whether the command a notification names has what it needs in this program; an item whose
    // command has not is drawn disabled. Unset: every command is available.
    std::function<bool(const QString &notificationName)> commandAvailable;
    // Why such a command is not available, shown as the disabled item's tool tip.
    std::function<QString(const QString &notificationName)> unavailableReason;
};

// Main thread. Builds the menus into a menu bar and keeps the state that follows the models
// (the Go items' enabled state, the edit item's title).
class CommandMenus : public QObject
{
    Q_OBJECT
public:
    // The titles of the menu bar's menus, in order.
    static const QStringList &menuTitles();

    CommandMenus(QMenuBar *menuBar, CommandActions actions, FolderManager &folders,
        SelectionManager &selection, GridSortStore &sortStore);

    // Evaluates the model-dependent state again, as before a menu opens.
    void refresh();
    // The title the edit item shows for the current selection.
    QString editImageTitle() const;

    QMenu *menu(const QString &title) const;
    QAction *action(const QString &menuTitle, const QString &itemTitle) const;

private:
    QAction *addItem(QMenu *menu, const QString &title, std::function<void()> action);
    QAction *addPosting(
        QMenu *menu, const QString &title, const QString &name, const QVariantMap &userInfo = {});
    void shareCurrentFolder();

    QMenuBar *m_menuBar;
    CommandActions m_actions;
    FolderManager &m_folders;
    SelectionManager &m_selection;
    QAction *m_back = nullptr;
    QAction *m_forward = nullptr;
    QAction *m_editImage = nullptr;
    QAction *m_toolsPalette = nullptr;
    QAction *m_shareFolder = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QList<QAction *> m_standardEdit; // Copy, Paste
    QList<QPair<QAction *, QString>> m_postings; // each posting item with its notification
};

} // namespace fq
