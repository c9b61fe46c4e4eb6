// The tiled viewer's document: one image file with an identity of its own, its descriptive
// metadata and its pyramid of resolution levels. Plain values; equality and hashing use the
// identity alone.
#pragma once

#include "xmp/XMPMetadata.h"

#include <QtCore/QDateTime>
#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtCore/QVariantMap>

#include <optional>

namespace fq {

// Level n is the image reduced by 2 to the power n; level 0 is the full resolution.
struct PyramidLevel {
    qint64 index = 0;
    qint64 width = 0;
    qint64 height = 0;
    // Carried with the level; the viewer takes no decision on it.
    bool isSynthetic = false;
};

struct ImageMetadata {
    struct Resolution {
        double x = 0;
        double y = 0;
    };

    qint64 width = 0;
    qint64 height = 0;
    qint64 fileSize = 0;
    std::optional<QString> colorSpace;
    std::optional<Resolution> dpi;
    int orientation = 1; // EXIF values 1 to 8
    std::optional<QDateTime> dateCreated;
    std::optional<QDateTime> dateModified;
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    std::optional<QString> lens;
    std::optional<qint64> iso;
    std::optional<double> aperture;
    std::optional<QString> shutterSpeed;
    std::optional<double> focalLength;
    std::optional<QVariantMap> exif;
    std::optional<QVariantMap> tiff;
    std::optional<QVariantMap> gps;
    std::optional<XMPMetadata> xmpMetadata;
};

// What the viewer relies on: the first level is level 0 at the full size, the levels are
// numbered 0, 1, 2 … once each, a level's sides are the full sides reduced by one ratio (the
// integer part of ratio × side), and `id` is unique among live documents.
struct ImageDocument {
    QUuid id;
    QString url;
    std::optional<ImageMetadata> metadata;
    QList<PyramidLevel> pyramidLevels;

    friend bool operator==(const ImageDocument &a, const ImageDocument &b) { return a.id == b.id; }

    // A document with a fresh identity for the file as it is now: its size read from the file's
    // header (nothing is decoded) and its levels halved down to 256 pixels on the long edge.
    // None when the file is not an image this program can read.
    static std::optional<ImageDocument> forFile(const QString &url);
    // The levels of an image of this size, level 0 first.
    static QList<PyramidLevel> pyramidLevelsFor(qint64 width, qint64 height);
};

inline size_t qHash(const ImageDocument &document, size_t seed = 0)
{
    return qHash(document.id, seed);
}

} // namespace fq
