// One tile's pixels on their way to the GPU: made on the decoder's queue as an RGBA QImage and
// uploaded on the GUI thread the first time a frame draws it. The GL texture dies with the last
// holder, on whatever thread that is, so its name goes to a graveyard the GUI thread empties with
// its context current.
#pragma once

#include <QtCore/QSize>
#include <QtGui/QImage>
#include <QtGui/qopengl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace fq {

// Texture names waiting to be deleted by the context that made them. Thread-safe.
class TextureGraveyard
{
public:
    void bury(GLuint texture);
    std::vector<GLuint> takeAll();

private:
    std::mutex m_lock;
    std::vector<GLuint> m_textures;
};

class TileTexture
{
public:
    // Straight-alpha RGBA pixels, row 0 the tile's top.
    explicit TileTexture(QImage pixels);
    ~TileTexture();
    TileTexture(const TileTexture &) = delete;
    TileTexture &operator=(const TileTexture &) = delete;

    QSize size() const { return m_size; }
    qint64 memorySize() const { return qint64(m_size.width()) * m_size.height() * 4; }
    // Before upload: the pixels (tests read them); empty afterwards.
    const QImage &pixels() const { return m_pixels; }

    // GUI thread, with the drawing context current: the texture name, uploading the pixels the
    // first time. `graveyard` receives the name when the tile is released.
    GLuint textureForDrawing(const std::shared_ptr<TextureGraveyard> &graveyard);

private:
    QSize m_size;
    QImage m_pixels;
    GLuint m_texture = 0;
    std::shared_ptr<TextureGraveyard> m_graveyard;
};

} // namespace fq
