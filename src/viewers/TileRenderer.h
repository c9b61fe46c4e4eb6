// Draws the tiled viewer's image with OpenGL: owns the view transform, creates the tile manager
// over the viewer's tile cache, starts the pyramid pre-generation, and in each frame draws every
// visible tile already cached as one textured quad, then asks the manager for what is missing.
// It also drops the scaled levels when the file is reported changed ("CacheInvalidated") and
// carries the viewer's rotate commands to the image rotation service.
//
// GUI thread, except the "CacheInvalidated" handler, which runs on the posting thread and only
// touches the loader (under its lock) and the manager's queue.
#pragma once

#include "platform/notifications/NotificationCenter.h"
#include "viewers/TileManager.h"

#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

#include <memory>

class QOpenGLShaderProgram;

namespace fq {

class TileRenderer
{
public:
    static constexpr float clearGrey = 0.15f;

    TileRenderer(const ImageDocument &document, std::shared_ptr<TileCache> cache, std::shared_ptr<TextureGraveyard> graveyard);
    ~TileRenderer();
    TileRenderer(const TileRenderer &) = delete;
    TileRenderer &operator=(const TileRenderer &) = delete;

    ImageTransform transform;

    // Size in points and device pixels per point. While the transform is the initial one, fits
    // the image to 95 % of the view (once the view has a size).
    void updateViewport(QSizeF viewPoints, double backingScale);

    // With the view's context current. A shader that does not build leaves the renderer without
    // a pipeline (frames show the background only) and logs the compiler's message.
    bool initializeGL();
    bool hasPipeline() const { return m_program != nullptr; }
    // Draws one frame into the bound framebuffer of `framebufferPixels`. The frame first hands
    // the manager the current size and transform, so zoom and pan choose their tiles in it.
    void draw(QSize framebufferPixels);
    void releaseGL();

    // Turn the file itself on a background queue; a failure is shown in an alert over `parent`.
    void rotateClockwise(QWidget *parent = nullptr);
    void rotateCounterClockwise(QWidget *parent = nullptr);

    QSizeF viewportSize() const { return m_viewportSize; }
    double backingScaleFactor() const { return m_backingScaleFactor; }
    const ImageDocument &imageDocument() const { return m_imageDocument; }
    const std::shared_ptr<TileManager> &tileManager() const { return m_tileManager; }
    // How many tiles the last frame drew.
    int drawnTileCount() const { return m_drawnTiles; }

private:
    struct GLState;
    void rotate(bool clockwise, QWidget *parent);

    const ImageDocument m_imageDocument;
    const std::shared_ptr<TileCache> m_tileCache;
    const std::shared_ptr<TileManager> m_tileManager;
    const std::shared_ptr<TextureGraveyard> m_graveyard;
    QSizeF m_viewportSize;
    double m_backingScaleFactor = 1.0;
    NotificationCenter::ObserverToken m_cacheInvalidated;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<GLState> m_gl;
    int m_drawnTiles = 0;
};

} // namespace fq
