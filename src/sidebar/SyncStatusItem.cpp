// The sync status item and popover; see SyncStatusItem.h.
#include "sidebar/SyncStatusItem.h"
#include "platform/ui/PlainToolTip.h"

#include "platform/ui/Symbols.h"
#include "sidebar/SharedFolderActivitySection.h"

#include <QtGui/QPainter>

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Presents the cloud sync state as a toolbar button and, on a click, as a popup with the details.
// Both listen to the manager's changed signal, read the status again and let
// SyncStatusPresentation supply symbol, tint and wording. The button also follows the upload
// queue's peak as the status changes and hands it to the popover on opening, where it serves as
// the base of the progress bar. The popover rebuilds its whole content on a change and deletes
// itself when closed, which the button notices through its QPointer.
QColor tintColour(ChromeTint tint, const QPalette &palette)
{
    switch (tint) {
    case ChromeTint::Secondary:
        return palette.color(QPalette::PlaceholderText);
    case ChromeTint::Accent:
        return palette.color(QPalette::Highlight);
    case ChromeTint::Orange:
        return QColor(255, 149, 0);
    case ChromeTint::Green:
        return QColor(52, 199, 89);
    }
    // Reached just by a tint that none of the cases handles, which then gets the normal text
    // colour.
    return palette.color(QPalette::WindowText);
}

// Wrapping lets long details and errors grow downwards inside the popover's fixed width, and plain
// text keeps error messages from being read as markup.
QLabel *plain(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

SyncStatusPopover::SyncStatusPopover(LibrarySyncManager &manager, SharedFolderActivity &activity,
    qint64 queuePeak, std::function<void()> openSettings, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_manager(manager)
    , m_activity(activity)
    , m_queuePeak(queuePeak)
    , m_openSettings(std::move(openSettings))
{
    setObjectName(QStringLiteral("SyncStatusPopover"));
    // Closing destroys the popover, and the toolbar item's QPointer turns null, which is how the
    // next click knows to open a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(340);
    connect(&m_manager, &LibrarySyncManager::changed, this, [this] {
        // A determined account answer is not replaced by an undetermined one.
        if (m_manager.accountStatus() != CloudAccountStatus::CouldNotDetermine)
            m_account = m_manager.accountStatus();
        rebuild();
    });
    // The cloud layer answers the account query at once here.
    m_account = m_manager.accountStatus();
    // Comes after m_account is set, because the account row is built from it.
    rebuild();
}

// Takes the given answer as it is, including none, without the check that the changed handler
// makes.
void SyncStatusPopover::setAccount(const std::optional<CloudAccountStatus> &account)
{
    m_account = account;
    rebuild();
}

QStringList SyncStatusPopover::texts() const
{
    QStringList list;
    // Labels are gathered first and buttons after them, at any depth. The symbol's label carries a
    // pixmap and no text, so the empty check drops it.
    for (const QLabel *label : findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            list.append(label->text());
    }
    for (const QPushButton *button : findChildren<QPushButton *>())
        list.append(button->text());
    return list;
}

void SyncStatusPopover::rebuild()
{
    // Direct children suffice, since deleting one takes its descendants with it; a recursive list
    // would hold pointers that are already deleted by the time they are reached.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    // A widget accepts one top-level layout, so the old one, with its nested layouts, must go
    // before the new column is installed.
    delete layout();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    const SyncStatus status = m_manager.status();
    const SyncStatusPresentation presentation = SyncStatusPresentation::forStatus(status);

    auto *header = new QHBoxLayout;
    auto *symbol = new QLabel(this);
    symbol->setPixmap(Symbols::icon(presentation.symbol, tintColour(presentation.tint, palette()), 28)
                          .pixmap(28, 28));
    header->addWidget(symbol);
    auto *titles = new QVBoxLayout;
    QLabel *heading = plain(QStringLiteral("Cloud Sync"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    titles->addWidget(heading);
    titles->addWidget(plain(presentation.title, this));
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addWidget(plain(presentation.detail, this));

    if (status.kind == SyncStatus::Kind::Uploading) {
        // Sets the count still queued against the peak handed over at construction; the bar and
        // its caption come from the same result.
        const UploadProgress progress = uploadProgress(m_queuePeak, status.count);
        auto *bar = new QProgressBar(this);
        bar->setRange(0, int(progress.total));
        bar->setValue(int(progress.value));
        bar->setTextVisible(false);
        column->addWidget(bar);
        column->addWidget(plain(progress.caption, this));
    }

    auto *facts = new QFormLayout;
    facts->addRow(plain(QStringLiteral("Account"), this), plain(accountStatusText(m_account), this));
    // The text depends on the current time and is worked out once per rebuild, so it does not age
    // by itself while the popover stays open.
    facts->addRow(plain(QStringLiteral("Last sync"), this),
        plain(lastSyncText(m_manager.lastSyncDate(), LibrarySyncManager::isSyncEnabled(),
                  QDateTime::currentDateTimeUtc()),
            this));
    // The row exists just while the manager reports an error, so a rebuild after recovery drops
    // it.
    if (const auto error = m_manager.lastError()) {
        QLabel *value = plain(*error, this);
        value->setStyleSheet(QStringLiteral("color: orange"));
        facts->addRow(plain(QStringLiteral("Last error"), this), value);
    }
    const qsizetype excluded = LibrarySyncManager::excludedFolderPaths().size();
    if (excluded > 0)
        facts->addRow(plain(QStringLiteral("Excluded"), this),
            plain(QStringLiteral("%1 folders").arg(excluded), this));
    column->addLayout(facts);
    // Brings its own divider, and is empty while the feed is.
    column->addWidget(new SharedFolderActivitySection(m_activity, this));

    auto *actions = new QHBoxLayout;
    const bool enabled = LibrarySyncManager::isSyncEnabled();
    // Pausing and checking make sense just with sync turned on; otherwise the settings button is
    // the sole action.
    if (enabled) {
        const bool paused = LibrarySyncManager::isPaused();
        auto *pause = new QPushButton(
            paused ? QStringLiteral("Resume Uploads") : QStringLiteral("Pause Uploads"), this);
        connect(pause, &QPushButton::clicked, this, [this] {
            // Asks for the state again at the moment of the click instead of capturing the value
            // that chose the button's label.
            if (LibrarySyncManager::isPaused())
                m_manager.resumeUploads();
            else
                m_manager.pauseUploads();
        });
        actions->addWidget(pause);
        auto *check = new QPushButton(QStringLiteral("Check Now"), this);
        // Checking by hand is blocked while uploads are paused; resuming and the following rebuild
        // enable it again.
        check->setEnabled(!paused);
        check->setToolTip(QStringLiteral("Ask the cloud library for changes made elsewhere"));
        connect(check, &QPushButton::clicked, this, [this] { m_manager.checkNow(); });
        actions->addWidget(check);
    }
    actions->addStretch(1);
    // Nothing can be turned on while library sync is unavailable; the settings say why.
    const bool canTurnOn = !enabled && !LibrarySyncManager::unavailableReason();
    // The label alone differs between the two cases; the click runs the same callback.
    auto *settings = new QPushButton(
        canTurnOn ? QStringLiteral("Turn On in Settings…") : QStringLiteral("Sync Settings…"), this);
    settings->setObjectName(QStringLiteral("syncSettings"));
    connect(settings, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a popover made without a callback has a
        // button that does nothing.
        if (m_openSettings)
            m_openSettings();
    });
    actions->addWidget(settings);
    column->addLayout(actions);
}

// m_lastStatus starts from the manager's present status, so the first changed signal is compared
// with a real value. The peak starts at 0 and moves on the first actual change.
SyncStatusToolbarItem::SyncStatusToolbarItem(LibrarySyncManager &manager,
    SharedFolderActivity &activity, std::function<void()> openSettings, QWidget *parent)
    : QToolButton(parent)
    , m_manager(manager)
    , m_activity(activity)
    , m_openSettings(std::move(openSettings))
    , m_lastStatus(manager.status())
{
    setObjectName(QStringLiteral("SyncStatusItem"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(&m_manager, &LibrarySyncManager::changed, this, &SyncStatusToolbarItem::statusChanged);
    // New shared-folder events affect just the dot, so they go straight to refresh() and leave the
    // queue peak alone.
    connect(&m_activity, &SharedFolderActivity::changed, this, &SyncStatusToolbarItem::refresh);
    connect(this, &QToolButton::clicked, this, &SyncStatusToolbarItem::showPopover);
    refresh();
}

void SyncStatusToolbarItem::setCompact(bool compact)
{
    m_compact = compact;
    refresh();
}

void SyncStatusToolbarItem::statusChanged()
{
    const SyncStatus status = m_manager.status();
    // The manager may signal changes that leave the status equal; those must not advance the peak.
    if (!(status == m_lastStatus))
        m_queuePeak = nextQueuePeak(m_queuePeak, status);
    m_lastStatus = status;
    refresh();
}

void SyncStatusToolbarItem::showPopover()
{
    // With a popover still open, the call acts as a toggle and closes it.
    if (m_popover) {
        m_popover->close();
        return;
    }
    m_activity.setUnseen(0);
    m_popover = new SyncStatusPopover(m_manager, m_activity, m_queuePeak, m_openSettings, this);
    // Has to come before the position is worked out, which uses the popover's width.
    m_popover->adjustSize();
    // Centres the popover under the button: for a button 100 wide and a popover of 340, the left
    // edge lies at 50 - 170 = -120 from the button's own.
    const QPoint below = mapToGlobal(QPoint(width() / 2 - m_popover->width() / 2, height()));
    m_popover->move(below);
    m_popover->show();
}

void SyncStatusToolbarItem::refresh()
{
    const SyncStatusPresentation presentation =
        SyncStatusPresentation::forStatus(m_manager.status());
    QIcon icon = Symbols::icon(presentation.symbol, tintColour(presentation.tint, palette()), 14);
    if (m_activity.unseen() >= 1) {
        // Room for a 14-wide symbol, a gap of 2 and a dot of 6, which makes 22. The pixmap is
        // allocated in device pixels, 44 by 28 at a ratio of 2, and setting that ratio lets the
        // drawing below use logical units.
        QPixmap pixmap(QSize(22, 14) * devicePixelRatioF());
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        // A new pixmap's content is undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(0, 0, icon.pixmap(14, 14));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tintColour(ChromeTint::Orange, palette()));
        painter.drawEllipse(QRectF(16, 4, 6, 6));
        // Painting must be finished before the pixmap is copied into the icon.
        painter.end();
        icon = QIcon(pixmap);
        // Has to match the drawn canvas; at 14 by 14 the button would shrink symbol and dot
        // together.
        setIconSize(QSize(22, 14));
    } else {
        setIconSize(QSize(14, 14));
    }
    setIcon(icon);
    const bool titled = presentation.showsTitle(m_compact);
    // QToolButton takes a single & as a shortcut marker, so "A & B" is passed as "A && B" to show
    // as written.
    setText(titled ? QString(presentation.title).replace(QLatin1Char('&'), QStringLiteral("&&")) : QString());
    // Icon-only style stops the button from reserving room for the missing title.
    setToolButtonStyle(titled ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    setToolTip(plainToolTip(syncStatusTooltip(presentation)));
}

} // namespace fq
