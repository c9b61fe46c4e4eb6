// The tone-curve and scope views an editor window lays over its view's panel slots: what the
// window needs of them, where they go, which scope back-end the user's setting asks for, and the
// plain stand-ins the window uses until the grading palettes provide the real views.
#pragma once

#include "editor/RawEditWindowView.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <functional>
#include <memory>

class QWidget;

namespace fq {

// The tone-curve editor over the curve slot.
class RawEditCurveOverlay
{
public:
    virtual ~RawEditCurveOverlay() = default;
    virtual QWidget *widget() = 0;
    // x, y pairs; a null pointer or fewer than two points changes nothing.
    virtual void setCurvePoints(const float *xy, int count) = 0;
    // 64 bars each, or null to drop one.
    virtual void updateHistograms(const float *before, const float *after) = 0;
    // Edits made with the pointer: the points, their number, and whether the edit ended.
    std::function<void(const float *xy, int count, bool final)> onChanged;
};

// The scope over the scope slot.
class RawEditScopeOverlay
{
public:
    virtual ~RawEditScopeOverlay() = default;
    virtual QWidget *widget() = 0;
    // width × height RGBA cells, or an empty view (or a non-positive size) to clear it.
    virtual void updateHistogram(QByteArrayView rgba, int width, int height) = 0;
    virtual bool answersWBMarker() const { return false; }
    virtual void setWBMarker(float, float, bool) { }
};

// The scope back-ends of "RawScopeBackend".
enum class RawScopeBackend { Off = 0, Painter = 1, GPU = 2 };

// "off" is off, "wgpu" asks for the GPU back-end, anything else (also nothing) the painted one.
RawScopeBackend scopeBackendFromSetting(const QString &value);

// Makes the views; the painted scope stands in for a back-end that does not exist.
struct RawEditOverlayFactory {
    std::function<std::unique_ptr<RawEditCurveOverlay>()> makeCurve;
    // None for a back-end this program cannot draw.
    std::function<std::unique_ptr<RawEditScopeOverlay>(RawScopeBackend backend)> makeScope;

    // The stand-ins: a curve view that draws the curve and its histogram, a scope that draws its
    // cells; the GPU back-end has none.
    static RawEditOverlayFactory placeholders();
};

// Where the curve view goes: the slot aligned to whole points, clipped to the panel's viewport.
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
RawEditScopePlacement placeScope(const QRectF &scopeFrame);

// Rounds every edge to the nearest whole point.
QRect alignedRect(const QRectF &rect);

} // namespace fq
