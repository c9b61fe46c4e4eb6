// The bridge between the main window and the thumbnail grid: the inputs the window hands the grid
// (GridRepresentable), and the one long-lived Coordinator per grid that turns the browsing
// model's listing into cells, answers the grid's thumbnail requests from the level cache, keeps
// the cells fresh on the program's notifications and carries the user's actions out.
#pragma once

#include "browser/ImageFile.h"
#include "develop/EditHistoryExchange.h"
#include "grid/FQGridView.h"
#include "grid/FQGridViewDelegate.h"
#include "grid/GridThumbnailRequests.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/hooks/HookSlots.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/ui/DesktopEntry.h"
#include "xmp/XMPMetadata.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QAction;
class QObject;

namespace fq {

// What the published web galleries contain.
struct WebPublishedIdentities {
    QSet<QString> paths;
    QSet<QString> assetIDs;
    QSet<QString> names;
    bool isEmpty() const { return paths.isEmpty() && assetIDs.isEmpty() && names.isEmpty(); }
};

// What the search engine answers for "Find Similar"; Presented when it showed results itself.
enum class FindSimilarOutcome { Presented, NotAnalyzed, NothingFound };

// The neighbours the grid calls on that live in other modules. Every member may stay empty: an
// empty one answers "not available" (no published galleries, nothing uploading, no original
// missing, no shared mosaic, nothing read-only), so the grid works before those modules exist.
// Ends a subscription made through GridNeighbourServices; empty when there is nothing to end.
using GridServiceSubscription = std::function<void()>;

struct GridNeighbourServices {
    std::function<WebPublishedIdentities()> webPublishedIdentities;
    // Standardized paths of the photos being uploaded to web galleries.
    std::function<QSet<QString>()> uploadingPaths;
    // The publishing service's change feeds: each reports every later change (not the current
    // state) on the main thread until the subscription it returns is ended.
    std::function<GridServiceSubscription(std::function<void()> changed)> watchWebPublished;
    std::function<GridServiceSubscription(
        std::function<void(const QSet<QString> &uploadingPaths)> changed)>
        watchUploadingPaths;
    std::function<bool(const QString &path)> isOnMissingDisk;
    // The mosaic of a shared or device folder copy whose root is the folder; null for none.
    std::function<QImage(const QString &folder)> sharedFolderMosaic;
    // Shows the read-only alert and answers true when any of the images may not be changed.
    std::function<bool(const QStringList &urls, const QString &action)> blockIfReadOnlyShared;
    // The folder's composite preview (completion with a null image when it has none yet).
    std::function<void(const QString &folder, std::function<void(const QImage &)> completion)>
        folderPreview;
    std::function<bool(const QString &folder)> isFolderKnownEmpty;
    // Opens the image in this program's raw editor; empty when no editor window is available.
    std::function<void(const QString &url)> openRawEditor;
    // Rescans the open folder so the feed reads the new state.
    std::function<void()> refreshCurrentDirectory;
    // Library sync and the operations log, told about sidecar resets.
    std::function<void(const QString &url)> addResetTombstone;
    std::function<void(const QString &url)> sidecarDidChange;
    std::function<void(const QString &operation, const QString &fileName, const QString &details)>
        logOperation;
    // Editors, publishing, originals, search.
    std::function<void(const QString &url)> openPlatformEditor;
    std::function<void(const QStringList &urls)> publishOnline;
    std::function<void(const QString &url)> openWebPage;
    std::function<void(const QString &url)> copyWebLink;
    std::function<bool(const QString &url)> isOriginalMissing;
    std::function<void(const QStringList &urls)> requestOriginals;
    std::function<bool(const QString &url)> isInSharedZone;
    std::function<void(const QStringList &urls)> sendOriginalsToShare;
    // The sharing rows of a folder's context menu, parented to the menu.
    std::function<QList<QAction *>(const QString &folder, QObject *parent)> folderShareMenuItems;
    // Answers on any thread.
    std::function<void(const QString &url, std::function<void(FindSimilarOutcome)> done)>
        findSimilar;
    std::function<void(const QStringList &urls)> exportRecognizedTags;
    // Why the export cannot run on this computer (the command is then disabled and says so);
    // empty when it can.
    std::function<QString()> exportRecognizedTagsUnavailable;
    // The scheduler and preloader are told where the user looks.
    std::function<void(double seconds)> noteInteraction;
    std::function<void(const QString &url)> recenterScheduler;
    std::function<void(int count, int anchor)> noteVisibleTiles;

    // Every slot by name, filled or not.
    HookSlots hookSlots() const;
};

// The window's inputs to the grid, replaced at every update; the write-back closures stand for
// the window's bindings.
struct GridRepresentable {
    QList<BrowserItem> items;
    quint64 itemsIdentity = 0;
    double scrollOffset = 0;
    bool disableAutoScroll = false;
    double thumbnailSize = 280;
    std::optional<QString> folderToSelect;
    std::optional<QString> selectedImageURL;
    std::optional<QString> selectedFolderURL;

    std::function<void(const QString &imageURL, std::uint64_t modifiers)> onDoubleClick;
    std::function<void(const QString &folderURL)> onFolderClick;
    std::function<void()> onSpacePressed;
    std::function<void()> onGoToParent;

    std::function<void(double)> writeScrollOffset;
    std::function<void(double)> writeThumbnailSize;
    std::function<void(double contentHeight, double viewHeight, qint64 columns)> writeLayout;

    class Coordinator;
};

// Main thread. The grid's delegate, the observer of the program's notifications and the holder
// of every bridge state; the view holds it only weakly.
class GridHoverPreview;

class GridRepresentable::Coordinator : public FQGridViewDelegate
{
public:
    // Observes the notifications listed by observedNotifications() while it lives.
    static const QStringList &observedNotifications();

    Coordinator(GridRepresentable parent, GridNeighbourServices services,
        std::shared_ptr<GridLevelProvider> levels);
    ~Coordinator() override;
    Coordinator(const Coordinator &) = delete;
    Coordinator &operator=(const Coordinator &) = delete;

    // Makes this the view's delegate, pushes the initial size and scroll and registers the
    // observers.
    void attach(FQGridView *view);
    // Removes the observers; the coordinator stays usable but hears nothing more.
    void tearDown();
    // The update pass: feeds items, size, scroll and selection into the grid.
    void update(GridRepresentable parent);

    FQGridView *view() const { return m_view; }
    const GridRepresentable &parent() const { return m_parent; }
    const GridNeighbourServices &services() const { return m_services; }
    // Image URLs of the grid's selected items, in grid order.
    QStringList selectedImageFiles() const;
    bool itemsNeedRefresh() const { return m_itemsNeedRefresh; }
    const QSet<QString> &uploadingPaths() const { return m_uploadingPaths; }
    bool isUploadBadgeBlinking() const { return m_blinkTimer.has_value(); }
    // The grid view is the focus widget of the active window (the condition under which Copy
    // and Paste act on develop settings).
    bool gridHasKeyFocus() const;
    // The surface the preset hover preview shows on (registered while attached).
    const std::shared_ptr<GridHoverPreview> &hoverPreview() const { return m_hoverPreview; }
    bool lazyDetails() const { return m_lazyDetails; }
    qint64 lastRequestedTier(const QString &path) const
    {
        return m_lastRequestedTier.value(path, 0);
    }

    // Cells from entries.
    FQGridItemPtr makeGridItem(const BrowserItem &entry);
    // Answers at once; an image whose asset identifier is not known yet answers false and has it
    // looked up (in a batch 0.25 s later, then a rescan when it turns out published).
    bool isImageWebPublished(const QString &url);
    const QHash<QString, QString> &assetIDCache() const { return m_assetIDCache; }
    // Two folders inside which images are preview copies of shared or device folders.
    static const QStringList &sharedCopyRoots();
    // The alias origin file name of an image, memoised; only a plain name in its folder.
    std::optional<QString> aliasOriginCached(const QString &url);

    // The develop targets when they hold the image, else the image alone.
    QStringList contextMenuTargets(const QString &url) const;

    // Edits from the grid.
    void changeRating(qint64 rating, const QStringList &urls);
    void changeColorLabel(const std::optional<QString> &label, const QStringList &urls);
    void toggleColorLabel(const QString &label);
    void rotate(const QStringList &urls, bool counterClockwise);
    void zoomStep(double factor, bool isRepeat);
    // Deletes the targets' sidecars (asking first for two or more); one undo step.
    void resetXMP(const QStringList &targets);
    // Answers the number of sidecar files deleted.
    int resetOneImage(const QString &url, qsizetype count);
    void reportNothingReset(const QStringList &targets, const QStringList &withoutSidecars);
    // The develop settings of a sidecar dropped on an image cell; the file is read off the GUI
    // thread with a size cap.
    void applyDroppedSidecar(const QString &sidecar, const QString &imageURL);

    // File commands.
    void renameImage(const QString &url);
    // The name the rename service receives: "/" and ":" become "-", outer white space goes.
    static QString cleanedRenameText(const QString &typed);
    void moveSelectionToTrash();
    void duplicateAsAlias(const QStringList &targets);

    // The editor and search commands of the context menu.
    void editImage(const QString &url);
    void openInSiblingEditor(const QString &url);
    void openInImageEditor(const QString &url);
    // The two outside editors' desktop entries, when installed: the menu offers only those, by
    // the names their entries give.
    static std::optional<DesktopEntry> siblingEditorEntry();
    static std::optional<DesktopEntry> imageEditorEntry();
    void findSimilar(const QString &url);
    void resetTransformations(const QString &url);

    // The history submenu's commands on one stored version of an image.
    void historyRevert(const RawEditHistoryMenuTarget &target);
    void historyBranch(const RawEditHistoryMenuTarget &target);

    // The settings key of the limit of the budget for decoded pictures the grid reports to (bytes;
    // ThumbnailMemoryBudget::DefaultLimit when unset).
    static const QString &byteBudgetKey();

    // FQGridViewDelegate.
    void requestThumbnail(FQGridView &view, const FQGridItemPtr &item, qint64 pixelSize) override;
    void selectionChanged(FQGridView &view, const FQGridItemPtr &item) override;
    void openItem(FQGridView &view, const FQGridItemPtr &item, std::uint64_t modifiers) override;
    void altClickItem(FQGridView &view, const FQGridItemPtr &item) override;
    void setRating(FQGridView &view, qint64 rating, const FQGridItemPtr &item) override;
    void thumbnailSizeChanged(FQGridView &view, double size) override;
    void scrollOffsetChanged(FQGridView &view, double offset) override;
    void layoutChanged(
        FQGridView &view, double contentHeight, double viewHeight, qint64 columns) override;
    bool handleKeyDown(FQGridView &view, QKeyEvent &event) override;
    QMenu *menuForItem(FQGridView &view, const FQGridItemPtr &item) override;
    bool implementsPressSpace() const override { return true; }
    void pressSpace(FQGridView &view, const FQGridItemPtr &item) override;
    void multiSelectionChanged(FQGridView &view, const QStringList &itemIDs) override;
    bool acceptsXMPDrops() const override { return true; }
    void dropXMPFile(FQGridView &view, const QString &file, const FQGridItemPtr &item) override;
    void visibleRangeChanged(FQGridView &view, qint64 first, qint64 last) override;

private:
    class WindowActivationFilter;
    void registerObservers();
    void registerProviders();
    void rebuildItems();
    void rebuildPathIndex(const QList<BrowserItem> &items);
    void selectFirstItemIfNone();
    void openImage(const BrowserItem &entry, std::uint64_t modifiers);
    void invalidate(const QVariantMap &userInfo, bool reset);
    void scheduleAssetIDResolve(const QString &url);
    void drainAssetIDs();
    void applyAssetIDs(const QList<QPair<QString, QString>> &pairs);
    void scheduleLazyXMP(const QString &url, const QString &itemID);
    // A command changed the image's sidecar: its badges are read again and shown at once, and
    // the read stands over the listing's older copy until the grid shows another folder.
    void refreshBadges(const QString &url);
    void applyLazyXMP(const QString &url, const QString &itemID, const std::optional<XMPMetadata> &xmp);
    void scheduleFolderCount(const QString &folder, const QString &itemID);
    void rescan();
    void startPublishWatch();
    void stopPublishWatch();
    void refreshWebPublished();
    void uploadingPathsChanged(const QSet<QString> &paths);
    void updateBlinkTimer();
    bool blockIfReadOnly(const QStringList &urls, const QString &action);
    template <typename F> void later(F &&body);

    GridRepresentable m_parent;
    GridNeighbourServices m_services;
    GridThumbnailRequests m_requests;
    QPointer<FQGridView> m_view;
    quint64 m_lastItemsIdentity = std::numeric_limits<quint64>::max();
    QHash<QString, BrowserItem> m_itemsByID;
    bool m_itemsNeedRefresh = false;
    std::optional<QString> m_lastFolderToSelect;
    double m_lastBindingScroll = 0;
    bool m_suppressCallbacks = false;
    QList<NotificationCenter::ObserverToken> m_observers;
    QHash<QString, qint64> m_lastRequestedTier;
    WebPublishedIdentities m_webPublished;
    bool m_publishWatchStarted = false;
    QSet<QString> m_uploadingPaths;
    GridServiceSubscription m_publishStoreSubscription;
    GridServiceSubscription m_uploadActivitySubscription;
    std::optional<DispatchTimer> m_blinkTimer; // flips the upload badge's phase while uploading
    bool m_lazyDetails = false;
    QHash<QString, QString> m_assetIDCache; // standardized path → identifier, "" for none
    QSet<QString> m_assetIDPending;
    bool m_assetIDResolveScheduled = false;
    // Null for an image without XMP (most of them): thousands of entries of some 4 KB otherwise.
    QHash<QString, std::shared_ptr<const XMPMetadata>> m_lazyXMP;
    QHash<QString, std::shared_ptr<const XMPMetadata>> m_changedXMP; // null: no sidecar now
    QSet<QString> m_lazyXMPInFlight;
    QHash<QString, QString> m_itemIDByPath;
    QHash<QString, qint64> m_folderCounts;
    QSet<QString> m_folderCountsInFlight;
    // The folder cells of the listing shown before the current one, and of the current one.
    QSet<QString> m_previousFolderCells;
    QSet<QString> m_folderCells;
    QHash<QString, std::optional<QString>> m_aliasOriginMemo;
    // A renamed image, selected before the rescan lists it under its new name, and the listing
    // it was renamed in.
    std::optional<QString> m_awaitedImage;
    quint64 m_awaitedImageListing = 0;
    // Lets background answers find out whether the coordinator still exists.
    std::shared_ptr<Coordinator *> m_alive;
    QPointer<QObject> m_activationFilter; // a child of the view
    std::shared_ptr<GridHoverPreview> m_hoverPreview;
};

// The level cache as the grid's thumbnail requests see it (the shared cache by default).
class CacheGridLevelProvider : public GridLevelProvider
{
public:
    void requestLevel(const QString &path, Resolution resolution,
        std::function<void(const QImage &)> completion) override;
    bool isKnownUndecodable(const QString &path) override;
    bool isLevelReady(const QString &path, Resolution resolution) override;
};

} // namespace fq
