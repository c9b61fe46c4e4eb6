// The Cloud tab; see CloudTabView.h.
#include "inspector/CloudTabView.h"

#include "inspector/InspectorWidgets.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Symbols.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Builds the Cloud tab and keeps it current from the functions and figures in its services. The
// refresh methods fetch data, the store reads on a utility queue with the answers brought back to
// the main queue, and store it in members; the show methods empty one section and rebuild it from
// those members. A show method can therefore run at any time after the constructor has made the
// sections, even before its data has arrived. A timer repeats the photo, queue and storage reads
// while the tab is visible, whereas status and requests change only when their own refresh is
// called.
constexpr int storageEveryTicks = 5;

const QColor cloudGreen(52, 199, 89);
const QColor cloudRed(255, 59, 48);
const QColor cloudGray(142, 142, 147);

// Every caption has the same fixed width and is aligned right, so the values of separate rows
// start at one vertical line. The row takes over the value widget, whatever parent it was created
// with.
QWidget *cloudCaptionRow(const QString &label, QWidget *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *name = inspector::label(label, row, 10, inspector::Tone::Secondary);
    name->setFixedWidth(74);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(name);
    // The value takes the rest of the panel's width and is cut there: the tab never scrolls sideways.
    value->setParent(row);
    // With Ignored the layout disregards the value's own preferred width, so a long text cannot
    // force the panel wider.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(value, 1);
    return row;
}

QWidget *cloudTextRow(const QString &label, const QString &value, QWidget *parent, qreal size = 12,
    inspector::Tone tone = inspector::Tone::Secondary)
{
    // Wraps in a narrow panel rather than lose its end.
    QLabel *text = inspector::label(value, parent, size, tone);
    text->setWordWrap(true);
    return cloudCaptionRow(label, text, parent);
}

// A figure in monospaced digits followed by its words.
QWidget *cloudFigureRow(const QString &label, const QString &figure, const QString &words, QWidget *parent, qreal wordsSize = 12)
{
    auto *value = new QWidget(parent);
    auto *layout = new QHBoxLayout(value);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Aligned to the top so that the figure stays beside the first line when the words wrap onto
    // several.
    layout->addWidget(inspector::label(figure, value, 12, inspector::Tone::Primary, /*monospace=*/true), 0, Qt::AlignTop);
    // The words say what the figure measures: they wrap in a narrow panel rather than lose their end.
    QLabel *said = inspector::label(words, value, wordsSize, inspector::Tone::Secondary);
    said->setWordWrap(true);
    layout->addWidget(said, 1);
    return cloudCaptionRow(label, value, parent);
}

// Draws the dot at the screen's pixel density: at a ratio of 2 the pixmap holds 16 by 16 pixels
// and still measures 8 by 8 in the layout. Without a parent to ask, the ratio is 1.
QLabel *cloudDot(const QColor &colour, QWidget *parent)
{
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(8, 8) * ratio);
    // Set before the painter is created, so that the painter works in logical units and the 8 by 8
    // ellipse fills the pixmap at any ratio.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    // Painting ends here so that the label receives a finished pixmap that no painter still holds.
    painter.end();
    auto *dot = new QLabel(parent);
    dot->setPixmap(pixmap);
    dot->setFixedSize(8, 8);
    return dot;
}

QWidget *cloudDotRow(const QString &label, const QColor &colour, QLabel *text, QWidget *parent)
{
    auto *value = new QWidget(parent);
    auto *layout = new QHBoxLayout(value);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(cloudDot(colour, value));
    text->setParent(value);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return cloudCaptionRow(label, value, parent);
}

QPushButton *cloudSmallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    QFont font = button->font();
    font.setPointSizeF(10);
    button->setFont(font);
    return button;
}

// The vertical layout made here is what restartCloudSection casts to, so a section has to be
// created by this function or keep the same kind of layout.
QWidget *cloudSection(const QString &objectName, QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(objectName);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return section;
}

// Empties the section and puts its header back on top.
QVBoxLayout *restartCloudSection(QWidget *section, const QString &title)
{
    // The static cast is unchecked and relies on cloudSection having installed a QVBoxLayout. An
    // empty title leaves the section without a header, as the status section and an empty request
    // list want.
    auto *layout = static_cast<QVBoxLayout *>(section->layout());
    inspector::clearLayout(layout);
    if (!title.isEmpty())
        layout->addWidget(inspectorSectionHeader(title, section));
    return layout;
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

// Runs on a background queue, so it touches no member of the tab and returns everything by value.
// Failed counts give a default state; with counts but no readable or no waiting rows, the counts
// are kept and headPath stays unset, which the upload section takes as an empty queue.
CloudQueueState CloudTabView::collectPendingRows(CloudSyncFigures &figures)
{
    CloudQueueState state;
    state.counts = figures.aggregateCounts();
    if (!state.counts)
        return state;
    const std::optional<QList<CloudPendingRow>> rows = figures.pendingRows(cloudFormat::pendingReadLimit);
    if (!rows || rows->isEmpty())
        return state;
    // The list is read up to a limit; the figure is the store's own count.
    state.pendingCount = std::max<qint64>(state.counts->pendingAssets, rows->size());
    for (const CloudPendingRow &row : *rows)
        state.pending.append(cloudFormat::pendingEntry(row));
    // The first row is the head, and it is also the first entry of pending. showUpload relies on
    // this when it starts its list at the second entry.
    const CloudPendingRow &head = rows->first();
    state.headPath = QDir::cleanPath(head.rootPath + u'/' + head.relativePath);
    return state;
}

CloudTabView::CloudTabView(CloudTabServices services, QWidget *parent)
    : InspectorTab(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("CloudTab"));
    // The background reads dereference figures without a check, so there has to be an object even
    // when the caller supplies none.
    if (!m_services.figures)
        m_services.figures = std::make_shared<CloudSyncFigures>();
    QScrollArea *scroller = inspector::fillWithScrollArea(this);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroller);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(14, 14, 14, 14);
    m_content->setSpacing(0);
    scroller->setWidget(content);

    m_off = new QWidget(content);
    m_off->setObjectName(QStringLiteral("CloudSyncOff"));
    auto *off = new QVBoxLayout(m_off);
    off->setContentsMargins(0, 0, 0, 0);
    off->setSpacing(4);
    auto *offLine = new QHBoxLayout;
    offLine->setSpacing(8);
    offLine->addWidget(cloudDot(cloudGray, m_off));
    offLine->addWidget(inspector::label(tr("Sync off"), m_off, 12, inspector::Tone::Primary, false, true));
    offLine->addStretch(1);
    off->addLayout(offLine);
    QLabel *notice = inspector::label(
        tr("The library is not synced with the cloud library. Turn it on in Settings ▸ Cloud Library."), m_off, 11, inspector::Tone::Secondary);
    notice->setWordWrap(true);
    off->addWidget(notice);
    m_content->addWidget(m_off);

    // m_off and m_on are alternatives: refreshStatus shows one and hides the other, so the
    // sections inside m_on need no handling of their own for sync being off.
    m_on = new QWidget(content);
    auto *on = new QVBoxLayout(m_on);
    on->setContentsMargins(0, 0, 0, 0);
    on->setSpacing(0);
    m_status = cloudSection(QStringLiteral("CloudStatus"), m_on);
    m_requestsSection = cloudSection(QStringLiteral("CloudRequestedOriginals"), m_on);
    m_requestsSection->layout()->setSpacing(8);
    m_upload = cloudSection(QStringLiteral("CloudUpload"), m_on);
    m_download = cloudSection(QStringLiteral("CloudDownload"), m_on);
    m_photo = cloudSection(QStringLiteral("CloudThisPhoto"), m_on);
    m_errors = cloudSection(QStringLiteral("CloudErrors"), m_on);
    for (QWidget *section : { m_status, m_requestsSection, m_upload, m_download, m_photo, m_errors })
        on->addWidget(section);
    m_content->addWidget(m_on);
    m_content->addStretch(1);

    // The sections must all exist by now, since refreshStatus alone already rebuilds the status,
    // upload, download and error sections. The show calls draw what is known at once; the reads
    // started after them fill in the rest later.
    refreshStatus();
    refreshRequests();
    showUpload();
    showDownload();
    showPhoto();
    refreshPhotoState();
    refreshQueue();
    refreshStorage();
    // Ticks only while the tab is on screen: a hidden panel or window asks the store nothing.
    m_timer = new QTimer(this);
    m_timer->setInterval(recheckMs);
    connect(m_timer, &QTimer::timeout, this, &CloudTabView::recheck);
}

void CloudTabView::showEvent(QShowEvent *event)
{
    InspectorTab::showEvent(event);
    // Shown again after a while: what was loaded then is stale.
    if (m_hiddenSinceLoad) {
        // The flag is set by hideEvent, so the first showing does not repeat the reads that the
        // constructor has just started. Later showings reload at once instead of waiting for the
        // next tick.
        m_hiddenSinceLoad = false;
        refreshPhotoState();
        refreshQueue();
        refreshStorage();
    }
    m_timer->start();
}

void CloudTabView::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    m_hiddenSinceLoad = true;
    InspectorTab::hideEvent(event);
}

CloudTabView::~CloudTabView()
{
    *m_alive = false;
}

void CloudTabView::setImage(const std::optional<QString> &imageURL)
{
    // Setting the same image again costs no store read. Changes in that image's state are picked
    // up by the timer instead.
    if (imageURL == m_image)
        return;
    m_image = imageURL;
    // Puts the new file name on screen at once. The state rows follow when the background read
    // answers, because showPhoto ignores a state that belongs to another path.
    showPhoto();
    refreshPhotoState();
}

bool CloudTabView::isRechecking() const
{
    return m_timer->isActive();
}

void CloudTabView::recheck()
{
    refreshPhotoState();
    refreshQueue();
    // The storage estimate is asked for less often than the rest: on ticks 5, 10, 15 and so on.
    // The counter is not reset when the tab is hidden, so the count goes on from where it stopped.
    if (++m_storageTick % storageEveryTicks == 0)
        refreshStorage();
}

void CloudTabView::refreshStatus()
{
    // Without a status service the default status applies, whose kind is Disabled, and the tab
    // shows the notice that sync is off. The status is stored first because the show methods below
    // read it from the member.
    m_syncStatus = m_services.status ? m_services.status() : CloudSyncStatus {};
    const bool off = m_syncStatus.kind == CloudSyncStatus::Kind::Disabled;
    m_off->setVisible(off);
    m_on->setVisible(!off);
    showStatus();
    showUpload();
    showDownload();
    showErrors();
}

void CloudTabView::showStatus()
{
    QVBoxLayout *layout = restartCloudSection(m_status, {});
    QColor colour = cloudGray;
    switch (m_syncStatus.kind) {
    case CloudSyncStatus::Kind::Scanning:
    case CloudSyncStatus::Kind::Uploading:
        colour = inspector::orange();
        break;
    case CloudSyncStatus::Kind::Error:
        colour = cloudRed;
        break;
    case CloudSyncStatus::Kind::Idle:
        colour = cloudGreen;
        break;
    case CloudSyncStatus::Kind::Disabled:
    case CloudSyncStatus::Kind::Paused:
        break;
    }
    // The count comes from the last queue read, not from the status, so it can lag behind.
    // applyLoadedState redraws this section when a newer count arrives during an upload.
    QLabel *status = inspector::label(cloudFormat::statusText(m_syncStatus, m_queue.pendingCount), m_status, 12,
        inspector::Tone::Primary, false, true);
    status->setObjectName(QStringLiteral("CloudStatusText"));
    layout->addWidget(cloudDotRow(tr("Status"), colour, status, m_status));
    const bool available = m_syncStatus.accountAvailable;
    layout->addWidget(cloudDotRow(tr("Account"), available ? cloudGreen : cloudRed,
        inspector::label(available ? tr("Cloud library available") : tr("Cloud library unavailable"), m_status, 12), m_status));
    layout->addWidget(cloudTextRow(tr("Last sync"), cloudFormat::clockText(m_syncStatus.lastSyncDate), m_status));
}

void CloudTabView::refreshQueue()
{
    QPointer<CloudTabView> self(this);
    // The tab may be destroyed while the read runs. The block therefore shares ownership of
    // figures and never uses the tab in the background; the guarded pointer is only tested on the
    // main queue, where widgets live.
    DispatchQueue::global(QoS::Utility).async([self, figures = m_services.figures] {
        CloudQueueState state = collectPendingRows(*figures);
        DispatchQueue::main().async([self, state = std::move(state)]() mutable {
            if (self)
                self->applyLoadedState(std::move(state));
        });
    });
}

void CloudTabView::applyLoadedState(CloudQueueState state)
{
    // Taken before the move below replaces the queue, as it is needed afterwards to tell whether
    // the head has changed.
    const std::optional<QString> previousHead = m_queue.headPath;
    m_queue = std::move(state);
    // With no head left its picture is dropped, so a photo queued later does not start out with
    // the picture of one already sent.
    if (!m_queue.headPath)
        m_headThumb = QImage();
    showUpload();
    // Uploading is the only status whose text contains the count, so for the other kinds a new
    // queue changes nothing in that section.
    if (m_syncStatus.kind == CloudSyncStatus::Kind::Uploading)
        showStatus();
    if (!m_queue.headPath || (m_queue.headPath == previousHead && !m_headThumb.isNull()) || !m_services.thumbnail)
        return;
    // The previous head's picture stays on screen until the new one arrives.
    QPointer<CloudTabView> self(this);
    // A copy of the path travels with the request, because m_queue may have been replaced by the
    // time the picture arrives.
    const QString requested = *m_queue.headPath;
    m_services.thumbnail(requested, [self, requested](const QImage &image) {
        if (image.isNull())
            return;
        DispatchQueue::main().async([self, requested, image] {
            // The head may have moved on while the picture was being made. A picture for a path
            // that is no longer the head is discarded rather than shown beside the wrong name.
            if (!self || self->m_queue.headPath != requested)
                return;
            self->m_headThumb = image;
            self->showUpload();
        });
    });
}

// Redrawn from m_queue, m_syncStatus and m_storage, which arrive independently of each other. Rows
// for counts and storage are left out until those figures exist. A known head takes precedence
// over the status: the queue is listed even while the status says scanning or paused.
void CloudTabView::showUpload()
{
    QVBoxLayout *layout = restartCloudSection(m_upload, QStringLiteral("Upload ↑"));
    if (m_queue.headPath) {
        auto *head = new QWidget(m_upload);
        head->setObjectName(QStringLiteral("CloudQueueHead"));
        auto *row = new QHBoxLayout(head);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        QLabel *queued = inspector::label(QStringLiteral("queued"), head, 10, inspector::Tone::Secondary);
        // The same width as the captions in cloudCaptionRow, so this hand-built row lines up with
        // the others.
        queued->setFixedWidth(74);
        queued->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(queued);
        row->addWidget(inspector::roundedThumbnail(m_headThumb, 28, 5, head));
        QLabel *headName = inspector::label(QFileInfo(*m_queue.headPath).fileName(), head, 11, inspector::Tone::Primary, true);
        headName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(headName, 1);
        layout->addWidget(head);
        if (m_queue.pending.size() >= 2) {
            auto *list = new QWidget(m_upload);
            list->setObjectName(QStringLiteral("CloudQueueList"));
            auto *lines = new QVBoxLayout(list);
            lines->setContentsMargins(8, 0, 0, 0);
            lines->setSpacing(2);
            // An end index that also counts the head. With 500 entries read it is 151, so the loop
            // adds entries 1 to 150; with 2 entries it is 2 and one line is added.
            const qsizetype last = std::min<qsizetype>(m_queue.pending.size(), 1 + cloudFormat::listedAfterHead);
            for (qsizetype index = 1; index < last; ++index) {
                const CloudPendingEntry &entry = m_queue.pending.at(index);
                auto *line = new QHBoxLayout;
                line->setSpacing(6);
                QLabel *name = inspector::label(entry.name, list, 10, inspector::Tone::Primary, true);
                name->setObjectName(QStringLiteral("CloudQueueEntry"));
                name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                line->addWidget(name, 1);
                line->addSpacing(4);
                line->addWidget(inspector::label(entry.parts, list, 9, inspector::Tone::Secondary));
                lines->addLayout(line);
            }
            // Passing last is right because it includes the head shown above the list. For 1200
            // waiting photos and 151 shown the line reads "…and 1049 more"; it is left out when
            // everything is on screen.
            if (const auto more = cloudFormat::overflowText(m_queue.pendingCount, last)) {
                QLabel *overflow = inspector::label(*more, list, 10, inspector::Tone::Secondary);
                overflow->setObjectName(QStringLiteral("CloudQueueMore"));
                lines->addWidget(overflow);
            }
            layout->addWidget(list);
        }
    } else if (m_syncStatus.kind == CloudSyncStatus::Kind::Uploading) {
        layout->addWidget(cloudFigureRow(QStringLiteral("queue"), QString::number(m_queue.pendingCount),
            cloudFormat::queueNoun(m_queue.pendingCount), m_upload));
    } else if (m_syncStatus.kind == CloudSyncStatus::Kind::Scanning) {
        layout->addWidget(cloudTextRow(QStringLiteral("scan"), m_syncStatus.text, m_upload));
    } else {
        layout->addWidget(cloudTextRow(QString(), tr("nothing queued"), m_upload));
    }
    if (m_queue.counts)
        layout->addWidget(cloudFigureRow(QStringLiteral("thumbnails"), QString::number(m_queue.counts->thumbnailsSent),
            tr("of %1 in the cloud library").arg(m_queue.counts->assets), m_upload));
    if (m_storage) {
        // The bytes the library took, said to be of thumbnails: previews are counted. Sizes sent
        // before their bytes were kept are weighed here, or left out, and the tab says so.
        QString measured = tr("of thumbnails in the cloud library");
        if (m_storage->measuredHereTiers > 0)
            measured += tr(" (%1 sizes as cached here)").arg(m_storage->measuredHereTiers);
        if (m_storage->unmeasuredTiers > 0)
            measured += tr(" (%1 sizes not known here)").arg(m_storage->unmeasuredTiers);
        layout->addWidget(cloudFigureRow(QStringLiteral("uploaded"), cloudFormat::byteCount(m_storage->estimatedCloudBytes),
            measured, m_upload));
        if (m_storage->uploadedProxies > 0)
            layout->addWidget(cloudFigureRow(QStringLiteral("previews"), QString::number(m_storage->uploadedProxies),
                tr("sent; their size is not measured"), m_upload));
        QString total = tr("→ total ≈ ") + cloudFormat::byteCount(m_storage->predictedCloudBytes) + tr(" of thumbnails");
        if (m_storage->pendingProxies > 0)
            total += tr(" · %1 previews to send").arg(m_storage->pendingProxies);
        // Predicted 12000000 bytes less 5200000 already there leaves "6.8 MB". The estimate can
        // exceed the prediction, and the difference then stops at zero.
        layout->addWidget(cloudFigureRow(QStringLiteral("to upload"),
            cloudFormat::byteCount(std::max<qint64>(0, m_storage->predictedCloudBytes - m_storage->estimatedCloudBytes)),
            total, m_upload, 11));
    }
    layout->addWidget(cloudTextRow(QString(), tr("neutral thumbnails and previews — originals are never uploaded"), m_upload, 10));
}

void CloudTabView::refreshStorage()
{
    if (!m_services.estimateStorage)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The callback draws widgets directly instead of going through the main queue, so the service
    // has to call it on the main thread. It may come after the tab is gone: the weak pointer has
    // expired by then, and this must not be touched.
    m_services.estimateStorage([this, alive](const CloudStorageFigures &storage) {
        if (alive.expired())
            return;
        m_storage = storage;
        showUpload();
    });
}

// Depends on the status alone, so only refreshStatus brings new content here. Without a received
// record the section says so and stops.
void CloudTabView::showDownload()
{
    QVBoxLayout *layout = restartCloudSection(m_download, QStringLiteral("Download ↓"));
    // What the library sent that changed something here; what a scan of this computer's folders
    // found goes up, and is the upload's to show.
    const auto &received = m_syncStatus.lastReceived;
    if (!received) {
        layout->addWidget(cloudTextRow(QString(), tr("no delta received in this session"), m_download));
        return;
    }
    QLabel *summary = inspector::label(received->summary, m_download, 12);
    summary->setObjectName(QStringLiteral("CloudDeltaSummary"));
    summary->setWordWrap(true);
    layout->addWidget(cloudCaptionRow(QStringLiteral("last delta"), summary, m_download));
    const QString when = cloudFormat::clockText(received->date);
    // The folder is optional: with one the line reads as the folder, a dot and the time, without
    // one as the time alone.
    layout->addWidget(cloudTextRow(QString(), received->folder.isEmpty() ? when : received->folder + QStringLiteral(" · ") + when, m_download, 11));
}

void CloudTabView::refreshPhotoState()
{
    // With nothing selected there is nothing to read, so the old state and its path are cleared
    // together and the section is redrawn immediately.
    if (!m_image) {
        m_photoState.reset();
        m_photoStateURL.reset();
        showPhoto();
        return;
    }
    QPointer<CloudTabView> self(this);
    // The path is copied into the block so that the answer can be matched with the selection it
    // was asked for, which may have changed in the meantime.
    DispatchQueue::global(QoS::Utility).async([self, figures = m_services.figures, image = *m_image] {
        const CloudPhotoState state = figures->photoState(image);
        DispatchQueue::main().async([self, image, state] {
            if (!self)
                return;
            self->m_photoStateURL = image;
            self->m_photoState = state;
            // A late answer for an earlier selection is kept but never shown for this one.
            if (self->m_image == image)
                self->showPhoto();
        });
    });
}

void CloudTabView::showPhoto()
{
    QVBoxLayout *layout = restartCloudSection(m_photo, QStringLiteral("This Photo"));
    if (!m_image) {
        layout->addWidget(cloudTextRow(QString(), tr("no photo selected"), m_photo));
        return;
    }
    layout->addWidget(cloudCaptionRow(QString(),
        inspector::label(QFileInfo(*m_image).fileName(), m_photo, 11, inspector::Tone::Secondary, true), m_photo));
    // Until an answer for this very path is there, only the file name is shown, so the state of
    // the previous photo never appears under a new name.
    if (!m_photoState || m_photoStateURL != m_image)
        return;
    if (!m_photoState->known) {
        QLabel *unknown = inspector::label(tr("not (yet) in the library database"), m_photo, 12, inspector::Tone::Secondary);
        unknown->setObjectName(QStringLiteral("CloudPhotoUnknown"));
        layout->addWidget(cloudDotRow(QString(), cloudGray, unknown, m_photo));
        return;
    }
    const auto stateRow = [this](const QString &label, bool pending) {
        QLabel *text = inspector::label(pending ? tr("queued") : tr("synced"), m_photo, 12);
        // The label is part of the object name, which keeps the two rows apart:
        // "CloudPhotoState:metadata" and "CloudPhotoState:proxy".
        text->setObjectName(QStringLiteral("CloudPhotoState:") + label);
        return cloudDotRow(label, pending ? inspector::orange() : cloudGreen, text, m_photo);
    };
    layout->addWidget(stateRow(QStringLiteral("metadata"), m_photoState->metaPending));
    layout->addWidget(stateRow(QStringLiteral("proxy"), m_photoState->proxyPending));
    // Comes in addition to the two rows above, since the reason explains a preview or thumbnail
    // that cannot be made here rather than replacing its state.
    if (m_photoState->renderProblem) {
        QLabel *why = inspector::label(*m_photoState->renderProblem, m_photo, 11, inspector::Tone::Secondary);
        why->setObjectName(QStringLiteral("CloudPhotoRenderProblem"));
        why->setWordWrap(true);
        layout->addWidget(cloudDotRow(QString(), inspector::orange(), why, m_photo));
    }
}

void CloudTabView::showErrors()
{
    QVBoxLayout *layout = restartCloudSection(m_errors, QStringLiteral("Errors"));
    // Read from lastError and not from the status kind, so an earlier error can stay listed here
    // while the status line already says something else. An empty message counts as none.
    const std::optional<QString> &error = m_syncStatus.lastError;
    if (!error || error->isEmpty()) {
        layout->addWidget(cloudTextRow(QString(), tr("none"), m_errors));
        return;
    }
    QLabel *text = inspector::label(*error, m_errors, 12);
    text->setObjectName(QStringLiteral("CloudErrorText"));
    text->setWordWrap(true);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, cloudRed);
    text->setPalette(palette);
    layout->addWidget(cloudDotRow(QString(), cloudRed, text, m_errors));
}

// Rebuilds the whole list from the service, including the buttons. It is also called when a
// thumbnail arrives, so a row's picture appears through a redraw and not by changing the existing
// label.
void CloudTabView::refreshRequests()
{
    const QList<OriginalRequestRow> rows = m_services.requests ? m_services.requests() : QList<OriginalRequestRow>();
    QVBoxLayout *layout = restartCloudSection(m_requestsSection, rows.isEmpty() ? QString() : QStringLiteral("Requested Originals"));
    // The ids are collected again with every redraw, so that Approve All covers the requests on
    // screen and not ones that came in later.
    m_shownIDs.clear();
    for (const OriginalRequestRow &row : rows)
        m_shownIDs.append(row.id);
    m_requestsSection->setVisible(!rows.isEmpty());
    if (rows.isEmpty())
        return;
    auto *header = new QWidget(m_requestsSection);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    QLabel *count = inspector::label(cloudFormat::pendingRequestsText(rows.size()), header, 11, inspector::Tone::Secondary);
    count->setObjectName(QStringLiteral("CloudPendingCount"));
    headerRow->addWidget(count);
    headerRow->addStretch(1);
    QPushButton *all = cloudSmallButton(tr("Approve All"), header);
    all->setObjectName(QStringLiteral("CloudApproveAll"));
    connect(all, &QPushButton::clicked, this, &CloudTabView::approveAll);
    headerRow->addWidget(all);
    layout->addWidget(header);
    for (const OriginalRequestRow &request : rows) {
        // The two-argument form of arg fills both places in one pass, so a requester's name that
        // itself contains "%2" is not replaced by the folder name.
        const auto [line, row] = inspector::titledRow(request.fileName, 11,
            QStringLiteral("%1 · “%2”").arg(request.requester, request.folderName), 0, m_requestsSection);
        line->setObjectName(QStringLiteral("CloudRequestRow"));
        const QImage thumb = m_requestThumbs.value(request.assetID);
        QLabel *picture = inspector::roundedThumbnail(thumb, 32, 3, line);
        if (thumb.isNull()) {
            picture->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("photo"), 11,
                palette().color(QPalette::PlaceholderText), devicePixelRatioF())));
            picture->setAlignment(Qt::AlignCenter);
            picture->setStyleSheet(QStringLiteral("background: rgba(128,128,128,38); border-radius: 3px;"));
            // Starts a load for a missing picture on every redraw; loadRequestThumbnail ignores
            // the call while one for the same asset is under way.
            loadRequestThumbnail(request.assetID);
        }
        // Position 0 puts the picture in front of the titles that titledRow has already placed in
        // the row.
        row->insertWidget(0, picture);
        if (request.busy) {
            auto *spinner = new QProgressBar(line);
            // An empty range turns a QProgressBar into a moving busy indicator. It takes the place
            // of both buttons, so a busy request cannot be answered a second time from its row.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(40, 8);
            row->addWidget(spinner);
        } else {
            // The handlers run long after this loop and its list are gone, so they capture their
            // own copy of the id.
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

void CloudTabView::loadRequestThumbnail(const QString &assetID)
{
    // An asset already loading is skipped, because each redraw asks again for every picture still
    // missing and would otherwise start the same work several times.
    if (assetID.isEmpty() || !m_services.thumbnail || m_requestThumbsLoading.contains(assetID))
        return;
    m_requestThumbsLoading.insert(assetID);
    QPointer<CloudTabView> self(this);
    // Whichever thread delivers the picture, the members and widgets are touched only in the block
    // sent to the main queue.
    const auto done = [self, assetID](const QImage &image) {
        DispatchQueue::main().async([self, assetID, image] {
            if (!self)
                return;
            // The mark is removed before the image is checked, so a failed load can be tried again
            // at the next redraw.
            self->m_requestThumbsLoading.remove(assetID);
            // No redraw after a failure: refreshRequests would find the picture still missing and
            // start the same load again, over and over.
            if (image.isNull())
                return;
            self->m_requestThumbs.insert(assetID, image);
            self->refreshRequests();
        });
    };
    DispatchQueue::global(QoS::Utility).async([figures = m_services.figures, thumbnail = m_services.thumbnail, assetID, done] {
        const std::optional<QString> path = figures->assetFilePath(assetID);
        if (!path) {
            // An unknown path still has to go through done, or the asset would stay marked as
            // loading and never be asked for again.
            done(QImage());
            return;
        }
        thumbnail(*path, done);
    });
}

void CloudTabView::approveAll()
{
    if (!m_shownIDs.isEmpty() && m_services.approve)
        m_services.approve(m_shownIDs);
}

} // namespace fq
