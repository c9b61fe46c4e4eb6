// The publish service's republication of an old web gallery as a shared gallery: its photos are
// read back from the public copy, uploaded into a new shared zone, and the public copy removed.
// See CloudPublishService.h.
#include "publishing/CloudPublishService.h"

#include "platform/files/FilePath.h"
#include "publishing/GalleryRecords.h"
#include "publishing/PublishErrorMapping.h"
#include "publishing/PublishMainThread.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace fq {

namespace {

// Moves an old web-link gallery into a zone of the private database that is shared by link. The
// old photos are fetched in batches and copied into a temporary folder, then saved as new records
// in a new zone, and the zone gets its share. The public copy is removed last, once the new link
// exists, so an earlier failure leaves the old gallery as it was. republishAsShare runs all this
// as the service's one run and, on failure, has the new zone deleted.
constexpr int legacyDownloadBatch = 10;

// The work folder goes away however the republication ends.
struct RepublishFolder {
    QString path;
    ~RepublishFolder()
    {
        // An empty path means there is nothing to remove. The check matters because QDir takes an
        // empty path as the current directory, which would then be deleted.
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// A name made only of the last component of `text`, so a record cannot point a copy elsewhere.
QString safeCopyComponent(const QString &text)
{
    QString name = QFileInfo(text).fileName();
    name.replace(u'/', u'_');
    // "a/b" gives "b", while "a/" leaves an empty name and "a/.." leaves "..", neither of which
    // can name a file; both become "_".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    return name;
}

// A missing key and a value of another type both give nullopt, so the caller chooses the fallback.
std::optional<qint64> legacyInteger(const CloudRecord &record, const QString &key)
{
    const CloudValue *value = record.value(key);
    return value && value->type() == CloudValue::Type::Int64 ? value->toInt64() : std::nullopt;
}

// Gives nullopt when the key is missing, isn't an asset, or the asset has no local file.
std::optional<QString> legacyAssetFile(const CloudRecord &record, const QString &key)
{
    const CloudValue *value = record.value(key);
    const auto asset = value ? value->toAsset() : std::nullopt;
    return asset ? asset->fileURL : std::nullopt;
}

} // namespace

void CloudPublishService::republishAsShare(
    const PublishedGalleryEntry &entry, RepublishProgress progress, RepublishCompletion completion)
{
    const auto busy = [completion] { completion(makeUnexpected(PublishError::underlying(PublishServiceError::busy()))); };
    const RepublishProgress report = [progress](const QString &status) {
        if (progress)
            onPublishMainThread([progress, status] { progress(status); });
    };
    startRun(busy, [this, entry, report, completion](quint64 since) {
        const auto result = republishNow(entry, report, since);
        // The rollback comes before finishRun because the saved zone belongs to this run; once the
        // run is released, another could record its own zone.
        if (!result)
            rollbackShareZone(result.error().localizedDescription());
        // The run is released before the completion is sent, so a completion that starts the next
        // publication isn't held up by this one.
        finishRun();
        onPublishMainThread([completion, result] { completion(result); });
    });
}

// A photo needs its image: without one, or when copying it fails, there is no result and the
// caller goes on without that photo. Everything else has a fallback.
std::optional<CloudPublishService::LegacyPhoto> CloudPublishService::legacyPhoto(const CloudRecord &record, const QString &folder)
{
    const auto image = legacyAssetFile(record, QStringLiteral("image"));
    if (!image)
        return std::nullopt;
    const auto copyInto = [this, &folder](const QString &source, const QString &name) -> std::optional<QString> {
        const QString target = QDir(folder).filePath(name);
        // QFile::copy doesn't overwrite, so a file already at the target would make the copy fail.
        QFile::remove(target);
        QFile file(source);
        if (!file.copy(target)) {
            log(QStringLiteral("⚠️ REPUBLISH: copia fallita (%1) — %2").arg(QFileInfo(source).fileName(), file.errorString()));
            return std::nullopt;
        }
        return target;
    };
    const QString recordName = safeCopyComponent(record.recordID().recordName);
    const QString suffix = QFileInfo(*image).suffix();
    LegacyPhoto photo;
    // Record "A1" with an image file "x.png" becomes "A1-image.png", and its thumbnail
    // "A1-thumb.jpg", so the two can't collide. A file without a suffix gets "dat".
    const auto imageCopy = copyInto(*image, recordName + QStringLiteral("-image.") + (suffix.isEmpty() ? QStringLiteral("dat") : suffix));
    if (!imageCopy)
        return std::nullopt;
    photo.imageURL = *imageCopy;
    // A thumbnail that can't be copied leaves thumbURL empty, and the photo is still carried over.
    if (const auto thumb = legacyAssetFile(record, QStringLiteral("thumb")))
        photo.thumbURL = copyInto(*thumb, recordName + QStringLiteral("-thumb.jpg"));
    const CloudValue *filename = record.value(QStringLiteral("filename"));
    photo.filename = filename && filename->toString() ? *filename->toString() : QStringLiteral("photo.jpg");
    photo.width = legacyInteger(record, QStringLiteral("width")).value_or(0);
    photo.height = legacyInteger(record, QStringLiteral("height")).value_or(0);
    // Without a recorded size the copied file is measured; missing dimensions stay 0.
    photo.byteSize = legacyInteger(record, QStringLiteral("byteSize")).value_or(QFileInfo(photo.imageURL).size());
    if (const CloudValue *date = record.value(QStringLiteral("captureDate")))
        photo.captureDate = date->toDate();
    return photo;
}

// Returns at the first failure and leaves the new zone to republishAsShare, which deletes it. Only
// a failure to remove the old copy is handed on inside a successful result.
Expected<RepublishResult, PublishError> CloudPublishService::republishNow(
    const PublishedGalleryEntry &entry, const RepublishProgress &progress, quint64 since)
{
    if (entry.kind != PublishedGalleryKind::webLink)
        return makeUnexpected(PublishError::underlying(PublishServiceError::wrongGeneration()));
    if (auto status = accountStatus(); !status)
        return makeUnexpected(status.error());
    if (isCancelled(since))
        return makeUnexpected(PublishError::cancelled());
    // Declared before the work starts, so the folder is removed on each return below and outlives
    // the uploads that read their files from it.
    RepublishFolder folder { QDir(QDir::tempPath()).filePath(QStringLiteral("TWRepublish-") + newPublishRecordName()) };
    if (!QDir().mkpath(folder.path)) {
        const QString path = folder.path;
        // Cleared so that the destructor has nothing to delete; the path is copied first for the
        // message.
        folder.path.clear();
        return makeUnexpected(PublishError::underlying(QStringLiteral("Couldn't create the work folder %1.").arg(path)));
    }
    // Only the owner may read, change or enter the folder while the copies lie in it.
    QFile::setPermissions(folder.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    log(QStringLiteral("♻️ REPUBLISH: “%1” (%2) — %3 foto da riprendere").arg(entry.title, entry.id).arg(entry.photoRecordNames.size()));
    QList<CloudRecordID> ids;
    for (const QString &name : entry.photoRecordNames)
        ids.append(CloudRecordID { name, CloudRecordZoneID::defaultZone() });
    QList<LegacyPhoto> legacy;
    CloudDatabase &publicDatabase = container()->publicCloudDatabase();
    for (qsizetype offset = 0; offset < ids.size(); offset += legacyDownloadBatch) {
        // A cancel is noticed here between batches, not in the middle of a fetch.
        if (isCancelled(since))
            return makeUnexpected(PublishError::cancelled());
        // 23 records are fetched as 10, 10 and 3, since mid() stops at the end of the list.
        const QList<CloudRecordID> batch = ids.mid(offset, legacyDownloadBatch);
        progress(QStringLiteral("Downloading %1 of %2…").arg(offset + batch.size()).arg(ids.size()));
        const auto fetched = publicDatabase.fetchRecords(batch);
        if (!fetched)
            return makeUnexpected(publishError(fetched.error()));
        for (const CloudRecordResult &one : *fetched) {
            // A record that can't be fetched is left out: of 12 names with 1 missing, 11 photos go
            // on.
            if (!one.result)
                continue;
            if (auto photo = legacyPhoto(*one.result, folder.path))
                legacy.append(std::move(*photo));
        }
    }
    // Decided before the zone is made, so there is nothing to roll back yet.
    if (legacy.isEmpty())
        return makeUnexpected(PublishError::underlying(PublishServiceError::nothingToMigrate()));
    if (isCancelled(since))
        return makeUnexpected(PublishError::cancelled());
    progress(QStringLiteral("Uploading %1 photos to the cloud library…").arg(legacy.size()));

    const QString galleryID = newPublishRecordName();
    const CloudRecordZoneID zoneID { QStringLiteral("TWGallery-") + galleryID };
    if (auto zone = createGalleryZone(zoneID, since); !zone)
        return makeUnexpected(publishError(zone.error()));
    CloudDatabase &database = container()->privateCloudDatabase();
    const CloudRecordID galleryRecordID { galleryID, zoneID };
    CloudRecord gallery(GalleryRecords::galleryType, galleryRecordID);
    gallery.setValue(QStringLiteral("title"), CloudValue::string(resolvedGalleryTitle(entry.title)));
    gallery.setValue(QStringLiteral("photoCount"), CloudValue::integer(legacy.size()));
    // The gallery keeps the date of its first publication, as does the entry below.
    gallery.setValue(QStringLiteral("publishedAt"), CloudValue::date(entry.createdAt));
    gallery.setValue(QStringLiteral("schemaVersion"), CloudValue::integer(1));
    if (legacy.first().thumbURL)
        gallery.setValue(QStringLiteral("coverThumb"), CloudValue::asset(CloudAsset { *legacy.first().thumbURL }));
    // Saved before the photos, because each Photo record refers to it.
    if (auto saved = runModify(database, { gallery }, {}, {}, since); !saved)
        return makeUnexpected(publishError(saved.error()));

    // DeleteSelf ties the photos to the gallery: deleting the Gallery record deletes them too.
    const CloudReference reference { galleryRecordID, CloudReference::Action::DeleteSelf };
    QList<CloudRecord> photos;
    for (qsizetype k = 0; k < legacy.size(); ++k) {
        const LegacyPhoto &one = legacy[k];
        CloudRecord photo(GalleryRecords::photoType, CloudRecordID { newPublishRecordName(), zoneID });
        photo.setValue(QStringLiteral("gallery"), CloudValue::reference(reference));
        photo.setValue(QStringLiteral("image"), CloudValue::asset(CloudAsset { one.imageURL }));
        if (one.thumbURL)
            photo.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { *one.thumbURL }));
        photo.setValue(QStringLiteral("filename"), CloudValue::string(one.filename));
        // k counts the photos that were read back, so one left out above makes no gap in the
        // order.
        photo.setValue(QStringLiteral("sortOrder"), CloudValue::integer(k));
        photo.setValue(QStringLiteral("width"), CloudValue::integer(one.width));
        photo.setValue(QStringLiteral("height"), CloudValue::integer(one.height));
        photo.setValue(QStringLiteral("byteSize"), CloudValue::integer(one.byteSize));
        photo.setValue(QStringLiteral("schemaVersion"), CloudValue::integer(1));
        if (one.captureDate)
            photo.setValue(QStringLiteral("captureDate"), CloudValue::date(*one.captureDate));
        photos.append(std::move(photo));
    }
    const qsizetype total = photos.size();
    // The progress map and photo progress stay empty; the status text comes from the callback,
    // which hears the number saved after each chunk.
    auto uploaded = uploadPhotoChunks(database, photos, {}, {}, QString(), since, [&progress, total](qsizetype saved) {
        progress(QStringLiteral("Uploading %1 of %2…").arg(saved).arg(total));
    });
    if (!uploaded)
        return makeUnexpected(publishError(uploaded.error()));
    // Without a first thumbnail the path is empty, and the share is made without a picture.
    auto link = createZoneShare(zoneID, resolvedGalleryTitle(entry.title), PublishLinkAccess::anyoneWithLink,
        legacy.first().thumbURL.value_or(QString()), since);
    if (!link)
        return makeUnexpected(link.error());

    RepublishResult result;
    result.entry.id = galleryID;
    result.entry.title = entry.title;
    result.entry.photoRecordNames = *uploaded;
    result.entry.photoCount = uploaded->size();
    result.entry.createdAt = entry.createdAt;
    result.entry.sizeOption = entry.sizeOption;
    result.entry.link = *link;
    result.entry.kind = PublishedGalleryKind::iCloudShare;
    result.entry.zoneName = zoneID.zoneName;
    result.entry.linkAccess = PublishLinkAccess::anyoneWithLink;

    progress(QStringLiteral("Removing the old public copy…"));
    // The new gallery is complete by now, so a failure here doesn't fail the run, which would
    // delete the new zone. The caller learns through legacyStillOnline that the old copy remains.
    if (auto removed = removePublicGallery(entry, since); removed) {
        log(QStringLiteral("✅ REPUBLISH: “%1” ora e' una share della cloud library (%2 foto)").arg(entry.title).arg(uploaded->size()));
    } else {
        log(QStringLiteral("⚠️ REPUBLISH: la copia pubblica di “%1” non si e' ritirata — %2").arg(entry.title, removed.error().localizedDescription()));
        result.legacyStillOnline = publishError(removed.error()).localizedDescription();
    }
    return result;
}

} // namespace fq
