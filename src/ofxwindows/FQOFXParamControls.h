// The two controls the parameter rows need beyond the palette toolkit's: a slider that carries a
// parameter's real-valued range on the toolkit's whole-number slider, and a check box drawn as one.
#pragma once

#include "ofx/OFXParamRows.h"
#include "palettes/FQPaletteControls.h"

namespace fq {

// A slider over one numeric component. Integer parameters step by one through their range (with
// a tick mark per value for small spans); other parameters move in kSteps even steps.
class FQOFXParamSlider : public FQPaletteSlider
{
    Q_OBJECT

public:
    static constexpr int kSteps = 10000;

    explicit FQOFXParamSlider(const OFXSliderRange &range, bool integer, QWidget *parent = nullptr);

    const OFXSliderRange &paramRange() const { return m_range; }
    bool isInteger() const { return m_integer; }
    // The value the knob stands for, and the knob put at a value (kept within the range; no
    // signal is sent).
    double paramValue() const;
    void setParamValue(double value);

    // Between values and knob positions.
    int position(double value) const;
    double valueAt(int position) const;

protected:
    // The wheel scrolls the palette, never the parameter under the pointer.
    void wheelEvent(QWheelEvent *event) override;

private:
    OFXSliderRange m_range;
    bool m_integer;
};

// The check box of a boolean parameter: a checkable palette button drawn as a check box.
class FQOFXCheckbox : public FQPaletteButton
{
    Q_OBJECT

public:
    explicit FQOFXCheckbox(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace fq
