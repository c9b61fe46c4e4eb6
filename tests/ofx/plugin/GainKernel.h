// The gain effect's pixel loop, shared by the test plug-in and the benchmark that compares a
// render through the host with the same loop called directly.
#pragma once

#include <cstddef>

namespace fq::test {

// Multiplies red, green and blue of `pixels` RGBA float pixels by `gain`; alpha is copied.
inline void applyGain(const float *source, float *destination, std::size_t pixels, double gain)
{
    const float g = float(gain);
    for (std::size_t i = 0; i < pixels; ++i) {
        destination[4 * i + 0] = source[4 * i + 0] * g;
        destination[4 * i + 1] = source[4 * i + 1] * g;
        destination[4 * i + 2] = source[4 * i + 2] * g;
        destination[4 * i + 3] = source[4 * i + 3];
    }
}

} // namespace fq::test
