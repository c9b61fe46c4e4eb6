// The grid view's drawing pass: lattice, cells, labels, badges, highlights and leaving cells,
// through a QPainter so that the widget and tests paint the same frame.
#include "grid/FQGridView.h"

#include "grid/GridBadges.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace fq {

// Paints one frame of the grid into whatever painter it is given. drawGridOn measures the frame
// once into GridFrameContext, picks the range of items, draws the lattice, hands the cells that
// touch the view to drawCell and finishes with the items that are fading out. drawCell stacks a
// cell from its image up to the drop outlines, taking names from labelFor and small repeated
// shapes from the sprite cache. A running zoom or layout animation widens the range to the whole
// list and interpolates rectangles. The label memo must be sized before the first drawCell, and
// the caches end their frame after the last one.
struct GridFrameContext {
    double height = 0;
    double scale = 1;
    qint64 desired = 256;
    GridLabelMetrics metrics;
    bool showLabel = false;
    double strip = 0;
    QFont nameFont;
    QFont pillFont;
    double hdrWidth = 0;
    bool zoomRunning = false;
    bool layoutRunning = false;
    bool scaledBuild = true;
    // Widths of the type labels met this frame: a screenful repeats a handful of them.
    QHash<QString, double> typeWidths;

    // Measures with pillFont but stores by type alone, so pillFont must be set before the first
    // call and stay unchanged for the frame.
    double typeWidth(const QString &type)
    {
        auto it = typeWidths.constFind(type);
        if (it == typeWidths.cend())
            it = typeWidths.insert(type, QFontMetricsF(pillFont).horizontalAdvance(type));
        return *it;
    }
};

namespace {

constexpr QRgb StripColour = 0xB2000000;
constexpr QRgb PlaceholderColour = 0xFF242424;
constexpr QRgb FolderGlyphColour = 0xFFF0BE3C;
constexpr QRgb SelectionColour = 0xFFC66633;
constexpr QRgb DropColour = 0xFFFFB300;
constexpr QRgb FolderDropColour = 0xFF007AFF;
constexpr QRgb FolderDropFill = 0x33007AFF;
constexpr QRgb LatticeColour = 0xFF3A3A3A;
constexpr QRgb BadgeDisc = 0xD23C3C3C;

// The grid's one typeface, from the fixed font package the setup installs.
QFont gridFont(double pointSizeInViewPoints, const QPainter &painter)
{
    // Turns a size in view points into a font size through the device's logical DPI, so text keeps
    // its proportion to the cell on any paint device: 12 at 96 DPI gives 12 * 72 / 96 = 9 pt. The
    // floor of 0.5 keeps the size positive, which setPointSizeF requires.
    QFont font(QStringLiteral("DejaVu Sans"));
    const double dpi = painter.device() ? painter.device()->logicalDpiY() : 96.0;
    font.setPointSizeF(std::max(pointSizeInViewPoints * 72.0 / dpi, 0.5));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Takes the right and bottom edges, not a width and height as QRectF's four-number constructor
// does.
QRectF fromLTRB(double l, double t, double r, double b)
{
    return QRectF(QPointF(l, t), QPointF(r, b));
}

void drawFolderGlyph(QPainter &painter, const QRectF &box)
{
    // The glyph is sized from the box width alone and centred: a box 100 wide gives a shape 60 by
    // 43.2. The left part of its top edge lies 15% lower than the right, joined by a short slope.
    const double w = 0.6 * box.width();
    const double h = 0.72 * w;
    const double x = box.center().x() - w / 2;
    const double y = box.center().y() - h / 2;
    QPainterPath path;
    path.moveTo(x, y + 0.15 * h);
    path.lineTo(x + 0.38 * w, y + 0.15 * h);
    path.lineTo(x + 0.48 * w, y);
    path.lineTo(x + w, y);
    path.lineTo(x + w, y + h);
    path.lineTo(x, y + h);
    path.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, QColor::fromRgba(FolderGlyphColour));
    painter.restore();
}

// Leaves its brush and an empty pen set on the painter. Some callers draw on with that state,
// others must set their own pen again afterwards.
void fillDisc(QPainter &painter, QPointF centre, double radius, QRgb colour)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colour));
    painter.drawEllipse(centre, radius, radius);
}

// A lone disc, through the sprite cache.
void spriteDisc(
    QPainter &painter, GridBadgeSprites &sprites, QPointF centre, double radius, QRgb colour)
{
    // The key holds what changes the look of the disc, its colour and radius, but not its centre,
    // so equal discs in different cells share one sprite. Anything variable added to a sprite's
    // drawing has to go into its key as well.
    GridSpriteKey key;
    key.kind = GridSpriteKey::Kind::Disc;
    key.colour = colour;
    key.a = float(radius);
    // One extra unit on every side leaves room for the antialiased edge.
    const double reach = radius + 1;
    sprites.draw(painter, key, QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach),
        [&](QPainter &p) { fillDisc(p, centre, radius, colour); });
}

QString stripExtension(const QString &name)
{
    // A dot at position 0 is not an extension, so ".hidden" stays whole, as does a name with no
    // dot (-1). Only the last dot counts: "a.tar.gz" becomes "a.tar".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name;
    // Only a short suffix is an extension: "archive.backup" keeps its dot part.
    if (name.mid(dot).toUtf8().size() > 6)
        return name;
    // The limit is in UTF-8 bytes and includes the dot: ".jpeg" is 5 and goes, ".backup" is 7 and
    // stays.
    return name.left(dot);
}

// Gives the end of the composed character that contains the given UTF-16 unit, which must lie
// inside the text. For an "e" followed by a combining accent, unit 0 gives 2, because position 1
// is not a boundary.
qsizetype graphemeEnd(const QString &text, qsizetype unit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(unit + 1);
    if (finder.isAtBoundary())
        return unit + 1;
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? text.size() : next;
}

// The mirror of graphemeEnd: moves back to the start of the composed character containing the
// unit, so a tail cut there never begins with a lone combining mark.
qsizetype graphemeStart(const QString &text, qsizetype unit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(unit);
    if (finder.isAtBoundary())
        return unit;
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

} // namespace

// Keeps about half the characters from each end around "…", by a binary search over how many
// UTF-16 units are kept, never splitting a composed character.
QString ellipsize(const QString &text, const QFontMetricsF &metrics, double maxWidth)
{
    // Text that fits comes back unchanged, so the search below only sees text that must lose at
    // least one unit; that is why hi starts at length - 1.
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= maxWidth)
        return text;
    const QString ellipsis = QStringLiteral("…");
    const qsizetype length = text.size();
    qsizetype lo = 0;
    qsizetype hi = length - 1;
    // The bare ellipsis is the fallback, returned even when maxWidth is too narrow for it.
    QString result = ellipsis;
    while (hi >= lo) {
        // k is the number of units kept and the head gets the odd one: for "abcdefgh" and k = 5,
        // head is 3 and the tail 2, giving "abc…gh". For k of 0 or 1 the tail is empty, so
        // tailStart is the end of the text.
        const qsizetype k = (lo + hi) / 2;
        const qsizetype head = (k + 1) / 2;
        const qsizetype headEnd = k == 0 ? 0 : graphemeEnd(text, head - 1);
        const qsizetype tailStart = k == head ? length : graphemeStart(text, length - (k - head));
        // Both cuts move outwards to whole characters, so head and tail can meet or overlap. The
        // tail is then dropped, as otherwise the same characters would appear twice.
        const QString candidate = headEnd < tailStart
            ? text.left(headEnd) + ellipsis + text.mid(tailStart)
            : text.left(std::min(headEnd, length)) + ellipsis;
        // A candidate that fits is remembered and a longer one tried next, so result ends as the
        // longest fitting one tested.
        if (metrics.horizontalAdvance(candidate) <= maxWidth) {
            result = candidate;
            lo = k + 1;
        } else {
            if (lo + hi < 2)
                break;
            hi = k - 1;
        }
    }
    return result;
}

// Returns the fitted label for one cell, redoing the costly text measuring only when the available
// width, font size or sub-count differs from the last time. The name is not compared, so a memo
// holds only while the same name stays at that index. The reference points into m_labelMemo and
// lasts until that list is reassigned; drawGridOn sizes the list before any cell asks.
const FQGridView::LabelMemo &FQGridView::labelFor(
    qint64 index, const FQGridItem &item, float maxWidth, const QFont &font)
{
    LabelMemo &memo = m_labelMemo[index];
    const float fontSize = float(font.pointSizeF());
    if (memo.maxWidth == maxWidth && memo.fontSize == fontSize && memo.subCount == item.subCount)
        return memo;
    // Folder names keep their dots, since "v1.2" has no extension to remove. A negative sub-count
    // means unknown and adds no number; drawCell shows a "?" badge for it instead.
    QString text = item.isFolder ? item.name : stripExtension(item.name);
    if (item.isFolder && item.subCount >= 0)
        text += QStringLiteral(" · %1").arg(item.subCount);
    const QFontMetricsF metrics(font);
    memo.text = ellipsize(text, metrics, maxWidth);
    memo.textWidth = float(metrics.horizontalAdvance(memo.text));
    memo.maxWidth = maxWidth;
    memo.fontSize = fontSize;
    memo.subCount = item.subCount;
    return memo;
}

// Draws the grid lines for one thumbnail size, column count and scroll position. These are
// parameters, not read from the view, so that a zoom can draw its old and new lattice over each
// other at different strengths.
void FQGridView::drawLattice(QPainter &painter, double thumb, qint64 columns, double scroll,
    double alpha, double scale) const
{
    // Small cells get no lines, and below about 1/255 of alpha nothing would be visible. The
    // column check also guards the division below.
    if (thumb < 56 || alpha <= 0.004 || columns <= 0 || m_items.isEmpty())
        return;
    const double h = height();
    const double w = width();
    const double pitch = thumb + GridGeometry::Spacing;
    // Rounds up so that a partly filled last row counts: 10 items in 4 columns give (10 + 3) / 4 =
    // 3 rows.
    const qint64 rows = (m_items.size() + columns - 1) / columns;
    const double offset = 6 - scroll;
    const double bottom = std::min(rows * pitch + offset, h);
    // Moves a line onto the device pixel grid, where it is exactly one device pixel thick; off the
    // grid it would blur or vary in thickness. At scale 2, 10.3 becomes 21 / 2 = 10.5 and the line
    // is 0.5 thick.
    auto snap = [scale](double v) { return std::round(v * scale) / scale; };
    const double line = 1 / scale;
    QColor colour = QColor::fromRgba(LatticeColour);
    colour.setAlphaF(colour.alphaF() * alpha);
    for (qint64 i = 0; i <= rows; ++i) {
        const double y = snap(i * pitch + offset);
        if (y < -1 || y > h + 1)
            continue;
        painter.fillRect(QRectF(0, y, w, line), colour);
    }
    // Column lines run only beside the rows, cut to the view: from the top of the first row, or 0
    // once it has scrolled off, to the end of the last row or the view's lower edge.
    const double top = std::max(offset, 0.0);
    if (bottom <= top)
        return;
    for (qint64 i = 0; i <= columns; ++i) {
        const double x = snap(i * pitch + 6);
        if (x < -1 || x > w + 1)
            continue;
        painter.fillRect(QRectF(x, top, line, bottom - top), colour);
    }
}

// Fits an image into the box, turned by quarter turns about the box centre. The image must not be
// null, since its size is a divisor; the callers test for that.
void FQGridView::drawThumbnail(QPainter &painter, const QImage &image, const QString &,
    const QRectF &box, int turns, double opacity, double scale)
{
    // An odd number of turns swaps the sides for fitting, while the rectangle stays unrotated
    // because the painter does the turning. A 400 by 200 image in a 100 by 100 box with one turn
    // gets s = min(100 / 400, 100 / 200) = 0.25, so it is drawn 100 by 50 and appears 50 by 100.
    const bool odd = turns % 2 != 0;
    const double fitW = odd ? image.height() : image.width();
    const double fitH = odd ? image.width() : image.height();
    const double s = std::min(box.height() / fitH, box.width() / fitW);
    const QSizeF drawn(image.width() * s, image.height() * s);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
        drawn.width(), drawn.height());
    painter.save();
    // Multiplies rather than replaces, so a cell that is fading in keeps its own opacity.
    painter.setOpacity(painter.opacity() * opacity);
    if (turns != 0) {
        painter.translate(box.center());
        painter.rotate(90.0 * turns);
        painter.translate(-box.center());
    }
    QImage source = image;
    if (m_prescaledEnabled) {
        const QSize pixels(qRound(drawn.width() * scale), qRound(drawn.height() * scale));
        // While a zoom runs sizes change every frame: filter on the fly, rebuild copies after.
        const QImage copy = m_scaled.scaled(image, pixels, !m_zoom.active);
        // Without a copy the full image stays as the source and is filtered while drawing.
        if (!copy.isNull())
            source = copy;
        const QTransform device = painter.deviceTransform();
        // The pixel-exact path needs a plain upright mapping. Quarter turns fail the type test; a
        // half turn is a scale by -1 on both axes, which only the sign tests catch.
        if (source.size() == pixels && device.type() <= QTransform::TxScale && device.m11() > 0
            && device.m22() > 0) {
            // The copy already has the drawn pixel size: centre it on whole device pixels so the
            // frame copies it instead of filtering it again.
            const QPointF centre = device.map(target.center());
            const QRectF pixelRect(std::round(centre.x() - pixels.width() / 2.0),
                std::round(centre.y() - pixels.height() / 2.0), pixels.width(), pixels.height());
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            // The rectangle was rounded in device pixels, so it is mapped back through the inverse
            // transform, which the painter then applies again. Smoothing is off because source and
            // target pixels match one to one.
            painter.drawImage(device.inverted().mapRect(pixelRect), source);
            painter.restore();
            return;
        }
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, source.size() != target.size().toSize());
    painter.drawImage(target, source);
    painter.restore();
}

// Draws the whole frame in the painter's view coordinates. Besides painting, it reports the
// visible range and does the per-frame upkeep of the caches; with no items it returns before any
// of that.
void FQGridView::drawGridOn(QPainter &painter)
{
    const qint64 n = m_items.size();
    if (n == 0)
        return;
    GridFrameContext frame;
    frame.height = height();
    frame.scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The scale is a divisor when lattice lines are snapped, so it must be positive.
    if (frame.scale <= 0)
        frame.scale = 1;
    // The zoom's start rectangles are looked up by item index. If the item count no longer matches
    // them, the frame is drawn as if no zoom ran rather than pairing cells with wrong rectangles.
    frame.zoomRunning = m_zoom.active && qint64(m_zoom.startRects.size()) == n;
    frame.layoutRunning = m_layoutAnim.active;

    qint64 first = 0;
    qint64 last = n - 1;
    // At rest only the rows near the view are visited. During an animation a cell may come from or
    // go to any place, so the whole list is walked and the rectangle test in the loop drops what
    // is outside.
    if (!frame.zoomRunning && !frame.layoutRunning) {
        const double pitch = rowPitch();
        // Keeps spare rows around the view. With pitch 100, scroll 1000, height 500 and 4 columns,
        // f is 9 and first is 8 * 4 = 32; last is (15 + 2) * 4 - 1 = 67, or the last item if there
        // are fewer.
        const auto f = qint64(std::floor((m_scroll - 12) / pitch));
        first = (std::max<qint64>(f, 1) - 1) * m_columns;
        last = std::min<qint64>((qint64(std::floor((frame.height + m_scroll) / pitch)) + 2) * m_columns, n) - 1;
        // The delegate hears only of changes, and of the range with its spare rows. The call
        // happens in the middle of painting, after the item count was read, so the items must not
        // be changed from inside it.
        if (first != m_reportedFirstVisible || last != m_reportedLastVisible) {
            m_reportedFirstVisible = first;
            m_reportedLastVisible = last;
            if (m_delegate)
                m_delegate->visibleRangeChanged(*this, first, last);
        }
    }
    frame.desired = desiredPixelSize();
    // Label sizes follow the zoom smoothly: from 100 to 200 at an eased progress of 0.25 they are
    // those of a cell 125 wide. Whether labels show at all depends on m_thumb and so does not
    // change gradually.
    const double metricWidth = frame.zoomRunning
        ? m_zoom.from + (m_zoom.target - m_zoom.from) * m_zoom.eased
        : m_thumb;
    frame.metrics = GridLabelMetrics::forCellWidth(metricWidth);
    frame.showLabel = m_thumb >= GridLabelMetrics::LabelMinCell;
    frame.strip = frame.showLabel ? frame.metrics.stripHeight : 0;
    frame.nameFont = gridFont(frame.metrics.nameFont, painter);
    frame.pillFont = gridFont(frame.metrics.pillFont, painter);
    frame.hdrWidth = QFontMetricsF(frame.pillFont).horizontalAdvance(QStringLiteral("HDR"));
    // A different item count makes the index-based memos meaningless, so they all start empty
    // again.
    if (qint64(m_labelMemo.size()) != n)
        m_labelMemo.assign(n, LabelMemo());

    if (frame.zoomRunning) {
        // The old lattice fades out while the new one fades in, each with its own columns and
        // scroll position.
        drawLattice(painter, m_zoom.from, m_columns, m_zoom.fromScroll, 1 - m_zoom.eased, frame.scale);
        drawLattice(painter, m_zoom.target, m_zoom.toColumns, m_zoom.toScroll, m_zoom.eased, frame.scale);
    } else {
        drawLattice(painter, m_thumb, m_columns, m_scroll, 1, frame.scale);
    }

    for (qint64 index = first; index <= last; ++index) {
        QRectF rect;
        double alpha = 1;
        if (frame.zoomRunning) {
            const QRectF start = m_zoom.startRects[index];
            const QRectF end = zoomEndRectForIndex(index);
            const double t = m_zoom.eased;
            // Moves each edge in a straight line between start and end: a left edge going from 10
            // to 50 is at 20 when t is 0.25.
            rect = QRectF(start.left() + (end.left() - start.left()) * t,
                start.top() + (end.top() - start.top()) * t,
                start.width() + (end.width() - start.width()) * t,
                start.height() + (end.height() - start.height()) * t);
        } else {
            rect = cellRectForIndex(index);
            if (frame.layoutRunning) {
                // Old places are found by item ID, since indexes shift when the list changes. An
                // item that had a place slides from it; one that had none fades in where it
                // belongs.
                const auto old = m_layoutAnim.oldRects.constFind(m_items[index]->itemID);
                const double t = m_layoutAnim.eased;
                if (old != m_layoutAnim.oldRects.cend()) {
                    rect = QRectF(old->left() + (rect.left() - old->left()) * t,
                        old->top() + (rect.top() - old->top()) * t,
                        old->width() + (rect.width() - old->width()) * t,
                        old->height() + (rect.height() - old->height()) * t);
                } else {
                    alpha = t;
                }
            }
        }
        // Skipping here also spares off-screen cells their image lookup, and with it any thumbnail
        // request.
        if (rect.bottom() < 0 || rect.top() > frame.height)
            continue;
        drawCell(painter, index, rect, alpha, frame);
    }

    // Items that left the list have no index any more, so they are drawn here at their old
    // rectangles, fading out. They get only their picture, with no label or badges.
    if (frame.layoutRunning && !m_layoutAnim.exiting.isEmpty() && 1 - m_layoutAnim.eased > 0.004) {
        const double a = std::round((1 - m_layoutAnim.eased) * 255) / 255;
        for (const auto &item : std::as_const(m_layoutAnim.exiting)) {
            const auto old = m_layoutAnim.oldRects.constFind(item->itemID);
            if (old == m_layoutAnim.oldRects.cend() || old->bottom() < 0 || old->top() > frame.height)
                continue;
            painter.save();
            painter.setOpacity(a);
            const QRectF box = old->adjusted(old->width() * 0.02, old->width() * 0.02,
                -old->width() * 0.02, -old->width() * 0.02);
            // The last argument is false: an item that is going away uses the image at hand and
            // asks for no new one.
            const QImage image =
                imageForItem(*item, item, item->isFolder ? FolderPixelSize : frame.desired, false);
            if (!image.isNull())
                drawThumbnail(painter, image, QString(), box, 0, 1, frame.scale);
            else if (item->isFolder)
                drawFolderGlyph(painter, box);
            else
                painter.fillRect(box, QColor::fromRgba(PlaceholderColour));
            painter.restore();
        }
    }
    // While a zoom runs the scaled copies' frame is left open, under the same test with which
    // drawThumbnail holds back new copies.
    if (!m_zoom.active)
        m_scaled.endFrame();
    m_sprites.endFrame();
    keepThumbnailsWithinBudget();
}

// Draws one cell in a fixed order, later parts on top of earlier ones. The rectangle may be an
// interpolated one, so size decisions mostly use its current width W rather than m_thumb. Nothing
// returns between the save at the start and the restore at the end, which keep the cell's opacity,
// pen, brush and hints from reaching the next cell.
void FQGridView::drawCell(
    QPainter &painter, qint64 index, const QRectF &rect, double alpha, GridFrameContext &frame)
{
    const FQGridItemPtr &itemPtr = m_items[index];
    const FQGridItem &item = *itemPtr;
    const double L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    const double W = rect.width();
    const double S = frame.strip;
    const bool layered = alpha < 0.999;
    painter.save();
    // The opacity applies to each drawing call and not to the finished cell, so overlapping parts
    // show through each other during a fade.
    if (layered)
        painter.setOpacity(std::round(alpha * 255) / 255);

    // 1. Thumbnail, folder art or placeholder.
    const double inset = W * 0.02;
    const QRectF box = rect.adjusted(inset, inset, -inset, -inset);
    std::uint64_t stamp = UINT64_MAX;
    const qint64 desired = item.isFolder ? FolderPixelSize : frame.desired;
    // The frames of a scroll animation pass over rows nobody stops on: only the frame it ends on
    // asks for what it misses, so the screen the view stops on is made first.
    const QImage image = imageForItem(item, itemPtr, desired, !m_scrollAnim.active, &stamp);
    if (!image.isNull() && item.isFolder && !m_folderPlaceholder.isNull()) {
        const QImage &ph = m_folderPlaceholder;
        const double s = std::min(box.width() / ph.width(), box.height() / ph.height());
        const double w = ph.width() * s, h = ph.height() * s;
        const double x0 = box.center().x() - w / 2, y0 = box.center().y() - h / 2;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(x0, y0, w, h), ph);
        // The preview goes into a square window on the folder art, centred in the height left for
        // it. For art 100 by 80 the side is min(42.4, 66) = 42.4, and the window starts 7 from the
        // left and 24.8 from the top.
        const double side = std::min(0.53 * h, 0.66 * w);
        const QRectF window(x0 + 0.07 * w, y0 + 0.31 * h + (0.53 * h - side) / 2, side, side);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath clip;
        clip.addRoundedRect(window, side * 0.06, side * 0.06);
        painter.setClipPath(clip);
        painter.setOpacity(painter.opacity() * 0.9);
        painter.drawImage(window, image);
        painter.restore();
    } else if (!image.isNull()) {
        // The stamp that came with this image goes into the lookup of turns still to be shown.
        // Folder pictures are never turned.
        const int turns = item.isFolder ? 0 : pendingTurnsForItem(item, stamp);
        drawThumbnail(painter, image, QString(), box, turns, 1, frame.scale);
    } else if (item.isFolder && !m_folderPlaceholder.isNull()) {
        const QImage &ph = m_folderPlaceholder;
        const double s = 0.82 * std::min(box.width() / ph.width(), box.height() / ph.height());
        const QSizeF size(ph.width() * s, ph.height() * s);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), ph);
    } else if (item.isFolder) {
        drawFolderGlyph(painter, box);
    } else {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(PlaceholderColour));
        painter.drawRoundedRect(box, 4, 4);
    }
    // The placeholder branch switches antialiasing off, so it is set here for all the badges and
    // outlines that follow.
    painter.setRenderHint(QPainter::Antialiasing, true);

    // 2. Unknown sub-count badge.
    if (item.isFolder && item.subCount < 0) {
        fillDisc(painter, QPointF(R - 18, T + 18), 8, BadgeDisc);
        QFont font = gridFont(11, painter);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(0xFFC8C8C8));
        const double w = QFontMetricsF(font).horizontalAdvance(QStringLiteral("?"));
        painter.drawText(QPointF(R - 18 - w / 2, T + 18 + 4), QStringLiteral("?"));
    }
    // 3. Shared-folder badge.
    if (item.isFolder && item.isSharedFolder) {
        const double cx = L + 19, cy = T + 19;
        fillDisc(painter, QPointF(cx, cy), 9, BadgeDisc);
        const QColor glyph = QColor::fromRgba(0xFFD2D2D2);
        fillDisc(painter, QPointF(cx + 2.2, cy - 2.4), 2.5, glyph.rgba());
        fillDisc(painter, QPointF(cx - 2.6, cy - 1.8), 3, glyph.rgba());
        // The two bodies have no brush or pen of their own: they rely on what the last fillDisc
        // left set.
        painter.drawRoundedRect(fromLTRB(cx - 0.4, cy + 0.6, cx + 5.4, cy + 4.6), 2, 2);
        painter.drawRoundedRect(fromLTRB(cx - 6, cy + 1.4, cx + 0.8, cy + 5.4), 2.2, 2.2);
    }
    // 4. Alias-origin inset.
    if (aliasOriginShown(item, W)) {
        // The inset is 46 by 34. It uses the metrics' strip height and not S, so it keeps the same
        // distance from the bottom when the label strip is hidden.
        const QRectF insetRect = fromLTRB(L + 8, B - frame.metrics.stripHeight - 44, L + 54,
            B - frame.metrics.stripHeight - 10);
        // A temporary item stands for the alias's origin so that the normal image lookup can serve
        // it. It is held by a shared pointer, which a request may keep beyond this frame. Unlike
        // the main image, it is asked for during scroll animations too.
        FQGridItem origin;
        origin.url = item.aliasOriginURL;
        origin.itemID = item.itemID;
        auto originPtr = std::make_shared<FQGridItem>(origin);
        const QImage originImage = imageForItem(origin, originPtr, 256, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFF121212));
        painter.drawRect(insetRect);
        if (originImage.width() >= 1 && originImage.height() >= 1) {
            // Fills the inset and cuts the excess evenly. A 256 by 128 image gives s = max(34 /
            // 128, 46 / 256) = 0.266, so a centred part about 173 wide and the full 128 high is
            // shown.
            const double s = std::max(insetRect.height() / originImage.height(),
                insetRect.width() / originImage.width());
            const QSizeF source(insetRect.width() / s, insetRect.height() / s);
            const QRectF sourceRect(QPointF((originImage.width() - source.width()) / 2,
                                        (originImage.height() - source.height()) / 2),
                source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(insetRect, originImage, sourceRect);
        }
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(insetRect);
    }
    // 5. Label strip with name, type pill and HDR pill.
    if (frame.showLabel || item.isFolder) {
        const GridLabelMetrics &m = frame.metrics;
        painter.setPen(Qt::NoPen);
        painter.fillRect(fromLTRB(L, B - m.stripHeight, R, B), QColor::fromRgba(StripColour));
        const QString type = item.isFolder ? QString() : item.fileType;
        const double tagW = type.isEmpty() ? 0 : frame.typeWidth(type);
        const double pillW = type.isEmpty() ? 0 : tagW + 8;
        // The room kept for pills must match the gaps used below, 6 before the type pill and 5
        // before the HDR pill. A type text 20 wide and an HDR text 22 wide reserve 28 + 6 + 22 + 8
        // + 5 = 69, so a cell 200 wide leaves 123 for the name.
        double reserve = 0;
        if (!type.isEmpty())
            reserve = pillW + 6 + (item.isHDR ? frame.hdrWidth + 8 + 5 : 0);
        const float maxW = float(std::max(W - 8 - reserve, 24.0));
        const LabelMemo &memo = labelFor(index, item, maxW, frame.nameFont);
        // Centres the name and its pills as one group, not the name alone.
        const double nameX = (L + R) / 2 - (reserve + memo.textWidth) / 2;
        painter.setFont(frame.nameFont);
        painter.setPen(QColor::fromRgba(item.isAlias ? 0xFF969696 : 0xFFFFFFFF));
        painter.drawText(QPointF(nameX, B - m.baselineInset), memo.text);
        if (!type.isEmpty()) {
            const double left = nameX + memo.textWidth + 6;
            const double right = left + pillW;
            const double mid = B - m.stripHeight / 2;
            // The name gets at least 24 even in a narrow cell, so the pills may not fit after it.
            // They are left out rather than drawn over the edge, and the HDR pill only shows
            // beside a type pill.
            if (right <= R - 2) {
                const QColor typeColour = QColor::fromRgba(item.fileTypeColor);
                const QColor fill(int(typeColour.red() * 0.32), int(typeColour.green() * 0.32),
                    int(typeColour.blue() * 0.32));
                const QRectF pill(left, mid - m.pillHeight / 2, pillW, m.pillHeight);
                // Only the background is a sprite. The text is drawn over it each time, so types
                // with the same pill width and colour can share one.
                GridSpriteKey key;
                key.kind = GridSpriteKey::Kind::TypePill;
                key.colour = fill.rgba();
                key.a = float(pillW);
                key.b = float(m.pillHeight);
                m_sprites.draw(painter, key, pill.adjusted(-1, -1, 1, 1), [&](QPainter &p) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(fill);
                    p.drawRoundedRect(pill, m.pillHeight / 2, m.pillHeight / 2);
                });
                painter.setFont(frame.pillFont);
                painter.setPen(typeColour);
                painter.drawText(QPointF(pill.center().x() - tagW / 2, mid + 0.31 * m.pillFont), type);
                if (item.isHDR) {
                    const QRectF hdr(right + 5, pill.top(), frame.hdrWidth + 8, m.pillHeight);
                    if (hdr.right() <= R - 4) {
                        GridSpriteKey hdrKey;
                        hdrKey.kind = GridSpriteKey::Kind::HDRPill;
                        hdrKey.a = float(hdr.width());
                        hdrKey.b = float(hdr.height());
                        m_sprites.draw(painter, hdrKey, hdr.adjusted(-1, -1, 1, 1), [&](QPainter &p) {
                            p.setPen(Qt::NoPen);
                            p.setBrush(QColor::fromRgba(0xFFEBEBEB));
                            p.drawRoundedRect(hdr, 3, 3);
                        });
                        painter.setPen(Qt::black);
                        painter.drawText(QPointF(hdr.center().x() - frame.hdrWidth / 2,
                                             mid + 0.31 * m.pillFont),
                            QStringLiteral("HDR"));
                    }
                }
            }
        }
    }
    // 6. Original-missing dot; 7. web dot; 8. compact dots.
    if (!item.isFolder && W >= 48) {
        if (item.isOriginalMissing)
            spriteDisc(painter, m_sprites, QPointF(L + 9.5, T + 9.5), 3.5, 0xFFFF453A);
        if (item.isWebPublished || item.isWebUploading) {
            // An upload in progress alternates between the full blue and the same blue at a
            // quarter of the alpha, following m_webUploadBlinkPhase.
            const QRgb colour = item.isWebUploading && !m_webUploadBlinkPhase ? 0x40409CFF : 0xFF409CFF;
            spriteDisc(painter, m_sprites, QPointF(L + 9.5, B - 9.5 - S), 3.5, colour);
        }
        if (W < 120) {
            // Dots fill up from the right: with a type the edits dot moves 11 to the left, without
            // one it takes the corner itself.
            double x = R - 9.5;
            if (!item.fileType.isEmpty()) {
                spriteDisc(painter, m_sprites, QPointF(x, B - 9.5 - S), 3.5, item.fileTypeColor);
                x -= 11;
            }
            if (item.editsMask != 0)
                spriteDisc(painter, m_sprites, QPointF(x, B - 9.5 - S), 3.5, 0xFFFFB300);
        }
    }
    // 10 before 9: the edits badge sits left of the type badge when both show.
    double editsRight = R;
    // Both widths must agree: a cell drawn 130 wide while m_thumb is 110 gets this badge, while
    // with m_thumb at 130 it does not. The badge is measured here, before the edits badge, which
    // needs its left edge.
    const bool typeBadge = !item.fileType.isEmpty() && W >= 120 && m_thumb < 120;
    QRectF typeBadgeRect;
    double typeTextWidth = 0;
    if (typeBadge) {
        const QFont font = gridFont(9, painter);
        typeTextWidth = QFontMetricsF(font).horizontalAdvance(item.fileType);
        typeBadgeRect = fromLTRB(R - 6 - (typeTextWidth + 10), B - 20, R - 6, B - 6);
        editsRight = typeBadgeRect.left();
    }
    // 9. Edits badge.
    if (item.editsMask != 0 && !item.isFolder && W >= 120) {
        // With a type text 20 wide the type badge starts at R - 36, so the centre is at R - 49 and
        // the disc ends 6 short of it. Without a type badge the disc ends at R - 6.
        const double cx = editsRight - 13, cy = B - 13 - S;
        GridSpriteKey key;
        // Size and colours are fixed, so the kind alone identifies this sprite.
        key.kind = GridSpriteKey::Kind::EditsBadge;
        m_sprites.draw(painter, key, QRectF(cx - 8, cy - 8, 16, 16), [&](QPainter &p) {
            fillDisc(p, QPointF(cx, cy), 7, 0xFFFFB300);
            QPen pen(Qt::black, 1.1);
            pen.setCapStyle(Qt::RoundCap);
            for (int k = -1; k <= 1; ++k) {
                const double y = cy + 2.94 * k;
                // fillDisc clears the pen at the end of each pass, so it must be set again for the
                // next line.
                p.setPen(pen);
                p.drawLine(QPointF(cx - 3.85, y), QPointF(cx + 3.85, y));
                fillDisc(p, QPointF(cx + 2.695 * k, y), 1.3, 0xFF000000);
            }
        });
    }
    // 10. Type badge.
    if (typeBadge) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(item.fileTypeColor));
        painter.drawRoundedRect(typeBadgeRect, 7, 7);
        painter.setFont(gridFont(9, painter));
        painter.setPen(Qt::white);
        painter.drawText(QPointF(typeBadgeRect.center().x() - typeTextWidth / 2, B - 10), item.fileType);
    }
    // 11. Compact rating pill, or the hover rating row.
    const bool hoverRow = !item.isFolder && item.itemID == m_ratingHoverID;
    std::optional<GridRatingRow> row;
    // The layout may yield no row for this rectangle; the compact pill is then drawn even under
    // the pointer.
    if (hoverRow)
        row = ratingRowLayout(rect, S);
    if (row) {
        drawRatingRow(painter, *row, item.rating);
    } else if (item.rating >= 1 && !item.isFolder) {
        const qint64 count = std::min<qint64>(item.rating, 5);
        const double r = frame.metrics.starRadius;
        // Stars are 2 apart: three with radius 4 take 24 + 4 = 28. The count is capped at 5, and a
        // rating below 1 draws nothing.
        const double rw = 2 * r * count + 2 * (count - 1);
        const double x0 = (L + R) / 2 - rw / 2;
        const double cy = frame.showLabel ? B - (frame.metrics.stripHeight + 8) : B - 10;
        const QRectF pill = fromLTRB(x0 - 4, cy - r - 3, x0 + rw + 4, cy + r + 3);
        GridSpriteKey key;
        key.kind = GridSpriteKey::Kind::RatingPill;
        key.a = float(count);
        key.b = float(r);
        m_sprites.draw(painter, key, pill.adjusted(-1, -1, 1, 1), [&](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(0xB2000000));
            p.drawRoundedRect(pill, 3, 3);
            for (qint64 i = 0; i < count; ++i)
                p.fillPath(starPath(x0 + r + i * (2 * r + 2), cy, r), QColor::fromRgba(0xFFFFCC00));
        });
    }
    // 12. Colour-label corner.
    if (item.labelColor && !item.isFolder) {
        // Takes 18% of the width but at least 14, then limits that to 35% of the width and to 40:
        // width 100 gives 18, width 300 gives 40, width 30 gives 10.5. At 3 or less the corner is
        // left out.
        const double s = std::min(std::min(0.35 * W, 40.0), std::max(0.18 * W, 14.0));
        if (s > 3) {
            GridSpriteKey key;
            key.kind = GridSpriteKey::Kind::LabelCorner;
            key.colour = argbFromColor(*item.labelColor);
            key.a = float(s);
            m_sprites.draw(painter, key, fromLTRB(R - s - 2, T - 2, R + 2, T + s + 2), [&](QPainter &p) {
                QPainterPath corner;
                corner.moveTo(R - s, T);
                corner.lineTo(R, T);
                corner.lineTo(R, T + s);
                corner.closeSubpath();
                p.fillPath(corner, QColor::fromRgba(key.colour));
                p.setPen(QPen(QColor::fromRgba(0x6E000000), 1.2));
                p.drawLine(QPointF(R - s, T), QPointF(R, T + s));
            });
        }
    }
    // 13. Original-missing frame.
    if (item.isOriginalMissing && !item.isFolder) {
        painter.setPen(QPen(QColor::fromRgba(0xFF660000), 3));
        painter.setBrush(Qt::NoBrush);
        // Insetting by half the pen width keeps the whole line inside the cell.
        painter.drawRoundedRect(fromLTRB(L + 1.5, T + 1.5, R - 1.5, B - 1.5), 4, 4);
    }
    // 14. Selection outline.
    if (item.itemID == m_selectedID || (!m_multiIDs.isEmpty() && m_multiIDs.contains(item.itemID))) {
        painter.setPen(QPen(QColor::fromRgba(SelectionColour), 4));
        // Without this the outline would be filled with the brush an earlier badge left, hiding
        // the picture. The line itself lies from 0.5 to 4.5 outside the cell.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(fromLTRB(L - 2.5, T - 2.5, R + 2.5, B + 2.5), 6, 6);
    }
    // 15. Folder-drop outline: a file dragged over the folder would be copied into it.
    if (index == m_folderDropIndex && item.isFolder) {
        painter.setPen(QPen(QColor::fromRgba(FolderDropColour), 4));
        painter.setBrush(QColor::fromRgba(FolderDropFill));
        painter.drawRoundedRect(fromLTRB(L, T, R, B), 8, 8);
    }
    // 16. Sidecar-drop outline.
    if (index == m_xmpDropIndex && !item.isFolder) {
        painter.setPen(QPen(QColor::fromRgba(DropColour), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(fromLTRB(L + 3, T + 3, R - 3, B - 3), 6, 6);
    }
    painter.restore();
}

} // namespace fq
