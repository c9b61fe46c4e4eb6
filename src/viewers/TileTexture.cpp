/*
 * Takes one tile's pixels from main memory into a GL texture, and later passes the texture's name
 * back for deletion. The constructor settles the pixel format, the first draw uploads and then
 * frees the pixels, and the destructor only queues the name, because it may run without a GL
 * context.
 */
#include "viewers/TileTexture.h"

#include "viewers/GLSupport.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>

namespace fq {

void TextureGraveyard::bury(GLuint texture)
{
    std::lock_guard guard(m_lock);
    m_textures.push_back(texture);
}

std::vector<GLuint> TextureGraveyard::takeAll()
{
    std::lock_guard guard(m_lock);
    // Emptying the list under the lock hands out each buried name exactly once.
    return std::exchange(m_textures, {});
}

TileTexture::TileTexture(QImage pixels)
    : m_size(pixels.size())
    , m_pixels(pixels.format() == QImage::Format_RGBA8888 ? std::move(pixels)
                                                          : pixels.convertToFormat(QImage::Format_RGBA8888))
{ }

TileTexture::~TileTexture()
{
    if (m_texture && m_graveyard)
        m_graveyard->bury(m_texture);
}

GLuint TileTexture::textureForDrawing(const std::shared_ptr<TextureGraveyard> &graveyard)
{
    if (m_texture || m_pixels.isNull())
        return m_texture;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return 0;
    QOpenGLExtraFunctions *functions = context->extraFunctions();
    functions->glGenTextures(1, &m_texture);
    // No mipmaps: a coarser pyramid level stands in for them.
    gl::uploadTexture(functions, m_texture, m_pixels);
    // Set only after an upload, so a tile that was never drawn buries nothing.
    m_graveyard = graveyard;
    m_pixels = QImage();
    return m_texture;
}

} // namespace fq
