// The sidebar split; see SidebarSplitView.h.
#include "sidebar/SidebarSplitView.h"

#include "platform/defaults/Defaults.h"
#include "sidebar/SplitFraction.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>

#include <cmath>

namespace fq {

namespace {
// The divider strip reaches 3.5 pt into each pane around its 1-pt line.
constexpr int stripHeight = 8;
// Movement below this counts as a click with an unsteady hand, so a handle that also reacts to
// clicks keeps working.
constexpr double minimumDragDistance = 2;
}

// Both panes are reparented and so belong to this view from here on. No layout object is used;
// relayout() places the children by hand.
SidebarSplitView::SidebarSplitView(QWidget *top, QWidget *bottom, Defaults &defaults,
    QWidget *parent)
    : QWidget(parent)
    , m_top(top)
    , m_bottom(bottom)
    , m_defaults(defaults)
{
    m_top->setParent(this);
    m_bottom->setParent(this);
    m_line = new QFrame(this);
    m_line->setFrameShape(QFrame::HLine);
    m_line->setStyleSheet(QStringLiteral("color: gray; background: gray"));
    m_dividerStrip = new QWidget(this);
    m_dividerStrip->setObjectName(QStringLiteral("SidebarSplitDivider"));
    addDragHandle(m_dividerStrip);
    relayout();
}

void SidebarSplitView::addDragHandle(QWidget *handle)
{
    handle->setCursor(Qt::SizeVerCursor);
    // The filter sees the handle's events before the handle does, so other widgets can move the
    // divider without code of their own.
    handle->installEventFilter(this);
}

double SidebarSplitView::storedPosition() const
{
    // Checking for a valid value tells an absent key from a stored one, so the default applies
    // just when nothing has been saved.
    const QVariant value = m_defaults.value(QLatin1String(splitPositionKey));
    return value.isValid() ? m_defaults.real(QLatin1String(splitPositionKey)) : defaultSplitPosition;
}

double SidebarSplitView::effectiveFraction() const
{
    return effectiveSplitFraction(height(), storedPosition());
}

void SidebarSplitView::beginDrag()
{
    // Starts from the fraction on screen, not the stored one: at height 400 a stored 0.9 shows as
    // 1 - 96/400 = 0.76, and starting at 0.9 would leave a dead stretch before the line moved.
    m_dragOrigin = effectiveFraction();
}

// The translation is the total since the press, not the last step, because it is added to the
// fixed m_dragOrigin.
void SidebarSplitView::dragBy(double translation)
{
    const SplitDrag drag = draggedSplitPosition(m_dragOrigin, translation, height());
    if (!drag.stores)
        return;
    // Must precede relayout(), which reads the position back from the defaults.
    m_defaults.setValue(QLatin1String(splitPositionKey), drag.position);
    relayout();
}

void SidebarSplitView::resetPosition()
{
    m_defaults.setValue(QLatin1String(splitPositionKey), defaultSplitPosition);
    relayout();
}

void SidebarSplitView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void SidebarSplitView::relayout()
{
    const int total = height();
    // At height 500 and fraction 0.6 the top pane gets 300, the line sits at 300, the bottom pane
    // takes the remaining 199, and the strip spans 296 to 304.
    const int topHeight = int(std::lround(total * effectiveFraction()));
    m_top->setGeometry(0, 0, width(), topHeight);
    m_line->setGeometry(0, topHeight, width(), 1);
    m_bottom->setGeometry(0, topHeight + 1, width(), std::max(0, total - topHeight - 1));
    m_dividerStrip->setGeometry(0, topHeight - stripHeight / 2, width(), stripHeight);
    // The strip overlaps both panes and has to lie above them to receive the mouse.
    m_dividerStrip->raise();
}

bool SidebarSplitView::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        resetPosition();
        return true;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_dragging = false;
        // Global coordinates, because the handle moves along with the divider and its local ones
        // would shift during the drag.
        m_pressY = mouse->globalPosition().y();
        return false;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_pressed)
            return false;
        const double translation = mouse->globalPosition().y() - m_pressY;
        if (!m_dragging && std::abs(translation) < minimumDragDistance)
            return false;
        if (!m_dragging) {
            m_dragging = true;
            beginDrag();
        }
        dragBy(translation);
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        // The release that ends a drag is withheld from the handle; after a mere click it passes
        // through.
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace fq
