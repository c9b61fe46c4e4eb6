// The coordinator's item feed: cells from the browsing model's entries and the update pass that
// carries the window's inputs into the grid.
#include "grid/GridRepresentable.h"

#include "browser/FileTypes.h"
#include "browser/SelectionManager.h"
#include "grid/FQGridView.h"
#include "grid/GridBadges.h"
#include "grid/GridCoordinatorSupport.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <chrono>
#include <cmath>

namespace fq {

namespace {

// Turns the browsing model's entries into grid cells and applies the window's inputs to the view.
// update rebuilds the cells when the items identity changed or a refresh is due, then sets size,
// scroll offset and selection. rebuildItems prepares the lookup tables and flags that makeGridItem
// reads, so they come before the cell loop. Making the first cell also starts the watch on
// published and uploading images, whose changes come back as a rescan. The watch and timer
// callbacks hold m_alive weakly and do nothing once the coordinator is gone.
const QSet<QString> &hdrExtensions()
{
    // Allocated once and never freed, so the reference stays valid even during static destruction
    // at exit.
    static const QSet<QString> &set
        = *new QSet<QString> { QStringLiteral("exr"), QStringLiteral("hdr") };
    return set;
}

const QSet<QString> &neutralTypeExtensions()
{
    static const QSet<QString> &set
        = *new QSet<QString> { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
              QStringLiteral("tif"), QStringLiteral("tiff") };
    return set;
}

constexpr std::uint32_t neutralTypeColor = 0xFF6B7280u;

// Exactly 5000 entries still get full details; from 5001 on, makeGridItem skips the alias lookup,
// the file existence checks and the XMP loading it would do for each cell.
constexpr qsizetype lazyDetailsThreshold = 5000;

} // namespace

using Coordinator = GridRepresentable::Coordinator;
using gridbridge::extensionOf;

FQGridItemPtr Coordinator::makeGridItem(const BrowserItem &entry)
{
    // Comes before any badge is worked out, because the watch fills m_uploadingPaths, which is
    // read further down.
    if (!m_publishWatchStarted)
        startPublishWatch();
    auto item = std::make_shared<FQGridItem>();
    item->itemID = entry.id();
    item->name = QFileInfo(entry.url()).fileName();
    item->url = entry.url();
    if (entry.isFolder()) {
        item->isFolder = true;
        const auto count = m_folderCounts.constFind(entry.url());
        // -1 means no count is known yet, which keeps such a folder apart from one counted as
        // empty.
        item->subCount = count == m_folderCounts.constEnd() ? -1 : *count;
        // A folder shown again after the grid showed others (opened, added to, come back from) is
        // counted again; its last count stands meanwhile.
        if (count == m_folderCounts.constEnd() || !m_previousFolderCells.contains(entry.url()))
            scheduleFolderCount(entry.url(), item->itemID);
        // The next rebuild moves this set to m_previousFolderCells, which is how a folder that
        // stayed in view is told from one shown again.
        m_folderCells.insert(entry.url());
        return item;
    }
    const ImageFile &image = entry.imageFile();
    const QString &u = image.url;
    item->subCount = 0;
    if (!m_lazyDetails) {
        if (const auto origin = aliasOriginCached(u)) {
            item->isAlias = true;
            item->name = QStringLiteral("alias of ") + QFileInfo(*origin).completeBaseName();
            const QString originURL = QFileInfo(u).dir().filePath(*origin);
            if (QFileInfo::exists(originURL))
                item->aliasOriginURL = originURL;
        }
    }
    std::optional<XMPMetadata> xmp;
    // Metadata comes from the listing if it carries any, then from what was loaded lazily, and is
    // otherwise scheduled for loading under this cell's ID.
    if (image.xmpBox) {
        xmp = image.xmpBox->value;
    } else if (const auto lazy = m_lazyXMP.constFind(u); lazy != m_lazyXMP.constEnd()) {
        // An entry without a value still counts as loaded, so the image is not scheduled again;
        // the cell just has no metadata.
        if (*lazy)
            xmp = **lazy;
    } else if (!m_lazyDetails) {
        scheduleLazyXMP(u, item->itemID);
    }
    // Upload paths, missing disks and shared copy roots are matched against the standardized path,
    // while the other lookups use the URL as listed.
    const QString standardized = path::standardized(u);
    item->hasXMP = image.hasXMPSidecar
        || (xmp && xmp->cameraRawSettings && xmp->cameraRawSettings->hasSettings);
    item->isWebPublished = isImageWebPublished(u);
    item->isWebUploading = m_uploadingPaths.contains(standardized);
    const bool onMissingDisk
        = m_services.isOnMissingDisk && m_services.isOnMissingDisk(standardized);
    // The missing-disk answer is tested first and spares the file check. In a large listing it is
    // the only thing that can mark an original as missing.
    item->isOriginalMissing = onMissingDisk || (!m_lazyDetails && !QFileInfo::exists(u));
    item->isPreviewSource = onMissingDisk;
    if (!onMissingDisk) {
        for (const QString &root : sharedCopyRoots())
            item->isPreviewSource = item->isPreviewSource || standardized.startsWith(root);
    }
    const EditsMask edits = editsMaskFromXMP(xmp);
    item->editsMask = edits.mask;
    item->hasEdits = edits.hasEdits;
    item->rating = xmp && xmp->basic && xmp->basic->rating ? *xmp->basic->rating : 0;
    item->labelColor = labelColorForName(xmp && xmp->basic ? xmp->basic->label : std::nullopt);
    const QString extension = extensionOf(u);
    const QString lower = extension.toLower();
    item->isHDR = hdrExtensions().contains(lower);
    if (!extension.isEmpty()) {
        item->fileType = extension.toUpper();
        item->fileTypeColor = neutralTypeExtensions().contains(lower)
            ? neutralTypeColor
            : fileTypeColorForExtension(lower);
    }
    return item;
}

void Coordinator::rebuildPathIndex(const QList<BrowserItem> &items)
{
    // Metadata loaded for the previous listing is dropped, so the cells made next cannot show
    // stale values.
    m_lazyXMP.clear();
    m_itemIDByPath.clear();
    m_itemIDByPath.reserve(items.size());
    for (const BrowserItem &item : items) {
        // update looks up selectedImageURL in this table and hands the value to the view as the
        // item ID to select.
        if (item.isImage())
            m_itemIDByPath.insert(
                item.imageFile().id, QStringLiteral("image-") + item.imageFile().id);
    }
}

void Coordinator::rebuildItems()
{
    QElapsedTimer timer;
    timer.start();
    m_lastItemsIdentity = m_parent.itemsIdentity;
    // Cleared before the cells are made, so a refresh requested during the build is kept for the
    // next update.
    m_itemsNeedRefresh = false;
    const QList<BrowserItem> &entries = m_parent.items;
    m_itemsByID.clear();
    m_itemsByID.reserve(entries.size());
    for (const BrowserItem &entry : entries) {
        const QString id = entry.id();
        // With duplicate IDs the first entry wins in the table, though each entry still becomes a
        // cell.
        if (!m_itemsByID.contains(id))
            m_itemsByID.insert(id, entry);
    }
    rebuildPathIndex(entries);
    // Has to run before the cell loop: makeGridItem fills the emptied set while it compares
    // against the old one.
    m_previousFolderCells = std::exchange(m_folderCells, {});
    m_lazyDetails = entries.size() > lazyDetailsThreshold;
    QList<FQGridItemPtr> items;
    items.reserve(entries.size());
    for (const BrowserItem &entry : entries)
        items.append(makeGridItem(entry));
    m_view->setItems(items);
    // Rounded to whole milliseconds before the test: 10.4 ms counts as 10 and is not logged, 10.6
    // ms counts as 11 and is.
    const qint64 ms = std::llround(double(timer.nsecsElapsed()) / 1e6);
    if (ms > 10) {
        BufferedLogger::shared().log(
            QStringLiteral("🧱 GRID: %1 celle installate in %2 ms (main)")
                .arg(entries.size())
                .arg(ms));
    }
}

void Coordinator::update(GridRepresentable parent)
{
    // Stored even when there is no view, so deferred work that reads m_parent sees the latest
    // inputs.
    m_parent = std::move(parent);
    if (!m_view)
        return;
    FQGridView &view = *m_view;
    // Stays set until the end of the pass. A return added in between would leave callbacks
    // suppressed.
    m_suppressCallbacks = true;
    view.setDisableAutoScroll(m_parent.disableAutoScroll);
    // Cells come before the selection, which asks both the view and m_itemIDByPath for IDs of the
    // current listing.
    if (m_parent.itemsIdentity != m_lastItemsIdentity || m_itemsNeedRefresh)
        rebuildItems();
    // A size that is not a number leaves the grid's size alone.
    if (!view.isZoomAnimating() && std::isfinite(m_parent.thumbnailSize)
        && std::abs(view.thumbnailSize() - m_parent.thumbnailSize) > 0.01)
        view.setThumbnailSize(m_parent.thumbnailSize);
    // Compared with the last offset exchanged with the window, not with the view's own, so an
    // unchanged input does not undo scrolling done in the grid. A NaN differs from everything and
    // is stopped by the finite test.
    if (m_parent.scrollOffset != m_lastBindingScroll && std::isfinite(m_parent.scrollOffset)) {
        m_lastBindingScroll = m_parent.scrollOffset;
        view.setScrollOffset(m_parent.scrollOffset);
    }

    bool folderRequestPending = false;
    // Once the request is withdrawn it is forgotten, so asking for the same folder later works
    // again.
    if (!m_parent.folderToSelect)
        m_lastFolderToSelect.reset();
    if (m_parent.folderToSelect && m_parent.folderToSelect != m_lastFolderToSelect) {
        folderRequestPending = true;
        const QString folder = *m_parent.folderToSelect;
        const QString id = QStringLiteral("folder-") + folder;
        // A folder that is not listed yet is not recorded as handled, so the next update tries
        // again; meanwhile the pending flag holds back the selection of the first item.
        if (view.hasItemID(id)) {
            m_lastFolderToSelect = folder;
            // Queued so that the shared selection changes after this pass, not in the middle of
            // it.
            DispatchQueue::main().async(
                [folder] { SelectionManager::shared().selectFolder(folder); });
            view.setSelectedItemID(id);
        }
    } else {
        bool selected = false;
        if (m_parent.selectedImageURL) {
            const auto id = m_itemIDByPath.constFind(*m_parent.selectedImageURL);
            if (id != m_itemIDByPath.constEnd()) {
                // A listed image counts as selected even if the view lacks its cell, which keeps
                // the folder and clearing branches below from running.
                selected = true;
                if (view.hasItemID(*id))
                    view.setSelectedItemID(*id);
            }
            // Until the rescan lists a renamed image, its old cell keeps the selection.
            if (selected || m_parent.selectedImageURL != m_awaitedImage
                || m_lastItemsIdentity != m_awaitedImageListing)
                m_awaitedImage.reset();
            selected = selected || m_awaitedImage.has_value();
        } else {
            m_awaitedImage.reset();
        }
        // The folder is considered only when no image, selected or awaited, claims the selection.
        if (!selected && m_parent.selectedFolderURL) {
            selected = true;
            const QString id = QStringLiteral("folder-") + *m_parent.selectedFolderURL;
            if (view.hasItemID(id))
                view.setSelectedItemID(id);
        }
        if (!selected && !view.selectedItemID().isEmpty())
            view.setSelectedItemID(QString());
    }
    // Deferred, so selectFirstItemIfNone checks the selection and the items again when it runs.
    if (view.selectedItemID().isEmpty() && !folderRequestPending && !m_awaitedImage && !m_parent.items.isEmpty())
        later([](Coordinator &c) { c.selectFirstItemIfNone(); });

    // The view may hold another offset than the one asked for. If 5000 was requested and the view
    // stands at 4200, 4200 is remembered and written back, and when it returns as input it causes
    // no new scroll. Differences up to 0.5 are ignored.
    const double clamped = view.scrollOffset();
    if (std::abs(clamped - m_parent.scrollOffset) > 0.5) {
        m_lastBindingScroll = clamped;
        later([clamped](Coordinator &c) {
            if (c.m_parent.writeScrollOffset)
                c.m_parent.writeScrollOffset(clamped);
        });
    }
    m_suppressCallbacks = false;
}

void Coordinator::selectFirstItemIfNone()
{
    if (!m_view || !m_view->selectedItemID().isEmpty() || m_view->items().isEmpty())
        return;
    const FQGridItemPtr first = m_view->items().first();
    m_view->setSelectedItemID(first->itemID);
    selectionChanged(*m_view, first);
}

// ---- Publishing inputs

void Coordinator::startPublishWatch()
{
    m_publishWatchStarted = true;
    if (m_services.webPublishedIdentities)
        m_webPublished = m_services.webPublishedIdentities();
    std::weak_ptr<Coordinator *> weak = m_alive;
    if (m_services.watchWebPublished) {
        m_publishStoreSubscription = m_services.watchWebPublished([weak] {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->refreshWebPublished();
        });
    }
    if (m_services.uploadingPaths)
        m_uploadingPaths = m_services.uploadingPaths();
    if (m_services.watchUploadingPaths) {
        m_uploadActivitySubscription
            = m_services.watchUploadingPaths([weak](const QSet<QString> &paths) {
                  const auto alive = weak.lock();
                  if (alive && *alive)
                      (*alive)->uploadingPathsChanged(paths);
              });
    }
    // Uploads may already be running when the grid appears.
    updateBlinkTimer();
}

void Coordinator::stopPublishWatch()
{
    for (GridServiceSubscription *subscription :
        { &m_publishStoreSubscription, &m_uploadActivitySubscription }) {
        // A subscription is a function that ends it when called. Emptying it afterwards makes a
        // second stop harmless, and clearing the started flag lets the next cell begin a new
        // watch.
        if (*subscription)
            (*subscription)();
        *subscription = nullptr;
    }
    m_publishWatchStarted = false;
    if (m_blinkTimer)
        m_blinkTimer->cancel();
    m_blinkTimer.reset();
}

void Coordinator::refreshWebPublished()
{
    if (m_services.webPublishedIdentities)
        m_webPublished = m_services.webPublishedIdentities();
    // The rescan gives a new items identity, so the cells are rebuilt with the new badges.
    rescan();
}

void Coordinator::uploadingPathsChanged(const QSet<QString> &paths)
{
    m_uploadingPaths = paths;
    rescan();
    updateBlinkTimer();
}

void Coordinator::updateBlinkTimer()
{
    if (m_uploadingPaths.isEmpty()) {
        if (m_blinkTimer)
            m_blinkTimer->cancel();
        m_blinkTimer.reset();
        // Returns the phase to false, so the badge does not stay in the other half of the blink
        // after the last upload.
        if (m_view)
            m_view->setWebUploadBlinkPhase(false);
        return;
    }
    // A running timer is kept, so a change in the set of uploads does not disturb the rhythm.
    if (m_blinkTimer)
        return;
    // One tick flips the phase, so a full blink takes 800 ms.
    static constexpr auto blinkInterval = std::chrono::milliseconds(400);
    m_blinkTimer.emplace(DispatchQueue::main());
    std::weak_ptr<Coordinator *> weak = m_alive;
    m_blinkTimer->setEventHandler([weak] {
        const auto alive = weak.lock();
        if (alive && *alive && (*alive)->m_view)
            (*alive)->m_view->setWebUploadBlinkPhase(!(*alive)->m_view->webUploadBlinkPhase());
    });
    m_blinkTimer->schedule(blinkInterval, blinkInterval);
    m_blinkTimer->resume();
}

} // namespace fq
