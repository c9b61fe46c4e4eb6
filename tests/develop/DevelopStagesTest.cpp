// Each stage of the develop program against outputs computed independently from its formulas, in
// double precision, by reference/develop_reference.py (which writes DevelopStageTables.inc). The
// inputs sit on both sides of every threshold, inside every ramp and in every branch, so a wrong
// constant, sign or branch in a stage moves at least one output beyond the tolerance. The CMYK
// black-generation settings are read from the user defaults.
#include "develop/core/DevelopInputs.h"
#include "develop/core/DevelopShader.h"
#include "develop/core/HalfFloat.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace fq {
namespace {

struct UniformValue {
    const char *name;
    std::vector<float> values;
};

struct StageCase {
    const char *stage;
    std::vector<UniformValue> uniforms;
    std::array<float, 3> src;
    std::array<float, 3> expected;
};

const StageCase kCases[] = {
#include "DevelopStageTables.inc"
};

constexpr double kPi = 3.14159265358979323846;

FQImage solid(float r, float g, float b)
{
    auto image = HalfImage::create(1, 1);
    uint16_t *p = image->mutableRow(0);
    p[0] = FQFloatToHalf(r);
    p[1] = FQFloatToHalf(g);
    p[2] = FQFloatToHalf(b);
    p[3] = kHalfOne;
    return image;
}

void setTexel(HalfImage &image, int x, int y, double r, double g, double b)
{
    uint16_t *p = image.mutableRow(y) + std::size_t(x) * 4;
    p[0] = FQFloatToHalf(float(r));
    p[1] = FQFloatToHalf(float(g));
    p[2] = FQFloatToHalf(float(b));
    p[3] = kHalfOne;
}

// The tables the reference defines the same way: a curved tone curve, six wavy HSL rows and a
// 3×3×3 lattice of scattered colours, so that every tetrahedron interpolates different nodes.
FQImage curveTable()
{
    auto image = HalfImage::create(1024, 1);
    for (int i = 0; i < 1024; ++i) {
        const double u = i / 1023.0;
        const double y = 0.05 + 0.9 * u * u;
        setTexel(*image, i, 0, y, y, y);
    }
    return image;
}

FQImage hslTable()
{
    auto image = HalfImage::create(1024, 6);
    for (int row = 0; row < 6; ++row)
        for (int i = 0; i < 1024; ++i) {
            const double u = i / 1023.0;
            const double v = 0.5 + 0.12 * std::sin(2 * kPi * u + row) + 0.02 * row;
            setTexel(*image, i, row, v, v, v);
        }
    return image;
}

double lutNode(int r, int g, int b, int ch)
{
    const double v = std::sin((r * 7 + g * 13 + b * 29 + ch * 3 + 1) * 12.9898) * 43758.5453;
    return 0.1 + 0.8 * (v - std::floor(v));
}

FQImage lutAtlas(int n)
{
    auto image = HalfImage::create(n * n, n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                setTexel(*image, b * n + r, g, lutNode(r, g, b, 0), lutNode(r, g, b, 1),
                    lutNode(r, g, b, 2));
    return image;
}

PixelF runCase(const StageCase &c)
{
    FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
    builder.setChild("src", { solid(c.src[0], c.src[1], c.src[2]), Affine() });
    FQSetDevelopMaskChild(builder, nullptr, Affine(), 1, 1);
    FQSetDevelopUniforms(builder, FQAdjustValues(), false, false, false, 1.0f);
    for (const UniformValue &u : c.uniforms) {
        const std::string name = u.name;
        if (name == "mask") {
            const float m = u.values[0];
            EXPECT_TRUE(FQSetDevelopMaskChild(builder, solid(m, m, m), Affine(), 1, 1));
            builder.setUniform("uHasMask", 1.0f);
            continue;
        }
        EXPECT_TRUE(builder.setUniform(u.name, u.values.data(), u.values.size() * sizeof(float)))
            << name;
        if (name == "uCurveOn")
            builder.setChild("curveTex", { curveTable(), Affine() });
        else if (name == "uHSLOn")
            builder.setChild("hslTex", { hslTable(), Affine() });
        else if (name == "uLUTSize")
            builder.setChild("lutTex", { lutAtlas(int(u.values[0])), Affine() });
    }
    return builder.makeShader()->shade(0.5f, 0.5f);
}

TEST(DevelopStages, OutputsMatchTheFormulas)
{
    for (const StageCase &c : kCases) {
        const PixelF out = runCase(c);
        std::string uniforms;
        for (const UniformValue &u : c.uniforms) {
            uniforms += std::string(" ") + u.name + "=";
            for (float v : u.values)
                uniforms += std::to_string(v) + ",";
        }
        for (int i = 0; i < 3; ++i) {
            const float tolerance = 3e-5f * std::max(1.0f, std::abs(c.expected[i]));
            EXPECT_NEAR(out[i], c.expected[i], tolerance)
                << c.stage << " channel " << i << " of (" << c.src[0] << ", " << c.src[1] << ", "
                << c.src[2] << ")" << uniforms;
        }
        EXPECT_EQ(out[3], 1.0f) << c.stage;
    }
}

// The black-generation settings: absent keys give start 0, gamma 1, ceiling 1; stored values are
// clamped to 0 … 0.95, 0.05 … 4 and 0 … 1.
TEST(DevelopStages, CMYKBlackGenerationSettings)
{
    Defaults &defaults = Defaults::shared();
    const char *keys[] = { "RawCMYKBlackStart", "RawCMYKBlackGamma", "RawCMYKBlackMax" };
    struct Case {
        const char *name;
        std::array<double, 3> stored; // NAN: absent
        std::array<float, 3> expected;
    };
    const Case cases[] = {
        { "absent", { NAN, NAN, NAN }, { 0.0f, 1.0f, 1.0f } },
        { "in range", { 0.4, 2.5, 0.7 }, { 0.4f, 2.5f, 0.7f } },
        { "below", { -0.5, 0.0, -1.0 }, { 0.0f, 0.05f, 0.0f } },
        { "above", { 1.0, 9.0, 1.5 }, { 0.95f, 4.0f, 1.0f } },
        { "bounds", { 0.95, 0.05, 0.0 }, { 0.95f, 0.05f, 0.0f } },
        { "one absent", { 0.3, NAN, 0.5 }, { 0.3f, 1.0f, 0.5f } },
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(c.stored[i]))
                defaults.remove(QString::fromLatin1(keys[i]));
            else
                defaults.setValue(QString::fromLatin1(keys[i]), c.stored[i]);
        }
        FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
        FQSetDevelopUniforms(builder, FQAdjustValues(), false, false, false, 1.0f);
        EXPECT_FLOAT_EQ(builder.uniforms().uKStart[0], c.expected[0]) << c.name;
        EXPECT_FLOAT_EQ(builder.uniforms().uKGamma[0], c.expected[1]) << c.name;
        EXPECT_FLOAT_EQ(builder.uniforms().uKMax[0], c.expected[2]) << c.name;
    }

    // The stored settings reach the separation: black starts where min(c, m, y) passes 0.3, with
    // gamma 2 and ceiling 0.5 the black plate of an encoded grey 0.1 is 0.5·((0.9 − 0.3)/0.7)².
    defaults.setValue(QStringLiteral("RawCMYKBlackStart"), 0.3);
    defaults.setValue(QStringLiteral("RawCMYKBlackGamma"), 2.0);
    defaults.setValue(QStringLiteral("RawCMYKBlackMax"), 0.5);
    FQAdjustValues values;
    values.cmyk = true;
    values.cmykDebug = 4;
    const float grey = FQHalfToFloat(FQFloatToHalf(0.0100f));
    const float e = grey < 0.0031308f ? 12.92f * grey
                                              : 1.055f * std::pow(grey, 1 / 2.4f) - 0.055f;
    const float k = 0.5f * std::pow(std::clamp((1 - e - 0.3f) / 0.7f, 0.0f, 1.0f), 2.0f);
    FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
    builder.setChild("src", { solid(grey, grey, grey), Affine() });
    FQSetDevelopMaskChild(builder, nullptr, Affine(), 1, 1);
    FQSetDevelopUniforms(builder, values, false, false, false, 1.0f);
    EXPECT_NEAR(builder.makeShader()->shade(0.5f, 0.5f)[0], 1 - 0.5f * k, 1e-5);
    for (const char *key : keys)
        defaults.remove(QString::fromLatin1(key));
}

} // namespace
} // namespace fq
