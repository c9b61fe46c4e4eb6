// The XMP Ops tab; see XMPOperationsView.h.
#include "inspector/XMPOperationsView.h"

#include "inspector/InspectorWidgets.h"
#include "inspector/XMPOperationsLogger.h"
#include "platform/ui/PlainToolTip.h"

#include <QtCore/QAbstractListModel>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace fq {

using namespace inspector;

namespace {

constexpr int rowPaddingX = 8;
constexpr int rowPaddingY = 4;
constexpr int lineSpacing = 2;
constexpr int rowGap = 2;

QFont monospaceFont(const QFont &base, qreal pointSize, bool bold = false)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(pointSize > 0 ? pointSize : base.pointSizeF());
    font.setBold(bold);
    return font;
}

} // namespace

// The log newest first, as rows of a list: inserted at the top and dropped at the bottom as the
// log changes, never rebuilt while it is followed.
class XMPOperationsModel final : public QAbstractListModel
{
public:
    // The count is taken at construction, but until the first setFollowing(true) both handlers
    // ignore the logger's signals.
    XMPOperationsModel(XMPOperationsLogger &logger, QObject *parent)
        : QAbstractListModel(parent)
        , m_logger(logger)
        , m_count(logger.operations().size())
    {
        connect(&logger, &XMPOperationsLogger::operationsAppended, this, &XMPOperationsModel::appended);
        connect(&logger, &XMPOperationsLogger::operationsCleared, this, [this] {
            if (m_following)
                resync();
        });
    }

    // Hidden, the tab follows nothing; shown again it takes the log as it stands.
    void setFollowing(bool following)
    {
        // A repeated show or hide changes nothing, so the view keeps its selection and scroll
        // position.
        if (following == m_following)
            return;
        m_following = following;
        // Equal counts do not prove equal entries: a log at its limit of 500 that took 20 more
        // while the tab was hidden still has 500, yet each row now stands for another entry. The
        // rows are then only marked as changed, while a different count needs a full reset.
        if (following && m_count != m_logger.operations().size())
            resync();
        else if (following && m_count > 0)
            Q_EMIT dataChanged(index(0), index(int(m_count) - 1));
    }

    // The pointer goes straight into the logger's list, so use it at once and do not keep it: the
    // next append, trim or clear can invalidate it.
    const XMPOperation *entry(int row) const
    {
        const QList<XMPOperation> &operations = m_logger.operations();
        // Rows count from the newest of the entries the model holds.
        const qsizetype at = m_count - 1 - row;
        // While the tab is hidden the log can be cleared under a model that still counts its old
        // rows. With 5 rows held and an empty log, row 0 asks for index 4 and gets null, so
        // callers must check.
        if (row < 0 || at < 0 || at >= operations.size())
            return nullptr;
        return &operations.at(at);
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_count); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const XMPOperation *operation = entry(index.row());
        if (!operation)
            return {};
        if (role == Qt::ToolTipRole)
            return operation->details.isEmpty() ? QVariant() : QVariant(plainToolTip(operation->details));
        // The delegate paints from entry(), not from this role; the list's type-to-find matches
        // against it, so typing finds a file name.
        if (role == Qt::DisplayRole)
            return operation->fileName;
        return {};
    }

private:
    // Turns one batch into a removal at the bottom and an insertion at the top, which lets the
    // view keep its selection on the surviving entries. The logger has already appended and
    // trimmed when this runs.
    void appended(qsizetype added, qsizetype evicted)
    {
        if (!m_following)
            return;
        const qsizetype now = m_logger.operations().size();
        // Entries the model shows that the log dropped, at the bottom; then the new ones on top.
        const qsizetype dropped = std::min(evicted, m_count);
        if (dropped > 0) {
            // Removing first keeps the surviving rows on their entries. With 500 held and 3 added,
            // the log has shifted by 3; once m_count is 497, row 0 maps to index 496, where the
            // newest of the old entries now lies.
            beginRemoveRows({}, int(m_count - dropped), int(m_count - 1));
            m_count -= dropped;
            endRemoveRows();
        }
        // Derived from the log's size and not from `added`, since part of a large batch may be
        // evicted at once. With 100 held and 600 added, 200 are evicted: all 100 rows are dropped
        // and 500 inserted, not 600.
        const qsizetype inserted = now - m_count;
        Q_UNUSED(added);
        if (inserted > 0) {
            beginInsertRows({}, 0, int(inserted - 1));
            // The count has to change between the begin and end calls, because the view asks for
            // rowCount() again once the insertion ends.
            m_count = now;
            endInsertRows();
        }
    }

    // A reset makes the view drop its selection, so it is kept for a clear and for a count that
    // changed unseen. The modelReset it causes also lets the tab switch between list and empty
    // state.
    void resync()
    {
        beginResetModel();
        m_count = m_logger.operations().size();
        endResetModel();
    }

    XMPOperationsLogger &m_logger;
    // The number of rows announced to the view, which may differ from the log's size while the tab
    // is hidden or a batch is being applied.
    qsizetype m_count = 0;
    bool m_following = false; // from the first show on, while shown
};

namespace {

// One row as the tab's cards look: the operation in orange with its time, the file, the details.
class XMPOperationDelegate final : public QStyledItemDelegate
{
public:
    XMPOperationDelegate(const XMPOperationsModel &model, QWidget *view)
        : QStyledItemDelegate(view)
        , m_model(model)
        , m_view(view)
    { }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const XMPOperation *operation = m_model.entry(index.row());
        const QFont base = option.font;
        int height = rowPaddingY * 2 + QFontMetrics(monospaceFont(base, 10, true)).height() + lineSpacing
            + QFontMetrics(monospaceFont(base, 10)).height();
        if (operation && !operation->details.isEmpty())
            height += lineSpacing + QFontMetrics(monospaceFont(base, 9)).height();
        return QSize(option.rect.width(), height + rowGap);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const XMPOperation *operation = m_model.entry(index.row());
        if (!operation)
            return;
        // The view uses one painter for its rows, so the hint, font and pen set here are put back
        // at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The row's last pixels stay unpainted; they are the gap between two cards and are part of
        // the height from sizeHint().
        const QRect card = option.rect.adjusted(0, 0, 0, -rowGap);
        QColor fill = controlBackground(m_view);
        fill.setAlphaF(0.3f);
        if (option.state & QStyle::State_Selected)
            fill = option.palette.color(QPalette::Highlight);
        QPainterPath path;
        path.addRoundedRect(QRectF(card), 4, 4);
        painter->fillPath(path, fill);
        const QColor primary = option.palette.color(QPalette::Text);
        const QColor secondary = option.palette.color(QPalette::PlaceholderText);
        const int width = card.width() - 2 * rowPaddingX;
        int y = card.top() + rowPaddingY;
        const QFont operationFont = monospaceFont(option.font, 10, true);
        const QFontMetrics operationMetrics(operationFont);
        painter->setFont(operationFont);
        painter->setPen(orange());
        const int x = card.left() + rowPaddingX;
        painter->drawText(QRect(x, y, width, operationMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            operationMetrics.elidedText(operation->operation, Qt::ElideRight, width));
        // The time follows the operation 6 pixels on, but never starts beyond the card's text
        // area. With a width of 200 and an operation 80 wide it starts at 86 and has 114 left; an
        // operation 250 wide leaves it no room.
        const int timeX = x + std::min(width, operationMetrics.horizontalAdvance(operation->operation) + 6);
        const QFont timeFont = monospaceFont(option.font, 9);
        painter->setFont(timeFont);
        painter->setPen(secondary);
        painter->drawText(QRect(timeX, y, std::max(0, x + width - timeX), operationMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, XMPOperationsView::timeText(operation->timestamp));
        y += operationMetrics.height() + lineSpacing;
        const QFont fileFont = monospaceFont(option.font, 10);
        const QFontMetrics fileMetrics(fileFont);
        painter->setFont(fileFont);
        painter->setPen(primary);
        painter->drawText(QRect(x, y, width, fileMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            fileMetrics.elidedText(operation->fileName, Qt::ElideMiddle, width));
        y += fileMetrics.height() + lineSpacing;
        // Without details the row has only two lines, matching the shorter height from sizeHint().
        if (!operation->details.isEmpty()) {
            const QFontMetrics detailsMetrics(timeFont);
            painter->setFont(timeFont);
            painter->setPen(secondary);
            painter->drawText(QRect(x, y, width, detailsMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                detailsMetrics.elidedText(operation->details, Qt::ElideRight, width));
        }
        painter->restore();
    }

private:
    const XMPOperationsModel &m_model;
    QWidget *m_view;
};

} // namespace

XMPOperationsView::XMPOperationsView(XMPOperationsLogger &logger, QWidget *parent)
    : InspectorTab(parent)
    , m_logger(logger)
{
    setObjectName(QStringLiteral("XMPOperationsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(header);
    QLabel *title = label(QStringLiteral("XMP Operations Log"), header, 0, Tone::Primary, false, true);
    row->addWidget(title);
    row->addStretch(1);
    auto *clear = new QPushButton(QStringLiteral("Clear"), header);
    clear->setObjectName(QStringLiteral("XMPOperationsClear"));
    clear->setFlat(true);
    // The list does not empty within the click: clear() only queues the work, and the model resets
    // when operationsCleared arrives.
    connect(clear, &QPushButton::clicked, this, [this] { m_logger.clear(); });
    row->addWidget(clear);
    layout->addWidget(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    m_model = new XMPOperationsModel(logger, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("XMPOperationsList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new XMPOperationDelegate(*m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setContentsMargins(8, 8, 8, 8);
    m_list->viewport()->setAutoFillBackground(false);
    // Sizes are asked a batch at a time, so a full log never holds the window up.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(50);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // Without a selection there is nothing to copy, so no menu opens.
        if (!m_list->selectionModel()->hasSelection())
            return;
        QMenu menu(this);
        menu.addAction(QStringLiteral("Copy"), this, [this] { copySelection(); });
        // A scroll area reports the menu position in its viewport's coordinates, so the viewport
        // does the mapping, not the list.
        menu.exec(m_list->viewport()->mapToGlobal(at));
    });
    m_list->installEventFilter(this);

    m_empty = emptyState(QStringLiteral("doc.text"),
        { QStringLiteral("No XMP operations yet"), QStringLiteral("Rotate images to see XMP operations") }, this);
    m_stack = new QStackedLayout;
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    layout->addLayout(m_stack, 1);
    // These three signals cover the ways the model's row count changes. The handler uses m_stack
    // and m_empty, so both must exist before it is connected or called.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &XMPOperationsView::showListOrEmptyState);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &XMPOperationsView::showListOrEmptyState);
    connect(m_model, &QAbstractItemModel::modelReset, this, &XMPOperationsView::showListOrEmptyState);
    showListOrEmptyState();
}

QString XMPOperationsView::timeText(const QDateTime &timestamp)
{
    return timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QStringList XMPOperationsView::rowLines(int row) const
{
    const XMPOperation *operation = m_model->entry(row);
    if (!operation)
        return {};
    QStringList lines { operation->operation + QLatin1Char(' ') + timeText(operation->timestamp), operation->fileName };
    if (!operation->details.isEmpty())
        lines.append(operation->details);
    return lines;
}

QString XMPOperationsView::selectedText() const
{
    // The selection model returns rows in no promised order. Sorting by row number gives newest
    // first, since row 0 is the newest: rows picked as 4, 1, 2 are copied as 1, 2, 4.
    QList<int> rows;
    for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList blocks;
    for (const int row : rows)
        blocks.append(rowLines(row).join(QLatin1Char('\n')));
    // Each entry has its lines on separate rows, and a blank line parts one entry from the next.
    return blocks.join(QStringLiteral("\n\n"));
}

void XMPOperationsView::copySelection() const
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void XMPOperationsView::showListOrEmptyState()
{
    m_stack->setCurrentWidget(m_model->rowCount() > 0 ? static_cast<QWidget *>(m_list) : m_empty);
}

void XMPOperationsView::showEvent(QShowEvent *event)
{
    InspectorTab::showEvent(event);
    m_model->setFollowing(true);
}

void XMPOperationsView::hideEvent(QHideEvent *event)
{
    m_model->setFollowing(false);
    InspectorTab::hideEvent(event);
}

bool XMPOperationsView::eventFilter(QObject *watched, QEvent *event)
{
    // The list has the keyboard focus, so the key is caught before it gets there. Returning true
    // matters: the item view's own Copy would put just the current row's display text, the file
    // name, on the clipboard.
    if (watched == m_list && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return InspectorTab::eventFilter(watched, event);
}

} // namespace fq
