// The grid bridge's coordinator: its life, the level provider and the process-wide providers it
// registers; see GridRepresentable.h. The other jobs of the coordinator live in the Grid*
// files beside it.
#include "grid/GridRepresentable.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "commands/BrowserUndo.h"
#include "commands/DevelopTargets.h"
#include "grid/FQGridView.h"
#include "grid/GridHoverPreview.h"
#include "platform/defaults/Defaults.h"

#include <QtGui/QUndoStack>
#include <QtWidgets/QApplication>

#include <cmath>

namespace fq {

// ---- CacheGridLevelProvider

void CacheGridLevelProvider::requestLevel(
    const QString &path, Resolution resolution, std::function<void(const QImage &)> completion)
{
    // The completion runs on the request queue or a cache worker, never on the GUI thread, so the
    // level file is decoded there.
    MultiResolutionCache::shared().requestLevel(path, resolution,
        MultiResolutionCache::Lane::Visible, 0,
        [completion = std::move(completion)](
            const LevelImage &level) { completion(level ? level.image() : QImage()); });
}

bool CacheGridLevelProvider::isKnownUndecodable(const QString &path)
{
    return MultiResolutionCache::shared().isKnownUndecodable(path);
}

// An undecodable file counts as ready, so nobody waits for a level that can't come. Otherwise the
// cached level must match the transform now given by the image's XMP: one made before a rotation
// doesn't pass.
bool CacheGridLevelProvider::isLevelReady(const QString &path, Resolution resolution)
{
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    return cache.isKnownUndecodable(path) || cache.isCacheValid(path, resolution, cache.xmpTransform(path));
}

// ---- Coordinator

using Coordinator = GridRepresentable::Coordinator;

// The list is kept by hand, so a hook added to the struct has to be added here as well or it won't
// be reported.
HookSlots GridNeighbourServices::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(GridNeighbourServices, FQ_HOOK_SLOT(webPublishedIdentities),
        FQ_HOOK_SLOT(uploadingPaths), FQ_HOOK_SLOT(watchWebPublished), FQ_HOOK_SLOT(watchUploadingPaths),
        FQ_HOOK_SLOT(isOnMissingDisk), FQ_HOOK_SLOT(sharedFolderMosaic), FQ_HOOK_SLOT(blockIfReadOnlyShared),
        FQ_HOOK_SLOT(folderPreview), FQ_HOOK_SLOT(isFolderKnownEmpty), FQ_HOOK_SLOT(openRawEditor),
        FQ_HOOK_SLOT(refreshCurrentDirectory), FQ_HOOK_SLOT(addResetTombstone), FQ_HOOK_SLOT(sidecarDidChange),
        FQ_HOOK_SLOT(logOperation), FQ_HOOK_SLOT(openPlatformEditor), FQ_HOOK_SLOT(publishOnline),
        FQ_HOOK_SLOT(openWebPage), FQ_HOOK_SLOT(copyWebLink), FQ_HOOK_SLOT(isOriginalMissing),
        FQ_HOOK_SLOT(requestOriginals), FQ_HOOK_SLOT(isInSharedZone), FQ_HOOK_SLOT(sendOriginalsToShare), FQ_HOOK_SLOT(folderShareMenuItems),
        FQ_HOOK_SLOT(findSimilar), FQ_HOOK_SLOT(exportRecognizedTags), FQ_HOOK_SLOT(exportRecognizedTagsUnavailable), FQ_HOOK_SLOT(noteInteraction),
        FQ_HOOK_SLOT(recenterScheduler), FQ_HOOK_SLOT(noteVisibleTiles));
}

// Only stores its inputs; attach connects the view and the observers. The alive handle points back
// to this object, and closures that may outlast it keep weak copies.
Coordinator::Coordinator(GridRepresentable parent, GridNeighbourServices services,
    std::shared_ptr<GridLevelProvider> levels)
    : m_parent(std::move(parent))
    , m_services(std::move(services))
    , m_requests(std::move(levels))
    , m_alive(std::make_shared<Coordinator *>(this))
{ }

// Observers and the activation filter go first, since the filter refers to this object. The alive
// pointer is then nulled for closures that already hold the handle, and the view loses its
// delegate only if no other coordinator has taken over.
Coordinator::~Coordinator()
{
    tearDown();
    *m_alive = nullptr;
    if (m_view && m_view->delegate() == this)
        m_view->setDelegate(nullptr);
}

const QString &Coordinator::byteBudgetKey()
{
    // Allocated once and deliberately not freed, so the returned reference stays valid even while
    // static objects are destroyed at exit.
    static const QString &key = *new QString(QStringLiteral("gridThumbnailByteBudget"));
    return key;
}

// Needs a non-null view. The delegate is set before size and scroll are pushed, and the observers
// come last, when the grid has its starting state.
void Coordinator::attach(FQGridView *view)
{
    m_view = view;
    view->setDelegate(this);
    const QVariant budget = Defaults::shared().value(byteBudgetKey());
    bool ok = false;
    const qint64 bytes = budget.toLongLong(&ok);
    // Only a stored whole number above zero replaces the budget's own limit; an unset key, text
    // such as "abc", 0 or a negative value leaves it as it was.
    if (budget.isValid() && ok && bytes > 0)
        view->memoryBudget()->setLimit(bytes);
    // A NaN or infinite size is skipped, and the view keeps the size it has.
    if (std::isfinite(m_parent.thumbnailSize))
        view->setThumbnailSize(m_parent.thumbnailSize);
    view->setScrollOffset(m_parent.scrollOffset);
    registerObservers();
}

namespace {

// The coordinator whose grid answers for the develop targets (main thread).
Coordinator *&activeGridSelectionProvider()
{
    // Returned by reference so that registerProviders and tearDown can assign it. Null means no
    // grid currently answers.
    static Coordinator *active = nullptr;
    return active;
}

// Matching by class name also covers subclasses and spares an include of the sidebar's header. No
// focus widget gives false, so the grid may then take the keyboard.
bool isTextEditor(const QWidget *widget)
{
    return widget
        && (widget->inherits("QLineEdit") || widget->inherits("QTextEdit")
            || widget->inherits("QPlainTextEdit") || widget->inherits("fq::SidebarKeyView"));
}

} // namespace

// Gives the keyboard to the grid when its window becomes active, unless text is being edited or
// the sidebar has it.
class Coordinator::WindowActivationFilter : public QObject
{
public:
    WindowActivationFilter(Coordinator &coordinator, QObject *parent)
        : QObject(parent)
        , m_coordinator(coordinator)
    { }
    // Installed on the application, it sees the events of every object in the GUI thread, so the
    // cheap type test comes first. The view pointer is tested before use because the view can go
    // before the coordinator does.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && m_coordinator.m_view
            && watched == m_coordinator.m_view->window() && m_coordinator.m_view->isVisible()) {
            if (!isTextEditor(QApplication::focusWidget()))
                m_coordinator.m_view->setFocus(Qt::ActiveWindowFocusReason);
        }
        // The event is only watched: returning true would keep it from the window itself.
        return false;
    }

private:
    Coordinator &m_coordinator;
};

// May run more than once, as the destructor calls it again after an owner has: the lists are
// emptied and the pointers cleared on the first pass.
void Coordinator::tearDown()
{
    stopPublishWatch();
    for (const auto &token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    // The filter is a child of the view, so it may already be gone; the QPointer is then null and
    // the delete does nothing. Deleting a live filter also takes it off the application.
    delete m_activationFilter.data();
    // Cleared only when it still names this coordinator: if grid B registered after grid A,
    // tearing down A leaves B in charge.
    if (activeGridSelectionProvider() == this)
        activeGridSelectionProvider() = nullptr;
    if (m_hoverPreview) {
        PresetHoverPreviewCenter::shared().unregister(m_hoverPreview.get());
        m_hoverPreview.reset();
    }
}

// The targets, preview and undo providers are shared by the whole process, so the grid that
// registers last is the one that answers.
void Coordinator::registerProviders()
{
    activeGridSelectionProvider() = this;
    m_hoverPreview = std::make_shared<GridHoverPreview>(m_view,
        [weak = std::weak_ptr<Coordinator *>(m_alive)](
            const QString &url) -> std::optional<qint64> {
            const auto alive = weak.lock();
            // The lookup asks whether the key exists, since value() alone would give 0 for an
            // image that was never requested and hide the difference from a real tier.
            if (!alive || !*alive || !(*alive)->m_lastRequestedTier.contains(url))
                return std::nullopt;
            return (*alive)->m_lastRequestedTier.value(url);
        });
    PresetHoverPreviewCenter::shared().setGrid(m_hoverPreview);
    setDevelopTargetInputsProvider([] {
        DevelopTargetInputs inputs;
        const SelectionManager &selection = SelectionManager::shared();
        for (const ImageFile &image : FolderManager::shared().images())
            inputs.listing.insert(image.url);
        if (const auto image = selection.selectedImageURL())
            inputs.currentImage = *image;
        inputs.multiSelection = selection.multiSelectedImageURLs();
        // The lambda captures nothing and finds the grid through the shared slot when called. Once
        // the grid is torn down it still reports the listing and the browser's selection, with the
        // grid selection left empty.
        if (Coordinator *grid = activeGridSelectionProvider(); grid && grid->m_view)
            inputs.gridSelection = grid->selectedImageFiles();
        return inputs;
    });
    // Sidecar edits made from the browser undo on the grid's window; none once the grid is gone.
    BrowserUndo::shared().undoManagerProvider.set(
        [weak = std::weak_ptr<Coordinator *>(m_alive)]() -> QUndoStack * {
            const auto alive = weak.lock();
            if (!alive || !*alive || !(*alive)->m_view || !(*alive)->m_view->window())
                return nullptr;
            // Searches the window's whole child tree and gives null when it holds no undo stack.
            return (*alive)->m_view->window()->findChild<QUndoStack *>();
        });
    // The view may not be in its window yet: watch every window and compare when one activates.
    if (m_view && qApp) {
        // Parented to the view so that it can't outlive it, while tearDown deletes it earlier if
        // the coordinator goes first.
        m_activationFilter = new WindowActivationFilter(*this, m_view);
        qApp->installEventFilter(m_activationFilter);
    }
}


} // namespace fq
