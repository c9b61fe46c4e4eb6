#include "editor/RawEditOverlays.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fq {

namespace {

constexpr int minimumSlot = 16;
constexpr int minimumVisibleCurve = 4;

// The stand-in tone-curve view: the curve over its before histogram on a dark field.
class PlaceholderCurve final : public QWidget, public RawEditCurveOverlay
{
public:
    PlaceholderCurve() { setAttribute(Qt::WA_TransparentForMouseEvents); }
    QWidget *widget() override { return this; }
    void setCurvePoints(const float *xy, int count) override
    {
        if (!xy || count < 2)
            return;
        m_points.assign(xy, xy + 2 * std::min(count, 16));
        update();
    }
    void updateHistograms(const float *before, const float *) override
    {
        m_histogram.clear();
        if (before)
            m_histogram.assign(before, before + 64);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF field = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillRect(field, QColor(24, 24, 24));
        painter.setPen(QColor(255, 255, 255, 28));
        for (int i = 1; i < 4; ++i) {
            painter.drawLine(QPointF(field.left() + field.width() * i / 4, field.top()),
                QPointF(field.left() + field.width() * i / 4, field.bottom()));
            painter.drawLine(QPointF(field.left(), field.top() + field.height() * i / 4),
                QPointF(field.right(), field.top() + field.height() * i / 4));
        }
        const double bar = field.width() / 64.0;
        for (size_t i = 0; i < m_histogram.size(); ++i) {
            const double height = std::clamp(double(m_histogram[i]), 0.0, 1.0) * field.height();
            painter.fillRect(QRectF(field.left() + i * bar, field.bottom() - height, bar, height), QColor(255, 255, 255, 36));
        }
        QPainterPath curve;
        for (size_t i = 0; i + 1 < m_points.size(); i += 2) {
            const QPointF point(field.left() + m_points[i] * field.width(), field.bottom() - m_points[i + 1] * field.height());
            if (i == 0)
                curve.moveTo(point);
            else
                curve.lineTo(point);
        }
        painter.setPen(QPen(QColor(230, 230, 230), 1.5));
        painter.drawPath(curve);
    }

private:
    std::vector<float> m_points { 0, 0, 1, 1 };
    std::vector<float> m_histogram;
};

// The stand-in scope: its cells drawn to fill the view.
class PlaceholderScope final : public QWidget, public RawEditScopeOverlay
{
public:
    PlaceholderScope() { setAttribute(Qt::WA_TransparentForMouseEvents); }
    QWidget *widget() override { return this; }
    void updateHistogram(QByteArrayView rgba, int width, int height) override
    {
        if (rgba.isEmpty() || width <= 0 || height <= 0 || rgba.size() < qsizetype(width) * height * 4) {
            m_cells = QImage();
        } else {
            m_cells = QImage(reinterpret_cast<const uchar *>(rgba.data()), width, height, width * 4,
                QImage::Format_RGBA8888)
                          .copy();
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(16, 16, 16));
        if (!m_cells.isNull())
            painter.drawImage(rect(), m_cells);
    }

private:
    QImage m_cells;
};

} // namespace

RawScopeBackend scopeBackendFromSetting(const QString &value)
{
    if (value == QLatin1String("off"))
        return RawScopeBackend::Off;
    if (value == QLatin1String("wgpu"))
        return RawScopeBackend::GPU;
    return RawScopeBackend::Painter;
}

RawEditOverlayFactory RawEditOverlayFactory::placeholders()
{
    return { [] { return std::make_unique<PlaceholderCurve>(); },
        [](RawScopeBackend backend) -> std::unique_ptr<RawEditScopeOverlay> {
            if (backend != RawScopeBackend::Painter)
                return nullptr;
            return std::make_unique<PlaceholderScope>();
        } };
}

QRect alignedRect(const QRectF &rect)
{
    const int left = int(std::lround(rect.left()));
    const int top = int(std::lround(rect.top()));
    const int right = int(std::lround(rect.right()));
    const int bottom = int(std::lround(rect.bottom()));
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

RawEditCurvePlacement placeCurve(const QRectF &curveFrame, const QRectF &viewport)
{
    const QRect curve = alignedRect(curveFrame);
    const QRect view = alignedRect(viewport);
    if (curve.width() < minimumSlot || curve.height() < minimumSlot)
        return {};
    const QRect clip = curve.intersected(view);
    if (clip.height() < minimumVisibleCurve)
        return {};
    return { true, clip, QRect(curve.topLeft() - clip.topLeft(), curve.size()) };
}

RawEditScopePlacement placeScope(const QRectF &scopeFrame)
{
    const QRect frame = alignedRect(scopeFrame);
    return { frame.width() >= minimumSlot && frame.height() >= minimumSlot, frame };
}

} // namespace fq
