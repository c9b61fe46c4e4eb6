// The Cloud tab; see CloudTabView.h.
#include "inspector/CloudTabView.h"

#include "inspector/InspectorWidgets.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

constexpr int cloudRecheckMs = 3000;

QWidget *cloudCaptionRow(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *name = inspector::label(label, row, 10, inspector::Tone::Secondary);
    name->setFixedWidth(74);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(name);
    layout->addWidget(inspector::label(value, row, 12, inspector::Tone::Secondary));
    layout->addStretch(1);
    return row;
}

QPushButton *cloudSmallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    QFont font = button->font();
    font.setPointSizeF(10);
    button->setFont(font);
    return button;
}

} // namespace

QLabel *inspectorSectionHeader(const QString &title, QWidget *parent)
{
    QLabel *header = inspector::label(title.toUpper(), parent, 10, inspector::Tone::Secondary);
    QFont font = header->font();
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    header->setFont(font);
    header->setContentsMargins(0, 14, 0, 4);
    return header;
}

QString CloudTabView::pendingRequestsText(qsizetype count)
{
    return count == 1 ? tr("1 pending request") : tr("%1 pending requests").arg(count);
}

QStringList CloudTabView::figureLines(const std::optional<CloudSyncCounts> &counts)
{
    if (!counts)
        return { tr("not available") };
    const QLocale locale;
    return {
        tr("%1 photos in %2 folders").arg(locale.toString(counts->assets), locale.toString(counts->folders)),
        tr("%1 of %2 thumbnails").arg(locale.toString(counts->thumbnailsSent), locale.toString(counts->assets)),
        counts->pendingAssets == 0 ? tr("nothing queued") : tr("%1 to upload").arg(locale.toString(counts->pendingAssets)),
    };
}

CloudTabView::CloudTabView(CloudTabServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("CloudTab"));
    QScrollArea *scroller = inspector::fillWithScrollArea(this);
    auto *content = new QWidget(scroller);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(14, 0, 14, 14);
    m_content->setSpacing(0);
    scroller->setWidget(content);

    m_content->addWidget(inspectorSectionHeader(QStringLiteral("Library Sync"), content));
    m_figures = new QWidget(content);
    m_figures->setObjectName(QStringLiteral("CloudFigures"));
    new QVBoxLayout(m_figures);
    m_figures->layout()->setContentsMargins(0, 0, 0, 0);
    m_content->addWidget(m_figures);
    m_requestsSection = new QWidget(content);
    m_requestsSection->setObjectName(QStringLiteral("CloudRequestedOriginals"));
    new QVBoxLayout(m_requestsSection);
    m_requestsSection->layout()->setContentsMargins(0, 0, 0, 0);
    m_content->addWidget(m_requestsSection);
    m_content->addStretch(1);

    showFigures(std::nullopt);
    refreshRequests();
    refreshFigures();
    auto *recheck = new QTimer(this);
    recheck->setInterval(cloudRecheckMs);
    connect(recheck, &QTimer::timeout, this, &CloudTabView::refreshFigures);
    recheck->start();
}

void CloudTabView::refreshFigures()
{
    if (!m_services.figures || m_figuresInFlight)
        return;
    m_figuresInFlight = true;
    QPointer<CloudTabView> self(this);
    DispatchQueue::global(QoS::Utility).async([self, figures = m_services.figures] {
        const std::optional<CloudSyncCounts> counts = figures->aggregateCounts();
        DispatchQueue::main().async([self, counts] {
            if (!self)
                return;
            self->m_figuresInFlight = false;
            self->showFigures(counts);
        });
    });
}

void CloudTabView::showFigures(const std::optional<CloudSyncCounts> &counts)
{
    QLayout *layout = m_figures->layout();
    inspector::clearLayout(layout);
    const QStringList lines = figureLines(counts);
    for (qsizetype index = 0; index < lines.size(); ++index)
        layout->addWidget(cloudCaptionRow(index == 0 ? tr("library") : QString(), lines.at(index), m_figures));
}

void CloudTabView::refreshRequests()
{
    QLayout *layout = m_requestsSection->layout();
    inspector::clearLayout(layout);
    const QList<OriginalRequestRow> rows = m_services.requests ? m_services.requests() : QList<OriginalRequestRow>();
    m_shownIDs.clear();
    for (const OriginalRequestRow &row : rows)
        m_shownIDs.append(row.id);
    m_requestsSection->setVisible(!rows.isEmpty());
    if (rows.isEmpty())
        return;
    layout->addWidget(inspectorSectionHeader(QStringLiteral("Requested Originals"), m_requestsSection));
    auto *header = new QWidget(m_requestsSection);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 4);
    headerRow->setSpacing(8);
    QLabel *count = inspector::label(pendingRequestsText(rows.size()), header, 11, inspector::Tone::Secondary);
    count->setObjectName(QStringLiteral("CloudPendingCount"));
    headerRow->addWidget(count);
    headerRow->addStretch(1);
    QPushButton *all = cloudSmallButton(tr("Approve All"), header);
    all->setObjectName(QStringLiteral("CloudApproveAll"));
    connect(all, &QPushButton::clicked, this, &CloudTabView::approveAll);
    headerRow->addWidget(all);
    layout->addWidget(header);
    for (const OriginalRequestRow &request : rows) {
        const auto [line, row] = inspector::titledRow(request.fileName, 11,
            QStringLiteral("%1 · “%2”").arg(request.requester, request.folderName), 4, m_requestsSection);
        line->setObjectName(QStringLiteral("CloudRequestRow"));
        if (request.busy) {
            auto *spinner = new QProgressBar(line);
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(40, 8);
            row->addWidget(spinner);
        } else {
            const QString id = request.id;
            QPushButton *approve = cloudSmallButton(tr("Approve"), line);
            approve->setObjectName(QStringLiteral("CloudApprove"));
            connect(approve, &QPushButton::clicked, this, [this, id] {
                if (m_services.approve)
                    m_services.approve({ id });
            });
            row->addWidget(approve);
            QPushButton *deny = cloudSmallButton(tr("Deny"), line);
            deny->setObjectName(QStringLiteral("CloudDeny"));
            connect(deny, &QPushButton::clicked, this, [this, id] {
                if (m_services.deny)
                    m_services.deny(id);
            });
            row->addWidget(deny);
        }
        layout->addWidget(line);
    }
}

void CloudTabView::approveAll()
{
    if (!m_shownIDs.isEmpty() && m_services.approve)
        m_services.approve(m_shownIDs);
}

} // namespace fq
