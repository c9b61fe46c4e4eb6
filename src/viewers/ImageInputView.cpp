/*
 * Hosts the GL context and passes Qt's callbacks on to the ImageGLView that owns the renderer.
 * Initialization, resizing and painting go there with the context already current, while mouse,
 * wheel, pinch and key events become its pan, magnification and key calls. The renderer's GL
 * objects are released when the context is about to go or when this view is destroyed, whichever
 * comes first.
 */
#include "viewers/ImageInputView.h"

#include "viewers/GLSupport.h"
#include "viewers/ImageGLView.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QWheelEvent>

namespace fq {

namespace {

// A wheel notch (120 eighths of a degree) stands for a pinch step of this magnification.
constexpr double magnificationPerNotch = 0.1;

} // namespace

ImageInputView::ImageInputView(ImageGLView *keyHandler, QWidget *parent)
    : QOpenGLWidget(parent)
    , m_keyHandler(keyHandler)
{
    // The context is created from this format when the widget is first shown, so it has to be set
    // before that.
    setFormat(gl::viewerSurfaceFormat());
    setFocusPolicy(Qt::StrongFocus);
}

ImageInputView::~ImageInputView()
{
    // The base class destroys the context after this class's part is gone, and the signal would
    // then call releaseGL() on a half-destroyed object. The connection is cut first and the
    // release done here, while the context still exists.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    releaseGL();
}

void ImageInputView::releaseGL()
{
    if (m_keyHandler && context())
        m_keyHandler->releaseRenderer();
}

QSizeF ImageInputView::viewSize() const
{
    return QSizeF(std::max(1, width()), std::max(1, height()));
}

bool ImageInputView::withContext(const std::function<void()> &body)
{
    if (!context() || !isValid())
        return false;
    // No context is current after doneCurrent(), so calling this from within initializeGL() or
    // paintGL() would leave the rest of that callback without one.
    makeCurrent();
    body();
    doneCurrent();
    return true;
}

void ImageInputView::initializeGL()
{
    // A context made again (the widget moved to another window) starts from scratch.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &ImageInputView::releaseGL, Qt::UniqueConnection);
    // Called directly rather than through withContext(), since Qt has already made the context
    // current.
    if (m_keyHandler && m_keyHandler->renderer())
        m_keyHandler->renderer()->initializeGL();
}

void ImageInputView::resizeGL(int, int)
{
    if (m_keyHandler)
        m_keyHandler->viewSizeChanged();
}

void ImageInputView::paintGL()
{
    // Framebuffer size in device pixels, fractions dropped: 801 points at a ratio of 1.25 give
    // 1001.
    if (m_keyHandler)
        m_keyHandler->drawFrame(QSize(int(width() * devicePixelRatioF()), int(height() * devicePixelRatioF())));
}

void ImageInputView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_keyHandler)
        return QOpenGLWidget::mousePressEvent(event);
    m_panning = true;
    m_panStart = event->position();
    m_keyHandler->handlePan(ImageGLView::PanPhase::began, QPointF());
}

void ImageInputView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_panning || !m_keyHandler)
        return QOpenGLWidget::mouseMoveEvent(event);
    // Measured from the press, not from the last move. Qt's y grows downward, so it is negated:
    // going from (100, 100) to (130, 80) reports (30, 20).
    const QPointF moved = event->position() - m_panStart;
    m_keyHandler->handlePan(ImageGLView::PanPhase::changed, QPointF(moved.x(), -moved.y()));
}

void ImageInputView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_panning || !m_keyHandler)
        return QOpenGLWidget::mouseReleaseEvent(event);
    m_panning = false;
    m_keyHandler->handlePan(ImageGLView::PanPhase::ended, QPointF());
}

void ImageInputView::wheelEvent(QWheelEvent *event)
{
    if (!m_keyHandler)
        return;
    const int notches = event->angleDelta().y();
    // One notch is 120, giving 0.1; a finer wheel reporting 30 gives 0.025. A purely horizontal
    // scroll has y = 0 and changes nothing, yet is still accepted below.
    if (notches != 0)
        m_keyHandler->handleMagnification(magnificationPerNotch * notches / 120.0);
    event->accept();
}

void ImageInputView::keyPressEvent(QKeyEvent *event)
{
    // Keys stop here, whether they mean something or not.
    if (m_keyHandler)
        m_keyHandler->handleKeyDown(event);
    event->accept();
}

bool ImageInputView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture && m_keyHandler) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is already the change since the previous one, which is what
            // handleMagnification() expects. Other native gestures go to the base class.
            m_keyHandler->handleMagnification(gesture->value());
            return true;
        }
    }
    return QOpenGLWidget::event(event);
}

} // namespace fq
