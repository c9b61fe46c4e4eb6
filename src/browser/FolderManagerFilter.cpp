// Filter passes, the facet recount, sort-order changes, search presentation and the background
// sidecar fill; see FolderManager.h.
#include "browser/FolderManager.h"

#include "browser/FileTypes.h"
#include "browser/FolderManagerInternal.h"
#include "browser/GridSort.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPSidecarManager.h"

namespace fq {

using browser_detail::millisecondsBetween;

namespace {

// Computes what the grid shows. scheduleFilterApplication waits filterDelay, applyFilters copies
// the model on the main thread, the copy is reduced, filtered and sorted on m_filterQueue, and
// publishFilterPass puts the result in place on the main thread. A generation number under
// filterLock marks the newest request, and a pass with an older one is dropped. Searches,
// sort-order changes and facet recounts feed this path. The sidecar fill reads metadata on a queue
// of its own, with its own generation, and its batches ask for further passes.
constexpr std::chrono::milliseconds kSlowPass { 50 };
constexpr std::chrono::milliseconds kSidecarBatchInterval { 500 };

// What a pass reads of the model, captured on the main thread.
struct FilterBase {
    // Having a value means a search is shown, even one with no hits: an empty list gives an empty
    // grid, not the folder.
    std::optional<QList<ImageFile>> searchImages;
    QSet<QString> selectedCatalogTypes;
    QList<ImageFile> catalogImages;
    QList<BrowserItem> folderItems;
    bool preservesOrder = false;
};

// A search wins over the catalogue types, and those over the folder. Items that are not images can
// come from the folder list alone, as the other two branches wrap image files.
QList<BrowserItem> filterBaseItems(const FilterBase &base)
{
    QList<BrowserItem> items;
    if (base.searchImages) {
        for (const ImageFile &image : *base.searchImages)
            items.append(BrowserItem::image(image));
        return items;
    }
    if (base.selectedCatalogTypes.isEmpty())
        return base.folderItems;
    for (const ImageFile &image : base.catalogImages) {
        if (base.selectedCatalogTypes.contains(fileTypeNameOfPath(image.url)))
            items.append(BrowserItem::image(image));
    }
    return items;
}

double msOf(Clock::Duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// With a largeListing of 10 and a prefix of 4, eleven URLs are cut to the first four while ten
// stay whole. The prefix must not exceed largeListing, or resize could pad the list with empty
// strings.
QStringList warmList(const QList<BrowserItem> &items, qsizetype largeListing, qsizetype prefix)
{
    QStringList urls = imageURLsOf(items);
    if (urls.size() > largeListing)
        urls.resize(prefix);
    return urls;
}

} // namespace

// Off the main thread this just posts itself there. On it, each call restarts the delay, so
// several calls within filterDelay end in one pass.
void FolderManager::scheduleFilterApplication()
{
    if (!DispatchQueue::main().isCurrent()) {
        QPointer<FolderManager> self(this);
        DispatchQueue::main().async([self] {
            if (self)
                self->scheduleFilterApplication();
        });
        return;
    }
    m_isFilteringInProgress = true;
    Q_EMIT filteringChanged();
    // What a pass under way read is replaced (a new listing, say): its result would put the old
    // lists back over the new ones.
    {
        const std::lock_guard lock(m_shared->filterLock);
        ++m_shared->filterGeneration;
    }
    if (m_pendingFilterWork)
        m_pendingFilterWork->cancel();
    QPointer<FolderManager> self(this);
    DispatchWorkItem work([self] {
        if (self)
            self->applyFilters();
    });
    m_pendingFilterWork = work;
    DispatchQueue::main().asyncAfter(filterDelay, work);
}

void FolderManager::applyFilters()
{
    m_pendingFilterWork.reset();
    FilterBase base;
    if (m_searchResults) {
        base.searchImages = m_searchResults->images;
        base.preservesOrder = m_searchResults->preservesOrder;
    }
    for (const QString &name : selectedCatalogTypeNames())
        base.selectedCatalogTypes.insert(name);
    base.catalogImages = m_catalogAllImages;
    base.folderItems = m_currentItems;

    FilterSelection selection;
    // While the counts are being redone the selection is not read. It stays empty, so this pass
    // filters nothing, and another is scheduled for when the counts are ready.
    if (m_filterState->isUpdating())
        scheduleRefilterAfterCounts();
    else
        selection = FilterSelection::capture(*m_filterState);

    FilterPass pass;
    const GridSortOrder order = m_sortOrderSnapshot;
    pass.navigationGeneration = navigationGeneration();
    pass.toggleStartedAt = m_catalogToggleStartedAt;
    {
        const std::lock_guard lock(m_shared->filterLock);
        pass.generation = ++m_shared->filterGeneration;
    }
    pass.t0 = Clock::now();

    // The queued work may outlive the manager: the weak pointer lets it notice that, self is
    // tested on the main thread, and metadata holds the reader for the length of the pass.
    QPointer<FolderManager> self(this);
    std::weak_ptr<Shared> weak = m_shared;
    std::shared_ptr<ImageMetadataReader> metadata = readerHandle();
    m_filterQueue.async([self, weak, metadata, base, selection, order, pass]() mutable {
        // Asked between the steps so that a superseded pass stops before the next costly one.
        // After the sort the check is left to publishFilterPass, on the main thread.
        const auto isCurrent = [&weak, &pass] {
            const auto shared = weak.lock();
            if (!shared)
                return false;
            const std::lock_guard lock(shared->filterLock);
            return shared->filterGeneration == pass.generation;
        };
        if (!isCurrent())
            return;
        pass.t1 = Clock::now();
        QList<BrowserItem> items = filterBaseItems(base);
        pass.t2 = Clock::now();
        if (!isCurrent())
            return;
        if (!selection.isEmpty())
            items = filterItems(items, selection, FilterSources { metadata.get(), nullptr });
        pass.t3 = Clock::now();
        if (!isCurrent())
            return;
        if (!base.preservesOrder)
            items = sortBrowserItems(items, order, *metadata);
        pass.t4 = Clock::now();
        DispatchQueue::main().async([self, pass, items = std::move(items)]() mutable {
            if (self)
                self->publishFilterPass(pass, std::move(items));
        });
    });
}

void FolderManager::publishFilterPass(const FilterPass &pass, QList<BrowserItem> items)
{
    {
        const std::lock_guard lock(m_shared->filterLock);
        // m_isFilteringInProgress is left set, since the newer request that raised the number has
        // yet to finish.
        if (m_shared->filterGeneration != pass.generation)
            return;
    }
    // The pass is the newest, but the folder has changed since it began. Its items are dropped,
    // and the flag is cleared here because no other pass need follow.
    if (navigationGeneration() != pass.navigationGeneration) {
        m_isFilteringInProgress = false;
        Q_EMIT filteringChanged();
        return;
    }
    const qsizetype count = items.size();
    setFilteredItems(std::move(items));
    m_isFilteringInProgress = false;
    Q_EMIT filteringChanged();
    // Cleared once a grid has been shown, so when a pass is superseded the next one still measures
    // from the toggle.
    m_catalogToggleStartedAt.reset();

    const Clock::TimePoint now = Clock::now();
    const double base = msOf(pass.t2 - pass.t1);
    const double filter = msOf(pass.t3 - pass.t2);
    const double sort = msOf(pass.t4 - pass.t3);
    // With t0 to t4 at 0, 10, 12, 40 and 55 ms and now at 60, the total is 60: base 2, filter 28,
    // sort 15, the rest waiting. Without a toggle this is logged when the total exceeds kSlowPass;
    // with one it is logged whatever the time, counted from the toggle.
    if (!pass.toggleStartedAt) {
        if (now - pass.t0 > kSlowPass)
            BufferedLogger::shared().log(
                QStringLiteral("⏱️ Griglia ricalcolata in %1 ms — %2 voci (base %3, filtro %4, "
                               "ordinamento %5)")
                    .arg(msOf(now - pass.t0), 0, 'f', 0)
                    .arg(count)
                    .arg(base, 0, 'f', 0)
                    .arg(filter, 0, 'f', 0)
                    .arg(sort, 0, 'f', 0));
        return;
    }
    BufferedLogger::shared().log(QStringLiteral("⏱️ Catalog: spunta → griglia in %1 ms — %2 voci "
                                                "(attesa %3, base %4, filtro %5, ordinamento %6)")
            .arg(msOf(now - *pass.toggleStartedAt), 0, 'f', 0)
            .arg(count)
            .arg(msOf(pass.t1 - pass.t0), 0, 'f', 0)
            .arg(base, 0, 'f', 0)
            .arg(filter, 0, 'f', 0)
            .arg(sort, 0, 'f', 0));
}

// A slot stands for one pending piece of work: a new call cancels the one before and starts the
// delay over. The action has to reset its slot when it runs, as nothing here does.
void FolderManager::scheduleDelayedMainWork(std::optional<DispatchWorkItem> &slot,
    std::function<void()> action, std::chrono::milliseconds delay)
{
    if (slot)
        slot->cancel();
    DispatchWorkItem work(std::move(action));
    slot = work;
    DispatchQueue::main().asyncAfter(delay, work);
}

void FolderManager::scheduleRefilterAfterCounts()
{
    QPointer<FolderManager> self(this);
    scheduleDelayedMainWork(
        m_refilterAfterCountsWork,
        [self] {
            if (!self)
                return;
            self->m_refilterAfterCountsWork.reset();
            // Looks again after each filterDelay until the counts are ready, then asks for the
            // pass that applies the selection.
            if (self->m_filterState->isUpdating())
                self->scheduleRefilterAfterCounts();
            else
                self->scheduleFilterApplication();
        },
        filterDelay);
}

void FolderManager::scheduleFilterRecount()
{
    QPointer<FolderManager> self(this);
    scheduleDelayedMainWork(
        m_filterRecountWork,
        [self] {
            if (!self)
                return;
            self->m_filterRecountWork.reset();
            if (self->m_currentItems.isEmpty())
                return;
            self->m_filterState->recomputeFacets(self->m_currentItems, /*preserveSelection=*/true);
            self->scheduleFilterApplication();
        },
        recountDelay);
}

void FolderManager::warmSortFactsAfterScan(const QList<BrowserItem> &items)
{
    const QStringList urls = warmList(items, largeListing, largeListingPrefix);
    if (urls.isEmpty())
        return;
    QPointer<FolderManager> self(this);
    GridSortWarmer::shared().warm(urls, [self] {
        // The key is read when the warming ends, because the order may have changed meanwhile; a
        // key that needs no metadata gains nothing from a new pass.
        if (self && needsMetadata(self->m_sortOrderSnapshot.key))
            self->scheduleFilterApplication();
    });
}

void FolderManager::sortOrderDidChange(const GridSortOrder &order)
{
    // The snapshot goes first because both calls below read it. The first pass does not wait for
    // the warming, which asks for another when it is done.
    m_sortOrderSnapshot = order;
    scheduleFilterApplication();
    warmSortFactsForOrder();
}

void FolderManager::warmSortFactsForOrder()
{
    if (!needsMetadata(m_sortOrderSnapshot.key))
        return;
    // Gathers the same base as applyFilters, without the order flag since the URLs are all that is
    // wanted. The list is built on m_filterQueue, then handed to the warmer on the main thread.
    FilterBase base;
    if (m_searchResults)
        base.searchImages = m_searchResults->images;
    for (const QString &name : selectedCatalogTypeNames())
        base.selectedCatalogTypes.insert(name);
    base.catalogImages = m_catalogAllImages;
    base.folderItems = m_currentItems;
    QPointer<FolderManager> self(this);
    m_filterQueue.async([self, base] {
        const QStringList urls = warmList(filterBaseItems(base), largeListing, largeListingPrefix);
        if (urls.isEmpty())
            return;
        DispatchQueue::main().async([self, urls] {
            if (!self)
                return;
            GridSortWarmer::shared().warm(urls, [self] {
                if (self)
                    self->scheduleFilterApplication();
            });
        });
    });
}

// ---- search ----

void FolderManager::presentSearch(const SearchResultSet &results)
{
    BufferedLogger::shared().log(QStringLiteral("🔎 presentSearch: «") + results.query.rawText
        + QStringLiteral("» → %1 foto in griglia").arg(results.images.size()));
    // Saved when no search was shown before: a second search without a clear must not replace the
    // selection made in the folder.
    if (!m_searchResults)
        m_selectionBeforeSearch = m_selection.selectedImageURL();
    m_searchResults = results;
    Q_EMIT searchResultsChanged();
    setAllImages(results.images);
    scheduleFilterApplication();
    m_scanID = QUuid::createUuid();
}

void FolderManager::clearSearch()
{
    if (!m_searchResults)
        return;
    BufferedLogger::shared().log(QStringLiteral("🔎 clearSearch: la griglia torna alla cartella"));
    m_searchResults.reset();
    Q_EMIT searchResultsChanged();
    // The folder's images are put back before the saved selection is looked up, because the test
    // below runs on m_allImages. A photo no longer listed is not selected.
    setAllImages(imagesOf(m_currentItems));
    scheduleFilterApplication();
    if (m_selectionBeforeSearch) {
        const QString saved = path::standardized(*m_selectionBeforeSearch);
        const bool listed = std::any_of(m_allImages.cbegin(), m_allImages.cend(),
            [&saved](const ImageFile &image) { return path::standardized(image.url) == saved; });
        if (listed)
            m_selection.selectImage(m_selectionBeforeSearch);
    }
    m_selectionBeforeSearch.reset();
    m_scanID = QUuid::createUuid();
}

// ---- background sidecar fill ----

void FolderManager::startSidecarFill(const QList<BrowserItem> &items, const QString &folder)
{
    quint64 generation = 0;
    {
        // Raised before the list is checked, so that a folder with nothing to read still stops the
        // fill already under way.
        const std::lock_guard lock(m_shared->xmpFillLock);
        generation = ++m_shared->xmpFillGeneration;
    }
    QStringList urls;
    for (const BrowserItem &item : items) {
        if (item.isImage() && !item.imageFile().xmpBox)
            urls.append(item.imageFile().url);
    }
    if (urls.isEmpty())
        return;
    if (urls.size() > largeListing)
        urls.resize(largeListingPrefix);
    const Clock::TimePoint startedAt = Clock::now();
    QPointer<FolderManager> self(this);
    std::weak_ptr<Shared> weak = m_shared;
    m_xmpFillQueue.async([self, weak, generation, startedAt, folder, urls] {
        const auto isCurrent = [&weak, generation] {
            const auto shared = weak.lock();
            if (!shared)
                return false;
            const std::lock_guard lock(shared->xmpFillLock);
            return shared->xmpFillGeneration == generation;
        };
        if (!weak.lock())
            return;
        XMPSidecarManager manager;
        QHash<QString, XMPMetadata> batch;
        int found = 0;
        Clock::TimePoint lastDelivery = Clock::now();
        // exchange hands over the batch and leaves an empty one, so no image is delivered twice.
        // found is not reset: it is the total so far, which the last delivery reports.
        const auto deliver = [&](bool final, int count) {
            SidecarDelivery delivery { generation, std::exchange(batch, {}), final, folder, count,
                found, startedAt };
            DispatchQueue::main().async([self, delivery] {
                if (self)
                    self->deliverSidecarBatch(delivery);
            });
        };
        int read = 0;
        for (const QString &url : urls) {
            if (!isCurrent())
                return;
            if (auto metadata = manager.readMetadata(url)) {
                batch.insert(url, std::move(*metadata));
                ++found;
            }
            ++read;
            // If each file takes 200 ms and has metadata, the first delivery comes after the third
            // file, at 600 ms, as 400 is not over 500. The test follows a read, so a slow file
            // delays it.
            if (!batch.isEmpty() && Clock::now() - lastDelivery > kSidecarBatchInterval) {
                lastDelivery = Clock::now();
                deliver(false, read);
            }
        }
        // Goes out even with an empty batch, because its final flag is what brings the facet
        // recount.
        if (isCurrent())
            deliver(true, int(urls.size()));
    });
}

void FolderManager::deliverSidecarBatch(const SidecarDelivery &delivery)
{
    {
        const std::lock_guard lock(m_shared->xmpFillLock);
        if (m_shared->xmpFillGeneration != delivery.generation)
            return;
    }
    applySidecarBatch(delivery.batch, delivery.final);
    if (!delivery.final)
        return;
    BufferedLogger::shared().log(QStringLiteral("📂 XMP %1: %2 file letti in sottofondo in %3 ms "
                                                "(%4 con metadati)")
            .arg(path::lastComponent(delivery.folder), QString::number(delivery.urlCount),
                QString::number(millisecondsBetween(delivery.startedAt, Clock::now())),
                QString::number(delivery.found)));
}

void FolderManager::applySidecarBatch(const QHash<QString, XMPMetadata> &batch, bool final)
{
    if (!batch.isEmpty()) {
        const auto boxed = [&batch](ImageFile &image) {
            const auto it = batch.constFind(image.url);
            if (it != batch.cend())
                image.xmpBox = std::make_shared<const XMPMetadataBox>(*it);
        };
        for (BrowserItem &item : m_currentItems) {
            if (item.isImage())
                boxed(item.imageFile());
        }
        Q_EMIT currentItemsChanged();
        // m_allImages may hold search results instead of the folder's images, so it gets its boxes
        // separately from m_currentItems.
        QList<ImageFile> images = m_allImages;
        for (ImageFile &image : images)
            boxed(image);
        setAllImages(std::move(images));
        scheduleFilterApplication();
    }
    // Facets are recounted once, when the last batch is already in m_currentItems, and not at each
    // batch.
    if (final)
        m_filterState->recomputeFacets(m_currentItems, /*preserveSelection=*/true);
}

} // namespace fq
