/*
 * Encodes an image as PNG in memory; a null image, a failed save or an empty result gives no
 * value.
 */
#include "develop/DevelopHooks.h"

#include <QtCore/QBuffer>

namespace fq {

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
