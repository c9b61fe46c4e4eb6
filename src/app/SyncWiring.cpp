// The library sync's enrolment; see SyncWiring.h.
#include "app/SyncWiring.h"

#include "browser/BrowserHooks.h"
#include "sync/LibrarySyncManager.h"

namespace fq {

void installLibrarySyncWiring()
{
    // Scans publish on the main thread, where the sync manager lives.
    BrowserHooks::enrollFolder.set([](const QString &folder, const QList<ImageFile> &images) {
        QStringList urls;
        urls.reserve(images.size());
        for (const ImageFile &image : images)
            urls.append(image.url);
        LibrarySyncManager::shared().enrollFolder(folder, urls);
    });
}

} // namespace fq
