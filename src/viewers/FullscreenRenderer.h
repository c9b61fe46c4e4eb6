// The full-screen viewer's picture: one texture drawn as one quad, fitted into the view and shown
// at a zoom and a pan. It owns the zoom and pan state and the operations that change them.
//
// Points are in the view's own space: origin bottom-left, y upwards, in device-independent
// pixels; a view size has each side raised to at least 1 by the caller.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QOpenGLShaderProgram;

namespace fq {

class FullscreenRenderer
{
public:
    static constexpr double minimumZoom = 0.5;
    static constexpr double maximumZoom = 16.0;

    FullscreenRenderer();
    ~FullscreenRenderer();
    FullscreenRenderer(const FullscreenRenderer &) = delete;
    FullscreenRenderer &operator=(const FullscreenRenderer &) = delete;

    double zoom = 1.0;
    QPointF pan; // offset of the image's centre from the view's centre
    std::optional<QString> currentImageURL;

    // The level on screen, and the preset hover preview shown in its place while set. The pixels
    // are uploaded at the next frame on the GUI thread.
    void setTexture(const QImage &image);
    void setHoverOverride(const std::optional<QImage> &image);
    bool hasHoverOverride() const { return m_hoverImage.has_value(); }
    // Pixel size of the shown texture (the hover preview while set); empty when none.
    QSize shownTextureSize() const;

    std::optional<QSizeF> displayedSize(QSizeF view) const;
    void clampPan(QSizeF view);
    // True when the zoom changed.
    bool zoomBy(double factor, QPointF anchor, QSizeF view);
    void beginScrub(QPointF anchor, QSizeF view);
    void scrubZoom(double dx, QSizeF view);
    void panBy(double dx, double dy, QSizeF view);
    // A quarter turn of the shown image's stored orientation (+1 clockwise, -1 counter-clockwise);
    // the coordinator supplies the work. Nothing while no image is shown.
    void rotate(int step);
    void setRotator(std::function<void(const QString &imageURL, int step)> rotator) { m_rotator = std::move(rotator); }

    // The quad as a triangle strip of (x, y, u, v) in normalised device coordinates.
    std::array<float, 16> quadVertices(QSizeF view) const;

    // GL, with the view's context current. A shader that does not compile leaves the renderer
    // without a pipeline (every frame skipped) and logs the compiler's message.
    bool initializeGL();
    bool hasPipeline() const { return m_program != nullptr; }
    void draw(QSizeF view);
    void releaseGL();

    // The clamp used for zooms handed in from outside (the host's zoom scale).
    static double clampedZoom(double value);

private:
    struct GLState;
    void uploadIfNeeded();

    QImage m_image;
    std::optional<QImage> m_hoverImage;
    bool m_textureDirty = false;
    QPointF m_scrubAnchor;
    QPointF m_scrubOff;
    double m_scrubZoom0 = 1.0;
    std::function<void(const QString &, int)> m_rotator;

    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<GLState> m_gl;
};

} // namespace fq
