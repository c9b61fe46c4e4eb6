// Share Folder…: the person to invite, the move into the share's zone under a progress sheet, the
// invitation, and the link for the owner to pass on; every failure in one alert.
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderShareService.h"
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

QString inviteFailureText(const CloudError &error)
{
    if (error.code == CloudErrorCode::UnknownItem) {
        return QCoreApplication::translate("share",
            "Nobody with that e-mail address or phone number uses the cloud library. The folder is shared; invite someone "
            "else with Manage People….",
            "share.error.unknownPerson");
    }
    return QCoreApplication::translate("share", "The invitation could not be saved (%1). The folder is shared; try again with Manage People….",
        "share.error.invite")
        .arg(error.localizedDescription());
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
        std::optional<QString> failure;
        std::optional<QUrl> link;
        if (!shared) {
            failure = shared.error().errorDescription();
        } else {
            link = shared->url();
            if (const auto invited = service.invite(*shared, person); !invited)
                failure = inviteFailureText(invited.error());
        }
        DispatchQueue::main().async([=] {
            sheet->dismiss();
            delete sheet;
            if (shared)
                FolderShareBadges::shared().reload();
            if (failure) {
                BufferedLogger::shared().log(QStringLiteral("⚠️ 🤝 SHARE: “") + folderName + QStringLiteral("” — ") + *failure);
                presentShareFailure(folderName, *failure);
            }
            if (link && (!failure || shared)) {
                auto *dialog = new ShareLinkDialog(folderName, personText, *link, QApplication::activeWindow());
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->open();
            }
        });
    });
}

} // namespace

bool canShareFolders()
{
    return FolderShareService::isAvailable();
}

void shareFolderWithProgress(const QString &folderURL)
{
    const QString folderName = path::lastComponent(path::standardized(folderURL));
    auto *dialog = new ShareFolderDialog(folderName, QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, folderURL, folderName] {
        const auto person = dialog->participant();
        if (person)
            runShare(folderURL, folderName, *person, dialog->personField()->text().trimmed());
    });
    dialog->open();
}

void setShareErrorPresenter(ShareErrorPresenter handler)
{
    g_shareErrorPresenter.set(std::move(handler));
}

} // namespace fq
