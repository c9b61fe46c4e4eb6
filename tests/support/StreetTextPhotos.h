// Photos of the text a photographer meets in the street, harder to read than SignPhotos.h: signs
// seen at an angle (in perspective), painted on brick and on wooden planks, faded to low contrast,
// small in a wide scene, bent round a curved surface, glowing neon at night, and a printed page
// on a table; and photos of the same surfaces without any text. Each photo says which words it
// holds, so recall is counted in words. Deterministic: the same pixels on every machine with the
// fonts scripts/setup installs.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace fq::test {

struct StreetTextPhoto {
    QStringList words; // the words placed in it
    QString kind; // "perspective", "brick", "wood", "faded", "small", "curved", "neon" or "page"
    QByteArray jpeg; // 1024 × 768, as a camera leaves it
};

QList<StreetTextPhoto> streetTextPhotos();
QList<QByteArray> streetPhotosWithoutText();

// How many of the words are words of the text read, as a search for each would find it.
int wordsFound(const QString &read, const QStringList &words);

} // namespace fq::test
