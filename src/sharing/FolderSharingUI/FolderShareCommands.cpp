// Sharing Options…, Stop Sharing and the error alert; see FolderShareCommands.h.
#include "sharing/FolderSharingUI/FolderShareCommands.h"

#include "platform/cloud/CloudEnvironment.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderShareService.h"
#include "sharing/FolderSharingUI/ShareFolderDialog.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace fq {

namespace {

// Goes by the path alone, without the sync store, so it can run on the main thread and also for a
// folder that has no row.
QString commandFolderName(const QString &folderURL)
{
    return path::lastComponent(path::standardized(folderURL));
}

// Callers may pass no callback, and calling an empty std::function throws std::bad_function_call.
void finishCommand(const std::function<void()> &done)
{
    if (done)
        done();
}

// UnknownItem is how invite reports that nobody is known by the address or number, so it gets a
// sentence of its own; other errors show the cloud layer's text. The alert does not hold up the
// command: the caller runs `done` right after asking for it.
void showInviteFailure(const QString &folderName, const CloudError &error)
{
    AlertRequest request;
    request.messageText = QCoreApplication::translate("share", "“%1” couldn't be shared", "share.error.title").arg(folderName);
    request.informativeText = error.code == CloudErrorCode::UnknownItem
        ? QCoreApplication::translate("share", "Nobody with that e-mail address or phone number uses the cloud library.",
              "share.error.unknownPerson.options")
        : error.localizedDescription();
    request.buttons = { QCoreApplication::translate("share", "OK", "share.alert.ok") };
    UiServices::shared().showAlert(request, QApplication::activeWindow(), [](AlertAnswer) { });
}

// The dialog that asks whom to invite, and the invitation.
void openInviteDialog(const QString &folderURL, const CloudShare &share, std::function<void()> done)
{
    const QString folderName = commandFolderName(folderURL);
    auto *dialog = new ShareFolderDialog(folderName, QApplication::activeWindow());
    // open() returns at once, so the dialog has to outlive this function and deletes itself when
    // closed. The handlers below have it as their context and go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->shareButton()->setText(QCoreApplication::translate("share", "Invite", "share.options.invite"));
    QObject::connect(dialog, &QDialog::rejected, dialog, [done] { finishCommand(done); });
    // What the invitation needs is copied out of the dialog here, because the dialog may be
    // deleted before the cloud has answered.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, share, folderName, done] {
        const auto person = dialog->participant();
        const QString personText = dialog->personField()->text().trimmed();
        // Without a usable participant nothing is sent, but the command still has to end through
        // `done`.
        if (!person) {
            finishCommand(done);
            return;
        }
        // invite waits for the cloud and would freeze the window on the main thread.
        DispatchQueue::global(QoS::UserInitiated).async([share, person = *person, personText, folderName, done] {
            const auto invited = FolderShareService::shared().invite(share, person);
            // Back to the main queue, since widgets may be touched only on the GUI thread.
            DispatchQueue::main().async([invited, personText, folderName, done] {
                if (!invited) {
                    showInviteFailure(folderName, invited.error());
                } else if (invited->url()) {
                    auto *link = new ShareLinkDialog(folderName, personText, *invited->url(), QApplication::activeWindow());
                    link->setAttribute(Qt::WA_DeleteOnClose);
                    link->open();
                }
                // Runs for a failed invitation as well as a successful one, and while the link
                // dialog may still be on screen, because its open() does not wait.
                finishCommand(done);
            });
        });
    });
    dialog->open();
}

// The person is asked for once the share is known, so a folder that cannot be reached gets its
// alert before anybody types a name.
void askWhomToInvite(const QString &folderURL, const CloudShare &share, std::function<void()> done)
{
    showDevelopmentShareNotice([folderURL, share, done] { openInviteDialog(folderURL, share, done); });
}

} // namespace

// `then` must not be empty, as it is called without a test. In production it runs before this
// function returns; otherwise it runs once the notice is answered, so callers must not count on
// either timing.
void showDevelopmentShareNotice(std::function<void()> then)
{
    if (CloudEnvironment::current().production) {
        then();
        return;
    }
    AlertRequest request;
    request.style = AlertRequest::Style::Informational;
    //: Alert title shown before anyone is invited when the program runs against the cloud library's development environment
    request.messageText = QCoreApplication::translate("share", "This is a development share", "share.dev.title");
    //: Alert body explaining that a share made by a development build can only be opened by development builds
    request.informativeText = QCoreApplication::translate("share",
        "This copy of Fenquill works in the cloud library's development environment. Only someone running a development "
        "build can open this invitation — a release build looks in production, finds nothing, and the link quietly does "
        "nothing at all.\n\nThe link you hand out is marked “~development” at the end so you can tell it apart later. "
        "That mark is ours; the cloud library ignores it.",
        "share.dev.message");
    //: Button that dismisses the development-share notice
    request.buttons = { QCoreApplication::translate("share", "Continue", "share.dev.continue") };
    // The answer is ignored: the notice has a single button and only informs, so the command goes
    // on however it is closed.
    UiServices::shared().showAlert(request, QApplication::activeWindow(), [then = std::move(then)](AlertAnswer) { then(); });
}

// The title says which command failed and the body why, so one alert serves both opening the
// options and stopping a share.
void showShareErrorAlert(const FolderShareError &error, const QString &title)
{
    AlertRequest request;
    request.style = AlertRequest::Style::Warning;
    request.messageText = title;
    request.informativeText = error.errorDescription();
    request.buttons = { QCoreApplication::translate("share", "OK", "share.alert.ok") };
    UiServices::shared().showAlert(request, QApplication::activeWindow(), [](AlertAnswer) { });
}

// Returns at once. currentShare asks the cloud, and may repair the share, on a global queue; the
// rest runs on the main queue. `done` comes after the error alert has been requested, or else once
// the invite dialog is cancelled or its invitation has been answered.
void presentSharingOptions(const QString &folderURL, std::function<void()> done)
{
    DispatchQueue::global(QoS::UserInitiated).async([folderURL, done] {
        const auto share = FolderShareService::shared().currentShare(folderURL);
        DispatchQueue::main().async([folderURL, share, done] {
            if (!share) {
                showShareErrorAlert(share.error(),
                    QCoreApplication::translate("share", "The sharing options couldn't be opened", "share.error.openPicker"));
                finishCommand(done);
                return;
            }
            askWhomToInvite(folderURL, *share, done);
        });
    });
}

// The two callbacks differ: `answered` runs as soon as the user has chosen, whichever button it
// was, while `done` runs only after a confirmed stop has ended, well or badly. A caller that must
// react to Cancel needs `answered`.
void confirmAndStopSharing(const QString &folderURL, std::function<void()> done, std::function<void()> answered)
{
    const QString folderName = commandFolderName(folderURL);
    AlertRequest request;
    request.style = AlertRequest::Style::Warning;
    request.messageText = QCoreApplication::translate("share", "Stop sharing “%1”?", "share.stop.title").arg(folderName);
    request.informativeText = QCoreApplication::translate("share",
        "Everyone you invited will lose access, and the folder goes back to your personal cloud library. Your files on this "
        "computer are not touched.",
        "share.stop.message");
    request.buttons = { QCoreApplication::translate("share", "Stop Sharing", "share.stop.confirm"),
        QCoreApplication::translate("share", "Cancel", "share.stop.cancel") };
    // These indexes count into `buttons`: 0 is Stop Sharing, 1 is Cancel. Reordering the buttons
    // means changing both, and the test on answer.button below.
    request.cancelButton = 1;
    request.destructiveButton = 0;
    UiServices::shared().showAlert(request, QApplication::activeWindow(), [folderURL, folderName, done, answered](AlertAnswer answer) {
        finishCommand(answered);
        // Any answer but the first button counts as Cancel, and nothing has been touched by then.
        if (answer.button != 0)
            return;
        // The share goes first, so nobody has it from now on; the tree's way home may take a while.
        FolderShareBadges::shared().withdraw(folderURL);
        // The total is 0 because the number of records is not known until unshare first reports
        // progress. The blocks below share ownership of the sheet, which keeps it alive until the
        // last of them has run.
        const std::shared_ptr<ProgressSheet> sheet = UiServices::shared().presentProgress(
            QCoreApplication::translate("share", "Bringing “%1” back…", "share.progress.unsharing").arg(folderName), 0, nullptr);
        // The move queue is serial, so a stop asked for while another tree is being shared waits
        // for its turn with the sheet already showing.
        FolderShareService::shared().moveQueue().async([folderURL, folderName, sheet, done] {
            const auto stopped = FolderShareService::shared().unshare(folderURL, [sheet](qsizetype doneCount, qsizetype total) {
                // unshare reports from the queue it works on, so each update is handed to the main
                // queue before it touches the sheet.
                DispatchQueue::main().async([sheet, doneCount, total] { sheet->setProgress(int(doneCount), int(total)); });
            });
            DispatchQueue::main().async([stopped, folderName, sheet, done] {
                sheet->dismiss();
                // Runs whatever the result, so that the badges, withdrawn ahead of the move,
                // follow the store again.
                FolderShareBadges::shared().reload();
                if (!stopped) {
                    showShareErrorAlert(stopped.error(),
                        QCoreApplication::translate("share", "“%1” is still shared", "share.error.stopTitle").arg(folderName));
                }
                finishCommand(done);
            });
        });
    });
}

} // namespace fq
