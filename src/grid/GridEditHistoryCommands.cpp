// The coordinator's commands on one stored version of an image, from the "History" submenu.
#include "grid/GridRepresentable.h"

#include "cache/MultiResolutionCache.h"
#include "commands/BrowserUndo.h"
#include "commands/FolderCommandScope.h"
#include "develop/DevelopClipboard.h"
#include "develop/ImageAliases.h"
#include "develop/OpenRawEditors.h"
#include "grid/GridCoordinatorSupport.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

namespace fq {

using Coordinator = GridRepresentable::Coordinator;
using gridbridge::rescanOnMain;

namespace {

// The stored version a history row points at; beeps (and logs an undecodable file) when none.
std::optional<RawEditHistory::StoredVersion> readStoredVersion(const QString &versionURL)
{
    QFile file(versionURL);
    // A file that cannot be opened gives a beep without a log line; one that opens but does not
    // parse gives both. Either way the caller receives nullopt and has only to return.
    if (!file.open(QIODevice::ReadOnly)) {
        UiServices::shared().beep();
        return std::nullopt;
    }
    auto version = RawEditHistory::StoredVersion::fromJSONBytes(file.readAll());
    if (!version) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ history version unreadable: ")
            + QFileInfo(versionURL).fileName());
        UiServices::shared().beep();
    }
    return version;
}

// Meant for reading in the alert, hence local time and the user's locale. The log text in
// historyBranch uses a fixed UTC form instead.
QString shortDateTime(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

// Works in three stages: refuse while an editor has the image open, read the stored version and
// ask, then revert on a background queue. The version is read before the question because the
// question shows its date and origin. Nothing is changed until the first button is chosen.
void Coordinator::historyRevert(const RawEditHistoryMenuTarget &target)
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    const QString image = target.imageURL;
    if (RawEditorOpenFiles::contains(path::standardized(image))) {
        AlertRequest request;
        request.style = AlertRequest::Style::Informational;
        request.messageText = QStringLiteral("Close the editor on this image first");
        request.informativeText = QFileInfo(image).fileName()
            + QStringLiteral(
                " is open in a develop editor, which owns its settings while it is up. "
                "Close it, then revert.");
        request.buttons = { QStringLiteral("OK") };
        UiServices::shared().showAlert(request, window, [](AlertAnswer) {});
        return;
    }
    const auto version = readStoredVersion(target.versionURL);
    if (!version)
        return;
    AlertRequest request;
    request.messageText = QStringLiteral("Revert to the version of ")
        + shortDateTime(version->savedAt)
        + (version->origin ? QStringLiteral(" by ") + *version->origin : QString())
        + QLatin1Char('?');
    request.informativeText = QStringLiteral("The current develop settings will be replaced.");
    // The position matters: the answer handler takes button 0 as consent, so "Revert" has to stay
    // first.
    request.buttons = { QStringLiteral("Revert"), QStringLiteral("Cancel") };
    // The handler holds its own copies of the version and the image path and does not touch the
    // coordinator, so it does not depend on the coordinator still existing when the answer
    // arrives.
    UiServices::shared().showAlert(
        request, window, [version = *version, image](AlertAnswer answer) {
            if (answer.button != 0)
                return;
            DispatchQueue::global(QoS::Utility).async([version, image] {
                // The picture handed to the revert comes from the cache at its tiny resolution.
                // When the cache has none, or a null one, the optional stays empty and the revert
                // goes ahead without it.
                const LevelImage level = MultiResolutionCache::shared().cachedImage(
                    image, MultiResolutionCache::Resolution::Tiny);
                std::optional<QImage> picture;
                if (level && !level.image().isNull())
                    picture = level.image();
                RawEditHistory::revertToVersion(version, image, picture);
            });
        });
}

// Leaves the image's own settings alone and puts the stored version on a new alias. The background
// task creates the alias, copies the sidecar, applies the version's payload, records it in the
// alias's history, then registers the undo and refreshes on the main queue.
void Coordinator::historyBranch(const RawEditHistoryMenuTarget &target)
{
    const auto version = readStoredVersion(target.versionURL);
    if (!version)
        return;
    const QString image = target.imageURL;
    if (blockIfReadOnly({ image }, QStringLiteral("develop")))
        return;
    // The scope is created here, when the command is given, and asked from the task whether it is
    // still current before anything is created.
    auto scope = std::make_shared<FolderCommandScope>(
        QStringLiteral("New Version"), QStringList { image });
    const auto services = m_services;
    DispatchQueue::global(QoS::UserInitiated).async([scope, image, version = *version, services] {
        bool current = false;
        // The synchronous call waits for the main queue, which is why the local flag can be
        // captured by reference and read on the next line. It must not be issued from the main
        // queue itself, which would wait for itself.
        DispatchQueue::main().sync([&] { current = scope->isCurrent(); });
        if (!current)
            return;
        const QString name = QFileInfo(image).fileName();
        const auto alias = createAlias(image);
        // Without an alias there is nothing to apply settings to or to undo, so the task ends
        // here; the beep is sent to the main queue because this code runs on a background one.
        if (!alias) {
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ history: nuova versione da %1 fallita: %2")
                    .arg(name, alias.error()));
            DispatchQueue::main().async([] { UiServices::shared().beep(); });
            return;
        }
        const QString aliasURL = alias->aliasURL;
        const QString sidecar = XMPWriter::sidecarURL(image);
        // The alias starts from the image's sidecar and the version's payload goes on top.
        // QFile::copy refuses to overwrite, so the copy has to come before anything that could
        // create the alias's sidecar.
        if (QFile::exists(sidecar))
            QFile::copy(sidecar, XMPWriter::sidecarURL(aliasURL));
        RawDevelopClipboard::applyPayload(
            version.payload, { aliasURL }, QStringLiteral("APPLY_DEVELOP"));
        const auto payload = version.payload;
        // The alias's history starts with an entry stamped with the present time, not the old
        // version's savedAt. It is written on the history's own queue.
        RawEditHistory::queue().async([aliasURL, payload] {
            RawEditHistory::recordVersion(aliasURL, QDateTime::currentDateTimeUtc(), payload);
        });
        const QString aliasName = QFileInfo(aliasURL).fileName();
        // The "+0000" is literal text, true only because of the toUTC() before it: 14:05 at two
        // hours east of UTC is written as 12:05:00 +0000.
        const QString savedAt
            = version.savedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
        // The callback is optional, so it is tested before a task is queued for it.
        if (services.logOperation) {
            DispatchQueue::main().async([services, name, aliasName, savedAt] {
                services.logOperation(QStringLiteral("HISTORY_BRANCH"), name,
                    QStringLiteral("→ %1 @ %2").arg(aliasName, savedAt));
            });
        }
        BufferedLogger::shared().log(QStringLiteral("🕘 history: nuova versione %1 da %2 (%3)")
                                         .arg(aliasName, name, savedAt));
        // Undo is registered before the refresh is requested, so the new alias can already be
        // undone by then. Only the refresh callback is captured, not the coordinator.
        DispatchQueue::main().async([aliasURL, refresh = services.refreshCurrentDirectory] {
            BrowserUndo::shared().registerCreation({ aliasURL }, QStringLiteral("New Version"));
            rescanOnMain(refresh);
        });
    });
}

} // namespace fq
