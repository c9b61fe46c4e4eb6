// Level requests, the work queue with its lanes and limits, the jobs with their retries, and the
// published cache log; see MultiResolutionCache.h.
#include "cache/MultiResolutionCache.h"

#include "cache/CacheLog.h"
#include "cache/CacheNotifications.h"
#include "cache/ImageIODecoder.h"
#include "cache/ImageOps.h"
#include "cache/RawProxies.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/text/CLocaleText.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace fq {

using cache_detail::log;
using cache_detail::monotonicSeconds;

namespace {

// Turns requests for levels into jobs, runs them within limits and answers the callers. A request
// checks the cache, then joins equal work under a dedupe key or queues a new item; a job prepares
// pixels, has them written, calls its completions and pumps the queue again. Queue state is under
// m_workQueueLock, single-level keys and waiters under m_generatingLock, and completions run with
// neither held. Failures are retried after a delay or remembered, so later requests end early. Log
// entries gather under m_logLock and are published from the main queue.
bool isX3F(const QString &imagePath)
{
    return path::extension(imagePath).compare(QLatin1String("x3f"), Qt::CaseInsensitive) == 0;
}

// Counts generated levels and reports a rate at most every 5 s.
struct GenerationTally {
    // Guards the counters below, as batch jobs can end on several threads at once.
    std::mutex lock;
    int caches = 0;
    int photos = 0;
    // The first interval runs from the first use of the tally, because shared() builds it on
    // demand.
    double lastReport = monotonicSeconds();

    static GenerationTally &shared()
    {
        static GenerationTally tally;
        return tally;
    }

    void record(int levels)
    {
        int reportPhotos = 0;
        int reportCaches = 0;
        double elapsed = 0;
        {
            const std::lock_guard guard(lock);
            caches += levels;
            photos += 1;
            const double now = monotonicSeconds();
            elapsed = now - lastReport;
            // The counts stay for a later call. No timer flushes them, so the tail of a burst is
            // reported only when another batch ends.
            if (elapsed < 5.0)
                return;
            reportPhotos = photos;
            reportCaches = caches;
            photos = 0;
            caches = 0;
            lastReport = now;
        }
        // Logged outside the lock, from the copies. The rate spans the whole interval, idle time
        // included: 12 photos in 6 s print 2.0.
        log(QStringLiteral("🖼️ MINIATURE: %1 foto, %2 livelli in %3 s (%4 foto/s)")
                .arg(reportPhotos)
                .arg(reportCaches)
                .arg(text::formatFixed(elapsed, 1), text::formatFixed(reportPhotos / elapsed, 1)));
    }
};

QString neverArrivedReason()
{
    return QStringLiteral("ancora vuoto o in scrittura dopo 40 tentativi");
}

// Answers the first requester, then those that joined, in the order they came. Call it with no
// lock held, because a completion may request levels again and take the same locks.
void completeAll(const MultiResolutionCache::LevelCompletion &own,
    const std::vector<MultiResolutionCache::LevelWaiter> &joined, const LevelResult &result)
{
    own(result);
    for (const MultiResolutionCache::LevelWaiter &waiter : joined)
        waiter.completion(result);
}

QString delayText(double seconds)
{
    QString text = text::formatShortest(seconds);
    // Keeps a decimal on whole numbers: "1" becomes "1.0", while "0.75" stays as it is.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

// ---- Keys

QString MultiResolutionCache::singleKey(
    const QString &imagePath, int pixels, const XMPTransformState &state) const
{
    // The state tag is part of the key, so a sidecar edit leads to a new key, and work for the new
    // state does not join work for the old one.
    return cacheFolderName(imagePath) + QLatin1Char('-') + QString::number(pixels) + QLatin1Char('-')
        + xmpTransformTag(state);
}

QString MultiResolutionCache::batchKey(
    const QString &imagePath, const XMPTransformState &state, const QList<Resolution> &missing) const
{
    // Sorted so that the same levels asked in another order give the same key. The sort is by
    // text, which is enough since keys are only compared for equality. Only identical sets match:
    // 256 alone and 256 with 512 are two separate batches.
    QStringList sizes = pixelSizeLabels(missing);
    sizes.sort();
    return cacheFolderName(imagePath) + QLatin1Char('-') + xmpTransformTag(state) + QLatin1Char('-')
        + sizes.join(QLatin1Char(','));
}

// ---- Requests

void MultiResolutionCache::generateCaches(const QString &imagePath, QList<Resolution> levels,
    Lane lane, int priorityBoost, bool force, BatchCompletion completion)
{
    generateCachesImpl(imagePath, std::move(levels), lane, priorityBoost, force,
        std::move(completion), /*retry=*/false);
}

void MultiResolutionCache::generateCaches(const QString &imagePath, QList<Resolution> levels,
    Lane lane, int priorityBoost, Resolution completionLevel, ImageCompletion completion)
{
    generateCaches(imagePath, std::move(levels), lane, priorityBoost, /*force=*/false,
        [completionLevel, completion = std::move(completion)](const LevelURLs &urls) {
            // This overload accepts an empty completion. generateCachesImpl calls the one it gets
            // without a check, so callers of the batch form must pass one.
            if (!completion)
                return;
            // A level that is absent from the answer, because it failed or was not asked for,
            // gives an empty LevelImage.
            const auto it = urls.constFind(completionLevel);
            completion(it == urls.cend() ? LevelImage() : LevelImage::fromFile(*it));
        });
}

// Answers at once on the calling thread when there is nothing to make, otherwise joins an equal
// batch or queues a new one. The completion takes no error: a failure shows as a map that lacks
// some of the levels asked for.
void MultiResolutionCache::generateCachesImpl(const QString &imagePath, QList<Resolution> levels,
    Lane lane, int priorityBoost, bool force, BatchCompletion completion, bool)
{
    // force skips this test only; levels that are already valid are not made again.
    if (!force && shouldBypassCache(imagePath)) {
        completion({});
        return;
    }
    const XMPTransformState state = xmpTransform(imagePath);
    if (levels.isEmpty())
        levels = allResolutions();
    LevelURLs existing;
    QList<Resolution> missing;
    for (const Resolution level : levels) {
        if (isCacheValid(imagePath, level, state))
            existing.insert(level, levelFileURL(imagePath, level, state));
        else
            missing.append(level);
    }
    // A file that cannot be decoded still answers with the levels found on disk.
    if (missing.isEmpty() || isKnownUndecodable(imagePath) || isX3F(imagePath)) {
        completion(existing);
        return;
    }
    const QString key = batchKey(imagePath, state, missing);
    {
        const std::lock_guard lock(m_workQueueLock);
        // Test and insert share one lock, or two callers could both queue the same batch. A
        // request that joins gets the lane and boost of the item already there. The key stays
        // until finishBatch or cancelQueuedPrefetch removes it.
        if (m_batchKeys.contains(key)) {
            m_batchWaiters[key].push_back(std::move(completion));
            return;
        }
        m_batchKeys.insert(key);
    }
    BatchCacheWorkItem item;
    item.imageURL = imagePath;
    item.resolutions = missing;
    item.xmpTransform = state;
    item.priorityBoost = priorityBoost;
    item.existingCaches = existing;
    item.dedupeKey = key;
    item.lane = lane;
    item.completion = std::move(completion);
    // Standardized once here, because each pick from the queue compares these strings with the
    // priority image, the priority folder and the visible set, which are standardized too.
    item.standardizedURL = path::standardized(imagePath);
    item.parentDirectory = path::standardized(path::deletingLastComponent(imagePath));
    submitBatch(std::move(item));
}

// Gives an image rather than a file path. Photos that bypass the cache are decoded afresh on a
// queue; the others go through requestLevelImpl and are answered with whichever comes first, the
// pixels or the written file.
void MultiResolutionCache::requestLevel(const QString &imagePath, Resolution level, Lane lane,
    int priorityBoost, ImageCompletion completion)
{
    if (isX3F(imagePath)) {
        completion({});
        return;
    }
    if (shouldBypassCache(imagePath)) {
        if (isKnownUndecodable(imagePath)) {
            completion({});
            return;
        }
        // Weak, so a waiting block does not keep the cache alive. The completion is called even if
        // the cache is gone by then, with a null image inside.
        std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
        const DispatchQueue queue = lane == Lane::Prefetch ? m_backgroundQueue : m_processingQueue;
        queue.async([weak, imagePath, level, completion = std::move(completion)] {
            QImage image;
            if (const auto self = weak.lock()) {
                image = convertToSRGB(ImageIODecoder::decodeThumbnail(imagePath, pixelSize(level)));
                // Read whole from its own small file, it will not decode on another try either;
                // remembered before the answer, so the requester shows the placeholder.
                if (image.isNull())
                    self->recordDecodeFailure(imagePath, 3, QStringLiteral("decodifica dal file fallita"));
            }
            completion(LevelImage::fromImage(image));
        });
        return;
    }
    // Answered once: with the pixels when they come before the file, else from the file.
    struct Answer {
        std::atomic<bool> given { false };
        ImageCompletion completion;
        void give(const LevelImage &image)
        {
            // exchange lets the first answer win even when the two callbacks run on different
            // threads. Once the pixels have been given, the later file result, good or bad, does
            // nothing.
            if (!given.exchange(true))
                completion(image);
        }
    };
    auto answer = std::make_shared<Answer>();
    answer->completion = std::move(completion);
    requestLevelImpl(
        imagePath, level, lane, priorityBoost,
        [answer](const LevelResult &result) {
            answer->give(result ? LevelImage::fromFile(result.value()) : LevelImage());
        },
        [answer](const QImage &pixels) { answer->give(LevelImage::fromImage(pixels)); });
}

void MultiResolutionCache::requestLevelURL(const QString &imagePath, Resolution level, Lane lane,
    int priorityBoost, LevelCompletion completion)
{
    // Passes no pixels callback, so the answer waits until the file exists.
    requestLevelImpl(imagePath, level, lane, priorityBoost, std::move(completion), {});
}

// Each early return calls the completion first, so no request is left without an answer; a new
// branch has to do the same.
void MultiResolutionCache::requestLevelImpl(const QString &imagePath, Resolution level, Lane lane,
    int priorityBoost, LevelCompletion completion, PixelsCallback pixels)
{
    if (isX3F(imagePath) || shouldBypassCache(imagePath)) {
        // A bypassed image has no level file to name.
        completion(makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage)));
        return;
    }
    monitorImage(imagePath);
    // Noted before the cache is checked, so levels already on disk also move their photo to the
    // front of the visible order.
    if (lane == Lane::Visible)
        noteVisible(imagePath);
    const XMPTransformState state = xmpTransform(imagePath);
    if (isCacheValid(imagePath, level, state)) {
        completion(levelFileURL(imagePath, level, state));
        return;
    }
    if (isKnownUndecodable(imagePath)) {
        completion(makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage)));
        return;
    }
    if (pixels) {
        // Made already and waiting for its turn to be written: the pixels are the answer.
        if (const QImage waiting = pendingPixels(imagePath, level, state); !waiting.isNull()) {
            pixels(waiting);
            // The completion still has to be called. For requestLevel this failure has no effect,
            // because the pixels have just been given as its one answer.
            completion(makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage)));
            return;
        }
    }
    const QString key = singleKey(imagePath, pixelSize(level), state);
    {
        const std::lock_guard lock(m_generatingLock);
        // Test and insert share one lock, so a key has one maker at a time. A joined request
        // leaves both callbacks under the key: showPixels uses up the pixels one, and takeWaiters
        // later collects the completion.
        if (m_generatingCache.contains(key)) {
            m_extraWaiters[key].push_back({ std::move(completion), std::move(pixels) });
            return;
        }
        m_generatingCache.insert(key);
    }
    CacheWorkItem item;
    item.imageURL = imagePath;
    item.resolution = level;
    item.xmpTransform = state;
    item.priorityBoost = priorityBoost;
    item.lane = lane;
    item.completion = std::move(completion);
    // startNextJob and the queue counters match on these forms, while imageURL keeps the path as
    // the caller gave it.
    item.standardizedURL = path::standardized(imagePath);
    item.parentDirectory = path::standardized(path::deletingLastComponent(imagePath));
    item.pixels = std::move(pixels);
    submit(std::move(item));
}

LevelImage MultiResolutionCache::cachedImage(const QString &imagePath, Resolution level)
{
    // Synchronous and without side work: a bypassed photo is decoded on the calling thread, and a
    // level that is not valid gives an empty image without starting its generation.
    if (shouldBypassCache(imagePath))
        return LevelImage::fromImage(
            convertToSRGB(ImageIODecoder::decodeThumbnail(imagePath, pixelSize(level))));
    const XMPTransformState state = xmpTransform(imagePath);
    if (!isCacheValid(imagePath, level, state))
        return {};
    return LevelImage::fromFile(levelFileURL(imagePath, level, state));
}

void MultiResolutionCache::generateCachesForCurrentImage(
    const QString &imagePath, QList<Resolution> levels, int priority)
{
    generateCaches(imagePath, std::move(levels), Lane::Visible, priority, false,
        [](const LevelURLs &urls) {
            // The count includes levels that were already on disk, since the map holds those as
            // well as the new ones.
            log(QStringLiteral("⚡ HIGH PRIORITY: Generated %1 caches for current image").arg(urls.size()));
        });
}

void MultiResolutionCache::generateCachesForPreviousImage(
    const QString &imagePath, QList<Resolution> levels, int priority)
{
    generateCaches(imagePath, std::move(levels), Lane::Visible, priority, false, [](const LevelURLs &) {
        log(QStringLiteral("← MEDIUM PRIORITY: Generated caches for previous image"));
    });
}

void MultiResolutionCache::generateCachesForNextImage(
    const QString &imagePath, QList<Resolution> levels, int priority)
{
    generateCaches(imagePath, std::move(levels), Lane::Visible, priority, false, [](const LevelURLs &) {
        log(QStringLiteral("→ MEDIUM PRIORITY: Generated caches for next image"));
    });
}

// ---- Queue

void MultiResolutionCache::submit(CacheWorkItem item)
{
    {
        const std::lock_guard lock(m_workQueueLock);
        // Counted before the move, which empties the item's strings. Queue and counters change
        // under one lock, so the Locked lookups agree with what is queued.
        trackQueued(item, +1);
        m_workQueue.push_back(std::move(item));
    }
    scheduleLogFlush();
    // Called after the lock is released, because pumpQueue takes it again.
    pumpQueue();
}

void MultiResolutionCache::submitBatch(BatchCacheWorkItem item)
{
    {
        const std::lock_guard lock(m_workQueueLock);
        trackQueued(item, +1);
        m_batchWorkQueue.push_back(std::move(item));
    }
    scheduleLogFlush();
    pumpQueue();
}

void MultiResolutionCache::pumpQueue()
{
    // Starts jobs until the queues are empty or nothing queued may run now. The lock is dropped
    // between this test and startNextJob, which looks at the queues afresh under its own lock, so
    // another thread taking the last item only makes it return false.
    for (;;) {
        {
            const std::lock_guard lock(m_workQueueLock);
            if (m_workQueue.empty() && m_batchWorkQueue.empty())
                return;
        }
        if (!startNextJob())
            return;
    }
}

namespace {

// Erases a key when its count reaches zero, so contains() on these maps means at least one queued
// item. Two items of one photo count 2; taking one out leaves 1, taking out the other removes the
// key. Lowering an absent key does nothing.
void bumpCount(QHash<QString, int> &counts, const QString &key, int delta)
{
    auto it = counts.find(key);
    if (it == counts.end()) {
        if (delta > 0)
            counts.insert(key, delta);
        return;
    }
    *it += delta;
    if (*it <= 0)
        counts.erase(it);
}

} // namespace

// Singles count in m_queuedURLs and in m_queuedSingleURLs. The first answers for all queued work
// on a photo, the second only for single-level work, which alone makes a visible cell count as on
// screen.
void MultiResolutionCache::trackQueued(const CacheWorkItem &item, int delta)
{
    bumpCount(m_queuedURLs, item.standardizedURL, delta);
    bumpCount(m_queuedSingleURLs, item.standardizedURL, delta);
    bumpCount(m_queuedSingleDirs, item.parentDirectory, delta);
}

// Batches stay out of m_queuedSingleURLs, so a batch for a visible photo does not count as screen
// work unless it is the priority image.
void MultiResolutionCache::trackQueued(const BatchCacheWorkItem &item, int delta)
{
    bumpCount(m_queuedURLs, item.standardizedURL, delta);
    bumpCount(m_queuedBatchDirs, item.parentDirectory, delta);
}

// Picks one item and dispatches it, or returns false if nothing may start. The order is: priority
// image, newest visible single, visible batch, batch in the priority folder, any batch, single in
// the priority folder, any single. The lock is held from the search until the item is out, so the
// index found stays right.
bool MultiResolutionCache::startNextJob()
{
    std::unique_lock lock(m_workQueueLock);
    const int limit = maxConcurrentCacheJobs();
    // Work for the image in front and for the cells on screen does not wait for places that other
    // work holds: it starts while fewer than the limit of its own run, and the workers' priorities
    // give it the processor. Everything else waits for a free place.
    const bool placesTaken = m_inFlight >= limit;
    // With a limit of 4 and 4 folder jobs running, m_inFlight is 4 but m_screenInFlight is 0, so a
    // screen item may still start. Up to 4 of them can, which makes 8 jobs in all.
    if (placesTaken && m_screenInFlight >= limit)
        return false;
    const int heavy = m_heavyInFlight;
    // A light item always passes; a heavy one passes only while fewer heavy jobs run than the
    // number given. The priority image uses 2 and everything else 1, so the photo in front can
    // start beside one heavy job already running. This limit parameter hides the job limit above.
    auto allowedAt = [heavy](int limit, const QString &url, const XMPTransformState &state) {
        return heavy < limit || !isHeavyJob(url, state);
    };
    // Returns the first match from the front, so equal candidates run in the order they were
    // queued; -1 means none.
    auto findSingle = [&](auto &&predicate) -> std::ptrdiff_t {
        for (size_t i = 0; i < m_workQueue.size(); ++i) {
            if (predicate(m_workQueue[i]))
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    auto findBatch = [&](auto &&predicate) -> std::ptrdiff_t {
        for (size_t i = 0; i < m_batchWorkQueue.size(); ++i) {
            if (predicate(m_batchWorkQueue[i]))
                return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    std::ptrdiff_t single = -1;
    std::ptrdiff_t batch = -1;
    // This test also ensures that m_priorityImage has a value, which the two searches below
    // dereference.
    if (isPriorityImageQueuedLocked()) {
        single = findSingle([&](const CacheWorkItem &i) {
            return i.standardizedURL == *m_priorityImage && allowedAt(2, i.imageURL, i.xmpTransform);
        });
        if (single < 0)
            batch = findBatch([&](const BatchCacheWorkItem &i) {
                return i.standardizedURL == *m_priorityImage && allowedAt(2, i.imageURL, i.xmpTransform);
            });
    }
    if (single < 0 && batch < 0 && isVisibleSingleQueuedLocked()) {
        // The cell that came on screen last first: the screen the view stopped on before the rows
        // a scroll passed over.
        quint64 newest = 0;
        for (size_t i = 0; i < m_workQueue.size(); ++i) {
            const CacheWorkItem &item = m_workQueue[i];
            const auto seen = m_recentVisibleSet.constFind(item.standardizedURL);
            // Takes the highest sequence number among the items allowed now. With >=, a later item
            // of the same photo replaces an earlier one, as both carry the same number.
            if (seen != m_recentVisibleSet.cend() && *seen >= newest && allowedAt(1, item.imageURL, item.xmpTransform)) {
                newest = *seen;
                single = static_cast<std::ptrdiff_t>(i);
            }
        }
    }
    // Fixed before the searches below, so only the priority image and visible singles count as
    // screen work. Batches for visible cells are looked for afterwards and need a free place.
    // finishJob must get this same value to lower the counter raised for it.
    const bool onScreen = single >= 0 || batch >= 0;
    if (placesTaken && !onScreen)
        return false;
    if (single < 0 && batch < 0 && isVisibleWorkQueuedLocked())
        batch = findBatch([&](const BatchCacheWorkItem &i) {
            return m_recentVisibleSet.contains(i.standardizedURL) && allowedAt(1, i.imageURL, i.xmpTransform);
        });
    if (single < 0 && batch < 0) {
        // The directory counter spares a walk through the queue when the priority folder has
        // nothing in it.
        if (m_priorityDirectory && m_queuedBatchDirs.contains(*m_priorityDirectory))
            batch = findBatch([&](const BatchCacheWorkItem &i) {
                return i.parentDirectory == *m_priorityDirectory && allowedAt(1, i.imageURL, i.xmpTransform);
            });
        // Also reached when the folder's batches are all heavy and a heavy job is running: a light
        // batch from elsewhere then fills the place.
        if (batch < 0)
            batch = findBatch([&](const BatchCacheWorkItem &i) { return allowedAt(1, i.imageURL, i.xmpTransform); });
    }
    // Singles for photos neither in front nor recently visible come last, after every batch that
    // may start.
    if (single < 0 && batch < 0) {
        if (m_priorityDirectory && m_queuedSingleDirs.contains(*m_priorityDirectory))
            single = findSingle([&](const CacheWorkItem &i) {
                return i.parentDirectory == *m_priorityDirectory && allowedAt(1, i.imageURL, i.xmpTransform);
            });
        if (single < 0)
            single = findSingle([&](const CacheWorkItem &i) { return allowedAt(1, i.imageURL, i.xmpTransform); });
    }
    // Items can remain queued here, when all of them are heavy and the heavy place is taken.
    // finishJob pumps again once a job ends, so they are not forgotten.
    if (single < 0 && batch < 0)
        return false;

    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    std::function<void()> job;
    Lane lane = Lane::Prefetch;
    if (single >= 0) {
        // The item leaves the queue and the counters rise under the same lock, so another thread
        // in this method sees the place as taken. trackQueued reads the moved-to copy, as the slot
        // in the queue has been erased.
        CacheWorkItem item = std::move(m_workQueue[static_cast<size_t>(single)]);
        m_workQueue.erase(m_workQueue.begin() + single);
        trackQueued(item, -1);
        m_debugCurrentItem = item.imageURL;
        ++m_inFlight;
        // finishJob asks isHeavyJob again with the same path and state, so the answer must not
        // change while the job runs, or m_heavyInFlight would drift.
        if (isHeavyJob(item.imageURL, item.xmpTransform))
            ++m_heavyInFlight;
        lane = item.lane;
        job = [weak, item = std::move(item), onScreen]() mutable {
            if (const auto self = weak.lock())
                self->runLevelJob(std::move(item), onScreen);
        };
    } else {
        BatchCacheWorkItem item = std::move(m_batchWorkQueue[static_cast<size_t>(batch)]);
        m_batchWorkQueue.erase(m_batchWorkQueue.begin() + batch);
        trackQueued(item, -1);
        m_debugCurrentItem = item.imageURL;
        ++m_inFlight;
        if (isHeavyJob(item.imageURL, item.xmpTransform))
            ++m_heavyInFlight;
        lane = item.lane;
        job = [weak, item = std::move(item), onScreen]() mutable {
            if (const auto self = weak.lock())
                self->runBatchJob(std::move(item), onScreen);
        };
    }
    if (onScreen)
        ++m_screenInFlight;
    // Released before dispatching, because a dispatch seam may run the job right here and the job
    // takes this lock again.
    lock.unlock();
    // Visible-lane work for what nobody looks at now (the selected photo's neighbours, another
    // computer's thumbnails) runs at the prefetch lane's priority, behind what is on screen.
    dispatch(std::move(job), onScreen ? lane : Lane::Prefetch);
    return true;
}

void MultiResolutionCache::dispatch(std::function<void()> job, Lane lane)
{
    if (m_seams.dispatchJob) {
        m_seams.dispatchJob(std::move(job), lane);
        return;
    }
    (lane == Lane::Prefetch ? m_backgroundQueue : m_processingQueue).async(std::move(job));
}

// Gives back the job's places and starts what was waiting. Each started job must reach it once, on
// failure too, with the path, state and onScreen value it started with; a missed call would keep a
// place taken and slow the queue for good.
void MultiResolutionCache::finishJob(const QString &imagePath, const XMPTransformState &state, bool onScreen)
{
    {
        const std::lock_guard lock(m_workQueueLock);
        ++m_debugCompleted;
    }
    const bool heavy = isHeavyJob(imagePath, state);
    {
        const std::lock_guard lock(m_workQueueLock);
        m_inFlight = std::max(m_inFlight - 1, 0);
        if (heavy)
            m_heavyInFlight = std::max(m_heavyInFlight - 1, 0);
        if (onScreen)
            m_screenInFlight = std::max(m_screenInFlight - 1, 0);
    }
    pumpQueue();
    pumpWrites();
}

void MultiResolutionCache::setPriorityDirectory(const std::optional<QString> &folder)
{
    const std::lock_guard lock(m_workQueueLock);
    // Standardized to match the parentDirectory of queued items. Nothing is reordered or started
    // here: the new folder counts from the next pick, and nullopt ends the preference.
    m_priorityDirectory = folder ? std::optional<QString>(path::standardized(*folder)) : std::nullopt;
}

void MultiResolutionCache::setPriorityImage(const std::optional<QString> &imagePath)
{
    const std::lock_guard lock(m_workQueueLock);
    m_priorityImage = imagePath ? std::optional<QString>(path::standardized(*imagePath)) : std::nullopt;
}

// The methods named Locked expect the caller to hold m_workQueueLock. isPriorityImageQueued is the
// form that takes the lock itself.
bool MultiResolutionCache::isPriorityImageQueuedLocked() const
{
    return m_priorityImage && m_queuedURLs.contains(*m_priorityImage);
}

bool MultiResolutionCache::isVisibleSingleQueuedLocked() const
{
    return anyRecentlyVisibleLocked(m_queuedSingleURLs);
}

bool MultiResolutionCache::isScreenWorkQueuedLocked() const
{
    return isPriorityImageQueuedLocked() || isVisibleSingleQueuedLocked();
}

bool MultiResolutionCache::isVisibleWorkQueuedLocked() const
{
    return anyRecentlyVisibleLocked(m_queuedURLs);
}

// Both loops give the same answer; going through the smaller side saves lookups. With 300 visible
// photos and 5 queued ones, at most 5 are made.
bool MultiResolutionCache::anyRecentlyVisibleLocked(const QHash<QString, int> &queued) const
{
    // Through the smaller of the two.
    if (m_recentVisibleSet.size() <= queued.size()) {
        for (auto it = m_recentVisibleSet.keyBegin(); it != m_recentVisibleSet.keyEnd(); ++it) {
            if (queued.contains(*it))
                return true;
        }
        return false;
    }
    for (auto it = queued.keyBegin(); it != queued.keyEnd(); ++it) {
        if (m_recentVisibleSet.contains(*it))
            return true;
    }
    return false;
}

bool MultiResolutionCache::isPriorityImageQueued() const
{
    const std::lock_guard lock(m_workQueueLock);
    if (!m_priorityImage)
        return false;
    for (const CacheWorkItem &item : m_workQueue) {
        if (item.standardizedURL == *m_priorityImage)
            return true;
    }
    for (const BatchCacheWorkItem &item : m_batchWorkQueue) {
        if (item.standardizedURL == *m_priorityImage)
            return true;
    }
    return false;
}

// Moves the photo to the front of a list of at most 300 and gives it a new, higher sequence
// number, by which startNextJob finds the newest cell. The 301st photo pushes the oldest out of
// the list and the set together, as both must hold the same paths.
void MultiResolutionCache::noteVisible(const QString &imagePath)
{
    const QString url = path::standardized(imagePath);
    const std::lock_guard lock(m_workQueueLock);
    // Removing the old entry keeps each path in the list once. A second copy reaching the tail
    // would otherwise take the set entry of a photo still near the front.
    m_recentVisible.removeOne(url);
    m_recentVisible.prepend(url);
    m_recentVisibleSet.insert(url, ++m_visibleSequence);
    if (m_recentVisible.size() > 300)
        m_recentVisibleSet.remove(m_recentVisible.takeLast());
}

bool MultiResolutionCache::isPriorityOrVisible(const QString &imagePath) const
{
    const QString url = path::standardized(imagePath);
    const std::lock_guard lock(m_workQueueLock);
    return (m_priorityImage && *m_priorityImage == url) || m_recentVisibleSet.contains(url);
}

// Withdraws prefetch items that have not started; running jobs go on. The items are taken out
// under the lock, but their completions are called later on the processing queue, so this returns
// without running any caller's code.
void MultiResolutionCache::cancelQueuedPrefetch()
{
    std::vector<CacheWorkItem> singles;
    std::vector<BatchCacheWorkItem> batches;
    QHash<QString, std::vector<BatchCompletion>> waiters;
    {
        const std::lock_guard lock(m_workQueueLock);
        // Stable, so the items that stay keep their queue order, on which the first-match searches
        // rely.
        auto single = std::stable_partition(m_workQueue.begin(), m_workQueue.end(),
            [](const CacheWorkItem &item) { return item.lane != Lane::Prefetch; });
        std::move(single, m_workQueue.end(), std::back_inserter(singles));
        m_workQueue.erase(single, m_workQueue.end());
        auto batch = std::stable_partition(m_batchWorkQueue.begin(), m_batchWorkQueue.end(),
            [](const BatchCacheWorkItem &item) { return item.lane != Lane::Prefetch; });
        std::move(batch, m_batchWorkQueue.end(), std::back_inserter(batches));
        m_batchWorkQueue.erase(batch, m_batchWorkQueue.end());
        for (const CacheWorkItem &item : singles)
            trackQueued(item, -1);
        for (const BatchCacheWorkItem &item : batches) {
            trackQueued(item, -1);
            // The batch key goes at once, so a new request for the same levels queues fresh work
            // instead of joining a withdrawn item. The waiters are carried along to be answered.
            // Keys of single levels are released later, by takeWaiters.
            m_batchKeys.remove(item.dedupeKey);
            if (auto it = m_batchWaiters.find(item.dedupeKey); it != m_batchWaiters.end()) {
                waiters.insert(item.dedupeKey, std::move(*it));
                m_batchWaiters.erase(it);
            }
        }
    }
    if (singles.empty() && batches.empty())
        return;
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    m_processingQueue.async([weak, singles = std::move(singles), batches = std::move(batches),
                                waiters = std::move(waiters)] {
        if (const auto self = weak.lock())
            self->completeCancelled(singles, batches, waiters);
    });
}

// Releases the key and takes its waiters in one locked step: a request that came before is in the
// returned list, one that comes after starts new work. The caller must then call every completion
// it took, because nothing else refers to them.
std::vector<MultiResolutionCache::LevelWaiter> MultiResolutionCache::takeWaiters(const QString &key)
{
    const std::lock_guard lock(m_generatingLock);
    m_generatingCache.remove(key);
    std::vector<LevelWaiter> taken;
    if (auto it = m_extraWaiters.find(key); it != m_extraWaiters.end()) {
        taken = std::move(*it);
        m_extraWaiters.erase(it);
    }
    return taken;
}

namespace {
// One flag per thread, so only completions called from completeCancelled see true; completions
// running on other threads at the same time read false.
thread_local bool t_completingWithdrawn = false;
} // namespace

bool MultiResolutionCache::isCompletingWithdrawnJobs()
{
    return t_completingWithdrawn;
}

void MultiResolutionCache::completeCancelled(const std::vector<CacheWorkItem> &singles,
    const std::vector<BatchCacheWorkItem> &batches,
    const QHash<QString, std::vector<BatchCompletion>> &waiters)
{
    t_completingWithdrawn = true;
    // The guard clears the flag on every way out, as the same worker thread goes on to run other
    // jobs.
    const auto reset = qScopeGuard([] { t_completingWithdrawn = false; });
    const LevelResult failure = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    for (const CacheWorkItem &item : singles)
        completeAll(item.completion, takeWaiters(singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform)),
            failure);
    for (const BatchCacheWorkItem &item : batches) {
        // A withdrawn batch is no error: its callers get the levels that were valid when it was
        // queued. Withdrawn singles get a load failure instead, since they have no file to name.
        item.completion(item.existingCaches);
        for (const BatchCompletion &completion : waiters.value(item.dedupeKey))
            completion(item.existingCaches);
    }
    log(QStringLiteral("🧹 CACHE: cancelled %1 queued prefetch jobs (folder changed)")
            .arg(singles.size() + batches.size()));
}

// True only if the level is neither valid on disk nor registered as a single-level job. A batch
// that is making it is not seen here, because batches register under their own keys.
bool MultiResolutionCache::needsTinyLevel(const QString &imagePath) const
{
    const XMPTransformState state = xmpTransform(imagePath);
    if (isCacheValid(imagePath, Resolution::Tiny, state))
        return false;
    // The literal must equal pixelSize(Resolution::Tiny), from which the other callers build this
    // key; otherwise a running job would not be found.
    const QString key = singleKey(imagePath, 256, state);
    const std::lock_guard lock(m_generatingLock);
    return !m_generatingCache.contains(key);
}

bool MultiResolutionCache::hasPendingWork() const
{
    const std::lock_guard lock(m_workQueueLock);
    return !m_workQueue.empty() || !m_batchWorkQueue.empty() || m_inFlight >= 1 || !m_pendingWrites.empty()
        || m_writing;
}

MultiResolutionCache::BusyState MultiResolutionCache::busyState() const
{
    const std::lock_guard lock(m_workQueueLock);
    // Levels waiting to be written are work still running.
    const int writes = static_cast<int>(m_pendingWrites.size()) + (m_writing ? 1 : 0);
    // With 2 jobs running, 3 writes waiting and 1 in progress, the last number is 6.
    return { static_cast<int>(m_workQueue.size()), static_cast<int>(m_batchWorkQueue.size()), m_inFlight + writes };
}

int MultiResolutionCache::inFlightForTesting() const
{
    const std::lock_guard lock(m_workQueueLock);
    return m_inFlight;
}

int MultiResolutionCache::heavyInFlightForTesting() const
{
    const std::lock_guard lock(m_workQueueLock);
    return m_heavyInFlight;
}

QStringList MultiResolutionCache::generatingKeysForTesting() const
{
    const std::lock_guard lock(m_generatingLock);
    return m_generatingCache.values();
}

QStringList MultiResolutionCache::recentVisibleForTesting() const
{
    const std::lock_guard lock(m_workQueueLock);
    return m_recentVisible;
}

std::pair<QString, QStringList> MultiResolutionCache::queuedPaths() const
{
    const std::lock_guard lock(m_workQueueLock);
    QStringList paths;
    for (const BatchCacheWorkItem &item : m_batchWorkQueue)
        paths.append(item.imageURL);
    for (const CacheWorkItem &item : m_workQueue)
        paths.append(item.imageURL);
    // Lists batches before singles, which is not the order they will start in. The first value is
    // the job started last, and is empty when none is running.
    return { m_inFlight > 0 ? m_debugCurrentItem : QString(), paths };
}

std::tuple<int, int, QString> MultiResolutionCache::progressSnapshot() const
{
    int queued = 0;
    QString current;
    {
        const std::lock_guard lock(m_workQueueLock);
        queued = static_cast<int>(m_workQueue.size() + m_batchWorkQueue.size());
        current = m_inFlight > 0 ? m_debugCurrentItem : QString();
    }
    // Taken after the other lock has been released, so the two counts can come from slightly
    // different moments.
    const std::lock_guard lock(m_generatingLock);
    return { queued, static_cast<int>(m_generatingCache.size()), current };
}

// ---- Jobs

Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> MultiResolutionCache::runSingleGenerator(
    const QString &imagePath, Resolution level, const XMPTransformState &state)
{
    if (m_seams.generateLevel)
        return m_seams.generateLevel(imagePath, level, state);
    return generateLevel(imagePath, level, state);
}

namespace {

Expected<MultiResolutionCache::GeneratedLevel, CacheFailure> singleLevelOf(
    const Expected<QMap<CacheResolution, MultiResolutionCache::GeneratedLevel>, CacheFailure> &written,
    CacheResolution level)
{
    if (!written)
        return makeUnexpected(written.error());
    return written.value().value(level);
}

} // namespace

// Hands fresh pixels to the requester and to those who have joined so far. A null image is
// ignored, since the end of the job reports the failure.
void MultiResolutionCache::showPixels(const QString &key, const PixelsCallback &own, const QImage &pixels)
{
    if (pixels.isNull())
        return;
    std::vector<PixelsCallback> joined;
    {
        const std::lock_guard lock(m_generatingLock);
        if (auto it = m_extraWaiters.find(key); it != m_extraWaiters.end()) {
            for (LevelWaiter &waiter : *it) {
                // Emptying the callback keeps it from being called twice, while the waiter stays
                // listed so that its completion still runs when the job ends.
                if (waiter.pixels)
                    joined.push_back(std::exchange(waiter.pixels, {}));
            }
        }
    }
    if (own)
        own(pixels);
    for (const PixelsCallback &callback : joined)
        callback(pixels);
}

// Prepares the pixels, shows them, and then has them written, later if deferWrite accepts them and
// otherwise right here. Every path ends the item and calls finishJob once.
void MultiResolutionCache::runLevelJob(CacheWorkItem item, bool onScreen)
{
    const auto start = Clock::now();
    appendLog(CacheLogEntry::generating(path::lastComponent(item.imageURL), item.resolution));
    if (m_seams.generateLevel) {
        const auto generated = runSingleGenerator(item.imageURL, item.resolution, item.xmpTransform);
        const QString imagePath = item.imageURL;
        const XMPTransformState state = item.xmpTransform;
        endLevelJob(std::move(item), generated, start);
        finishJob(imagePath, state, onScreen);
        return;
    }
    auto prepared = prepareLevel(item.imageURL, item.resolution, item.xmpTransform);
    if (prepared) {
        // What is on screen is shown before its file is encoded.
        showPixels(singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform), item.pixels,
            prepared.value().images.value(item.resolution));
        // Dropped once used, so a retry after a failed write does not show the pixels again.
        item.pixels = {};
        // Copied out because item may be moved away before finishJob needs them.
        const QString imagePath = item.imageURL;
        const XMPTransformState state = item.xmpTransform;
        const Resolution level = item.resolution;
        std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
        // Holds its own copy of the item, so the original is still whole for the direct write if
        // deferWrite refuses. It moves that copy on, so it may run only once.
        auto finish = [weak, item, start](const WriteOutcome &written) mutable {
            const auto self = weak.lock();
            if (!self)
                return;
            if (written.abandoned)
                self->abandonLevelJob(item);
            else
                self->endLevelJob(std::move(item), singleLevelOf(written.levels, item.resolution), start);
        };
        // When the write is taken over, the job's place is freed at once and the next photo can be
        // prepared while this one waits for its file. When it is refused, the place stays taken
        // until the file is written.
        if (deferWrite(prepared.value(), /*batch=*/false, std::move(finish))) {
            finishJob(imagePath, state, onScreen);
            return;
        }
        const auto written = writeLevels(prepared.value());
        endLevelJob(std::move(item), singleLevelOf(written, level), start);
        finishJob(imagePath, state, onScreen);
        return;
    }
    const QString imagePath = item.imageURL;
    const XMPTransformState state = item.xmpTransform;
    endLevelJob(std::move(item), makeUnexpected(prepared.error()), start);
    finishJob(imagePath, state, onScreen);
}

// Answers everyone with a failure when the write was given up. Unlike endLevelJob it neither
// retries nor counts the failure against the image.
void MultiResolutionCache::abandonLevelJob(const CacheWorkItem &item)
{
    const auto taken = takeWaiters(singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform));
    completeAll(item.completion, taken, makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage)));
}

// Ends in one of three ways. Success answers the requester and all waiters with the file, a
// passing failure schedules another try and leaves the waiters in place, and a final failure is
// logged, remembered if it lies with the image, and passed to everyone.
void MultiResolutionCache::endLevelJob(CacheWorkItem item,
    const Expected<GeneratedLevel, CacheFailure> &generated, std::chrono::steady_clock::time_point start)
{
    const QString name = path::lastComponent(item.imageURL);
    const QString key = singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform);
    if (generated) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        appendLog(CacheLogEntry::completed(name, item.resolution, elapsed, generated.value().flag));
        completeAll(item.completion, takeWaiters(key), LevelResult(generated.value().url));
        if (item.resolution == Resolution::Tiny)
            postThumbnailReadyOnMain(item.imageURL);
        return;
    }
    const CacheFailure &failure = generated.error();
    const bool stillArriving = failure.error == CacheError::SourceStillArriving;
    const int maxAttempts = stillArriving ? 40 : 3;
    // Below zero means no retry. A load failure waits 0.5, 1.0 and 1.5 s for retryCount 0, 1 and
    // 2, so it gets four attempts. An arriving source waits 0.75 s up to 40 times, at least 30 s
    // in all.
    double delay = -1;
    if (failure.error == CacheError::FailedToLoadImage && item.retryCount < 3)
        delay = (item.retryCount + 1) * 0.5;
    else if (stillArriving && item.retryCount < 40)
        delay = 0.75;
    if (delay > 0) {
        appendPending(CacheLogEntry::info(QStringLiteral("⚠️ Retry %1/%2 for %3 after %4s")
                                              .arg(item.retryCount + 1)
                                              .arg(maxAttempts)
                                              .arg(name, delayText(delay))),
            false);
        {
            const std::lock_guard lock(m_generatingLock);
            // Only the key is released; the waiters stay under it. A request during the delay can
            // then start its own job, whose end also answers them, and retryLevelJob checks for
            // that.
            m_generatingCache.remove(key);
        }
        std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
        DispatchQueue::global(QoS::Utility)
            .asyncAfter(std::chrono::duration<double>(delay), [weak, item = std::move(item)]() mutable {
                if (const auto self = weak.lock())
                    self->retryLevelJob(std::move(item));
            });
        return;
    }
    appendLog(CacheLogEntry::failed(name, item.resolution, failure.localizedDescription()));
    // Write failures (disk full, read-only cache) are not the image's fault. A source that stayed
    // empty or kept changing through every retry is unreadable as it stands: its placeholder
    // stays until the file changes, instead of every later request waiting through the retries.
    if (stillArriving)
        recordDecodeFailure(item.imageURL, 3, neverArrivedReason());
    else if (failure.isDecodeFailure())
        recordDecodeFailure(item.imageURL, 3, failure.localizedDescription());
    completeAll(item.completion, takeWaiters(key), makeUnexpected(failure));
}

// The second half of a retry. Everything is looked up again, because the file, its sidecar or the
// cache may have changed during the delay. The item is then answered, joined to another job or
// queued anew.
void MultiResolutionCache::retryLevelJob(CacheWorkItem item)
{
    const int next = item.retryCount + 1;
    const QString oldKey = singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform);
    // Requests that joined the old key end with this item: every completion is called once.
    auto endNow = [&](const LevelResult &result) {
        std::vector<LevelWaiter> joined;
        {
            const std::lock_guard lock(m_generatingLock);
            // If the key is taken again, a newer job owns the waiters and will answer them, so
            // only this item's completion is called here.
            if (!m_generatingCache.contains(oldKey)) {
                if (auto it = m_extraWaiters.find(oldKey); it != m_extraWaiters.end()) {
                    joined = std::move(*it);
                    m_extraWaiters.erase(it);
                }
            }
        }
        completeAll(item.completion, joined, result);
    };
    const LevelResult failure = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    if (shouldBypassCache(item.imageURL)) {
        endNow(failure);
        return;
    }
    const XMPTransformState state = xmpTransform(item.imageURL);
    // Another job may have made the level meanwhile. The state is read anew, so the file named
    // here can belong to newer edits than those first asked for.
    if (isCacheValid(item.imageURL, item.resolution, state)) {
        endNow(levelFileURL(item.imageURL, item.resolution, state));
        return;
    }
    if (isKnownUndecodable(item.imageURL) || isX3F(item.imageURL)) {
        endNow(failure);
        return;
    }
    const QString key = singleKey(item.imageURL, pixelSize(item.resolution), state);
    {
        const std::lock_guard lock(m_generatingLock);
        std::vector<LevelWaiter> moved;
        // A sidecar edited during the delay changes the key. The waiters then move to the new one,
        // unless a newer job holds the old key and will answer them itself.
        if (key != oldKey && !m_generatingCache.contains(oldKey)) {
            if (auto it = m_extraWaiters.find(oldKey); it != m_extraWaiters.end()) {
                moved = std::move(*it);
                m_extraWaiters.erase(it);
            }
        }
        auto &waiters = m_extraWaiters[key];
        for (LevelWaiter &waiter : moved)
            waiters.push_back(std::move(waiter));
        // operator[] above creates an empty list when there was none; removing it keeps only keys
        // with somebody waiting in the map.
        if (waiters.empty())
            m_extraWaiters.remove(key);
        // Somebody else is already making the level under the current key, so this item becomes
        // one more waiter and its own series of retries ends.
        if (m_generatingCache.contains(key)) {
            m_extraWaiters[key].push_back({ std::move(item.completion), std::move(item.pixels) });
            return;
        }
        m_generatingCache.insert(key);
    }
    CacheWorkItem retry;
    retry.imageURL = item.imageURL;
    retry.resolution = item.resolution;
    retry.xmpTransform = state;
    // The count travels with the item, so the limits in endLevelJob hold over the whole series and
    // not for each try.
    retry.retryCount = next;
    retry.priorityBoost = 0;
    retry.lane = item.lane;
    retry.completion = std::move(item.completion);
    retry.pixels = std::move(item.pixels);
    retry.standardizedURL = path::standardized(item.imageURL);
    retry.parentDirectory = path::standardized(path::deletingLastComponent(item.imageURL));
    submit(std::move(retry));
}

// Makes the levels of one batch that are still missing. It has no pixels to show early, but defers
// the write in the same way as runLevelJob.
void MultiResolutionCache::runBatchJob(BatchCacheWorkItem item, bool onScreen)
{
    const auto start = Clock::now();
    appendPending(CacheLogEntry::info(QStringLiteral("🔄 BATCH: %1 - generating %2 resolutions")
                                          .arg(path::lastComponent(item.imageURL), QString::number(item.resolutions.size()))),
        false);
    QMap<Resolution, GeneratedLevel> valid;
    QList<Resolution> missing;
    // Checked again, because another job may have made some of the levels while the batch was
    // queued. Those found now go straight into the answer.
    for (const Resolution level : item.resolutions) {
        if (isCacheValid(item.imageURL, level, item.xmpTransform))
            valid.insert(level, GeneratedLevel { levelFileURL(item.imageURL, level, item.xmpTransform), false });
        else
            missing.append(level);
    }
    const QString imagePath = item.imageURL;
    const XMPTransformState state = item.xmpTransform;
    // With nothing left to make, the batch still passes through endBatchJob with an empty set,
    // which releases its key and answers its waiters.
    if (missing.isEmpty() || m_seams.generateMissingLevels) {
        auto produced = missing.isEmpty()
            ? BatchLevels(QMap<Resolution, GeneratedLevel> {})
            : m_seams.generateMissingLevels(item.imageURL, missing, item.xmpTransform);
        endBatchJob(std::move(item), valid, produced, start);
        finishJob(imagePath, state, onScreen);
        return;
    }
    auto prepared = prepareMissingLevels(item.imageURL, missing, item.xmpTransform);
    if (!prepared) {
        endBatchJob(std::move(item), valid, makeUnexpected(prepared.error()), start);
        finishJob(imagePath, state, onScreen);
        return;
    }
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    auto finish = [weak, item, valid, start](const WriteOutcome &written) mutable {
        const auto self = weak.lock();
        if (!self)
            return;
        // A write that was given up ends the batch with the levels it had when queued, with no
        // retry and no failure counted.
        if (written.abandoned)
            self->finishBatch(item.dedupeKey, item.existingCaches, item.completion);
        else
            self->endBatchJob(std::move(item), valid, written.levels, start);
    };
    if (deferWrite(prepared.value(), /*batch=*/true, std::move(finish))) {
        finishJob(imagePath, state, onScreen);
        return;
    }
    endBatchJob(std::move(item), valid, writeLevels(prepared.value()), start);
    finishJob(imagePath, state, onScreen);
}

// Whether the levels were made, failed or are still arriving, finishBatch is called once, so the
// key is released and every caller gets an answer.
void MultiResolutionCache::endBatchJob(BatchCacheWorkItem item, QMap<Resolution, GeneratedLevel> valid,
    const BatchLevels &produced, std::chrono::steady_clock::time_point start)
{
    const QString name = path::lastComponent(item.imageURL);
    if (!produced) {
        log(QStringLiteral("❌ CACHE: %1 — %2").arg(name, produced.error().localizedDescription()));
    } else if (!produced.value().isEmpty()) {
        // Only levels made in this run count towards the rate, not those the job found valid.
        GenerationTally::shared().record(static_cast<int>(produced.value().size()));
        for (auto it = produced.value().cbegin(); it != produced.value().cend(); ++it)
            valid.insert(it.key(), it.value());
    }
    if (!produced && produced.error().error == CacheError::SourceStillArriving) {
        appendPending(CacheLogEntry::info(QStringLiteral("⏳ BATCH: %1 - in arrivo, riprovo").arg(name)), false);
        // Callers are answered now with the levels they had, and the key is free before the retry
        // asks for it. The retry is a new batch with an empty completion, so its result reaches
        // views through the ready notification when the Tiny level is in it.
        finishBatch(item.dedupeKey, item.existingCaches, item.completion);
        if (noteArrivalRetry(item.imageURL)) {
            std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
            DispatchQueue::global(QoS::Utility).asyncAfter(std::chrono::milliseconds(750), [weak, item] {
                if (const auto self = weak.lock())
                    self->retryBatchAfterArrival(item);
            });
        } else {
            log(QStringLiteral("⏳ IN ARRIVO: %1 non si e' mai fermato — lascio il segnaposto, "
                               "riprovera' quando il file cambia")
                    .arg(name));
            {
                // Cleared so that the file has its full number of tries again once it changes.
                const std::lock_guard lock(m_arrivalLock);
                m_arrivalRetries.remove(item.imageURL);
            }
            recordDecodeFailure(item.imageURL, 3, neverArrivedReason());
        }
        return;
    }
    if (!produced) {
        const CacheFailure &failure = produced.error();
        appendPending(CacheLogEntry::info(QStringLiteral("❌ BATCH: %1 - failed: %2")
                                              .arg(name, failure.localizedDescription())),
            false);
        // One failed batch counts 1, so it normally takes three on the unchanged file to reach the
        // limit of 3. A single-level job counts 3 when it ends in a decode failure.
        if (failure.isDecodeFailure())
            recordDecodeFailure(item.imageURL, 1, failure.localizedDescription());
        finishBatch(item.dedupeKey, item.existingCaches, item.completion);
        return;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    appendPending(CacheLogEntry::info(QStringLiteral("✅ BATCH: %1 - completed %2 resolutions in %3s")
                                          .arg(name, QString::number(valid.size()), text::formatFixed(elapsed, 2))),
        false);
    // The answer joins three groups: levels valid at the request, levels found valid when the job
    // began, and levels just made.
    LevelURLs merged = item.existingCaches;
    for (auto it = valid.cbegin(); it != valid.cend(); ++it) {
        merged.insert(it.key(), it.value().url);
        appendPending(CacheLogEntry::completed(name, it.key(), 0.0, it.value().flag), true);
        if (it.key() == Resolution::Tiny)
            postThumbnailReadyOnMain(item.imageURL);
    }
    {
        const std::lock_guard lock(m_arrivalLock);
        // A success ends the series of arrival retries, so a later change to the file starts
        // counting from zero.
        m_arrivalRetries.remove(item.imageURL);
    }
    finishBatch(item.dedupeKey, merged, item.completion);
}

// Removes the key and the waiters in one locked step and calls the completions afterwards. A
// completion can therefore ask for the same levels again without joining the batch that has just
// ended.
void MultiResolutionCache::finishBatch(
    const QString &key, const LevelURLs &levels, const BatchCompletion &completion)
{
    std::vector<BatchCompletion> waiters;
    {
        const std::lock_guard lock(m_workQueueLock);
        m_batchKeys.remove(key);
        if (auto it = m_batchWaiters.find(key); it != m_batchWaiters.end()) {
            waiters = std::move(*it);
            m_batchWaiters.erase(it);
        }
    }
    completion(levels);
    for (const BatchCompletion &waiter : waiters)
        waiter(levels);
}

void MultiResolutionCache::retryBatchAfterArrival(const BatchCacheWorkItem &item)
{
    // Goes through the whole request path again, so the sidecar state is read anew and levels made
    // meanwhile are not repeated. item.resolutions holds only the levels that were missing at the
    // first request.
    generateCachesImpl(item.imageURL, item.resolutions, item.lane, 0, false, [](const LevelURLs &) {},
        /*retry=*/true);
}

// Returns true for the first 40 calls on a path and false from the 41st. The count goes by path
// alone, so a file that keeps changing uses up the same tries.
bool MultiResolutionCache::noteArrivalRetry(const QString &imagePath)
{
    const std::lock_guard lock(m_arrivalLock);
    const int count = m_arrivalRetries.value(imagePath) + 1;
    m_arrivalRetries.insert(imagePath, count);
    return count <= 40;
}

bool MultiResolutionCache::isSourceStillArriving(const QString &imagePath) const
{
    if (m_seams.sourceStillArriving)
        return m_seams.sourceStillArriving(imagePath);
    // Names of unfinished downloads count as arriving whatever their size or age; lower-casing
    // makes the match ignore case.
    const QString last = path::lastComponent(imagePath).toLower();
    for (const char *partial : { ".icloud", ".download", ".part", ".crdownload" }) {
        if (last.endsWith(QLatin1String(partial)))
            return true;
    }
    const QByteArray native = QFile::encodeName(imagePath);
    struct stat first {};
    // A file that cannot be examined is not called arriving; the loading step reports its own
    // error.
    if (::stat(native.constData(), &first) != 0)
        return false;
    if (first.st_size == 0)
        return true;
    // A file untouched for 3 s counts as complete without a wait. A younger one, or one dated in
    // the future, is measured twice, 150 ms apart: 4000 bytes and then 9000 means it is still
    // being written.
    if (referenceSecondsNow() - referenceSeconds(first.st_mtim) >= 3.0)
        return false;
    // This blocks the calling thread, so the check belongs on a worker and not on the main thread.
    cacheSleep(std::chrono::milliseconds(150));
    struct stat second {};
    if (::stat(native.constData(), &second) != 0)
        return false;
    return second.st_size != first.st_size || second.st_mtim.tv_sec != first.st_mtim.tv_sec
        || second.st_mtim.tv_nsec != first.st_mtim.tv_nsec;
}

bool MultiResolutionCache::requireSourceComplete(const QString &imagePath) const
{
    if (!isSourceStillArriving(imagePath))
        return true;
    log(QStringLiteral("⏳ IN ARRIVO: %1 non e' ancora completo — segnaposto, riprovo")
            .arg(path::lastComponent(imagePath)));
    return false;
}

// Adds weight to the failures of this exact file version. Path, modification date and byte size
// form the key, so a changed file starts again from zero. A total of 3 is the limit, which a
// weight of 3 reaches in one call.
void MultiResolutionCache::recordDecodeFailure(const QString &imagePath, int weight, const QString &reason)
{
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    // Without an identity there is nothing to count against, and a file that has vanished is not
    // blamed.
    if (!identity || !QFile::exists(imagePath))
        return;
    QString text = reason;
    const QString ext = path::extension(imagePath).toLower();
    // A light failure is raised to the limit at once when the image decoders do not open the
    // format, since more tries would end the same way. Raw, x3f and vector extensions are exempt
    // and keep the weight they came with.
    if (weight <= 2 && !rawExtensions().contains(ext) && ext != QLatin1String("x3f")
        && !vectorDocumentExtensions().contains(ext) && !ImageIODecoder::canDecode(imagePath)) {
        weight = 3;
        text = QStringLiteral("I decoder di immagini non aprono questo file (formato o compressione non supportati) — ") + reason;
    }
    const FailureIdentity key { imagePath, identity->modificationDate, identity->byteSize };
    bool announce = false;
    {
        const std::lock_guard lock(m_failureLock);
        const int total = m_failureAttempts.value(key) + weight;
        m_failureAttempts.insert(key, total);
        if (total < 3)
            return;
        // Test and insert share the lock, so one thread alone gets to announce this file version,
        // and it logs after the lock is released.
        announce = !m_failureAnnounced.contains(key);
        m_failureAnnounced.insert(key);
    }
    if (announce)
        log(QStringLiteral("⛔️ UNDECODABLE (memoized, skipped from now on): %1 — %2")
                .arg(path::lastComponent(imagePath), text));
}

// ---- Leading images

void MultiResolutionCache::primeLeadingImages(const QStringList &imagePaths, Resolution level)
{
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    // Takes at most the first 4 paths. Each runs in its own block on a global queue, outside the
    // job limit and the heavy count of startNextJob.
    for (qsizetype i = 0; i < std::min<qsizetype>(imagePaths.size(), 4); ++i) {
        const QString path = imagePaths[i];
        DispatchQueue::global(QoS::UserInitiated).async([weak, path, level] {
            if (const auto self = weak.lock())
                self->generateLevelNow(path, level);
        });
    }
}

// Makes one level on the calling thread, past the queue. It registers the same key as a queued
// request, so a request that comes meanwhile joins it instead of making the level twice. It does
// not retry.
void MultiResolutionCache::generateLevelNow(const QString &imagePath, Resolution level)
{
    const XMPTransformState state = xmpTransform(imagePath);
    if (isCacheValid(imagePath, level, state) || isKnownUndecodable(imagePath))
        return;
    const QString key = singleKey(imagePath, pixelSize(level), state);
    {
        const std::lock_guard lock(m_generatingLock);
        // The job that holds the key will answer the waiters; there is no completion of this
        // call's own to keep.
        if (m_generatingCache.contains(key))
            return;
        m_generatingCache.insert(key);
    }
    Expected<GeneratedLevel, CacheFailure> generated = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    if (m_seams.generateLevel) {
        generated = m_seams.generateLevel(imagePath, level, state);
    } else if (const auto prepared = prepareLevel(imagePath, level, state); prepared) {
        // There is no requester of its own, so the pixels go only to requests that joined under
        // the key.
        showPixels(key, {}, prepared.value().images.value(level));
        generated = singleLevelOf(writeLevels(prepared.value()), level);
    } else {
        generated = makeUnexpected(prepared.error());
    }
    const LevelResult result = generated ? LevelResult(generated.value().url)
                                         : LevelResult(makeUnexpected(generated.error()));
    if (!generated && generated.error().isDecodeFailure())
        recordDecodeFailure(imagePath, 1, generated.error().localizedDescription());
    // Every path after the key was inserted has to come through here. A return before it would
    // leave the key registered, and later requests would join work that does not exist.
    for (const LevelWaiter &waiter : takeWaiters(key))
        waiter.completion(result);
    if (generated && level == Resolution::Tiny)
        postThumbnailReadyOnMain(imagePath);
}

// ---- Log and status

void MultiResolutionCache::appendLog(const CacheLogEntry &entry)
{
    {
        const std::lock_guard lock(m_logLock);
        m_pendingLogEntries.append(entry);
        // One text stands for all parallel jobs: the latest start sets it and the end of whichever
        // job comes first clears it, while others may still be running.
        switch (entry.kind) {
        case CacheLogEntry::Kind::Generating:
            m_currentJob = entry.fileName + QStringLiteral(" → ")
                + QString::number(pixelSize(entry.resolution)) + QStringLiteral("px");
            break;
        case CacheLogEntry::Kind::Completed:
            ++m_sessionCompleted;
            m_currentJob.reset();
            break;
        case CacheLogEntry::Kind::Failed:
            ++m_sessionFailed;
            m_currentJob.reset();
            break;
        case CacheLogEntry::Kind::Info:
            break;
        }
    }
    // Called after the lock is released, because scheduleLogFlush takes m_logLock itself.
    scheduleLogFlush();
}

void MultiResolutionCache::appendPending(const CacheLogEntry &entry, bool countCompleted)
{
    {
        const std::lock_guard lock(m_logLock);
        m_pendingLogEntries.append(entry);
        // Batch levels come in here already finished, without a generating entry, so the session
        // total is raised by this flag.
        if (countCompleted) {
            ++m_sessionCompleted;
            m_currentJob.reset();
        }
    }
    scheduleLogFlush();
}

// Gathers entries into one flush: the first starts a 300 ms timer and later ones ride along.
// flushLog clears the flag under the same lock that takes the entries, so an entry is either in
// that flush or schedules the next.
void MultiResolutionCache::scheduleLogFlush()
{
    {
        const std::lock_guard lock(m_logLock);
        if (m_logFlushScheduled)
            return;
        m_logFlushScheduled = true;
    }
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(300), [weak] {
        if (const auto self = weak.lock())
            self->flushLog();
    });
}

bool MultiResolutionCache::isLogFlushScheduledForTesting() const
{
    const std::lock_guard lock(m_logLock);
    return m_logFlushScheduled;
}

// Publishes the gathered entries and the status. m_status and m_cacheLog are changed without a
// lock, which relies on this running on the main queue.
void MultiResolutionCache::flushLog()
{
    QList<CacheLogEntry> entries;
    std::optional<QString> current;
    int completed = 0;
    int failed = 0;
    {
        const std::lock_guard lock(m_logLock);
        entries.swap(m_pendingLogEntries);
        m_logFlushScheduled = false;
        current = m_currentJob;
        completed = m_sessionCompleted;
        failed = m_sessionFailed;
    }
    int queued = 0;
    {
        const std::lock_guard lock(m_workQueueLock);
        queued = static_cast<int>(m_workQueue.size() + m_batchWorkQueue.size());
    }
    // Once idle, the session totals start again from zero. The copies taken above still hold the
    // final counts, so this status shows them and they stay visible until new work comes.
    if (!current && queued == 0) {
        const std::lock_guard lock(m_logLock);
        m_sessionCompleted = 0;
        m_sessionFailed = 0;
    }
    const CacheStatus status { queued, current, completed, failed };
    if (status != m_status) {
        m_status = status;
        Q_EMIT statusChanged();
    }
    if (!entries.isEmpty()) {
        m_cacheLog.append(entries);
        // Keeps the newest 1000 entries: at 1040 the first 40 go.
        if (m_cacheLog.size() > 1000)
            m_cacheLog.remove(0, m_cacheLog.size() - 1000);
        Q_EMIT cacheLogChanged();
    }
    // While work remains the flush schedules itself again, so the queue count is refreshed about
    // every 300 ms even with no new entries. It stops when nothing is queued or named as current.
    if (current || queued >= 1)
        scheduleLogFlush();
}

} // namespace fq
