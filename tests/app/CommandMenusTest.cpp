// The menu bar: every item posts its notification with the exact userInfo, the shortcuts come from
// the one table, and the state that follows the models.
#include "app/CommandMenus.h"
#include "app/ShortcutTable.h"
#include "browser/FolderManager.h"
#include "browser/GridSortStore.h"
#include "browser/SelectionManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/StandardEditActions.h"
#include "support/MainQueuePump.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace fq;

// Runs the whole menu bar over a real folder manager, selection and sort store, and records what
// each triggered item causes. Items that post go through the notification centre to the observers
// set by observe(), which append a Posted to m_posted; a name must be observed before its item is
// triggered. Items that need the program itself call the CommandActions callbacks, which count in
// m_beeps or append to m_shared and m_called. Enabled and checked states are read straight from
// the menu's actions.
struct Posted {
    QString name;
    // Only compared with null, never dereferenced.
    const void *sender;
    QVariantMap userInfo;
};

class CommandMenusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The settings live in a temporary file, so the sort order starts from its defaults and
        // the user's own settings stay untouched. The sort store and folder manager take
        // references to this object, so it comes first.
        m_defaults = std::make_unique<Defaults>(m_home.filePath("defaults.conf"));
        m_sort = std::make_unique<GridSortStore>(*m_defaults);
        m_folders = std::make_unique<FolderManager>(*m_defaults, m_selection, *m_sort);
        // The tools palette callbacks are left unset on purpose:
        // ItemsWithoutTheirActionAreDisabled expects that item of this menu bar to be disabled.
        CommandActions actions;
        actions.beep = [this] { ++m_beeps; };
        actions.shareFolderWithProgress = [this](const QString &folder) { m_shared << folder; };
        actions.sendFeedback = [this] { m_called << "sendFeedback"; };
        actions.toggleFeedbackPalette = [this] { m_called << "toggleFeedbackPalette"; };
        actions.checkForUpdates = [this] { m_called << "checkForUpdates"; };
        actions.showSettings = [this] { m_called << "showSettings"; };
        m_menus = new CommandMenus(&m_bar, std::move(actions), *m_folders, m_selection, *m_sort);
    }

    // The notification centre outlives the fixture and the observer blocks capture this, so a
    // token left behind would write into a destroyed test.
    void TearDown() override
    {
        for (const auto &token : m_tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Call it once for each name: a second observer of the same name would record every post twice
    // and break the checks for exactly one.
    void observe(const QString &name)
    {
        m_tokens.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const Notification &note) {
                m_posted.push_back({ note.name, note.sender, note.userInfo });
            }));
    }

    // Gives the titles in menu order without separators, so positions in this list can differ from
    // positions in actions().
    QStringList titlesOf(const QString &menu) const
    {
        QStringList titles;
        for (QAction *action : m_menus->menu(menu)->actions()) {
            if (!action->isSeparator())
                titles << action->text();
        }
        return titles;
    }

    // Declared first and so destroyed last: the folder is removed only after the Defaults object
    // that uses a file in it is gone.
    QTemporaryDir m_home;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<FolderManager> m_folders;
    std::unique_ptr<GridSortStore> m_sort;
    SelectionManager m_selection;
    QMenuBar m_bar;
    CommandMenus *m_menus = nullptr;
    std::vector<NotificationCenter::ObserverToken> m_tokens;
    std::vector<Posted> m_posted;
    int m_beeps = 0;
    QStringList m_shared;
    QStringList m_called;
};

TEST_F(CommandMenusTest, MenuBarHoldsTheMenusInOrder)
{
    QStringList titles;
    for (QAction *action : m_bar.actions())
        titles << action->text();
    EXPECT_EQ(titles, CommandMenus::menuTitles());
    // Takes indices 4 to 8. The comparison above only shows that the bar agrees with menuTitles();
    // this one pins five of the names and their order.
    EXPECT_EQ(titles.mid(4, 5), QStringList({ "Share", "Go", "Photo", "Label", "Transform" }));
}

TEST_F(CommandMenusTest, EveryPostingItemPostsItsNotificationWithTheExactUserInfo)
{
    // One row for each item that does nothing but post. userInfo is compared as a whole map, so an
    // extra key fails just as a missing one does.
    struct Item {
        const char *menu;
        const char *title;
        const char *name;
        QVariantMap userInfo;
        const char *key; // designed ⌘ shortcut as mapped here; "" for none
    };
    const Item items[] = {
        { "Edit", "Find…", "FocusSearchField", {}, "Ctrl+F" },
        { "Share", "Publish Photos Online…", "PublishPhotosOnline", {}, "Ctrl+Shift+P" },
        { "Share", "Publish / Unpublish Web…", "QuickWebPublishToggle", {}, "Ctrl+J" },
        { "Share", "Open Web Page in Browser", "OpenPublishedWebPage", {}, "Ctrl+B" },
        { "Share", "Share Gallery via the Cloud Library…", "PublishPublicWebGallery", {}, "" },
        { "Share", "Published Galleries…", "ShowPublishedGalleries", {}, "" },
        { "Photo", "Duplicate (Alias)", "DuplicateSelectedImages", {}, "Ctrl+D" },
        { "Photo", "Edit Image...", "OpenEditWindow", {}, "Ctrl+E" },
        { "Photo", "Edit (LibRaw Processing)", "OpenAppleEditWindow", {}, "Ctrl+Alt+E" },
        { "Photo", "Copy RAW Settings", "CopyRawSettings", {}, "Ctrl+Alt+C" },
        { "Photo", "Paste RAW Settings", "PasteRawSettings", {}, "Ctrl+Alt+V" },
        { "Photo", "Paste RAW Settings (Special)…", "PasteRawSettingsSpecial", {},
            "Ctrl+Alt+Shift+V" },
        { "Photo", "Show XMP Data", "ShowXMPData", {}, "Ctrl+Alt+I" },
        { "Photo", "Reset XMP Metadata", "ResetXMPMetadata", {}, "Ctrl+Shift+X" },
        { "Photo", "Export Recognized Tags to XMP…", "ExportRecognizedTags", {}, "" },
        { "Label", "Red", "SetColorLabel", { { "label", "Red" } }, "" },
        { "Label", "Yellow", "SetColorLabel", { { "label", "Yellow" } }, "" },
        { "Label", "Green", "SetColorLabel", { { "label", "Green" } }, "" },
        { "Label", "Blue", "SetColorLabel", { { "label", "Blue" } }, "" },
        { "Label", "Purple", "SetColorLabel", { { "label", "Purple" } }, "" },
        { "Label", "None", "SetColorLabel", {}, "" },
        { "Transform", "Rotate Clockwise", "RotateImage", { { "direction", "clockwise" } },
            "Ctrl+R" },
        { "Transform", "Rotate Counter-Clockwise", "RotateImage",
            { { "direction", "counterclockwise" } }, "Ctrl+Shift+R" },
        { "Transform", "Show in File Manager", "ShowInFinder", {}, "Ctrl+Alt+R" },
    };
    // Several items share a name, such as the six that post SetColorLabel and the two that post
    // RotateImage. Each name is observed once, so that one trigger gives one record.
    QStringList names;
    for (const Item &item : items) {
        if (!names.contains(item.name)) {
            names << item.name;
            observe(item.name);
        }
    }
    for (const Item &item : items) {
        SCOPED_TRACE(item.title);
        QAction *action = m_menus->action(item.menu, item.title);
        ASSERT_NE(action, nullptr);
        // An empty string makes an empty key sequence, so a row with "" checks that the item has
        // no shortcut.
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromUtf8(item.key)));
        // Cleared for each item, so the count of one below covers this trigger alone. Asserting
        // the size first also keeps the index 0 valid.
        m_posted.clear();
        action->trigger();
        ASSERT_EQ(m_posted.size(), 1u);
        EXPECT_EQ(m_posted[0].name, item.name);
        EXPECT_EQ(m_posted[0].sender, nullptr);
        EXPECT_EQ(m_posted[0].userInfo, item.userInfo);
    }
    // "None" posts no userInfo at all, not an empty label.
    m_posted.clear();
    m_menus->action("Label", "None")->trigger();
    EXPECT_FALSE(m_posted.at(0).userInfo.contains("label"));
}

TEST_F(CommandMenusTest, StandardMenusKeepOnlyWhatTheProgramOffers)
{
    // File, Help and Go are compared whole, so any item added to them must be added here too. The
    // program's own menu is only searched for one title.
    EXPECT_EQ(titlesOf("File"), QStringList({ "Close Window" }));
    EXPECT_EQ(titlesOf("Help"), QStringList({ "Write Feedback…", "Feedback Chat" }));
    EXPECT_TRUE(titlesOf("Fenquill").contains("Check for Updates…"));
    EXPECT_EQ(titlesOf("Go"), QStringList({ "Enclosing Folder", "Back", "Forward" }));

    m_menus->action("Help", "Write Feedback…")->trigger();
    m_menus->action("Help", "Feedback Chat")->trigger();
    m_menus->action("Fenquill", "Check for Updates…")->trigger();
    // The callbacks append in the order of the three triggers, so this shows both that each ran
    // once and that none is wired to another's item.
    EXPECT_EQ(
        m_called, QStringList({ "sendFeedback", "toggleFeedbackPalette", "checkForUpdates" }));
    EXPECT_EQ(m_menus->action("Help", "Write Feedback…")->shortcut(), QKeySequence("Ctrl+Shift+F"));
    EXPECT_EQ(m_menus->action("Help", "Feedback Chat")->shortcut(), QKeySequence("Ctrl+Alt+F"));
}

TEST_F(CommandMenusTest, SortBySubmenuShowsTheStoresOrder)
{
    QMenu *view = m_menus->menu("View");
    QMenu *sortBy = nullptr;
    // A submenu is reached through the action that stands for it in its parent, here found by its
    // title.
    for (QAction *action : view->actions()) {
        if (action->text() == "Sort By")
            sortBy = action->menu();
    }
    ASSERT_NE(sortBy, nullptr);
    QStringList checked;
    QStringList titles;
    for (QAction *action : sortBy->actions()) {
        if (action->isSeparator())
            continue;
        titles << action->text();
        if (action->isChecked())
            checked << action->text();
    }
    EXPECT_EQ(titles,
        QStringList({ "Name", "Capture Date", "Date Modified", "File Size", "Rating", "Color Label",
            "Kind", "Ascending", "Descending", "Folders First" }));
    // A fresh store sorts by name, ascending, with folders first: one check in the key group, one
    // in the direction group, and the separate folders switch.
    EXPECT_EQ(checked, QStringList({ "Name", "Ascending", "Folders First" }));
    // Indices into actions() count separators too. Rating is the fifth title and sits at index 4,
    // so no separator comes before it.
    sortBy->actions().at(4)->trigger(); // Rating: descending when newly chosen
    // Choosing Rating turns ascending from true to false, while folders first keeps its value.
    EXPECT_EQ(m_sort->order(), (GridSortOrder { GridSortKey::Rating, false, true }));
    // The check marks move without a call to refresh(), so the menu follows the store by itself.
    EXPECT_TRUE(sortBy->actions().at(4)->isChecked());
    EXPECT_FALSE(sortBy->actions().at(0)->isChecked());
}

// Walks the history with two folders. After a and then b, only Back applies; going back to a
// leaves nothing before it, so Back turns off and Forward turns on.
TEST_F(CommandMenusTest, BackAndForwardFollowTheHistory)
{
    // Both folders live in one parent of our own, so "Enclosing Folder" scans that parent
    // rather than the system's temporary folder.
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    QTemporaryDir a(parent.filePath("a-XXXXXX"));
    QTemporaryDir b(parent.filePath("b-XXXXXX"));
    ASSERT_TRUE(a.isValid() && b.isValid());
    QAction *back = m_menus->action("Go", "Back");
    QAction *forward = m_menus->action("Go", "Forward");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    m_folders->navigateTo(a.path());
    m_folders->navigateTo(b.path());
    // Brings the items up to date by hand after direct calls to navigateTo. The trigger of Back
    // below needs no such call before its result is checked.
    m_menus->refresh();
    EXPECT_TRUE(back->isEnabled());
    back->trigger();
    EXPECT_EQ(m_folders->currentDirectory(), a.path());
    EXPECT_TRUE(forward->isEnabled());
    EXPECT_FALSE(back->isEnabled());
    m_menus->action("Go", "Enclosing Folder")->trigger();
    EXPECT_EQ(m_folders->currentDirectory(), parent.path());
    // The folder just left is the one to select in its parent, so the user can see where they came
    // from.
    EXPECT_EQ(m_folders->folderToSelect(), a.path());
    // Let the scans finish before the folders go away.
    fq::test::pumpMainQueueUntil([&] { return !m_folders->isScanning(); });
}

// Without a current folder the item beeps and the sharing callback is not called. Once a folder is
// open the callback gets its path, and the count stays at 1 because no second beep follows.
TEST_F(CommandMenusTest, ShareCurrentFolderWithoutAFolderOnlyBeeps)
{
    m_menus->action("Share", "Share Current Folder via the Cloud Library…")->trigger();
    EXPECT_EQ(m_beeps, 1);
    EXPECT_TRUE(m_shared.isEmpty());

    QTemporaryDir folder;
    m_folders->navigateTo(folder.path());
    m_menus->action("Share", "Share Current Folder via the Cloud Library…")->trigger();
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(m_shared, QStringList({ folder.path() }));
    // The scan that navigateTo started must end before the temporary folder is removed at the end
    // of this scope.
    fq::test::pumpMainQueueUntil([&] { return !m_folders->isScanning(); });
}

// Items whose action this program cannot carry out are disabled, not left to fail when chosen.
TEST_F(CommandMenusTest, ItemsWithoutTheirActionAreDisabled)
{
    // Captured by reference, so changing it later changes what the menu is told when it asks
    // again.
    bool paletteHeld = false;
    CommandActions actions;
    actions.showToolsPalette = [this] { m_called << "showToolsPalette"; };
    actions.toolsPaletteAvailable = [&] { return paletteHeld; };
    QMenuBar bar;
    // A second menu bar with its own callbacks and no sharing callback, over the same models. The
    // fixture's bar, which has one, serves as the counterpart.
    CommandMenus menus(&bar, std::move(actions), *m_folders, m_selection, *m_sort);
    QAction *share = menus.action("Share", "Share Current Folder via the Cloud Library…");
    QAction *tools = menus.action("View", "Tools Palette");
    EXPECT_FALSE(share->isEnabled()) << "no sharing";
    EXPECT_TRUE(m_menus->action("Share", "Share Current Folder via the Cloud Library…")->isEnabled());

    EXPECT_FALSE(tools->isEnabled()) << "no editor window";
    // Qt ignores trigger() on a disabled action, so the callback must not run.
    tools->trigger();
    EXPECT_TRUE(m_called.isEmpty());
    paletteHeld = true;
    // The menu is never opened here, so the signal that precedes opening is sent by hand. It makes
    // the menu ask toolsPaletteAvailable again; changing the flag alone does not update the item.
    Q_EMIT menus.menu("View")->aboutToShow();
    EXPECT_TRUE(tools->isEnabled());
    tools->trigger();
    EXPECT_EQ(m_called, QStringList { "showToolsPalette" });
    EXPECT_FALSE(m_menus->action("View", "Tools Palette")->isEnabled()) << "no answer, no palette";
}

// The selection starts empty, so this covers only the title without a selected image, both as
// computed and as shown in the menu.
TEST_F(CommandMenusTest, EditItemReadsEditImageWithNothingSelected)
{
    EXPECT_EQ(m_menus->editImageTitle(), "Edit Image...");
    EXPECT_EQ(m_menus->action("Photo", "Edit Image...")->text(), "Edit Image...");
}

// A focusable widget that takes Copy and Paste and allows only what the test says.
struct Responder : QWidget, EditActionResponder {
    // Only Copy can ever be allowed: validateEditAction answers false for Paste whatever this
    // says, which gives the test one action to accept and one to refuse.
    bool allowCopy = false;
    // Records what actually reached the widget, in order, so a refused action shows as an absent
    // entry.
    QList<StandardEditAction> performed;
    bool validateEditAction(StandardEditAction action) const override
    {
        return action == StandardEditAction::Copy && allowCopy;
    }
    void performEditAction(StandardEditAction action) override { performed << action; }
};

TEST_F(CommandMenusTest, CopyAndPasteGoToTheFocusedWidgetAndBeepWhenItRefuses)
{
    QAction *copy = m_menus->action("Edit", "Copy");
    QAction *paste = m_menus->action("Edit", "Paste");
    ASSERT_TRUE(copy && paste);
    EXPECT_EQ(copy->shortcut(), QKeySequence("Ctrl+C"));
    EXPECT_EQ(paste->shortcut(), QKeySequence("Ctrl+V"));
    // Each action carries the standard edit action it stands for, so code that handles it need not
    // go by its title or shortcut.
    EXPECT_EQ(standardedit::actionOf(copy), StandardEditAction::Copy);
    EXPECT_EQ(standardedit::actionOf(paste), StandardEditAction::Paste);

    Responder responder;
    responder.setFocusPolicy(Qt::StrongFocus);
    responder.show();
    // Copy and Paste go to the widget that has the focus, so the test needs real focus. It can
    // arrive later through the event loop, hence the wait before anything is triggered.
    QApplication::setActiveWindow(&responder);
    responder.setFocus();
    ASSERT_TRUE(fq::test::pumpMainQueueUntil([&] { return QApplication::focusWidget() == &responder; }));

    // The open menu shows what applies; closed, the items stay enabled so their keys get through.
    emit m_menus->menu("Edit")->aboutToShow();
    // With allowCopy still false the responder refuses both, and the open menu shows that.
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
    emit m_menus->menu("Edit")->aboutToHide();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(paste->isEnabled());

    // The closed menu left the item enabled, so the trigger gets through. The responder is asked
    // at that moment and refuses, which gives the first beep and no entry in performed.
    copy->trigger();
    EXPECT_EQ(m_beeps, 1);
    EXPECT_TRUE(responder.performed.isEmpty());
    responder.allowCopy = true;
    emit m_menus->menu("Edit")->aboutToShow();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
    emit m_menus->menu("Edit")->aboutToHide();
    // Copy is now allowed and reaches the widget without a beep. Paste is still refused, which
    // raises the count from 1 to 2.
    copy->trigger();
    paste->trigger();
    EXPECT_EQ(responder.performed, QList<StandardEditAction>({ StandardEditAction::Copy }));
    EXPECT_EQ(m_beeps, 2);
}

// Walks the whole table and remembers each key sequence, so two commands with the same shortcut
// fail at the second of them, named by the trace.
TEST(ShortcutTable, EveryKeyIsUniqueAndAvoidsReservedDesktopKeys)
{
    QSet<QKeySequence> seen;
    for (const fq::ShortcutEntry &entry : fq::shortcutTable()) {
        SCOPED_TRACE(entry.command.toStdString());
        EXPECT_FALSE(entry.key.isEmpty());
        EXPECT_FALSE(seen.contains(entry.key));
        seen.insert(entry.key);
        // Looks at the first key combination of the sequence; a shortcut of several strokes would
        // have only its first one checked.
        const QKeyCombination combination = entry.key[0];
        const auto modifiers = combination.keyboardModifiers();
        EXPECT_FALSE(modifiers.testFlag(Qt::MetaModifier)) << "Super keys belong to the desktop";
        // Qt numbers Left, Up, Right and Down one after another, so this range covers exactly the
        // four arrow keys.
        const bool arrow = combination.key() >= Qt::Key_Left && combination.key() <= Qt::Key_Down;
        // Only Ctrl and Alt together with an arrow are barred, as desktops commonly switch
        // workspaces with them. Ctrl+Left or Alt+Left alone would pass.
        EXPECT_FALSE(arrow && modifiers.testFlag(Qt::ControlModifier)
            && modifiers.testFlag(Qt::AltModifier));
    }
}

} // namespace
