// Following an image's changes: source and sidecar monitoring, invalidation and refresh, clearing
// the cache, rotation of cached levels and re-keying after a rename; see MultiResolutionCache.h.
#include "cache/MultiResolutionCache.h"

#include "cache/CacheHooks.h"
#include "cache/CacheLog.h"
#include "cache/CacheNotifications.h"
#include "cache/ImageIODecoder.h"
#include "cache/LevelWriter.h"
#include "develop/OpenRawEditors.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "utils/BufferedLogger.h"
#include "utils/FileMonitor.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fq {

using cache_detail::log;
using cache_detail::monotonicSeconds;

namespace {

// Keeps cached image levels in step with their source files and sidecars. A monitor report is
// traced to its image by handleFileChange and goes through invalidateCache, which filters echoes
// of the program's own writes and refreshes owed to an open editor, then queues the purge that
// deletes stale levels and requests a new tiny one. Rotation turns the cached levels instead of
// dropping them, and a rename moves the cache folder to its new key. In-flight keys, their
// waiters, failures and monitored paths are shared between threads, each under its own lock, and
// waiters are completed after the lock is released.
const QStringList &sidecarImageExtensions()
{
    // Built once and never destroyed, so the reference stays valid for threads still running while
    // the program exits.
    static const QStringList &list = *new QStringList([] {
        QStringList raw { QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
            QStringLiteral("arw"), QStringLiteral("raf"), QStringLiteral("dng"), QStringLiteral("orf"),
            QStringLiteral("rw2"), QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("kdc") };
        // The order is a priority: imageForSidecar takes the first extension that matches, so
        // a.xmp beside a.nef and a.jpg belongs to a.nef.
        raw.sort();
        return raw
            + QStringList { QStringLiteral("raw"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                  QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"),
                  QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("heic"),
                  QStringLiteral("heif") };
    }());
    return list;
}

// Plain names in whatever order the file system gives them; a missing or unreadable folder yields
// an empty list.
QStringList listFolder(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
}

QString callStackText()
{
    // Six frames are the two skipped below plus the four at most that are kept.
    void *frames[6];
    const int count = backtrace(frames, 6);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList parts;
    // Skip this helper and invalidateCache itself.
    for (int i = 2; i < count && parts.size() < 4; ++i)
        parts.append(callerSummary(QString::fromLocal8Bit(symbols[i])));
    // backtrace_symbols returns a single allocation that also holds the strings, so one free
    // releases it all; each text was copied before.
    std::free(symbols);
    return parts.join(QStringLiteral(" ← "));
}

// Removes a folder tree without following symbolic links: a link inside is removed as a link.
void removeTree(const QString &path)
{
    const QFileInfo info(path);
    // The link test comes first because isDir follows links, and a link to a folder would
    // otherwise have its target emptied.
    if (info.isSymLink() || !info.isDir()) {
        QFile::remove(path);
        return;
    }
    // Hidden and system entries must be listed too: one left behind would make the rmdir below
    // fail, as it removes only an empty folder.
    const QStringList entries = QDir(path).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &entry : entries)
        removeTree(path + QLatin1Char('/') + entry);
    QDir().rmdir(path);
}

} // namespace

// Releases every in-flight key of one image and fails the requests that joined them; the jobs
// already running for them are not stopped.
void MultiResolutionCache::failWaitersWithPrefix(const QString &prefix)
{
    // Pixels made from the file as it was are not written after it changed.
    dropPendingWrites(prefix);
    // Waiters are gathered under the lock and completed after it, so a completion that asks the
    // cache for a level again does not run into the held lock.
    std::vector<LevelWaiter> waiting;
    {
        const std::lock_guard lock(m_generatingLock);
        // A copy of the keys, since the loop removes from the set it would otherwise be walking.
        const QStringList keys = m_generatingCache.values();
        for (const QString &key : keys) {
            if (!key.startsWith(prefix))
                continue;
            // Removed even when nobody joined the key, so that the next request can start a new
            // job instead of waiting for the old one.
            m_generatingCache.remove(key);
            if (auto it = m_extraWaiters.find(key); it != m_extraWaiters.end()) {
                for (LevelWaiter &waiter : *it)
                    waiting.push_back(std::move(waiter));
                m_extraWaiters.erase(it);
            }
        }
    }
    const LevelResult failure = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
    for (const LevelWaiter &waiter : waiting)
        waiter.completion(failure);
}

// ---- Monitoring

void MultiResolutionCache::monitorImage(const QString &imagePath)
{
    bool added = false;
    {
        const std::lock_guard lock(m_monitoredImagesLock);
        // Bounds the set. Forgetting the paths costs no more than registering an image again at
        // its next request.
        if (m_monitoredImages.size() > 20000)
            m_monitoredImages.clear();
        if (!m_monitoredImages.contains(imagePath)) {
            m_monitoredImages.insert(imagePath);
            added = true;
        }
    }
    // Only the call that inserted the path queues the registration; repeated requests for the same
    // image end here.
    if (!added)
        return;
    static const DispatchQueue registration
        = DispatchQueue::serial(QStringLiteral("fenquill.cache.monitor-registration"), QoS::Utility);
    // The queued job holds the cache weakly, so it does not prolong its life and does nothing once
    // it is gone.
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    registration.async([weak, imagePath] {
        if (const auto self = weak.lock())
            self->monitorSidecars(imagePath);
    });
}

void MultiResolutionCache::monitorSidecars(const QString &imagePath)
{
    {
        const std::lock_guard lock(m_monitoredImagesLock);
        // Inserted again because an invalidation may have removed the path between the queueing of
        // this job and its run.
        m_monitoredImages.insert(imagePath);
    }
    FileMonitor::shared().startMonitoring(imagePath);
    XMPSidecarManager reader;
    const QStringList existing = reader.existingSidecars(imagePath);
    for (const QString &sidecar : existing) {
        if (FileMonitor::shared().startMonitoring(sidecar))
            log(QStringLiteral("📋 Starting XMP sidecar monitoring: ") + path::lastComponent(sidecar));
    }
    // A sidecar another program writes later is reported when it appears: the names it may take
    // are watched before it exists.
    for (const QString &sidecar : XMPSidecarManager::expectedSidecars(imagePath)) {
        if (!existing.contains(sidecar))
            FileMonitor::shared().startMonitoring(sidecar);
    }
}

QSet<QString> MultiResolutionCache::monitoredImagesForTesting() const
{
    const std::lock_guard lock(m_monitoredImagesLock);
    return m_monitoredImages;
}

void MultiResolutionCache::handleFileChange(const QString &changedPath)
{
    log(QStringLiteral("📁 FileMonitor callback triggered for: ") + path::lastComponent(changedPath));
    const QString ext = path::extension(changedPath).toLower();
    // Any other extension is taken as the image itself: its pixels may differ, so all its levels
    // go, not just the developed ones.
    if (ext != QLatin1String("xmp") && ext != QLatin1String("acr")) {
        invalidateCache(changedPath, /*developChange=*/false, /*fromMonitor=*/true);
        return;
    }
    const QString folder = path::deletingLastComponent(changedPath);
    // Only the last extension is removed: a.xmp gives "a", and a.cr2.xmp gives "a.cr2", which
    // imageForSidecar treats differently.
    const QString stem = path::deletingExtension(path::lastComponent(changedPath));
    std::optional<QString> image = imageForSidecar(folder, stem);
    if (!image) {
        // A numbered copy such as "a (2).xmp" falls back to "a". The full stem was tried first, so
        // an image really named "a (2).jpg" keeps its own sidecar.
        const qsizetype paren = stem.lastIndexOf(QLatin1Char('('));
        if (paren >= 0) {
            const QString base = stem.left(paren).trimmed();
            if (!base.isEmpty())
                image = imageForSidecar(folder, base);
        }
    }
    if (!image) {
        log(QStringLiteral("⚠️ XMP sidecar changed but no matching image found: ") + stem);
        return;
    }
    log(QStringLiteral("📋 XMP sidecar changed for image: ") + path::lastComponent(*image));
    invalidateCache(*image, /*developChange=*/true, /*fromMonitor=*/true);
}

std::optional<QString> MultiResolutionCache::imageForSidecar(const QString &folder, const QString &stem) const
{
    const QString ext = path::extension(stem).toLower();
    const QStringList entries = listFolder(folder);
    // A stem that already ends in an image extension names one file exactly. There is no fallback:
    // a.cr2.xmp without a.cr2 does not pass to a.jpg.
    if (!ext.isEmpty() && sidecarImageExtensions().contains(ext)) {
        for (const QString &entry : entries) {
            if (entry.compare(stem, Qt::CaseInsensitive) == 0)
                return path::appending(folder, entry);
        }
        return std::nullopt;
    }
    // Lets one folder listing serve all the candidates without regard to case, while the result
    // keeps the spelling on disk. Of two names that differ only in case, the first listed wins.
    QHash<QString, QString> byLowerName;
    for (const QString &entry : entries) {
        const QString lower = entry.toLower();
        if (!byLowerName.contains(lower))
            byLowerName.insert(lower, entry);
    }
    // Also reached by stems with an unlisted ending: "trip.day1" is looked up as "trip.day1.arw"
    // and so on.
    for (const QString &candidateExt : sidecarImageExtensions()) {
        const QString candidate = (stem + QLatin1Char('.') + candidateExt).toLower();
        if (const auto it = byLowerName.constFind(candidate); it != byLowerName.cend())
            return path::appending(folder, *it);
    }
    return std::nullopt;
}

void MultiResolutionCache::invalidateIfSourceChanged(const QString &imagePath)
{
    if (const auto *hook = cacheSuffixOverrideProvider.get(); hook && (*hook)(imagePath))
        return;
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    // A source that gives no identity cannot be compared, so its cached levels stay as they are.
    if (!identity)
        return;
    const XMPTransformState state = xmpTransform(imagePath);
    // The record is looked up under the suffix of the present transform; levels made for another
    // state are not judged here.
    const std::optional<CacheMetadata> record = readRecord(
        imageFolder(imagePath) + QStringLiteral("/metadata") + levelSuffix(imagePath, state) + QStringLiteral(".json"));
    if (!record)
        return;
    // Equal dates also count as fresh, which covers a source dated in the future: modified at 500
    // and cached at 400, it would otherwise be invalidated at each check.
    const bool fresh = record->cacheCreationDate >= identity->modificationDate
        || record->originalModificationDate == identity->modificationDate;
    // The size catches a source replaced by an older file: cached at 200 and replaced by one dated
    // 100, it passes the date test but not the size test. A record without a size counts as stale.
    if (!record->sourceByteSize || *record->sourceByteSize != identity->byteSize || !fresh)
        invalidateCache(imagePath, /*developChange=*/false, /*fromMonitor=*/false);
}

// ---- Invalidation

void MultiResolutionCache::invalidateCache(const QString &imagePath, bool developChange,
    bool fromMonitor, const std::optional<QString> &callers)
{
    // The memo uses the standardized path, so that two spellings of one file meet in the same
    // entry.
    const QString path = path::standardized(imagePath);
    const QString name = path::lastComponent(imagePath);
    const double now = monotonicSeconds();
    {
        std::unique_lock lock(m_internalInvalidationLock);
        if (!fromMonitor) {
            m_internalInvalidationMemo.insert(path, now);
            // Pruning uses the same three seconds as the echo test, so it never drops an entry
            // that could still mark an echo. Recent entries may keep the memo above 512.
            if (m_internalInvalidationMemo.size() > 512)
                m_internalInvalidationMemo.removeIf([now](const auto &it) { return !(it.value() > now - 3.0); });
        } else {
            const auto it = m_internalInvalidationMemo.constFind(path);
            // The program's own write is reported back by the monitor. After an internal
            // invalidation at 10.0, a report at 11.2 is skipped and one at 13.5 goes through.
            const bool echo = it != m_internalInvalidationMemo.cend() && now - *it < 3.0;
            lock.unlock();
            if (echo) {
                log(QStringLiteral("🌀 [REFRESH] monitor skip %1 — write interno già invalidato").arg(name));
                return;
            }
        }
    }
    // For the twin of an image open in an editor the registry may take over the refresh; if it
    // accepts, nothing is dropped or announced here.
    if (fromMonitor && developChange && RawEditorOpenFiles::isTwinOfOpenEditor(imagePath)
        && RawEditorOpenFiles::deferRefresh(imagePath))
        return;
    const QString callerText = callers ? *callers : callStackText();
    // Dropped before the checks below, so that they do not work from sidecar data remembered from
    // before the change.
    XMPSidecarManager::invalidateMemo(imagePath);
    // If no tiny level has to be made, the files, the recorded failures and the monitoring stay,
    // but listeners are still told.
    if (developChange && !needsTinyLevel(imagePath)) {
        log(QStringLiteral("🌀 [REFRESH] %1 invariata (%2) — lo sviluppo in cache è già questo, niente da rigenerare")
                .arg(name, callerText));
        postCacheInvalidatedOnMain(imagePath);
        return;
    }
    log(QStringLiteral("🌀 [REFRESH] invalidateCache %1 developChange=%2 da: %3")
            .arg(name, developChange ? QStringLiteral("true") : QStringLiteral("false"), callerText));
    // The changed file may decode where the old one did not, so earlier failures must not block a
    // new attempt.
    forgetFailures(imagePath);
    {
        const std::lock_guard lock(m_monitoredImagesLock);
        // The next request then registers the image again and looks afresh at which sidecars
        // exist.
        m_monitoredImages.remove(imagePath);
    }
    // Only develop changes can wait for the editor; a changed source goes on to the purge even
    // while it is open.
    if (developChange && RawEditorOpenFiles::deferOwnRefresh(imagePath)) {
        // Owed: the registry pays it, with the twins' refreshes, when the editor closes.
        ThumbnailSchedulerGate::raiseEditorBusy(4.0);
        log(QStringLiteral("🧾 grid refresh deferred for %1 (open in editor)").arg(name));
        return;
    }
    // This call does the refresh itself, so one still owed from earlier is cancelled rather than
    // repeated when the editor closes.
    RawEditorOpenFiles::dropDeferred(imagePath);
    // Left out for changes reported by the monitor. The hook is read when the block runs on the
    // main queue, and an unset one is skipped.
    if (developChange && !fromMonitor) {
        DispatchQueue::main().async([imagePath] {
            if (const auto *republish = CacheNeighbourHooks::scheduleRepublish.get())
                (*republish)(imagePath);
        });
    }
    // The deletion happens later on the processing queue: when invalidateCache returns, the old
    // levels may still be on disk.
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    m_processingQueue.async([weak, imagePath, developChange] {
        if (const auto self = weak.lock())
            self->purgeInvalidatedLevels(imagePath, developChange);
    });
}

void MultiResolutionCache::purgeInvalidatedLevels(const QString &imagePath, bool developChange)
{
    const QString folderName = cacheFolderName(imagePath);
    const QString folder = imageFolder(imagePath);
    // Must come before the deletion, or a pending write could put a level of the old pixels back
    // into the emptied folder.
    failWaitersWithPrefix(folderName);
    if (QFileInfo::exists(folder)) {
        // A develop change removes just the files with "_x" in their name; the others stay usable.
        // A folder that can't be listed is removed whole, as its files can't be told apart.
        if (developChange) {
            QDir dir(folder);
            if (!dir.isReadable()) {
                removeTree(folder);
            } else {
                for (const QString &entry : dir.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
                    if (entry.contains(QLatin1String("_x")))
                        QFile::remove(dir.filePath(entry));
                }
            }
        } else {
            removeTree(folder);
        }
    }
    postCacheInvalidatedOnMain(imagePath);
    // With a suffix provider set the original may be out of reach; listeners have been told, but
    // no job is started that would have nothing to read.
    if (cacheSuffixOverrideProvider.isSet() && !QFile::exists(imagePath)) {
        log(QStringLiteral("💾 [REFRESH] %1 — rigenerazione non avviata: l'originale non e' raggiungibile")
                .arg(path::lastComponent(imagePath)));
        return;
    }
    if (shouldBypassCache(imagePath))
        return;
    const XMPTransformState state = xmpTransform(imagePath);
    // A develop change may have left a valid tiny level behind, for instance when the image
    // returns to a state whose files were kept.
    if (isCacheValid(imagePath, Resolution::Tiny, state) || isKnownUndecodable(imagePath)
        || path::extension(imagePath).compare(QLatin1String("x3f"), Qt::CaseInsensitive) == 0)
        return;
    // The 256 has to match pixelSize(Resolution::Tiny): clearCache rebuilds the key from the
    // item's resolution, and a different number would leave this key taken.
    const QString key = singleKey(imagePath, 256, state);
    {
        const std::lock_guard lock(m_generatingLock);
        // Test and insert share one lock, so two requests can't both start the job. When one is
        // already running, an empty waiter joins it.
        if (m_generatingCache.contains(key)) {
            m_extraWaiters[key].push_back({ [](const LevelResult &) {}, {} });
            return;
        }
        m_generatingCache.insert(key);
    }
    CacheWorkItem item;
    item.imageURL = imagePath;
    item.resolution = Resolution::Tiny;
    item.xmpTransform = state;
    item.lane = Lane::Visible;
    // Nobody needs the result, but the function must be callable, since clearCache calls the
    // completion of queued items without testing it.
    item.completion = [](const LevelResult &) {};
    item.standardizedURL = path::standardized(imagePath);
    item.parentDirectory = path::standardized(path::deletingLastComponent(imagePath));
    submit(std::move(item));
}

void MultiResolutionCache::clearCache()
{
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    m_processingQueue.async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Remove only a folder that is ours: absolute, named "Fenquill", inside the user's
        // caches root, and not itself a link.
        const QString directory = self->m_cacheDirectory;
        // The closing slash added to this root in the test below keeps a sibling such as
        // "CachesOld" from passing as a folder inside "Caches".
        const QString root = path::deletingLastComponent(path::standardized(AppPaths::caches()));
        const QFileInfo info(directory);
        const bool ours = QDir::isAbsolutePath(directory) && directory.endsWith(QLatin1String("/Fenquill"))
            && path::standardized(directory).startsWith(root + QLatin1Char('/')) && !info.isSymLink();
        // Nothing made before the clearing is written after it.
        self->dropPendingWrites(QString());
        // A folder that fails the test keeps its files, yet the queue, the failures and the
        // monitors are still reset below.
        if (ours) {
            removeTree(directory);
            QDir().mkpath(directory);
        } else {
            log(QStringLiteral("⚠️ CACHE: cartella cache non riconosciuta, non la svuoto: ") + directory);
        }
        std::deque<CacheWorkItem> singles;
        {
            const std::lock_guard lock(self->m_workQueueLock);
            // The whole queue is taken in one step, so the completions below run without the lock
            // and items submitted meanwhile are left alone.
            singles.swap(self->m_workQueue);
            // Takes back the count kept for each queued item, under the same lock that guards the
            // queue.
            for (const CacheWorkItem &item : singles)
                self->trackQueued(item, -1);
        }
        const LevelResult failure = makeUnexpected(CacheFailure::of(CacheError::FailedToLoadImage));
        for (const CacheWorkItem &item : singles) {
            // Releases the item's key along with those who joined it; the item's own completion is
            // separate and is called first.
            const auto taken = self->takeWaiters(
                self->singleKey(item.imageURL, pixelSize(item.resolution), item.xmpTransform));
            item.completion(failure);
            for (const LevelWaiter &waiter : taken)
                waiter.completion(failure);
        }
        {
            const std::lock_guard lock(self->m_failureLock);
            self->m_failureAttempts.clear();
            self->m_failureAnnounced.clear();
        }
        // Monitors stop before the set is cleared. The other way round, an image registering in
        // between would lose its monitor and still be marked as monitored.
        FileMonitor::shared().stopAll();
        {
            // The monitors are gone, so every image must register again on its next request.
            const std::lock_guard lock(self->m_monitoredImagesLock);
            self->m_monitoredImages.clear();
        }
        self->appendPending(CacheLogEntry::info(QStringLiteral("Cache cleared")), false);
    });
}

// ---- Rotation

DispatchQueue MultiResolutionCache::rotationQueue()
{
    // Jobs on this queue run one at a time, so a second rotation queued here starts from the
    // orientation the first one left.
    static const DispatchQueue queue
        = DispatchQueue::serial(QStringLiteral("fenquill.cache.rotation"), QoS::Utility);
    return queue;
}

void MultiResolutionCache::applyRotation(const QString &imagePath,
    std::shared_ptr<SidecarUndoTransaction> transaction, int quarterTurns, RotationCompletion completion)
{
    // Read before the rotation is written: the old state names the level files that
    // rotateCachedLevels has to find.
    const XMPTransformState oldState = xmpTransform(imagePath);
    auto rotate = [&] { return XMPOrientationService::shared().rotate(imagePath, quarterTurns); };
    const Expected<XMPOrientation, XMPWriteError> rotated
        = transaction ? SidecarUndoHook::withTransaction(transaction, rotate) : rotate();
    // On failure the levels are left untouched and nothing is announced; the completion still
    // arrives on the main queue.
    if (!rotated) {
        DispatchQueue::main().async([completion, rotated] { completion(rotated); });
        return;
    }
    // Done before the notification is posted, so that views reloading on it can already find the
    // turned levels.
    rotateCachedLevels(imagePath, quarterTurns, oldState);
    DispatchQueue::main().async([imagePath, completion, rotated] {
        NotificationCenter::defaultCenter().post(notification::ImageRotationChanged, nullptr,
            { { QString(userInfoKey::imageURL), imagePath } });
        if (const auto *republish = CacheNeighbourHooks::scheduleRepublish.get())
            (*republish)(imagePath);
        completion(rotated);
    });
}

void MultiResolutionCache::rotateCachedLevels(
    const QString &imagePath, int quarterTurns, const XMPTransformState &oldState)
{
    // Brings any count into 0 to 3, negative ones included: -1 becomes 3, 5 becomes 1, and 4
    // becomes 0, which leaves the levels as they are.
    const int turns = quarterTurns & 3;
    if (turns == 0)
        return;
    XMPSidecarManager::invalidateMemo(imagePath);
    const XMPTransformState newState = xmpTransform(imagePath);
    // An unchanged state means the same file names, and turning would overwrite levels that are
    // already right.
    if (newState == oldState)
        return;
    const QString folder = imageFolder(imagePath);
    const QString oldSuffix = levelSuffix(imagePath, oldState);
    // Named through the same rule the validity test uses, so that turned levels of an image on a
    // missing disk are found again.
    const QString newSuffix = levelSuffix(imagePath, newState);
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    QList<Resolution> rotated;
    // Each level stands alone: one that is invalid, unreadable or can't be written is skipped, and
    // the others are still turned.
    for (const Resolution level : allResolutions()) {
        if (!isCacheValid(imagePath, level, oldState))
            continue;
        const QString size = QString::number(pixelSize(level));
        const QImage image = ImageIODecoder::decodeLevelFile(folder + QLatin1Char('/') + size + oldSuffix + QStringLiteral(".heic"));
        if (image.isNull())
            continue;
        const auto turned = XMPOrientationService::transformedImage(image, false, turns);
        if (!turned || turned->isNull() || !QDir().mkpath(folder))
            continue;
        // Taken before the writing, so a source modified while the level is written is dated later
        // than the record, not earlier.
        const double creation = referenceSecondsNow();
        if (!LevelWriter::writeLevelFile(*turned, folder + QLatin1Char('/') + size + newSuffix + QStringLiteral(".heic"), level, true))
            continue;
        // The record follows the level file, so a failed write is not vouched for by new metadata.
        if (!writeRecord(imagePath, newSuffix, newState, identity, creation))
            continue;
        verifyWrittenEntry(imagePath, level, newState);
        rotated.append(level);
        // Announced after the first turned level, so views need not wait for the larger ones.
        if (rotated.size() == 1)
            postCacheInvalidatedOnMain(imagePath);
    }
    const QString name = path::lastComponent(imagePath);
    if (rotated.isEmpty()) {
        log(QStringLiteral("🔄 ROTATE: %1 — nessun livello da girare, si rigenera").arg(name));
        return;
    }
    log(QStringLiteral("🔄 ROTATE: %1 → %2 px girati dalla cache (tiff:Orientation %3)")
            .arg(name, pixelSizeLabels(rotated).join(QLatin1Char(',')),
                newState.orientation ? QString::number(*newState.orientation) : QStringLiteral("—")));
    // With a crop, a straightening of at least 0.01 either way or a plug-in, the turned pixels
    // serve only for the moment: the same levels are generated again in the background and
    // announced a second time.
    if (oldState.hasCrop || (oldState.fqStraighten && std::fabs(*oldState.fqStraighten) >= 0.01)
        || (oldState.ofxPlugin && !oldState.ofxPlugin->isEmpty())) {
        std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
        DispatchQueue::global(QoS::Utility).async([weak, rotated, imagePath, newState] {
            const auto self = weak.lock();
            if (!self)
                return;
            for (const Resolution level : rotated)
                (void)self->runSingleGenerator(imagePath, level, newState);
            postCacheInvalidatedOnMain(imagePath);
        });
    }
}

// ---- Re-keying

void MultiResolutionCache::rekeyCache(const QString &oldPath, const QString &newPath)
{
    // Both names are cleared, since the new path may have belonged to another file whose
    // remembered data would otherwise be taken for this one.
    XMPSidecarManager::invalidateMemo(oldPath);
    XMPSidecarManager::invalidateMemo(newPath);
    forgetFailures(oldPath);
    forgetFailures(newPath);
    RawEditorOpenFiles::dropDeferred(oldPath);
    const QString oldKey = cacheFolderName(oldPath);
    const QString newKey = cacheFolderName(newPath);
    if (oldKey == newKey)
        return;
    // Jobs and pending writes under the old key are let go before the move, so that a late write
    // does not bring the old folder back.
    failWaitersWithPrefix(oldKey);
    const QString oldFolder = m_cacheDirectory + QLatin1Char('/') + oldKey;
    const QString newFolder = m_cacheDirectory + QLatin1Char('/') + newKey;
    // Returns before the new folder is touched: without old levels to move, whatever is stored
    // under the new key remains.
    if (!QFileInfo::exists(oldFolder))
        return;
    // rename can't replace a folder that has content, so levels left there by an earlier file of
    // that name are removed first.
    removeTree(newFolder);
    if (::rename(QFile::encodeName(oldFolder).constData(), QFile::encodeName(newFolder).constData()) == 0) {
        log(QStringLiteral("🏷️ cache re-keyed: %1 → %2")
                .arg(path::lastComponent(oldPath), path::lastComponent(newPath)));
    } else {
        log(QStringLiteral("⚠️ cache re-key fallito per %1: %2")
                .arg(path::lastComponent(newPath), QString::fromLocal8Bit(std::strerror(errno))));
        // If the move fails the old levels are deleted, since nothing would look them up under the
        // former name; they can be generated again from the image.
        removeTree(oldFolder);
    }
}

} // namespace fq
