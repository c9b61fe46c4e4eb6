// Half-precision conversions of the develop core.
#include "develop/core/HalfFloat.h"

#include <array>
#include <bit>
#include <cstring>

namespace fq {

uint16_t FQFloatToHalf(float x)
{
    if (!(x > 0.0f)) // zero, negatives and NaN
        return 0;
    if (x >= 65504.0f)
        return 0x7BFF;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int exponent = int((bits >> 23) & 0xFF) - 127;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent >= -14) {
        uint32_t h = (uint32_t(exponent + 15) << 10) | (mantissa >> 13);
        if ((mantissa & 0x1FFF) >= 0x1000) // ties away from zero; a carry lands in the exponent
            ++h;
        return uint16_t(h);
    }
    // Subnormal result: count in units of 2^-24.
    const int shift = -(exponent + 1);
    if (shift > 24)
        return 0;
    const uint32_t full = mantissa | 0x800000;
    uint32_t h = full >> shift;
    if ((full & ((1u << shift) - 1)) >= (1u << (shift - 1)))
        ++h;
    return uint16_t(h);
}

float FQHalfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FF) << 13);
        }
    } else if (exponent == 0x1F) {
        bits = sign | 0x7F800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

namespace {
struct HalfTable {
    std::array<float, 65536> values;
    HalfTable()
    {
        for (uint32_t i = 0; i < 65536; ++i)
            values[i] = FQHalfToFloat(uint16_t(i));
    }
};
} // namespace

float halfToFloatFast(uint16_t h)
{
    static const HalfTable table;
    return table.values[h];
}

} // namespace fq
