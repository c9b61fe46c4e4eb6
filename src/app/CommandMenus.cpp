// The menu bar; see CommandMenus.h. Titles and shortcuts come from ShortcutTable.
#include "app/CommandMenus.h"

#include "app/ShortcutTable.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "commands/OpenWithPreferences.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/StandardEditActions.h"
#include "search/SearchIndexer.h"
#include "sidebar/GridSortMenuItems.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace fq {

namespace {

// Builds the whole menu bar once, in the constructor; later changes touch only texts, enabled
// states and tool tips. An item made by addItem() runs a callback, while one made by addPosting()
// posts a named notification and is also recorded in m_postings with that name. refresh() rereads
// the folder and selection models and asks the CommandActions callbacks which commands are
// available, when certain menus open and when the models change. Titles double as keys: the
// shortcut is looked up by title when an item is made, and menu() and action() find things by
// their current text.
const QString kEditImageTitle = QStringLiteral("Edit Image...");
const QString shareFolderUnavailableText
    = QStringLiteral("Folders are shared through the cloud library, which is not set up on this computer.");

} // namespace

// The list is allocated once and never freed, so the reference stays valid even during static
// destruction. The constructor spells the same titles again in the same order, so a menu added,
// renamed or moved has to change in both places.
const QStringList &CommandMenus::menuTitles()
{
    static const QStringList &titles = *new QStringList { QStringLiteral("Fenquill"), QStringLiteral("File"),
        QStringLiteral("Edit"), QStringLiteral("View"), QStringLiteral("Share"),
        QStringLiteral("Go"), QStringLiteral("Photo"), QStringLiteral("Label"),
        QStringLiteral("Transform"), QStringLiteral("Window"), QStringLiteral("Help") };
    return titles;
}

// The object becomes a child of the menu bar and is deleted with it. The folder and selection
// models are kept by reference and used whenever an item fires or refresh() runs, so they must
// outlive it; the sort store is only handed on to the sort items.
CommandMenus::CommandMenus(QMenuBar *menuBar, CommandActions actions, FolderManager &folders,
    SelectionManager &selection, GridSortStore &sortStore)
    : QObject(menuBar)
    , m_menuBar(menuBar)
    , m_actions(std::move(actions))
    , m_folders(folders)
    , m_selection(selection)
{
    // Turns a pointer to a CommandActions member into a menu callback. The member is looked up in
    // m_actions when the item fires, and an unset one makes the item do nothing instead of
    // throwing std::bad_function_call.
    auto call = [this](std::function<void()> CommandActions::*member) {
        return [this, member] {
            if (const auto &function = m_actions.*member)
                function();
        };
    };

    // The application menu: the platform's application-settings group, then the updater.
    QMenu *app = menuBar->addMenu(QStringLiteral("Fenquill"));
    addItem(app, QStringLiteral("About Fenquill"), call(&CommandActions::showAbout));
    app->addSeparator();
    addItem(app, QStringLiteral("Settings…"), call(&CommandActions::showSettings));
    addItem(app, QStringLiteral("Check for Updates…"), call(&CommandActions::checkForUpdates));
    app->addSeparator();
    // The role tells Qt which item quits the program, for platforms that move such items into
    // their own application menu.
    addItem(app, QStringLiteral("Quit Fenquill"), call(&CommandActions::quit))
        ->setMenuRole(QAction::QuitRole);

    // File: the new-item and print groups are removed.
    QMenu *file = menuBar->addMenu(QStringLiteral("File"));
    addItem(file, QStringLiteral("Close Window"), call(&CommandActions::closeWindow));

    QMenu *edit = menuBar->addMenu(QStringLiteral("Edit"));
    m_undo = addItem(edit, QStringLiteral("Undo"), call(&CommandActions::undo));
    m_redo = addItem(edit, QStringLiteral("Redo"), call(&CommandActions::redo));
    edit->addSeparator();
    // Copy and Paste act on the focused widget; the grid takes them for develop settings.
    for (const StandardEditAction role : { StandardEditAction::Copy, StandardEditAction::Paste }) {
        // The callback captures the role by value because the loop variable is gone by the time
        // the item fires. If perform() returns false, the user hears a beep, provided a beep
        // callback is set.
        QAction *item = addItem(edit,
            role == StandardEditAction::Copy ? QStringLiteral("Copy") : QStringLiteral("Paste"),
            [this, role] {
                if (!standardedit::perform(role) && m_actions.beep)
                    m_actions.beep();
            });
        // The handler that runs when the Edit menu opens reads the role back with actionOf() and
        // dereferences it untested, so an item must be marked before it joins m_standardEdit.
        standardedit::markAction(item, role);
        m_standardEdit.append(item);
    }
    addItem(edit, QStringLiteral("Select All"), call(&CommandActions::selectAll));
    edit->addSeparator();
    addPosting(edit, QStringLiteral("Find…"), notification::FocusSearchField);

    // View: the sort items after the toolbar group.
    QMenu *view = menuBar->addMenu(QStringLiteral("View"));
    QMenu *sortBy = view->addMenu(QStringLiteral("Sort By"));
    new GridSortMenuItems(sortStore, sortBy);
    view->addSeparator();
    addItem(view, QStringLiteral("Enter Full Screen"), call(&CommandActions::toggleFullScreen));
    m_toolsPalette = addItem(view, QStringLiteral("Tools Palette"), call(&CommandActions::showToolsPalette));

    QMenu *share = menuBar->addMenu(QStringLiteral("Share"));
    // A disabled item says why when pointed at.
    share->setToolTipsVisible(true);
    addPosting(share, QStringLiteral("Publish Photos Online…"), notification::PublishPhotosOnline);
    addPosting(
        share, QStringLiteral("Publish / Unpublish Web…"), notification::QuickWebPublishToggle);
    addPosting(
        share, QStringLiteral("Open Web Page in Browser"), notification::OpenPublishedWebPage);
    share->addSeparator();
    addPosting(share, QStringLiteral("Share Gallery via the Cloud Library…"),
        notification::PublishPublicWebGallery);
    // Made with addItem(), so it is not in m_postings and commandAvailable is not asked about it;
    // refresh() enables it by whether shareFolderWithProgress is set.
    m_shareFolder = addItem(share, QStringLiteral("Share Current Folder via the Cloud Library…"),
        [this] { shareCurrentFolder(); });
    share->addSeparator();
    addPosting(share, QStringLiteral("Published Galleries…"), notification::ShowPublishedGalleries);

    QMenu *go = menuBar->addMenu(QStringLiteral("Go"));
    addItem(go, QStringLiteral("Enclosing Folder"), [this] { m_folders.goToParentFolder(); });
    m_back = addItem(go, QStringLiteral("Back"), [this] { m_folders.goBack(); });
    m_forward = addItem(go, QStringLiteral("Forward"), [this] { m_folders.goForward(); });

    QMenu *photo = menuBar->addMenu(QStringLiteral("Photo"));
    addPosting(photo, QStringLiteral("Duplicate (Alias)"), notification::DuplicateSelectedImages);
    photo->addSeparator();
    // The shortcut is looked up under kEditImageTitle here and stays on the action when refresh()
    // later changes the text. Being a posting item too, it is enabled or disabled by what
    // commandAvailable says of OpenEditWindow.
    m_editImage = addPosting(photo, kEditImageTitle, notification::OpenEditWindow);
    // The second editor runs on LibRaw's own processing.
    addPosting(
        photo, QStringLiteral("Edit (LibRaw Processing)"), notification::OpenAppleEditWindow);
    photo->addSeparator();
    addPosting(photo, QStringLiteral("Copy RAW Settings"), notification::CopyRawSettings);
    addPosting(photo, QStringLiteral("Paste RAW Settings"), notification::PasteRawSettings);
    addPosting(photo, QStringLiteral("Paste RAW Settings (Special)…"),
        notification::PasteRawSettingsSpecial);
    photo->addSeparator();
    addPosting(photo, QStringLiteral("Show XMP Data"), notification::ShowXMPData);
    addPosting(photo, QStringLiteral("Reset XMP Metadata"), notification::ResetXMPMetadata);
    QAction *exportTags = addPosting(photo, QStringLiteral("Export Recognized Tags to XMP…"),
        notification::ExportRecognizedTags);
    if (!SearchIndexer::recognizesObjectsAndScenes()) {
        // Disabled whatever else holds; the menu shows why (refresh() keeps the reason as its
        // tool tip).
        exportTags->setStatusTip(SearchIndexer::noRecognizerReason());
        // QMenu shows no tool tips for its items unless told to, so without this the reason would
        // stay hidden.
        photo->setToolTipsVisible(true);
    }

    QMenu *label = menuBar->addMenu(QStringLiteral("Label"));
    for (const char *color : { "Red", "Yellow", "Green", "Blue", "Purple" }) {
        const QString title = QString::fromLatin1(color);
        // The visible title is also the value sent: the "Red" item posts label = "Red". Rewording
        // or translating a title here would change what the observers receive.
        addPosting(label, title, notification::SetColorLabel, { { userInfoKey::label, title } });
    }
    label->addSeparator();
    // "None" carries no userInfo at all, not an empty label.
    addPosting(label, QStringLiteral("None"), notification::SetColorLabel);

    QMenu *transform = menuBar->addMenu(QStringLiteral("Transform"));
    // Both rotation items post the same notification and differ only in the direction string, so
    // the observer has to read userInfo to tell them apart.
    addPosting(transform, QStringLiteral("Rotate Clockwise"), notification::RotateImage,
        { { userInfoKey::direction, QStringLiteral("clockwise") } });
    addPosting(transform, QStringLiteral("Rotate Counter-Clockwise"), notification::RotateImage,
        { { userInfoKey::direction, QStringLiteral("counterclockwise") } });
    transform->addSeparator();
    addPosting(transform, QStringLiteral("Show in File Manager"), notification::ShowInFinder);

    QMenu *window = menuBar->addMenu(QStringLiteral("Window"));
    addItem(window, QStringLiteral("Minimize"), call(&CommandActions::minimizeWindow));

    // The Help group is replaced by the two feedback items.
    QMenu *help = menuBar->addMenu(QStringLiteral("Help"));
    addItem(help, QStringLiteral("Write Feedback…"), call(&CommandActions::sendFeedback));
    addItem(help, QStringLiteral("Feedback Chat"), call(&CommandActions::toggleFeedbackPalette));

    // The state that follows the models is evaluated before a menu opens and whenever the
    // models change, so the shortcuts see it too.
    for (QMenu *menu : { go, photo, edit, share, transform, view })
        connect(menu, &QMenu::aboutToShow, this, &CommandMenus::refresh);
    // Copy and Paste show whether they apply while the menu is open; closed, they stay enabled
    // so their keys reach the focused widget, which is asked again when they are pressed.
    connect(edit, &QMenu::aboutToShow, this, [this] {
        for (QAction *item : m_standardEdit)
            item->setEnabled(standardedit::validate(*standardedit::actionOf(item)));
    });
    connect(edit, &QMenu::aboutToHide, this, [this] {
        for (QAction *item : m_standardEdit)
            item->setEnabled(true);
    });
    // These three connections keep the items right while the menus stay closed. A disabled action
    // ignores its shortcut, so without them Back's key would stay dead after the first folder
    // change until a menu had been opened.
    connect(&m_folders, &FolderManager::currentDirectoryChanged, this, &CommandMenus::refresh);
    connect(&m_selection, &SelectionManager::selectionChanged, this, &CommandMenus::refresh);
    connect(&m_folders, &FolderManager::imagesChanged, this, &CommandMenus::refresh);
    // Comes last because refresh() dereferences the back, forward, edit, tools palette and share
    // items without testing them; all five exist only from here on.
    refresh();
}

// The title must match the shortcut table's wording for the item to get its key. The action is
// called without a test, so callers pass a real callable, as call() does by wrapping members that
// may be unset.
QAction *CommandMenus::addItem(QMenu *menu, const QString &title, std::function<void()> action)
{
    QAction *item = menu->addAction(title);
    item->setShortcut(shortcutFor(title));
    connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return item;
}

// Goes through addItem(), so a posting item gets its shortcut the same way. The name and userInfo
// are copied into the callback, and the pair stored in m_postings is what lets refresh() ask about
// the command by its notification name.
QAction *CommandMenus::addPosting(
    QMenu *menu, const QString &title, const QString &name, const QVariantMap &userInfo)
{
    QAction *item = addItem(menu, title,
        [name, userInfo] { NotificationCenter::defaultCenter().post(name, nullptr, userInfo); });
    m_postings.append({ item, name });
    return item;
}

// The folder is read when the item fires, not when the menu is built. Without a current folder it
// only beeps; with a folder but no share callback it does nothing, a state in which refresh()
// keeps the item disabled anyway.
void CommandMenus::shareCurrentFolder()
{
    const auto folder = m_folders.currentDirectory();
    if (!folder) {
        if (m_actions.beep)
            m_actions.beep();
        return;
    }
    if (m_actions.shareFolderWithProgress)
        m_actions.shareFolderWithProgress(*folder);
}

// Covers all the model-dependent items on each call, whichever menu or model triggered it, so the
// Label items are kept current although their menu is not connected to it. It changes only the
// actions, so it can run any number of times.
void CommandMenus::refresh()
{
    m_back->setEnabled(!m_folders.navigationHistory().isEmpty());
    m_forward->setEnabled(!m_folders.navigationForward().isEmpty());
    m_editImage->setText(editImageTitle());
    // Needs both callbacks and a yes from the second. The order of the tests matters, since
    // calling an unset toolsPaletteAvailable would throw.
    m_toolsPalette->setEnabled(
        m_actions.showToolsPalette && m_actions.toolsPaletteAvailable && m_actions.toolsPaletteAvailable());
    m_shareFolder->setEnabled(bool(m_actions.shareFolderWithProgress));
    m_shareFolder->setToolTip(m_actions.shareFolderWithProgress ? QString() : shareFolderUnavailableText);
    for (const auto &[item, name] : std::as_const(m_postings)) {
        // With no commandAvailable callback each posting item counts as available. If the callback
        // answers no for one name, that item is disabled and shows unavailableReason's text, or no
        // text when that callback is unset; a later yes clears the tool tip again.
        const bool available = !m_actions.commandAvailable || m_actions.commandAvailable(name);
        item->setEnabled(available);
        item->setToolTip(available || !m_actions.unavailableReason ? QString() : m_actions.unavailableReason(name));
    }
}

// Gives the fixed title when nothing is selected or when the selected image's edit target is this
// program. For any other target the title is worked out from the image's path, so it can change
// with each selection.
QString CommandMenus::editImageTitle() const
{
    const auto image = m_selection.selectedImage();
    if (!image)
        return kEditImageTitle;
    const auto target = OpenWithPreferences::editTarget(image->url);
    if (target.kind == OpenWithPreferences::EditTarget::Kind::Fenquill)
        return kEditImageTitle;
    return OpenWithPreferences::editMenuTitle(image->url);
}

// Searches only the bar's top level and compares the text exactly, case included. Returns null
// when no menu has the title.
QMenu *CommandMenus::menu(const QString &title) const
{
    for (QAction *action : m_menuBar->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Looks only at the menu's direct items, so "Sort By" is found under "View" but the entries inside
// it are not. The edit item is found under the title it shows at that moment, and an empty title
// matches the first separator, whose text is empty.
QAction *CommandMenus::action(const QString &menuTitle, const QString &itemTitle) const
{
    QMenu *found = menu(menuTitle);
    if (!found)
        return nullptr;
    for (QAction *action : found->actions()) {
        if (action->text() == itemTitle)
            return action;
    }
    return nullptr;
}

} // namespace fq
