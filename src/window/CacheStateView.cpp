// The inspector's Cache tab; see CacheStateView.h.
#include "window/CacheStateView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "sidebar/ChromeText.h"
#include "window/Divider.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace fq {

namespace {

constexpr int refreshIntervalMs = 1000;

// Plain text format keeps a file name that contains markup from being rendered as rich text. A
// point size of 0 leaves the font's own size.
QLabel *textLabel(const QString &text, QWidget *parent, int pointSize = 0, bool monospace = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = monospace ? QFont(QStringLiteral("monospace")) : label->font();
    if (monospace)
        font.setStyleHint(QFont::Monospace);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

// One level as a line of text, such as "512 px  not generated"; the time is added only when the
// snapshot has one.
QString levelText(const CacheStateSnapshot::Level &level)
{
    if (!level.exists)
        return QStringLiteral("%1 px  not generated").arg(level.pixels);
    QString text = QStringLiteral("%1 px  %2").arg(level.pixels).arg(byteCountText(level.bytes));
    if (level.modified)
        text += QStringLiteral("  ") + QLocale().toString(level.modified->toLocalTime().time(), QLocale::ShortFormat);
    return text;
}

} // namespace

// The paths waiting, the item in progress first: rows change in place, so the list keeps where
// the user scrolled to while the queue moves on under it.
class CacheStateView::PathModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // Compares old and new lines by position and reports only the differences, in three steps: cut
    // the surplus tail, rewrite the rows that differ, append the rest. Going from a, b, c to b, c
    // removes row 2 and then rewrites rows 0 and 1. A model reset would be simpler but would lose
    // the scroll position.
    void setLines(const QStringList &lines, bool firstIsCurrent, const QColor &secondary)
    {
        m_secondary = secondary;
        const qsizetype before = m_lines.size();
        const qsizetype after = lines.size();
        // Row 0 draws differently when it is the item in progress, so a change of this flag must
        // repaint it even if its text is the same.
        const bool currentChanged = firstIsCurrent != m_firstIsCurrent;
        m_firstIsCurrent = firstIsCurrent;
        // The row range is inclusive: shrinking from 5 lines to 3 removes rows 3 to 4. The lines
        // may change only between the begin and end calls, or the view's idea of the rows goes out
        // of step.
        if (after < before) {
            beginRemoveRows({}, int(after), int(before - 1));
            m_lines.resize(after);
            endRemoveRows();
        }
        // One range from the first to the last changed row is reported. Unchanged rows in between
        // are merely repainted.
        qsizetype firstChanged = -1;
        qsizetype lastChanged = -1;
        for (qsizetype row = 0; row < std::min(before, after); ++row) {
            if (m_lines[row] != lines[row] || (row == 0 && currentChanged)) {
                m_lines[row] = lines[row];
                if (firstChanged < 0)
                    firstChanged = row;
                lastChanged = row;
            }
        }
        if (firstChanged >= 0)
            Q_EMIT dataChanged(index(int(firstChanged)), index(int(lastChanged)));
        if (after > before) {
            beginInsertRows({}, int(before), int(after - 1));
            m_lines += lines.mid(before);
            endInsertRows();
        }
    }

    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        const QString &line = m_lines[index.row()];
        // The marker and the colour are worked out on request and not stored with the line, so the
        // tooltip gives the bare path and setLines compares bare paths.
        const bool current = index.row() == 0 && m_firstIsCurrent;
        switch (role) {
        case Qt::DisplayRole:
            return current ? QStringLiteral("▶ ") + line : line;
        case Qt::ToolTipRole:
            return plainToolTip(line);
        case Qt::ForegroundRole:
            return current ? QColor(255, 149, 0) : m_secondary;
        default:
            return {};
        }
    }

private:
    QStringList m_lines;
    bool m_firstIsCurrent = false;
    QColor m_secondary;
};

// The timer is created here but starts only when the tab is shown. The closing showState puts up
// the "No image selected" text, since no image is set yet.
CacheStateView::CacheStateView(CacheStateSource source, QWidget *parent)
    : InspectorTab(parent)
    , m_source(std::move(source))
    , m_alive(std::make_shared<CacheStateView *>(this))
{
    setObjectName(QStringLiteral("CacheStateView"));
    build();
    m_timer = new QTimer(this);
    m_timer->setInterval(refreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &CacheStateView::refresh);
    showState();
}

CacheStateView::~CacheStateView()
{
    *m_alive = nullptr;
}

// Runs once, from the constructor. Everything that changes later is kept in a member and filled by
// showState; the widgets belong to their Qt parents.
void CacheStateView::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_none = textLabel(QStringLiteral("No image selected"), this, 10);
    m_none->setForegroundRole(QPalette::PlaceholderText);
    m_none->setContentsMargins(12, 12, 12, 12);
    outer->addWidget(m_none);

    m_shown = new QWidget(this);
    auto *layout = new QVBoxLayout(m_shown);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_name = textLabel(QString(), m_shown, 12);
    QFont semibold = m_name->font();
    semibold.setWeight(QFont::DemiBold);
    m_name->setFont(semibold);
    m_name->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(m_name);
    layout->addWidget(horizontalDivider(m_shown));
    // One row for each of the four levels, made up front and empty. showState pairs them with the
    // snapshot's levels by index, so a fifth level would have no row.
    for (int index = 0; index < 4; ++index) {
        LevelRow level;
        level.row = new QWidget(m_shown);
        auto *line = new QHBoxLayout(level.row);
        line->setContentsMargins(12, 5, 12, 5);
        line->setSpacing(10);
        level.pixels = textLabel(QString(), level.row, 10, true);
        level.pixels->setFixedWidth(62);
        line->addWidget(level.pixels);
        level.mark = new QLabel(level.row);
        line->addWidget(level.mark);
        level.bytes = textLabel(QString(), level.row, 10);
        line->addWidget(level.bytes);
        level.time = textLabel(QString(), level.row, 10);
        level.time->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(level.time);
        level.missing = textLabel(QStringLiteral("not generated"), level.row, 10);
        level.missing->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(level.missing);
        line->addStretch(1);
        layout->addWidget(level.row);
        m_levels.append(level);
    }
    layout->addWidget(horizontalDivider(m_shown));
    m_queue = textLabel(QString(), m_shown, 10, true);
    m_queue->setForegroundRole(QPalette::PlaceholderText);
    m_queue->setContentsMargins(12, 6, 12, 6);
    layout->addWidget(m_queue);
    m_pathModel = new PathModel(this);
    m_paths = new QListView(m_shown);
    m_paths->setObjectName(QStringLiteral("CachePathList"));
    m_paths->setModel(m_pathModel);
    m_paths->setFrameShape(QFrame::NoFrame);
    m_paths->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_paths->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The end of a path stays readable.
    m_paths->setTextElideMode(Qt::ElideLeft);
    // Lets the view measure one row and use that height for the others, which keeps a long queue
    // cheap to lay out.
    m_paths->setUniformItemSizes(true);
    m_paths->setSelectionMode(QAbstractItemView::NoSelection);
    m_paths->setFocusPolicy(Qt::NoFocus);
    m_paths->setSpacing(1);
    m_paths->setContentsMargins(12, 6, 12, 6);
    m_paths->viewport()->setAutoFillBackground(false);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    m_paths->setFont(mono);
    layout->addWidget(m_paths, 1);
    // Has the same stretch as the path list and stands in for it when there are no paths, so the
    // rows above stay at the top.
    m_filler = new QWidget(m_shown);
    layout->addWidget(m_filler, 1);
    outer->addWidget(m_shown, 1);
    outer->addStretch(0);
}

void CacheStateView::setImage(const std::optional<QString> &imageURL)
{
    // Selecting the same image again starts no extra snapshot; the timer keeps it fresh.
    if (imageURL == m_image)
        return;
    m_image = imageURL;
    refresh();
}

void CacheStateView::refresh()
{
    // With nothing to ask about, the tab is updated at once, without a trip through the queues.
    if (!m_image || !m_source) {
        m_snapshot.levels.clear();
        m_queueLine.clear();
        showState();
        return;
    }
    // The worker gets copies of the source and the URL plus this weak token, so it touches no
    // member of the view, which may be destroyed while the snapshot is being taken.
    const std::weak_ptr<CacheStateView *> alive = m_alive;
    DispatchQueue::global(QoS::Utility).async([source = m_source, url = *m_image, alive] {
        const CacheStateSnapshot snapshot = source(url);
        // The token is checked on the main thread, where the view is also destroyed, so the view
        // cannot go away between the check and the call. The URL travels along so that apply can
        // tell whom the snapshot was for.
        DispatchQueue::main().async([alive, snapshot, url] {
            const auto view = alive.lock();
            if (view && *view)
                (*view)->apply(snapshot, url);
        });
    });
}

void CacheStateView::apply(const CacheStateSnapshot &snapshot, const std::optional<QString> &imageURL)
{
    // A slow disk can finish the snapshot of the image selected before after the current one's.
    if (imageURL != m_image)
        return;
    m_snapshot = snapshot;
    const qint64 total = snapshot.queued + snapshot.schedulerPending;
    // With 3 items queued and 2 pending in the scheduler the line reads "queue 5". An item in
    // progress with nothing behind it gives "queue 0", and with neither the line is empty, which
    // hides its label.
    m_queueLine = total != 0 || !snapshot.current.isEmpty() ? QStringLiteral("queue %1").arg(total) : QString();
    showState();
}

QStringList CacheStateView::levelLines() const
{
    QStringList lines;
    for (const CacheStateSnapshot::Level &level : m_snapshot.levels)
        lines.append(levelText(level));
    return lines;
}

// Built from the snapshot and not from the model, so it adds the marker itself, as the model's
// display text does.
QStringList CacheStateView::pathLines() const
{
    QStringList lines;
    if (!m_snapshot.current.isEmpty())
        lines.append(QStringLiteral("▶ ") + m_snapshot.current);
    lines += m_snapshot.queuedPaths;
    return lines;
}

void CacheStateView::showState()
{
    m_none->setVisible(!m_image);
    m_shown->setVisible(m_image.has_value());
    if (!m_image)
        return;
    m_name->setText(path::lastComponent(*m_image));
    // Read from the palette on each update, so the icons and paths take up a changed colour scheme
    // at the next refresh.
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (qsizetype index = 0; index < m_levels.size(); ++index) {
        const LevelRow &row = m_levels[index];
        // Rows without a matching level are hidden: a snapshot with two levels leaves rows 2 and 3
        // out of sight, and an empty one hides all four.
        const bool present = index < m_snapshot.levels.size();
        row.row->setVisible(present);
        if (!present)
            continue;
        const CacheStateSnapshot::Level &level = m_snapshot.levels[index];
        row.pixels->setText(QStringLiteral("%1 px").arg(level.pixels));
        row.mark->setPixmap(Symbols::icon(level.exists ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"),
            level.exists ? QColor(52, 199, 89) : secondary, 12)
                                .pixmap(12, 12));
        row.bytes->setVisible(level.exists);
        row.bytes->setText(level.exists ? byteCountText(level.bytes) : QString());
        row.time->setVisible(level.exists && level.modified);
        row.time->setText(level.exists && level.modified
                ? QLocale().toString(level.modified->toLocalTime().time(), QLocale::ShortFormat)
                : QString());
        row.missing->setVisible(!level.exists);
    }
    m_queue->setVisible(!m_queueLine.isEmpty());
    m_queue->setText(m_queueLine);
    QStringList paths;
    if (!m_snapshot.current.isEmpty())
        paths.append(m_snapshot.current);
    paths += m_snapshot.queuedPaths;
    // The item in progress leads the list without its marker; the flag tells the model whether row
    // 0 is that item or just the first one waiting.
    m_pathModel->setLines(paths, !m_snapshot.current.isEmpty(), secondary);
    m_paths->setVisible(!paths.isEmpty());
    m_filler->setVisible(paths.isEmpty());
}

void CacheStateView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer first fires after a full interval, so without this call the tab would show old
    // data for a second.
    refresh();
    m_timer->start();
}

void CacheStateView::hideEvent(QHideEvent *event)
{
    // A hidden tab asks for no more snapshots, though one already under way is still applied.
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace fq
