/*
 * Tells a file's container from its leading bytes, so a wrong or missing extension does not
 * matter. The path overload reads the head of the file and hands it to the byte overload, and
 * isExiv2ImageContent reduces that answer to yes or no. A file that cannot be opened ends as
 * Unknown, hence no.
 */
#include "xmp/ImageContentSniff.h"

#include <QtCore/QFile>

#include <array>

namespace fq {
namespace {

// Major brands of still images in ISO base media files. Sequences ("msf1", "avis", "hevc") are
// video in all but name.
constexpr std::array<const char *, 8> kStillImageBrands
    = { "heic", "heix", "heim", "heis", "mif1", "avif", "crx ", "mif2" };

} // namespace

ImageContainer sniffImageContainer(const QByteArray &head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return ImageContainer::JPEG;
    // The explicit length keeps the NUL byte: as a plain literal, "MM\0*" would end there and
    // match anything starting with "MM".
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4))
        || head.startsWith("IIRO") || head.startsWith("IIRS") || head.startsWith(QByteArray("IIU\0", 4)))
        return ImageContainer::TIFF;
    if (head.startsWith("FUJIFILMCCD-RAW"))
        return ImageContainer::RAF;
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return ImageContainer::PNG;
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return ImageContainer::WebP;
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        for (const char *still : kStillImageBrands) {
            if (brand == still)
                return ImageContainer::HEIF;
        }
        // Only the major brand counts: "isom" lands here even if "heic" is among the compatible
        // brands.
        return ImageContainer::Video;
    }
    return ImageContainer::Unknown;
}

ImageContainer sniffImageContainer(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ImageContainer::Unknown;
    // The longest signature tested is 15 bytes, so 64 cover every check.
    return sniffImageContainer(file.read(64));
}

bool isExiv2ImageContent(const QString &path)
{
    switch (sniffImageContainer(path)) {
    case ImageContainer::JPEG:
    case ImageContainer::TIFF:
    case ImageContainer::RAF:
    case ImageContainer::PNG:
    case ImageContainer::WebP:
    case ImageContainer::HEIF:
        return true;
    case ImageContainer::Unknown:
    case ImageContainer::Video:
        return false;
    }
    return false;
}

} // namespace fq
