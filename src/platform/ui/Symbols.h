// The program's symbol images: small drawings of our own, kept as a Qt resource under their symbol
// names ("folder.badge.plus", "chevron.right"), drawn in one colour chosen at draw time. The
// desktop's icon theme is never asked, so every machine shows the same symbols.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>

class QPainter;
class QRectF;

namespace fq {

class Symbols
{
public:
    Symbols() = delete;

    static bool has(const QString &name);
    // The symbol at `side` device-independent pixels, in `tint`; white details stay white. A
    // missing name gives a visible placeholder (a crossed box) and one log line per name.
    static QImage image(const QString &name, int side, const QColor &tint,
        qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString &name, const QColor &tint, int side = 16);
    // Draws the symbol centred in `rect` at the largest square that fits.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name,
        const QColor &tint);
};

} // namespace fq
