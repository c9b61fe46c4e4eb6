// The grid bridge's coordinator; see SkiaGridRepresentable.h.
#include "grid/SkiaGridRepresentable.h"

#include "browser/FileTypes.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "commands/BrowserUndo.h"
#include "commands/DevelopTargets.h"
#include "commands/FileMoves.h"
#include "commands/FileRenameService.h"
#include "commands/FolderCommandScope.h"
#include "commands/OpenWithPreferences.h"
#include "develop/DevelopClipboard.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/ImageAliases.h"
#include "develop/OpenRawEditors.h"
#include "grid/FQGridView.h"
#include "grid/GridBadges.h"
#include "grid/GridHoverPreview.h"
#include "grid/GridKeyCommands.h"
#include "grid/GridKeys.h"
#include "grid/RawEditHistoryMenu.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPVocabulary.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QStandardPaths>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QUndoStack>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <chrono>
#include <cmath>

namespace fq {

namespace {

// Connects the grid view to the browser: it turns the parent's entries into grid items, supplies
// thumbnails, and carries selection, scrolling, keys and menu commands back out. update pushes the
// parent's values into the view with callbacks suppressed, while the delegate methods report user
// changes, often deferred to the main queue. Slow reads and sidecar writes run on background
// queues and return through the main queue, where a shared pointer tells whether the coordinator
// still exists. Many edits end in a folder rescan, which brings the new state back as items.
const QSet<QString> &hdrExtensions()
{
    static const QSet<QString> &set
        = *new QSet<QString> { QStringLiteral("exr"), QStringLiteral("hdr") };
    return set;
}

// File types whose badge gets the neutral gray instead of a colour of their own. The entries are
// lower case, so a caller has to lower-case the extension before asking.
const QSet<QString> &neutralTypeExtensions()
{
    static const QSet<QString> &set
        = *new QSet<QString> { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
              QStringLiteral("tif"), QStringLiteral("tiff") };
    return set;
}

constexpr std::uint32_t neutralTypeColor = 0xFF6B7280u;
// Listings with more entries than this skip the alias, file existence and sidecar lookups in
// makeGridItem; exactly 5000 entries still get them. Sidecars are then read as thumbnails are
// requested.
constexpr qsizetype lazyDetailsThreshold = 5000;
// Both memos are emptied whole rather than trimmed. The size is tested before the insert, so this
// one can reach 8193 entries before the next result clears it.
constexpr qsizetype lazyXMPLimit = 8192;
constexpr qsizetype aliasMemoLimit = 20000;

DispatchQueue lazyXMPQueue()
{
    // Allocated once and never destroyed, so work still queued at exit does not meet a dead static
    // object. The queue is serial, which means sidecars are read one at a time.
    static const DispatchQueue &queue = *new DispatchQueue(
        DispatchQueue::serial(QStringLiteral("fenquill.grid.lazy-xmp"), QoS::Utility));
    return queue;
}

DispatchQueue folderCountsQueue()
{
    static const DispatchQueue &queue = *new DispatchQueue(
        DispatchQueue::serial(QStringLiteral("fenquill.grid.folder-counts"), QoS::Utility));
    return queue;
}

// Used only from the serial queue above, so two reads never run in it at once. A use from another
// thread would end that guarantee.
XMPSidecarManager &lazyXMPManager()
{
    static XMPSidecarManager &manager = *new XMPSidecarManager;
    return manager;
}

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix();
}

// A plain file name in the alias's own folder: anything else is not followed.
bool isPlainFileName(const QString &name)
{
    // makeGridItem joins this name to the alias's folder, so anything that could lead elsewhere is
    // refused: "sub/a.jpg" and ".." fail, "a.jpg" passes.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// The type must match exactly, with no conversion: the number 5 is not read as "5". A missing key
// yields an invalid value, whose type is no string either, so it also gives nullopt.
std::optional<QString> stringValue(const QVariantMap &info, QLatin1StringView key)
{
    const QVariant value = info.value(QString(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Counts visible subfolders and image files directly inside the folder, without descending. A
// folder with 2 subfolders, 3 images and a text file gives 5; a folder that does not exist gives
// 0.
qint64 countFolderEntries(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    qint64 count = 0;
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isHidden())
            continue;
        if (entry.isDir())
            ++count;
        else if (entry.isFile() && isImageFileURLCached(entry.absoluteFilePath()))
            ++count;
    }
    return count;
}

QString ratingFailureText(const XMPRatingFailure &failure)
{
    if (const auto *write = std::get_if<XMPWriteError>(&failure))
        return write->description();
    // Whatever is not a write error is read as XMPRatingError, so a further alternative in the
    // variant would make this get throw.
    return std::get<XMPRatingError>(failure) == XMPRatingError::InvalidRating
        ? QStringLiteral("invalid rating")
        : QStringLiteral("failed to write");
}

// The edits end with a rescan of the open folder so the feed reads the new state.
void rescanOnMain(const std::function<void()> &refresh)
{
    // The callback is captured by copy, since callers reach this from background blocks that end
    // before the main queue gets to it. Without a callback the folder manager rescans directly.
    DispatchQueue::main().async([refresh] {
        if (refresh)
            refresh();
        else
            FolderManager::shared().refreshCurrentDirectory();
    });
}

} // namespace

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

// ---- Coordinator

using Coordinator = SkiaGridRepresentable::Coordinator;

// Names the notifications that registerObservers subscribes to one by one. The two lists are
// written separately, so a change to one has to be made in the other.
const QStringList &Coordinator::observedNotifications()
{
    static const QStringList &names = *new QStringList { notification::SelectAllImages,
        notification::CacheInvalidated, notification::ImageRotationChanged,
        notification::XMPMetadataReset, notification::ImageRotationRequested,
        notification::RotateImage, notification::ResetXMPMetadata,
        notification::ExportRecognizedTags, notification::RestoreGridFocus,
        notification::XMPRatingChanged, notification::XMPLabelChanged, notification::SetColorLabel,
        notification::DuplicateSelectedImages, notification::FileCopiedToFolder,
        notification::TWFolderPreviewDidChange };
    return names;
}

// m_alive holds a pointer to this object. Deferred blocks keep only a weak reference to it and
// test two things on the main queue: that the reference locks and that the pointer inside is not
// null.
Coordinator::Coordinator(SkiaGridRepresentable parent, GridNeighbourServices services,
    std::shared_ptr<GridLevelProvider> levels)
    : m_parent(std::move(parent))
    , m_services(std::move(services))
    , m_requests(std::move(levels))
    , m_alive(std::make_shared<Coordinator *>(this))
{ }

Coordinator::~Coordinator()
{
    // Observers and providers go first, while the members they use are still intact. Clearing the
    // pointer then stops blocks that are already queued.
    tearDown();
    *m_alive = nullptr;
    // The view may have been given another delegate in the meantime, which must be left in place.
    if (m_view && m_view->delegate() == this)
        m_view->setDelegate(nullptr);
}

// Runs the body in a later turn of the main queue and drops it if the coordinator is gone by then.
// Delegate methods use it to write to the parent after the view has finished its current change.
template <typename F> void Coordinator::later(F &&body)
{
    std::weak_ptr<Coordinator *> weak = m_alive;
    DispatchQueue::main().async([weak, body = std::forward<F>(body)]() mutable {
        const auto alive = weak.lock();
        if (alive && *alive)
            body(**alive);
    });
}

const QString &Coordinator::byteBudgetKey()
{
    static const QString &key = *new QString(QStringLiteral("gridThumbnailByteBudget"));
    return key;
}

void Coordinator::attach(FQGridView *view)
{
    m_view = view;
    view->setDelegate(this);
    // A setting that is missing, not a number, zero or negative leaves the store's own budget
    // unchanged.
    const QVariant budget = Defaults::shared().value(byteBudgetKey());
    bool ok = false;
    const qint64 bytes = budget.toLongLong(&ok);
    if (budget.isValid() && ok && bytes > 0)
        view->store().setByteBudget(bytes);
    if (std::isfinite(m_parent.thumbnailSize))
        view->setThumbnailSize(m_parent.thumbnailSize);
    view->setScrollOffset(m_parent.scrollOffset);
    // Has to come after m_view is set, because registerProviders hands the view to the hover
    // preview and makes it the parent of the window filter.
    registerObservers();
}

namespace {

// The coordinator whose grid answers for the develop targets (main thread).
Coordinator *&activeGridSelectionProvider()
{
    // One slot for the whole process: the coordinator that registered last answers. tearDown
    // clears it only when it still points to the one being torn down, so closing an older grid
    // does not silence a newer one.
    static Coordinator *active = nullptr;
    return active;
}

bool isTextEditor(const QWidget *widget)
{
    // Classes are matched by name, so the sidebar's type need not be included here. A null widget
    // counts as no editor, which lets the grid take the keyboard when nothing has focus.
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
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the application and sees events for all objects. The view's window is
        // looked up at each event, so it also matches when the view was placed in its window after
        // registration.
        if (event->type() == QEvent::WindowActivate && m_coordinator.m_view
            && watched == m_coordinator.m_view->window() && m_coordinator.m_view->isVisible()) {
            if (!isTextEditor(QApplication::focusWidget()))
                m_coordinator.m_view->setFocus(Qt::ActiveWindowFocusReason);
        }
        // The event is only observed; returning true would keep the activation from the window
        // itself.
        return false;
    }

private:
    // A plain reference is enough because tearDown deletes the filter, and the coordinator's
    // destructor calls tearDown.
    Coordinator &m_coordinator;
};

// Undoes registerObservers and can run more than once, since the containers and pointers it
// handles are left empty. registerObservers calls it first, so attaching again does not double the
// subscriptions.
void Coordinator::tearDown()
{
    for (const auto &token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    // The filter is a child of the view and may already have been deleted with it; the guarded
    // pointer is then null and the delete does nothing.
    delete m_activationFilter.data();
    if (activeGridSelectionProvider() == this)
        activeGridSelectionProvider() = nullptr;
    if (m_hoverPreview) {
        PresetHoverPreviewCenter::shared().unregister(m_hoverPreview.get());
        m_hoverPreview.reset();
    }
}

void Coordinator::registerProviders()
{
    activeGridSelectionProvider() = this;
    // The preview asks for the size last requested for an image. nullopt means that none was
    // requested yet or that the coordinator is gone.
    m_hoverPreview = std::make_shared<GridHoverPreview>(m_view,
        [weak = std::weak_ptr<Coordinator *>(m_alive)](
            const QString &url) -> std::optional<qint64> {
            const auto alive = weak.lock();
            if (!alive || !*alive || !(*alive)->m_lastRequestedTier.contains(url))
                return std::nullopt;
            return (*alive)->m_lastRequestedTier.value(url);
        });
    PresetHoverPreviewCenter::shared().setGrid(m_hoverPreview);
    // Captures nothing and looks up the active coordinator when called. It therefore keeps working
    // after this grid is gone, only without a grid selection.
    setDevelopTargetInputsProvider([] {
        DevelopTargetInputs inputs;
        const SelectionManager &selection = SelectionManager::shared();
        for (const ImageFile &image : FolderManager::shared().images())
            inputs.listing.insert(image.url);
        if (const auto image = selection.selectedImageURL())
            inputs.currentImage = *image;
        inputs.multiSelection = selection.multiSelectedImageURLs();
        if (Coordinator *grid = activeGridSelectionProvider(); grid && grid->m_view)
            inputs.gridSelection = grid->selectedImageFiles();
        return inputs;
    });
    // Sidecar edits made from the browser undo on the grid's window; none once the grid is gone.
    BrowserUndo::shared().setUndoManagerProvider(
        [weak = std::weak_ptr<Coordinator *>(m_alive)]() -> QUndoStack * {
            const auto alive = weak.lock();
            if (!alive || !*alive || !(*alive)->m_view || !(*alive)->m_view->window())
                return nullptr;
            // The undo stack is searched for on each call, because the view can move to another
            // window. The result is null if that window has no stack among its children.
            return (*alive)->m_view->window()->findChild<QUndoStack *>();
        });
    // The view may not be in its window yet: watch every window and compare when one activates.
    if (m_view && qApp) {
        m_activationFilter = new WindowActivationFilter(*this, m_view);
        qApp->installEventFilter(m_activationFilter);
    }
}

void Coordinator::registerObservers()
{
    // Clears earlier subscriptions, then registers the providers again, because tearDown removes
    // those as well.
    tearDown();
    registerProviders();
    std::weak_ptr<Coordinator *> weak = m_alive;
    const auto observe = [&](QLatin1StringView name,
                             std::function<void(Coordinator &, const QVariantMap &)> effect) {
        // Effects run on the main queue and only while both coordinator and view exist. That is
        // why the handlers below use m_view without testing it.
        m_observers.append(NotificationCenter::defaultCenter().addObserver(QString(name), nullptr,
            DispatchQueue::main(), [weak, effect](const Notification &note) {
                const auto alive = weak.lock();
                if (alive && *alive && (*alive)->m_view)
                    effect(**alive, note.userInfo);
            }));
    };
    observe(notification::SelectAllImages,
        [](Coordinator &c, const QVariantMap &) { c.m_view->selectAllImages(); });
    observe(notification::CacheInvalidated,
        [](Coordinator &c, const QVariantMap &info) { c.invalidate(info, false); });
    observe(notification::ImageRotationChanged,
        [](Coordinator &c, const QVariantMap &info) { c.invalidate(info, false); });
    observe(notification::XMPMetadataReset,
        [](Coordinator &c, const QVariantMap &info) { c.invalidate(info, true); });
    observe(notification::ImageRotationRequested, [](Coordinator &c, const QVariantMap &info) {
        const auto url = stringValue(info, userInfoKey::imageURL);
        const QVariant turns = info.value(QString(userInfoKey::quarterTurns));
        // Only the view is told of the turn here, so it can draw the existing thumbnail rotated
        // until new pixels arrive. No file is changed.
        if (url && turns.canConvert<qint64>() && turns.isValid())
            c.m_view->noteRotation(*url, turns.toLongLong());
    });
    observe(notification::RotateImage, [](Coordinator &c, const QVariantMap &info) {
        const auto direction = stringValue(info, QLatin1StringView("direction"));
        // Several grids may hear this notification. Only the one in the active window acts,
        // otherwise the same images would be turned once for each grid.
        if (!direction || !c.m_view->window() || !c.m_view->window()->isActiveWindow())
            return;
        const QStringList targets = selectedDevelopTargets();
        // Any direction other than "clockwise" turns the images counter-clockwise.
        if (!targets.isEmpty())
            c.rotate(targets, *direction != QLatin1String("clockwise"));
    });
    observe(notification::RestoreGridFocus, [](Coordinator &c, const QVariantMap &) {
        c.later([](Coordinator &c) {
            // The focus is set one main queue turn and 100 ms later, so that whatever posted the
            // notification has time to finish its own focus changes.
            DispatchQueue::main().asyncAfter(std::chrono::milliseconds(100), [view = c.m_view] {
                if (view)
                    view->setFocus(Qt::OtherFocusReason);
            });
        });
    });
    observe(notification::XMPRatingChanged, [](Coordinator &c, const QVariantMap &info) {
        const auto url = stringValue(info, userInfoKey::imageURL);
        const QVariant rating = info.value(QString(userInfoKey::rating));
        if (!url || !rating.isValid() || !rating.canConvert<qint64>())
            return;
        // The item on screen is corrected at once, and the remembered sidecar is dropped so that a
        // later rebuild does not bring the old rating back.
        c.m_view->setRating(rating.toLongLong(), *url);
        c.m_lazyXMP.remove(*url);
    });
    observe(notification::XMPLabelChanged, [](Coordinator &c, const QVariantMap &info) {
        const auto url = stringValue(info, userInfoKey::imageURL);
        if (!url)
            return;
        // A notification without a label passes nullopt on to the colour lookup, the same input
        // used for images that have no label.
        c.m_view->setLabelColor(labelColorForName(stringValue(info, userInfoKey::label)), *url);
        c.m_lazyXMP.remove(*url);
    });
    observe(notification::SetColorLabel, [](Coordinator &c, const QVariantMap &info) {
        static const QStringList &names
            = *new QStringList { QStringLiteral("Red"), QStringLiteral("Yellow"),
                  QStringLiteral("Green"), QStringLiteral("Blue"), QStringLiteral("Purple") };
        const auto label = stringValue(info, userInfoKey::label);
        const QStringList targets = selectedDevelopTargets();
        if (targets.isEmpty())
            return;
        // A missing or unlisted name becomes nullopt, which removes the label just as the menu's
        // None row does.
        c.changeColorLabel(label && names.contains(*label) ? label : std::nullopt, targets);
    });
    observe(notification::ExportRecognizedTags, [](Coordinator &c, const QVariantMap &) {
        if (c.m_services.exportRecognizedTags)
            c.m_services.exportRecognizedTags(selectedDevelopTargets());
    });
    observe(notification::DuplicateSelectedImages,
        [](Coordinator &c, const QVariantMap &) { c.duplicateAsAlias(selectedDevelopTargets()); });
    observe(notification::ResetXMPMetadata,
        [](Coordinator &c, const QVariantMap &) { c.resetXMP(selectedDevelopTargets()); });
    // Both notifications mean that a folder's contents have changed, so its composite picture has
    // to be asked for again.
    const auto folderChanged = [](Coordinator &c, const QVariantMap &info) {
        if (const auto folder = stringValue(info, userInfoKey::folderURL))
            c.m_view->invalidateThumbnail(*folder);
    };
    observe(notification::FileCopiedToFolder, folderChanged);
    observe(notification::TWFolderPreviewDidChange, folderChanged);
}

void Coordinator::invalidate(const QVariantMap &userInfo, bool reset)
{
    const auto url = stringValue(userInfo, userInfoKey::imageURL);
    if (!url)
        return;
    m_view->invalidateThumbnail(*url);
    m_lazyXMP.remove(*url);
    // A reset also changes ratings, labels and edit badges, which live in the grid items. The flag
    // makes the next update rebuild them even if the listing's identity is the same.
    if (reset)
        m_itemsNeedRefresh = true;
}

// ---- Item feed

const QStringList &Coordinator::sharedCopyRoots()
{
    static const QStringList &roots = *[] {
        const QString support
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Fenquill");
        // The trailing slash limits the prefix test in makeGridItem to whole folder names:
        // "/Shared/a.jpg" matches, "/Shared Old/a.jpg" does not.
        return new QStringList { path::standardized(support + QStringLiteral("/Shared"))
                + QLatin1Char('/'),
            path::standardized(support + QStringLiteral("/From My Devices")) + QLatin1Char('/') };
    }();
    return roots;
}

bool Coordinator::isImageWebPublished(const QString &url) const
{
    if (m_webPublished.isEmpty())
        return false;
    const QString p = path::standardized(url);
    // The full path is tried first, then the bare file name, so an image can match by name even
    // when its folder differs from the recorded one.
    if (m_webPublished.paths.contains(p))
        return true;
    return m_webPublished.names.contains(QFileInfo(p).fileName());
}

// Remembers negative answers too: a file that is no alias is stored as nullopt and is not examined
// again. renameImage empties the memo, since a new name can change what an alias refers to.
std::optional<QString> Coordinator::aliasOriginCached(const QString &url)
{
    const auto found = m_aliasOriginMemo.constFind(url);
    if (found != m_aliasOriginMemo.constEnd())
        return *found;
    if (m_aliasOriginMemo.size() > aliasMemoLimit)
        m_aliasOriginMemo.clear();
    std::optional<QString> origin = aliasOrigin(url);
    // An origin that is not a plain name is treated as if the file were no alias, and that answer
    // is what gets remembered.
    if (origin && !isPlainFileName(*origin))
        origin.reset();
    m_aliasOriginMemo.insert(url, origin);
    return origin;
}

FQGridItemPtr Coordinator::makeGridItem(const BrowserItem &entry)
{
    // The published and uploading sets are fetched once, when the first item is built, so that
    // building thousands of items does not query the services for each.
    if (!m_publishWatchStarted) {
        m_publishWatchStarted = true;
        if (m_services.webPublishedIdentities)
            m_webPublished = m_services.webPublishedIdentities();
        if (m_services.uploadingPaths)
            m_uploadingPaths = m_services.uploadingPaths();
    }
    auto item = std::make_shared<FQGridItem>();
    item->itemID = entry.id();
    item->name = QFileInfo(entry.url()).fileName();
    item->url = entry.url();
    if (entry.isFolder()) {
        item->isFolder = true;
        const auto count = m_folderCounts.constFind(entry.url());
        // -1 stands for a count that is not known yet. The background count replaces it through
        // setSubCount and is reused by later rebuilds.
        item->subCount = count == m_folderCounts.constEnd() ? -1 : *count;
        if (count == m_folderCounts.constEnd())
            scheduleFolderCount(entry.url(), item->itemID);
        return item;
    }
    const ImageFile &image = entry.imageFile();
    const QString &u = image.url;
    item->subCount = 0;
    // These checks touch the disk for each image, on the main thread, and are left out for very
    // large listings.
    if (!m_lazyDetails) {
        if (const auto origin = aliasOriginCached(u)) {
            item->isAlias = true;
            item->name = QStringLiteral("alias of ") + QFileInfo(*origin).completeBaseName();
            const QString originURL = QFileInfo(u).dir().filePath(*origin);
            // The name still says "alias of" when the origin is gone; only the link to the origin
            // stays empty.
            if (QFileInfo::exists(originURL))
                item->aliasOriginURL = originURL;
        }
    }
    std::optional<XMPMetadata> xmp;
    // The sidecar comes from the listing if it has one, then from the memo. A memo entry may hold
    // nullopt, meaning the read found nothing, and that stops a new read. Only an image in neither
    // place is scheduled, and its item shows no edits until the result arrives.
    if (image.xmpBox) {
        xmp = image.xmpBox->value;
    } else if (const auto lazy = m_lazyXMP.constFind(u); lazy != m_lazyXMP.constEnd()) {
        xmp = *lazy;
    } else if (!m_lazyDetails) {
        scheduleLazyXMP(u, item->itemID);
    }
    const QString standardized = path::standardized(u);
    // True if the listing saw a sidecar or if the metadata already at hand carries develop
    // settings, which can also come from the lazy read.
    item->hasXMP = image.hasXMPSidecar
        || (xmp && xmp->cameraRawSettings && xmp->cameraRawSettings->hasSettings);
    item->isWebPublished = isImageWebPublished(u);
    item->isWebUploading = m_uploadingPaths.contains(standardized);
    const bool onMissingDisk
        = m_services.isOnMissingDisk && m_services.isOnMissingDisk(standardized);
    // The missing disk answer comes first, so no file on an absent disk is looked up. In large
    // listings the existence check is skipped and the original counts as present.
    item->isOriginalMissing = onMissingDisk || (!m_lazyDetails && !QFileInfo::exists(u));
    // Originals on a missing disk count as preview sources, as do files under one of the shared
    // copy folders. The loop is needed only when the first case does not hold.
    item->isPreviewSource = onMissingDisk;
    if (!onMissingDisk) {
        for (const QString &root : sharedCopyRoots())
            item->isPreviewSource = item->isPreviewSource || standardized.startsWith(root);
    }
    const EditsMask edits = editsMaskFromXMP(xmp);
    item->editsMask = edits.mask;
    item->hasEdits = edits.hasEdits;
    // No metadata, no basic block and no rating all show as 0, which the menu calls "No Rating".
    item->rating = xmp && xmp->basic && xmp->basic->rating ? *xmp->basic->rating : 0;
    item->labelColor = labelColorForName(xmp && xmp->basic ? xmp->basic->label : std::nullopt);
    const QString extension = extensionOf(u);
    const QString lower = extension.toLower();
    item->isHDR = hdrExtensions().contains(lower);
    // A file without an extension keeps the item's default type text and colour, so no badge text
    // is made up for it.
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
    // A new listing may follow changed sidecars, so remembered metadata is dropped and read again
    // as needed.
    m_lazyXMP.clear();
    m_itemIDByPath.clear();
    m_itemIDByPath.reserve(items.size());
    for (const BrowserItem &item : items) {
        if (item.isImage())
            m_itemIDByPath.insert(
                item.imageFile().id, QStringLiteral("image-") + item.imageFile().id);
    }
}

void Coordinator::rebuildItems()
{
    QElapsedTimer timer;
    timer.start();
    // Recorded before the work starts, so that update does not rebuild again for the same listing.
    m_lastItemsIdentity = m_parent.itemsIdentity;
    m_itemsNeedRefresh = false;
    const QList<BrowserItem> &entries = m_parent.items;
    m_itemsByID.clear();
    m_itemsByID.reserve(entries.size());
    for (const BrowserItem &entry : entries) {
        const QString id = entry.id();
        // With duplicate ids the first entry wins in this index, although each entry still becomes
        // a grid item below.
        if (!m_itemsByID.contains(id))
            m_itemsByID.insert(id, entry);
    }
    // Must run before the items are built, because it empties the metadata memo that makeGridItem
    // reads and that its scheduled reads fill.
    rebuildPathIndex(entries);
    // Set before the loop because makeGridItem decides by this flag whether to touch the disk for
    // each entry.
    m_lazyDetails = entries.size() > lazyDetailsThreshold;
    QList<FQGridItemPtr> items;
    items.reserve(entries.size());
    for (const BrowserItem &entry : entries)
        items.append(makeGridItem(entry));
    m_view->setItems(items);
    const qint64 ms = std::llround(double(timer.nsecsElapsed()) / 1e6);
    // Short rebuilds are not logged; only those that hold up the main thread for more than 10 ms
    // are.
    if (ms > 10) {
        BufferedLogger::shared().log(
            QStringLiteral("🧱 GRID: %1 celle installate in %2 ms (main)")
                .arg(entries.size())
                .arg(ms));
    }
}

void Coordinator::update(SkiaGridRepresentable parent)
{
    m_parent = std::move(parent);
    if (!m_view)
        return;
    FQGridView &view = *m_view;
    // The setters below can call the delegate back. Those calls would report the parent's own
    // values to it as if the user had changed them, so they are ignored until the flag is cleared
    // at the end.
    m_suppressCallbacks = true;
    view.setDisableAutoScroll(m_parent.disableAutoScroll);
    if (m_parent.itemsIdentity != m_lastItemsIdentity || m_itemsNeedRefresh)
        rebuildItems();
    // A size that is not a number leaves the grid's size alone.
    if (!view.isZoomAnimating() && std::isfinite(m_parent.thumbnailSize)
        && std::abs(view.thumbnailSize() - m_parent.thumbnailSize) > 0.01)
        view.setThumbnailSize(m_parent.thumbnailSize);
    // m_lastBindingScroll is the last offset exchanged with the parent in either direction. An
    // offset that merely comes back from the grid's own scrolling equals it and is not pushed into
    // the view again.
    if (m_parent.scrollOffset != m_lastBindingScroll && std::isfinite(m_parent.scrollOffset)) {
        m_lastBindingScroll = m_parent.scrollOffset;
        view.setScrollOffset(m_parent.scrollOffset);
    }

    bool folderRequestPending = false;
    // Once the parent withdraws the request, the same folder may be asked for again later.
    if (!m_parent.folderToSelect)
        m_lastFolderToSelect.reset();
    if (m_parent.folderToSelect && m_parent.folderToSelect != m_lastFolderToSelect) {
        folderRequestPending = true;
        const QString folder = *m_parent.folderToSelect;
        const QString id = QStringLiteral("folder-") + folder;
        // If the folder is not in the listing yet, the request is not marked as done, so a later
        // update tries again when the items have arrived.
        if (view.hasItemID(id)) {
            m_lastFolderToSelect = folder;
            // The shared selection is changed in a later turn rather than in the middle of this
            // update, which a selection change could trigger again.
            DispatchQueue::main().async(
                [folder] { SelectionManager::shared().selectFolder(folder); });
            view.setSelectedItemID(id);
        }
    } else {
        bool selected = false;
        if (m_parent.selectedImageURL) {
            const auto id = m_itemIDByPath.constFind(*m_parent.selectedImageURL);
            if (id != m_itemIDByPath.constEnd()) {
                // Set even if the view lacks the item, so a known image neither falls through to
                // the folder selection nor clears the present one.
                selected = true;
                if (view.hasItemID(*id))
                    view.setSelectedItemID(*id);
            }
        }
        if (!selected && m_parent.selectedFolderURL) {
            selected = true;
            const QString id = QStringLiteral("folder-") + *m_parent.selectedFolderURL;
            if (view.hasItemID(id))
                view.setSelectedItemID(id);
        }
        if (!selected && !view.selectedItemID().isEmpty())
            view.setSelectedItemID(QString());
    }
    // An unanswered folder request holds this back, otherwise the first item would be selected
    // before the requested folder appears.
    if (view.selectedItemID().isEmpty() && !folderRequestPending && !m_parent.items.isEmpty())
        later([](Coordinator &c) { c.selectFirstItemIfNone(); });

    // The view may limit the offset to its content. If the parent asks for 5000 and the view ends
    // at 3200, the difference exceeds 0.5 and 3200 is written back, so both agree.
    const double clamped = view.scrollOffset();
    if (std::abs(clamped - m_parent.scrollOffset) > 0.5) {
        // Stored before the deferred write, so that the value is recognised when the parent sends
        // it back.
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
    // Tested again because this runs later than update, and the user or another update may have
    // selected something meanwhile.
    if (!m_view || !m_view->selectedItemID().isEmpty() || m_view->items().isEmpty())
        return;
    const FQGridItemPtr first = m_view->items().first();
    m_view->setSelectedItemID(first->itemID);
    // Reports the choice explicitly, so the shared selection follows even if the view does not
    // announce a selection set by code.
    selectionChanged(*m_view, first);
}

// ---- Lookups

void Coordinator::scheduleLazyXMP(const QString &url, const QString &itemID)
{
    // At most one read per image is under way. The set is touched only on the main thread, so it
    // needs no lock.
    if (m_lazyXMPInFlight.contains(url))
        return;
    m_lazyXMPInFlight.insert(url);
    std::weak_ptr<Coordinator *> weak = m_alive;
    lazyXMPQueue().async([weak, url, itemID] {
        std::optional<XMPMetadata> xmp = lazyXMPManager().readMetadata(url);
        DispatchQueue::main().async([weak, url, itemID, xmp = std::move(xmp)] {
            const auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            Coordinator &c = **alive;
            // Cleared before the view is tested. Otherwise an image whose result arrives without a
            // view could not be scheduled again.
            c.m_lazyXMPInFlight.remove(url);
            if (c.m_lazyXMP.size() > lazyXMPLimit)
                c.m_lazyXMP.clear();
            // An absent sidecar is stored as nullopt, which keeps makeGridItem from scheduling the
            // same read on each rebuild.
            c.m_lazyXMP.insert(url, xmp);
            if (!c.m_view)
                return;
            const EditsMask edits = editsMaskFromXMP(xmp);
            const qint64 rating = xmp && xmp->basic && xmp->basic->rating ? *xmp->basic->rating : 0;
            const bool hasSettings
                = xmp && xmp->cameraRawSettings && xmp->cameraRawSettings->hasSettings;
            // Fills in what makeGridItem had to leave out. The id is looked up again because the
            // listing may have been rebuilt during the read; the id from the time of the request
            // is the fallback.
            c.m_view->applyXMPRating(rating, edits.mask, hasSettings,
                labelColorForName(xmp && xmp->basic ? xmp->basic->label : std::nullopt),
                c.m_itemIDByPath.value(url, itemID));
        });
    });
}

void Coordinator::scheduleFolderCount(const QString &folder, const QString &itemID)
{
    // Keeps a folder from being counted twice at the same time when rebuilds follow each other
    // quickly.
    if (m_folderCountsInFlight.contains(folder))
        return;
    m_folderCountsInFlight.insert(folder);
    std::weak_ptr<Coordinator *> weak = m_alive;
    folderCountsQueue().async([weak, folder, itemID] {
        const qint64 count = countFolderEntries(folder);
        DispatchQueue::main().async([weak, folder, itemID, count] {
            const auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            Coordinator &c = **alive;
            // Stored even without a view, so the next item built for this folder shows the number
            // at once.
            c.m_folderCounts.insert(folder, count);
            c.m_folderCountsInFlight.remove(folder);
            if (c.m_view)
                c.m_view->setSubCount(count, itemID);
        });
    });
}

// ---- Thumbnails

void Coordinator::requestThumbnail(FQGridView &view, const FQGridItemPtr &item, qint64 pixelSize)
{
    const QString url = item->url;
    // Callbacks hold this sink instead of the view, since an answer can arrive long after the
    // request.
    const FQGridView::ThumbnailSink sink = view.thumbnailSink();
    if (item->isFolder) {
        if (!m_services.folderPreview)
            return;
        std::weak_ptr<Coordinator *> weak = m_alive;
        m_services.folderPreview(url, [weak, sink, url, pixelSize](const QImage &image) {
            if (!image.isNull()) {
                sink.setThumbnail(image, url, pixelSize);
                return;
            }
            // No composite yet: a shared copy's mosaic, else ask again in 2 s unless it is empty.
            DispatchQueue::main().async([weak, sink, url, pixelSize] {
                // The services belong to the coordinator, so they are consulted only on the main
                // queue and only while it exists.
                const auto alive = weak.lock();
                if (!alive || !*alive)
                    return;
                Coordinator &c = **alive;
                if (c.m_services.sharedFolderMosaic) {
                    const QImage mosaic = c.m_services.sharedFolderMosaic(url);
                    if (!mosaic.isNull()) {
                        sink.setThumbnail(mosaic, url, pixelSize);
                        return;
                    }
                }
                if (c.m_services.isFolderKnownEmpty && c.m_services.isFolderKnownEmpty(url))
                    return;
                // Invalidating makes the view ask for the folder's picture again, which leads back
                // here. The cycle ends when a picture arrives, the folder is known to be empty or
                // the coordinator is gone.
                DispatchQueue::main().asyncAfter(std::chrono::seconds(2), [weak, url] {
                    const auto alive = weak.lock();
                    if (alive && *alive && (*alive)->m_view)
                        (*alive)->m_view->invalidateThumbnail(url);
                });
            });
        });
        return;
    }
    // The hover preview reads this to learn which size the grid last asked for.
    m_lastRequestedTier.insert(url, pixelSize);
    // Large listings skip the sidecar read when items are built, so it is started here, when a
    // thumbnail is requested. Images whose listing entry already carries metadata need no read.
    if (m_lazyDetails && !m_lazyXMP.contains(url)) {
        const auto entry = m_itemsByID.constFind(item->itemID);
        if (entry != m_itemsByID.constEnd() && entry->isImage() && !entry->imageFile().xmpBox)
            scheduleLazyXMP(url, item->itemID);
    }
    m_requests.requestImage(
        url, pixelSize, [sink](const QImage &image, const QString &url, qint64 pixelSize) {
            sink.setThumbnail(image, url, pixelSize);
        });
}

// ---- Delegate

void Coordinator::selectionChanged(FQGridView &, const FQGridItemPtr &item)
{
    if (m_suppressCallbacks)
        return;
    SelectionManager &selection = SelectionManager::shared();
    // No item, or one that is no longer in the listing, clears the shared selection instead of
    // pointing it at an unknown path.
    if (!item || !m_itemsByID.contains(item->itemID)) {
        selection.clearSelection();
        return;
    }
    if (item->isFolder)
        selection.selectFolder(item->url);
    else
        selection.selectImage(item->url);
}

void Coordinator::multiSelectionChanged(FQGridView &, const QStringList &itemIDs)
{
    QStringList urls;
    for (const QString &id : itemIDs) {
        const auto entry = m_itemsByID.constFind(id);
        if (entry != m_itemsByID.constEnd() && entry->isImage())
            urls.append(entry->url());
    }
    // Folders are left out before counting, and fewer than two images are no multiple selection:
    // one image with two folders gives an empty list.
    if (urls.size() < 2)
        urls.clear();
    // Unlike the single selection, a change made during update is not dropped but handed over in a
    // later turn, because the view may have lost items that were part of it.
    if (m_suppressCallbacks)
        DispatchQueue::main().async(
            [urls] { SelectionManager::shared().setMultiSelectedImageURLs(urls); });
    else
        SelectionManager::shared().setMultiSelectedImageURLs(urls);
}

QStringList Coordinator::selectedImageFiles() const
{
    QStringList urls;
    if (!m_view)
        return urls;
    // The view keeps a multiple selection as a set: put it in grid order.
    QList<std::pair<qint64, QString>> ordered;
    for (const QString &id : m_view->selectedItemIDs()) {
        const auto entry = m_itemsByID.constFind(id);
        if (entry != m_itemsByID.constEnd() && entry->isImage())
            ordered.append({ m_view->indexOfItemID(id), entry->url() });
    }
    // Pairs sort by grid index first; the path decides only between equal indexes.
    std::sort(ordered.begin(), ordered.end());
    for (const auto &[index, url] : ordered)
        urls.append(url);
    return urls;
}

void Coordinator::openItem(FQGridView &, const FQGridItemPtr &item, std::uint64_t modifiers)
{
    if (!item)
        return;
    const auto entry = m_itemsByID.constFind(item->itemID);
    // The view may still show an item from an earlier listing, and such an item opens nothing.
    if (entry == m_itemsByID.constEnd())
        return;
    if (entry->isFolder()) {
        if (m_parent.onFolderClick)
            m_parent.onFolderClick(entry->url());
        return;
    }
    openImage(*entry, modifiers);
}

void Coordinator::openImage(const BrowserItem &entry, std::uint64_t modifiers)
{
    const QString url = entry.url();
    const OpenWithFamily family = openwith::familyOf(url);
    const OpenWithChoice choice = OpenWithPreferences::storedChoice(family);
    // Three ways to open: the application's own raw editor through the service or, without one,
    // the preferences; for ordinary images on the system default, the parent's double-click
    // action; anything else through the stored choice.
    if (choice.kind == OpenWithChoice::Kind::hollinmere) {
        if (m_services.openRawEditor)
            m_services.openRawEditor(url);
        else
            OpenWithPreferences::openInOwnEditor(url);
        return;
    }
    // Both conditions are needed. Other file families on the system default go on to the general
    // open call below.
    if (choice.kind == OpenWithChoice::Kind::systemDefault && family == OpenWithFamily::images) {
        if (m_parent.onDoubleClick)
            m_parent.onDoubleClick(url, modifiers);
        return;
    }
    OpenWithPreferences::open({ url });
}

void Coordinator::pressSpace(FQGridView &, const FQGridItemPtr &)
{
    if (m_parent.onSpacePressed)
        m_parent.onSpacePressed();
}

void Coordinator::altClickItem(FQGridView &, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    openInSiblingEditor(item->url);
}

void Coordinator::thumbnailSizeChanged(FQGridView &, double size)
{
    // Sizes set by update come from the parent, so reporting them would only echo them.
    if (m_suppressCallbacks)
        return;
    if (m_services.noteInteraction)
        m_services.noteInteraction(2.0);
    later([size](Coordinator &c) {
        // The local copy is changed along with the parent's, so code that reads m_parent before
        // the next update sees the size the user chose.
        c.m_parent.thumbnailSize = size;
        if (c.m_parent.writeThumbnailSize)
            c.m_parent.writeThumbnailSize(size);
    });
}

void Coordinator::scrollOffsetChanged(FQGridView &, double offset)
{
    if (m_suppressCallbacks)
        return;
    if (m_services.noteInteraction)
        m_services.noteInteraction(2.0);
    // Set at once, not in the deferred block: an update that arrives in between with this offset
    // must recognise it and leave the view where it is.
    m_lastBindingScroll = offset;
    later([offset](Coordinator &c) {
        c.m_parent.scrollOffset = offset;
        if (c.m_parent.writeScrollOffset)
            c.m_parent.writeScrollOffset(offset);
    });
}

void Coordinator::layoutChanged(
    FQGridView &, double contentHeight, double viewHeight, qint64 columns)
{
    // Reported even while callbacks are suppressed, because a layout computed during update is
    // news to the parent. The delay keeps that report out of the update itself.
    later([contentHeight, viewHeight, columns](Coordinator &c) {
        if (c.m_parent.writeLayout)
            c.m_parent.writeLayout(contentHeight, viewHeight, columns);
    });
}

void Coordinator::visibleRangeChanged(FQGridView &view, qint64 first, qint64 last)
{
    if (m_suppressCallbacks || last < first)
        return;
    const qint64 count = last - first + 1;
    // Passes the number of visible tiles and the middle index: a range of 10 to 19 gives 10 tiles
    // and 15.
    if (m_services.noteVisibleTiles)
        m_services.noteVisibleTiles(int(count), int(first + count / 2));
    // The range may reach past the item list, so both ends are limited before indexing.
    const qint64 end = std::min<qint64>(last, view.items().size() - 1);
    for (qint64 i = std::max<qint64>(first, 0); i <= end; ++i) {
        const FQGridItemPtr &item = view.items().at(i);
        // Folders are passed over; the first visible image becomes the scheduler's new centre and
        // ends the loop.
        if (!item->isFolder) {
            if (m_services.recenterScheduler)
                m_services.recenterScheduler(item->url);
            break;
        }
    }
}

void Coordinator::zoomStep(double factor, bool isRepeat)
{
    if (!m_view)
        return;
    // Steps start from the size the zoom is heading for, not the one shown, so quick presses
    // during an animation add up: from 200, two steps of 1.5 aim at 300 and then start from 300.
    if (const auto target = zoomStepTarget(m_view->zoomTargetSize(), factor))
        m_view->animateZoomToSize(*target);
    else if (!isRepeat)
        QApplication::beep();
}

bool Coordinator::handleKeyDown(FQGridView &view, QKeyEvent &event)
{
    // The mapping from key to command lives elsewhere; this method only carries commands out.
    // False hands an unmapped key back to the view, while a mapped one counts as handled even if
    // it had nothing to act on.
    const GridKeyCommand command = gridKeyCommand(gridKey(event), modifierFlags(event));
    switch (command.kind) {
    case GridKeyCommand::Kind::None:
        return false;
    case GridKeyCommand::Kind::ZoomIn:
        zoomStep(1.5, event.isAutoRepeat());
        break;
    case GridKeyCommand::Kind::ZoomOut:
        // The exact inverse of the zoom-in factor, so one step in and one step out return to the
        // same size.
        zoomStep(2.0 / 3.0, event.isAutoRepeat());
        break;
    case GridKeyCommand::Kind::RotateClockwise:
    case GridKeyCommand::Kind::RotateCounterclockwise: {
        const QStringList targets = selectedDevelopTargets();
        if (!targets.isEmpty())
            rotate(targets, command.kind == GridKeyCommand::Kind::RotateCounterclockwise);
        break;
    }
    case GridKeyCommand::Kind::OpenCurrent:
        if (const FQGridItemPtr item = view.selectedItem())
            openItem(view, item, modifierFlags(event));
        break;
    case GridKeyCommand::Kind::GoToParent:
        if (m_parent.onGoToParent)
            m_parent.onGoToParent();
        break;
    case GridKeyCommand::Kind::SetRating: {
        const QStringList targets = selectedDevelopTargets();
        if (targets.isEmpty())
            break;
        // The stars change on screen at once, while the sidecars are written in the background by
        // changeRating.
        for (const QString &url : targets)
            view.setRating(command.rating, url);
        changeRating(command.rating, targets);
        break;
    }
    case GridKeyCommand::Kind::ToggleLabel:
        toggleColorLabel(command.label);
        break;
    case GridKeyCommand::Kind::MoveToTrash:
        moveSelectionToTrash();
        break;
    case GridKeyCommand::Kind::Rename:
        if (const auto image = SelectionManager::shared().selectedImageURL())
            renameImage(*image);
        else
            UiServices::shared().beep();
        break;
    }
    return true;
}

QStringList Coordinator::contextMenuTargets(const QString &url) const
{
    const QStringList targets = selectedDevelopTargets();
    // A click inside the selection acts on all of it; a click outside acts on that image alone.
    // With a and b selected, a menu on b gives both, a menu on c gives only c.
    return targets.contains(url) ? targets : QStringList { url };
}

QMenu *Coordinator::menuForItem(FQGridView &, const FQGridItemPtr &item)
{
    if (!item)
        return nullptr;
    // The menu has no parent, so whoever receives it has to delete it. Submenus and rows go with
    // it.
    auto *menu = new QMenu;
    const QString url = item->url;
    std::weak_ptr<Coordinator *> weak = m_alive;
    // Each row acts through the coordinator while it exists; the menu keeps no other state.
    const auto add
        = [&](QMenu *into, const QString &title, std::function<void(Coordinator &)> action) {
              QAction *row = into->addAction(title);
              row->setData(url);
              // The menu is the context object, so the connection ends with it, and the weak
              // pointer covers a coordinator that goes first.
              QObject::connect(row, &QAction::triggered, into, [weak, action] {
                  const auto alive = weak.lock();
                  if (alive && *alive)
                      action(**alive);
              });
              return row;
          };
    if (item->isFolder) {
        add(menu, QStringLiteral("Open"), [url](Coordinator &c) {
            if (c.m_parent.onFolderClick)
                c.m_parent.onFolderClick(url);
        });
        add(menu, QStringLiteral("Show in Finder"),
            [url](Coordinator &) { Workspace::shared().revealItems({ url }); });
        return menu;
    }
    // The list is fixed when the menu is built. Rows that capture it act on the selection of that
    // moment, while those calling contextMenuTargets take the selection at the time of the click.
    const QStringList targets = contextMenuTargets(url);
    const bool plural = targets.size() >= 2;
    // Wraps a copy of an optional service. The row stays in the menu without the service and
    // answers a click with a beep.
    const auto beepWithout = [](const auto &service) {
        return [service](const auto &argument) {
            if (service)
                service(argument);
            else
                UiServices::shared().beep();
        };
    };
    // Vector documents get neither of the two edit rows.
    if (!vectorDocumentExtensions().contains(extensionOf(url).toLower())) {
        add(menu, OpenWithPreferences::editMenuTitle(url),
            [url](Coordinator &c) { c.editImage(url); });
        add(menu, QStringLiteral("Edit (Apple Engine)"),
            [url, open = beepWithout(m_services.openPlatformEditor)](Coordinator &) { open(url); });
    }
    // The history menu outlives no menu of its own: it is a child of this one. Its callbacks go
    // through the weak pointer because they can fire from rows built much later.
    auto *history = new RawEditHistoryMenu(
        url,
        [weak](const RawEditHistoryMenuTarget &target) {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->historyRevert(target);
        },
        [weak](const RawEditHistoryMenuTarget &target) {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->historyBranch(target);
        },
        menu);
    menu->addMenu(history);
    menu->addSeparator();
    add(menu, QStringLiteral("Publish Online…"),
        [targets, publish = beepWithout(m_services.publishOnline)](
            Coordinator &) { publish(targets); });
    if (isImageWebPublished(url)) {
        add(menu, QStringLiteral("Open Web Page"),
            [url, open = beepWithout(m_services.openWebPage)](Coordinator &) { open(url); });
        add(menu, QStringLiteral("Copy Web Link"),
            [url, copy = beepWithout(m_services.copyWebLink)](Coordinator &) { copy(url); });
    }
    if (m_services.isOriginalMissing && m_services.isOriginalMissing(url)) {
        // Qt draws menu rows in one palette, so this row keeps the plain title.
        add(menu,
            plural ? QStringLiteral("Request Originals from the Other Mac")
                   : QStringLiteral("Request Original from the Other Mac"),
            [targets, request = m_services.requestOriginals](Coordinator &) {
                if (request && !targets.isEmpty())
                    request(targets);
            });
    }
    // The predicate is tested first because calling an empty function object throws. One target in
    // the shared zone is enough to offer the row, which then sends all targets.
    if (m_services.isInSharedZone
        && std::any_of(targets.begin(), targets.end(), m_services.isInSharedZone)) {
        add(menu,
            plural ? QStringLiteral("Send Originals to iCloud Share")
                   : QStringLiteral("Send Original to iCloud Share"),
            [targets, send = m_services.sendOriginalsToShare](Coordinator &) {
                if (send && !targets.isEmpty())
                    send(targets);
            });
    }
    menu->addSeparator();
    add(menu, OpenWithPreferences::openMenuTitle(url),
        [url](Coordinator &c) { OpenWithPreferences::open(c.contextMenuTargets(url)); });
    add(menu, QStringLiteral("Show in Finder"),
        [url](Coordinator &) { Workspace::shared().revealItems({ url }); });
    add(menu, QStringLiteral("Find Similar"), [url](Coordinator &c) { c.findSimilar(url); });
    add(menu, QStringLiteral("Export Recognized Tags to XMP…"), [url](Coordinator &c) {
        if (c.m_services.exportRecognizedTags)
            c.m_services.exportRecognizedTags(c.contextMenuTargets(url));
    });
    add(menu, QStringLiteral("Rename…"), [url](Coordinator &c) { c.renameImage(url); });
    add(menu, QStringLiteral("Open in Pelvane Pro"),
        [url](Coordinator &c) { c.openInSiblingEditor(url); });
    add(menu, QStringLiteral("Open in Photoshop"),
        [url](Coordinator &c) { c.openInImageEditor(url); });
    menu->addSeparator();
    // The rotation and rating rows act on the clicked image only, unlike the label rows further
    // down, which take the whole selection.
    add(menu, QStringLiteral("Rotate Clockwise"),
        [url](Coordinator &c) { c.rotate({ url }, false); });
    add(menu, QStringLiteral("Rotate Counter-Clockwise"),
        [url](Coordinator &c) { c.rotate({ url }, true); });
    menu->addSeparator();
    add(menu, QStringLiteral("Reset Transformations"),
        [url](Coordinator &c) { c.resetTransformations(url); });
    menu->addSeparator();
    const qint64 rating = XMPRatingService::shared().rating(url);
    for (int stars = 1; stars <= 6; ++stars) {
        // The remainder turns 1 to 5 into themselves and 6 into 0, which puts "No Rating" last.
        // The tag is also the number of star characters in the title.
        const int tag = stars % 6; // 1 … 5, then "No Rating"
        QAction *row
            = add(menu, tag == 0 ? QStringLiteral("No Rating") : QString(tag, QChar(0x2605)),
                [url, tag](Coordinator &c) { c.changeRating(tag, { url }); });
        row->setCheckable(true);
        row->setChecked(rating == tag);
    }
    menu->addSeparator();
    QMenu *labels = menu->addMenu(QStringLiteral("Color Label"));
    const std::optional<XMPColorLabel> current
        = colorLabelFromXMPLabel(XMPRatingService::shared().colorLabel(url));
    for (XMPColorLabel label : allColorLabels()) {
        const QString name = rawValue(label);
        QAction *row = add(labels, name,
            [url, name](Coordinator &c) { c.changeColorLabel(name, c.contextMenuTargets(url)); });
        row->setCheckable(true);
        // An image without a recognised label matches no row here, and None is ticked instead.
        row->setChecked(current == label);
        QPixmap swatch(12, 12);
        swatch.fill(Qt::transparent);
        QPainter painter(&swatch);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Gray stands in when a label name has no colour, so the row still shows a dot.
        painter.setBrush(labelColorForName(name).value_or(QColor(Qt::gray)));
        painter.drawEllipse(QRectF(0.5, 0.5, 11, 11));
        painter.end();
        row->setIcon(QIcon(swatch));
    }
    labels->addSeparator();
    QAction *none = add(labels, QStringLiteral("None"),
        [url](Coordinator &c) { c.changeColorLabel(std::nullopt, c.contextMenuTargets(url)); });
    none->setCheckable(true);
    none->setChecked(!current);
    return menu;
}

// ---- Quick edits

void Coordinator::rescan()
{
    rescanOnMain(m_services.refreshCurrentDirectory);
}

bool Coordinator::blockIfReadOnly(const QStringList &urls, const QString &action)
{
    // Without the service nothing is blocked. Callers ask before they change the view or write a
    // file, with the exceptions noted where they occur.
    return m_services.blockIfReadOnlyShared && m_services.blockIfReadOnlyShared(urls, action);
}

void Coordinator::setRating(FQGridView &, qint64 rating, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    changeRating(rating, { item->url });
}

void Coordinator::changeRating(qint64 rating, const QStringList &urls)
{
    if (urls.isEmpty())
        return;
    // The key handler has already shown the new stars by now, so a refusal needs a rescan to bring
    // the true rating back.
    if (blockIfReadOnly(urls, QStringLiteral("rating"))) {
        rescan();
        return;
    }
    // Copied out so that the background block needs nothing from the coordinator, which may be
    // gone before the writes finish.
    const auto refresh = m_services.refreshCurrentDirectory;
    DispatchQueue::global(QoS::UserInitiated).async([rating, urls, refresh] {
        // All images share one named transaction, so the whole selection is recorded as a single
        // edit. A failed image is logged and the loop goes on with the others.
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"), [&] {
            for (const QString &url : urls) {
                const auto result = XMPRatingService::shared().setRating(rating, url);
                if (!result) {
                    BufferedLogger::shared().log(
                        QStringLiteral("❌ Error setting rating for %1: %2")
                            .arg(QFileInfo(url).fileName(), ratingFailureText(result.error())));
                }
            }
        });
        rescanOnMain(refresh);
    });
}

void Coordinator::changeColorLabel(const std::optional<QString> &label, const QStringList &urls)
{
    if (urls.isEmpty())
        return;
    if (blockIfReadOnly(urls, QStringLiteral("color label"))) {
        rescan();
        return;
    }
    const std::optional<QColor> color = labelColorForName(label);
    // The colours are shown before the sidecars are written. This comes after the read-only test,
    // so a refused change is not painted.
    if (m_view) {
        for (const QString &url : urls)
            m_view->setLabelColor(color, url);
    }
    const std::optional<QString> value = label;
    const auto refresh = m_services.refreshCurrentDirectory;
    DispatchQueue::global(QoS::UserInitiated).async([value, urls, refresh] {
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Color Label"), [&] {
            for (const QString &url : urls) {
                const auto result = XMPRatingService::shared().setColorLabel(value, url);
                if (!result) {
                    BufferedLogger::shared().log(
                        QStringLiteral("❌ Error setting color label for %1: %2")
                            .arg(QFileInfo(url).fileName(), result.error().description()));
                }
            }
        });
        rescanOnMain(refresh);
    });
}

void Coordinator::toggleColorLabel(const QString &label)
{
    const QStringList targets = selectedDevelopTargets();
    if (targets.isEmpty())
        return;
    const QString wanted = label.toLower();
    // The label is removed only if all targets carry it already. With one red and one unlabelled
    // image, Red is set on both; pressing it again then clears both. The search ends at the first
    // image that differs.
    bool allCarry = true;
    for (const QString &url : targets) {
        const auto xmp = XMPRatingService::shared().xmpManager().readMetadata(url);
        QString current = xmp && xmp->basic && xmp->basic->label
            ? xmp->basic->label->trimmed().toLower()
            : QString();
        // "Violet" in a sidecar counts as purple, otherwise pressing Purple on such an image would
        // set the label again instead of clearing it.
        if (current == QLatin1String("violet"))
            current = QStringLiteral("purple");
        if (current != wanted) {
            allCarry = false;
            break;
        }
    }
    changeColorLabel(allCarry ? std::nullopt : std::optional(label), targets);
}

void Coordinator::rotate(const QStringList &urls, bool counterClockwise)
{
    if (urls.isEmpty() || blockIfReadOnly(urls, QStringLiteral("rotation")))
        return;
    const int turns = counterClockwise ? -1 : 1;
    if (m_view) {
        // Lets the view draw the old thumbnails turned at once. A failed image takes this back
        // below.
        for (const QString &url : urls)
            m_view->noteRotation(url, turns);
    }
    const auto transaction = SidecarUndoHook::makeTransaction(QStringLiteral("Rotate"));
    // Counts the completions still to come and is shared by all of them. It is a plain integer, so
    // it relies on completions not running at the same time.
    auto remaining = std::make_shared<int>(int(urls.size()));
    auto alertShown = std::make_shared<bool>(false);
    QPointer<FQGridView> view = m_view;
    for (const QString &url : urls) {
        MultiResolutionCache::shared().applyRotation(url, transaction, turns,
            [remaining, alertShown, transaction, url, turns, view](const auto &result) {
                // The last completion closes the shared transaction, whether its image succeeded
                // or failed. The count must go down before the early return for success, or the
                // transaction would stay open.
                if (--*remaining == 0 && transaction)
                    DispatchQueue::global(QoS::Utility).async([transaction] {
                        transaction->finish();
                    });
                if (result)
                    return;
                const QString error = result.error().description();
                BufferedLogger::shared().log(QStringLiteral("❌ Error rotating image: ") + error);
                // Adds the opposite turn, which cancels the earlier one in the store: 1 and then
                // -1 leave a total of 0.
                if (view)
                    view->noteRotation(url, -turns);
                // A batch shows one alert for its first failure; the others are only logged.
                if (*alertShown)
                    return;
                *alertShown = true;
                AlertRequest request;
                request.messageText = QStringLiteral("Rotation Failed");
                request.informativeText = QStringLiteral("Could not rotate image: ") + error;
                UiServices::shared().showAlert(
                    request, view ? view->window() : nullptr, [](AlertAnswer) {});
            });
    }
}

} // namespace fq

namespace fq {

// ---- Sidecar reset and dropped sidecars

void Coordinator::resetXMP(const QStringList &targets)
{
    if (targets.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    // Shared by the direct path and the alert. The coordinator and the read-only state are tested
    // when it runs, since both can change while the alert is open.
    const auto run = [weak = std::weak_ptr<Coordinator *>(m_alive), targets] {
        const auto alive = weak.lock();
        if (!alive || !*alive)
            return;
        Coordinator &c = **alive;
        if (c.blockIfReadOnly(targets, QStringLiteral("XMP reset")))
            return;
        int deleted = 0;
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Reset XMP Metadata"), [&] {
            for (const QString &url : targets)
                deleted += c.resetOneImage(url, targets.size());
        });
        BufferedLogger::shared().log(
            QStringLiteral("🧹 RESET XMP: %1 foto, %2 file di sidecar cancellati")
                .arg(targets.size())
                .arg(deleted));
        c.rescan();
    };
    // One image is reset without a question; from two on, the user confirms first.
    if (targets.size() < 2) {
        run();
        return;
    }
    AlertRequest request;
    request.messageText
        = QStringLiteral("Reset the XMP metadata of %1 photos?").arg(targets.size());
    request.informativeText = QStringLiteral("Their .xmp sidecars will be deleted: rating, label, "
                                             "crop and every develop setting go back to "
                                             "the original. Edit ▸ Undo (Ctrl+Z) puts them back.");
    request.buttons = { QStringLiteral("Reset"), QStringLiteral("Cancel") };
    UiServices::shared().showAlert(
        request, m_view ? m_view->window() : nullptr, [run](AlertAnswer answer) {
            // Answers are indexes into the button list, so 0 is "Reset".
            if (answer.button == 0)
                run();
        });
}

int Coordinator::resetOneImage(const QString &url, qsizetype count)
{
    const QString folder = QFileInfo(url).absolutePath();
    const QString base = XMPWriter::sidecarBaseName(url);
    if (m_services.addResetTombstone)
        m_services.addResetTombstone(url);
    // Announced before the first delete, while the sidecars are still on disk for the undo hook to
    // record.
    SidecarUndoHook::willModify(url);
    int deleted = 0;
    // Both sidecar kinds share the image's base name, and a missing one is skipped. The result is
    // therefore 0, 1 or 2 deleted files.
    for (const QString &extension : { QStringLiteral("xmp"), QStringLiteral("acr") }) {
        QFile sidecar(QDir(folder).filePath(base + QLatin1Char('.') + extension));
        if (!sidecar.exists())
            continue;
        if (!sidecar.remove()) {
            BufferedLogger::shared().log(
                QStringLiteral("❌ Failed to delete XMP files: ") + sidecar.errorString());
            return deleted;
        }
        ++deleted;
    }
    // The remembered metadata and cached levels are dropped before the notification goes out, so
    // listeners that read again do not get the old state.
    XMPSidecarManager::invalidateMemo(url);
    m_lazyXMP.remove(url);
    MultiResolutionCache::shared().invalidateCache(url, true);
    if (m_services.logOperation) {
        m_services.logOperation(QStringLiteral("RESET_XMP"), QFileInfo(url).fileName(),
            count == 1 ? QString() : QStringLiteral("selection of %1").arg(count));
    }
    // This coordinator listens too: its own handler invalidates the thumbnail and flags the items
    // for a rebuild.
    NotificationCenter::defaultCenter().post(
        notification::XMPMetadataReset, nullptr, { { QString(userInfoKey::imageURL), url } });
    if (m_services.sidecarDidChange)
        m_services.sidecarDidChange(url);
    return deleted;
}

void Coordinator::dropXMPFile(FQGridView &, const QString &file, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    applyDroppedSidecar(file, item->url);
}

void Coordinator::applyDroppedSidecar(const QString &sidecar, const QString &imageURL)
{
    if (blockIfReadOnly({ imageURL }, QStringLiteral("develop")))
        return;
    // A sidecar is a few kilobytes; anything far larger is not one.
    static constexpr qint64 maximumSidecarBytes = 8 * 1024 * 1024;
    const auto refresh = m_services.refreshCurrentDirectory;
    DispatchQueue::global(QoS::UserInitiated).async([sidecar, imageURL, refresh] {
        std::optional<XMPMetadata> xmp;
        QByteArray bytes;
        QFile file(sidecar);
        // The size is tested before opening, and the read is capped at one byte over the limit. A
        // file that grows in between is then seen to be too large and is not parsed.
        if (file.size() <= maximumSidecarBytes && file.open(QIODevice::ReadOnly)) {
            bytes = file.read(maximumSidecarBytes + 1);
            if (bytes.size() <= maximumSidecarBytes)
                xmp = XMPParser().parse(QString::fromUtf8(bytes));
        }
        const QString name = QFileInfo(sidecar).fileName();
        // The parser gives every packet a settings record; only a packet that speaks the
        // camera-raw namespace carries develop settings.
        const bool hasDevelop = xmp && xmp->cameraRawSettings
            && QString::fromUtf8(bytes).contains(XMPNamespace::cameraRaw);
        if (!hasDevelop) {
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ dropped XMP has no develop settings: ") + name);
            // The beep is sent to the main queue because this block runs in the background.
            DispatchQueue::main().async([] { UiServices::shared().beep(); });
            return;
        }
        const RawDevelopClipboard::Payload payload
            = RawDevelopClipboard::payloadFromSettings(xmp->cameraRawSettings);
        // The payload is applied on the main queue. Only plain values are captured, so this works
        // even if the grid has closed since the drop.
        DispatchQueue::main().async([payload, imageURL, name, refresh] {
            RawDevelopClipboard::applyPayload(
                payload, { imageURL }, QStringLiteral("APPLY_DEVELOP"));
            BufferedLogger::shared().log(QStringLiteral("🎛️ dropped XMP %1 applied to %2")
                                             .arg(name, QFileInfo(imageURL).fileName()));
            DispatchQueue::main().asyncAfter(
                std::chrono::milliseconds(400), [refresh] { rescanOnMain(refresh); });
        });
    });
}

} // namespace fq

namespace fq {

// ---- File commands

QString Coordinator::cleanedRenameText(const QString &typed)
{
    // Slashes and colons, which separate path parts, become hyphens, and outer blanks go: " a/b:c
    // " gives "a-b-c". Text made only of blanks becomes empty and is left to the rename service to
    // judge.
    QString name = typed;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return name.trimmed();
}

void Coordinator::renameImage(const QString &url)
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    const QFileInfo info(url);
    // An open editor still works with the old path, so the rename is refused before the user is
    // asked for a name.
    if (RawEditorOpenFiles::contains(path::standardized(url))) {
        AlertRequest request;
        request.messageText = QStringLiteral("Close the editor first");
        request.informativeText
            = QStringLiteral("“%1” is open in the RAW editor. Close its window and try again.")
                  .arg(info.fileName());
        UiServices::shared().showAlert(request, window, [](AlertAnswer) {});
        return;
    }
    TextPromptRequest request;
    request.title = QStringLiteral("Rename File");
    request.label = info.suffix().isEmpty()
        ? QStringLiteral("Enter a new name.")
        : QStringLiteral("Enter a new name. The “.%1” extension is kept.").arg(info.suffix());
    // Only the last extension is kept apart: "photo.edit.tif" offers "photo.edit" and keeps "tif".
    request.text = info.completeBaseName();
    request.okText = QStringLiteral("Rename");
    std::weak_ptr<Coordinator *> weak = m_alive;
    UiServices::shared().promptText(
        request, window, [weak, url, window](std::optional<QString> typed) {
            const auto alive = weak.lock();
            // No text means that the prompt was cancelled, which is different from an empty name.
            if (!typed || !alive || !*alive)
                return;
            Coordinator &c = **alive;
            const auto renamed = FileRenameService::shared().rename(url, cleanedRenameText(*typed));
            if (!renamed) {
                // Entering the old name again is no failure and needs no alert.
                if (renamed.error().kind == FileRenameError::Kind::unchanged)
                    return;
                AlertRequest failure;
                failure.messageText = QStringLiteral("Unable to Rename");
                failure.informativeText = renamed.error().description();
                UiServices::shared().showAlert(
                    failure, c.m_view ? c.m_view->window() : nullptr, [](AlertAnswer) {});
                return;
            }
            c.m_aliasOriginMemo.clear();
            SelectionManager &selection = SelectionManager::shared();
            // Taken before selectImage, because selecting a single image may replace the multiple
            // selection. The new path then goes to the same position in the saved list.
            QStringList multi = selection.multiSelectedImageURLs();
            selection.selectImage(*renamed);
            const qsizetype at = multi.indexOf(url);
            if (at >= 0) {
                multi[at] = *renamed;
                selection.setMultiSelectedImageURLs(multi);
            }
            c.rescan();
        });
}

void Coordinator::moveSelectionToTrash()
{
    SelectionManager &selection = SelectionManager::shared();
    // Works on the single selected image or, without one, the selected folder. The multiple
    // selection is not consulted.
    const auto image = selection.selectedImageURL();
    const auto folder = selection.selectedFolderURL();
    QString target;
    std::optional<QString> neighbour;
    if (image) {
        const QList<ImageFile> &images = FolderManager::shared().images();
        qsizetype index = -1;
        for (qsizetype i = 0; i < images.size(); ++i) {
            if (images[i].url == *image) {
                index = i;
                break;
            }
        }
        // An image that is no longer in the listing is left alone.
        if (index < 0)
            return;
        target = *image;
        // The next image is selected afterwards, or the previous one at the end of the list: of a,
        // b and c, trashing b selects c and trashing c selects b. A lone image has no neighbour,
        // so the selection is cleared.
        if (index + 1 < images.size())
            neighbour = images[index + 1].url;
        else if (index > 0)
            neighbour = images[index - 1].url;
    } else if (folder) {
        target = *folder;
    } else {
        return;
    }
    std::weak_ptr<Coordinator *> weak = m_alive;
    const bool isImage = image.has_value();
    DispatchQueue::global(QoS::UserInitiated).async([weak, target, neighbour, isImage] {
        const auto moved = filemoves::moveToTrash(target);
        DispatchQueue::main().async([weak, target, neighbour, isImage, moved] {
            const auto alive = weak.lock();
            // The selection moves on only after the file is really gone; a failure leaves it as it
            // was.
            if (!moved) {
                AlertRequest request;
                request.messageText = QStringLiteral("Unable to Move to Trash");
                request.informativeText = QStringLiteral("Could not move '%1' to trash: %2")
                                              .arg(QFileInfo(target).fileName(), moved.error());
                QWidget *window
                    = alive && *alive && (*alive)->m_view ? (*alive)->m_view->window() : nullptr;
                UiServices::shared().showAlert(request, window, [](AlertAnswer) {});
                return;
            }
            if (isImage && neighbour)
                SelectionManager::shared().selectImage(*neighbour);
            else
                SelectionManager::shared().clearSelection();
            // The listing is refreshed even if this grid has closed, because the file is gone
            // either way.
            if (alive && *alive)
                (*alive)->rescan();
            else
                FolderManager::shared().refreshCurrentDirectory();
        });
    });
}

void Coordinator::duplicateAsAlias(const QStringList &targets)
{
    if (targets.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    if (m_services.logOperation) {
        // Logged on the calling thread before the copies are made, so the entry marks the request
        // and not its success.
        for (const QString &url : targets) {
            m_services.logOperation(QStringLiteral("DUPLICATE_ALIAS"), QFileInfo(url).fileName(),
                targets.size() == 1 ? QString()
                                    : QStringLiteral("selection of %1").arg(targets.size()));
        }
    }
    auto scope = std::make_shared<FolderCommandScope>(QStringLiteral("Duplicate (Alias)"), targets);
    DispatchQueue::global(QoS::UserInitiated).async([scope, targets] {
        bool current = false;
        // The scope is asked on the main thread, and this block waits for the answer. Waiting
        // works only because it runs on a background queue; on the main queue it would block
        // itself.
        DispatchQueue::main().sync([&] { current = scope->isCurrent(); });
        if (!current)
            return;
        QStringList created;
        for (const QString &url : targets) {
            const auto alias = createAlias(url);
            if (!alias) {
                BufferedLogger::shared().log(QStringLiteral("⚠️ duplicate failed for %1: %2")
                                                 .arg(QFileInfo(url).fileName(), alias.error()));
                // One failure does not stop the rest, and failed images never enter the undo list.
                continue;
            }
            // The alias starts with the same settings as its original. QFile::copy does not
            // overwrite, so a sidecar already at the destination stays.
            const QString sidecar = XMPWriter::sidecarURL(url);
            if (QFile::exists(sidecar))
                QFile::copy(sidecar, XMPWriter::sidecarURL(alias->aliasURL));
            created.append(alias->aliasURL);
            BufferedLogger::shared().log(
                QStringLiteral("🔗 alias: %1 → %2")
                    .arg(QFileInfo(url).fileName(), QFileInfo(alias->aliasURL).fileName()));
        }
        if (created.isEmpty())
            return;
        // Registered once for the whole batch, so the new files are undone together.
        DispatchQueue::main().async([created] {
            BrowserUndo::shared().registerCreation(created, QStringLiteral("Duplicate"));
        });
    });
}

} // namespace fq

namespace fq {

// ---- Edit history

namespace {

// The stored version a history row points at; beeps (and logs an undecodable file) when none.
std::optional<RawEditHistory::StoredVersion> readStoredVersion(const QString &versionURL)
{
    QFile file(versionURL);
    if (!file.open(QIODevice::ReadOnly)) {
        UiServices::shared().beep();
        return std::nullopt;
    }
    // A file that opens but cannot be decoded is logged by name as well, to tell it apart from one
    // that is missing.
    auto version = RawEditHistory::StoredVersion::fromJSONBytes(file.readAll());
    if (!version) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ history version unreadable: ")
            + QFileInfo(versionURL).fileName());
        UiServices::shared().beep();
    }
    return version;
}

QString shortDateTime(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

void Coordinator::historyRevert(const RawEditHistoryMenuTarget &target)
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    const QString image = target.imageURL;
    if (RawEditorOpenFiles::contains(path::standardized(image))) {
        AlertRequest request;
        request.style = AlertRequest::Style::Informational;
        request.messageText = QStringLiteral("Close the editor on this image first");
        request.informativeText = QFileInfo(image).fileName()
            + QStringLiteral(
                " is open in a develop editor, which owns its settings while it is up. "
                "Close it, then revert.");
        request.buttons = { QStringLiteral("OK") };
        UiServices::shared().showAlert(request, window, [](AlertAnswer) {});
        return;
    }
    // Read before the question is asked, since the alert shows the version's date and origin.
    const auto version = readStoredVersion(target.versionURL);
    if (!version)
        return;
    AlertRequest request;
    request.messageText = QStringLiteral("Revert to the version of ")
        + shortDateTime(version->savedAt)
        + (version->origin ? QStringLiteral(" by ") + *version->origin : QString())
        + QLatin1Char('?');
    request.informativeText = QStringLiteral("The current develop settings will be replaced.");
    request.buttons = { QStringLiteral("Revert"), QStringLiteral("Cancel") };
    // The version and path are captured by value, so the answer can be handled without the
    // coordinator or the menu.
    UiServices::shared().showAlert(
        request, window, [version = *version, image](AlertAnswer answer) {
            if (answer.button != 0)
                return;
            DispatchQueue::global(QoS::Utility).async([version, image] {
                const LevelImage level = MultiResolutionCache::shared().cachedImage(
                    image, MultiResolutionCache::Resolution::Tiny);
                // Stays empty unless the cache has a usable small picture. It is fetched before
                // the revert, while the cache still shows the settings about to be replaced.
                std::optional<QImage> picture;
                if (level && !level.image().isNull())
                    picture = level.image();
                RawEditHistory::revertToVersion(version, image, picture);
            });
        });
}

void Coordinator::historyBranch(const RawEditHistoryMenuTarget &target)
{
    const auto version = readStoredVersion(target.versionURL);
    if (!version)
        return;
    const QString image = target.imageURL;
    if (blockIfReadOnly({ image }, QStringLiteral("develop")))
        return;
    auto scope = std::make_shared<FolderCommandScope>(
        QStringLiteral("New Version"), QStringList { image });
    // Copied so that the background block can log and refresh without touching the coordinator,
    // which may be gone by then.
    const auto services = m_services;
    DispatchQueue::global(QoS::UserInitiated).async([scope, image, version = *version, services] {
        bool current = false;
        // Asks on the main thread whether the command still applies, and creates nothing if it
        // does not.
        DispatchQueue::main().sync([&] { current = scope->isCurrent(); });
        if (!current)
            return;
        const QString name = QFileInfo(image).fileName();
        const auto alias = createAlias(image);
        if (!alias) {
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ history: nuova versione da %1 fallita: %2")
                    .arg(name, alias.error()));
            DispatchQueue::main().async([] { UiServices::shared().beep(); });
            return;
        }
        const QString aliasURL = alias->aliasURL;
        // The original's sidecar is copied before the stored version is applied. In the other
        // order a sidecar written for the alias would make QFile::copy refuse.
        const QString sidecar = XMPWriter::sidecarURL(image);
        if (QFile::exists(sidecar))
            QFile::copy(sidecar, XMPWriter::sidecarURL(aliasURL));
        RawDevelopClipboard::applyPayload(
            version.payload, { aliasURL }, QStringLiteral("APPLY_DEVELOP"));
        const auto payload = version.payload;
        // The history's own queue takes the write, and the new file begins its history with the
        // settings it was created from.
        RawEditHistory::queue().async([aliasURL, payload] {
            RawEditHistory::recordVersion(aliasURL, QDateTime::currentDateTimeUtc(), payload);
        });
        const QString aliasName = QFileInfo(aliasURL).fileName();
        // Written in UTC with a fixed format, so the log does not depend on the user's locale or
        // time zone.
        const QString savedAt
            = version.savedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
        if (services.logOperation) {
            DispatchQueue::main().async([services, name, aliasName, savedAt] {
                services.logOperation(QStringLiteral("HISTORY_BRANCH"), name,
                    QStringLiteral("→ %1 @ %2").arg(aliasName, savedAt));
            });
        }
        BufferedLogger::shared().log(QStringLiteral("🕘 history: nuova versione %1 da %2 (%3)")
                                         .arg(aliasName, name, savedAt));
        DispatchQueue::main().async([aliasURL, refresh = services.refreshCurrentDirectory] {
            // Undo is registered first; rescanOnMain then queues the refresh for a later turn of
            // the main queue.
            BrowserUndo::shared().registerCreation({ aliasURL }, QStringLiteral("New Version"));
            rescanOnMain(refresh);
        });
    });
}

} // namespace fq
