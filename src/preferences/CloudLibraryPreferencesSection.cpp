// The cloud-library pane; see CloudLibraryPreferencesSection.h.
#include "preferences/CloudLibraryPreferencesSection.h"

#include "browser/FolderManager.h"
#include "platform/files/FilePath.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/BusySpinner.h"
#include "preferences/CloudSyncTexts.h"
#include "preferences/ElidedLabel.h"
#include "preferences/CloudLibraryPaneModel.h"
#include "preferences/CloudServerAccountSection.h"
#include "preferences/GalleryGatewaySection.h"
#include "preferences/PreferencesStyle.h"
#include "preferences/SyncEnableConfirmation.h"
#include "sidebar/SyncStatusPresentation.h"

#include <QtCore/QDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

namespace fq {

namespace {

// Lays out the cloud-library pane and keeps it in step with its model. The constructor builds the
// widgets once and connects them, and user actions go to the model, which answers with changed.
// That signal runs refresh(), which reads the defaults, the manager and the model again and
// redraws the pane, rebuilding the storage lines each time and the excluded rows when their list
// differs. The confirmation sheet and the folder picker hand their results back through callbacks
// that hold the model weakly.
QColor tintColour(ChromeTint tint)
{
    switch (tint) {
    case ChromeTint::Accent:
        return settingsAccentColor();
    case ChromeTint::Orange:
        return warningTextColor();
    case ChromeTint::Green:
        return QColor(0x30, 0xd1, 0x58);
    // Leaves the switch for the shared return below, which also covers a value outside the listed
    // cases.
    case ChromeTint::Secondary:
        break;
    }
    return secondaryTextColor();
}

// The path with the home folder shown as "~".
QString abbreviatedPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The slash is part of the test so that a sibling is not mistaken for the home folder: with
    // home "/home/anna", "/home/anna/Pictures" becomes "~/Pictures" but "/home/annabel" stays
    // whole.
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(captionFont());
    return button;
}

} // namespace

// The model is a child of this widget and goes with it, which is why callbacks that may run later
// hold it through a QPointer.
CloudLibraryPreferencesSection::CloudLibraryPreferencesSection(
    LibrarySyncManager &manager, FolderManager &folders, QWidget *parent)
    : QWidget(parent)
    , m_model(new CloudLibraryPaneModel(manager, folders, this))
{
    auto *layout = new QVBoxLayout(this);
    auto *section = new PreferencesSection(this, tr("Cloud Sync"));
    layout->addWidget(section);
    layout->addWidget(new CloudServerAccountSection(this));
    layout->addWidget(new GalleryGatewaySection(this));
    layout->addStretch(1);

    m_switch = new QCheckBox(tr("Sync library with the cloud library"), this);
    m_switch->setObjectName(QStringLiteral("syncEnabled"));
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        // Turning on only asks: the switch shows the key, which the sheet alone writes true.
        {
            // Qt has already flipped the box when clicked arrives, so it is put back to the stored
            // state while "on" still carries what the user asked for. After a refused or cancelled
            // confirmation the box therefore already shows the truth. The blocker ends before the
            // model is called.
            const QSignalBlocker quiet(m_switch);
            m_switch->setChecked(CloudLibraryPaneModel::syncEnabled());
        }
        m_model->setSyncSwitch(on);
    });
    section->addRow(m_switch);
    m_mode = makeHelpText({}, this);
    m_mode->setObjectName(QStringLiteral("syncMode"));
    section->addRow(m_mode);

    m_account = makePlainLabel({}, this);
    m_account->setObjectName(QStringLiteral("account"));
    m_account->setWordWrap(true);
    m_account->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_account->setMaximumWidth(280);
    section->addLabeledRow(tr("Cloud library account"), m_account, /*alignTops=*/true);

    auto *status = new QWidget(this);
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    m_spinner = new BusySpinner(status);
    m_statusSymbol = new QLabel(status);
    m_statusTitle = makePlainLabel({}, status);
    m_statusTitle->setObjectName(QStringLiteral("statusTitle"));
    statusRow->addWidget(m_spinner);
    statusRow->addWidget(m_statusSymbol);
    statusRow->addWidget(m_statusTitle);
    section->addLabeledRow(tr("Status"), status);
    m_lastError = makeCaption({}, warningTextColor(), this, /*wrap=*/true);
    m_lastError->setObjectName(QStringLiteral("lastError"));
    section->addRow(m_lastError);

    auto *storage = new QWidget(this);
    auto *storageColumn = new QVBoxLayout(storage);
    storageColumn->setContentsMargins(0, 0, 0, 0);
    storageColumn->setSpacing(2);
    // The lines have a layout of their own so that refresh() can empty it without touching the
    // button below them.
    m_storageLines = new QVBoxLayout;
    m_storageLines->setSpacing(2);
    storageColumn->addLayout(m_storageLines);
    m_refresh = smallButton({}, storage);
    m_refresh->setObjectName(QStringLiteral("refreshEstimate"));
    connect(m_refresh, &QPushButton::clicked, m_model, &CloudLibraryPaneModel::refreshEstimate);
    storageColumn->addWidget(m_refresh, 0, Qt::AlignRight);
    storage->setMaximumWidth(380);
    section->addLabeledRow(tr("Storage"), storage, /*alignTops=*/true);

    m_pause = new QCheckBox(tr("Pause uploads"), this);
    m_pause->setObjectName(QStringLiteral("pauseUploads"));
    // Connected to clicked, which setChecked() does not emit; refresh() can then set the box
    // without sending a pause or resume back to the manager.
    connect(m_pause, &QCheckBox::clicked, m_model, &CloudLibraryPaneModel::setPaused);
    section->addRow(m_pause);
    section->addRow(makeHelpText(tr("Folders keep being scanned into the local database; nothing "
                                    "goes on the network until you resume."),
        this));

    section->addDivider();
    section->addRow(makePlainLabel(tr("Excluded folders"), this));
    m_noExcluded = makeCaption(
        tr("None — every folder you browse is enrolled."), secondaryTextColor(), this);
    m_noExcluded->setObjectName(QStringLiteral("noExcluded"));
    section->addRow(m_noExcluded);
    m_excludedList = new QScrollArea(this);
    m_excludedList->setObjectName(QStringLiteral("excludedFolders"));
    m_excludedList->setWidgetResizable(true);
    m_excludedList->setFrameShape(QFrame::NoFrame);
    // A long list scrolls within 120 pixels instead of stretching the pane. Sideways scrolling is
    // off, so long paths are elided in their rows.
    m_excludedList->setMaximumHeight(120);
    m_excludedList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_excludedList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *excludedHost = new QWidget(m_excludedList);
    m_excludedRows = new QVBoxLayout(excludedHost);
    m_excludedRows->setContentsMargins(0, 0, 0, 0);
    m_excludedRows->setSpacing(2);
    m_excludedList->setWidget(excludedHost);
    section->addRow(m_excludedList);

    auto *buttons = new QHBoxLayout;
    auto *add = smallButton(tr("Add Folder…"), this);
    add->setObjectName(QStringLiteral("addExcludedFolder"));
    connect(
        add, &QPushButton::clicked, this, &CloudLibraryPreferencesSection::chooseFoldersToExclude);
    buttons->addWidget(add);
    m_excludeOpen = smallButton({}, this);
    m_excludeOpen->setObjectName(QStringLiteral("excludeOpenFolder"));
    connect(m_excludeOpen, &QPushButton::clicked, this, [this] {
        // The open folder is looked up at the click, not remembered from when the button's text
        // was set; with none open, nothing happens.
        if (const auto folder = m_model->folders().currentDirectory())
            m_model->excludeFolder(*folder);
    });
    buttons->addWidget(m_excludeOpen);
    buttons->addStretch(1);
    section->addRow(buttons);
    section->addRow(makeHelpText(tr("Excluded folders (and everything inside them) are skipped "
                                    "when you browse them. What they already sent to the cloud "
                                    "library stays there."),
        this));

    connect(m_model, &CloudLibraryPaneModel::changed, this, &CloudLibraryPreferencesSection::refresh);
    connect(m_model, &CloudLibraryPaneModel::enableRequested, this,
        &CloudLibraryPreferencesSection::showEnableSheet);
    // Fills the widgets from what is known so far, with the account and excluded folders still
    // empty. appear() then loads both and emits changed, so it has to come after the connections
    // above; otherwise its first signal would be missed.
    refresh();
    m_model->appear();
}

SyncEnableConfirmation *CloudLibraryPreferencesSection::enableSheet() const
{
    return m_sheet;
}

void CloudLibraryPreferencesSection::showEnableSheet()
{
    // While a sheet is up, a further request leaves it as it is and does not stack a second one.
    if (m_sheet)
        return;
    // The sheet is handed the window rather than this pane, so its callback may run when the pane
    // and the model are already gone.
    QPointer<CloudLibraryPaneModel> model(m_model);
    m_sheet = new SyncEnableConfirmation(
        m_model->folders(), m_model->manager(), m_model->account(),
        [model] {
            if (model)
                model->confirmEnable();
        },
        window());
    // Closing destroys the sheet, so each opening builds a new one with the folder and account of
    // that moment.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void CloudLibraryPreferencesSection::chooseFoldersToExclude()
{
    FolderPickerRequest request;
    request.title = tr("Folders to leave out of the cloud library");
    request.acceptText = tr("Exclude");
    request.multiple = true;
    // The answer comes through a callback, possibly after the pane has closed. An empty list is
    // passed on as well, and the model ignores it.
    QPointer<CloudLibraryPaneModel> model(m_model);
    UiServices::shared().chooseFolders(request, window(), [model](const QStringList &folders) {
        if (model)
            model->addExcludedFolders(folders);
    });
}

// Redraws from current state and takes no hint of what changed, so it can be called at any time
// after the constructor has made the widgets. It writes no setting.
void CloudLibraryPreferencesSection::refresh()
{
    const bool enabled = CloudLibraryPaneModel::syncEnabled();
    {
        // setChecked() emits toggled when the state changes; the blockers keep this programmatic
        // update from looking like an action to any listener.
        const QSignalBlocker quietSwitch(m_switch);
        const QSignalBlocker quietPause(m_pause);
        m_switch->setChecked(enabled);
        m_pause->setChecked(CloudLibraryPaneModel::paused());
    }
    m_pause->setEnabled(enabled);
    // A reason for being unavailable does two jobs: it disables the switch and takes the place of
    // the usual mode caption.
    const std::optional<QString> unavailable = LibrarySyncManager::unavailableReason();
    m_switch->setEnabled(!unavailable);
    m_mode->setText(unavailable.value_or(cloudsynctext::modeCaption(enabled)));

    const std::optional<CloudAccountStatus> account = m_model->account();
    m_account->setText(accountStatusText(account));
    // An account not yet known counts as usable, so the warning colour appears only for a
    // determined answer other than Available.
    const bool accountUsable = !account || *account == CloudAccountStatus::Available;
    setTextColour(
        m_account, accountUsable ? palette().color(QPalette::WindowText) : warningTextColor());
    // The sheet was given the account at the time it opened, so later changes have to be passed on
    // to it.
    if (m_sheet)
        m_sheet->setAccount(account);

    const SyncStatusPresentation presentation
        = SyncStatusPresentation::forStatus(m_model->manager().status());
    // Spinner and symbol share one place in the row, and exactly one of them is shown.
    m_spinner->setVisible(presentation.isBusy);
    m_statusSymbol->setVisible(!presentation.isBusy);
    m_statusSymbol->setPixmap(
        Symbols::icon(presentation.symbol, tintColour(presentation.tint), 14).pixmap(14, 14));
    m_statusTitle->setText(presentation.title);
    const std::optional<QString> error = m_model->manager().lastError();
    m_lastError->setVisible(error.has_value());
    m_lastError->setText(error.value_or(QString()));

    const bool database = CloudLibraryPaneModel::databaseExists();
    const bool refreshing = m_model->isEstimateRefreshing();
    // takeAt() only detaches an entry and leaves ownership with the caller, so both the label and
    // its layout item are deleted here. Without this, each refresh would add its lines below the
    // old ones.
    while (QLayoutItem *item = m_storageLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &line :
        cloudsynctext::storageLines(m_model->estimate(), database, refreshing)) {
        // The parent is the storage widget: a nested layout reports the widget that its outermost
        // layout is installed on.
        QLabel *label = makeCaption(
            line, secondaryTextColor(), m_storageLines->parentWidget(), /*wrap=*/true);
        label->setAlignment(Qt::AlignRight);
        m_storageLines->addWidget(label);
    }
    m_refresh->setText(refreshing ? tr("Measuring…") : tr("Refresh"));
    // Disabled in the same two cases in which refreshEstimate() would return without doing
    // anything: a measurement is running or there is no database.
    m_refresh->setEnabled(!refreshing && database);

    rebuildExcludedRows();
    const std::optional<QString> open = m_model->folders().currentDirectory();
    // The offer is hidden when no folder is open and when the open one is already excluded.
    const bool offerExclude = open && !LibrarySyncManager::isExcluded(*open);
    m_excludeOpen->setVisible(offerExclude);
    if (offerExclude) {
        // The button names the last component alone, as in “Photos 2024” for "/media/anna/Photos
        // 2024"; the tooltip gives the full path to tell folders of the same name apart.
        m_excludeOpen->setText(
            tr("Exclude \u201C%1\u201D").arg(path::lastComponent(path::standardized(*open))));
        m_excludeOpen->setToolTip(plainToolTip(*open));
    }
}

void CloudLibraryPreferencesSection::rebuildExcludedRows()
{
    const QStringList excluded = m_model->excluded();
    m_noExcluded->setVisible(excluded.isEmpty());
    m_excludedList->setVisible(!excluded.isEmpty());
    // refresh() runs for every status or estimate change, so an unchanged list keeps its rows and
    // with them the scroll position. The comparison includes order, and a reordered list is
    // rebuilt.
    if (excluded == m_shownExcluded)
        return;
    m_shownExcluded = excluded;
    QWidget *host = m_excludedList->widget();
    // The trailing stretch from the previous build comes out here too; its widget() is null, and
    // deleting null does nothing.
    while (QLayoutItem *item = m_excludedRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &path : excluded) {
        auto *row = new QWidget(host);
        // The full path makes the object name distinct for each folder, so a given row can be
        // looked up.
        row->setObjectName(QStringLiteral("excluded:") + path);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto *icon = new QLabel(row);
        icon->setPixmap(
            Symbols::icon(QStringLiteral("folder"), secondaryTextColor(), 12).pixmap(12, 12));
        line->addWidget(icon);
        // Eliding in the middle keeps both the start of the path and the folder's own name
        // readable; the tooltip holds the whole path.
        auto *label = new ElidedLabel(abbreviatedPath(path), Qt::ElideMiddle, row);
        label->setFont(captionFont());
        label->setToolTip(plainToolTip(path));
        line->addWidget(label, 1);
        auto *remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(Symbols::icon(QStringLiteral("minus.circle"), secondaryTextColor(), 14));
        remove->setToolTip(tr("Stop excluding this folder"));
        // The path is captured by value, because the loop variable refers into a local list that
        // is gone by the time of a click. It is the stored path that is passed on, not the
        // shortened "~" form on the label.
        connect(
            remove, &QToolButton::clicked, this, [this, path] { m_model->stopExcluding(path); });
        line->addWidget(remove);
        m_excludedRows->addWidget(row);
    }
    // Takes up the spare height so that a few rows stay at the top instead of spreading out. It
    // must be added after the last row.
    m_excludedRows->addStretch(1);
}

} // namespace fq
