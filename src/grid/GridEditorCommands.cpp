// The coordinator's editor, search and develop-settings commands of the context menu.
#include "grid/GridRepresentable.h"

#include "commands/OpenWithPreferences.h"
#include "develop/DevelopClipboard.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <optional>

namespace fq {

namespace {

using Coordinator = GridRepresentable::Coordinator;

const QString siblingEditorID = QStringLiteral("com.qenta.Pelvane.vav");
const QString siblingDownloadKey = QStringLiteral("PelvaneProDownloadURL");

// The download page set in the defaults, when it is a web link; this program knows no site of
// its own to offer in its place.
std::optional<QUrl> siblingDownloadPage()
{
    // Strict mode makes a malformed address an invalid QUrl; Qt's default tolerant mode would try
    // to repair it.
    const QUrl page(Defaults::shared().value(siblingDownloadKey).toString(), QUrl::StrictMode);
    if (!Workspace::isOpenableLink(page))
        return std::nullopt;
    return page;
}

// The outside image editor's desktop entries, packaged and as a Flatpak.
const QStringList &imageEditorIDs()
{
    // The order is the order of preference, since imageEditorEntry takes the first entry found.
    // The list is allocated once and never destroyed, so the reference stays valid even during
    // static destruction at exit.
    static const QStringList &ids = *new QStringList { QStringLiteral("org.gimp.GIMP"), QStringLiteral("gimp") };
    return ids;
}

// Checks the same two routes that openInOwnEditor uses, the service callback and the launcher's.
// Keep the two functions in step, or the alerts will offer a button that leads nowhere.
bool hasOwnEditor(const GridNeighbourServices &services)
{
    return services.openRawEditor || OpenWithPreferences::currentLauncher().openOwnEditor;
}

// The service callback takes precedence over the launcher. Callers that offer this as a choice
// check hasOwnEditor first.
void openInOwnEditor(const GridNeighbourServices &services, const QString &url)
{
    if (services.openRawEditor)
        services.openRawEditor(url);
    else
        OpenWithPreferences::openInOwnEditor(url);
}

} // namespace

// The open-with preferences decide per file: a target of the Fenquill kind goes to the own editor,
// and every other kind is left to OpenWithPreferences::open.
void Coordinator::editImage(const QString &url)
{
    if (OpenWithPreferences::editTarget(url).kind
        == OpenWithPreferences::EditTarget::Kind::Fenquill)
        openInOwnEditor(m_services, url);
    else
        OpenWithPreferences::open({ url });
}

std::optional<DesktopEntry> Coordinator::siblingEditorEntry()
{
    return Workspace::shared().findDesktopEntry(siblingEditorID);
}

std::optional<DesktopEntry> Coordinator::imageEditorEntry()
{
    for (const QString &id : imageEditorIDs()) {
        if (auto entry = Workspace::shared().findDesktopEntry(id))
            return entry;
    }
    return std::nullopt;
}

// Launches the other editor when its desktop entry exists. Otherwise it shows an alert put
// together from what is available: a download page, the own editor, both or neither.
void Coordinator::openInSiblingEditor(const QString &url)
{
    const QString file = path::standardized(url);
    const auto entry = Workspace::shared().findDesktopEntry(siblingEditorID);
    if (entry) {
        // A failed start is logged and the method still returns, because the alert below speaks of
        // an application that is not installed.
        if (!Workspace::shared().launch(*entry, { file }))
            BufferedLogger::shared().log(
                QStringLiteral("❌ Error opening in Pelvane Pro: could not start it"));
        return;
    }
    BufferedLogger::shared().log(QStringLiteral("❌ Pelvane Pro (com.qenta.Pelvane.vav) not found"));
    // Both facts are settled once, before the alert is built, so that its text and its buttons
    // agree.
    const bool ownEditor = hasOwnEditor(m_services);
    const std::optional<QUrl> page = siblingDownloadPage();
    AlertRequest request;
    request.messageText = QStringLiteral("Pelvane Pro is not installed");
    request.informativeText = QStringLiteral("To open “") + QFileInfo(file).fileName()
        + QStringLiteral("” in Pelvane Pro you need the application, which is not on this computer.");
    if (page)
        request.informativeText += QStringLiteral("\n\nYou can download it from its site")
            + (ownEditor ? QStringLiteral(", or work on the photo here in the Fenquill editor.") : QStringLiteral("."));
    else if (ownEditor)
        request.informativeText += QStringLiteral("\n\nYou can work on the photo here in the Fenquill editor.");
    // Holds just the buttons that do something; the closing button is added to the request alone.
    // With no page but an own editor, actions has one entry and the request two, the second being
    // "Cancel".
    QStringList actions;
    if (page)
        actions.append(QStringLiteral("Download from the Site"));
    if (ownEditor)
        actions.append(QStringLiteral("Open in the Fenquill Editor"));
    request.buttons = actions;
    request.buttons.append(actions.isEmpty() ? QStringLiteral("OK") : QStringLiteral("Cancel"));
    const auto services = m_services;
    UiServices::shared().showAlert(
        request, m_view ? m_view->window() : nullptr, [services, file, actions, page](AlertAnswer answer) {
            // The choice is compared by its text because positions shift: button 0 is the download
            // when a page is set and the editor when not. The closing button's index lies past the
            // end of actions, where value() returns an empty string that matches neither branch.
            const QString chosen = actions.value(answer.button);
            if (chosen == QStringLiteral("Download from the Site")) {
                BufferedLogger::shared().log(
                    QStringLiteral("🌐 Pelvane Pro: apro la pagina di download ") + page->toString());
                // This button exists only when a page was found, so the optional holds a value
                // here.
                Workspace::shared().openUrl(*page);
            } else if (chosen == QStringLiteral("Open in the Fenquill Editor") && hasOwnEditor(services)) {
                // The own editor is checked again just before this call, since the launcher is
                // looked up at each check and may differ from when the alert was built.
                openInOwnEditor(services, file);
            }
        });
}

// Follows the same course as openInSiblingEditor, but tries several desktop entries and has no
// download page to offer.
void Coordinator::openInImageEditor(const QString &url)
{
    const QString file = path::standardized(url);
    if (const auto entry = imageEditorEntry()) {
        if (!Workspace::shared().launch(*entry, { file }))
            BufferedLogger::shared().log(QStringLiteral("Error opening in GIMP: could not start it"));
        return;
    }
    BufferedLogger::shared().log(QStringLiteral("GIMP not found"));
    const bool ownEditor = hasOwnEditor(m_services);
    AlertRequest request;
    request.messageText = QStringLiteral("GIMP is not installed");
    request.informativeText = QStringLiteral("There is no GIMP on this computer that could open “")
        + QFileInfo(file).fileName()
        + (ownEditor ? QStringLiteral("”. You can work on the photo in the Fenquill editor.") : QStringLiteral("”."));
    request.buttons = ownEditor ? QStringList { QStringLiteral("Open in the Fenquill Editor"), QStringLiteral("Cancel") }
                                : QStringList { QStringLiteral("OK") };
    const auto services = m_services;
    UiServices::shared().showAlert(
        request, m_view ? m_view->window() : nullptr, [services, file, ownEditor](AlertAnswer answer) {
            // Button 0 is the editor only when ownEditor was true; otherwise it is the lone "OK",
            // which must do nothing.
            if (answer.button == 0 && ownEditor)
                openInOwnEditor(services, file);
        });
}

void Coordinator::findSimilar(const QString &url)
{
    // Turns an outcome into an alert and stays silent when results were presented. It captures
    // nothing, so it can be copied into the background task and the callback, but it has to be
    // called on the main queue.
    const auto show = [](FindSimilarOutcome outcome) {
        if (outcome == FindSimilarOutcome::Presented)
            return;
        AlertRequest request;
        request.style = AlertRequest::Style::Informational;
        request.buttons = { QStringLiteral("OK") };
        if (outcome == FindSimilarOutcome::NotAnalyzed) {
            request.messageText = QStringLiteral("This photo has not been analyzed yet");
            request.informativeText = QStringLiteral(
                "The on-device analysis runs in the background, after the thumbnail of a photo has "
                "been made, and it stops while you are working. It can be turned off in Settings ▸ "
                "Search.");
        } else {
            // Every outcome other than Presented and NotAnalyzed ends up here, including one added
            // to the enumeration later.
            request.messageText = QStringLiteral("No similar photos yet");
            request.informativeText = QStringLiteral(
                "There is no other analyzed photo to compare this one with. The analysis runs in "
                "the "
                "background; try again once more of your library has been through it.");
        }
        UiServices::shared().showAlert(request, nullptr, [](AlertAnswer) {});
    };
    if (!m_services.findSimilar) {
        // Without a search index no photo has been analysed.
        show(FindSimilarOutcome::NotAnalyzed);
        return;
    }
    // Copying the callback lets the search run without referring to the coordinator.
    const auto find = m_services.findSimilar;
    DispatchQueue::global(QoS::UserInitiated).async([find, url, show] {
        find(url, [show](FindSimilarOutcome outcome) {
            // The outcome is passed on to the main queue whichever thread the search reports from,
            // because an alert may follow.
            DispatchQueue::main().async([show, outcome] { show(outcome); });
        });
    });
}

// Resets by applying a payload of twelve zeros through the same applyPayload call that
// historyBranch uses for a stored version, under the same operation name.
void Coordinator::resetTransformations(const QString &url)
{
    const auto neutral = RawDevelopClipboard::Payload::fromJSONBytes(
        QByteArrayLiteral("{\"values\":[0,0,0,0,0,0,0,0,0,0,0,0]}"));
    // If the payload does not parse, the method beeps and leaves the photo's settings as they are.
    if (!neutral) {
        UiServices::shared().beep();
        return;
    }
    RawDevelopClipboard::applyPayload(*neutral, { url }, QStringLiteral("APPLY_DEVELOP"));
}

} // namespace fq
