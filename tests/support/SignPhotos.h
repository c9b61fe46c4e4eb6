// Photos with a sign in them, with known words, for reading text in photos: thirty of them
// ("BEACH BAR" eight times, "MENU" three, "Trattoria da Mario" four, "CHIUSO" eight, "EXIT" seven)
// over walls, skies with buildings, street clutter, night and foliage, in eight fonts and eight
// colourings (plates or paint on the wall), some soft, taken upright, sideways (camera turned, no
// orientation tag), turned in the file with an EXIF orientation that turns them back, or tilted;
// and fifteen photos of the same scenes without any text. Deterministic: the same pixels on every
// machine with the fonts scripts/setup installs.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>

#include <random>

namespace fq::test {

// A number from 0 to limit − 1.
inline int below(std::mt19937 &random, int limit)
{
    return int(random() % unsigned(limit));
}

struct SignPhoto {
    QString text; // the sign's words
    QString kind; // "upright", "sideways", "exif-turned" or "tilted"
    QByteArray jpeg; // 1024 × 768 as shown, a JPEG file as a camera or editor leaves it
};

// Another seed gives other scenes, places, sizes and tilts for the same words, fonts and colourings.
QList<SignPhoto> signPhotos(unsigned seed = 2024);
QList<QByteArray> photosWithoutText();

// The image as a JPEG file, with the EXIF orientation that turns it as shown.
QByteArray jpegOf(const QImage &image, QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone);

// The JPEG as shown, its EXIF orientation applied (as the program's thumbnails are).
QImage shownImage(const QByteArray &jpeg);

// Whether every word of the sign is in the text read, letter case aside.
bool readsEveryWord(const QString &read, const QString &sign);

} // namespace fq::test
