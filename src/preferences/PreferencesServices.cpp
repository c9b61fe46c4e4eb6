// The panes' services; see PreferencesServices.h.
#include "preferences/PreferencesServices.h"

#include "browser/FolderManager.h"
#include "cache/MultiResolutionCache.h"
#include "preferences/OpenWithPreferencesSection.h"
#include "search/SearchIndexer.h"
#include "sync/LibrarySyncManager.h"
#include "utils/TWSecurityScope.h"

namespace fq {

PreferencesServices PreferencesServices::standard()
{
    PreferencesServices services;
    services.folderManager = &FolderManager::shared();
    services.syncManager = &LibrarySyncManager::shared();
    services.searchIndexer = &SearchIndexer::shared();
    services.clearCache = [] { MultiResolutionCache::shared().clearCache(); };
    // This build's plug-in host cannot scan yet: the pane says so in its report.
    services.scanPlugins = {};
    // The program is built without the film engine, whose status is then the empty text.
    services.filmEngineStatus = QString();
    services.sandboxed = TWSecurityScope::isSandboxed();
    services.chooseApplication = &OpenWithPreferencesSection::chooseApplicationFile;
    return services;
}

} // namespace fq
