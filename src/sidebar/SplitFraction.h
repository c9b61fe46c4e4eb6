// The arithmetic of the sidebar's vertical split: how the stored divider position becomes the
// top pane's share of the height, and what a drag of the divider stores.
#pragma once

namespace fq {

// The stored position's default and its defaults key.
inline constexpr double defaultSplitPosition = 0.6;
inline constexpr const char *splitPositionKey = "sidebar.splitPosition";

// The top pane's fraction of height h for the stored position p: at least 140 pt on top and
// 96 pt below, each bound giving way to one half when the height is too small; for h <= 0 the
// position clamped to 0.2 … 0.8. A position that is not a number takes the lower bound.
double effectiveSplitFraction(double height, double storedPosition);

// The position a drag stores: the fraction at the drag's start plus translation / height, clamped
// as above; none (nothing stored) for a height of zero or less.
struct SplitDrag
{
    bool stores = false;
    double position = defaultSplitPosition;
};
SplitDrag draggedSplitPosition(double originFraction, double translation, double height);

} // namespace fq
