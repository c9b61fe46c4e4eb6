#include "sharing/FolderShareConsent.h"

#include "librarykit/TWSharePerson.h"
#include "platform/cloud/CloudStoreContainer.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>

#include <memory>
#include <mutex>

namespace fq {

namespace {

const QString developmentTail = QStringLiteral("~development");

// Guards what the interface registers: the consent prompt and the link notice.
std::mutex registeredLock;
FolderShareConsentPrompt &registeredConsentPrompt()
{
    static FolderShareConsentPrompt prompt;
    return prompt;
}

ShareLinkNotice &registeredLinkNotice()
{
    static ShareLinkNotice notice;
    return notice;
}

void tellAboutLink(const QString &title, const QString &reason)
{
    ShareLinkNotice notice;
    {
        std::lock_guard guard(registeredLock);
        notice = registeredLinkNotice();
    }
    if (notice)
        notice(title, reason);
}

} // namespace

std::optional<QUrl> canonicalFolderShareLink(const QUrl &url, const QString &containerIdentifier)
{
    // The one fragment allowed is the mark a development build gives the links it hands out.
    const bool markedFragment = url.hasFragment() && url.fragment(QUrl::FullyEncoded) == developmentTail;
    if (!url.isValid() || url.scheme() != QLatin1String("fenquill-share") || url.hasQuery() || (url.hasFragment() && !markedFragment)
        || !url.userInfo().isEmpty() || url.port() != -1 || !CloudStoreContainer::isShareLinkHost(url.host(), containerIdentifier))
        return std::nullopt;
    QString token = url.path();
    if (!token.startsWith(QLatin1Char('/')))
        return std::nullopt;
    token.remove(0, 1);
    if (token.endsWith(developmentTail))
        token.chop(developmentTail.size());
    if (token.isEmpty() || token.contains(QLatin1Char('/')) || token.contains(QLatin1Char('~')))
        return std::nullopt;
    QUrl canonical;
    canonical.setScheme(CloudStoreContainer::shareLinkScheme);
    canonical.setHost(CloudStoreContainer::shareLinkHost(containerIdentifier));
    canonical.setPath(QLatin1Char('/') + token);
    return canonical;
}

FolderShareInvitation folderShareInvitation(const CloudShareMetadata &metadata)
{
    FolderShareInvitation invitation;
    std::optional<QString> owner = TWSharePerson::displayName(metadata.owner);
    if (!owner && metadata.ownerIdentityNameComponents) {
        const QString formatted = metadata.ownerIdentityNameComponents->formatted();
        if (!formatted.isEmpty())
            owner = formatted;
    }
    invitation.ownerName = owner.value_or(QCoreApplication::translate("share", "Someone", "share.consent.someone"));
    const CloudValue *title = metadata.share.value(CloudShare::SystemFieldKey::title);
    const std::optional<QString> titleText = title ? title->toString() : std::nullopt;
    invitation.title = titleText && !titleText->isEmpty() ? *titleText
                                                          : QCoreApplication::translate("share", "a folder", "share.consent.untitled");
    invitation.canEdit = metadata.participantPermission == CloudShareParticipant::Permission::ReadWrite;
    return invitation;
}

QString folderShareConsentTitle(const FolderShareInvitation &invitation)
{
    if (invitation.gallery) {
        //: Title of the question asked before opening a gallery someone shares
        return QCoreApplication::translate("share", "Open “%1”?", "share.consent.galleryTitle").arg(invitation.title);
    }
    //: Title of the question asked before joining a folder someone shares
    return QCoreApplication::translate("share", "Join “%1”?", "share.consent.title").arg(invitation.title);
}

QString folderShareConsentMessage(const FolderShareInvitation &invitation)
{
    if (invitation.gallery) {
        //: Asked before opening a gallery someone shares; %1 the owner, %2 the gallery
        return QCoreApplication::translate("share", "%1 shares the gallery “%2” with you. You can view its photos and save copies of them.",
            "share.consent.gallery")
            .arg(invitation.ownerName, invitation.title);
    }
    const QString format = invitation.canEdit
        //: Asked before joining a folder the user may edit; %1 the owner, %2 the folder
        ? QCoreApplication::translate("share",
              "%1 shares the folder “%2” with you. You can view its photos and edit them; your edits go back to %1.",
              "share.consent.canEdit")
        //: Asked before joining a folder the user may only view; %1 the owner, %2 the folder
        : QCoreApplication::translate("share", "%1 shares the folder “%2” with you. You can view its photos.", "share.consent.canView");
    QString message = format.arg(invitation.ownerName, invitation.title);
    if (invitation.syncOff) {
        // Joining works without library sync, but the changes of a shared folder travel with it:
        // said before the user joins, not found out later.
        message += QStringLiteral("\n\n")
            //: Added to the question asked before joining a shared folder while cloud library sync is off
            + QCoreApplication::translate("share",
                "Cloud library sync is off on this computer: the folder is fetched now, but later changes reach it, and edits the library could not take are sent again, only while sync is on (Settings, Cloud Library).",
                "share.consent.syncOff");
    }
    return message;
}

void setFolderShareConsentPrompt(FolderShareConsentPrompt prompt)
{
    std::lock_guard guard(registeredLock);
    registeredConsentPrompt() = std::move(prompt);
}

void setShareLinkNotice(ShareLinkNotice notice)
{
    std::lock_guard guard(registeredLock);
    registeredLinkNotice() = std::move(notice);
}

void tellShareLinkRefused(const QString &reason)
{
    //: Title of the alert shown when a share link the user opened cannot be opened
    tellAboutLink(QCoreApplication::translate("share", "The Link Can’t Be Opened", "share.linkRefused.title"), reason);
}

void tellFolderJoinFailed(const QString &folderTitle, const QString &reason)
{
    //: Title of the alert shown when joining a shared folder the user said yes to failed; %1 the folder
    tellAboutLink(QCoreApplication::translate("share", "Can’t Join “%1”", "share.joinFailed.title").arg(folderTitle), reason);
}

void askToJoinSharedFolder(const CloudShareMetadata &metadata, std::function<void(bool accepted)> done)
{
    askAboutInvitation(folderShareInvitation(metadata), std::move(done));
}

FolderShareInvitation sharedGalleryInvitation(const CloudShareMetadata &metadata)
{
    FolderShareInvitation invitation = folderShareInvitation(metadata);
    invitation.gallery = true;
    invitation.canEdit = false;
    const CloudValue *title = metadata.share.value(CloudShare::SystemFieldKey::title);
    const std::optional<QString> titleText = title ? title->toString() : std::nullopt;
    if (!titleText || titleText->isEmpty())
        invitation.title = QCoreApplication::translate("share", "a gallery", "share.consent.untitledGallery");
    return invitation;
}

void askToOpenSharedGallery(const CloudShareMetadata &metadata, std::function<void(bool accepted)> done)
{
    askAboutInvitation(sharedGalleryInvitation(metadata), std::move(done));
}

void askAboutInvitation(const FolderShareInvitation &invitation, std::function<void(bool accepted)> done)
{
    FolderShareConsentPrompt prompt;
    {
        std::lock_guard guard(registeredLock);
        prompt = registeredConsentPrompt();
    }
    if (!prompt) {
        BufferedLogger::shared().log(QStringLiteral("🔗 SHARE: nobody can answer the invitation to “") + invitation.title
            + QStringLiteral("” — not accepted"));
        done(false);
        return;
    }
    // One answer only, whatever the prompt does.
    auto answered = std::make_shared<bool>(false);
    prompt(invitation, [done = std::move(done), answered, title = invitation.title](bool accepted) {
        if (*answered)
            return;
        *answered = true;
        BufferedLogger::shared().log(QStringLiteral("🔗 SHARE: “") + title
            + (accepted ? QStringLiteral("” — the user accepts the invitation") : QStringLiteral("” — the user declines the invitation")));
        done(accepted);
    });
}

} // namespace fq
