/*
 * Shows one image in steps of rising resolution inside a zoomable graphics view. A new URL starts
 * a chain in the coordinator: each level is requested from the source, handed to the main queue,
 * shown, and followed by a pause before the next request. A generation number shared by the
 * chain's callbacks ends it once a newer load begins. The view either refits each level to its own
 * size or, after a user zoom, rescales so that the picture keeps its size on screen.
 */
#include "viewers/ZoomableProgressiveImageView.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>

#include <chrono>
#include <cmath>

namespace fq {

// --- coordinator ---

ZoomableProgressiveImageView::Coordinator::Coordinator(std::shared_ptr<FullscreenLevelSource> source,
    std::function<void()> doubleClick)
    : onDoubleClick(std::move(doubleClick))
    , m_source(std::move(source))
{ }

void ZoomableProgressiveImageView::Coordinator::handleDoubleClick()
{
    if (onDoubleClick)
        onDoubleClick();
}

void ZoomableProgressiveImageView::Coordinator::loadProgressively(
    const QString &imageURL, ZoomableProgressiveImageView *imageView)
{
    m_state->currentURL = imageURL;
    // Raising the generation before the first request makes the pending steps of an earlier chain
    // fail their check, even when both chains load the same URL.
    requestLevel(m_state, m_source, imageURL, ++m_state->generation, 0, QPointer(imageView));
}

// Static, with its state passed in, so that the callbacks hold only a weak reference to the state
// and need no coordinator to be alive.
void ZoomableProgressiveImageView::Coordinator::requestLevel(const std::shared_ptr<State> &state,
    std::shared_ptr<FullscreenLevelSource> source, const QString &url, quint64 generation, int position,
    QPointer<ZoomableProgressiveImageView> imageView)
{
    // This also ends a finished chain: after position 3, the 2048 px level, position 4 is past the
    // list.
    if (!source || position >= levelOrder.size())
        return;
    std::weak_ptr<State> weak = state;
    // Each step goes on only while its load is still the latest one (main thread).
    auto stillCurrent = [weak, generation] {
        const auto alive = weak.lock();
        return alive && alive->generation == generation;
    };
    source->requestLevel(url, levelOrder[position],
        [weak, stillCurrent, source, url, generation, position, imageView](std::optional<QImage> image) {
            auto next = [weak, stillCurrent, source, url, generation, position, imageView] {
                const auto alive = weak.lock();
                if (alive && stillCurrent())
                    requestLevel(alive, source, url, generation, position + 1, imageView);
            };
            // A level that could not be had is skipped without the pause. The step still goes
            // through the main queue, because the generation is read and changed there.
            if (!image || image->isNull()) {
                DispatchQueue::main().async(next);
                return;
            }
            DispatchQueue::main().async([stillCurrent, imageView, image = *image, next] {
                if (!stillCurrent() || !imageView)
                    return;
                imageView->showLevel(image);
                DispatchQueue::main().asyncAfter(std::chrono::milliseconds(levelPauseMs), next);
            });
        });
}

// --- view ---

ZoomableProgressiveImageView::ZoomableProgressiveImageView(
    std::shared_ptr<FullscreenLevelSource> source, std::function<void()> onDoubleClick, QWidget *parent)
    : QGraphicsView(parent)
    , m_coordinator(std::move(source), std::move(onDoubleClick))
{
    setScene(new QGraphicsScene(this));
    m_item = scene()->addPixmap(QPixmap());
    m_item->setTransformationMode(Qt::SmoothTransformation);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setBackgroundBrush(QColor(38, 38, 38));
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::ScrollHandDrag);
}

ZoomableProgressiveImageView::~ZoomableProgressiveImageView() = default;

void ZoomableProgressiveImageView::setImageURL(const QString &imageURL)
{
    // Before the first load the current URL has no value, which differs from every string, so the
    // first call loads.
    if (m_coordinator.currentURL() != imageURL)
        m_coordinator.loadProgressively(imageURL, this);
}

void ZoomableProgressiveImageView::showLevel(const QImage &image)
{
    // A sharper level keeps the picture where it was on screen: the zoom follows the size.
    const QSizeF before = m_item->pixmap().size();
    m_item->setPixmap(QPixmap::fromImage(image));
    scene()->setSceneRect(0, 0, image.width(), image.height());
    ++m_shownLevels;
    // When the user has zoomed, the scale makes up for the new pixel width. Going from 256 to 512
    // px multiplies the zoom by 0.5, so a picture shown at 2x, 512 points wide, is now at 1x and
    // still 512 points wide.
    if (m_fitting)
        fitToView();
    else if (!before.isEmpty() && image.width() > 0)
        scale(before.width() / image.width(), before.width() / image.width());
}

QSize ZoomableProgressiveImageView::shownLevelSize() const
{
    return m_item->pixmap().size();
}

void ZoomableProgressiveImageView::zoomBy(double factor)
{
    // Written as a negation so that NaN is turned away along with zero and negative factors.
    if (!(factor > 0))
        return;
    m_fitting = false;
    scale(factor, factor);
}

void ZoomableProgressiveImageView::fitToView()
{
    // Set even when there is nothing to fit yet; the first level shown then gets fitted.
    m_fitting = true;
    if (!scene()->sceneRect().isEmpty())
        fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
}

void ZoomableProgressiveImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_coordinator.handleDoubleClick();
    event->accept();
}

void ZoomableProgressiveImageView::wheelEvent(QWheelEvent *event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier))
        return QGraphicsView::wheelEvent(event);
    // A usual wheel notch is 120 units: +120 zooms by 1.1, +240 by 1.21 and -120 by about 0.91.
    // Finer devices send smaller steps and get proportionally smaller zooms.
    zoomBy(std::pow(1.1, event->angleDelta().y() / 120.0));
    event->accept();
}

void ZoomableProgressiveImageView::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        if (event->key() == Qt::Key_Equal || event->key() == Qt::Key_Plus)
            return zoomBy(1.5);
        if (event->key() == Qt::Key_Minus)
            return zoomBy(1 / 1.5);
    }
    QGraphicsView::keyPressEvent(event);
}

void ZoomableProgressiveImageView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (m_fitting)
        fitToView();
}

} // namespace fq
