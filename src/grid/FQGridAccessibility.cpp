// The grid's cells for assistive technologies: the view is a list whose children are light
// elements, one per cell of the visible rows plus one row above and two below.
#include "grid/FQGridAccessibility.h"

#include "grid/FQGridView.h"
#include "grid/GridBadges.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>

#include <cmath>

namespace fq {

// Presents the grid to assistive technologies as a list whose children are small cell objects. A
// factory wraps the view, and the wrapper numbers its children from the first item of
// axVisibleRange(), so child numbers shift as the grid scrolls. Cells are found or made by item
// identifier, and their ids are kept in the view. A cell looks its item up again for each
// question, and its actions run through the view's own selection and open paths. The wrapper's
// methods and the focus event must use the same range, or a number would point to the wrong cell.
QPair<qint64, qint64> FQGridView::axVisibleRange() const
{
    const qint64 n = m_items.size();
    const double pitch = rowPitch();
    if (n == 0 || m_columns < 1 || pitch <= 0)
        return { 0, 0 };
    // With a pitch of 112 and a scroll of 348, (348 - 12) / 112 is 3, so r0 is row 2, one above
    // the first row in view. At scroll 0 the floor is -1, and the lower bound of 1 brings r0 to 0.
    const qint64 r0 = std::max<qint64>(qint64(std::floor((m_scroll - 12) / pitch)), 1) - 1;
    const qint64 location = std::min(r0 * m_columns, n);
    // The end is exclusive. With the same numbers and a height of 400, floor(748 / 112) + 2 is 8,
    // so rows 2 to 7 are published, cut off at the last item.
    const qint64 end = std::min((qint64(std::floor((m_scroll + height()) / pitch)) + 2) * m_columns, n);
    return { location, std::max<qint64>(end - location, 0) };
}

QString FQGridView::axLabelForItem(const FQGridItem &item) const
{
    if (item.isFolder)
        return tr("Folder %1").arg(item.name);
    return item.name;
}

QString FQGridView::axValueForItem(const FQGridItem &item) const
{
    QStringList parts;
    if (item.isFolder) {
        if (item.subCount >= 0)
            parts << tr("%1 items").arg(item.subCount);
        if (item.isSharedFolder)
            parts << tr("shared");
        return parts.join(QStringLiteral(", "));
    }
    if (!item.fileType.isEmpty())
        parts << item.fileType;
    if (item.rating > 0)
        parts << tr("%1 stars").arg(item.rating);
    if (item.labelColor) {
        static const char *names[] = { "red label", "yellow label", "green label", "blue label",
            "purple label" };
        // Each channel is compared on a 0 to 255 scale and may differ by up to 40, so a slightly
        // different shade still gets its colour's name. The first match wins; a label near none of
        // the five is read as "colour label".
        const QColor label = item.labelColor->toRgb();
        QString phrase = tr("colour label");
        for (int i = 0; i < 5; ++i) {
            const QColor system = systemLabelColor(i).toRgb();
            if (std::abs(int(label.redF() * 255) - int(system.redF() * 255)) <= 40
                && std::abs(int(label.greenF() * 255) - int(system.greenF() * 255)) <= 40
                && std::abs(int(label.blueF() * 255) - int(system.blueF() * 255)) <= 40) {
                phrase = tr(names[i]);
                break;
            }
        }
        parts << phrase;
    }
    if (item.hasEdits)
        parts << tr("edited");
    if (item.isAlias)
        parts << tr("alias");
    if (item.isHDR)
        parts << tr("HDR");
    if (item.isWebPublished)
        parts << tr("published online");
    if (item.isOriginalMissing)
        parts << tr("original not on this device");
    return parts.join(QStringLiteral(", "));
}

bool FQGridView::axIsSelected(const FQGridItem *item) const
{
    if (!item)
        return false;
    // A multi-selection decides alone: the single selection counts only while the set is empty.
    if (!m_multiIDs.isEmpty())
        return m_multiIDs.contains(item->itemID);
    return item->itemID == m_selectedID;
}

void FQGridView::axSelectIndex(qint64 index)
{
    noteInteraction();
    selectIndex(index, true);
    // selectIndex returns early when the item is already selected, so this call is what scrolls
    // such an item back into view.
    ensureSelectionVisible();
}

void FQGridView::axOpenIndex(qint64 index)
{
    // selectIndex ignores a bad index by itself, but the item access below needs this check.
    if (index < 0 || index >= m_items.size())
        return;
    axSelectIndex(index);
    if (m_delegate)
        m_delegate->openItem(*this, m_items[index], 0);
}

void FQGridView::axNoteSelectionChanged()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent changed(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&changed);
    const qint64 index = indexOfItemID(m_selectedID);
    const auto range = axVisibleRange();
    // An unknown selection gives index -1, which fails this test because the range never starts
    // below 0. The focus event is sent only for a published cell, with its number counted from the
    // start of the range.
    if (index >= range.first && index < range.first + range.second) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(int(index - range.first));
        QAccessible::updateAccessibility(&focus);
    }
}

FQGridAXCell::FQGridAXCell(FQGridView *view, const QString &itemID)
    : m_view(view)
    , m_itemID(itemID)
{ }

FQGridItemPtr FQGridAXCell::item() const
{
    if (!m_view)
        return nullptr;
    const qint64 index = m_view->indexOfItemID(m_itemID);
    return index < 0 ? nullptr : m_view->items().at(index);
}

// Validity depends on the view alone. A cell whose item has gone stays valid and can be reused if
// the item returns; meanwhile state() marks it invalid.
bool FQGridAXCell::isValid() const
{
    return m_view != nullptr;
}

QObject *FQGridAXCell::object() const
{
    return nullptr;
}

QAccessibleInterface *FQGridAXCell::parent() const
{
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString FQGridAXCell::text(QAccessible::Text t) const
{
    const FQGridItemPtr it = item();
    if (t == QAccessible::Name)
        return it && m_view ? m_view->axLabelForItem(*it) : QString();
    if (t == QAccessible::Value)
        return it && m_view ? m_view->axValueForItem(*it) : QString();
    return {};
}

QRect FQGridAXCell::rect() const
{
    const FQGridItemPtr it = item();
    if (!it || !m_view || !m_view->window()->windowHandle())
        return {};
    // Published rows can lie partly or wholly outside the view. Only the visible part is reported,
    // and a cell with none answers an empty rectangle.
    const QRectF visible = m_view->cellRectForItemID(m_itemID).intersected(QRectF(m_view->rect()));
    if (visible.isEmpty())
        return {};
    const QRect local = visible.toAlignedRect();
    return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role FQGridAXCell::role() const
{
    const FQGridItemPtr it = item();
    return it && it->isFolder ? QAccessible::Grouping : QAccessible::Graphic;
}

QAccessible::State FQGridAXCell::state() const
{
    QAccessible::State s;
    s.selectable = true;
    const FQGridItemPtr it = item();
    s.selected = it && m_view && m_view->axIsSelected(it.get());
    s.invalid = !it;
    return s;
}

void *FQGridAXCell::interface_cast(QAccessible::InterfaceType type)
{
    // The cast is needed because the action interface is a second base class at its own address
    // inside the object; a plain `this` would give the caller the wrong pointer.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
}

QStringList FQGridAXCell::actionNames() const
{
    return { pressAction(), QStringLiteral("Open") };
}

void FQGridAXCell::doAction(const QString &name)
{
    if (name == pressAction())
        press();
    else if (name == QLatin1String("Open"))
        confirm();
}

QStringList FQGridAXCell::keyBindingsForAction(const QString &) const
{
    return {};
}

bool FQGridAXCell::press()
{
    if (!m_view || !item())
        return false;
    m_view->axSelectIndex(m_view->indexOfItemID(m_itemID));
    return true;
}

bool FQGridAXCell::confirm()
{
    if (!m_view || !item())
        return false;
    m_view->axOpenIndex(m_view->indexOfItemID(m_itemID));
    return true;
}

namespace {

// The view as a list; its children are made from the published range and reused by identifier.
class FQGridAccessible : public QAccessibleWidget
{
public:
    explicit FQGridAccessible(FQGridView *view)
        : QAccessibleWidget(view, QAccessible::List, QStringLiteral("Thumbnails"))
    { }

    FQGridView *view() const { return static_cast<FQGridView *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Thumbnails") : QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(view()->axVisibleRange().second); }

    QAccessibleInterface *child(int index) const override
    {
        // With a range that starts at item 8, child 3 is item 11.
        const auto range = view()->axVisibleRange();
        if (index < 0 || index >= range.second)
            return nullptr;
        const QString id = view()->items().at(range.first + index)->itemID;
        return FQGridAXCells::cellFor(view(), id);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *cell = dynamic_cast<const FQGridAXCell *>(child);
        if (!cell)
            return -1;
        const auto range = view()->axVisibleRange();
        // An identifier the view no longer has gives -1 minus the start, which is negative and so
        // ends as -1 below.
        const qint64 index = view()->indexOfItemID(cell->itemID()) - range.first;
        return index >= 0 && index < range.second ? int(index) : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = view()->mapFromGlobal(QPoint(x, y));
        const qint64 index = view()->indexAtPoint(local);
        const auto range = view()->axVisibleRange();
        if (index < range.first || index >= range.first + range.second)
            return nullptr;
        return child(int(index - range.first));
    }

    QAccessibleInterface *focusChild() const override
    {
        const qint64 index = view()->indexOfItemID(view()->selectedItemID());
        const auto range = view()->axVisibleRange();
        if (index < range.first || index >= range.first + range.second)
            return nullptr;
        return child(int(index - range.first));
    }
};

QAccessibleInterface *gridFactory(const QString &className, QObject *object)
{
    // Returning null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String("fq::FQGridView") && object && object->isWidgetType())
        return new FQGridAccessible(static_cast<FQGridView *>(object));
    return nullptr;
}

} // namespace

QAccessibleInterface *FQGridAXCells::cellFor(FQGridView *view, const QString &itemID)
{
    // Qt owns registered interfaces and hands out ids; keep one element per item so it keeps its
    // identity while its item stays published.
    QHash<QString, quint32> &ids = view->axCellIds();
    const QString &key = itemID;
    if (const auto it = ids.constFind(key); it != ids.cend()) {
        // Qt answers null for an id whose interface was deleted, so a stale id falls through to a
        // new cell that replaces it in the table.
        if (QAccessibleInterface *existing = QAccessible::accessibleInterface(*it)) {
            if (existing->isValid())
                return existing;
        }
    }
    auto *cell = new FQGridAXCell(view, itemID);
    // Registering hands the cell to Qt, so nothing here deletes it directly; the view's destructor
    // releases it through the stored id.
    ids.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

void FQGridAXCells::install()
{
    // Each grid's constructor calls this. The static initialiser runs once, so the factory is not
    // installed again for a second grid.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace fq
