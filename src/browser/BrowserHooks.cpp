// Emptying the browser's launch hooks; see BrowserHooks.h.
#include "browser/BrowserHooks.h"

namespace fq {

void BrowserHooks::resetForTesting()
{
    setPriorityDirectory.resetForTesting();
    cancelQueuedPrefetch.resetForTesting();
    monitorSidecars.resetForTesting();
    invalidateIfSourceChanged.resetForTesting();
    primeLeadingImages.resetForTesting();
    startFolder.resetForTesting();
    preloadImages.resetForTesting();
    scheduleCrawl.resetForTesting();
    refreshFavoritePreview.resetForTesting();
    removeFavoritePreview.resetForTesting();
    enrollFolder.resetForTesting();
    ingestFolder.resetForTesting();
    setVolumeAvailability.resetForTesting();
    reconcileCatalog.resetForTesting();
    recordListing.resetForTesting();
    rekeyFolderIfMoved.resetForTesting();
    volumeDidMount.resetForTesting();
    scheduleReconcile.resetForTesting();
    refreshVolumes.resetForTesting();
    volumeDidUnmount.resetForTesting();
    offlineListing.resetForTesting();
}

} // namespace fq
