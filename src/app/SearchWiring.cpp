// The search indexer's environment; see SearchWiring.h.
#include "app/SearchWiring.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "platform/power/PowerState.h"
#include "search/DictionaryTranslation.h"
#include "search/InstalledImageClassifier.h"
#include "search/ModelSessionBox.h"
#include "search/SearchEngine.h"
#include "search/SearchIndex.h"
#include "search/SearchTagLocalizer.h"
#include "sync/LibrarySyncManager.h"
#include "thumbnails/ThumbnailScheduler.h"
#include "xmp/XMPSidecarManager.h"

namespace fq {

// Builds the callback sets through which search reaches the rest of the program: the indexer's
// environment, the index inspector's services and the model-search entries of the new-content
// view. The lambdas look up the shared objects when they are called, so each answer reflects the
// state at that moment. The inspector's pump conditions reuse two callbacks of the indexer's
// environment, so both read the same backoff and cache load. Tag translation takes another path:
// its backend is handed to the shared localizer, which the inspector's label lookup then asks.
SearchIndexer::Environment searchIndexerEnvironment()
{
    SearchIndexer::Environment environment;
    environment.backoff = [] {
        const ThumbnailScheduler::Backoff backoff = ThumbnailScheduler::shared().backoffInterval();
        return std::pair { backoff.seconds, backoff.idle };
    };
    environment.levelCacheBusy = [] {
        const MultiResolutionCache::BusyState busy = MultiResolutionCache::shared().busyState();
        // One non-zero count is enough: nothing queued but one render in flight still counts as
        // busy.
        return busy.queuedSingles > 0 || busy.queuedBatches > 0 || busy.inFlight > 0;
    };
    // Only the levels already made: the analysis never asks the cache to render one.
    environment.visionThumbnail = [](const QString &path) {
        using Resolution = MultiResolutionCache::Resolution;
        // The order is a preference, not a size order: with only Large and Tiny cached, Large is
        // returned.
        for (const Resolution level : { Resolution::Medium, Resolution::Large, Resolution::Small, Resolution::Tiny }) {
            const LevelImage cached = MultiResolutionCache::shared().cachedImage(path, level);
            if (cached) {
                const QImage image = cached.image();
                // A cached level can still yield a null image; the loop then tries the next level
                // instead of returning it.
                if (!image.isNull())
                    return image;
            }
        }
        return QImage();
    };
    // Text, faces and the feature print, and labels once the user installs a classifier.
    environment.analyzer = std::make_shared<OnDeviceImageAnalyzer>(InstalledImageClassifier::shared());
    // What the analysis learned goes to the user's other computers with the photos' records.
    environment.searchFieldsChanged = [](const QStringList &paths) { LibrarySyncManager::shared().noteSearchFieldsChanged(paths); };
    return environment;
}

void installTagTranslation()
{
    SearchTagLocalizer::shared().setBackend(std::make_unique<DictionaryTranslationBackend>());
}

SearchIndexInspectorView::Services searchIndexInspectorServices()
{
    // This environment is a local, so the pump takes copies of its callbacks, which stay valid
    // after the return.
    const SearchIndexer::Environment environment = searchIndexerEnvironment();
    inspection::PumpConditions pump;
    pump.thermalSerious = [] {
        const PowerState::ThermalState state = PowerState::shared().thermalState();
        return state == PowerState::ThermalState::Serious || state == PowerState::ThermalState::Critical;
    };
    pump.levelCacheBusy = environment.levelCacheBusy;
    // The second half of the pair is the scheduler's idle flag; the seconds are dropped here.
    pump.schedulerIdle = [backoff = environment.backoff] { return backoff().second; };
    // The values are matched by position, so their order must follow that of the members of
    // Services.
    return { SelectionManager::shared(), SearchIndex::shared(), SearchIndexer::shared(), std::move(pump),
        [](const SearchResultSet &results) { FolderManager::shared().presentSearch(results); },
        [](const QString &path) { return XMPSidecarManager().findSidecar(path); },
        [](const QString &label) { return SearchTagLocalizer::shared().translations(label); } };
}

// Sets three callbacks in the caller's services and leaves the other members as they were.
void installSearchModelServices(NewContentView::Services &services)
{
    services.runSearchWithModel = [](const QString &text, const SearchQuery &grammar) {
        return SearchEngine().runWithModel(text, grammar, ModelReading::program());
    };
    services.searchModelAvailability = [] { return modelSearchAvailability(); };
    services.prewarmSearchModel = [] { prewarmSearchModel(); };
}

} // namespace fq
