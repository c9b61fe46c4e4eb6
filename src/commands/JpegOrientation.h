// The EXIF orientation of a JPEG file's bytes, set without moving the bytes around it: data
// appended after the picture (a second picture, a motion photo's video) is found through offsets
// that count from a segment of the header or from the end of the file, and they stay true.
#pragma once

#include "commands/JpegSegments.h"

#include <QtCore/QByteArray>

#include <optional>

namespace fq {

// The orientation code the file's EXIF carries (1 when it has none); none when the EXIF cannot be
// read.
std::optional<int> jpegOrientation(const QByteArray &jpeg, const JpegHeader &header);

// The bytes with the EXIF orientation set to `code`, and the embedded XMP's "tiff:Orientation"
// with it when the packet has one. An orientation the EXIF holds is changed where it stands; EXIF
// without one is written again with it; a file without EXIF gets a segment of its own after SOI
// (and the JFIF segment). None when the EXIF does not parse, or when the header would have to
// grow in a file with a multi-picture index, whose offsets and sizes would no longer hold.
std::optional<QByteArray> withJpegOrientation(const QByteArray &jpeg, const JpegHeader &header, int code);

} // namespace fq
