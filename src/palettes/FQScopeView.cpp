/*
 * Draws a vectorscope with QPainter and chooses, from a settings value, which scope a window gets.
 * updateHistogram checks and copies the picture's bytes and setWBMarker keeps the marker; both
 * then merely request a repaint. The bytes become an image at the next draw, so several updates
 * between two paints cost one conversion. Positions are fractions of the radius around the centre
 * with v upward, so v is negated on its way to the painter.
 */
#include "palettes/FQScopeView.h"

#include "platform/defaults/Defaults.h"
#include "utils/BufferedLogger.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace fq {

namespace {

constexpr double kMinimumScopeSide = 8;

QColor gold(int alpha)
{
    return QColor(200, 160, 60, alpha);
}

// u and v place the target's box; r, g and b colour only its letter, as the boxes are gold.
struct Target {
    char letter;
    double u, v;
    float r, g, b;
};

// The targets form opposite pairs, R with C, M with G and B with Y: the coordinates of one are
// those of the other negated.
const std::array<Target, 6> kTargets { {
    { 'R', -0.144259, 0.629555, 1.0f, 0.25f, 0.25f },
    { 'M', 0.485296, 0.571828, 1.0f, 0.3f, 1.0f },
    { 'B', 0.629555, -0.057727, 0.35f, 0.45f, 1.0f },
    { 'C', 0.144259, -0.629555, 0.3f, 1.0f, 1.0f },
    { 'G', -0.485296, -0.571828, 0.35f, 1.0f, 0.4f },
    { 'Y', -0.629555, 0.057727, 1.0f, 1.0f, 0.3f },
} };

// The letters as strokes, in units of the letter height from its top-left corner, y downward.
QPainterPath glyph(char letter)
{
    QPainterPath p;
    switch (letter) {
    case 'R':
        p.moveTo(0, 1), p.lineTo(0, 0), p.lineTo(0.32, 0);
        p.cubicTo(0.62, 0, 0.62, 0.5, 0.32, 0.5), p.lineTo(0, 0.5);
        p.moveTo(0.30, 0.5), p.lineTo(0.60, 1);
        break;
    case 'M':
        p.moveTo(0, 1), p.lineTo(0, 0), p.lineTo(0.31, 0.58), p.lineTo(0.62, 0), p.lineTo(0.62, 1);
        break;
    case 'B':
        p.moveTo(0, 0), p.lineTo(0, 1);
        p.moveTo(0, 0), p.lineTo(0.30, 0), p.cubicTo(0.58, 0, 0.58, 0.5, 0.30, 0.5), p.lineTo(0, 0.5);
        p.moveTo(0, 0.5), p.lineTo(0.34, 0.5), p.cubicTo(0.62, 0.5, 0.62, 1, 0.34, 1), p.lineTo(0, 1);
        break;
    case 'C':
        p.moveTo(0.60, 0.16), p.cubicTo(0.44, -0.06, 0, 0.02, 0, 0.5);
        p.cubicTo(0, 0.98, 0.44, 1.06, 0.60, 0.84);
        break;
    case 'G':
        p.moveTo(0.60, 0.16), p.cubicTo(0.44, -0.06, 0, 0.02, 0, 0.5);
        p.cubicTo(0, 0.98, 0.44, 1.06, 0.60, 0.82), p.lineTo(0.60, 0.55), p.lineTo(0.36, 0.55);
        break;
    case 'Y':
        p.moveTo(0, 0), p.lineTo(0.31, 0.5), p.lineTo(0.62, 0);
        p.moveTo(0.31, 0.5), p.lineTo(0.31, 1);
        break;
    // Any other letter yields an empty path, which draws nothing.
    default:
        break;
    }
    return p;
}

void strokeLine(QPainter &painter, QPointF from, QPointF to, const QPen &pen)
{
    painter.setPen(pen);
    painter.drawLine(from, to);
}

// `arm` is half the length of each stroke.
void drawCross(QPainter &painter, QPointF centre, double arm, const QPen &pen)
{
    strokeLine(painter, centre - QPointF(arm, 0), centre + QPointF(arm, 0), pen);
    strokeLine(painter, centre - QPointF(0, arm), centre + QPointF(0, arm), pen);
}

} // namespace

// The match is exact, including case: "Off" is an unknown name and gives the drawn scope.
ScopeBackend scopeBackendFromName(const QString &name)
{
    if (name == QLatin1String("off"))
        return ScopeBackend::off;
    if (name == QLatin1String("wgpu"))
        return ScopeBackend::wgpu;
    return ScopeBackend::drawn;
}

FQScopeView::FQScopeView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt need not erase the background first, as drawScope fills the whole view with an opaque
    // colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FQScopeView::updateHistogram(QByteArrayView rgba, int width, int height)
{
    // An empty view or a non-positive size is a request to remove the picture and is not logged. A
    // picture that is too large or too short is logged, and it too clears the old one.
    const bool given = !rgba.isEmpty() && width > 0 && height > 0;
    const bool withinLimits = given && width <= kMaximumPictureSide && height <= kMaximumPictureSide;
    // In 64 bits, and only once the sides are known to be sane: 2^16 × 2^16 × 4 overflows 32.
    const qint64 bytes = withinLimits ? qint64(width) * qint64(height) * 4 : 0;
    // Surplus bytes are accepted and ignored. A 256 × 256 picture needs 262144.
    const bool acceptable = withinLimits && rgba.size() >= bytes;
    if (given && !acceptable) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ scope: picture of %1 × %2 refused (%3 bytes given)")
                .arg(width)
                .arg(height)
                .arg(rgba.size()));
    }
    if (acceptable) {
        // A deep copy: the view does not own its bytes, and they are read again at draw time, when
        // the caller's buffer may be gone.
        m_hist = QByteArray(rgba.data(), bytes);
        m_histW = width;
        m_histH = height;
        m_haveHist = true;
    } else {
        m_haveHist = false;
        m_hist.clear();
    }
    scheduleDraw();
}

void FQScopeView::setWBMarker(float u, float v, bool valid)
{
    if (u == m_wbU && v == m_wbV && valid == m_wbValid)
        return;
    m_wbU = u;
    m_wbV = v;
    m_wbValid = valid;
    scheduleDraw();
}

void FQScopeView::scheduleDraw()
{
    // Counts requests, not paints; Qt may merge several update() calls into one paint.
    ++m_drawRequests;
    update();
}

void FQScopeView::syncHistogramImage()
{
    if (!m_haveHist) {
        m_histImage = QImage();
        return;
    }
    // A picture of another size gets a new image: updating in place would read past the buffer.
    if (m_histImage.isNull() || m_histImage.width() != m_histW || m_histImage.height() != m_histH)
        m_histImage = QImage(m_histW, m_histH, QImage::Format_RGBA8888);
    // If the image could not be allocated, it stays null and the scope is drawn without a picture.
    if (m_histImage.isNull())
        return;
    const qsizetype rowBytes = qsizetype(m_histW) * 4;
    // Copied row by row: the source rows are packed, while scanLine finds each target row by the
    // image's own stride. In a picture 256 wide, row 2 starts at byte 2048. A copy someone took of
    // pictureImage() keeps its old content, because scanLine detaches shared data.
    for (int y = 0; y < m_histH; ++y)
        std::memcpy(m_histImage.scanLine(y), m_hist.constData() + qsizetype(y) * rowBytes, size_t(rowBytes));
}

double FQScopeView::scopeRadius(double width, double height)
{
    // A 200 × 120 view gives 60 - 5 = 55. Below 18 on the shorter side the lower limit of 4 takes
    // over, so the radius can't shrink to zero or turn negative.
    return std::max(std::min(width, height) / 2 - 5, 4.0);
}

void FQScopeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawScope(painter);
}

void FQScopeView::drawScope(QPainter &painter)
{
    const double w = width(), h = height();
    if (w < kMinimumScopeSide || h < kMinimumScopeSide)
        return;
    syncHistogramImage();
    // The painter may belong to a caller, as drawScope is public, so its state is put back at the
    // end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(QRectF(0, 0, w, h), QColor(10, 10, 11));

    const QPointF c(w / 2, h / 2);
    const double r = scopeRadius(w, h);
    // The unit for line widths: it grows with the scope but stays at 1.4 until the radius passes
    // about 155.
    const double base = std::max(0.009 * r, 1.4);
    const QRectF square(c.x() - r, c.y() - r, 2 * r, 2 * r);

    if (!m_histImage.isNull()) {
        // A save of its own keeps the circular clip and the additive mode away from the graticule.
        // Adding means that black pixels leave the background as it is.
        painter.save();
        QPainterPath circle;
        circle.addEllipse(square);
        painter.setClipPath(circle);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.drawImage(square, m_histImage);
        painter.restore();
    }

    // Without this, a brush set by the caller would fill the circle over the picture.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(gold(217), 1.4 * base));
    painter.drawEllipse(square);

    // The short ticks go first and the long ones second, so the long ones lie on top. Of the 180
    // steps of 2°, every fifth is long: i = 45, at 90°, is one.
    for (bool major : { false, true }) {
        const QPen pen(gold(major ? 179 : 115), major ? base : 0.75 * base);
        const double inner = r - (major ? 0.065 : 0.03) * r;
        for (int i = 0; i < 180; ++i) {
            if ((i % 5 == 0) != major)
                continue;
            const double a = i * 2 * M_PI / 180;
            const QPointF direction(std::cos(a), -std::sin(a));
            strokeLine(painter, c + inner * direction, c + r * direction, pen);
        }
    }

    const QPen axis(gold(102), 0.75 * base);
    strokeLine(painter, c - QPointF(r, 0), c + QPointF(r, 0), axis);
    strokeLine(painter, c - QPointF(0, r), c + QPointF(0, r), axis);

    // The position is neither clamped nor clipped, so a marker beyond the radius shows outside the
    // circle. Drawn before the centre cross, it stays beneath it where they meet.
    if (m_wbValid) {
        drawCross(painter, c + QPointF(m_wbU * r, -m_wbV * r), 1.1 * 0.06 * r,
            QPen(QColor::fromRgbF(1, 0.55f, 0.05f, 0.95f), 1.8 * base));
    }
    drawCross(painter, c, 1.5 * 0.06 * r, QPen(QColor::fromRgbF(0, 0, 0, 0.75f), 0.9 * base));

    // A unit vector already in painter coordinates, so its negative y points up and it isn't
    // negated again.
    const QPointF skin(-0.5717766, -0.8204093);
    const QPen skinPen(gold(140), 1.1 * base);
    // Ten dashes of 0.05 r with gaps of 0.04 r: the first runs from 0.10 to 0.15, the last from
    // 0.91 to 0.96.
    for (double f = 0.1; f < 0.98; f += 0.09)
        strokeLine(painter, c + f * r * skin, c + std::min(f + 0.05, 0.98) * r * skin, skinPen);

    QPen boxPen(gold(242), 1.3 * base, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    for (const Target &target : kTargets) {
        const QPointF t(c.x() + target.u * r, c.y() - target.v * r);
        const double b = 0.085 * r, mark = 0.55 * b;
        painter.setPen(boxPen);
        // The signs select the four corners, and each bracket runs from its corner back along both
        // sides. With r = 100 the box is 17 wide and each mark 4.675 long, which leaves 7.65 open
        // in the middle of a side.
        for (double sx : { -1.0, 1.0 }) {
            for (double sy : { -1.0, 1.0 }) {
                const QPointF corner = t + QPointF(sx * b, sy * b);
                QPainterPath bracket;
                bracket.moveTo(corner - QPointF(sx * mark, 0));
                bracket.lineTo(corner);
                bracket.lineTo(corner - QPointF(0, sy * mark));
                painter.drawPath(bracket);
            }
        }
        const double letter = std::max(0.058 * r, 5.0);
        // The letter stands to the right of the box, its middle level with the box's bottom edge.
        const QPointF origin(t.x() + b + 0.35 * letter, t.y() + b - 0.5 * letter);
        // The path is scaled, not the painter, so the pen keeps its width in view points.
        QTransform place;
        place.translate(origin.x(), origin.y());
        place.scale(letter, letter);
        painter.setPen(QPen(QColor::fromRgbF(target.r, target.g, target.b, 0.85f), std::max(0.12 * letter, 0.9),
            Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(place.map(glyph(target.letter)));
    }
    painter.restore();
}

FQScopeView *makeScopeView(ScopeBackend backend, QWidget *parent)
{
    return backend == ScopeBackend::drawn ? new FQScopeView(parent) : nullptr;
}

// Null comes back only for "off", so callers have to test for it. With "wgpu" the first attempt
// yields nothing and the last line supplies the drawn scope.
FQScopeRendererView *makeScopeViewForSetting(const QString &value, QWidget *parent)
{
    const ScopeBackend backend = scopeBackendFromName(value);
    if (backend == ScopeBackend::off)
        return nullptr;
    if (FQScopeView *view = makeScopeView(backend, parent))
        return view;
    return makeScopeView(ScopeBackend::drawn, parent);
}

QString scopeBackendSetting()
{
    // An empty text counts as unset. Other values pass unchecked, since scopeBackendFromName copes
    // with unknown names.
    const QString value = Defaults::shared().string(kRawScopeBackendKey);
    return value.isEmpty() ? QStringLiteral("nanovg") : value;
}

} // namespace fq
