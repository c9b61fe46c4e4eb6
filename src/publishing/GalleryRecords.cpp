// Gallery and Photo records; see GalleryRecords.h.
#include "publishing/GalleryRecords.h"

namespace fq {

namespace GalleryRecords {

namespace {
// The value carries the path of a rendition on disk, not its bytes. The paths come from
// PublishExporter::Output and lie in the exporter's work folder, which PublishExporter::cleanUp
// removes.
CloudValue galleryAssetValue(const QString &path) { return CloudValue::asset(CloudAsset { path }); }
} // namespace

// The key strings are the stored field names, so renaming one changes the record's format. Only
// the thumbnail of cover is used, and photoCount is stored as passed, without being checked
// against any Photo records.
CloudRecord makeGallery(const CloudRecordID &recordID, const QString &title, qint64 photoCount,
    const PublishExporter::Output &cover, const QDateTime &publishedAt)
{
    CloudRecord record(galleryType, recordID);
    record.setValue(QStringLiteral("title"), CloudValue::string(resolvedGalleryTitle(title)));
    record.setValue(QStringLiteral("photoCount"), CloudValue::integer(photoCount));
    record.setValue(QStringLiteral("publishedAt"), CloudValue::date(publishedAt));
    record.setValue(QStringLiteral("coverThumb"), galleryAssetValue(cover.thumbURL));
    record.setValue(QStringLiteral("schemaVersion"), CloudValue::integer(1));
    return record;
}

// The gallery reference is what ties a photo to its Gallery record, since a Gallery holds only a
// count and no list of photos.
CloudRecord makePhoto(const CloudRecordID &recordID, const CloudReference &gallery, const PublishExporter::Output &photo,
    qint64 sortOrder)
{
    CloudRecord record(photoType, recordID);
    record.setValue(QStringLiteral("gallery"), CloudValue::reference(gallery));
    record.setValue(QStringLiteral("image"), galleryAssetValue(photo.fileURL));
    record.setValue(QStringLiteral("thumb"), galleryAssetValue(photo.thumbURL));
    // An optional rendition that was not made leaves its key out of the record instead of storing
    // an empty asset. A web export, for example, never fills image2048URL, so its Photo has no
    // image2048 key.
    if (photo.thumb256URL)
        record.setValue(QStringLiteral("thumb256"), galleryAssetValue(*photo.thumb256URL));
    if (photo.image1024URL)
        record.setValue(QStringLiteral("image1024"), galleryAssetValue(*photo.image1024URL));
    if (photo.image2048URL)
        record.setValue(QStringLiteral("image2048"), galleryAssetValue(*photo.image2048URL));
    record.setValue(QStringLiteral("filename"), CloudValue::string(photo.filename));
    record.setValue(QStringLiteral("sortOrder"), CloudValue::integer(sortOrder));
    record.setValue(QStringLiteral("width"), CloudValue::integer(photo.width));
    record.setValue(QStringLiteral("height"), CloudValue::integer(photo.height));
    record.setValue(QStringLiteral("byteSize"), CloudValue::integer(photo.byteSize));
    record.setValue(QStringLiteral("schemaVersion"), CloudValue::integer(1));
    // The key is left out when the source has no readable Exif date.
    if (photo.captureDate)
        record.setValue(QStringLiteral("captureDate"), CloudValue::date(*photo.captureDate));
    return record;
}

} // namespace GalleryRecords

} // namespace fq
