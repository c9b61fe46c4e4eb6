// The window's grid; see GridHostView.h.
#include "window/GridHostView.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "grid/FQGridView.h"
#include "grid/FQPhotoGridView.h"
#include "grid/GridKeys.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/Workspace.h"

#include <cmath>

namespace fq {

namespace {

// Bridges the window's grid interface to the coordinator that drives the thumbnail view. Setters
// store one input each and then call update(), which packs the stored inputs and the browser's
// current selection into a fresh GridRepresentable and hands it to the coordinator. Events travel
// back through closures in that same value, which either forward to the window's callbacks or
// write the scroll offset and thumbnail size into the stored state. Selection changes trigger the
// same pass, so there is a single route by which state reaches the grid.
const QString thumbnailSizeKey = QStringLiteral("thumbnailSize");

// Command becomes Qt's ControlModifier and Control becomes MetaModifier, the mapping Qt itself
// uses on macOS. Command+Shift therefore reaches the callback as ControlModifier | ShiftModifier.
// Flags outside these four are dropped.
Qt::KeyboardModifiers qtModifiers(std::uint64_t flags)
{
    Qt::KeyboardModifiers modifiers;
    if (flags & modifier::Shift)
        modifiers |= Qt::ShiftModifier;
    if (flags & modifier::Control)
        modifiers |= Qt::MetaModifier;
    if (flags & modifier::Option)
        modifiers |= Qt::AltModifier;
    if (flags & modifier::Command)
        modifiers |= Qt::ControlModifier;
    return modifiers;
}

} // namespace

GridHostView::GridHostView(
    QWidget *parent, GridNeighbourServices services, std::shared_ptr<GridLevelProvider> levels)
    : GridHostView(parent, std::move(services), std::move(levels), FolderManager::shared(),
        SelectionManager::shared())
{ }

GridHostView::GridHostView(QWidget *parent, GridNeighbourServices services,
    std::shared_ptr<GridLevelProvider> levels, FolderManager &folders, SelectionManager &selection)
    : m_folders(folders)
    , m_selection(selection)
    , m_view(new FQPhotoGridView(parent))
{
    m_view->setObjectName(QStringLiteral("ThumbnailGrid"));
    if (!levels)
        levels = std::make_shared<CacheGridLevelProvider>();
    // A missing or non-finite stored size leaves the member's default of 280. This has to come
    // before the coordinator is built, because representable() copies the size into its first
    // value.
    const QVariant size = Defaults::shared().value(thumbnailSizeKey);
    if (size.isValid() && std::isfinite(Defaults::shared().real(thumbnailSizeKey)))
        m_thumbnailSize = Defaults::shared().real(thumbnailSizeKey);
    // representable() already runs here, so the members it reads must have their starting values
    // by now. Its closures capture this, which ties the coordinator's life to this object.
    m_coordinator = std::make_unique<GridRepresentable::Coordinator>(
        representable(), std::move(services), std::move(levels));
    m_coordinator->attach(m_view);
    // Folder cells draw their composite inside the desktop's folder icon.
    const QImage folder = Workspace::folderIcon().pixmap(QSize(256, 256)).toImage();
    if (!folder.isNull())
        m_view->setFolderPlaceholderImage(folder);
    // The grid follows the browser's selection as the window's other views do.
    QObject::connect(
        &m_selection, &SelectionManager::selectionChanged, m_view, [this] { update(); });
}

GridHostView::~GridHostView()
{
    // The coordinator goes first, while the view it was attached to has not yet been deleted here.
    // The view also has a Qt parent that may have destroyed it earlier; the QPointer is then null
    // and the delete does nothing.
    m_coordinator.reset();
    delete m_view.data();
}

QWidget *GridHostView::widget()
{
    return m_view;
}

void GridHostView::setCallbacks(Callbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    update();
}

// Turns the window's light entries into full browser items, in the order given. The shortcut needs
// both the identity and the count to match; otherwise each entry is looked up by URL and built
// from scratch when it is unknown.
QList<BrowserItem> GridHostView::resolve(const QList<GridEntry> &entries, quint64 identity) const
{
    // The browsing model's own entries carry the parsed sidecars; use them when they are the
    // list the window handed in.
    if (identity == m_folders.filteredItemsIdentity()
        && m_folders.filteredItems().size() == entries.size())
        return m_folders.filteredItems();
    // Indexing by URL once keeps the matching below linear in the number of entries. If two
    // current items share a URL, the later one replaces the earlier.
    QHash<QString, const BrowserItem *> known;
    for (const BrowserItem &item : m_folders.currentItems())
        known.insert(item.url(), &item);
    QList<BrowserItem> items;
    items.reserve(entries.size());
    for (const GridEntry &entry : entries) {
        const auto found = known.constFind(entry.url);
        // The kind must agree as well as the URL: an entry marked as a folder never takes over an
        // item known as an image, but gets a new folder item instead.
        if (found != known.constEnd() && (*found)->isFolder() == entry.isFolder)
            items.append(**found);
        else if (entry.isFolder)
            items.append(BrowserItem::folder(entry.url));
        else
            items.append(BrowserItem::image(ImageFile::make(entry.url, {}, {}, std::nullopt)));
    }
    return items;
}

void GridHostView::setItems(const QList<GridEntry> &items, quint64 identity)
{
    m_items = resolve(items, identity);
    m_identity = identity;
    update();
}

void GridHostView::setScrollOffset(double offset)
{
    m_scrollOffset = offset;
    update();
}

void GridHostView::setDisableAutoScroll(bool disable)
{
    m_disableAutoScroll = disable;
    update();
}

void GridHostView::setFolderToSelect(const std::optional<QString> &folderURL)
{
    m_folderToSelect = folderURL;
    update();
}

void GridHostView::setThumbnailSize(double size)
{
    // A NaN or infinite size is dropped and the previous one stays. A size set here is not written
    // to the defaults; only one reported by the grid through writeThumbnailSize is.
    if (!std::isfinite(size))
        return;
    m_thumbnailSize = size;
    update();
}

void GridHostView::revealSelection()
{
    if (m_view)
        m_view->ensureSelectionVisible();
}

void GridHostView::setDropTargetFolder(const std::optional<QString> &folderURL)
{
    // The grid addresses cells by index, so a temporary folder item is made just to derive the ID
    // to look up. No folder gives -1, which stands for no drop target.
    if (m_view)
        m_view->setFolderDropIndex(folderURL ? m_view->indexOfItemID(BrowserItem::folder(*folderURL).id()) : -1);
}

void GridHostView::focusGrid()
{
    if (m_view)
        m_view->setFocus(Qt::OtherFocusReason);
}

// Builds a snapshot of the inputs for one update pass. The closures test m_callbacks when they
// fire, not when they are made, so an unset callback is skipped and a replaced one takes effect at
// once.
GridRepresentable GridHostView::representable()
{
    GridRepresentable value;
    value.items = m_items;
    value.itemsIdentity = m_identity;
    value.scrollOffset = m_scrollOffset;
    value.disableAutoScroll = m_disableAutoScroll;
    value.thumbnailSize = m_thumbnailSize;
    value.folderToSelect = m_folderToSelect;
    value.selectedImageURL = m_selection.selectedImageURL();
    value.selectedFolderURL = m_selection.selectedFolderURL();
    value.onDoubleClick = [this](const QString &url, std::uint64_t flags) {
        if (m_callbacks.onDoubleClick)
            m_callbacks.onDoubleClick(url, qtModifiers(flags));
    };
    value.onFolderClick = [this](const QString &url) {
        if (m_callbacks.onFolderClick)
            m_callbacks.onFolderClick(url);
    };
    value.onSpacePressed = [this] {
        if (m_callbacks.onSpacePressed)
            m_callbacks.onSpacePressed();
    };
    value.onGoToParent = [this] {
        if (m_callbacks.onGoToParent)
            m_callbacks.onGoToParent();
    };
    // The offset is stored before the window hears of it, so an update() made from inside that
    // callback passes the new offset and not the old one. No update is started here, since the
    // value came from the grid.
    value.writeScrollOffset = [this](double offset) {
        m_scrollOffset = offset;
        if (m_callbacks.onScrollOffsetChanged)
            m_callbacks.onScrollOffsetChanged(offset);
    };
    value.writeThumbnailSize = [this](double size) {
        if (!std::isfinite(size))
            return;
        m_thumbnailSize = size;
        Defaults::shared().setValue(thumbnailSizeKey, size);
    };
    value.writeLayout = [this](double contentHeight, double viewHeight, qint64 columns) {
        if (m_callbacks.onLayoutChanged)
            m_callbacks.onLayoutChanged(contentHeight, viewHeight, int(columns));
    };
    return value;
}

void GridHostView::update()
{
    // There is no coordinator until the constructor has made it, nor after the destructor has
    // reset it; an update at those times is ignored.
    if (m_coordinator)
        m_coordinator->update(representable());
}

} // namespace fq
