// Framing and pixel conversions around the develop: EXIF orientation, straightening, cropping, the
// bottom-up float buffers of the plug-in pass and the blue-noise dithered 8-bit reduction.
#pragma once

#include "develop/core/HalfImage.h"

#include <cstddef>
#include <cstdint>

namespace fq {

using FQOrientationProvider = int (*)(const char *path);

// Stores the application's orientation callback (replacing an earlier one).
void FQSetOrientationProvider(FQOrientationProvider callback);
// The callback's answer for path, or 1 when there is no path, no callback or an answer outside 1
// … 8.
int FQQueryOrientation(const char *path);

// The image turned and mirrored for display by an EXIF orientation code; the input for 1 and
// codes outside 2 … 8.
FQImage FQApplyOrientation(const FQImage &image, int orientation);
// Rotated about its centre by degrees (positive clockwise) and scaled to stay filled.
FQImage FQStraightenImage(const FQImage &image, float degrees);
// The normalised rectangle as a view of the same pixels.
FQImage FQCropImage(const FQImage &image, float left, float top, float right, float bottom);

// Half-float rows top-down to float rows bottom-up, and back (alpha set to 1).
void FQHalfToFloatRowsFlipped(
    const uint16_t *halfPixels, int width, int height, float *floatPixels);
void FQFloatToHalfRowsFlipped(
    const float *floatPixels, int width, int height, uint16_t *halfPixels);

// 8-bit RGBA (alpha 255) with an ordered blue-noise dither.
void FQHalfToRGBA8Dithered(
    const uint16_t *halfPixels, std::size_t pixelCount, uint8_t *rgba8, int width);
void FQFloatToRGBA8DitheredFlipped(const float *floatPixels, int width, int height, uint8_t *rgba8);

// The dither offset in 0 … 1 of a pixel and channel (0 red, 1 green, 2 blue).
float FQDitherThreshold(int x, int y, int channel);

} // namespace fq
