// The grid view's model side: items, layout, selection, scrolling, zoom, the thumbnail store's
// delivery path and the render loop. Input is in FQGridViewInput.cpp, drawing in
// FQGridViewDrawing.cpp.
#include "grid/FQGridView.h"

#include "grid/FQGridAccessibility.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/threads/AvailableCores.h"

#include <QtGui/QAccessible>

#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QGuiApplication>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// Keeps the grid's items, layout, selection and scroll position, and turns their changes into
// coalesced repaints. Thumbnails enter through a sink that numbers them, converts them in the
// background and queues them on the main thread, where they are flushed into the store in
// portions. relayout() derives columns and content height and must run before the scroll can be
// clamped correctly. Layout, scroll and zoom animations share one ticking helper and take their
// progress from the clock. While a zoom runs, its ticks change size and scroll but leave the
// column count alone, and finishing it does the relayout.
constexpr double TickInterval = 1.0 / 120.0;
constexpr double LayoutAnimationDuration = 0.3;
constexpr double ZoomAnimationDuration = 0.3;
constexpr double ScrollAnimationDuration = 0.15;

double easeOut(double t)
{
    // Cubic ease-out: halfway through the time, 1 - 0.5³ = 0.875 of the way is done. A late tick
    // with t above 1 must give exactly 1, since the formula would overshoot (t = 1.2 gives 1.008).
    return t >= 1 ? 1.0 : 1.0 - std::pow(1.0 - t, 3);
}

QRectF lerpRect(const QRectF &a, const QRectF &b, double t)
{
    return QRectF(a.left() + (b.left() - a.left()) * t, a.top() + (b.top() - a.top()) * t,
        a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

QImage toRaster(const QImage &image)
{
    if (image.width() == 0 || image.height() == 0)
        return {};
    // Converting to the premultiplied format here, on a background queue, spares the main thread
    // that work when the image is painted.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

long conversionSlots()
{
    // Eight cores give 6 slots. The floor of 4 means that even a machine with one or two cores
    // gets 2, never zero or a negative count.
    return std::max(threads::availableCores(), 4) - 2;
}

} // namespace

// Shared by the view and its sinks, so it outlives the view for as long as a sink or a queued
// block holds it. Late deliveries then find `view` null and are dropped.
struct FQGridView::ThumbnailSink::State {
    std::atomic<std::uint64_t> sequence { 0 };
    DispatchSemaphore workers { conversionSlots() };
    // Set and cleared on the main thread; read there only.
    QPointer<FQGridView> view;
};

void FQGridView::ThumbnailSink::setThumbnail(
    const QImage &image, const QString &url, qint64 pixelSize) const
{
    if (!m_state || url.isEmpty())
        return;
    // The number is taken at the call, before any background work, so it records the order in
    // which thumbnails were handed in even when a later one finishes converting first.
    const std::uint64_t sequence = ++m_state->sequence;
    const QString key = GridThumbnailStore::makeKey(url, pixelSize);
    auto state = m_state;
    // A null image has nothing to convert, so it goes straight to the main thread, still with its
    // number.
    if (image.isNull()) {
        DispatchQueue::main().async([state, key, sequence] {
            if (state->view)
                state->view->queueUpload(key, QImage(), sequence);
        });
        return;
    }
    DispatchQueue::global(QoS::Utility).async([state, key, sequence, image] {
        // The semaphore limits how many conversions run at once, however many blocks the global
        // queue starts.
        state->workers.wait();
        QImage raster = toRaster(image);
        state->workers.signal();
        // The store and the view pointer belong to the main thread, so the finished raster has to
        // go back there before either is touched.
        DispatchQueue::main().async([state, key, sequence, raster = std::move(raster)] {
            if (state->view)
                state->view->queueUpload(key, raster, sequence);
        });
    });
}

void FQGridView::ThumbnailSink::noteRotation(const QString &url, qint64 quarterTurns) const
{
    if (!m_state)
        return;
    auto state = m_state;
    DispatchQueue::main().async([state, url, quarterTurns] {
        if (state->view)
            state->view->noteRotation(url, quarterTurns);
    });
}

void FQGridView::ThumbnailSink::setFolderPlaceholderImage(const QImage &image) const
{
    if (!m_state || image.isNull())
        return;
    auto state = m_state;
    DispatchQueue::global(QoS::Utility).async([state, image] {
        QImage raster = toRaster(image);
        DispatchQueue::main().async([state, raster = std::move(raster)] {
            if (!state->view)
                return;
            state->view->m_folderPlaceholder = raster;
            state->view->setNeedsRender();
        });
    });
}

FQGridView::FQGridView(QWidget *parent)
    : QWidget(parent)
    , m_sink(std::make_shared<ThumbnailSink::State>())
{
    m_sink->view = this;
    FQGridAXCells::install();
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
    // Qt does not clear the background of an opaque widget, so paintEvent must fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
}

FQGridView::~FQGridView()
{
    // The budget outlives this view's thumbnails, so their bytes are reported as zero; otherwise
    // they would go on counting as in use.
    m_budget->report(ThumbnailMemoryBudget::Holder::GridThumbnails, 0);
    m_budget->report(ThumbnailMemoryBudget::Holder::GridScaledCopies, 0);
    m_sink->view = nullptr;
    // Qt owns the registered cells, so they are deleted by id rather than through pointers.
    for (const quint32 id : std::as_const(m_axCellIds))
        QAccessible::deleteAccessibleInterface(id);
}

FQGridView::ThumbnailSink FQGridView::thumbnailSink() const
{
    ThumbnailSink sink;
    sink.m_state = m_sink;
    return sink;
}

double FQGridView::nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

DispatchTimer FQGridView::startTicking(void (FQGridView::*tick)())
{
    DispatchTimer timer(DispatchQueue::main());
    QPointer<FQGridView> self(this);
    // The handler holds only a weak pointer, so a tick that arrives after the view is destroyed
    // does nothing. The tick methods measure time from the clock, so a skipped tick costs
    // smoothness but does not lengthen the animation.
    timer.setEventHandler([self, tick] {
        if (self)
            (self.data()->*tick)();
    });
    timer.schedule(Clock::fromSeconds(TickInterval), Clock::fromSeconds(TickInterval));
    timer.resume();
    return timer;
}

// ---- geometry ------------------------------------------------------------------------------

GridGeometry FQGridView::geometry() const
{
    // Built afresh for each call, so rectangles follow the current scroll. It takes the stored
    // column count, not one worked out from the size, which keeps cells in their columns while a
    // zoom changes the size.
    GridGeometry g;
    g.thumb = m_thumb;
    g.scroll = m_scroll;
    g.columns = m_columns;
    g.count = m_items.size();
    g.width = width();
    g.height = height();
    return g;
}

QRectF FQGridView::cellRectForIndex(qint64 index) const
{
    return geometry().cellRect(index);
}

QRectF FQGridView::cellRectForItemID(const QString &itemID) const
{
    const qint64 index = indexOfItemID(itemID);
    return index < 0 ? QRectF() : cellRectForIndex(index);
}

qint64 FQGridView::indexAtPoint(QPointF point) const
{
    return geometry().indexAtPoint(point);
}

FQGridItemPtr FQGridView::itemAtPoint(QPointF point) const
{
    const qint64 index = indexAtPoint(point);
    return index < 0 ? nullptr : m_items.at(index);
}

double FQGridView::backingScale() const
{
    double scale = devicePixelRatioF();
    // Without a native window the widget's own ratio is replaced by that of the primary screen,
    // when there is one.
    if (!window()->windowHandle()) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            scale = screen->devicePixelRatio();
    }
    return scale > 0 ? scale : 2.0;
}

void FQGridView::relayout()
{
    // The order matters: the content height needs the new column count, the clamp needs the new
    // height, and the delegate is told last so that it sees settled values.
    m_columns = GridGeometry::columnsFor(width(), m_thumb);
    m_contentHeight = GridGeometry::contentHeightFor(m_items.size(), m_columns, m_thumb);
    clampScroll();
    if (m_delegate)
        m_delegate->layoutChanged(*this, m_contentHeight, height(), m_columns);
}

void FQGridView::clampScroll()
{
    // Content 1000 high in a view 600 high scrolls from 0 to 400. Content shorter than the view
    // gives an upper limit of 0, so the grid stays at the top.
    m_scroll = std::min(std::max(m_scroll, 0.0), std::max(m_contentHeight - height(), 0.0));
}

void FQGridView::setThumbnailSize(double size)
{
    noteInteraction();
    double clamped = 0;
    if (!GridGeometry::clampThumbnailSize(size, &clamped) || std::abs(clamped - m_thumb) < 0.01)
        return;
    m_thumb = clamped;
    relayout();
    setNeedsRender();
}

void FQGridView::setScrollOffset(double offset)
{
    // A NaN would pass through the min and max of clampScroll unchanged and spoil every cell
    // rectangle, so it is refused here.
    if (!std::isfinite(offset))
        return;
    m_scroll = offset;
    clampScroll();
    setNeedsRender();
}

void FQGridView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    setNeedsRender();
}

// ---- render loop ---------------------------------------------------------------------------

void FQGridView::setNeedsRender()
{
    // Many changes in one turn of the main queue lead to a single repaint.
    if (m_renderScheduled)
        return;
    m_renderScheduled = true;
    QPointer<FQGridView> self(this);
    DispatchQueue::main().async([self] {
        if (!self)
            return;
        // Cleared before rendering, so that a change made from there on can schedule another pass.
        self->m_renderScheduled = false;
        self->renderNow();
    });
}

void FQGridView::renderNow()
{
    ++m_renderCount;
    if (isVisible() && width() >= 1 && height() >= 1)
        update();
}

void FQGridView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode overwrites what was there instead of blending with it, which gives the opaque
    // background the widget promises.
    painter.fillRect(rect(), QColor(26, 26, 26));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawGridOn(painter);
}

// ---- thumbnails ----------------------------------------------------------------------------

void FQGridView::setThumbnail(const QImage &image, const QString &url, qint64 pixelSize)
{
    thumbnailSink().setThumbnail(image, url, pixelSize);
}

void FQGridView::queueUpload(const QString &key, const QImage &raster, std::uint64_t sequence)
{
    m_store.queueUpload({ key, raster, sequence });
    armUploadFlush();
}

void FQGridView::armUploadFlush()
{
    // At most one flush is armed at a time; uploads that arrive meanwhile are taken by it.
    if (m_uploadFlushArmed || !m_store.hasUploads())
        return;
    m_uploadFlushArmed = true;
    QPointer<FQGridView> self(this);
    auto block = [self] {
        if (!self)
            return;
        self->m_uploadFlushArmed = false;
        self->flushUploads();
    };
    // While the user is scrolling or zooming, flushes are spaced a sixtieth of a second apart to
    // leave the main thread time for input and drawing.
    if (userIsInteracting())
        DispatchQueue::main().asyncAfter(Clock::fromSeconds(1.0 / 60.0), block);
    else
        DispatchQueue::main().async(block);
}

void FQGridView::flushUploads()
{
    if (!m_store.hasUploads())
        return;
    const auto start = Clock::now();
    // The store gets the interaction state and a clock running from the start of this flush. It
    // may leave uploads behind, and those are taken by the flush armed below.
    m_store.flush(userIsInteracting(),
        [start] { return std::chrono::duration<double>(Clock::now() - start).count(); });
    keepThumbnailsWithinBudget();
    setNeedsRender();
    if (m_store.hasUploads())
        armUploadFlush();
}

void FQGridView::setMemoryBudget(ThumbnailMemoryBudget *budget)
{
    if (!budget || budget == m_budget)
        return;
    // The old budget must be told zero before the switch, or it would keep counting thumbnails
    // that are now reported to the new one.
    m_budget->report(ThumbnailMemoryBudget::Holder::GridThumbnails, 0);
    m_budget->report(ThumbnailMemoryBudget::Holder::GridScaledCopies, 0);
    m_budget = budget;
    keepThumbnailsWithinBudget();
}

qint64 FQGridView::thumbnailBytesNeeded(int screens) const
{
    const qint64 desired = desiredPixelSize();
    // The three extra rows cover partly visible rows and a margin. For 5 columns, a height of 600,
    // a pitch of 112 and 256-pixel thumbnails, that is 5 + 3 = 8 rows and 5 * 8 * 256 * 256 * 4 =
    // 10,485,760 bytes for one screen.
    const qint64 rows = qint64(std::floor(std::max(height(), 0) / rowPitch())) + 3;
    return std::max<qint64>(m_columns, 1) * rows * screens * desired * desired * 4;
}

void FQGridView::keepThumbnailsWithinBudget()
{
    using Holder = ThumbnailMemoryBudget::Holder;
    // The grid asks for several screens of thumbnails but takes no more than its allowance, except
    // that one screen is the minimum.
    const qint64 wanted = std::min(thumbnailBytesNeeded(NearbyScreens), m_budget->allowance(Holder::GridThumbnails));
    // The screen itself is never given up: its cells would only be asked for again.
    m_store.setByteBudget(std::max(wanted, thumbnailBytesNeeded(1)));
    m_store.evictIfNeeded();
    m_budget->report(Holder::GridThumbnails, m_store.bytes());
    m_budget->report(Holder::GridScaledCopies, m_scaled.bytes());
}

bool FQGridView::userIsInteracting() const
{
    return nowSeconds() - m_lastInteraction < InteractionWindow;
}

void FQGridView::noteInteraction()
{
    m_lastInteraction = nowSeconds();
    armInteractionCheck(InteractionWindow + 0.02);
}

void FQGridView::armInteractionCheck(double delay)
{
    // A single pending check serves a whole burst of input. It is not moved on each event;
    // interactionCheck works out the remaining time when it fires.
    if (m_resumeArmed)
        return;
    m_resumeArmed = true;
    QPointer<FQGridView> self(this);
    DispatchQueue::main().asyncAfter(Clock::fromSeconds(delay), [self] {
        if (self)
            self->interactionCheck();
    });
}

void FQGridView::interactionCheck()
{
    m_resumeArmed = false;
    if (userIsInteracting()) {
        // Input came in since the check was armed, so wait for the rest of the window. The lower
        // limit of 0.05 seconds keeps this from turning into a rapid loop.
        armInteractionCheck(std::max(m_lastInteraction - nowSeconds() + InteractionWindow + 0.02, 0.05));
        return;
    }
    // The interaction is over: repaint once and flush the waiting uploads now, at the pace for an
    // idle grid.
    setNeedsRender();
    flushUploads();
}

qint64 FQGridView::desiredPixelSize() const
{
    // The size is in device pixels: a 180-point thumbnail at scale 2 needs 360 and gets the 512
    // step. Each limit lies a little above its step, so a small enlargement is accepted before the
    // next size is loaded.
    const double p = m_thumb * backingScale();
    if (p <= 300)
        return 256;
    if (p <= 640)
        return 512;
    if (p <= 1280)
        return 1024;
    return 2048;
}

QImage FQGridView::imageForItem(const FQGridItem &item, const FQGridItemPtr &requestItem,
    qint64 desired, bool requesting, std::uint64_t *stamp)
{
    const GridThumbnailStore::Lookup found =
        m_store.lookup(item.url, int(desired), requesting && m_delegate, nowSeconds());
    if (stamp)
        *stamp = found.stamp;
    // The picture asked for here is not waited for. The caller draws what the lookup has now, and
    // the new one comes later through the sink.
    if (found.request && m_delegate && requestItem)
        m_delegate->requestThumbnail(*this, requestItem, desired);
    return found.image;
}

int FQGridView::pendingTurnsForItem(const FQGridItem &item, std::uint64_t thumbStamp) const
{
    if (item.url.isEmpty())
        return 0;
    return m_store.pendingTurns(item.url, thumbStamp);
}

void FQGridView::noteRotation(const QString &url, qint64 quarterTurns)
{
    if (url.isEmpty())
        return;
    m_store.noteRotation(url, quarterTurns);
    setNeedsRender();
}

void FQGridView::setFolderPlaceholderImage(const QImage &image)
{
    if (image.isNull()) {
        m_folderPlaceholder = QImage();
        return;
    }
    thumbnailSink().setFolderPlaceholderImage(image);
}

void FQGridView::invalidateThumbnail(const QString &url)
{
    if (url.isEmpty())
        return;
    // The last number handed out goes with the call. Thumbnails handed in before this moment carry
    // that number or a lower one, and those handed in later carry a higher one.
    m_store.invalidate(url, m_sink->sequence.load());
    keepThumbnailsWithinBudget();
    setNeedsRender();
}

void FQGridView::invalidateAllThumbnails()
{
    m_store.invalidateAll(m_sink->sequence.load());
    m_scaled.clear();
    keepThumbnailsWithinBudget();
    setNeedsRender();
}

void FQGridView::setWebUploadBlinkPhase(bool phase)
{
    if (phase == m_webUploadBlinkPhase)
        return;
    m_webUploadBlinkPhase = phase;
    setNeedsRender();
}

void FQGridView::setFolderDropIndex(qint64 index)
{
    if (index == m_folderDropIndex)
        return;
    m_folderDropIndex = index;
    setNeedsRender();
}

void FQGridView::setXMPDropIndex(qint64 index)
{
    if (index == m_xmpDropIndex)
        return;
    m_xmpDropIndex = index;
    setNeedsRender();
}

// ---- items ---------------------------------------------------------------------------------

bool FQGridView::hasItemID(const QString &itemID) const
{
    return !itemID.isNull() && m_indexByID.contains(itemID);
}

qint64 FQGridView::indexOfItemID(const QString &itemID) const
{
    if (itemID.isNull())
        return -1;
    return m_indexByID.value(itemID, -1);
}

void FQGridView::setItems(const QList<FQGridItemPtr> &items)
{
    // Forgets the visible range last reported, since the same indices may now stand for other
    // items.
    m_reportedFirstVisible = -1;
    m_reportedLastVisible = -1;
    cancelScrollAnimation();
    if (m_zoom.active) {
        // The column count stays that of the layout the zoom started from until the relayout
        // below, so the snapshot uses the target size and offset with it.
        const double target = m_zoom.target;
        const double toScroll = m_zoom.toScroll;
        cancelZoomAnimation();
        // The zoom is completed at once, but without a relayout, because the old items must still
        // be measured for the snapshot.
        m_thumb = target;
        m_scroll = toScroll;
        if (m_delegate) {
            m_delegate->thumbnailSizeChanged(*this, m_thumb);
            m_delegate->scrollOffsetChanged(*this, m_scroll);
        }
    }
    QHash<QString, QRectF> snapshot;
    snapshot.reserve(m_items.size());
    for (qint64 i = 0; i < m_items.size(); ++i) {
        QRectF rect = cellRectForIndex(i);
        // If a transition is still running, the snapshot takes the position shown on screen, not
        // the final one, so the next transition starts without a jump.
        if (m_layoutAnim.active) {
            const auto old = m_layoutAnim.oldRects.constFind(m_items[i]->itemID);
            if (old != m_layoutAnim.oldRects.cend())
                rect = lerpRect(*old, rect, m_layoutAnim.eased);
        }
        snapshot.insert(m_items[i]->itemID, rect);
    }
    // Only after the snapshot, because cancelling clears the old rectangles it reads.
    cancelLayoutAnimation();
    const QList<FQGridItemPtr> oldItems = m_items;
    m_items.clear();
    for (const auto &item : items) {
        if (item)
            m_items.append(item);
    }
    // The memo has one entry per item, by index, so it must be rebuilt together with the list.
    m_labelMemo.assign(m_items.size(), LabelMemo());
    m_indexByID.clear();
    m_indexByID.reserve(m_items.size());
    for (qint64 i = 0; i < m_items.size(); ++i)
        m_indexByID.insert(m_items[i]->itemID, i);
    if (!m_selectedID.isNull() && !m_indexByID.contains(m_selectedID))
        m_selectedID.clear();
    const qsizetype before = m_multiIDs.size();
    // Identifiers that left the grid are dropped from the multi-selection, and the delegate hears
    // of it only if the set shrank.
    m_multiIDs.removeIf([this](const QString &id) { return !m_indexByID.contains(id); });
    if (m_multiIDs.size() != before)
        notifyMultiSelection();
    relayout();
    // Must follow relayout(), since it compares the old rectangles with cells measured in the new
    // layout.
    beginLayoutTransition(oldItems, snapshot);
    keepThumbnailsWithinBudget();
    setNeedsRender();
}

void FQGridView::beginLayoutTransition(
    const QList<FQGridItemPtr> &oldItems, const QHash<QString, QRectF> &oldRects)
{
    if (m_items.isEmpty() || oldItems.isEmpty())
        return;
    qint64 matched = 0;
    bool moved = false;
    for (qint64 i = 0; i < m_items.size(); ++i) {
        const auto old = oldRects.constFind(m_items[i]->itemID);
        if (old == oldRects.cend())
            continue;
        ++matched;
        const QRectF cell = cellRectForIndex(i);
        if (std::abs(cell.x() - old->left()) > 0.5 || std::abs(cell.y() - old->top()) > 0.5)
            moved = true;
    }
    // With no item in common the content is entirely new, so it appears at once instead of
    // animating.
    if (matched == 0)
        return;
    QList<FQGridItemPtr> exiting;
    for (const auto &item : oldItems) {
        if (m_indexByID.contains(item->itemID))
            continue;
        const QRectF rect = oldRects.value(item->itemID);
        // Removed items are kept for the animation only if they were on screen; the rectangles are
        // relative to the view, so 0 and height() are its edges.
        if (rect.bottom() > 0 && rect.top() < height())
            exiting.append(item);
    }
    // Nothing left the screen, nothing moved by more than half a pixel and every item was there
    // before, so there is nothing to animate.
    if (exiting.isEmpty() && !moved && matched >= m_items.size())
        return;
    m_layoutAnim.oldRects = oldRects;
    m_layoutAnim.exiting = exiting;
    m_layoutAnim.eased = 0;
    m_layoutAnim.start = nowSeconds();
    m_layoutAnim.active = true;
    m_layoutAnim.timer = startTicking(&FQGridView::layoutTick);
}

void FQGridView::cancelLayoutAnimation()
{
    if (m_layoutAnim.timer)
        m_layoutAnim.timer->cancel();
    m_layoutAnim.timer.reset();
    m_layoutAnim.active = false;
    m_layoutAnim.oldRects.clear();
    m_layoutAnim.exiting.clear();
}

void FQGridView::layoutTick()
{
    const double t = (nowSeconds() - m_layoutAnim.start) / LayoutAnimationDuration;
    m_layoutAnim.eased = easeOut(t);
    setNeedsRender();
    if (t >= 1) {
        // The timer stops and the old rectangles and leaving items are released; the repaint then
        // shows the plain new layout.
        cancelLayoutAnimation();
        setNeedsRender();
    }
}

void FQGridView::setSubCount(qint64 count, const QString &itemID)
{
    const qint64 index = indexOfItemID(itemID);
    if (index < 0 || m_items[index]->subCount == count)
        return;
    m_items[index]->subCount = count;
    setNeedsRender();
}

void FQGridView::applyXMPRating(qint64 rating, std::uint64_t editsMask, bool hasXMP,
    const std::optional<QColor> &labelColor, const QString &itemID)
{
    const qint64 index = indexOfItemID(itemID);
    if (index < 0)
        return;
    FQGridItem &item = *m_items[index];
    if (item.rating == rating && item.editsMask == editsMask && item.hasXMP == hasXMP
        && item.labelColor == labelColor)
        return;
    item.rating = rating;
    item.editsMask = editsMask;
    // Derived from the mask here so that the two cannot disagree after an update.
    item.hasEdits = editsMask != 0;
    item.hasXMP = hasXMP;
    item.labelColor = labelColor;
    setNeedsRender();
}

void FQGridView::setRating(qint64 rating, const QString &url)
{
    if (url.isEmpty())
        return;
    bool changed = false;
    // The search goes by path and does not stop at the first match, so every image cell that shows
    // the file is updated.
    for (const auto &item : std::as_const(m_items)) {
        if (!item->isFolder && item->url == url && item->rating != rating) {
            item->rating = rating;
            changed = true;
        }
    }
    if (changed)
        setNeedsRender();
}

void FQGridView::setLabelColor(const std::optional<QColor> &color, const QString &url)
{
    if (url.isEmpty())
        return;
    bool changed = false;
    for (const auto &item : std::as_const(m_items)) {
        if (!item->isFolder && item->url == url && item->labelColor != color) {
            item->labelColor = color;
            changed = true;
        }
    }
    if (changed)
        setNeedsRender();
}

// ---- selection -----------------------------------------------------------------------------

QStringList FQGridView::selectedItemIDs() const
{
    if (!m_multiIDs.isEmpty())
        return QStringList(m_multiIDs.cbegin(), m_multiIDs.cend());
    if (!m_selectedID.isNull())
        return { m_selectedID };
    return {};
}

FQGridItemPtr FQGridView::selectedItem() const
{
    const qint64 index = indexOfItemID(m_selectedID);
    return index < 0 ? nullptr : m_items[index];
}

void FQGridView::setSelectedItemID(const QString &itemID)
{
    const QString value = hasItemID(itemID) ? itemID : QString();
    // Qt treats a null string and an empty one as equal, so the null check is needed to tell "no
    // selection" from an empty identifier.
    if (value == m_selectedID && value.isNull() == m_selectedID.isNull())
        return;
    m_selectedID = value;
    ensureSelectionVisible();
    setNeedsRender();
    axNoteSelectionChanged();
}

void FQGridView::selectIndex(qint64 index, bool notify)
{
    if (index < 0 || index >= m_items.size())
        return;
    // Comes before the check for an unchanged item, so that clicking the current item still ends a
    // multi-selection.
    if (!m_multiIDs.isEmpty()) {
        m_multiIDs.clear();
        notifyMultiSelection();
        setNeedsRender();
    }
    const FQGridItemPtr item = m_items[index];
    if (item->itemID == m_selectedID)
        return;
    m_selectedID = item->itemID;
    ensureSelectionVisible();
    setNeedsRender();
    if (notify && m_delegate)
        m_delegate->selectionChanged(*this, item);
    axNoteSelectionChanged();
}

void FQGridView::toggleMultiSelectIndex(qint64 index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // The first toggle takes the single selection into the set: with A selected, toggling B gives
    // A and B, not B alone.
    if (m_multiIDs.isEmpty() && hasItemID(m_selectedID))
        m_multiIDs.insert(m_selectedID);
    const FQGridItemPtr item = m_items[index];
    // The last item in the set cannot be toggled off; the call then keeps it and makes it the
    // selected item.
    if (m_multiIDs.contains(item->itemID) && m_multiIDs.size() > 1) {
        m_multiIDs.remove(item->itemID);
    } else {
        m_multiIDs.insert(item->itemID);
        m_selectedID = item->itemID;
        if (m_delegate)
            m_delegate->selectionChanged(*this, item);
    }
    setNeedsRender();
    notifyMultiSelection();
}

void FQGridView::extendMultiSelectToIndex(qint64 index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // The selected item is the fixed end and is not changed here, so ranges pivot around it: from
    // item 3, extending to 7 gives 3 to 7, and then extending to 1 gives 1 to 3.
    qint64 anchor = indexOfItemID(m_selectedID);
    if (anchor < 0)
        anchor = index;
    m_multiIDs.clear();
    for (qint64 i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
        m_multiIDs.insert(m_items[i]->itemID);
    setNeedsRender();
    notifyMultiSelection();
}

void FQGridView::selectAllImages()
{
    if (m_items.isEmpty())
        return;
    m_multiIDs.clear();
    FQGridItemPtr firstImage;
    for (const auto &item : std::as_const(m_items)) {
        if (item->isFolder)
            continue;
        m_multiIDs.insert(item->itemID);
        if (!firstImage)
            firstImage = item;
    }
    if (m_multiIDs.isEmpty())
        return;
    // The current selection stays if it is one of the images; otherwise the first image takes its
    // place.
    if (m_selectedID.isNull() || !m_multiIDs.contains(m_selectedID)) {
        m_selectedID = firstImage->itemID;
        if (m_delegate)
            m_delegate->selectionChanged(*this, firstImage);
    }
    setNeedsRender();
    notifyMultiSelection();
}

void FQGridView::notifyMultiSelection()
{
    if (m_delegate)
        m_delegate->multiSelectionChanged(*this, selectedItemIDs());
    axNoteSelectionChanged();
}

void FQGridView::moveSelectionByColumns(qint64 dc, qint64 dr)
{
    const qint64 n = m_items.size();
    if (n == 0)
        return;
    const qint64 current = indexOfItemID(m_selectedID);
    if (current < 0) {
        selectIndex(0, true);
        return;
    }
    const qint64 c = std::max<qint64>(m_columns, 1);
    qint64 t = current + dc + dr * c;
    if (dr == 0) {
        // Sideways moves wrap around the whole list. With 10 items, right from 9 gives 0, and left
        // from 0 gives (-1 + 10) % 10 = 9; the added n is needed because % keeps the minus sign.
        t = ((t % n) + n) % n;
    } else if (t < 0) {
        // Moving above the top lands in the first row in the same column: with 4 columns, three
        // rows up from 6 gives 2. From the first row nothing happens.
        t = current % c;
        if (t == current)
            return;
    } else if (dr > 0 && t >= n) {
        // Moving below the end goes to the last item, unless the selection is already in the last
        // row. With 10 items in 4 columns, down from 7 would be 11 and becomes 9.
        if (current / c == (n - 1) / c)
            return;
        t = n - 1;
    }
    selectIndex(t, true);
}

void FQGridView::ensureSelectionVisible()
{
    // The paging methods raise the suppress counter around a selection change, so that they alone
    // decide where to scroll.
    if (m_disableAutoScroll || m_suppressAutoScroll > 0 || height() <= 0)
        return;
    const qint64 index = indexOfItemID(m_selectedID);
    if (index < 0)
        return;
    const QRectF cell = cellRectForIndex(index);
    double offset = m_scroll;
    // Cell edges are relative to the view, so a negative top is the distance still to scroll. The
    // extra spacing keeps the cell off the edge, and the clamp below takes it back at either end
    // of the content.
    if (cell.top() < 0)
        offset = m_scroll + cell.top() - GridGeometry::Spacing;
    else if (cell.bottom() > height())
        offset = m_scroll + (cell.bottom() - height()) + GridGeometry::Spacing;
    if (offset == m_scroll)
        return;
    m_scroll = offset;
    clampScroll();
    if (m_delegate)
        m_delegate->scrollOffsetChanged(*this, m_scroll);
    setNeedsRender();
}

double FQGridView::pageScrollStep() const
{
    // A page keeps one row in common with the last one: a height of 600 and a pitch of 112 give
    // 488. When a row nearly fills the view, half the height is used, so that a page still moves.
    return std::max(height() - rowPitch(), height() * 0.5);
}

void FQGridView::cancelScrollAnimation()
{
    if (m_scrollAnim.timer)
        m_scrollAnim.timer->cancel();
    m_scrollAnim.timer.reset();
    m_scrollAnim.active = false;
}

void FQGridView::animateScrollTo(double offset)
{
    const double target = std::clamp(offset, 0.0, std::max(m_contentHeight - height(), 0.0));
    cancelScrollAnimation();
    noteInteraction();
    // Differences under half a pixel, and all moves when motion is reduced, are applied directly
    // below without a timer.
    if (std::abs(target - m_scroll) >= 0.5 && !m_reduceMotion) {
        m_scrollAnim.from = m_scroll;
        m_scrollAnim.to = target;
        m_scrollAnim.start = nowSeconds();
        m_scrollAnim.active = true;
        m_scrollAnim.timer = startTicking(&FQGridView::scrollTick);
        return;
    }
    if (std::abs(target - m_scroll) < 0.01)
        return;
    m_scroll = target;
    clampScroll();
    if (m_delegate)
        m_delegate->scrollOffsetChanged(*this, m_scroll);
    setNeedsRender();
}

void FQGridView::scrollTick()
{
    const double t = (nowSeconds() - m_scrollAnim.start) / ScrollAnimationDuration;
    m_scroll = m_scrollAnim.from + (m_scrollAnim.to - m_scrollAnim.from) * easeOut(t);
    clampScroll();
    // Each frame counts as interaction, so uploads keep the slower pace until the scroll has
    // ended.
    noteInteraction();
    if (m_delegate)
        m_delegate->scrollOffsetChanged(*this, m_scroll);
    setNeedsRender();
    if (t >= 1)
        cancelScrollAnimation();
}

double FQGridView::scrollShowingSelectionNear(double proposed) const
{
    const qint64 index = indexOfItemID(m_selectedID);
    if (index < 0 || height() <= 0)
        return proposed;
    const QRectF cell = cellRectForIndex(index);
    // Turned into a position in the document, so that it can be compared with a scroll offset that
    // has not been applied yet.
    const double top = cell.y() + m_scroll;
    const double h = cell.height();
    // Changes the proposed offset only as far as the selection needs: a cell above it pulls the
    // offset up, and one below the bottom edge pushes it down.
    if (top - proposed < GridGeometry::Spacing)
        return top - GridGeometry::Spacing;
    if (h + (top - proposed) > height())
        return top + h - height() + GridGeometry::Spacing;
    return proposed;
}

void FQGridView::scrollPages(qint64 pages, bool moveSelection)
{
    if (pages == 0 || height() <= 0)
        return;
    // A running zoom is settled first, because the page step and the scroll limit depend on the
    // final size and columns.
    finishZoomAnimationNow();
    const double step = pageScrollStep();
    double target = m_scroll + step * pages;
    if (moveSelection) {
        // Without this the selection change would jump the grid at once and the animation would
        // start from the wrong place.
        ++m_suppressAutoScroll;
        // Whole rows in a page: 488 / 112 gives 4. At least one row is used so that the selection
        // always tries to move.
        const qint64 rows = std::max<qint64>(1, qint64(std::floor(step / std::max(rowPitch(), 1.0))));
        moveSelectionByColumns(0, pages * rows);
        --m_suppressAutoScroll;
        target = scrollShowingSelectionNear(target);
    }
    animateScrollTo(target);
}

void FQGridView::scrollToDocumentStart(bool moveSelection)
{
    finishZoomAnimationNow();
    if (moveSelection && !m_items.isEmpty()) {
        ++m_suppressAutoScroll;
        selectIndex(0, true);
        --m_suppressAutoScroll;
    }
    animateScrollTo(0);
}

void FQGridView::scrollToDocumentEnd(bool moveSelection)
{
    finishZoomAnimationNow();
    if (moveSelection && !m_items.isEmpty()) {
        ++m_suppressAutoScroll;
        selectIndex(m_items.size() - 1, true);
        --m_suppressAutoScroll;
    }
    animateScrollTo(std::max(m_contentHeight - height(), 0.0));
}

// ---- zoom ----------------------------------------------------------------------------------

qint64 FQGridView::columnsForThumb(double thumb) const
{
    return GridGeometry::columnsFor(width(), thumb);
}

double FQGridView::zoomTargetSize() const
{
    return m_zoom.active ? m_zoom.target : m_thumb;
}

void FQGridView::cancelZoomAnimation()
{
    // Stops the motion where it is: size and scroll keep their current values and the columns stay
    // those of the start, so the caller has to bring the layout up to date.
    if (m_zoom.timer)
        m_zoom.timer->cancel();
    m_zoom.timer.reset();
    m_zoom.active = false;
}

void FQGridView::finishZoomAnimationNow()
{
    if (!m_zoom.active)
        return;
    const double target = m_zoom.target;
    const double toScroll = m_zoom.toScroll;
    cancelZoomAnimation();
    m_thumb = target;
    relayout();
    // Set after relayout(), which clamps the old scroll against the new content height; setting it
    // earlier could cut it against the height from before the zoom.
    m_scroll = toScroll;
    clampScroll();
    if (m_delegate) {
        m_delegate->thumbnailSizeChanged(*this, m_thumb);
        m_delegate->scrollOffsetChanged(*this, m_scroll);
    }
    setNeedsRender();
}

void FQGridView::zoomToSize(double size, QPointF anchor)
{
    cancelScrollAnimation();
    double clamped = 0;
    if (!GridGeometry::clampThumbnailSize(size, &clamped))
        return;
    if (std::abs(clamped - m_thumb) < 0.01) {
        // A cancelled animation can leave the size right but the columns of its start layout.
        if (m_columns != columnsForThumb(m_thumb)) {
            relayout();
            setNeedsRender();
        }
        return;
    }
    const double p0 = rowPitch();
    const double s0 = m_scroll;
    const double c0 = double(m_columns);
    m_thumb = clamped;
    relayout();
    const double p1 = rowPitch();
    const double c1 = double(m_columns);
    const double y = anchor.y();
    // Keeps the same items under the anchor. Two rows down in a 6-column layout is 2 * (6 / 3) = 4
    // rows down in a 3-column one, and that row is then turned back into an offset with the new
    // pitch.
    m_scroll = ((y + s0 - GridGeometry::Spacing) / p0 * (c0 / c1)) * p1 + GridGeometry::Spacing - y;
    clampScroll();
    if (m_delegate) {
        m_delegate->thumbnailSizeChanged(*this, m_thumb);
        m_delegate->scrollOffsetChanged(*this, m_scroll);
    }
    setNeedsRender();
}

QRectF FQGridView::zoomEndRectForIndex(qint64 index) const
{
    // Works from the zoom's target values rather than geometry(), which still describes the frame
    // being shown.
    const qint64 cols = std::max<qint64>(m_zoom.toColumns, 1);
    const double pitch = m_zoom.target + GridGeometry::Spacing;
    return QRectF(GridGeometry::Spacing + (index % cols) * pitch,
        GridGeometry::Spacing + (index / cols) * pitch - m_zoom.toScroll, m_zoom.target, m_zoom.target);
}

void FQGridView::animateZoomToSize(double size)
{
    cancelScrollAnimation();
    double clamped = 0;
    if (!GridGeometry::clampThumbnailSize(size, &clamped))
        return;
    if (m_items.isEmpty()) {
        setThumbnailSize(clamped);
        return;
    }
    cancelLayoutAnimation();
    // Compared with the size being zoomed to, not the current one, so that repeating a request
    // does not restart the animation.
    if (std::abs(clamped - zoomTargetSize()) < 0.01)
        return;
    const qint64 n = m_items.size();
    if (!m_zoom.active) {
        m_zoom.startRects.resize(n);
        for (qint64 i = 0; i < n; ++i)
            m_zoom.startRects[i] = cellRectForIndex(i);
        // The zoom holds the centre of the view in place, or that of the selected cell when it is
        // on screen. A zoom redirected midway keeps its first anchor.
        m_zoom.anchor = QPointF(width() / 2.0, height() / 2.0);
        const qint64 selected = indexOfItemID(m_selectedID);
        if (selected >= 0) {
            const QRectF cell = cellRectForIndex(selected);
            if (!cell.isEmpty() && cell.bottom() > 0 && cell.top() < height())
                m_zoom.anchor = cell.center();
        }
    } else {
        std::vector<QRectF> shown(n);
        for (qint64 i = 0; i < n; ++i) {
            const QRectF start = i < qint64(m_zoom.startRects.size()) ? m_zoom.startRects[i] : cellRectForIndex(i);
            // Must run before the target fields are overwritten below: it takes each cell where
            // the running zoom shows it now, so the new one continues from there.
            shown[i] = lerpRect(start, zoomEndRectForIndex(i), m_zoom.eased);
        }
        m_zoom.startRects = std::move(shown);
    }
    const qint64 c1 = columnsForThumb(clamped);
    // Integer division rounded up: 10 items in 4 columns give 13 / 4 = 3 rows.
    const double rows = double((n + c1 - 1) / c1);
    const double y = m_zoom.anchor.y();
    // The scroll limit of the final layout is worked out by hand, because m_contentHeight still
    // belongs to the layout the zoom starts from.
    const double endMax = std::max(rows * (clamped + GridGeometry::Spacing) + GridGeometry::Spacing - height(), 0.0);
    const double anchored = ((y + m_scroll - GridGeometry::Spacing) / (m_thumb + GridGeometry::Spacing))
            * (double(m_columns) / double(c1)) * (clamped + GridGeometry::Spacing)
        + GridGeometry::Spacing - y;
    m_zoom.from = m_thumb;
    m_zoom.target = clamped;
    m_zoom.fromScroll = m_scroll;
    m_zoom.toScroll = std::min(endMax, std::max(anchored, 0.0));
    m_zoom.toColumns = c1;
    m_zoom.eased = 0;
    m_zoom.start = nowSeconds();
    m_zoom.active = true;
    if (m_zoom.timer)
        m_zoom.timer->cancel();
    m_zoom.timer = startTicking(&FQGridView::zoomTick);
}

void FQGridView::zoomTick()
{
    const double t = (nowSeconds() - m_zoom.start) / ZoomAnimationDuration;
    m_zoom.eased = easeOut(t);
    m_thumb = m_zoom.from + (m_zoom.target - m_zoom.from) * m_zoom.eased;
    m_scroll = m_zoom.fromScroll + (m_zoom.toScroll - m_zoom.fromScroll) * m_zoom.eased;
    setNeedsRender();
    // The last step goes through the common finish, which sets the exact target, recomputes the
    // columns and tells the delegate; the ticks before it do not report to the delegate.
    if (t >= 1)
        finishZoomAnimationNow();
}

void FQGridView::magnify(double magnification, QPointF location)
{
    noteInteraction();
    cancelScrollAnimation();
    // Cancelled rather than finished, so that the pinch goes on from the size on screen.
    // zoomToSize then brings the columns up to date, even if the size hardly changes.
    cancelZoomAnimation();
    // A magnification of 0.1 gives 1.1 times the size. The lower limit keeps the factor positive
    // when a fast pinch reports -1 or less.
    zoomToSize(m_thumb * std::max(1 + magnification, 0.05), location);
}

} // namespace fq
