// The publish service; see CloudPublishService.h.
#include "publishing/CloudPublishService.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "publishing/GalleryRecords.h"
#include "publishing/PublishErrorMapping.h"
#include "publishing/PublishMainThread.h"
#include "sync/CloudEnvironment.h"
#include "utils/BufferedLogger.h"
#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QThread>

#include <cmath>

namespace fq {

namespace {

QString publishEnvironmentName() { return CloudEnvironment::current().production ? QStringLiteral("Production") : QStringLiteral("Development"); }

// Function-local slot that holds the environment for the shared service. It stays null until
// setSharedEnvironment fills it, and shared() then falls back to a default-constructed
// environment.
std::unique_ptr<CloudPublishEnvironment> &sharedPublishEnvironment()
{
    static std::unique_ptr<CloudPublishEnvironment> environment;
    return environment;
}

} // namespace

CloudPublishService::CloudPublishService(CloudPublishEnvironment environment)
    : m_environment(std::move(environment))
{ }

// Cancels before waiting, so a run in progress stops at its next check rather than uploading to
// the end. The wait is needed because the worker and the detached threads all capture this. A
// pending read-back check ignores the cancel, so destruction can last as long as its delay.
CloudPublishService::~CloudPublishService()
{
    cancel();
    waitForIdle();
}

// Builds the one instance on first use and never deletes it, so its destructor does not run at
// exit. The environment is copied at that moment.
CloudPublishService &CloudPublishService::shared()
{
    static CloudPublishService *service = [] {
        auto &environment = sharedPublishEnvironment();
        return new CloudPublishService(environment ? *environment : CloudPublishEnvironment {});
    }();
    return *service;
}

// Has to be called before the first shared(): the instance copies the slot once, and a later call
// changes the slot but not the service that already exists.
void CloudPublishService::setSharedEnvironment(CloudPublishEnvironment environment)
{
    sharedPublishEnvironment() = std::make_unique<CloudPublishEnvironment>(std::move(environment));
}

// The environment's log hook replaces the shared logger rather than adding to it. Lines come from
// the worker and the detached threads as well as from callers, so a hook must accept calls from
// other threads.
void CloudPublishService::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

// Cancellation is a counter, not a flag. Work remembers the value it started with and counts as
// cancelled once the counter is higher. Started at 3, a cancel makes it 4 and the work stops; the
// next run starts at 4 and is unaffected, so nothing has to be reset between runs.
quint64 CloudPublishService::cancelGeneration() const
{
    std::lock_guard lock(m_lock);
    return m_cancelGeneration;
}

bool CloudPublishService::isCancelled(quint64 since) const
{
    std::lock_guard lock(m_lock);
    return m_cancelGeneration > since;
}

bool CloudPublishService::isBusy() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

// Blocks until the run's worker has ended and the count of detached tasks is zero. It does not
// cancel anything itself.
void CloudPublishService::waitForIdle()
{
    std::thread worker;
    {
        std::lock_guard lock(m_lock);
        // The thread is taken out under the lock but joined after its release: the worker needs
        // m_lock in finishRun, so joining while holding it would deadlock.
        worker = std::move(m_worker);
    }
    if (worker.joinable())
        worker.join();
    // Detached threads cannot be joined, so they are counted instead. Each one raises the counter
    // before it starts and lowers it as its last use of the service.
    while (m_detachedTasks.load() > 0)
        QThread::msleep(5);
}

// Sleeps between retries, ending early when the generation passes since. An environment with its
// own wait function replaces the real sleep.
void CloudPublishService::waitUnlessCancelled(double seconds, quint64 since)
{
    // Reads the counter without locking because wait_for evaluates it with m_lock already held;
    // calling isCancelled there would lock the same mutex twice. The environment's wait runs
    // without the lock, so it is given isCancelled instead.
    const auto stop = [this, since] { return m_cancelGeneration > since; };
    if (m_environment.wait) {
        m_environment.wait(seconds, [this, since] { return isCancelled(since); });
        return;
    }
    std::unique_lock lock(m_lock);
    m_wake.wait_for(lock, std::chrono::duration<double>(seconds), stop);
}

// Raises the generation first, then wakes a retry wait, stops the exporter and cancels the listed
// operations. Work that registers its exporter or operation after the increment finds the higher
// generation at that point and cancels itself, so neither order loses the request.
void CloudPublishService::cancel()
{
    QList<CloudModifyRecordsOperation *> operations;
    std::shared_ptr<PublishExporter> exporter;
    {
        std::lock_guard lock(m_lock);
        ++m_cancelGeneration;
        operations = m_inFlight;
        exporter = m_exporter;
        // The generation has been raised even when this returns early, so an unpublish already
        // under way still sees the cancel at its next check.
        if (!m_running && operations.isEmpty())
            return;
    }
    m_wake.notify_all();
    log(QStringLiteral("📡 PUBLISH: annullamento richiesto"));
    // Called on a shared_ptr copy and without the lock. The copy keeps the exporter alive even if
    // finishRun drops m_exporter in the meantime.
    if (exporter)
        exporter->cancel();
    // The operations stay alive while listed: they are removed under the lock before they end.
    std::lock_guard lock(m_lock);
    for (CloudModifyRecordsOperation *operation : std::as_const(m_inFlight))
        operation->cancel();
}

// Uses a listing of the public database's zones as the probe; the zones themselves are ignored. It
// blocks on the request, so checkAccountStatus runs it on its own thread, and exportForPublication
// calls it from the worker.
Expected<void, PublishError> CloudPublishService::accountStatus()
{
    CloudContainer *container = m_environment.container ? m_environment.container() : nullptr;
    if (!container)
        return makeUnexpected(PublishError::notSignedIn());
    const auto zones = container->publicCloudDatabase().allRecordZones();
    if (zones)
        return {};
    if (zones.error().code == CloudErrorCode::NotAuthenticated)
        return makeUnexpected(PublishError::notSignedIn());
    if (zones.error().isNetworkFailure())
        return makeUnexpected(PublishError::network());
    return makeUnexpected(publishError(zones.error()));
}

// Runs outside startRun, so it neither makes the service busy nor is refused while a publication
// runs.
void CloudPublishService::checkAccountStatus(Completion completion)
{
    ++m_detachedTasks;
    threads::startThread("fq.publish", [this, completion = std::move(completion)] {
        const auto result = accountStatus();
        onPublishMainThread([completion, result] { completion(result); });
        --m_detachedTasks;
    }).detach();
}

CloudContainer *CloudPublishService::container() const
{
    return m_environment.container ? m_environment.container() : nullptr;
}

// Admits one run at a time. The caller gets false and a refusal on the main thread, or true once
// the worker has started. The busy refusal takes precedence over refusedWhenIdle, and an empty
// refusedWhenIdle means the run may go ahead. busy must not be empty, since an empty refusal is
// what lets a run start. body has to call finishRun, or later runs stay refused.
bool CloudPublishService::startRun(std::function<void()> busy, std::function<void(quint64 since)> body,
    std::function<void()> refusedWhenIdle, std::function<void()> started)
{
    std::thread previous;
    quint64 since = 0;
    std::function<void()> refusal;
    {
        std::lock_guard lock(m_lock);
        if (m_running)
            refusal = std::move(busy);
        else
            refusal = std::move(refusedWhenIdle);
        if (!refusal) {
            // What the previous run saved must not be rolled back by this one, so the lists start
            // empty.
            m_savedPublicRecordIDs.clear();
            m_savedZoneID.reset();
            // Only cancels raised from here on concern this run.
            since = m_cancelGeneration;
            m_running = true;
            previous = std::move(m_worker);
        }
    }
    if (refusal) {
        onPublishMainThread(std::move(refusal));
        return false;
    }
    // The earlier worker has already called finishRun but may still be delivering its completion.
    // It has to be joined because assigning to or destroying a joinable std::thread terminates the
    // process.
    if (previous.joinable())
        previous.join();
    // Runs before the thread is created, so the start is announced ahead of the first progress
    // report.
    if (started)
        started();
    // Held while the thread is stored, so waitForIdle cannot see m_worker half assigned. A body
    // that finishes very quickly waits in finishRun until this lock is released.
    std::lock_guard lock(m_lock);
    m_worker = threads::startThread("fq.publish", [body = std::move(body), since] { body(since); });
    return true;
}

// Ends a run from its own worker thread. The thread object stays in m_worker, to be joined by the
// next startRun or by waitForIdle.
void CloudPublishService::finishRun()
{
    std::shared_ptr<PublishExporter> exporter;
    {
        std::lock_guard finishing(m_lock);
        exporter = std::move(m_exporter);
        m_running = false;
        m_inFlight.clear();
        m_savedPublicRecordIDs.clear();
        m_savedZoneID.reset();
    }
    // The exporter was kept until now so that its cleanup comes after the upload that uses its
    // outputs. It runs outside the lock, which keeps other callers from waiting on it.
    if (exporter)
        exporter->cleanUp();
}

// Starts a publication and reports its outcome through completion on the main thread. An empty
// list of urls is refused, as is a call while another run is active.
void CloudPublishService::publish(const QString &title, const QStringList &urls, PublishDestination destination,
    PublishSizeOption sizeOption, PublishLinkAccess linkAccess, PhotoProgress photoProgress, EntryCompletion completion)
{
    // Captures completion before reportPhotoActivity wraps it below. A refusal therefore reaches
    // the caller but not the photo activity, which would otherwise get an end without a beginning.
    const auto busy = [completion] { completion(makeUnexpected(PublishError::underlying(PublishServiceError::busy()))); };
    std::function<void()> empty;
    if (urls.isEmpty())
        empty = [completion] { completion(makeUnexpected(PublishError::underlying(PublishServiceError::nothingToPublish()))); };
    // A web publication's photos are shown in the inspector while it runs; a refused one is not.
    std::function<void()> began;
    // Replaces photoProgress and completion in place, so this has to come before the run's body
    // captures them.
    if (destination == PublishDestination::publicWeb && !urls.isEmpty())
        began = reportPhotoActivity(urls, photoProgress, completion);
    startRun(
        busy,
        [this, title, urls, destination, sizeOption, linkAccess, photoProgress, completion](quint64 since) {
            auto result = destination == PublishDestination::publicWeb
                ? publishWebGallery(title, urls, sizeOption, photoProgress, since)
                : publishShareGallery(title, urls, sizeOption, linkAccess, photoProgress, since);
            if (!result) {
                // Rollback must precede finishRun, which clears the record IDs and the zone ID
                // that say what to remove. After a failure before the upload the public list is
                // still empty and that rollback does nothing.
                rollbackPublicRecords(result.error().localizedDescription());
                rollbackShareZone(result.error().localizedDescription());
            }
            // The service is free again before the completion is delivered, so a completion that
            // starts the next publication is not refused as busy.
            finishRun();
            onPublishMainThread([completion, result] { completion(result); });
        },
        empty, began);
}

// Exports the photos one after another and returns pairs of source index and output. A photo that
// fails is reported and left out; the whole step fails when none is left. With three urls and the
// second failing, the result holds indices 0 and 2.
Expected<CloudPublishService::Exported, PublishError> CloudPublishService::exportForPublication(
    const QStringList &urls, PublishSizeOption size, const PhotoProgress &progress, quint64 since)
{
    if (auto status = accountStatus(); !status)
        return makeUnexpected(status.error());
    if (isCancelled(since))
        return makeUnexpected(PublishError::cancelled());
    auto exporter = std::make_shared<PublishExporter>(m_environment.render, m_environment.cachedLevel);
    {
        std::lock_guard lock(m_lock);
        m_exporter = exporter;
        // A cancel that came between the check and here still reaches the exporter.
        if (m_cancelGeneration > since)
            exporter->cancel();
    }
    QList<Expected<PublishExporter::Output, QString>> results;
    for (int i = 0; i < urls.size(); ++i) {
        // After a cancel the remaining photos are filled in without work, which keeps results[i]
        // aligned with urls[i].
        if (exporter->isCancelled()) {
            results.append(makeUnexpected(PublishError::cancelled().localizedDescription()));
            continue;
        }
        if (progress)
            onPublishMainThread([progress, i] { progress(i, PublishPhase { PublishPhase::Kind::exporting, 0, {} }); });
        auto result = exporter->exportPhoto(urls[i], size);
        if (!result)
            log(QStringLiteral("⚠️ PUBLISH EXPORT: ") + QFileInfo(urls[i]).fileName() + QStringLiteral(" failed — ") + result.error());
        results.append(std::move(result));
    }
    // Checked before the failures are reported, so a cancelled run returns the cancellation and
    // does not mark its photos as failed one by one.
    if (isCancelled(since))
        return makeUnexpected(PublishError::cancelled());
    Exported exported;
    std::optional<QString> firstFailure;
    for (int i = 0; i < results.size(); ++i) {
        if (results[i]) {
            exported.append({ i, results[i].value() });
            continue;
        }
        const QString message = results[i].error();
        if (progress)
            onPublishMainThread([progress, i, message] { progress(i, PublishPhase::failed(message)); });
        if (!firstFailure)
            firstFailure = message;
    }
    if (!exported.isEmpty())
        return exported;
    // The first failure speaks for all of them. The fallback text applies when there were no
    // results at all.
    return makeUnexpected(PublishError::underlying(firstFailure.value_or(PublishServiceError::nothingToPublish())));
}

// Sends one batch of saves and deletes and blocks until it ends. Transient failures are retried
// with the whole batch; others go back to the caller. With a retry limit of 3 the batch is sent at
// most four times, with three waits between. Deleting something already gone counts as success, so
// a removal can be repeated.
Expected<CloudPublishService::ModifyResult, CloudError> CloudPublishService::runModify(CloudDatabase &database,
    const QList<CloudRecord> &saving, const QList<CloudRecordID> &deleting, const RecordProgress &progress, quint64 since)
{
    const auto cancelled = [] {
        return makeUnexpected(CloudError { CloudErrorCode::OperationCancelled, QStringLiteral("the publication was cancelled"),
            nullptr, nullptr, std::nullopt });
    };
    for (int attempt = 0;; ++attempt) {
        if (isCancelled(since))
            return cancelled();
        // A fresh operation and result set for each attempt, so records collected in a failed
        // attempt do not appear twice in the final result.
        CloudModifyRecordsOperation operation(database, saving, deleting, CloudSavePolicy::AllKeys, true);
        ModifyResult collected;
        std::mutex collectorLock;
        operation.perRecordProgress = progress;
        operation.perRecordSaveResult = [&](const CloudRecordID &id, const CloudResult<CloudRecord> &result) {
            if (!result)
                return;
            std::lock_guard lock(collectorLock);
            collected.savedRecords.append(result.value());
            collected.completedIDs.append(id);
        };
        operation.perRecordDeleteResult = [&](const CloudRecordID &id, const CloudResult<void> &result) {
            // A record that is unknown to the server is already in the wanted state, so its
            // deletion is counted as completed.
            if (result || result.error().code == CloudErrorCode::UnknownItem) {
                std::lock_guard lock(collectorLock);
                collected.completedIDs.append(id);
            }
        };
        {
            std::lock_guard lock(m_lock);
            // Lists a pointer to a local object, so it must be taken out again before this attempt
            // ends. The generation is checked under the same lock: a cancel that ran just before
            // the append did not find this operation in the list.
            m_inFlight.append(&operation);
            if (m_cancelGeneration > since)
                operation.cancel();
        }
        auto outcome = operation.run();
        {
            std::lock_guard lock(m_lock);
            m_inFlight.removeAll(&operation);
        }
        if (outcome)
            return collected;
        CloudError error = outcome.error();
        // The batch can fail as a whole although each of its errors only says that the item is
        // missing. For a pure deletion that is the goal, so all requested IDs are returned as
        // completed. With saves in the batch this shortcut does not apply.
        if (saving.isEmpty() && isOnlyUnknownItems(error))
            return ModifyResult { {}, deleting };
        // Comes before the retry decision, so an operation stopped by cancel is reported as
        // cancelled whatever error it ended with.
        if (isCancelled(since))
            return cancelled();
        if (attempt == maximumModifyRetries)
            return makeUnexpected(error);
        const PublishError mapped = publishError(error);
        if (mapped.kind != PublishError::Kind::network)
            return makeUnexpected(error);
        const double delay = mapped.retryAfter.value_or(defaultRetryWait);
        // When the server asks for a longer pause than the limit, the error is returned at once
        // rather than holding the run open.
        if (delay > longestRetryWait)
            return makeUnexpected(error);
        log(QStringLiteral("📡 PUBLISH: errore transitorio, ritento fra %1s (tentativo %2/%3)")
                .arg(static_cast<qint64>(std::round(delay)))
                .arg(attempt + 1)
                .arg(maximumModifyRetries));
        waitUnlessCancelled(delay, since);
        if (isCancelled(since))
            return cancelled();
    }
}

// Saves the gallery record first, then its photos, which carry a reference to it. exported must
// not be empty because the gallery is built from its first output as well; exportForPublication
// guarantees that by failing instead.
Expected<QStringList, PublishError> CloudPublishService::uploadGallery(CloudDatabase &database,
    const CloudRecordID &galleryRecordID, const QString &title, const Exported &exported, const PhotoProgress &progress,
    const QString &logTag, quint64 since)
{
    const CloudRecord gallery = GalleryRecords::makeGallery(galleryRecordID, title, exported.size(), exported.first().second);
    if (auto saved = runModify(database, { gallery }, {}, {}, since); !saved)
        return makeUnexpected(publishError(saved.error()));
    // DeleteSelf ties each photo to the gallery: deleting the gallery record makes the server
    // delete the photos that refer to it.
    const CloudReference reference { galleryRecordID, CloudReference::Action::DeleteSelf };
    QList<CloudRecord> photos;
    ProgressMap progressMap;
    for (int k = 0; k < exported.size(); ++k) {
        const auto &[index, output] = exported.at(k);
        // The record gets its position among the exported photos, while progress uses the source
        // index. If source 1 of 0 to 2 failed to export, source 2 is stored at position 1 but
        // still reports progress as 2.
        photos.append(GalleryRecords::makePhoto(CloudRecordID { newPublishRecordName(), galleryRecordID.zoneID }, reference, output, k));
        progressMap.insert(photos.last().recordID().recordName, index);
        if (progress)
            onPublishMainThread([progress, i = index] { progress(i, PublishPhase::uploading(0)); });
    }
    auto uploaded = uploadPhotoChunks(database, photos, progressMap, progress, logTag, since);
    if (!uploaded)
        return makeUnexpected(publishError(uploaded.error()));
    return *uploaded;
}

// Uploads the photos in consecutive chunks and returns the saved record names. The offset moves
// only after a chunk succeeds, and the first failure other than a reducible size limit ends the
// upload.
Expected<QStringList, CloudError> CloudPublishService::uploadPhotoChunks(CloudDatabase &database,
    const QList<CloudRecord> &photos, const ProgressMap &progressMap, const PhotoProgress &progress, const QString &logTag,
    quint64 since, const std::function<void(qsizetype saved)> &afterChunk)
{
    const RecordProgress reportRecordProgress = [&progressMap, progress](const CloudRecordID &id, double fraction) {
        const auto found = progressMap.constFind(id.recordName);
        if (found == progressMap.constEnd() || !progress)
            return;
        // The index is looked up here and copied into the posted call, which may run after
        // progressMap is gone. The fraction is clamped so that the receiver gets a value from 0 to
        // 1.
        onPublishMainThread([progress, i = *found, f = std::clamp(fraction, 0.0, 1.0)] { progress(i, PublishPhase::uploading(f)); });
    };
    // Only records in the public database are noted for rollbackPublicRecords, which deletes from
    // that database alone.
    const bool intoPublic = database.scope() == CloudDatabase::Scope::Public;
    QStringList savedNames;
    int chunkSize = firstPhotoChunkSize;
    for (qsizetype offset = 0; offset < photos.size();) {
        if (isCancelled(since))
            return makeUnexpected(CloudError { CloudErrorCode::OperationCancelled, QStringLiteral("the publication was cancelled"),
                nullptr, nullptr, std::nullopt });
        const QList<CloudRecord> chunk = photos.mid(offset, chunkSize);
        auto saved = runModify(database, chunk, {}, reportRecordProgress, since);
        if (saved) {
            // Names follow the order the records were built in, whatever order their results came in,
            // so that position i of the names is photo i of the sources.
            for (const CloudRecord &record : chunk) {
                if (!saved->completedIDs.contains(record.recordID()))
                    continue;
                savedNames.append(record.recordID().recordName);
                if (intoPublic) {
                    // Noted chunk by chunk, so when a later chunk fails the rollback knows the
                    // photos that already went up.
                    std::lock_guard lock(m_lock);
                    m_savedPublicRecordIDs.append(record.recordID());
                }
                if (progress)
                    onPublishMainThread([progress, i = progressMap.value(record.recordID().recordName)] {
                        progress(i, PublishPhase { PublishPhase::Kind::done, 1, {} });
                    });
            }
            // Moves by the real chunk length, as the last one can be shorter than chunkSize.
            // afterChunk then receives the running total, not the size of this chunk.
            offset += chunk.size();
            if (afterChunk)
                afterChunk(savedNames.size());
            continue;
        }
        // The same offset is tried again with half the photos, and the smaller size stays for the
        // rest of the upload. A size of 5 becomes 2, then 1; a single photo that is still too
        // large falls through to the failure below.
        if (saved.error().code == CloudErrorCode::LimitExceeded && chunkSize > 1) {
            chunkSize /= 2;
            if (!logTag.isEmpty())
                log(logTag + QStringLiteral("limitExceeded → chunk ridotto a %1").arg(chunkSize));
            continue;
        }
        const PublishError mapped = publishError(saved.error());
        for (const CloudRecord &record : chunk) {
            // Prefers the error the server gave for this record; the others in the chunk get the
            // message for the whole failure.
            const QString message = partialErrorMessage(record.recordID(), saved.error()).value_or(mapped.localizedDescription());
            if (progress)
                onPublishMainThread([progress, i = progressMap.value(record.recordID().recordName), message] {
                    progress(i, PublishPhase::failed(message));
                });
        }
        return makeUnexpected(saved.error());
    }
    return savedNames;
}

// Exports, uploads to the public database and builds the entry that unpublish later needs. It runs
// on the worker thread; on an error it returns without removing anything, as publish does the
// rollback.
Expected<PublishedGalleryEntry, PublishError> CloudPublishService::publishWebGallery(const QString &title,
    const QStringList &urls, PublishSizeOption size, const PhotoProgress &progress, quint64 since)
{
    auto exported = exportForPublication(urls, size, progress, since);
    if (!exported)
        return makeUnexpected(exported.error());
    CloudContainer *container = m_environment.container ? m_environment.container() : nullptr;
    if (!container)
        return makeUnexpected(PublishError::notSignedIn());
    CloudDatabase &database = container->publicCloudDatabase();

    const QString galleryID = newPublishRecordName();
    const CloudRecordID galleryRecordID { galleryID, CloudRecordZoneID::defaultZone() };
    log(QStringLiteral("🌐 PUBLISH WEB: galleria %1 — “%2”, %3 foto, %4 [DB pubblico %5]")
            .arg(galleryID, title)
            .arg(exported->size())
            .arg(rawValue(size), publishEnvironmentName()));
    {
        std::lock_guard lock(m_lock);
        // Listed before the upload begins: if the save fails without a clear outcome, the gallery
        // may exist on the server all the same. Rollback accepts unknown items, so listing one
        // that was never stored does no harm.
        m_savedPublicRecordIDs = { galleryRecordID };
    }
    auto uploaded = uploadGallery(database, galleryRecordID, title, *exported, progress, QStringLiteral("🌐 PUBLISH WEB: "), since);
    if (!uploaded)
        return makeUnexpected(uploaded.error());
    const QStringList savedNames = *uploaded;

    const QUrl link = galleryWebLink(galleryID);
    {
        std::lock_guard lock(m_lock);
        // From here the gallery counts as published, and emptying the list takes its records out
        // of reach of a rollback.
        m_savedPublicRecordIDs.clear();
    }
    log(QStringLiteral("✅ PUBLISH WEB: galleria %1 — %2 foto online, %3").arg(galleryID).arg(savedNames.size()).arg(link.toString()));
    verifyPublicGallery(galleryRecordID);

    PublishedGalleryEntry entry;
    entry.id = galleryID;
    entry.title = title;
    entry.photoRecordNames = savedNames;
    entry.photoCount = savedNames.size();
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.sizeOption = size;
    entry.link = link;
    entry.kind = PublishedGalleryKind::publicWeb;
    // These three lists cover the exported photos, not all urls, and share one order. A photo
    // without an asset ID gets an empty string, so that the positions stay aligned.
    QStringList paths, assetIDs, names;
    for (const auto &[index, output] : *exported) {
        const QString path = path::standardized(QFileInfo(urls[index]).absoluteFilePath());
        paths << path;
        assetIDs << (m_environment.assetID ? m_environment.assetID(path).value_or(QString()) : QString());
        names << QFileInfo(path).fileName();
    }
    entry.sourcePaths = paths;
    entry.sourceAssetIDs = assetIDs;
    entry.sourceNames = names;
    return entry;
}

// Deletes what a failed web publication had already stored. It runs its operations directly rather
// than through runModify, which would refuse at once after a cancel, the very case where the
// cleanup is needed. There are no retries: a failure is logged and ends the rollback.
void CloudPublishService::rollbackPublicRecords(const QString &reason)
{
    QList<CloudRecordID> ids;
    {
        std::lock_guard lock(m_lock);
        ids = m_savedPublicRecordIDs;
    }
    CloudContainer *container = m_environment.container ? m_environment.container() : nullptr;
    if (ids.isEmpty() || !container)
        return;
    log(QStringLiteral("↩️ PUBLISH WEB: rollback — cancello %1 record dal DB pubblico (%2)").arg(ids.size()).arg(reason));
    // Split because a request takes a limited number of items. With a limit of 400, 900 records go
    // as 400, 400 and 100; mid shortens the last part by itself.
    for (qsizetype offset = 0; offset < ids.size(); offset += CloudDatabase::maximumItemsPerRequest) {
        CloudModifyRecordsOperation operation(
            container->publicCloudDatabase(), {}, ids.mid(offset, CloudDatabase::maximumItemsPerRequest));
        const auto result = operation.run();
        if (!result && !isOnlyUnknownItems(result.error())) {
            log(QStringLiteral("⚠️ PUBLISH WEB: rollback incompleto — ") + result.error().localizedDescription());
            return;
        }
    }
}

// Reads the new gallery back on a detached thread and logs what it finds. The result does not
// alter the publication, whose completion does not wait for it.
void CloudPublishService::verifyPublicGallery(const CloudRecordID &recordID)
{
    CloudContainer *container = m_environment.container ? m_environment.container() : nullptr;
    // A negative delay switches the check off.
    if (!container || m_environment.readBackDelay < 0)
        return;
    ++m_detachedTasks;
    threads::startThread("fq.publish", [this, container, recordID] {
        const QString name = recordID.recordName;
        const QString environment = publishEnvironmentName();
        // Two reads with one pause between them, as a new record may not be readable straight
        // away. Only an unknown item leads to the second read; any other error says nothing about
        // whether the record exists, so the check stops there.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto fetched = container->publicCloudDatabase().fetchRecord(recordID);
            if (fetched) {
                log(QStringLiteral("🔎 PUBLISH WEB: %1 rileggibile nel DB pubblico [%2] — il link apre").arg(name, environment));
                break;
            }
            if (fetched.error().code != CloudErrorCode::UnknownItem) {
                log(QStringLiteral("🔎 PUBLISH WEB: rilettura di %1 non riuscita (%2) — nessuna conclusione, la galleria resta quella che e'")
                        .arg(name, fetched.error().localizedDescription()));
                break;
            }
            if (attempt == 1) {
                log(QStringLiteral("⚠️ PUBLISH WEB: ") + name + QStringLiteral(" NON si rilegge dal DB pubblico [") + environment
                    + QStringLiteral("] — ") + QStringLiteral("il link dira' “This gallery no longer exists”. ")
                    + QStringLiteral("Le due cause possibili: la pagina sta leggendo l'ALTRO ambiente ")
                    + QStringLiteral("(una copia di sviluppo pubblica in Development, e il link porta ")
                    + QStringLiteral("&env=development apposta), oppure i tipi Gallery/Photo non sono ")
                    + QStringLiteral("stati promossi a Production dal Dashboard (Deploy Schema Changes)."));
                break;
            }
            // A cancel does not cut this wait short: the check belongs to no run.
            std::unique_lock lock(m_lock);
            m_wake.wait_for(lock, std::chrono::duration<double>(m_environment.readBackDelay), [] { return false; });
        }
        --m_detachedTasks;
    }).detach();
}

// Withdraws a gallery on a detached thread and reports on the main thread. It does not go through
// startRun, so a running publication does not cause a refusal.
void CloudPublishService::unpublish(const PublishedGalleryEntry &entry, Completion completion)
{
    // Read on the calling thread, so a cancel that arrives before the new thread gets going still
    // applies to this call.
    const quint64 since = cancelGeneration();
    ++m_detachedTasks;
    threads::startThread("fq.publish", [this, entry, completion = std::move(completion), since] {
        const auto result = unpublishNow(entry, since);
        onPublishMainThread([completion, result] { completion(result); });
        --m_detachedTasks;
    }).detach();
}

// Removes the gallery record first, then the photos by name. Records already gone are accepted by
// runModify, so after a partial failure the same entry can be passed again. The container must
// exist; unpublishNow checks it before calling.
Expected<void, CloudError> CloudPublishService::removePublicGallery(const PublishedGalleryEntry &entry, quint64 since)
{
    CloudDatabase &database = container()->publicCloudDatabase();
    if (auto gone = runModify(database, {}, { CloudRecordID { entry.id, CloudRecordZoneID::defaultZone() } }, {}, since); !gone)
        return makeUnexpected(gone.error());
    QList<CloudRecordID> photos;
    for (const QString &name : entry.photoRecordNames)
        photos.append(CloudRecordID { name, CloudRecordZoneID::defaultZone() });
    for (qsizetype offset = 0; offset < photos.size(); offset += CloudDatabase::maximumItemsPerRequest) {
        if (auto gone = runModify(database, {}, photos.mid(offset, CloudDatabase::maximumItemsPerRequest), {}, since); !gone)
            return makeUnexpected(gone.error());
    }
    return {};
}

// Removes a shared gallery by deleting its whole zone, a public one record by record. since
// matters for the public path alone: the zone deletion is a single request without a cancellation
// check.
Expected<void, PublishError> CloudPublishService::unpublishNow(const PublishedGalleryEntry &entry, quint64 since)
{
    const auto failed = [this, &entry](const CloudError &error) {
        log(QStringLiteral("⚠️ UNPUBLISH: galleria ") + entry.id + QStringLiteral(" — ") + error.localizedDescription());
        return makeUnexpected(publishError(error));
    };
    CloudContainer *container = m_environment.container ? m_environment.container() : nullptr;
    if (!container)
        return makeUnexpected(PublishError::notSignedIn());
    if (entry.kind == PublishedGalleryKind::iCloudShare) {
        // An entry without a stored zone name falls back to one derived from its ID: for ID "abc"
        // that is "TWGallery-abc".
        const CloudRecordZoneID zoneID { entry.zoneName.value_or(QStringLiteral("TWGallery-") + entry.id) };
        const auto result = container->privateCloudDatabase().modifyRecordZones({}, { zoneID });
        if (!result)
            return failed(result.error());
        // The request can succeed while the deletion of the zone inside it failed, so each result
        // is checked too. A zone that no longer exists counts as withdrawn.
        for (const auto &one : result->deleteResults) {
            if (!one.result && one.result.error().code != CloudErrorCode::ZoneNotFound
                && one.result.error().code != CloudErrorCode::UnknownItem)
                return failed(one.result.error());
        }
    } else if (auto gone = removePublicGallery(entry, since); !gone) {
        return failed(gone.error());
    }
    log(QStringLiteral("🗑️ UNPUBLISH: galleria %1 ritirata (%2 foto, %3)").arg(entry.id).arg(entry.photoCount).arg(rawValue(entry.kind)));
    return {};
}

// Affects publications started afterwards; one already running keeps the callbacks copied at its
// start.
void CloudPublishService::setPhotoActivity(PhotoActivity activity)
{
    m_photoActivity = std::move(activity);
}

// Wraps progress and completion so that the activity callbacks hear of each photo and of the end,
// and returns the call that announces the beginning. That call is handed back rather than made
// here because startRun may still refuse the run.
std::function<void()> CloudPublishService::reportPhotoActivity(
    const QStringList &urls, PhotoProgress &progress, EntryCompletion &completion) const
{
    const PhotoActivity activity = m_photoActivity;
    // The earlier callback is moved into the new one under the same name. The wrapper is never
    // empty, so later tests for a progress callback succeed even when the caller passed none.
    progress = [activity, urls, progress = std::move(progress)](int index, const PublishPhase &phase) {
        if (progress)
            progress(index, phase);
        if (activity.changed && index >= 0 && index < urls.size())
            activity.changed(urls.at(index), phase);
    };
    // The activity hears of the end before the caller does, with no message on success and the
    // error text on failure.
    completion = [activity, urls, completion = std::move(completion)](const Expected<PublishedGalleryEntry, PublishError> &result) {
        if (activity.ended)
            activity.ended(urls, result ? std::nullopt : std::optional(result.error().localizedDescription()));
        if (completion)
            completion(result);
    };
    return [activity, urls] {
        if (activity.began)
            activity.began(urls);
    };
}

} // namespace fq
