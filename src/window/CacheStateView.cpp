// The inspector's Cache tab; see CacheStateView.h.
#include "window/CacheStateView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "sidebar/ChromeText.h"
#include "window/Divider.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace fq {

namespace {

constexpr int refreshIntervalMs = 1000;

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

CacheStateView::CacheStateView(CacheStateSource source, QWidget *parent)
    : InspectorTab(parent)
    , m_source(std::move(source))
    , m_alive(std::make_shared<CacheStateView *>(this))
{
    setObjectName(QStringLiteral("CacheStateView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    outer->addWidget(m_content, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(refreshIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &CacheStateView::refresh);
    rebuild();
}

CacheStateView::~CacheStateView()
{
    *m_alive = nullptr;
}

void CacheStateView::setImage(const std::optional<QString> &imageURL)
{
    if (imageURL == m_image)
        return;
    m_image = imageURL;
    refresh();
}

void CacheStateView::refresh()
{
    if (!m_image || !m_source) {
        m_snapshot.levels.clear();
        m_queueLine.clear();
        rebuild();
        return;
    }
    const std::weak_ptr<CacheStateView *> alive = m_alive;
    DispatchQueue::global(QoS::Utility).async([source = m_source, url = *m_image, alive] {
        const CacheStateSnapshot snapshot = source(url);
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
    m_queueLine = total != 0 || !snapshot.current.isEmpty() ? QStringLiteral("queue %1").arg(total) : QString();
    rebuild();
}

QStringList CacheStateView::levelLines() const
{
    QStringList lines;
    for (const CacheStateSnapshot::Level &level : m_snapshot.levels)
        lines.append(levelText(level));
    return lines;
}

QStringList CacheStateView::pathLines() const
{
    QStringList lines;
    if (!m_snapshot.current.isEmpty())
        lines.append(QStringLiteral("▶ ") + m_snapshot.current);
    lines += m_snapshot.queuedPaths;
    return lines;
}

void CacheStateView::rebuild()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        // Gone from sight at once; deleted on a later turn (a row may be the sender now).
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    if (!m_image) {
        auto *none = textLabel(QStringLiteral("No image selected"), m_content, 10);
        none->setForegroundRole(QPalette::PlaceholderText);
        none->setContentsMargins(12, 12, 12, 12);
        m_layout->addWidget(none);
        m_layout->addStretch(1);
        return;
    }
    auto *name = textLabel(path::lastComponent(*m_image), m_content, 12);
    QFont semibold = name->font();
    semibold.setWeight(QFont::DemiBold);
    name->setFont(semibold);
    name->setContentsMargins(12, 8, 12, 8);
    m_layout->addWidget(name);
    m_layout->addWidget(horizontalDivider(m_content));
    for (const CacheStateSnapshot::Level &level : std::as_const(m_snapshot.levels)) {
        auto *row = new QWidget(m_content);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 5, 12, 5);
        line->setSpacing(10);
        auto *pixels = textLabel(QStringLiteral("%1 px").arg(level.pixels), row, 10, true);
        pixels->setFixedWidth(62);
        line->addWidget(pixels);
        auto *mark = new QLabel(row);
        mark->setPixmap(Symbols::icon(level.exists ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"),
            level.exists ? QColor(52, 199, 89) : secondary, 12)
                            .pixmap(12, 12));
        line->addWidget(mark);
        if (level.exists) {
            line->addWidget(textLabel(byteCountText(level.bytes), row, 10));
            if (level.modified) {
                auto *time = textLabel(QLocale().toString(level.modified->toLocalTime().time(), QLocale::ShortFormat), row, 10);
                time->setForegroundRole(QPalette::PlaceholderText);
                line->addWidget(time);
            }
        } else {
            auto *missing = textLabel(QStringLiteral("not generated"), row, 10);
            missing->setForegroundRole(QPalette::PlaceholderText);
            line->addWidget(missing);
        }
        line->addStretch(1);
        m_layout->addWidget(row);
    }
    m_layout->addWidget(horizontalDivider(m_content));
    if (!m_queueLine.isEmpty()) {
        auto *queue = textLabel(m_queueLine, m_content, 10, true);
        queue->setForegroundRole(QPalette::PlaceholderText);
        queue->setContentsMargins(12, 6, 12, 6);
        m_layout->addWidget(queue);
    }
    const QStringList paths = pathLines();
    if (!paths.isEmpty()) {
        auto *scroll = new QScrollArea(m_content);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *column = new QWidget(scroll);
        auto *lines = new QVBoxLayout(column);
        lines->setContentsMargins(12, 6, 12, 6);
        lines->setSpacing(2);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            auto *path = textLabel(paths[i], column, 9, true);
            const bool current = i == 0 && !m_snapshot.current.isEmpty();
            path->setStyleSheet(current ? QStringLiteral("color: orange;") : QString());
            if (!current)
                path->setForegroundRole(QPalette::PlaceholderText);
            // The end of a path stays readable.
            path->setText(path->fontMetrics().elidedText(paths[i], Qt::ElideLeft, std::max(120, width() - 40)));
            path->setToolTip(plainToolTip(paths[i]));
            lines->addWidget(path);
        }
        lines->addStretch(1);
        scroll->setWidget(column);
        m_layout->addWidget(scroll, 1);
    } else {
        m_layout->addStretch(1);
    }
}

void CacheStateView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    m_timer->start();
}

void CacheStateView::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace fq
