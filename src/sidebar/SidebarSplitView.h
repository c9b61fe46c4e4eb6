// The sidebar's vertical split: the favourites pane over the filter panel, divided at a fraction
// the user sets by dragging the divider (or any registered drag handle), kept within the panes'
// minimum heights, stored in "sidebar.splitPosition" and reset to 0.6 by a double click.
#pragma once

#include <QtWidgets/QWidget>

class QFrame;

namespace fq {

class Defaults;

// Main thread.
class SidebarSplitView : public QWidget
{
    Q_OBJECT
public:
    SidebarSplitView(QWidget *top, QWidget *bottom, Defaults &defaults, QWidget *parent = nullptr);

    // Makes the widget a drag area of the divider: vertical drags move it, a double click resets
    // it; the resize cursor shows while the pointer is over it or a drag runs.
    void addDragHandle(QWidget *handle);
    double storedPosition() const;
    double effectiveFraction() const;
    QWidget *divider() const { return m_dividerStrip; }

    // The handle's actions, for any drag area.
    void beginDrag();
    void dragBy(double translation);
    void resetPosition();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();

    QWidget *m_top;
    QWidget *m_bottom;
    QFrame *m_line = nullptr;
    QWidget *m_dividerStrip = nullptr;
    Defaults &m_defaults;
    double m_dragOrigin = 0.6;
    double m_pressY = 0;
    bool m_pressed = false;
    bool m_dragging = false;
};

} // namespace fq
