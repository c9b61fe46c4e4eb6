// The arithmetic of the develop program's CPU prelude: a group of pixels side by side in one
// value (Lane for the program's float, Mask for its bool, Vec2 to Vec4 and BVec3 for its
// vectors) and the GLSL functions the program calls, in single precision from polynomials and
// small tables. Only the develop program's CPU builds include this file, each compiled for its
// own instruction set; everything here has internal linkage so no build's code can stand in for
// another's. The builds compile without floating-point contraction (-ffp-contract=off) and use
// no instruction whose result depends on the machine: every build computes the same bits.
#pragma once

#include <cstdint>

#include <immintrin.h>

namespace fq {
namespace {
namespace lanes {

// Pixels at once: sixteen in one AVX-512 register, eight in one AVX register, four in one SSE
// register (a group held in two SSE registers spent more on moving its halves about than it won).
#if defined(__AVX512F__)
constexpr int kLanes = 16;
#elif defined(__AVX__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif

typedef float FV __attribute__((vector_size(4 * kLanes)));
typedef int32_t IV __attribute__((vector_size(4 * kLanes)));
typedef uint32_t UV __attribute__((vector_size(4 * kLanes)));
typedef double D4 __attribute__((vector_size(32)));

#define FQ_LANE_INLINE [[gnu::always_inline]] inline

FQ_LANE_INLINE FV bitsToFloat(IV v) { return reinterpret_cast<FV>(v); }
FQ_LANE_INLINE IV floatBits(FV v) { return reinterpret_cast<IV>(v); }

// Without AVX the compiler takes a comparison of 32-byte vectors (the doubles of sin) apart into
// single elements, so there the two 16-byte halves are compared on their own: f(half of a, half of
// b) for each half. 16-byte vectors compare as they are.
template <class V, class F> FQ_LANE_INLINE auto byHalves(V a, V b, F f)
{
    if constexpr (sizeof(V) <= 16) {
        return f(a, b);
    } else if constexpr (sizeof(V) / sizeof(a[0]) == 8) {
        const auto lo = f(__builtin_shufflevector(a, a, 0, 1, 2, 3), __builtin_shufflevector(b, b, 0, 1, 2, 3));
        const auto hi = f(__builtin_shufflevector(a, a, 4, 5, 6, 7), __builtin_shufflevector(b, b, 4, 5, 6, 7));
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        const auto lo = f(__builtin_shufflevector(a, a, 0, 1), __builtin_shufflevector(b, b, 0, 1));
        const auto hi = f(__builtin_shufflevector(a, a, 2, 3), __builtin_shufflevector(b, b, 2, 3));
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
    }
}

// Per lane: a where the mask m is set, else b; in bit operations without AVX, for the same reason.
template <class V, class M> FQ_LANE_INLINE V pick(M m, V a, V b)
{
#if defined(__AVX__)
    return m ? a : b;
#else
    const M ma = reinterpret_cast<M>(a), mb = reinterpret_cast<M>(b);
    return reinterpret_cast<V>((m & ma) | (~m & mb));
#endif
}

template <class V> FQ_LANE_INLINE V splat(V, decltype(V {}[0] + 0) s) { return V {} + s; }

// Comparisons as masks, all bits set where true, against a vector or a scalar.
#if defined(__AVX__)
#define FQ_LANE_COMPARE(name, op)                                                                  \
    template <class V> FQ_LANE_INLINE auto name(V a, V b) { return a op b; }
#else
#define FQ_LANE_COMPARE(name, op)                                                                  \
    template <class V> FQ_LANE_INLINE auto name(V a, V b)                                          \
    {                                                                                              \
        return byHalves(a, b, [](auto pa, auto pb) { return pa op pb; });                          \
    }
#endif
FQ_LANE_COMPARE(lt, <)
FQ_LANE_COMPARE(le, <=)
FQ_LANE_COMPARE(gt, >)
FQ_LANE_COMPARE(ge, >=)
FQ_LANE_COMPARE(eq, ==)
FQ_LANE_COMPARE(ne, !=)
#undef FQ_LANE_COMPARE
#define FQ_LANE_COMPARE_SCALAR(name)                                                               \
    template <class V> FQ_LANE_INLINE auto name(V a, decltype(V {}[0] + 0) s)                      \
    {                                                                                              \
        return name(a, splat(a, s));                                                               \
    }
FQ_LANE_COMPARE_SCALAR(lt)
FQ_LANE_COMPARE_SCALAR(le)
FQ_LANE_COMPARE_SCALAR(gt)
FQ_LANE_COMPARE_SCALAR(ge)
FQ_LANE_COMPARE_SCALAR(eq)
FQ_LANE_COMPARE_SCALAR(ne)
#undef FQ_LANE_COMPARE_SCALAR

// True when any lane of the mask is set.
FQ_LANE_INLINE bool anyLane(IV m)
{
#if defined(__AVX512F__)
    return _mm512_test_epi32_mask(__m512i(m), __m512i(m)) != 0;
#elif defined(__AVX__)
    return !_mm256_testz_si256(__m256i(m), __m256i(m));
#else
    return _mm_movemask_epi8(_mm_cmpeq_epi32(__m128i(m), _mm_setzero_si128())) != 0xFFFF;
#endif
}

// The program's bool: all bits set where true.
struct Mask {
    IV v;
};

FQ_LANE_INLINE Mask operator&&(Mask a, Mask b) { return { a.v & b.v }; }
FQ_LANE_INLINE Mask operator||(Mask a, Mask b) { return { a.v | b.v }; }
FQ_LANE_INLINE Mask operator!(Mask a) { return { ~a.v }; }

// The program's float.
struct Lane {
    FV v;
    FQ_LANE_INLINE Lane() : v(FV {}) { }
    FQ_LANE_INLINE Lane(float x) : v(FV {} + x) { }
    FQ_LANE_INLINE explicit Lane(FV x) : v(x) { }
};

FQ_LANE_INLINE Lane operator+(Lane a, Lane b) { return Lane(a.v + b.v); }
FQ_LANE_INLINE Lane operator-(Lane a, Lane b) { return Lane(a.v - b.v); }
FQ_LANE_INLINE Lane operator*(Lane a, Lane b) { return Lane(a.v * b.v); }
FQ_LANE_INLINE Lane operator/(Lane a, Lane b) { return Lane(a.v / b.v); }
// A division by a number (the program's constants and float uniforms) multiplies by its
// reciprocal, worked out once (at compile time for a constant): a quotient takes several times
// a product's time, and the result stays within an ulp and a half of it.
FQ_LANE_INLINE Lane operator/(Lane a, float b) { return Lane(a.v * (1.0f / b)); }
FQ_LANE_INLINE Lane operator-(Lane a) { return Lane(-a.v); }
FQ_LANE_INLINE Mask operator<(Lane a, Lane b) { return { lt(a.v, b.v) }; }
FQ_LANE_INLINE Mask operator<=(Lane a, Lane b) { return { le(a.v, b.v) }; }
FQ_LANE_INLINE Mask operator>(Lane a, Lane b) { return { gt(a.v, b.v) }; }
FQ_LANE_INLINE Mask operator>=(Lane a, Lane b) { return { ge(a.v, b.v) }; }
FQ_LANE_INLINE Mask operator==(Lane a, Lane b) { return { eq(a.v, b.v) }; }

FQ_LANE_INLINE Lane select(Mask m, Lane whereTrue, Lane whereFalse)
{
    return Lane(pick(m.v, whereTrue.v, whereFalse.v));
}

struct Vec4;

struct Vec2 {
    Lane x, y;
    Vec2() = default;
    FQ_LANE_INLINE explicit Vec2(Lane s) : x(s), y(s) { }
    FQ_LANE_INLINE Vec2(Lane x_, Lane y_) : x(x_), y(y_) { }
};

struct Vec3 {
    Lane x, y, z;
    Vec3() = default;
    FQ_LANE_INLINE explicit Vec3(Lane s) : x(s), y(s), z(s) { }
    FQ_LANE_INLINE Vec3(Lane x_, Lane y_, Lane z_) : x(x_), y(y_), z(z_) { }
    FQ_LANE_INLINE explicit Vec3(const Vec4 &v);
};

struct Vec4 {
    Lane x, y, z, w;
    Vec4() = default;
    FQ_LANE_INLINE explicit Vec4(Lane s) : x(s), y(s), z(s), w(s) { }
    FQ_LANE_INLINE Vec4(Lane x_, Lane y_, Lane z_, Lane w_) : x(x_), y(y_), z(z_), w(w_) { }
    FQ_LANE_INLINE Vec4(const Vec3 &v, Lane w_) : x(v.x), y(v.y), z(v.z), w(w_) { }
};

FQ_LANE_INLINE Vec3::Vec3(const Vec4 &v) : x(v.x), y(v.y), z(v.z) { }

struct BVec3 {
    Mask x, y, z;
    FQ_LANE_INLINE explicit BVec3(Mask m) : x(m), y(m), z(m) { }
    FQ_LANE_INLINE BVec3(Mask x_, Mask y_, Mask z_) : x(x_), y(y_), z(z_) { }
};

#define FQ_LANE_VEC2_OP(op)                                                                        \
    FQ_LANE_INLINE Vec2 operator op(const Vec2 &a, const Vec2 &b)                                  \
    {                                                                                              \
        return { a.x op b.x, a.y op b.y };                                                         \
    }                                                                                              \
    FQ_LANE_INLINE Vec2 operator op(const Vec2 &a, Lane b) { return { a.x op b, a.y op b }; }
#define FQ_LANE_VEC3_OP(op)                                                                        \
    FQ_LANE_INLINE Vec3 operator op(const Vec3 &a, const Vec3 &b)                                  \
    {                                                                                              \
        return { a.x op b.x, a.y op b.y, a.z op b.z };                                             \
    }                                                                                              \
    FQ_LANE_INLINE Vec3 operator op(const Vec3 &a, Lane b)                                         \
    {                                                                                              \
        return { a.x op b, a.y op b, a.z op b };                                                   \
    }                                                                                              \
    FQ_LANE_INLINE Vec3 operator op(Lane a, const Vec3 &b)                                         \
    {                                                                                              \
        return { a op b.x, a op b.y, a op b.z };                                                   \
    }
FQ_LANE_VEC2_OP(+)
FQ_LANE_VEC2_OP(-)
FQ_LANE_VEC2_OP(*)
FQ_LANE_VEC2_OP(/)
FQ_LANE_VEC3_OP(+)
FQ_LANE_VEC3_OP(-)
FQ_LANE_VEC3_OP(*)
FQ_LANE_VEC3_OP(/)
#undef FQ_LANE_VEC2_OP
#undef FQ_LANE_VEC3_OP
FQ_LANE_INLINE Vec3 operator/(const Vec3 &a, float b) { return { a.x / b, a.y / b, a.z / b }; }

// GLSL's functions, with GLM's definitions where GLSL leaves a choice (the order of operands in
// min and max, mix as x·(1 − a) + y·a).
// Uniform arguments take the scalar forms, so their results can steer a branch.
FQ_LANE_INLINE float max(float x, float y) { return x < y ? y : x; }
FQ_LANE_INLINE float min(float x, float y) { return y < x ? y : x; }
FQ_LANE_INLINE float abs(float x) { return x >= 0.0f ? x : -x; }
// The instruction set's minimum, a < b ? a : b (so b where either is NaN and between zeros), in
// one instruction: GLM's min(x, y) is lesser(y, x) and its max(x, y) is greater(y, x), exactly.
FQ_LANE_INLINE FV lesser(FV a, FV b)
{
#if defined(__AVX512F__)
    return FV(_mm512_mask_min_ps(__m512(a), __mmask16(0xFFFF), __m512(a), __m512(b)));
#elif defined(__AVX__)
    return FV(_mm256_min_ps(__m256(a), __m256(b)));
#else
    return FV(_mm_min_ps(__m128(a), __m128(b)));
#endif
}
// a > b ? a : b, likewise.
FQ_LANE_INLINE FV greater(FV a, FV b)
{
#if defined(__AVX512F__)
    return FV(_mm512_mask_max_ps(__m512(a), __mmask16(0xFFFF), __m512(a), __m512(b)));
#elif defined(__AVX__)
    return FV(_mm256_max_ps(__m256(a), __m256(b)));
#else
    return FV(_mm_max_ps(__m128(a), __m128(b)));
#endif
}
FQ_LANE_INLINE Lane max(Lane x, Lane y) { return Lane(greater(y.v, x.v)); }
FQ_LANE_INLINE Lane min(Lane x, Lane y) { return Lane(lesser(y.v, x.v)); }
FQ_LANE_INLINE Lane clamp(Lane x, Lane lo, Lane hi) { return min(max(x, lo), hi); }
FQ_LANE_INLINE Lane abs(Lane x) { return Lane(bitsToFloat(floatBits(x.v) & 0x7FFFFFFF)); }
FQ_LANE_INLINE Vec3 max(const Vec3 &a, Lane b) { return { max(a.x, b), max(a.y, b), max(a.z, b) }; }
FQ_LANE_INLINE Vec3 max(const Vec3 &a, const Vec3 &b)
{
    return { max(a.x, b.x), max(a.y, b.y), max(a.z, b.z) };
}
FQ_LANE_INLINE Vec3 min(const Vec3 &a, Lane b) { return { min(a.x, b), min(a.y, b), min(a.z, b) }; }
FQ_LANE_INLINE Vec3 clamp(const Vec3 &x, Lane lo, Lane hi)
{
    return { clamp(x.x, lo, hi), clamp(x.y, lo, hi), clamp(x.z, lo, hi) };
}
FQ_LANE_INLINE Vec3 clamp(const Vec3 &x, const Vec3 &lo, const Vec3 &hi)
{
    return { clamp(x.x, lo.x, hi.x), clamp(x.y, lo.y, hi.y), clamp(x.z, lo.z, hi.z) };
}

FQ_LANE_INLINE Lane mix(Lane x, Lane y, Lane a) { return x * (1.0f - a) + y * a; }
FQ_LANE_INLINE Vec3 mix(const Vec3 &x, const Vec3 &y, Lane a)
{
    return { mix(x.x, y.x, a), mix(x.y, y.y, a), mix(x.z, y.z, a) };
}
// The exact select: y where a holds, else x.
FQ_LANE_INLINE Lane mix(Lane x, Lane y, Mask a) { return select(a, y, x); }
FQ_LANE_INLINE Vec3 mix(const Vec3 &x, const Vec3 &y, const BVec3 &a)
{
    return { select(a.x, y.x, x.x), select(a.y, y.y, x.y), select(a.z, y.z, x.z) };
}
FQ_LANE_INLINE BVec3 greaterThan(const Vec3 &a, const Vec3 &b)
{
    return { a.x > b.x, a.y > b.y, a.z > b.z };
}

FQ_LANE_INLINE Lane step(Lane edge, Lane x)
{
    return Lane(bitsToFloat(~lt(x.v, edge.v) & floatBits(FV {} + 1.0f)));
}
FQ_LANE_INLINE Vec3 step(Lane edge, const Vec3 &x)
{
    return { step(edge, x.x), step(edge, x.y), step(edge, x.z) };
}
// The edges are constants or uniforms, so the reciprocal of their distance is worked out apart
// from x (at compile time for constants).
FQ_LANE_INLINE Lane smoothstep(Lane e0, Lane e1, Lane x)
{
    const Lane t = clamp((x - e0) * (1.0f / (e1 - e0)), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

FQ_LANE_INLINE Lane dot(const Vec2 &a, const Vec2 &b) { return a.x * b.x + a.y * b.y; }
FQ_LANE_INLINE Lane dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The instruction set's own square root, which IEEE 754 defines exactly.
FQ_LANE_INLINE Lane sqrt(Lane x)
{
#if defined(__AVX512F__)
    return Lane(FV(_mm512_mask_sqrt_ps(__m512(x.v), __mmask16(0xFFFF), __m512(x.v))));
#elif defined(__AVX__)
    return Lane(FV(_mm256_sqrt_ps(__m256(x.v))));
#else
    return Lane(FV(_mm_sqrt_ps(__m128(x.v))));
#endif
}

// Exactly IEEE floor, -0 and NaN included. (The AVX-512 intrinsics are called in their masked
// forms with every lane set: the plain forms start from an undefined register, which the
// compiler warns about.)
FQ_LANE_INLINE Lane floor(Lane xl)
{
    const FV x = xl.v;
#if defined(__AVX512F__)
    return Lane(FV(_mm512_mask_roundscale_ps(
        __m512(x), __mmask16(0xFFFF), __m512(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)));
#elif defined(__AVX__)
    return Lane(FV(_mm256_round_ps(__m256(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)));
#else
    // Below 2^23 in magnitude truncation through the integers, one less where that rounded up;
    // above, and for NaN, x is its own floor.
    const IV small = lt(abs(xl).v, 0x1p23f);
    const FV t
        = __builtin_convertvector(__builtin_convertvector(bitsToFloat(small & floatBits(x)), IV), FV);
    FV f = t - bitsToFloat(gt(t, x) & floatBits(FV {} + 1.0f));
    f = bitsToFloat(floatBits(f) | (floatBits(x) & eq(f, 0.0f) & int32_t(0x80000000)));
    return Lane(pick(small, f, x));
#endif
}
FQ_LANE_INLINE Vec2 floor(const Vec2 &v) { return { floor(v.x), floor(v.y) }; }
FQ_LANE_INLINE Vec3 floor(const Vec3 &v) { return { floor(v.x), floor(v.y), floor(v.z) }; }
FQ_LANE_INLINE Lane fract(Lane x) { return x - floor(x); }

// A 16-entry table read at each lane's index (0 … 15), from registers where the instruction set
// has a permute.
FQ_LANE_INLINE FV lookup16(const float (&table)[16], IV index)
{
#if defined(__AVX512F__)
    const __m512 values = _mm512_load_ps(table);
    return FV(_mm512_mask_permutexvar_ps(values, __mmask16(0xFFFF), __m512i(index), values));
#elif defined(__AVX2__)
    const __m256i i = __m256i(index);
    const __m256 lo = _mm256_permutevar8x32_ps(_mm256_load_ps(table), i);
    const __m256 hi = _mm256_permutevar8x32_ps(_mm256_load_ps(table + 8), i);
    return FV(_mm256_blendv_ps(lo, hi, __m256(_mm256_slli_epi32(i, 28)))); // bit 3 picks the half
#else
    FV out;
    for (int i = 0; i < kLanes; ++i)
        out[i] = table[index[i]];
    return out;
#endif
}

// The two 32-bit values side by side at each lane's index (counted in 32-bit units from base),
// read as one 64-bit element a lane: half the elements of two gathers.
FQ_LANE_INLINE void gatherPairs(const void *base, IV index, FV &first, FV &second)
{
#if defined(__AVX512F__)
    const __m512i i = __m512i(index);
    const __m512 lo = _mm512_castpd_ps(
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), __mmask8(0xFF), _mm512_castsi512_si256(i), base, 4));
    const __m512 hi = _mm512_castpd_ps(_mm512_mask_i32gather_pd(
        _mm512_setzero_pd(), __mmask8(0xFF), _mm512_extracti64x4_epi64(i, 1), base, 4));
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    first = FV(_mm512_permutex2var_ps(lo, even, hi));
    second = FV(_mm512_permutex2var_ps(lo, _mm512_add_epi32(even, _mm512_set1_epi32(1)), hi));
#elif defined(__AVX2__)
    const __m256i i = __m256i(index);
    const double *doubles = static_cast<const double *>(base);
    // a0 b0 a1 b1 | a2 b2 a3 b3 and a4 b4 a5 b5 | a6 b6 a7 b7
    const __m256 lo = _mm256_castpd_ps(_mm256_i32gather_pd(doubles, _mm256_castsi256_si128(i), 4));
    const __m256 hi = _mm256_castpd_ps(_mm256_i32gather_pd(doubles, _mm256_extracti128_si256(i, 1), 4));
    // a0 a1 a4 a5 | a2 a3 a6 a7, then in order.
    const auto inOrder = [](__m256 v) {
        return FV(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0))));
    };
    first = inOrder(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    second = inOrder(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
#else
    for (int i = 0; i < kLanes; ++i) {
        float pair[2];
        __builtin_memcpy(pair, static_cast<const char *>(base) + std::size_t(uint32_t(index[i])) * 4, sizeof(pair));
        first[i] = pair[0];
        second[i] = pair[1];
    }
#endif
}

// log2 and exp2 read these at 16 points of their reduced argument; the values are folded from
// double precision at compile time.
struct Log2Tables {
    alignas(64) float invCentre[16]; // 1/c rounded to float, c = 1 + i/16
    alignas(64) float log2Centre[16]; // -log2 of that reciprocal
    alignas(64) float exp2Step[16]; // 2^(i/16)
};

constexpr Log2Tables makeLog2Tables()
{
    Log2Tables t {};
    for (int i = 0; i < 16; ++i) {
        t.invCentre[i] = float(1.0 / (1.0 + i / 16.0));
        t.log2Centre[i] = float(-__builtin_log2(double(t.invCentre[i])));
        t.exp2Step[i] = float(__builtin_exp2(i / 16.0));
    }
    return t;
}

alignas(64) constexpr Log2Tables kLog2Tables = makeLog2Tables();

// True when every lane of every vector is set.
FQ_LANE_INLINE bool allLanes(IV m) { return !anyLane(~m); }

// The scalar twins of the lane operations log2Normal uses, so one text serves both.
FQ_LANE_INLINE float lookup16(const float (&table)[16], int32_t index) { return table[index]; }
FQ_LANE_INLINE float bitsToFloat(int32_t v) { return __builtin_bit_cast(float, v); }
FQ_LANE_INLINE FV toFloat(IV v) { return __builtin_convertvector(v, FV); }
FQ_LANE_INLINE float toFloat(int32_t v) { return float(v); }

// log2 of positive normal floats (bits, lanes or a scalar) to about 1.5e-7 plus half an ulp of the
// result: x = 2^e · m with m in [1 - 1/64, 2 - 1/32), m = c · (1 + r) for the nearest
// c = 1 + i/16, |r| ≤ 1/32, and log2(1 + r) to r^4. 1 is a centre, so log2 of a power of two is
// exact.
template <class Bits> FQ_LANE_INLINE auto log2Normal(Bits bits)
{
    // Half a subinterval added to the bits rounds m to its nearest centre; the carry out of the
    // mantissa moves the top of [1, 2) into the next power of two.
    const Bits rounded = bits + 0x00040000;
    const Bits e = ((rounded >> 23) & 0xFF) - 127;
    const Bits i = (rounded >> 19) & 15;
    const auto m = bitsToFloat(bits - (e << 23));
    const auto r = m * lookup16(kLog2Tables.invCentre, i) - 1.0f;
    // (-1)^(k+1) / (k · ln 2) for k = 1 … 4.
    constexpr float a1 = 1.4426950408889634f, a2 = -0.7213475204444817f,
                    a3 = 0.48089834696298783f, a4 = -0.36067376022224085f;
    const auto r2 = r * r;
    const auto series = r * (a1 + r * a2) + r2 * r * (a3 + r * a4);
    // The small parts first: one rounding at the magnitude of the result.
    return toFloat(e) + (lookup16(kLog2Tables.log2Centre, i) + series);
}

// Lanes whose value is a positive normal float.
FQ_LANE_INLINE IV positiveNormal(FV x)
{
    return lt(UV(floatBits(x)) - 0x00800000u, UV {} + (0x7F800000u - 0x00800000u));
}

// The rare groups with a lane that is not a positive normal float take the functions' general
// forms, out of line: inlined, they made the program's code several times larger than the part
// that runs, and that crowded the processor's instruction caches.
#define FQ_LANE_RARE [[gnu::noinline, gnu::cold]]

// log2 of every lane: subnormals are scaled into the normal range first; zero, negatives,
// infinity and NaN are set apart.
FQ_LANE_RARE FV log2AnyLanes(FV x)
{
    const IV bits = floatBits(x);
    const IV subnormal = lt(bits, 0x00800000) & gt(bits, 0);
    const IV scaled = floatBits(pick(subnormal, x * 0x1p23f, x));
    FV out = log2Normal(scaled) - bitsToFloat(subnormal & floatBits(FV {} + 23.0f));
    constexpr float inf = __builtin_inff();
    out = pick(ge(x, 0.0f), out, FV {} + __builtin_nanf("")); // negatives and NaN
    out = pick(eq(x, 0.0f), FV {} - inf, out);
    return pick(eq(x, inf), x, out);
}

FQ_LANE_INLINE Lane log2(Lane xl)
{
    if (allLanes(positiveNormal(xl.v)))
        return Lane(log2Normal(floatBits(xl.v)));
    return Lane(log2AnyLanes(xl.v));
}
FQ_LANE_INLINE Vec3 log2(const Vec3 &v) { return { log2(v.x), log2(v.y), log2(v.z) }; }

// 2^t to about 1 ulp: t = n/16 + f with n whole and |f| ≤ 1/32, 2^f to f^3. Results below 2^-126
// are 0, those from t = 127.97 on are infinite.
constexpr float kRoundingShift = 12582912.0f; // 1.5 · 2^23: adding it rounds to an integer

// 2^(n/16) · 2^f from t · 16 and n, its nearest whole number (as a float and as an integer).
FQ_LANE_INLINE FV exp2Parts(FV scaled, FV n, IV ni)
{
    const FV f = (scaled - n) * 0.0625f;
    // (ln 2)^k / k! for k = 1 … 3.
    constexpr float b1 = 0.6931471805599453f, b2 = 0.2402265069591007f, b3 = 0.055504108664821576f;
    const FV p = 1.0f + f * (b1 + f * (b2 + f * b3));
    return bitsToFloat(floatBits(lookup16(kLog2Tables.exp2Step, ni & 15)) + ((ni >> 4) << 23)) * p;
}

// t held inside the range the parts can reach; NaN stays NaN.
FQ_LANE_RARE FV exp2AnyLanes(FV t)
{
    const FV held = greater(-127.0f + FV {}, lesser(128.0f + FV {}, t));
    const FV scaled = held * 16.0f;
    const FV n = (scaled + kRoundingShift) - kRoundingShift;
    const IV ni = __builtin_convertvector(bitsToFloat(eq(t, t) & floatBits(n)), IV);
    return bitsToFloat(gt(ni >> 4, -127) & floatBits(exp2Parts(scaled, n, ni)));
}

FQ_LANE_INLINE Lane exp2(Lane tl)
{
    // Inside ±126 (nearly always) nothing needs holding, and NaN is not among the lanes.
    if (!allLanes(lt(abs(tl).v, 126.0f)))
        return Lane(exp2AnyLanes(tl.v));
    const FV scaled = tl.v * 16.0f;
    const FV n = (scaled + kRoundingShift) - kRoundingShift;
    return Lane(exp2Parts(scaled, n, __builtin_convertvector(n, IV)));
}

// x^y where some lane of x is not a positive normal float.
FQ_LANE_RARE FV powAnyBase(FV x, FV y)
{
    const Lane r = exp2(Lane(y) * Lane(log2AnyLanes(x)));
    const FV withOne = pick(eq(y, 1.0f), x, r.v);
    return pick(eq(y, 0.0f) | eq(x, 1.0f), FV {} + 1.0f, withOne);
}

FQ_LANE_INLINE Lane pow(Lane x, Lane y)
{
    // A power of 1 is x itself (the usual exponent of a uniform that is switched off).
    if (allLanes(eq(y.v, 1.0f)))
        return x;
    // y · log2(x) is finite: y = 0 gives 1, x = 1 gives 1.
    if (allLanes(positiveNormal(x.v)))
        return exp2(y * Lane(log2Normal(floatBits(x.v))));
    return Lane(powAnyBase(x.v, y.v));
}
// A constant base (the program's 3.8): its logarithm is worked out once, as a scalar the compiler
// can fold, with the lanes' arithmetic.
FQ_LANE_INLINE Lane pow(float x, Lane y)
{
    const uint32_t bits = __builtin_bit_cast(uint32_t, x);
    if (bits - 0x00800000u >= 0x7F800000u - 0x00800000u || bits == 0x3F800000u) // not normal, or 1
        return pow(Lane(x), y);
    if (allLanes(eq(y.v, 1.0f)))
        return Lane(x);
    return exp2(y * Lane(log2Normal(int32_t(bits))));
}
FQ_LANE_INLINE Vec3 pow(const Vec3 &x, const Vec3 &y)
{
    return { pow(x.x, y.x), pow(x.y, y.y), pow(x.z, y.z) };
}

// sin in double precision: the grain hash multiplies it by 43758.5453, so single precision would
// move the noise.
FQ_LANE_INLINE D4 sinPart(D4 x)
{
    constexpr double pi = 3.14159265358979323846, twoPi = 2 * pi;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 · 2^52
    const D4 turns = x * (1 / twoPi);
    const D4 n = (turns + roundingShift) - roundingShift;
    D4 r = x - n * twoPi; // [-π, π]
    r = pick(gt(r, pi / 2), pi - r, r);
    r = pick(lt(r, -pi / 2), -pi - r, r);
    // The Taylor series to r^15 (error below 1e-11 on [-π/2, π/2]), in Estrin's scheme.
    constexpr double s3 = -1.0 / 6, s5 = 1.0 / 120, s7 = -1.0 / 5040, s9 = 1.0 / 362880,
                     s11 = -1.0 / 39916800, s13 = 1.0 / 6227020800, s15 = -1.0 / 1307674368000;
    const D4 r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    return r
        + r * r2 * (((s3 + r2 * s5) + r4 * (s7 + r2 * s9)) + r8 * ((s11 + r2 * s13) + r4 * s15));
}

FQ_LANE_INLINE Lane sin(Lane xl)
{
    const FV x = xl.v;
    // Huge and non-finite arguments take the library's sine, lane by lane.
    const IV ordinary = lt(abs(xl).v, 4.5e15f);
    const FV safe = bitsToFloat(ordinary & floatBits(x));
    FV out;
    for (int k = 0; k < kLanes; k += 4) {
        const D4 s = sinPart(D4 { safe[k], safe[k + 1], safe[k + 2], safe[k + 3] });
        for (int i = 0; i < 4; ++i)
            out[k + i] = float(s[i]);
    }
    if (anyLane(~ordinary)) {
        for (int i = 0; i < kLanes; ++i) {
            if (!ordinary[i])
                out[i] = float(__builtin_sin(double(x[i])));
        }
    }
    return Lane(out);
}

// Half floats (bits in the low 16 of each lane) to floats, exactly, subnormals, infinities and
// NaN included, without subnormal arithmetic (a library that sets denormals-are-zero on the thread
// would change it).
FQ_LANE_INLINE FV halvesToFloats(UV h)
{
    const UV magnitude = h & 0x7FFF;
    // Normal halves: the exponent rebiased in the bits. Subnormal ones count units of 2^-24.
    const FV normal = bitsToFloat(IV((magnitude << 13) + 0x38000000));
    const FV subnormal = __builtin_convertvector(IV(magnitude), FV) * 0x1p-24f;
    FV f = pick(IV(lt(magnitude, 0x0400u)), subnormal, normal);
    f = pick(IV(ge(magnitude, 0x7C00u)), bitsToFloat(IV((magnitude << 13) | 0x7F800000)), f);
    return bitsToFloat(floatBits(f) | IV((h & 0x8000) << 16));
}

// FQFloatToHalf of each lane: ties away from zero, 0 for zero, negatives and NaN, 65504 and up
// held at 65504.
FQ_LANE_INLINE UV floatsToHalves(FV x)
{
    const UV bits = UV(floatBits(x));
    const UV normal = ((bits - 0x38000000u) >> 13) + ((bits >> 12) & 1);
    // Below 2^-14 the half counts units of 2^-24: with n = ⌊x · 2^25⌋ (exact), the nearest count,
    // ties up, is (n + 1) / 2.
    const IV isNormal = ge(x, 0x1p-14f);
    const IV doubled = __builtin_convertvector(bitsToFloat(~isNormal & floatBits(x)) * 0x1p25f, IV);
    const UV subnormal = UV((doubled + 1) >> 1);
    UV h = pick(isNormal, normal, subnormal);
    h = pick(ge(x, 65504.0f), UV {} + 0x7BFF, h);
    return UV(gt(x, 0.0f)) & h;
}

#undef FQ_LANE_INLINE

} // namespace lanes
} // namespace
} // namespace fq
