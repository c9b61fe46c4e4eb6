// The owner's sharing commands beside Share Folder…: Sharing Options… (invite one more person to a
// shared folder and show its link), Stop Sharing (confirmed, under a progress sheet), and the one
// alert every failure ends in. Main thread; the service's work runs on a background queue.
#pragma once

#include <QtCore/QString>

#include <functional>

class QWidget;

namespace fq {

class FolderShareError;

// Invites a person to the folder's share (repaired on the way) and shows the link to pass on.
// `done` runs on the main thread once the command has ended, whatever the outcome.
void presentSharingOptions(const QString &folderURL, std::function<void()> done = {});
// Asks first; on "Stop Sharing" brings the tree back into the personal library under a progress
// sheet and reloads the badges. `done` runs on the main thread after the outcome, not after Cancel;
// `answered` runs as soon as the user has answered, whichever the answer.
void confirmAndStopSharing(const QString &folderURL, std::function<void()> done = {},
    std::function<void()> answered = {});
// Before anyone is invited, in the development environment only: says that such a share opens only
// in a development build and that its link is marked so. Then `then` runs (at once in production).
void showDevelopmentShareNotice(std::function<void()> then);
// A warning with the title and the error's text, and one "OK".
void showShareErrorAlert(const FolderShareError &error, const QString &title);

} // namespace fq
