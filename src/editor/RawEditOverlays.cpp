/*
 * Turns fractional layout rectangles into whole-point ones for the curve and scope views, rounding
 * edges rather than sizes so that slots sharing an edge still meet.
 */
#include "editor/RawEditOverlays.h"

#include <cmath>

namespace fq {

namespace {

constexpr int minimumSlot = 16;
constexpr int minimumVisibleCurve = 4;

} // namespace

QRect alignedRect(const QRectF &rect)
{
    const int left = int(std::lround(rect.left()));
    const int top = int(std::lround(rect.top()));
    const int right = int(std::lround(rect.right()));
    const int bottom = int(std::lround(rect.bottom()));
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

RawEditCurvePlacement placeCurve(const QRectF &curveFrame, const QRectF &viewport)
{
    const QRect curve = alignedRect(curveFrame);
    const QRect view = alignedRect(viewport);
    if (curve.width() < minimumSlot || curve.height() < minimumSlot)
        return {};
    const QRect clip = curve.intersected(view);
    if (clip.height() < minimumVisibleCurve)
        return {};
    // With the slot's top at 70 and the viewport's at 100, the clip starts at 100 and the curve
    // sits at -30 inside it, so scrolling cuts the curve off without rescaling it.
    return { true, clip, QRect(curve.topLeft() - clip.topLeft(), curve.size()) };
}

RawEditScopePlacement placeScope(const QRectF &scopeFrame)
{
    const QRect frame = alignedRect(scopeFrame);
    return { frame.width() >= minimumSlot && frame.height() >= minimumSlot, frame };
}

} // namespace fq
