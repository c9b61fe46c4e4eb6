// Folder sharing in the running program: the owner's share service gets the library container,
// the sync store and the sync pause, and joining a shared folder asks the user first.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QWidget;

namespace fq {

// Main thread, after the library sync wiring. `window` gives the window questions belong to.
void installFolderSharingWiring(std::function<QWidget *()> window);
// Shares an earlier run of the program did not finish go on whenever the library comes to answer:
// at the start once the account answers, when sync is turned on, when the server is back. Main
// thread; once per process.
void resumeSharesWhenTheLibraryAnswers();
// The 256 x 256 PNG a folder's share carries: the folder's preview mosaic, else the program's
// icon. Any thread.
std::optional<QByteArray> folderShareThumbnail(const QString &folderURL);
// Edits made in the local copies of shared folders and other computers' trees go back through
// the library's container (part of the above; any thread).
void installSharedFolderEditCloud();

} // namespace fq
