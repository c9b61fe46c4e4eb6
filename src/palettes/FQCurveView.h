// The tone-curve editor the raw editor windows lay over their editor view: a dark square field
// with a grid, the image's histogram, the curve through its control points and a square handle
// on each point. Every change is reported through onChanged, live while a drag goes on and final
// when an edit is finished.
#pragma once

#include "palettes/FQCurveEditor.h"

#include <QtWidgets/QWidget>

#include <array>
#include <functional>

namespace fq {

// Main thread only.
class FQCurveView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHistogramBins = 64;

    explicit FQCurveView(QWidget *parent = nullptr);

    // The points as pairs x0, y0, x1, y1, … (valid for the call only), their number, and whether
    // the edit is finished.
    std::function<void(const float *xy, int count, bool final)> onChanged;

    // See FQCurveEditor::setCurvePoints; reports nothing.
    void setCurvePoints(const float *xy, int count);
    int getCurvePoints(float *xy, int capacity) const;
    // Each a pointer to 64 bar heights 0 … 1, or null to drop that histogram. Only the before
    // histogram is drawn.
    void updateHistogramBefore(const float *before, const float *after);

    const FQCurveEditor &editor() const { return m_editor; }
    bool hasHistogramBefore() const { return m_haveBefore; }
    bool hasHistogramAfter() const { return m_haveAfter; }

    // Draws the field at the view's size in its own points.
    void drawCurve(QPainter &painter) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void leftDown(QMouseEvent *event, int clickCount);
    void report(FQCurveEditor::Change change);

    FQCurveEditor m_editor;
    std::array<float, kHistogramBins> m_histBefore {};
    std::array<float, kHistogramBins> m_histAfter {};
    bool m_haveBefore = false;
    bool m_haveAfter = false;
};

} // namespace fq
