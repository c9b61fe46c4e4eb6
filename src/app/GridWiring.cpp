// The grid's neighbours; see GridWiring.h.
#include "app/GridWiring.h"

#include "app/PublishingWiring.h"

#include "app/EditorWiring.h"
#include "app/KeywordExportFlow.h"
#include "app/OriginalsWiring.h"
#include "app/SharedFolderIncomingWiring.h"
#include "browser/FolderManager.h"
#include "inspector/XMPOperationsLogger.h"
#include "originals/OfflineDiskShadow.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "search/SearchEngine.h"
#include "search/SearchIndexer.h"
#include "sharing/FolderSharingUI/FolderShareMenu.h"
#include "sidebar/ReadOnlyAlerts.h"
#include "sync/LibrarySyncManager.h"
#include "sync/XMPResetTombstones.h"
#include "thumbnails/FolderPreviewCache.h"
#include "thumbnails/TexturePreloader.h"
#include "thumbnails/ThumbnailScheduler.h"

namespace fq {

// Fills the table the grid uses to reach other modules. Nearly all the functions look up their
// shared object when called, so building the table starts no preview, search or sync. The grid has
// to expect empty members for whatever is not set here or by the two fill functions.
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
        // The path is standardized before the question, so that different spellings of one path
        // are looked up the same way.
        return OfflineDiskShadow::shared().isOnMissingDisk(path::standardized(path));
    };
    services.sharedFolderMosaic = &sharedFolderMosaic;
    services.blockIfReadOnlyShared = [](const QStringList &urls, const QString &action) {
        return blockIfReadOnlyShared(urls, action);
    };
    services.logOperation = [](const QString &operation, const QString &fileName, const QString &details) {
        XMPOperationsLogger::shared().log(operation, fileName, details);
    };
    services.openRawEditor = &openRawEditor;
    services.exportRecognizedTags = [](const QStringList &urls) { exportRecognizedTags(urls); };
    // Returns the reason for which the export is unavailable; an empty string means that it can be
    // used.
    services.exportRecognizedTagsUnavailable = [] {
        return SearchIndexer::recognizesObjectsAndScenes() ? QString() : SearchIndexer::noRecognizerReason();
    };
    // Called off the main thread; the index takes its own queue.
    services.findSimilar = [](const QString &url, std::function<void(FindSimilarOutcome)> done) {
        // Searches on the calling thread and returns only when the outcome is known. `done` is
        // called on that same thread, so a receiver that touches widgets must move to the main
        // thread itself.
        const SearchEngine::SimilarOutcome outcome = SearchEngine().findSimilar(url);
        if (const auto *results = std::get_if<SearchResultSet>(&outcome)) {
            // The results are copied into the block because `outcome` is a local that ends with
            // this call. Presenting is only queued here, so `done` can report Presented before the
            // grid shows the results.
            DispatchQueue::main().async([results = *results] { FolderManager::shared().presentSearch(results); });
            done(FindSimilarOutcome::Presented);
            return;
        }
        // Tells an image that has not been analyzed from one that was searched without a match.
        // Any outcome that is neither a result set nor NotAnalyzed is reported as NothingFound.
        done(std::holds_alternative<SearchEngine::NotAnalyzed>(outcome) ? FindSimilarOutcome::NotAnalyzed
                                                                        : FindSimilarOutcome::NothingFound);
    };
    services.openPlatformEditor = &openPlatformEditor;
    // Both functions write into the same table, so a member they set replaces one assigned above,
    // and an assignment below replaces theirs.
    fillPublishingGridServices(services);
    fillOriginalsServices(services);
    services.folderShareMenuItems = [](const QString &folder, QObject *parent) { return shareMenuItems(folder, parent); };
    services.addResetTombstone = [](const QString &url) { XMPResetTombstones::add(url); };
    services.sidecarDidChange = [](const QString &url) { LibrarySyncManager::shared().noteChangedFile(url); };
    return services;
}

} // namespace fq
