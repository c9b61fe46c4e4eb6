#include "palettes/ZUNOPaletteDragSurface.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>

namespace fq {

ZUNOPaletteDragSurface::ZUNOPaletteDragSurface(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void ZUNOPaletteDragSurface::setHandlers(Handlers handlers)
{
    m_handlers = std::move(handlers);
}

void ZUNOPaletteDragSurface::setSurfaceEnabled(bool enabled)
{
    m_enabled = enabled;
}

void ZUNOPaletteDragSurface::leftDown(QMouseEvent *event, bool isDoubleClick)
{
    if (!m_enabled)
        return;
    const QPointF point = event->position();
    if (isDoubleClick && m_handlers.onDoubleClick) {
        m_driving = false;
        m_handlers.onDoubleClick(point);
        return;
    }
    m_driving = true;
    if (m_handlers.onDown)
        m_handlers.onDown(point);
}

void ZUNOPaletteDragSurface::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        leftDown(event, /*isDoubleClick=*/false);
        return;
    }
    if (event->button() == Qt::RightButton && m_enabled && m_handlers.onRightClick) {
        m_handlers.onRightClick(event->position());
        return;
    }
    event->ignore();
}

void ZUNOPaletteDragSurface::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        leftDown(event, /*isDoubleClick=*/true);
        return;
    }
    // A fast second right click is one more right click.
    mousePressEvent(event);
}

void ZUNOPaletteDragSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (m_driving && m_handlers.onDrag)
        m_handlers.onDrag(event->position());
}

void ZUNOPaletteDragSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_driving)
        return;
    m_driving = false;
    // The handler may rebuild the surface's palette; it is called from a copy.
    const PointCallback onUp = m_handlers.onUp;
    if (onUp)
        onUp(event->position());
}

void ZUNOPaletteDragSurface::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click the surface delivered is not also a context menu below it.
    if (m_enabled && m_handlers.onRightClick)
        event->accept();
    else
        event->ignore();
}

void ZUNOPaletteDragSurface::hideEvent(QHideEvent *event)
{
    // A surface that leaves the screen ends its gesture without onUp.
    m_driving = false;
    QWidget::hideEvent(event);
}

} // namespace fq
