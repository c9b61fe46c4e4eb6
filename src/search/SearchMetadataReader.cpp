// Reading one image for the index; see SearchMetadataReader.h.
#include "search/SearchMetadataReader.h"

#include "utils/metadata/ImageMetadataReader.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QSet>

namespace fq {

// Builds the index record of one image from two sources: the image's own metadata, without which
// there is no record, and its sidecar, whose parts are optional and leave their fields unset when
// absent. A sidecar orientation replaces the image's own, and that choice also decides width and
// height. File times are seconds with a fraction, so 1500 ms becomes 1.5, and an invalid date
// becomes 0.
double searchFileTime(const QDateTime &date)
{
    return date.isValid() ? date.toMSecsSinceEpoch() / 1000.0 : 0;
}

std::optional<SearchMetaRecord> readSearchMetadata(const QString &path, XMPSidecarManager &reader)
{
    const std::optional<ImageEXIFMetadata> exif = ImageMetadataReader::shared().readMetadata(path);
    if (!exif)
        return std::nullopt;
    SearchMetaRecord r;
    XMPOrientation effective = XMPOrientation::fromEXIFValue(exif->orientation);
    r.orientation = int(exif->orientation);
    if (const std::optional<XMPOrientation> sidecar = XMPOrientationService::shared().sidecarOrientation(path)) {
        effective = *sidecar;
        r.orientation = sidecar->exifValue();
    }
    // An odd number of quarter turns exchanges the sides: 6000 × 4000 turned once is recorded as
    // 4000 × 6000, turned twice it stays as it is.
    const bool swapped = effective.quarterTurnsCW % 2 == 1;
    r.width = swapped ? exif->height : exif->width;
    r.height = swapped ? exif->width : exif->height;

    if (const std::optional<QString> sidecar = reader.findSidecar(path)) {
        if (const std::optional<QDateTime> date = XMPSidecarManager::modificationDate(*sidecar))
            r.sidecarMTime = searchFileTime(*date);
    }
    if (const std::optional<XMPMetadata> xmp = reader.readMetadata(path)) {
        if (xmp->basic) {
            if (xmp->basic->rating)
                r.rating = int(*xmp->basic->rating);
            r.label = xmp->basic->label;
        }
        QStringList all;
        if (xmp->dublinCore && xmp->dublinCore->subject)
            all.append(*xmp->dublinCore->subject);
        if (xmp->iptc && xmp->iptc->keywords)
            all.append(*xmp->iptc->keywords);
        // Both keyword lists often hold the same words. They are compared without case and the
        // first spelling wins: "Dog" followed by " dog " leaves "Dog".
        QSet<QString> taken;
        for (const QString &keyword : std::as_const(all)) {
            const QString trimmed = keyword.trimmed();
            if (trimmed.isEmpty() || taken.contains(trimmed.toLower()))
                continue;
            taken.insert(trimmed.toLower());
            r.keywords.append(trimmed);
        }
    }
    r.captureDate = exif->captureDate ? exif->captureDate : exif->dateCreated;
    // Without a modification date the current time stands in, not 0.
    r.fileMTime = exif->dateModified ? searchFileTime(*exif->dateModified) : searchFileTime(QDateTime::currentDateTime());
    r.fileSize = exif->fileSize;
    r.cameraMake = exif->cameraMake;
    r.cameraModel = exif->cameraModel;
    r.lens = exif->lens;
    r.iso = exif->iso;
    r.aperture = exif->aperture;
    r.shutter = exif->shutterSpeed;
    r.focalMM = exif->focalLength;
    return r;
}

} // namespace fq
