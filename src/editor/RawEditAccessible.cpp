// The editor view's accessibility tree; see RawEditAccessible.h.
#include "editor/RawEditAccessible.h"

#include "editor/FQRawEditWidget.h"
#include "editor/FQRawSliderSpecs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAccessibleWidget>

#include <map>

namespace fq {

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a role. A stepper counts
// as a button because pressing it moves to the next value.
QAccessible::Role roleOf(FQRawAXItemKind kind)
{
    switch (kind) {
    case FQRawAXItemKind::Preview: return QAccessible::Graphic;
    case FQRawAXItemKind::Slider: return QAccessible::Slider;
    case FQRawAXItemKind::CheckRow:
    case FQRawAXItemKind::PowerToggle: return QAccessible::CheckBox;
    case FQRawAXItemKind::Tool: return QAccessible::RadioButton;
    case FQRawAXItemKind::PopUp: return QAccessible::ComboBox;
    case FQRawAXItemKind::ProfileRow: return QAccessible::MenuItem;
    case FQRawAXItemKind::Button:
    case FQRawAXItemKind::Stepper: return QAccessible::Button;
    }
    return QAccessible::Button;
}

class RawAXElement;

// The root of the tree. Its children are not widgets but elements made from axItems, and each
// query about them rebuilds the list first. An element is registered with QAccessible once and
// reused while its identifier stays listed, so a client's pointer to it remains good across
// rebuilds.
class RawEditAccessibleView : public QAccessibleWidget
{
public:
    explicit RawEditAccessibleView(FQRawEditWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Grouping, QStringLiteral("RAW editor"))
    { }
    ~RawEditAccessibleView() override;

    // The cast relies on the constructor, which accepts no other widget type.
    FQRawEditWidget *editor() const { return static_cast<FQRawEditWidget *>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("RAW editor");
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return int(refreshChildren().size()); }
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *element(const QString &identifier) const;

private:
    // Builds the items and adopts them into the elements kept by identifier; elements of items
    // that are gone are dropped.
    const std::vector<QAccessible::Id> &refreshChildren() const;
    // Both are mutable because Qt's const queries refresh them. The map finds an element by
    // identifier, and the vector keeps the order of axItems, which the map's sorting would lose.
    mutable std::map<QString, QAccessible::Id> m_elements;
    mutable std::vector<QAccessible::Id> m_order;
};

// One control as assistive tools see it. It holds a copy of the item and renews it by identifier
// before answering for text, rectangle or state. The plain parent pointer relies on the view
// deleting its elements in its destructor, while the widget can go earlier and is therefore held
// in a QPointer.
class RawAXElement : public QAccessibleInterface,
                     public QAccessibleActionInterface,
                     public QAccessibleValueInterface
{
public:
    RawAXElement(RawEditAccessibleView *parent, FQRawEditWidget *widget)
        : m_parent(parent)
        , m_widget(widget)
    { }
    void adopt(const FQRawAXItem &item) { m_item = item; }
    const FQRawAXItem &item() const { return m_item; }

    bool isValid() const override { return !m_widget.isNull(); }
    // There is no QObject behind an element, so it is known to QAccessible only by the id from its
    // registration.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_widget ? m_widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return m_parent; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return roleOf(m_item.kind); }

    QString text(QAccessible::Text t) const override
    {
        refresh();
        switch (t) {
        case QAccessible::Name:
            return m_item.label;
        case QAccessible::Value:
            if (m_item.kind == FQRawAXItemKind::Slider)
                return m_item.value;
            // Depends on the order of FQRawAXItemKind: kinds from CheckRow to Tool answer "1" or
            // "0", the others their text. Reordering the enum changes what is read out.
            return m_item.kind >= FQRawAXItemKind::CheckRow && m_item.kind <= FQRawAXItemKind::Tool
                ? QString::number(m_item.on ? 1 : 0)
                : m_item.value;
        case QAccessible::Help:
            if (m_item.kind == FQRawAXItemKind::Slider)
                return QStringLiteral("Double-click the row to reset");
            if (m_item.kind == FQRawAXItemKind::Stepper)
                return QStringLiteral("Press to step to the next value");
            return {};
        case QAccessible::UserText: // the stable identifier
            return m_item.identifier;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    // Uses the clipped rectangle, so a point over the hidden part of a row does not hit it. The
    // origin is cut to whole pixels and the size rounded up: left 10.5 and width 20.2 become 10
    // and 21. An item without visible area gives an empty rectangle.
    QRect rect() const override
    {
        refresh();
        if (!m_widget || m_item.visibleRect.isEmpty())
            return {};
        const FQRect &r = m_item.visibleRect;
        const QPoint topLeft = m_widget->mapToGlobal(QPoint(int(r.left), int(r.top)));
        return QRect(topLeft, QSize(int(std::ceil(r.width())), int(std::ceil(r.height()))));
    }

    QAccessible::State state() const override
    {
        refresh();
        QAccessible::State s;
        s.disabled = !m_item.enabled;
        // A control scrolled out of view stays in the tree and is reported here as invisible and
        // offscreen.
        s.invisible = m_item.visibleRect.isEmpty();
        s.offscreen = s.invisible;
        const bool toggles = m_item.kind == FQRawAXItemKind::CheckRow
            || m_item.kind == FQRawAXItemKind::PowerToggle;
        s.checkable = toggles;
        s.checked = toggles && m_item.on;
        // Tools and profile rows are choices within a group, so their on flag is reported as
        // selected; for check rows and power toggles it is reported as checked.
        s.selected = (m_item.kind == FQRawAXItemKind::Tool || m_item.kind == FQRawAXItemKind::ProfileRow)
            && m_item.on;
        s.selectable = m_item.kind == FQRawAXItemKind::Tool || m_item.kind == FQRawAXItemKind::ProfileRow;
        return s;
    }

    // The casts matter: with several base classes each interface has its own address, and the
    // caller gets only a void pointer. Offering values for sliders alone also keeps the value
    // methods from indexing the specs with an item that has no slider index.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::ValueInterface && m_item.kind == FQRawAXItemKind::Slider)
            return static_cast<QAccessibleValueInterface *>(this);
        return nullptr;
    }

    // Actions.
    QStringList actionNames() const override
    {
        if (m_item.kind == FQRawAXItemKind::Slider)
            return { increaseAction(), decreaseAction(), setFocusAction() };
        // Press and toggle do the same in doAction; both are offered because clients may ask for
        // either.
        if (m_item.kind == FQRawAXItemKind::CheckRow || m_item.kind == FQRawAXItemKind::PowerToggle)
            return { pressAction(), toggleAction() };
        if (m_item.kind == FQRawAXItemKind::Preview)
            return {};
        return { pressAction() };
    }
    void doAction(const QString &name) override
    {
        if (!m_widget)
            return;
        FQRawEditView &view = m_widget->view();
        if (m_item.kind == FQRawAXItemKind::Slider
            && (name == increaseAction() || name == decreaseAction())) {
            const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(m_item.slider)];
            // Must match minimumStepSize. A slider with decimals at 0.50 asks for 0.45 on a
            // decrease, and one without decimals moves by 1. axSetSlider clamps the result, so no
            // range check is needed here.
            const double step = spec.decimals < 1 ? 1 : 0.05;
            view.axSetSlider(m_item.slider,
                view.axSliderValue(m_item.slider) + (name == increaseAction() ? step : -step));
            return;
        }
        // This too rests on the enum's numbering: kinds numbered 0 and 1 are not pressed.
        if ((name == pressAction() || name == toggleAction()) && int(m_item.kind) > 1) {
            // The stored copy may be old. Refreshing first means a save button that became
            // disabled when a save started is not pressed.
            refresh();
            if (m_item.enabled)
                view.axPerformCode(m_item.code);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // Values (sliders).
    QVariant currentValue() const override
    {
        // Reads the live value and not the item's text. Once the widget is gone the answer is an
        // invalid QVariant.
        return m_widget ? QVariant(double(m_widget->view().axSliderValue(m_item.slider))) : QVariant();
    }
    void setCurrentValue(const QVariant &value) override
    {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // A value that does not convert to a number is dropped. Range and NaN are handled by
        // axSetSlider.
        if (m_widget && ok)
            m_widget->view().axSetSlider(m_item.slider, v);
    }
    QVariant maximumValue() const override
    {
        // Needs no refresh, as the limits depend only on the slider index, and the identifier
        // fixes that.
        return double(FQRawSliderSpecs()[std::size_t(m_item.slider)].maximum);
    }
    QVariant minimumValue() const override
    {
        return double(FQRawSliderSpecs()[std::size_t(m_item.slider)].minimum);
    }
    QVariant minimumStepSize() const override
    {
        return FQRawSliderSpecs()[std::size_t(m_item.slider)].decimals < 1 ? 1.0 : 0.05;
    }

private:
    // The result is ignored, so an element whose item is no longer listed keeps its last copy
    // until the view drops it.
    void refresh() const
    {
        if (m_widget)
            m_widget->view().axRefreshItem(m_item);
    }
    RawEditAccessibleView *m_parent;
    QPointer<FQRawEditWidget> m_widget;
    mutable FQRawAXItem m_item;
};

// QAccessible's cache holds the registered elements, so they are deleted through their ids and not
// with delete.
RawEditAccessibleView::~RawEditAccessibleView()
{
    for (const auto &[identifier, id] : m_elements)
        QAccessible::deleteAccessibleInterface(id);
}

// Matches the new items with the existing elements. With A and B known and B and C listed, B keeps
// its id, C is registered, and A is deleted. The returned reference is to m_order, which the next
// call rewrites.
const std::vector<QAccessible::Id> &RawEditAccessibleView::refreshChildren() const
{
    std::map<QString, QAccessible::Id> kept;
    m_order.clear();
    for (const FQRawAXItem &item : editor()->view().axItems()) {
        auto it = m_elements.find(item.identifier);
        QAccessible::Id id = 0;
        if (it != m_elements.end()) {
            id = it->second;
            // Taken out of the old map so that what remains after the loop is exactly the elements
            // without an item. Left in, a reused element would be deleted below.
            m_elements.erase(it);
        } else {
            // Registration hands the new element to QAccessible. The const_cast is needed because
            // this query is const while parent() must return a non-const interface.
            id = QAccessible::registerAccessibleInterface(
                new RawAXElement(const_cast<RawEditAccessibleView *>(this), editor()));
        }
        // The static_cast holds because only ids of RawAXElement objects are put into the map.
        static_cast<RawAXElement *>(QAccessible::accessibleInterface(id))->adopt(item);
        kept.emplace(item.identifier, id);
        m_order.push_back(id);
    }
    for (const auto &[identifier, id] : m_elements)
        QAccessible::deleteAccessibleInterface(id);
    m_elements = std::move(kept);
    return m_order;
}

QAccessibleInterface *RawEditAccessibleView::child(int index) const
{
    const std::vector<QAccessible::Id> &order = refreshChildren();
    if (index < 0 || index >= int(order.size()))
        return nullptr;
    return QAccessible::accessibleInterface(order[std::size_t(index)]);
}

// Comparing pointers works because an element is reused across the refresh. An interface that is
// not a current child gives -1.
int RawEditAccessibleView::indexOfChild(const QAccessibleInterface *child) const
{
    const std::vector<QAccessible::Id> &order = refreshChildren();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (QAccessible::accessibleInterface(order[i]) == child)
            return int(i);
    return -1;
}

// Takes screen coordinates, as rect() answers in them, and the first match in list order wins.
// Calling rect() renews only that element's own item, so m_order does not change during the loop.
// A point over no element gives the view itself.
QAccessibleInterface *RawEditAccessibleView::childAt(int x, int y) const
{
    for (QAccessible::Id id : refreshChildren()) {
        QAccessibleInterface *element = QAccessible::accessibleInterface(id);
        if (element->rect().contains(x, y))
            return element;
    }
    return const_cast<RawEditAccessibleView *>(this);
}

QAccessibleInterface *RawEditAccessibleView::element(const QString &identifier) const
{
    // Refreshing first finds a control that has just appeared and gives null for one that has
    // gone.
    refreshChildren();
    auto it = m_elements.find(identifier);
    return it == m_elements.end() ? nullptr : QAccessible::accessibleInterface(it->second);
}

} // namespace

// Null for any other object tells QAccessible to go on to its other factories.
QAccessibleInterface *rawEditAccessibleFactory(const QString &, QObject *object)
{
    if (auto *widget = qobject_cast<FQRawEditWidget *>(object))
        return new RawEditAccessibleView(widget);
    return nullptr;
}

QAccessibleInterface *rawEditAccessibleElement(QAccessibleInterface *view, const QString &identifier)
{
    // A null interface or one of another class gives null, as dynamic_cast accepts both.
    auto *editor = dynamic_cast<RawEditAccessibleView *>(view);
    return editor ? editor->element(identifier) : nullptr;
}

} // namespace fq
