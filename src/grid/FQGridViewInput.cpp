// The grid view's keyboard, pointer, wheel, pinch and drag-and-drop handling.
#include "grid/FQGridView.h"
#include "grid/GridDragImage.h"
#include "platform/ui/Workspace.h"

#include "grid/GridBadges.h"
#include "grid/GridKeys.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <cmath>

namespace fq {

namespace {

// Turns Qt input events into selection, scrolling, zooming, rating and drags, and leaves opening,
// menus and sidecar drops to the delegate. A press stores the item under the pointer in
// m_mouseDownItem, a move past the threshold starts a drag from it, and the release clears it. A
// plain press inside a multi-selection waits in m_pendingCollapseID, so the selection collapses
// only if no drag follows. Resting on a photo sets m_ratingHoverID after a delay, and rating
// clicks count only on that item. Incoming sidecar drags are judged per cell on each move, and the
// drop checks the conditions again.
constexpr double DragThreshold = 5;
// In seconds. trackHover starts the wait afresh whenever the pointer reaches a different item.
constexpr double HoverDelay = 0.5;

} // namespace

// ---- keys ----------------------------------------------------------------------------------

void FQGridView::keyPressEvent(QKeyEvent *event)
{
    noteInteraction();
    // The delegate sees the key first, and a true answer ends the handling, so it can override the
    // bindings below.
    if (m_delegate && m_delegate->handleKeyDown(*this, *event))
        return;
    const std::uint64_t flags = modifierFlags(*event);
    const GridKey key = gridKey(*event);
    // Shift is left out because it is passed on as an argument to the scroll calls. With Control,
    // Option or Command held, Home, End and the page keys fall through to the second switch and
    // end in QWidget's handling.
    const bool plain = (flags & (modifier::Control | modifier::Option | modifier::Command)) == 0;
    const bool shift = flags & modifier::Shift;
    if (plain) {
        switch (key) {
        case GridKey::Home: scrollToDocumentStart(shift); return;
        case GridKey::PageUp: scrollPages(-1, shift); return;
        case GridKey::End: scrollToDocumentEnd(shift); return;
        case GridKey::PageDown: scrollPages(1, shift); return;
        default: break;
        }
    }
    switch (key) {
    case GridKey::Return:
    case GridKey::KeypadEnter:
        // The key is consumed even with nothing selected, so it does not travel on to the parent
        // widget.
        if (const FQGridItemPtr item = selectedItem(); item && m_delegate)
            m_delegate->openItem(*this, item, flags);
        return;
    case GridKey::Space:
        if (const FQGridItemPtr item = selectedItem(); item && m_delegate) {
            // A folder, or a delegate without a Space action of its own, makes Space open the item
            // just as Return does.
            if (!item->isFolder && m_delegate->implementsPressSpace())
                m_delegate->pressSpace(*this, item);
            else
                m_delegate->openItem(*this, item, flags);
        }
        return;
    case GridKey::Left: moveSelectionByColumns(-1, 0); return;
    case GridKey::Right: moveSelectionByColumns(1, 0); return;
    case GridKey::Down: moveSelectionByColumns(0, 1); return;
    case GridKey::Up: moveSelectionByColumns(0, -1); return;
    default: QWidget::keyPressEvent(event); return;
    }
}

// ---- wheel and pinch -----------------------------------------------------------------------

void FQGridView::wheelEvent(QWheelEvent *event)
{
    noteInteraction();
    cancelScrollAnimation();
    const bool precise = !event->pixelDelta().isNull();
    const std::uint64_t flags = modifierFlags(*event);
    // Qt's angle delta is in eighths of a degree, 120 to a line step.
    const double lines = event->angleDelta().y() / 120.0;
    if (flags & (modifier::Option | modifier::Command)) {
        cancelZoomAnimation();
        const double d = precise ? event->pixelDelta().y() : lines * 4;
        // The exponential makes steps multiply, so equal turns in and out cancel unless a size
        // limit intervenes. One wheel notch gives d = 4 and a factor of exp(0.04), about 4%
        // larger.
        zoomToSize(m_thumb * std::exp(0.01 * d), event->position());
        event->accept();
        return;
    }
    // A wheel notch moves the desktop's number of lines, three lines making about one row; a
    // touchpad's pixels move as they come.
    const double d = precise ? event->pixelDelta().y() : lines * QApplication::wheelScrollLines() * (rowPitch() / 3);
    if (d != 0) {
        // Qt's delta is positive when the wheel turns up, towards the start, hence the minus.
        // Clamping comes before the delegate call so that it hears the offset really in use.
        m_scroll -= d;
        clampScroll();
        if (m_delegate)
            m_delegate->scrollOffsetChanged(*this, m_scroll);
        setNeedsRender();
    }
    event->accept();
}

bool FQGridView::event(QEvent *event)
{
    // QWidget has no separate handler for native gestures, so the pinch has to be picked out here.
    // Other gestures go on to the base class.
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnify(gesture->value(), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

// ---- mouse ---------------------------------------------------------------------------------

void FQGridView::mousePressEvent(QMouseEvent *event)
{
    // A right press leaves the drag state alone; contextMenuEvent does its own selecting.
    if (event->button() == Qt::RightButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    performMouseDown(event->position(), 1, modifierFlags(*event));
}

// Qt delivers the first click as an ordinary press and release before this event, so single-click
// handling has already run once.
void FQGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    performMouseDown(event->position(), 2, modifierFlags(*event));
}

// The cases are tried in order and each one that applies returns: rating dots, alias badge, empty
// space, Command, Shift, a press inside the multi-selection, then plain selection. Moving one
// changes which wins.
void FQGridView::performMouseDown(QPointF p, int clickCount, std::uint64_t flags)
{
    cancelScrollAnimation();
    noteInteraction();
    setFocus(Qt::MouseFocusReason);
    const bool command = flags & modifier::Command;
    const bool shift = flags & modifier::Shift;
    // Tried before the press is recorded, so that moving the pointer after a rating click cannot
    // start a drag.
    if (clickCount == 1 && !command && !shift && handleRatingClickAtPoint(p)) {
        m_mouseDownItem = nullptr;
        m_dragging = false;
        return;
    }
    m_mouseDownPoint = p;
    m_dragging = false;
    const qint64 i = indexAtPoint(p);
    // Held as an item rather than an index, so a change to m_items before the drag starts cannot
    // swap in another photo.
    m_mouseDownItem = i < 0 ? nullptr : m_items[i];
    if (clickCount == 1) {
        const qint64 origin = aliasOriginIndexAtPoint(p);
        if (origin >= 0) {
            // Cleared because the selection jumps to the origin; a drag from here would otherwise
            // carry the alias.
            m_mouseDownItem = nullptr;
            selectIndex(origin, true);
            ensureSelectionVisible();
            return;
        }
    }
    if (i < 0)
        return;
    // With Command and Shift both held, Command wins and the click toggles. A double click skips
    // both branches and passes the modifiers on when it opens.
    if (clickCount == 1 && command) {
        toggleMultiSelectIndex(i);
        return;
    }
    if (clickCount == 1 && shift) {
        extendMultiSelectToIndex(i);
        return;
    }
    const FQGridItemPtr item = m_items[i];
    // Collapsing now would lose the other items before a drag could take them. With A, B and C
    // selected, pressing B only makes B the current item; a release without a drag then selects B
    // through mouseReleaseEvent.
    if (clickCount == 1 && m_multiIDs.size() > 1 && m_multiIDs.contains(item->itemID)) {
        m_pendingCollapseID = item->itemID;
        if (item->itemID != m_selectedID) {
            m_selectedID = item->itemID;
            setNeedsRender();
            if (m_delegate)
                m_delegate->selectionChanged(*this, item);
            axNoteSelectionChanged();
        }
        return;
    }
    // Selection comes before the delegate is called, so the item being opened is already the
    // selected one.
    selectIndex(i, true);
    if (clickCount == 2 && m_delegate) {
        if (flags & modifier::Option)
            m_delegate->altClickItem(*this, item);
        else
            m_delegate->openItem(*this, item, flags);
    }
}

void FQGridView::mouseMoveEvent(QMouseEvent *event)
{
    noteInteraction();
    if (!(event->buttons() & Qt::LeftButton)) {
        trackHover(event->position());
        return;
    }
    if (m_dragging || !m_mouseDownItem)
        return;
    const QPointF delta = event->position() - m_mouseDownPoint;
    // The distance is straight-line: 3 across and 4 down make exactly 5, which is enough to start.
    if (std::hypot(delta.x(), delta.y()) < DragThreshold)
        return;
    // Set before the call because the drag runs its own event loop inside it, and further moves
    // must not start a second one.
    m_dragging = true;
    m_pendingCollapseID.clear();
    startDragForItem(m_mouseDownItem);
}

void FQGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!m_pendingCollapseID.isNull() && !m_dragging) {
        // Looked up again by ID because the items may have changed since the press. If the item
        // has gone, the selection stays as it is.
        const qint64 index = indexOfItemID(m_pendingCollapseID);
        if (index >= 0)
            selectIndex(index, true);
    }
    m_pendingCollapseID.clear();
    m_mouseDownItem = nullptr;
    m_dragging = false;
}

bool FQGridView::handleRatingClickAtPoint(QPointF p)
{
    const qint64 index = indexAtPoint(p);
    if (index < 0)
        return false;
    const FQGridItemPtr item = m_items[index];
    // Folders carry no rating, and a photo takes rating clicks only once its hover delay has
    // passed.
    if (item->isFolder || item->itemID != m_ratingHoverID)
        return false;
    const double strip =
        m_thumb >= GridLabelMetrics::LabelMinCell ? GridLabelMetrics::forCellWidth(m_thumb).stripHeight : 0;
    const auto row = ratingRowLayout(cellRectForIndex(index), strip);
    if (!row)
        return false;
    // Half the gap between neighbouring dots, so that each slot reaches halfway to the next and no
    // dead space remains. With pitch 16 and radius 6, g is 2; if the row starts at 100, slot 3
    // covers 146 up to 162.
    const double g = (row->pitch - 2 * row->radius) / 2;
    if (p.y() < row->y - row->radius - 4 || p.y() >= row->y + row->radius + 4)
        return false;
    for (int e = 0; e <= 5; ++e) {
        const double left = row->x + e * row->pitch - g;
        if (p.x() < left || p.x() >= left + row->pitch)
            continue;
        // Slot 0 clears the rating, and so does clicking the present one: on a photo rated 3, slot
        // 3 gives 0 and slot 4 gives 4.
        const qint64 rating = (e == 0 || item->rating == e) ? 0 : e;
        applyRating(rating, item);
        return true;
    }
    return false;
}

void FQGridView::applyRating(qint64 rating, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    // The item is changed at once so that the next paint shows it. The delegate is told even when
    // the value is the same.
    if (item->rating != rating) {
        item->rating = rating;
        setNeedsRender();
    }
    if (m_delegate)
        m_delegate->setRating(*this, rating, item);
}

qint64 FQGridView::aliasOriginIndexAtPoint(QPointF p) const
{
    const qint64 index = indexAtPoint(p);
    if (index < 0)
        return -1;
    const FQGridItem &item = *m_items[index];
    const QRectF cell = cellRectForIndex(index);
    if (!aliasOriginShown(item, cell.width()))
        return -1;
    const double s = GridLabelMetrics::forCellWidth(m_thumb).stripHeight;
    // The hit box is 46 wide and 34 high, just above the label strip. For a cell with left 0,
    // bottom 200 and strip 30, it spans x 8 to 54 and y 126 to 160.
    if (p.x() < cell.left() + 8 || p.x() >= cell.left() + 54 || p.y() < cell.bottom() - s - 44
        || p.y() >= cell.bottom() - s - 10)
        return -1;
    for (qint64 i = 0; i < m_items.size(); ++i) {
        // An origin that is not among the current items yields -1, and the press is then handled
        // as an ordinary one.
        if (m_items[i]->url == item.aliasOriginURL)
            return i;
    }
    return -1;
}

void FQGridView::trackHover(QPointF p)
{
    FQGridItemPtr target = itemAtPoint(p);
    if (target && target->isFolder)
        target = nullptr;
    const QString id = target ? target->itemID : QString();
    // Movement within one item must not restart the timer. Qt treats null and empty strings as
    // equal, so the null state is compared separately.
    if (id == m_ratingHoverPendingID && id.isNull() == m_ratingHoverPendingID.isNull())
        return;
    if (m_ratingHoverTimer)
        m_ratingHoverTimer->cancel();
    m_ratingHoverTimer.reset();
    m_ratingHoverPendingID = id;
    // The old item's rating row goes at once; only showing a new one is delayed.
    if (!m_ratingHoverID.isNull() && (!target || m_ratingHoverID != id)) {
        m_ratingHoverID.clear();
        setNeedsRender();
    }
    if (!target)
        return;
    DispatchTimer timer(DispatchQueue::main());
    // The timer may fire after the view is destroyed; the guarded pointer then reads null and the
    // handler does nothing.
    QPointer<FQGridView> self(this);
    timer.setEventHandler([self] {
        if (!self)
            return;
        self->m_ratingHoverID = self->m_ratingHoverPendingID;
        self->setNeedsRender();
    });
    timer.schedule(Clock::fromSeconds(HoverDelay));
    timer.resume();
    m_ratingHoverTimer = timer;
}

void FQGridView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_ratingHoverTimer)
        m_ratingHoverTimer->cancel();
    m_ratingHoverTimer.reset();
    // Without this, coming back to the same item would match the pending ID in trackHover and no
    // new wait would start.
    m_ratingHoverPendingID.clear();
    if (!m_ratingHoverID.isNull()) {
        m_ratingHoverID.clear();
        setNeedsRender();
    }
}

void FQGridView::contextMenuEvent(QContextMenuEvent *event)
{
    const qint64 index = indexAtPoint(event->pos());
    if (index < 0 || !m_delegate)
        return;
    selectIndex(index, true);
    // The caller owns the returned menu and deletes it once exec returns, so the delegate must not
    // keep it. A null menu shows nothing.
    std::unique_ptr<QMenu> menu(m_delegate->menuForItem(*this, m_items[index]));
    if (menu)
        menu->exec(event->globalPos());
}

// ---- drag and drop -------------------------------------------------------------------------

void FQGridView::startDragForItem(const FQGridItemPtr &clicked)
{
    QList<FQGridItemPtr> dragged;
    // Pressing an item outside the multi-selection drags that item alone. Otherwise the files
    // follow grid order, not the order of selection.
    if (m_multiIDs.size() > 1 && m_multiIDs.contains(clicked->itemID)) {
        for (const auto &item : std::as_const(m_items)) {
            if (m_multiIDs.contains(item->itemID))
                dragged.append(item);
        }
    }
    if (dragged.size() < 2)
        dragged = { clicked };
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto &item : std::as_const(dragged))
        urls.append(QUrl::fromLocalFile(item->url));
    mime->setUrls(urls);
    mime->setData(QStringLiteral("com.fenquill.dragSource"), QByteArrayLiteral("skiagrid"));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    // The clicked item first, then up to two more of the dragged ones.
    QList<QImage> cards;
    QList<FQGridItemPtr> previews { clicked };
    // If the third of five dragged items was clicked, the cards are the third, first and second.
    for (const auto &item : std::as_const(dragged)) {
        if (previews.size() < 3 && item != clicked)
            previews.append(item);
    }
    for (const auto &item : std::as_const(previews)) {
        // Falls back from the grid's own image to the folder placeholder, for folders, and then to
        // the file's icon.
        QImage image = imageForItem(*item, nullptr, item->isFolder ? FolderPixelSize : 256, false);
        if (image.isNull() && item->isFolder)
            image = m_folderPlaceholder;
        if (image.isNull())
            image = Workspace::shared().iconForFile(item->url).pixmap(256, 256).toImage();
        cards.append(image);
    }
    const QImage picture = gridDragImage(cards, dragged.size(), m_thumb * 0.96);
    if (!picture.isNull()) {
        drag->setPixmap(QPixmap::fromImage(picture));
        drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("FQGridDragBegan"));
    // Blocks until the drop or cancel, which is why the two notifications bracket the drag. Only
    // copying is offered, so a target cannot ask for a move.
    drag->exec(Qt::CopyAction);
    NotificationCenter::defaultCenter().post(QStringLiteral("FQGridDragEnded"));
    // The release that ends a drag does not normally reach mouseReleaseEvent, so the press state
    // is reset here. The parameter may refer to this very member, so it must not be used after
    // this.
    m_mouseDownItem = nullptr;
    m_dragging = false;
    m_pendingCollapseID.clear();
}

// Returns the first local .xmp or .acr file, whatever the case of its suffix, or an empty string.
// Further sidecars in the same drag are ignored.
QString FQGridView::sidecarInDrag(const QMimeData *mime) const
{
    if (!mime || !mime->hasUrls())
        return {};
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
        if (suffix == QLatin1String("xmp") || suffix == QLatin1String("acr"))
            return url.toLocalFile();
    }
    return {};
}

// Reports whether a drop is allowed at the point. Each path also sets the drop index, so no
// earlier target stays marked.
bool FQGridView::updateXMPDragTarget(const QMimeData *mime, QPointF point)
{
    if (sidecarInDrag(mime).isEmpty() || !m_delegate || !m_delegate->acceptsXMPDrops()) {
        setXMPDropIndex(-1);
        return false;
    }
    const qint64 index = indexAtPoint(point);
    if (index < 0 || m_items[index]->isFolder) {
        setXMPDropIndex(-1);
        return false;
    }
    setXMPDropIndex(index);
    return true;
}

void FQGridView::dragEnterEvent(QDragEnterEvent *event)
{
    // Accept the enter so moves keep coming; each move decides per cell.
    if (sidecarInDrag(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    updateXMPDragTarget(event->mimeData(), event->position());
    event->acceptProposedAction();
}

void FQGridView::dragMoveEvent(QDragMoveEvent *event)
{
    if (updateXMPDragTarget(event->mimeData(), event->position())) {
        // Forces a copy whatever action the modifier keys propose.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FQGridView::dragLeaveEvent(QDragLeaveEvent *)
{
    setXMPDropIndex(-1);
}

void FQGridView::dropEvent(QDropEvent *event)
{
    const QString sidecar = sidecarInDrag(event->mimeData());
    const qint64 index = indexAtPoint(event->position());
    // Cleared before the checks so that the mark goes whether the drop is taken or refused.
    setXMPDropIndex(-1);
    if (sidecar.isEmpty() || index < 0 || m_items[index]->isFolder || !m_delegate
        || !m_delegate->acceptsXMPDrops()) {
        event->ignore();
        return;
    }
    m_delegate->dropXMPFile(*this, sidecar, m_items[index]);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace fq
