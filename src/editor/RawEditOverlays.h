// Where an editor window lays its tone-curve and scope views over the view's panel slots.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QRectF>

namespace fq {

// The curve view's place: the slot aligned to whole points, clipped to the panel's viewport.
struct RawEditCurvePlacement {
    bool visible = false;
    QRect clip; // in the editor view
    QRect curve; // inside the clip: the slot's full size at its offset
};
// Hidden for a slot narrower or lower than 16 points, or one scrolled out of the viewport to
// less than 4 points of height.
RawEditCurvePlacement placeCurve(const QRectF &curveFrame, const QRectF &viewport);

struct RawEditScopePlacement {
    bool visible = false;
    QRect frame;
};
// Hidden (its frame still set) for a slot narrower or lower than 16 points.
RawEditScopePlacement placeScope(const QRectF &scopeFrame);

// Rounds every edge to the nearest whole point.
QRect alignedRect(const QRectF &rect);

} // namespace fq
