// The browser commands' wiring; see CommandWiring.h.
#include "app/CommandWiring.h"

#include "app/PublishingWiring.h"

#include "app/EditorWiring.h"
#include "app/PasteSpecialPanel.h"
#include "browser/BrowserHooks.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "commands/BrowserUndo.h"
#include "commands/DevelopTargets.h"
#include "commands/FileRenameService.h"
#include "commands/ImageRotationService.h"
#include "commands/OpenWithPreferences.h"
#include "commands/InterruptedWork.h"
#include "develop/DevelopClipboard.h"
#include "develop/EditHistoryStore.h"
#include "inspector/XMPOperationsLogger.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"
#include "publishing/WebRepublisher.h"
#include "search/SearchIndexer.h"
#include "sync/LibrarySyncManager.h"
#include "sync/XMPResetTombstones.h"
#include "window/GridHostView.h"
#include "window/NewContentView.h"
#include "window/SearchLineEdit.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtWidgets/QLineEdit>
#include <QtGui/QUndoStack>

namespace fq {

namespace {

// The external editor chosen in the open-with settings, else the file's default application.
void openWithChosenEditor(const QString &url, bool editing)
{
    // The target is worked out on each call, so a changed setting applies to the next image
    // opened.
    const OpenWithPreferences::EditTarget target = OpenWithPreferences::editTarget(url);
    if (target.kind == OpenWithPreferences::EditTarget::Kind::Application) {
        // Returns only if the desktop entry is found and the launch succeeds. A missing entry or a
        // failed launch falls through to the default application at the end, so the user still
        // gets the file opened.
        if (const auto entry = Workspace::shared().findDesktopEntry(target.applicationURL)) {
            if (Workspace::shared().launch(*entry, { url }))
                return;
        }
    }
    // Taken only for an edit command. When the target is this program and the call comes from
    // openInExternalEditor(), editing is false and the file goes to the default application
    // instead.
    if (editing && target.kind == OpenWithPreferences::EditTarget::Kind::Fenquill) {
        OpenWithPreferences::openInOwnEditor(url);
        return;
    }
    Workspace::shared().openPath(url);
}

} // namespace

// Fills a set of callbacks and runs none of them. Apart from the guarded window pointer they
// capture nothing, and each reaches its shared service or clipboard when the command runs, so they
// see the state of that moment.
ImageCommandServices imageCommandServices(QWidget *window)
{
    ImageCommandServices commands;
    commands.developTargets = [] { return selectedDevelopTargets(); };
    commands.copyDevelop = [](const QString &url) { RawDevelopClipboard::copy(url); };
    commands.clipboardHasPayload = [] { return RawDevelopClipboard::current().has_value(); };
    // An empty clipboard makes this do nothing. Otherwise the payload goes to all targets in one
    // call, together with the settings recorded at the copy.
    commands.applyClipboard = [](const QStringList &targets) {
        if (const auto &payload = RawDevelopClipboard::current())
            RawDevelopClipboard::applyPayload(
                *payload, targets, QStringLiteral("PASTE_DEVELOP"), QString(), RawDevelopClipboard::copiedSettings());
    };
    // The callbacks can outlive the window. QPointer turns null when the widget is destroyed, so
    // the panel is then given a null parent rather than a dangling one.
    QPointer<QWidget> host(window);
    commands.presentPasteSpecial = [host] { PasteSpecialPanel::present(host); };
    commands.openForEditing = [](const QString &url) { openWithChosenEditor(url, /*editing=*/true); };
    commands.openRawEditor = &openRawEditor;
    commands.openInPlatformEditor = &openPlatformEditor;
    commands.revealInFileManager = [](const QString &url) { Workspace::shared().revealInFileManager({ url }); };
    commands.beep = [] { UiServices::shared().beep(); };
    // None of the publishing callbacks that commandAvailable() tests is set above, so whether
    // those menu items are enabled depends on what this call fills in.
    fillPublishingCommands(commands);
    return commands;
}

// Installs callbacks into program-wide services, which can live longer than the window's content.
// Only the undo stack is taken from the content itself, through a guarded pointer; the other
// callbacks go to shared objects when they run.
void installCommandWiring(NewContentView &content)
{
    QPointer<NewContentView> window(&content);
    BrowserUndo &undo = BrowserUndo::shared();
    // Answers null once the content is gone, so whoever asks for the stack has to expect none.
    undo.undoManagerProvider.set([window]() -> QUndoStack * { return window ? window->undoStack() : nullptr; });
    BrowserUndo::Services services;
    services.beep = [] { UiServices::shared().beep(); };
    services.invalidateLevels = [](const QString &image) {
        MultiResolutionCache::shared().invalidateCache(image, true, false, QStringLiteral("BrowserUndo"));
    };
    services.operationsLog = [](const QString &operation, const QString &fileName) {
        XMPOperationsLogger::shared().log(operation, fileName, QString());
    };
    services.currentDirectory = [] { return FolderManager::shared().currentDirectory(); };
    services.refreshCurrentDirectory = [] { FolderManager::shared().refreshCurrentDirectory(); };
    // A sidecar an undo brings back is no longer reset; one it takes away is.
    services.resetTombstone = [](const QString &imagePath, bool sidecarExists) {
        if (sidecarExists)
            XMPResetTombstones::remove(imagePath);
        else
            XMPResetTombstones::add(imagePath);
    };
    // A sidecar put back goes where any change of it goes: the shared folder's owner or library
    // sync, and the web pages that show the photo.
    services.notifySyncAndSharing = [](const QString &image) {
        LibrarySyncManager::shared().noteChangedFile(image);
        WebRepublisher::shared().scheduleRepublish(image);
    };
    // The services are moved away here, so every callback has to be assigned before this line.
    undo.setServices(std::move(services));

    // A file turned in place has new pixels: its levels go, and the notice that follows makes
    // the views showing it read it again.
    ImageRotationService::shared().setInvalidateLevels([](const QString &image) {
        MultiResolutionCache::shared().invalidateCache(image, false, false, QStringLiteral("ImageRotationService"));
    });
    // Renames and turns a crash interrupted are finished or undone when their folder is listed.
    BrowserHooks::finishInterruptedTurns.set([](const QString &folder) { finishInterruptedWork(folder); });

    FileRenameService::Services rename;
    // The cache is told the old and the new path, so what it holds can follow the renamed file
    // instead of being looked up under a path that no longer exists.
    rename.rekeyCache = [](const QString &oldURL, const QString &newURL) {
        MultiResolutionCache::shared().rekeyCache(oldURL, newURL);
    };
    // Whatever the member's name suggests, what is registered here moves the raw edit history from
    // the old path to the new one, so a renamed photo keeps its history.
    rename.registerAssetID = [](const QString &oldURL, const QString &newURL) {
        RawEditHistory::moveHistory(oldURL, newURL);
    };
    rename.monitorSidecars = [](const QString &url) { MultiResolutionCache::shared().monitorSidecars(url); };
    FileRenameService::shared().setServices(std::move(rename));

    // The launcher is filled by position: first what starts a program with arguments, then what
    // opens a file with its default application, last this program's raw editor. Swapping entries
    // would change what each one is used for.
    OpenWithPreferences::setLauncher({ [](const QString &program, const QStringList &arguments) {
                                          // A detached process keeps running after this program
                                          // quits, and the result tells whether it could be
                                          // started.
                                          return QProcess::startDetached(program, arguments);
                                      },
        [](const QString &file) { Workspace::shared().openPath(file); }, &openRawEditor });
}

// Mostly asks whether the callback behind a command is set. A name not listed here counts as
// available, so a new command that depends on an optional service needs its own test, or its item
// stays enabled with nothing behind it.
bool commandAvailable(const NewContentView &content, const QString &name)
{
    namespace n = notification;
    const ImageCommandServices &services = content.commands().services();
    if (name == n::PublishPhotosOnline || name == n::PublishPublicWebGallery)
        return bool(services.presentPublishWindow);
    if (name == n::OpenPublishedWebPage)
        return bool(services.openPublishedPage);
    if (name == n::QuickWebPublishToggle)
        return bool(services.toggleQuickWebPublish);
    if (name == n::ShowPublishedGalleries)
        return bool(services.showPublishedGalleries);
    if (name == n::OpenAppleEditWindow)
        return bool(services.openInPlatformEditor);
    if (name == n::FocusSearchField)
        return content.searchField()->isEnabled();
    if (name == n::ExportRecognizedTags) {
        // Without a recognizer the answer is no before the grid is looked at. With one, the
        // content's grid must also be a GridHostView whose services include the export; the cast
        // gives null for any other grid, which also means no.
        if (!SearchIndexer::recognizesObjectsAndScenes())
            return false;
        const auto *grid = dynamic_cast<const GridHostView *>(content.grid());
        return grid && grid->coordinator().services().exportRecognizedTags;
    }
    if (name == n::OpenEditWindow) {
        // This program's own editor is the edit target, and there is no editor window yet.
        const auto image = SelectionManager::shared().selectedImageURL();
        // The answer is no in one case only: an image is selected, its edit target is this
        // program, and the launcher has no own editor. With nothing selected, or with an external
        // application as target, the item stays enabled.
        return !image
            || OpenWithPreferences::editTarget(*image).kind != OpenWithPreferences::EditTarget::Kind::Fenquill
            || OpenWithPreferences::currentLauncher().openOwnEditor;
    }
    return true;
}

// Does not check that the command really is unavailable, so it makes sense only after
// commandAvailable() said no. The tag export gets the recognizer's reason only while the
// recognizer is missing; if just the grid's export service is unset, it falls through to the
// general sentence.
QString commandUnavailableReason(const QString &name)
{
    if (name == notification::ExportRecognizedTags && !SearchIndexer::recognizesObjectsAndScenes())
        return SearchIndexer::noRecognizerReason();
    namespace n = notification;
    // These are the same five names commandAvailable() tests against the publishing services. One
    // added there but not here would get the general sentence below.
    for (const QLatin1StringView publishing : { n::PublishPhotosOnline, n::PublishPublicWebGallery, n::OpenPublishedWebPage,
             n::QuickWebPublishToggle, n::ShowPublishedGalleries }) {
        if (name == publishing)
            return QStringLiteral("Publishing is not set up in this build.");
    }
    return QStringLiteral("Not available in this build.");
}

// Alt-double-click in the grid.
void openInExternalEditor(const QString &url)
{
    openWithChosenEditor(url, /*editing=*/false);
}

} // namespace fq
