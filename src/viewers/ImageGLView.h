// The tiled zoomable viewer of one image document: a widget holding the GL view and the viewer's
// coordinator state — the tile cache, the renderer, zoom and pan from gestures and keys, and a
// reload when the image's cached levels are invalidated ("CacheInvalidated" for its file).
// Main thread.
#pragma once

#include "platform/notifications/NotificationCenter.h"
#include "viewers/ImageDocument.h"
#include "viewers/TileRenderer.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class QKeyEvent;

namespace fq {

class ImageInputView;

class ImageGLView : public QWidget
{
    Q_OBJECT
public:
    static constexpr float minimumScale = 0.1f;
    static constexpr float maximumScale = 100.0f;
    static constexpr float keyZoomStep = 1.5f;

    enum class KeyCommand { none, zoomIn, zoomOut, rotateClockwise, rotateCounterClockwise };
    enum class PanPhase { began, changed, ended };

    explicit ImageGLView(const ImageDocument &document, QWidget *parent = nullptr);
    ~ImageGLView() override;

    // What a key does: only with Ctrl; physical keys when the scan code is known.
    static KeyCommand keyCommand(quint32 nativeScanCode, int key, Qt::KeyboardModifiers modifiers);

    const ImageDocument &imageDocument() const { return m_imageDocument; }
    TileRenderer *renderer() const { return m_renderer.get(); }
    ImageInputView *inputView() const { return m_view; }

    // A pinch step: the change of magnification since the previous step.
    void handleMagnification(double magnification);
    // A primary-button drag: the translation since the drag began, in points, y up.
    void handlePan(PanPhase phase, QPointF translation);
    void handleKeyDown(QKeyEvent *event);
    // Reads the file again: its modification date, its size (a turned file has its sides
    // swapped), and a new tile cache and renderer starting from the fit.
    void reloadImage();

    // The GL view's calls.
    void viewSizeChanged();
    void drawFrame(QSize framebufferPixels);
    void initializeRenderer();
    void releaseRenderer();

signals:
    // Stands in for the host's date binding: the file's modification date at each reload.
    void fileModificationDateChanged(const QDateTime &date);

private:
    void makeRenderer();
    void redraw();

    ImageDocument m_imageDocument;
    std::shared_ptr<TileCache> m_tileCache;
    std::shared_ptr<TextureGraveyard> m_graveyard;
    std::unique_ptr<TileRenderer> m_renderer;
    NotificationCenter::ObserverToken m_cacheInvalidatedObserver;
    ImageInputView *m_view = nullptr;
    QPointF m_lastPanLocation;
    bool m_isPanning = false;
};

} // namespace fq
