/*
 * Supplies the font and the colours that palettes draw with, as values built anew on each call.
 */
#include "palettes/PaletteStyle.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <algorithm>

namespace fq {

QFont paletteFont(double size, QFont::Weight weight)
{
    QFont font;
    font.setFamilies({ QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans"),
        QStringLiteral("DejaVu Sans") });
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Turns a size in logical pixels into points, so 12 at 96 dpi becomes 9 points. Without a
    // primary screen 96 dpi is assumed, and the floor of 0.5 keeps the point size positive, as
    // setPointSizeF requires.
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(std::max(size * 72.0 / dpi, 0.5));
    font.setWeight(weight);
    return font;
}

QColor paletteGrey(double level, double alpha)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor paletteLabelColor(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor paletteSecondaryLabelColor()
{
    return QColor::fromRgbF(1, 1, 1, 0.55f);
}

} // namespace fq
