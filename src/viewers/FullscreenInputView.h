// The full-screen viewer's GL view: draws the renderer on demand and turns mouse, wheel, pinch
// and keys into zoom, pan and rotation. It is always in zoom mode: a click zooms in (Alt-click
// out) about the point, a double click fits, a horizontal drag zooms continuously ("scrub"),
// the wheel pans (with Ctrl, Alt or Meta it zooms), a pinch zooms and the middle button drags.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtOpenGLWidgets/QOpenGLWidget>

class QMenu;

namespace fq {

class FullscreenRenderer;

class FullscreenInputView : public QOpenGLWidget
{
    Q_OBJECT
public:
    // What the view asks of the viewer that owns it.
    class Handler
    {
    public:
        virtual ~Handler();
        virtual FullscreenRenderer *renderer() = 0;
        virtual void syncZoomState() = 0;
        virtual void handleKey(QKeyEvent *event) = 0;
        // Built anew for every right click; none while no image is shown.
        virtual QMenu *contextMenu() = 0;
    };

    explicit FullscreenInputView(Handler *handler, QWidget *parent = nullptr);
    ~FullscreenInputView() override;

    // The view's size in points with each side at least 1, and a widget point in the renderer's
    // y-up space.
    QSizeF viewSize() const;
    QPointF toViewPoint(QPointF widgetPoint) const;

    void setZoomMode(bool on);
    bool isScrubbing() const { return m_scrubActive; }
    void endScrub();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateCursor(Qt::KeyboardModifiers modifiers);
    void releaseGL();

    Handler *m_handler;
    bool m_zoomModeArmed = true;
    bool m_zoomModeAltDown = false;
    bool m_scrubActive = false;
    bool m_scrubMoved = false;
    int m_clickCount = 0;
    QPointF m_scrubAnchor;
    bool m_middlePanning = false;
    QPointF m_middlePanLast;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace fq
