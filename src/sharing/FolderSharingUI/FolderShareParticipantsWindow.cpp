// The participants window; see FolderShareParticipantsWindow.h.
#include "sharing/FolderSharingUI/FolderShareParticipantsWindow.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "librarykit/TWSchema.h"
#include "platform/ui/Symbols.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderShareService.h"
#include "sharing/FolderSharingUI/FolderShareCommands.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

using Permission = CloudShareParticipant::Permission;

// The windows open now, keyed by standardized path: the constructor adds an entry, the destructor
// takes it out. The pointers own nothing, and the map has no lock, so it belongs to the main
// thread.
QHash<QString, FolderShareParticipantsWindow *> &openParticipantsWindows()
{
    static QHash<QString, FolderShareParticipantsWindow *> windows;
    return windows;
}

// The context is fixed to "share"; without a translation Qt hands back the source text itself, so
// a label is not left blank.
QString participantsText(const char *source, const char *key)
{
    return QCoreApplication::translate("share", source, key);
}

// Empties a layout built by addContent, the rows inside its nested layouts included; the widgets go
// on a later turn, as a rebuild may come from one of their own signals.
void clearContent(QLayout *layout)
{
    // takeAt() hands the item over to the caller, hence the delete at the end of each turn; the
    // next item then moves up to index 0.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // The widgets of a nested layout are children of the content widget, not of that layout,
        // so deleting the layout alone would leave them on screen. It is emptied first, and as a
        // layout is its own item, the delete below frees it. A stretch is neither widget nor
        // layout and is just deleted.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        else if (QLayout *nested = item->layout())
            clearContent(nested);
        delete item;
    }
}

QLabel *participantsLabel(const QString &text, qreal points, QWidget *parent, bool secondary = true)
{
    auto *label = new QLabel(text, parent);
    // Names of people and folders and error texts end up here; as plain text, a "<b>" in one of
    // them shows as typed instead of turning into markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

QString innerShareNoticeText(const QString &folderName)
{
    //: Folder context menu / participants window, disabled: a subfolder has its own share and stays in it
    return QCoreApplication::translate("share", "“%1” is shared separately and is not part of this share", "share.menu.innerShare")
        .arg(folderName);
}

QString participantNameText(const TWSharePerson &person)
{
    // A missing and an empty name both lead to the placeholder; the text is not trimmed, so a name
    // made of spaces would show as it is.
    if (person.name && !person.name->isEmpty())
        return *person.name;
    //: Placeholder name for a share participant with no known identity
    return participantsText("Invited person", "share.participant.unnamed");
}

QString participantStatusText(CloudShareParticipant::AcceptanceStatus acceptance)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a status is added. Unknown, and a value outside the enumeration, reach the last return.
    switch (acceptance) {
    case CloudShareParticipant::AcceptanceStatus::Pending:
        return participantsText("Invitation sent", "share.status.pending");
    case CloudShareParticipant::AcceptanceStatus::Accepted:
        return participantsText("Accepted", "share.status.accepted");
    case CloudShareParticipant::AcceptanceStatus::Removed:
        return participantsText("Removed", "share.status.removed");
    case CloudShareParticipant::AcceptanceStatus::Unknown:
        break;
    }
    return participantsText("Unknown", "share.status.unknown");
}

// The order of the tests matters. A failed reload keeps the earlier state, so with both
// `loadError` and `state` set the answer is `error`, not the old guests. `state` is read only
// after the test that it exists, and addContent() relies on that when it dereferences the
// optionals.
FolderShareParticipantsModel::Display FolderShareParticipantsModel::display() const
{
    if (loadError)
        return Display::error;
    if (!state)
        return Display::loading;
    if (!state->isShared)
        return Display::notShared;
    return state->guests().isEmpty() ? Display::noGuests : Display::guests;
}

// Independent of `isShared`: a state that carries a link gets the link row even where display()
// answers `notShared` or `noGuests`.
bool FolderShareParticipantsModel::showsLink() const
{
    return !loadError && state && state->url;
}

bool FolderShareParticipantsModel::permissionChangeNeeded(const TWSharePerson &person, Permission chosen)
{
    return person.permission != chosen;
}

// Gives null when no window is registered, as QHash::value() then returns a default pointer.
FolderShareParticipantsWindow *FolderShareParticipantsWindow::openWindow(const QString &folderURL)
{
    return openParticipantsWindows().value(path::standardized(folderURL));
}

// A window already open is only brought forward, with the contents it has; it is not read again. A
// new one is shown before its first load, so the progress bar stands in until the state arrives.
FolderShareParticipantsWindow *FolderShareParticipantsWindow::showForFolder(const QString &folderURL)
{
    FolderShareParticipantsWindow *window = openWindow(folderURL);
    if (!window) {
        window = new FolderShareParticipantsWindow(folderURL);
        // Centres the window on the area free of panels. With 1920 × 1040 available from (0, 0),
        // the centre is (959, 519); a 460 × 340 window has its own at (229, 169), so it moves to
        // (730, 350). Without a screen the position is left to the platform.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - window->rect().center());
        window->show();
        window->reload();
    }
    window->raise();
    window->activateWindow();
    return window;
}

FolderShareParticipantsWindow::FolderShareParticipantsWindow(const QString &folderURL)
    : QWidget(nullptr, Qt::Window)
    , m_folderURL(folderURL)
{
    // Closing also deletes the window, which clears its entry in the map. Work still running then
    // comes back to a null QPointer, which is why the callbacks in this class test `self` first.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FolderShareParticipantsWindow"));
    //: Title of the participants window
    setWindowTitle(QCoreApplication::translate("share", "“%1” — Shared With", "share.people.window")
                       .arg(path::lastComponent(path::standardized(folderURL))));
    resize(460, 340);
    setMinimumSize(420, 300);
    // The destructor builds the same key from `m_folderURL`, so both must standardize the path in
    // the same way.
    openParticipantsWindows().insert(path::standardized(folderURL), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // Only the layout inside the scroll area is emptied by rebuild(). The divider and the buttons
    // below stay for the window's whole life, so `m_stop` remains valid and the buttons stay in
    // view while a long list scrolls.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *contentWidget = new QWidget(scroll);
    m_content = new QVBoxLayout(contentWidget);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(12);
    scroll->setWidget(contentWidget);
    column->addWidget(scroll, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *buttons = new QHBoxLayout;
    //: Opens the sharing options, where one more person is invited
    auto *invite = new QPushButton(QCoreApplication::translate("share", "Sharing Options…", "share.people.invite"), this);
    connect(invite, &QPushButton::clicked, this, [this] {
        // The command may end after the window has been closed; the weak pointer turns the
        // callback into nothing then.
        QPointer<FolderShareParticipantsWindow> self(this);
        presentSharingOptions(m_folderURL, [self] {
            if (self)
                self->reload();
        });
    });
    auto *stop = new QPushButton(QCoreApplication::translate("share", "Stop Sharing", "share.menu.stop"), this);
    stop->setObjectName(QStringLiteral("StopSharingButton"));
    connect(stop, &QPushButton::clicked, this, [this] {
        QPointer<FolderShareParticipantsWindow> self(this);
        // Unlike the invite button, this one may close the window. After Cancel the callback does
        // not run, so the window stays as it was.
        confirmAndStopSharing(m_folderURL, [self] {
            if (self)
                self->followStoppedShare();
        });
    });
    m_stop = stop;
    buttons->addWidget(invite);
    buttons->addStretch(1);
    buttons->addWidget(stop);
    column->addLayout(buttons);
    // Last, because it needs both `m_content` and `m_stop`. The model is still empty here, so this
    // first pass puts up the progress bar.
    rebuild();
}

FolderShareParticipantsWindow::~FolderShareParticipantsWindow()
{
    auto &windows = openParticipantsWindows();
    const QString key = path::standardized(m_folderURL);
    // Takes out only this window's own entry; one that points to another window for the same path
    // stays.
    if (windows.value(key) == this)
        windows.remove(key);
}

// The inner shares are read here on the main thread, the share state on a background queue, and
// the result is applied back on the main thread. Until then the old contents stay visible. If the
// window has gone meanwhile, neither `then` nor reloaded() happens.
void FolderShareParticipantsWindow::reload(std::function<void()> then)
{
    m_model.excludedShares = FolderShareBadges::shared().innerShares(m_folderURL);
    QPointer<FolderShareParticipantsWindow> self(this);
    // Copied so that the background block needs nothing from the window, which may be deleted
    // while the service works.
    const QString folderURL = m_folderURL;
    DispatchQueue::global(QoS::UserInitiated).async([self, folderURL, then = std::move(then)] {
        auto state = FolderShareService::shared().shareState(folderURL);
        DispatchQueue::main().async([self, state = std::move(state), then] {
            if (!self)
                return;
            // A failure leaves the previous `state` in place and only covers it with the error
            // text; the next successful load replaces the state and uncovers it.
            if (state) {
                self->m_model.state = *state;
                self->m_model.loadError.reset();
            } else {
                self->m_model.loadError = state.error().errorDescription();
            }
            self->rebuild();
            // `then` sees the new model and the rebuilt contents, and runs after a failed load
            // too. It may close the window: WA_DeleteOnClose deletes on a later turn of the event
            // loop, so the signal below still has its sender.
            if (then)
                then();
            Q_EMIT self->reloaded();
        });
    });
}

void FolderShareParticipantsWindow::followStoppedShare()
{
    // Back in the personal library there is nobody left to manage; a share that could not be
    // stopped shows as it is now.
    QPointer<FolderShareParticipantsWindow> self(this);
    // The zone name decides, not `isShared`. If the reload fails, `state` is still the one from
    // before, so a folder last seen in a shared zone keeps its window, now showing the error.
    reload([self] {
        if (self && self->m_model.state && !TWSchema::isSharedZoneName(self->m_model.state->zoneName))
            self->close();
    });
}

// The frame around repair, permission change and removal: mark busy, run `work` in the background,
// return to the main thread, reload, and only then release the controls. `work` returns an error
// text or nothing, and must capture values rather than the window, as it runs on another thread.
// `keepsError` is true only for the repair, which reports its failure.
void FolderShareParticipantsWindow::runBusy(std::function<std::optional<QString>()> work, bool keepsError)
{
    // Set before the rebuild, since the new rows and Stop Sharing take their enabled state from
    // it.
    m_model.busy = true;
    if (keepsError)
        m_model.repairError.reset();
    rebuild();
    QPointer<FolderShareParticipantsWindow> self(this);
    DispatchQueue::global(QoS::UserInitiated).async([self, work = std::move(work), keepsError] {
        const std::optional<QString> failure = work();
        DispatchQueue::main().async([self, failure, keepsError] {
            if (!self)
                return;
            // Permission and removal failures need no message: the reload shows the share as it is.
            if (keepsError)
                self->m_model.repairError = failure;
            // The badges come first because reload() takes the inner shares from them.
            if (keepsError)
                FolderShareBadges::shared().reload();
            // Busy ends only once the fresh state is in, so nobody edits outdated rows. The
            // contents are built twice: by reload() with the controls still disabled, then here
            // with them enabled. As the callback also follows a failed load, such a failure does
            // not leave the window busy.
            self->reload([self] {
                if (!self)
                    return;
                self->m_model.busy = false;
                self->rebuild();
            });
        });
    });
}

void FolderShareParticipantsWindow::repair()
{
    const QString folderURL = m_folderURL;
    runBusy(
        [folderURL]() -> std::optional<QString> {
            // The share itself is not used; asking for it is the repair, and only success or the
            // error text goes on to runBusy(). The reload afterwards reads the result.
            const auto share = FolderShareService::shared().currentShare(folderURL);
            return share ? std::nullopt : std::optional(share.error().errorDescription());
        },
        true);
}

void FolderShareParticipantsWindow::changePermission(const TWSharePerson &person, Permission chosen)
{
    // The combo box also signals when the current entry is picked again. "Can view" for a ReadOnly
    // person stops here, without a service call or a rebuild; "Can edit" goes on.
    if (!FolderShareParticipantsModel::permissionChangeNeeded(person, chosen))
        return;
    const QString folderURL = m_folderURL;
    // Copied because `person` may live in the signal handler of a row that runBusy() replaces
    // while the work is still running.
    const QString id = person.id;
    runBusy(
        [folderURL, id, chosen]() -> std::optional<QString> {
            (void)FolderShareService::shared().setPermission(chosen, id, folderURL);
            return std::nullopt;
        },
        false);
}

// Starts at once, with no question to the user. The row stays, disabled, until the reload shows
// who is left.
void FolderShareParticipantsWindow::removePerson(const TWSharePerson &person)
{
    const QString folderURL = m_folderURL;
    const QString id = person.id;
    runBusy(
        [folderURL, id]() -> std::optional<QString> {
            (void)FolderShareService::shared().removeParticipant(id, folderURL);
            return std::nullopt;
        },
        false);
}

void FolderShareParticipantsWindow::copyLink()
{
    // Tested here as well as in showsLink(), since the method is public; without a link the
    // clipboard keeps what it has.
    if (m_model.state && m_model.state->url)
        QGuiApplication::clipboard()->setText(CloudEnvironment::current().markedShareURL(m_model.state->url->toString()));
}

// Builds the whole contents anew from the model, so each change to `m_model` that should be seen
// must be followed by this call. The stretch at the end keeps a short list at the top, and Stop
// Sharing, outside the rebuilt part, is updated separately.
void FolderShareParticipantsWindow::rebuild()
{
    clearContent(m_content);
    addContent();
    m_content->addStretch(1);
    m_stop->setEnabled(m_model.editingEnabled());
}

void FolderShareParticipantsWindow::addContent()
{
    QWidget *parent = m_content->parentWidget();
    using Display = FolderShareParticipantsModel::Display;
    const Display display = m_model.display();
    // Error and loading return early, so neither the notes on inner shares nor the link row
    // appears under them; the other three cases go on to both.
    if (display == Display::error) {
        m_content->addWidget(participantsLabel(*m_model.loadError, 12, parent));
        return;
    }
    if (display == Display::loading) {
        auto *bar = new QProgressBar(parent);
        // An equal minimum and maximum of 0 make the bar show activity without a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        m_content->addWidget(bar);
        return;
    }
    if (display == Display::guests) {
        auto *list = new QFrame(parent);
        list->setObjectName(QStringLiteral("ParticipantsList"));
        list->setFrameShape(QFrame::StyledPanel);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(8, 4, 8, 4);
        for (const TWSharePerson &person : m_model.state->guests())
            rows->addWidget(personRow(person));
        m_content->addWidget(list);
    } else if (display == Display::noGuests) {
        //: Empty state of the participants list
        m_content->addWidget(participantsLabel(participantsText("Nobody has been invited yet. Use Sharing Options… to send an invitation.",
                                                   "share.people.empty"),
            12, parent));
    } else {
        // Only `notShared` is left at this point.
        auto *block = new QVBoxLayout;
        block->setSpacing(8);
        //: Participants window: the folder's local flag says shared but the cloud library has no share for it
        block->addWidget(participantsLabel(
            participantsText("This folder is marked shared but the cloud library has no invitation for it.", "share.people.noShare"), 12, parent));
        //: Button that re-creates the missing share of a folder flagged as shared
        auto *repairButton = new QPushButton(participantsText("Repair Sharing", "share.people.repair"), parent);
        repairButton->setObjectName(QStringLiteral("RepairSharingButton"));
        repairButton->setEnabled(m_model.editingEnabled());
        connect(repairButton, &QPushButton::clicked, this, &FolderShareParticipantsWindow::repair);
        auto *buttonRow = new QHBoxLayout;
        buttonRow->addWidget(repairButton);
        buttonRow->addStretch(1);
        block->addLayout(buttonRow);
        // Lies within this branch, so a failed repair is reported only while the folder still
        // shows as not shared.
        if (m_model.repairError) {
            QLabel *error = participantsLabel(*m_model.repairError, 11, parent, false);
            error->setStyleSheet(QStringLiteral("color: orange"));
            block->addWidget(error);
        }
        m_content->addLayout(block);
    }
    if (!m_model.excludedShares.isEmpty()) {
        auto *notes = new QVBoxLayout;
        notes->setSpacing(2);
        for (const QString &name : m_model.excludedShares)
            notes->addWidget(participantsLabel(innerShareNoticeText(name), 11, parent));
        m_content->addLayout(notes);
    }
    // The row offers the link through Copy alone; its address is not displayed.
    if (m_model.showsLink()) {
        auto *linkRow = new QHBoxLayout;
        linkRow->setSpacing(6);
        //: Label before the share's link
        linkRow->addWidget(participantsLabel(participantsText("Invitation link", "share.people.link"), 11, parent));
        //: Copy the invitation link
        auto *copy = new QPushButton(participantsText("Copy", "share.people.copy"), parent);
        copy->setObjectName(QStringLiteral("CopyLinkButton"));
        connect(copy, &QPushButton::clicked, this, &FolderShareParticipantsWindow::copyLink);
        linkRow->addWidget(copy);
        linkRow->addStretch(1);
        m_content->addLayout(linkRow);
        if (!CloudEnvironment::current().production) {
            //: Caption under the invitation link when the program runs against the cloud library's development environment
            m_content->addWidget(participantsLabel(participantsText("Development share: the “~development” at the end is ours — "
                                                                    "the cloud library ignores it. Only a development build of "
                                                                    "Fenquill can open this link.",
                                                       "share.dev.linkNote"),
                10, parent));
        }
    }
}

QWidget *FolderShareParticipantsWindow::personRow(const TWSharePerson &person)
{
    // Has no parent yet: addContent() puts the row into the list's layout, which adopts it.
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel *name = participantsLabel(participantNameText(person), 12, row, false);
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    names->addWidget(name);
    names->addWidget(participantsLabel(participantStatusText(person.acceptance), 10, row));
    line->addLayout(names, 1);

    auto *permission = new QComboBox(row);
    permission->setFixedWidth(110);
    // Each entry carries its permission as data, so the handler below does not depend on the order
    // of the entries.
    permission->addItem(participantsText("Can view", "share.permission.read"), int(Permission::ReadOnly));
    permission->addItem(participantsText("Can edit", "share.permission.write"), int(Permission::ReadWrite));
    // Any permission other than ReadWrite shows as "Can view".
    permission->setCurrentIndex(person.permission == Permission::ReadWrite ? 1 : 0);
    permission->setEnabled(m_model.editingEnabled());
    // activated() comes only from the user's choice, so setting the index above starts no change.
    // `person` is captured by value, because a reload replaces the state the list was built from.
    connect(permission, &QComboBox::activated, this, [this, permission, person](int index) {
        changePermission(person, Permission(permission->itemData(index).toInt()));
    });
    line->addWidget(permission);

    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("RemovePersonButton"));
    remove->setIcon(Symbols::icon(QStringLiteral("minus.circle"), QColor(220, 70, 60)));
    remove->setToolTip(participantsText("Remove", "share.people.remove"));
    remove->setAutoRaise(true);
    remove->setEnabled(m_model.editingEnabled());
    connect(remove, &QToolButton::clicked, this, [this, person] { removePerson(person); });
    line->addWidget(remove);
    return row;
}

} // namespace fq
