// The synthetic 24 MP raw the raw benchmarks share: a 6000 × 4000 Bayer DNG with a 14-bit range,
// a warm as-shot white balance and fine detail everywhere (header only; link the test DNG writer).
#pragma once

#include "support/DngWriter.h"

#include <array>

namespace fq::bench {

inline fq::test::DngSpec raw24MPSpec()
{
    fq::test::DngSpec spec;
    spec.width = 6000;
    spec.height = 4000;
    spec.blackLevel = 512;
    spec.whiteLevel = 16383;
    spec.asShotNeutral = std::array<double, 3> { 0.5, 1.0, 0.7 };
    spec.scene = [](int x, int y, int c) {
        return 0.05 + 0.8 * ((x * 7 + y * 3 + c * 101) % 1000) / 1000.0;
    };
    return spec;
}

} // namespace fq::bench
