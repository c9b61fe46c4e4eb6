// The crop and straighten tools' arithmetic in view points: the eight handles, dragging a handle
// or the whole rectangle, the angle of a rotation drag and the correction of a straighten line.
#pragma once

#include "editor/FQRawLayout.h"

namespace fq {

// A normalised crop: left, top, right, bottom in 0 … 1 of the straightened image.
struct RawCrop {
    float left = 0, top = 0, right = 1, bottom = 1;
    bool isFullFrame() const
    {
        return left <= 0.0005f && top <= 0.0005f && right >= 0.9995f && bottom >= 0.9995f;
    }
    bool operator==(const RawCrop &) const = default;
};

// Handle codes clockwise from the top-left corner: 0 … 7; 8 inside (move), 9 outside (rotate).
constexpr int kCropMove = 8;
constexpr int kCropRotate = 9;
constexpr float kCropHandleReach = 12;
constexpr float kCropMinSize = 0.05f;

// The point of handle 0 … 7 on a rectangle.
void FQCropHandlePoint(const FQRect &rect, int handle, float &x, float &y);

// The first handle within 12 points on both axes, else 8 inside, else 9.
int FQCropHandleAtPoint(double x, double y, const FQRect &rect);

// The crop rectangle in view points over the frame the image is drawn in.
FQRect FQCropRectInFrame(const FQRect &frame, const RawCrop &crop);

// A handle (0 … 7) or the move (8) dragged to the point, from the crop at the press.
RawCrop FQCropDragged(const RawCrop &atPress, int handle, double x, double y, double anchorX,
    double anchorY, const FQRect &frame);

// A rotation drag's angle: the pointer's angle about the centre minus the anchor angle, in
// (−180, 180].
double FQCropRotationAngle(double x, double y, double cx, double cy, double anchorDeg);

// The straighten line's correction in degrees: −a for lines within 45° of level, else the turn
// that brings the line upright.
double FQStraightenCorrection(double x1, double y1, double x2, double y2);

// k(a) = max((W cos a + H sin a) / W, (W sin a + H cos a) / H) for |a| in degrees: the scale
// that keeps a W × H frame filled when turned by a.
double FQStraightenFillScale(double width, double height, double degrees);

} // namespace fq
