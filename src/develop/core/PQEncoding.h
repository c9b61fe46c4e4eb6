// Scene-linear develop output to Rec. 2100 PQ: the highlight roll-off toward 1000 nits, Rec. 2020
// primaries, 203-nit diffuse white and the SMPTE ST 2084 curve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fq {

// Values above the knee (85 % of 1000/203) approach 1000/203 = 4.926108 and never pass it;
// negative values give 0.
float FQPQRollOff(float value);

// The ST 2084 code (0 … 1) of an absolute luminance on the 10,000-nit scale; 0 for Y ≤ 0.
float FQPQEncode(float luminance);

// One scene-linear Rec. 709 pixel (1.0 = diffuse white) as 16-bit PQ codes in Rec. 2020
// primaries; out[3] (alpha) is 65535.
void FQHDREncodeLinearToPQ16(float r, float g, float b, uint16_t out[4]);

// count half-float RGBA pixels through FQHDREncodeLinearToPQ16 (their alpha is not read).
void FQHDREncodeHalfPixelsToPQ16(const uint16_t *halfRGBA, std::size_t count, uint16_t *rgba16);

} // namespace fq
