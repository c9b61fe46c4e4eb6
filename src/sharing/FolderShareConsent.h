// Joining a folder someone shares: the link the user opened, read strictly, and the question the
// user must answer before anything is accepted.
#pragma once

#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace fq {

// The link in the form the cloud layer knows: the container's scheme and identifier and one
// token; the "~development" tail a development build marks links with is dropped. Nothing for any
// other text.
std::optional<QUrl> canonicalFolderShareLink(const QUrl &url, const QString &containerIdentifier);

// Who shares what, as the question names them.
struct FolderShareInvitation {
    QString ownerName;
    QString title;
    bool canEdit = false;
    bool gallery = false; // a gallery to view rather than a library folder to join
    // Library sync is off here: the folder is fetched once, and nothing more arrives until it is on.
    bool syncOff = false;
};
FolderShareInvitation folderShareInvitation(const CloudShareMetadata &metadata);
QString folderShareConsentTitle(const FolderShareInvitation &invitation);
QString folderShareConsentMessage(const FolderShareInvitation &invitation);

// Shows the question (main thread) and answers through `answer` exactly once; the interface
// registers it.
using FolderShareConsentPrompt = std::function<void(const FolderShareInvitation &, std::function<void(bool accepted)> answer)>;
void setFolderShareConsentPrompt(FolderShareConsentPrompt prompt);

// Tells the user why a share link they opened came to nothing: the alert's title and the cloud
// library's reason; the interface registers it. Without one the reason is only logged. Main thread.
using ShareLinkNotice = std::function<void(const QString &title, const QString &reason)>;
void setShareLinkNotice(ShareLinkNotice notice);
// The link leads nowhere.
void tellShareLinkRefused(const QString &reason);
// The user said Join to the folder, and the library did not let them in.
void tellFolderJoinFailed(const QString &folderTitle, const QString &reason);

// Asks the user whether to join; `done(true)` only when they said yes. Without a prompt nobody
// can say yes, so nothing is accepted. Main thread.
void askToJoinSharedFolder(const CloudShareMetadata &metadata, std::function<void(bool accepted)> done);

// The same for a gallery someone shares, to view and save: the one prompt asks it.
FolderShareInvitation sharedGalleryInvitation(const CloudShareMetadata &metadata);
void askToOpenSharedGallery(const CloudShareMetadata &metadata, std::function<void(bool accepted)> done);

// Asks the registered prompt about the invitation; `done(true)` only on a yes. Main thread.
void askAboutInvitation(const FolderShareInvitation &invitation, std::function<void(bool accepted)> done);

} // namespace fq
