// The thumbnail scheduler and background-work arbiter; see ThumbnailScheduler.h.
#include "thumbnails/ThumbnailScheduler.h"

#include "develop/OpenRawEditors.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/files/FilePath.h"
#include "platform/power/PowerState.h"
#include "platform/volumes/Volumes.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <atomic>
#include <cmath>

namespace fq {

namespace {

// Scale factor shared between threads: the main thread stores it through setBackingScale and any
// other thread reads it. It starts at 2.0, so a read made before any screen was asked picks the
// level for a screen of scale 2.
std::atomic<double> &rememberedScale()
{
    static std::atomic<double> scale { 2.0 };
    return scale;
}

// Fair is left out on purpose: it only lengthens the courtesy pause in courtesyPauseFactor, while
// the two states here hold back both the walk and the courtesy queue.
bool isThermalPressure(PowerState::ThermalState state)
{
    return state == PowerState::ThermalState::Serious || state == PowerState::ThermalState::Critical;
}

QString lastComponentOr(const QString &path, const QString &fallback)
{
    const QString last = path::lastComponent(path);
    return last.isEmpty() ? fallback : last;
}

// Files the pre-warm lists as images: raster types the cache levels, and raw files.
bool isPrewarmImage(const QString &path)
{
    // Allocated once and not destroyed, so a block still running on a background queue at exit
    // cannot read a set that is already gone.
    static const QSet<QString> &raster = *new QSet<QString> { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("psd"),
        QStringLiteral("avif"), QStringLiteral("jxl"), QStringLiteral("jp2") };
    const QString ext = path::extension(path).toLower();
    // Raw files of an unsupported type pass this test too; enqueuePrewarm drops them afterwards.
    return raster.contains(ext) || rawExtensions().contains(ext) || unsupportedRawExtensions().contains(ext);
}

} // namespace

// ---- walk ----------------------------------------------------------------------------------

ThumbnailScheduler::FolderWalk::FolderWalk(const QString &folder, const QStringList &urls, Resolution resolution)
    : folder(folder)
    , resolution(resolution)
    , urls(urls)
    , handled(urls.size(), false)
    , remaining(urls.size())
{
    // The keys are standardized paths, so recenter must standardize its path the same way before
    // it looks it up. For a path listed twice the later index wins.
    indexByPath.reserve(urls.size());
    for (qsizetype i = 0; i < urls.size(); ++i)
        indexByPath.insert(path::standardized(urls[i]), i);
}

// Restarts the two cursors around the index: `hi` begins at the anchor itself and `lo` just before
// it. The handled flags stay as they are, so next() passes over what was already dealt with.
// Callers clamp the index to the list first.
void ThumbnailScheduler::FolderWalk::moveAnchor(qint64 index)
{
    anchor = index;
    hi = index;
    lo = index - 1;
    stride = 0;
}

// Returns the nearest unhandled index in a pattern of four steps forward and one back, or -1 when
// both ends are reached. With the anchor at 10 of 100 images the order is 10, 11, 12, 13, 9, 14,
// 15, 16, 17, 8. It only moves the cursors; the caller sets `handled`, or the index would come up
// again after the next moveAnchor.
qint64 ThumbnailScheduler::FolderWalk::next()
{
    const qint64 count = urls.size();
    for (;;) {
        qint64 taken = -1;
        if (hi < count) {
            // `stride` counts forward steps since the last backward one, including steps over
            // handled indices. Once `lo` falls below 0 the walk goes forward only.
            if (lo >= 0 && stride >= 4) {
                taken = lo--;
                stride = 0;
            } else {
                taken = hi++;
                ++stride;
            }
        } else {
            // The forward end is reached, so what is left lies before the anchor and is taken
            // backward without a pattern.
            if (lo < 0)
                return -1;
            taken = lo--;
            stride = 0;
        }
        if (!handled[taken])
            return taken;
    }
}

// ---- set-up --------------------------------------------------------------------------------

ThumbnailScheduler &ThumbnailScheduler::shared()
{
    // Held by a shared_ptr because the queue blocks rely on weak_from_this. It serves nothing
    // useful until setLevelSource replaces the idle source.
    static std::shared_ptr<ThumbnailScheduler> scheduler = create(ThumbnailLevelSource::idle());
    return *scheduler;
}

// Objects must be made here and not on the stack: weak_from_this gives an empty pointer for an
// object that no shared_ptr owns, and each queued block would then return without doing anything.
std::shared_ptr<ThumbnailScheduler> ThumbnailScheduler::create(
    std::shared_ptr<ThumbnailLevelSource> source, PowerState *power)
{
    return std::shared_ptr<ThumbnailScheduler>(new ThumbnailScheduler(std::move(source), power));
}

// The pump and the changes of the walk run on the serial `m_queue`, so two passes never overlap.
// Folder listing for the pre-warm goes to a global queue, where a slow directory does not hold up
// the walk.
ThumbnailScheduler::ThumbnailScheduler(std::shared_ptr<ThumbnailLevelSource> source, PowerState *power)
    : m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.thumbnail.scheduler"), QoS::Background))
    , m_prewarmQueue(DispatchQueue::global(QoS::Background))
    , m_source(std::move(source))
    , m_power(power)
{ }

ThumbnailScheduler::~ThumbnailScheduler() = default;

void ThumbnailScheduler::setLevelSource(std::shared_ptr<ThumbnailLevelSource> source)
{
    std::lock_guard lock(m_sourceLock);
    m_source = std::move(source);
}

// Hands out a shared_ptr copy, so a pass keeps its source alive to the end even if setLevelSource
// swaps it meanwhile.
std::shared_ptr<ThumbnailLevelSource> ThumbnailScheduler::source() const
{
    std::lock_guard lock(m_sourceLock);
    return m_source;
}

PowerState &ThumbnailScheduler::power() const
{
    return m_power ? *m_power : PowerState::shared();
}

double ThumbnailScheduler::nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The level's pixel size is part of the key, so one image queued at two levels counts as two
// separate items.
QString ThumbnailScheduler::itemKey(const QString &path, Resolution resolution)
{
    return path::standardized(path) + QLatin1Char('#')
        + QString::number(MultiResolutionCache::pixelSize(resolution));
}

bool ThumbnailScheduler::isUnsupportedRaw(const QString &path)
{
    return unsupportedRawExtensions().contains(path::extension(path).toLower());
}

// ---- tiers ---------------------------------------------------------------------------------

void ThumbnailScheduler::setBackingScale(double scale)
{
    // A value that is not finite or not positive is ignored and the last good scale stays in
    // force.
    if (std::isfinite(scale) && scale > 0)
        rememberedScale().store(scale);
}

double ThumbnailScheduler::backingScale()
{
    // The main thread asks the main screen and remembers the answer for the other threads:
    // without it a screen of scale 1 would precache 1024-pixel levels where 512 serve.
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            setBackingScale(screen->devicePixelRatio());
    }
    // Off the main thread, or without a GUI application, this is the last remembered scale and may
    // be older than the current screen's.
    return rememberedScale().load();
}

ThumbnailScheduler::Resolution ThumbnailScheduler::resolutionFor(double thumbnailSize, double scale)
{
    // A size the settings should never hold (not a number, infinite, 0 or less) reads as the default.
    if (!std::isfinite(thumbnailSize) || thumbnailSize <= 0)
        thumbnailSize = 280;
    // An infinite scale is capped at 1.0e6 and ends up as Large. A scale that is not a number
    // passes through the cap and is caught on the next line, which falls back to 560.
    const double product = std::min(thumbnailSize * scale, 1.0e6);
    const double p = std::round(std::isfinite(product) ? product : 280 * 2.0);
    // Each limit is one above a level's size, applied after rounding. The default 280 gives 560 at
    // scale 2, hence Medium, and 280 at scale 1, hence Small; 128 at scale 2 gives exactly 256 and
    // stays Tiny.
    if (p < 257)
        return Resolution::Tiny;
    if (p < 513)
        return Resolution::Small;
    if (p < 1025)
        return Resolution::Medium;
    return Resolution::Large;
}

ThumbnailScheduler::Resolution ThumbnailScheduler::currentResolution()
{
    return resolutionFor(Defaults::shared().real(QStringLiteral("thumbnailSize")), backingScale());
}

// ---- building and moving the walk ----------------------------------------------------------

void ThumbnailScheduler::startFolder(const QString &folder, const QStringList &urls)
{
    // Read on the calling thread and not inside the block: only the main thread may ask the screen
    // for its scale, and the block runs on a background queue.
    const Resolution resolution = currentResolution();
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    m_queue.async([weak, folder, urls, resolution] {
        const auto self = weak.lock();
        if (!self)
            return;
        const QString standardized = path::standardized(folder);
        QString oldName;
        qint64 oldRemaining = 0;
        qint64 oldAnchor = 0;
        bool sameFolder = false;
        {
            std::unique_lock lock(self->m_stateLock);
            sameFolder = standardized == self->m_currentFolder;
            // The same folder with the same number of images at the same level keeps its walk,
            // progress and generation. At most the pump is started again, if work is left and
            // nobody is pumping.
            if (sameFolder && self->m_walk && self->m_walk->urls.size() == urls.size()
                && self->m_walk->resolution == resolution) {
                const bool start = self->m_walk->remaining > 0 && !self->m_pumping;
                // The lock must be released first, because ensurePumping takes it again.
                lock.unlock();
                if (start)
                    self->ensurePumping();
                return;
            }
            if (self->m_walk) {
                oldName = path::lastComponent(self->m_walk->folder);
                oldRemaining = self->m_walk->remaining;
                oldAnchor = self->m_walk->anchor;
            }
        }
        // The new walk is built and filtered without the state lock, so the status reads are not
        // blocked while the source is asked about each image.
        FolderWalk walk(standardized, urls, resolution);
        const auto levels = self->source();
        qint64 excluded = 0;
        for (qsizetype i = 0; i < urls.size(); ++i) {
            if (levels->isKnownUndecodable(urls[i]) || isUnsupportedRaw(urls[i])) {
                // Images that cannot be decoded are marked handled before the walk starts, so they
                // get no job and do not count in the total.
                walk.handled[i] = true;
                --walk.remaining;
                ++excluded;
            }
        }
        // A reloaded folder keeps its place. The clamp covers a list that has shrunk: anchor 50
        // with 30 images left becomes 29.
        if (sameFolder)
            walk.moveAnchor(urls.isEmpty() ? 0 : std::clamp<qint64>(oldAnchor, 0, urls.size() - 1));
        qint64 remaining = 0;
        {
            std::lock_guard lock(self->m_stateLock);
            // The new generation makes everything begun for the old walk stale: a late completion
            // sees the mismatch and leaves the counters alone, which is why `m_outstanding` can be
            // set to 0 here while old jobs still run.
            walk.generation = ++self->m_generation;
            remaining = walk.remaining;
            self->m_walk = std::move(walk);
            self->m_outstanding = 0;
            self->m_currentFolder = standardized;
            self->m_doneThisFolder = 0;
            self->m_doneAtLastLog = 0;
            // Zero means that no progress line has been written for this folder; walkJobCompleted
            // then uses a span of one second.
            self->m_lastProgressLog = 0;
            self->m_totalThisFolder = remaining;
            self->m_folderStarted = nowSeconds();
            // Set under the same lock as the new walk, so that ensurePumping, called from
            // elsewhere, does not start a second pump before scheduleEntry runs below.
            if (remaining > 0)
                self->m_pumping = true;
        }
        const QString name = path::lastComponent(standardized);
        if (!sameFolder) {
            if (oldRemaining >= 1) {
                BufferedLogger::shared().log(QStringLiteral("🧹 SCHEDULER: %1 — %2 miniature abbandonate al cambio cartella → %3")
                        .arg(oldName, QString::number(oldRemaining), name));
            }
            // Only a change of folder withdraws queued jobs; for the same folder they are still
            // wanted. It must follow the new generation, because the withdrawn jobs still run
            // their completions, which would otherwise count as progress.
            levels->cancelQueuedPrefetch();
        }
        QString line = QStringLiteral("🧊 PRECACHE: %1 — %2 da fare @%3px")
                           .arg(name, QString::number(remaining),
                               QString::number(MultiResolutionCache::pixelSize(resolution)));
        if (excluded > 0)
            line += QStringLiteral(" (%1 indecodificabili esclusi)").arg(excluded);
        BufferedLogger::shared().log(line);
        if (remaining > 0)
            self->scheduleEntry();
    });
}

void ThumbnailScheduler::recenter(const QString &url)
{
    const QString standardized = path::standardized(url);
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    m_queue.async([weak, standardized] {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_stateLock);
            if (self->m_walk) {
                const auto it = self->m_walk->indexByPath.constFind(standardized);
                // An unknown path is ignored. An unchanged anchor is skipped as well, since moving
                // to it would send the cursors back over indices they have already passed.
                if (it != self->m_walk->indexByPath.cend() && *it != self->m_walk->anchor)
                    self->m_walk->moveAnchor(std::clamp<qint64>(*it, 0, self->m_walk->urls.size() - 1));
            }
        }
        self->ensurePumping();
    });
}

// ---- the pump ------------------------------------------------------------------------------

void ThumbnailScheduler::scheduleEntry(double delaySeconds)
{
    // Each step of the pump is a separate block on the serial queue, so a startFolder or recenter
    // waiting there gets its turn between two passes. The weak reference lets the scheduler be
    // destroyed while an entry is pending.
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    auto entry = [weak] {
        if (const auto self = weak.lock())
            self->pumpEntry();
    };
    if (delaySeconds > 0)
        m_queue.asyncAfter(Clock::fromSeconds(delaySeconds), entry);
    else
        m_queue.async(entry);
}

// `m_pumping` says that somebody has taken charge of scheduling the next entry. Testing and
// setting it under one lock means that several callers at once start a single pump.
void ThumbnailScheduler::ensurePumping()
{
    {
        std::lock_guard lock(m_stateLock);
        const bool work = (m_walk && m_walk->remaining > 0) || !m_deferred.isEmpty();
        if (m_pumping || !work)
            return;
        m_pumping = true;
    }
    scheduleEntry();
}

// One step of the pump: the folder walk comes first, and the courtesy queue gets its turn only
// when the walk has no image left to hand out.
void ThumbnailScheduler::pumpEntry()
{
    qint64 generation = 0;
    qint64 remaining = 0;
    qint64 outstanding = 0;
    {
        std::lock_guard lock(m_stateLock);
        generation = m_generation;
        remaining = m_walk ? m_walk->remaining : 0;
        outstanding = m_outstanding;
    }
    if (remaining < 1) {
        courtesyPass();
        return;
    }
    // Nothing is scheduled here and `m_pumping` stays set: walkJobCompleted schedules the next
    // entry when enough jobs have finished.
    if (outstanding >= MaxOutstanding)
        return;
    // The walk gives way to heat and to the editor but not to plain interaction, unlike the
    // courtesy queue.
    const Backoff backoff = editorBackoffInterval();
    if (!backoff.idle) {
        scheduleEntry(backoff.seconds);
        return;
    }
    walkPass(generation);
}

// Examines one slice of the walk and hands out jobs for the levels that are missing. It works on a
// copy, so the source is asked without the state lock, and writes the copy back only if the
// generation is still the same.
void ThumbnailScheduler::walkPass(qint64 generation)
{
    FolderWalk walk;
    qint64 budget = 0;
    qint64 anchorBefore = 0;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_walk || m_walk->generation != generation)
            return;
        walk = *m_walk;
        budget = MaxOutstanding - m_outstanding;
        anchorBefore = walk.anchor;
    }
    const auto levels = source();
    QStringList batch;
    qint64 examined = 0;
    qint64 done = 0;
    // Two limits end a slice: free job slots, and the number of images examined. The second
    // matters in a folder that is already cached, where no job is ever added and a single pass
    // would otherwise run through the whole list.
    while (batch.size() < budget && examined < SliceIndices) {
        const qint64 index = walk.next();
        if (index < 0)
            break;
        // Marked before the outcome is known, so each image is tried once per walk; a failed job
        // is not repeated until a new walk is built.
        walk.handled[index] = true;
        --walk.remaining;
        ++examined;
        const QString &url = walk.urls[index];
        // An image open in the raw editor is passed over without counting as done. With one such
        // image among ten, the closing log line reads 9/10.
        if (RawEditorOpenFiles::contains(path::standardized(url)))
            continue;
        if (levels->shouldBypassCache(url) || levels->isCacheValid(url, walk.resolution)) {
            ++done;
            continue;
        }
        batch.append(url);
    }
    qint64 remaining = 0;
    qint64 outstanding = 0;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_walk || m_walk->generation != generation)
            return;
        // If the anchor has moved since the copy was taken, the newer one wins: the cursors
        // restart there, and the handled flags set in this pass are kept.
        if (m_walk->anchor != anchorBefore)
            walk.moveAnchor(std::clamp<qint64>(m_walk->anchor, 0, std::max<qint64>(walk.urls.size() - 1, 0)));
        m_walk = walk;
        // The batch is counted before any job is submitted, because a completion may run inside
        // generateCaches itself, as the idle source's does, and would then decrement a count not
        // yet raised.
        m_outstanding += batch.size();
        m_doneThisFolder += done;
        remaining = walk.remaining;
        outstanding = m_outstanding;
    }
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    for (const QString &url : std::as_const(batch)) {
        const QString key = itemKey(url, walk.resolution);
        {
            std::lock_guard lock(m_stateLock);
            // Inserted before the job is submitted, or an immediate completion would remove the
            // key first and leave it behind for good. The lock is released before generateCaches
            // because the completion takes it too.
            m_inFlightKeys.insert(key);
        }
        levels->generateCaches(url, { walk.resolution }, [weak, key, generation] {
            if (const auto self = weak.lock())
                self->walkJobCompleted(key, generation);
        });
    }
    // Every image has been handed out. If jobs are still running, the last of them triggers the
    // completion check from walkJobCompleted.
    if (remaining == 0) {
        if (outstanding == 0)
            completionCheck(generation);
        return;
    }
    // Slots are still free, so the next slice follows at once. With all slots taken the pump waits
    // for completions instead.
    if (outstanding < MaxOutstanding)
        scheduleEntry();
}

void ThumbnailScheduler::walkJobCompleted(const QString &key, qint64 generation)
{
    qint64 before = 0;
    bool workLeft = false;
    QString progress;
    {
        std::lock_guard lock(m_stateLock);
        // The key goes even when the job belongs to an older walk, since enqueuePrewarm would
        // otherwise refuse that image from then on. The counters below belong to the current walk
        // only.
        m_inFlightKeys.remove(key);
        if (generation != m_generation)
            return;
        before = m_outstanding;
        m_outstanding = std::max<qint64>(before - 1, 0);
        ++m_doneThisFolder;
        workLeft = m_walk && m_walk->remaining > 0;
        const double now = nowSeconds();
        if (workLeft && now - m_lastProgressLog >= 1.0) {
            // The rate covers the time since the last line: going from 40 to 70 done in 2.0 s
            // gives 15/s. The first line has no earlier time to measure from and assumes one
            // second.
            const double span = m_lastProgressLog == 0 ? 1.0 : now - m_lastProgressLog;
            const double rate = (m_doneThisFolder - m_doneAtLastLog) / span;
            m_lastProgressLog = now;
            m_doneAtLastLog = m_doneThisFolder;
            progress = QString::asprintf("🖼️ CODA: %d/%d · %.0f/s · %d in volo", int(m_doneThisFolder),
                int(m_totalThisFolder), rate, int(m_outstanding));
        }
    }
    if (!progress.isEmpty())
        BufferedLogger::shared().log(progress);
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    if (workLeft) {
        // Refilling waits until the running jobs drop to the threshold, so that a pass hands out
        // several jobs together instead of one per completion.
        if (before - 1 <= RefillBelow)
            scheduleEntry();
    } else if (before - 1 <= 0) {
        // The last job has finished and nothing is left to hand out. The check goes to the serial
        // queue because this runs on whatever thread the source uses.
        m_queue.async([weak, generation] {
            if (const auto self = weak.lock())
                self->completionCheck(generation);
        });
    }
}

// Closes the folder if its walk has really ended; otherwise it only makes sure that a pump is
// running for the work that is left.
void ThumbnailScheduler::completionCheck(qint64 generation)
{
    qint64 total = 0;
    qint64 done = 0;
    QString name;
    double elapsed = 0;
    bool courtesy = false;
    {
        std::lock_guard lock(m_stateLock);
        // The state may have changed between the scheduling of this check and now: a new folder,
        // or jobs still out. If work remains and nobody is pumping, this call takes over and
        // schedules an entry at the end.
        if (generation != m_generation || (m_walk && m_walk->remaining != 0) || m_outstanding != 0) {
            const bool work = (m_walk && m_walk->remaining > 0) || !m_deferred.isEmpty();
            if (m_pumping || !work)
                return;
            m_pumping = true;
        } else {
            total = m_totalThisFolder;
            done = m_doneThisFolder;
            name = lastComponentOr(m_currentFolder, QStringLiteral("?"));
            elapsed = nowSeconds() - m_folderStarted;
            // Both counters are cleared so that a second check of the same walk finds a total of 0
            // and does not log the folder again.
            m_totalThisFolder = 0;
            m_doneThisFolder = 0;
            // With courtesy items waiting, `m_pumping` stays set and the next entry reaches
            // courtesyPass, because the walk has nothing remaining.
            courtesy = !m_deferred.isEmpty();
            if (!courtesy)
                m_pumping = false;
            if (total > 0) {
                const double rate = elapsed > 0 ? done / elapsed : 0;
                BufferedLogger::shared().log(QString::asprintf("✅ PRECACHE: %s completa — %d/%d in %.1fs (%.0f foto/s)",
                    qUtf8Printable(name), int(done), int(total), elapsed, rate));
            }
            if (courtesy)
                scheduleEntry();
            return;
        }
    }
    scheduleEntry();
}

// ---- courtesy queue ------------------------------------------------------------------------

QStringList ThumbnailScheduler::prewarmCandidates(const QString &folder, int limit)
{
    // Lists only the folder's own files, without subfolders, and treats a bundle as a single
    // document, not as a folder.
    const QFileInfo info(folder);
    if (!info.isDir() || info.isBundle())
        return {};
    QStringList candidates;
    // Unsorted, so the limit keeps whichever files the directory returns first, without the cost
    // of ordering a large folder.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    static const QSet<QString> &vector = *new QSet<QString> { QStringLiteral("svg"), QStringLiteral("pdf"), QStringLiteral("ai"),
        QStringLiteral("eps") };
    for (const QFileInfo &entry : entries) {
        // Tested before each file is added, so a limit of 0 or less gives an empty list.
        if (candidates.size() >= limit)
            break;
        const QString path = entry.absoluteFilePath();
        if (!isPrewarmImage(path) || vector.contains(entry.suffix().toLower()))
            continue;
        candidates.append(path);
    }
    return candidates;
}

void ThumbnailScheduler::prewarmFolder(const QString &folder, int limit)
{
    const QString standardized = path::standardized(folder);
    {
        std::lock_guard lock(m_stateLock);
        if (m_prewarmed.contains(standardized))
            return;
        // Recorded before the listing starts, so a second request made while the first is still
        // running returns at once.
        m_prewarmed.insert(standardized);
    }
    const Resolution resolution = currentResolution();
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    m_prewarmQueue.async([weak, standardized, limit, resolution] {
        const auto self = weak.lock();
        if (!self)
            return;
        const std::optional<QString> volume = volumes::volumeMountPath(standardized);
        // Folders on a volume other than the root one are not pre-warmed. The mark is taken back,
        // so a later call for the same folder is examined again.
        if (volume && !volumes::isVolumeRootPath(*volume)) {
            std::lock_guard lock(self->m_stateLock);
            self->m_prewarmed.remove(standardized);
            return;
        }
        const QStringList candidates = prewarmCandidates(standardized, limit);
        if (!candidates.isEmpty())
            self->enqueuePrewarm(candidates, resolution);
    });
}

void ThumbnailScheduler::enqueuePrewarm(const QStringList &candidates, Resolution resolution)
{
    const auto levels = source();
    int added = 0;
    qsizetype queued = 0;
    bool start = false;
    {
        std::lock_guard lock(m_stateLock);
        for (const QString &url : candidates) {
            if (levels->isKnownUndecodable(url) || isUnsupportedRaw(url))
                continue;
            const QString key = itemKey(url, resolution);
            // Skips an image already waiting or being generated at this level, so overlapping
            // requests do not repeat the work.
            if (m_inFlightKeys.contains(key) || m_deferredKeys.contains(key))
                continue;
            m_deferredKeys.insert(key);
            m_deferred.append(Item { url, { resolution }, isRawFile(url) });
            ++added;
        }
        // When the queue is over capacity the oldest entries give way to the newest. Their keys
        // must go with them, or those images could not be queued again.
        while (m_deferred.size() > CourtesyCapacity) {
            const Item oldest = m_deferred.takeFirst();
            m_deferredKeys.remove(itemKey(oldest.url, oldest.resolutions.constFirst()));
        }
        queued = m_deferred.size();
        // Same take-over of `m_pumping` as in ensurePumping, done under the lock already held.
        start = !m_deferred.isEmpty() && !m_pumping;
        if (start)
            m_pumping = true;
    }
    if (added > 0) {
        BufferedLogger::shared().log(QStringLiteral("🌱 SCHEDULER: pre-scaldo +%1 (%2 in coda di cortesia) @%3px")
                .arg(added).arg(queued).arg(MultiResolutionCache::pixelSize(resolution)));
    }
    if (start)
        scheduleEntry();
}

// Takes one small batch from the courtesy queue, drops what is already cached, and either runs the
// rest or puts it back when the system is busy. The pump ends here, by clearing `m_pumping`, once
// the queue is empty.
void ThumbnailScheduler::courtesyPass()
{
    QList<Item> taken;
    {
        std::lock_guard lock(m_stateLock);
        if (m_deferred.isEmpty()) {
            m_pumping = false;
            return;
        }
        // A batch holds one kind only, at most 2 raw files or 6 others, taken from the front. For
        // jpg, jpg, raw, jpg the first pass takes two, the next takes the raw file alone.
        const bool raw = m_deferred.constFirst().isRaw;
        const int limit = raw ? 2 : 6;
        while (!m_deferred.isEmpty() && m_deferred.constFirst().isRaw == raw && taken.size() < limit) {
            Item item = m_deferred.takeFirst();
            m_deferredKeys.remove(itemKey(item.url, item.resolutions.constFirst()));
            taken.append(item);
        }
    }
    const auto levels = source();
    QList<Item> kept;
    for (const Item &item : std::as_const(taken)) {
        if (!levels->shouldBypassCache(item.url) && !levels->isCacheValid(item.url, item.resolutions.constFirst()))
            kept.append(item);
    }
    // No work was needed, so the next batch follows without a pause.
    if (kept.isEmpty()) {
        scheduleEntry();
        return;
    }
    // Asked only after the filter, so entries that are already cached leave the queue even while
    // the system is busy.
    const Backoff backoff = backoffInterval();
    if (!backoff.idle) {
        {
            std::lock_guard lock(m_stateLock);
            // Prepending in reverse restores the order: for A, B, C it puts back C, then B, then
            // A. The keys return as well, to keep the duplicate test right.
            for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
                m_deferred.prepend(*it);
                m_deferredKeys.insert(itemKey(it->url, it->resolutions.constFirst()));
            }
        }
        scheduleEntry(backoff.seconds);
        return;
    }
    const bool raw = kept.constFirst().isRaw;
    // The pause grows with the cost of the batch and the power state: 1.5 s × 2.5 = 3.75 s after
    // raw files in low power mode, 0.4 s × 1.75 = 0.7 s after others in the Fair state.
    const double pause = (raw ? 1.5 : 0.4) * courtesyPauseFactor();
    DispatchGroup group;
    std::weak_ptr<ThumbnailScheduler> weak = weak_from_this();
    for (const Item &item : std::as_const(kept)) {
        if (RawEditorOpenFiles::contains(path::standardized(item.url)))
            continue;
        const QString key = itemKey(item.url, item.resolutions.constFirst());
        {
            std::lock_guard lock(m_stateLock);
            m_inFlightKeys.insert(key);
        }
        // Must come before generateCaches, whose completion may run at once and needs an enter to
        // match its leave.
        group.enter();
        levels->generateCaches(item.url, item.resolutions, [weak, key, group] {
            // The inner scope releases the lock before the group is left. The group is left even
            // when the scheduler is gone, so its count stays balanced.
            if (const auto self = weak.lock()) {
                std::lock_guard lock(self->m_stateLock);
                self->m_inFlightKeys.remove(key);
            }
            group.leave();
        });
    }
    // The pause starts when the whole batch has finished, not when it was submitted. `m_pumping`
    // stays set meanwhile, so new pre-warm requests only join the queue.
    group.notify(m_queue, [weak, pause] {
        if (const auto self = weak.lock())
            self->scheduleEntry(pause);
    });
}

// ---- status reads --------------------------------------------------------------------------

QStringList ThumbnailScheduler::upcomingPaths() const
{
    // Runs next() on a copy, so this look ahead gives the walk's real order, at most 200 paths,
    // without moving its cursors or marking anything handled.
    std::optional<FolderWalk> copy = walk();
    QStringList paths;
    if (!copy)
        return paths;
    while (paths.size() < 200) {
        const qint64 index = copy->next();
        if (index < 0)
            break;
        copy->handled[index] = true;
        paths.append(copy->urls[index]);
    }
    return paths;
}

qint64 ThumbnailScheduler::pendingCount() const
{
    // Counts images not yet handed out, in the walk and in the courtesy queue; jobs already
    // running are not included.
    std::lock_guard lock(m_stateLock);
    return (m_walk ? m_walk->remaining : 0) + m_deferred.size();
}

std::optional<ThumbnailScheduler::FolderWalk> ThumbnailScheduler::walk() const
{
    std::lock_guard lock(m_stateLock);
    return m_walk;
}

qint64 ThumbnailScheduler::outstanding() const
{
    std::lock_guard lock(m_stateLock);
    return m_outstanding;
}

qsizetype ThumbnailScheduler::deferredCount() const
{
    std::lock_guard lock(m_stateLock);
    return m_deferred.size();
}

qint64 ThumbnailScheduler::generation() const
{
    std::lock_guard lock(m_stateLock);
    return m_generation;
}

// Goes back to 0 together with the total once completionCheck has closed the folder.
qint64 ThumbnailScheduler::doneThisFolder() const
{
    std::lock_guard lock(m_stateLock);
    return m_doneThisFolder;
}

qint64 ThumbnailScheduler::totalThisFolder() const
{
    std::lock_guard lock(m_stateLock);
    return m_totalThisFolder;
}

// ---- arbitration ---------------------------------------------------------------------------

void ThumbnailScheduler::noteInteraction(double seconds)
{
    // Keeps the later of the two deadlines: a notice of 1 s that follows one of 5 s does not
    // shorten the wait. This one holds back the courtesy queue only.
    const double until = nowSeconds() + seconds;
    std::lock_guard lock(m_gateLock);
    m_interactionUntil = std::max(m_interactionUntil, until);
}

void ThumbnailScheduler::noteEditorBusy(double seconds)
{
    const double until = nowSeconds() + seconds;
    std::lock_guard lock(m_gateLock);
    // Unlike an interaction, this deadline stops the folder walk as well as the courtesy queue.
    m_editorBusyUntil = std::max(m_editorBusyUntil, until);
}

// Waiting courtesy items do not count as busy, since they give way to other work anyway.
bool ThumbnailScheduler::isBusy() const
{
    if (isThermalPressure(power().thermalState()))
        return true;
    {
        std::lock_guard lock(m_stateLock);
        if (m_walk && m_walk->remaining > 0)
            return true;
        if (m_outstanding > 0)
            return true;
    }
    return source()->isPriorityImageQueued();
}

// Tells the courtesy queue whether it may run and, if not, how many seconds to wait before asking
// again. The causes are tested in order: heat, interaction, editor, then jobs in the level cache.
ThumbnailScheduler::Backoff ThumbnailScheduler::backoffInterval() const
{
    if (isThermalPressure(power().thermalState()))
        return { 5.0, false };
    const double now = nowSeconds();
    double interactionUntil = 0;
    double editorUntil = 0;
    {
        std::lock_guard lock(m_gateLock);
        interactionUntil = m_interactionUntil;
        editorUntil = m_editorBusyUntil;
    }
    if (now < interactionUntil)
        return { std::max(interactionUntil - now, 0.75), false };
    if (now < editorUntil)
        return { std::max(editorUntil - now, 0.75), false };
    const ThumbnailLevelSource::BusyState busy = source()->busyState();
    if (busy.queued)
        return { 0.75, false };
    if (busy.inFlight < 1)
        return { 0, true };
    return { 0.75, false };
}

// The walk's version leaves out the cache's load, because the running jobs may be the walk's own
// and waiting for them would keep it from filling its slots.
ThumbnailScheduler::Backoff ThumbnailScheduler::editorBackoffInterval() const
{
    if (isThermalPressure(power().thermalState()))
        return { 5.0, false };
    const double now = nowSeconds();
    double editorUntil = 0;
    {
        std::lock_guard lock(m_gateLock);
        editorUntil = m_editorBusyUntil;
    }
    if (now < editorUntil)
        return { std::max(editorUntil - now, 0.75), false };
    return { 0, true };
}

double ThumbnailScheduler::courtesyPauseFactor() const
{
    // Low power mode is tested first, so it sets the factor to 2.5 even when the thermal state is
    // Fair as well.
    if (power().isLowPowerModeEnabled())
        return 2.5;
    if (power().thermalState() == PowerState::ThermalState::Fair)
        return 1.75;
    return 1.0;
}

} // namespace fq
