// Small images of preset menus and stores: a thumbnail file as a menu-item image, and PNG bytes of
// a picture. Used by the plug-in presets and by the develop-preset and edit-history stores.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <optional>

namespace fq {

// The image file scaled to `height` pixels, its width from the aspect ratio (at least 1); nothing
// when the file cannot be read or has no pixels.
std::optional<QImage> loadMenuThumbnail(const QString &path, double height);

// PNG bytes of the picture; nothing for a null image or when encoding fails.
std::optional<QByteArray> pngData(const QImage &image);

} // namespace fq
