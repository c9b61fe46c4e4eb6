/*
 * Computes palette origins and frames from plain rectangles, keeping no state between calls. For
 * placement, an area is chosen from the owner and the screen, an anchor gives an origin in it, and
 * that origin can then be moved off palettes already shown. For dragging, one function limits how
 * far a frame may leave the screen, and the grip pair captures offsets at mouse-down and turns
 * later mouse positions into sizes.
 */
#include "palettes/PaletteGeometry.h"

#include <algorithm>
#include <cmath>

namespace fq::palette_geometry {

namespace {

constexpr double kGripMinimumSize = 120;
constexpr double kGripScreenMargin = 8;
constexpr double kGripSizeWithoutScreen = 4000;

} // namespace

bool movedMoreThanHalfAPoint(const QPointF &from, const QPointF &to)
{
    return std::abs(from.x() - to.x()) > 0.5 || std::abs(from.y() - to.y()) > 0.5;
}

QPointF clampIntoArea(const QRectF &frame, const QRectF &area)
{
    const double w = frame.width(), h = frame.height();
    // The oversize case is split off because std::clamp requires its lower bound not to exceed its
    // upper one.
    const double x = area.right() - w < area.left()
        ? area.left()
        : std::clamp(frame.x(), area.left(), area.right() - w);
    const double y = area.bottom() - h < area.top()
        ? area.top()
        : std::clamp(frame.y(), area.top(), area.bottom() - h);
    return { x, y };
}

QRectF placementArea(const QRectF &screenVisibleFrame, const std::optional<QRectF> &ownerFrame)
{
    if (!ownerFrame)
        return screenVisibleFrame;
    // An owner that lies wholly off this screen gives an empty intersection, which fails the size
    // test and falls back to the screen. An owner exactly 360 wide falls back as well.
    const QRectF visibleOwner = ownerFrame->intersected(screenVisibleFrame);
    if (visibleOwner.width() > kMinimumOwnerWidth && visibleOwner.height() > kMinimumOwnerHeight)
        return visibleOwner;
    return screenVisibleFrame;
}

QPointF anchoredOrigin(const QSizeF &size, FQPaletteAnchor anchor, const QRectF &area)
{
    const double w = size.width(), h = size.height();
    QPointF origin;
    switch (anchor) {
    case FQPaletteAnchor::topLeft:
        origin = { area.left() + kPlacementInset, area.top() + kPlacementInset };
        break;
    case FQPaletteAnchor::topRight:
        origin = { area.right() - w - kPlacementInset, area.top() + kPlacementInset };
        break;
    case FQPaletteAnchor::bottomCenter:
        origin = { area.center().x() - w / 2, area.bottom() - h - kPlacementInset };
        break;
    case FQPaletteAnchor::topCenter:
        origin = { area.center().x() - w / 2, area.top() + kPlacementInset };
        break;
    }
    // The inset yields when space is short: a palette 200 wide anchored top left in an area 210
    // wide starts at 12 and is clamped back to 10.
    return clampIntoArea(QRectF(origin, size), area);
}

QPointF clearOfOthers(const QRectF &frame, const QList<QRectF> &others, const QRectF &area)
{
    constexpr double gap = 8;
    const auto isClear = [&others](const QRectF &candidate) {
        return std::none_of(others.cbegin(), others.cend(),
            [&candidate](const QRectF &other) { return other.intersects(candidate); });
    };
    if (isClear(frame))
        return frame.topLeft();
    std::optional<QPointF> best;
    double bestDistance = 0;
    for (const QRectF &other : others) {
        // Four candidates for each shown palette: below, above, right and left of it, keeping the
        // frame's other coordinate.
        for (const QPointF &place : { QPointF(frame.left(), other.bottom() + gap),
                 QPointF(frame.left(), other.top() - gap - frame.height()),
                 QPointF(other.right() + gap, frame.top()), QPointF(other.left() - gap - frame.width(), frame.top()) }) {
            const QRectF moved(clampIntoArea(QRectF(place, frame.size()), area), frame.size());
            // Clamping can push a candidate back over a palette, and an oversized frame still
            // sticks out of the area, so both conditions are tested on the clamped rectangle.
            if (!area.contains(moved) || !isClear(moved))
                continue;
            const QPointF step = moved.topLeft() - frame.topLeft();
            const double distance = std::hypot(step.x(), step.y());
            // The strict comparison keeps the earlier candidate when two are equally far away.
            if (!best || distance < bestDistance) {
                best = moved.topLeft();
                bestDistance = distance;
            }
        }
    }
    return best.value_or(frame.topLeft());
}

std::optional<QRectF> bestVisibleFrame(const QRectF &rect, const QList<QRectF> &visibleFrames,
    const std::optional<QRectF> &mainVisibleFrame)
{
    std::optional<QRectF> best;
    double bestArea = 0;
    for (const QRectF &frame : visibleFrames) {
        const QRectF overlap = frame.intersected(rect);
        // Frames that merely touch have no overlap and are skipped, so a rectangle outside every
        // screen leaves best unset and the main frame is returned.
        if (!(overlap.width() > 0) || !(overlap.height() > 0))
            continue;
        const double area = overlap.width() * overlap.height();
        if (!best || area > bestArea) {
            best = frame;
            bestArea = area;
        }
    }
    return best ? best : mainVisibleFrame;
}

QPointF reachableOrigin(const QRectF &frame, const QRectF &visibleFrame)
{
    const double w = frame.width(), h = frame.height();
    // On a visible frame from 0 to 1000, a palette 200 wide may have its left edge anywhere from
    // -16 to 816. The top gets no such overhang.
    const double loX = visibleFrame.left() - kReachableOverhang;
    const double hiX = visibleFrame.right() - w + kReachableOverhang;
    const double x = hiX < loX ? loX : std::clamp(frame.x(), loX, hiX);
    const double loY = visibleFrame.top();
    const double hiY = visibleFrame.bottom() - h + kReachableOverhang;
    const double y = hiY < loY ? loY : std::clamp(frame.y(), loY, hiY);
    return { x, y };
}

GripGrab gripGrab(const QRectF &frame, const QPointF &mouse)
{
    // Keeping the mouse's distance from the bottom and right edges stops the frame from jumping to
    // the pointer when the drag begins.
    return { frame.top(), mouse.y() - frame.bottom(), frame.left(), mouse.x() - frame.right() };
}

QRectF resizedFrame(const QRectF &frame, const GripGrab &grab, const QPointF &mouse,
    FQPaletteResize axes, const QSizeF &minimumSize, const std::optional<QRectF> &visibleFrame)
{
    double height = frame.height();
    double width = frame.width();
    if (axes.has(FQPaletteResize::vertical)) {
        const double minimumHeight = std::max(minimumSize.height(), kGripMinimumSize);
        double bottom = mouse.y() - grab.grabOffsetToBottom;
        double maximumHeight = kGripSizeWithoutScreen;
        if (visibleFrame) {
            const double bottomLimit = visibleFrame->bottom() - kGripScreenMargin;
            bottom = std::min(bottom, bottomLimit);
            // The minimum wins over the screen limit. With the top at 900 and the visible bottom
            // at 1000, only 92 points remain before the margin, so the maximum is raised to 120
            // and the palette reaches past the limit.
            maximumHeight = std::max(minimumHeight, bottomLimit - grab.fixedTop);
        }
        height = std::min(std::max(bottom - grab.fixedTop, minimumHeight), maximumHeight);
    }
    if (axes.has(FQPaletteResize::horizontal)) {
        const double minimumWidth = std::max(minimumSize.width(), kGripMinimumSize);
        const double maximumWidth = visibleFrame
            ? std::max(minimumWidth, visibleFrame->right() - kGripScreenMargin - grab.fixedLeft)
            : kGripSizeWithoutScreen;
        width = std::min(
            std::max(mouse.x() - grab.grabOffsetToRight - grab.fixedLeft, minimumWidth), maximumWidth);
    }
    // An axis the grip does not move keeps the frame's own size. With vertical resizing the top
    // comes from the grab, so it stays where it was at mouse-down.
    return { frame.x(), axes.has(FQPaletteResize::vertical) ? grab.fixedTop : frame.y(), width, height };
}

} // namespace fq::palette_geometry
