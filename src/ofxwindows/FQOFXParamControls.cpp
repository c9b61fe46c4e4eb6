/*
 * Maps a parameter's real-valued range onto whole-number knob positions and back, and draws a
 * palette button as a check box. The slider's constructor fixes the knob's range; position() and
 * valueAt() convert in the two directions, and setParamValue() and paramValue() apply them to the
 * knob. Integer sliders use the value itself as position, others count kSteps steps from the
 * minimum.
 */
#include "ofxwindows/FQOFXParamControls.h"

#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace fq {

FQOFXParamSlider::FQOFXParamSlider(const OFXSliderRange &range, bool integer, QWidget *parent)
    : FQPaletteSlider(Qt::Horizontal, parent)
    , m_range(range)
    , m_integer(integer)
{
    if (integer) {
        // Ranges stay within ±1000000, so their whole numbers fit the slider's int.
        const int lo = int(std::ceil(range.minimum));
        // A range without a whole number, such as 0.2 to 0.8, gives ceil 1 and floor 0; the max
        // turns that into 1 to 1.
        setRange(lo, std::max(lo, int(std::floor(range.maximum))));
        if (range.tickMarks > 0) {
            setTickPosition(QSlider::TicksBelow);
            setTickInterval(1);
        }
    } else {
        setRange(0, kSteps);
    }
    setSingleStep(1);
    setPageStep(integer ? std::max(1, (maximum() - minimum()) / 10) : kSteps / 10);
    setTracking(true);
}

int FQOFXParamSlider::position(double value) const
{
    // NaN passes through clamp unchanged and has no defined conversion to int, so it goes to the
    // minimum.
    if (std::isnan(value))
        return minimum();
    const double span = m_range.maximum - m_range.minimum;
    // In a range of 0 to 2, the value 0.5 gives 0.5 / 2 * 10000 = 2500, and valueAt(2500) gives
    // 0.5 back. An empty range divides by 1 instead of 0.
    const double raw = m_integer ? std::round(value)
                                 : std::round((value - m_range.minimum) / (span > 0 ? span : 1) * kSteps);
    return int(std::clamp(raw, double(minimum()), double(maximum())));
}

double FQOFXParamSlider::valueAt(int position) const
{
    if (m_integer)
        return position;
    if (position >= kSteps)
        return m_range.maximum;
    return m_range.minimum + (m_range.maximum - m_range.minimum) * position / kSteps;
}

double FQOFXParamSlider::paramValue() const
{
    return valueAt(value());
}

void FQOFXParamSlider::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void FQOFXParamSlider::setParamValue(double value)
{
    // Without the blocker, showing a model value would emit valueChanged and come back as a user's
    // change.
    const QSignalBlocker quiet(this);
    setValue(position(value));
}

FQOFXCheckbox::FQOFXCheckbox(QWidget *parent)
    : FQPaletteButton(QString(), parent)
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FQOFXCheckbox::sizeHint() const
{
    return { style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + 2,
        style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this) + 2 };
}

void FQOFXCheckbox::paintEvent(QPaintEvent *)
{
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    const QSize indicator(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
        style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
    option.rect = QRect(QPoint(1, (height() - indicator.height()) / 2), indicator);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
}

} // namespace fq
