// The published galleries window; see PublishedGalleriesWindow.h.
#include "publishingwindows/PublishedGalleriesWindow.h"

#include "platform/ui/UiServices.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "publishing/CloudPublishService.h"
#include "publishingwindows/PublishViewModel.h"
#include "utils/Log.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Lists the galleries held by a store and lets the user copy, open, unpublish, invite to, restrict
// or republish the selected one through a publish service. A row carries just the gallery's id; an
// action looks the entry up again by that id and copies it before starting work that finishes
// later. Work in flight, failures and the "Copied" mark live in containers keyed by id, which
// reload() reads to rebuild the rows and updateButtons() to set the buttons. Service callbacks
// hold the store directly and the window through a QPointer, so a result still reaches the store
// after the window has closed.
constexpr int copiedMarkMilliseconds = 1500;

// A QPointer rather than a plain pointer: it turns null by itself when the window is deleted,
// which tells showShared() to build a new one. Being a function-local static, it is created on
// first use.
QPointer<PublishedGalleriesWindow> &sharedGalleriesWindow()
{
    static QPointer<PublishedGalleriesWindow> window;
    return window;
}

// The label of a gallery's kind: only what differs from a gallery anyone with the link opens in the program.
QString galleryKindLabel(const PublishedGalleryEntry &entry)
{
    // An iCloudShare entry gets a label just when it is restricted to invited people; otherwise
    // the cell stays empty. The return after the switch covers a value outside the three cases.
    switch (entry.kind) {
    case PublishedGalleryKind::publicWeb:
        return QStringLiteral("public web page");
    case PublishedGalleryKind::iCloudShare:
        return entry.linkAccess == PublishLinkAccess::invitedOnly ? QStringLiteral("invited only") : QString();
    case PublishedGalleryKind::webLink:
        return QStringLiteral("web link (legacy)");
    }
    return {};
}

// Singular for exactly 1; 0 gives "0 photos" and 12 gives "12 photos". The alerts use it too,
// inside their sentences.
QString localizedPhotoCount(qint64 count)
{
    return count == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(count);
}

QString sizeOptionLabel(PublishSizeOption size)
{
    switch (size) {
    case PublishSizeOption::web:
        return QStringLiteral("Web %1 px").arg(2048);
    case PublishSizeOption::fullRes:
        return QStringLiteral("Full resolution");
    case PublishSizeOption::original:
        return QStringLiteral("Original files");
    }
    return {};
}

// The order must match the header labels and the texts given to a row in reload(), and the number
// of names must match setColumnCount(6). It is unscoped so that the names convert to the int
// section numbers the header and tree calls take.
enum Column { titleColumn, kindColumn, photosColumn, sizeColumn, dateColumn, linkColumn };

} // namespace

// The window keeps references to the service and the store and owns neither, so both must outlive
// it. The store must also outlive any request still running, because the callbacks keep its
// address after the window is gone.
PublishedGalleriesWindow::PublishedGalleriesWindow(PublishService &service, PublishedGalleryStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_service(service)
    , m_store(store)
{
    setWindowTitle(QStringLiteral("Published Galleries"));
    // What a window shows of failures and work in flight ends with it.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(980, 420);
    windowframe::autosave(*this, QStringLiteral("PublishedGalleriesWindow"));
    auto *column = new QVBoxLayout(this);
    // Widgets are created here without a parent; adding them to the layout of this window makes
    // the window their owner.
    m_list = new QTreeWidget;
    m_list->setColumnCount(6);
    m_list->setHeaderLabels({ QStringLiteral("Title"), QStringLiteral("Kind"), QStringLiteral("Photos"), QStringLiteral("Size"),
        QStringLiteral("Published"), QStringLiteral("Link") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The count, size and date are short and read whole; the title takes what is left.
    m_list->header()->setSectionResizeMode(titleColumn, QHeaderView::Stretch);
    for (int section : { photosColumn, sizeColumn, dateColumn })
        m_list->header()->setSectionResizeMode(section, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(kindColumn, 130);
    m_list->setColumnWidth(linkColumn, 260);
    column->addWidget(m_list, 1);
    // Has the same stretch as the list because reload() shows one or the other, so whichever is
    // visible fills the space.
    m_empty = new QLabel(QStringLiteral("No published galleries\nSelect photos and choose Share ▸ Publish Photos Online… (Shift+Ctrl+P)."));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    column->addWidget(m_empty, 1);
    // Stays hidden until copyLink() has a note to show about the copied link; unpublishing clears
    // it. Plain text format keeps Qt from reading the content as markup.
    m_message = new QLabel;
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setVisible(false);
    column->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    m_copy = new QPushButton(QStringLiteral("Copy Link"));
    m_open = new QPushButton(QStringLiteral("Open Link"));
    m_unpublish = new QPushButton(QStringLiteral("Unpublish…"));
    m_access = new QPushButton(QStringLiteral("Who Can Open"));
    auto *accessMenu = new QMenu(m_access);
    // Copies the access value into the action's handler, so the two menu entries share one piece
    // of code. The gallery is looked up when the entry is chosen, not when the menu is built, so
    // it applies to the selection of that moment.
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
    buttons->addWidget(m_unpublish);
    column->addLayout(buttons);
    // A widget rather than a bare layout, so that reload() can hide both labels with one call when
    // the list is empty.
    m_summaryLine = new QWidget;
    auto *summary = new QHBoxLayout(m_summaryLine);
    summary->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel;
    auto *permanent = new QLabel(QStringLiteral("Unpublishing is permanent."));
    for (QLabel *label : { m_summary, permanent }) {
        QFont small = label->font();
        // Nine tenths of the label's own size: a 10 point font becomes 9 points.
        small.setPointSizeF(small.pointSizeF() * 0.9);
        label->setFont(small);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    summary->addWidget(m_summary);
    summary->addStretch(1);
    summary->addWidget(permanent);
    column->addWidget(m_summaryLine);

    // Turns a member function taking an id into a handler for a signal. The selection is read when
    // the signal fires, and nothing happens without one. The handler takes no arguments, which Qt
    // allows: the checked flag of clicked and the item and column of itemDoubleClicked are simply
    // dropped.
    const auto withSelected = [this](void (PublishedGalleriesWindow::*action)(const QString &)) {
        return [this, action] {
            if (const auto entry = selectedEntry())
                (this->*action)(entry->id);
        };
    };
    connect(m_copy, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::copyLink));
    connect(m_open, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::openLink));
    connect(m_unpublish, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::unpublish));
    connect(m_invite, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::promptInvite));
    connect(m_republish, &QPushButton::clicked, this, withSelected(&PublishedGalleriesWindow::confirmRepublish));
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, withSelected(&PublishedGalleriesWindow::openLink));
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QTreeWidgetItem *item = m_list->itemAt(at);
        if (!item)
            return;
        // Makes the row under the pointer the current one first, so that the buttons below and the
        // menu speak of the same gallery.
        m_list->setCurrentItem(item);
        std::unique_ptr<QMenu> menu = contextMenu(item->data(0, Qt::UserRole).toString());
        // The position arrives in the coordinates of the viewport, not of the tree widget; mapping
        // it from the tree would shift the menu by the header's height.
        if (menu)
            menu->exec(m_list->viewport()->mapToGlobal(at));
    });
    // Changes made to the store elsewhere in the program reach the list this way too. With this
    // window as the context, the connection ends when the window is destroyed.
    connect(&m_store, &PublishedGalleryStore::entriesChanged, this, [this] { reload(); });
    // The first fill comes last, since it reaches into the list, the labels and the buttons, which
    // must all exist by then.
    reload();
}

// Reuses the window while one exists, and then shows, raises and activates it in either case, so a
// second request brings the open window to the front instead of making another.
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

// Goes from the selected row to its id and from there to the store, so the answer reflects the
// store's present content and not the texts in the row. It is empty when nothing is selected or
// when the id has left the store. The entry is returned by value, so a caller can keep it across
// later changes to the store.
std::optional<PublishedGalleryEntry> PublishedGalleriesWindow::selectedEntry() const
{
    const auto selected = m_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    if (const PublishedGalleryEntry *entry = m_store.entry(selected.first()->data(0, Qt::UserRole).toString()))
        return *entry;
    return std::nullopt;
}

// Rebuilds the whole list from the store and the window's own state, so a method that changes
// m_copied, m_errors, m_unpublishing or m_republishing calls this afterwards to make the change
// visible.
void PublishedGalleriesWindow::reload()
{
    // Must be read before clear(), which drops the selection along with the rows. It is kept as an
    // id because the old row items are deleted.
    const QString selected = selectedEntry() ? selectedEntry()->id : QString();
    m_list->clear();
    const QLocale locale;
    for (const PublishedGalleryEntry &entry : m_store.entries()) {
        // The link cell doubles as the status cell, and the order of the tests sets what wins:
        // republishing status, then "Unpublishing…", then an error, then "Copied", then the link.
        // A gallery that is being unpublished while its "Copied" mark is still set therefore reads
        // "Unpublishing…".
        QString linkText = m_copied.contains(entry.id) ? QStringLiteral("Copied") : entry.link.toString();
        if (m_republishing.contains(entry.id))
            linkText = m_republishing.value(entry.id);
        else if (m_unpublishing.contains(entry.id))
            linkText = QStringLiteral("Unpublishing…");
        else if (m_errors.contains(entry.id))
            linkText = QStringLiteral("⚠ ") + m_errors.value(entry.id);
        auto *row = new QTreeWidgetItem(m_list, { entry.title, galleryKindLabel(entry), localizedPhotoCount(entry.photoCount),
                                                    sizeOptionLabel(entry.sizeOption),
                                                    locale.toString(entry.createdAt.toLocalTime(), QLocale::ShortFormat), linkText });
        // The id travels with the row in column 0; selectedEntry() and the context menu handler
        // read it back from there. Titles can repeat, so they could not serve to find the entry.
        row->setData(0, Qt::UserRole, entry.id);
        // The link is put on every column, so it can still be found while the link cell shows a
        // status or an error.
        for (int column = 0; column < m_list->columnCount(); ++column)
            row->setToolTip(column, entry.link.toString().toHtmlEscaped());
        // The same condition under which the cell shows the ⚠ text: an error recorded and no work
        // running that would hide it.
        if (m_errors.contains(entry.id) && !isBusy(entry.id))
            row->setForeground(linkColumn, QColor(QStringLiteral("#ff9f0a")));
        if (isBusy(entry.id))
            row->setDisabled(true);
        if (entry.id == selected)
            row->setSelected(true);
    }
    const qsizetype count = m_store.entries().size();
    // List and summary show from one gallery on, the hint just at zero, so the "0 galleries" text
    // set below is never seen.
    m_list->setVisible(count > 0);
    m_empty->setVisible(count == 0);
    m_summaryLine->setVisible(count > 0);
    m_summary->setText(count == 1 ? QStringLiteral("1 gallery") : QStringLiteral("%1 galleries").arg(count));
    updateButtons();
}

// Derives the state of the buttons from the selection, the entry's kind and the work in flight.
// With nothing selected they are disabled, as each condition begins with the entry being present.
void PublishedGalleriesWindow::updateButtons()
{
    const auto entry = selectedEntry();
    const bool busy = entry && isBusy(entry->id);
    // Access and invitations need both a share and a service that implements the share operations;
    // shareOperations() gives null for one that doesn't.
    const bool shared = entry && entry->kind == PublishedGalleryKind::iCloudShare && shareOperations();
    m_access->setEnabled(shared && !busy);
    m_invite->setEnabled(shared && !busy);
    m_republish->setEnabled(entry && entry->kind == PublishedGalleryKind::webLink && shareOperations() && !busy);
    // Copying is allowed even while the gallery is busy, and so is opening, since neither changes
    // the gallery.
    m_copy->setEnabled(entry.has_value());
    m_open->setEnabled(entry && canOpenPublishedGallery(*entry));
    m_unpublish->setEnabled(entry && !busy);
    // A recorded error turns the label into "Retry Unpublish…", but a click runs the same
    // unpublish() with its confirmation.
    m_unpublish->setText(entry && m_errors.contains(entry->id) ? QStringLiteral("Retry Unpublish…") : QStringLiteral("Unpublish…"));
}

// Builds the menu for one gallery and hands it to the caller, or gives null when the id is no
// longer in the store. The entry is used just to decide which items appear; the actions keep the
// id and look it up again when triggered.
std::unique_ptr<QMenu> PublishedGalleriesWindow::contextMenu(const QString &id)
{
    const PublishedGalleryEntry *entry = m_store.entry(id);
    if (!entry)
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    const bool busy = isBusy(id);
    const auto add = [&menu, busy](const QString &text, bool disabledWhileBusy, std::function<void()> action) {
        QAction *item = menu->addAction(text);
        // Disabled only when both hold: the action is one that must wait, and the gallery is busy.
        // Copy and Open pass false and so stay enabled.
        item->setEnabled(!(disabledWhileBusy && busy));
        QObject::connect(item, &QAction::triggered, item, std::move(action));
    };
    QPointer<PublishedGalleriesWindow> self(this);
    // Binds a member function, the id and any further arguments into an action. An example is
    // removeFromListOnly with false, which makes it ask before it forgets the gallery. The
    // QPointer check makes a call after the window's end do nothing.
    const auto act = [self, id](auto method, auto... arguments) {
        return [self, id, method, arguments...] {
            if (self)
                (self->*method)(id, arguments...);
        };
    };
    add(QStringLiteral("Copy Link"), false, act(&PublishedGalleriesWindow::copyLink));
    add(QStringLiteral("Open Link"), false, act(&PublishedGalleriesWindow::openLink));
    if (entry->kind == PublishedGalleryKind::iCloudShare && shareOperations()) {
        menu->addSeparator();
        add(QStringLiteral("Invite Someone…"), true, act(&PublishedGalleriesWindow::promptInvite));
        // Offers the change away from the present setting, where the menu of the "Who Can Open"
        // button lists both and relies on changeLinkAccess() to ignore the one already in force.
        if (entry->linkAccess == PublishLinkAccess::invitedOnly)
            add(QStringLiteral("Let Anyone with the Link View"), true,
                act(&PublishedGalleriesWindow::changeLinkAccess, PublishLinkAccess::anyoneWithLink));
        else
            add(QStringLiteral("Restrict to Invited People"), true,
                act(&PublishedGalleriesWindow::changeLinkAccess, PublishLinkAccess::invitedOnly));
    }
    if (entry->kind == PublishedGalleryKind::webLink && shareOperations()) {
        menu->addSeparator();
        add(QStringLiteral("Republish as Cloud Library Share…"), true, act(&PublishedGalleriesWindow::confirmRepublish));
    }
    menu->addSeparator();
    add(QStringLiteral("Unpublish…"), true, act(&PublishedGalleriesWindow::unpublish));
    // Forgetting a gallery that may still be online is offered here just after a failure was
    // recorded for it.
    if (m_errors.contains(id))
        add(QStringLiteral("Remove from List Only…"), true, act(&PublishedGalleriesWindow::removeFromListOnly, false));
    return menu;
}

void PublishedGalleriesWindow::copyLink(const QString &id)
{
    const PublishedGalleryEntry *entry = m_store.entry(id);
    if (!entry)
        return;
    QGuiApplication::clipboard()->setText(entry->link.toString());
    m_copied.insert(id);
    // Sets an empty text for other links, so the note of an earlier copy goes away, and the label
    // is then hidden and takes no room.
    m_message->setText(isThisComputerOnlyLink(entry->link) ? thisComputerOnlyLinkNote : QString());
    m_message->setVisible(!m_message->text().isEmpty());
    reload();
    QPointer<PublishedGalleriesWindow> self(this);
    // After 1500 ms the mark is taken out and a second reload() puts the link back in the cell.
    // The window is the timer's context, so the call is dropped if the window is destroyed first.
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
    // The button is disabled for a gallery that can't be opened, but a double click and the
    // context menu come here regardless, so the test is repeated and answered with a beep.
    if (!canOpenPublishedGallery(*entry)) {
        UiServices::shared().beep();
        return;
    }
    openPublishedGallery(*entry);
}

// Asks first, then marks the gallery busy, then calls the service; the outcome arrives later in
// the callback. A gallery that is already being unpublished or republished is left alone, so one
// request can't overlap the other.
void PublishedGalleriesWindow::unpublish(const QString &id)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    if (!found || isBusy(id))
        return;
    // A copy, because the pointer belongs to the store, whose content can change while the alert
    // or the request is open.
    const PublishedGalleryEntry entry = *found;
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = QStringLiteral("Unpublish “%1”?").arg(entry.title);
    // The parentheses make arg() fill in the count for whichever sentence is chosen; with one
    // photo it reads "The gallery and its 1 photo will be removed…".
    alert.informativeText = (entry.kind == PublishedGalleryKind::iCloudShare
                                    ? QStringLiteral("The gallery and its %1 will be removed from the cloud library, including for "
                                                     "anyone who already opened the share. ")
                                    : QStringLiteral("The gallery and its %1 will be removed from the public site. "))
                                .arg(localizedPhotoCount(entry.photoCount))
        + QStringLiteral("Anyone with the link will no longer be able to open it. This can't be undone.");
    alert.buttons = { QStringLiteral("Unpublish"), QStringLiteral("Cancel") };
    alert.destructiveButton = 0;
    alert.cancelButton = 1;
    // Buttons are counted from 0 in the order above, so 1 is Cancel: the default is the choice
    // that removes nothing.
    alert.defaultButton = 1;
    QPointer<PublishedGalleriesWindow> self(this);
    UiServices::shared().showAlert(alert, this, [self, entry](const AlertAnswer &answer) {
        if (!self || answer.button != 0)
            return;
        // The busy mark and the removal of the old error come before reload() and the request, so
        // the row shows "Unpublishing…" and is disabled while the service works.
        self->m_unpublishing.insert(entry.id);
        self->m_errors.remove(entry.id);
        self->m_message->clear();
        self->m_message->setVisible(false);
        self->reload();
        logMessage(QStringLiteral("🗑️ UNPUBLISH: richiesto per “%1” (%2, %3 foto)").arg(entry.title, entry.id).arg(entry.photoCount));
        // Taken out of the window now, because the callback may run after the window is gone and
        // must not reach the store through it.
        PublishedGalleryStore *store = &self->m_store;
        self->m_service.unpublish(entry, [self, store, entry](const Expected<void, PublishError> &result) {
            // Comes before the check of the window: a gallery that was taken offline has to leave
            // the list even if nobody is looking at it any more.
            if (result)
                store->remove(entry.id, PublishedGalleryStore::RemovalReason::unpublishedFromList);
            // With the window closed there is nowhere to show a failure, so it goes to the log;
            // the entry remains in the store because it is removed only on success.
            if (!self) {
                if (!result)
                    logMessage(QStringLiteral("⚠️ UNPUBLISH: “%1” fallito a finestra chiusa — resta in lista: %2")
                                   .arg(entry.title, result.error().localizedDescription()));
                return;
            }
            self->m_unpublishing.remove(entry.id);
            if (!result) {
                // The error is recorded and drawn before the alert opens, so the row already
                // carries its ⚠ text behind it and keeps it after the alert is dismissed.
                self->m_errors.insert(entry.id, result.error().localizedDescription());
                self->reload();
                self->presentUnpublishFailure(entry, result.error().localizedDescription());
                return;
            }
            self->reload();
        });
    });
}

void PublishedGalleriesWindow::presentUnpublishFailure(const PublishedGalleryEntry &entry, const QString &description)
{
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    alert.messageText = QStringLiteral("Couldn't unpublish “%1”").arg(entry.title);
    alert.informativeText = description
        + QStringLiteral("\n\nThe gallery is still online and stays in this list so you can try again. “Remove from List "
                         "Only” forgets it here without taking it offline.");
    alert.buttons = { QStringLiteral("OK"), QStringLiteral("Remove from List Only") };
    alert.cancelButton = 0;
    QPointer<PublishedGalleriesWindow> self(this);
    UiServices::shared().showAlert(alert, this, [self, id = entry.id](const AlertAnswer &answer) {
        // Passes true because this alert has already explained what forgetting the gallery means;
        // a second question would repeat it.
        if (self && answer.button == 1)
            self->removeFromListOnly(id, true);
    });
}

// Runs twice when not yet confirmed: the first pass asks, and the answer calls it again with true.
// The checks at the top then run again as well, so a gallery that was removed or became busy while
// the alert was open is left alone.
void PublishedGalleriesWindow::removeFromListOnly(const QString &id, bool confirmed)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    if (!found || isBusy(id))
        return;
    const PublishedGalleryEntry entry = *found;
    if (!confirmed) {
        AlertRequest alert;
        alert.style = AlertRequest::Style::Warning;
        alert.messageText = QStringLiteral("Remove “%1” from this list only?").arg(entry.title);
        alert.informativeText = QStringLiteral("The gallery stays online and anyone with the link can still open it. You will no "
                                               "longer be able to unpublish it from here or from your other computers.\n\nLink: ")
            + entry.link.toString();
        alert.buttons = { QStringLiteral("Remove from List"), QStringLiteral("Cancel") };
        alert.destructiveButton = 0;
        alert.cancelButton = 1;
        alert.defaultButton = 1;
        QPointer<PublishedGalleriesWindow> self(this);
        UiServices::shared().showAlert(alert, this, [self, id](const AlertAnswer &answer) {
            if (self && answer.button == 0)
                self->removeFromListOnly(id, true);
        });
        return;
    }
    logMessage(QStringLiteral("🗑️ UNPUBLISH: “%1” (%2) tolta SOLO dalla lista locale — resta online").arg(entry.title, entry.id));
    // Errors are kept by id in the window, not in the store, so the entry here has to be dropped
    // separately.
    m_errors.remove(id);
    m_store.remove(id, PublishedGalleryStore::RemovalReason::forgottenLocally);
}

bool PublishedGalleriesWindow::isBusy(const QString &id) const
{
    return m_unpublishing.contains(id) || m_republishing.contains(id);
}

PublishShareOperations *PublishedGalleriesWindow::shareOperations() const
{
    // The share operations are an optional second interface of the service object. The cast gives
    // null when the service lacks it, and callers use that to disable or skip what depends on it.
    return dynamic_cast<PublishShareOperations *>(&m_service);
}

void PublishedGalleriesWindow::showResult(const QString &message, const QString &informative)
{
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
    alert.messageText = message;
    alert.informativeText = informative;
    // The answer is ignored, as the alert just informs.
    UiServices::shared().showAlert(alert, this, [](const AlertAnswer &) {});
}

void PublishedGalleriesWindow::changeLinkAccess(const QString &id, PublishLinkAccess access)
{
    const PublishedGalleryEntry *found = m_store.entry(id);
    PublishShareOperations *operations = shareOperations();
    // Besides a missing entry, a busy one or one of the wrong kind, this stops a request for the
    // access already in force, which the button's menu can produce.
    if (!found || !operations || found->kind != PublishedGalleryKind::iCloudShare || isBusy(id) || found->linkAccess == access)
        return;
    const PublishedGalleryEntry entry = *found;
    m_errors.remove(id);
    reload();
    QPointer<PublishedGalleriesWindow> self(this);
    PublishedGalleryStore *store = &m_store;
    operations->setLinkAccess(access, entry, [self, store, entry](const Expected<PublishedGalleryEntry, PublishError> &result) {
        // Goes to the store whether or not the window still exists; redrawing is left to the
        // entriesChanged connection made in the constructor.
        if (result) {
            // Where it stands; a gallery taken off the list meanwhile stays off it.
            store->replaceInPlace(*result);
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
        // A cancelled prompt gives no value and becomes an empty string, as does an input of
        // spaces alone once trimmed; both end here without a request.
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
                // Shows the text the service returned, while the failure alert below shows the
                // address as typed.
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

// Just asks; the work is in startRepublish(). It accepts webLink entries only, since the operation
// turns an old web gallery into a share.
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
    alert.defaultButton = 1; // the link changes: not a thing to do with Return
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
    // The id maps to a status text, and its mere presence makes the gallery busy. It is set before
    // the request so that the row is disabled from the start.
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
            // Overwrites the previous status under the same id, and reload() shows it in the link
            // cell.
            self->m_republishing.insert(id, status);
            self->reload();
        },
        [self, store, entry](const Expected<RepublishResult, PublishError> &result) {
            // Done first for success and failure alike, so that the reloads below no longer find
            // the gallery busy.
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
            // The new share is stored before the old entry is removed, and before any check of the
            // window, so its link is kept even if the window was closed during the upload.
            store->upsert(result->entry);
            const QString done = QStringLiteral("“%1” is now a cloud library share").arg(entry.title);
            // The share succeeded but the public copy is still up. The old entry stays in the
            // store, marked with the reason, so that it can be unpublished again; removing it
            // would lose the means to do so from this list.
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
            // Reached once the public copy is gone as well, so the old entry has nothing left to
            // manage.
            store->remove(entry.id, PublishedGalleryStore::RemovalReason::republishedAsShare);
            if (self) {
                self->reload();
                self->showResult(done, QStringLiteral("The new link is in the list. The old web link no longer works."));
            }
        });
}

} // namespace fq
