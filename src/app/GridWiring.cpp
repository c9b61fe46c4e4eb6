// The grid's neighbours; see GridWiring.h.
#include "app/GridWiring.h"

#include "app/PublishingWiring.h"

#include "app/EditorWiring.h"
#include "app/KeywordExportFlow.h"
#include "app/OriginalsWiring.h"
#include "browser/FolderManager.h"
#include "inspector/XMPOperationsLogger.h"
#include "originals/OfflineDiskShadow.h"
#include "platform/files/FilePath.h"
#include "sidebar/ReadOnlyAlerts.h"
#include "thumbnails/FolderPreviewCache.h"
#include "thumbnails/TexturePreloader.h"
#include "thumbnails/ThumbnailScheduler.h"

namespace fq {

GridNeighbourServices gridNeighbourServices()
{
    GridNeighbourServices services;
    services.folderPreview = [](const QString &folder, std::function<void(const QImage &)> completion) {
        FolderPreviewCache::shared().requestPreview(folder, true, std::move(completion));
    };
    services.isFolderKnownEmpty = [](const QString &folder) { return FolderPreviewCache::shared().isKnownEmpty(folder); };
    services.refreshCurrentDirectory = [] { FolderManager::shared().refreshCurrentDirectory(); };
    services.noteInteraction = [](double seconds) { ThumbnailScheduler::shared().noteInteraction(seconds); };
    services.recenterScheduler = [](const QString &url) { ThumbnailScheduler::shared().recenter(url); };
    services.noteVisibleTiles = [](int count, int anchor) { TexturePreloader::shared().noteVisibleTiles(count, anchor); };
    services.isOnMissingDisk = [](const QString &path) {
        return OfflineDiskShadow::shared().isOnMissingDisk(path::standardized(path));
    };
    services.blockIfReadOnlyShared = [](const QStringList &urls, const QString &action) {
        return blockIfReadOnlyShared(urls, action);
    };
    services.logOperation = [](const QString &operation, const QString &fileName, const QString &details) {
        XMPOperationsLogger::shared().log(operation, fileName, details);
    };
    services.openRawEditor = &openRawEditor;
    services.exportRecognizedTags = &exportRecognizedTags;
    services.openPlatformEditor = &openPlatformEditor;
    fillPublishingGridServices(services);
    fillOriginalsServices(services);
    return services;
}

} // namespace fq
