// Share Folder…: the person to invite, the move into the share's zone under a progress sheet, the
// invitation, and the link for the owner to pass on; every failure in one alert.
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderShareService.h"
#include "sharing/FolderSharingUI/FolderShareCommands.h"
#include "sharing/FolderSharingUI/ShareFolderDialog.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/hooks/LaunchHook.h"
#include "platform/ui/UiServices.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>


namespace fq {

namespace {

// Filled by the interface at launch; listed so an empty one shows in the assembled program's check.
LaunchHook<void(const QString &, const QString &)> g_shareErrorPresenter;
const hookRegistry::Listed listedShareErrorPresenter { "sharing::shareErrorPresenter", g_shareErrorPresenter };

void presentShareFailure(const QString &folderName, const QString &message)
{
    if (const auto *handler = g_shareErrorPresenter.get())
        (*handler)(QCoreApplication::translate("share", "Sharing “%1” failed", "share.error.title").arg(folderName), message);
}

QString inviteFailureText(const CloudError &error, const QString &personText)
{
    if (error.code == CloudErrorCode::UnknownItem) {
        return QCoreApplication::translate("share",
            "Nobody with the e-mail address or phone number “%1” uses the cloud library, so nobody was invited. The folder "
            "is shared; invite someone else with Manage People….",
            "share.error.unknownPerson")
            .arg(personText);
    }
    return QCoreApplication::translate("share",
        "%1 was not invited: the invitation could not be saved (%2). The folder is shared; try again with Manage People….",
        "share.error.invite")
        .arg(personText, error.localizedDescription());
}

// On a background queue: the share, then the invitation; the outcome back on the main thread.
void runShare(const QString &folderURL, const QString &folderName, const CloudShareParticipant &person, const QString &personText)
{
    // Owned by the main thread: the progress reports queued there all come before the outcome,
    // which deletes it.
    ProgressSheet *sheet = UiServices::shared()
                               .presentProgress(QCoreApplication::translate("share", "Sharing “%1”…", "share.progress.title").arg(folderName),
                                   0, QApplication::activeWindow())
                               .release();
    DispatchQueue::global(QoS::UserInitiated).async([=] {
        FolderShareService &service = FolderShareService::shared();
        const auto shared = service.share(folderURL, [sheet](qsizetype done, qsizetype total) {
            DispatchQueue::main().async([sheet, done, total] { sheet->setProgress(int(done), int(total)); });
        });
        std::optional<QUrl> link;
        std::optional<CloudError> inviteError;
        if (shared) {
            link = shared->url();
            if (const auto invited = service.invite(*shared, person); !invited)
                inviteError = invited.error();
        }
        const ShareFolderOutcome outcome = shareFolderOutcome(
            shared ? std::nullopt : std::optional(shared.error().errorDescription()), inviteError, personText);
        DispatchQueue::main().async([=] {
            sheet->dismiss();
            delete sheet;
            if (shared)
                FolderShareBadges::shared().reload();
            if (outcome.failure) {
                BufferedLogger::shared().log(QStringLiteral("⚠️ 🤝 SHARE: “") + folderName + QStringLiteral("” — ") + *outcome.failure);
                presentShareFailure(folderName, *outcome.failure);
            }
            if (link && outcome.showsInvitation) {
                auto *dialog = new ShareLinkDialog(folderName, personText, *link, QApplication::activeWindow());
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->open();
            }
        });
    });
}

} // namespace

ShareFolderOutcome shareFolderOutcome(
    const std::optional<QString> &shareFailure, const std::optional<CloudError> &inviteError, const QString &personText)
{
    if (shareFailure)
        return { shareFailure, false };
    if (inviteError)
        return { inviteFailureText(*inviteError, personText), false };
    return { std::nullopt, true };
}

bool canShareFolders()
{
    return FolderShareService::isAvailable();
}

void shareFolderWithProgress(const QString &folderURL)
{
    showDevelopmentShareNotice([folderURL] {
        const QString folderName = path::lastComponent(path::standardized(folderURL));
        auto *dialog = new ShareFolderDialog(folderName, QApplication::activeWindow());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, folderURL, folderName] {
            const auto person = dialog->participant();
            if (person)
                runShare(folderURL, folderName, *person, dialog->personField()->text().trimmed());
        });
        dialog->open();
    });
}

void setShareErrorPresenter(ShareErrorPresenter handler)
{
    g_shareErrorPresenter.set(std::move(handler));
}

} // namespace fq
