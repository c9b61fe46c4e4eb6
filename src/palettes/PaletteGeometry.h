// Where palettes go: placement beside an owner window, the clamps that keep a palette on a
// screen and its drag strip reachable, and the resize grip's frame. Pure functions over
// rectangles in the desktop's coordinates (y grows downward), so the rules are tested without
// screens.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

#include <optional>

namespace fq {

enum class FQPaletteAnchor { topLeft = 0, topRight = 1, bottomCenter = 2, topCenter = 3 };

// Which edges the resize grip moves; empty: the chrome has no grip.
struct FQPaletteResize {
    static constexpr int horizontal = 1;
    static constexpr int vertical = 2;
    int rawValue = 0;

    bool has(int axis) const { return (rawValue & axis) != 0; }
    bool isEmpty() const { return rawValue == 0; }
};

namespace palette_geometry {

// Offsets from the area's edges and the owner size below which the screen is used instead.
constexpr double kPlacementInset = 12;
constexpr double kMinimumOwnerWidth = 360;
constexpr double kMinimumOwnerHeight = 280;
// How far a dragged palette may hang over the left, right and bottom edges.
constexpr double kReachableOverhang = 16;

// A move smaller than this is not worth a frame change.
bool movedMoreThanHalfAPoint(const QPointF &from, const QPointF &to);

// The origin that keeps `frame` inside `area`; a frame larger than the area keeps its left and
// top edges on the area's.
QPointF clampIntoArea(const QRectF &frame, const QRectF &area);

// The owner's visible part when it is larger than 360 × 280, else the screen's visible frame.
QRectF placementArea(const QRectF &screenVisibleFrame, const std::optional<QRectF> &ownerFrame);

// The origin of a palette of `size` at `anchor` in `area`, then clamped into it.
QPointF anchoredOrigin(const QSizeF &size, FQPaletteAnchor anchor, const QRectF &area);

// An origin for `frame` inside `area` that covers none of `others` (palettes already shown): the
// frame's own when it is clear, else the nearest of the places beside or below and above each
// of them; the frame's own when no place is clear.
QPointF clearOfOthers(const QRectF &frame, const QList<QRectF> &others, const QRectF &area);

// The visible frame that `rect` overlaps most (the earlier on equal areas); the main screen's
// when it overlaps none; none without screens.
std::optional<QRectF> bestVisibleFrame(const QRectF &rect, const QList<QRectF> &visibleFrames,
    const std::optional<QRectF> &mainVisibleFrame);

// After a drag: the origin that leaves at most 16 points hanging over the left, right and bottom
// edges and never lifts the top edge (with the drag strip) above the visible frame.
QPointF reachableOrigin(const QRectF &frame, const QRectF &visibleFrame);

// One resize-grip drag, captured at mouse-down in the frame's terms.
struct GripGrab {
    double fixedTop = 0;
    double grabOffsetToBottom = 0; // mouse y − bottom edge
    double fixedLeft = 0;
    double grabOffsetToRight = 0;  // mouse x − right edge
};

GripGrab gripGrab(const QRectF &frame, const QPointF &mouse);

// The frame for a grip drag at `mouse`: the top-left corner stays; each size at least 120 and the
// window's minimum, and growth stops 8 points inside the visible frame's bottom and right edges.
QRectF resizedFrame(const QRectF &frame, const GripGrab &grab, const QPointF &mouse,
    FQPaletteResize axes, const QSizeF &minimumSize, const std::optional<QRectF> &visibleFrame);

} // namespace palette_geometry
} // namespace fq
