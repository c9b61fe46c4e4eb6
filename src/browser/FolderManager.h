// The folder browsing model: the favourites, the open folder with its listing (one level or the
// whole tree), navigation with back, forward and up, the directory monitor and reactivation
// rescans, removable disks, the catalog of all favourites, a shown search, the facet filter and
// the filtered, sorted list the grid shows.
#pragma once

#include "browser/FilterSelection.h"
#include "browser/FilterState.h"
#include "browser/FolderListing.h"
#include "browser/GridSortStore.h"
#include "browser/ImageFile.h"
#include "browser/MappedFolder.h"
#include "browser/SearchResultSet.h"
#include "browser/SelectionManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class CatalogStore;
class Defaults;
class ImageMetadataReader;
class XMPSidecarManager;

// The url rewritten for a move of the folder oldPath to newPath (both standardized); none when it
// does not lie at or under oldPath.
std::optional<QString> remapMovedURL(
    const QString &url, const QString &oldPath, const QString &newPath);

// Main thread: every published field changes there and every public operation is called there
// (scheduleFilterApplication also from any thread). Scans run on "com.fenquill.scan", filter
// passes on "com.fenquill.filter", the sidecar fill on "com.fenquill.xmp-fill" and the catalog on
// "com.fenquill.catalog"; each hands its result to the main queue, where a result overtaken by a
// newer navigation, pass, fill or walk is dropped. Queued work holds the model weakly.
class FolderManager : public QObject, public SelectionImageSource
{
    Q_OBJECT
public:
    static inline const QString userDefaultsKey = QStringLiteral("com.fenquill.mappedFolders");
    static inline const QString lastDirectoryKey = QStringLiteral("com.fenquill.lastDirectory");
    static inline const QString lastScrollOffsetKey
        = QStringLiteral("com.fenquill.lastScrollOffset");
    static inline const QString showSubfoldersKey = QStringLiteral("TWShowSubfolders");

    static constexpr std::chrono::milliseconds filterDelay { 150 };
    static constexpr std::chrono::milliseconds recountDelay { 400 };
    static constexpr std::chrono::milliseconds rescanQuietPeriod { 500 };
    static constexpr std::chrono::milliseconds rescanCeiling { 2000 };
    static constexpr std::chrono::milliseconds activationThrottle { 1500 };
    // Listings above this many images pre-read (sort facts, sidecars) only their first 600.
    static constexpr qsizetype largeListing = 5000;
    static constexpr qsizetype largeListingPrefix = 600;

    using FilterSelection = fq::FilterSelection;
    using ScanTally = fq::ScanTally;

    // The process-wide model (created on first use; it also starts watching the mount table).
    static FolderManager &shared();

    // Loads the favourites and restores the stored catalog. `selection` gets the model as its
    // image source; the grid order comes from `sortStore`.
    explicit FolderManager(Defaults &defaults, QObject *parent = nullptr);
    FolderManager(Defaults &defaults, SelectionManager &selection, GridSortStore &sortStore,
        QObject *parent = nullptr);
    ~FolderManager() override;

    // ---- published state ----
    const QList<MappedFolder> &folders() const { return m_folders; }
    // The open folder's images (a shown search's images while one is shown).
    const QList<ImageFile> &allImages() const override { return m_allImages; }
    const QList<ImageFile> &images() const { return m_allImages; }
    // The urls of allImages, memoised until allImages is replaced.
    const QSet<QString> &allImageURLs() const;
    bool isScanning() const { return m_isScanning; }
    // Replaced whenever a new listing or search result is shown.
    QUuid scanID() const { return m_scanID; }
    std::optional<QString> currentDirectory() const { return m_currentDirectory; }
    bool currentDirectoryIsAvailable() const { return m_currentDirectoryIsAvailable; }
    // The open folder's entries, subfolders and images, in grid order.
    const QList<BrowserItem> &currentItems() const { return m_currentItems; }
    // False from a navigation until the folder opened is listed: currentItems still holds the
    // folder left behind.
    bool listsCurrentDirectory() const { return m_listedDirectory == m_currentDirectory; }
    // What the grid shows: the filtered, sorted base list.
    const QList<BrowserItem> &filteredItems() const { return m_filteredItems; }
    int filteredImageCount() const { return m_filteredImageCount; }
    quint64 filteredItemsIdentity() const { return m_filteredItemsIdentity; }
    bool isFilteringInProgress() const { return m_isFilteringInProgress; }
    std::optional<QString> folderToSelect() const { return m_folderToSelect; }
    const QStringList &navigationHistory() const { return m_navigationHistory; }
    const QStringList &navigationForward() const { return m_navigationForward; }
    ScanTally scanTally() const { return m_scanTally; }
    bool includeSubfolders() const { return m_shared->includeSubfolders; }
    // Stores the switch under "TWShowSubfolders"; the caller rescans.
    void setIncludeSubfolders(bool include);
    FilterState &filterState() { return *m_filterState; }
    const FilterState &filterState() const { return *m_filterState; }
    GridSortOrder sortOrder() const { return m_sortOrderSnapshot; }

    // ---- favourites ----
    QStringList mappedFolderURLs() const;
    bool isMappedFolder(const QString &url) const;
    // Adds the folder or photo unless its url is already one (compared as given), saves, rebuilds
    // the catalog and opens it when nothing is open.
    void addMappedFolder(const QString &url);
    // As addMappedFolder, at the clamped index.
    void insertMappedFolder(const QString &url, qsizetype index);
    void removeMappedFolder(const MappedFolder &folder);
    bool removeMappedFolderForURL(const QString &url);
    bool addCurrentFolderToFavorites();
    // Replaces the order of the favourites (sidebar reordering) and saves.
    void moveMappedFolders(const QList<MappedFolder> &reordered);
    // (isPhoto, isAvailable) of a favourite at the url as the file system and mounts say now.
    static std::pair<bool, bool> mappedFolderFacts(const QString &url);
    void saveMappedFolders();

    // ---- navigation ----
    void navigateTo(const QString &url, const std::optional<QString> &selectFolder = {});
    void goBack();
    void goForward();
    void goToParentFolder();
    bool canGoToParentFolder() const;
    // Opens the folder of the previous run, else Pictures, home or Desktop; once per model.
    void restoreLastDirectory();
    void saveLastDirectory(const QString &url);
    // Follows the open folder after another part of the program moved it on disk.
    bool followMovedOpenFolder(const QString &oldURL, const QString &newURL);
    // Another part of the program made the folder anew (a shared copy joined again): when the open
    // folder is it or lies in it, it is listed and watched again. Whether it was.
    bool followReappearedFolder(const QString &folder);
    // Rescans the open folder (coalesced with a scan in flight).
    void refreshCurrentDirectory();

    // ---- search and catalog ----
    const std::optional<SearchResultSet> &searchResults() const { return m_searchResults; }
    void presentSearch(const SearchResultSet &results);
    void clearSearch();
    const QList<FileTypeFilter> &catalogTypes() const { return m_catalogTypes; }
    // The filter panel's catalog toggle: counts as a user toggle and requests a pass.
    void setCatalogTypes(const QList<FileTypeFilter> &rows);
    const QList<ImageFile> &catalogAllImages() const { return m_catalogAllImages; }
    bool hasCatalogSelection() const;
    QStringList selectedCatalogTypeNames() const;
    void clearCatalogSelection();
    void rebuildCatalog(bool force);
    // By last path component, code point order after canonical normalisation; stable.
    static void sortImagesByFileName(QList<ImageFile> &images);
    // One row per counted type, keeping the selection a row of that name had among `previous`.
    static QList<FileTypeFilter> catalogTypeRows(
        const QHash<QString, int> &counts, const QList<FileTypeFilter> &previous);
    // The open folder, or none while a catalog selection or a search is shown.
    std::optional<QString> browsedFolder() const;

    // ---- filtering ----
    // Coalesces requests into one pass 0.15 s after the last one. Any thread.
    void scheduleFilterApplication();
    // Recounts the facets over the open folder's entries 0.4 s after the last call.
    void scheduleFilterRecount();

    // ---- volumes ----
    void volumeDidMount(const std::optional<QString> &mountPath);
    void volumeDidUnmount(const std::optional<QString> &mountPath);

    // ---- the application became active again ----
    void rescanOnActivation();
    // The images whose cached levels are revalidated after reactivation: all of up to 500, else
    // the 500 around the selection.
    QStringList activationRevalidationWindow() const;

    // ---- tests ----
    DispatchQueue scanQueue() const { return m_scanQueue; }
    DispatchQueue filterQueue() const { return m_filterQueue; }
    DispatchQueue catalogQueue() const { return m_catalogQueue; }
    DispatchQueue xmpFillQueue() const { return m_xmpFillQueue; }
    quint64 scanCounter() const;
    // Main-thread time the last scan publication took (benchmarks: it must fit in one frame).
    Clock::Duration lastPublicationDuration() const { return m_lastPublicationDuration; }
    bool hasDirectoryMonitor() const { return m_directoryWatch.has_value(); }
    // Called for every directory event of the open folder (main thread).
    void scheduleDirectoryRescan();
    // The metadata reader facts are read from; null (the default) is the shared reader. Background
    // work keeps the reader it was given alive.
    void setMetadataReader(std::shared_ptr<ImageMetadataReader> reader);

Q_SIGNALS:
    void foldersChanged();
    void currentDirectoryChanged();
    // allImages replaced.
    void imagesChanged();
    void currentItemsChanged();
    void filteredItemsChanged();
    void scanningChanged();
    void filteringChanged();
    void searchResultsChanged();
    void catalogTypesChanged();
    void includeSubfoldersChanged();
    // Any change of the facet state: views observing the model redraw.
    void filterStateChanged();
    // A scan of the open folder left entries out (their names are not UTF-8; see
    // ScanTally::leftOutNames). Once per folder in the life of the model, so the user is told
    // once, not at every rescan.
    void entriesLeftOut(const QString &folder, const QStringList &names);

private:
    struct MovedSelection {
        QString directory;
        std::optional<QString> image;
        std::optional<QString> folder;
        QStringList multi;
        Clock::TimePoint until;
    };
    // What background work shares with the model: the locks and generations it checks between
    // stages. Blocks hold it weakly, so a model that is gone makes them stop.
    struct Shared {
        std::mutex scanStateLock;
        QSet<QString> scansInFlight; // guarded by scanStateLock
        QSet<QString> pendingScans; // guarded by scanStateLock
        quint64 scanCounter = 0; // guarded by scanStateLock
        quint64 navigationGeneration = 0; // guarded by scanStateLock
        std::mutex filterLock;
        quint64 filterGeneration = 0; // guarded by filterLock
        std::mutex xmpFillLock;
        quint64 xmpFillGeneration = 0; // guarded by xmpFillLock
        std::atomic<quint64> catalogGeneration { 0 };
        QString catalogPath;
        std::shared_ptr<CatalogStore> catalogStore; // opened on first use, catalog queue only
        std::atomic<bool> includeSubfolders { false };
    };
    struct ScanRequest;
    struct ScanResult;
    struct FilterPass;
    struct SidecarDelivery;

    void initialise();
    // favourites
    void loadMappedFolders();
    void addMappedFolderAt(const QString &url, std::optional<qsizetype> index);
    void relocateMappedFolders(const QString &oldMount, const QString &newMount);
    void reacquireMappedFolderAccess(const QString &mountPath);
    void refreshMappedFolderAvailability();
    // scan
    void scanFolderInBackground(const ScanRequest &request);
    void applyScanResult(ScanResult result);
    void refreshImage(const QString &url);
    void publishListing(QList<BrowserItem> items);
    void clearListing();
    // The current directory's listing.
    void setCurrentItems(QList<BrowserItem> items);
    void setAllImages(QList<ImageFile> images);
    void setFilteredItems(QList<BrowserItem> items);
    quint64 filteredItemsFingerprint();
    void setScanning(bool scanning);
    void startThumbnailWarmup(const QList<BrowserItem> &items, const QString &folder);
    void monitorListedImages(const QList<BrowserItem> &items);
    // monitor and activation
    void startDirectoryMonitor(const QString &folder);
    void stopDirectoryMonitor();
    void applyActivationCheck(const QString &folder, std::optional<QDateTime> mtime, int count);
    void rescanAfterActivationChange();
    // navigation
    // Back and forward: the history stacks are already updated.
    void openFromHistory(const QString &target, const std::optional<QString> &select);
    void advanceNavigationGeneration();
    quint64 navigationGeneration() const;
    void applyMovedSelection();
    void reapplyMovedSelectionAfterScan(const QString &folder);
    // volumes and offline
    bool showOfflineShadow(const QString &folder);
    void observeNotifications();
    // filtering
    void applyFilters();
    void publishFilterPass(const FilterPass &pass, QList<BrowserItem> items);
    void scheduleRefilterAfterCounts();
    void scheduleDelayedMainWork(std::optional<DispatchWorkItem> &slot, std::function<void()> action,
        std::chrono::milliseconds delay);
    void warmSortFactsAfterScan(const QList<BrowserItem> &items);
    void warmSortFactsForOrder();
    void sortOrderDidChange(const GridSortOrder &order);
    // catalog
    void restoreCatalog();
    void applyCatalogScan(quint64 generation, bool final, QList<ImageFile> images,
        QHash<QString, int> counts, QStringList favoriteURLs);
    void setCatalogTypesInternal(QList<FileTypeFilter> rows);
    QString catalogRootsKey() const;
    // sidecar fill
    void startSidecarFill(const QList<BrowserItem> &items, const QString &folder);
    void deliverSidecarBatch(const SidecarDelivery &delivery);
    void applySidecarBatch(const QHash<QString, XMPMetadata> &batch, bool final);

    ImageMetadataReader &reader() const;
    std::shared_ptr<ImageMetadataReader> readerHandle() const;

    std::shared_ptr<Shared> m_shared;
    Defaults &m_defaults;
    SelectionManager &m_selection;
    GridSortStore &m_sortStore;
    DispatchQueue m_scanQueue;
    DispatchQueue m_filterQueue;
    DispatchQueue m_xmpFillQueue;
    DispatchQueue m_catalogQueue;
    std::shared_ptr<XMPSidecarManager> m_xmpManager;
    std::shared_ptr<ImageMetadataReader> m_reader;

    QList<MappedFolder> m_folders;
    QList<ImageFile> m_allImages;
    mutable std::optional<QSet<QString>> m_allImageURLsMemo;
    bool m_isScanning = false;
    QUuid m_scanID;
    std::optional<QString> m_currentDirectory;
    bool m_currentDirectoryIsAvailable = true;
    QList<BrowserItem> m_currentItems;
    std::optional<QString> m_listedDirectory; // the folder m_currentItems lists
    std::optional<QString> m_folderToSelect;
    QStringList m_navigationHistory;
    QStringList m_navigationForward;
    FilterState *m_filterState = nullptr;
    GridSortOrder m_sortOrderSnapshot;
    ScanTally m_scanTally;
    QSet<QString> m_foldersToldOfLeftOutEntries;

    // catalog
    QList<FileTypeFilter> m_catalogTypes;
    QList<ImageFile> m_catalogAllImages;
    bool m_isRebuildingCatalog = false;
    Clock::TimePoint m_catalogLastBuild {};
    bool m_catalogBuilt = false;
    QString m_catalogRootsKey;

    // search
    std::optional<SearchResultSet> m_searchResults;
    std::optional<QString> m_selectionBeforeSearch;

    // filtering
    QList<BrowserItem> m_filteredItems;
    bool m_isFilteringInProgress = false;
    std::optional<DispatchWorkItem> m_pendingFilterWork;
    std::optional<DispatchWorkItem> m_refilterAfterCountsWork;
    std::optional<DispatchWorkItem> m_filterRecountWork;
    std::optional<Clock::TimePoint> m_catalogToggleStartedAt;
    int m_filteredImageCount = 0;
    quint64 m_filteredItemsIdentity = 0;

    // scans
    std::optional<Clock::TimePoint> m_navigationStartedAt;

    // directory monitor and reactivation
    std::optional<quint64> m_directoryWatch;
    std::optional<DispatchWorkItem> m_directoryRescanWork;
    Clock::TimePoint m_directoryRescanFirstRequest {};
    std::optional<Clock::TimePoint> m_lastActivationRecheck;
    std::optional<QDateTime> m_lastActivationScanMTime;
    int m_lastActivationScanCount = -1;

    bool m_hasRestoredLastDirectory = false;
    Clock::Duration m_lastPublicationDuration {};
    std::optional<MovedSelection> m_movedSelection;
    QList<NotificationCenter::ObserverToken> m_observers;
};

} // namespace fq
