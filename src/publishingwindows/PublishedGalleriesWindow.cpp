// The published galleries window; see PublishedGalleriesWindow.h.
#include "publishingwindows/PublishedGalleriesWindow.h"

#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "publishing/CloudPublishService.h"
#include "publishingwindows/PublishViewModel.h"
#include "utils/Log.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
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
    resize(920, 420);
    auto *column = new QVBoxLayout(this);
    m_list = new QTreeWidget;
    m_list->setColumnCount(5);
    m_list->setHeaderLabels({ QStringLiteral("Title"), QStringLiteral("Kind"), QStringLiteral("Photos"),
        QStringLiteral("Published"), QStringLiteral("Link") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    // The count and date are short and read whole; the title takes what is left.
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int section : { 2, 3 })
        m_list->header()->setSectionResizeMode(section, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(1, 190);
    m_list->setColumnWidth(4, 220);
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
    m_access = new QPushButton(QStringLiteral("Who Can Open"));
    auto *accessMenu = new QMenu(m_access);
    const auto addAccess = [this, accessMenu](const QString &text, PublishLinkAccess access) {
        accessMenu->addAction(text, this, [this, access] {
            if (const auto entry = selectedEntry())
                changeLinkAccess(entry->id, access);
        });
    };
    addAccess(QStringLiteral("Anyone with the Link"), PublishLinkAccess::anyoneWithLink);
    addAccess(QStringLiteral("Only Invited People"), PublishLinkAccess::invitedOnly);
    m_access->setMenu(accessMenu);
    m_invite = new QPushButton(QStringLiteral("Invite…"));
    m_republish = new QPushButton(QStringLiteral("Republish as Share…"));
    buttons->addWidget(m_copy);
    buttons->addWidget(m_open);
    buttons->addWidget(m_access);
    buttons->addWidget(m_invite);
    buttons->addWidget(m_republish);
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
    connect(m_invite, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::promptInvite));
    connect(m_republish, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::confirmRepublish));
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
        QString linkText = m_copied.contains(entry.id) ? QStringLiteral("Copied") : entry.link.toString();
        if (m_republishing.contains(entry.id))
            linkText = m_republishing.value(entry.id);
        else if (m_errors.contains(entry.id))
            linkText = m_errors.value(entry.id);
        auto *row = new QTreeWidgetItem(m_list, { entry.title, galleryKindText(entry.kind), QString::number(entry.photoCount),
                                                    locale.toString(entry.createdAt.toLocalTime(), QLocale::ShortFormat), linkText });
        row->setData(0, Qt::UserRole, entry.id);
        row->setToolTip(0, entry.title.toHtmlEscaped());
        row->setToolTip(4, entry.link.toString().toHtmlEscaped());
        if (entry.kind == PublishedGalleryKind::iCloudShare && entry.linkAccess)
            row->setText(1, galleryKindText(entry.kind)
                    + (*entry.linkAccess == PublishLinkAccess::invitedOnly ? QStringLiteral(" (invited people)")
                                                                           : QStringLiteral(" (anyone with the link)")));
        if (isBusy(entry.id))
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
    const bool busy = entry && isBusy(entry->id);
    const bool shared = entry && entry->kind == PublishedGalleryKind::iCloudShare && shareOperations();
    m_access->setEnabled(shared && !busy);
    m_invite->setEnabled(shared && !busy);
    m_republish->setEnabled(entry && entry->kind == PublishedGalleryKind::webLink && shareOperations() && !busy);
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
    if (!found || isBusy(id))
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
        self->m_errors.remove(entry.id);
        self->m_message->clear();
        self->reload();
        PublishedGalleryStore *store = &self->m_store;
        self->m_service.unpublish(entry, [self, store, entry](const Expected<void, PublishError> &result) {
            if (result)
                store->remove(entry.id, PublishedGalleryStore::RemovalReason::unpublishedFromList);
            if (!self)
                return;
            self->m_unpublishing.remove(entry.id);
            if (!result) {
                self->m_errors.insert(entry.id, result.error().localizedDescription());
                self->m_message->setText(QStringLiteral("“%1” could not be unpublished: %2")
                                             .arg(entry.title, result.error().localizedDescription()));
            }
            self->reload();
        });
    });
}

void PublishedGalleriesWindow::forget(const QString &id)
{
    if (isBusy(id))
        return;
    m_errors.remove(id);
    m_store.remove(id, PublishedGalleryStore::RemovalReason::forgottenLocally);
}

bool PublishedGalleriesWindow::isBusy(const QString &id) const
{
    return m_unpublishing.contains(id) || m_republishing.contains(id);
}

PublishShareOperations *PublishedGalleriesWindow::shareOperations() const
{
    return dynamic_cast<PublishShareOperations *>(&m_service);
}

void PublishedGalleriesWindow::showResult(const QString &message, const QString &informative)
{
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
    alert.messageText = message;
    alert.informativeText = informative;
    UiServices::shared().showAlert(alert, this, [](const AlertAnswer &) {});
}

void PublishedGalleriesWindow::changeLinkAccess(const QString &id, PublishLinkAccess access)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    PublishShareOperations *operations = shareOperations();
    if (!found || !operations || isBusy(id) || found->linkAccess == access)
        return;
    const PublishedGalleryEntry entry = *found;
    m_errors.remove(id);
    reload();
    QPointer<PublishedGalleriesWindow> self(this);
    PublishedGalleryStore *store = &m_store;
    operations->setLinkAccess(access, entry, [self, store, entry](const Expected<PublishedGalleryEntry, PublishError> &result) {
        if (result) {
            // A gallery taken off the list meanwhile stays off it.
            if (store->entry(entry.id))
                store->upsert(*result);
            return;
        }
        if (!self)
            return;
        self->m_errors.insert(entry.id, result.error().localizedDescription());
        self->reload();
        AlertRequest alert;
        alert.messageText = QStringLiteral("Couldn't change who can open “%1”").arg(entry.title);
        alert.informativeText = result.error().localizedDescription();
        UiServices::shared().showAlert(alert, self, [](const AlertAnswer &) {});
    });
}

void PublishedGalleriesWindow::promptInvite(const QString &id)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    if (!found || !shareOperations() || isBusy(id) || found->kind != PublishedGalleryKind::iCloudShare)
        return;
    const PublishedGalleryEntry entry = *found;
    TextPromptRequest prompt;
    prompt.title = QStringLiteral("Invite someone to “%1”").arg(entry.title);
    prompt.label = QStringLiteral("Type the email address or phone number of their cloud library account. They'll be able "
                                  "to open the gallery in Fenquill — view only.");
    prompt.okText = QStringLiteral("Invite");
    prompt.placeholder = QStringLiteral("name@example.com");
    QPointer<PublishedGalleriesWindow> self(this);
    UiServices::shared().promptText(prompt, this, [self, entry](const std::optional<QString> &typed) {
        const QString address = typed ? typed->trimmed() : QString();
        if (!self || address.isEmpty())
            return;
        PublishShareOperations *operations = self->shareOperations();
        if (!operations)
            return;
        operations->invite(address, entry, [self, entry, address](const Expected<QString, PublishError> &result) {
            if (!self)
                return;
            if (result) {
                self->showResult(QStringLiteral("Invited ") + *result,
                    QStringLiteral("They'll find “%1” in the cloud library once they open the link. Fenquill sends no "
                                   "mail: copy the link and pass it on.")
                        .arg(entry.title));
                return;
            }
            AlertRequest alert;
            alert.messageText = QStringLiteral("Couldn't invite ") + address;
            alert.informativeText = result.error().localizedDescription();
            UiServices::shared().showAlert(alert, self, [](const AlertAnswer &) {});
        });
    });
}

void PublishedGalleriesWindow::confirmRepublish(const QString &id)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    if (!found || found->kind != PublishedGalleryKind::webLink || !shareOperations() || isBusy(id))
        return;
    const PublishedGalleryEntry entry = *found;
    AlertRequest alert;
    alert.messageText = QStringLiteral("Republish “%1” as a cloud library share?").arg(entry.title);
    alert.informativeText = QStringLiteral("Its %1 photos will be downloaded from the old public copy and uploaded again as "
                                           "a cloud library share, then the public copy is removed.\n\nThe link CHANGES: the "
                                           "old one stops working, so anyone you already sent it to will need the new one.")
                                .arg(entry.photoCount);
    alert.buttons = { QStringLiteral("Republish"), QStringLiteral("Cancel") };
    alert.cancelButton = 1;
    QPointer<PublishedGalleriesWindow> self(this);
    UiServices::shared().showAlert(alert, this, [self, entry](const AlertAnswer &answer) {
        if (self && answer.button == 0)
            self->startRepublish(entry);
    });
}

void PublishedGalleriesWindow::startRepublish(const PublishedGalleryEntry &entry)
{
    PublishShareOperations *operations = shareOperations();
    if (!operations)
        return;
    m_republishing.insert(entry.id, QStringLiteral("Starting…"));
    m_errors.remove(entry.id);
    reload();
    logMessage(QStringLiteral("♻️ REPUBLISH: richiesto per “%1” (%2)").arg(entry.title, entry.id));
    QPointer<PublishedGalleriesWindow> self(this);
    PublishedGalleryStore *store = &m_store;
    operations->republishAsShare(
        entry,
        [self, id = entry.id](const QString &status) {
            if (!self)
                return;
            self->m_republishing.insert(id, status);
            self->reload();
        },
        [self, store, entry](const Expected<RepublishResult, PublishError> &result) {
            if (self)
                self->m_republishing.remove(entry.id);
            if (!result) {
                if (!self)
                    return;
                self->m_errors.insert(entry.id, result.error().localizedDescription());
                self->reload();
                AlertRequest alert;
                alert.messageText = QStringLiteral("Couldn't republish “%1”").arg(entry.title);
                alert.informativeText
                    = result.error().localizedDescription() + QStringLiteral("\n\nThe gallery is unchanged: the old link still works.");
                UiServices::shared().showAlert(alert, self, [](const AlertAnswer &) {});
                return;
            }
            store->upsert(result->entry);
            const QString done = QStringLiteral("“%1” is now a cloud library share").arg(entry.title);
            if (result->legacyStillOnline) {
                if (!self)
                    return;
                self->m_errors.insert(entry.id, *result->legacyStillOnline);
                self->reload();
                self->showResult(done,
                    QStringLiteral("The old public gallery couldn't be removed (%1) and is still online. It stays in this "
                                   "list so you can try “Unpublish…” again.")
                        .arg(*result->legacyStillOnline));
                return;
            }
            store->remove(entry.id, PublishedGalleryStore::RemovalReason::republishedAsShare);
            if (self) {
                self->reload();
                self->showResult(done, QStringLiteral("The new link is in the list. The old web link no longer works."));
            }
        });
}

} // namespace fq
