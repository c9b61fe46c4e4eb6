/*
 * Lays out section headers and rows in one scrolling column and hides whatever lies under a
 * collapsed section. A click on a header flips its own state, starts its triangle turning and
 * calls onToggle; the stack then updates its set of collapsed keys, saves it and works out the
 * visibility of its entries again. That set decides what shows. It is filled from Defaults in the
 * constructor, before sections are added, so a header starts in its saved state. Headers and rows
 * appear in the order they are added.
 */
#include "palettes/FQPaletteSectionStack.h"

#include "palettes/FQPaletteLabel.h"
#include "palettes/PaletteStyle.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace fq {

namespace {

constexpr double kTurnSeconds = 0.12;
constexpr std::chrono::microseconds kTickInterval { 16667 };
constexpr int kStackSideInset = 10;

} // namespace

FQPaletteStackScrollView::FQPaletteStackScrollView(QWidget *parent)
    : QScrollArea(parent)
    , m_document(new FQPaletteFlippedView)
    , m_stack(new QVBoxLayout(m_document))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The document follows the viewport's width. Without this, rows could end up wider than the
    // view, with no horizontal bar to reach them.
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    m_document->setAutoFillBackground(false);
    m_stack->setSpacing(4);
    m_stack->setContentsMargins(kStackSideInset, 8, kStackSideInset, 10);
    // This stretch has to stay the last item: addArrangedRow inserts at count() - 1 and relies on
    // it.
    m_stack->addStretch(1);
    setWidget(m_document);
}

void FQPaletteStackScrollView::addArrangedRow(QWidget *row)
{
    // Before the closing stretch, so the rows stay at the top.
    m_stack->insertWidget(m_stack->count() - 1, row);
}

FQPaletteDisclosureTriangle::FQPaletteDisclosureTriangle(QWidget *parent)
    : QWidget(parent)
{
    // Clicks on the triangle fall through to the header, which does the toggling.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(9, 9);
}

void FQPaletteDisclosureTriangle::setExpanded(bool expanded, bool animated)
{
    const double target = expanded ? 90 : 0;
    // The exact comparison is sound because the target is only ever 0 or 90. A running turn keeps
    // its start time instead of easing in afresh.
    if (target == m_targetAngle && animated)
        return;
    m_targetAngle = target;
    if (m_tween) {
        m_tween->cancel();
        m_tween.reset();
    }
    if (!animated) {
        m_angle = target;
        update();
        return;
    }
    // Starting from the angle now shown keeps a reversal smooth: a collapse that interrupts an
    // expansion at 67.5° turns from 67.5° to 0° without a jump.
    m_startAngle = m_angle;
    m_startTime = Clock::now();
    DispatchTimer timer(DispatchQueue::main());
    // The triangle holds the only copy of the timer: when it goes, the timer stops.
    timer.setEventHandler([triangle = QPointer<FQPaletteDisclosureTriangle>(this)] {
        if (triangle)
            triangle->tick();
    });
    timer.schedule(kTickInterval, kTickInterval);
    timer.resume();
    m_tween = timer;
}

// Progress comes from the elapsed time, not from a count of ticks, so late or missed ticks make
// the turn coarser but not longer.
void FQPaletteDisclosureTriangle::tick()
{
    if (!m_tween)
        return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_startTime).count();
    const double t = std::min(elapsed / kTurnSeconds, 1.0);
    // Halfway through the time (t = 0.5) the factor is 1 - 0.25 = 0.75, so a turn from 0° to 90°
    // stands at 67.5°. At t = 1 the factor is 1 and the angle meets the target.
    m_angle = m_startAngle + (m_targetAngle - m_startAngle) * (1 - (1 - t) * (1 - t));
    update();
    if (t >= 1) {
        // Clearing m_tween also makes isAnimating() false.
        m_tween->cancel();
        m_tween.reset();
    }
}

void FQPaletteDisclosureTriangle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre the shape turns on the spot. It is drawn pointing right; as y
    // runs downward, a positive angle turns it clockwise, so 90° points down.
    painter.translate(QRectF(rect()).center());
    painter.rotate(m_angle);
    const double r = std::min(width(), height()) * 0.5 * 0.62;
    QPainterPath shape;
    shape.moveTo(-0.55 * r, -r);
    shape.lineTo(0.85 * r, 0);
    shape.lineTo(-0.55 * r, r);
    shape.closeSubpath();
    painter.fillPath(shape, paletteSecondaryLabelColor());
}

FQPaletteCollapsibleSection::FQPaletteCollapsibleSection(
    const QStringList &path, int level, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_path(path)
    , m_level(level)
    , m_expanded(expanded)
    , m_triangle(new FQPaletteDisclosureTriangle(this))
    , m_title(new FQPaletteLabel(QString(), this))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // An empty path has no last element to read, so such a header gets an empty title.
    const QString title = path.isEmpty() ? QString() : path.last();
    if (level == 0) {
        m_title->setText(title);
        m_title->setFont(paletteFont(11, QFont::DemiBold));
        m_title->setTextColor(paletteLabelColor());
    } else {
        // Only the label is in capitals; m_path keeps the original spelling, from which the
        // section's key is made.
        m_title->setText(title.toUpper());
        m_title->setFont(paletteFont(9, QFont::DemiBold));
        m_title->setTextColor(paletteSecondaryLabelColor());
    }
    // The triangle is created at 90°, so a collapsed section must snap it to 0° here or it would
    // first show as expanded.
    m_triangle->setExpanded(expanded, /*animated=*/false);
    auto *row = new QHBoxLayout(this);
    // Each level indents by 10: level 0 starts at 6, level 2 at 26.
    row->setContentsMargins(level * 10 + 6, 8, 6, 2);
    row->setSpacing(5);
    row->addWidget(m_triangle, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 1);
}

void FQPaletteCollapsibleSection::setExpandedSnapped(bool expanded)
{
    m_expanded = expanded;
    m_triangle->setExpanded(expanded, /*animated=*/false);
}

QColor FQPaletteCollapsibleSection::backgroundColor() const
{
    // The two shares add up: a nested header under the mouse gets 0.11, a top-level one 0.06.
    const double alpha = (m_level > 0 ? 0.05 : 0.0) + (m_hovered ? 0.06 : 0.0);
    return alpha > 0 ? QColor::fromRgbF(1, 1, 1, float(alpha)) : QColor(Qt::transparent);
}

void FQPaletteCollapsibleSection::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The flip comes before onToggle, because toggleSection reads isExpanded() as the new state.
    m_expanded = !m_expanded;
    m_triangle->setExpanded(m_expanded, /*animated=*/true);
    if (onToggle)
        onToggle(*this);
}

void FQPaletteCollapsibleSection::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void FQPaletteCollapsibleSection::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void FQPaletteCollapsibleSection::paintEvent(QPaintEvent *)
{
    const QColor background = backgroundColor();
    if (background.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 3, 3);
    painter.fillPath(shape, background);
}

// The separator keeps the levels apart: {"A", "B"} and {"A/B"} give different keys. Keys are
// written to Defaults, so a changed separator would no longer match the saved sections.
QString FQPaletteSectionStack::sectionKey(const QStringList &path)
{
    return path.join(QChar(0x001F));
}

FQPaletteSectionStack::FQPaletteSectionStack(
    FQPaletteStackScrollView *scroll, std::optional<QString> defaultsKey, QObject *parent)
    : QObject(parent)
    , m_scroll(scroll)
    , m_defaultsKey(std::move(defaultsKey))
{
    // Without a key the collapsed state lives only as long as this object.
    if (!m_defaultsKey)
        return;
    // A stored value that is not a list of texts is ignored as a whole.
    if (const std::optional<QStringList> stored = Defaults::shared().storedStringList(*m_defaultsKey))
        m_collapsed = std::set<QString>(stored->begin(), stored->end());
}

FQPaletteCollapsibleSection *FQPaletteSectionStack::addSection(int level, const QStringList &path)
{
    const bool expanded = !m_collapsed.count(sectionKey(path));
    auto *header = new FQPaletteCollapsibleSection(path, level, expanded);
    // The header belongs to the scroll view's document and may outlive the stack, hence the
    // guarded pointer.
    header->onToggle = [stack = QPointer<FQPaletteSectionStack>(this)](FQPaletteCollapsibleSection &h) {
        if (stack)
            stack->toggleSection(h);
    };
    // The layout gives the header a parent before setHidden below; showing a widget without a
    // parent would open it as a window.
    if (m_scroll)
        m_scroll->addArrangedRow(header);
    m_entries.push_back({ path, header, header });
    header->setHidden(!isVisible(path, /*isHeader=*/true));
    return header;
}

void FQPaletteSectionStack::addRow(QWidget *view, const QStringList &path)
{
    if (m_scroll)
        m_scroll->addArrangedRow(view);
    // The null header marks a plain row: setAllExpanded passes over it, and updateVisibility tests
    // its full path.
    m_entries.push_back({ path, view, nullptr });
    view->setHidden(!isVisible(path, /*isHeader=*/false));
}

void FQPaletteSectionStack::setAllExpanded(bool expanded)
{
    if (expanded) {
        // This also drops keys read from Defaults whose sections have not been added; collapsing,
        // by contrast, leaves such keys in place.
        m_collapsed.clear();
    } else {
        for (const Entry &entry : m_entries) {
            if (entry.header)
                m_collapsed.insert(sectionKey(entry.path));
        }
    }
    for (const Entry &entry : m_entries) {
        if (!entry.header)
            continue;
        const bool shouldExpand = !m_collapsed.count(sectionKey(entry.path));
        if (entry.header->isExpanded() != shouldExpand)
            entry.header->setExpandedSnapped(shouldExpand);
    }
    saveCollapsed();
    updateVisibility();
}

// Expects a header that has already flipped, and brings the set into line with it.
void FQPaletteSectionStack::toggleSection(FQPaletteCollapsibleSection &header)
{
    const QString key = sectionKey(header.path());
    if (header.isExpanded())
        m_collapsed.erase(key);
    else
        m_collapsed.insert(key);
    saveCollapsed();
    updateVisibility();
}

bool FQPaletteSectionStack::isVisible(const QStringList &path, bool isHeader) const
{
    // A header ignores its own key, or collapsing it would hide the very thing to click. For {A,
    // B} a row checks A and A+B, a header only A. With an empty path the loop does not run and the
    // answer is true.
    const qsizetype n = isHeader ? path.size() - 1 : path.size();
    for (qsizetype i = 1; i <= n; ++i) {
        if (m_collapsed.count(sectionKey(path.mid(0, i))))
            return false;
    }
    return true;
}

void FQPaletteSectionStack::saveCollapsed() const
{
    if (!m_defaultsKey)
        return;
    // With nothing collapsed the entry is removed instead of storing an empty list.
    if (m_collapsed.empty()) {
        Defaults::shared().remove(*m_defaultsKey);
        return;
    }
    // std::set keeps the keys in ascending order.
    Defaults::shared().setValue(*m_defaultsKey, QStringList(m_collapsed.begin(), m_collapsed.end()));
}

void FQPaletteSectionStack::updateVisibility()
{
    for (const Entry &entry : m_entries) {
        // A view deleted elsewhere leaves a null pointer in its entry, which is skipped.
        if (!entry.view)
            continue;
        const bool hidden = !isVisible(entry.path, bool(entry.header));
        // isHidden() reports the widget's own flag; Qt's isVisible() would also be false while the
        // whole palette is closed.
        if (entry.view->isHidden() != hidden)
            entry.view->setHidden(hidden);
    }
    // The layout is redone now, so that onSectionsChanged meets the new geometry.
    if (m_scroll)
        m_scroll->stack()->activate();
    if (onSectionsChanged)
        onSectionsChanged();
}

} // namespace fq
