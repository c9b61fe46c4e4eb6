// The viewer and command wiring of the running application; see ViewerWiring.h.
#include "app/ViewerWiring.h"

#include "app/CachedLevelSource.h"
#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "commands/BrowserUndo.h"
#include "commands/FileRenameService.h"
#include "commands/ImageRotationService.h"
#include "commands/OpenWithPreferences.h"
#include "commands/PresetHoverPreview.h"
#include "inspector/XMPOperationsLogger.h"
#include "platform/ui/Workspace.h"
#include "thumbnails/TexturePreloader.h"
#include "window/NewContentView.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtGui/QUndoStack>
#include <QtWidgets/QApplication>

namespace fq {

void installViewerWiring(NewContentView &content)
{
    content.setFullscreenLevelSource(
        std::make_shared<CachedLevelSource>(MultiResolutionCache::shared(), TexturePreloader::shared()));

    QPointer<NewContentView> window(&content);
    BrowserUndo &undo = BrowserUndo::shared();
    undo.setUndoManagerProvider([window]() -> QUndoStack * { return window ? window->undoStack() : nullptr; });
    BrowserUndo::Services services;
    services.beep = [] { QApplication::beep(); };
    services.invalidateLevels = [](const QString &image) {
        MultiResolutionCache::shared().invalidateCache(image, true, false, QStringLiteral("BrowserUndo"));
    };
    services.operationsLog = [](const QString &operation, const QString &fileName) {
        XMPOperationsLogger::shared().log(operation, fileName, QString());
    };
    services.currentDirectory = [] { return FolderManager::shared().currentDirectory(); };
    services.refreshCurrentDirectory = [] { FolderManager::shared().refreshCurrentDirectory(); };
    undo.setServices(std::move(services));

    // A file turned in place has new pixels: its levels go, and the notice that follows makes
    // the views showing it read it again.
    ImageRotationService::shared().setInvalidateLevels([](const QString &image) {
        MultiResolutionCache::shared().invalidateCache(image, false, false, QStringLiteral("ImageRotationService"));
    });

    FileRenameService::Services rename;
    rename.rekeyCache = [](const QString &oldURL, const QString &newURL) {
        MultiResolutionCache::shared().rekeyCache(oldURL, newURL);
    };
    rename.monitorSidecars = [](const QString &url) { MultiResolutionCache::shared().monitorSidecars(url); };
    FileRenameService::shared().setServices(std::move(rename));

    OpenWithPreferences::setLauncher({ [](const QString &program, const QStringList &arguments) {
                                          return QProcess::startDetached(program, arguments);
                                      },
        [](const QString &file) { Workspace::shared().openPath(file); }, {} });

    PresetHoverPreviewCenter &hover = PresetHoverPreviewCenter::shared();
    hover.setSelectedImageProvider([]() -> std::optional<QString> {
        const auto image = SelectionManager::shared().selectedImage();
        return image ? std::optional(image->url) : std::nullopt;
    });
    hover.setRenderer([](const QString &imageURL, const RawDevelopClipboard::Payload &payload,
                          int pixels) -> std::optional<QImage> {
        QImage picture = MultiResolutionCache::shared().renderDevelopThumbnail(imageURL, payload, pixels);
        return picture.isNull() ? std::nullopt : std::optional(std::move(picture));
    });
}

} // namespace fq
