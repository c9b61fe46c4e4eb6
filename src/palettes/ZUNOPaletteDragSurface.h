// A transparent surface over a palette's drawing that turns left-mouse gestures, double clicks
// and right clicks into callbacks carrying the pointer in the surface's own points (origin at its
// top-left corner, y downward, not clamped). Each mouse-down is delivered once: a first click
// into a panel that is not key acts at once, and the drag and its release keep arriving when the
// pointer leaves the surface or its window.
#pragma once

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>

#include <functional>

namespace fq {

class ZUNOPaletteDragSurface : public QWidget
{
    Q_OBJECT

public:
    using PointCallback = std::function<void(QPointF)>;

    struct Handlers {
        PointCallback onDown;
        PointCallback onDrag;
        PointCallback onUp;
        PointCallback onDoubleClick; // absent: the second click is an ordinary down
        PointCallback onRightClick;  // absent: the right click goes on to the surface's parent
    };

    explicit ZUNOPaletteDragSurface(QWidget *parent = nullptr);

    // Replaces every handler; a surface is rebuilt whenever its palette's state changes.
    void setHandlers(Handlers handlers);
    // While false, new mouse-downs and right clicks are not delivered; a gesture under way still
    // ends with onUp.
    void setSurfaceEnabled(bool enabled);
    bool isSurfaceEnabled() const { return m_enabled; }
    bool isDriving() const { return m_driving; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void leftDown(QMouseEvent *event, bool isDoubleClick);

    Handlers m_handlers;
    bool m_enabled = true;
    bool m_driving = false;
};

} // namespace fq
