// The shared-folder activity block; see SharedFolderActivitySection.h.
#include "sidebar/SharedFolderActivitySection.h"

#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Workspace.h"
#include "sidebar/ChromeText.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Renders the shared-folder feed in two steps: ActivitySectionPresentation::of turns events and a
// given time into row data through rowOf, and rebuild lays those rows out as labels and buttons.
// The constructor ties rebuild to the feed's changed signal and runs it once for the initial
// state. Each run discards the previous widgets and layout and starts over, so no pointer to a
// row's widgets is kept. Relative times are worked out during that run and stand still until the
// next one.
ActivityRow rowOf(const SharedFolderActivity::Event &event, const QDateTime &now)
{
    ActivityRow row;
    switch (event.kind) {
    case SharedFolderActivity::Kind::Applied:
        row.symbol = QStringLiteral("arrow.down.circle");
        row.tint = ChromeTint::Accent;
        break;
    // These outcomes share one symbol and, like Refused, keep the row's default orange tint;
    // Applied alone is accented.
    case SharedFolderActivity::Kind::SetAside:
    case SharedFolderActivity::Kind::Superseded:
    case SharedFolderActivity::Kind::PhotoGone:
    case SharedFolderActivity::Kind::DeletedBeforeEdit:
        row.symbol = QStringLiteral("arrow.triangle.branch");
        break;
    case SharedFolderActivity::Kind::Refused:
        row.symbol = QStringLiteral("lock");
        break;
    }
    row.title = event.title();
    row.detail = event.detail();
    row.time = relativeTimeText(event.date, now);
    row.revealURL = event.revealURL;
    return row;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render a title or file name that looks like
    // HTML as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QColor colourOf(ChromeTint tint, const QPalette &palette)
{
    return tint == ChromeTint::Accent ? palette.color(QPalette::Highlight) : QColor(255, 149, 0);
}

} // namespace

ActivitySectionPresentation ActivitySectionPresentation::of(
    const QList<SharedFolderActivity::Event> &events, const QDateTime &now)
{
    ActivitySectionPresentation presentation;
    // Rows are read from the front of the list, so the newest events must come first. Six events
    // give four rows and "and 2 more in this session"; exactly four give no extra line.
    for (qsizetype i = 0; i < std::min(events.size(), shownEvents); ++i)
        presentation.rows.append(rowOf(events[i], now));
    if (events.size() > shownEvents)
        presentation.moreLine
            = QStringLiteral("and %1 more in this session").arg(events.size() - shownEvents);
    return presentation;
}

SharedFolderActivitySection::SharedFolderActivitySection(
    SharedFolderActivity &activity, QWidget *parent)
    : QWidget(parent)
    , m_activity(activity)
{
    setObjectName(QStringLiteral("SharedFolderActivitySection"));
    connect(
        &m_activity, &SharedFolderActivity::changed, this, &SharedFolderActivitySection::rebuild);
    rebuild();
}

void SharedFolderActivitySection::rebuild()
{
    // Deleting a direct child also deletes what is inside it, so a recursive list would hold
    // pointers to widgets already gone.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    // A widget that still has a layout does not accept another, so the old one goes before the new
    // column is made. On the first run layout() is null and the delete does nothing.
    delete layout();
    const ActivitySectionPresentation presentation
        = ActivitySectionPresentation::of(m_activity.events(), QDateTime::currentDateTimeUtc());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // An empty feed leaves a column without margins or items, so nothing is drawn.
    if (presentation.isEmpty())
        return;
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    QLabel *header = plainLabel(QStringLiteral("Shared folders"), this);
    QFont semibold = header->font();
    semibold.setWeight(QFont::DemiBold);
    header->setFont(semibold);
    column->addWidget(header);
    const QString secondary = QStringLiteral("color: palette(placeholder-text)");
    for (const ActivityRow &row : presentation.rows) {
        auto *line = new QHBoxLayout;
        auto *symbol = new QLabel(this);
        symbol->setFixedWidth(14);
        symbol->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        symbol->setPixmap(
            Symbols::icon(row.symbol, colourOf(row.tint, palette()), 12).pixmap(12, 12));
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        QLabel *title = plainLabel(row.title, this);
        title->setWordWrap(true);
        texts->addWidget(title);
        QLabel *detail = plainLabel(row.detail, this);
        detail->setWordWrap(true);
        detail->setStyleSheet(secondary);
        QFont small = detail->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        detail->setFont(small);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        line->addSpacing(4);
        auto *trailing = new QVBoxLayout;
        QLabel *time = plainLabel(row.time, this);
        time->setAlignment(Qt::AlignRight);
        time->setStyleSheet(secondary);
        trailing->addWidget(time, 0, Qt::AlignRight);
        if (row.revealURL) {
            auto *show = new QPushButton(QStringLiteral("Show"), this);
            show->setFlat(true);
            show->setCursor(Qt::PointingHandCursor);
            show->setToolTip(plainToolTip(*row.revealURL));
            // The click handler keeps its own copy of the path, because the row belongs to a local
            // presentation that is gone by the time of a click.
            const QString url = *row.revealURL;
            connect(show, &QPushButton::clicked, this,
                [url] { Workspace::shared().revealInFileManager({ url }); });
            trailing->addWidget(show, 0, Qt::AlignRight);
        }
        // Keeps the time and button at the top when wrapped text makes the row taller.
        trailing->addStretch(1);
        line->addLayout(trailing);
        column->addLayout(line);
    }
    if (!presentation.moreLine.isEmpty()) {
        QLabel *more = plainLabel(presentation.moreLine, this);
        more->setStyleSheet(secondary);
        column->addWidget(more);
    }
}

} // namespace fq
