// The quick web publish commands; see QuickWebPublish.h.
#include "publishingwindows/QuickWebPublish.h"

#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "publishing/CloudPublishService.h"
#include "publishing/WebPublishActivity.h"
#include "publishingwindows/PublishViewModel.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace fq {

// Turns the web publish commands into asynchronous requests to the publishing service and updates
// the gallery store when the replies succeed. One flag, m_busy, spans a publish, or a confirmation
// and the withdrawals after it, so each path that ends such work has to clear it. Replies capture
// `this`, which stays valid for the shared instance because it is never deleted. The environment's
// service and store functions must be set before a command reaches them, since calling an empty
// std::function throws; the other hooks may be left out.
QuickWebPublish &QuickWebPublish::shared()
{
    static QuickWebPublish *commands = new QuickWebPublish;
    return *commands;
}

void QuickWebPublish::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

// The link check comes before the choice of opener, so a replacement openLink hook is held to the
// same rule as the desktop.
void QuickWebPublish::openIfAllowed(const QUrl &link) const
{
    if (!isOpenableGalleryLink(link)) {
        UiServices::shared().beep();
        return;
    }
    if (m_environment.openLink)
        m_environment.openLink(link);
    else
        Workspace::shared().openUrl(link);
}

// The asset lookup and the file name both start from the standardized path, not from the text
// passed in, so the three parts describe the same file. Without an assetID hook the middle part is
// nullopt.
PublishedGalleryStore::PhotoIdentity QuickWebPublish::identity(const QString &url) const
{
    const QString path = path::standardized(url);
    return { path, m_environment.assetID ? m_environment.assetID(path) : std::nullopt, QFileInfo(path).fileName() };
}

void QuickWebPublish::toggleWebPublish(const QStringList &urls)
{
    if (urls.isEmpty() || m_busy) {
        UiServices::shared().beep();
        return;
    }
    // Set before the store is read and kept through the confirmation, so a second key press while
    // the question is showing beeps instead of starting a publish.
    m_busy = true;
    QList<PublishedGalleryStore::PhotoIdentity> photos;
    for (const QString &url : urls)
        photos << identity(url);
    PublishedGalleryStore &store = m_environment.store();
    const QList<PublishedGalleryEntry> galleries = store.webGalleriesContainingAny(photos);
    const auto online = store.webPublishedIdentities();
    // Withdrawal needs both tests: some gallery holds a selected photo, and no selected photo is
    // offline. With A online and B not, allOnline is false, so A and B are published together as a
    // new gallery and A's old one stays.
    const bool allOnline = std::all_of(photos.begin(), photos.end(),
        [&online](const auto &photo) { return online.matches(photo.path, photo.assetID, photo.name); });
    if (!galleries.isEmpty() && allOnline)
        confirmUnpublish(galleries);
    else
        publishSilently(urls);
}

// Expects m_busy to be set by the caller and clears it in the reply, on success and failure alike.
// The list is captured by value because the reply may come after the caller's list is gone.
void QuickWebPublish::publishSilently(const QStringList &urls)
{
    log(QStringLiteral("⚡️ Ctrl+J publish: %1 foto → pagina web (silente)").arg(urls.size()));
    // Paired with finish() in the reply, which must get the same list and runs before the result
    // is examined, so a failed publish ends its activity too.
    WebPublishActivity::shared().begin(urls);
    m_environment.service().publish(suggestedGalleryTitle(urls), urls, PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, WebPublishActivity::shared().progressFor(urls),
        [this, urls](const Expected<PublishedGalleryEntry, PublishError> &result) {
            WebPublishActivity::shared().finish(urls);
            if (!result) {
                UiServices::shared().beep();
                log(QStringLiteral("⚡️ Ctrl+J publish fallito: ") + result.error().localizedDescription());
            } else {
                // The gallery is recorded before its link goes to the clipboard; the next toggle
                // looks in the store to decide between publishing and withdrawing.
                m_environment.store().upsert(*result);
                QGuiApplication::clipboard()->setText(result->link.toString());
                log(QStringLiteral("⚡️ Ctrl+J publish: online — link negli appunti: ") + result->link.toString());
            }
            m_busy = false;
        });
}

void QuickWebPublish::confirmUnpublish(const QList<PublishedGalleryEntry> &galleries)
{
    qint64 photos = 0;
    QStringList titles;
    for (const auto &gallery : galleries) {
        // Sums whole galleries, not the selection: one selected photo from a gallery of 12 is
        // announced as 12 photos, since withdrawing takes the gallery down entirely.
        photos += gallery.photoCount;
        titles << QStringLiteral("“%1”").arg(gallery.title);
    }
    AlertRequest alert;
    alert.style = AlertRequest::Style::Warning;
    if (galleries.size() == 1) {
        alert.messageText = QStringLiteral("Unpublish “%1”?").arg(galleries.first().title);
        alert.informativeText = QStringLiteral("Its %1 photo%2 will be removed from the public site. ")
                                    .arg(photos)
                                    .arg(photos == 1 ? QString() : QStringLiteral("s"));
    } else {
        alert.messageText = QStringLiteral("Unpublish %1 web galleries?").arg(galleries.size());
        alert.informativeText = QStringLiteral("%1 — %2 photos in all — will be removed from the public site. ")
                                    .arg(titles.join(QStringLiteral(", ")))
                                    .arg(photos);
    }
    alert.informativeText += QStringLiteral("Anyone with the link will no longer be able to open it. This can't be undone.\n\n"
                                            "Everything you have selected is already online: that is why this command would "
                                            "unpublish instead of publish.");
    // The order matters: destructiveButton, cancelButton and the test for button 0 in the answer
    // refer to positions in this list.
    alert.buttons = { QStringLiteral("Unpublish"), QStringLiteral("Cancel") };
    alert.destructiveButton = 0;
    alert.cancelButton = 1;
    UiServices::shared().showAlert(alert, m_environment.window ? m_environment.window() : nullptr,
        [this, galleries](const AlertAnswer &answer) {
            // The flag stays set on this path; unpublishSilently clears it after the last reply.
            // Any other answer ends the command here, so the flag is cleared below.
            if (answer.button == 0)
                return unpublishSilently(galleries);
            m_busy = false;
            log(QStringLiteral("⚡️ Ctrl+J: ritiro annullato dall'utente"));
        });
}

// Sends one request per gallery without waiting for the one before, so replies may arrive in any
// order. The list must not be empty: with no replies, nothing would clear m_busy.
void QuickWebPublish::unpublishSilently(const QList<PublishedGalleryEntry> &galleries)
{
    log(QStringLiteral("⚡️ Ctrl+J unpublish: ritiro %1 galleria/e web (silente)").arg(galleries.size()));
    // Shared by the replies and set to the full number before the first request, so even an
    // immediate reply cannot bring it to zero early. With three galleries it goes 3, 2, 1, 0, and
    // the last reply clears the flag.
    auto remaining = std::make_shared<qsizetype>(galleries.size());
    for (const PublishedGalleryEntry &gallery : galleries) {
        m_environment.service().unpublish(gallery, [this, gallery, remaining](const Expected<void, PublishError> &result) {
            if (result) {
                // A gallery leaves the store only after its withdrawal succeeded; a failed one
                // stays listed and can be tried again.
                m_environment.store().remove(gallery.id, PublishedGalleryStore::RemovalReason::unpublishedByToggle);
                log(QStringLiteral("⚡️ Ctrl+J unpublish: “%1” ritirata").arg(gallery.title));
            } else {
                UiServices::shared().beep();
                // Passing both texts to one arg() call replaces them in a single pass, so a title
                // that contains “%2” is not filled in with the error.
                log(QStringLiteral("⚡️ Ctrl+J unpublish di “%1” fallito: %2").arg(gallery.title, result.error().localizedDescription()));
            }
            // Failures count down as well; otherwise one failed gallery would leave the commands
            // busy.
            if (--*remaining == 0)
                m_busy = false;
        });
    }
}

void QuickWebPublish::openPublishedWebPage(const QStringList &urls)
{
    if (urls.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    QList<PublishedGalleryStore::PhotoIdentity> photos;
    for (const QString &url : urls)
        photos << identity(url);
    // Looked up without testing m_busy, so a page that is already online opens even while another
    // publish is running.
    if (const auto gallery = m_environment.store().webGalleryContainingAll(photos)) {
        log(QStringLiteral("🌐 Ctrl+B: apro “%1” (%2) — %3").arg(gallery->title, gallery->id, gallery->link.toString()));
        openIfAllowed(gallery->link);
        return;
    }
    if (urls.size() == 1) {
        withWebLink(urls.first(), [this](const std::optional<QUrl> &link) {
            // Nothing to add here: withWebLink has already sounded the beep when it passes no
            // link.
            if (!link)
                return;
            log(QStringLiteral("🌐 Ctrl+B: apro il link unico — ") + link->toString());
            openIfAllowed(*link);
        });
        return;
    }
    log(QStringLiteral("🌐 Ctrl+B: le %1 foto selezionate non stanno tutte in una stessa pagina pubblicata — niente da aprire "
                       "(Ctrl+J le pubblica)")
            .arg(urls.size()));
    UiServices::shared().beep();
}

// Gives `action` the photo's link, or nullopt when there is none to give. It may run before this
// method returns, when the store knows the link or the commands are busy, or later from the
// publish reply, so callers must not rely on either order.
void QuickWebPublish::withWebLink(const QString &url, std::function<void(const std::optional<QUrl> &link)> action)
{
    const auto photo = identity(url);
    // Comes before the busy test because a known link needs no publishing: it is handed over even
    // while a gallery is going up.
    if (const auto link = m_environment.store().singlePhotoWebLink(photo)) {
        action(link);
        return;
    }
    if (m_busy) {
        UiServices::shared().beep();
        action(std::nullopt);
        return;
    }
    m_busy = true;
    log(QStringLiteral("⚡️ link unico: pubblico %1 come foto singola").arg(photo.name));
    WebPublishActivity::shared().begin({ url });
    m_environment.service().publish(suggestedGalleryTitle({ url }), { url }, PublishDestination::publicWeb, PublishSizeOption::web,
        PublishLinkAccess::anyoneWithLink, WebPublishActivity::shared().progressFor({ url }),
        [this, action, url](const Expected<PublishedGalleryEntry, PublishError> &result) {
            WebPublishActivity::shared().finish({ url });
            // Cleared before `action` runs, so an action that starts another publish command is
            // not turned away as busy.
            m_busy = false;
            if (!result) {
                log(QStringLiteral("⚡️ link unico fallito: ") + result.error().localizedDescription());
                UiServices::shared().beep();
                action(std::nullopt);
                return;
            }
            // Stored before the link is handed on, so the record exists by the time `action` opens
            // or copies it.
            m_environment.store().upsert(*result);
            action(result->link);
        });
}

void QuickWebPublish::openWebPage(const QString &url)
{
    withWebLink(url, [this](const std::optional<QUrl> &link) {
        if (link)
            openIfAllowed(*link);
    });
}

void QuickWebPublish::copyWebLink(const QString &url)
{
    withWebLink(url, [](const std::optional<QUrl> &link) {
        if (link)
            QGuiApplication::clipboard()->setText(link->toString());
    });
}

} // namespace fq
