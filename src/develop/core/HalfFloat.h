// Half-precision conversions of the develop core: every stored half value goes through these.
#pragma once

#include <cstdint>

namespace fq {

// IEEE 754 binary16 with rounding to nearest, ties away from zero. Zero, negatives and NaN give
// +0, values of 65504 and above give 65504 (never infinity), magnitudes below the smallest
// subnormal after rounding give 0.
uint16_t FQFloatToHalf(float x);

// Exact binary16 to binary32, subnormals, infinities and NaN included.
float FQHalfToFloat(uint16_t h);

// The same conversion through a table built once; used on hot paths.
float halfToFloatFast(uint16_t h);

constexpr uint16_t kHalfOne = 0x3C00;

} // namespace fq
