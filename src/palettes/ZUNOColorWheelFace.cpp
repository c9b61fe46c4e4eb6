/*
 * Draws one wheel and turns drags, double-clicks and arrow keys on it into edits of the shared
 * model. The free functions hold the geometry and the mapping between model values and positions
 * on the disc and bars. Three child surfaces report pointer positions to the begin, drag, end and
 * reset methods; a begin stores the starting value in a grab, and a drag without a grab does
 * nothing. Each edit is set on the model first and pushed second, and the model's changed signal
 * leads to a repaint only when something this face shows has become different.
 */
#include "palettes/ZUNOColorWheelFace.h"

#include "palettes/PaletteStyle.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/ZUNOPaletteDragSurface.h"

#include <QtGui/QConicalGradient>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace fq {

namespace wheel_face {

double roundToThousandths(double value)
{
    return std::round(value * 1000) / 1000;
}

double roundToHundredths(double value)
{
    return std::round(value * 100) / 100;
}

// Dividing both parts by the length keeps the puck's direction: (3, 4) has length 5 and becomes
// (0.6, 0.8). Rounding comes last, so the stored length can still pass 1 by less than a
// thousandth.
std::pair<double, double> constrainedPuck(double x, double y)
{
    const double length = std::hypot(x, y);
    if (length > 1) {
        x /= length;
        y /= length;
    }
    return { roundToThousandths(x), roundToThousandths(y) };
}

double arcY(double value)
{
    // Values outside 0 … 1 stick to the ends of the bar. Larger values lie higher: 0.25 gives 0.75
    // × 124 + 8 = 101.
    return value < 1 ? (1 - std::max(value, 0.0)) * 124 + 8 : 8;
}

namespace {

// Limits of a zone's extent. An edge lies at twice the extent from its end of the bar, so both
// edges stay within 0.1 … 0.9.
constexpr double kMinimumZone = 0.05;
constexpr double kMaximumZone = 0.45;

double clampZone(double value)
{
    return std::clamp(value, kMinimumZone, kMaximumZone);
}

double darkEdge(const ZUNOColorWheelsVM::Ranges &range)
{
    return std::min(2 * clampZone(range[0]), 1.0);
}

double lightEdge(const ZUNOColorWheelsVM::Ranges &range)
{
    return std::max(1 - 2 * clampZone(range[2]), 0.0);
}

} // namespace

std::optional<std::pair<double, double>> tonalBand(int index, const ZUNOColorWheelsVM::Ranges &range)
{
    switch (index) {
    case 0:
        return std::pair { 0.0, darkEdge(range) };
    case 1:
        return std::pair { darkEdge(range), lightEdge(range) };
    case 2:
        return std::pair { lightEdge(range), 1.0 };
    default:
        return std::nullopt;
    }
}

double tonalPosition(int index, const ZUNOColorWheelsVM::Wheels &wheels,
    const ZUNOColorWheelsVM::Ranges &range)
{
    switch (index) {
    case 0:
        return darkEdge(range);
    case 1:
        return (darkEdge(range) + lightEdge(range)) / 2;
    case 2:
        return lightEdge(range);
    default:
        // Maps the master value from -2 … 2 onto 0 … 1, so a neutral 0 sits at 0.5, halfway up the
        // bar.
        return (wheels[3].luma + 2) * 0.25;
    }
}

std::pair<int, double> tonalRangeForArcValue(int index, double value)
{
    // p is the arc value brought to 0 … 1. For the outer wheels the extent undoes darkEdge and
    // lightEdge: a value of 1 gives p = 0.75, hence 0.375, stored as 0.38, on wheel 0 and 0.125,
    // stored as 0.13, on wheel 2.
    const double p = (value * 0.5 + 1) * 0.5;
    const double extent = index == 0 ? p * 0.5 : index == 1 ? p * 0.4 + 0.05 : (1 - p) * 0.5;
    return { index, clampZone(roundToHundredths(extent)) };
}

double puckHue(double x, double y)
{
    // So close to the centre the direction means little, and the hue would jump about with tiny
    // moves.
    if (std::hypot(x, y) <= 0.05)
        return 0;
    // Passing x before y measures the angle clockwise from straight up. Straight left is -90,
    // becomes 270 and gives hue 0.25; straight up gives 1, which the floor below wraps to 0.
    double angle = std::atan2(x, y) * 180 / M_PI;
    if (angle < 0)
        angle += 360;
    const double hue = 1 - angle / 360;
    return hue - std::floor(hue);
}

QPointF puckCentre(double x, double y)
{
    // The model's y grows upwards and the widget's downwards, hence the minus sign; dragPuck turns
    // y round in the same way.
    return { kCentre.x() + x * kPuckRadius, kCentre.y() - y * kPuckRadius };
}

} // namespace wheel_face

namespace {

using namespace wheel_face;

constexpr double kLeftArcX = 7;
constexpr double kRightArcX = 143;
// The three surfaces must not overlap, or one would take another's presses: they span x 0 … 24, 28
// … 132 and 136 … 160.
constexpr QRectF kPuckSurface { 80 - 52, 70 - 52, 104, 104 };
constexpr QRectF kLeftArcSurface { 0, 0, 24, 140 };
constexpr QRectF kRightArcSurface { 136, 0, 24, 140 };

struct WheelLook {
    QColor discBase;
    QColor discTint;
    QColor arcTop;
    QColor arcBottom;
};

const WheelLook &wheelLook(int index)
{
    // In wheel order: dark, mid, light, global. The index is clamped, so a stray one gets the
    // nearest look instead of reading past the array.
    static const std::array<WheelLook, 4> looks { {
        { paletteGrey(0.34), QColor::fromRgbF(0, 0, 0, 0.14f), paletteGrey(0.3), paletteGrey(0) },
        { paletteGrey(0.52), QColor::fromRgbF(0, 0, 0, 0.05f), paletteGrey(0.62), paletteGrey(0.22) },
        { paletteGrey(0.96), QColor::fromRgbF(1, 1, 1, 0.16f), paletteGrey(1), paletteGrey(0.5) },
        { paletteGrey(0.6), QColor(Qt::transparent), paletteGrey(1), paletteGrey(0) },
    } };
    return looks[std::size_t(std::clamp(index, 0, 3))];
}

// The hue ring: red straight up, the hue falling clockwise (so rising counter-clockwise).
const QConicalGradient &hueRing()
{
    // Qt runs a conical gradient counter-clockwise from its start angle, here straight up, which
    // agrees with puckHue: stop 3 of 12 is hue 0.25 at the left. The modulo gives the last stop
    // the hue of the first, so the ring closes without a seam.
    static const QConicalGradient ring = [] {
        QConicalGradient gradient(kCentre, 90);
        for (int k = 0; k <= 12; ++k)
            gradient.setColorAt(k / 12.0, QColor::fromHsvF(float((k % 12) / 12.0), 0.85f, 0.95f));
        return gradient;
    }();
    return ring;
}

const QColor kGradeAccent = QColor::fromRgbF(0.95f, 0.35f, 0.28f);

QPainterPath arcBar(double left, double top, double height)
{
    QPainterPath bar;
    bar.addRoundedRect(QRectF(left, top, 10, height), 3, 3);
    return bar;
}

// Leaves its brush and pen set on the painter, so later drawing must choose its own.
void drawMarker(QPainter &painter, const QRectF &square, const QColor &fill, const QColor &stroke)
{
    painter.setBrush(fill);
    painter.setPen(QPen(stroke, 1));
    painter.drawEllipse(square);
}

// Indexed by the constructor: 0 for the left arc of a tone wheel, 1 for that of wheel 3, 2 for
// every right arc. The text is UTF-8 because of its dashes.
const char *const kArcHelp[] = {
    "Tonal range this wheel works on — drag up/down widens/narrows; double-click resets",
    "Master (luma) for this wheel — drag up/down; double-click resets",
    "Saturation for this wheel — drag up/down; double-click resets",
};

ZUNOPaletteDragSurface *makeSurface(QWidget *face, const QRectF &rect, const char *help)
{
    auto *surface = new ZUNOPaletteDragSurface(face);
    surface->setGeometry(rect.toRect());
    if (help)
        surface->setToolTip(QString::fromUtf8(help));
    return surface;
}

} // namespace

ZUNOColorWheelFace::ZUNOColorWheelFace(ZUNOColorWheelsVM &model, int index, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_index(index)
    , m_puckSurface(makeSurface(this, kPuckSurface, nullptr))
    , m_leftSurface(makeSurface(this, kLeftArcSurface, kArcHelp[index == 3 ? 1 : 0]))
    , m_rightSurface(makeSurface(this, kRightArcSurface, kArcHelp[2]))
{
    setFixedSize(int(kWidth), int(kHeight));
    setFocusPolicy(Qt::ClickFocus);
    // The wheel is made active before the drag begins. The surfaces are children of the face, so
    // the captured pointer does not outlive what it points at.
    m_puckSurface->setHandlers({
        [this](QPointF p) { selectWheel(); beginPuckDrag(p); },
        [this](QPointF p) { dragPuck(p); },
        [this](QPointF) { endPuckDrag(); },
        [this](QPointF) { centrePuck(); },
        nullptr,
    });
    for (Arc arc : { Arc::left, Arc::right }) {
        arcSurface(arc)->setHandlers({
            [this, arc](QPointF p) { selectWheel(); beginArcDrag(arc, p); },
            [this, arc](QPointF p) { dragArc(arc, p); },
            [this](QPointF) { endArcDrag(); },
            [this, arc](QPointF) { resetArc(arc); },
            nullptr,
        });
    }
    connect(&model, &ZUNOColorWheelsVM::changed, this, &ZUNOColorWheelFace::modelChanged);
    modelChanged();
}

ZUNOPaletteDragSurface *ZUNOColorWheelFace::arcSurface(Arc arc) const
{
    return arc == Arc::left ? m_leftSurface : m_rightSurface;
}

void ZUNOColorWheelFace::modelChanged()
{
    if (!m_model)
        return;
    m_rightSurface->setSurfaceEnabled(m_model->chromaEnabled());
    // The image's cache key stands for its content, which spares a comparison of pixels. The whole
    // range is kept because the middle wheel's band depends on the extents of the outer two. At
    // the first call m_shown is empty and compares unequal, so the face is always painted once.
    const Shown shown { wheel(), m_model->range(), m_model->chromaEnabled(), m_model->wheelScope().cacheKey() };
    if (shown == m_shown)
        return;
    m_shown = shown;
    update();
}

ZUNOColorWheelsVM::Wheel ZUNOColorWheelFace::wheel() const
{
    // Without a model this yields a default wheel, so callers can read it unchecked. The index is
    // not checked here and must be a valid wheel.
    return m_model ? m_model->wheels()[std::size_t(m_index)] : ZUNOColorWheelsVM::Wheel {};
}

void ZUNOColorWheelFace::writeWheel(const ZUNOColorWheelsVM::Wheel &wheel)
{
    if (!m_model)
        return;
    // The order matters: pushLive sends a snapshot of the model, so the new wheel has to be in it
    // already.
    m_model->setWheel(m_index, wheel);
    m_model->pushLive();
}

void ZUNOColorWheelFace::writePuck(double x, double y)
{
    // Starts from the current wheel so that luma and saturation survive a move of the puck.
    ZUNOColorWheelsVM::Wheel next = wheel();
    std::tie(next.x, next.y) = constrainedPuck(x, y);
    writeWheel(next);
}

void ZUNOColorWheelFace::beginPuckDrag(QPointF point)
{
    const ZUNOColorWheelsVM::Wheel current = wheel();
    // Keeps both the puck's place and the pointer's, so a press away from the puck does not make
    // it jump. Holding the gesture keeps a pause in the drag from being committed as a step of its
    // own.
    m_puckGrab = PuckGrab { current.x, current.y, point };
    if (m_model)
        m_model->holdGesture();
}

void ZUNOColorWheelFace::dragPuck(QPointF point)
{
    if (!m_puckGrab)
        return;
    // Counts from the start of the drag and not from the last move, so neither rounding nor the
    // unit circle's limit adds up. From the centre, 22 points to the right give x = 22 / 44 = 0.5.
    writePuck(m_puckGrab->x + (point.x() - m_puckGrab->from.x()) / kPuckRadius,
        m_puckGrab->y + (m_puckGrab->from.y() - point.y()) / kPuckRadius);
}

void ZUNOColorWheelFace::endPuckDrag()
{
    m_puckGrab.reset();
    if (m_model)
        m_model->releaseGesture();
}

void ZUNOColorWheelFace::centrePuck()
{
    // Dropping the grab makes further moves of the same press do nothing, so they cannot pull the
    // puck off the centre again.
    m_puckGrab.reset();
    ZUNOColorWheelsVM::Wheel next = wheel();
    next.x = 0;
    next.y = 0;
    writeWheel(next);
}

void ZUNOColorWheelFace::keyNudge(int dx, int dy, bool shift)
{
    if (!isEnabled())
        return;
    // The step is in points on the disc. One point from the centre gives 1 / 44, stored as 0.023;
    // with Shift ten points give 0.227. No gesture is held here, so quick repeats join into one
    // through the model's commit delay.
    const double step = shift ? 10 : 1;
    nudgePuck(dx * step, dy * step);
}

void ZUNOColorWheelFace::nudgePuck(double dx, double dy)
{
    const ZUNOColorWheelsVM::Wheel current = wheel();
    writePuck(current.x + dx / kPuckRadius, current.y + dy / kPuckRadius);
}

void ZUNOColorWheelFace::beginArcDrag(Arc arc, QPointF point)
{
    if (!m_model)
        return;
    double start = wheel().sat;
    if (arc == Arc::left) {
        // Turns the marker's 0 … 1 into the -2 … 2 scale that dragArc works in: a marker at 0.5
        // starts at 0.
        start = m_index == 3 ? wheel().luma
                             : 4 * tonalPosition(m_index, m_model->wheels(), m_model->range()) - 2;
    }
    m_arcGrab = ArcGrab { start, point.y() };
    m_model->holdGesture();
}

void ZUNOColorWheelFace::dragArc(Arc arc, QPointF point)
{
    if (!m_arcGrab)
        return;
    // Travel over kArcSensitivity points covers 4 units, the full span of either scale: 24 points
    // upwards add 1.
    const double value = m_arcGrab->value + (m_arcGrab->y - point.y()) / kArcSensitivity * 4;
    ZUNOColorWheelsVM::Wheel next = wheel();
    if (arc == Arc::right) {
        next.sat = value >= 4 ? 4 : roundToHundredths(std::max(value, 0.0));
        writeWheel(next);
        return;
    }
    const double clamped = std::clamp(value, -2.0, 2.0);
    // The tone wheels store a zone extent, so their value leaves through setTonalRange; the last
    // wheel stores it as luma.
    if (m_index < kToneZoneCount) {
        setTonalRange(clamped);
        return;
    }
    next.luma = roundToHundredths(clamped);
    writeWheel(next);
}

void ZUNOColorWheelFace::endArcDrag()
{
    m_arcGrab.reset();
    if (m_model)
        m_model->releaseGesture();
}

void ZUNOColorWheelFace::resetArc(Arc arc)
{
    m_arcGrab.reset();
    if (!m_model)
        return;
    // Neutral saturation is 1, not 0, which would sit at the bottom of the arc.
    if (arc == Arc::right) {
        ZUNOColorWheelsVM::Wheel next = wheel();
        next.sat = 1;
        writeWheel(next);
        return;
    }
    if (m_index < kToneZoneCount) {
        m_model->setRangeAt(m_index, ZUNOColorWheelsVM::kInitialRanges[std::size_t(m_index)]);
        m_model->pushLive();
        return;
    }
    ZUNOColorWheelsVM::Wheel next = wheel();
    next.luma = 0;
    writeWheel(next);
}

void ZUNOColorWheelFace::setTonalRange(double value)
{
    if (!m_model || m_index >= kToneZoneCount)
        return;
    const auto [slot, extent] = tonalRangeForArcValue(m_index, value);
    m_model->setRangeAt(slot, extent);
    m_model->pushLive();
}

// In a window that is not an FQPalettePanel the cast gives null and only the active wheel changes.
void ZUNOColorWheelFace::selectWheel()
{
    if (m_model)
        m_model->setActiveWheel(m_index);
    // A pressed face takes the keyboard, so that its arrow keys reach it: a palette otherwise
    // leaves the keyboard with the editor.
    if (auto *panel = qobject_cast<FQPalettePanel *>(window()))
        panel->acceptKeyboardForEditing(this);
}

void ZUNOColorWheelFace::paintFace(QPainter &painter) const
{
    if (!m_model)
        return;
    const ZUNOColorWheelsVM::Wheel current = wheel();
    const WheelLook &look = wheelLook(m_index);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The disc.
    const QRectF disc(kCentre.x() - kDiscRadius, kCentre.y() - kDiscRadius, 2 * kDiscRadius, 2 * kDiscRadius);
    painter.setPen(Qt::NoPen);
    // Wheel 3 shows the scope image in place of the hue disc once there is one. The inner save and
    // restore confine the circular clip to it, so the ticks outside the disc still show.
    if (m_index == 3 && !m_model->wheelScope().isNull()) {
        painter.save();
        QPainterPath circle;
        circle.addEllipse(disc);
        painter.setClipPath(circle);
        painter.fillPath(circle, paletteGrey(0.075));
        painter.drawImage(disc, m_model->wheelScope());
        painter.restore();
    } else {
        painter.setBrush(hueRing());
        painter.drawEllipse(disc);
        QRadialGradient wash(kCentre, kDiscRadius);
        // The outer stop is the same grey with no alpha, so the wash fades out without drifting
        // towards another colour.
        QColor clearBase = look.discBase;
        clearBase.setAlphaF(0);
        wash.setColorAt(0, look.discBase);
        wash.setColorAt(1, clearBase);
        painter.setBrush(wash);
        painter.drawEllipse(disc);
        painter.setBrush(look.discTint);
        painter.drawEllipse(disc);
    }

    // The marks: rim, ticks and the hue letters.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(paletteGrey(0.75, 0.5), 1));
    painter.drawEllipse(disc);
    painter.setPen(QPen(paletteGrey(0.7, 0.45), 1));
    for (int i = 0; i < 12; ++i) {
        // Angles run clockwise from the right because y points down. The letters below use the
        // same measure: R at -90 is at the top, and B at 30 lies where puckHue gives 2/3.
        const double t = 30.0 * i * M_PI / 180;
        const QPointF direction(std::cos(t), std::sin(t));
        painter.drawLine(kCentre + (kDiscRadius + 1.5) * direction, kCentre + (kDiscRadius + 4.5) * direction);
    }
    static const std::array<std::pair<const char *, double>, 6> letters { {
        { "R", -90 }, { "Mg", -30 }, { "B", 30 }, { "C", 90 }, { "Gr", 150 }, { "Yl", 210 } } };
    painter.setFont(paletteFont(7, QFont::DemiBold));
    painter.setPen(paletteGrey(0.28));
    for (const auto &[text, degrees] : letters) {
        const double t = degrees * M_PI / 180;
        const QPointF at = kCentre + (kDiscRadius - 8) * QPointF(std::cos(t), std::sin(t));
        painter.drawText(QRectF(at.x() - 10, at.y() - 6, 20, 12), Qt::AlignCenter, QString::fromLatin1(text));
    }

    // The arcs.
    const QPainterPath leftBar = arcBar(kLeftArcX, 8, 124);
    QLinearGradient leftFill(QPointF(12, 8), QPointF(12, 132));
    leftFill.setColorAt(0, look.arcTop);
    leftFill.setColorAt(1, look.arcBottom);
    painter.fillPath(leftBar, leftFill);
    const QPen barEdge(QColor::fromRgbF(1, 1, 1, 0.18f), 1);
    painter.strokePath(leftBar, barEdge);

    const bool chroma = m_model->chromaEnabled();
    const QPainterPath rightBar = arcBar(kRightArcX, 8, 124);
    QLinearGradient rightFill(QPointF(148, 8), QPointF(148, 132));
    if (chroma) {
        const float hue = float(puckHue(current.x, current.y));
        rightFill.setColorAt(0, QColor::fromHsvF(hue, 0.85f, 0.62f));
        rightFill.setColorAt(1, QColor::fromHsvF(hue, 0.1f, 0.08f));
    } else {
        rightFill.setColorAt(0, paletteGrey(0.3));
        rightFill.setColorAt(1, paletteGrey(0.06));
    }
    painter.fillPath(rightBar, rightFill);
    painter.strokePath(rightBar, barEdge);

    if (const auto band = tonalBand(m_index, m_model->range())) {
        // The band's high end is the bar's top. A band of 0 … 0.5 runs from y 70 to 132, 62 points
        // high; crossed edges would give a negative height, which is cut to 0.
        const double top = arcY(band->second);
        painter.fillPath(arcBar(kLeftArcX, top, std::max(arcY(band->first) - top, 0.0)),
            QColor::fromRgbF(1, 0.7f, 0, 0.5f));
    }
    const double marker = tonalPosition(m_index, m_model->wheels(), m_model->range());
    drawMarker(painter, QRectF(kLeftArcX, arcY(marker) - 5, 10, 10), paletteGrey(0.08),
        QColor::fromRgbF(1, 1, 1, 0.5f));
    // Saturation runs 0 … 4, so a quarter of it is the place on the bar: the neutral 1 sits at y
    // 101. The 9-point marker is centred on the bar's middle, x 148.
    drawMarker(painter, QRectF(143.5, arcY(current.sat * 0.25) - 4.5, 9, 9),
        chroma ? kGradeAccent : paletteGrey(0.4), QColor::fromRgbF(0, 0, 0, 0.55f));

    // The puck, with a soft dark edge under its ring in place of a shadow.
    const QPointF puck = puckCentre(current.x, current.y);
    const QRectF puckCircle(puck.x() - 5.5, puck.y() - 5.5, 11, 11);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.12f));
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.3f), 2.6));
    painter.drawEllipse(puckCircle);
    painter.setBrush(Qt::NoBrush);
    QPen ring(QColor::fromRgbF(1, 1, 1, 0.9f), 1.4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    ring.setMiterLimit(10);
    painter.setPen(ring);
    painter.drawEllipse(puckCircle);
    painter.restore();
}

void ZUNOColorWheelFace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFace(painter);
}

void ZUNOColorWheelFace::keyPressEvent(QKeyEvent *event)
{
    const bool shift = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Left:
        keyNudge(-1, 0, shift);
        break;
    case Qt::Key_Right:
        keyNudge(1, 0, shift);
        break;
    case Qt::Key_Up:
        keyNudge(0, 1, shift);
        break;
    case Qt::Key_Down:
        keyNudge(0, -1, shift);
        break;
    default:
        // Other keys go to the base class, which leaves them unaccepted so that a parent can
        // handle them; hence the return before accept.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ZUNOColorWheelFace::mousePressEvent(QMouseEvent *event)
{
    selectWheel();
    QWidget::mousePressEvent(event);
}

} // namespace fq
