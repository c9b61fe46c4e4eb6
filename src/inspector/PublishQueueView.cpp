// The Publish tab; see PublishQueueView.h.
#include "inspector/PublishQueueView.h"

#include "inspector/CloudTabView.h"
#include "inspector/InspectorWidgets.h"
#include "platform/ui/Workspace.h"

#include <QtNetwork/QHostAddress>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

bool PublishQueueView::isSafeGalleryLink(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QString PublishQueueView::detailsText(const PublishedGalleryRow &row)
{
    const QString photos = row.photoCount == 1 ? tr("1 photo") : tr("%1 photos").arg(row.photoCount);
    return photos + QStringLiteral(" · ") + row.createdAt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

PublishQueueView::PublishQueueView(std::shared_ptr<PublishedGallerySource> source, QWidget *parent)
    : QWidget(parent)
    , m_source(source ? std::move(source) : std::make_shared<PublishedGallerySource>())
{
    setObjectName(QStringLiteral("PublishTab"));
    QScrollArea *scroller = inspector::fillWithScrollArea(this);
    auto *content = new QWidget(scroller);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(0);
    column->addWidget(inspectorSectionHeader(QStringLiteral("Recently Published"), content));
    auto *rows = new QWidget(content);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(rows);
    column->addStretch(1);
    scroller->setWidget(content);
    connect(m_source.get(), &PublishedGallerySource::changed, this, &PublishQueueView::refresh);
    refresh();
}

void PublishQueueView::refresh()
{
    inspector::clearLayout(m_rows);
    const QList<PublishedGalleryRow> galleries = m_source->galleries();
    QWidget *parent = m_rows->parentWidget();
    if (galleries.isEmpty()) {
        QLabel *none = inspector::label(tr("no web galleries yet"), parent, 12, inspector::Tone::Secondary);
        none->setObjectName(QStringLiteral("PublishEmpty"));
        none->setContentsMargins(0, 4, 0, 4);
        m_rows->addWidget(none);
        return;
    }
    for (qsizetype index = 0; index < std::min<qsizetype>(galleries.size(), maxGalleries); ++index) {
        const PublishedGalleryRow &gallery = galleries.at(index);
        QString details = detailsText(gallery);
        if (!gallery.state.isEmpty())
            details += QStringLiteral(" · ") + gallery.state;
        const auto [line, row] = inspector::titledRow(gallery.title, 12, details, 3, parent);
        line->setObjectName(QStringLiteral("PublishGalleryRow"));
        auto *open = new QPushButton(tr("Open"), line);
        open->setObjectName(QStringLiteral("PublishOpen"));
        open->setFlat(true);
        const QUrl link = gallery.link;
        const bool safe = isSafeGalleryLink(link);
        open->setEnabled(safe);
        open->setToolTip(safe ? link.toString() : tr("This gallery's link cannot be opened safely"));
        connect(open, &QPushButton::clicked, this, [link] {
            if (isSafeGalleryLink(link))
                Workspace::shared().openUrl(link);
        });
        row->addWidget(open);
        m_rows->addWidget(line);
    }
}

} // namespace fq
