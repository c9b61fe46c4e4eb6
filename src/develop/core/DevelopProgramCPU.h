// The develop program's CPU execution as FQDevelopShader calls it: the per-image inputs in plain
// form and the row and point functions, compiled for any x86-64 and again for AVX2 and AVX-512
// machines, the build chosen at run time. Every build computes bit-identical pixels.
#pragma once

#include "develop/core/DevelopUniforms.h"

#include <cstddef>
#include <cstdint>

namespace fq {

// A half-float RGBA image as the CPU program reads it.
struct DevelopHalfPlane {
    const uint16_t *base = nullptr;
    std::size_t rowStride = 0; // halves
    int width = 0;
    int height = 0;
};

// The red channel of a table or mask child as floats, read with linear filtering; made once per
// shader. Each row is width + 2 floats, its texels with the first and the last repeated at its
// ends (v0, v0, v1, …, v(w−1), v(w−1)), so a texel and its neighbour, edges clamped, lie side by
// side; rows follow without gaps.
struct DevelopRedPlane {
    const float *values = nullptr;
    int width = 0;
    int height = 0;
};

// A 2-D affine map, x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct DevelopMap {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Everything the program reads for one develop; the pointers outlive every call that uses it.
struct DevelopProgramInputs {
    DevelopUniformValues uniforms;
    DevelopHalfPlane src;
    DevelopHalfPlane lut;
    DevelopRedPlane mask;
    DevelopRedPlane curve;
    DevelopRedPlane hsl;
    DevelopMap surfaceToSrc; // the inverse of the source's local matrix
    bool srcIsIdentity = true;
    DevelopMap surfaceToMask;
};

// Develops rows [y0, y1) of a width-pixel-wide surface (pixel centres at +0.5) into half-float
// RGBA rows, rowStride halves apart, converted as FQFloatToHalf does.
using DevelopRowsFunction = void (*)(const DevelopProgramInputs &inputs, int width, int y0, int y1,
    uint16_t *out, std::size_t rowStride);
// The program at count surface positions, RGBA floats to rgba (4 × count).
using DevelopPointsFunction = void (*)(const DevelopProgramInputs &inputs, const float *xs,
    const float *ys, int count, float *rgba);

struct DevelopProgramCPU {
    DevelopRowsFunction developRows;
    DevelopPointsFunction developPoints;
};

// The build for any x86-64 machine, and those for AVX2 and AVX-512 (null functions where this
// machine lacks the instructions).
DevelopProgramCPU developProgramBaseline();
DevelopProgramCPU developProgramAVX2();
DevelopProgramCPU developProgramAVX512();
// The fastest build this machine runs, chosen once.
const DevelopProgramCPU &developProgramCPU();

} // namespace fq
