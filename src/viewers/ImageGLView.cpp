/*
 * Joins one image document to its tile cache, its renderer and the child view that owns the GL
 * context. Input comes up from the child as pan, magnification and key calls, which change the
 * renderer's transform and ask for a repaint; the repaint comes back through drawFrame(). The
 * renderer's GL objects can be made and released only with the child's context current, so both
 * steps go through withContext(). A reload therefore follows a fixed order: release the old
 * renderer, replace the cache, then make, initialize and size the new renderer.
 */
#include "viewers/ImageGLView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationNames.h"
#include "viewers/ImageInputView.h"

#include <QtCore/QFileInfo>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace fq {

// Builds the child view before the renderer. No GL call is made here: the renderer is initialized
// later, when the child's context exists. The focus proxy sends keyboard focus given to this
// widget on to the child, which receives the keys.
ImageGLView::ImageGLView(const ImageDocument &document, QWidget *parent)
    : QWidget(parent)
    , m_imageDocument(document)
    , m_tileCache(std::make_shared<TileCache>())
    , m_graveyard(std::make_shared<TextureGraveyard>())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ImageInputView(this, this);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    makeRenderer();
    QPointer<ImageGLView> weak(this);
    m_cacheInvalidatedObserver = NotificationCenter::defaultCenter().addObserver(notification::CacheInvalidated,
        nullptr, DispatchQueue::main(), [weak](const Notification &note) {
            // Each viewer hears about every invalidated file, so only a notification carrying this
            // document's own path leads to a reload.
            const QVariant value = note.userInfo.value(QString(userInfoKey::imageURL));
            if (weak && value.isValid() && value.toString() == weak->m_imageDocument.url)
                weak->reloadImage();
        });
}

ImageGLView::~ImageGLView()
{
    NotificationCenter::defaultCenter().removeObserver(m_cacheInvalidatedObserver);
    // The GL view releases the renderer's GL objects with its context current, before the
    // renderer goes.
    delete m_view;
    // Cleared only after the delete, because the child's destructor calls back into
    // releaseRenderer(), which still needs m_view to reach the context.
    m_view = nullptr;
}

void ImageGLView::makeRenderer()
{
    // Cache and graveyard are shared pointers handed to each renderer; the graveyard stays the
    // same across reloads, the cache does not.
    auto renderer = std::make_unique<TileRenderer>(m_imageDocument, m_tileCache, m_graveyard);
    // Tiles arrive on the manager's queue; the view draws on demand, so each one asks for a frame.
    QPointer<ImageGLView> weak(this);
    renderer->tileManager()->setTileStored([weak] {
        DispatchQueue::main().async([weak] {
            if (weak)
                weak->redraw();
        });
    });
    // The assignment destroys the previous renderer, so its GL objects must have been released by
    // then; reloadImage() does that first.
    m_renderer = std::move(renderer);
}

void ImageGLView::redraw()
{
    if (m_view)
        m_view->update();
}

// A nonzero scan code decides alone: a key at any other position gives none whatever character it
// types, and `key` is consulted only when the scan code is 0. Modifiers held besides Ctrl make no
// difference, so Ctrl+Shift+= also zooms in.
ImageGLView::KeyCommand ImageGLView::keyCommand(quint32 scan, int key, Qt::KeyboardModifiers modifiers)
{
    if (!modifiers.testFlag(Qt::ControlModifier))
        return KeyCommand::none;
    // XKB codes of the physical keys: = 21, keypad + 86, - 20, keypad - 82, ] 35, [ 34.
    if (scan) {
        switch (scan) {
        case 21:
        case 86:
            return KeyCommand::zoomIn;
        case 20:
        case 82:
            return KeyCommand::zoomOut;
        case 35:
            return KeyCommand::rotateClockwise;
        case 34:
            return KeyCommand::rotateCounterClockwise;
        default:
            return KeyCommand::none;
        }
    }
    switch (key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return KeyCommand::zoomIn;
    case Qt::Key_Minus:
        return KeyCommand::zoomOut;
    case Qt::Key_BracketRight:
        return KeyCommand::rotateClockwise;
    case Qt::Key_BracketLeft:
        return KeyCommand::rotateCounterClockwise;
    default:
        return KeyCommand::none;
    }
}

// Multiplies the scale by 1 + magnification, so a step of 0.1 takes 2.0 to 2.2. The result is kept
// between minimumScale and maximumScale; a step below -1 makes the product negative and ends at
// the minimum.
void ImageGLView::handleMagnification(double magnification)
{
    if (!m_renderer)
        return;
    const float factor = float(1.0 + magnification);
    float scale = m_renderer->transform.scale * factor;
    if (scale > maximumScale)
        scale = maximumScale;
    // NaN passes the comparison above as false, so it is caught here and replaced before it can
    // stick in the transform.
    scale = std::isnan(scale) ? minimumScale : std::max(scale, minimumScale);
    m_renderer->transform.scale = scale;
    redraw();
}

void ImageGLView::handlePan(PanPhase phase, QPointF translation)
{
    if (!m_renderer)
        return;
    switch (phase) {
    case PanPhase::began:
        m_isPanning = true;
        m_lastPanLocation = QPointF();
        break;
    case PanPhase::changed: {
        // `translation` counts from the start of the drag, so only its growth is added: reports of
        // 10 and then 25 move the image by 10 and then 15. Earlier drags stay in the transform.
        const QPointF delta = translation - m_lastPanLocation;
        m_renderer->transform.translation += delta;
        m_lastPanLocation = translation;
        redraw();
        break;
    }
    case PanPhase::ended:
        m_isPanning = false;
        m_lastPanLocation = QPointF();
        break;
    }
}

void ImageGLView::handleKeyDown(QKeyEvent *event)
{
    if (!m_renderer)
        return;
    // A reference, so the zoom cases write straight into the renderer's transform.
    float &scale = m_renderer->transform.scale;
    switch (keyCommand(event->nativeScanCode(), event->key(), event->modifiers())) {
    case KeyCommand::none:
        return;
    case KeyCommand::zoomIn:
        // Capped at the maximum: 80 × 1.5 would be 120 and becomes 100.
        scale = std::min(scale * keyZoomStep, maximumScale);
        redraw();
        return;
    case KeyCommand::zoomOut:
        scale = scale / keyZoomStep;
        if (scale <= minimumScale)
            scale = minimumScale;
        redraw();
        return;
    case KeyCommand::rotateClockwise:
        m_renderer->rotateClockwise(window());
        return;
    case KeyCommand::rotateCounterClockwise:
        m_renderer->rotateCounterClockwise(window());
        return;
    }
}

void ImageGLView::reloadImage()
{
    const QFileInfo info(m_imageDocument.url);
    if (info.exists() && info.lastModified().isValid())
        emit fileModificationDateChanged(info.lastModified());
    // A file turned in place has its sides swapped: tiling it under the old levels would cut
    // the new pixels on the old grid.
    if (const std::optional<ImageDocument> fresh = ImageDocument::forFile(m_imageDocument.url)) {
        // Only the levels and file facts are taken over. The id stays, so the document still
        // compares equal to earlier copies of itself. If the file cannot be read as an image, the
        // old levels remain and the reload goes on with them.
        m_imageDocument.pyramidLevels = fresh->pyramidLevels;
        if (m_imageDocument.metadata && fresh->metadata) {
            m_imageDocument.metadata->width = fresh->metadata->width;
            m_imageDocument.metadata->height = fresh->metadata->height;
            m_imageDocument.metadata->fileSize = fresh->metadata->fileSize;
            m_imageDocument.metadata->dateModified = fresh->metadata->dateModified;
        }
    }
    releaseRenderer();
    // Tile keys are the same after a reload, and store() keeps a texture already present under its
    // key, so reusing the old cache would go on showing the old pixels.
    m_tileCache = std::make_shared<TileCache>();
    makeRenderer();
    // Qt does not repeat initializeGL() or resizeGL() for a context and size that have not
    // changed, so the new renderer gets both by hand. Without a context yet, initialization is
    // skipped here and happens in the child's initializeGL().
    initializeRenderer();
    viewSizeChanged();
    redraw();
}

void ImageGLView::initializeRenderer()
{
    if (m_view && m_renderer)
        m_view->withContext([this] { m_renderer->initializeGL(); });
}

void ImageGLView::releaseRenderer()
{
    if (m_view && m_renderer)
        m_view->withContext([this] { m_renderer->releaseGL(); });
}

void ImageGLView::viewSizeChanged()
{
    if (!m_renderer || !m_view || !m_view->window())
        return;
    // Size goes in points and the pixel ratio separately, because pan and zoom work in points
    // while the choice of level needs device pixels.
    m_renderer->updateViewport(QSizeF(m_view->width(), m_view->height()), m_view->devicePixelRatioF());
    redraw();
}

void ImageGLView::drawFrame(QSize framebufferPixels)
{
    if (m_renderer)
        m_renderer->draw(framebufferPixels);
}

} // namespace fq
