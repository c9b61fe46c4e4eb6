// HEIC encoding through libheif (x265) for the proxy exporter.
#pragma once

#include <QtCore/QString>

#include <cstdint>

namespace fq {

struct FQPQImage;

namespace heic {

// 10-bit Rec. 2100 PQ (BT.2020 primaries, PQ transfer, BT.2020 matrix, full range) at the given
// lossy quality (0-100). withOutputProfile sets the nclx profile in the encoding options too,
// which libheif needs to write the colour box; without it the image's own profile is used.
QString write10BitPQ(
    const QString &path, const FQPQImage &image, int quality, bool withOutputProfile);
// The same from width × height 16-bit RGBA PQ codes (rows without gaps, alpha ignored).
QString write10BitPQ(const QString &path, const uint16_t *rgba16, int width, int height,
    int quality, bool withOutputProfile);

// 8-bit sRGB from RGBA8 rows (alpha ignored), orientation 1.
QString write8BitSRGB(
    const QString &path, int width, int height, const uint8_t *rgba8, int quality);

} // namespace heic
} // namespace fq
