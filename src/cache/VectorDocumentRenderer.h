// Images of documents without photographic pixels: PDF and Illustrator pages through poppler,
// SVG through Qt SVG, and the drawn placeholder the grid shows when nothing renders (EPS is never
// rendered here).
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace fq {

// Page 1 (crop box, the page's own rotation applied) on white at the long edge; null on failure.
QImage renderPDFFirstPage(const QString &path, int longEdge);
// The document drawn at most longEdge on its long edge by the renderer for its kind (SVG here);
// null with a log line when it cannot be drawn.
QImage renderQuickLookThumbnail(const QString &path, int longEdge);
// Redrawn at the long edge (sides rounded, at least 1) into 8-bit sRGB RGBA.
QImage redrawImage(const QImage &image, int longEdge);
// One render at the largest size (clamped to 16 … 4096), smaller sizes drawn from it, never
// enlarged; empty when nothing renders.
QMap<int, QImage> decodeVectorDocumentLevels(const QString &path, QList<int> sizes);
// The square placeholder tile: side clamped to 32 … 1024, the upper-cased extension in bold.
QImage makeVectorPlaceholder(const QString &path, int pixelSize);
// The font size the placeholder uses for a label and side.
double vectorPlaceholderFontSize(const QString &label, int side);

// For a vector document: logs and asks the installed presenter to show the alert, answers true.
// Otherwise false without effect.
bool alertIfVectorDocument(const QString &path);

struct VectorDocumentAlert {
    // Shows a modal alert (title, informative text); installed by the application.
    static inline LaunchHook<void(const QString &title, const QString &text)> present;
};

} // namespace fq
