/*
 * Draws the tiled image with OpenGL and starts rotations of its file. Each draw passes the current
 * transform to the tile manager, reads back the list of visible tiles, draws those already in the
 * cache and then asks for the rest, so a picture fills in over several frames. initializeGL needs
 * a current context and must succeed before tiles appear; releaseGL undoes it and needs the same
 * context to free the GL objects. Decoding and file rotation run on other queues, and their jobs
 * hold no pointer to the renderer.
 */
#include "viewers/TileRenderer.h"

#include "commands/ImageRotationService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/UiServices.h"
#include "utils/ConsoleLine.h"
#include "utils/Log.h"
#include "viewers/GLSupport.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtOpenGL/QOpenGLShaderProgram>

#include <cstdio>

namespace fq {

namespace {

QString rotationErrorText(ImageRotationService::RotationError error)
{
    switch (error) {
    case ImageRotationService::RotationError::cannotReadImage:
        return QObject::tr("The image could not be read.");
    case ImageRotationService::RotationError::cannotCreateImage:
        return QObject::tr("The turned image could not be made.");
    case ImageRotationService::RotationError::cannotWriteImage:
        return QObject::tr("The turned image could not be written.");
    case ImageRotationService::RotationError::unsupportedFormat:
        return QObject::tr("This image format cannot be turned.");
    case ImageRotationService::RotationError::cannotReplaceOriginal:
        return QObject::tr("The original file could not be replaced.");
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new error has no text here.
    return QString();
}

} // namespace

// GL names of the one quad that the tiles share. 0 means no object, which the GL delete calls
// ignore.
struct TileRenderer::GLState {
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
};

// The cache parameter is moved from, so the manager is given m_tileCache, which must therefore be
// declared before m_tileManager. Pre-generation is queued last and returns at once.
TileRenderer::TileRenderer(const ImageDocument &document, std::shared_ptr<TileCache> cache, std::shared_ptr<TextureGraveyard> graveyard)
    : m_imageDocument(document)
    , m_tileCache(std::move(cache))
    , m_tileManager(TileManager::create(document, m_tileCache))
    , m_graveyard(std::move(graveyard))
{
    // The handler holds only what outlives it safely: the loader and the manager, weakly.
    std::weak_ptr<TileManager> weakManager = m_tileManager;
    const QString url = document.url;
    const QUuid id = document.id;
    m_cacheInvalidated = NotificationCenter::defaultCenter().addObserver(
        notification::CacheInvalidated, nullptr, [weakManager, url, id](const Notification &note) {
            const QVariant value = note.userInfo.value(QString(userInfoKey::imageURL));
            // The notification can concern another image, so one without a URL or with a different
            // one is ignored.
            if (!value.isValid() || value.toString() != url)
                return;
            const auto manager = weakManager.lock();
            if (!manager)
                return;
            printConsoleLine(QStringLiteral("🔄 TileRenderer: Image was modified, invalidating pyramid cache"));
            // Drops the scaled levels, so the next tile the loader is asked for decodes the file
            // again. clear works under the loader's lock and loadVisibleTiles only queues work, so
            // the handler does not wait for a decode.
            manager->tileLoader()->clear(id);
            manager->loadVisibleTiles();
        });
    m_tileManager->tileLoader()->pregenerate(document);
}

// The centre holds the handler until it is removed here by the token kept from the constructor.
TileRenderer::~TileRenderer()
{
    NotificationCenter::defaultCenter().removeObserver(m_cacheInvalidated);
}

// Once fitted, the transform is no longer the identity, so a later resize keeps the user's zoom
// and pan. One that is still the identity is fitted again on the next call.
void TileRenderer::updateViewport(QSizeF viewPoints, double backingScale)
{
    m_viewportSize = viewPoints;
    m_backingScaleFactor = backingScale;
    // Only the initial transform is fitted, and only to a view that has a size: a fit to an empty
    // view would leave the scale at 0 for good.
    if (transform.isIdentity() && !m_imageDocument.pyramidLevels.isEmpty()) {
        // Where the width is the limit, a view of 1000 points and an image of 4000 pixels give 950
        // / 4000 = 0.2375.
        if (const std::optional<float> fit = tiles::fitScale(viewPoints, m_imageDocument.pyramidLevels.first()))
            transform.scale = *fit;
    }
    m_tileManager->update(m_viewportSize, m_backingScaleFactor, transform);
}

// Builds the program and the shared quad; returns false, with the shader log written out, when the
// shaders do not compile or link.
bool TileRenderer::initializeGL()
{
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, gl::shaderSource(QStringLiteral("tileVertexShader.vert")))
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, gl::shaderSource(QStringLiteral("tileFragmentShader.frag")))
        || !program->link()) {
        logMessage(QStringLiteral("❌ tiled viewer: shaders not built: %1").arg(program->log().trimmed()));
        return false;
    }
    // Kept only after a successful link, so after a failed first attempt m_program stays null and
    // draw stops after clearing.
    m_program = std::move(program);
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    m_gl = std::make_unique<GLState>();
    // The unit quad (x, y, u, v) and its two triangles, shared by every tile.
    static constexpr float quad[] = { 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1 };
    // Corners run (0,0), (1,0), (1,1), (0,1); the triangles 0-1-2 and 2-3-0 share the diagonal
    // between the first and third.
    static constexpr GLushort indices[] = { 0, 1, 2, 2, 3, 0 };
    gl->glGenVertexArrays(1, &m_gl->vertexArray);
    gl->glGenBuffers(1, &m_gl->vertexBuffer);
    gl->glGenBuffers(1, &m_gl->indexBuffer);
    // The vertex array records the attribute layout and the index buffer binding made while it is
    // bound, so draw needs to bind nothing else. The index buffer must therefore be bound after
    // this line and before the array is released.
    gl->glBindVertexArray(m_gl->vertexArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_gl->vertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_gl->indexBuffer);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    gl->glEnableVertexAttribArray(0);
    // A vertex is 4 floats, so the stride is 16 bytes: x, y start at byte 0 and u, v at byte 8.
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void *>(2 * sizeof(float)));
    gl->glBindVertexArray(0);
    return true;
}

void TileRenderer::draw(QSize framebufferPixels)
{
    // Reset before the early returns, so a frame that draws nothing reports 0 tiles.
    m_drawnTiles = 0;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLExtraFunctions *gl = context->extraFunctions();
    // Textures can only be deleted with a current context, so names given up elsewhere wait in the
    // graveyard until a frame is drawn.
    for (GLuint texture : m_graveyard->takeAll())
        gl->glDeleteTextures(1, &texture);
    gl->glViewport(0, 0, framebufferPixels.width(), framebufferPixels.height());
    gl->glClearColor(clearGrey, clearGrey, clearGrey, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // Comes after the clear, so the frame is plain grey when there is nothing to draw with. The
    // negated form also turns away a size that is not a number.
    if (!(m_viewportSize.width() > 0) || !(m_viewportSize.height() > 0) || !m_program || !m_gl)
        return;
    // The update is only queued, but visibleTiles waits for the queue, so the list matches the
    // transform used for the matrices below.
    m_tileManager->update(m_viewportSize, m_backingScaleFactor, transform);
    const QList<TileInfo> visible = m_tileManager->visibleTiles();
    const QList<PyramidLevel> &levels = m_imageDocument.pyramidLevels;
    gl->glEnable(GL_BLEND);
    // The tiles are RGBA8888, whose colours are not multiplied by alpha, so the source factor is
    // the alpha itself.
    gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_program->bind();
    // Uniforms go to the bound program, so bind comes first. The 0 is the texture unit made active
    // by GL_TEXTURE0 below.
    m_program->setUniformValue("tileTexture", 0);
    m_program->setUniformValue("textureOrigin", QVector2D(0, 0));
    m_program->setUniformValue("textureExtent", QVector2D(1, 1));
    const int matrixLocation = m_program->uniformLocation("tileMatrix");
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindVertexArray(m_gl->vertexArray);
    for (const TileInfo &tile : visible) {
        // Copied out under the lock, so the texture lives through this pass even if the cache
        // drops its entry meanwhile. The lock also covers the use of found, which points into the
        // shared map, and is let go before any GL work.
        std::shared_ptr<TileTexture> texture;
        {
            std::lock_guard guard(m_tileCache->lock);
            const auto found = m_tileCache->cache.constFind(tile.key);
            if (found == m_tileCache->cache.constEnd())
                continue; // the background shows until the tile arrives
            (*found)->lastAccessTime = TileCache::now();
            m_tileCache->touch(tile.key);
            texture = (*found)->texture;
        }
        // Levels are matched by their index field, not by their place in the list.
        const auto level = std::find_if(levels.cbegin(), levels.cend(),
            [&](const PyramidLevel &candidate) { return candidate.index == tile.key.level; });
        if (!texture || level == levels.cend())
            continue;
        // A name of 0 means there is no texture to draw, and the tile is left out of this frame.
        const GLuint name = texture->textureForDrawing(m_graveyard);
        if (!name)
            continue;
        const std::array<float, 16> matrix = tiles::tileMatrix(levels.first(), *level, tile.rect, m_viewportSize, transform);
        // GL_FALSE because tileMatrix already gives its values column by column, as GL expects.
        gl->glUniformMatrix4fv(matrixLocation, 1, GL_FALSE, matrix.data());
        gl->glBindTexture(GL_TEXTURE_2D, name);
        // The null pointer is an offset of 0 into the index buffer recorded in the vertex array; 6
        // indices make the two triangles.
        gl->glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        ++m_drawnTiles;
    }
    gl->glBindVertexArray(0);
    m_program->release();
    // Asked on each drawn frame, after the cached tiles are on their way; the manager skips those
    // cached or loading, so repeats cost little.
    m_tileManager->loadVisibleTiles();
}

// Without a current context the GL names cannot be deleted and only the local records go. Both
// pointers end up null, so a later draw clears and returns, and initializeGL can build them anew.
void TileRenderer::releaseGL()
{
    if (m_gl && QOpenGLContext::currentContext()) {
        QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
        gl->glDeleteBuffers(1, &m_gl->vertexBuffer);
        gl->glDeleteBuffers(1, &m_gl->indexBuffer);
        gl->glDeleteVertexArrays(1, &m_gl->vertexArray);
    }
    m_gl.reset();
    m_program.reset();
}

void TileRenderer::rotateClockwise(QWidget *parent)
{
    rotate(true, parent);
}

void TileRenderer::rotateCounterClockwise(QWidget *parent)
{
    rotate(false, parent);
}

// Reading and rewriting the file may take long, so it runs on a global queue. The job carries a
// copy of the path and a QPointer instead of this, so the renderer may be destroyed meanwhile.
// Success is only logged.
void TileRenderer::rotate(bool clockwise, QWidget *parent)
{
    const QString url = m_imageDocument.url;
    QPointer<QWidget> window(parent);
    DispatchQueue::global(QoS::UserInitiated).async([url, clockwise, window] {
        const auto direction = clockwise ? ImageRotationService::Direction::clockwise
                                         : ImageRotationService::Direction::counterclockwise;
        const auto rotated = ImageRotationService::shared().rotate(url, direction);
        if (rotated) {
            printConsoleLine((clockwise ? QStringLiteral("Image rotated clockwise: ") : QStringLiteral("Image rotated counter-clockwise: "))
                + QFileInfo(url).fileName());
            return;
        }
        const QString description = rotationErrorText(rotated.error());
        printConsoleLine(QStringLiteral("Error rotating image: ") + description);
        // Widgets belong to the GUI thread, so the alert is shown from the main queue. If the
        // window has closed by then, the QPointer is null.
        DispatchQueue::main().async([window, description] {
            AlertRequest alert;
            alert.style = AlertRequest::Style::Warning;
            alert.messageText = QObject::tr("Rotation Failed");
            alert.informativeText = QObject::tr("Could not rotate image: ") + description;
            UiServices::shared().showAlert(alert, window, [](AlertAnswer) { });
        });
    });
}

} // namespace fq
