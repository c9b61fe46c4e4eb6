// The folder sharing menu; see FolderShareMenu.h.
#include "sharing/FolderSharingUI/FolderShareMenu.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderSharingUI/FolderShareCommands.h"
#include "sharing/FolderSharingUI/FolderShareParticipantsWindow.h"
#include "sharing/SharedRoots.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>

namespace fq {

namespace {

QAction *disabledShareMenuLine(const QString &title, QObject *parent)
{
    auto *action = new QAction(title, parent);
    action->setEnabled(false);
    return action;
}

QAction *shareMenuCommand(const QString &title, QObject *parent, std::function<void()> run)
{
    auto *action = new QAction(title, parent);
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
    return action;
}

} // namespace

QString shareMenuUnavailableReason(const QString &base, const QString &folderURL)
{
    const QString devices = path::standardized(path::appending(base, QStringLiteral("From My Devices")));
    const QString folder = path::standardized(folderURL);
    if (folder == devices || folder.startsWith(devices + QLatin1Char('/'))) {
        //: Folder context menu, disabled: folder mirrored from another computer of the same user
        return QCoreApplication::translate("share", "Share it from the computer where the photos are", "share.menu.fromMyDevices");
    }
    //: Folder context menu, disabled: folder is someone else's share
    return QCoreApplication::translate("share", "Shared with you — only the owner can share it", "share.menu.sharedWithMe");
}

QList<QAction *> shareMenuItems(const QString &folderURL, QObject *parent)
{
    return shareMenuItems(AppPaths::applicationSupport(), FolderShareBadges::shared(), folderURL, parent);
}

QList<QAction *> shareMenuItems(const QString &base, const FolderShareBadges &badges, const QString &folderURL, QObject *parent)
{
    if (isInsideSharedRoots(base, folderURL))
        return { disabledShareMenuLine(shareMenuUnavailableReason(base, folderURL), parent) };
    const QString folder = path::standardized(folderURL);
    QList<QAction *> items;
    if (badges.sharedPaths().contains(folder)) {
        //: Folder context menu: manage an existing share
        items.append(shareMenuCommand(QCoreApplication::translate("share", "Sharing Options…", "share.menu.options"), parent,
            [folderURL] { shareFolderOrShowOptions(folderURL); }));
        //: Folder context menu: list the share participants
        items.append(shareMenuCommand(QCoreApplication::translate("share", "Manage People…", "share.menu.people"), parent,
            [folderURL] { FolderShareParticipantsWindow::showForFolder(folderURL); }));
        //: Folder context menu: un-share
        items.append(shareMenuCommand(QCoreApplication::translate("share", "Stop Sharing", "share.menu.stop"), parent,
            [folderURL] { confirmAndStopSharing(folderURL); }));
    } else if (const auto root = badges.insideSharePaths().constFind(folder); root != badges.insideSharePaths().constEnd()) {
        //: Folder context menu, disabled: this folder is inside a shared folder
        return { disabledShareMenuLine(
            QCoreApplication::translate("share", "Shared as part of “%1”", "share.menu.insideShare").arg(*root), parent) };
    } else {
        //: Folder context menu: share this folder
        QAction *share = shareMenuCommand(QCoreApplication::translate("share", "Share Folder…", "share.menu.share"), parent,
            [folderURL] { shareFolderOrShowOptions(folderURL); });
        // Without the cloud library there is nothing to share into, and the menu says so.
        share->setEnabled(canShareFolders());
        items.append(share);
        if (!share->isEnabled()) {
            //: Folder context menu, disabled: why Share Folder… is not available
            const QString reason = QCoreApplication::translate("share",
                "Folders are shared through the cloud library, which is not set up on this computer",
                "share.menu.unavailable");
            share->setToolTip(reason);
            items.append(disabledShareMenuLine(reason, parent));
        }
    }
    for (const QString &name : badges.innerShares(folderURL))
        items.append(disabledShareMenuLine(innerShareNoticeText(name), parent));
    return items;
}

void shareFolderOrShowOptions(const QString &folderURL)
{
    if (FolderShareBadges::shared().sharedPaths().contains(path::standardized(folderURL)))
        presentSharingOptions(folderURL);
    else
        shareFolderWithProgress(folderURL);
}

} // namespace fq
