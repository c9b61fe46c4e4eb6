// What the HSL-curves palette's numeric fields show and how their text becomes a point: input as
// degrees of hue or a fraction, output as a hue rotation in degrees or a factor 0 … 2.
#pragma once

#include "palettes/ZUNOHSLCurveMode.h"
#include "palettes/ZUNOHSLCurvesVM.h"

#include <QtCore/QString>

#include <optional>

namespace fq::hsl_curve_texts {

// Empty without a selected point; otherwise two decimals with a point.
QString inputText(const ZUNOHSLCurvesVM &model);
QString outputText(const ZUNOHSLCurvesVM &model);
// Every point of every curve within 0.0005 of y 0.5 (also when all are empty).
bool allCurvesNeutral(const ZUNOHSLCurvesVM &model);

// The whole text as a finite decimal number, a comma read as the decimal point; none for blanks
// around it, other characters, infinity or not-a-number.
std::optional<double> parseFieldNumber(QString text);

// The x a typed input gives: degrees folded into one turn for hue modes, the value itself else.
double inputX(ZUNOHSLCurveMode mode, double value);
// The y a typed output gives.
double outputY(ZUNOHSLCurveMode mode, double value);

// Moves the selected point to the typed input or output and ends the gesture; text that is no
// number, or no selected point, changes nothing.
void commitInput(ZUNOHSLCurvesVM &model, const QString &text);
void commitOutput(ZUNOHSLCurvesVM &model, const QString &text);

} // namespace fq::hsl_curve_texts
