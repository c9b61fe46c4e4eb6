// Disks coming and going, and folders of missing disks shown from the offline shadow; see
// FolderManager.h.
#include "browser/FolderManager.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManagerInternal.h"
#include "browser/GridSort.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"

namespace fq {

using browser_detail::kPreviewCrawlDepth;
using browser_detail::kPreviewCrawlLimit;
using browser_detail::liesUnder;

// Updates the favourites first and the open folder last. Folders are relocated before
// availability, previews and saving, since those steps use their urls.
void FolderManager::volumeDidMount(const std::optional<QString> &mountPath)
{
    if (!mountPath)
        return;
    const QString m = path::standardized(*mountPath);
    BufferedLogger::shared().log(QStringLiteral("💾 disco collegato: ") + m);
    std::optional<QString> previous;
    // When the hook names an earlier mount path, the mapped folders are moved from it to the new
    // one, so that the comparisons with m below find them.
    if (const auto *didMount = BrowserHooks::volumeDidMount.get())
        previous = (*didMount)(m);
    if (previous)
        relocateMappedFolders(path::standardized(*previous), m);
    reacquireMappedFolderAccess(m);
    refreshMappedFolderAvailability();
    BrowserHooks::call(BrowserHooks::setVolumeAvailability, m, true);
    for (const MappedFolder &folder : std::as_const(m_folders)) {
        if (liesUnder(path::standardized(folder.url), m))
            BrowserHooks::call(BrowserHooks::refreshFavoritePreview, folder.url, true);
    }
    saveMappedFolders();
    QPointer<FolderManager> self(this);
    // The callback may run later, so it checks again that the manager exists and that the open
    // folder is on this disk before rescanning.
    BrowserHooks::call(BrowserHooks::scheduleReconcile, m, std::function<void()>([self, m] {
        if (self && self->m_currentDirectory
            && liesUnder(path::standardized(*self->m_currentDirectory), m))
            self->refreshCurrentDirectory();
    }));
    // The remaining steps bring the open folder back to life and do not apply when it is
    // elsewhere.
    if (!m_currentDirectory || !liesUnder(path::standardized(*m_currentDirectory), m))
        return;
    const QString folder = *m_currentDirectory;
    // Set before the signal, so that listeners reading the flag see the folder as available.
    m_currentDirectoryIsAvailable = true;
    Q_EMIT currentDirectoryChanged();
    BrowserHooks::call(BrowserHooks::setPriorityDirectory, path::standardized(folder));
    refreshCurrentDirectory();
    // The watch is renewed rather than kept, so that it is attached to the folder on the disk as
    // mounted now.
    stopDirectoryMonitor();
    startDirectoryMonitor(folder);
    BrowserHooks::call(BrowserHooks::scheduleCrawl, folder, kPreviewCrawlDepth, kPreviewCrawlLimit);
    QStringList onDisk;
    for (const MappedFolder &favourite : std::as_const(m_folders)) {
        if (liesUnder(path::standardized(favourite.url), m))
            onDisk.append(favourite.url);
    }
    BrowserHooks::call(BrowserHooks::refreshVolumes, onDisk);
}

// The counterpart of volumeDidMount. The open folder stays the current one, shown from its shadow
// or with an empty list, so that mounting the disk again at the same path can resume it.
void FolderManager::volumeDidUnmount(const std::optional<QString> &mountPath)
{
    if (!mountPath)
        return;
    const QString m = path::standardized(*mountPath);
    BufferedLogger::shared().log(QStringLiteral("💾 disco scollegato: ") + m);
    if (const auto *didUnmount = BrowserHooks::volumeDidUnmount.get())
        (void)(*didUnmount)(m);
    refreshMappedFolderAvailability();
    BrowserHooks::call(BrowserHooks::setVolumeAvailability, m, false);
    if (!m_currentDirectory || !liesUnder(path::standardized(*m_currentDirectory), m))
        return;
    // Set ahead of the signal and of the shadow, so both work with the folder already marked as
    // unavailable.
    m_currentDirectoryIsAvailable = false;
    Q_EMIT currentDirectoryChanged();
    stopDirectoryMonitor();
    if (!showOfflineShadow(*m_currentDirectory))
        clearListing();
}

// Publishes a remembered listing in place of a scan, all within the call. When it returns false
// nothing has been changed, and the callers clear the listing themselves.
bool FolderManager::showOfflineShadow(const QString &folder)
{
    const auto *lookup = BrowserHooks::offlineListing.get();
    if (!lookup)
        return false;
    const std::optional<OfflineListing> listing = (*lookup)(folder);
    if (!listing)
        return false;
    QList<BrowserItem> items;
    items.reserve(listing->subfolders.size() + listing->files.size());
    for (const QString &subfolder : listing->subfolders)
        items.append(BrowserItem::folder(subfolder));
    int sidecars = 0;
    for (const OfflineListing::File &file : listing->files) {
        // No size is passed for these images; the date and the sidecar flag come from the
        // remembered listing.
        items.append(BrowserItem::image(ImageFile::make(file.url, QUuid::createUuid(),
            file.modificationDate, std::nullopt, file.hasSidecar)));
        if (file.hasSidecar)
            ++sidecars;
    }
    // Sorted with the same function and order as a scan, so the items keep their arrangement when
    // the disk goes.
    items = sortBrowserItems(items, m_sortOrderSnapshot, reader());
    setCurrentItems(items);
    setAllImages(imagesOf(items));
    setFilteredItems(items);
    setScanning(false);
    m_scanID = QUuid::createUuid();
    // Filled in the order files, subfolders, sidecars: three files, one of them with a sidecar,
    // and two subfolders give 3, 2, 1 and a final 0.
    m_scanTally = ScanTally { int(listing->files.size()), int(listing->subfolders.size()), sidecars, 0 };
    // The facets are recomputed from the shadow's items while the filters already chosen are kept,
    // and the filter is then applied to the new list.
    m_filterState->recomputeFacets(items, /*preserveSelection=*/true);
    scheduleFilterApplication();
    startSidecarFill(items, folder);
    BrowserHooks::call(BrowserHooks::preloadImages, m_allImages, folder);
    BufferedLogger::shared().log(QStringLiteral("💾 offline: %1 mostrata dall'ombra — %2 cartelle, %3 foto")
            .arg(path::lastComponent(folder), QString::number(listing->subfolders.size()),
                QString::number(listing->files.size())));
    return true;
}

} // namespace fq
