// The PQ encoding of HDR exports: black and negatives, 203-nit white, the knee, the 1000-nit
// ceiling and a table of colours against codes worked out from the encoding's definition.
#include "develop/core/PQEncoding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>

namespace {

using Codes = std::array<int, 3>;

std::array<uint16_t, 4> encode(float r, float g, float b)
{
    std::array<uint16_t, 4> out {};
    fq::FQHDREncodeLinearToPQ16(r, g, b, out.data());
    return out;
}

struct Case {
    const char *name;
    float r, g, b;
    Codes codes; // from the definition in double precision
};

// 1.0 is diffuse white (203 nits); 49271 is the code of 1000 nits.
const Case kCases[] = {
    { "black", 0, 0, 0, { 0, 0, 0 } },
    { "negative", -1, -0.5f, -2, { 0, 0, 0 } },
    { "mid grey", 0.18f, 0.18f, 0.18f, { 26928, 26928, 26928 } },
    { "diffuse white", 1, 1, 1, { 38055, 38055, 38055 } },
    { "at the knee", 4.1871924f, 4.1871924f, 4.1871924f, { 48111, 48111, 48111 } },
    { "above the knee", 5, 5, 5, { 48905, 48905, 48905 } },
    { "far above", 100, 100, 100, { 49271, 49271, 49271 } },
    { "Rec. 709 red", 1, 0, 0, { 34900, 21431, 14422 } },
    { "Rec. 709 green", 0, 1, 0, { 30685, 37482, 22762 } },
    { "Rec. 709 blue", 0, 0, 1, { 18982, 12898, 37302 } },
    { "mixed signs", 2, -1, 0.5f, { 39737, 25589, 33134 } },
};

TEST(HDREncodingTest, EncodesTheTableOfColours)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const auto out = encode(c.r, c.g, c.b);
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(int(out[std::size_t(i)]) - c.codes[std::size_t(i)]), 1) << i;
        EXPECT_EQ(out[3], 65535);
    }
}

TEST(HDREncodingTest, HighlightsApproachButNeverPassTheThousandNitCeiling)
{
    constexpr int kThousandNits = 49271;
    int previous = 0;
    for (float v = 0; v < 200; v += 0.25f) {
        const int code = encode(v, v, v)[0];
        EXPECT_GE(code, previous) << v;
        EXPECT_LE(code, kThousandNits) << v;
        previous = code;
    }
    EXPECT_LE(encode(1e30f, 1e30f, 1e30f)[0], kThousandNits);
    EXPECT_LE(encode(std::numeric_limits<float>::infinity(), 0, 0)[0], kThousandNits);
    // Below the knee nothing is compressed: the roll-off starts at 85 % of the ceiling.
    EXPECT_FLOAT_EQ(fq::FQPQRollOff(4.18f), 4.18f);
    EXPECT_LT(fq::FQPQRollOff(6.0f), 6.0f);
    EXPECT_LE(fq::FQPQRollOff(1e6f), 1000.0f / 203.0f);
}

} // namespace
