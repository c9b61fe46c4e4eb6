// The inspector panel; see CacheLogView.h.
#include "inspector/CacheLogView.h"

#include "inspector/EXIFView.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/XMPOperationsLogger.h"
#include "inspector/XMPOperationsView.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Puts one inspector tab at a time under a row of icon buttons and keeps the choice in the
// defaults. Clicks, stored values and direct calls all pass through shownTag, so m_tag holds a tag
// that tabInfos lists; buildView then swaps the view, and updateAnnotation rewrites the text
// beside the buttons and ends in updateLayout. The selected image and the last cache summary
// belong to the panel, not to the views, and so outlast a change of tab.
constexpr int barHeight = 54;
constexpr int barPadding = 16;
constexpr int barSpacing = 8;

} // namespace

const QList<InspectorTabInfo> &CacheLogView::tabInfos()
{
    // Tags are identities, not positions: the defaults store them, the buttons use them as ids and
    // buildView switches on them. Rows may be reordered, but renumbering one makes stored choices
    // open another tab.
    static const QList<InspectorTabInfo> infos {
        { 0, QStringLiteral("Cache"), QStringLiteral("internaldrive") },
        { 1, QStringLiteral("EXIF"), QStringLiteral("camera.aperture") },
        { 4, QStringLiteral("Cloud"), QStringLiteral("icloud") },
        { 5, QStringLiteral("Publish"), QStringLiteral("globe") },
        { 2, QStringLiteral("XMP Ops"), QStringLiteral("list.bullet.rectangle") },
        { 3, QStringLiteral("XMP Data"), QStringLiteral("doc.text") },
        { 6, QStringLiteral("Search Index"), QStringLiteral("magnifyingglass.circle") },
    };
    return infos;
}

int CacheLogView::shownTag(qint64 stored)
{
    // Compared in 64 bits, before any narrowing: 4294967296 matches no tag and gives 3, whereas
    // cast to int first it would become 0 and open Cache.
    for (const InspectorTabInfo &info : tabInfos())
        if (info.tag == stored)
            return info.tag;
    return 3;
}

CacheLogView::CacheLogView(CacheLogTabs tabs, QWidget *parent)
    : QWidget(parent)
    , m_tabs(std::move(tabs))
    , m_tag(shownTag(Defaults::shared().integer(selectedTabKey)))
{
    setObjectName(QStringLiteral("InspectorPanel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("InspectorTabBar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::AlternateBase);
    bar->setFixedHeight(barHeight);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(barPadding, 0, barPadding, 0);
    barRow->setSpacing(barSpacing);

    m_picker = new QWidget;
    auto *segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_buttons = new QButtonGroup(this);
    m_buttons->setExclusive(true);
    const QColor tint = palette().color(QPalette::ButtonText);
    for (const InspectorTabInfo &info : tabInfos()) {
        auto *button = new QToolButton(m_picker);
        button->setObjectName(QStringLiteral("InspectorTab:") + info.label);
        button->setCheckable(true);
        button->setIcon(Symbols::icon(info.symbol, tint, 16));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(plainToolTip(info.label));
        button->setAccessibleName(info.label);
        button->setFixedSize(34, 24);
        m_buttons->addButton(button, info.tag);
        segments->addWidget(button);
    }
    m_pickerScroll = new QScrollArea(bar);
    m_pickerScroll->setObjectName(QStringLiteral("InspectorTabScroller"));
    m_pickerScroll->setFrameShape(QFrame::NoFrame);
    m_pickerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pickerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chosen segment stands out as in a segmented control.
    m_picker->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid palette(mid); border-radius: 0; }"
                                           "QToolButton:checked { background: palette(highlight); }"));
    // QScrollArea wants the widget's layout in place before this call, which also takes ownership
    // of the picker, created without a parent.
    m_pickerScroll->setWidget(m_picker);
    m_pickerScroll->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    m_pickerScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_pickerScroll->viewport()->setAutoFillBackground(false);
    barRow->addWidget(m_pickerScroll, 1);
    m_annotation = inspector::label(QString(), bar, 9, inspector::Tone::Secondary);
    m_annotation->setObjectName(QStringLiteral("InspectorAnnotation"));
    barRow->addWidget(m_annotation);
    m_layout->addWidget(bar);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    m_layout->addWidget(divider);

    // idClicked follows user clicks, not setChecked, so restoring the stored tab here does not run
    // selectTag.
    m_buttons->button(m_tag)->setChecked(true);
    connect(m_buttons, &QButtonGroup::idClicked, this, &CacheLogView::selectTag);
    connect(&XMPOperationsLogger::shared(), &XMPOperationsLogger::operationsChanged, this,
        &CacheLogView::updateAnnotation);
    buildView();
    updateAnnotation();
}

void CacheLogView::selectTag(int tag)
{
    tag = shownTag(tag);
    // Saved before the early return, so choosing the tab already shown still writes it. An
    // unlisted tag is stored as its replacement: selectTag(9) saves 3.
    Defaults::shared().setValue(selectedTabKey, qint64(tag));
    if (tag == m_tag && m_view)
        return;
    m_tag = tag;
    m_buttons->button(tag)->setChecked(true);
    buildView();
    if (tag == 0)
        refreshCacheSummary();
    updateAnnotation();
}

void CacheLogView::setSelectedImage(const std::optional<QString> &imageURL)
{
    if (m_image == imageURL)
        return;
    // Kept even when the current view takes no image, so that buildView can pass it to the next
    // tab that does.
    m_image = imageURL;
    if (auto *tab = qobject_cast<InspectorTab *>(m_view))
        tab->setImage(m_image);
}

void CacheLogView::buildView()
{
    if (m_view) {
        m_layout->removeWidget(m_view);
        // Deleted at once, so the old view is gone before the next is made. This must therefore
        // not run from a handler of the old view itself, which would return into a destroyed
        // object.
        delete m_view;
        m_view = nullptr;
    }
    const auto make = [this](const CacheLogTabs::Factory &factory) -> QWidget * {
        // Calling an empty std::function throws, so an unset factory yields null here and, like
        // one that returns null, ends in the "Not available" view below.
        return factory ? factory(this) : nullptr;
    };
    switch (m_tag) {
    case 0:
        m_view = make(m_tabs.cache);
        break;
    case 1:
        m_view = new EXIFView(this);
        break;
    case 2:
        m_view = new XMPOperationsView(XMPOperationsLogger::shared(), this);
        break;
    case 4:
        m_view = make(m_tabs.cloud);
        break;
    case 5:
        m_view = make(m_tabs.publish);
        break;
    case 6:
        m_view = make(m_tabs.searchIndex);
        break;
    default:
        m_view = new XMPDataView(this, {}, m_tabs.aliasOrigin);
        break;
    }
    if (!m_view)
        m_view = inspector::emptyState(QString(), { QStringLiteral("Not available") }, this);
    m_layout->addWidget(m_view, 1);
    if (auto *tab = qobject_cast<InspectorTab *>(m_view))
        tab->setImage(m_image);
}

QString CacheLogView::annotationText() const
{
    return m_annotation->text();
}

bool CacheLogView::annotationShown() const
{
    // isHidden reflects what updateLayout decided, whereas isVisible would also be false while the
    // panel or a parent of it is not shown.
    return !m_annotation->isHidden();
}

void CacheLogView::updateAnnotation()
{
    QString text;
    if (m_tag == 0)
        text = m_cacheSummary.isEmpty() ? QStringLiteral("…") : m_cacheSummary;
    else if (m_tag == 2)
        text = QString::number(XMPOperationsLogger::shared().operations().size()) + QStringLiteral(" ops");
    // Set before updateLayout measures the label. Twelve operations give "12 ops" under tag 2;
    // tags other than 0 and 2 give an empty text, which hides the label.
    m_annotation->setText(text);
    m_annotation->setToolTip(m_tag == 0 ? plainToolTip(m_cacheSummary) : QString());
    updateLayout();
}

void CacheLogView::refreshCacheSummary()
{
    if (!m_tabs.cacheSummary)
        return;
    // The worker gets its own copy of the summary function and a guarded pointer, because the
    // panel may be deleted while the summary is computed. The pointer is tested and used on the
    // main queue, where widgets are also destroyed, so it cannot go null between the two.
    QPointer<CacheLogView> self(this);
    DispatchQueue::global(QoS::Utility).async([self, summary = m_tabs.cacheSummary] {
        QString text = summary();
        DispatchQueue::main().async([self, text = std::move(text)] {
            if (!self)
                return;
            self->m_cacheSummary = text;
            self->updateAnnotation();
        });
    });
}

void CacheLogView::updateLayout()
{
    // Full: picker and annotation; compact: the picker alone; narrower still, the picker scrolls.
    const int picker = m_picker->sizeHint().width();
    const int available = width() - 2 * barPadding;
    const int annotation = m_annotation->text().isEmpty() ? 0 : m_annotation->sizeHint().width();
    // Seven buttons of 34 make the picker 238 wide. An annotation of 100 then needs 238 + 16 + 100
    // = 354 between the paddings, so it shows from a panel width of 386 and is hidden at 385.
    const bool full = annotation > 0 && available >= picker + 2 * barSpacing + annotation;
    m_annotation->setVisible(full);
    m_pickerScroll->setMinimumWidth(0);
    // Capped at its content while the annotation shows, so the stretching scroller leaves the rest
    // to the label; otherwise it may fill the bar.
    m_pickerScroll->setMaximumWidth(full ? picker : QWIDGETSIZE_MAX);
}

void CacheLogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor does not request the summary, so a restored Cache tab gets its first one
    // here.
    if (m_tag == 0)
        refreshCacheSummary();
    updateLayout();
}

void CacheLogView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

// Has the signature of CacheLogTabs::Factory, so it can be handed in as searchIndex.
QWidget *makeSearchIndexPlaceholder(QWidget *parent)
{
    QWidget *placeholder = inspector::emptyState(QStringLiteral("magnifyingglass.circle"),
        { QStringLiteral("Search Index") }, parent);
    placeholder->setObjectName(QStringLiteral("SearchIndexPlaceholder"));
    return placeholder;
}

} // namespace fq
