// The library sync's enrolment; see SyncWiring.h.
#include "app/SyncWiring.h"

#include "browser/BrowserHooks.h"
#include "platform/cloud/CloudAccount.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncEngineController.h"

namespace fq {

void installLibrarySyncWiring()
{
    // The library container is opened when the engines are first made, and only for a process
    // entitled to it.
    LibrarySyncCore::setLibraryContainerProvider([]() -> CloudContainer * {
        static const std::unique_ptr<CloudContainer> container
            = SyncEngineController::containerIsEntitled(libraryContainerIdentifier)
            ? openLibraryContainer(libraryCloudFolder(), libraryContainerIdentifier)
            : nullptr;
        return container.get();
    });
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
