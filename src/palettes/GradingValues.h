// The colour wheels and the six HSL curves in the two forms they travel in: the develop
// settings' flat lists of single-precision values and the per-wheel and per-curve lists the
// grading models edit. The conversions are pure functions, callable from any thread.
#pragma once

#include <array>
#include <vector>

namespace fq {

constexpr int kColorWheelCount = 4;
constexpr int kToneZoneCount = 3;
constexpr int kColorWheelsFlatCount = 19;
constexpr int kHSLCurveModeCount = 6;

// Wheels in the order Dark, Mid, Light, Global; the zones belong to the first three.
struct FQColorWheelArrays {
    std::array<double, kColorWheelCount> x {};
    std::array<double, kColorWheelCount> y {};
    std::array<double, kColorWheelCount> luma {};
    std::array<double, kColorWheelCount> sat {};
    std::array<double, kToneZoneCount> range {};

    bool operator==(const FQColorWheelArrays &) const = default;
};

struct FQHSLCurvePoint {
    double x = 0;
    double y = 0;

    bool operator==(const FQHSLCurvePoint &) const = default;
};

using FQHSLCurve = std::vector<FQHSLCurvePoint>;
// One curve per mode, in the order of the modes' raw values.
using FQHSLCurves = std::array<FQHSLCurve, kHSLCurveModeCount>;

// Missing and non-finite values take their neutral defaults (sat 1, ranges 0.12, 0.22, 0.22),
// every value is clamped to its range, values past the 19th are ignored.
FQColorWheelArrays colorWheelsFromFlatValues(const std::vector<float> &values);
// x, y, luma, sat, range concatenated: 19 values, not clamped.
std::vector<float> colorWheelsToFlatValues(const FQColorWheelArrays &wheels);

// Per curve its point count (rounded, halves away from zero), then x and y of each point. A
// count reads at most the pairs the list still holds; a negative or non-finite count reads none.
// Coordinates are clamped to 0 … 1 (not-a-number is 0); curves the list does not reach stay
// empty and values after the sixth curve are ignored.
FQHSLCurves hslCurvesFromFlatValues(const std::vector<float> &values);
// Per curve its point count, then x and y of each point in stored order, not clamped.
std::vector<float> hslCurvesToFlatValues(const FQHSLCurves &curves);

} // namespace fq
