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

bool isX3F(const QString &imagePath)
{
    return path::extension(imagePath).compare(QLatin1String("x3f"), Qt::CaseInsensitive) == 0;
}

// Counts generated levels and reports a rate at most every 5 s.
struct GenerationTally {
    std::mutex lock;
    int caches = 0;
    int photos = 0;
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
            if (elapsed < 5.0)
                return;
            reportPhotos = photos;
            reportCaches = caches;
            photos = 0;
            caches = 0;
            lastReport = now;
        }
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

QString delayText(double seconds)
{
    QString text = text::formatShortest(seconds);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

// ---- Keys

QString MultiResolutionCache::singleKey(
    const QString &imagePath, int pixels, const XMPTransformState &state) const
{
    return cacheFolderName(imagePath) + QLatin1Char('-') + QString::number(pixels) + QLatin1Char('-')
        + xmpTransformTag(state);
}

QString MultiResolutionCache::batchKey(
    const QString &imagePath, const XMPTransformState &state, const QList<Resolution> &missing) const
{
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
            if (!completion)
                return;
            const auto it = urls.constFind(completionLevel);
            completion(it == urls.cend() ? LevelImage() : LevelImage::fromFile(*it));
        });
}

void MultiResolutionCache::generateCachesImpl(const QString &imagePath, QList<Resolution> levels,
    Lane lane, int priorityBoost, bool force, BatchCompletion completion, bool)
{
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
    if (missing.isEmpty() || isKnownUndecodable(imagePath) || isX3F(imagePath)) {
        completion(existing);
        return;
    }
    const QString key = batchKey(imagePath, state, missing);
    {
        const std::lock_guard lock(m_workQueueLock);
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
    item.standardizedURL = path::standardized(imagePath);
    item.parentDirectory = path::standardized(path::deletingLastComponent(imagePath));
    submitBatch(std::move(item));
}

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
    requestLevelURL(imagePath, level, lane, priorityBoost,
        [completion = std::move(completion)](const LevelResult &result) {
            completion(result ? LevelImage::fromFile(result.value()) : LevelImage());
        });
}

void MultiResolutionCache::requestLevelURL(const QString &imagePath, Resolution level, Lane lane,
    int priorityBoost, LevelCompletion completion)
{
    if (isX3F(imagePath) || shouldBypassCache(imagePath)) {
        // A bypassed image has no level file to name.
        completion(makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage)));
        return;
    }
    monitorImage(imagePath);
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
    const QString key = singleKey(imagePath, pixelSize(level), state);
    {
        const std::lock_guard lock(m_generatingLock);
        if (m_generatingCache.contains(key)) {
            m_extraWaiters[key].push_back(std::move(completion));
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
    item.standardizedURL = path::standardized(imagePath);
    item.parentDirectory = path::standardized(path::deletingLastComponent(imagePath));
    submit(std::move(item));
}

LevelImage MultiResolutionCache::cachedImage(const QString &imagePath, Resolution level)
{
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
        trackQueued(item, +1);
        m_workQueue.push_back(std::move(item));
    }
    scheduleLogFlush();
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
    for (;;) {
        {
            const std::lock_guard lock(m_workQueueLock);
            if (m_inFlight >= maxConcurrentCacheJobs()
                || (m_workQueue.empty() && m_batchWorkQueue.empty()))
                return;
        }
        if (!startNextJob())
            return;
    }
}

namespace {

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

void MultiResolutionCache::trackQueued(const CacheWorkItem &item, int delta)
{
    bumpCount(m_queuedURLs, item.standardizedURL, delta);
    bumpCount(m_queuedSingleDirs, item.parentDirectory, delta);
}

void MultiResolutionCache::trackQueued(const BatchCacheWorkItem &item, int delta)
{
    bumpCount(m_queuedURLs, item.standardizedURL, delta);
    bumpCount(m_queuedBatchDirs, item.parentDirectory, delta);
}

bool MultiResolutionCache::startNextJob()
{
    std::unique_lock lock(m_workQueueLock);
    if (m_inFlight >= maxConcurrentCacheJobs())
        return false;
    const int heavy = m_heavyInFlight;
    auto allowedAt = [heavy](int limit, const QString &url, const XMPTransformState &state) {
        return heavy < limit || !isHeavyJob(url, state);
    };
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
    if (m_priorityImage && m_queuedURLs.contains(*m_priorityImage)) {
        single = findSingle([&](const CacheWorkItem &i) {
            return i.standardizedURL == *m_priorityImage && allowedAt(2, i.imageURL, i.xmpTransform);
        });
        if (single < 0)
            batch = findBatch([&](const BatchCacheWorkItem &i) {
                return i.standardizedURL == *m_priorityImage && allowedAt(2, i.imageURL, i.xmpTransform);
            });
    }
    const bool visibleQueued = [&] {
        if (m_recentVisibleSet.size() <= m_queuedURLs.size()) {
            for (const QString &url : m_recentVisibleSet) {
                if (m_queuedURLs.contains(url))
                    return true;
            }
            return false;
        }
        for (auto it = m_queuedURLs.cbegin(); it != m_queuedURLs.cend(); ++it) {
            if (m_recentVisibleSet.contains(it.key()))
                return true;
        }
        return false;
    }();
    if (single < 0 && batch < 0 && visibleQueued) {
        single = findSingle([&](const CacheWorkItem &i) {
            return m_recentVisibleSet.contains(i.standardizedURL) && allowedAt(1, i.imageURL, i.xmpTransform);
        });
        if (single < 0)
            batch = findBatch([&](const BatchCacheWorkItem &i) {
                return m_recentVisibleSet.contains(i.standardizedURL) && allowedAt(1, i.imageURL, i.xmpTransform);
            });
    }
    if (single < 0 && batch < 0) {
        if (m_priorityDirectory && m_queuedBatchDirs.contains(*m_priorityDirectory))
            batch = findBatch([&](const BatchCacheWorkItem &i) {
                return i.parentDirectory == *m_priorityDirectory && allowedAt(1, i.imageURL, i.xmpTransform);
            });
        if (batch < 0)
            batch = findBatch([&](const BatchCacheWorkItem &i) { return allowedAt(1, i.imageURL, i.xmpTransform); });
    }
    if (single < 0 && batch < 0) {
        if (m_priorityDirectory && m_queuedSingleDirs.contains(*m_priorityDirectory))
            single = findSingle([&](const CacheWorkItem &i) {
                return i.parentDirectory == *m_priorityDirectory && allowedAt(1, i.imageURL, i.xmpTransform);
            });
        if (single < 0)
            single = findSingle([&](const CacheWorkItem &i) { return allowedAt(1, i.imageURL, i.xmpTransform); });
    }
    if (single < 0 && batch < 0)
        return false;

    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    std::function<void()> job;
    Lane lane = Lane::Visible;
    if (single >= 0) {
        CacheWorkItem item = std::move(m_workQueue[static_cast<size_t>(single)]);
        m_workQueue.erase(m_workQueue.begin() + single);
        trackQueued(item, -1);
        m_debugCurrentItem = item.imageURL;
        ++m_inFlight;
        if (isHeavyJob(item.imageURL, item.xmpTransform))
            ++m_heavyInFlight;
        lane = item.lane;
        job = [weak, item = std::move(item)]() mutable {
            if (const auto self = weak.lock())
                self->runLevelJob(std::move(item));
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
        job = [weak, item = std::move(item)]() mutable {
            if (const auto self = weak.lock())
                self->runBatchJob(std::move(item));
        };
    }
    lock.unlock();
    dispatch(std::move(job), lane);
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

void MultiResolutionCache::finishJob(const QString &imagePath, const XMPTransformState &state)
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
    }
    pumpQueue();
}

void MultiResolutionCache::setPriorityDirectory(const std::optional<QString> &folder)
{
    const std::lock_guard lock(m_workQueueLock);
    m_priorityDirectory = folder ? std::optional<QString>(path::standardized(*folder)) : std::nullopt;
}

void MultiResolutionCache::setPriorityImage(const std::optional<QString> &imagePath)
{
    const std::lock_guard lock(m_workQueueLock);
    m_priorityImage = imagePath ? std::optional<QString>(path::standardized(*imagePath)) : std::nullopt;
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

void MultiResolutionCache::noteVisible(const QString &imagePath)
{
    const QString url = path::standardized(imagePath);
    const std::lock_guard lock(m_workQueueLock);
    m_recentVisible.removeOne(url);
    m_recentVisible.prepend(url);
    m_recentVisibleSet.insert(url);
    if (m_recentVisible.size() > 300)
        m_recentVisibleSet.remove(m_recentVisible.takeLast());
}

bool MultiResolutionCache::isPriorityOrVisible(const QString &imagePath) const
{
    const QString url = path::standardized(imagePath);
    const std::lock_guard lock(m_workQueueLock);
    return (m_priorityImage && *m_priorityImage == url) || m_recentVisibleSet.contains(url);
}

void MultiResolutionCache::cancelQueuedPrefetch()
{
    std::vector<CacheWorkItem> singles;
    std::vector<BatchCacheWorkItem> batches;
    QHash<QString, std::vector<BatchCompletion>> waiters;
    {
        const std::lock_guard lock(m_workQueueLock);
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

std::vector<MultiResolutionCache::LevelCompletion> MultiResolutionCache::takeWaiters(const QString &key)
{
    const std::lock_guard lock(m_generatingLock);
    m_generatingCache.remove(key);
    std::vector<LevelCompletion> taken;
    if (auto it = m_extraWaiters.find(key); it != m_extraWaiters.end()) {
        taken = std::move(*it);
        m_extraWaiters.erase(it);
    }
    return taken;
}

namespace {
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
    const auto reset = qScopeGuard([] { t_completingWithdrawn = false; });
    const LevelResult failure = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    for (const CacheWorkItem &item : singles) {
        const auto taken = takeWaiters(singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform));
        item.completion(failure);
        for (const LevelCompletion &completion : taken)
            completion(failure);
    }
    for (const BatchCacheWorkItem &item : batches) {
        item.completion(item.existingCaches);
        for (const BatchCompletion &completion : waiters.value(item.dedupeKey))
            completion(item.existingCaches);
    }
    log(QStringLiteral("🧹 CACHE: cancelled %1 queued prefetch jobs (folder changed)")
            .arg(singles.size() + batches.size()));
}

bool MultiResolutionCache::needsTinyLevel(const QString &imagePath) const
{
    const XMPTransformState state = xmpTransform(imagePath);
    if (isCacheValid(imagePath, Resolution::Tiny, state))
        return false;
    const QString key = singleKey(imagePath, 256, state);
    const std::lock_guard lock(m_generatingLock);
    return !m_generatingCache.contains(key);
}

bool MultiResolutionCache::hasPendingWork() const
{
    const std::lock_guard lock(m_workQueueLock);
    return !m_workQueue.empty() || !m_batchWorkQueue.empty() || m_inFlight >= 1;
}

MultiResolutionCache::BusyState MultiResolutionCache::busyState() const
{
    const std::lock_guard lock(m_workQueueLock);
    return { static_cast<int>(m_workQueue.size()), static_cast<int>(m_batchWorkQueue.size()), m_inFlight };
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

void MultiResolutionCache::runLevelJob(CacheWorkItem item)
{
    const QString name = path::lastComponent(item.imageURL);
    const auto start = Clock::now();
    appendLog(CacheLogEntry::generating(name, item.resolution));
    const auto generated = runSingleGenerator(item.imageURL, item.resolution, item.xmpTransform);
    const QString key = singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform);
    if (generated) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        appendLog(CacheLogEntry::completed(name, item.resolution, elapsed, generated.value().flag));
        const LevelResult result(generated.value().url);
        const auto taken = takeWaiters(key);
        item.completion(result);
        for (const LevelCompletion &completion : taken)
            completion(result);
        if (item.resolution == Resolution::Tiny)
            postThumbnailReadyOnMain(item.imageURL);
        finishJob(item.imageURL, item.xmpTransform);
        return;
    }
    const CacheFailure &failure = generated.error();
    const bool stillArriving = failure.error == CacheError::SourceStillArriving;
    const int maxAttempts = stillArriving ? 40 : 3;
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
            m_generatingCache.remove(key);
        }
        std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
        const QString imagePath = item.imageURL;
        const XMPTransformState state = item.xmpTransform;
        DispatchQueue::global(QoS::Utility)
            .asyncAfter(std::chrono::duration<double>(delay), [weak, item = std::move(item)]() mutable {
                if (const auto self = weak.lock())
                    self->retryLevelJob(std::move(item));
            });
        finishJob(imagePath, state);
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
    const LevelResult result = makeUnexpected(failure);
    const auto taken = takeWaiters(key);
    item.completion(result);
    for (const LevelCompletion &completion : taken)
        completion(result);
    finishJob(item.imageURL, item.xmpTransform);
}

void MultiResolutionCache::retryLevelJob(CacheWorkItem item)
{
    const int next = item.retryCount + 1;
    const QString oldKey = singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform);
    // Requests that joined the old key end with this item: every completion is called once.
    auto endNow = [&](const LevelResult &result) {
        std::vector<LevelCompletion> joined;
        {
            const std::lock_guard lock(m_generatingLock);
            if (!m_generatingCache.contains(oldKey)) {
                if (auto it = m_extraWaiters.find(oldKey); it != m_extraWaiters.end()) {
                    joined = std::move(*it);
                    m_extraWaiters.erase(it);
                }
            }
        }
        item.completion(result);
        for (const LevelCompletion &completion : joined)
            completion(result);
    };
    const LevelResult failure = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    if (shouldBypassCache(item.imageURL)) {
        endNow(failure);
        return;
    }
    const XMPTransformState state = xmpTransform(item.imageURL);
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
        std::vector<LevelCompletion> moved;
        if (key != oldKey && !m_generatingCache.contains(oldKey)) {
            if (auto it = m_extraWaiters.find(oldKey); it != m_extraWaiters.end()) {
                moved = std::move(*it);
                m_extraWaiters.erase(it);
            }
        }
        auto &waiters = m_extraWaiters[key];
        for (LevelCompletion &completion : moved)
            waiters.push_back(std::move(completion));
        if (waiters.empty())
            m_extraWaiters.remove(key);
        if (m_generatingCache.contains(key)) {
            m_extraWaiters[key].push_back(std::move(item.completion));
            return;
        }
        m_generatingCache.insert(key);
    }
    CacheWorkItem retry;
    retry.imageURL = item.imageURL;
    retry.resolution = item.resolution;
    retry.xmpTransform = state;
    retry.retryCount = next;
    retry.priorityBoost = 0;
    retry.lane = item.lane;
    retry.completion = std::move(item.completion);
    retry.standardizedURL = path::standardized(item.imageURL);
    retry.parentDirectory = path::standardized(path::deletingLastComponent(item.imageURL));
    submit(std::move(retry));
}

void MultiResolutionCache::runBatchJob(BatchCacheWorkItem item)
{
    const QString name = path::lastComponent(item.imageURL);
    const auto start = Clock::now();
    appendPending(CacheLogEntry::info(QStringLiteral("🔄 BATCH: %1 - generating %2 resolutions")
                                          .arg(name, QString::number(item.resolutions.size()))),
        false);
    const auto results = generateBatchLevels(item.imageURL, item.resolutions, item.xmpTransform);
    if (!results && results.error().error == CacheError::SourceStillArriving) {
        appendPending(CacheLogEntry::info(QStringLiteral("⏳ BATCH: %1 - in arrivo, riprovo").arg(name)), false);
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
                const std::lock_guard lock(m_arrivalLock);
                m_arrivalRetries.remove(item.imageURL);
            }
            recordDecodeFailure(item.imageURL, 3, neverArrivedReason());
        }
    } else if (!results) {
        const CacheFailure &failure = results.error();
        appendPending(CacheLogEntry::info(QStringLiteral("❌ BATCH: %1 - failed: %2")
                                              .arg(name, failure.localizedDescription())),
            false);
        if (failure.isDecodeFailure())
            recordDecodeFailure(item.imageURL, 1, failure.localizedDescription());
        finishBatch(item.dedupeKey, item.existingCaches, item.completion);
    } else {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        appendPending(CacheLogEntry::info(QStringLiteral("✅ BATCH: %1 - completed %2 resolutions in %3s")
                                              .arg(name, QString::number(results.value().size()),
                                                  text::formatFixed(elapsed, 2))),
            false);
        LevelURLs merged = item.existingCaches;
        for (auto it = results.value().cbegin(); it != results.value().cend(); ++it) {
            merged.insert(it.key(), it.value().url);
            appendPending(CacheLogEntry::completed(name, it.key(), 0.0, it.value().flag), true);
            if (it.key() == Resolution::Tiny)
                postThumbnailReadyOnMain(item.imageURL);
        }
        {
            const std::lock_guard lock(m_arrivalLock);
            m_arrivalRetries.remove(item.imageURL);
        }
        finishBatch(item.dedupeKey, merged, item.completion);
    }
    finishJob(item.imageURL, item.xmpTransform);
}

Expected<QMap<CacheResolution, MultiResolutionCache::GeneratedLevel>, CacheFailure>
MultiResolutionCache::generateBatchLevels(
    const QString &imagePath, const QList<Resolution> &levels, const XMPTransformState &state)
{
    QMap<Resolution, GeneratedLevel> result;
    QList<Resolution> missing;
    for (const Resolution level : levels) {
        if (isCacheValid(imagePath, level, state))
            result.insert(level, GeneratedLevel { levelFileURL(imagePath, level, state), false });
        else
            missing.append(level);
    }
    if (missing.isEmpty())
        return result;
    auto produced = m_seams.generateMissingLevels
        ? m_seams.generateMissingLevels(imagePath, missing, state)
        : generateMissingLevels(imagePath, missing, state);
    if (!produced) {
        log(QStringLiteral("❌ CACHE: %1 — %2")
                .arg(path::lastComponent(imagePath), produced.error().localizedDescription()));
        return makeUnexpected(produced.error());
    }
    GenerationTally::shared().record(static_cast<int>(produced.value().size()));
    for (auto it = produced.value().cbegin(); it != produced.value().cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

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
    generateCachesImpl(item.imageURL, item.resolutions, item.lane, 0, false, [](const LevelURLs &) {},
        /*retry=*/true);
}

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
    const QString last = path::lastComponent(imagePath).toLower();
    for (const char *partial : { ".icloud", ".download", ".part", ".crdownload" }) {
        if (last.endsWith(QLatin1String(partial)))
            return true;
    }
    const QByteArray native = QFile::encodeName(imagePath);
    struct stat first {};
    if (::stat(native.constData(), &first) != 0)
        return false;
    if (first.st_size == 0)
        return true;
    if (referenceSecondsNow() - referenceSeconds(first.st_mtim) >= 3.0)
        return false;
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

void MultiResolutionCache::recordDecodeFailure(const QString &imagePath, int weight, const QString &reason)
{
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    if (!identity || !QFile::exists(imagePath))
        return;
    QString text = reason;
    const QString ext = path::extension(imagePath).toLower();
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
    for (qsizetype i = 0; i < std::min<qsizetype>(imagePaths.size(), 4); ++i) {
        const QString path = imagePaths[i];
        DispatchQueue::global(QoS::UserInitiated).async([weak, path, level] {
            if (const auto self = weak.lock())
                self->generateLevelNow(path, level);
        });
    }
}

void MultiResolutionCache::generateLevelNow(const QString &imagePath, Resolution level)
{
    const XMPTransformState state = xmpTransform(imagePath);
    if (isCacheValid(imagePath, level, state) || isKnownUndecodable(imagePath))
        return;
    const QString key = singleKey(imagePath, pixelSize(level), state);
    {
        const std::lock_guard lock(m_generatingLock);
        if (m_generatingCache.contains(key))
            return;
        m_generatingCache.insert(key);
    }
    const auto generated = runSingleGenerator(imagePath, level, state);
    LevelResult result = generated ? LevelResult(generated.value().url)
                                   : LevelResult(makeUnexpected(generated.error()));
    if (!generated && generated.error().isDecodeFailure())
        recordDecodeFailure(imagePath, 1, generated.error().localizedDescription());
    for (const LevelCompletion &completion : takeWaiters(key))
        completion(result);
    if (generated && level == Resolution::Tiny)
        postThumbnailReadyOnMain(imagePath);
}

// ---- Log and status

void MultiResolutionCache::appendLog(const CacheLogEntry &entry)
{
    {
        const std::lock_guard lock(m_logLock);
        m_pendingLogEntries.append(entry);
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
    scheduleLogFlush();
}

void MultiResolutionCache::appendPending(const CacheLogEntry &entry, bool countCompleted)
{
    {
        const std::lock_guard lock(m_logLock);
        m_pendingLogEntries.append(entry);
        if (countCompleted) {
            ++m_sessionCompleted;
            m_currentJob.reset();
        }
    }
    scheduleLogFlush();
}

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
        if (m_cacheLog.size() > 1000)
            m_cacheLog.remove(0, m_cacheLog.size() - 1000);
        Q_EMIT cacheLogChanged();
    }
    if (current || queued >= 1)
        scheduleLogFlush();
}

} // namespace fq
