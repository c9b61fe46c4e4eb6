// Quarter turns of a JPEG file's bytes. Where the image divides into whole blocks for the turn,
// the compressed blocks themselves are turned (libjpeg-turbo's lossless transform): no pixel is
// decoded, and four turns give back the same picture. Elsewhere the picture is decoded, turned
// and encoded again at the quality the source was saved with.
#pragma once

#include "commands/ImageRotationService.h"
#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct RotatedJpeg {
    QByteArray bytes;
    // Set when the turn could not be lossless: the quality the new file was encoded at.
    std::optional<int> reencodedQuality;
    QString reencodeReason; // why not lossless, for the log
};

// `turns` clockwise quarter turns (any sign). The new file carries the source's application and
// comment segments (EXIF with its orientation tag unchanged, XMP, ICC profile, IPTC) byte for
// byte, and its JFIF density with the axes swapped by an odd turn; it leaves out a multi-picture
// index, whose further pictures are not carried over. Fails with cannotReadImage for bytes that do
// not decode or an image above the pixel ceiling, cannotWriteImage when encoding fails.
Expected<RotatedJpeg, ImageRotationService::RotationError> rotateJpeg(const QByteArray &source, int turns);

} // namespace fq
