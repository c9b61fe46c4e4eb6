// The grid scrollbar's arithmetic: the thumb's size and place from the grid's scroll numbers, and
// the scroll offset a press or drag at a height of the bar asks for.
#pragma once

namespace fq {

struct ScrollbarGeometry
{
    double contentHeight = 0;
    double viewHeight = 0;

    // viewHeight² / contentHeight but at least 30; the view's height when there is no content.
    double thumbHeight() const;
    // Distance of the thumb's top from the track's top.
    double thumbOffset(double scrollOffset) const;
    // The offset for a pointer at y in a bar `barHeight` high: the thumb's centre follows the
    // pointer; the ratio is clamped to 0 … 1, and a ratio that is not a number counts as 0.
    double offsetForPointer(double y, double barHeight) const;
};

} // namespace fq
