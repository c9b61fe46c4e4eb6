// Folder composites; see FolderPreviewCache.h.
#include "thumbnails/FolderPreviewCache.h"

#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "platform/volumes/Volumes.h"
#include "thumbnails/FolderPreviewFile.h"
#include "thumbnails/PreviewTiles.h"
#include "thumbnails/ThumbnailScheduler.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <deque>

namespace fq {

namespace {

// At the origins below a tile spans 4 to 241 and its neighbour 271 to 508, so 30 pixels stay clear
// between them on both axes. Changing the side means moving the origins as well.
constexpr int TileSide = 237;
constexpr int TileRadius = 28;
// Tile origins with the origin at the top left: upper left, upper right, lower left, lower right.
constexpr QPoint TileOrigins[4] = { { 4, 4 }, { 271, 4 }, { 4, 271 }, { 271, 271 } };

const QSet<QString> &imageExtensions()
{
    // Allocated once on first use and deliberately never freed, so the reference stays valid for
    // worker threads even while static objects are being destroyed at exit. Entries are lower
    // case; callers must lower the suffix before looking it up.
    static const QSet<QString> &extensions = *new QSet<QString>([] {
        QSet<QString> set { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
            QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("heic"), QStringLiteral("heif"),
            QStringLiteral("jxl") };
        set.unite(rawExtensions());
        return set;
    }());
    return extensions;
}

// True when the path belongs to a volume whose mount path is not currently a volume root. A path
// for which no volume is found counts as reachable.
bool onUnmountedVolume(const QString &path)
{
    const std::optional<QString> volume = volumes::volumeMountPath(path);
    return volume && !volumes::isVolumeRootPath(*volume);
}

} // namespace

FolderPreviewCache &FolderPreviewCache::shared()
{
    static std::shared_ptr<FolderPreviewCache> cache = create(ThumbnailLevelSource::idle(),
        QDir(AppPaths::caches()).filePath(QStringLiteral("FolderPreviews")), &ThumbnailScheduler::shared());
    return *cache;
}

// Observing happens here and not in the constructor because weak_from_this() yields an empty
// pointer until a shared_ptr owns the object; an observer registered earlier would never reach the
// cache.
std::shared_ptr<FolderPreviewCache> FolderPreviewCache::create(std::shared_ptr<ThumbnailLevelSource> levels,
    const QString &diskDirectory, ThumbnailScheduler *scheduler)
{
    std::shared_ptr<FolderPreviewCache> cache(new FolderPreviewCache(std::move(levels), diskDirectory, scheduler));
    cache->observe();
    return cache;
}

FolderPreviewCache::FolderPreviewCache(
    std::shared_ptr<ThumbnailLevelSource> levels, const QString &diskDirectory, ThumbnailScheduler *scheduler)
    : m_levels(std::move(levels))
    , m_diskDirectory(diskDirectory)
    , m_scheduler(scheduler)
    , m_compositeQueue(DispatchQueue::concurrent(QStringLiteral("com.fenquill.folderpreview.composite"), QoS::Utility))
    , m_invalidationQueue(DispatchQueue::serial(QStringLiteral("fenquill.folderpreview.invalidation"), QoS::Utility))
{
    QDir().mkpath(m_diskDirectory);
}

FolderPreviewCache::~FolderPreviewCache()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void FolderPreviewCache::observe()
{
    // The handler holds the cache weakly, so the registration does not keep it alive. The work
    // moves to the serial invalidation queue, which keeps disk access off the posting thread and
    // handles changes one at a time.
    std::weak_ptr<FolderPreviewCache> weak = weak_from_this();
    m_observer = NotificationCenter::defaultCenter().addObserver(
        notification::CacheInvalidated, nullptr, [weak](const Notification &note) {
            const QString image = note.userInfo.value(userInfoKey::imageURL).toString();
            const auto self = weak.lock();
            if (!self || image.isEmpty())
                return;
            self->m_invalidationQueue.async([weak, image] {
                if (const auto cache = weak.lock())
                    cache->invalidatePreviews(image);
            });
        });
}

// Only the pointer is swapped under the lock. A composite being built keeps the source it took
// from levels() at its start; later ones use the new source.
void FolderPreviewCache::setLevelSource(std::shared_ptr<ThumbnailLevelSource> levels)
{
    std::lock_guard lock(m_levelsLock);
    m_levels = std::move(levels);
}

std::shared_ptr<ThumbnailLevelSource> FolderPreviewCache::levels() const
{
    std::lock_guard lock(m_levelsLock);
    return m_levels;
}

QString FolderPreviewCache::diskURL(const QString &folder) const
{
    return QDir(m_diskDirectory).filePath(folderpreviewfile::fileName(folder));
}

QImage FolderPreviewCache::cachedPreview(const QString &folder) const
{
    std::lock_guard lock(m_cacheLock);
    return m_cache.value(folder);
}

bool FolderPreviewCache::isKnownEmpty(const QString &folder) const
{
    std::lock_guard lock(m_emptyFoldersLock);
    return m_emptyFolders.contains(folder);
}

int FolderPreviewCache::failedAttempts(const QString &folder) const
{
    std::lock_guard lock(m_emptyFoldersLock);
    return m_failedAttempts.value(folder);
}

// Answers in one of two ways: a cached or known empty folder completes synchronously on the
// caller's thread, anything else later on the main queue. Callers must cope with both. A null
// image means there is no preview to show now.
void FolderPreviewCache::requestPreview(const QString &folder, bool prewarm, Completion completion)
{
    {
        std::unique_lock lock(m_cacheLock);
        const auto it = m_cache.constFind(folder);
        if (it != m_cache.cend()) {
            const QImage image = *it;
            // The completion runs without the lock, so it may call back into the cache.
            lock.unlock();
            completion(image);
            return;
        }
    }
    if (isKnownEmpty(folder)) {
        completion(QImage());
        return;
    }
    {
        std::lock_guard lock(m_generatingLock);
        // The presence of an entry means the folder is being generated. Later requests join its
        // list instead of starting a second composite, and their own prewarm flag is then ignored.
        auto it = m_pendingCompletions.find(folder);
        if (it != m_pendingCompletions.end()) {
            it->append(std::move(completion));
            return;
        }
        m_pendingCompletions.insert(folder, { std::move(completion) });
    }
    std::weak_ptr<FolderPreviewCache> weak = weak_from_this();
    m_compositeQueue.async([weak, folder, prewarm] {
        if (const auto self = weak.lock())
            self->generatePreview(folder, prewarm);
    });
}

// Tries the file on disk first, then builds a composite. Each return must go through complete(),
// since a pending entry left behind would make later requests for the folder join a run that has
// ended.
void FolderPreviewCache::generatePreview(const QString &folder, bool prewarm)
{
    // Bounds how many composites are built at once on the concurrent queue. The guard below gives
    // the slot back on every return path.
    m_compositeSlots.wait();
    struct Release {
        DispatchSemaphore semaphore;
        ~Release() { semaphore.signal(); }
    } release { m_compositeSlots };

    if (prewarm && m_scheduler)
        m_scheduler->prewarmFolder(folder, 24);
    if (const QImage disk = loadFromDisk(folder); !disk.isNull()) {
        // Stored before complete() removes the pending entry, so a request arriving after that
        // removal can find the image in memory. The file does not record which images it was made
        // from, hence the empty source list.
        store(folder, disk, {});
        complete(folder, disk);
        return;
    }
    // Checked after the disk file, so a folder on a detached volume can still show its saved
    // preview. Without one it answers null but is neither marked empty nor charged with a failure,
    // so it can be tried again.
    if (onUnmountedVolume(folder)) {
        complete(folder, QImage());
        return;
    }
    const Composite composite = makeComposite(folder);
    // An incomplete composite is dropped even though it has an image: storing it would keep a
    // preview with missing tiles in memory and on disk.
    if (composite.image.isNull() || composite.incomplete) {
        if (composite.incomplete) {
            // Asked again later; a withdrawn tile is no failure of the folder.
        } else if (!composite.failed) {
            // The folder was readable and held no images, so one look is enough to mark it empty.
            std::lock_guard lock(m_emptyFoldersLock);
            m_emptyFolders.insert(folder);
        } else {
            int count = 0;
            {
                std::lock_guard lock(m_emptyFoldersLock);
                // Failures may be temporary, so the folder is tried again on later requests: the
                // first two only raise the count, and the third marks it empty, after which
                // requestPreview() answers null at once. A successful store() resets the count.
                count = ++m_failedAttempts[folder];
                if (count >= 3)
                    m_emptyFolders.insert(folder);
            }
            if (count >= 3) {
                BufferedLogger::shared().log(QStringLiteral("⛔️ FOLDER PREVIEW: giving up on %1 after %2 failed composites")
                        .arg(path::lastComponent(folder), QString::number(count)));
            }
        }
        complete(folder, QImage());
        return;
    }
    folderpreviewfile::write(diskURL(folder), composite.image);
    store(folder, composite.image, composite.sources);
    complete(folder, composite.image);
}

void FolderPreviewCache::store(const QString &folder, const QImage &image, const QStringList &sources)
{
    {
        std::lock_guard lock(m_cacheLock);
        // An empty list leaves sources recorded earlier in place instead of erasing them.
        if (!sources.isEmpty())
            m_compositeSources.insert(folder, sources);
        // Room is made only for a new folder; replacing the image of a cached one evicts nothing.
        if (!m_cache.contains(folder) && m_cache.size() >= MaxCacheSize)
            m_cache.erase(m_cache.begin());
        m_cache.insert(folder, image);
    }
    // Taken after the cache lock has been released, so the two locks are never nested here.
    std::lock_guard lock(m_emptyFoldersLock);
    m_failedAttempts.remove(folder);
}

// Takes the whole list out under the lock, which also ends the folder's pending state, and then
// runs the completions on the main queue with no lock held, so they may request previews
// themselves.
void FolderPreviewCache::complete(const QString &folder, const QImage &image)
{
    QList<Completion> completions;
    {
        std::lock_guard lock(m_generatingLock);
        completions = m_pendingCompletions.take(folder);
    }
    DispatchQueue::main().async([completions, image] {
        for (const auto &completion : completions)
            completion(image);
    });
}

// The result has three outcomes without a usable image: neither flag set means no images were
// found, failed means the folder or its tiles could not be read, incomplete means try again later
// without counting a failure.
FolderPreviewCache::Composite FolderPreviewCache::makeComposite(const QString &folder)
{
    Composite result;
    const std::optional<QStringList> found = collectSources(folder);
    if (!found) {
        result.failed = true;
        return result;
    }
    if (found->isEmpty())
        return result;
    const QStringList sources = found->mid(0, 4);
    const auto source = levels();
    QList<QImage> tiles;
    int usable = 0;
    bool withdrawn = false;
    for (const QString &url : sources) {
        // The sources of one composite are fetched one after another: wait for each tile.
        DispatchSemaphore answered(0);
        previewtiles::TileOutcome outcome = previewtiles::TileOutcome::Skipped;
        QImage tile;
        previewtiles::obtainTile(source, url, [&](previewtiles::TileOutcome result, const QImage &image) {
            outcome = result;
            tile = image;
            answered.signal();
        });
        answered.wait();
        if (outcome == previewtiles::TileOutcome::Skipped)
            continue;
        // Skipped sources are left out of this count, so they do not make the composite
        // incomplete. With four sources, three tiles and one skipped give 3 of 3 and are kept;
        // three tiles and one withdrawn give 3 of 4 and are discarded.
        ++usable;
        withdrawn = withdrawn || outcome == previewtiles::TileOutcome::Withdrawn;
        if (outcome == previewtiles::TileOutcome::Tile)
            tiles.append(tile);
    }
    if (tiles.isEmpty()) {
        // Tiles withdrawn by a folder change say nothing about the folder.
        result.failed = !withdrawn;
        result.incomplete = withdrawn;
        return result;
    }
    result.failed = true;
    result.incomplete = tiles.size() < usable;
    result.image = drawComposite(tiles);
    result.sources = sources;
    return result;
}

// Collects up to four images breadth first: the folder's own files in name order, then its
// subfolders, then theirs. With two images at the top, one in subfolder A and five in B, the
// result is two, one and one. Returns nullopt for a bundle or an unreadable top folder, and an
// empty list when no image was found.
std::optional<QStringList> FolderPreviewCache::collectSources(const QString &folder)
{
    const QFileInfo top(folder);
    if (top.isBundle())
        return std::nullopt;
    QStringList result;
    std::deque<std::pair<QString, int>> queue { { folder, 0 } };
    while (!queue.empty() && result.size() <= 3) {
        const auto [directory, depth] = queue.front();
        queue.pop_front();
        QDir dir(directory);
        if (!dir.exists() || !QFileInfo(directory).isReadable()) {
            // Only the top folder decides about failure; an unreadable subfolder is passed over so
            // that its siblings can still supply images.
            if (depth == 0)
                return std::nullopt;
            continue;
        }
        QStringList entries;
        for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort))
            entries.append(info.absoluteFilePath());
        sortURLsByName(entries);
        for (const QString &entry : std::as_const(entries)) {
            if (result.size() > 3)
                break;
            const QFileInfo info(entry);
            if (info.isFile() && imageExtensions().contains(info.suffix().toLower()))
                result.append(entry);
        }
        // Directories at depth 0 and 1 add their children, so the search ends at depth 2. Bundles
        // are not entered, as their contents are not the user's loose images.
        if (depth <= 1 && result.size() < 4) {
            for (const QString &entry : std::as_const(entries)) {
                const QFileInfo info(entry);
                if (info.isDir() && !info.isBundle())
                    queue.emplace_back(entry, depth + 1);
            }
        }
    }
    return result;
}

namespace {

// Natural order of file names: case-insensitive, runs of digits compared by value.
int compareNatural(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros go but the last digit stays, so "007" becomes "7" and "000" becomes
            // "0". The longer run is then the larger number, and equal lengths compare as text,
            // which works for runs too long for an integer type. "img9" sorts before "img10"
            // because 1 digit is less than 2.
            const QString da = a.mid(i, ei - i).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
            const QString db = b.mid(j, ej - j).remove(QRegularExpression(QStringLiteral("^0+(?=.)")));
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is a prefix of the other under these rules, and the shorter comes first: "img"
    // before "img2".
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

} // namespace

void FolderPreviewCache::sortURLsByName(QStringList &urls)
{
    // Names such as "a1" and "a01" compare equal; the stable sort keeps them in their incoming
    // order.
    std::stable_sort(urls.begin(), urls.end(), [](const QString &a, const QString &b) {
        return compareNatural(path::lastComponent(a), path::lastComponent(b)) < 0;
    });
}

QImage FolderPreviewCache::drawComposite(const QList<QImage> &tiles)
{
    QImage composite(CompositeSide, CompositeSide, QImage::Format_ARGB32_Premultiplied);
    if (composite.isNull())
        return {};
    composite.fill(Qt::transparent);
    QPainter painter(&composite);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With fewer than four tiles the remaining positions stay transparent.
    for (int i = 0; i < std::min<qsizetype>(tiles.size(), 4); ++i) {
        const QRectF tile(TileOrigins[i], QSizeF(TileSide, TileSide));
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(tile, TileRadius, TileRadius);
        painter.setClipPath(clip);
        painter.fillRect(tile, QColor::fromRgbF(0.1f, 0.1f, 0.11f));
        const QImage &image = tiles[i];
        if (image.width() > 0 && image.height() > 0) {
            // The larger ratio makes the image fill the tile, and the clip cuts the overhang. A
            // 400 × 300 image gets max(0.5925, 0.79) = 0.79 and becomes 316 × 237, losing 39.5
            // pixels on the left and on the right.
            const double s = std::max(double(TileSide) / image.width(), double(TileSide) / image.height());
            const QSizeF size(image.width() * s, image.height() * s);
            painter.drawImage(QRectF(tile.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        }
        painter.restore();
    }
    return composite;
}

QImage FolderPreviewCache::loadFromDisk(const QString &folder) const
{
    const QFileInfo file(diskURL(folder));
    if (!file.exists())
        return {};
    const QDateTime written = file.lastModified();
    if (!written.isValid())
        return {};
    // A folder modified after the file was written makes the saved preview stale. On a detached
    // volume its date cannot be compared, so the file is used as it is.
    if (!onUnmountedVolume(folder)) {
        const QDateTime folderDate = QFileInfo(folder).lastModified();
        if (folderDate.isValid() && folderDate > written)
            return {};
    }
    return folderpreviewfile::read(file.absoluteFilePath());
}

// Brings a valid saved preview into memory without building anything; false means that a composite
// would be needed.
bool FolderPreviewCache::loadDiskPreview(const QString &folder)
{
    const QImage image = loadFromDisk(folder);
    if (image.isNull())
        return false;
    store(folder, image, {});
    return true;
}

void FolderPreviewCache::invalidatePreviews(const QString &imageURL)
{
    // Both sides are standardized, so different spellings of one path still match.
    const QString changed = path::standardized(imageURL);
    QStringList folders;
    {
        std::lock_guard lock(m_cacheLock);
        for (auto it = m_compositeSources.cbegin(); it != m_compositeSources.cend(); ++it) {
            for (const QString &source : it.value()) {
                if (path::standardized(source) == changed) {
                    folders.append(it.key());
                    break;
                }
            }
        }
        // Removal waits until the search is over, because erasing from the map while iterating
        // over it would invalidate the iterator.
        for (const QString &folder : std::as_const(folders)) {
            m_cache.remove(folder);
            m_compositeSources.remove(folder);
        }
    }
    std::weak_ptr<FolderPreviewCache> weak = weak_from_this();
    for (const QString &folder : std::as_const(folders)) {
        // The file must go before the request, or generatePreview() would load the old composite
        // again: editing an image in place need not change the folder's date.
        QFile::remove(diskURL(folder));
        requestPreview(folder, false, [weak, folder](const QImage &image) {
            if (image.isNull() || !weak.lock())
                return;
            NotificationCenter::defaultCenter().post(notification::TWFolderPreviewDidChange, nullptr,
                { { QString(userInfoKey::path), folder }, { QString(userInfoKey::folderURL), folder } });
        });
    }
}

// ---- crawl ---------------------------------------------------------------------------------

bool FolderPreviewCache::crawlIsCurrent(qint64 generation) const
{
    std::lock_guard lock(m_crawlLock);
    return m_crawlGeneration == generation;
}

void FolderPreviewCache::scheduleCrawl(const QString &folder, int maxDepth, int maxFolders)
{
    qint64 generation = 0;
    {
        std::lock_guard lock(m_crawlLock);
        // Raising the number makes any earlier crawl obsolete. Two calls within five seconds lead
        // to one walk, as the first finds a newer generation when its delay ends.
        generation = ++m_crawlGeneration;
    }
    std::weak_ptr<FolderPreviewCache> weak = weak_from_this();
    DispatchQueue::global(QoS::Background).asyncAfter(Clock::fromSeconds(5.0), [weak, generation, folder, maxDepth, maxFolders] {
        const auto self = weak.lock();
        if (!self || !self->crawlIsCurrent(generation))
            return;
        QStringList found;
        std::deque<std::pair<QString, int>> queue { { folder, 0 } };
        while (!queue.empty() && found.size() < maxFolders) {
            const auto [directory, depth] = queue.front();
            queue.pop_front();
            // The starting folder has depth 0 and is not listed itself. A maxDepth of 2 lists its
            // children and grandchildren but does not look inside the latter.
            if (depth >= maxDepth)
                continue;
            for (const QFileInfo &info : QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
                if (info.isBundle())
                    continue;
                found.append(info.absoluteFilePath());
                queue.emplace_back(info.absoluteFilePath(), depth + 1);
                if (found.size() >= maxFolders)
                    break;
            }
        }
        self->crawlStep(generation, found, 0);
    });
}

// One folder per step; waits are rescheduled steps rather than sleeps, so nothing blocks a
// thread and a newer crawl stops this one at its next step.
void FolderPreviewCache::crawlStep(qint64 generation, QStringList folders, int index)
{
    std::weak_ptr<FolderPreviewCache> weak = weak_from_this();
    auto next = [weak, generation, folders](int nextIndex, double delay) {
        DispatchQueue::global(QoS::Background).asyncAfter(Clock::fromSeconds(delay), [weak, generation, folders, nextIndex] {
            if (const auto self = weak.lock())
                self->crawlStep(generation, folders, nextIndex);
        });
    };
    for (; index < folders.size(); ++index) {
        if (!crawlIsCurrent(generation))
            return;
        const QString &folder = folders[index];
        // Folders already settled, or restored from disk here, are passed without a delay; the
        // loop ends its step at the first one that needs work.
        if (!cachedPreview(folder).isNull() || isKnownEmpty(folder) || loadDiskPreview(folder))
            continue;
        const ThumbnailLevelSource::BusyState busy = levels()->busyState();
        // Gives way to other thumbnail loading: the same index is tried again after a second.
        if (busy.queued || busy.inFlight >= 1) {
            next(index, 1.0);
            return;
        }
        // The next step is scheduled only once this preview has been answered, with an image or
        // without, so the crawl has one request open at a time and one bad folder does not stop
        // it.
        requestPreview(folder, false, [next, index](const QImage &) { next(index + 1, 0.3); });
        return;
    }
}

} // namespace fq
