// The "Gallery" and "Photo" records of a published gallery: one definition for the web gallery
// of the public database and the shared gallery's zone.
#pragma once

#include "platform/cloud/CloudRecord.h"
#include "publishing/PublishExporter.h"

namespace fq {

namespace GalleryRecords {
inline const QString galleryType = QStringLiteral("Gallery");
inline const QString photoType = QStringLiteral("Photo");

CloudRecord makeGallery(const CloudRecordID &recordID, const QString &title, qint64 photoCount,
    const PublishExporter::Output &cover, const QDateTime &publishedAt = QDateTime::currentDateTimeUtc());
CloudRecord makePhoto(const CloudRecordID &recordID, const CloudReference &gallery, const PublishExporter::Output &photo,
    qint64 sortOrder);
} // namespace GalleryRecords

} // namespace fq
