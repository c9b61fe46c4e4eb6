// The sort menu's items; see GridSortMenuItems.h.
#include "sidebar/GridSortMenuItems.h"

#include "browser/GridSortStore.h"

#include <QtWidgets/QMenu>

namespace fq {

// Fills a menu with checkable actions that write to the sort store, and sets their check marks
// from what the store then holds. The marks are refreshed after a click and on the store's change
// signal, so changes made elsewhere show too. The store is held by reference and must outlive the
// menu.
GridSortMenuItems::GridSortMenuItems(GridSortStore &store, QMenu *menu)
    : QObject(menu)
    , m_store(store)
{
    for (GridSortKey key : allGridSortKeys()) {
        QAction *action = menu->addAction(title(key));
        action->setCheckable(true);
        // Qt flips a checkable action on each click, so choosing the current key again would clear
        // its mark; the refresh puts it back even if the store signals no change.
        connect(action, &QAction::triggered, this, [this, key] {
            m_store.selectKey(key);
            refresh();
        });
        m_actions.append(action);
    }
    menu->addSeparator();
    QAction *ascending = menu->addAction(tr("Ascending"));
    connect(ascending, &QAction::triggered, this, [this] {
        m_store.setAscending(true);
        refresh();
    });
    QAction *descending = menu->addAction(tr("Descending"));
    connect(descending, &QAction::triggered, this, [this] {
        m_store.setAscending(false);
        refresh();
    });
    menu->addSeparator();
    QAction *foldersFirst = menu->addAction(tr("Folders First"));
    // Qt has already flipped the check mark when the slot runs; the store's value decides.
    connect(foldersFirst, &QAction::triggered, this, [this] {
        m_store.setFoldersFirst(!m_store.order().foldersFirst);
        refresh();
    });
    // Appended in this order after the keys, because refresh() finds these three by position.
    for (QAction *action : { ascending, descending, foldersFirst }) {
        action->setCheckable(true);
        m_actions.append(action);
    }
    connect(&m_store, &GridSortStore::orderChanged, this, &GridSortMenuItems::refresh);
    refresh();
}

void GridSortMenuItems::refresh()
{
    // setChecked() does not emit triggered, so updating the marks never writes back to the store.
    const GridSortOrder order = m_store.order();
    const auto &keys = allGridSortKeys();
    for (qsizetype i = 0; i < keys.size(); ++i)
        m_actions[i]->setChecked(order.key == keys[i]);
    m_actions[keys.size()]->setChecked(order.ascending);
    m_actions[keys.size() + 1]->setChecked(!order.ascending);
    m_actions[keys.size() + 2]->setChecked(order.foldersFirst);
}

} // namespace fq
