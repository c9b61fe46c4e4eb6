// The publish service over the cloud layer: publishes a selection as a public web gallery (the
// "Gallery" and "Photo" records of the public database) and withdraws galleries. One publication
// runs at a time on a worker of its own; cancel() stops what runs then, and a failed run deletes
// what it saved. Record saves go through one runner that retries transient failures.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudModifyRecordsOperation.h"
#include "publishing/PublishExporter.h"
#include "publishing/PublishService.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fq {

struct CloudPublishEnvironment {
    // The container publications go to; nullptr while no cloud library is available.
    std::function<CloudContainer *()> container;
    PublishExporter::Render render; // the default decodes the file
    // The library asset identifier of a photo, when it has one.
    std::function<std::optional<QString>(const QString &path)> assetID;
    std::function<void(const QString &line)> log; // the default is the buffered program log
    // Waits the seconds unless `stop` turns true first (checked whenever the service wakes it).
    std::function<void(double seconds, const std::function<bool()> &stop)> wait;
    // Seconds the read-back check waits before its second look; below 0 turns the check off.
    double readBackDelay = 3;
};

class CloudPublishService : public PublishService
{
public:
    struct ModifyResult {
        QList<CloudRecord> savedRecords;
        QList<CloudRecordID> completedIDs;
    };
    using RecordProgress = std::function<void(const CloudRecordID &recordID, double fraction)>;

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
    using Exported = QList<std::pair<int, PublishExporter::Output>>;

    // The caller's progress and completion, told to the photo activity as well.
    void reportPhotoActivity(const QStringList &urls, PhotoProgress &progress, EntryCompletion &completion) const;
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
    std::shared_ptr<PublishExporter> m_exporter;
    std::atomic<int> m_detachedTasks { 0 };
    PhotoActivity m_photoActivity; // main thread
};

} // namespace fq
