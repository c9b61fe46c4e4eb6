// The editor's twelve develop sliders: the develop core's slider table in the order of the view's
// values, and the rules that turn a value into the panel's text and a pointer into a value.
#pragma once

#include "develop/core/DevelopInputs.h"
#include "editor/FQRawLayout.h"

#include <QtCore/QString>

#include <array>

namespace fq {

using FQRawSliderSpec = FQDevelopSlider;

// Label, range, neutral value and decimals of each slider, in value order.
const std::array<FQRawSliderSpec, kRawSliderCount> &FQRawSliderSpecs();

// The name of a change of the slider on the undo menu: its label.
QString FQSliderActionName(int index);

// The panel's value text: "0" or "0.00" near zero, else signed ("%+d" or "%+.2f").
QString FQSliderValueText(int index, float value);

// The accessibility value text: "%.*f" with the slider's decimals, no plus sign.
QString FQSliderAccessibleValue(int index, float value);

// The value for a pointer at x over the slider's track: clamped to the range, snapped to the
// neutral value within 1.5 % of the range, rounded to hundredths or to whole numbers.
float FQSliderValueAtX(int index, double x, const FQRect &track);

} // namespace fq
