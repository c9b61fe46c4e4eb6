// Read-only and preview notices; see ReadOnlyAlerts.h.
#include "sidebar/ReadOnlyAlerts.h"
#include "platform/dispatch/DispatchQueue.h"

#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "sharing/SharedFolderParticipantService.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <mutex>

namespace fq {

namespace {

// Shows the alert; a worker caller waits for the answer, the main thread does not.
void present(const AlertRequest &alert)
{
    // Refuses edits in read-only shared folders and announces once per shared folder that its
    // photos are previews. Both notices fill an AlertRequest and hand it to present, which picks
    // the waiting or the non-waiting call by thread. The refusal compares paths with the roots
    // from XMPWriteGuard; the preview notice looks the file up in the participant service and
    // remembers folder ids in a process-wide set under a mutex.
    if (isMainThread())
        UiServices::shared().showAlert(alert, nullptr, {});
    else
        (void)UiServices::shared().runAlert(alert);
}

struct NoticedFolders {
    std::mutex lock;
    QSet<QUuid> ids; // guarded by lock
};

NoticedFolders &noticed()
{
    static NoticedFolders folders;
    return folders;
}

} // namespace

std::optional<QString> firstReadOnlyAffected(const QStringList &urls, const QStringList &roots)
{
    if (roots.isEmpty())
        return std::nullopt;
    for (const QString &url : urls) {
        // The urls are standardized here but the roots are compared as given, so a root must
        // already be in standardized form to match.
        const QString standardized = path::standardized(url);
        for (const QString &root : roots) {
            // The trailing slash keeps siblings out: the root /a/Trip covers /a/Trip/1.jpg but not
            // /a/Trip2/1.jpg.
            const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
            if (standardized == root || standardized.startsWith(prefix))
                return url;
        }
    }
    return std::nullopt;
}

bool blockIfReadOnlyShared(const QStringList &urls, const QString &action)
{
    const auto affected = firstReadOnlyAffected(urls, XMPWriteGuard::readOnlyRoots());
    if (!affected)
        return false;
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
    alert.messageText = QStringLiteral("This folder is shared with you as read-only");
    // Both values go in through one arg call, so a folder name that contains "%2" is not itself
    // replaced by the action word.
    alert.informativeText =
        QStringLiteral("\u201C%1\u201D can't be changed here (%2). Ask the person who shared the "
                       "folder for editing access.")
            .arg(path::lastComponent(path::deletingLastComponent(path::standardized(*affected))),
                action);
    alert.buttons = {QStringLiteral("OK")};
    present(alert);
    return true;
}

void showSharedPreviewNotice(const QString &fileURL)
{
    showSharedPreviewNotice(fileURL, SharedFolderParticipantService::shared());
}

void showSharedPreviewNotice(const QString &fileURL, SharedFolderParticipantService &service)
{
    const auto entry = service.entryContaining(fileURL);
    if (!entry)
        return;
    {
        // The test and the insert share one lock, so two threads with files of the same folder
        // cannot both show the notice. The scope ends before present, where a worker waits for the
        // user; holding the lock there would stall other callers.
        NoticedFolders &folders = noticed();
        std::lock_guard guard(folders.lock);
        if (folders.ids.contains(entry->folderID))
            return;
        folders.ids.insert(entry->folderID);
    }
    const bool fromDevice = entry->isFromOwnDevice();
    const QString owner = entry->ownerDisplayName.value_or(QString());
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
    // The owner is named only when the name is known and the folder is not from the user's own
    // device.
    alert.messageText = !owner.isEmpty() && !fromDevice
        ? QStringLiteral("Shared with you by %1 \u2014 you're working on a preview").arg(owner)
        : QStringLiteral("You're working on a preview");
    alert.informativeText = fromDevice
        ? QStringLiteral("The photos in a folder uploaded from a phone or tablet are 512-px "
                         "previews \u2014 the originals stay on the device. Develop settings and "
                         "ratings travel back to it, but any file you save from here is "
                         "preview-sized, not full resolution.")
        : QStringLiteral("The photos in a folder shared with you are previews \u2014 the "
                         "originals stay on the owner's computer, and only their thumbnails "
                         "travel. Develop settings and ratings travel back to them, but any file "
                         "you save from here is preview-sized, not full resolution.");
    alert.buttons = {QStringLiteral("OK")};
    present(alert);
}

void resetSharedPreviewNoticesForTesting()
{
    NoticedFolders &folders = noticed();
    std::lock_guard guard(folders.lock);
    folders.ids.clear();
}

} // namespace fq
