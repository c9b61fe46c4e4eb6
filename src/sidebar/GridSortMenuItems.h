// The items of the grid's sort menu: the seven keys, the direction and folders first.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>

class QAction;
class QMenu;

namespace fq {

class GridSortStore;

// Adds its checkable items to a menu and keeps their check marks on the store's order; lives as
// a child of the menu. Main thread.
class GridSortMenuItems : public QObject
{
    Q_OBJECT
public:
    GridSortMenuItems(GridSortStore &store, QMenu *menu);

    // In menu order, dividers left out: the seven keys, "Ascending", "Descending", "Folders First".
    const QList<QAction *> &actions() const { return m_actions; }

private:
    void refresh();

    GridSortStore &m_store;
    QList<QAction *> m_actions;
};

} // namespace fq
