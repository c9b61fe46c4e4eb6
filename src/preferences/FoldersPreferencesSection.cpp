// The Folders pane; see FoldersPreferencesSection.h.
#include "preferences/FoldersPreferencesSection.h"

#include "browser/FolderManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "platform/ui/Symbols.h"
#include "preferences/ElidedLabel.h"
#include "preferences/FolderReadability.h"
#include "preferences/PreferencesStyle.h"
#include "utils/TWSecurityScope.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace fq {

namespace {

// Builds the pane that lists remembered locations and shows where application data is kept. The
// constructor lays out the fixed parts once, and rebuildRows() then empties and refills one host
// widget whenever the folder list, the stored last folder or a granted access changes. Each
// location row starts as "checking" and starts a readability test whose answer turns it into a
// readable, missing or grantable row. Rows hold no state worth keeping, because every rebuild
// reads the stored bookmark and the folder manager again. The rows host and its layout must exist
// before the first rebuild, so that call comes last in the constructor.
const QString lastDirectoryKey = QStringLiteral("com.fenquill.lastDirectory");

} // namespace

FoldersPreferencesSection::FoldersPreferencesSection(
    FolderManager &folders, bool sandboxed, QWidget *parent)
    : QWidget(parent)
    , m_folders(folders)
    , m_sandboxed(sandboxed)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto *remembered = new PreferencesSection(this, tr("Remembered locations"));
    // The rows get a host of their own, so a rebuild can empty this layout without touching the
    // section's title or frame.
    m_rowsHost = new QWidget(remembered);
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    remembered->addRow(m_rowsHost);
    layout->addWidget(remembered);

    auto *data = new PreferencesSection(this, tr("Data"));
    const QString support = AppPaths::applicationSupport();
    // An empty support path shows as a dash instead of a blank line. Eliding on the left keeps the
    // end of a long path visible.
    auto *path
        = new ElidedLabel(support.isEmpty() ? QStringLiteral("—") : support, Qt::ElideLeft, data);
    path->setObjectName(QStringLiteral("applicationData"));
    path->setFont(monospacedFont(7.5));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *dataRow = new QHBoxLayout;
    dataRow->setSpacing(12);
    dataRow->addWidget(makePlainLabel(tr("Application data"), data));
    dataRow->addWidget(path, 1);
    data->addRow(dataRow);
    data->addRow(makeHelpText(sandboxed
            ? tr("This copy runs in a Flatpak sandbox, so it can only open folders you have granted "
                 "it. Each one is remembered by its path together with its disk and file number, "
                 "so a folder replaced or moved to another disk asks again. A folder shown as "
                 "locked is still there — only the permission is missing. Presets, LUTs, edit "
                 "history and the sync database live in the folder shown above.")
            : tr("Every folder above opens by its path, and the list says where the app will go "
                 "at the next launch. Each one is also remembered with its disk and file number, "
                 "so a folder that was replaced or moved to another disk shows as missing. "
                 "Presets, LUTs, edit history and the sync database live in the folder shown "
                 "above."),
        data));
    layout->addWidget(data);
    layout->addStretch(1);

    connect(
        &m_folders, &FolderManager::foldersChanged, this, &FoldersPreferencesSection::rebuildRows);
    // The signal carries the key of whichever setting changed. Without the filter, a change to an
    // unrelated setting would rebuild the rows and test every folder again.
    connect(&Defaults::shared(), &Defaults::changed, this, [this](const QString &key) {
        if (key == lastDirectoryKey)
            rebuildRows();
    });
    rebuildRows();
}

void FoldersPreferencesSection::rebuildRows()
{
    // A row may be the one whose button asked for this: it goes on a later turn.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Taking an item out of a layout leaves its widget alive and still a child of the host, so
        // the widget has to be dealt with apart from the item. It is hidden and detached at once,
        // which keeps old and new rows from showing together and stops a child search by object
        // name from finding the outgoing row.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // The layout item belongs to the caller after takeAt(), and deleting it does not delete
        // the widget it held.
        delete item;
    }
    const std::optional<TWSecurityScope::StoredBookmark> last
        = TWSecurityScope::storedBookmark(lastDirectoryKey);
    // No stored bookmark and a bookmark with an empty path are treated alike: a plain "none" row
    // that runs no readability test and can never offer access.
    if (!last || last->path.isEmpty()) {
        auto *row = new QWidget(m_rowsHost);
        row->setObjectName(QStringLiteral("lastFolderNone"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(makePlainLabel(tr("Last folder opened"), row));
        line->addStretch(1);
        line->addWidget(makeCaption(tr("none"), secondaryTextColor(), row));
        m_rows->addWidget(row);
    } else {
        m_rows->addWidget(makeLocationRow(tr("Last folder opened"), last->path, lastDirectoryKey));
    }
    const QList<MappedFolder> &favourites = m_folders.folders();
    if (favourites.isEmpty()) {
        QLabel *none = makeCaption(
            tr("No favourites in the sidebar yet."), secondaryTextColor(), m_rowsHost);
        none->setObjectName(QStringLiteral("noFavourites"));
        m_rows->addWidget(none);
    }
    // Favourites pass no key, and that is how grantAccess() later tells them from the last folder.
    // With a last folder and two favourites, the host ends up with three location rows.
    for (const MappedFolder &favourite : favourites)
        m_rows->addWidget(
            makeLocationRow(path::lastComponent(favourite.url), favourite.url, std::nullopt));
}

// Returns the row at once in its "checking" state; the callback at the end finishes it when the
// answer comes. The callback reaches the icon, status and layout through raw pointers, which is
// sound because all of them belong to the row, and the row is the context that decides whether the
// callback runs.
QWidget *FoldersPreferencesSection::makeLocationRow(
    const QString &title, const QString &url, const std::optional<QString> &key)
{
    auto *row = new QWidget(m_rowsHost);
    row->setObjectName(QStringLiteral("location:") + url);
    // The "state" property moves from "checking" to "readable" or "unreadable" once per row. A new
    // test means a new row.
    row->setProperty("state", QStringLiteral("checking"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *icon = new QLabel(row);
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setPixmap(
        Symbols::icon(QStringLiteral("folder"), secondaryTextColor(), 14).pixmap(14, 14));
    line->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(makePlainLabel(title, row));
    auto *path = new ElidedLabel(url, Qt::ElideLeft, row);
    path->setFont(monospacedFont(7.5));
    setTextColour(path, secondaryTextColor());
    texts->addWidget(path);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    QLabel *status = makeCaption(tr("checking…"), secondaryTextColor(), row);
    status->setObjectName(QStringLiteral("status"));
    line->addWidget(status, 0, Qt::AlignVCenter);

    // The row is the context: an answer that comes after the row was rebuilt is dropped.
    FolderReadability::shared().check(url, row, [=, this](bool readable) {
        row->setProperty(
            "state", readable ? QStringLiteral("readable") : QStringLiteral("unreadable"));
        if (readable) {
            // A readable folder needs no words: the caption goes and the plain folder icon stays.
            status->hide();
            return;
        }
        // The lock replaces the folder icon for any unreadable location, before the sandbox
        // decides what stands beside it.
        icon->setPixmap(
            Symbols::icon(QStringLiteral("lock.fill"), settingsAccentColor(), 14).pixmap(14, 14));
        // Outside a sandbox there is no permission to ask for, so the row ends with "missing" and
        // gets no button.
        if (!m_sandboxed) {
            status->setText(tr("missing"));
            return;
        }
        status->hide();
        auto *grant = new QPushButton(tr("Grant Access…"), row);
        grant->setObjectName(QStringLiteral("grantAccess"));
        grant->setFont(captionFont());
        // The location and key are copied into the handler, since the button is clicked long after
        // this method has returned. They also stay valid while grantAccess() rebuilds the rows,
        // because the clicked button is only deleted on a later turn.
        connect(grant, &QPushButton::clicked, this, [this, url, key] { grantAccess(url, key); });
        line->addWidget(grant, 0, Qt::AlignVCenter);
    });
    return row;
}

void FoldersPreferencesSection::grantAccess(const QString &url, const std::optional<QString> &key)
{
    // A refused or cancelled request leaves the revision and the rows as they were, so the button
    // stays for another try.
    if (!TWSecurityScope::requestAccess(url, key))
        return;
    // A favourite has no settings key of its own, so the folder manager's whole list is saved
    // instead.
    if (!key)
        m_folders.saveMappedFolders();
    ++m_revision;
    // Rebuilding directly tests the location again without relying on a change signal from the
    // folder manager or the settings.
    rebuildRows();
}

} // namespace fq
