// The Publish tab; see PublishQueueView.h.
#include "inspector/PublishQueueView.h"

#include "inspector/CloudTabView.h"
#include "inspector/InspectorWidgets.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Workspace.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <QtNetwork/QHostAddress>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

// Fills the Publish tab's two lists from the source and rebuilds both whole on each `changed`
// signal. The constructor lays out the headings and two empty columns, connects the signal, then
// calls refresh(), which turns the source's rows into widgets with the help of the static link,
// text and phase functions. thumbnailFor() draws from m_thumbs or asks the loader, and an image
// that arrives later is stored on the main queue and leads to another refresh(). The row widgets
// hold nothing that must outlive a rebuild: that stays in the source and the two thumbnail
// containers.
bool PublishQueueView::isSafeGalleryLink(const QUrl &url)
{
    // User info is refused even over https, because in name@host the part before the @ can pass
    // for the host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    // "localhost" is a name, which QHostAddress would parse to a null address, so it is matched as
    // text first.
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Nothing is looked up: QHostAddress parses numeric addresses only, so any other host name
    // gives a null address and is refused. A numeric address of the local network parses but is no
    // loopback, and is refused too.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QString PublishQueueView::detailsText(const PublishedGalleryRow &row)
{
    // Only exactly 1 takes the singular, so 0 reads "0 photos".
    const QString photos = row.photoCount == 1 ? tr("1 photo") : tr("%1 photos").arg(row.photoCount);
    return photos + QStringLiteral(" · ") + row.createdAt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

PublishQueueView::PhaseLabel PublishQueueView::phaseLabel(const PublishUploadRow &row)
{
    switch (row.phase) {
    case PublishUploadRow::Phase::uploading:
        // int() cuts the fraction off, so 0.999 shows 99% and 100% needs a full 1.0. The clamp
        // turns 1.2 into 100% and -0.1 into 0%.
        return { QString::number(int(std::clamp(row.fraction, 0.0, 1.0) * 100)) + u'%', inspector::orange() };
    case PublishUploadRow::Phase::failed:
        return { row.message.isEmpty() ? QStringLiteral("failed") : row.message, QColor(255, 59, 48) };
    case PublishUploadRow::Phase::waiting:
        // The invalid colour tells refresh() to take the secondary tone and leave the label's
        // palette alone.
        return { QStringLiteral("queued"), QColor() };
    case PublishUploadRow::Phase::exporting:
        return { QStringLiteral("exporting…"), inspector::orange() };
    case PublishUploadRow::Phase::done:
        return { QStringLiteral("✓"), QColor(52, 199, 89) };
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return {};
}

std::optional<QString> PublishQueueView::galleryPhoto(const PublishedGalleryRow &row)
{
    // Each isFile() asks the file system, and refresh() calls this for each gallery it lists, so a
    // rebuild makes at most 6 × 8 = 48 such tests. A directory does not count as a photo.
    for (qsizetype index = 0; index < std::min<qsizetype>(row.sourcePaths.size(), probedSourcePaths); ++index)
        if (QFileInfo(row.sourcePaths.at(index)).isFile())
            return QDir::cleanPath(row.sourcePaths.at(index));
    return std::nullopt;
}

// A null source is replaced by the default one that lists nothing, so the other methods use
// m_source without a check.
PublishQueueView::PublishQueueView(std::shared_ptr<PublishedGallerySource> source, QWidget *parent, ThumbnailLoader thumbnail)
    : QWidget(parent)
    , m_source(source ? std::move(source) : std::make_shared<PublishedGallerySource>())
    , m_thumbnail(std::move(thumbnail))
{
    setObjectName(QStringLiteral("PublishTab"));
    QScrollArea *scroller = inspector::fillWithScrollArea(this);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroller);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(0);
    column->addWidget(inspectorSectionHeader(QStringLiteral("Upload Queue"), content));
    // Each list has a widget of its own, so clearing its layout leaves the headings in place.
    auto *uploads = new QWidget(content);
    m_uploads = new QVBoxLayout(uploads);
    m_uploads->setContentsMargins(0, 0, 0, 0);
    m_uploads->setSpacing(0);
    column->addWidget(uploads);
    column->addWidget(inspectorSectionHeader(QStringLiteral("Recently Published"), content));
    auto *rows = new QWidget(content);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(rows);
    column->addStretch(1);
    scroller->setWidget(content);
    // With `this` as the receiver the connection ends with the view, even when the shared source
    // lives on.
    connect(m_source.get(), &PublishedGallerySource::changed, this, &PublishQueueView::refresh);
    refresh();
}

QLabel *PublishQueueView::thumbnailFor(const std::optional<QString> &path, int side, qreal radius, QWidget *parent)
{
    const QImage image = path ? m_thumbs.value(*path) : QImage();
    QLabel *picture = inspector::roundedThumbnail(image, side, radius, parent);
    // No request goes out without a path or a loader, for an image already held, or while one for
    // the same path is under way.
    if (!path || !image.isNull() || !m_thumbnail || m_loading.contains(*path))
        return picture;
    // One request per photo, shared by its upload row and its gallery; an empty answer asks again
    // at the next refresh.
    m_loading.insert(*path);
    // The answer may come after the tab is gone. The pointer is tested only in the main-queue
    // task, the thread on which widgets are deleted.
    QPointer<PublishQueueView> self(this);
    const QString key = *path;
    m_thumbnail(key, [self, key](const QImage &answer) {
        DispatchQueue::main().async([self, key, answer] {
            if (!self)
                return;
            // Taken out before the null test, or an empty answer would leave the path marked as
            // loading and block later requests.
            self->m_loading.remove(key);
            if (answer.isNull())
                return;
            // Stored before refresh(), which calls thumbnailFor() for this path again and must
            // find the image there.
            self->m_thumbs.insert(key, answer);
            self->refresh();
        });
    });
    return picture;
}

void PublishQueueView::refresh()
{
    inspector::clearLayout(m_uploads);
    QWidget *uploadParent = m_uploads->parentWidget();
    const QList<PublishUploadRow> uploads = m_source->uploads();
    if (uploads.isEmpty()) {
        QLabel *none = inspector::label(tr("nothing publishing"), uploadParent, 12, inspector::Tone::Secondary);
        none->setObjectName(QStringLiteral("PublishNothing"));
        none->setContentsMargins(0, 4, 0, 4);
        m_uploads->addWidget(none);
    }
    for (const PublishUploadRow &upload : uploads) {
        auto *line = new QWidget(uploadParent);
        line->setObjectName(QStringLiteral("PublishUploadRow"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 3, 0, 3);
        row->setSpacing(8);
        row->addWidget(thumbnailFor(upload.path, 24, 4, line));
        QLabel *name = inspector::label(QFileInfo(upload.path).fileName(), line, 11, inspector::Tone::Primary, true);
        // Ignored drops the name's own width from the row's size, so a long file name cannot push
        // the phase text out; the stretch of 1 gives it what is left.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(name, 1);
        row->addSpacing(4);
        const PhaseLabel phase = phaseLabel(upload);
        QLabel *state = inspector::label(phase.text, line, 11,
            phase.colour.isValid() ? inspector::Tone::Primary : inspector::Tone::Secondary, true);
        state->setObjectName(QStringLiteral("PublishPhase"));
        if (phase.colour.isValid()) {
            QPalette palette = state->palette();
            palette.setColor(QPalette::WindowText, phase.colour);
            state->setPalette(palette);
        }
        row->addWidget(state);
        m_uploads->addWidget(line);
    }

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
    // The source's order is kept, so with the newest first the six newest are shown.
    for (qsizetype index = 0; index < std::min<qsizetype>(galleries.size(), maxGalleries); ++index) {
        const PublishedGalleryRow &gallery = galleries.at(index);
        QString details = detailsText(gallery);
        // An empty state adds no separator: "3 photos · 14:05" against "3 photos · 14:05 ·
        // published".
        if (!gallery.state.isEmpty())
            details += QStringLiteral(" · ") + gallery.state;
        const auto [line, row] = inspector::titledRow(gallery.title, 12, details, 3, parent);
        line->setObjectName(QStringLiteral("PublishGalleryRow"));
        // The row already holds its texts, so index 0 puts the picture before them, while the
        // button is added after them.
        row->insertWidget(0, thumbnailFor(galleryPhoto(gallery), 36, 5, line));
        auto *open = new QPushButton(tr("Open"), line);
        open->setObjectName(QStringLiteral("PublishOpen"));
        open->setFlat(true);
        // Copied for the click handler, because `gallery` refers into a list that is gone when
        // refresh() returns.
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
