// The spinner; see BusySpinner.h.
#include "platform/ui/BusySpinner.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>

namespace fq {

// Draws a three-quarter arc that turns only while the widget is shown: showing starts the timer,
// each tick advances the angle and requests a repaint, and hiding stops it.
BusySpinner::BusySpinner(QWidget *parent, int side)
    : QWidget(parent)
    , m_side(side)
{
    setFixedSize(side, side);
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.55f);
    QPen pen(colour, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arc = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Angles are in sixteenths of a degree, counter-clockwise when positive; the minus makes the
    // arc turn clockwise.
    painter.drawArc(arc, -m_angle * 16, 270 * 16);
}

void BusySpinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    // Twelve steps of 30 degrees, 80 ms apart, make a turn in about a second.
    m_angle = (m_angle + 30) % 360;
    update();
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(80, this);
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace fq
