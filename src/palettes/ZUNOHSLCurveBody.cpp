/*
 * Turns presses and drags on the field into edits of the model and paints the curve from a cached
 * image. A press picks or adds a point and records a drag, moves beyond a dead zone shift that
 * point, and the release closes the model's gesture. Curve coordinates run from 0 to 1 with y
 * upwards, so locations are converted from widget coordinates, where y runs downwards. A change
 * signal from the model drops the cached image, and the next paint renders it again.
 */
#include "palettes/ZUNOHSLCurveBody.h"

#include "palettes/ZUNOHSLCurvesRenderer.h"
#include "palettes/ZUNOHSLCurvesVM.h"
#include "palettes/ZUNOPaletteDragSurface.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>

#include <algorithm>
#include <cmath>

namespace fq {

ZUNOHSLCurveBody::ZUNOHSLCurveBody(ZUNOHSLCurvesVM &model, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_surface(new ZUNOPaletteDragSurface(this))
{
    setFixedHeight(kHeight);
    setObjectName(QStringLiteral("zuno.hslcurves.body"));
    setAccessibleName(QStringLiteral("HSL curve"));
    m_surface->setHandlers({
        [this](QPointF p) { mouseDown(p); },
        [this](QPointF p) { mouseDrag(p); },
        [this](QPointF p) { mouseUp(p); },
        [this](QPointF p) { doubleClick(p); },
        [this](QPointF p) { rightClick(p); },
    });
    connect(&model, &ZUNOHSLCurvesVM::changed, this, &ZUNOHSLCurveBody::invalidate);
}

double ZUNOHSLCurveBody::fieldWidth() const
{
    // At least 1, because the mouse handlers divide by it.
    return std::max(double(width()), 1.0);
}

double ZUNOHSLCurveBody::fieldHeight() const
{
    return std::max(double(height()), 1.0);
}

std::optional<int> ZUNOHSLCurveBody::hitTest(QPointF location) const
{
    if (!m_model)
        return std::nullopt;
    const double w = fieldWidth(), h = fieldHeight();
    std::optional<int> best;
    double bestDistance = kHitDistance;
    const FQHSLCurve &curve = m_model->currentCurve();
    for (std::size_t i = 0; i < curve.size(); ++i) {
        // Distances are taken in widget units, not curve units, so the reach is a circle on screen
        // however wide the field is.
        const double distance = std::hypot(curve[i].x * w - location.x(), (1 - curve[i].y) * h - location.y());
        if (distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
        }
    }
    return best;
}

void ZUNOHSLCurveBody::mouseDown(QPointF location)
{
    if (!m_model)
        return;
    const double w = fieldWidth(), h = fieldHeight();
    int i = 0;
    if (const std::optional<int> hit = hitTest(location))
        i = *hit;
    else
        i = m_model->addPoint(std::clamp(location.x() / w, 0.0, 1.0), std::clamp(1 - location.y() / h, 0.0, 1.0));
    // Read back after the add, so the drag starts from the position the model holds for the point.
    const ZUNOHSLCurvePoint point = m_model->currentCurve()[std::size_t(i)];
    m_dragging = Dragging { i, point.x, point.y, location, false };
    m_model->setSelected(i);
}

void ZUNOHSLCurveBody::mouseDrag(QPointF location)
{
    if (!m_dragging || !m_model)
        return;
    const double w = fieldWidth(), h = fieldHeight();
    // Up to 28 units outside the field the clamps below keep the point on the edge; beyond that it
    // is deleted. At the height of 170, a y below -28 or above 198 does it.
    if (location.x() < -kDeleteDistance || location.x() > w + kDeleteDistance
        || location.y() < -kDeleteDistance || location.y() > h + kDeleteDistance) {
        const int i = m_dragging->i;
        // With the drag dropped, further moves do nothing; the release still closes the gesture.
        m_dragging.reset();
        m_model->deletePoint(i);
        return;
    }
    Dragging drag = *m_dragging;
    if (!drag.engaged) {
        if (std::hypot(location.x() - drag.from.x(), location.y() - drag.from.y()) <= kDeadZone)
            return;
        drag.engaged = true;
        // Re-anchoring here starts the movement at zero, so the point does not jump by the dead
        // zone. Pressed at x 100 and moved level to 109, it stays put; going on to 119 shifts it
        // by 10.
        drag.from = location;
    }
    m_dragging = drag;
    m_model->movePoint(drag.i, std::clamp((location.x() - drag.from.x()) / w + drag.sx, 0.0, 1.0),
        std::clamp((drag.from.y() - location.y()) / h + drag.sy, 0.0, 1.0));
}

void ZUNOHSLCurveBody::mouseUp(QPointF)
{
    m_dragging.reset();
    if (m_model)
        m_model->closeGesture();
}

void ZUNOHSLCurveBody::doubleClick(QPointF location)
{
    // A stored index could name another point once one is deleted.
    m_dragging.reset();
    if (!m_model)
        return;
    if (const std::optional<int> hit = hitTest(location))
        m_model->deletePoint(*hit);
    m_model->closeGesture();
}

void ZUNOHSLCurveBody::rightClick(QPointF location)
{
    if (!m_model)
        return;
    const std::optional<int> hit = hitTest(location);
    if (!hit)
        return;
    m_dragging.reset();
    m_model->setSelected(*hit);
    // Keeps the input position and sets the output to the neutral 0.5.
    m_model->movePoint(*hit, m_model->currentCurve()[std::size_t(*hit)].x, 0.5);
    m_model->closeGesture();
}

QImage ZUNOHSLCurveBody::renderedImage()
{
    if (m_imageValid || !m_model)
        return m_image;
    const ZUNOHSLCurvesVM &model = *m_model;
    const ZUNOHSLCurveModeInfo &info = hslCurveModeInfo(model.mode());
    const auto channel = std::size_t(info.histogramChannel);
    std::optional<std::vector<std::uint32_t>> after;
    if (model.hasLivePreview())
        after = model.histograms()[channel];
    const ZUNOHSLCurvesVM::Samples samples = model.curveSamples(model.mode());
    std::vector<double> xs, ys;
    for (const ZUNOHSLCurvePoint &point : model.currentCurve()) {
        xs.push_back(point.x);
        ys.push_back(point.y);
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 2.0;
    const QSizeF size(fieldWidth(), fieldHeight());
    std::optional<QImage> image = ZUNOHSLCurvesRenderer::curve(int(model.mode()),
        model.histogramsBefore()[channel], after, std::vector<double>(samples.begin(), samples.end()),
        xs, ys, model.selected().value_or(-1), size, scale);
    if (!image) {
        // An empty image of the field's size; the mouse handling goes on.
        image = QImage(size.toSize(), QImage::Format_RGBA8888);
        // A new QImage starts with uninitialised pixels.
        image->fill(Qt::transparent);
    }
    // The fallback is cached too, so a failed render is not tried again until the next change or
    // resize.
    m_image = *image;
    m_imageValid = true;
    return m_image;
}

void ZUNOHSLCurveBody::invalidate()
{
    m_imageValid = false;
    update();
}

void ZUNOHSLCurveBody::paintEvent(QPaintEvent *)
{
    const QImage image = renderedImage();
    QPainter painter(this);
    painter.drawImage(QRectF(0, 0, fieldWidth(), fieldHeight()), image);
}

void ZUNOHSLCurveBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The surface is in no layout, so it has to follow the size by hand.
    m_surface->setGeometry(rect());
    invalidate();
}

void ZUNOHSLCurveBody::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_surface->setSurfaceEnabled(isEnabled());
}

} // namespace fq
