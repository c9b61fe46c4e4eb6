// What the viewers' GL code shares: the surface format they ask for, their shader sources from
// the Qt resources, and the upload of RGBA pixels into a texture (linear filtering, clamped at
// the edges, no mipmaps).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QSurfaceFormat>
#include <QtGui/qopengl.h>

class QImage;
class QOpenGLExtraFunctions;

namespace fq::gl {

// OpenGL 3.3 core.
QSurfaceFormat viewerSurfaceFormat();
// The GLSL text of ":/shaders/<name>"; empty when missing.
QByteArray shaderSource(const QString &name);
// Uploads `pixels` (RGBA8888, straight alpha, row 0 the top) into `texture`.
void uploadTexture(QOpenGLExtraFunctions *functions, GLuint texture, const QImage &pixels);

} // namespace fq::gl
