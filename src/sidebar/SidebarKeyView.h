// The sidebar's key view: the invisible widget that holds the keyboard after a sharing entry was
// picked. Delete runs the picked node's remove action, Escape clears the pick and hands the
// keyboard to the grid, every other key goes to the grid as if it had the focus.
#pragma once

#include "sidebar/SidebarNode.h"

#include <QtWidgets/QWidget>

namespace fq {

// What a key does in the key view.
enum class SidebarKeyAction { Remove, Escape, Forward };
SidebarKeyAction sidebarKeyAction(int key, Qt::KeyboardModifiers modifiers);

// Main thread. Registers itself with the selection when shown.
class SidebarKeyView : public QWidget
{
    Q_OBJECT
public:
    SidebarKeyView(SidebarNodeSelection &selection, std::function<SidebarRemoveContext()> context,
        std::function<QWidget *()> gridView, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    SidebarNodeSelection &m_selection;
    std::function<SidebarRemoveContext()> m_context;
    std::function<QWidget *()> m_gridView;
};

} // namespace fq
