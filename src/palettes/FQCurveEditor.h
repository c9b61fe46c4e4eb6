// The tone-curve editor's state and its mouse rules, apart from any widget: 2 to 16 control
// points sorted by x, added, dragged, deleted and reset; the first and last points move but are
// never deleted. Positions are in the view's points, origin top-left, y downward.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>

#include <optional>
#include <vector>

namespace fq {

class FQCurveEditor
{
public:
    static constexpr int kMaximumPoints = 16;

    // What an event did: nothing, a live step, or a finished edit.
    enum class Change { none, live, final };

    FQCurveEditor();

    int count() const { return int(m_xs.size()); }
    const std::vector<float> &xs() const { return m_xs; }
    const std::vector<float> &ys() const { return m_ys; }
    // The point being dragged, -1 when none.
    int dragPoint() const { return m_dragPoint; }
    // The points as pairs x0, y0, x1, y1, …
    std::vector<float> pairs() const;

    // Takes the first 16 of at least 2 pairs, each coordinate clamped to 0 … 1; when the last x
    // is not 0.02 right of the first, the ends go to x 0 and 1. False (and nothing changes) for
    // no array or fewer than 2 points.
    bool setCurvePoints(const float *xy, int count);
    // The number of points; copies at most `capacity` pairs into `xy` when given.
    int getCurvePoints(float *xy, int capacity) const;

    // The curve at x through the develop engine's own evaluation, clamped to 0 … 1.
    float evaluate(float x) const;

    // The nearest point closer than 12 points, and the point horizontally nearest closer than 14.
    std::optional<int> hit(QPointF position, QSizeF size) const;
    std::optional<int> columnHit(QPointF position, QSizeF size) const;

    // `option`: the Alt key (a double click with it resets the curve).
    Change mouseDown(QPointF position, QSizeF size, int clickCount, bool option);
    Change mouseDragged(QPointF position, QSizeF size);
    Change mouseUp();
    Change rightMouseDown(QPointF position, QSizeF size);

private:
    void resetToIdentity();
    bool removeInteriorPoint(int index);
    Change dragTo(QPointF position, QSizeF size);

    std::vector<float> m_xs;
    std::vector<float> m_ys;
    int m_dragPoint = -1;
};

} // namespace fq
