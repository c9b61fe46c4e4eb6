// The favourites block; see FavoritesList.h.
#include "window/FavoritesList.h"

#include "platform/files/FilePath.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Workspace.h"
#include "platform/volumes/Volumes.h"
#include "sidebar/DropTarget.h"
#include "sidebar/SidebarRows.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderSharingUI/FolderShareMenu.h"
#include "window/FavoritePresentation.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// The hint covering the block while something is dragged over it or out of the grid.
class DropHint : public QWidget
{
public:
    // The hint lies over the rows while it is shown, so mouse events have to pass through it to
    // what is beneath.
    explicit DropHint(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opaque fill hides the rows under the hint; without it the text would be drawn across
        // them.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        QPen pen(palette().color(QPalette::PlaceholderText), 2);
        // Dash lengths are counted in pen widths, so with a pen of 2 the dashes are 7 long and the
        // gaps 5.
        pen.setDashPattern({3.5, 2.5});
        painter.setPen(pen);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(9, 9, -9, -9), 12, 12);
        painter.drawPath(path);
        QFont font = painter.font();
        font.setPointSize(15);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Drag here"));
    }
};

// Palette colours are looked up when a row is made and drawn into its badge pixmap, so a badge
// keeps its colour until the next refresh builds the row again.
QColor badgeColour(FavoriteBadge::Colour colour, const QPalette &palette)
{
    switch (colour) {
    case FavoriteBadge::Colour::CurrentBlack:
        return QColor(0, 0, 0, 178);
    case FavoriteBadge::Colour::Secondary:
        return palette.color(QPalette::PlaceholderText);
    case FavoriteBadge::Colour::Orange:
        return QColor(255, 149, 0);
    case FavoriteBadge::Colour::Accent:
        return palette.color(QPalette::Highlight);
    }
    return palette.color(QPalette::WindowText);
}

} // namespace

// Each hook is named by hand, so a new field of FavoritesHooks has to be added here as well to
// appear among the slots.
HookSlots FavoritesHooks::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(FavoritesHooks, FQ_HOOK_SLOT(folders), FQ_HOOK_SLOT(add), FQ_HOOK_SLOT(insert),
        FQ_HOOK_SLOT(remove), FQ_HOOK_SLOT(reorder), FQ_HOOK_SLOT(navigate), FQ_HOOK_SLOT(browsedFolder),
        FQ_HOOK_SLOT(isBrowsable), FQ_HOOK_SLOT(previewImage), FQ_HOOK_SLOT(photoCount),
        FQ_HOOK_SLOT(totalBytes), FQ_HOOK_SLOT(refreshPreview), FQ_HOOK_SLOT(sharedCopyCountText),
        FQ_HOOK_SLOT(publishOnline), FQ_HOOK_SLOT(clearSidebarSelection));
}

// The path is standardized once, and that form is used for the checks, the duplicate test and the
// hooks. Without an index the favourite is handed to the add hook.
bool addDroppedFavorite(const QString &url, const FavoritesHooks &hooks,
    std::optional<qsizetype> index)
{
    const QString standardized = path::standardized(url);
    const QFileInfo info(standardized);
    if (!info.exists()) {
        qInfo("❌ Dropped file doesn't exist: %s", qUtf8Printable(standardized));
        return false;
    }
    // A folder needs no further test. A file needs the isBrowsable hook to agree, so with that
    // hook unset files are refused.
    if (!info.isDir() && !(hooks.isBrowsable && hooks.isBrowsable(standardized))) {
        qInfo("❌ Dropped file is not a browsable image: %s", qUtf8Printable(standardized));
        return false;
    }
    const QList<MappedFolder> folders = hooks.folders ? hooks.folders() : QList<MappedFolder>();
    for (const MappedFolder &folder : folders) {
        if (folder.url == standardized)
            return false;
    }
    // The test is whether an index was given, not its value, so index 0 inserts at the top. If
    // there is no insert hook, the path goes to add and the position is lost.
    if (index && hooks.insert)
        hooks.insert(standardized, *index);
    else if (hooks.add)
        hooks.add(standardized);
    return true;
}

// Works on the list returned by the folders hook and passes the whole new order to the reorder
// hook. With A, B, C, D, the text "fqfolder:0" dropped on row 2 gives B, C, A, D. A row dropped on
// itself still counts as a valid reorder.
bool applyFavoriteReorder(const QString &text, qsizetype to, const FavoritesHooks &hooks)
{
    const auto from = favoriteDragIndex(text);
    if (!from || !hooks.folders)
        return false;
    QList<MappedFolder> folders = hooks.folders();
    // An index from another program's text or a row the list has lost since: leave the list.
    if (!moveFavorite(folders, *from, to))
        return false;
    if (hooks.reorder)
        hooks.reorder(folders);
    return true;
}

FavoritesList::FavoritesList(FavoritesHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FavoritesList"));
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new SidebarSectionHeader(QStringLiteral("star"), QStringLiteral("Favorites"), this);
    // Collapsing does not just hide the rows: refresh removes them and makes them anew when the
    // header is expanded again.
    connect(m_header, &SidebarSectionHeader::expandedChanged, this, [this](bool expanded) {
        m_expanded = expanded;
        refresh();
    });
    column->addWidget(m_header);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(8, 0, 8, 0);
    m_rowsLayout->setSpacing(4);
    column->addLayout(m_rowsLayout);
    column->addSpacing(24);
    // The hint belongs to no layout, because it must cover the whole block; updateHint gives it
    // its geometry.
    m_hint = new DropHint(this);
    m_hint->hide();
    connect(&FolderShareBadges::shared(), &FolderShareBadges::badgesChanged, this, &FavoritesList::refresh);
    // This comes last because refresh uses the header, the rows layout and the hint, which must
    // all exist by then.
    refresh();
}

// Rebuilds the block from the folders hook instead of patching single rows, so the index stored on
// each row matches the list it was built from.
void FavoritesList::refresh()
{
    // Rows go later (a row's own click can lead here) but leave the list at once.
    for (QWidget *row : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    // Rows waiting for deletion are forgotten here, so rowAt cannot find them and eventFilter
    // ignores their late events.
    m_rows.clear();
    const QList<MappedFolder> folders = m_hooks.folders ? m_hooks.folders() : QList<MappedFolder>();
    // The count is set before the expanded test, so a collapsed block still shows how many
    // favourites there are.
    m_header->setCount(folders.size());
    if (m_expanded) {
        for (qsizetype i = 0; i < folders.size(); ++i) {
            QWidget *row = makeRow(folders[i], i);
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
    }
    // New rows are stacked above older siblings, so the hint has to be raised again after they are
    // added.
    updateHint();
}

// Gathers the inputs from the hooks, lets favoriteRowPresentation decide texts and badges, then
// builds the widgets and connects them. Hooks left unset simply leave their inputs at the
// defaults.
QWidget *FavoritesList::makeRow(const MappedFolder &folder, qsizetype index)
{
    const auto browsed = m_hooks.browsedFolder ? m_hooks.browsedFolder() : std::nullopt;
    FavoriteRowInputs inputs;
    inputs.url = folder.url;
    inputs.isPhoto = folder.isPhoto;
    inputs.isAvailable = folder.isAvailable;
    // Both sides are standardized so that two spellings of one path still mark the row as current.
    inputs.isCurrent = browsed && path::standardized(*browsed) == path::standardized(folder.url);
    if (m_hooks.photoCount)
        inputs.photoCount = m_hooks.photoCount(folder.url);
    if (m_hooks.totalBytes)
        inputs.totalBytes = m_hooks.totalBytes(folder.url);
    // Photos are left out because the presentation picks the tooltip by this value alone; a photo
    // with it set would get the cloud folder text.
    if (folder.isAvailable && !folder.isPhoto && m_hooks.sharedCopyCountText)
        inputs.sharedCopyCountText = m_hooks.sharedCopyCountText(folder.url);
    inputs.onExternalDisk = volumes::volumeMountPath(path::standardized(folder.url)).has_value();
    inputs.sharedOrInside = FolderShareBadges::shared().isSharedOrInside(folder.url);
    const FavoriteRowPresentation presentation = favoriteRowPresentation(inputs);

    auto *thumbnail = new SidebarThumbnail(48);
    if (!folder.isAvailable) {
        thumbnail->setFallback(QStringLiteral("externaldrive.badge.xmark"),
            palette().color(QPalette::PlaceholderText));
    } else {
        // The store answers at once from what it has, and publishes a newer preview later.
        if (m_hooks.refreshPreview)
            m_hooks.refreshPreview(folder.url);
        const QImage preview = m_hooks.previewImage ? m_hooks.previewImage(folder.url) : QImage();
        if (!preview.isNull())
            thumbnail->setImage(preview);
        thumbnail->setFallback(folder.isPhoto ? QStringLiteral("photo") : QStringLiteral("folder.fill"),
            palette().color(QPalette::PlaceholderText));
    }
    QWidget *badges = nullptr;
    if (!presentation.badges.isEmpty()) {
        badges = new QWidget;
        auto *layout = new QHBoxLayout(badges);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        for (const FavoriteBadge &badge : presentation.badges) {
            auto *label = new QLabel(badges);
            label->setPixmap(Symbols::icon(badge.symbol, badgeColour(badge.colour, palette()), 12)
                                 .pixmap(12, 12));
            label->setToolTip(badge.tooltip);
            layout->addWidget(label);
        }
    }
    auto *row = new SidebarFolderRow(thumbnail, badges, this);
    SidebarFolderRowContent content;
    content.title = presentation.name;
    content.titleExtension = presentation.extension;
    content.subtitle = presentation.subtitle;
    content.subtitleHelp = presentation.subtitleHelp;
    content.isSelected = inputs.isCurrent;
    content.isDimmed = presentation.dimmed;
    row->setContent(content);
    // rowAt and eventFilter read this to turn a widget back into a list position. It is valid
    // until the next refresh, which replaces the rows.
    row->setProperty("favoriteIndex", index);
    // Presses and moves go to the row, not to this block, so a filter is needed to notice the
    // start of a drag.
    row->installEventFilter(this);
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    // The folder is captured by value, so a click acts on the favourite the row was built for, not
    // on whatever now has its index.
    connect(row, &SidebarFolderRow::tapped, this, [this, folder] {
        if (m_hooks.clearSidebarSelection)
            m_hooks.clearSidebarSelection();
        if (m_hooks.navigate)
            m_hooks.navigate(folder.url);
    });
    // The position arrives in the row's coordinates, while the menu is placed in screen
    // coordinates.
    connect(row, &QWidget::customContextMenuRequested, this,
        [this, row, folder](const QPoint &pos) { showMenu(folder, row->mapToGlobal(pos)); });
    return row;
}

// popup returns at once, so the menu lives on the heap and deletes itself when closed. Its actions
// hold their own copies of the folder, because the row may be replaced by a refresh while the menu
// is open.
void FavoritesList::showMenu(const MappedFolder &folder, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Show in File Manager"), this,
        [folder] { Workspace::shared().revealInFileManager({folder.url}); });
    QAction *publish = menu->addAction(QStringLiteral("Publish Folder Online…"), this, [this, folder] {
        if (m_hooks.publishOnline)
            m_hooks.publishOnline(folder.url, folder.isPhoto);
    });
    // Drawn disabled until gallery publishing exists.
    publish->setEnabled(bool(m_hooks.publishOnline));
    menu->addSeparator();
    menu->addActions(shareMenuItems(folder.url, menu));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove from Favorites"), this, [this, folder] {
        if (m_hooks.remove)
            m_hooks.remove(folder);
    });
    menu->popup(globalPos);
}

// Called when a drag out of the grid begins and ends, so the hint invites a drop before the
// pointer has reached the block.
void FavoritesList::setGridDragActive(bool active)
{
    m_gridDragActive = active;
    updateHint();
}

// The two flags are kept apart because a drag can leave the block while the grid drag goes on; the
// hint then has to stay.
bool FavoritesList::isHintShown() const
{
    return m_dropTargeted || m_gridDragActive;
}

void FavoritesList::updateHint()
{
    m_hint->setGeometry(rect());
    m_hint->setVisible(isHintShown());
    m_hint->raise();
}

void FavoritesList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout resizes the hint, so it would keep its old size without this call.
    updateHint();
}

// The point and the row geometries are both in this widget's coordinates. The header, the gaps
// between rows and the space below them give none, which a file drop takes as an append.
std::optional<qsizetype> FavoritesList::rowAt(const QPoint &pos) const
{
    for (QWidget *row : m_rows) {
        if (row->geometry().contains(pos))
            return row->property("favoriteIndex").toLongLong();
    }
    return std::nullopt;
}

void FavoritesList::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        // Only files and folders bring up the hint. A text drag may be a reorder, and the hint
        // would cover the rows the user is aiming at.
        m_dropTargeted = event->mimeData()->hasUrls();
        updateHint();
        event->acceptProposedAction();
    }
}

void FavoritesList::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void FavoritesList::dragLeaveEvent(QDragLeaveEvent *)
{
    // Clears only the block's own flag; a grid drag still under way keeps the hint visible.
    m_dropTargeted = false;
    updateHint();
}

void FavoritesList::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the flag has to be cleared here too.
    m_dropTargeted = false;
    updateHint();
    const QMimeData *data = event->mimeData();
    const auto row = rowAt(event->position().toPoint());
    // Data with URLs is treated as files even when it also carries text, so the reorder path takes
    // text alone. Text that is no valid drag text changes nothing.
    if (row && data->hasText() && !data->hasUrls()) {
        // A text on a row: a reorder when it is a favourite's drag text.
        applyFavoriteReorder(data->text(), *row, m_hooks);
        event->acceptProposedAction();
        return;
    }
    // Text dropped beside the rows has no target position and is left unaccepted.
    if (!data->hasUrls())
        return;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            addDroppedFavorite(url.toLocalFile(), m_hooks, row);
    }
    event->acceptProposedAction();
}

// Watches the rows for a press followed by enough movement. Nearly everything returns false so
// that the row still handles its own clicks; only the move that ran a drag is consumed.
bool FavoritesList::eventFilter(QObject *watched, QEvent *event)
{
    auto *row = qobject_cast<QWidget *>(watched);
    if (!row || !m_rows.contains(row))
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressPos = static_cast<QMouseEvent *>(event)->position().toPoint();
        m_pressRow = row->property("favoriteIndex").toLongLong();
    } else if (event->type() == QEvent::MouseMove && m_pressRow) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Horizontal and vertical movement are added: with a start distance of 10, moving 6 across
        // and 5 down makes 11 and starts the drag, while 4 and 5 does not.
        if ((mouse->position().toPoint() - m_pressPos).manhattanLength()
            < QApplication::startDragDistance())
            return false;
        auto *data = new QMimeData;
        data->setText(favoriteDragText(*m_pressRow));
        // Cleared before exec, which returns only when the drag is over, so later moves cannot
        // start a second drag from the same press.
        m_pressRow.reset();
        auto *drag = new QDrag(row);
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
        return true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // A plain click ends here; without the reset, a later move could be taken for a drag from
        // the old press.
        m_pressRow.reset();
    }
    return false;
}

} // namespace fq
