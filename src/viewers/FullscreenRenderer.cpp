/*
 * Keeps the picture and its zoom and pan on the CPU side and turns them into one textured quad at
 * each draw. Setters only store an image and mark it dirty; draw uploads it, computes the vertices
 * from the current state and paints. Zooming, scrubbing and panning change the public zoom and pan
 * and finish in clampPan, which keeps part of the image in view. initializeGL must succeed before
 * draw paints more than black, and after releaseGL it has to run again.
 */
#include "viewers/FullscreenRenderer.h"

#include "utils/Log.h"
#include "viewers/GLSupport.h"

#include <QtCore/QFile>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtOpenGL/QOpenGLShaderProgram>

#include <algorithm>
#include <cmath>

namespace fq {

// Zero names mean not created yet. The texture is made at the first upload, and an empty
// textureSize tells draw there is nothing to paint.
struct FullscreenRenderer::GLState {
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    GLuint texture = 0;
    QSize textureSize;
};

FullscreenRenderer::FullscreenRenderer() = default;

FullscreenRenderer::~FullscreenRenderer()
{
    // The view releases GL objects with its context current; whatever is left goes with the
    // context.
}

// A non-finite, zero or negative zoom becomes 1.0 instead of being clamped, so 0.1 gives 0.5 and
// 40 gives 16, but -3 gives 1.
double FullscreenRenderer::clampedZoom(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return 1.0;
    return std::clamp(value, minimumZoom, maximumZoom);
}

// Zoom and pan stay as they are, so a sharper level can replace a coarser one without moving the
// picture.
void FullscreenRenderer::setTexture(const QImage &image)
{
    m_image = image;
    m_textureDirty = true;
}

void FullscreenRenderer::setHoverOverride(const std::optional<QImage> &image)
{
    m_hoverImage = image;
    m_textureDirty = true;
}

QSize FullscreenRenderer::shownTextureSize() const
{
    // A hover override holding a null image counts as none here and in uploadIfNeeded, so the size
    // and the pixels come from the same picture.
    if (m_hoverImage && !m_hoverImage->isNull())
        return m_hoverImage->size();
    return m_image.isNull() ? QSize() : m_image.size();
}

std::optional<QSizeF> FullscreenRenderer::displayedSize(QSizeF view) const
{
    const QSize texture = shownTextureSize();
    const double w = view.width(), h = view.height();
    if (texture.isEmpty() || !(w > 0) || !(h > 0))
        return std::nullopt;
    // The smaller ratio makes the whole image fit at zoom 1. A 2000×1000 texture in a 1000×800
    // view gives min(0.5, 0.8) = 0.5, hence 1000×500. Small images are enlarged in the same way.
    const double fit = std::min(w / texture.width(), h / texture.height());
    if (!(fit > 0))
        return std::nullopt;
    return QSizeF(texture.width() * fit * zoom, texture.height() * fit * zoom);
}

void FullscreenRenderer::clampPan(QSizeF view)
{
    const std::optional<QSizeF> shown = displayedSize(view);
    if (!shown)
        return;
    auto clampAxis = [](double value, double side, double displayed) {
        if (!std::isfinite(value) || !(side > 0) || !(displayed > 0))
            return 0.0;
        // At the limit a quarter of the smaller of view and image stays visible. With side 1000
        // and displayed 2000 the limit is 1500 - 250 = 1250: the image centre is then at 1750, its
        // near edge at 750, and 250 pixels remain in view.
        const double limit = std::max(0.0, (side + displayed) / 2 - std::min(side, displayed) / 4);
        return std::clamp(value, -limit, limit);
    };
    pan.setX(clampAxis(pan.x(), view.width(), shown->width()));
    pan.setY(clampAxis(pan.y(), view.height(), shown->height()));
}

bool FullscreenRenderer::zoomBy(double factor, QPointF anchor, QSizeF view)
{
    if (!std::isfinite(factor) || factor <= 0)
        return false;
    const double z0 = zoom;
    const double z = clampedZoom(factor * z0);
    if (!(z0 > 0) || std::abs(z - z0) < 1e-9)
        return false;
    zoom = z;
    // The ratio uses the clamped zoom, not the factor, so the anchor holds at the limits too: 10
    // times 2 is cut to 16, giving 1.6.
    const double r = z / z0;
    const QPointF centre(view.width() / 2, view.height() / 2);
    // Scales the distance from anchor to image centre so the picture point under the anchor stays
    // put. In a view 1000 wide with anchor x 700 and pan 0, doubling gives 700 - 400 - 500 = -200.
    // The clamp that follows may still shift it.
    pan = anchor + (centre + pan - anchor) * r - centre;
    clampPan(view);
    return true;
}

void FullscreenRenderer::beginScrub(QPointF anchor, QSizeF view)
{
    m_scrubAnchor = anchor;
    m_scrubZoom0 = zoom;
    const double z = std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
    const QPointF centre(view.width() / 2, view.height() / 2);
    // The anchor's distance from the image centre at zoom 1, which scrubZoom multiplies by each
    // new zoom. Must run before the first scrubZoom of a drag.
    m_scrubOff = (anchor - (centre + pan)) / z;
}

void FullscreenRenderer::scrubZoom(double dx, QSizeF view)
{
    double z;
    const bool startValid = std::isfinite(m_scrubZoom0) && m_scrubZoom0 > 0;
    if (std::isfinite(dx) && startValid) {
        // dx is the whole distance since beginScrub, not the latest movement, so returning to 0
        // restores the starting zoom. A drag of 100 multiplies it by about 2.72, one of -100
        // divides it by as much.
        z = m_scrubZoom0 * std::exp(0.01 * dx);
        z = (!std::isfinite(z) || z == 0) ? 1.0 : std::clamp(z, minimumZoom, maximumZoom);
    } else {
        z = startValid ? std::clamp(m_scrubZoom0, minimumZoom, maximumZoom) : 1.0;
    }
    zoom = z;
    // Recomputed from the stored anchor on every call, so an earlier clamp leaves no lasting
    // offset in the pan.
    pan = m_scrubAnchor - m_scrubOff * z - QPointF(view.width() / 2, view.height() / 2);
    clampPan(view);
}

void FullscreenRenderer::panBy(double dx, double dy, QSizeF view)
{
    if (dx == 0 && dy == 0)
        return;
    pan += QPointF(dx, dy);
    clampPan(view);
}

void FullscreenRenderer::rotate(int step)
{
    if (!currentImageURL || !m_rotator)
        return;
    m_rotator(*currentImageURL, step);
}

std::array<float, 16> FullscreenRenderer::quadVertices(QSizeF view) const
{
    const QSize texture = shownTextureSize();
    const double w = std::max(1.0, view.width()), h = std::max(1.0, view.height());
    const double tw = texture.width(), th = texture.height();
    const double fit = (tw >= 1 && th >= 1) ? std::min(w / tw, h / th) : 0.0;
    // Normalised coordinates span 2 across the view, so the half-width is image width over view
    // width, and a pan is doubled before dividing. An image 1000×500 in a 1000×800 view gives sx 1
    // and sy 0.625.
    const float sx = float(tw * fit * zoom) / float(w);
    const float sy = float(th * fit * zoom) / float(h);
    const float ox = float(2 * pan.x() / w);
    const float oy = float(2 * pan.y() / h);
    // Strip order is bottom-left, bottom-right, top-left, top-right. The bottom vertices carry v =
    // 1 because the first image row lies at v = 0.
    return { -sx + ox, -sy + oy, 0, 1, sx + ox, -sy + oy, 1, 1, -sx + ox, sy + oy, 0, 0, sx + ox, sy + oy, 1, 0 };
}

bool FullscreenRenderer::initializeGL()
{
    auto program = std::make_unique<QOpenGLShaderProgram>();
    const QByteArray vertex = gl::shaderSource(QStringLiteral("fullscreenVertexShader.vert"));
    const QByteArray fragment = gl::shaderSource(QStringLiteral("fullscreenFragmentShader.frag"));
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex)
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) || !program->link()) {
        logMessage(QStringLiteral("❌ full-screen renderer: shaders not built: %1").arg(program->log().trimmed()));
        return false;
    }
    m_program = std::move(program);
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    m_gl = std::make_unique<GLState>();
    gl->glGenVertexArrays(1, &m_gl->vertexArray);
    gl->glGenBuffers(1, &m_gl->vertexBuffer);
    gl->glBindVertexArray(m_gl->vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_gl->vertexBuffer);
    // Reserves room for four vertices of four floats; draw fills it each frame.
    gl->glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    gl->glEnableVertexAttribArray(0);
    // The vertex array remembers the buffer bound at this call, so the buffer has to be bound
    // first. Position and texture coordinates share the one four-float attribute.
    gl->glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    gl->glBindVertexArray(0);
    // New GL state has no texture, so the image already held must be uploaded at the next draw.
    m_textureDirty = true;
    return true;
}

void FullscreenRenderer::uploadIfNeeded()
{
    if (!m_textureDirty || !m_gl)
        return;
    m_textureDirty = false;
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    const QImage &shown = (m_hoverImage && !m_hoverImage->isNull()) ? *m_hoverImage : m_image;
    if (shown.isNull()) {
        // The texture object is kept for reuse; the empty size alone stops draw from showing its
        // old pixels.
        m_gl->textureSize = QSize();
        return;
    }
    // Straight alpha for the blend below; rows in order, so row 0 (v = 0) is the top.
    const QImage pixels = shown.format() == QImage::Format_RGBA8888 ? shown : shown.convertToFormat(QImage::Format_RGBA8888);
    if (!m_gl->texture)
        gl->glGenTextures(1, &m_gl->texture);
    gl::uploadTexture(gl, m_gl->texture, pixels);
    m_gl->textureSize = pixels.size();
}

void FullscreenRenderer::draw(QSizeF view)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLExtraFunctions *gl = context->extraFunctions();
    // Cleared before the checks, so a frame without pipeline or picture is plain black.
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!m_program || !m_gl)
        return;
    uploadIfNeeded();
    if (!m_gl->texture || m_gl->textureSize.isEmpty())
        return;
    const std::array<float, 16> vertices = quadVertices(view);
    gl->glEnable(GL_BLEND);
    gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_program->bind();
    m_program->setUniformValue("imageTexture", 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, m_gl->texture);
    gl->glBindVertexArray(m_gl->vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_gl->vertexBuffer);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices.data());
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->glBindVertexArray(0);
    m_program->release();
}

void FullscreenRenderer::releaseGL()
{
    // Names can be deleted only with a context current. Those still 0, such as a texture never
    // uploaded, are ignored by GL.
    if (m_gl && QOpenGLContext::currentContext()) {
        QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
        gl->glDeleteTextures(1, &m_gl->texture);
        gl->glDeleteBuffers(1, &m_gl->vertexBuffer);
        gl->glDeleteVertexArrays(1, &m_gl->vertexArray);
    }
    m_gl.reset();
    m_program.reset();
    // The images themselves are kept, so a later initializeGL and draw bring the picture back.
    m_textureDirty = true;
}

} // namespace fq
