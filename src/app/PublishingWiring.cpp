// Gallery publishing's assembly; see PublishingWiring.h.
#include "app/PublishingWiring.h"

#include "app/SyncWiring.h"
#include "browser/FileTypes.h"
#include "cache/MultiResolutionCache.h"
#include "develop/EditHistoryStore.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UiServices.h"
#include "publishing/CloudPublishService.h"
#include "cache/CacheHooks.h"
#include "platform/ui/Workspace.h"
#include "publishing/PublishedGalleryStore.h"
#include "publishing/PublishedGallerySync.h"
#include "publishing/SharedGalleryService.h"
#include "publishing/WebPublishActivity.h"
#include "publishing/WebRepublisher.h"
#include "publishingwindows/PublishWindowController.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/QuickWebPublish.h"
#include "publishingwindows/SharedGalleryWindowController.h"
#include "sync/CloudShareLinks.h"
#include "sync/SyncApplierHooks.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncStore.h"
#include "thumbnails/FolderPreviewCache.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include <mutex>
#include <utility>

namespace fq {

namespace {

// The library's container, the one library sync uses: it follows the account.
CloudContainer *publishingContainer()
{
    // Asked anew at each call instead of being kept, so a change of account reaches the users of
    // this function. It can be null, as followGalleryMirror() allows for.
    return libraryCloudContainer();
}

// The identifier as upper-case text without braces, or nothing when the photo has none.
// Publishing, quick publishing and republishing all take it from here, so they compare the same
// spelling.
std::optional<QString> publishingAssetID(const QString &path)
{
    const auto id = RawEditHistory::assetID(path);
    return id ? std::optional(id->toString(QUuid::WithoutBraces).toUpper()) : std::nullopt;
}

// The returned function ends this one connection. The store is also the connection's context
// object, so `changed` is never called once the store is gone.
GridServiceSubscription watchPublishedList(std::function<void()> changed)
{
    auto *store = &PublishedGalleryStore::shared();
    const auto connection = QObject::connect(store, &PublishedGalleryStore::entriesChanged, store, std::move(changed));
    return [connection] { QObject::disconnect(connection); };
}

GridServiceSubscription watchUploads(std::function<void(const QSet<QString> &uploadingPaths)> changed)
{
    auto *activity = &WebPublishActivity::shared();
    // The signal's handler reads the set of paths when it runs and passes it on whole, so a
    // subscriber gets the current state rather than a difference. Nothing is delivered at
    // subscription; the first state has to be read through uploadingPaths.
    const auto connection = QObject::connect(activity, &WebPublishActivity::changed, activity,
        [activity, changed = std::move(changed)] { changed(activity->uploadingPaths()); });
    return [connection] { QObject::disconnect(connection); };
}

// Received galleries save where the user says, open in the desktop's viewer and tell failures.
void configureReceivedGalleries()
{
    SharedGalleryService::Environment service;
    service.container = &publishingContainer;
    SharedGalleryService::setSharedEnvironment(std::move(service));
    // Share links get the same container function as the gallery service, so both work in one
    // account.
    CloudShareLinks::setContainer(&publishingContainer);
    SharedGalleryViewModel::Environment windows;
    windows.chooseSaveLocation = [](const QString &suggestedName) -> std::optional<QString> {
        // The dialog starts in the home folder with the suggested name. Cancelling gives an empty
        // path, which is turned into no value so that it can't be mistaken for a place to save.
        const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QStringLiteral("Save"),
            QDir::home().filePath(suggestedName));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    };
    windows.openFile = [](const QString &path) { Workspace::shared().openPath(path); };
    windows.alert = [](const QString &title, const QString &message, std::function<void()> dismissed) {
        AlertRequest alert;
        alert.messageText = title;
        alert.informativeText = message;
        // `dismissed` runs whatever the answer was: the alert informs and offers no choice to act
        // on.
        UiServices::shared().showAlert(
            alert, QApplication::activeWindow(), [dismissed = std::move(dismissed)](const AlertAnswer &) { dismissed(); });
    };
    SharedGalleryWindowController::shared().setEnvironment(std::move(windows));
}

// A photo developed again goes online again, in every web gallery that holds it.
void configureRepublishing()
{
    WebRepublisher::Environment republishing;
    republishing.republishPhoto = [](const QString &url, std::function<void(const PublishPhase &)> progress,
                                      WebRepublisher::Completion completion) {
        CloudPublishService::shared().updatePublishedPhoto(url, std::move(progress), std::move(completion));
    };
    republishing.isOnWeb = [](const PublishedGalleryStore::PhotoIdentity &photo) {
        // The identities are fetched at each question, so galleries published or removed since
        // launch count. Path, asset identifier and name are all handed over for the match.
        return PublishedGalleryStore::shared().webPublishedIdentities().matches(photo.path, photo.assetID, photo.name);
    };
    republishing.assetID = &publishingAssetID;
    republishing.beep = [] { UiServices::shared().beep(); };
    WebRepublisher::shared().setEnvironment(std::move(republishing));
    // Connected last, after the environment is set, so a photo that the cache reports finds the
    // republisher ready.
    CacheNeighbourHooks::scheduleRepublish.set([](const QString &photoPath) { WebRepublisher::shared().scheduleRepublish(photoPath); });
}

// The list of published web galleries follows the user to their other computers while library
// sync runs: its records name this computer's files, which go to the cloud only with the user's
// say; what changes meanwhile waits in a file beside the list. What library sync receives of it
// lands in the list.
void followGalleryMirror()
{
    PublishedGallerySync::Environment mirror;
    // No container means no database, and the mirror is told so with null rather than being given
    // a stale pointer.
    mirror.privateDatabase = []() -> CloudDatabase * {
        CloudContainer *container = publishingContainer();
        return container ? &container->privateCloudDatabase() : nullptr;
    };
    mirror.deviceID = [] {
        const auto device = SyncStore::shared().deviceUUID();
        // An empty text stands for a device that has no identifier.
        return device ? device->toString(QUuid::WithoutBraces) : QString();
    };
    mirror.zoneID = SyncEngineController::mainZoneID();
    // The name is placed in the list's own folder: a list at /data/galleries.json gives
    // /data/published-galleries-owed.json. A store without a file leaves owedFile as it was.
    if (const QString list = PublishedGalleryStore::shared().filePath(); !list.isEmpty())
        mirror.owedFile = QFileInfo(list).dir().filePath(QStringLiteral("published-galleries-owed.json"));
    // Made on the first call and never deleted, because the hooks and the sync follower below use
    // it for as long as the process runs. A later call keeps this object and ignores the
    // environment it has just built.
    static auto *sync = new PublishedGallerySync(PublishedGalleryStore::shared(), std::move(mirror));
    // Both hooks are set before the follower is queued, so they are in place by the time it starts
    // the mirror.
    SyncApplierHooks::applyGalleryRecords.set([](const QList<CloudRecord> &records) { sync->applyRemoteRecords(records); });
    SyncApplierHooks::applyGalleryDeletions.set([](const QList<CloudRecordID> &recordIDs) { sync->applyRemoteDeletions(recordIDs); });
    static bool following = false;
    // exchange() returns the old value: false on the first call, which goes on, and true
    // afterwards, which stops here. A second follower would start and stop the mirror twice for
    // one change.
    if (std::exchange(following, true))
        return;
    // After launch: starting opens the container.
    DispatchQueue::main().async([] {
        followLibrarySyncActivity([](bool on) {
            if (on)
                sync->start();
            else
                sync->stop();
        });
    });
}

} // namespace

// Sets up the publishing services in one go. They share publishingContainer() and
// publishingAssetID(), so a photo has the same identity and account whichever way it is published.
// The parts mostly receive functions instead of objects, which puts off the lookup until the
// function is called.
void configurePublishing()
{
    CloudPublishEnvironment environment;
    environment.container = &publishingContainer;
    environment.assetID = &publishingAssetID;
    // Photos go online as developed: valid cache levels are developed and upright already; what
    // they cannot give the cache's export render makes with the sidecar's look and orientation;
    // a file it cannot render is decoded as it is.
    environment.cachedLevel = [](const QString &path, int levelEdge) {
        // A pixel size that corresponds to no cache level gives a null image instead of a picture
        // of another size.
        const auto level = MultiResolutionCache::resolutionForPixelSize(levelEdge);
        return level ? MultiResolutionCache::shared().cachedImage(path, *level).image() : QImage();
    };
    environment.render = [](const QString &path, int longEdge) {
        // The cache's render comes first because it carries the development; the plain decoding is
        // used only when that render comes back null.
        QImage image = MultiResolutionCache::shared().renderForExport(path, longEdge);
        return image.isNull() ? PublishExporter::decodeToSRGB(path, longEdge) : image;
    };
    CloudPublishService::setSharedEnvironment(std::move(environment));
    QuickWebPublish::Environment quick;
    // Service and store are looked up when quick publishing asks for them, not here.
    quick.service = []() -> PublishService & { return CloudPublishService::shared(); };
    quick.store = []() -> PublishedGalleryStore & { return PublishedGalleryStore::shared(); };
    quick.assetID = &publishingAssetID;
    QuickWebPublish::shared().setEnvironment(std::move(quick));
    configureReceivedGalleries();
    configureRepublishing();
    followGalleryMirror();
}

void fillPublishingCommands(ImageCommandServices &commands)
{
    commands.presentPublishWindow = [](const QStringList &urls, const QString &destination) {
        // Only the exact text "iCloudShare" chooses the share; any other destination, an empty one
        // included, opens the window for the public web.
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
        // Filled by position, so the three values must stay in the order in which
        // WebPublishedIdentities declares its fields.
        return WebPublishedIdentities { match.paths, match.assetIDs, match.namesWithoutAssetID };
    };
    // Pairs with webPublishedIdentities: the watcher tells that the list changed without saying
    // what, and the new state is then read through that function. The uploads' watcher below
    // differs in that it hands over the paths itself.
    services.watchWebPublished = &watchPublishedList;
    services.uploadingPaths = [] { return WebPublishActivity::shared().uploadingPaths(); };
    services.watchUploadingPaths = &watchUploads;
    services.publishOnline = [](const QStringList &urls) { PublishWindowController::present(urls, PublishDestination::publicWeb); };
    services.openWebPage = [](const QString &url) { QuickWebPublish::shared().openWebPage(url); };
    services.copyWebLink = [](const QString &url) { QuickWebPublish::shared().copyWebLink(url); };
}

void fillPublishingFavorites(FavoritesHooks &hooks)
{
    // A favourite is a photo or a folder. A photo opens the window at once; a folder has to be
    // listed first, so its window appears later, after this call has returned.
    hooks.publishOnline = [](const QString &url, bool isPhoto) {
        if (isPhoto) {
            PublishWindowController::present({ url }, PublishDestination::publicWeb);
            return;
        }
        // The folder is listed off the main thread.
        DispatchQueue::global(QoS::UserInitiated).async([url] {
            QStringList photos;
            const QDir folder(url);
            // Lists the files directly in the folder: subfolders aren't entered, and hidden files
            // are left out because QDir::Hidden isn't asked for. Sorting is skipped here since the
            // photos are put in order below, once other files are dropped.
            for (const QString &name : folder.entryList(QDir::Files, QDir::NoSort)) {
                const QString path = folder.filePath(name);
                if (isImageFileURLCached(path))
                    photos << path;
            }
            // In the order the folder's previews show: IMG_2 before IMG_10.
            FolderPreviewCache::sortURLsByName(photos);
            // Back on the main thread, which windows require. The list is captured by value
            // because the background block ends before this runs. A folder that is empty,
            // unreadable or without photos gives a beep instead of an empty window.
            DispatchQueue::main().async([photos] {
                if (photos.isEmpty())
                    UiServices::shared().beep();
                else
                    PublishWindowController::present(photos, PublishDestination::publicWeb);
            });
        });
    };
}

// Flushes the store of published galleries and does nothing about uploads still under way.
void drainPublishing() { PublishedGalleryStore::flush(); }

} // namespace fq
