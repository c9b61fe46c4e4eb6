// The editor view's own drawing with QPainter, in view points (y downward): the side panel with
// its header, rows and footer, the profile list, the header tools, the status line, the crop
// overlay and the straighten line, all from one draw snapshot. Text is measured on a 72-dpi
// device, so a font of n points is n view points tall.
#pragma once

#include "editor/FQRawEditState.h"
#include "editor/FQRawLayout.h"

#include <QtGui/QColor>
#include <QtGui/QFont>

class QPainter;
class QPaintDevice;

namespace fq {

// The interface font at a size in points: "Helvetica Neue", else Nimbus Sans (metric-compatible),
// else DejaVu Sans.
QFont FQInterfaceFont(float size);
// The device text is measured and painted against (72 dpi).
QPaintDevice *FQTextDevice();
// A painting surface of the view's size at a device pixel ratio, transparent, 72 dpi.
QImage FQMakeOverlayImage(int width, int height, double devicePixelRatio);

float FQTextWidth(const QString &text, const QFont &font);
void FQDrawText(QPainter &p, const QString &text, const QFont &font, const QColor &color,
    bool rightAlign, float x, float baseline);
// The text itself when it fits; else whole characters off its end until the rest and "..." fit;
// "..." alone when nothing is left.
QString FQEllipsize(const QString &text, const QFont &font, float maxWidth);
void FQDrawButton(QPainter &p, const FQRect &rect, const QString &label, const QFont &font,
    bool pressed, bool primary, bool enabled);

// The whole panel: background, header, tools, scope slot, the scrolled body, the footer, and the
// profile list when open.
void FQDrawPanel(QPainter &p, const FQRawEditState &state, const FQRawLayout &layout);
void FQDrawHeaderTools(QPainter &p, const FQRawEditState &state, const FQRawLayout &layout);
void FQDrawProfileDropdown(QPainter &p, const FQRawEditState &state, const FQRawLayout &layout);
// The preview's overlays: the status line, the crop overlay and the straighten line.
void FQDrawPreviewOverlays(QPainter &p, const FQRawEditState &state, const FQRawLayout &layout);
void FQDrawStatusLine(QPainter &p, const FQRawEditState &state, const FQRect &preview);
void FQDrawCropOverlay(
    QPainter &p, const FQRawLayout &layout, const FQRect &crop, bool rotating, bool hold);

} // namespace fq
