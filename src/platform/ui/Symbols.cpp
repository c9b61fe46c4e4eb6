// The symbol images; see Symbols.h.
#include "platform/ui/Symbols.h"

#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <cmath>

namespace fq {

namespace {

// Draws named SVG resources in a chosen colour. icon() and paint() both rely on image(), which
// renders the drawing, or a crossed box when there is none, onto a transparent bitmap and then
// recolours it pixel by pixel.
QString resourcePath(const QString &name)
{
    return QStringLiteral(":/fq/symbols/") + name + QStringLiteral(".svg");
}

void warnMissingOnce(const QString &name)
{
    static QMutex mutex;
    static QSet<QString> warned;
    // The set is shared by all calls, so the lock covers both the test and the insertion.
    QMutexLocker lock(&mutex);
    if (warned.contains(name))
        return;
    warned.insert(name);
    qWarning("Symbols: no drawing for the symbol \"%s\"", qUtf8Printable(name));
}

void paintPlaceholder(QPainter &painter, const QRectF &rect, const QColor &tint)
{
    // A twelfth of the width, at least 1: 24 gives a pen of 2, and 6 gives 1. The box is inset by
    // that width to keep the stroke inside the rectangle.
    QPen pen(tint, std::max<qreal>(1.0, rect.width() / 12.0));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF box = rect.adjusted(pen.widthF(), pen.widthF(), -pen.widthF(), -pen.widthF());
    painter.drawRect(box);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
}

// The drawings are black on transparent with white details: dark becomes the tint, light stays
// white, and the coverage is kept.
void tintImage(QImage &image, const QColor &tint)
{
    const qreal tintAlpha = tint.alphaF();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Brightness has to be read from the unmultiplied colour; half-transparent white is
            // stored as mid grey and would otherwise pick up the tint.
            const QRgb pixel = qUnpremultiply(line[x]);
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            const qreal light = qGray(pixel) / 255.0;
            // A grey of 51 is 0.2 light, so a tint channel of 100 becomes 80 + 51 = 131.
            const auto mix = [light](int channel) {
                return int(std::lround(channel * (1.0 - light) + 255.0 * light));
            };
            // The tint's own alpha fades the dark parts alone: at half alpha, opaque black drops
            // to about 128 while opaque white keeps 255.
            const int outAlpha = int(std::lround(alpha * (tintAlpha * (1.0 - light) + light)));
            line[x] = qPremultiply(
                qRgba(mix(tint.red()), mix(tint.green()), mix(tint.blue()), outAlpha));
        }
    }
}

} // namespace

bool Symbols::has(const QString &name)
{
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QImage Symbols::image(const QString &name, int side, const QColor &tint, qreal devicePixelRatio)
{
    // At least one pixel, since a painter cannot draw on an empty image.
    const int pixels = std::max(1, int(std::lround(side * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before tintImage() edits the pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF rect(0, 0, pixels, pixels);
        if (!has(name)) {
            if (!name.isEmpty())
                warnMissingOnce(name);
            // Black, because tintImage() turns black into the full tint.
            paintPlaceholder(painter, rect, Qt::black);
        } else {
            QSvgRenderer renderer(resourcePath(name));
            renderer.render(&painter, rect);
        }
    }
    tintImage(image, tint);
    // Set after painting; earlier, the painter would scale the rectangle, already in pixels, a
    // second time.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon Symbols::icon(const QString &name, const QColor &tint, int side)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(image(name, side, tint, ratio)));
    return icon;
}

void Symbols::paint(QPainter &painter, const QRectF &rect, const QString &name,
    const QColor &tint)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage drawn = image(name, int(std::ceil(side)), tint, ratio);
    // Centres the square: a 40 by 20 rectangle gets a side of 20, starting 10 from its left edge.
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawImage(target, drawn);
}

} // namespace fq
