// The develop program's effect, builder and shader; the CPU execution compiles the shared program
// text as member functions of DevelopProgramCPU, over GLM.
#include "develop/core/DevelopShader.h"

#include "develop/core/HalfFloat.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <array>
#include <bit>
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
// double precision from small tables (relative error about 2e-14 before the rounding to float, so
// float results are correctly rounded but for rare near-ties); they hide GLM's versions inside
// DevelopProgramCPU. The tables are folded at compile time, so every build and machine computes the
// same values.

// log2 of a float: x = 2^k · z with z in [0.701, 1.402), z = c · (1 + r) for the centre c of one of
// 128 subintervals, |r| < 2^-8. 1 is the centre of its subinterval, so log2 of a power of two is
// exact.
constexpr uint32_t kLog2Offset = 0x3F338000; // bits of 0.701171875
constexpr int kLog2TableBits = 7;

struct Log2Node {
    double invC; // 1/c rounded to float precision, so z · invC is exact in double
    double log2C; // log2(1/invC), correctly rounded
};

constexpr std::array<Log2Node, 1 << kLog2TableBits> makeLog2Table()
{
    std::array<Log2Node, 1 << kLog2TableBits> table {};
    for (uint32_t i = 0; i < table.size(); ++i) {
        const uint32_t centreBits
            = kLog2Offset + (i << (23 - kLog2TableBits)) + (1u << (22 - kLog2TableBits));
        const float centre = std::bit_cast<float>(centreBits);
        const double invC = double(float(1.0 / double(centre)));
        table[i] = { invC, -__builtin_log2(invC) };
    }
    return table;
}

constexpr auto kLog2Table = makeLog2Table();

// exp2: t = n/128 + r with |r| ≤ 1/256, 2^t = 2^(n div 128) · 2^((n mod 128)/128) · 2^r.
constexpr int kExp2TableBits = 7;

constexpr std::array<double, 1 << kExp2TableBits> makeExp2Table()
{
    std::array<double, 1 << kExp2TableBits> table {};
    for (int i = 0; i < int(table.size()); ++i)
        table[std::size_t(i)] = __builtin_exp2(double(i) / double(table.size()));
    return table;
}

constexpr auto kExp2Table = makeExp2Table();

// log2 of the float with bits ix (positive, normal and finite), plus k.
[[gnu::always_inline]] inline double log2Normal(uint32_t ix, int k)
{
    const uint32_t tmp = ix - kLog2Offset;
    const Log2Node &node = kLog2Table[(tmp >> (23 - kLog2TableBits)) % kLog2Table.size()];
    k += int32_t(tmp) >> 23;
    const double z = double(std::bit_cast<float>(ix - (tmp & 0xFF800000u)));
    const double r = z * node.invC - 1.0; // exact
    // log2(1 + r) to r^5 (truncation below 1e-15), in Estrin's scheme.
    constexpr double invLn2 = 1.4426950408889634;
    const double r2 = r * r;
    const double p = (r * invLn2 + r2 * (-invLn2 / 2))
        + (r2 * r) * ((invLn2 / 3 + r * (-invLn2 / 4)) + r2 * (invLn2 / 5));
    return (double(k) + node.log2C) + p;
}

// x positive and finite.
double log2Double(float x)
{
    const uint32_t ix = std::bit_cast<uint32_t>(x);
    if (ix < 0x00800000u) // subnormal: scale into the normal range first (exact)
        return log2Normal(std::bit_cast<uint32_t>(x * 8388608.0f), -23); // 2^23
    return log2Normal(ix, 0);
}

// 2^t for |t| < 1000.
[[gnu::always_inline]] inline double exp2Finite(double t)
{
    constexpr double shift = 6755399441055744.0; // 1.5 · 2^52: adding it rounds to an integer
    const double scaled = t * double(kExp2Table.size()); // exact
    const double shifted = scaled + shift;
    const int64_t n = int64_t(std::bit_cast<uint64_t>(shifted) - std::bit_cast<uint64_t>(shift));
    const double r = (scaled - (shifted - shift)) * (1.0 / double(kExp2Table.size())); // exact
    // 2^r to r^4 (truncation below 2e-15), in Estrin's scheme.
    constexpr double c1 = 0.6931471805599453, c2 = 0.2402265069591007, c3 = 0.055504108664821576,
                     c4 = 0.009618129107628477;
    const double r2 = r * r;
    const double p = (1.0 + r * c1) + r2 * ((c2 + r * c3) + r2 * c4);
    const uint64_t scaleBits
        = std::bit_cast<uint64_t>(kExp2Table[std::size_t(n) % kExp2Table.size()])
        + (uint64_t(n >> kExp2TableBits) << 52);
    return std::bit_cast<double>(scaleBits) * p;
}

// 2^t for a result that is rounded to float next: beyond float's range it saturates to infinity
// or 0.
double exp2Double(double t)
{
    if (std::isnan(t)) // never reaches the integer conversion in exp2Finite
        return t;
    if (t >= 128)
        return std::numeric_limits<double>::infinity();
    if (t < -160)
        return 0;
    return exp2Finite(t);
}

[[gnu::noinline]] float powSpecial(float x, float y)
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
    return float(exp2Double(double(y) * log2Double(x)));
}

// The program's pow is called tens of times per pixel, nearly always with a positive normal x and a
// moderate result; that case is tested with as few branches as possible.
[[gnu::always_inline]] inline float pow(float x, float y)
{
    const uint32_t ix = std::bit_cast<uint32_t>(x);
    if (ix - 0x00800000u < 0x7F000000u - 0x00800000u && x != 1.0f && y != 1.0f) {
        const double t = double(y) * log2Normal(ix, 0); // y = 0 gives exactly 1 below
        if (std::fabs(t) < 128.0)
            return float(exp2Finite(t));
    }
    return powSpecial(x, y);
}

[[gnu::always_inline]] inline vec3 pow(vec3 x, vec3 y)
{
    return vec3(pow(x.x, y.x), pow(x.y, y.y), pow(x.z, y.z));
}

float exp2Float(float y)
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
    return float(log2Double(x));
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
    const double turns = double(x) * (1 / twoPi);
    double r
        = double(x) - double(int64_t(turns >= 0 ? turns + 0.5 : turns - 0.5)) * twoPi; // [-π, π]
    if (r > pi / 2)
        r = pi - r;
    else if (r < -pi / 2)
        r = -pi - r;
    // The Taylor series to r^15 (error below 1e-11 on [-π/2, π/2]), in Estrin's scheme.
    constexpr double s3 = -1.0 / 6, s5 = 1.0 / 120, s7 = -1.0 / 5040, s9 = 1.0 / 362880,
                     s11 = -1.0 / 39916800, s13 = 1.0 / 6227020800, s15 = -1.0 / 1307674368000;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double sum = r
        + r * r2 * (((s3 + r2 * s5) + r4 * (s7 + r2 * s9)) + r8 * ((s11 + r2 * s13) + r4 * s15));
    return float(sum);
}

// The table conversion is a call per texel; normal halves and zeros (nearly every texel) are
// converted here in line, with the same results.
inline float halfToFloatInline(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t magnitude = h & 0x7FFF;
    if (magnitude - 0x0400u < 0x7800u) // normal: rebias the exponent
        return std::bit_cast<float>(sign | ((magnitude << 13) + (112u << 23)));
    if (magnitude == 0)
        return std::bit_cast<float>(sign);
    return halfToFloatFast(h); // subnormals, infinities and NaN
}

// FQFloatToHalf with its common case (a positive normal half) in line; the same results.
inline uint16_t floatToHalfInline(float x)
{
    if (!(x > 0.0f))
        return 0;
    if (x >= 65504.0f)
        return 0x7BFF;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (bits >= 0x38800000u) // 2^-14 and above: rebias, then round ties away from zero
        return uint16_t(((bits - 0x38000000u) >> 13) + ((bits >> 12) & 1));
    return FQFloatToHalf(x);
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
        m_exp2Exposure = exp2Float(uExposure);
        m_exp2Contrast = exp2Float(uContrast);
    }

    vec4 developPixel(vec2 p)
    {
        return developMain(p);
    }

private:
    // The program's exp2: exposure and contrast gains are per-image constants that the program text
    // asks for at every pixel, so they are computed once.
    float exp2(float y) const
    {
        if (y == uExposure)
            return m_exp2Exposure;
        if (y == uContrast)
            return m_exp2Contrast;
        return exp2Float(y);
    }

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

    // The two texels and the weight of the second along one axis, for linear filtering between
    // texel centres with the edges clamped (s is measured from the first texel centre).
    struct LinearSpan {
        int i0, i1;
        float f;
    };
    static LinearSpan linearSpan(float s, int size)
    {
        const int maxIndex = size - 1;
        if (s >= 0.0f && s < float(maxIndex)) { // inside: floor is truncation, nothing to clamp
            const int i = int(s);
            return { i, i + 1, s - float(i) };
        }
        const float sf = std::floor(s), maxF = float(maxIndex);
        const auto clamped = [maxF](float v) { return v > 0.0f ? (v < maxF ? v : maxF) : 0.0f; };
        return { int(clamped(sf)), int(clamped(sf + 1.0f)), s - sf }; // NaN reads texel 0
    }

    // Linear filtering between texel centres, clamped at the edges: the red channel only.
    static float bilinearRed(const HalfImage &image, float qx, float qy)
    {
        const LinearSpan xs = linearSpan(qx - 0.5f, image.width());
        const LinearSpan ys = linearSpan(qy - 0.5f, image.height());
        const uint16_t *row0 = image.row(ys.i0);
        const float a = halfToFloatInline(row0[std::size_t(xs.i0) * 4]);
        const float b = halfToFloatInline(row0[std::size_t(xs.i1) * 4]);
        const float top = a + (b - a) * xs.f;
        float bottom = top; // one row (the tables): the same texels give the same value
        if (ys.i1 != ys.i0) {
            const uint16_t *row1 = image.row(ys.i1);
            const float c = halfToFloatInline(row1[std::size_t(xs.i0) * 4]);
            const float d = halfToFloatInline(row1[std::size_t(xs.i1) * 4]);
            bottom = c + (d - c) * xs.f;
        }
        return top + (bottom - top) * ys.f;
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
        // floor(x) lies in [0, width) exactly when x does; there floor is truncation.
        if (!(x >= 0.0f && y >= 0.0f && x < float(m_src->width()) && y < float(m_src->height())))
            return vec4(0.0f);
        const uint16_t *px = m_src->pixel(int(x), int(y));
        return vec4(halfToFloatInline(px[0]), halfToFloatInline(px[1]), halfToFloatInline(px[2]),
            halfToFloatInline(px[3]));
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
        const int w = m_lut->width(), h = m_lut->height();
        const int x = q.x >= 0.0f ? (q.x < float(w) ? int(q.x) : w - 1) : 0; // NaN reads 0
        const int y = q.y >= 0.0f ? (q.y < float(h) ? int(q.y) : h - 1) : 0;
        const uint16_t *px = m_lut->pixel(x, y);
        return vec3(halfToFloatInline(px[0]), halfToFloatInline(px[1]), halfToFloatInline(px[2]));
    }

    const HalfImage *m_src = nullptr;
    const HalfImage *m_mask = nullptr;
    const HalfImage *m_curve = nullptr;
    const HalfImage *m_hsl = nullptr;
    const HalfImage *m_lut = nullptr;
    Affine m_srcInverse;
    Affine m_maskInverse;
    bool m_srcIdentity = true;
    float m_exp2Exposure = 1.0f;
    float m_exp2Contrast = 1.0f;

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
            o[0] = floatToHalfInline(c.x);
            o[1] = floatToHalfInline(c.y);
            o[2] = floatToHalfInline(c.z);
            o[3] = floatToHalfInline(c.w);
        }
    }
}

} // namespace fq
