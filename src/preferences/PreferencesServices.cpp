// The panes' services; see PreferencesServices.h.
#include "preferences/PreferencesServices.h"

#include "browser/FolderManager.h"
#include "cache/MultiResolutionCache.h"
#include "ofx/FQFilmEngineBridge.h"
#include "ofx/FQOFXHost.h"
#include "preferences/OpenWithPreferencesSection.h"
#include "search/SearchIndexer.h"
#include "sync/LibrarySyncManager.h"
#include "utils/TWSecurityScope.h"

namespace fq {

// Fills the bundle of services with the program's shared objects, which it points to but does not
// own. Clearing the cache and scanning are wrapped in functions and happen only when a pane calls
// them, whereas the film engine's status and the sandbox flag are read here and keep that value in
// the returned copy.
PreferencesServices PreferencesServices::standard()
{
    PreferencesServices services;
    services.folderManager = &FolderManager::shared();
    services.syncManager = &LibrarySyncManager::shared();
    services.searchIndexer = &SearchIndexer::shared();
    services.clearCache = [] { MultiResolutionCache::shared().clearCache(); };
    services.scanPlugins = [] { return FQOFXHost::scanAndDescribe(); };
    // Empty (and the line hidden) while the film engine is built out.
    services.filmEngineStatus = FQFilmEngineBridge::statusSummary();
    services.sandboxed = TWSecurityScope::isSandboxed();
    services.chooseApplication = &OpenWithPreferencesSection::chooseApplicationFile;
    return services;
}

} // namespace fq
