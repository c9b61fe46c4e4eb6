/*
 * Joins the curve editor's rules to a Qt widget. Mouse handlers hand the event's position and the
 * view's size to the editor, which decides what happened, and its answer goes through report,
 * which repaints and calls onChanged. setCurvePoints and updateHistogramBefore change what is
 * shown without calling onChanged. Painting reads the points and the curve from the editor each
 * time, so a change needs no more than an update().
 */
#include "palettes/FQCurveView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace fq {

namespace {

constexpr double kMinimumDrawnSide = 4;
constexpr int kCurveSamples = 160;
const QColor kBackground(22, 22, 22);
const QColor kGrid(58, 58, 58);
const QColor kHistogram(140, 140, 140, 110);
const QColor kInk(240, 240, 240);
const QColor kDragged(255, 200, 0);

} // namespace

FQCurveView::FQCurveView(QWidget *parent)
    : QWidget(parent)
{
    // Qt no longer clears the area before a paint, so the background fill in drawCurve must come
    // before the translucent histogram and the antialiased lines.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FQCurveView::setCurvePoints(const float *xy, int count)
{
    m_editor.setCurvePoints(xy, count);
    update();
}

int FQCurveView::getCurvePoints(float *xy, int capacity) const
{
    return m_editor.getCurvePoints(xy, capacity);
}

void FQCurveView::updateHistogramBefore(const float *before, const float *after)
{
    m_haveBefore = before != nullptr;
    // Exactly 64 floats are read from a non-null pointer. Null clears just the flag; the old bars
    // stay in the array undrawn.
    if (before)
        std::copy(before, before + kHistogramBins, m_histBefore.begin());
    m_haveAfter = after != nullptr;
    if (after)
        std::copy(after, after + kHistogramBins, m_histAfter.begin());
    update();
}

void FQCurveView::report(FQCurveEditor::Change change)
{
    if (change == FQCurveEditor::Change::none)
        return;
    // Repaints before looking for a listener, so a view without onChanged still follows the mouse.
    update();
    if (!onChanged)
        return;
    const std::vector<float> xy = m_editor.pairs();
    onChanged(xy.data(), m_editor.count(), change == FQCurveEditor::Change::final);
}

void FQCurveView::leftDown(QMouseEvent *event, int clickCount)
{
    const bool option = event->modifiers().testFlag(Qt::AltModifier);
    report(m_editor.mouseDown(event->position(), QSizeF(size()), clickCount, option));
}

void FQCurveView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        leftDown(event, 1);
        return;
    }
    if (event->button() == Qt::RightButton)
        report(m_editor.rightMouseDown(event->position(), QSizeF(size())));
}

void FQCurveView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a quick pair here instead of to mousePressEvent. Other
    // buttons are handed back as ordinary presses, so a fast second right click still counts.
    if (event->button() == Qt::LeftButton)
        leftDown(event, 2);
    else
        mousePressEvent(event);
}

void FQCurveView::mouseMoveEvent(QMouseEvent *event)
{
    // A move event's button() is always NoButton, so the held buttons are tested instead.
    if (event->buttons() & Qt::LeftButton)
        report(m_editor.mouseDragged(event->position(), QSizeF(size())));
}

void FQCurveView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        report(m_editor.mouseUp());
}

void FQCurveView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawCurve(painter);
}

void FQCurveView::drawCurve(QPainter &painter) const
{
    const double w = width(), h = height();
    if (w < kMinimumDrawnSide || h < kMinimumDrawnSide)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, w, h), kBackground);

    QPainterPath grid;
    for (int i = 1; i <= 7; ++i) {
        grid.moveTo(w * i / 8, 0);
        grid.lineTo(w * i / 8, h);
        grid.moveTo(0, h * i / 8);
        grid.lineTo(w, h * i / 8);
    }
    painter.strokePath(grid, QPen(kGrid, 1));

    if (m_haveBefore) {
        QPainterPath area;
        area.moveTo(0, h);
        // Bars sit at the middle of their bins: at a width of 128 the first is at x 1 and the last
        // at 127. Heights are flipped because y grows downward.
        for (int i = 0; i < kHistogramBins; ++i)
            area.lineTo((i + 0.5) * w / kHistogramBins, (1 - m_histBefore[std::size_t(i)]) * h);
        area.lineTo(w, h);
        area.closeSubpath();
        painter.fillPath(area, kHistogram);
    }

    QPainterPath curve;
    // The bound is inclusive, giving 161 samples, so the curve reaches both edges.
    for (int i = 0; i <= kCurveSamples; ++i) {
        const float x = float(i) / kCurveSamples;
        const QPointF point(x * w, (1 - m_editor.evaluate(x)) * h);
        if (i == 0)
            curve.moveTo(point);
        else
            curve.lineTo(point);
    }
    painter.strokePath(curve, QPen(kInk, 2));

    const int dragged = m_editor.dragPoint();
    const auto &xs = m_editor.xs();
    const auto &ys = m_editor.ys();
    if (dragged >= 0 && dragged < m_editor.count()) {
        QColor crosshair = kDragged;
        crosshair.setAlpha(110);
        const double x = xs[std::size_t(dragged)] * w, y = (1 - ys[std::size_t(dragged)]) * h;
        QPainterPath lines;
        lines.moveTo(x, 0);
        lines.lineTo(x, h);
        lines.moveTo(0, y);
        lines.lineTo(w, y);
        painter.strokePath(lines, QPen(crosshair, 1));
    }
    for (int i = 0; i < m_editor.count(); ++i) {
        // Keeps the 10-point handle and its outline inside the view: at width 200, a point at x 0
        // gives left 1 and one at x 1 gives 189. Below a width of 12 the upper limit drops under 1
        // and wins, a case std::clamp does not allow.
        const double left = std::min(std::max(xs[std::size_t(i)] * w - 5, 1.0), w - 11);
        const double top = std::min(std::max((1 - ys[std::size_t(i)]) * h - 5, 1.0), h - 11);
        const QRectF handle(left, top, 10, 10);
        painter.fillRect(handle, i == dragged ? kDragged : kBackground);
        painter.setPen(QPen(kInk, 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(handle);
    }
    painter.restore();
}

} // namespace fq
