// The raw editor windows' wiring; see EditorWiring.h.
#include "app/EditorWiring.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "cache/VectorDocumentRenderer.h"
#include "editor/RawEditViewAdapter.h"
#include "editor/RawEditWindowController.h"
#include "originals/OfflineDiskShadow.h"
#include "sidebar/ReadOnlyAlerts.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QPointer>

namespace fq {

namespace {

RawEditWindowServices editorServices()
{
    RawEditWindowServices services;
    services.log = [](const QString &line) { BufferedLogger::shared().log(line); };
    services.isOnMissingDisk = [](const QString &path) { return OfflineDiskShadow::shared().isOnMissingDisk(path); };
    services.forgetServedState = [](const QString &image) { OfflineDiskShadow::shared().forgetServedState(image); };
    services.bestCachedLevelURL = [](const QString &image) { return MultiResolutionCache::shared().bestCachedLevelURL(image); };
    services.invalidateDevelopChange = [](const QString &image) {
        MultiResolutionCache::shared().invalidateCache(image, /*developChange=*/true);
    };
    services.storeEditorRender = [](const QImage &render, const QString &image, const XMPTransformState &state) {
        MultiResolutionCache::shared().storeEditorRender(render, image, state);
    };
    services.filteredImageURLs = [] {
        QStringList images;
        for (const BrowserItem &item : FolderManager::shared().filteredItems()) {
            if (item.isImage())
                images.append(item.url());
        }
        return images;
    };
    services.allImageURLs = [] {
        QStringList images;
        for (const ImageFile &image : FolderManager::shared().allImages())
            images.append(image.url);
        return images;
    };
    services.selectImage = [](const QString &image) { SelectionManager::shared().selectImage(image); };
    services.alertIfVectorDocument = [](const QString &image) { return alertIfVectorDocument(image); };
    services.showSharedFolderPreviewNotice = [](const QString &image) { showSharedPreviewNotice(image); };
    return services;
}

} // namespace

void installEditorWiring(QWidget *browserWindow)
{
    RawEditWindowServices::install(editorServices());
    RawEditWindowParts parts;
    parts.makeView = &makeRawEditWindowView;
    parts.browserWindow = [browser = QPointer<QWidget>(browserWindow)]() -> QWidget * { return browser; };
    RawEditWindowParts::install(std::move(parts));
}

void openRawEditor(const QString &imageURL)
{
    RawEditWindowController::open(imageURL);
}

void openPlatformEditor(const QString &imageURL)
{
    PlatformRawEditWindowController::open(imageURL);
}

} // namespace fq
