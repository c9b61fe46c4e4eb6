/*
 * Sets up what the viewers need from OpenGL: a context format, shader text read from resources,
 * and a texture filled from an image whose rows may be padded.
 */
#include "viewers/GLSupport.h"

#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QOpenGLExtraFunctions>

// Q_INIT_RESOURCE has to expand outside any namespace, hence this function at file scope; running
// it again before each lookup does no harm.
static void initViewerShaders() { Q_INIT_RESOURCE(viewers_shaders); }

namespace fq::gl {

QSurfaceFormat viewerSurfaceFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

QByteArray shaderSource(const QString &name)
{
    initViewerShaders();
    QFile file(QStringLiteral(":/shaders/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void uploadTexture(QOpenGLExtraFunctions *functions, GLuint texture, const QImage &pixels)
{
    functions->glBindTexture(GL_TEXTURE_2D, texture);
    functions->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    functions->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    functions->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    functions->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    functions->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row length counts pixels, so the stride is divided by 4 bytes per pixel: a 1024-byte stride
    // gives 256.
    functions->glPixelStorei(GL_UNPACK_ROW_LENGTH, int(pixels.bytesPerLine() / 4));
    functions->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width(), pixels.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
        pixels.constBits());
    // Unpack state stays with the context; a leftover row length would skew the next upload.
    functions->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

} // namespace fq::gl
