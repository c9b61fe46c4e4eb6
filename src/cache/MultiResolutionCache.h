// The on-disk cache of image levels (256, 512, 1024 and 2048 pixels on the long edge): one folder
// per image named by the SHA-256 of its path, HEIC level files and a JSON validity record per
// develop variant, made in the background through one work queue with a visible and a prefetch
// lane.
#pragma once

#include "cache/CacheTypes.h"
#include "cache/LevelImage.h"
#include "cache/XMPTransformState.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/hooks/LaunchHook.h"
#include "xmp/XMPOrientation.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <deque>
#include <vector>

namespace fq {

class SidecarUndoTransaction;
struct RawDevelopInputs;
namespace RawDevelopClipboard {
struct Payload;
}

// The image's cache folder name: 64 lower-case hex digits of the SHA-256 of the path's UTF-8
// bytes, taken exactly as given (callers pass path::canonicalImagePath).
QString cacheFolderName(const QString &imagePath);

// Jobs that may run at once for a number of active cores: cores - 1, at least 2, at most 10.
int maxConcurrentCacheJobs(int activeCores);
int maxConcurrentCacheJobs();

// The bypass threshold in bytes ("TWCacheMinBytes", 204800 when unset), memoised until the
// defaults change.
qint64 cacheMinBytes();

// "svg", "pdf", "ai", "eps" and the ones first tried through the PDF reader.
const QSet<QString> &vectorDocumentExtensions();
const QSet<QString> &pdfRenderableExtensions();

// The decimal pixel sizes of the levels, in the given order.
QStringList pixelSizeLabels(const QList<CacheResolution> &levels);

// The symbol of one call-stack line (the piece after the "0x…" address, at most 80 characters),
// else the line's last 40 characters.
QString callerSummary(const QString &line);

// The thumbnail scheduler's deadlines the cache pushes out after a develop and while an editor is
// busy. Absolute reference seconds; the scheduler reads them under the same lock.
struct ThumbnailSchedulerGate {
    static std::mutex &gateLock();
    static double &interactionUntil(); // under gateLock
    static double &editorBusyUntil(); // under gateLock
    // Raises interactionUntil to now + the duration clamped to 0.25 … 3 s (never lowers it).
    static void extendInteraction(double seconds);
    // Raises editorBusyUntil to now + seconds (never lowers it).
    static void raiseEditorBusy(double seconds);
};

// Any thread unless said otherwise. Completions run on the caller's thread when the answer is
// immediate, otherwise on a cache worker; never moved to the main queue, so a caller must not
// hold a lock its own completion takes.
class MultiResolutionCache : public QObject, public std::enable_shared_from_this<MultiResolutionCache>
{
    Q_OBJECT

public:
    using Resolution = CacheResolution;
    using Lane = CacheLane;
    using SourceIdentity = CacheSourceIdentity;
    using FailureIdentity = CacheFailureIdentity;
    using LevelCompletion = std::function<void(const LevelResult &)>;
    using ImageCompletion = std::function<void(const LevelImage &)>;
    using BatchCompletion = std::function<void(const LevelURLs &)>;
    // The pixels of a level as soon as they are made, before its file is written.
    using PixelsCallback = std::function<void(const QImage &)>;
    // A request waiting for a level in flight: its completion, and (may be empty) what it does
    // with the pixels when they come first. The completion is called in every case.
    struct LevelWaiter {
        LevelCompletion completion;
        PixelsCallback pixels;
    };

    static int pixelSize(Resolution resolution) { return static_cast<int>(resolution); }
    static std::optional<Resolution> resolutionForPixelSize(int pixels);
    static const QList<Resolution> &allResolutions();

    // One level of one image.
    struct CacheWorkItem {
        QString imageURL;
        Resolution resolution = Resolution::Tiny;
        XMPTransformState xmpTransform;
        int retryCount = 0;
        int priorityBoost = 0;
        Lane lane = Lane::Visible;
        LevelCompletion completion;
        QString standardizedURL;
        QString parentDirectory;
        // Called before the completion, at most once, with the pixels when they are made before
        // they are written; may be empty.
        PixelsCallback pixels;
    };
    // All missing levels of one image in one job.
    struct BatchCacheWorkItem {
        QString imageURL;
        QList<Resolution> resolutions;
        XMPTransformState xmpTransform;
        int priorityBoost = 0;
        LevelURLs existingCaches;
        QString dedupeKey;
        Lane lane = Lane::Visible;
        BatchCompletion completion;
        QString standardizedURL;
        QString parentDirectory;
    };

    // The process-wide cache in the caches folder "Fenquill"; made on first use, never released.
    static MultiResolutionCache &shared();
    // A cache over its own folder (tests, benchmarks). subscribeToMonitor: register with the file
    // monitor as "MultiResolutionCache" (only the shared cache does).
    static std::shared_ptr<MultiResolutionCache> create(
        const QString &cacheDirectory, bool subscribeToMonitor = false);
    ~MultiResolutionCache() override;

    QString cacheDirectory() const { return m_cacheDirectory; }

    // Launch-time hooks: an empty hook or an answer of none means the file's attributes, its
    // sidecar and the computed suffix.
    LaunchHook<std::optional<SourceIdentity>(const QString &imagePath)> sourceIdentityProvider;
    LaunchHook<std::optional<XMPTransformState>(const QString &imagePath)> xmpTransformProvider;
    LaunchHook<std::optional<QString>(const QString &imagePath)> cacheSuffixOverrideProvider;

    // ---- Files, records and validity
    QString levelSuffix(const QString &imagePath, const XMPTransformState &state) const;
    static QString xmpTransformTag(const XMPTransformState &state);
    QString imageFolder(const QString &imagePath) const;
    QString levelFileURL(
        const QString &imagePath, Resolution level, const XMPTransformState &state) const;
    QString neutralLevelURL(const QString &imagePath, Resolution level) const;
    std::optional<SourceIdentity> sourceIdentity(const QString &imagePath) const;
    XMPTransformState xmpTransform(const QString &imagePath) const;
    bool isCacheValid(
        const QString &imagePath, Resolution level, const XMPTransformState &state) const;
    void verifyWrittenEntry(
        const QString &imagePath, Resolution level, const XMPTransformState &written) const;
    QList<std::pair<QString, XMPTransformState>> cachedVariants(const QString &imagePath) const;
    // The file as it stands (path, modification date, size) failed to decode for good, or stayed
    // empty or changing through every arrival retry: requests answer it at once with no level.
    bool isKnownUndecodable(const QString &imagePath) const;
    void forgetFailures(const QString &imagePath);
    bool shouldBypassCache(
        const QString &imagePath, std::optional<qint64> fileSize = std::nullopt) const;
    // Whether the job is one of the expensive kind (raw files, images that need developing).
    static bool isHeavyJob(const QString &imagePath, const XMPTransformState &state);

    // ---- Requests
    void generateCaches(const QString &imagePath, QList<Resolution> levels, Lane lane,
        int priorityBoost, bool force, BatchCompletion completion);
    // The preview form: the completion (when given) receives the image of one level of the batch.
    void generateCaches(const QString &imagePath, QList<Resolution> levels, Lane lane,
        int priorityBoost, Resolution completionLevel, ImageCompletion completion);
    // The completion receives the pixels as soon as they are made, before the level file is
    // written (a handle without a file path then), else the level file.
    void requestLevel(const QString &imagePath, Resolution level, Lane lane, int priorityBoost,
        ImageCompletion completion);
    // The same with the level file's path or the failure (library sync, tests).
    void requestLevelURL(const QString &imagePath, Resolution level, Lane lane, int priorityBoost,
        LevelCompletion completion);
    // Valid level only; never queues work.
    LevelImage cachedImage(const QString &imagePath, Resolution level);
    // The full-screen viewer's navigation requests (all levels at the given boost, logged).
    void generateCachesForCurrentImage(
        const QString &imagePath, QList<Resolution> levels, int priority);
    void generateCachesForPreviousImage(
        const QString &imagePath, QList<Resolution> levels, int priority);
    void generateCachesForNextImage(
        const QString &imagePath, QList<Resolution> levels, int priority);

    // ---- Direct answers and adopted renders
    LevelURLs validLevelURLs(const QString &imagePath, const QList<Resolution> &levels) const;
    std::optional<QString> bestCachedLevelURL(const QString &imagePath) const;
    LevelURLs adoptRenderedImage(const QImage &image, const QString &imagePath,
        const QList<Resolution> &levels, const XMPTransformState &state,
        bool ignoreSuffixOverride);
    void storeEditorRender(
        const QImage &image, const QString &imagePath, const XMPTransformState &state);
    int renderLevelsNow(const QString &imagePath, const QList<Resolution> &levels);
    QImage renderDevelopThumbnail(
        const QString &imagePath, const RawDevelopClipboard::Payload &payload, int longEdge);
    QImage renderForExport(const QString &imagePath, int longEdge);

    // ---- Work queue
    void submit(CacheWorkItem item);
    void submitBatch(BatchCacheWorkItem item);
    void setPriorityDirectory(const std::optional<QString> &folder);
    void setPriorityImage(const std::optional<QString> &imagePath);
    bool isPriorityImageQueued() const;
    void noteVisible(const QString &imagePath);
    bool isPriorityOrVisible(const QString &imagePath) const;
    void cancelQueuedPrefetch();
    // True on the thread that is completing jobs withdrawn by cancelQueuedPrefetch, while it calls
    // their completions, so a caller can tell a withdrawal from a failure.
    static bool isCompletingWithdrawnJobs();
    bool needsTinyLevel(const QString &imagePath) const;
    bool hasPendingWork() const;
    struct BusyState {
        int queuedSingles = 0;
        int queuedBatches = 0;
        int inFlight = 0;
    };
    BusyState busyState() const;

    // ---- Changes
    void monitorImage(const QString &imagePath);
    void monitorSidecars(const QString &imagePath);
    void handleFileChange(const QString &changedPath);
    std::optional<QString> imageForSidecar(const QString &folder, const QString &stem) const;
    void invalidateIfSourceChanged(const QString &imagePath);
    void invalidateCache(const QString &imagePath, bool developChange, bool fromMonitor = false,
        const std::optional<QString> &callers = std::nullopt);
    void clearCache();
    using RotationCompletion = std::function<void(const Expected<XMPOrientation, XMPWriteError> &)>;
    // Runs on rotationQueue(); the completion runs on the main queue.
    void applyRotation(const QString &imagePath, std::shared_ptr<SidecarUndoTransaction> transaction,
        int quarterTurns, RotationCompletion completion);
    static DispatchQueue rotationQueue();
    void rekeyCache(const QString &oldPath, const QString &newPath);

    // ---- Leading images and inspector listings
    void primeLeadingImages(const QStringList &imagePaths, Resolution level);
    QList<CacheEntryInfo> cacheEntries(const QString &imagePath) const;
    std::pair<QString, QStringList> queuedPaths() const;
    std::tuple<int, int, QString> progressSnapshot() const;
    int cachedImageFolders() const;
    qint64 totalCacheBytes() const;

    // ---- Published log and status (main thread)
    const QList<CacheLogEntry> &cacheLog() const { return m_cacheLog; }
    const CacheStatus &status() const { return m_status; }
    void appendLog(const CacheLogEntry &entry);

    // ---- Generation (background threads; also used by benchmarks)
    struct GeneratedLevel {
        QString url;
        bool flag = false;
    };
    Expected<QMap<Resolution, GeneratedLevel>, CacheFailure> generateMissingLevels(
        const QString &imagePath, QList<Resolution> levels, const XMPTransformState &state);
    Expected<GeneratedLevel, CacheFailure> generateLevel(
        const QString &imagePath, Resolution level, const XMPTransformState &state);
    // The pixels of levels made and not yet written, with what their files and validity record
    // will say. Each generator is its prepare step followed by writeLevels.
    struct PreparedLevels {
        QString imagePath;
        XMPTransformState state;
        std::optional<SourceIdentity> identity; // the source as it was before it was read
        double creation = 0;
        bool uprightMark = false;
        bool flag = true;
        QMap<Resolution, QImage> images;
        qint64 bytes() const;
    };
    Expected<PreparedLevels, CacheFailure> prepareMissingLevels(
        const QString &imagePath, QList<Resolution> levels, const XMPTransformState &state);
    Expected<PreparedLevels, CacheFailure> prepareLevel(
        const QString &imagePath, Resolution level, const XMPTransformState &state);
    // The level files, largest first, then the validity record.
    Expected<QMap<Resolution, GeneratedLevel>, CacheFailure> writeLevels(const PreparedLevels &prepared);
    QImage imageFromLargerLevel(
        const QString &imagePath, int pixelSize, const XMPTransformState &state) const;
    // One develop behind the raw develop gate; a null image when the engine gives nothing.
    // fencePath: written to the crash fence while the gate is held (neutral renders only).
    QImage developImage(const QString &imagePath, const RawDevelopInputs &inputs, int longEdge,
        bool registerInteraction, std::optional<int> orientation = std::nullopt,
        std::optional<bool> foreground = std::nullopt,
        const std::optional<QString> &fencePath = std::nullopt);
    // Develops the state that keyed the request from the same sidecar read; fails when the
    // sidecar now says something else.
    Expected<QMap<int, QImage>, CacheFailure> developLevels(
        const QString &imagePath, QList<int> sizes, const XMPTransformState &state);

    // Time split of generation, summed over all calls while enabled (benchmarks).
    struct GenerationTimes {
        double decode = 0;
        double downscale = 0;
        double encode = 0;
        double record = 0;
    };
    static void setTimingEnabled(bool enabled);
    static GenerationTimes takeTimes();

    // ---- Seams for tests
    struct TestSeams {
        // Replaces the processing queue for started jobs (the lane is passed along).
        std::function<void(std::function<void()> job, Lane lane)> dispatchJob;
        // Replaces the single-level generator.
        std::function<Expected<GeneratedLevel, CacheFailure>(
            const QString &, Resolution, const XMPTransformState &)>
            generateLevel;
        // Replaces the batch generator.
        std::function<Expected<QMap<Resolution, GeneratedLevel>, CacheFailure>(
            const QString &, QList<Resolution>, const XMPTransformState &)>
            generateMissingLevels;
        // Replaces the develop engine call.
        std::function<QImage(const QString &, const RawDevelopInputs &, int longEdge, int orientation)>
            develop;
        // Replaces "still arriving" (none: the real test).
        std::function<bool(const QString &)> sourceStillArriving;
    };
    void setTestSeams(TestSeams seams);
    int inFlightForTesting() const;
    int heavyInFlightForTesting() const;
    // The job that startNextJob would take next, without taking it.
    bool startNextJobForTesting() { return startNextJob(); }
    QStringList generatingKeysForTesting() const;
    QSet<QString> monitoredImagesForTesting() const;
    QStringList recentVisibleForTesting() const;
    int failureWeightForTesting(const QString &imagePath) const;
    bool isSourceStillArriving(const QString &imagePath) const;
    bool noteArrivalRetry(const QString &imagePath);
    void recordDecodeFailure(const QString &imagePath, int weight, const QString &reason);
    void flushLog();
    bool isLogFlushScheduledForTesting() const;

Q_SIGNALS:
    void cacheLogChanged();
    void statusChanged();

private:
    explicit MultiResolutionCache(const QString &cacheDirectory);

    // ---- Writes behind the work for what is on screen (CacheWrites.cpp)
    using BatchLevels = Expected<QMap<Resolution, GeneratedLevel>, CacheFailure>;
    struct WriteOutcome {
        BatchLevels levels;
        bool abandoned = false; // dropped: the source or its levels changed since it was read
    };
    struct PendingWrite {
        PreparedLevels levels;
        QString standardizedURL;
        QString folderName;
        std::function<void(const WriteOutcome &)> finish;
    };
    void subscribe();

    QString singleKey(const QString &imagePath, int pixels, const XMPTransformState &state) const;
    QString batchKey(const QString &imagePath, const XMPTransformState &state,
        const QList<Resolution> &missing) const;
    std::optional<CacheMetadata> readRecord(const QString &recordPath) const;
    Expected<void, CacheFailure> writeRecord(const QString &imagePath, const QString &suffix,
        const XMPTransformState &state, const std::optional<SourceIdentity> &identity,
        double creationDate) const;
    void pumpQueue();
    bool startNextJob();
    // Under workQueueLock: whether work is queued for the image in front, for an image recently
    // on screen (a single level: a cell's; either kind), and for either of the first two.
    bool isPriorityImageQueuedLocked() const;
    bool isVisibleSingleQueuedLocked() const;
    bool isVisibleWorkQueuedLocked() const;
    bool isScreenWorkQueuedLocked() const;
    bool anyRecentlyVisibleLocked(const QHash<QString, int> &queued) const;
    // Takes the job's pixels to be written later, and answers true, when work for what is on
    // screen waits, or when they hold large levels of a batch for an image not in front; never
    // for the image in front, and not past the bytes pending writes may hold.
    bool deferWrite(PreparedLevels &prepared, bool batch, std::function<void(const WriteOutcome &)> finish);
    // The pixels of the level waiting to be written; null when none wait.
    QImage pendingPixels(const QString &imagePath, Resolution level, const XMPTransformState &state) const;
    // Starts the next write when none runs: the image in front's at once, the others while no
    // work for what is on screen is queued or running.
    void pumpWrites();
    void runWrite(PendingWrite write);
    // The pending writes of the image folders whose names start with the prefix (all for an
    // empty one) end abandoned, unwritten.
    void dropPendingWrites(const QString &folderPrefix);
    // Keep the queue's counts in step (under workQueueLock); delta +1 when queued, -1 when taken.
    void trackQueued(const CacheWorkItem &item, int delta);
    void trackQueued(const BatchCacheWorkItem &item, int delta);
    void dispatch(std::function<void()> job, Lane lane);
    // onScreen: the job was for the image in front or for a cell on screen.
    void finishJob(const QString &imagePath, const XMPTransformState &state, bool onScreen);
    void runLevelJob(CacheWorkItem item, bool onScreen);
    // The end of a single-level job once its level is written or failed: completions, log,
    // retries; the job's place in the queue is given back by its runner.
    void endLevelJob(CacheWorkItem item, const Expected<GeneratedLevel, CacheFailure> &generated,
        std::chrono::steady_clock::time_point start);
    void abandonLevelJob(const CacheWorkItem &item);
    void retryLevelJob(CacheWorkItem item);
    void runBatchJob(BatchCacheWorkItem item, bool onScreen);
    // valid: the levels found valid when the job ran; produced: what it made of the others.
    void endBatchJob(BatchCacheWorkItem item, QMap<Resolution, GeneratedLevel> valid,
        const BatchLevels &produced, std::chrono::steady_clock::time_point start);
    void finishBatch(const QString &key, const LevelURLs &levels, const BatchCompletion &completion);
    void retryBatchAfterArrival(const BatchCacheWorkItem &item);
    // requestLevelURL, with pixels (may be empty) answered as soon as they are made. When they
    // are answered from a write still waiting, the completion follows with a failure (no file yet).
    void requestLevelImpl(const QString &imagePath, Resolution level, Lane lane, int priorityBoost,
        LevelCompletion completion, PixelsCallback pixels);
    void generateCachesImpl(const QString &imagePath, QList<Resolution> levels, Lane lane,
        int priorityBoost, bool force, BatchCompletion completion, bool retry);
    std::vector<LevelWaiter> takeWaiters(const QString &key);
    // Hands the level's pixels to the item and to the requests joined to it, once each.
    void showPixels(const QString &key, const PixelsCallback &own, const QImage &pixels);
    void completeCancelled(const std::vector<CacheWorkItem> &singles,
        const std::vector<BatchCacheWorkItem> &batches,
        const QHash<QString, std::vector<BatchCompletion>> &waiters);
    void purgeInvalidatedLevels(const QString &imagePath, bool developChange);
    void failWaitersWithPrefix(const QString &prefix);
    void rotateCachedLevels(
        const QString &imagePath, int quarterTurns, const XMPTransformState &oldState);
    void generateLevelNow(const QString &imagePath, Resolution level);
    void scheduleLogFlush();
    void appendPending(const CacheLogEntry &entry, bool countCompleted);
    Expected<GeneratedLevel, CacheFailure> runSingleGenerator(
        const QString &imagePath, Resolution level, const XMPTransformState &state);
    bool requireSourceComplete(const QString &imagePath) const;
    std::weak_ptr<MultiResolutionCache> weakSelf() { return weak_from_this(); }

    const QString m_cacheDirectory;
    DispatchQueue m_processingQueue;
    DispatchQueue m_backgroundQueue;
    TestSeams m_seams;

    mutable std::mutex m_workQueueLock;
    // Deques: the queue is taken mostly from its front. The counts tell the selection which of its
    // passes can find anything, so a long queue is not walked once per started job.
    std::deque<CacheWorkItem> m_workQueue;
    std::deque<BatchCacheWorkItem> m_batchWorkQueue;
    QHash<QString, int> m_queuedURLs;       // standardized URL → queued items of both kinds
    QHash<QString, int> m_queuedSingleURLs; // standardized URL → queued single items
    QHash<QString, int> m_queuedSingleDirs; // parent directory → queued single items
    QHash<QString, int> m_queuedBatchDirs;  // parent directory → queued batch items
    int m_inFlight = 0;
    int m_heavyInFlight = 0;
    int m_screenInFlight = 0; // jobs for the image in front or a cell on screen
    std::deque<PendingWrite> m_pendingWrites;
    qint64 m_pendingWriteBytes = 0;
    bool m_writing = false;
    QSet<QString> m_batchKeys;
    QHash<QString, std::vector<BatchCompletion>> m_batchWaiters;
    std::optional<QString> m_priorityDirectory;
    std::optional<QString> m_priorityImage;
    QStringList m_recentVisible;
    QHash<QString, quint64> m_recentVisibleSet; // URL → when it was last seen (m_visibleSequence)
    quint64 m_visibleSequence = 0;
    QString m_debugCurrentItem;
    int m_debugCompleted = 0;

    mutable std::mutex m_generatingLock;
    QSet<QString> m_generatingCache;
    QHash<QString, std::vector<LevelWaiter>> m_extraWaiters;

    mutable std::mutex m_failureLock;
    QHash<FailureIdentity, int> m_failureAttempts;
    QSet<FailureIdentity> m_failureAnnounced;

    mutable std::mutex m_arrivalLock;
    QHash<QString, int> m_arrivalRetries;

    std::mutex m_internalInvalidationLock;
    QHash<QString, double> m_internalInvalidationMemo; // monotonic seconds

    mutable std::mutex m_monitoredImagesLock;
    QSet<QString> m_monitoredImages;

    mutable std::mutex m_logLock;
    QList<CacheLogEntry> m_pendingLogEntries;
    bool m_logFlushScheduled = false;
    int m_sessionCompleted = 0;
    int m_sessionFailed = 0;
    std::optional<QString> m_currentJob;

    QList<CacheLogEntry> m_cacheLog;
    CacheStatus m_status;
};

} // namespace fq
