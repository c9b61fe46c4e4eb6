// The sort menu's items: check marks always mirror the store, also after Qt flipped one itself.
#include "browser/GridSortStore.h"
#include "platform/defaults/Defaults.h"
#include "sidebar/GridSortMenuItems.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Triggers the sort menu's actions and compares their check marks with what the store and its
// defaults hold. The store writes to a settings file in a temporary directory, so each test starts
// from the built-in order. Members are declared in the order they depend on each other: directory,
// defaults, store, menu, items.
class SortMenuTest : public ::testing::Test
{
protected:
    SortMenuTest()
        : defaults(dir.filePath(QStringLiteral("d.conf")))
        , store(defaults)
        , items(store, &menu)
    { }
    // Names come in menu order: key, direction, then the folders option.
    QStringList checked() const
    {
        QStringList names;
        for (QAction *action : items.actions()) {
            if (action->isChecked())
                names.append(action->text());
        }
        return names;
    }
    // Gives null for an unknown text, and the tests use the result unchecked, so texts must match
    // exactly.
    QAction *action(const QString &text) const
    {
        for (QAction *a : items.actions()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    Defaults defaults;
    GridSortStore store;
    QMenu menu;
    GridSortMenuItems items;
};

TEST_F(SortMenuTest, KeysDirectionAndFoldersFirst)
{
    EXPECT_EQ(checked(), (QStringList{"Name", "Ascending", "Folders First"}));
    action(QStringLiteral("Capture Date"))->trigger();
    // A newly chosen key brings its own direction: Capture Date starts descending, Kind further
    // down ascending.
    EXPECT_EQ(checked(), (QStringList{"Capture Date", "Descending", "Folders First"}));
    // The checked key again flips the direction and keeps its own check mark.
    action(QStringLiteral("Capture Date"))->trigger();
    EXPECT_EQ(checked(), (QStringList{"Capture Date", "Ascending", "Folders First"}));
    action(QStringLiteral("Rating"))->trigger();
    action(QStringLiteral("Kind"))->trigger();
    EXPECT_EQ(checked(), (QStringList{"Kind", "Ascending", "Folders First"}));
}

TEST_F(SortMenuTest, ChoosingTheCheckedDirectionKeepsItsMark)
{
    action(QStringLiteral("Ascending"))->trigger(); // Qt unchecks it before the slot runs
    EXPECT_TRUE(action(QStringLiteral("Ascending"))->isChecked());
    EXPECT_FALSE(action(QStringLiteral("Descending"))->isChecked());
    // Picking the direction already in force stores nothing.
    EXPECT_FALSE(defaults.contains(QStringLiteral("grid.sort.ascending")));
    action(QStringLiteral("Folders First"))->trigger();
    EXPECT_FALSE(action(QStringLiteral("Folders First"))->isChecked());
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("grid.sort.foldersFirst")));
    action(QStringLiteral("Folders First"))->trigger();
    EXPECT_TRUE(action(QStringLiteral("Folders First"))->isChecked());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("grid.sort.foldersFirst")));
}

} // namespace
} // namespace fq
