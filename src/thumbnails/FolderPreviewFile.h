// The on-disk form of a folder composite: one HEIC image with alpha, read and written with libheif.
#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>

namespace fq::folderpreviewfile {

// The file of a folder: the SHA-256 of the UTF-8 path, in lower-case hex, + "-v3.heic", in `directory`.
QString fileName(const QString &folderPath);
// Writes the image at lossy quality 85 (alpha kept); false on any failure.
bool write(const QString &path, const QImage &image);
// The first image of the file, or null.
QImage read(const QString &path);

} // namespace fq::folderpreviewfile
