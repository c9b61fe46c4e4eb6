// The body of rawbridge_decode: LibRaw reads, normalises and demosaics the sensor data; the bridge
// keeps values above the white level, applies its own colour and highlight treatment, offers a
// superpixel route for half-size Bayer decodes, reduces, turns upright and summarises the EXIF.
#pragma once

#include "develop/rawbridge/PixelOps.h"

#include <optional>

namespace fq::rawbridge {

// Which route a decode took.
enum class DecodeRoute { FastHalf, General };

// The pixels a decode hands back: three floats, or the develop core's four halves.
enum class PixelLayout { RgbFloat, RgbaHalf };

struct DecodedImage {
    DecodeRoute route = DecodeRoute::General;
    RgbImage image; // PixelLayout::RgbFloat
    RgbaHalfImage halves; // PixelLayout::RgbaHalf
    ExifSummary exif;
    float wbMultipliers[3] = { 1, 1, 1 };
};

// Null (nullopt) on every failure; the caller reports it as a null result.
// The halves are the floats' values through floatToHalf, bit for bit.
std::optional<DecodedImage> develop_worker(
    const char *path, bool half, PixelLayout layout = PixelLayout::RgbFloat);

// True when the file maps and LibRaw finds a decoder for it.
bool probeRawFile(const char *path);

} // namespace fq::rawbridge
