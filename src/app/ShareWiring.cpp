// Folder sharing's wiring; see ShareWiring.h.
#include "app/ShareWiring.h"

#include "app/SyncWiring.h"
#include "browser/BrowserHooks.h"
#include "browser/FileTypes.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "platform/ui/UiServices.h"
#include "sharing/FolderShareBadges.h"
#include "sharing/FolderShareConsent.h"
#include "sharing/FolderShareService.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/FolderTreeEnrolment.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncEngineController.h"
#include "sync/SyncStore.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QBuffer>
#include <QtGui/QIcon>
#include <QtGui/QImageReader>
#include <QtWidgets/QApplication>

#include <utility>

namespace fq {

namespace {

// Connects folder sharing to the sync store, the library's cloud container, the sync manager and
// the user interface. installFolderSharingWiring fills the share service's environment with
// callbacks, hands it over complete, then installs the edit cloud and the two dialogs. Callbacks
// that touch the sync manager or the badges hop to the main thread. The thumbnail path tries the
// stored mosaic, then the program's icon, and both end in the same square PNG encoder. Separately,
// resumeSharesWhenTheLibraryAnswers watches the sync manager and restarts unfinished requests each
// time the library becomes reachable.
constexpr int shareThumbnailSide = 256;

// The image stretched over the whole square, as the share's thumbnail is drawn; nothing when it
// does not encode.
std::optional<QByteArray> squarePNG(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    // The aspect ratio is given up on purpose: a 1024 x 512 image also comes out as 256 x 256, not
    // 256 x 128.
    const QImage square = image.scaled(shareThumbnailSide, shareThumbnailSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !square.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

// The program's icon, drawn on the main thread.
std::optional<QByteArray> applicationIconPNG()
{
    QImage icon;
    const auto draw = [&] { icon = QApplication::windowIcon().pixmap(shareThumbnailSide, shareThumbnailSide).toImage(); };
    // On the main thread the icon is drawn directly, as a synchronous hop would make that thread
    // wait for itself. From another thread the hop blocks until the drawing is done, so capturing
    // the local image by reference holds.
    if (isMainThread())
        draw();
    else
        DispatchQueue::main().sync(draw);
    return squarePNG(icon);
}

// Each folder below `folderURL` the library does not know yet is scanned into the library before
// the share plans its tree.
void enrollUnlistedSubfolders(const QString &folderURL)
{
    // The folders returned are those still outside the library. They are only logged: the caller
    // gets no result, and the share goes on without them.
    const QStringList late = folderTree::enrollUnlistedSubfolders(LibrarySyncManager::shared().core(), folderURL, &imageFilesIn);
    for (const QString &folder : late)
        BufferedLogger::shared().log(QStringLiteral("⚠️ SHARE: “%1” is not in the library yet — the share takes it in later")
                                         .arg(path::lastComponent(folder)));
}

} // namespace

std::optional<QByteArray> folderShareThumbnail(const QString &folderURL)
{
    // The mosaic the folder's preview keeps; the program's icon only for a folder without one.
    const QString mosaic = FavoriteThumbnailStore::shared().diskURL(path::standardized(folderURL)) + QStringLiteral(".png");
    QImageReader reader(mosaic, "png");
    // The size is asked for before the pixels are decoded, so an oversized file costs no large
    // allocation. A missing or unreadable file gives an invalid size and falls through to the
    // icon, as does a mosaic of 4097 x 100.
    const QSize size = reader.size();
    // The stored mosaics are small squares: a file far past that is not one of ours.
    if (size.isValid() && size.width() <= 4096 && size.height() <= 4096) {
        // A file with a plausible size can still fail to decode; squarePNG then returns nothing
        // and the icon is used.
        if (const auto png = squarePNG(reader.read()))
            return png;
    }
    return applicationIconPNG();
}

void installSharedFolderEditCloud()
{
    SharedFolderParticipantService::EditCloud editCloud;
    // The container is looked up on each call and may be absent, so callers must expect a null
    // database.
    editCloud.database = [](bool privateDatabase) -> CloudDatabase * {
        CloudContainer *container = libraryCloudContainer();
        if (!container)
            return nullptr;
        return privateDatabase ? &container->privateCloudDatabase() : &container->sharedCloudDatabase();
    };
    editCloud.deviceUUID = []() -> std::optional<QUuid> {
        // A store that cannot give the identifier reads as no device; the reason for the failure
        // is not passed on.
        const auto device = SyncStore::shared().deviceUUID();
        return device ? std::optional(*device) : std::nullopt;
    };
    editCloud.rereadSharePermissions = [] { SharedFolderParticipantService::shared().lookupZonesSharedWithUs(); };
    SharedFolderParticipantService::shared().setEditCloud(std::move(editCloud));
}

void resumeSharesWhenTheLibraryAnswers()
{
    static bool following = false;
    // The first call sets the flag and goes on; later calls return here, so the change signal is
    // not connected twice.
    if (std::exchange(following, true))
        return;
    LibrarySyncManager &manager = LibrarySyncManager::shared();
    // Held by shared pointer because connecting copies the lambda: the connected copy and the
    // direct call below must remember the same last answer.
    auto answering = std::make_shared<bool>(false);
    const auto follow = [&manager, answering] {
        const SyncStatus status = manager.status();
        // All four must hold: sync switched on, a status other than disabled, an available
        // account, and no error that marks the library unreachable. Another kind of error does not
        // count as unreachable.
        const bool now = LibrarySyncManager::isSyncEnabled() && status.kind != SyncStatus::Kind::Disabled
            && manager.accountStatus() == CloudAccountStatus::Available
            && !(status.kind == SyncStatus::Kind::Error && status.libraryUnreachable);
        // The exchange comes first so that the new reading is stored even when it is false.
        // Requests resume only on a change from false to true: the readings false, true, true,
        // false, true resume at the second and the fifth.
        if (!std::exchange(*answering, now) && now)
            resumeShareRequests();
    };
    QObject::connect(&manager, &LibrarySyncManager::changed, &manager, follow);
    // The signal reports later changes only; this call covers a library that already answers.
    follow();
}

void installFolderSharingWiring(std::function<QWidget *()> window)
{
    FolderShareBadges::shared().setFolderRowsReader([]() -> std::optional<QList<TWSyncStoreLite::FolderRow>> {
        // Nothing means the store could not be read, while an empty list means it holds no
        // folders; the two are kept apart for the badges.
        const auto rows = SyncStore::shared().withLite<QList<TWSyncStoreLite::FolderRow>>(
            [](TWSyncStoreLite &store) { return store.allFolders(); });
        return rows ? std::optional(*rows) : std::nullopt;
    });
    // A copy's photo whose original came on request is listed once, as its original.
    BrowserHooks::previewsBesideOriginals.set(
        [](const QString &folder) { return SharedFolderParticipantService::shared().previewsBesideOriginals(folder); });
    FolderShareBadges::shared().setRequestedFoldersReader([] {
        QSet<QUuid> folders;
        for (const FolderShareRequest &request : FolderShareService::shared().shareRequests())
            folders.insert(request.folderID);
        return folders;
    });
    // Opened on first use, as the sync engines open it.
    FolderShareEnvironment environment;
    environment.privateDatabase = []() -> CloudDatabase * {
        CloudContainer *container = libraryCloudContainer();
        return container ? &container->privateCloudDatabase() : nullptr;
    };
    environment.withStore = [](const std::function<void(TWSyncStoreLite &)> &body) {
        // The body returns nothing, so the result tells only whether the store ran it, not whether
        // its work succeeded.
        return bool(SyncStore::shared().withLite<bool>([&](TWSyncStoreLite &store) -> TWSyncStoreLite::Result<bool> {
            body(store);
            return true;
        }));
    };
    // The sync manager lives on the main thread; the share runs on a background queue.
    environment.suspendSync = [](const QList<CloudRecordZoneID> &zones) {
        // Synchronous, so the zones are suspended before the share goes on, and capturing the list
        // by reference is valid. It has no main-thread check, so it must be called from a
        // background queue.
        DispatchQueue::main().sync([&zones] { LibrarySyncManager::shared().suspendForZoneMigration(zones); });
    };
    environment.resumeSync = [] { DispatchQueue::main().async([] { LibrarySyncManager::shared().resumeAfterZoneMigration(); }); };
    environment.refreshSharedZoneFolders = [] {
        DispatchQueue::main().async([] { LibrarySyncManager::shared().refreshSharedZoneFolders(); });
    };
    environment.enrollSubfolders = &enrollUnlistedSubfolders;
    environment.shareThumbnail = &folderShareThumbnail;
    environment.applicationFolder = AppPaths::applicationSupport();
    environment.reloadBadges = [] { DispatchQueue::main().async([] { FolderShareBadges::shared().reload(); }); };
    FolderShareService::installEnvironment(std::move(environment));
    installSharedFolderEditCloud();

    setFolderShareConsentPrompt([window](const FolderShareInvitation &invitation, std::function<void(bool)> answer) {
        AlertRequest request;
        request.style = AlertRequest::Style::Informational;
        FolderShareInvitation shown = invitation;
        // Set on a copy of the invitation, and only for folders: a gallery invitation never
        // carries the sync-off notice.
        shown.syncOff = !invitation.gallery && !LibrarySyncManager::isSyncEnabled();
        request.messageText = folderShareConsentTitle(shown);
        request.informativeText = folderShareConsentMessage(shown);
        //: The buttons of the question asked before joining a shared folder or opening a shared gallery
        request.buttons = { invitation.gallery ? QCoreApplication::translate("share", "Open", "share.consent.open")
                                               : QCoreApplication::translate("share", "Join", "share.consent.join"),
            QCoreApplication::translate("share", "Not Now", "share.consent.notNow") };
        request.cancelButton = 1;
        // Only button 0, Open or Join, answers true; any other reply answers false. The window is
        // asked for when the question appears, not when the prompt is installed.
        UiServices::shared().showAlert(request, window ? window() : nullptr,
            [answer = std::move(answer)](AlertAnswer reply) { answer(reply.button == 0); });
    });
    setShareLinkNotice([window](const QString &title, const QString &reason) {
        AlertRequest request;
        request.style = AlertRequest::Style::Warning;
        request.messageText = title;
        //: Shown when a share link comes to nothing; %1 the cloud library's reason
        request.informativeText
            = QCoreApplication::translate("share", "The cloud library answered: %1.", "share.linkRefused.message").arg(reason);
        UiServices::shared().showAlert(request, window ? window() : nullptr, [](AlertAnswer) {});
    });
}

} // namespace fq
