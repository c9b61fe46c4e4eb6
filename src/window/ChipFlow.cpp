// The chips' flow layout; see ChipFlow.h.
#include "window/ChipFlow.h"

#include <QtWidgets/QWidget>

#include <limits>

namespace fq {

ChipFlow::ChipFlow(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so it deletes them here; takeAt returns null once the list is empty.
ChipFlow::~ChipFlow()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// Fills rows from left to right. With width 100, spacing 5 and chips 40, 40 and 30 wide, the first
// two start at 0 and 45; the third would span 90 to 120, so it opens a new row.
QList<QRect> ChipFlow::arrange(const QList<QSize> &sizes, int width, int spacing, QSize *total)
{
    QList<QRect> frames;
    int x = 0, y = 0, rowHeight = 0, used = 0;
    for (const QSize &size : sizes) {
        // The test on x keeps a chip wider than the whole row at the row's start, without leaving
        // an empty row above it.
        if (x > 0 && x + size.width() > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        frames.append(QRect(QPoint(x, y), size));
        x += size.width() + spacing;
        used = std::max(used, x - spacing);
        rowHeight = std::max(rowHeight, size.height());
    }
    if (total)
        *total = QSize(std::min(width, used), y + rowHeight);
    return frames;
}

void ChipFlow::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *ChipFlow::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *ChipFlow::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QList<QSize> ChipFlow::itemSizes() const
{
    QList<QSize> sizes;
    for (const QLayoutItem *item : m_items)
        sizes.append(item->sizeHint());
    return sizes;
}

QSize ChipFlow::sizeHint() const
{
    QSize total;
    // Wide enough to keep ordinary chips in one row, while half the maximum leaves room for the
    // additions in arrange not to overflow.
    arrange(itemSizes(), std::numeric_limits<int>::max() / 2, m_gap, &total);
    return total;
}

QSize ChipFlow::minimumSize() const
{
    QSize widest;
    for (const QSize &size : itemSizes())
        widest = widest.expandedTo(QSize(size.width(), 0));
    return widest;
}

int ChipFlow::heightForWidth(int width) const
{
    QSize total;
    arrange(itemSizes(), width, m_gap, &total);
    return total.height();
}

void ChipFlow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // Frames come back in item order and relative to the origin, hence the shared index and the
    // shift.
    const QList<QRect> frames = arrange(itemSizes(), rect.width(), m_gap);
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(frames[i].translated(rect.topLeft()));
}

} // namespace fq
