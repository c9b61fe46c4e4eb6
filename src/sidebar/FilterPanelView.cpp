// The filter panel; see FilterPanelView.h.
#include "sidebar/FilterPanelView.h"

#include "browser/FolderManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/Symbols.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace fq {

namespace {

// Flattens the filter row types into one shape of name, count and selected flag, so the drawing
// code needs no version per facet. The order is kept, because a row's position is later its
// identity in toggleRow.
template <class Row> QList<std::tuple<QString, int, bool>> rowsOf(const QList<Row> &list)
{
    QList<std::tuple<QString, int, bool>> rows;
    for (const Row &row : list)
        rows.append({row.name, row.count, row.isSelected});
    return rows;
}

QList<std::tuple<QString, int, bool>> facetRows(const FilterState &state, Facet facet)
{
    switch (facet) {
    case Facet::FileType: return rowsOf(state.fileTypes());
    case Facet::DateCreated: return rowsOf(state.dateCreatedFilters());
    case Facet::DateModified: return rowsOf(state.dateModifiedFilters());
    case Facet::Orientation: return rowsOf(state.orientationFilters());
    case Facet::AspectRatio: return rowsOf(state.aspectRatioFilters());
    case Facet::ColorMode: return rowsOf(state.colorModeFilters());
    case Facet::ColorProfile: return rowsOf(state.colorProfileFilters());
    case Facet::FileSize: return rowsOf(state.fileSizeFilters());
    case Facet::Resolution: return rowsOf(state.resolutionFilters());
    // These facets have no rows in this panel. The empty result also makes toggleRow reject any
    // index for them. With no default label, a compiler that checks switches over enums can point
    // out a facet added later.
    case Facet::Rating:
    case Facet::ColorLabel:
        break;
    }
    return {};
}

// Gives "JPEG (12)" for a name and 12. FilterRow builds the same text from two labels so that the
// count can be gray, so a change of format has to be made in both places.
QString rowText(const QString &name, int count)
{
    return name + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

// A clickable check row: the check symbol, the name and the count.
class FilterRow : public QWidget
{
public:
    // The row is a snapshot: the symbol, name and count are fixed here and never updated. A toggle
    // shows up because the change makes the panel rebuild with new rows.
    FilterRow(const QString &name, int count, bool selected, std::function<void()> toggle, QWidget *parent)
        : QWidget(parent)
        , m_toggle(std::move(toggle))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(6);
        auto *check = new QLabel(this);
        check->setPixmap(Symbols::icon(selected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
            selected ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText), 12)
                             .pixmap(12, 12));
        auto *label = new QLabel(name, this);
        // Names are data, and QLabel's automatic format would render one that looks like markup as
        // rich text.
        label->setTextFormat(Qt::PlainText);
        auto *number = new QLabel(QStringLiteral("(") + QString::number(count) + QLatin1Char(')'), this);
        number->setTextFormat(Qt::PlainText);
        number->setStyleSheet(QStringLiteral("color: gray"));
        row->addWidget(check);
        row->addWidget(label);
        row->addWidget(number);
        row->addStretch(1);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The labels leave the press unhandled, so it reaches the row. childAt then limits the toggle
    // to the symbol, the name and the count: a press on the stretch to their right, or in the
    // margins, finds no child and does nothing.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) && m_toggle)
            m_toggle();
    }

private:
    std::function<void()> m_toggle;
};

QWidget *headerBar(const QString &title, const QString &help, std::function<void()> clear, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("SidebarSplitDragHandle"));
    bar->setAutoFillBackground(true);
    bar->setStyleSheet(QStringLiteral("background: rgba(128,128,128,25)"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    auto *label = new QLabel(title, bar);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    auto *button = new QToolButton(bar);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(QStringLiteral("line.3.horizontal.decrease"), QColor(Qt::gray), 12));
    button->setToolTip(help);
    // With the bar as context object the connection ends with the bar. The callback takes no
    // argument, so the button's checked flag is dropped.
    QObject::connect(button, &QToolButton::clicked, bar, std::move(clear));
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(button);
    return bar;
}

} // namespace

// The names in the list double as translation keys, so they must match the bucket names letter for
// letter. Any other name comes back unchanged.
QString dateBucketTitle(const QString &name)
{
    // Allocated once and never freed, so no destructor runs at exit while something might still
    // use the list.
    static const QStringList &keys = *new QStringList {QStringLiteral("Today"), QStringLiteral("Yesterday"),
        QStringLiteral("Last 7 Days"), QStringLiteral("This Month"), QStringLiteral("Last Month"),
        QStringLiteral("This Year"), QStringLiteral("Last Year")};
    if (keys.contains(name))
        return QCoreApplication::translate("FilterPanel", name.toUtf8().constData());
    return name;
}

// The order here is the order on screen. The list is built on the first call and lives until exit,
// so the returned reference stays valid.
const QList<FilterSectionSpec> &filterPanelSections()
{
    static const QList<FilterSectionSpec> sections{
        {Facet::FileType, QStringLiteral("File Type")},
        {Facet::DateCreated, QStringLiteral("Date Created")},
        {Facet::DateModified, QStringLiteral("Date Modified")},
        {Facet::Orientation, QStringLiteral("Orientation")},
        {Facet::AspectRatio, QStringLiteral("Aspect Ratio")},
        {Facet::ColorMode, QStringLiteral("Color Mode")},
        {Facet::ColorProfile, QStringLiteral("Color Profile")},
        {Facet::FileSize, QStringLiteral("File Size")},
        {Facet::Resolution, QStringLiteral("Resolution")},
    };
    return sections;
}

FilterPanelView::FilterPanelView(FolderManager &folders, QWidget *parent)
    : QWidget(parent)
    , m_folders(folders)
{
    setObjectName(QStringLiteral("FilterPanelView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(headerBar(QStringLiteral("Catalog"), QStringLiteral("Clear catalog selection"),
        [this] { clearCatalogSelection(); }, this));
    m_catalog = new QVBoxLayout;
    m_catalog->setSpacing(0);
    column->addLayout(m_catalog);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    column->addWidget(headerBar(QStringLiteral("Filter"), QStringLiteral("Clear all filters"),
        [this] { m_folders.filterState().clearAll(); }, this));
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    column->addWidget(m_scroll, 1);

    // Folds a burst of changes into one rebuild: the first signal queues it and later ones find
    // the flag set. Queuing also lets a row's mouse press finish before its page is replaced.
    const auto queueRebuild = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            // Lowered before the rebuild, so a change signalled while it runs queues another one
            // instead of being lost.
            m_rebuildQueued = false;
            rebuild();
        }, Qt::QueuedConnection);
    };
    connect(&m_folders.filterState(), &FilterState::changed, this, queueRebuild);
    connect(&m_folders, &FolderManager::catalogTypesChanged, this, queueRebuild);
    connect(&m_folders, &FolderManager::currentDirectoryChanged, this, &FilterPanelView::folderChanged);
    connect(&m_folders, &FolderManager::currentItemsChanged, this, &FilterPanelView::itemsChanged);
    // Starting values for the comparisons in folderChanged and itemsChanged, so a signal that
    // repeats the present folder or count does nothing.
    m_lastDirectory = m_folders.currentDirectory();
    m_lastCount = m_folders.currentItems().size();

    // The observers hold a guarded pointer rather than this, so a notification that arrives after
    // the panel is gone finds null and is ignored.
    QPointer<FilterPanelView> self(this);
    for (const QString &name : {QStringLiteral("ImageRotationChanged"), QStringLiteral("XMPMetadataReset")}) {
        m_tokens.append(NotificationCenter::defaultCenter().addObserver(name, nullptr,
            DispatchQueue::main(), [self](const Notification &) {
                if (self)
                    self->m_folders.scheduleFilterRecount();
            }));
    }
    // Called directly, not queued, so the panel has its content as soon as it is constructed.
    rebuild();
}

// Signal connections end with the QObject, but these observers are registered outside Qt and have
// to be removed by token.
FilterPanelView::~FilterPanelView()
{
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

void FilterPanelView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back (restored from the taskbar, another desktop):
    // the panel never left, and a recount would clear the user's choices.
    if (event->spontaneous())
        return;
    if (!m_folders.currentItems().isEmpty())
        m_folders.filterState().recomputeFacets(m_folders.currentItems(), false);
}

// A signal for the unchanged folder returns early, which keeps the user's choices. On a real
// change the choices go first and then the rows of the nine facets, so the old folder's counts do
// not stand beside the new folder's items.
void FilterPanelView::folderChanged()
{
    const auto directory = m_folders.currentDirectory();
    if (directory == m_lastDirectory)
        return;
    m_lastDirectory = directory;
    FilterState &state = m_folders.filterState();
    state.clearAll();
    state.setFileTypes({});
    state.setDateCreatedFilters({});
    state.setDateModifiedFilters({});
    state.setOrientationFilters({});
    state.setAspectRatioFilters({});
    state.setColorModeFilters({});
    state.setColorProfileFilters({});
    state.setFileSizeFilters({});
    state.setResolutionFilters({});
}

void FilterPanelView::itemsChanged()
{
    const qsizetype count = m_folders.currentItems().size();
    if (count == m_lastCount)
        return;
    m_lastCount = count;
    // An emptied listing is counted too: a folder deleted, unmounted or made unreadable while open
    // leaves no counts of photos that are gone.
    m_folders.filterState().recomputeFacets(m_folders.currentItems(), false);
}

// Edits a copy of the catalog rows and hands it back whole; names and counts stay as they were,
// and the panel redraws through catalogTypesChanged.
void FilterPanelView::clearCatalogSelection()
{
    QList<FileTypeFilter> rows = m_folders.catalogTypes();
    for (FileTypeFilter &row : rows)
        row.isSelected = false;
    m_folders.setCatalogTypes(rows);
}

// The index was fixed when the row was drawn, and the list may have become shorter since, hence
// the range check. The flag is read afresh and inverted, so the toggle follows the current state
// and not the symbol on screen.
void FilterPanelView::toggleRow(Facet facet, qsizetype row)
{
    const auto rows = facetRows(m_folders.filterState(), facet);
    if (row < 0 || row >= rows.size())
        return;
    m_folders.filterState().setRowSelected(facet, row, !std::get<2>(rows[row]));
}

// Catalog rows live in FolderManager, not in FilterState, so this path changes one entry of a copy
// and sets the entire list again.
void FilterPanelView::toggleCatalogRow(qsizetype row)
{
    QList<FileTypeFilter> rows = m_folders.catalogTypes();
    if (row < 0 || row >= rows.size())
        return;
    rows[row].isSelected = !rows[row].isSelected;
    m_folders.setCatalogTypes(rows);
}

// Gives the texts in screen order, with date names translated as rebuild does, and lists them even
// when the section is collapsed.
QStringList FilterPanelView::rowTexts(Facet facet) const
{
    QStringList texts;
    for (const auto &[name, count, selected] : facetRows(m_folders.filterState(), facet)) {
        const bool date = facet == Facet::DateCreated || facet == Facet::DateModified;
        texts.append(rowText(date ? dateBucketTitle(name) : name, count));
    }
    return texts;
}

QStringList FilterPanelView::catalogRowTexts() const
{
    QStringList texts;
    for (const FileTypeFilter &row : m_folders.catalogTypes())
        texts.append(rowText(row.name, row.count));
    return texts;
}

// Builds a header button and, when expanded, one FilterRow per entry; a collapsed section creates
// no rows at all. The toggle callback receives the index into the rows given here, so they must be
// in the order of the underlying filter list.
QWidget *FilterPanelView::section(QWidget *parent, const QString &title, bool expanded,
    std::function<void(bool)> setExpanded, const QList<std::tuple<QString, int, bool>> &rows,
    std::function<void(qsizetype)> toggle)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QToolButton(box);
    header->setAutoRaise(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setIcon(Symbols::icon(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
        QColor(Qt::gray), 10));
    header->setText(title);
    header->setStyleSheet(QStringLiteral("QToolButton { padding: 6px 12px; font-weight: 500; }"));
    // The captured flag is the state at build time, so a click stores its opposite. That must
    // happen before rebuild, which reads the stored state and makes a new header with the new
    // flag. The clicked button survives its own signal because rebuild defers the deletion.
    connect(header, &QToolButton::clicked, this, [this, expanded, setExpanded] {
        setExpanded(!expanded);
        rebuild();
    });
    column->addWidget(header);
    if (expanded) {
        auto *list = new QVBoxLayout;
        list->setContentsMargins(24, 0, 12, 8);
        list->setSpacing(2);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto &[name, count, selected] = rows[i];
            // The index is captured by value; a reference would refer to a loop variable that is
            // gone by the time of the click.
            list->addWidget(new FilterRow(name, count, selected, [toggle, i] { toggle(i); }, box));
        }
        column->addLayout(list);
    }
    return box;
}

void FilterPanelView::rebuild()
{
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The widget may be the section whose header is being clicked, so it is hidden now and deleted
    // later.
    while (QLayoutItem *item = m_catalog->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    Defaults &defaults = Defaults::shared();
    // A key that was never stored counts as expanded; boolValue is consulted once a value exists.
    const bool catalogExpanded = !defaults.value(catalogExpandedKey).isValid() || defaults.boolValue(catalogExpandedKey);
    QList<std::tuple<QString, int, bool>> catalogRows;
    for (const FileTypeFilter &row : m_folders.catalogTypes())
        catalogRows.append({row.name, row.count, row.isSelected});
    m_catalog->addWidget(section(this, QStringLiteral("File Type"), catalogExpanded,
        [](bool expanded) { Defaults::shared().setValue(catalogExpandedKey, expanded); }, catalogRows,
        [this](qsizetype row) { toggleCatalogRow(row); }));

    // The facet rows are laid out in a new page that replaces the shown one whole: the scroll area then
    // measures the new page at once and the list stays where it was scrolled. Emptying the shown page in
    // place let it shrink first, which took the list back to the top on every tick.
    auto *page = new QWidget;
    auto *facets = new QVBoxLayout(page);
    facets->setContentsMargins(0, 8, 0, 8);
    facets->setSpacing(0);
    FilterState &state = m_folders.filterState();
    const QList<FilterSectionSpec> &sections = filterPanelSections();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const Facet facet = sections[i].facet;
        auto rows = facetRows(state, facet);
        // The titles are replaced in the local copy. FilterState keeps its own names, and as
        // toggles go by index, translation cannot upset them.
        if (facet == Facet::DateCreated || facet == Facet::DateModified) {
            for (auto &row : rows)
                std::get<0>(row) = dateBucketTitle(std::get<0>(row));
        }
        // The state captured by reference belongs to FolderManager, not to this function, so the
        // callback can use it after rebuild returns.
        facets->addWidget(section(page, sections[i].title, state.isExpanded(facet),
            [&state, facet](bool expanded) { state.setExpanded(facet, expanded); }, rows,
            [this, facet](qsizetype row) { toggleRow(facet, row); }));
        // Lines go between sections and not after the last: nine sections get eight lines.
        if (i + 1 < sections.size()) {
            auto *line = new QFrame(page);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,20); margin: 4px 0"));
            facets->addWidget(line);
        }
    }
    // Takes up the spare height, so that a few collapsed sections stay together at the top.
    facets->addStretch(1);

    // Read before the old page is taken out, since that changes the bar's range and with it the
    // value.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int scrolled = bar->value();
    // A list at 300 of 300 counts as at the end, and if the new page reaches 420 it moves to 420.
    // A value of 0 never counts, so a list too short to scroll stays at the top when it grows.
    const bool atEnd = scrolled > 0 && scrolled == bar->maximum();
    // A row of the old page may be the one whose click asked for this rebuild: it goes once its event is done.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The scroll area takes ownership of the page and would delete a page still set at once, which
    // is why the old one was taken out first.
    m_scroll->setWidget(page);
    // The bar clamps the value: 300 with a new maximum of 200 becomes 200, and the handler below
    // restores 300 if the range then grows to 400.
    bar->setValue(atEnd ? bar->maximum() : scrolled);
    // Rows whose texts wrap are measured in later layout passes, which may change the range the
    // value was clamped to: until they are done the position is set again, the end kept as the end.
    auto settling = std::make_shared<QMetaObject::Connection>();
    *settling = connect(bar, &QScrollBar::rangeChanged, page,
        [bar, scrolled, atEnd](int, int maximum) { bar->setValue(atEnd ? maximum : scrolled); });
    // Ends the correction once control is back in the event loop; left connected, it would pull
    // the user back to the old position at each later range change. The connection is shared
    // because the timer's callback runs after this function has returned. With the page as
    // context, both handler and timer go if another rebuild deletes it first.
    QTimer::singleShot(0, page, [settling] { disconnect(*settling); });
}

} // namespace fq
