// The favourite previews; see FavoriteThumbnailStore.h.
#include "thumbnails/FavoriteThumbnailStore.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "platform/volumes/Volumes.h"
#include "thumbnails/PreviewTiles.h"
#include "thumbnails/ThumbnailScheduler.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtGui/QPainter>

#include <algorithm>

namespace fq {

namespace {

// Builds a small mosaic from the newest images of a favourite folder, with a photo count and byte
// total, and keeps the result in memory and on disk. A refresh runs on the serial m_queue:
// recompute decides whether a scan is needed, scans, and requests tiles, then finishComposite
// records the entry and publishes it. m_entries and m_inFlight belong to that queue, m_previews is
// changed on the main queue, and m_mutex guards the level source, the scan counter and the pending
// forced keys. loadPersistedPreviews reads back what publishPreview wrote, so previews can appear
// before a scan.
constexpr double RescanWindow = 8.0;

bool isFavouriteImage(const QString &path)
{
    // The set is allocated once and not freed, so it stays usable while other statics are being
    // destroyed at exit.
    static const QSet<QString> &raster = *new QSet<QString> { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("psd"),
        QStringLiteral("avif"), QStringLiteral("jxl"), QStringLiteral("jp2"), QStringLiteral("x3f") };
    const QString ext = path::extension(path).toLower();
    return raster.contains(ext) || isRawFile(path);
}

} // namespace

FavoriteThumbnailStore &FavoriteThumbnailStore::shared()
{
    // The shared store is not deleted either. It starts with the idle level source and depends on
    // setLevelSource to receive a working one.
    static FavoriteThumbnailStore *store = new FavoriteThumbnailStore(ThumbnailLevelSource::idle(),
        QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("FavoritePreviews")),
        &ThumbnailScheduler::shared());
    return *store;
}

FavoriteThumbnailStore::FavoriteThumbnailStore(std::shared_ptr<ThumbnailLevelSource> levels,
    const QString &directory, ThumbnailScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.favoriteThumbs"), QoS::Utility))
    , m_directory(directory)
    , m_scheduler(scheduler)
    , m_levels(std::move(levels))
{
    QPointer<FavoriteThumbnailStore> self(this);
    auto &center = NotificationCenter::defaultCenter();
    m_observers << center.addObserver(notification::CacheInvalidated, nullptr, DispatchQueue::main(),
        [self](const Notification &note) {
            const QString image = note.userInfo.value(userInfoKey::imageURL).toString();
            // The notification names an image, so its parent folder is refreshed. The refresh is
            // forced because rewriting an image in place need not change the folder's date, and an
            // unforced one could then stop early.
            if (self && !image.isEmpty())
                self->refreshPreview(path::deletingLastComponent(image), true);
        });
    m_observers << center.addObserver(QStringLiteral("FileCopiedToFolder"), nullptr, DispatchQueue::main(),
        [self](const Notification &note) {
            const QString folder = note.userInfo.value(userInfoKey::folderURL).toString();
            if (self && !folder.isEmpty())
                self->refreshPreview(folder, true);
        });
}

FavoriteThumbnailStore::~FavoriteThumbnailStore()
{
    // Order matters: observers go first so that they start no new refresh, then the alive flag
    // expires so that tasks still queued return at once, and the empty sync waits for a task
    // already running on m_queue.
    for (const auto &token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    m_alive.reset();
    m_queue.sync([] { });
}

void FavoriteThumbnailStore::setLevelSource(std::shared_ptr<ThumbnailLevelSource> levels)
{
    QMutexLocker lock(&m_mutex);
    m_levels = std::move(levels);
}

std::shared_ptr<ThumbnailLevelSource> FavoriteThumbnailStore::levels() const
{
    // Returns a shared pointer copied under the lock, so a caller keeps its source even if
    // setLevelSource replaces it meanwhile.
    QMutexLocker lock(&m_mutex);
    return m_levels;
}

int FavoriteThumbnailStore::scanCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_scans;
}

// This is the one key form for entries, previews, pending requests and file names; a map used with
// a raw path would miss its entry.
QString FavoriteThumbnailStore::folderKey(const QString &folder)
{
    return path::standardized(folder);
}

// Mixes in each byte by XOR and then multiplies, wrapping at 64 bits. The result names files on
// disk, so changing either constant or the order would orphan the previews already stored.
quint64 FavoriteThumbnailStore::previewPathHash(const QByteArray &bytes)
{
    quint64 hash = 0x14650FB0739D0383ULL;
    for (const char byte : bytes) {
        // The cast through unsigned char matters where char is signed: byte 0xC3 would otherwise
        // widen to 0xFFFFFFFFFFFFFFC3 and give another hash.
        hash ^= quint64(static_cast<unsigned char>(byte));
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

QString FavoriteThumbnailStore::diskURL(const QString &folder) const
{
    const quint64 hash = previewPathHash(folderKey(folder).toUtf8());
    // Sixteen hex digits padded with zeros, so a hash of 0xAB gives 00000000000000ab. Callers
    // append .json or .png.
    return QDir(m_directory).filePath(QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0')));
}

QList<QRect> FavoriteThumbnailStore::favoriteCompositeLayouts(int count)
{
    // Tiles are 125 wide with a gap of 6, and 125 + 6 + 125 fills the 256 square. Three tiles put
    // a tall one on the left, and counts above four use the four-tile layout.
    switch (count) {
    case 0: return {};
    case 1: return { QRect(0, 0, 256, 256) };
    case 2: return { QRect(0, 0, 125, 256), QRect(131, 0, 125, 256) };
    case 3: return { QRect(0, 0, 125, 256), QRect(131, 0, 125, 125), QRect(131, 131, 125, 125) };
    default: return { QRect(0, 0, 125, 125), QRect(131, 0, 125, 125), QRect(0, 131, 125, 125), QRect(131, 131, 125, 125) };
    }
}

QImage FavoriteThumbnailStore::composeTiles(const QList<QImage> &tiles)
{
    QImage canvas(Side, Side, QImage::Format_ARGB32_Premultiplied);
    // A canvas that could not be allocated gives a null image, which finishComposite records as no
    // preview.
    if (canvas.isNull())
        return {};
    // This colour shows through the gaps between tiles.
    canvas.fill(QColor::fromRgbF(0.1f, 0.1f, 0.11f));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QList<QRect> layout = favoriteCompositeLayouts(int(tiles.size()));
    for (qsizetype i = 0; i < layout.size() && i < tiles.size(); ++i) {
        const QRect rect = layout[i];
        const QImage &tile = tiles[i];
        painter.save();
        // The scaled tile usually overflows its cell; without the clip it would paint over its
        // neighbours.
        painter.setClipRect(rect);
        if (tile.width() > 0 && tile.height() > 0) {
            // The larger ratio fills the cell without distortion. A 300x200 tile in a 125x256 cell
            // has ratios of about 0.42 and 1.28, so it is drawn centred at 384x256 and the sides
            // are cut off.
            const double s = std::max(double(rect.width()) / tile.width(), double(rect.height()) / tile.height());
            const QSizeF size(tile.width() * s, tile.height() * s);
            painter.drawImage(QRectF(QRectF(rect).center() - QPointF(size.width() / 2, size.height() / 2), size), tile);
        }
        painter.restore();
    }
    return canvas;
}

// Picks up to limit sources from the folder's own level, newest first, while count and bytes cover
// the whole tree. With 3 images on top and 10 in subfolders it returns 3 sources and a count of
// 13; with images only in subfolders, the sources are empty and the count is not.
FavoriteThumbnailStore::Scan FavoriteThumbnailStore::scanFolder(const QString &folder, int limit)
{
    Scan scan;
    const QFileInfo top(folder);
    // The path may also be a single file, which is then its own only source; one with an
    // unsupported extension gives an empty scan.
    if (top.exists() && !top.isDir()) {
        if (!isFavouriteImage(folder))
            return scan;
        const QDateTime date = top.lastModified();
        scan.sources.append({ folder, date.isValid() ? date : QDateTime::currentDateTime() });
        scan.count = 1;
        scan.bytes = top.size();
        return scan;
    }
    if (top.isBundle() || !top.isDir())
        return scan;
    QList<QPair<QString, QDateTime>> candidates;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        // Files without a valid date are left out, since the date decides the order and is later
        // compared to detect changes.
        if (!isFavouriteImage(info.absoluteFilePath()) || !info.lastModified().isValid())
            continue;
        candidates.append({ info.absoluteFilePath(), info.lastModified() });
        scan.bytes += info.size();
    }
    // Images with equal dates stay in listing order.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const auto &a, const auto &b) { return a.second > b.second; });
    scan.count = candidates.size();
    scan.sources = candidates.mid(0, limit);
    const QString own = path::standardized(folder);
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The recursive walk meets the folder's own files again; they were counted above, so only
        // those in subfolders are added.
        if (!info.isFile() || path::standardized(info.absolutePath()) == own)
            continue;
        if (isFavouriteImage(info.absoluteFilePath())) {
            ++scan.count;
            scan.bytes += info.size();
        }
    }
    return scan;
}

void FavoriteThumbnailStore::refreshPreview(const QString &folder, bool force)
{
    const QString key = folderKey(folder);
    if (force) {
        QMutexLocker lock(&m_mutex);
        // Forced requests for one folder collapse into one while it waits in the queue, so copying
        // many files does not queue a scan for each.
        if (m_pendingForced.contains(key))
            return;
        m_pendingForced.insert(key);
    }
    std::weak_ptr<bool> alive = m_alive;
    m_queue.async([this, alive, key, force, folder] {
        if (alive.expired())
            return;
        if (force) {
            QMutexLocker lock(&m_mutex);
            // Cleared before the work starts, so a change reported during the scan can queue
            // another refresh.
            m_pendingForced.remove(key);
        }
        recompute(key, force, folder);
    });
}

void FavoriteThumbnailStore::refreshPreviews(const QStringList &folderURLs, bool force)
{
    for (const QString &folder : folderURLs)
        refreshPreview(folder, force);
}

void FavoriteThumbnailStore::removePreview(const QString &folder)
{
    const QString key = folderKey(folder);
    std::weak_ptr<bool> alive = m_alive;
    QPointer<FavoriteThumbnailStore> self(this);
    // Going through m_queue puts the removal after refreshes queued earlier; the preview itself is
    // then dropped on the main queue, with a signal only if there was one.
    m_queue.async([this, alive, self, key] {
        if (alive.expired())
            return;
        m_entries.remove(key);
        DispatchQueue::main().async([self, key] {
            if (self && self->m_previews.remove(key))
                Q_EMIT self->previewsChanged();
        });
    });
}

void FavoriteThumbnailStore::recompute(const QString &key, bool force, const QString &folder)
{
    // While a folder's tiles are being gathered, further requests for it return here, forced or
    // not.
    if (m_inFlight.contains(key))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto previous = m_entries.constFind(key);
    const bool hasPrevious = previous != m_entries.cend();
    const QDateTime folderStamp = QFileInfo(folder).lastModified();
    const std::optional<QDateTime> folderDate =
        folderStamp.isValid() ? std::optional<QDateTime>(folderStamp) : std::nullopt;
    if (!force && hasPrevious) {
        // The window is in seconds: after a scan at 12:00:00 a request at 12:00:05 is dropped,
        // while one at 12:00:08 goes on.
        if (previous->lastScan.secsTo(now) < RescanWindow)
            return;
        // An unchanged folder date lets the existing image stand without a scan and restarts the
        // window. Entries without an image do not qualify, so they are scanned again.
        if (previous->hasImage && folderDate && previous->folderDate && *previous->folderDate == *folderDate) {
            m_entries[key].lastScan = now;
            return;
        }
    }
    {
        QMutexLocker lock(&m_mutex);
        ++m_scans;
    }
    // Four is the largest number of tiles the layouts can place.
    const Scan scan = scanFolder(folder, 4);
    if (scan.sources.isEmpty()) {
        const std::optional<QString> volume = volumes::volumeMountPath(folder);
        // Under a volume path that is not a volume root, an empty scan says nothing reliable about
        // the folder. The earlier entry and preview stay, and only the scan time moves on.
        if (volume && !volumes::isVolumeRootPath(*volume)) {
            if (hasPrevious)
                m_entries[key].lastScan = now;
            return;
        }
        // Compared before the insert below overwrites the entry. A first scan counts as changed,
        // so a folder with no images still gets its counts published.
        const bool unchanged = hasPrevious && !previous->hasImage && previous->photoCount == scan.count
            && previous->totalBytes == scan.bytes;
        Entry entry;
        entry.folderDate = folderDate;
        entry.lastScan = now;
        entry.photoCount = scan.count;
        entry.totalBytes = scan.bytes;
        m_entries.insert(key, entry);
        if (!unchanged)
            publishPreview(key, QImage(), scan.count, scan.bytes);
        return;
    }
    QStringList urls;
    QList<QDateTime> dates;
    for (const auto &[url, date] : scan.sources) {
        urls.append(url);
        dates.append(date);
    }
    // Same files with the same dates would give the same mosaic, so the old image is reused. A
    // photo added in a subfolder, for example, changes only the count and bytes, and just those
    // are published anew.
    if (hasPrevious && previous->hasImage && previous->sources == urls && previous->sourceDates == dates) {
        // Copied out because the insert below replaces the entry that previous points at.
        const Entry old = *previous;
        Entry entry = old;
        entry.folderDate = folderDate;
        entry.lastScan = now;
        entry.photoCount = scan.count;
        entry.totalBytes = scan.bytes;
        m_entries.insert(key, entry);
        if (old.photoCount != scan.count || old.totalBytes != scan.bytes)
            publishPreview(key, old.image, scan.count, scan.bytes);
        return;
    }
    // Stays set across the asynchronous tile work until finishComposite removes it.
    m_inFlight.insert(key);
    if (m_scheduler)
        m_scheduler->prewarmFolder(folder, 24);
    // Sized in advance so that each tile lands at the index of its source, whatever order they
    // finish in.
    auto tiles = std::make_shared<QList<QImage>>(urls.size());
    DispatchGroup group;
    std::weak_ptr<bool> alive = m_alive;
    const auto source = levels();
    for (qsizetype i = 0; i < urls.size(); ++i) {
        group.enter();
        previewtiles::obtainTile(source, urls[i], [this, alive, tiles, i, group](previewtiles::TileOutcome, const QImage &tile) {
            // Results are stored on the serial queue, which makes a lock on the list unnecessary.
            // The group is left only after the store, so the notify block sees the finished list,
            // and it is left even when the owner is gone.
            m_queue.async([alive, tiles, i, tile, group] {
                if (!alive.expired())
                    (*tiles)[i] = tile;
                group.leave();
            });
        });
    }
    group.notify(m_queue, [this, alive, key, scan, folderDate, tiles] {
        if (!alive.expired())
            finishComposite(key, scan, folderDate, *tiles);
    });
}

void FavoriteThumbnailStore::finishComposite(const QString &key, const Scan &scan,
    const std::optional<QDateTime> &folderDate, const QList<QImage> &tiles)
{
    m_inFlight.remove(key);
    QList<QImage> filled;
    for (const QImage &tile : tiles) {
        // Tiles that failed are dropped and the layout follows the rest: 4 sources with 1 failure
        // make a three-tile mosaic.
        if (!tile.isNull())
            filled.append(tile);
    }
    Entry entry;
    entry.folderDate = folderDate;
    entry.lastScan = QDateTime::currentDateTimeUtc();
    entry.photoCount = scan.count;
    entry.totalBytes = scan.bytes;
    const QImage image = filled.isEmpty() ? QImage() : composeTiles(filled);
    // Sources and dates are recorded only with an image. Otherwise hasImage stays false, and a
    // later refresh cannot take either shortcut in recompute and tries the tiles again.
    if (!image.isNull()) {
        for (const auto &[url, date] : scan.sources) {
            entry.sources.append(url);
            entry.sourceDates.append(date);
        }
        entry.hasImage = true;
        entry.image = image;
    }
    m_entries.insert(key, entry);
    publishPreview(key, image, scan.count, scan.bytes);
}

void FavoriteThumbnailStore::publishPreview(const QString &key, const QImage &image, qint64 count, qint64 bytes)
{
    QPointer<FavoriteThumbnailStore> self(this);
    // m_previews and the signal belong to the main queue, while this runs on m_queue.
    DispatchQueue::main().async([self, key, image, count, bytes] {
        if (!self)
            return;
        self->m_previews.insert(key, { image, count, bytes });
        Q_EMIT self->previewsChanged();
    });
    const QString directory = m_directory;
    const QString base = diskURL(key);
    // Encoding and disk writes go to a global queue, so a slow disk does not hold up the next
    // refresh.
    DispatchQueue::global(QoS::Utility).async([directory, base, key, image, count, bytes] {
        QDir().mkpath(directory);
        const QJsonObject object { { QStringLiteral("path"), key }, { QStringLiteral("count"), count },
            { QStringLiteral("bytes"), bytes } };
        (void)AtomicFile::write(base + QStringLiteral(".json"), QJsonDocument(object).toJson(QJsonDocument::Compact));
        const QString png = base + QStringLiteral(".png");
        if (image.isNull()) {
            // Without an image the old PNG must go, or the next load would pair it with the new
            // counts.
            QFile::remove(png);
            return;
        }
        QByteArray encoded;
        QBuffer buffer(&encoded);
        // The PNG is encoded in memory first, so a failed encoding returns before the file on disk
        // is touched.
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return;
        (void)AtomicFile::write(png, encoded);
        NotificationCenter::defaultCenter().post(notification::TWFolderPreviewDidPersist, nullptr,
            { { QString(userInfoKey::path), key } });
    });
}

// Reads only the JSON, not the image. A missing file, a document that is not an object, or a count
// that is not a whole number, such as 12.5, gives nullopt; a missing byte total comes back as -1.
std::optional<QPair<qint64, qint64>> FavoriteThumbnailStore::loadPersistedCounts(const QString &folder) const
{
    QFile file(diskURL(folder) + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20));
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue count = document.object().value(QStringLiteral("count"));
    if (!count.isDouble() || count.toDouble() != std::floor(count.toDouble()))
        return std::nullopt;
    const QJsonValue bytes = document.object().value(QStringLiteral("bytes"));
    return QPair<qint64, qint64>(count.toInteger(), bytes.isDouble() ? bytes.toInteger() : -1);
}

void FavoriteThumbnailStore::loadPersistedPreviews(const QStringList &folderURLs)
{
    QPointer<FavoriteThumbnailStore> self(this);
    QHash<QString, QString> bases;
    // Keys and file names are worked out before the hop, so the background task needs nothing from
    // the store until it returns to the main queue.
    for (const QString &folder : folderURLs)
        bases.insert(folderKey(folder), diskURL(folder));
    DispatchQueue::global(QoS::UserInitiated).async([self, bases] {
        QHash<QString, FavoritePreview> loaded;
        for (auto it = bases.cbegin(); it != bases.cend(); ++it) {
            QFile file(it.value() + QStringLiteral(".json"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20));
            const QJsonValue count = document.object().value(QStringLiteral("count"));
            if (!document.isObject() || !count.isDouble())
                continue;
            const QJsonValue bytes = document.object().value(QStringLiteral("bytes"));
            // A missing PNG leaves a null image but the counts still load. An absent byte total
            // becomes 0 here, not the -1 of loadPersistedCounts.
            loaded.insert(it.key(), { QImage(it.value() + QStringLiteral(".png")), count.toInteger(),
                bytes.isDouble() ? bytes.toInteger() : 0 });
        }
        if (loaded.isEmpty())
            return;
        DispatchQueue::main().async([self, loaded] {
            if (!self)
                return;
            for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
                // A preview already in memory may come from a scan that finished during the load,
                // so the stored one does not replace it.
                if (!self->m_previews.contains(it.key()))
                    self->m_previews.insert(it.key(), it.value());
            }
            Q_EMIT self->previewsChanged();
        });
    });
}

QImage FavoriteThumbnailStore::previewImage(const QString &folder) const
{
    // An unknown folder and a folder without a mosaic both give a null image; photoCount tells
    // them apart.
    return m_previews.value(folderKey(folder)).image;
}

std::optional<qint64> FavoriteThumbnailStore::photoCount(const QString &folder) const
{
    const auto it = m_previews.constFind(folderKey(folder));
    // nullopt means nothing has been loaded or published yet, while 0 is a real result.
    return it == m_previews.cend() ? std::nullopt : std::optional<qint64>(it->photoCount);
}

std::optional<qint64> FavoriteThumbnailStore::totalBytes(const QString &folder) const
{
    const auto it = m_previews.constFind(folderKey(folder));
    return it == m_previews.cend() ? std::nullopt : std::optional<qint64>(it->totalBytes);
}

} // namespace fq
