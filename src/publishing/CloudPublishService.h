// The publish service over the cloud layer: publishes a selection as a public web gallery (the
// "Gallery" and "Photo" records of the public database) and withdraws galleries. One publication
// runs at a time on a worker of its own; cancel() stops what runs then, and a failed run deletes
// what it saved. Record saves go through one runner that retries transient failures.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudModifyRecordsOperation.h"
#include "publishing/PublishExporter.h"
#include "publishing/PublishService.h"

#include <QtCore/QHash>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fq {

// Finds the person an invitation names, by e-mail address (with "@") or phone number. The default
// answers a participant carrying the address, which the cloud layer resolves when the share is
// saved (UnknownItem when nobody has it).
using PublishParticipantLookup
    = std::function<CloudResult<CloudShareParticipant>(CloudContainer &container, const QString &address)>;
CloudResult<CloudShareParticipant> lookUpParticipantByAddress(CloudContainer &container, const QString &address);

struct CloudPublishEnvironment {
    // The container publications go to; nullptr while no cloud library is available.
    std::function<CloudContainer *()> container;
    PublishExporter::Render render; // the default decodes the file
    PublishExporter::CachedLevel cachedLevel; // the default has no cache
    // The library asset identifier of a photo, when it has one.
    std::function<std::optional<QString>(const QString &path)> assetID;
    std::function<void(const QString &line)> log; // the default is the buffered program log
    // Waits the seconds unless `stop` turns true first (checked whenever the service wakes it).
    std::function<void(double seconds, const std::function<bool()> &stop)> wait;
    // Seconds the read-back check waits before its second look; below 0 turns the check off.
    double readBackDelay = 3;
    PublishParticipantLookup lookUpParticipant; // the default is lookUpParticipantByAddress
    // The published galleries a refresh looks through (main thread); the default is the program's list.
    std::function<QList<PublishedGalleryEntry>()> publishedEntries;
};

class CloudPublishService : public PublishService, public PublishShareOperations
{
public:
    struct ModifyResult {
        QList<CloudRecord> savedRecords;
        QList<CloudRecordID> completedIDs;
    };
    using RecordProgress = std::function<void(const CloudRecordID &recordID, double fraction)>;
    using PhaseProgress = std::function<void(const PublishPhase &phase)>;
    using CountCompletion = std::function<void(const Expected<int, PublishError> &refreshed)>;

    // One place a photo has in a published web gallery.
    struct PhotoUpdateTarget {
        QString galleryID;
        QString photoRecordName;
        bool isCover = false;
        PublishSizeOption size = PublishSizeOption::web;
        bool operator==(const PhotoUpdateTarget &) const = default;
    };

    explicit CloudPublishService(CloudPublishEnvironment environment);
    ~CloudPublishService() override;

    static CloudPublishService &shared();
    // The environment the shared service is made with; set once by the program's assembly.
    static void setSharedEnvironment(CloudPublishEnvironment environment);

    void checkAccountStatus(Completion completion) override;
    void publish(const QString &title, const QStringList &urls, PublishDestination destination,
        PublishSizeOption sizeOption, PublishLinkAccess linkAccess, PhotoProgress photoProgress,
        EntryCompletion completion) override;
    void cancel() override;
    void unpublish(const PublishedGalleryEntry &entry, Completion completion) override;

    void setLinkAccess(PublishLinkAccess access, const PublishedGalleryEntry &entry, EntryCompletion completion) override;
    void invite(const QString &address, const PublishedGalleryEntry &entry, InviteCompletion completion) override;
    void republishAsShare(
        const PublishedGalleryEntry &entry, RepublishProgress progress, RepublishCompletion completion) override;

    // Exports the photo again and replaces its pictures in every public web gallery that holds it,
    // keeping records, order and links. Completes with the number of Photo records refreshed.
    // Main thread; runs beside publications.
    void updatePublishedPhoto(const QString &url, PhaseProgress progress, CountCompletion completion);
    static QList<PhotoUpdateTarget> photoUpdateTargets(const QString &path, const QList<PublishedGalleryEntry> &entries);

    bool isBusy() const;

    // Who hears of the photos of every web publication, on the main thread: the files when the
    // publication begins, each photo's phase, and the files again with the outcome when it ends.
    struct PhotoActivity {
        std::function<void(const QStringList &urls)> began;
        std::function<void(const QString &url, const PublishPhase &phase)> changed;
        std::function<void(const QStringList &urls, const std::optional<QString> &failure)> ended;
    };
    // Main thread; the program's assembly sets it once.
    void setPhotoActivity(PhotoActivity activity);
    // Waits until the worker of the last publication has ended (tests, quitting).
    void waitForIdle();

    // The runner: saves and deletes with all keys, atomically, with up to three retries of a
    // transient failure. `since` is the cancel generation the caller started at: only cancels
    // raised after it end the run. Deleting records that are already gone is success.
    Expected<ModifyResult, CloudError> runModify(CloudDatabase &database, const QList<CloudRecord> &saving,
        const QList<CloudRecordID> &deleting, const RecordProgress &progress, quint64 since);
    quint64 cancelGeneration() const;

private:
    static constexpr int maximumModifyRetries = 3;
    static constexpr double defaultRetryWait = 2.0;
    static constexpr double longestRetryWait = 30.0;
    static constexpr int firstPhotoChunkSize = 5;

    using Exported = QList<std::pair<int, PublishExporter::Output>>;
    using ProgressMap = QHash<QString, int>;
    struct LegacyPhoto {
        QString imageURL;
        std::optional<QString> thumbURL;
        QString filename;
        qint64 width = 0;
        qint64 height = 0;
        qint64 byteSize = 0;
        std::optional<QDateTime> captureDate;
    };

    // Starts `body` as the one run of the service, or hands on `busy` while one runs, or the
    // refusal of an idle service when there is one; both before it returns. `started` is called
    // on the caller's thread once the run is taken, before the body begins.
    bool startRun(std::function<void()> busy, std::function<void(quint64 since)> body,
        std::function<void()> refusedWhenIdle = {}, std::function<void()> started = {});
    void finishRun();
    CloudContainer *container() const;
    Expected<PublishedGalleryEntry, PublishError> publishShareGallery(const QString &title, const QStringList &urls,
        PublishSizeOption size, PublishLinkAccess access, const PhotoProgress &progress, quint64 since);
    // Saves the Photo records chunk by chunk, halving the chunk on LimitExceeded; the saved names
    // in the order the records were built.
    // Saves the Gallery record, then its Photo records in the order of the exported photos.
    Expected<QStringList, PublishError> uploadGallery(CloudDatabase &database, const CloudRecordID &galleryRecordID,
        const QString &title, const Exported &exported, const PhotoProgress &progress, const QString &logTag, quint64 since);
    // `afterChunk` hears the number saved so far.
    Expected<QStringList, CloudError> uploadPhotoChunks(CloudDatabase &database, const QList<CloudRecord> &photos,
        const ProgressMap &progressMap, const PhotoProgress &progress, const QString &logTag, quint64 since,
        const std::function<void(qsizetype saved)> &afterChunk = {});
    // Makes the zone and records it as the run's, for the rollback.
    Expected<void, CloudError> createGalleryZone(const CloudRecordZoneID &zoneID, quint64 since);
    Expected<QUrl, PublishError> createZoneShare(const CloudRecordZoneID &zoneID, const QString &title,
        PublishLinkAccess access, const QString &thumbnailPath, quint64 since);
    void rollbackShareZone(const QString &reason);
    // The share of a shared gallery's zone; "wrongGeneration" for any other gallery.
    Expected<CloudShare, PublishError> fetchGalleryShare(const PublishedGalleryEntry &entry);
    Expected<RepublishResult, PublishError> republishNow(
        const PublishedGalleryEntry &entry, const RepublishProgress &progress, quint64 since);
    std::optional<LegacyPhoto> legacyPhoto(const CloudRecord &record, const QString &folder);
    Expected<void, CloudError> removePublicGallery(const PublishedGalleryEntry &entry, quint64 since);
    Expected<int, PublishError> refreshPhoto(
        const QString &url, const QList<PhotoUpdateTarget> &targets, const PhaseProgress &report);
    Expected<void, CloudError> updatePhotoRecord(const PhotoUpdateTarget &target, const PublishExporter::Output &output);
    Expected<CloudRecord, CloudError> withTransientRetry(
        const QString &label, const std::function<Expected<CloudRecord, CloudError>()> &step);

    // The caller's progress and completion, told to the photo activity as well; answers the call
    // that tells it the publication began.
    std::function<void()> reportPhotoActivity(const QStringList &urls, PhotoProgress &progress, EntryCompletion &completion) const;
    Expected<PublishedGalleryEntry, PublishError> publishWebGallery(const QString &title, const QStringList &urls,
        PublishSizeOption size, const PhotoProgress &progress, quint64 since);
    Expected<Exported, PublishError> exportForPublication(
        const QStringList &urls, PublishSizeOption size, const PhotoProgress &progress, quint64 since);
    Expected<void, PublishError> accountStatus();
    void rollbackPublicRecords(const QString &reason);
    void verifyPublicGallery(const CloudRecordID &recordID);
    Expected<void, PublishError> unpublishNow(const PublishedGalleryEntry &entry, quint64 since);
    bool isCancelled(quint64 since) const;
    void log(const QString &line) const;
    void waitUnlessCancelled(double seconds, quint64 since);

    CloudPublishEnvironment m_environment;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = false;
    std::thread m_worker;
    quint64 m_cancelGeneration = 0;
    QList<CloudModifyRecordsOperation *> m_inFlight;
    QList<CloudRecordID> m_savedPublicRecordIDs;
    std::optional<CloudRecordZoneID> m_savedZoneID;
    std::shared_ptr<PublishExporter> m_exporter;
    std::atomic<int> m_detachedTasks { 0 };
    PhotoActivity m_photoActivity; // main thread
};

} // namespace fq
