// Split arithmetic; see SplitFraction.h.
#include "sidebar/SplitFraction.h"

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// Turns a stored position or a drag into the top pane's fraction through one shared clamp, so a
// drag stores what the layout then shows.
constexpr double minimumTop = 140;
constexpr double minimumBottom = 96;

struct Bounds {
    double lo;
    double hi;
};

Bounds boundsFor(double height)
{
    // Height 200: 140/200 = 0.7 is cut to 0.5, and 1 - 96/200 = 0.52 stands, so lo stays at or
    // below hi.
    return {std::min(minimumTop / height, 0.5), std::max(1.0 - minimumBottom / height, 0.5)};
}

double clampInto(double value, Bounds bounds)
{
    if (std::isnan(value))
        return bounds.lo;
    return std::min(bounds.hi, std::max(value, bounds.lo));
}

} // namespace

double effectiveSplitFraction(double height, double storedPosition)
{
    // The negated test also catches a NaN height.
    if (!(height > 0))
        return clampInto(storedPosition, {0.2, 0.8});
    return clampInto(storedPosition, boundsFor(height));
}

SplitDrag draggedSplitPosition(double originFraction, double translation, double height)
{
    if (!(height > 0))
        return {};
    return {true, clampInto(originFraction + translation / height, boundsFor(height))};
}

} // namespace fq
