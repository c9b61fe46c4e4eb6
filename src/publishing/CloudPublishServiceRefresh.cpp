// The publish service's refresh of published photos: a photo developed again replaces its
// pictures in every public web gallery that holds it. See CloudPublishService.h.
#include "publishing/CloudPublishService.h"

#include "platform/files/FilePath.h"
#include "publishing/GalleryRecords.h"
#include "publishing/PublishErrorMapping.h"
#include "publishing/PublishMainThread.h"
#include "publishing/PublishedGalleryStore.h"
#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QFileInfo>

#include <cmath>
#include <set>
#include <thread>

namespace fq {

namespace {

// Puts the pictures of a newly developed photo into the records that already show it in public web
// galleries. The calling thread turns the file into a list of places and hands it to a detached
// thread, which exports the photo once per size and then fetches, changes and saves one record
// after another in the public database. A failure at one place doesn't stop the others. Phases and
// the final count go back through onPublishMainThread. The work takes neither the service's single
// run nor its cancel generation, so it can overlap a publication.
CloudValue refreshedAsset(const QString &path) { return CloudValue::asset(CloudAsset { path }); }

// An export without this level removes the key, so the record can't keep a picture of the earlier
// development beside the new ones.
void setOrClearAsset(CloudRecord &record, const QString &key, const std::optional<QString> &path)
{
    if (path)
        record.setValue(key, refreshedAsset(*path));
    else
        record.removeValue(key);
}

// Saves the one record with its changed keys; the record's own failure is the failure.
Expected<CloudRecord, CloudError> saveChangedKeys(CloudDatabase &database, const CloudRecord &record)
{
    const auto result = database.modifyRecords({ record }, {}, CloudSavePolicy::ChangedKeys, true);
    if (!result)
        return makeUnexpected(result.error());
    // The call can succeed as a whole while this record failed or got no answer, so its own result
    // is looked up; a missing answer becomes an InternalError.
    const auto *own = result->saveResult(record.recordID());
    if (!own)
        return makeUnexpected(
            CloudError { CloudErrorCode::InternalError, QStringLiteral("the save was not answered"), nullptr, nullptr, std::nullopt });
    if (!*own)
        return makeUnexpected(own->error());
    return own->value();
}

} // namespace

// Paths are compared as plain strings, so the caller must pass a standardized one. A file that
// appears twice in a gallery gives two targets, one for each of its records.
QList<CloudPublishService::PhotoUpdateTarget> CloudPublishService::photoUpdateTargets(
    const QString &path, const QList<PublishedGalleryEntry> &entries)
{
    QList<PhotoUpdateTarget> targets;
    for (const PublishedGalleryEntry &entry : entries) {
        if (entry.kind != PublishedGalleryKind::publicWeb || !entry.sourcePaths)
            continue;
        for (qsizetype i = 0; i < entry.sourcePaths->size(); ++i) {
            // Source paths and record names are paired by index. With 4 paths and 3 names, index 3
            // has no record and is passed over.
            if (entry.sourcePaths->at(i) != path || i >= entry.photoRecordNames.size())
                continue;
            // The photo at index 0 also supplies the gallery's cover, so its target asks for a
            // second save.
            targets.append(PhotoUpdateTarget { entry.id, entry.photoRecordNames.at(i), i == 0, entry.sizeOption });
        }
    }
    return targets;
}

void CloudPublishService::updatePublishedPhoto(const QString &url, PhaseProgress progress, CountCompletion completion)
{
    const QString path = path::standardized(QFileInfo(url).absoluteFilePath());
    const QList<PublishedGalleryEntry> entries
        = m_environment.publishedEntries ? m_environment.publishedEntries() : PublishedGalleryStore::shared().entries();
    const QList<PhotoUpdateTarget> targets = photoUpdateTargets(path, entries);
    if (targets.isEmpty()) {
        // A photo in no public web gallery completes with 0, and no thread is started.
        onPublishMainThread([completion] { completion(0); });
        return;
    }
    // Counted before the thread exists and released as the last step of its body, so the counter
    // covers the whole time the body uses this object.
    ++m_detachedTasks;
    threads::startThread("fq.publish", [this, url, targets, progress = std::move(progress), completion = std::move(completion)] {
        const PhaseProgress report = [progress](const PublishPhase &phase) {
            if (progress)
                onPublishMainThread([progress, phase] { progress(phase); });
        };
        const auto result = refreshPhoto(url, targets, report);
        onPublishMainThread([completion, result] { completion(result); });
        --m_detachedTasks;
    }).detach();
}

// Gives the number of records saved. With three targets of which one is saved, one is gone and one
// fails, the answer is 1 and the failure is only in the log.
Expected<int, PublishError> CloudPublishService::refreshPhoto(
    const QString &url, const QList<PhotoUpdateTarget> &targets, const PhaseProgress &report)
{
    // updatePhotoRecord uses container() without asking again, so it has to be called after this
    // check.
    if (!container())
        return makeUnexpected(PublishError::notSignedIn());
    auto exporter = std::make_shared<PublishExporter>(m_environment.render, m_environment.cachedLevel);
    const auto cleanUp = [&exporter] { exporter->cleanUp(); };
    report(PublishPhase { PublishPhase::Kind::exporting, 0, {} });
    // Two galleries at web size and one at original size need two exports, not three.
    std::set<PublishSizeOption> sizes;
    for (const PhotoUpdateTarget &target : targets)
        sizes.insert(target.size);
    std::map<PublishSizeOption, PublishExporter::Output> outputs;
    for (PublishSizeOption size : sizes) {
        auto output = exporter->exportPhoto(url, size);
        if (!output) {
            // A failed export ends the refresh before any record has been touched.
            cleanUp();
            return makeUnexpected(PublishError::underlying(output.error()));
        }
        outputs.emplace(size, *output);
    }
    report(PublishPhase::uploading(0));
    const QString fileName = QFileInfo(url).fileName();
    int refreshed = 0;
    std::optional<PublishError> firstError;
    for (const PhotoUpdateTarget &target : targets) {
        const auto updated = updatePhotoRecord(target, outputs.at(target.size));
        if (updated) {
            ++refreshed;
            continue;
        }
        // A record that is gone counts neither as refreshed nor as an error; if all are gone, the
        // refresh succeeds with 0.
        if (isOnlyUnknownItems(updated.error())) {
            log(QStringLiteral("🔁 REPUBLISH: %1 — la galleria %2 non e' piu' online, salto").arg(fileName, target.galleryID));
            continue;
        }
        const PublishError mapped = publishError(updated.error());
        log(QStringLiteral("⚠️ REPUBLISH: %1 in %2 — %3").arg(fileName, target.galleryID, mapped.localizedDescription()));
        if (!firstError)
            firstError = mapped;
    }
    // The assets carry only paths, so the exported files must stay until the last record has been
    // saved.
    cleanUp();
    // An error is the answer only when nothing was refreshed, and then it is the first one met.
    if (refreshed == 0 && firstError)
        return makeUnexpected(*firstError);
    report(PublishPhase { PublishPhase::Kind::done, 1, {} });
    return refreshed;
}

Expected<void, CloudError> CloudPublishService::updatePhotoRecord(const PhotoUpdateTarget &target, const PublishExporter::Output &output)
{
    CloudDatabase &database = container()->publicCloudDatabase();
    const CloudRecordID photoID { target.photoRecordName, CloudRecordZoneID::defaultZone() };
    auto photo = withTransientRetry(QStringLiteral("REPUBLISH fetch"), [&] { return database.fetchRecord(photoID); });
    if (!photo)
        return makeUnexpected(photo.error());
    photo->setValue(QStringLiteral("thumb"), refreshedAsset(output.thumbURL));
    setOrClearAsset(*photo, QStringLiteral("thumb256"), output.thumb256URL);
    setOrClearAsset(*photo, QStringLiteral("image1024"), output.image1024URL);
    setOrClearAsset(*photo, QStringLiteral("image2048"), output.image2048URL);
    // A gallery published at original size keeps its image and the dimensions and byte size that
    // describe it; only the previews change.
    if (target.size != PublishSizeOption::original) {
        photo->setValue(QStringLiteral("image"), refreshedAsset(output.fileURL));
        photo->setValue(QStringLiteral("width"), CloudValue::integer(output.width));
        photo->setValue(QStringLiteral("height"), CloudValue::integer(output.height));
        photo->setValue(QStringLiteral("byteSize"), CloudValue::integer(output.byteSize));
    }
    if (auto saved = withTransientRetry(QStringLiteral("REPUBLISH"), [&] { return saveChangedKeys(database, *photo); }); !saved)
        return makeUnexpected(saved.error());
    if (!target.isCover)
        return {};
    // The Gallery record holds a thumbnail of its own, which saving the Photo record doesn't
    // change.
    const CloudRecordID galleryID { target.galleryID, CloudRecordZoneID::defaultZone() };
    auto gallery = withTransientRetry(QStringLiteral("REPUBLISH fetch cover"), [&] { return database.fetchRecord(galleryID); });
    if (gallery) {
        gallery->setValue(QStringLiteral("coverThumb"), refreshedAsset(output.thumbURL));
        gallery = withTransientRetry(QStringLiteral("REPUBLISH cover"), [&] { return saveChangedKeys(database, *gallery); });
    }
    // `gallery` holds the failure of either the fetch or the save. It is only logged: the photo
    // itself is already saved and counts as refreshed.
    if (!gallery)
        log(QStringLiteral("⚠️ REPUBLISH: cover di %1 non aggiornata — %2")
                .arg(target.galleryID, publishError(gallery.error()).localizedDescription()));
    return {};
}

Expected<CloudRecord, CloudError> CloudPublishService::withTransientRetry(
    const QString &label, const std::function<Expected<CloudRecord, CloudError>()> &step)
{
    // Runs the step at most four times: retries 0, 1 and 2 may wait and go round again, and the
    // result at 3 is returned whatever it is.
    for (int retries = 0;; ++retries) {
        auto result = step();
        if (result || retries == maximumModifyRetries)
            return result;
        const PublishError mapped = publishError(result.error());
        if (mapped.kind != PublishError::Kind::network)
            return result;
        const double delay = mapped.retryAfter.value_or(defaultRetryWait);
        // A requested wait above the limit isn't shortened: at 45 seconds against a limit of 30
        // the error is returned at once.
        if (delay > longestRetryWait)
            return result;
        log(QStringLiteral("🔁 %1: errore transitorio, ritento fra %2s (tentativo %3/%4)")
                .arg(label)
                .arg(static_cast<qint64>(std::round(delay)))
                .arg(retries + 1)
                .arg(maximumModifyRetries));
        // A refresh belongs to no run: no cancel cuts its waits short.
        if (m_environment.wait)
            m_environment.wait(delay, [] { return false; });
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
}

} // namespace fq
