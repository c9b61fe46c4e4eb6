// The grid's scrollbar: a track and a thumb drawn from the grid's scroll numbers; a press or drag
// moves the thumb's centre to the pointer and asks the grid for the matching offset.
#pragma once

#include "sidebar/ScrollbarGeometry.h"

#include <QtWidgets/QWidget>

namespace fq {

// Main thread.
class ScrollbarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barWidth = 12;

    explicit ScrollbarView(QWidget *parent = nullptr);

    void setScroll(double scrollOffset, double contentHeight, double viewHeight);
    bool isDragging() const { return m_dragging; }
    // Paints the bar (tests paint into an image).
    void paintBar(QPainter &painter, const QRectF &rect) const;

Q_SIGNALS:
    void scrollOffsetRequested(double offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void follow(double y);

    ScrollbarGeometry m_geometry;
    double m_scrollOffset = 0;
    bool m_dragging = false;
};

} // namespace fq
