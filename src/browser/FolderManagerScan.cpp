// Scanning the open folder and publishing its listing, the directory monitor and the rescans after
// reactivation; see FolderManager.h.
#include "browser/FolderManager.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManagerInternal.h"
#include "browser/GridSort.h"
#include "platform/files/FilePath.h"
#include "platform/inotify/DirectoryWatcher.h"
#include "platform/volumes/Volumes.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace fq {

using browser_detail::liesUnder;
using browser_detail::millisecondsBetween;

namespace {

// Follow-on work is capped for large folders.
constexpr qsizetype kLeadingThumbnails = 4;
// Upper limit on the images handed to preloadImages after a scan, counted from the start of
// m_allImages.
constexpr qsizetype kTexturePreload = 600;
// Only the first images of a longer listing, in its sorted order, get their sidecars monitored.
constexpr qsizetype kMonitoredSidecars = 2000;
// Most images that one return to the program rechecks; activationRevalidationWindow chooses which
// ones.
constexpr qsizetype kRevalidationWindow = 500;
// This is the number of images in a batch, not a time. A full window of 500 makes 20 batches with
// 19 pauses of 150 ms between them, so it is spread over at least 2.85 s.
constexpr qsizetype kRevalidationPause = 25;
constexpr std::chrono::milliseconds kRevalidationPauseLength { 150 };

// Revalidates the window from `start`, 25 images at a time with a pause between batches, so that
// returning to the program never competes with what it shows.
void revalidateCachedImages(const QStringList &window, qsizetype start)
{
    // The list is captured by value, since the batches run long after the caller has returned.
    // With 60 urls the batches cover 0 to 24, 25 to 49 and 50 to 59; the last finds end equal to
    // the size and schedules nothing more.
    const auto batch = [window, start] {
        const qsizetype end = std::min(window.size(), start + kRevalidationPause);
        for (qsizetype i = start; i < end; ++i)
            BrowserHooks::call(BrowserHooks::invalidateIfSourceChanged, window[i]);
        if (end < window.size())
            DispatchQueue::global(QoS::Background).asyncAfter(
                kRevalidationPauseLength, [window, end] { revalidateCachedImages(window, end); });
    };
    DispatchQueue::global(QoS::Background).async(batch);
}

QString lastComponent(const std::optional<QString> &url)
{
    return url ? path::lastComponent(*url) : QStringLiteral("—");
}

} // namespace

// Brings the listing up to date with the open path. A missing disk and a single file are handled
// at once on the calling thread; anything else is listed and sorted on m_scanQueue and comes back
// to the main queue in applyScanResult. A folder has at most one scan in flight.
void FolderManager::refreshCurrentDirectory()
{
    if (!m_currentDirectory) {
        setCurrentItems({});
        return;
    }
    const QString folder = *m_currentDirectory;
    const std::optional<QString> mount = volumes::volumeMountPath(folder);
    // The path belongs to a volume whose mount point is no longer a volume root, so the disk is
    // absent. Scanning would find an empty or missing folder, hence the shadow or an empty list
    // instead.
    if (mount && !volumes::isVolumeRootPath(*mount)) {
        m_currentDirectoryIsAvailable = false;
        stopDirectoryMonitor();
        if (!showOfflineShadow(folder))
            clearListing();
        Q_EMIT currentDirectoryChanged();
        return;
    }
    m_currentDirectoryIsAvailable = true;
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        refreshImage(folder);
        return;
    }
    ScanRequest request;
    request.folder = folder;
    {
        const std::lock_guard lock(m_shared->scanStateLock);
        // Requests made during a scan of the same folder are merged: the set holds the folder
        // once, so ten requests lead to one further scan when the running one is finished.
        if (m_shared->scansInFlight.contains(folder)) {
            m_shared->pendingScans.insert(folder);
            return;
        }
        m_shared->scansInFlight.insert(folder);
        request.number = ++m_shared->scanCounter;
        // Read under the same lock that guards its changes; this number later decides whether the
        // result is still wanted.
        request.navigationGeneration = m_shared->navigationGeneration;
    }
    BufferedLogger::shared().log(QStringLiteral("🌀 [REFRESH] scan #%1 di %2")
            .arg(request.number)
            .arg(path::lastComponent(folder)));
    setScanning(true);
    // The worker uses this copy, so a change of sort order during the scan does not affect it
    // halfway.
    request.order = m_sortOrderSnapshot;
    // Taken and cleared together, so a later rescan of the same folder does not report the time
    // since an old click.
    request.navigationStartedAt = std::exchange(m_navigationStartedAt, std::nullopt);
    request.requestedAt = Clock::now();
    // The job does not keep the manager alive: it holds the shared state weakly and tests this
    // pointer back on the main queue. The sidecar manager and the reader are held strongly, as the
    // listing uses them throughout.
    QPointer<FolderManager> self(this);
    std::weak_ptr<Shared> shared = m_shared;
    std::shared_ptr<XMPSidecarManager> sidecars = m_xmpManager;
    std::shared_ptr<ImageMetadataReader> reader = readerHandle();
    m_scanQueue.async([self, shared, sidecars, reader, request] {
        const auto state = shared.lock();
        if (!state)
            return;
        ScanResult result;
        result.request = request;
        result.startedAt = Clock::now();
        // Lets the recursive listing find out that another navigation has happened. It counts as
        // stale when the shared state is gone, and takes the lock on each call.
        const auto isStale = [&shared, generation = request.navigationGeneration] {
            const auto alive = shared.lock();
            if (!alive)
                return true;
            const std::lock_guard lock(alive->scanStateLock);
            return alive->navigationGeneration != generation;
        };
        if (state->includeSubfolders)
            result.items = listing::listFolderRecursively(
                request.folder, result.tally, *sidecars, isStale);
        else
            result.items = listing::listFolder(request.folder, result.tally, *sidecars);
        result.items = sortBrowserItems(result.items, request.order, *reader);
        result.listedAt = Clock::now();
        // A stale result is delivered as well, because applyScanResult must still remove the
        // folder from scansInFlight; otherwise later refreshes of it would be merged into a scan
        // that is over.
        DispatchQueue::main().async([self, result = std::move(result)]() mutable {
            if (self)
                self->applyScanResult(std::move(result));
        });
    });
}

// Runs on the main queue for each finished scan. An outdated result only settles the scan
// bookkeeping; a current one is published to the lists first, and then starts the follow-on work
// such as thumbnails, catalog and sidecars.
void FolderManager::applyScanResult(ScanResult result)
{
    const Clock::TimePoint arrived = Clock::now();
    const ScanRequest &request = result.request;
    const QString &folder = request.folder;
    const qint64 listingMs = millisecondsBetween(result.startedAt, result.listedAt);
    // The generation is compared rather than the folder, so leaving A for B and returning to A
    // also makes the first scan of A outdated.
    if (navigationGeneration() != request.navigationGeneration) {
        bool currentInFlight = false;
        bool wasPending = false;
        {
            // Both sets are settled under one lock, so that no request can be merged between the
            // two removals and be lost.
            const std::lock_guard lock(m_shared->scanStateLock);
            m_shared->scansInFlight.remove(folder);
            wasPending = m_shared->pendingScans.remove(folder);
            currentInFlight
                = m_currentDirectory && m_shared->scansInFlight.contains(*m_currentDirectory);
        }
        // The folder opened again while this scan ran had its navigation's scan merged into this
        // one: that scan starts now rather than being lost with it.
        const bool reopened = wasPending && m_currentDirectory == folder;
        // The indicator stays on while the open folder has a scan of its own running, or is about
        // to get one. When A is left for B, the late result of A must not switch off the indicator
        // of B.
        if (!currentInFlight && !reopened)
            setScanning(false);
        BufferedLogger::shared().log(
            QStringLiteral("🌀 scan #%1 di %2 SCARTATA: nel frattempo si è aperta %3 (%4 voci "
                           "elencate in %5 ms)")
                .arg(QString::number(request.number), path::lastComponent(folder),
                    lastComponent(m_currentDirectory), QString::number(result.items.size()),
                    QString::number(listingMs)));
        // Works only because the in-flight mark was removed above; with the mark still set, the
        // refresh would merge itself into this finished scan and return.
        if (reopened)
            refreshCurrentDirectory();
        return;
    }

    // Not scanning any more before the lists change, so that views refreshing on the new lists
    // already read the finished state.
    m_isScanning = false;
    m_scanTally = result.tally;
    setCurrentItems(result.items);
    QList<ImageFile> images = imagesOf(result.items);
    // While search results are shown, the full and filtered lists stay untouched and only the
    // current items change. A catalog selection holds back just the filtered list.
    if (!m_searchResults) {
        setAllImages(images);
        if (!hasCatalogSelection())
            setFilteredItems(result.items);
    }
    setScanning(false);
    // Has to follow the publication above, so that the selection is put back on lists that already
    // contain the files under their new paths.
    reapplyMovedSelectionAfterScan(folder);
    m_scanID = QUuid::createUuid();

    QString timing = QStringLiteral("📂 OPEN %1: %2 elementi — attesa coda %3 ms, elenco %4 ms, "
                                    "salto al main %5 ms")
                         .arg(path::lastComponent(folder), QString::number(result.items.size()),
                             QString::number(millisecondsBetween(request.requestedAt, result.startedAt)),
                             QString::number(listingMs),
                             QString::number(millisecondsBetween(result.listedAt, arrived)));
    if (request.navigationStartedAt)
        timing += QStringLiteral(" — %1 ms dal clic")
                      .arg(millisecondsBetween(*request.navigationStartedAt, arrived));
    BufferedLogger::shared().log(timing);
    BufferedLogger::shared().log(QStringLiteral("🧮 CONTEGGIO ") + path::lastComponent(folder)
        + QStringLiteral(": ") + scanTallyDescription(result.tally)
        + QStringLiteral(" — la barra mostra le immagini, la sidebar le sole FOTO")
        + QStringLiteral(" (senza PDF/SVG/AI/EPS) di tutto l'albero"));

    // Left-out names are announced once per folder; later scans find the folder in the set and
    // stay silent.
    if (!result.tally.leftOutNames.isEmpty() && !m_foldersToldOfLeftOutEntries.contains(folder)) {
        m_foldersToldOfLeftOutEntries.insert(folder);
        Q_EMIT entriesLeftOut(folder, result.tally.leftOutNames);
    }

    warmSortFactsAfterScan(result.items);
    BrowserHooks::call(BrowserHooks::ingestFolder, folder, result.items);
    // A folder that lists nothing while the catalog still has photos under it was deleted, emptied
    // or made unreadable: the catalog is walked at once, not at its next due walk, so that its rows
    // count none of the photos that are gone. Not on an external disk, where an empty listing may
    // be the disk going, and a walk then would drop the rows its offline favourites are served from.
    const QString listed = path::standardized(folder);
    const bool catalogHoldsGonePhotos = result.items.isEmpty()
        && !volumes::volumeMountPath(listed)
        && std::any_of(m_catalogAllImages.cbegin(), m_catalogAllImages.cend(),
            [&listed](const ImageFile &image) { return liesUnder(image.url, listed); });
    rebuildCatalog(/*force=*/catalogHoldsGonePhotos);
    // With subfolders included the items cover the whole tree, so they are not recorded as the
    // listing of this one folder.
    if (!includeSubfolders())
        BrowserHooks::call(BrowserHooks::recordListing, folder, result.items);
    BrowserHooks::call(BrowserHooks::rekeyFolderIfMoved, folder);
    BrowserHooks::call(BrowserHooks::enrollFolder, folder, images);
    if (isMappedFolder(folder))
        BrowserHooks::call(BrowserHooks::refreshFavoritePreview, folder, true);
    monitorListedImages(result.items);
    startThumbnailWarmup(result.items, folder);
    // first() must not be asked for more than the list holds, so a folder of 200 images passes 200
    // and one of 5000 passes 600.
    if (m_currentDirectory)
        BrowserHooks::call(
            BrowserHooks::preloadImages, m_allImages.first(kTexturePreload < m_allImages.size() ? kTexturePreload : m_allImages.size()), *m_currentDirectory);
    scheduleFilterApplication();
    startSidecarFill(result.items, folder);

    bool followUp = false;
    {
        // The mark is cleared only now, after publication. A refresh requested by anything that
        // ran above was therefore merged as pending, and is carried out once below instead of
        // starting inside this call.
        const std::lock_guard lock(m_shared->scanStateLock);
        m_shared->scansInFlight.remove(folder);
        followUp = m_shared->pendingScans.remove(folder);
    }
    // Measures the time the main queue was held by this publication, from the arrival of the
    // result to here.
    m_lastPublicationDuration = Clock::now() - arrived;
    // A pending rescan of a folder that is no longer open is dropped, as refreshCurrentDirectory
    // would scan the open one instead.
    if (followUp && m_currentDirectory == folder)
        refreshCurrentDirectory();
}

// Publishes a listing of one image directly, without the scan queue or the in-flight bookkeeping,
// and selects that image.
void FolderManager::refreshImage(const QString &url)
{
    const auto date = path::modificationDate(url);
    const auto size = path::fileSize(url);
    // When the modification date cannot be read, the current time stands in for it and the size is
    // left unknown.
    ImageFile image = ImageFile::make(url, QUuid::createUuid(),
        date.value_or(Clock::wallNow()), date ? size : std::nullopt,
        m_xmpManager->hasSidecar(url), m_xmpManager->readMetadata(url));
    const BrowserItem item = BrowserItem::image(image);
    setCurrentItems({ item });
    setAllImages({ image });
    setFilteredItems({ item });
    setScanning(false);
    m_scanID = QUuid::createUuid();
    BrowserHooks::call(BrowserHooks::monitorSidecars, url);
    BrowserHooks::call(BrowserHooks::preloadImages, m_allImages, path::deletingLastComponent(url));
    m_selection.selectImage(url);
    scheduleFilterApplication();
}

// Skips building the list when nobody has set the hook, and makes the calls on a background queue
// because there can be thousands of them.
void FolderManager::monitorListedImages(const QList<BrowserItem> &items)
{
    if (!BrowserHooks::monitorSidecars.isSet())
        return;
    QStringList urls = imageURLsOf(items);
    if (urls.isEmpty())
        return;
    if (urls.size() > kMonitoredSidecars)
        urls.resize(kMonitoredSidecars);
    DispatchQueue::global(QoS::Utility).async([urls] {
        for (const QString &url : urls)
            BrowserHooks::call(BrowserHooks::monitorSidecars, url);
    });
}

// Primes the first four images separately and then hands over the whole list. The smaller of the
// two numbers is taken, so a folder of three images primes three.
void FolderManager::startThumbnailWarmup(const QList<BrowserItem> &items, const QString &folder)
{
    const QStringList urls = imageURLsOf(items);
    if (urls.isEmpty())
        return;
    BrowserHooks::call(BrowserHooks::primeLeadingImages, urls.first(std::min(kLeadingThumbnails, urls.size())));
    BrowserHooks::call(BrowserHooks::startFolder, folder, urls);
}

// ---- directory monitor ----

void FolderManager::startDirectoryMonitor(const QString &folder)
{
    QPointer<FolderManager> self(this);
    // The watcher calls on its reader thread: hop to the main queue at once.
    m_directoryWatch = DirectoryWatcher::shared().watch(
        folder,
        [self](DirectoryEvent) {
            // The pointer is tested only after the hop, on the main queue, and not on the
            // watcher's thread. Events are not scanned one by one but gathered by
            // scheduleDirectoryRescan.
            DispatchQueue::main().async([self] {
                if (self)
                    self->scheduleDirectoryRescan();
            });
        },
        DirectoryWatcher::Scope::EntriesAndAttributes);
}

// Also cancels the delayed rescan, which would otherwise refresh whatever folder is open by the
// time it fires. Calling it again with nothing watched has no effect.
void FolderManager::stopDirectoryMonitor()
{
    if (m_directoryWatch) {
        DirectoryWatcher::shared().unwatch(*m_directoryWatch);
        m_directoryWatch.reset();
    }
    if (m_directoryRescanWork) {
        m_directoryRescanWork->cancel();
        m_directoryRescanWork.reset();
    }
}

// Gathers a burst of changes into one scan: each event cancels the waiting rescan and starts the
// quiet period anew. Steady changes could postpone it forever, so once rescanCeiling has passed
// since the first event of the burst, the scan starts at once.
void FolderManager::scheduleDirectoryRescan()
{
    const Clock::TimePoint now = Clock::now();
    if (m_directoryRescanWork) {
        m_directoryRescanWork->cancel();
        if (now - m_directoryRescanFirstRequest >= rescanCeiling) {
            m_directoryRescanWork.reset();
            refreshCurrentDirectory();
            return;
        }
    } else {
        // Set only when no rescan is waiting, so it marks the start of the burst and not its
        // latest event.
        m_directoryRescanFirstRequest = now;
    }
    QPointer<FolderManager> self(this);
    DispatchWorkItem work([self] {
        if (!self)
            return;
        // Cleared before the refresh, so that the next event begins a new burst with its own start
        // time.
        self->m_directoryRescanWork.reset();
        self->refreshCurrentDirectory();
    });
    m_directoryRescanWork = work;
    DispatchQueue::main().asyncAfter(rescanQuietPeriod, work);
}

// ---- reactivation ----

void FolderManager::rescanOnActivation()
{
    if (!m_currentDirectory)
        return;
    const Clock::TimePoint now = Clock::now();
    if (m_lastActivationRecheck && now - *m_lastActivationRecheck <= activationThrottle)
        return;
    // Noted before the in-flight test, so an activation ignored because of a running scan also
    // counts for the throttle.
    m_lastActivationRecheck = now;
    const QString folder = *m_currentDirectory;
    bool inFlight = false;
    {
        const std::lock_guard lock(m_shared->scanStateLock);
        inFlight = m_shared->scansInFlight.contains(folder);
    }
    if (inFlight) {
        BufferedLogger::shared().log(QStringLiteral("🌀 [REFRESH] riattivazione ignorata: ")
            + path::lastComponent(folder) + QStringLiteral(" è già in scansione"));
        return;
    }
    QPointer<FolderManager> self(this);
    // Reading the date and counting the entries may be slow on a large folder or a slow disk, so
    // it is done away from the main queue.
    DispatchQueue::global(QoS::Utility).async([self, folder] {
        const std::optional<QDateTime> mtime = path::modificationDate(folder);
        QDir dir(folder);
        // Stays at -1 for a folder that does not exist, which keeps it distinct from an empty one
        // with 0 entries.
        int count = -1;
        if (dir.exists())
            count = int(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot)
                            .size());
        DispatchQueue::main().async([self, folder, mtime, count] {
            if (self)
                self->applyActivationCheck(folder, mtime, count);
        });
    });
}

// Receives the date and count taken in the background and rescans only if either differs from
// those of the last rescan made here.
void FolderManager::applyActivationCheck(
    const QString &folder, std::optional<QDateTime> mtime, int count)
{
    // Another folder may have been opened while the check ran; its numbers say nothing about the
    // one now open.
    if (m_currentDirectory != folder)
        return;
    // Without a readable modification date nothing proves the folder unchanged, so the rescan goes
    // ahead even if the count is the same.
    if (mtime && mtime == m_lastActivationScanMTime && count == m_lastActivationScanCount)
        return;
    m_lastActivationScanMTime = mtime;
    m_lastActivationScanCount = count;
    rescanAfterActivationChange();
}

void FolderManager::rescanAfterActivationChange()
{
    const bool hadImages = !m_allImages.isEmpty();
    // Taken before the refresh, which can replace m_allImages at once for a single file or a
    // missing disk.
    const QStringList window = activationRevalidationWindow();
    refreshCurrentDirectory();
    if (!hadImages || window.isEmpty() || !BrowserHooks::invalidateIfSourceChanged.isSet())
        return;
    revalidateCachedImages(window, 0);
}

// Up to 500 images are all returned. In a longer list the window is centred on the selected image
// and kept inside the list; with no selection, or one not found, it starts at the beginning.
QStringList FolderManager::activationRevalidationWindow() const
{
    const qsizetype count = m_allImages.size();
    qsizetype start = 0;
    if (count > kRevalidationWindow) {
        if (const auto selected = m_selection.selectedImageURL()) {
            for (qsizetype i = 0; i < count; ++i) {
                if (m_allImages[i].url == *selected) {
                    // Out of 2000 images, selection 1000 gives start 750, selection 1900 is held
                    // to 1500 so that the window stays full, and selection 100 would give -150 and
                    // is raised to 0.
                    start = std::max<qsizetype>(
                        0, std::min(count - kRevalidationWindow, i - kRevalidationWindow / 2));
                    break;
                }
            }
        }
    }
    QStringList urls;
    const qsizetype end = std::min(count, start + kRevalidationWindow);
    for (qsizetype i = start; i < end; ++i)
        urls.append(m_allImages[i].url);
    return urls;
}

} // namespace fq
