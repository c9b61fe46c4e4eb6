// Half-precision conversions of the develop core.
#include "develop/core/HalfFloat.h"

#include "develop/rawbridge/PixelOps.h"

#include <array>
#include <bit>
#include <cstring>

namespace fq {

// Converts between half and float, encoding through the raw decoder's routine and decoding by
// rebuilding the float's bits. The fast decoder looks up a 256 KiB table filled by the plain one,
// so both agree.
uint16_t FQFloatToHalf(float x)
{
    // The raw decoder stores halves too, and both must give the same bits.
    return rawbridge::floatToHalf(x);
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
            // Shifts a subnormal until its leading bit reaches the implicit position, lowering the
            // exponent to match. For 0x0001 that takes ten shifts, e ends at 9 and the exponent
            // field is 103, which is 2^-24.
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
