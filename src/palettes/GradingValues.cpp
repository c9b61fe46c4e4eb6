/*
 * Converts the colour wheels and the HSL curves between flat float lists and structured arrays, in
 * both directions. Reading tolerates short, overlong or malformed lists and yields values in
 * range, while writing copies the doubles to floats as they are. A value outside its range
 * therefore survives writing and is clamped only when the list is read again.
 */
#include "palettes/GradingValues.h"

#include "develop/core/DevelopTables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fq {

FQColorWheelArrays colorWheelsFromFlatValues(const std::vector<float> &values)
{
    // The develop engine owns the layout, its defaults and its clamps.
    FQColorWheels wheels;
    // The length is capped at 19 and passed along with the data, so a longer list is cut and a
    // shorter one is announced as short.
    FQColorWheelsFromArray(values.data(),
        int(std::min<std::size_t>(values.size(), kColorWheelsFlatCount)), wheels);
    FQColorWheelArrays arrays;
    for (int w = 0; w < kColorWheelCount; ++w) {
        arrays.x[w] = wheels.x[w];
        arrays.y[w] = wheels.y[w];
        arrays.luma[w] = wheels.luma[w];
        arrays.sat[w] = wheels.sat[w];
    }
    for (int k = 0; k < kToneZoneCount; ++k)
        arrays.range[k] = wheels.range[k];
    return arrays;
}

std::vector<float> colorWheelsToFlatValues(const FQColorWheelArrays &wheels)
{
    std::vector<float> values;
    values.reserve(kColorWheelsFlatCount);
    for (const auto *list : { &wheels.x, &wheels.y, &wheels.luma, &wheels.sat }) {
        for (double value : *list)
            values.push_back(float(value));
    }
    for (double value : wheels.range)
        values.push_back(float(value));
    return values;
}

namespace {

double unitCoordinate(float value)
{
    // NaN compares false with everything, so without its own test it would slip through both range
    // checks.
    if (std::isnan(value) || value < 0)
        return 0;
    return value > 1 ? 1.0 : double(value);
}

} // namespace

FQHSLCurves hslCurvesFromFlatValues(const std::vector<float> &values)
{
    FQHSLCurves curves;
    const std::size_t n = values.size();
    std::size_t j = 0;
    for (int k = 0; k < kHSLCurveModeCount && j < n; ++k) {
        // The count stays a double until it is known to fit: a stored list may hold anything.
        const double count = std::round(double(values[j]));
        // Cannot underflow, because the loop condition keeps j below n. If a list of six values
        // starts with the count 3, only five values follow it, so pairsLeft and read are 2.
        const std::size_t pairsLeft = (n - j - 1) / 2;
        std::size_t read = 0;
        if (std::isfinite(count) && count > 0)
            read = count >= double(pairsLeft) ? pairsLeft : std::size_t(count);
        FQHSLCurve &curve = curves[std::size_t(k)];
        curve.reserve(read);
        for (std::size_t l = 0; l < read; ++l)
            curve.push_back({ unitCoordinate(values[j + 1 + 2 * l]),
                unitCoordinate(values[j + 2 + 2 * l]) });
        // Steps over the pairs actually read, not the count stored, so j never passes n.
        j += 1 + 2 * read;
    }
    return curves;
}

std::vector<float> hslCurvesToFlatValues(const FQHSLCurves &curves)
{
    std::vector<float> values;
    for (const FQHSLCurve &curve : curves) {
        values.push_back(float(curve.size()));
        for (const FQHSLCurvePoint &point : curve) {
            values.push_back(float(point.x));
            values.push_back(float(point.y));
        }
    }
    return values;
}

} // namespace fq
