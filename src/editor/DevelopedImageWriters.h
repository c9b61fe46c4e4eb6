// Writers of developed images: a 16-bit LZW TIFF with its ICC profile (libtiff) and a 10-bit
// Rec. 2100 PQ HEIC with its nclx colour box (libheif with x265). Both write a hidden temporary in
// the destination's folder and rename it into place without replacing anything: a name taken
// meanwhile moves the file on to the next free name of the developed series
// (developedNameAfter), and a failed write leaves no file behind. Any thread.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace fq {

// width × height 16-bit RGBA values (rows top-down, no gaps; alpha is not written) as an RGB TIFF
// of 16 bits per sample, LZW-compressed, with icc as its profile. The path written, or none.
std::optional<QString> FQWriteTIFF16(const uint16_t *rgba16, int width, int height,
    const QByteArray &icc, const QString &destination);

// width × height 16-bit RGBA PQ codes (as FQHDREncodeLinearToPQ16 makes them) as a 10-bit HEIC
// tagged BT.2020 primaries, PQ transfer, BT.2020 non-constant-luminance matrix, full range. The
// path written, or none (with the line "[FQWriteHEIC10PQ] writeHEIF10 failed: …" logged).
std::optional<QString> FQWriteHEIC10PQ(
    const uint16_t *rgba16, int width, int height, const QString &destination);

// The lossy quality of developed HEIC files (libheif's 0 … 100 scale).
constexpr int kDevelopedHEICQuality = 90;

} // namespace fq
