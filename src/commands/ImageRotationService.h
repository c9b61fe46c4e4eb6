// Turns an image file itself by a quarter turn: decodes it, permutes its pixels, encodes it in its
// own format with its metadata copied through, and puts it in place of the file. Nothing is
// written to the sidecar, and the orientation tag is written back unchanged.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

#include <functional>

class QImage;

namespace fq {

class ImageRotationService
{
public:
    enum class RotationError { cannotReadImage, cannotCreateImage, cannotWriteImage, unsupportedFormat, cannotReplaceOriginal };
    enum class Direction { clockwise, counterclockwise };

    // Images above this many pixels are refused before anything is allocated.
    static constexpr qint64 pixelCeiling = qint64(1) << 28;

    static ImageRotationService &shared();
    virtual ~ImageRotationService() = default;

    // Blocks the caller for the whole decode, turn, encode and replace. Posts
    // "ImageRotationRequested" (main queue) before, the opposite turn when it fails, and
    // "ImageRotationChanged" on the calling thread after the file was replaced.
    virtual Expected<void, RotationError> rotate(const QString &imageURL, Direction direction);

    // Drops the image's cached levels once its pixels changed; the application sets it.
    void setInvalidateLevels(std::function<void(const QString &imageURL)> invalidate)
    {
        m_invalidateLevels = std::move(invalidate);
    }

    // The staging file's path beside the image.
    static QString stagingURL(const QString &imageURL);
    // `turns` clockwise quarter turns (any sign) by permuting pixel positions.
    static QImage rotatedImage(const QImage &image, int turns);

private:
    std::function<void(const QString &)> m_invalidateLevels;
};

} // namespace fq
