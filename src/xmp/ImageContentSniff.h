// Which image container a file holds, decided from its first bytes and never from its name, so
// that only formats the metadata library reads safely are handed to it.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace fq {

enum class ImageContainer {
    Unknown,
    JPEG,
    TIFF, // TIFF and the raws built on it (DNG, CR2, NEF, ARW, ORF, RW2, PEF, SRW, ...)
    RAF,
    PNG,
    WebP,
    HEIF, // ISO base media files with a still-image brand: HEIC, HEIF, AVIF, CR3
    Video, // ISO base media files of any other brand (MP4, MOV, 3GP, image sequences)
};

// The container of the file's leading bytes (the first 64 are enough).
ImageContainer sniffImageContainer(const QByteArray &head);
// The container of the file at the path; Unknown when it cannot be read.
ImageContainer sniffImageContainer(const QString &path);
// Whether the file is one the program reads through Exiv2: a JPEG, a TIFF-based raw, a RAF, a
// PNG, a WebP or a still HEIF. Exiv2's video parsers crash and loop on crafted files, so a video
// container is never one, whatever its name.
bool isExiv2ImageContent(const QString &path);

} // namespace fq
