// The develop program's CPU prelude: the shared program text compiled as member functions of
// DevelopLaneProgram over a group of pixels in lanes (DevelopLanes.h), with the float uniforms as
// per-image scalars and the children behind the sampling functions, and the row and point loops
// around it. Included by the program's CPU builds only.
#pragma once

#include "develop/core/DevelopLanes.h"
#include "develop/core/DevelopProgramCPU.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fq {
namespace {
namespace lanes {

template <int Count> struct UniformOf;
template <> struct UniformOf<1> {
    using Type = float;
};
template <> struct UniformOf<3> {
    using Type = Vec3;
};
template <> struct UniformOf<4> {
    using Type = Vec4;
};

class DevelopLaneProgram
{
public:
    explicit DevelopLaneProgram(const DevelopProgramInputs &inputs) : m_in(inputs)
    {
#define FQ_LOAD_UNIFORM(name, count) load(name, inputs.uniforms.name);
        FQ_DEVELOP_UNIFORMS(FQ_LOAD_UNIFORM)
#undef FQ_LOAD_UNIFORM
    }

    Vec4 developLanes(const Vec2 &p) { return developMain(p); }

private:
    using vec2 = Vec2;
    using vec3 = Vec3;
    using vec4 = Vec4;
    using bvec3 = BVec3;

    static void load(float &out, const float (&in)[1]) { out = in[0]; }
    static void load(Vec3 &out, const float (&in)[3]) { out = Vec3(in[0], in[1], in[2]); }
    static void load(Vec4 &out, const float (&in)[4]) { out = Vec4(in[0], in[1], in[2], in[3]); }

    // Float uniforms stay scalars, so the program branches on them and on nothing else (a branch
    // on a per-pixel Mask does not compile); vector uniforms are the same in every lane.
#define FQ_DECLARE_UNIFORM(name, count) UniformOf<count>::Type name;
    FQ_DEVELOP_UNIFORMS(FQ_DECLARE_UNIFORM)
#undef FQ_DECLARE_UNIFORM

    // A point through a map, in double precision, then rounded to float.
    static void mapPoint(const DevelopMap &m, const Vec2 &p, FV &outX, FV &outY)
    {
        for (int k = 0; k < kLanes; k += 4) {
            const D4 x = { p.x.v[k], p.x.v[k + 1], p.x.v[k + 2], p.x.v[k + 3] };
            const D4 y = { p.y.v[k], p.y.v[k + 1], p.y.v[k + 2], p.y.v[k + 3] };
            const D4 mx = m.a * x + m.c * y + m.tx;
            const D4 my = m.b * x + m.d * y + m.ty;
            for (int i = 0; i < 4; ++i) {
                outX[k + i] = float(mx[i]);
                outY[k + i] = float(my[i]);
            }
        }
    }

    // Texel indices held to [0, size - 1]; NaN reads texel 0.
    static IV clampedIndex(FV v, int size)
    {
        const float maxIndex = float(size - 1);
        const FV held = pick(gt(v, 0.0f), pick(lt(v, maxIndex), v, FV {} + maxIndex), FV {});
        return __builtin_convertvector(held, IV);
    }

    // The texel holding coordinate v along an axis of size texels, edges clamped; NaN reads 0.
    static IV truncatedIndex(FV v, int size)
    {
        const IV below = lt(v, float(size)), notNegative = ge(v, 0.0f);
        const IV t = __builtin_convertvector(bitsToFloat(notNegative & below & floatBits(v)), IV);
        return notNegative & pick(below, t, IV {} + (size - 1));
    }

    // Linear filtering between texel centres with the edges clamped. A texel row whose weight is
    // 0 in every lane is not read: the one-row tables and the table rows the program reads at
    // their centres. Where every lane reads the same row position (the tables, the mask along a
    // row of pixels) the rows are found once, with the same arithmetic as per lane, and where
    // every lane reads the same point too (the curve's end slope) its texels are read once. A
    // texel and its right neighbour, edges clamped, lie side by side in the plane's padded rows
    // (pair p holds the texels at p − 1 and p, held to the row), so one read fetches both.
    static Lane bilinear(const DevelopRedPlane &plane, FV qx, FV qy)
    {
        const FV sx = qx - 0.5f;
        const FV fx0 = floor(Lane(sx)).v;
        const FV fx = sx - fx0;
        const IV pair = clampedIndex(fx0 + 1.0f, plane.width + 1);
        const int stride = plane.width + 2;
        const bool onePoint = allLanes(eq(qx, qx[0]) & eq(qy, qy[0]));
        const auto across = [&](IV rowStart) {
            if (onePoint) {
                const float *texels = plane.values + rowStart[0] + pair[0];
                const float a = texels[0], b = texels[1];
                return FV {} + (a + (b - a) * fx[0]);
            }
            FV a, b;
            gatherPairs(plane.values, rowStart + pair, a, b);
            return a + (b - a) * fx;
        };
        if (allLanes(eq(qy, qy[0]))) {
            const float sy = qy[0] - 0.5f;
            const float fy0 = floor(Lane(sy)).v[0];
            const float fy = sy - fy0;
            const int y0 = clampedIndex(FV {} + fy0, plane.height)[0];
            const int y1 = clampedIndex(FV {} + (fy0 + 1.0f), plane.height)[0];
            const FV top = across(IV {} + y0 * stride);
            const FV bottom = y1 != y0 && fy != 0.0f ? across(IV {} + y1 * stride) : top;
            return Lane(top + (bottom - top) * fy);
        }
        const FV sy = qy - 0.5f;
        const FV fy0 = floor(Lane(sy)).v;
        const FV fy = sy - fy0;
        const IV y0 = clampedIndex(fy0, plane.height), y1 = clampedIndex(fy0 + 1.0f, plane.height);
        const FV top = across(y0 * stride);
        const IV oneRow = eq(y1, y0);
        FV bottom = top;
        if (anyLane(~oneRow & ne(fy, 0.0f)))
            bottom = pick(oneRow, top, across(y1 * stride));
        return Lane(top + (bottom - top) * fy);
    }

    // A pixel's two 32-bit words: red and green, blue and alpha.
    static void loadPixel(const uint16_t *px, uint32_t &rg, uint32_t &ba)
    {
        uint32_t words[2];
        std::memcpy(words, px, sizeof(words));
        rg = words[0];
        ba = words[1];
    }

    // Nearest texel with decal tiling.
    vec4 srcEval(const vec2 &p) const
    {
        FV x = p.x.v, y = p.y.v;
        if (!m_in.srcIsIdentity)
            mapPoint(m_in.surfaceToSrc, p, x, y);
        const DevelopHalfPlane &src = m_in.src;
        // floor(x) lies in [0, width) exactly when x does; there floor is truncation.
        const IV inside = ge(x, 0.0f) & ge(y, 0.0f) & lt(x, float(src.width)) & lt(y, float(src.height));
        const IV xi = __builtin_convertvector(bitsToFloat(inside & floatBits(x)), IV);
        const IV yi = __builtin_convertvector(bitsToFloat(inside & floatBits(y)), IV);
        UV rg {}, ba {};
        IV iota;
        for (int i = 0; i < kLanes; ++i)
            iota[i] = i;
        if (!anyLane(~inside | ne(yi, yi[0]) | ne(xi, iota + xi[0]))) {
            // One run of pixels along a row.
            uint32_t words[2 * kLanes];
            std::memcpy(words, src.base + std::size_t(yi[0]) * src.rowStride + std::size_t(xi[0]) * 4,
                sizeof(words));
            for (int i = 0; i < kLanes; ++i) {
                rg[i] = words[2 * i];
                ba[i] = words[2 * i + 1];
            }
        } else {
            for (int i = 0; i < kLanes; ++i) {
                if (inside[i]) {
                    uint32_t a, b;
                    loadPixel(src.base + std::size_t(yi[i]) * src.rowStride + std::size_t(xi[i]) * 4, a, b);
                    rg[i] = a;
                    ba[i] = b;
                }
            }
        }
        return vec4(Lane(halvesToFloats(rg & 0xFFFF)), Lane(halvesToFloats(rg >> 16)),
            Lane(halvesToFloats(ba & 0xFFFF)), Lane(halvesToFloats(ba >> 16)));
    }

    Lane maskTexEval(const vec2 &p) const
    {
        FV x, y;
        mapPoint(m_in.surfaceToMask, p, x, y);
        return bilinear(m_in.mask, x, y);
    }

    Lane curveTexEval(const vec2 &q) const { return bilinear(m_in.curve, q.x.v, q.y.v); }
    Lane hslTexEval(const vec2 &q) const { return bilinear(m_in.hsl, q.x.v, q.y.v); }

    // Lattice nodes are read at texel centres only, where linear filtering returns the node itself.
    vec3 lutTexEval(const vec2 &q) const
    {
        const DevelopHalfPlane &lut = m_in.lut;
        const IV x = truncatedIndex(q.x.v, lut.width), y = truncatedIndex(q.y.v, lut.height);
        // Word offsets: the lattice is small enough for 32-bit offsets (checked when prepared).
        // A node's red and green word and its blue and alpha word are read together.
        const IV word = (y * int32_t(lut.rowStride) + x * 4) >> 1;
        FV first, second;
        gatherPairs(lut.base, word, first, second);
        const UV rg = UV(floatBits(first)), ba = UV(floatBits(second));
        return vec3(Lane(halvesToFloats(rg & 0xFFFF)), Lane(halvesToFloats(rg >> 16)),
            Lane(halvesToFloats(ba & 0xFFFF)));
    }

    const DevelopProgramInputs &m_in;

#define FQ_DEVELOP_UNIFORMS_DECLARED
#define float Lane
#define main developMain
#include "develop/shader/develop.glsl"
#undef main
#undef float
#undef FQ_DEVELOP_UNIFORMS_DECLARED
};

// Surface x of each lane's pixel centre, from the first pixel of the group.
inline FV laneCentres(int x0)
{
    FV offsets;
    for (int i = 0; i < kLanes; ++i)
        offsets[i] = float(i) + 0.5f;
    return offsets + float(x0);
}

// One group of pixels with the whole program inlined into one function: the rows and points
// below call it once per group.
[[gnu::flatten, gnu::noinline]] Vec4 developGroup(DevelopLaneProgram &program, const Vec2 &p)
{
    return program.developLanes(p);
}

void developRows(const DevelopProgramInputs &inputs, int width, int y0, int y1,
    uint16_t *out, std::size_t rowStride)
{
    DevelopLaneProgram program(inputs);
    for (int y = y0; y < y1; ++y) {
        uint16_t *row = out + std::size_t(y - y0) * rowStride;
        const Lane py = float(y) + 0.5f;
        for (int x0 = 0; x0 < width; x0 += kLanes) {
            const Vec4 c = developGroup(program, Vec2(Lane(laneCentres(x0)), py));
            const UV rg = floatsToHalves(c.x.v) | (floatsToHalves(c.y.v) << 16);
            const UV ba = floatsToHalves(c.z.v) | (floatsToHalves(c.w.v) << 16);
            uint32_t words[2 * kLanes];
            for (int i = 0; i < kLanes; ++i) {
                words[2 * i] = rg[i];
                words[2 * i + 1] = ba[i];
            }
            uint16_t *o = row + std::size_t(x0) * 4;
            if (width - x0 >= kLanes)
                std::memcpy(o, words, sizeof(words));
            else
                std::memcpy(o, words, std::size_t(width - x0) * 8);
        }
    }
}

void developPoints(
    const DevelopProgramInputs &inputs, const float *xs, const float *ys, int count, float *rgba)
{
    DevelopLaneProgram program(inputs);
    for (int first = 0; first < count; first += kLanes) {
        const int n = count - first < kLanes ? count - first : kLanes;
        FV px, py;
        for (int i = 0; i < kLanes; ++i) { // lanes past the end repeat the last point
            px[i] = xs[first + (i < n ? i : n - 1)];
            py[i] = ys[first + (i < n ? i : n - 1)];
        }
        const Vec4 c = developGroup(program, Vec2(Lane(px), Lane(py)));
        for (int i = 0; i < n; ++i) {
            float *o = rgba + std::size_t(first + i) * 4;
            o[0] = c.x.v[i];
            o[1] = c.y.v[i];
            o[2] = c.z.v[i];
            o[3] = c.w.v[i];
        }
    }
}

} // namespace lanes
} // namespace
} // namespace fq
