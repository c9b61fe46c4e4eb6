// The sync confirmation sheet; see SyncEnableConfirmation.h.
#include "preferences/SyncEnableConfirmation.h"

#include "browser/FileTypes.h"
#include "browser/FolderManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Symbols.h"
#include "preferences/CloudSyncTexts.h"
#include "preferences/CloudLibraryPaneModel.h"
#include "preferences/PreferencesStyle.h"
#include "sync/FolderTreeEnrolment.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace fq {

// Asks for confirmation before cloud sync is turned on, with bullets that are rewritten as figures
// arrive. The sheet is filled at once with what is known, while a background queue adds up the
// sidecar text and measures the subfolders; those results return to the main queue, and an
// estimate of the earlier storage is requested after them. Each result is stored in a member and
// followed by refresh, which rebuilds the bullets and refits the height. The background step works
// on copies and merely passes on a guarded pointer, as the sheet may be gone before it ends.
SyncEnableConfirmation::SyncEnableConfirmation(FolderManager &folders, LibrarySyncManager &manager,
    std::optional<CloudAccountStatus> account, std::function<void()> onConfirm, QWidget *parent)
    : QDialog(parent)
    , m_folders(folders)
    , m_manager(manager)
    , m_account(account)
    , m_onConfirm(std::move(onConfirm))
{
    setObjectName(QStringLiteral("SyncEnableConfirmation"));
    setWindowTitle(tr("Turn on Cloud Sync?"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto *icon = new QLabel(this);
    icon->setPixmap(Symbols::icon(QStringLiteral("icloud.and.arrow.up"), settingsAccentColor(), 34)
                        .pixmap(34, 34, QIcon::Normal));
    titleRow->addWidget(icon);
    QLabel *title = makePlainLabel(tr("Turn on Cloud Sync?"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    m_bulletRows = new QVBoxLayout;
    m_bulletRows->setSpacing(8);
    column->addLayout(m_bulletRows);
    m_warning = makeCaption({}, warningTextColor(), this, /*wrap=*/true);
    m_warning->setObjectName(QStringLiteral("accountWarning"));
    column->addWidget(m_warning);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Buttons in a dialog are auto-default, so Cancel would take over the Return key when focused.
    // With this off, Turn On stays the default button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *turnOnButton = new QPushButton(tr("Turn On"), this);
    turnOnButton->setObjectName(QStringLiteral("turnOn"));
    turnOnButton->setDefault(true);
    connect(turnOnButton, &QPushButton::clicked, this, &SyncEnableConfirmation::turnOn);
    buttons->addWidget(turnOnButton);
    column->addLayout(buttons);

    // A change of folder or images rewrites the bullets but starts no new measurement.
    connect(&m_folders, &FolderManager::currentDirectoryChanged, this,
        &SyncEnableConfirmation::refresh);
    connect(&m_folders, &FolderManager::imagesChanged, this, &SyncEnableConfirmation::refresh);
    // Needs the bullet layout and the warning label made above, and comes before the measurements
    // so the sheet has its text without waiting for them.
    refresh();
    startMeasurements();
}

void SyncEnableConfirmation::setAccount(std::optional<CloudAccountStatus> account)
{
    m_account = account;
    // The account feeds both the bullets and the warning, so everything is redrawn.
    refresh();
}

std::optional<QString> SyncEnableConfirmation::warning() const
{
    return cloudsynctext::accountWarning(m_account);
}

void SyncEnableConfirmation::turnOn()
{
    // An empty callback is allowed, and calling one would throw. The callback runs before the
    // sheet is accepted, so it has returned by the time the accepted signal goes out.
    if (m_onConfirm)
        m_onConfirm();
    accept();
}

void SyncEnableConfirmation::startMeasurements()
{
    QStringList images;
    QStringList withSidecar;
    // The paths are copied here so that the background step never has to touch the folder manager.
    for (const ImageFile &image : m_folders.allImages()) {
        images.append(image.url);
        if (image.hasXMPSidecar)
            withSidecar.append(image.url);
    }
    const std::optional<QString> folder = m_folders.currentDirectory();
    QPointer<SyncEnableConfirmation> self(this);
    const auto estimatePrevious = [self] {
        // Without a database no estimate is asked for, and m_previous stays as it was.
        if (!self || !CloudLibraryPaneModel::databaseExists())
            return;
        self->m_manager.core().estimateStorage([self](const SyncStorageEstimate &estimate) {
            if (!self)
                return;
            self->m_previous = estimate;
            self->refresh();
            Q_EMIT self->measured();
        });
    };
    // The figures belong to the folder open now; they are not measured again if another one opens.
    DispatchQueue::global(QoS::Utility).async([self, folder, images, withSidecar, estimatePrevious] {
        const qint64 sum = withSidecar.isEmpty() ? 0 : cloudsynctext::sidecarTextBytes(withSidecar);
        // Turning sync on takes the subfolders in with the open folder: the sheet counts them.
        QList<QStringList> subfolderImages;
        // For an excluded folder, or with none open, the subfolders are not walked and the tree
        // figures stay unset.
        if (folder && !LibrarySyncManager::isExcluded(*folder)) {
            for (const folderTree::Listing &listing : folderTree::subfolderListings(*folder, &imageFilesIn))
                subfolderImages.append(listing.images);
        }
        // Left empty when no subfolder was listed, so the first bullet is composed without tree
        // figures.
        std::optional<cloudsynctext::TreeFigures> tree;
        if (!subfolderImages.isEmpty())
            tree = cloudsynctext::measureTree(images, subfolderImages);
        // The flag travels with the sum because 0 alone is ambiguous: with no sidecars the member
        // is left untouched, while sidecars that add up to 0 bytes do set it to 0.
        DispatchQueue::main().async([self, sum, hasSidecars = !withSidecar.isEmpty(), tree, estimatePrevious] {
            if (!self)
                return;
            if (hasSidecars)
                self->m_sidecarBytes = sum;
            self->m_tree = tree;
            self->refresh();
            // This signal can come twice, here and again when the storage estimate arrives.
            Q_EMIT self->measured();
            estimatePrevious();
        });
    });
}

void SyncEnableConfirmation::refresh()
{
    const std::optional<QString> folder = m_folders.currentDirectory();
    const QString first = cloudsynctext::folderBullet(folder,
        folder && LibrarySyncManager::isExcluded(*folder), m_folders.allImages(), m_sidecarBytes, m_tree);
    m_bullets = cloudsynctext::confirmationBullets(first, m_account, m_previous);

    // takeAt gives up ownership of the item, and the labels belong to the sheet, not to the
    // layout. So the labels, their items and the row are each deleted; the row is itself the
    // layout item, which is why deleting the item is enough for it.
    while (QLayoutItem *item = m_bulletRows->takeAt(0)) {
        if (QLayout *row = item->layout()) {
            while (QLayoutItem *part = row->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item;
    }
    for (const QString &bullet : std::as_const(m_bullets)) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel *dot = makePlainLabel(QStringLiteral("•"), this);
        row->addWidget(dot, 0, Qt::AlignTop);
        QLabel *text = makePlainLabel(bullet, this);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        m_bulletRows->addLayout(row);
        // Rows made while the sheet is up would otherwise show only after the height is fitted.
        if (isVisible()) {
            dot->show();
            text->show();
        }
    }
    const std::optional<QString> warningText = warning();
    m_warning->setVisible(warningText.has_value());
    m_warning->setText(warningText.value_or(QString()));
    // Comes last, because showing or hiding the warning changes the height as well.
    fitHeight();
}

void SyncEnableConfirmation::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitHeight(); // the style's fonts are final only now
}

// The width is fixed, so the wrapped bullets decide the height. Pinned to it, the sheet can be
// neither squashed (lines drawn over each other) nor left with a gap when a line goes.
void SyncEnableConfirmation::fitHeight()
{
    QLayout *column = layout();
    // Brings the layout up to date with the bullets just added or removed before its height is
    // asked for.
    column->activate();
    // Wrapped text makes the height depend on the width, so it is worked out for the actual width,
    // margins included. The plain size hint serves only a layout without such a dependence.
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(width())
                                               : column->totalSizeHint().height());
}

} // namespace fq
