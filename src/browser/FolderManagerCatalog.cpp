// The catalog of every image under the favourites: walked in the background, stored in
// "catalog.sqlite", restored at launch and shown by file type; see FolderManager.h.
#include "browser/FolderManager.h"

#include "browser/BrowserHooks.h"
#include "browser/CatalogStore.h"
#include "browser/FileTypes.h"
#include "browser/FolderManagerInternal.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "platform/volumes/Volumes.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

namespace fq {

using browser_detail::liesUnder;

namespace {

// An unforced rebuild over unchanged favourites is skipped for 15 minutes after the last one
// began, but only for 20 seconds while the catalog is empty.
constexpr std::chrono::seconds kRebuildInterval { 900 };
constexpr std::chrono::seconds kEmptyRebuildInterval { 20 };
constexpr int kPaceEvery = 200;
constexpr std::chrono::milliseconds kPause { 50 };
constexpr std::chrono::milliseconds kProgressInterval { 1500 };

// Takes the time in seconds and cuts it to whole milliseconds: 12.3456 becomes 12345 ms. The id is
// new on every call, so the same file has a different id after each restore or walk.
ImageFile catalogImage(const QString &path, double mtime, std::optional<qint64> size)
{
    return ImageFile::make(path, QUuid::createUuid(),
        QDateTime::fromMSecsSinceEpoch(qint64(mtime * 1000.0), Qt::UTC), size);
}

// The inverse of the conversion in catalogImage, keeping the fraction: 12345 ms gives 12.345.
double secondsOf(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Normalising makes a composed and a decomposed "é" compare equal, and the stable sort then keeps
// their order. Case counts: "B" sorts before "a".
void FolderManager::sortImagesByFileName(QList<ImageFile> &images)
{
    std::stable_sort(images.begin(), images.end(), [](const ImageFile &a, const ImageFile &b) {
        return path::lastComponent(a.url).normalized(QString::NormalizationForm_C)
            < path::lastComponent(b.url).normalized(QString::NormalizationForm_C);
    });
}

QList<FileTypeFilter> FolderManager::catalogTypeRows(
    const QHash<QString, int> &counts, const QList<FileTypeFilter> &previous)
{
    // If a name occurs twice among the previous rows, the first one decides its selection.
    QHash<QString, bool> selected;
    for (const FileTypeFilter &row : previous) {
        if (!selected.contains(row.name))
            selected.insert(row.name, row.isSelected);
    }
    QList<FileTypeFilter> rows;
    // Only counted types get a row, so a selected type whose last file vanished loses its
    // selection, and a new type starts unselected. Hash order is arbitrary, which is why
    // applyCatalogScan() sorts the rows afterwards.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        rows.append(FileTypeFilter { it.key(), it.value(), selected.value(it.key()), std::nullopt });
    return rows;
}

// The order is part of the key: "/a|/b" and "/b|/a" differ, so reordering the favourites also ends
// the rebuild throttle and looks up a different stored catalog.
QString FolderManager::catalogRootsKey() const
{
    QStringList paths;
    for (const MappedFolder &folder : m_folders)
        paths.append(folder.url);
    return paths.join(u'|');
}

bool FolderManager::hasCatalogSelection() const
{
    return std::any_of(m_catalogTypes.cbegin(), m_catalogTypes.cend(),
        [](const FileTypeFilter &row) { return row.isSelected; });
}

QStringList FolderManager::selectedCatalogTypeNames() const
{
    QStringList names;
    for (const FileTypeFilter &row : m_catalogTypes) {
        if (row.isSelected)
            names.append(row.name);
    }
    return names;
}

std::optional<QString> FolderManager::browsedFolder() const
{
    if (hasCatalogSelection() || m_searchResults)
        return std::nullopt;
    return m_currentDirectory;
}

void FolderManager::setCatalogTypes(const QList<FileTypeFilter> &rows)
{
    m_catalogTypes = rows;
    Q_EMIT catalogTypesChanged();
    // Rows set by a restore or a walk are stored and announced like a toggle, but stop here: they
    // neither start the toggle clock nor request a pass.
    if (m_isRebuildingCatalog)
        return;
    m_catalogToggleStartedAt = Clock::now();
    scheduleFilterApplication();
}

void FolderManager::setCatalogTypesInternal(QList<FileTypeFilter> rows)
{
    // The flag works because setCatalogTypes() runs synchronously between the two assignments.
    // Slots of catalogTypesChanged run while it is set if connected directly.
    m_isRebuildingCatalog = true;
    setCatalogTypes(rows);
    m_isRebuildingCatalog = false;
}

void FolderManager::clearCatalogSelection()
{
    // With nothing selected there is no signal and no needless filter pass.
    if (!hasCatalogSelection())
        return;
    QList<FileTypeFilter> rows = m_catalogTypes;
    for (FileTypeFilter &row : rows)
        row.isSelected = false;
    setCatalogTypes(rows);
}

namespace {

// The store of this model's catalog queue, opened on first use.
CatalogStore &openStore(std::shared_ptr<CatalogStore> &store, const QString &path)
{
    // No lock is needed, since callers run on the serial catalog queue.
    if (!store)
        store = std::make_shared<CatalogStore>(path);
    return *store;
}

} // namespace

void FolderManager::restoreCatalog()
{
    // Set before any block is queued, because the blocks read the path from the shared state. The
    // key is likewise taken here, as m_folders belongs to the main thread.
    m_shared->catalogPath = path::appending(AppPaths::applicationSupport(), QStringLiteral("catalog.sqlite"));
    const QString key = catalogRootsKey();
    QPointer<FolderManager> self(this);
    std::weak_ptr<Shared> weak = m_shared;
    m_catalogQueue.async([self, weak, key] {
        // The strong handle keeps the store and path alive until the block ends, even if the model
        // is destroyed meanwhile.
        const auto shared = weak.lock();
        if (!shared)
            return;
        const auto entries = openStore(shared->catalogStore, shared->catalogPath).load(key);
        if (!entries || entries->isEmpty())
            return;
        QList<ImageFile> images;
        QHash<QString, int> counts;
        images.reserve(entries->size());
        for (const CatalogStore::Entry &entry : *entries) {
            // The stored rows carry no byte size, so restored images have none until a walk
            // replaces them.
            images.append(catalogImage(entry.path, entry.mtime, std::nullopt));
            counts[entry.bucket] += 1;
        }
        sortImagesByFileName(images);
        DispatchQueue::main().async([self, images, counts] {
            // A walk may have delivered images before this block runs, and its newer result must
            // not be overwritten.
            if (!self || !self->m_catalogAllImages.isEmpty())
                return;
            self->m_catalogAllImages = images;
            QList<FileTypeFilter> rows = FilterState::catalogTypeRows(counts);
            FilterState::sortTypeRows(rows);
            self->setCatalogTypesInternal(rows);
            BufferedLogger::shared().log(
                QStringLiteral("💾 Catalog restored from disk: %1 files").arg(images.size()));
        });
    });
}

void FolderManager::rebuildCatalog(bool force)
{
    const QString key = catalogRootsKey();
    const Clock::TimePoint now = Clock::now();
    const auto limit = m_catalogAllImages.isEmpty() ? Clock::Duration(kEmptyRebuildInterval)
                                                    : Clock::Duration(kRebuildInterval);
    if (!force && m_catalogBuilt && key == m_catalogRootsKey && now - m_catalogLastBuild < limit)
        return;
    // Noted at the start, not the end, so an unforced call during a long walk is throttled too.
    m_catalogBuilt = true;
    m_catalogRootsKey = key;
    m_catalogLastBuild = now;
    // Raising the generation makes a running walk stale: it stops at its next check, and results
    // it has already posted are dropped in applyCatalogScan().
    const quint64 generation = ++m_shared->catalogGeneration;
    const QStringList favourites = mappedFolderURLs();
    QPointer<FolderManager> self(this);
    std::weak_ptr<Shared> weak = m_shared;
    m_catalogQueue.async([self, weak, generation, favourites, key] {
        const auto shared = weak.lock();
        if (!shared)
            return;
        const auto current = [&shared, generation] {
            return shared->catalogGeneration.load() == generation;
        };
        QList<ImageFile> images;
        QHash<QString, int> counts;
        QSet<QString> taken;
        const auto add = [&](const QString &path, double mtime, std::optional<qint64> size,
                             const QString &bucket) {
            // Overlapping favourites such as "/a" and "/a/b" reach the same file twice, and the
            // walk reports files through both progress and its result. The first report wins,
            // which keeps the counts right.
            if (taken.contains(path))
                return;
            taken.insert(path);
            images.append(catalogImage(path, mtime, size));
            counts[bucket] += 1;
        };
        Clock::TimePoint lastProgress = Clock::now();
        // The block captures copies, so the walk can go on adding while the main thread reads its
        // snapshot.
        const auto post = [&](bool final) {
            DispatchQueue::main().async([self, generation, final, images, counts, favourites] {
                if (self)
                    self->applyCatalogScan(generation, final, images, counts, favourites);
            });
        };
        XMPSidecarManager unusedSidecars;
        bool stopped = false;
        for (const QString &url : favourites) {
            const QString root = path::standardized(url);
            const std::optional<QString> disk = volumes::volumeMountPath(root);
            if (disk && !volumes::isVolumeRootPath(*disk)) {
                // An offline favourite is served from the stored rows of its disk.
                const auto stored = openStore(shared->catalogStore, shared->catalogPath).load(key);
                for (const CatalogStore::Entry &entry : stored.value_or(QList<CatalogStore::Entry>())) {
                    // Matched against the disk, not the favourite: with two favourites on one
                    // unmounted disk, the first round adds the stored rows of both and the second
                    // finds them taken.
                    if (liesUnder(path::standardized(entry.path), *disk))
                        add(entry.path, entry.mtime, std::nullopt, entry.bucket);
                }
                continue;
            }
            const QFileInfo info(root);
            // A favourite can be a single photo, which is added without a walk. An existing file
            // that is no image adds nothing, and a path that does not exist goes on to the walk.
            if (info.exists() && !info.isDir()) {
                if (isImageFileURL(root, imageTypeIdentifiers())) {
                    const auto date = path::modificationDate(root);
                    // An unreadable modification date is replaced by the present time.
                    add(root, secondsOf(date.value_or(Clock::wallNow())), std::nullopt,
                        fileTypeNameOfPath(root));
                }
                continue;
            }
            ScanTally tally;
            // Images of this favourite found so far count in the progress snapshots.
            qsizetype counted = 0;
            listing::TreeOptions options { kPaceEvery, /*lookForSidecars=*/false, {} };
            options.progress = [&](const QList<PendingImage> &found) {
                // The index survives between calls, so only new entries are added: after 200 and
                // then 450 found images, the second call handles 200 to 449.
                for (; counted < found.size(); ++counted) {
                    const PendingImage &image = found[counted];
                    add(image.url, secondsOf(image.modificationDate), image.byteSize,
                        fileTypeNameOfPath(image.url));
                }
            };
            const auto pace = [&] {
                // Nothing signals this semaphore, so the wait simply times out after 50 ms and
                // leaves the disk to other work. Returning true tells the walk to stop.
                DispatchSemaphore(0).wait(kPause);
                if (!current())
                    return true;
                if (Clock::now() - lastProgress > kProgressInterval) {
                    lastProgress = Clock::now();
                    post(false);
                }
                return false;
            };
            const QList<BrowserItem> found
                = listing::listFolderRecursively(root, tally, unusedSidecars, pace, options);
            // Checked again because an overtaken walk may have returned a partial list, which must
            // be neither shown nor stored.
            if (!current()) {
                stopped = true;
                break;
            }
            for (const BrowserItem &item : found) {
                const ImageFile &image = item.imageFile();
                add(image.url, secondsOf(image.modificationDate), image.byteSize,
                    fileTypeNameOfPath(image.url));
            }
        }
        if (stopped)
            return;
        // Shown before it is saved, so the user does not wait for the disk write.
        post(true);
        // A rebuild requested in the meantime will write its own rows, so this one leaves the
        // store alone.
        if (!current())
            return;
        QList<CatalogStore::Entry> entries;
        entries.reserve(images.size());
        for (const ImageFile &image : images)
            entries.append(CatalogStore::Entry { image.url, secondsOf(image.modificationDate),
                fileTypeNameOfPath(image.url) });
        openStore(shared->catalogStore, shared->catalogPath).save(key, entries);
    });
}

void FolderManager::applyCatalogScan(quint64 generation, bool final, QList<ImageFile> images,
    QHash<QString, int> counts, QStringList favoriteURLs)
{
    // The generation can advance while the result waits in the main queue, so it is compared once
    // more here.
    if (generation != m_shared->catalogGeneration.load())
        return;
    if (final) {
        sortImagesByFileName(images);
        m_catalogAllImages = images;
    } else {
        // Progress fills only an empty catalog. Once a snapshot with images is in, or a restored
        // catalog is shown, later snapshots are ignored and the list stays as it is until the
        // final result.
        if (!m_catalogAllImages.isEmpty())
            return;
        m_catalogAllImages = images;
    }
    QList<FileTypeFilter> rows = catalogTypeRows(counts, m_catalogTypes);
    FilterState::sortTypeRows(rows);
    setCatalogTypesInternal(rows);
    // setCatalogTypesInternal() requests no pass, so one is requested here when the grid is
    // showing catalog images that have just changed.
    if (hasCatalogSelection())
        scheduleFilterApplication();
    // Only a finished walk is handed on, since a progress snapshot would make files not yet
    // reached look missing.
    if (final)
        BrowserHooks::call(BrowserHooks::reconcileCatalog, m_catalogAllImages, favoriteURLs);
}

} // namespace fq
