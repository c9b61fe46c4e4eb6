// Preset images; see PresetImages.h.
#include "ofx/PresetImages.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

#include <algorithm>
#include <cmath>

namespace fq {

// Both sizes are worked out here, so scaled() is told to ignore the ratio. A 400×300 file at
// height 18 becomes 24×18. The negated height test also turns away NaN.
std::optional<QImage> loadMenuThumbnail(const QString &path, double height)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull() || image.width() < 1 || image.height() < 1 || !(height >= 1))
        return std::nullopt;
    const int targetHeight = int(std::lround(height));
    const int width = std::max(1L, std::lround(height * image.width() / image.height()));
    return image.scaled(width, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The buffer writes straight into bytes, and an empty result counts as a failure even if save
// reports success.
std::optional<QByteArray> pngData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace fq
