/*
 * Turns mouse, wheel, pinch and key input on an OpenGL widget into zoom and pan calls on the
 * handler's renderer. Positions are first converted to a y axis pointing up. A left press starts a
 * scrub, moves zoom by the distance from the press, and a release that never moved far counts as a
 * click. After a zoom the handler's syncZoomState is called, while a pan only repaints. Losing the
 * focus or the window's activation cancels a scrub, and the renderer's GL resources follow the
 * life of this widget's context.
 */
#include "viewers/FullscreenInputView.h"

#include "viewers/FullscreenRenderer.h"
#include "viewers/GLSupport.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QMenu>

#include <cmath>

namespace fq {

FullscreenInputView::Handler::~Handler() = default;

namespace {

// Distance from the press, in widget units, at which a click becomes a drag; exactly 3 already
// counts as a drag.
constexpr double scrubThreshold = 3.0;

// A magnifier with a plus (zoom in) or a minus (zoom out), drawn once.
QCursor zoomCursor(bool zoomOut)
{
    auto make = [](bool minus) {
        QPixmap pixmap(24, 24);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The wide black stroke goes first and the narrow white one over it, which leaves a dark
        // outline visible on bright and dark images alike.
        for (const auto &[colour, width] : { std::pair { QColor(Qt::black), 4.0 }, std::pair { QColor(Qt::white), 2.0 } }) {
            painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(2, 2, 14, 14));
            painter.drawLine(QPointF(14.5, 14.5), QPointF(21, 21));
            painter.drawLine(QPointF(6, 9), QPointF(12, 9));
            if (!minus)
                painter.drawLine(QPointF(9, 6), QPointF(9, 12));
        }
        painter.end();
        // The hot spot (9, 9) is the centre of the lens, so the zoom is aimed at what the lens
        // encloses.
        return QCursor(pixmap, 9, 9);
    };
    static const QCursor in = make(false);
    static const QCursor out = make(true);
    return zoomOut ? out : in;
}

} // namespace

FullscreenInputView::FullscreenInputView(Handler *handler, QWidget *parent)
    : QOpenGLWidget(parent)
    , m_handler(handler)
{
    // The format has to be set before the widget is first shown, when Qt creates the context.
    setFormat(gl::viewerSurfaceFormat());
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves with no button held would not arrive and could not update the cursor
    // for Alt.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    updateCursor(QGuiApplication::keyboardModifiers());
}

FullscreenInputView::~FullscreenInputView()
{
    // The base class destroys the context after this part of the object is gone, so its signal
    // must not call releaseGL any more. The resources are released here instead, while the context
    // still exists.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    releaseGL();
}

void FullscreenInputView::releaseGL()
{
    if (!m_handler || !m_handler->renderer() || !context())
        return;
    // GL objects can only be deleted with their context current, and this may be called outside
    // painting.
    makeCurrent();
    m_handler->renderer()->releaseGL();
    doneCurrent();
}

QSizeF FullscreenInputView::viewSize() const
{
    // At least 1 by 1, so code dividing by the size never meets zero.
    return QSizeF(std::max(1, width()), std::max(1, height()));
}

// Flips y from Qt's top-left origin to a bottom-left one: in a widget 600 high, y 100 becomes 500.
// Positions given to the renderer go through here.
QPointF FullscreenInputView::toViewPoint(QPointF widgetPoint) const
{
    return QPointF(widgetPoint.x(), height() - widgetPoint.y());
}

// Switching off drops a running scrub, so the release that follows does not zoom.
void FullscreenInputView::setZoomMode(bool on)
{
    if (on) {
        m_zoomModeAltDown = QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier);
        updateCursor(QGuiApplication::keyboardModifiers());
    } else {
        endScrub();
    }
}

void FullscreenInputView::endScrub()
{
    m_scrubActive = false;
    m_scrubMoved = false;
}

// Shows the minus lens while Alt is down, otherwise the plus lens. During a middle-button pan the
// closed hand is kept.
void FullscreenInputView::updateCursor(Qt::KeyboardModifiers modifiers)
{
    if (!m_zoomModeArmed || m_middlePanning)
        return;
    m_zoomModeAltDown = modifiers.testFlag(Qt::AltModifier);
    setCursor(zoomCursor(m_zoomModeAltDown));
}

void FullscreenInputView::initializeGL()
{
    if (m_handler && m_handler->renderer())
        m_handler->renderer()->initializeGL();
    // Qt can call initializeGL again with a new context, for example after the widget moves to
    // another window, so each context is connected. The unique connection prevents a second one
    // for the same context.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &FullscreenInputView::releaseGL, Qt::UniqueConnection);
}

void FullscreenInputView::paintGL()
{
    if (m_handler && m_handler->renderer())
        m_handler->renderer()->draw(viewSize());
}

void FullscreenInputView::showEvent(QShowEvent *event)
{
    QOpenGLWidget::showEvent(event);
    // A press interrupted by the window losing activation never zooms on its release.
    QWidget *top = window();
    if (m_watchedWindow != top) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        endScrub();
        if (top && top != this)
            top->installEventFilter(this);
    }
}

bool FullscreenInputView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowDeactivate)
        endScrub();
    return QOpenGLWidget::eventFilter(watched, event);
}

void FullscreenInputView::focusOutEvent(QFocusEvent *event)
{
    endScrub();
    QOpenGLWidget::focusOutEvent(event);
}

void FullscreenInputView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        m_middlePanning = true;
        m_middlePanLast = toViewPoint(event->position());
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton || !m_zoomModeArmed || !m_handler) {
        QOpenGLWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_clickCount = 1;
    m_scrubActive = true;
    m_scrubMoved = false;
    m_scrubAnchor = toViewPoint(event->position());
    if (FullscreenRenderer *renderer = m_handler->renderer())
        renderer->beginScrub(m_scrubAnchor, viewSize());
}

void FullscreenInputView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt reports the second press of a double click here; it starts a scrub like any press and
    // its release resets the zoom.
    mousePressEvent(event);
    // The first click of the pair has already zoomed on its release; the count of 2 makes the
    // second release reset that. It is set after the press, which puts the count at 1.
    if (event->button() == Qt::LeftButton && m_scrubActive)
        m_clickCount = 2;
}

void FullscreenInputView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_middlePanning) {
        const QPointF location = toViewPoint(event->position());
        if (m_handler && m_handler->renderer()) {
            const QPointF delta = location - m_middlePanLast;
            m_handler->renderer()->panBy(delta.x(), delta.y(), viewSize());
            update();
        }
        // Pan steps are measured from the previous move, so the last position advances each time,
        // unlike the fixed anchor of a scrub.
        m_middlePanLast = location;
        return;
    }
    if (!m_scrubActive || !m_handler) {
        updateCursor(event->modifiers());
        QOpenGLWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF distance = toViewPoint(event->position()) - m_scrubAnchor;
    // Once set, this stays set until the scrub ends: dragging out and back to the start is still
    // not a click.
    if (std::hypot(distance.x(), distance.y()) >= scrubThreshold)
        m_scrubMoved = true;
    if (FullscreenRenderer *renderer = m_handler->renderer()) {
        renderer->scrubZoom(distance.x(), viewSize());
        update();
    }
    m_handler->syncZoomState();
}

void FullscreenInputView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && m_middlePanning) {
        // Cleared before updateCursor, which does nothing during a pan. The arrow is what remains
        // if zoom mode is not armed.
        m_middlePanning = false;
        setCursor(Qt::ArrowCursor);
        updateCursor(event->modifiers());
        return;
    }
    if (event->button() != Qt::LeftButton || !m_scrubActive) {
        QOpenGLWidget::mouseReleaseEvent(event);
        return;
    }
    m_scrubActive = false;
    if (!m_scrubMoved && m_handler) {
        if (FullscreenRenderer *renderer = m_handler->renderer()) {
            if (m_clickCount < 2) {
                // A click doubles the zoom around the pointer, and with Alt halves it.
                const double factor = event->modifiers().testFlag(Qt::AltModifier) ? 0.5 : 2.0;
                renderer->zoomBy(factor, toViewPoint(event->position()), viewSize());
            } else {
                renderer->zoom = 1.0;
                renderer->pan = QPointF();
            }
            update();
            m_handler->syncZoomState();
        }
    }
    m_scrubMoved = false;
}

void FullscreenInputView::wheelEvent(QWheelEvent *event)
{
    if (!m_handler || !m_handler->renderer()) {
        QOpenGLWidget::wheelEvent(event);
        return;
    }
    FullscreenRenderer *renderer = m_handler->renderer();
    const bool precise = !event->pixelDelta().isNull();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        // Alt turns a vertical wheel into a horizontal one in Qt; either axis zooms here.
        const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
        const double amount = delta.y() != 0 ? delta.y() : delta.x();
        if (amount == 0)
            return;
        // The exponential makes equal opposite movements cancel out: 100 pixels one way give a
        // factor of about 1.65, the same back about 0.61. A non-finite amount leaves the zoom
        // unchanged.
        const double factor = std::isfinite(amount) ? std::exp(amount * 0.005) : 1.0;
        renderer->zoomBy(factor, toViewPoint(event->position()), viewSize());
        update();
        m_handler->syncZoomState();
        return;
    }
    double dx, dy;
    if (precise) {
        dx = event->pixelDelta().x();
        dy = -event->pixelDelta().y();
    } else {
        // Wheels without pixel deltas report 120 per notch, which pans by 10. The vertical sign is
        // reversed because the view's y axis points up.
        dx = 10 * event->angleDelta().x() / 120.0;
        dy = -10 * event->angleDelta().y() / 120.0;
    }
    renderer->panBy(std::isfinite(dx) ? dx : 0, std::isfinite(dy) ? dy : 0, viewSize());
    update();
}

bool FullscreenInputView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && m_handler && m_handler->renderer()) {
            double factor = 1 + gesture->value();
            // Written as a negated comparison so that NaN is caught too. A pinch value of -0.97
            // would give 0.03 and is held at 0.05, which keeps the factor positive.
            if (!(factor > 0.05) || !std::isfinite(factor))
                factor = 0.05;
            m_handler->renderer()->zoomBy(factor, toViewPoint(gesture->position()), viewSize());
            update();
            m_handler->syncZoomState();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Alt)
            updateCursor(key->modifiers());
    }
    return QOpenGLWidget::event(event);
}

void FullscreenInputView::keyPressEvent(QKeyEvent *event)
{
    // Keys reaching the image go to the viewer and no further.
    if (m_handler)
        m_handler->handleKey(event);
    event->accept();
}

void FullscreenInputView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_handler)
        return;
    if (QMenu *menu = m_handler->contextMenu()) {
        // popup returns at once and the menu deletes itself on closing, so the handler has to
        // supply a new heap-allocated menu for each call.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

} // namespace fq
