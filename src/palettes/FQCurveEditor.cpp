/*
 * Keeps the control points of a tone curve and turns mouse events into changes to them. Points sit
 * in two parallel arrays with values from 0 to 1 and y pointing up, while view positions point
 * down, so conversions flip y. A press grabs, inserts or removes a point, and m_dragPoint
 * remembers the grabbed one for the drags that follow until release. Results tell the caller
 * whether the curve is still moving (live), settled (final) or untouched by the event (none).
 */
#include "palettes/FQCurveEditor.h"

#include "develop/core/DevelopTables.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fq {

namespace {

constexpr double kMinimumViewSide = 8;
constexpr double kHitDistance = 12;
constexpr double kColumnDistance = 14;
constexpr float kInsertMargin = 0.01f;
constexpr float kMinimumSpacing = 0.002f;

float clampUnit(float value)
{
    // std::clamp would pass a NaN through, since its comparisons with NaN are false.
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

} // namespace

FQCurveEditor::FQCurveEditor()
{
    resetToIdentity();
}

void FQCurveEditor::resetToIdentity()
{
    m_xs = { 0, 0.5f, 1 };
    m_ys = { 0, 0.5f, 1 };
    // -1 means that no point is held.
    m_dragPoint = -1;
}

std::vector<float> FQCurveEditor::pairs() const
{
    std::vector<float> xy;
    xy.reserve(m_xs.size() * 2);
    for (std::size_t i = 0; i < m_xs.size(); ++i) {
        xy.push_back(m_xs[i]);
        xy.push_back(m_ys[i]);
    }
    return xy;
}

// A refused call leaves the curve as it was; points beyond the maximum are dropped. The caller
// must give x in ascending order, because inserting and dragging rely on it and nothing sorts
// here.
bool FQCurveEditor::setCurvePoints(const float *xy, int count)
{
    if (!xy || count < 2)
        return false;
    const int n = std::min(count, kMaximumPoints);
    m_xs.resize(std::size_t(n));
    m_ys.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        m_xs[std::size_t(i)] = clampUnit(xy[2 * i]);
        m_ys[std::size_t(i)] = clampUnit(xy[2 * i + 1]);
    }
    // Ends closer than 0.02 are spread over the full width: 0.50 and 0.51 become 0 and 1.
    if (m_xs.back() < m_xs.front() + 0.02f) {
        m_xs.front() = 0;
        m_xs.back() = 1;
    }
    // A drag may be under way while points are loaded, so its index is kept within the new list.
    m_dragPoint = std::min(m_dragPoint, n - 1);
    return true;
}

int FQCurveEditor::getCurvePoints(float *xy, int capacity) const
{
    const int n = count();
    if (xy && capacity > 0) {
        for (int i = 0; i < std::min(capacity, n); ++i) {
            xy[2 * i] = m_xs[std::size_t(i)];
            xy[2 * i + 1] = m_ys[std::size_t(i)];
        }
    }
    // The full count is returned even when fewer points were copied, so a call with a null buffer
    // asks for the size. The buffer needs two floats per point of capacity.
    return n;
}

float FQCurveEditor::evaluate(float x) const
{
    return std::clamp(FQEvaluateToneCurve(m_xs.data(), m_ys.data(), count(), x), 0.0f, 1.0f);
}

std::optional<int> FQCurveEditor::hit(QPointF position, QSizeF size) const
{
    std::optional<int> best;
    double bestDistance = 1e9;
    for (int i = 0; i < count(); ++i) {
        const double distance = std::hypot(m_xs[std::size_t(i)] * size.width() - position.x(),
            (1 - m_ys[std::size_t(i)]) * size.height() - position.y());
        // With equal distances the point further left wins.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best && bestDistance < kHitDistance ? best : std::nullopt;
}

// Ignores height, so a press well above or below a point grabs it instead of adding a close
// neighbour.
std::optional<int> FQCurveEditor::columnHit(QPointF position, QSizeF size) const
{
    std::optional<int> best;
    double bestDistance = 1e9;
    for (int i = 0; i < count(); ++i) {
        const double distance = std::abs(m_xs[std::size_t(i)] * size.width() - position.x());
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best && bestDistance < kColumnDistance ? best : std::nullopt;
}

FQCurveEditor::Change FQCurveEditor::mouseDown(QPointF position, QSizeF size, int clickCount, bool option)
{
    // Also keeps the divisions by the view's size away from zero.
    if (size.width() < kMinimumViewSide || size.height() < kMinimumViewSide)
        return Change::none;
    const std::optional<int> hitPoint = hit(position, size);
    if (clickCount == 2 && option) {
        resetToIdentity();
        return Change::final;
    }
    // End points cannot be removed, so a double click on one falls through and grabs it.
    if (clickCount == 2 && hitPoint && removeInteriorPoint(*hitPoint)) {
        m_dragPoint = -1;
        return Change::final;
    }
    if (hitPoint) {
        m_dragPoint = *hitPoint;
        // The point jumps to the pointer at once, without waiting for the first drag.
        return dragTo(position, size);
    }
    if (const std::optional<int> column = columnHit(position, size)) {
        m_dragPoint = *column;
        return dragTo(position, size);
    }
    if (count() >= kMaximumPoints)
        return Change::none;
    const float x = float(position.x() / size.width());
    // k becomes the index of the right-hand neighbour. The search starts at 1 and falls back to
    // the last point, so k - 1 is valid even for a press outside the curve's ends.
    int k = count() - 1;
    for (int i = 1; i < count(); ++i) {
        if (m_xs[std::size_t(i)] >= x) {
            k = i;
            break;
        }
    }
    const float low = m_xs[std::size_t(k - 1)] + kInsertMargin;
    const float high = m_xs[std::size_t(k)] - kInsertMargin;
    // Between 0.5 and 0.515 the limits would be 0.51 and 0.505: there is no room, and std::clamp
    // needs its limits in order.
    if (low > high)
        return Change::none;
    m_xs.insert(m_xs.begin() + k, std::clamp(x, low, high));
    m_ys.insert(m_ys.begin() + k, clampUnit(float(1 - position.y() / size.height())));
    // The new point is held right away; the final change comes with the release.
    m_dragPoint = k;
    return Change::live;
}

FQCurveEditor::Change FQCurveEditor::mouseDragged(QPointF position, QSizeF size)
{
    return m_dragPoint >= 0 ? dragTo(position, size) : Change::none;
}

FQCurveEditor::Change FQCurveEditor::mouseUp()
{
    // A removal or reset has already reported its final change and cleared the index, so the
    // release after it adds no second one.
    if (m_dragPoint < 0)
        return Change::none;
    m_dragPoint = -1;
    return Change::final;
}

FQCurveEditor::Change FQCurveEditor::rightMouseDown(QPointF position, QSizeF size)
{
    if (size.width() < kMinimumViewSide || size.height() < kMinimumViewSide || count() < 3)
        return Change::none;
    std::optional<int> nearest;
    // Starting from the limit makes a separate distance check needless; the loop leaves out both
    // ends.
    double bestDistance = kColumnDistance;
    for (int i = 1; i < count() - 1; ++i) {
        const double distance = std::abs(m_xs[std::size_t(i)] * size.width() - position.x());
        if (distance < bestDistance) {
            nearest = i;
            bestDistance = distance;
        }
    }
    if (!nearest)
        return Change::none;
    removeInteriorPoint(*nearest);
    m_dragPoint = -1;
    return Change::final;
}

bool FQCurveEditor::removeInteriorPoint(int index)
{
    if (index <= 0 || index >= count() - 1)
        return false;
    m_xs.erase(m_xs.begin() + index);
    m_ys.erase(m_ys.begin() + index);
    return true;
}

FQCurveEditor::Change FQCurveEditor::dragTo(QPointF position, QSizeF size)
{
    if (size.height() < kMinimumViewSide || m_dragPoint < 0 || m_dragPoint >= count())
        return Change::none;
    int i = m_dragPoint;
    m_xs[std::size_t(i)] = clampUnit(float(position.x() / size.width()));
    m_ys[std::size_t(i)] = clampUnit(float(1 - position.y() / size.height()));
    const auto swapWith = [this](int a, int b) {
        std::swap(m_xs[std::size_t(a)], m_xs[std::size_t(b)]);
        std::swap(m_ys[std::size_t(a)], m_ys[std::size_t(b)]);
    };
    // A point dragged past its neighbours changes places with them to keep x ascending. With x at
    // 0, 0.5 and 1, pulling the first to 0.7 gives 0.5, 0.7 and 1, and i moves from 0 to 1.
    while (i > 0 && m_xs[std::size_t(i - 1)] > m_xs[std::size_t(i)]) {
        swapWith(i - 1, i);
        --i;
    }
    while (i < count() - 1 && m_xs[std::size_t(i + 1)] < m_xs[std::size_t(i)]) {
        swapWith(i, i + 1);
        ++i;
    }
    float &x = m_xs[std::size_t(i)];
    // Neighbours are kept apart: 0.501 beside 0.5 moves to 0.502. The right-hand check runs last,
    // so it decides where both gaps do not fit.
    if (i > 0 && x - m_xs[std::size_t(i - 1)] < kMinimumSpacing)
        x = std::min(m_xs[std::size_t(i - 1)] + kMinimumSpacing, 1.0f);
    if (i < count() - 1 && m_xs[std::size_t(i + 1)] - x < kMinimumSpacing)
        x = std::max(m_xs[std::size_t(i + 1)] - kMinimumSpacing, 0.0f);
    // Stores the index after the swaps, so that the next drag moves the same point.
    m_dragPoint = i;
    return Change::live;
}

} // namespace fq
