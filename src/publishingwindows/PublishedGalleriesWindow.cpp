// The published galleries window; see PublishedGalleriesWindow.h.
#include "publishingwindows/PublishedGalleriesWindow.h"

#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "publishing/CloudPublishService.h"
#include "publishingwindows/PublishViewModel.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

constexpr int copiedMarkMilliseconds = 1500;

QPointer<PublishedGalleriesWindow> &sharedGalleriesWindow()
{
    static QPointer<PublishedGalleriesWindow> window;
    return window;
}

QString galleryKindText(PublishedGalleryKind kind)
{
    switch (kind) {
    case PublishedGalleryKind::publicWeb:
        return QStringLiteral("Web page");
    case PublishedGalleryKind::iCloudShare:
        return QStringLiteral("Cloud library share");
    case PublishedGalleryKind::webLink:
        return QStringLiteral("Web page (old)");
    }
    return {};
}

} // namespace

PublishedGalleriesWindow::PublishedGalleriesWindow(PublishService &service, PublishedGalleryStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_service(service)
    , m_store(store)
{
    setWindowTitle(QStringLiteral("Published Galleries"));
    resize(760, 420);
    auto *column = new QVBoxLayout(this);
    m_list = new QTreeWidget;
    m_list->setColumnCount(5);
    m_list->setHeaderLabels({ QStringLiteral("Title"), QStringLiteral("Kind"), QStringLiteral("Photos"),
        QStringLiteral("Published"), QStringLiteral("Link") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setStretchLastSection(false);
    column->addWidget(m_list, 1);
    m_empty = new QLabel(QStringLiteral("No galleries published yet. Select photos and choose Share ▸ Publish Photos Online…"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    column->addWidget(m_empty);
    m_message = new QLabel;
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    m_copy = new QPushButton(QStringLiteral("Copy Link"));
    m_open = new QPushButton(QStringLiteral("Open Link"));
    m_forget = new QPushButton(QStringLiteral("Remove from List"));
    m_unpublish = new QPushButton(QStringLiteral("Unpublish…"));
    buttons->addWidget(m_copy);
    buttons->addWidget(m_open);
    buttons->addStretch(1);
    buttons->addWidget(m_forget);
    buttons->addWidget(m_unpublish);
    column->addLayout(buttons);

    const auto withSelected = [this](void (PublishedGalleriesWindow::*action)(const QString &)) {
        return [this, action] {
            if (const auto entry = selectedEntry())
                (this->*action)(entry->id);
        };
    };
    connect(m_copy, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::copyLink));
    connect(m_open, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::openLink));
    connect(m_unpublish, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::unpublish));
    connect(m_forget, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::forget));
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, withSelected(&PublishedGalleriesWindow::openLink));
    connect(&m_store, &PublishedGalleryStore::entriesChanged, this, [this] { reload(); });
    reload();
}

void PublishedGalleriesWindow::showShared()
{
    if (!sharedGalleriesWindow())
        sharedGalleriesWindow() = new PublishedGalleriesWindow(CloudPublishService::shared(), PublishedGalleryStore::shared());
    PublishedGalleriesWindow *window = sharedGalleriesWindow();
    window->show();
    window->raise();
    window->activateWindow();
}

PublishedGalleriesWindow *PublishedGalleriesWindow::sharedIfOpen() { return sharedGalleriesWindow().data(); }

std::optional<PublishedGalleryEntry> PublishedGalleriesWindow::selectedEntry() const
{
    const auto selected = m_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    if (const PublishedGalleryEntry *entry = m_store.entry(selected.first()->data(0, Qt::UserRole).toString()))
        return *entry;
    return std::nullopt;
}

void PublishedGalleriesWindow::reload()
{
    const QString selected = selectedEntry() ? selectedEntry()->id : QString();
    m_list->clear();
    const QLocale locale;
    for (const PublishedGalleryEntry &entry : m_store.entries()) {
        const QString linkText = m_copied.contains(entry.id) ? QStringLiteral("Copied") : entry.link.toString();
        auto *row = new QTreeWidgetItem(m_list, { entry.title, galleryKindText(entry.kind), QString::number(entry.photoCount),
                                                    locale.toString(entry.createdAt.toLocalTime(), QLocale::ShortFormat), linkText });
        row->setData(0, Qt::UserRole, entry.id);
        row->setToolTip(0, entry.title.toHtmlEscaped());
        row->setToolTip(4, entry.link.toString().toHtmlEscaped());
        if (m_unpublishing.contains(entry.id))
            row->setDisabled(true);
        if (entry.id == selected)
            row->setSelected(true);
    }
    m_list->setVisible(!m_store.entries().isEmpty());
    m_empty->setVisible(m_store.entries().isEmpty());
    updateButtons();
}

void PublishedGalleriesWindow::updateButtons()
{
    const auto entry = selectedEntry();
    const bool busy = entry && m_unpublishing.contains(entry->id);
    m_copy->setEnabled(entry.has_value());
    m_open->setEnabled(entry && isOpenableGalleryLink(entry->link));
    m_unpublish->setEnabled(entry && !busy);
    m_forget->setEnabled(entry && !busy);
}

void PublishedGalleriesWindow::copyLink(const QString &id)
{
    const PublishedGalleryEntry *entry = m_store.entry(id);
    if (!entry)
        return;
    QGuiApplication::clipboard()->setText(entry->link.toString());
    m_copied.insert(id);
    reload();
    QPointer<PublishedGalleriesWindow> self(this);
    QTimer::singleShot(copiedMarkMilliseconds, this, [self, id] {
        if (!self)
            return;
        self->m_copied.remove(id);
        self->reload();
    });
}

void PublishedGalleriesWindow::openLink(const QString &id)
{
    const PublishedGalleryEntry *entry = m_store.entry(id);
    if (!entry)
        return;
    if (!isOpenableGalleryLink(entry->link)) {
        UiServices::shared().beep();
        return;
    }
    Workspace::shared().openUrl(entry->link);
}

void PublishedGalleriesWindow::unpublish(const QString &id)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    if (!found || m_unpublishing.contains(id))
        return;
    const PublishedGalleryEntry entry = *found;
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = QStringLiteral("Unpublish “%1”?").arg(entry.title);
    alert.informativeText = QStringLiteral("Its %1 photo%2 will be removed from the cloud library. Anyone with the link will no "
                                           "longer be able to open it. This can't be undone.")
                                .arg(entry.photoCount)
                                .arg(entry.photoCount == 1 ? QString() : QStringLiteral("s"));
    alert.buttons = { QStringLiteral("Unpublish"), QStringLiteral("Cancel") };
    alert.destructiveButton = 0;
    alert.cancelButton = 1;
    QPointer<PublishedGalleriesWindow> self(this);
    UiServices::shared().showAlert(alert, this, [self, entry](const AlertAnswer &answer) {
        if (!self || answer.button != 0)
            return;
        self->m_unpublishing.insert(entry.id);
        self->m_message->clear();
        self->reload();
        PublishedGalleryStore *store = &self->m_store;
        self->m_service.unpublish(entry, [self, store, entry](const Expected<void, PublishError> &result) {
            if (result)
                store->remove(entry.id, PublishedGalleryStore::RemovalReason::unpublishedFromList);
            if (!self)
                return;
            self->m_unpublishing.remove(entry.id);
            if (!result)
                self->m_message->setText(QStringLiteral("“%1” could not be unpublished: %2")
                                             .arg(entry.title, result.error().localizedDescription()));
            self->reload();
        });
    });
}

void PublishedGalleriesWindow::forget(const QString &id)
{
    m_store.remove(id, PublishedGalleryStore::RemovalReason::forgottenLocally);
}

} // namespace fq
