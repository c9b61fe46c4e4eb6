// Photos of street text; see StreetTextPhotos.h.
#include "support/StreetTextPhotos.h"

#include "support/SignPhotos.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>
#include <QtGui/QTransform>

#include <algorithm>
#include <cmath>
#include <random>

namespace fq::test {

namespace {

// Draws street surfaces, puts lettering on them in several hard-to-read ways and encodes each
// picture with jpegOf. The surface functions return a fresh picture; plateImage makes flat signs
// that are pasted or warped onto it, while drawBent and drawNeon draw letters directly.
// streetTextPhotos runs these in a fixed order with one generator and one running index, so a text
// inserted or moved changes the photos after it. wordsFound then counts how many of a photo's
// words a reader returned.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

QColor shade(const QColor &base, int by)
{
    // The clamp keeps each channel valid when a shade would pass black or white: a blue of 55
    // shaded by -90 becomes 0, not -35.
    return QColor(std::clamp(base.red() + by, 0, 255), std::clamp(base.green() + by, 0, 255), std::clamp(base.blue() + by, 0, 255));
}

// Grain of a surface: specks a little lighter or darker than it.
void speckle(QPainter &p, std::mt19937 &random, const QColor &base, int count, int spread)
{
    for (int i = 0; i < count; ++i) {
        // The offset is even on both sides: a spread of 14 draws 0 to 28 and gives -14 to 14. The
        // painter keeps the last speck's pen afterwards, so a caller that goes on to fill shapes
        // has to set its own pen again.
        p.setPen(shade(base, below(random, 2 * spread + 1) - spread));
        p.drawPoint(below(random, kWidth), below(random, kHeight));
    }
}

QImage plaster(std::mt19937 &random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QColor base(150 + below(random, 80), 140 + below(random, 80), 120 + below(random, 70));
    image.fill(base);
    QPainter p(&image);
    speckle(p, random, base, 6000, 14);
    return image;
}

// Bricks in courses, each its own red, the mortar lines running the picture's whole width.
QImage brick(std::mt19937 &random, bool dark = false)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QColor mortar = dark ? QColor(70, 66, 62) : QColor(196, 190, 178);
    image.fill(mortar);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    // Courses are 26 to 33 pixels high. Length is worked out from course, so course has to come
    // first: a course of 30 gives bricks 74 to 83 long, joint included.
    const int course = 26 + below(random, 8), length = 2 * course + 14 + below(random, 10), joint = 4;
    for (int row = 0; row * course < kHeight; ++row) {
        // Odd rows start half a brick to the left of the picture, which staggers the upright
        // joints and leaves no gap at the left edge.
        for (int x = (row % 2) ? -length / 2 : 0; x < kWidth; x += length) {
            const QColor red = dark ? QColor(60 + below(random, 25), 30 + below(random, 15), 25 + below(random, 12))
                                    : QColor(140 + below(random, 60), 55 + below(random, 35), 40 + below(random, 25));
            p.setBrush(red);
            // Each brick is drawn in by half a joint on every side, so two neighbours leave a full
            // joint of 4 pixels where the mortar shows.
            p.drawRect(x + joint / 2, row * course + joint / 2, length - joint, course - joint);
        }
    }
    // Comes last so that the grain covers bricks and mortar alike; drawn earlier, the bricks would
    // hide it.
    speckle(p, random, dark ? QColor(60, 40, 35) : QColor(160, 80, 60), 9000, 25);
    return image;
}

// Planks across the picture with their grain and the dark gaps between them.
QImage wood(std::mt19937 &random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QColor base(150 + below(random, 40), 100 + below(random, 30), 55 + below(random, 20));
    image.fill(base);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int plank = 70 + below(random, 40);
    // Planks are painted from the top down, so each one covers grain that strayed below the plank
    // before it.
    for (int top = 0; top < kHeight; top += plank) {
        const QColor tone = shade(base, below(random, 30) - 15);
        p.fillRect(0, top, kWidth, plank, tone);
        for (int line = 0; line < 14; ++line) {
            QPainterPath grain;
            // These are doubles so that x / period below keeps its fraction; with integers the
            // sine would be taken at whole periods only and the grain would be straight.
            const double y = top + below(random, plank), wave = 2 + below(random, 5), period = 120 + below(random, 200);
            grain.moveTo(0, y);
            // Steps of 16 pixels are short against the shortest period, 120, so the straight
            // pieces pass for a curve. The factor 6.283 is about 2π, one full wave for each
            // period.
            for (int x = 0; x <= kWidth; x += 16)
                grain.lineTo(x, y + wave * std::sin(x / period * 6.283));
            p.setPen(QPen(shade(tone, -20 - below(random, 25)), 1 + below(random, 2)));
            p.drawPath(grain);
        }
        // The gap is drawn after the plank's grain so that the grain doesn't run across it.
        p.fillRect(0, top, kWidth, 3, shade(base, -90));
    }
    return image;
}

// A street of buildings with rows of windows, a pavement and parked shapes: much to see, all
// of it small.
QImage street(std::mt19937 &random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    // The gradient ends at a third of the height; below that its last colour goes on, so the fill
    // of the whole picture leaves nothing unpainted.
    QLinearGradient sky(0, 0, 0, kHeight / 3);
    sky.setColorAt(0, QColor(110, 150, 205));
    sky.setColorAt(1, QColor(200, 215, 230));
    p.fillRect(image.rect(), sky);
    p.fillRect(0, kHeight * 5 / 6, kWidth, kHeight / 6, QColor(95, 95, 100));
    // Buildings stand side by side until the width is covered; the last one may run past the right
    // edge. Each width is at least 120, so the loop ends.
    for (int x = 0; x < kWidth;) {
        const int width = 120 + below(random, 120), top = 60 + below(random, 160);
        const QColor facade(140 + below(random, 90), 120 + below(random, 80), 100 + below(random, 70));
        p.fillRect(x, top, width, kHeight * 5 / 6 - top, facade);
        // Windows start above y = 520, while the facades reach down to 640, which leaves the
        // ground floor plain.
        for (int y = top + 20; y < kHeight * 5 / 6 - 120; y += 55) {
            // A window is 20 wide and the next begins 36 further on, a gap of 16. The test keeps
            // the last one inside its own facade, at least 3 pixels from the edge.
            for (int wx = x + 14; wx + 22 < x + width; wx += 36)
                p.fillRect(wx, y, 20, 32, QColor(50 + below(random, 40), 60 + below(random, 40), 80 + below(random, 40)));
        }
        x += width;
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 10; ++i) {
        p.setBrush(QColor(below(random, 256), below(random, 256), below(random, 256)));
        p.drawRoundedRect(below(random, kWidth), kHeight * 5 / 6 - 20 + below(random, 60), 90 + below(random, 60), 40, 10, 10);
    }
    return image;
}

QImage night(std::mt19937 &random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QColor base(22 + below(random, 15), 20 + below(random, 12), 30 + below(random, 15));
    image.fill(base);
    QPainter p(&image);
    speckle(p, random, base, 5000, 8);
    p.setRenderHint(QPainter::Antialiasing);
    // Replaces the pen that speckle left behind, which would otherwise outline the lights.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        p.setBrush(QColor(230, 200 + below(random, 40), 120 + below(random, 60)));
        p.drawEllipse(below(random, kWidth), below(random, kHeight), 4 + below(random, 8), 4 + below(random, 8));
    }
    return image;
}

QFont fontOf(const QString &family, int pixels, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A plate with its text, the size of the text with a margin; transparent without a plate.
QImage plateImage(const QString &text, const QFont &font, const QColor &plate, const QColor &ink)
{
    const QFontMetricsF metrics(font);
    // Half the pixel size is left on either side of the text and a quarter above and below.
    // Callers place the sign by this image's size, margins included.
    const QSize size(int(metrics.horizontalAdvance(text) + font.pixelSize()), int(metrics.height() + font.pixelSize() / 2));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (plate.alpha() > 0) {
        p.setBrush(plate);
        p.setPen(QPen(ink, 3));
        // The outline is 3 pixels wide and straddles the rectangle's edge, so the rectangle is
        // drawn in by half of that; otherwise the image border would cut the line.
        p.drawRoundedRect(QRectF(image.rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
    p.setFont(font);
    p.setPen(ink);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// The plate drawn into the quadrilateral, as a flat sign looks from the side.
void drawInQuad(QImage &photo, const QImage &plate, const QPolygonF &quad)
{
    QTransform warp;
    // Clockwise from the top left. The quad must list its corners in the same order, or the sign
    // comes out mirrored or twisted.
    const QPolygonF corners({ QPointF(0, 0), QPointF(plate.width(), 0), QPointF(plate.width(), plate.height()), QPointF(0, plate.height()) });
    QTransform::quadToQuad(corners, quad, warp);
    QPainter p(&photo);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(warp);
    p.drawImage(0, 0, plate);
}

// The text's letters one by one along an arc of the given bend (radians over its length), bowed
// up (an arch) or down (a label round a barrel).
void drawBent(QPainter &p, const QString &text, const QFont &font, const QPointF &middle, double bend, bool arch)
{
    const QFontMetricsF metrics(font);
    // An arc's length is its radius times its angle, so a text 300 pixels long with a bend of 0.6
    // lies on a radius of 500. The bend must not be 0.
    const double length = metrics.horizontalAdvance(text), radius = length / bend;
    // The arc passes through middle at the centre of the text: an arch has its centre a radius
    // below that point, a barrel label a radius above it.
    const QPointF centre = middle + QPointF(0, arch ? radius : -radius);
    p.setFont(font);
    double at = 0;
    for (const QChar c : text) {
        const double advance = metrics.horizontalAdvance(c);
        // The distance of the letter's middle from the text's middle, as an angle. With length 300
        // and radius 500, a first letter 40 wide gets (0 + 20 - 150) / 500 = -0.26 radians, about
        // 15 degrees to the left.
        const double angle = (at + advance / 2 - length / 2) / radius;
        // Each letter is moved and turned from the caller's own coordinates; without save and
        // restore the turns would add up.
        p.save();
        if (arch) {
            p.translate(centre + QPointF(radius * std::sin(angle), -radius * std::cos(angle)));
            p.rotate(angle * 180 / M_PI);
        } else {
            p.translate(centre + QPointF(radius * std::sin(angle), radius * std::cos(angle)));
            // Below the centre the arc rises towards its ends, so the letters lean the opposite
            // way from those on an arch.
            p.rotate(-angle * 180 / M_PI);
        }
        // Centres the letter on the arc: half its advance to the left, and the baseline lowered so
        // that ascent and descent reach equally far from the arc. The colour is that of the
        // painter's pen, which the caller sets.
        p.drawText(QPointF(-advance / 2, metrics.ascent() / 2 - metrics.descent() / 2), QString(c));
        p.restore();
        at += advance;
    }
}

// Tubes of light in the letters' outline, with the glow they throw on the wall.
void drawNeon(QImage &photo, const QString &text, const QFont &font, const QPointF &middle, const QColor &light)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    // The text was laid out from a baseline at the origin; this moves the middle of its outline to
    // the wanted point.
    path.translate(middle - path.boundingRect().center());
    QImage glow(photo.size(), QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        // The block ends this painter before glow is assigned anew below.
        QPainter g(&glow);
        g.setRenderHint(QPainter::Antialiasing);
        g.strokePath(path, QPen(light, font.pixelSize() / 6.0));
    }
    // Scaling down to a sixth and back up blurs the wide strokes into a soft halo. The result has
    // the photo's size again, so it can be laid on at 0, 0.
    glow = glow.scaled(photo.size() / 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
               .scaled(photo.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    // Plus adds the glow to the wall's colours as light would, and drawing it twice doubles the
    // strength. It works on dark walls; on a bright one the sums would soon reach white.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.drawImage(0, 0, glow);
    p.drawImage(0, 0, glow);
    // The tube itself has to cover the wall instead of adding to it, so the normal mode is set
    // back first.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The tube is a fourteenth of the letter size, 8.5 pixels for letters of 119, and at least 2;
    // a thin lighter line then runs along its middle.
    p.strokePath(path, QPen(light, std::max(2.0, font.pixelSize() / 14.0)));
    p.strokePath(path, QPen(light.lighter(170), 1.2));
}

const QStringList &families()
{
    static const QStringList fonts { "DejaVu Sans", "DejaVu Serif", "Nimbus Sans", "Nimbus Roman", "DejaVu Sans Mono",
        "Nimbus Sans Narrow", "URW Bookman", "C059" };
    return fonts;
}

QPointF somewhere(std::mt19937 &random)
{
    return QPointF(kWidth / 2 + below(random, kWidth / 3) - kWidth / 6, kHeight / 2 + below(random, kHeight / 3) - kHeight / 6);
}

// Where a sign of the size goes for all of it to show.
QPointF topLeftInside(std::mt19937 &random, const QSize &size)
{
    // The sign keeps 10 pixels from each edge: one 500 wide gets x from 10 to 513 and ends at 1013
    // at most. The max keeps the limit positive, as below divides by it; a sign too large for the
    // margins gets 10.
    return QPointF(10 + below(random, std::max(1, kWidth - size.width() - 20)), 10 + below(random, std::max(1, kHeight - size.height() - 20)));
}

} // namespace

QList<StreetTextPhoto> streetTextPhotos()
{
    std::mt19937 random(1871);
    QList<StreetTextPhoto> photos;
    int index = 0;
    const auto add = [&](const QString &kind, const QString &text, const QImage &photo) {
        // Encodes the photo at once, so painters on it must have ended. The text is split into the
        // words that wordsFound is later given.
        photos.append({ text.split(u' ', Qt::SkipEmptyParts), kind, jpegOf(photo) });
        ++index;
    };
    // Reads index when called, so the font has to be asked for before add moves the index on.
    const auto family = [&] { return families()[index % families().size()]; };

    // Flat signs from the side: the near edge tall, the far one short.
    for (const char *text : { "FARMACIA", "BICYCLE RENTAL", "GELATERIA", "TICKETS", "PESCHERIA" }) {
        QImage photo = index % 2 ? plaster(random) : street(random);
        const QImage plate = plateImage(QString::fromLatin1(text), fontOf(family(), 60 + below(random, 30), true),
            QColor(240, 235, 220), QColor(20 + below(random, 60), 40, 90));
        const QPointF at = somewhere(random);
        // Seen from the side, the sign keeps only 0.55 to 0.74 of its width, while the near edge
        // is a tenth taller than the plate.
        const double width = plate.width() * (0.55 + below(random, 20) / 100.0), near = plate.height() * 1.1;
        // The far edge is shorter in a like proportion. The drop lowers it: with near 100 and far
        // 60, an odd index gives (100 - 60) / 2 = 20, and an even one 8.
        const double far = near * (0.55 + below(random, 20) / 100.0), drop = (near - far) / 2 * (index % 2 ? 1 : 0.4);
        const bool leftNear = index % 2;
        const double leftHeight = leftNear ? near : far, rightHeight = leftNear ? far : near;
        // With near 100 and far 60, an odd index puts the left edge at -50 to 50 around the middle
        // and the right one at -30 + 20 = -10 to 50, so the bottom is level and only the top
        // slants. An even index gives -22 to 38 on the left, and both edges slant.
        const double leftTop = at.y() - leftHeight / 2 + (leftNear ? 0 : drop), rightTop = at.y() - rightHeight / 2 + (leftNear ? drop : 0);
        drawInQuad(photo, plate,
            QPolygonF({ QPointF(at.x() - width / 2, leftTop), QPointF(at.x() + width / 2, rightTop),
                QPointF(at.x() + width / 2, rightTop + rightHeight), QPointF(at.x() - width / 2, leftTop + leftHeight) }));
        add(QStringLiteral("perspective"), QString::fromLatin1(text), photo);
    }

    // Paint and plates on brick, its mortar running the whole picture.
    for (const char *text : { "PANETTERIA", "HARBOUR MASTER", "BARBIERE", "CANTINA VINI", "LAUNDRY" }) {
        // The remainder of index by 3 sets wall and ink together: 2 is a dark wall with cream
        // paint, 1 a green plate on red brick, 0 pale paint on red brick. A plate therefore never
        // meets the dark wall.
        QImage photo = brick(random, index % 3 == 2);
        const QFont font = fontOf(family(), 48 + below(random, 40), index % 2 == 0);
        const bool plated = index % 3 == 1;
        const QColor ink = plated ? QColor(250, 245, 230) : (index % 3 == 2 ? QColor(235, 225, 200) : QColor(245, 245, 240));
        const QImage plate = plateImage(QString::fromLatin1(text), font, plated ? QColor(25, 70, 45) : Qt::transparent, ink);
        QPainter p(&photo);
        p.drawImage(topLeftInside(random, plate.size()), plate);
        p.end();
        add(QStringLiteral("brick"), QString::fromLatin1(text), photo);
    }

    // Carved or painted into planks.
    for (const char *text : { "AGRITURISMO", "FRESH FISH", "BOATHOUSE", "RIFUGIO ALPINO" }) {
        QImage photo = wood(random);
        const QFont font = fontOf(family(), 50 + below(random, 36), true);
        // Dark ink looks carved and light ink painted; the planks lie between the two in
        // lightness.
        const QColor ink = index % 2 ? QColor(60, 35, 20) : QColor(240, 230, 200);
        const QImage plate = plateImage(QString::fromLatin1(text), font, Qt::transparent, ink);
        QPainter p(&photo);
        p.drawImage(topLeftInside(random, plate.size()), plate);
        p.end();
        add(QStringLiteral("wood"), QString::fromLatin1(text), photo);
    }

    // Faded: ink a few tens of levels from its ground, in a scene with strong edges elsewhere.
    for (const char *text : { "BIBLIOTECA", "PRIVATE PARKING", "MERCATO COPERTO", "GALLERY", "STAZIONE" }) {
        QImage photo = index % 2 ? street(random) : plaster(random);
        // The ground is 120 to 209 and the step 22 to 35. No channel can then leave 0 to 255, so
        // shade clamps nothing and the contrast is exactly the step.
        const int ground = 120 + below(random, 90), step = 22 + below(random, 14);
        const QColor plate(ground, ground - 4, ground - 12);
        // With ground 150 and step 25, the plate is 150, 146, 138 and the darker ink 125, 121,
        // 113. The plate's outline takes the same ink and is as faint.
        const QColor ink = index % 3 ? shade(plate, -step) : shade(plate, step);
        const QImage sign = plateImage(QString::fromLatin1(text), fontOf(family(), 50 + below(random, 30), index % 2 == 0), plate, ink);
        QPainter p(&photo);
        p.drawImage(topLeftInside(random, sign.size()), sign);
        p.end();
        add(QStringLiteral("faded"), QString::fromLatin1(text), photo);
    }

    // Small in a wide street: a shop's fascia seen from across the road.
    for (const char *text : { "TABACCHI", "BOOKSHOP", "ALBERGO CENTRALE", "MACELLERIA" }) {
        QImage photo = street(random);
        const QImage sign = plateImage(QString::fromLatin1(text), fontOf(family(), 17 + below(random, 6), true),
            QColor(30 + below(random, 40), 40, 60 + below(random, 60)), QColor(250, 245, 225));
        QPainter p(&photo);
        // The left edge is at most 703, which leaves 321 pixels for the longest name. The top lies
        // between 351 and 550, on the facades and above the pavement at 640.
        p.drawImage(QPointF(80 + below(random, kWidth - 400), kHeight * 5 / 6 - 90 - below(random, 200)), sign);
        p.end();
        add(QStringLiteral("small"), QString::fromLatin1(text), photo);
    }

    // Bent round a curved surface: an arch over a door, a label round a barrel.
    for (const char *text : { "PIZZERIA", "CHOCOLATE", "FORNO", "THEATRE" }) {
        QImage photo = index % 2 ? plaster(random) : wood(random);
        QPainter p(&photo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // drawBent draws with this pen, so it has to be set first. Odd indexes give dark red on
        // plaster bowed down, even ones pale letters on wood bowed up.
        p.setPen(index % 2 ? QColor(120, 20, 20) : QColor(245, 240, 225));
        drawBent(p, QString::fromLatin1(text), fontOf(family(), 56 + below(random, 24), true), somewhere(random),
            0.5 + below(random, 30) / 100.0, index % 2 == 0);
        p.end();
        add(QStringLiteral("curved"), QString::fromLatin1(text), photo);
    }

    // Neon at night.
    const QColor lights[] = { QColor(255, 60, 150), QColor(60, 220, 255), QColor(255, 170, 40), QColor(120, 255, 90) };
    for (const char *text : { "COCKTAILS", "KARAOKE", "DISCOTECA", "MOTEL" }) {
        QImage photo = index % 2 ? night(random) : brick(random, /*dark=*/true);
        // The four texts have indexes 27 to 30, so index % 4 takes each colour once, starting with
        // the last.
        drawNeon(photo, QString::fromLatin1(text), fontOf(family(), 80 + below(random, 40), index % 2 == 1), somewhere(random),
            lights[index % 4]);
        add(QStringLiteral("neon"), QString::fromLatin1(text), photo);
    }

    // A printed notice on a table, a little turned.
    {
        QImage photo = wood(random);
        const QStringList lines { "Opening hours of the garden", "Monday closed for cleaning", "Visitors must keep dogs",
            "on a short leash near ponds", "Guided walks start at noon", "Tickets sold at the gate" };
        QImage sheet(560, 460, QImage::Format_RGB32);
        sheet.fill(QColor(248, 246, 238));
        QPainter s(&sheet);
        s.setRenderHint(QPainter::TextAntialiasing);
        s.setPen(QColor(25, 25, 30));
        s.setFont(fontOf(QStringLiteral("DejaVu Serif"), 24, false));
        for (qsizetype i = 0; i < lines.size(); ++i)
            s.drawText(40, 70 + int(i) * 60, lines[i]);
        s.end();
        QPainter p(&photo);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin goes to the middle of the photo before the turn, and the sheet is drawn
        // centred on it, so the notice turns about its own middle.
        p.translate(kWidth / 2, kHeight / 2);
        p.rotate(-4);
        p.drawImage(-sheet.width() / 2, -sheet.height() / 2, sheet);
        p.end();
        StreetTextPhoto page { {}, QStringLiteral("page"), jpegOf(photo) };
        for (const QString &line : lines) {
            for (const QString &word : line.split(u' ')) {
                // Words of fewer than four letters are left out, so a reader isn't marked down for
                // missing them: "Opening hours of the garden" counts as Opening, hours and garden.
                // The six lines give 21 words.
                if (word.size() >= 4)
                    page.words.append(word);
            }
        }
        // Appended directly because add would split a text into all its words, short ones
        // included.
        photos.append(page);
    }
    return photos;
}

QList<QByteArray> streetPhotosWithoutText()
{
    std::mt19937 random(4455);
    // A braced list is evaluated from left to right, so the generator is used in the order
    // written, and moving an entry changes the pictures. Brick appears light and dark, and the
    // street twice with different buildings.
    return { jpegOf(brick(random)), jpegOf(brick(random, /*dark=*/true)), jpegOf(wood(random)), jpegOf(street(random)),
        jpegOf(street(random)), jpegOf(night(random)), jpegOf(plaster(random)) };
}

int wordsFound(const QString &read, const QStringList &words)
{
    QStringList tokens;
    // Anything but letters and digits ends a word, so "Fresh-fish!" gives "fresh" and "fish" and
    // both words of FRESH FISH are found, while "FRESHFISH" gives neither.
    for (const QString &token : read.split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")), Qt::SkipEmptyParts))
        tokens.append(token.toCaseFolded());
    // Whole words are compared, letter case aside, and a word listed twice counts twice. The words
    // looked for are not split, so one with an apostrophe or hyphen in it would never match.
    return int(std::count_if(words.cbegin(), words.cend(), [&](const QString &word) { return tokens.contains(word.toCaseFolded()); }));
}

} // namespace fq::test
