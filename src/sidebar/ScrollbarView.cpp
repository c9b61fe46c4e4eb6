// The grid scrollbar; see ScrollbarView.h.
#include "sidebar/ScrollbarView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace fq {

// Draws the track and thumb from the last numbers given to setScroll and turns presses and drags
// into scrollOffsetRequested. A pointer event does not move the thumb itself: it emits the wanted
// offset, and the thumb shifts once setScroll is called with new numbers. The dragging flag spans
// press to release and also selects the brighter thumb colour.
ScrollbarView::ScrollbarView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GridScrollbar"));
    setFixedWidth(barWidth);
    setCursor(Qt::PointingHandCursor);
}

void ScrollbarView::setScroll(double scrollOffset, double contentHeight, double viewHeight)
{
    m_scrollOffset = scrollOffset;
    m_geometry = {contentHeight, viewHeight};
    update();
}

void ScrollbarView::paintBar(QPainter &painter, const QRectF &rect) const
{
    painter.fillRect(rect, QColor(128, 128, 128, 51));
    const double thumbHeight = m_geometry.thumbHeight();
    // thumbOffset counts from the track's top, so rect.top() is added to place the thumb correctly
    // in a rectangle that does not start at 0.
    const double thumbTop = rect.top() + m_geometry.thumbOffset(m_scrollOffset);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(rect.left(), thumbTop, rect.width(), thumbHeight), 4, 4);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(thumb, m_dragging ? QColor(255, 255, 255, 204) : QColor(128, 128, 128, 153));
}

void ScrollbarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBar(painter, rect());
}

void ScrollbarView::follow(double y)
{
    Q_EMIT scrollOffsetRequested(m_geometry.offsetForPointer(y, height()));
}

void ScrollbarView::mousePressEvent(QMouseEvent *event)
{
    m_dragging = true;
    update();
    follow(event->position().y());
}

void ScrollbarView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        follow(event->position().y());
}

void ScrollbarView::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
    update();
}

} // namespace fq
