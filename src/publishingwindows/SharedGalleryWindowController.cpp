// Received galleries; see SharedGalleryWindowController.h.
#include "publishingwindows/SharedGalleryWindowController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "utils/Log.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Shows a received gallery in a window with three stacked pages, loading, failed and loaded, and
// keeps one such window per share zone. Showing the window starts the model's load, and
// stateChanged then makes render pick the page. On the loaded page render fills the list with
// placeholders and sends the thumbnail bytes to a worker, which posts decoded batches back to the
// main thread. List rows follow the order of the model's photos, so a row index is what links a
// click or an icon to its photo.
constexpr int sharedThumbHeight = 130;
constexpr int sharedCellWidth = 180;
enum SharedGalleryPage { loadingPage = 0, failedPage = 1, loadedPage = 2 };

// The key a window is held under. The share record's own zone name wins, and the metadata's zone
// name serves when that one is empty.
QString zoneNameOf(const CloudShareMetadata &metadata)
{
    const QString fromShare = metadata.share.recordID().zoneID.zoneName;
    return fromShare.isEmpty() ? metadata.zoneID.zoneName : fromShare;
}

// A thumbnail's bytes decoded and fitted into its box; a null image when they are no picture.
// Off the main thread: the bytes come from the sender.
QImage fittedThumbnail(const std::optional<QByteArray> &bytes)
{
    QImage image;
    if (bytes)
        image.loadFromData(*bytes);
    // Scales up as well as down: in the 180 by 130 box a 400 by 200 image becomes 180 by 90, and a
    // 60 by 60 one becomes 130 by 130.
    return image.isNull() ? image : image.scaled(QSize(sharedCellWidth, sharedThumbHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The fitted thumbnail on a dark rounded ground, or the placeholder while there is none.
QIcon sharedThumbnailIcon(const QImage &fitted, const QStyle *style, bool downloading)
{
    // QPixmap belongs to the GUI thread, so the worker hands over a QImage and the conversion
    // happens here.
    QPixmap box(sharedCellWidth, sharedThumbHeight);
    // A new pixmap's content is undefined, so it is cleared before the antialiased corners blend
    // into it.
    box.fill(Qt::transparent);
    QPainter painter(&box);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 64));
    painter.drawRoundedRect(box.rect(), 4, 4);
    if (!fitted.isNull()) {
        painter.drawImage(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
    } else {
        const QPixmap symbol = style->standardIcon(QStyle::SP_FileIcon).pixmap(22, 22);
        painter.drawPixmap((box.width() - symbol.width()) / 2, (box.height() - symbol.height()) / 2, symbol);
    }
    if (downloading) {
        painter.setBrush(QColor(0, 0, 0, 128));
        painter.drawRoundedRect(QRect(box.width() / 2 - 40, box.height() / 2 - 12, 80, 24), 6, 6);
        // The pen was switched off for the rounded grounds, and text is drawn with the pen, so it
        // has to be set again.
        painter.setPen(Qt::white);
        painter.drawText(box.rect(), Qt::AlignCenter, QStringLiteral("…"));
    }
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(box);
}

// A column for a page's few centred items: call addStretch once they are in.
QVBoxLayout *centredColumn(QWidget *page)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(10);
    column->addStretch(1);
    return column;
}

} // namespace

// Builds the pages, then connects the model to the drawing methods. Nothing is loaded here; that
// waits for showEvent.
SharedGalleryWindow::SharedGalleryWindow(const CloudShareMetadata &metadata, SharedGalleryViewModel::Environment environment,
    SharedGalleryService &service, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    // Closing deletes the window, and the controller drops its entry on the destroyed signal.
    // Without this a closed window would stay registered.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(SharedGalleryViewModel::windowTitle(metadata));
    setMinimumSize(520, 360);
    resize(720, 480);
    windowframe::autosaveCentred(*this, QStringLiteral("SharedGalleryWindow"));
    m_model = new SharedGalleryViewModel(metadata, service, std::move(environment));
    m_model->setParent(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Page indexes come from the order of the addWidget calls below, which has to match
    // SharedGalleryPage.
    m_pages = new QStackedWidget;
    column->addWidget(m_pages);

    auto *loading = new QWidget;
    auto *loadingColumn = centredColumn(loading);
    auto *spinner = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *loadingText = new QLabel;
    // render finds the label by this name, so the two strings must stay the same; otherwise render
    // would call setText on a null pointer.
    loadingText->setObjectName(QStringLiteral("loadingText"));
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    m_pages->addWidget(loading);

    auto *failed = new QWidget;
    auto *failedColumn = centredColumn(failed);
    m_symbol = new QLabel;
    m_symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(28, 28));
    failedColumn->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_message = new QLabel;
    // Keeps a message that contains markup from being read as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    failedColumn->addWidget(m_message);
    m_tryAgain = new QPushButton(QStringLiteral("Try Again"));
    failedColumn->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    failedColumn->addStretch(1);
    m_pages->addWidget(failed);

    auto *loaded = new QWidget;
    auto *loadedColumn = new QVBoxLayout(loaded);
    loadedColumn->setContentsMargins(0, 0, 0, 0);
    loadedColumn->setSpacing(0);
    m_photos = new QListWidget;
    m_photos->setViewMode(QListView::IconMode);
    m_photos->setResizeMode(QListView::Adjust);
    m_photos->setMovement(QListView::Static);
    m_photos->setIconSize(QSize(sharedCellWidth, sharedThumbHeight));
    // A cell is 190 by 164, which leaves 34 pixels of height beyond the icon for the filename.
    m_photos->setGridSize(QSize(sharedCellWidth + 10, sharedThumbHeight + 34));
    m_photos->setSpacing(0);
    m_photos->setTextElideMode(Qt::ElideMiddle);
    m_photos->setUniformItemSizes(true);
    // customContextMenuRequested is emitted only under this policy.
    m_photos->setContextMenuPolicy(Qt::CustomContextMenu);
    m_photos->setFrameShape(QFrame::NoFrame);
    loadedColumn->addWidget(m_photos, 1);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    loadedColumn->addWidget(divider);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 8, 14, 8);
    m_count = new QLabel;
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(new QLabel(QStringLiteral("Double-click a photo to open it.")));
    loadedColumn->addLayout(footer);
    m_pages->addWidget(loaded);

    connect(m_tryAgain, &QPushButton::clicked, m_model, &SharedGalleryViewModel::load);
    connect(m_model, &SharedGalleryViewModel::stateChanged, this, [this] { render(); });
    connect(m_model, &SharedGalleryViewModel::downloadingChanged, this, [this] { renderDownloading(); });
    connect(m_photos, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        if (const auto photo = photoAt(m_photos->row(item)))
            m_model->open(*photo);
    });
    connect(m_photos, &QListWidget::customContextMenuRequested, this, [this](const QPoint &position) { showMenu(position); });
    // No signal has reached the window yet, so the model's starting state is drawn by hand.
    render();
}

void SharedGalleryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and must not reload the gallery.
    if (!event->spontaneous())
        m_model->load();
}

// Relies on render having added the items in the gallery's order. Outside the loaded state, and
// for row -1 or a row past the end, it gives nothing, so callers need no range check.
std::optional<SharedPhoto> SharedGalleryWindow::photoAt(int row) const
{
    const auto &photos = m_model->state().gallery.photos;
    if (m_model->state().kind != SharedGalleryViewModel::State::Kind::loaded || row < 0 || row >= photos.size())
        return std::nullopt;
    return photos[row];
}

void SharedGalleryWindow::showMenu(const QPoint &position)
{
    QListWidgetItem *item = m_photos->itemAt(position);
    const auto photo = item ? photoAt(m_photos->row(item)) : std::nullopt;
    if (!photo)
        return;
    // The actions hold their own copy of the photo, as exec runs an event loop in which the
    // model's gallery may be replaced.
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open"), this, [this, photo] { m_model->open(*photo); });
    menu.addAction(QStringLiteral("Save…"), this, [this, photo] { m_model->save(*photo); });
    // The position is relative to the list's viewport, not to the list itself, so the mapping
    // starts there.
    menu.exec(m_photos->viewport()->mapToGlobal(position));
}

// Loading and failed only set a text and the page, while loaded rebuilds the list from nothing.
void SharedGalleryWindow::render()
{
    const auto &state = m_model->state();
    switch (state.kind) {
    case SharedGalleryViewModel::State::Kind::loading:
        findChild<QLabel *>(QStringLiteral("loadingText"))->setText(state.message);
        m_pages->setCurrentIndex(loadingPage);
        return;
    case SharedGalleryViewModel::State::Kind::failed:
        m_message->setText(state.message);
        m_pages->setCurrentIndex(failedPage);
        return;
    case SharedGalleryViewModel::State::Kind::loaded:
        break;
    }
    m_photos->clear();
    m_thumbnails.clear();
    // The batches carry this number along: after a second rebuild it is 2, and a late batch marked
    // 1 is ignored.
    const quint64 generation = ++m_thumbnailGeneration;
    QList<std::pair<QString, std::optional<QByteArray>>> pending;
    for (const SharedPhoto &photo : state.gallery.photos) {
        // Naming the list as parent appends the item to it and gives the list ownership.
        auto *item = new QListWidgetItem(sharedThumbnailIcon({}, style(), false), photo.filename, m_photos);
        item->setToolTip(plainToolTip(SharedGalleryViewModel::tooltip(photo)));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // The worker gets its own list of names and bytes, so it never reads the model from its
        // thread.
        pending.append({ photo.id.recordName, photo.thumbnailData });
    }
    m_count->setText(SharedGalleryViewModel::photoCountText(state.gallery.photos.size()));
    m_pages->setCurrentIndex(loadedPage);
    m_photos->scrollToTop();
    // Decoded on a worker and shown a few at a time as they come.
    QPointer<SharedGalleryWindow> self(this);
    // The worker only passes self along. It is tested on the main thread, where the window is
    // destroyed, so no deletion can fall between the test and the call.
    DispatchQueue::global(QoS::UserInitiated).async([self, generation, pending = std::move(pending)] {
        // With 40 photos the batches cover rows 0 to 15, 16 to 31 and 32 to 39; std::min cuts the
        // last one short.
        constexpr qsizetype batch = 16;
        for (qsizetype start = 0; start < pending.size(); start += batch) {
            QList<std::pair<QString, QImage>> decoded;
            for (qsizetype i = start; i < std::min(pending.size(), start + batch); ++i)
                decoded.append({ pending[i].first, fittedThumbnail(pending[i].second) });
            DispatchQueue::main().async([self, generation, decoded = std::move(decoded)] {
                if (self)
                    self->showThumbnails(generation, decoded);
            });
        }
    });
}

// Null images are stored too. They are drawn like a missing thumbnail, so their rows keep the
// placeholder.
void SharedGalleryWindow::showThumbnails(quint64 generation, const QList<std::pair<QString, QImage>> &decoded)
{
    if (generation != m_thumbnailGeneration)
        return;
    for (const auto &[name, image] : decoded)
        m_thumbnails.insert(name, image);
    renderDownloading();
}

// Brings the icons in step with both the thumbnails and the downloads, so it serves showThumbnails
// as well as downloadingChanged. It stops at the shorter of list and gallery, as the list may
// still show an earlier state.
void SharedGalleryWindow::renderDownloading()
{
    const auto &photos = m_model->state().gallery.photos;
    for (int row = 0; row < m_photos->count() && row < photos.size(); ++row) {
        const QString &name = photos[row].id.recordName;
        const bool downloading = m_model->downloading().contains(name);
        const auto fitted = m_thumbnails.constFind(name);
        // A row is drawn again only when what it shows changed.
        const QImage image = fitted == m_thumbnails.constEnd() ? QImage() : *fitted;
        QListWidgetItem *item = m_photos->item(row);
        // The mark is "0/0" for a placeholder at rest and "0/1" for one being downloaded; a
        // decoded image puts its cache key first. A fresh item has no mark, so its first pass
        // always draws it.
        const QString drawn = QStringLiteral("%1/%2").arg(image.isNull() ? 0 : image.cacheKey()).arg(downloading);
        if (item->data(Qt::UserRole).toString() == drawn)
            continue;
        item->setData(Qt::UserRole, drawn);
        item->setIcon(sharedThumbnailIcon(image, style(), downloading));
    }
}

// Created on first use and never deleted, so no destructor runs at exit, when the application
// object may already be gone.
SharedGalleryWindowController &SharedGalleryWindowController::shared()
{
    static SharedGalleryWindowController *controller = new SharedGalleryWindowController;
    return *controller;
}

void SharedGalleryWindowController::open(const CloudShareMetadata &metadata)
{
    shared().show(metadata);
}

// Closing a window takes it out of m_windows but leaves its zone in m_order, so the order is
// filtered here.
QStringList SharedGalleryWindowController::openZoneNames() const
{
    QStringList names;
    for (const QString &zone : m_order) {
        if (m_windows.contains(zone))
            names << zone;
    }
    return names;
}

// Null for a zone without an entry, and for an object whose destruction has already gone past the
// window class.
SharedGalleryWindow *SharedGalleryWindowController::window(const QString &zoneName) const
{
    return qobject_cast<SharedGalleryWindow *>(m_windows.value(zoneName));
}

void SharedGalleryWindowController::closeForTesting()
{
    // The loop walks a copy and the map is emptied first, so nothing a close sets off can change
    // the container being walked.
    const auto windows = m_windows;
    m_windows.clear();
    for (QObject *window : windows)
        qobject_cast<QWidget *>(window)->close();
    m_order.clear();
}

// The environment is copied into a window as it is created, so a later setEnvironment reaches only
// windows opened afterwards.
void SharedGalleryWindowController::show(const CloudShareMetadata &metadata)
{
    const QString zone = zoneNameOf(metadata);
    SharedGalleryWindow *existing = window(zone);
    if (existing) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        Q_EMIT galleryShown(zone, true);
        return;
    }
    auto *window = new SharedGalleryWindow(metadata, m_environment, SharedGalleryService::shared());
    m_windows.insert(zone, static_cast<QObject *>(window));
    // A zone closed earlier still has its old place here. With A and B opened, then A closed and
    // opened again, the order becomes B, A.
    m_order.removeAll(zone);
    m_order.append(zone);
    // The entry goes only while it still names this object. After closeForTesting a new window may
    // take the zone before the old one is destroyed, and its entry must stay.
    connect(window, &QObject::destroyed, this, [this, zone](QObject *gone) {
        if (m_windows.value(zone) == gone)
            m_windows.remove(zone);
    });
    logMessage(QStringLiteral("🖼️ received gallery opened (") + zone + QStringLiteral(")"));
    window->show();
    window->raise();
    window->activateWindow();
    Q_EMIT galleryShown(zone, false);
}

} // namespace fq
