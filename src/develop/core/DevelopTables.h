// The tone curve, colour wheels and HSL curves as the develop program reads them: baked 1024-wide
// tables and the wheel record, from control points and the flat number lists settings travel in.
#pragma once

#include "develop/core/DevelopInputs.h"

namespace fq {

constexpr int kCurveTableWidth = 1024;
constexpr int kHSLCurveCount = 6;

// Cubic Hermite curve through sorted points with finite-difference tangents; x itself for n < 2.
float FQEvaluateToneCurve(const float *xs, const float *ys, int n, float x);

// The curve baked into a 1024 × 1 table (values clamped to 0 … 1), or null for n < 2.
FQImage FQCurveLUTImage(const float *xs, const float *ys, int n);

// Fills wheels from the flat form (x ×4, y ×4, luma ×4, sat ×4, range ×3) with defaults and clamps.
void FQColorWheelsFromArray(const float *values, int count, FQColorWheels &wheels);
void FQColorWheelsToArray(const FQColorWheels &wheels, float *values);

// One HSL curve's samples at x = j / (sampleCount - 1) (monotone cubic; periodic curves wrap at
// 1): the develop table's 1024, or as many as a curve display draws.
void FQHSLCurveToSamples(const float *xs, const float *ys, int n, bool periodic, float *samples,
    int sampleCount = kCurveTableWidth);

// The six curves' 6 × 1024 samples from the flat form; true when any differs from neutral.
bool FQHSLCurveSamples(const float *values, int count, float *samples);

// The samples baked into a 1024 × 6 table, or null without samples.
FQImage FQHSLCurvesLUTImage(const float *samples);

} // namespace fq
