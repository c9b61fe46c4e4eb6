// The sharing items of a folder's context menu: Share Folder… for a folder of the user's own, or
// Sharing Options…, Manage People… and Stop Sharing for a shared one, each followed by a disabled
// line per subfolder shared on its own; a folder inside a share, or a local copy of someone else's
// folder or of another computer's, gets one disabled line that says why it cannot be shared.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

class QAction;
class QObject;

namespace fq {

class FolderShareBadges;

// Why a local copy cannot be shared: "From My Devices" copies are shared from the computer where
// the photos are, all others only by their owner. `base` is the application's folder.
QString shareMenuUnavailableReason(const QString &base, const QString &folderURL);

// The items for the folder, parented to `parent`. Main thread.
QList<QAction *> shareMenuItems(const QString &folderURL, QObject *parent);
QList<QAction *> shareMenuItems(const QString &base, const FolderShareBadges &badges, const QString &folderURL, QObject *parent);

// Share Folder… on an already shared folder opens its sharing options instead.
void shareFolderOrShowOptions(const QString &folderURL);

} // namespace fq
