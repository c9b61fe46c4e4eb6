/*
 * Translates between the texts of the two numeric fields and the model's selected point. Display
 * scales the point's coordinate and formats it; a commit parses the text, applies the opposite
 * scaling and moves the point, so the factors on both sides must change together.
 */
#include "palettes/HSLCurveTexts.h"

#include <QtCore/QLocale>

#include <cmath>

namespace fq::hsl_curve_texts {

namespace {

QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

void commit(ZUNOHSLCurvesVM &model, const QString &text, bool isInput)
{
    if (!model.selected())
        return;
    const std::optional<double> value = parseFieldNumber(text);
    if (!value)
        return;
    const std::optional<ZUNOHSLCurvePoint> point = model.selectedPoint();
    if (!point)
        return;
    // The other coordinate goes back in as stored, not as displayed, so typing in one field does
    // not round the other to two decimals.
    if (isInput)
        model.movePoint(*model.selected(), inputX(model.mode(), *value), point->y);
    else
        model.movePoint(*model.selected(), point->x, outputY(model.mode(), *value));
    model.closeGesture();
}

} // namespace

QString inputText(const ZUNOHSLCurvesVM &model)
{
    const std::optional<ZUNOHSLCurvePoint> point = model.selectedPoint();
    if (!point)
        return QString();
    return twoDecimals(hslCurveModeInfo(model.mode()).hasHueInput ? point->x * 360 : point->x);
}

QString outputText(const ZUNOHSLCurvesVM &model)
{
    const std::optional<ZUNOHSLCurvePoint> point = model.selectedPoint();
    if (!point)
        return QString();
    // A y of 0.75 shows as 45.00 degrees or as the factor 1.50; the neutral 0.5 shows as 0.00 or
    // 1.00.
    return twoDecimals(model.mode() == ZUNOHSLCurveMode::hueVsHue ? (point->y - 0.5) * 180 : point->y * 2);
}

bool allCurvesNeutral(const ZUNOHSLCurvesVM &model)
{
    for (const FQHSLCurve &curve : model.curves()) {
        for (const ZUNOHSLCurvePoint &point : curve) {
            // Written as a negated less-than so that a NaN y counts as not neutral.
            if (!(std::abs(point.y - 0.5) < 0.0005))
                return false;
        }
    }
    return true;
}

std::optional<double> parseFieldNumber(QString text)
{
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty() || text != text.trimmed())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double inputX(ZUNOHSLCurveMode mode, double value)
{
    if (!hslCurveModeInfo(mode).hasHueInput)
        return value;
    // fmod keeps the sign of its first argument, so a negative result needs one turn added: -90
    // gives -0.25, then 0.75. A typed 360 folds to 0.
    const double turn = std::fmod(value / 360, 1.0);
    return turn < 0 ? turn + 1 : turn;
}

double outputY(ZUNOHSLCurveMode mode, double value)
{
    return mode == ZUNOHSLCurveMode::hueVsHue ? value / 180 + 0.5 : value * 0.5;
}

void commitInput(ZUNOHSLCurvesVM &model, const QString &text)
{
    commit(model, text, /*isInput=*/true);
}

void commitOutput(ZUNOHSLCurvesVM &model, const QString &text)
{
    commit(model, text, /*isInput=*/false);
}

} // namespace fq::hsl_curve_texts
