// Gallery publishing's assembly; see PublishingWiring.h.
#include "app/PublishingWiring.h"

#include "browser/FileTypes.h"
#include "cache/MultiResolutionCache.h"
#include "develop/EditHistoryStore.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UiServices.h"
#include "publishing/CloudPublishService.h"
#include "publishing/PublishedGalleryStore.h"
#include "publishingwindows/PublishWindowController.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/QuickWebPublish.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <mutex>

namespace fq {

namespace {

// The library's container, opened when a publication first needs it.
CloudContainer *publishingContainer()
{
    static std::mutex lock;
    static std::unique_ptr<CloudContainer> *container = new std::unique_ptr<CloudContainer>;
    std::lock_guard guard(lock);
    if (!*container)
        *container = openLibraryContainer(libraryCloudFolder(), libraryContainerIdentifier);
    return container->get();
}

std::optional<QString> publishingAssetID(const QString &path)
{
    const auto id = RawEditHistory::assetID(path);
    return id ? std::optional(id->toString(QUuid::WithoutBraces).toUpper()) : std::nullopt;
}

GridServiceSubscription watchPublishedList(std::function<void()> changed)
{
    auto *store = &PublishedGalleryStore::shared();
    const auto connection = QObject::connect(store, &PublishedGalleryStore::entriesChanged, store, std::move(changed));
    return [connection] { QObject::disconnect(connection); };
}

} // namespace

void configurePublishing()
{
    CloudPublishEnvironment environment;
    environment.container = &publishingContainer;
    environment.assetID = &publishingAssetID;
    // Photos go online as developed: the cache's export render applies the sidecar's look and
    // orientation; a file it cannot render is decoded as it is.
    environment.render = [](const QString &path, int longEdge) {
        QImage image = MultiResolutionCache::shared().renderForExport(path, longEdge);
        return image.isNull() ? PublishExporter::decodeToSRGB(path, longEdge) : image;
    };
    CloudPublishService::setSharedEnvironment(std::move(environment));
    QuickWebPublish::Environment quick;
    quick.service = []() -> PublishService & { return CloudPublishService::shared(); };
    quick.store = []() -> PublishedGalleryStore & { return PublishedGalleryStore::shared(); };
    quick.assetID = &publishingAssetID;
    QuickWebPublish::shared().setEnvironment(std::move(quick));
}

void fillPublishingCommands(ImageCommandServices &commands)
{
    commands.presentPublishWindow = [](const QStringList &urls, const QString &destination) {
        PublishWindowController::present(
            urls, destination == QLatin1String("iCloudShare") ? PublishDestination::iCloudShare : PublishDestination::publicWeb);
    };
    commands.showPublishedGalleries = [] { PublishedGalleriesWindow::showShared(); };
    commands.toggleQuickWebPublish = [](const QStringList &urls) { QuickWebPublish::shared().toggleWebPublish(urls); };
    commands.openPublishedPage = [](const QStringList &urls) { QuickWebPublish::shared().openPublishedWebPage(urls); };
}

void fillPublishingGridServices(GridNeighbourServices &services)
{
    services.webPublishedIdentities = [] {
        const auto match = PublishedGalleryStore::shared().webPublishedIdentities();
        return WebPublishedIdentities { match.paths, match.assetIDs, match.namesWithoutAssetID };
    };
    services.watchWebPublished = &watchPublishedList;
    services.publishOnline = [](const QStringList &urls) { PublishWindowController::present(urls, PublishDestination::publicWeb); };
    services.openWebPage = [](const QString &url) { QuickWebPublish::shared().openWebPage(url); };
    services.copyWebLink = [](const QString &url) { QuickWebPublish::shared().copyWebLink(url); };
}

void fillPublishingFavorites(FavoritesHooks &hooks)
{
    hooks.publishOnline = [](const QString &url, bool isPhoto) {
        if (isPhoto) {
            PublishWindowController::present({ url }, PublishDestination::publicWeb);
            return;
        }
        // The folder is listed off the main thread.
        DispatchQueue::global(QoS::UserInitiated).async([url] {
            QStringList photos;
            const QDir folder(url);
            for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
                const QString path = folder.filePath(name);
                if (isImageFileURLCached(path))
                    photos << path;
            }
            DispatchQueue::main().async([photos] {
                if (photos.isEmpty())
                    UiServices::shared().beep();
                else
                    PublishWindowController::present(photos, PublishDestination::publicWeb);
            });
        });
    };
}

void drainPublishing() { PublishedGalleryStore::flush(); }

} // namespace fq
