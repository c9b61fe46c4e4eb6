// The palettes' shared look: the interface font at sizes given in view points and the dark
// appearance's label colours.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>

namespace fq {

// "Helvetica Neue", else Nimbus Sans (metric-compatible), else DejaVu Sans, sized in view points
// (one point is one device-independent pixel, whatever the screen's logical DPI).
QFont paletteFont(double size, QFont::Weight weight = QFont::Normal);

// An opaque grey (red, green and blue all `level`) at `alpha`, both 0 … 1.
QColor paletteGrey(double level, double alpha = 1.0);

// The dark appearance's label and secondary label colours.
QColor paletteLabelColor(double alpha = 0.85);
QColor paletteSecondaryLabelColor();

} // namespace fq
