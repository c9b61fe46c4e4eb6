// The rules by which a parameter's current values are initialised from its defaults, written from
// arrays of numbers and texts, matched against choice tokens and reset.
#pragma once

#include "ofx/FQOFXObjects.h"

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <string>
#include <string_view>

namespace fq {

// A double as a 32-bit integer: nearest, halves away from zero (2.5 → 3, −2.5 → −3); values past
// the integer range saturate and NaN gives 0, so no plug-in or stored value reaches undefined
// conversion.
int32_t FQOFXRound(double value);
// The same with truncation toward zero.
int32_t FQOFXTruncate(double value);

// Whether a parameter value element is a number (booleans included) rather than a text.
bool FQOFXIsNumber(const QVariant &value);
// An element as a double: a number's value, the number a text begins with (C locale), else 0.
double FQOFXNumberValue(const QVariant &value);
// An element's text: a text itself, a number's shortest text ("0.5", "2", booleans "1" and "0").
QString FQOFXTextValue(const QVariant &value);

// The choice token at the index: the enum value there, else the option label, else empty text.
std::string FQOFXChoiceToken(const FQOFXParam &param, int index);
// Position of the first enum value equal to the text, else of the first option label, else −1.
int FQOFXChoiceIndex(const FQOFXParam &param, std::string_view text);

// Grows the three current-value arrays to at least `count` elements (zeros, empty texts).
void FQOFXGrowParamValues(FQOFXParam &param, int count);
// Sets the current values from the parameter's "OfxParamPropDefault" values.
void FQOFXInitParamValues(FQOFXParam &param);
// Writes the elements over the first components; answers whether the current values changed.
// An empty array or a parameter without values changes nothing.
bool FQOFXApplyParams(FQOFXParam &param, const QVariantList &values);
// Back to the defaults; answers whether the current values changed.
bool FQOFXResetParamToDefault(FQOFXParam &param);

} // namespace fq
