// Scrollbar arithmetic; see ScrollbarGeometry.h.
#include "sidebar/ScrollbarGeometry.h"

#include <algorithm>
#include <cmath>

namespace fq {

namespace {
// Converts between scroll offsets and thumb positions. Drawing and pointer handling both take the
// thumb's size from thumbHeight, so they agree on it.
constexpr double minimumThumb = 30;
}

double ScrollbarGeometry::thumbHeight() const
{
    // A view of 200 over content of 1000 gives a thumb of 40; over 2000 it would be 20, so 30 is
    // used.
    if (contentHeight > 0)
        return std::max(viewHeight * (viewHeight / contentHeight), minimumThumb);
    return viewHeight;
}

double ScrollbarGeometry::thumbOffset(double scrollOffset) const
{
    const double scrollable = contentHeight - viewHeight;
    if (!(scrollable > 0))
        return 0;
    return scrollOffset / scrollable * (viewHeight - thumbHeight());
}

double ScrollbarGeometry::offsetForPointer(double y, double barHeight) const
{
    const double thumb = thumbHeight();
    double ratio = (y - thumb * 0.5) / (barHeight - thumb);
    // A bar as high as the thumb, with y at the thumb's centre, gives 0/0. std::clamp would let
    // that NaN through, so it is replaced first.
    if (std::isnan(ratio))
        ratio = 0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    return std::max(contentHeight - viewHeight, 0.0) * ratio;
}

} // namespace fq
