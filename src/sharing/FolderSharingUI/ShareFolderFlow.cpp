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

// What one run of a share came to, on the move queue.
struct ShareRunResult {
    FolderShareService::Result<CloudShare> shared;
    std::optional<CloudError> inviteError;
};

// The share, then the invitation. A folder found already shared (a run cut short after its move,
// or another run first) is invited to all the same.
ShareRunResult shareAndInvite(FolderShareService &service, const FolderShareRequest &request, const FolderShareService::Progress &progress)
{
    ShareRunResult run { service.share(request.folderURL, progress), std::nullopt };
    if (!run.shared && run.shared.error().kind == FolderShareError::Kind::alreadyShared)
        run.shared = service.currentShare(request.folderURL);
    if (!run.shared)
        return run;
    if (const auto person = inviteeParticipant(request.person, request.canEdit)) {
        if (const auto invited = service.invite(*run.shared, *person); !invited)
            run.inviteError = invited.error();
    }
    return run;
}

// Main thread: the outcome a person reads, once the share ran.
void presentShareRun(const QString &folderName, const QString &personText, const ShareRunResult &run)
{
    const ShareFolderOutcome outcome = shareFolderOutcome(
        run.shared ? std::nullopt : std::optional(run.shared.error().errorDescription()), run.inviteError, personText);
    FolderShareBadges::shared().reload();
    if (outcome.failure) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ 🤝 SHARE: “") + folderName + QStringLiteral("” — ") + *outcome.failure);
        presentShareFailure(folderName, *outcome.failure);
    }
    const std::optional<QUrl> link = run.shared ? run.shared->url() : std::nullopt;
    if (link && outcome.showsInvitation) {
        auto *dialog = new ShareLinkDialog(folderName, personText, *link, QApplication::activeWindow());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }
}

// On the move queue: the share, then the invitation; the outcome back on the main thread. The
// request is kept in the sync store while the run goes on, so that a run the program's end cuts
// short finishes at the next start; the person is told of every outcome, so it is settled then.
void runShare(const QString &folderURL, const QString &folderName, const QString &personText, bool canEdit)
{
    // Owned by the main thread: the progress reports queued there all come before the outcome,
    // which deletes it.
    ProgressSheet *sheet = UiServices::shared()
                               .presentProgress(QCoreApplication::translate("share", "Sharing “%1”…", "share.progress.title").arg(folderName),
                                   0, QApplication::activeWindow())
                               .release();
    FolderShareService &service = FolderShareService::shared();
    service.moveQueue().async([=, &service] {
        if (service.noteShareRequest(folderURL, personText, canEdit))
            DispatchQueue::main().async([] { FolderShareBadges::shared().reload(); });
        const FolderShareRequest request { {}, personText, canEdit, folderURL };
        const ShareRunResult run = shareAndInvite(service, request, [sheet](qsizetype done, qsizetype total) {
            DispatchQueue::main().async([sheet, done, total] { sheet->setProgress(int(done), int(total)); });
        });
        if (const auto row = service.folderRow(folderURL))
            service.settleShareRequest(row->folderID);
        DispatchQueue::main().async([=] {
            sheet->dismiss();
            delete sheet;
            presentShareRun(folderName, personText, run);
        });
    });
}

} // namespace

void resumeShareRequests()
{
    FolderShareService &service = FolderShareService::shared();
    service.moveQueue().async([&service] {
        // Read on the queue: a run before this one may have settled a request meanwhile.
        for (const FolderShareRequest &request : service.shareRequests()) {
            const QString folderName = path::lastComponent(request.folderURL);
            if (request.folderURL.isEmpty()) {
                service.log(QStringLiteral("🤝 SHARE: una condivisione interrotta riguarda una cartella che la libreria non ha piu' — la lascio"));
                service.settleShareRequest(request.folderID);
                continue;
            }
            service.log(QStringLiteral("🤝 SHARE: riprendo la condivisione interrotta di “%1”").arg(folderName));
            const ShareRunResult run = shareAndInvite(service, request, {});
            if (!run.shared && !FolderShareService::isLasting(run.shared.error())) {
                // Said once the library answers again, or at the next start; nobody asked just now.
                service.log(QStringLiteral("⚠️ 🤝 SHARE: “%1” non ancora condivisa (%2) — riprovo piu' tardi")
                                .arg(folderName, run.shared.error().errorDescription()));
                DispatchQueue::main().async([] { FolderShareBadges::shared().reload(); });
                continue;
            }
            service.settleShareRequest(request.folderID);
            DispatchQueue::main().async([folderName, person = request.person, run] { presentShareRun(folderName, person, run); });
        }
    });
}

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
            if (dialog->participant())
                runShare(folderURL, folderName, dialog->personField()->text().trimmed(), dialog->canEdit());
        });
        dialog->open();
    });
}

void setShareErrorPresenter(ShareErrorPresenter handler)
{
    g_shareErrorPresenter.set(std::move(handler));
}

} // namespace fq
