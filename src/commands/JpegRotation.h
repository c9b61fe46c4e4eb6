// Quarter turns of a JPEG file's bytes, never by decoding and encoding again. Where the image
// divides into whole blocks for the turn, the compressed blocks themselves are turned
// (libjpeg-turbo's lossless transform). Elsewhere the pixels stay as stored and the turn goes into
// the EXIF orientation, which viewers apply. Either way four turns give back the same picture.
#pragma once

#include "commands/ImageRotationService.h"
#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct RotatedJpeg {
    QByteArray bytes;
    // Set when the blocks could not be turned: the EXIF orientation the file now carries.
    std::optional<int> orientationCode;
    QString notLosslessReason; // why the blocks were not turned, for the log
};

// `turns` clockwise quarter turns (any sign) of the picture as shown; `shownMirrored` when the
// orientation it is shown with mirrors it, so that its stored pixels turn the other way round.
// A file with turned blocks carries the source's application and comment segments (EXIF with its
// orientation tag unchanged, XMP, ICC profile, IPTC) byte for byte, and its JFIF density with the
// axes swapped by an odd turn; it leaves out a multi-picture index, whose further pictures are
// not carried over. A file with data after its picture's end (a second picture, a motion photo's
// video) keeps it byte for byte: its turn goes into the orientation, set where it stands, so that
// nothing that counts offsets into that data moves. Fails with cannotReadImage for bytes that do
// not parse, a file cut short or an image above the pixel ceiling, cannotWriteImage when the
// result cannot be written.
Expected<RotatedJpeg, ImageRotationService::RotationError> rotateJpeg(
    const QByteArray &source, int turns, bool shownMirrored = false);

} // namespace fq
