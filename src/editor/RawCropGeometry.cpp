// The crop and straighten tools' arithmetic; see RawCropGeometry.h.
#include "editor/RawCropGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fq {

void FQCropHandlePoint(const FQRect &r, int handle, float &x, float &y)
{
    // Both arrays follow the handle codes, corners at even and edge midpoints at odd ones; handle
    // must be 0 … 7.
    const float xs[8] = { r.left, r.centerX(), r.right, r.right, r.right, r.centerX(), r.left,
        r.left };
    const float ys[8] = { r.top, r.top, r.top, r.centerY(), r.bottom, r.bottom, r.bottom,
        r.centerY() };
    x = xs[handle];
    y = ys[handle];
}

int FQCropHandleAtPoint(double x, double y, const FQRect &rect)
{
    // Handles are tried before the inside test because their reach extends beyond the rectangle.
    // On a small crop where reaches overlap, the lowest code wins.
    for (int handle = 0; handle < 8; ++handle) {
        float hx = 0, hy = 0;
        FQCropHandlePoint(rect, handle, hx, hy);
        if (std::fabs(x - hx) <= kCropHandleReach && std::fabs(y - hy) <= kCropHandleReach)
            return handle;
    }
    return rect.contains(x, y) ? kCropMove : kCropRotate;
}

FQRect FQCropRectInFrame(const FQRect &f, const RawCrop &c)
{
    if (f.isEmpty())
        return f;
    const float w = f.width(), h = f.height();
    return { f.left + c.left * w, f.top + c.top * h, f.left + c.right * w, f.top + c.bottom * h };
}

RawCrop FQCropDragged(const RawCrop &p0, int handle, double x, double y, double anchorX,
    double anchorY, const FQRect &frame)
{
    // The frame must have an area, as pointer positions are divided by its sides.
    const double w = frame.width(), h = frame.height();
    // A move shifts the press-time crop by the pointer's way from the anchor and keeps its size. A
    // crop from 0.2 to 0.7 pushed right by 0.4 stops at 0.5 to 1.
    if (handle == kCropMove) {
        const float w0 = p0.right - p0.left, h0 = p0.bottom - p0.top;
        RawCrop c;
        c.left = std::min(std::max(float(p0.left + (x - anchorX) / w), 0.0f), 1 - w0);
        c.top = std::min(std::max(float(p0.top + (y - anchorY) / h), 0.0f), 1 - h0);
        c.right = c.left + w0;
        c.bottom = c.top + h0;
        return c;
    }
    // A handle goes to the pointer itself, held inside the frame; the anchor plays no part.
    const float nx = float(std::clamp((x - frame.left) / w, 0.0, 1.0));
    const float ny = float(std::clamp((y - frame.top) / h, 0.0, 1.0));
    RawCrop c = p0;
    switch (handle) {
    case 0: c.left = nx; c.top = ny; break;
    case 1: c.top = ny; break;
    case 2: c.right = nx; c.top = ny; break;
    case 3: c.right = nx; break;
    case 4: c.right = nx; c.bottom = ny; break;
    case 5: c.bottom = ny; break;
    case 6: c.left = nx; c.bottom = ny; break;
    case 7: c.left = nx; break;
    default: return p0;
    }
    // The dragged side stops 0.05 short of the opposite one and cannot cross it: with right at
    // 0.7, a left edge pulled to 0.9 ends at 0.65.
    c.left = std::max(std::min(c.left, c.right - kCropMinSize), 0.0f);
    c.right = std::min(std::max(c.right, c.left + kCropMinSize), 1.0f);
    c.top = std::max(std::min(c.top, c.bottom - kCropMinSize), 0.0f);
    c.bottom = std::min(std::max(c.bottom, c.top + kCropMinSize), 1.0f);
    return c;
}

double FQCropRotationAngle(double x, double y, double cx, double cy, double anchorDeg)
{
    // The difference of two angles can leave the half-turn range: a pointer at −170° with an
    // anchor of 170° gives −340°, which wraps to 20°.
    double a = std::atan2(y - cy, x - cx) * 180 / std::numbers::pi - anchorDeg;
    while (a > 180)
        a -= 360;
    while (a <= -180)
        a += 360;
    return a;
}

double FQStraightenCorrection(double x1, double y1, double x2, double y2)
{
    double a = std::atan2(y2 - y1, x2 - x1) * 180 / std::numbers::pi;
    // A line has no direction, so drawing it from either end must give the same result: 170° folds
    // to −10°.
    while (a > 90)
        a -= 180;
    while (a <= -90)
        a += 180;
    if (std::fabs(a) <= 45)
        return -a;
    // Steep lines turn to the nearer upright: 80° gives 10 and −80° gives −10.
    return a > 0 ? 90 - a : -90 - a;
}

double FQStraightenFillScale(double width, double height, double degrees)
{
    // The sign of the turn does not matter. A 300 × 200 frame needs scale 1 at 0° and 1.5 at 90°;
    // both sides must be positive.
    const double a = std::fabs(degrees) * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    return std::max((width * c + height * s) / width, (width * s + height * c) / height);
}

} // namespace fq
