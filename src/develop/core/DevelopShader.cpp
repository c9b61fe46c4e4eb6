// The develop program's effect, builder and shader; the CPU execution compiles the shared program
// text as member functions of DevelopProgramCPU, over GLM.
#include "develop/core/DevelopShader.h"

#include "develop/core/HalfFloat.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fq {

extern const char kDevelopProgramText[];

namespace {

using namespace glm;

// glibc picks VEX-encoded (FMA) variants of powf, exp2f and log2f at run time; called from this
// SSE-compiled code, each call paid an SSE/AVX state transition that made the develop eight times
// slower on AVX-512 machines. The program's transcendental functions are computed here instead, in
// double precision to float accuracy; they hide GLM's versions inside DevelopProgramCPU.
double log2Double(double x)
{
    // x is positive and finite: split it into 2^exponent · m with m in [√½, √2).
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int exponent = int((bits >> 52) & 0x7FF);
    if (exponent == 0) { // subnormal: scale into the normal range first
        x *= 18014398509481984.0; // 2^54
        std::memcpy(&bits, &x, sizeof bits);
        exponent = int((bits >> 52) & 0x7FF) - 54;
    }
    exponent -= 1022;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FE0000000000000ull; // m in [0.5, 1)
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m < 0.70710678118654752) {
        m *= 2;
        --exponent;
    }
    const double t = (m - 1) / (m + 1), t2 = t * t, t4 = t2 * t2; // |t| ≤ 0.1716
    // 2·atanh(t) to t^11 (relative error below 1e-10 here).
    const double series = t
        * ((2 + t2 * (2.0 / 3))
            + t4 * ((2.0 / 5 + t2 * (2.0 / 7)) + t4 * (2.0 / 9 + t2 * (2.0 / 11))));
    return double(exponent) + series * 1.4426950408889634;
}

double exp2Double(double y)
{
    if (std::isnan(y)) // never reaches the integer conversion below
        return y;
    if (y > 1023)
        return std::numeric_limits<double>::infinity();
    if (y < -1022)
        return 0;
    const int64_t n = int64_t(y >= 0 ? y + 0.5 : y - 0.5);
    const double r = (y - double(n)) * 0.6931471805599453; // |r| ≤ 0.347
    // e^r by its Taylor series to r^8 / 8! (relative error below 3e-10 here), evaluated in Estrin's
    // scheme so the multiplications overlap.
    const double r2 = r * r, r4 = r2 * r2;
    const double a = 1 + r, b = 1.0 / 2 + r * (1.0 / 6), c = 1.0 / 24 + r * (1.0 / 120),
                 d = 1.0 / 720 + r * (1.0 / 5040);
    const double sum = (a + r2 * b) + r4 * ((c + r2 * d) + r4 * (1.0 / 40320));
    const uint64_t bits = uint64_t(n + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return sum * scale;
}

float pow(float x, float y)
{
    if (x == 1.0f || y == 0.0f)
        return 1.0f;
    if (y == 1.0f)
        return x;
    if (!(x > 0.0f))
        return x == 0.0f ? (y > 0.0f ? 0.0f : std::numeric_limits<float>::infinity())
                         : std::numeric_limits<float>::quiet_NaN();
    if (std::isinf(x))
        return y > 0.0f ? x : 0.0f;
    return float(exp2Double(double(y) * log2Double(double(x))));
}

vec3 pow(vec3 x, vec3 y)
{
    return vec3(pow(x.x, y.x), pow(x.y, y.y), pow(x.z, y.z));
}

float exp2(float y)
{
    return float(exp2Double(double(y)));
}

float log2(float x)
{
    if (!(x > 0.0f))
        return x == 0.0f ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::quiet_NaN();
    if (std::isinf(x))
        return x;
    return float(log2Double(double(x)));
}

vec3 log2(vec3 x)
{
    return vec3(log2(x.x), log2(x.y), log2(x.z));
}

float sin(float x)
{
    constexpr double pi = 3.14159265358979323846, twoPi = 2 * pi;
    // Huge and non-finite arguments never reach the integer reduction below (it would overflow).
    if (!(std::fabs(x) < 4.5e15f))
        return std::isfinite(x) ? float(std::sin(double(x)))
                                : std::numeric_limits<float>::quiet_NaN();
    const double turns = double(x) / twoPi;
    double r
        = double(x) - double(int64_t(turns >= 0 ? turns + 0.5 : turns - 0.5)) * twoPi; // [-π, π]
    if (r > pi / 2)
        r = pi - r;
    else if (r < -pi / 2)
        r = -pi - r;
    const double r2 = r * r;
    double term = r, sum = r;
    for (int k = 1; k <= 7; ++k) {
        term *= -r2 / double((2 * k) * (2 * k + 1));
        sum += term;
    }
    return float(sum);
}

// One develop program instance on the CPU: the uniforms as members, the children behind the
// sampling functions, and the shared program text compiled as member functions.
class DevelopProgramCPU
{
public:
    DevelopProgramCPU(const DevelopUniformValues &u, const DevelopChild *children)
    {
#define FQ_LOAD_UNIFORM(name, count) load(name, u.name);
        FQ_DEVELOP_UNIFORMS(FQ_LOAD_UNIFORM)
#undef FQ_LOAD_UNIFORM
        m_src = children[int(DevelopChildSlot::Src)].image.get();
        m_mask = children[int(DevelopChildSlot::MaskTex)].image.get();
        m_curve = children[int(DevelopChildSlot::CurveTex)].image.get();
        m_hsl = children[int(DevelopChildSlot::HslTex)].image.get();
        m_lut = children[int(DevelopChildSlot::LutTex)].image.get();
        const Affine &srcMatrix = children[int(DevelopChildSlot::Src)].localMatrix;
        m_srcIdentity = srcMatrix.isIdentity();
        if (!srcMatrix.invert(m_srcInverse))
            m_srcInverse = Affine();
        if (!children[int(DevelopChildSlot::MaskTex)].localMatrix.invert(m_maskInverse))
            m_maskInverse = Affine();
    }

    vec4 developPixel(vec2 p)
    {
        return developMain(p);
    }

private:
    static void load(float &out, const float (&in)[1])
    {
        out = in[0];
    }
    static void load(vec3 &out, const float (&in)[3])
    {
        out = vec3(in[0], in[1], in[2]);
    }
    static void load(vec4 &out, const float (&in)[4])
    {
        out = vec4(in[0], in[1], in[2], in[3]);
    }

    static float redAt(const HalfImage &image, int x, int y)
    {
        return halfToFloatFast(image.pixel(x, y)[0]);
    }

    // Linear filtering between texel centres, clamped at the edges: the red channel only.
    static float bilinearRed(const HalfImage &image, float qx, float qy)
    {
        const float sx = qx - 0.5f, sy = qy - 0.5f;
        const float x0f = std::floor(sx), y0f = std::floor(sy);
        const float fx = sx - x0f, fy = sy - y0f;
        const float maxX = float(image.width() - 1), maxY = float(image.height() - 1);
        const int x0 = int(std::clamp(x0f, 0.0f, maxX)),
                  x1 = int(std::clamp(x0f + 1.0f, 0.0f, maxX));
        const int y0 = int(std::clamp(y0f, 0.0f, maxY)),
                  y1 = int(std::clamp(y0f + 1.0f, 0.0f, maxY));
        const float a = redAt(image, x0, y0), b = redAt(image, x1, y0);
        const float c = redAt(image, x0, y1), d = redAt(image, x1, y1);
        const float top = a + (b - a) * fx;
        const float bottom = c + (d - c) * fx;
        return top + (bottom - top) * fy;
    }

    // Children: nearest with decal tiling for the source, linear at texel centres for the tables.
    vec4 srcEval(vec2 p) const
    {
        float x = p.x, y = p.y;
        if (!m_srcIdentity) {
            double mx, my;
            m_srcInverse.map(p.x, p.y, mx, my);
            x = float(mx);
            y = float(my);
        }
        const float fx = std::floor(x), fy = std::floor(y);
        if (!(fx >= 0.0f && fy >= 0.0f && fx < float(m_src->width())
                && fy < float(m_src->height())))
            return vec4(0.0f);
        const uint16_t *px = m_src->pixel(int(fx), int(fy));
        return vec4(halfToFloatFast(px[0]), halfToFloatFast(px[1]), halfToFloatFast(px[2]),
            halfToFloatFast(px[3]));
    }

    float maskTexEval(vec2 p) const
    {
        double mx, my;
        m_maskInverse.map(p.x, p.y, mx, my);
        return bilinearRed(*m_mask, float(mx), float(my));
    }

    float curveTexEval(vec2 q) const
    {
        return bilinearRed(*m_curve, q.x, q.y);
    }
    float hslTexEval(vec2 q) const
    {
        return bilinearRed(*m_hsl, q.x, q.y);
    }

    // Lattice nodes are read at texel centres only, where linear filtering returns the node itself.
    vec3 lutTexEval(vec2 q) const
    {
        const int x = std::clamp(int(std::floor(q.x)), 0, m_lut->width() - 1);
        const int y = std::clamp(int(std::floor(q.y)), 0, m_lut->height() - 1);
        const uint16_t *px = m_lut->pixel(x, y);
        return vec3(halfToFloatFast(px[0]), halfToFloatFast(px[1]), halfToFloatFast(px[2]));
    }

    const HalfImage *m_src = nullptr;
    const HalfImage *m_mask = nullptr;
    const HalfImage *m_curve = nullptr;
    const HalfImage *m_hsl = nullptr;
    const HalfImage *m_lut = nullptr;
    Affine m_srcInverse;
    Affine m_maskInverse;
    bool m_srcIdentity = true;

#define uniform
#define main developMain
#include "develop/shader/develop.glsl"
#undef main
#undef uniform
};

float *uniformStorage(DevelopUniformValues &values, std::string_view name, std::size_t &count)
{
#define FQ_FIND_UNIFORM(uname, ucount)                                                             \
    if (name == #uname) {                                                                          \
        count = ucount;                                                                            \
        return values.uname;                                                                       \
    }
    FQ_DEVELOP_UNIFORMS(FQ_FIND_UNIFORM)
#undef FQ_FIND_UNIFORM
    count = 0;
    return nullptr;
}

int childIndex(std::string_view name)
{
    if (name == "src")
        return int(DevelopChildSlot::Src);
    if (name == "maskTex")
        return int(DevelopChildSlot::MaskTex);
    if (name == "curveTex")
        return int(DevelopChildSlot::CurveTex);
    if (name == "hslTex")
        return int(DevelopChildSlot::HslTex);
    if (name == "lutTex")
        return int(DevelopChildSlot::LutTex);
    return -1;
}

} // namespace

std::string_view FQDevelopEffect::programText()
{
    return kDevelopProgramText;
}

FQDevelopShaderBuilder::FQDevelopShaderBuilder(std::shared_ptr<const FQDevelopEffect> effect)
    : m_effect(std::move(effect))
{ }

bool FQDevelopShaderBuilder::setUniform(
    std::string_view name, const float *values, std::size_t byteCount)
{
    std::size_t count = 0;
    float *storage = uniformStorage(m_uniforms, name, count);
    if (!storage || !values || byteCount != count * sizeof(float))
        return false;
    std::memcpy(storage, values, byteCount);
    return true;
}

bool FQDevelopShaderBuilder::setChild(std::string_view name, DevelopChild child)
{
    const int index = childIndex(name);
    if (index < 0)
        return false;
    m_children[index] = std::move(child);
    return true;
}

std::shared_ptr<const FQDevelopShader> FQDevelopShaderBuilder::makeShader() const
{
    if (!m_effect)
        return nullptr;
    for (const DevelopChild &child : m_children) {
        if (!child.image)
            return nullptr;
    }
    return std::make_shared<const FQDevelopShader>(m_uniforms, m_children);
}

FQDevelopShader::FQDevelopShader(const DevelopUniformValues &uniforms, const DevelopChild *children)
    : m_uniforms(uniforms)
{
    for (int i = 0; i < kDevelopChildCount; ++i)
        m_children[i] = children[i];
}

PixelF FQDevelopShader::shade(float x, float y) const
{
    DevelopProgramCPU program(m_uniforms, m_children);
    const vec4 c = program.developPixel(vec2(x, y));
    return { c.x, c.y, c.z, c.w };
}

void FQDevelopShader::shadeRows(
    int width, int y0, int y1, uint16_t *out, std::size_t rowStride) const
{
    DevelopProgramCPU program(m_uniforms, m_children);
    for (int y = y0; y < y1; ++y) {
        uint16_t *row = out + std::size_t(y - y0) * rowStride;
        const float py = float(y) + 0.5f;
        for (int x = 0; x < width; ++x) {
            const vec4 c = program.developPixel(vec2(float(x) + 0.5f, py));
            uint16_t *o = row + std::size_t(x) * 4;
            o[0] = FQFloatToHalf(c.x);
            o[1] = FQFloatToHalf(c.y);
            o[2] = FQFloatToHalf(c.z);
            o[3] = FQFloatToHalf(c.w);
        }
    }
}

} // namespace fq
