// The grid's drag picture; see GridDragImage.h.
#include "grid/GridDragImage.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace fq {

// The side returned here drives every other measure in gridDragImage: margin, corner radius, fan
// offsets and badge. A cell of 40 gives 64, 120 stays 120 and 400 gives 256, so changing a limit
// rescales the whole picture.
double dragCardSide(double cellSide)
{
    return std::clamp(cellSide, 64.0, 256.0);
}

QString dragBadgeText(qint64 count)
{
    // 999 still prints as "999" and 1000 becomes "999+", so a count from 0 up never takes more
    // than four characters. The badge's font size is chosen for at most that length.
    return count >= 1000 ? QStringLiteral("999+") : QString::number(count);
}

QImage gridDragImage(const QList<QImage> &cards, qint64 totalCount, double cellSide)
{
    QList<QImage> images;
    for (const QImage &card : cards) {
        // The limit of three matches the entries in `fans` below, which is indexed by position in
        // this list; raise both together. A null card takes no slot, so null, A, B, C, D yields A,
        // B, C.
        if (!card.isNull() && images.size() < 3)
            images.append(card);
    }
    if (images.isEmpty())
        return {};
    const double side = dragCardSide(cellSide);
    // The margin leaves room for the turned cards and the badge. A side of 100 gets 30 on each
    // edge, so e is 160; a side of 256 gets 46.08, so e is 348.16 and the canvas 349. A square
    // card turned by 11 degrees reaches about 0.64 of the side from the centre, inside the 0.68
    // available.
    const double e = side + 2 * std::max(0.18 * side, 30.0);
    const double radius = std::max(0.035 * side, 3.0);
    QImage canvas(int(std::ceil(e)), int(std::ceil(e)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before painting.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Offsets and turns of the cards behind the front one (screen coordinates, y downward).
    struct Fan {
        double dx, dy, degrees;
    };
    // Entry k belongs to images[k]: the front card sits straight and centred. With y downward,
    // positive degrees turn clockwise.
    const Fan fans[]
        = { { 0, 0, 0 }, { 0.055 * side, -0.03 * side, -7 }, { -0.05 * side, -0.045 * side, 11 } };
    // Painting runs from back to front so that card 0 ends up on top.
    for (qsizetype k = images.size() - 1; k >= 0; --k) {
        const QImage &image = images[k];
        // The smaller ratio fits the whole image into the side: 200 by 100 at side 100 scales by
        // 0.5 to 100 by 50. Smaller images are enlarged. Null images were dropped above, so
        // neither divisor is zero.
        const double scale = std::min(side / image.height(), side / image.width());
        const QSizeF size(image.width() * scale, image.height() * scale);
        painter.save();
        // Moving the origin to the card's centre before rotating makes the card turn about its own
        // middle.
        painter.translate(e / 2 + fans[k].dx, e / 2 + fans[k].dy);
        painter.rotate(fans[k].degrees);
        const QRectF card(-size.width() / 2, -size.height() / 2, size.width(), size.height());
        QPainterPath outline;
        outline.addRoundedRect(card, radius, radius);
        painter.fillPath(outline.translated(0, 2), QColor(0, 0, 0, 70)); // shadow
        // The white base shows through wherever the image is transparent.
        painter.fillPath(outline, Qt::white);
        painter.setClipPath(outline);
        painter.drawImage(card, image);
        // The border is stroked along the outline, half of it outside, so the clip that rounds the
        // image corners has to be off first.
        painter.setClipping(false);
        painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
        painter.drawPath(outline);
        painter.restore();
    }
    // The badge follows the number of travelling items and not the cards drawn, so 40 items show
    // "40" over three cards.
    if (totalCount >= 2) {
        const double d = std::clamp(0.34 * side, 24.0, 42.0);
        // The centre lies at the top right corner of the side square, pulled inward by 0.18 d. For
        // side 100, d is 34 and the centre is (123.88, 36.12).
        const QPointF centre(e / 2 + side / 2 - 0.18 * d, e / 2 - side / 2 + 0.18 * d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 80));
        painter.drawEllipse(centre + QPointF(0, 1.5), d / 2, d / 2);
        painter.setBrush(QColor(198, 102, 51));
        painter.drawEllipse(centre, d / 2, d / 2);
        const double ring = std::max(0.06 * d, 1.5);
        painter.setPen(QPen(Qt::white, ring));
        painter.setBrush(Qt::NoBrush);
        // The pen straddles the radius, so half its width is taken off to keep the ring inside the
        // disc with a rim of 0.03 d. With d 34 the ring is 2.04 wide and r is 14.96.
        const double r = d / 2 - 0.03 * d - ring / 2;
        painter.drawEllipse(centre, r, r);
        const QString text = dragBadgeText(totalCount);
        QFont font = painter.font();
        font.setBold(true);
        // Longer text gets a smaller share of the diameter. With d 34, "12" is 16 pixels high,
        // "120" is 12 and "999+" is 10.
        font.setPixelSize(std::max(1,
            int(std::lround(d
                * (text.size() <= 2        ? 0.46
                        : text.size() == 3 ? 0.36
                                           : 0.30)))));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(
            QRectF(centre.x() - d / 2, centre.y() - d / 2, d, d), Qt::AlignCenter, text);
    }
    return canvas;
}

} // namespace fq
