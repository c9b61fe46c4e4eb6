// Photos with signs; see SignPhotos.h.
#include "support/SignPhotos.h"

#include <QtCore/QBuffer>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QTransform>

#include <algorithm>
#include <random>

namespace fq::test {

namespace {

// Paints signs over drawn backgrounds, packs the pictures as JPEG files and reads such files back.
// signPhotos takes a background from scene, draws the words on it, softens or turns the picture
// and hands it to jpegOf; photosWithoutText encodes bare scenes. One generator is passed by
// reference through a whole run, so a draw that is added, dropped or moved changes what is drawn
// after it. shownImage applies the orientation that jpegOf recorded, and readsEveryWord judges the
// text a reader returned.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// One of five scenes a sign stands in.
QImage scene(int kind, std::mt19937 &random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The kind wraps at five, so callers can pass a running index: 7 gives 7 % 5 = 2, the street.
    switch (kind % 5) {
    case 0: { // a plastered wall
        const QColor base(170 + below(random, 70), 160 + below(random, 70), 140 + below(random, 60));
        image.fill(base);
        for (int i = 0; i < 4000; ++i) {
            // One offset from -15 to 14 goes to all three channels, so the specks differ in
            // lightness and hardly in hue.
            const int d = below(random, 30) - 15;
            p.setPen(QColor(std::clamp(base.red() + d, 0, 255), std::clamp(base.green() + d, 0, 255),
                std::clamp(base.blue() + d, 0, 255)));
            p.drawPoint(below(random, kWidth), below(random, kHeight));
        }
        break;
    }
    case 1: { // sky over buildings
        QLinearGradient sky(0, 0, 0, kHeight);
        sky.setColorAt(0, QColor(80 + below(random, 40), 130 + below(random, 40), 200 + below(random, 50)));
        sky.setColorAt(1, QColor(230, 200 + below(random, 30), 150));
        p.fillRect(image.rect(), sky);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 8; ++i) {
            p.setBrush(QColor(90 + below(random, 120), 80 + below(random, 100), 70 + below(random, 90)));
            const int width = 80 + below(random, 200), height = 150 + below(random, 400);
            // Buildings stand on the bottom edge, hence the top at kHeight - height; one that
            // starts near the right edge is cut off there.
            p.drawRect(below(random, kWidth), kHeight - height, width, height);
        }
        break;
    }
    case 2: // a cluttered street
        image.fill(QColor(120, 110, 100));
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 90; ++i) {
            p.setBrush(QColor(below(random, 256), below(random, 256), below(random, 256)));
            const QRect r(below(random, kWidth), below(random, kHeight), 15 + below(random, 160), 15 + below(random, 160));
            if (i % 3)
                p.drawRect(r);
            else
                p.drawEllipse(r);
        }
        break;
    case 3: // night with lights
        image.fill(QColor(25, 28, 38));
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 30; ++i) {
            p.setBrush(QColor(200 + below(random, 55), 180 + below(random, 60), 90 + below(random, 60)));
            p.drawEllipse(below(random, kWidth), below(random, kHeight), 4 + below(random, 12), 4 + below(random, 12));
        }
        break;
    default: // foliage
        image.fill(QColor(60, 90, 40));
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 400; ++i) {
            p.setBrush(QColor(30 + below(random, 80), 70 + below(random, 110), 20 + below(random, 60)));
            const int size = 10 + below(random, 60);
            p.drawEllipse(below(random, kWidth), below(random, kHeight), size, size);
        }
        break;
    }
    return image;
}

// signPhotos works on a copy of the entry it picks, because it replaces the ink when the plate's
// alpha is 0.
struct Style {
    QColor plate; // transparent: painted on the wall
    QColor ink;
};

} // namespace

QList<SignPhoto> signPhotos(unsigned seed)
{
    std::mt19937 random(seed);
    const struct {
        const char *text;
        int count;
    } words[] = { { "BEACH BAR", 8 }, { "MENU", 3 }, { "Trattoria da Mario", 4 }, { "CHIUSO", 8 }, { "EXIT", 7 } };
    const QStringList fonts { "DejaVu Sans", "DejaVu Serif", "Nimbus Sans", "Nimbus Roman", "DejaVu Sans Mono",
        "Nimbus Sans Narrow", "URW Bookman", "C059" };
    const Style styles[] = {
        { QColor(250, 250, 245), QColor(200, 20, 20) },
        { QColor(20, 120, 50), Qt::white },
        { QColor(245, 215, 60), Qt::black },
        { QColor(30, 60, 150), Qt::white },
        { Qt::transparent, QColor(30, 30, 30) },
        { QColor(180, 30, 30), QColor(250, 240, 220) },
        { QColor(40, 40, 40), QColor(240, 200, 60) },
        { Qt::transparent, Qt::white },
    };
    const QStringList kinds { "upright", "sideways", "tilted", "exif-turned" };
    QList<SignPhoto> photos;
    // Runs on from word to word, so that the remainders below mix words with scenes, fonts and
    // kinds. The first "Trattoria da Mario" has index 11: 11 % 4 = 3 is exif-turned, 11 % 5 = 1
    // the sky, 11 % 8 = 3 Nimbus Roman on the blue plate. Fonts and styles both have eight entries
    // and so stay paired; a change in either list's length alters the pairing.
    int index = 0;
    for (const auto &word : words) {
        for (int copy = 0; copy < word.count; ++copy, ++index) {
            SignPhoto sign;
            sign.text = QString::fromUtf8(word.text);
            sign.kind = kinds[index % kinds.size()];
            QImage photo = scene(index, random);
            QPainter p(&photo);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            QFont font(fonts[index % fonts.size()]);
            font.setBold(index % 3 != 1);
            // Letters are 26 to 72 pixels high: the smallest draw gives 768 × 0.035 = 26.88, cut
            // to 26.
            font.setPixelSize(int(kHeight * (0.035 + 0.06 * (below(random, 100) / 100.0))));
            p.setFont(font);
            const QSize text = QFontMetrics(font).size(0, sign.text);
            // The margins grow with the letters: half the pixel size on either side, a quarter
            // above and below.
            const QSize plate(text.width() + font.pixelSize(), text.height() + font.pixelSize() / 2);
            Style style = styles[index % std::size(styles)];
            const bool painted = style.plate.alpha() == 0;
            // The ink is chosen from the pixel in the middle of the scene, which has to be read
            // before the sign is drawn over it.
            if (painted) // paint that shows on the wall it is on
                style.ink = photo.pixelColor(kWidth / 2, kHeight / 2).lightness() > 128 ? QColor(25, 25, 30) : QColor(245, 245, 240);
            // Signs that are not tilted still lean a little, from -1 to 1 degree in steps of a
            // half.
            const double tilt = sign.kind == u"tilted" ? (index % 2 ? 1 : -1) * (7 + below(random, 9)) : (below(random, 5) - 2) * 0.5;
            // The middle of the sign falls at x 342 to 682 and y 256 to 511. Moving the origin
            // there before rotating makes the sign turn about its own middle, as the box below is
            // centred on the origin.
            p.translate(kWidth / 2 + below(random, kWidth / 3) - kWidth / 6, kHeight / 2 + below(random, kHeight / 3) - kHeight / 6);
            p.rotate(tilt);
            const QRect box(-plate.width() / 2, -plate.height() / 2, plate.width(), plate.height());
            if (!painted) {
                p.setBrush(style.plate);
                p.setPen(QPen(style.ink, 3));
                p.drawRoundedRect(box, 6, 6);
            }
            p.setPen(style.ink);
            p.drawText(box, Qt::AlignCenter, sign.text);
            // The painter has to let go of the image before photo is assigned anew below.
            p.end();
            if (index % 3 == 0) // a soft photo
                photo = photo.scaled(kWidth * 6 / 10, kHeight * 6 / 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Indexes 1 and 5 (sideways) and 3 and 7 (exif-turned) of each eight fall on different
            // sides of this test, so both kinds occur turned either way.
            const int quarter = index % 8 < 4 ? 90 : 270;
            if (sign.kind == u"sideways") {
                sign.jpeg = jpegOf(photo.transformed(QTransform().rotate(quarter)));
            } else if (sign.kind == u"exif-turned") {
                // Stored as the sensor saw it; the tag turns it upright.
                sign.jpeg = jpegOf(photo.transformed(QTransform().rotate(-quarter)),
                    quarter == 90 ? QImageIOHandler::TransformationRotate90 : QImageIOHandler::TransformationRotate270);
            } else {
                sign.jpeg = jpegOf(photo);
            }
            photos.append(sign);
        }
    }
    return photos;
}

QList<QByteArray> photosWithoutText()
{
    std::mt19937 random(77);
    QList<QByteArray> photos;
    // Fifteen steps through five scenes give each scene three times, with other random details.
    for (int i = 0; i < 15; ++i)
        photos.append(jpegOf(scene(i, random)));
    return photos;
}

QByteArray jpegOf(const QImage &image, QImageIOHandler::Transformations orientation)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    // Records the orientation without moving a pixel, so a caller that wants an upright result
    // must turn the image the opposite way first.
    writer.setTransformation(orientation);
    writer.write(image);
    return bytes;
}

QImage shownImage(const QByteArray &jpeg)
{
    QBuffer buffer;
    // The data has to be set before opening, since QBuffer ignores setData while it is open.
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Must be set before read; without it the exif-turned photos would come back lying on their
    // side. A file that can't be decoded gives a null image.
    reader.setAutoTransform(true);
    return reader.read();
}

bool readsEveryWord(const QString &read, const QString &sign)
{
    const QStringList words = sign.split(u' ');
    // Words are looked for as substrings, in any order and place: "BAR" is also found in "BARBER",
    // unlike in wordsFound, which compares whole words.
    return std::all_of(words.cbegin(), words.cend(), [&](const QString &word) { return read.contains(word, Qt::CaseInsensitive); });
}

} // namespace fq::test
