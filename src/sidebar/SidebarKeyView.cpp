// The sidebar key view; see SidebarKeyView.h.
#include "sidebar/SidebarKeyView.h"

#include "platform/ui/UiServices.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>

namespace fq {

// Sorts a key press into one of three actions and carries it out for the node picked in the
// sidebar. Showing the widget registers it with the selection, which moves the focus here on each
// pick; keyPressEvent then asks sidebarKeyAction what to do, reading the selection, the remove
// context and the grid afresh for each key.
SidebarKeyAction sidebarKeyAction(int key, Qt::KeyboardModifiers modifiers)
{
    // Ctrl is the Command key here; the keypad flag comes with some keyboards' Delete.
    const Qt::KeyboardModifiers deleteAllowed = Qt::ControlModifier | Qt::KeypadModifier;
    const Qt::KeyboardModifiers escapeAllowed = Qt::KeypadModifier;
    // The mask leaves only modifiers that are not allowed: Ctrl+Backspace removes, while
    // Shift+Delete is forwarded.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !(modifiers & ~deleteAllowed))
        return SidebarKeyAction::Remove;
    if (key == Qt::Key_Escape && !(modifiers & ~escapeAllowed))
        return SidebarKeyAction::Escape;
    return SidebarKeyAction::Forward;
}

SidebarKeyView::SidebarKeyView(SidebarNodeSelection &selection,
    std::function<SidebarRemoveContext()> context, std::function<QWidget *()> gridView,
    QWidget *parent)
    : QWidget(parent)
    , m_selection(selection)
    , m_context(std::move(context))
    , m_gridView(std::move(gridView))
{
    setObjectName(QStringLiteral("SidebarKeyView"));
    setFocusPolicy(Qt::ClickFocus);
    // Clicks fall through to what lies beneath, so the focus comes from SidebarNodeSelection, not
    // from the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SidebarKeyView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_selection.setKeyView(this);
}

void SidebarKeyView::keyPressEvent(QKeyEvent *event)
{
    switch (sidebarKeyAction(event->key(), event->modifiers())) {
    case SidebarKeyAction::Remove: {
        const auto selected = m_selection.selected();
        // Beeps when nothing is picked or the picked node has no entries left. The context
        // function is called untested, so it must be set.
        if (!selected || !performRemove(*selected, m_context()))
            UiServices::shared().beep();
        return;
    }
    case SidebarKeyAction::Escape:
        m_selection.clear();
        if (QWidget *grid = m_gridView ? m_gridView() : nullptr)
            grid->setFocus(Qt::OtherFocusReason);
        return;
    case SidebarKeyAction::Forward:
        if (QWidget *grid = m_gridView ? m_gridView() : nullptr) {
            // sendEvent delivers at once and takes no ownership, so a copy on the stack is enough.
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                event->nativeVirtualKey(), event->nativeModifiers(), event->text(),
                event->isAutoRepeat(), ushort(event->count()));
            QCoreApplication::sendEvent(grid, &copy);
            return;
        }
        QWidget::keyPressEvent(event);
    }
}

} // namespace fq
