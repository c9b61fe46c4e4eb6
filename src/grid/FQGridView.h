// The thumbnail grid: a folder's subfolders and images as square cells, drawn with QPainter.
#pragma once

#include "grid/FQGridItem.h"
#include "grid/FQGridViewDelegate.h"
#include "grid/GridBadgeSprites.h"
#include "grid/GridGeometry.h"
#include "grid/GridScaledCache.h"
#include "grid/GridThumbnailStore.h"
#include "cache/ThumbnailMemoryBudget.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchTimer.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <atomic>
#include <memory>
#include <vector>

class QMimeData;
class QPainter;

namespace fq {

class FQGridAXCell;
struct GridFrameContext;

// Main thread, except ThumbnailSink. The view knows nothing of files, sidecars or caches: the
// bridge hands it items, answers its thumbnail requests and receives the user's actions through
// the delegate (held weakly: the owner clears it before it goes).
class FQGridView : public QWidget
{
    Q_OBJECT

public:
    // Any thread, also after the view is gone (deliveries are then dropped). Each call takes the
    // next delivery number on the calling thread; conversions run on a bounded pool of
    // max(cores, 4) - 2 workers and reach the view on the main queue.
    class ThumbnailSink
    {
    public:
        void setThumbnail(const QImage &image, const QString &url, qint64 pixelSize) const;
        void noteRotation(const QString &url, qint64 quarterTurns) const;
        void setFolderPlaceholderImage(const QImage &image) const;

    private:
        friend class FQGridView;
        struct State;
        std::shared_ptr<State> m_state;
    };

    static constexpr double MinimumThumbnailSize = GridGeometry::MinimumThumbnailSize;
    static constexpr double MaximumThumbnailSize = GridGeometry::MaximumThumbnailSize;
    static constexpr qint64 FolderPixelSize = 256;
    static constexpr double InteractionWindow = 0.15;
    // Screenfuls of thumbnails the store keeps around the view, within the memory budget.
    static constexpr int NearbyScreens = 8;

    explicit FQGridView(QWidget *parent = nullptr);
    ~FQGridView() override;

    void setDelegate(FQGridViewDelegate *delegate) { m_delegate = delegate; }
    FQGridViewDelegate *delegate() const { return m_delegate; }
    ThumbnailSink thumbnailSink() const;

    // Items (identity is itemID).
    void setItems(const QList<FQGridItemPtr> &items);
    const QList<FQGridItemPtr> &items() const { return m_items; }
    bool hasItemID(const QString &itemID) const;
    qint64 indexOfItemID(const QString &itemID) const;
    void setSubCount(qint64 count, const QString &itemID);
    void applyXMPRating(qint64 rating, std::uint64_t editsMask, bool hasXMP,
        const std::optional<QColor> &labelColor, const QString &itemID);
    void setRating(qint64 rating, const QString &url);
    void setLabelColor(const std::optional<QColor> &color, const QString &url);

    // Geometry.
    double thumbnailSize() const { return m_thumb; }
    void setThumbnailSize(double size);
    double scrollOffset() const { return m_scroll; }
    void setScrollOffset(double offset);
    double contentHeight() const { return m_contentHeight; }
    qint64 columns() const { return m_columns; }
    static constexpr double spacing() { return GridGeometry::Spacing; }
    double rowPitch() const { return m_thumb + GridGeometry::Spacing; }
    GridGeometry geometry() const;
    QRectF cellRectForIndex(qint64 index) const;
    QRectF cellRectForItemID(const QString &itemID) const;
    qint64 indexAtPoint(QPointF point) const;
    FQGridItemPtr itemAtPoint(QPointF point) const;
    // The device pixel ratio of the screen the view is on; 2 when the screen reports none.
    double backingScale() const;

    // Selection.
    QString selectedItemID() const { return m_selectedID; }
    void setSelectedItemID(const QString &itemID);
    QStringList selectedItemIDs() const;
    FQGridItemPtr selectedItem() const;
    void selectAllImages();
    void selectIndex(qint64 index, bool notify);
    void toggleMultiSelectIndex(qint64 index);
    void extendMultiSelectToIndex(qint64 index);
    void moveSelectionByColumns(qint64 dc, qint64 dr);
    bool disableAutoScroll() const { return m_disableAutoScroll; }
    void setDisableAutoScroll(bool disable) { m_disableAutoScroll = disable; }
    void ensureSelectionVisible();
    void animateScrollTo(double offset);
    void cancelScrollAnimation();
    void scrollPages(qint64 pages, bool moveSelection);
    void scrollToDocumentStart(bool moveSelection);
    void scrollToDocumentEnd(bool moveSelection);
    double pageScrollStep() const;
    bool isScrollAnimating() const { return m_scrollAnim.active; }
    // The system's reduce-motion setting; tests and the preferences set it.
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

    // Zoom.
    void zoomToSize(double size, QPointF anchor);
    void animateZoomToSize(double size);
    double zoomTargetSize() const;
    bool isZoomAnimating() const { return m_zoom.active; }
    void cancelZoomAnimation();
    void finishZoomAnimationNow();
    void magnify(double magnification, QPointF location);

    // Thumbnails (main thread; deliveries go through thumbnailSink()).
    void setThumbnail(const QImage &image, const QString &url, qint64 pixelSize);
    void noteRotation(const QString &url, qint64 quarterTurns);
    void setFolderPlaceholderImage(const QImage &image);
    void invalidateThumbnail(const QString &url);
    void invalidateAllThumbnails();
    qint64 desiredPixelSize() const;
    GridThumbnailStore &store() { return m_store; }
    const GridThumbnailStore &store() const { return m_store; }
    void noteInteraction();
    bool userIsInteracting() const;
    void flushUploads();
    // The budget the store and the pre-scaled copies count against (the shared one by default).
    void setMemoryBudget(ThumbnailMemoryBudget *budget);
    ThumbnailMemoryBudget *memoryBudget() const { return m_budget; }
    // The bytes of thumbnails at the desired size for the screenfuls kept near the view: a
    // screenful is the cells of the visible rows plus the row above and the two below.
    qint64 thumbnailBytesNeeded(int screens) const;
    // Sets the store's byte budget from the need and the allowance, evicts, and reports.
    void keepThumbnailsWithinBudget();
    // The image for an item at a desired size (with the ladder fallback), asking the delegate on a
    // miss when `requesting`; `stamp` receives the entry's install stamp.
    QImage imageForItem(const FQGridItem &item, const FQGridItemPtr &requestItem, qint64 desired,
        bool requesting, std::uint64_t *stamp = nullptr);
    int pendingTurnsForItem(const FQGridItem &item, std::uint64_t thumbStamp) const;

    // Hover rating row and drop target (set by input; read by drawing).
    QString ratingHoverID() const { return m_ratingHoverID; }
    qint64 xmpDropIndex() const { return m_xmpDropIndex; }
    // The folder cell a drag of files hovers over (outlined), -1 for none.
    void setFolderDropIndex(qint64 index);
    qint64 folderDropIndex() const { return m_folderDropIndex; }
    void setXMPDropIndex(qint64 index);
    bool webUploadBlinkPhase() const { return m_webUploadBlinkPhase; }
    void setWebUploadBlinkPhase(bool phase);

    // Render loop: any number of requests in one main-queue turn give one render.
    void setNeedsRender();
    void renderNow();
    int renderCount() const { return m_renderCount; }
    // Draws one frame (without the background fill) on any painter; the painter's device pixel
    // ratio is the backing scale.
    void drawGridOn(QPainter &painter);
    void setPrescaledCacheEnabled(bool enabled) { m_prescaledEnabled = enabled; }
    // Off, badges are filled on every frame instead of blitted from cached sprites.
    void setBadgeSpritesEnabled(bool enabled) { m_sprites.setEnabled(enabled); }
    bool isLayoutAnimating() const { return m_layoutAnim.active; }

    // Accessibility.
    QPair<qint64, qint64> axVisibleRange() const;
    QString axLabelForItem(const FQGridItem &item) const;
    QString axValueForItem(const FQGridItem &item) const;
    bool axIsSelected(const FQGridItem *item) const;
    void axSelectIndex(qint64 index);
    void axOpenIndex(qint64 index);
    // The registered accessibility elements of this view's cells, by item identifier.
    QHash<QString, quint32> &axCellIds() { return m_axCellIds; }

    // Input entry points shared by the event handlers and tests.
    bool handleRatingClickAtPoint(QPointF point);
    void applyRating(qint64 rating, const FQGridItemPtr &item);
    qint64 aliasOriginIndexAtPoint(QPointF point) const;
    void trackHover(QPointF point);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct LabelMemo {
        float maxWidth = -1;
        float fontSize = -1;
        qint64 subCount = -2;
        QString text;
        float textWidth = 0;
    };
    struct ZoomAnimation {
        bool active = false;
        double eased = 0, from = 0, target = 0, fromScroll = 0, toScroll = 0;
        qint64 toColumns = 1;
        QPointF anchor;
        double start = 0;
        std::vector<QRectF> startRects;
        std::optional<DispatchTimer> timer;
    };
    struct LayoutAnimation {
        bool active = false;
        double eased = 0, start = 0;
        QHash<QString, QRectF> oldRects;
        QList<FQGridItemPtr> exiting;
        std::optional<DispatchTimer> timer;
    };
    struct ScrollAnimation {
        bool active = false;
        double from = 0, to = 0, start = 0;
        std::optional<DispatchTimer> timer;
    };

    static double nowSeconds();
    DispatchTimer startTicking(void (FQGridView::*tick)());
    void relayout();
    void clampScroll();
    void queueUpload(const QString &key, const QImage &raster, std::uint64_t sequence);
    void armUploadFlush();
    void armInteractionCheck(double delay);
    void interactionCheck();
    void notifyMultiSelection();
    void axNoteSelectionChanged();
    double scrollShowingSelectionNear(double proposed) const;
    void beginLayoutTransition(const QList<FQGridItemPtr> &oldItems, const QHash<QString, QRectF> &oldRects);
    void cancelLayoutAnimation();
    void layoutTick();
    void zoomTick();
    void scrollTick();
    qint64 columnsForThumb(double thumb) const;
    QRectF zoomEndRectForIndex(qint64 index) const;
    void performMouseDown(QPointF point, int clickCount, std::uint64_t flags);
    void startDragForItem(const FQGridItemPtr &item);
    QString sidecarInDrag(const QMimeData *mime) const;
    bool updateXMPDragTarget(const QMimeData *mime, QPointF point);

    // Drawing (FQGridViewDrawing.cpp).
    void drawCell(QPainter &painter, qint64 index, const QRectF &rect, double alpha, GridFrameContext &frame);
    void drawLattice(QPainter &painter, double thumb, qint64 columns, double scroll, double alpha,
        double scale) const;
    void drawThumbnail(QPainter &painter, const QImage &image, const QString &key, const QRectF &box,
        int turns, double opacity, double scale);
    const LabelMemo &labelFor(qint64 index, const FQGridItem &item, float maxWidth, const QFont &font);

    FQGridViewDelegate *m_delegate = nullptr;
    QList<FQGridItemPtr> m_items;
    QHash<QString, qint64> m_indexByID;
    QString m_selectedID;
    QSet<QString> m_multiIDs;
    double m_thumb = GridGeometry::DefaultThumbnailSize;
    double m_scroll = 0;
    double m_contentHeight = GridGeometry::Spacing;
    qint64 m_columns = 1;
    ZoomAnimation m_zoom;
    LayoutAnimation m_layoutAnim;
    ScrollAnimation m_scrollAnim;
    qint64 m_suppressAutoScroll = 0;
    bool m_disableAutoScroll = false;
    bool m_reduceMotion = false;

    GridThumbnailStore m_store;
    GridScaledCache m_scaled;
    ThumbnailMemoryBudget *m_budget = &ThumbnailMemoryBudget::shared();
    GridBadgeSprites m_sprites;
    bool m_prescaledEnabled = true;
    std::shared_ptr<ThumbnailSink::State> m_sink;
    QImage m_folderPlaceholder;
    double m_lastInteraction = -1e9;
    bool m_uploadFlushArmed = false;
    bool m_resumeArmed = false;
    std::vector<LabelMemo> m_labelMemo;
    qint64 m_reportedFirstVisible = -1;
    qint64 m_reportedLastVisible = -1;

    bool m_renderScheduled = false;
    int m_renderCount = 0;

    QPointF m_mouseDownPoint;
    FQGridItemPtr m_mouseDownItem;
    bool m_dragging = false;
    QString m_pendingCollapseID;
    QString m_ratingHoverID;
    QString m_ratingHoverPendingID;
    std::optional<DispatchTimer> m_ratingHoverTimer;
    qint64 m_xmpDropIndex = -1;
    qint64 m_folderDropIndex = -1;
    bool m_webUploadBlinkPhase = false;
    QHash<QString, quint32> m_axCellIds;
};

} // namespace fq
