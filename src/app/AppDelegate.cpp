// The application delegate; see AppDelegate.h.
#include "app/AppDelegate.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSharePerson.h"
#include "originals/OfflineDiskShadow.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/UiServices.h"
#include "publishing/SharedGalleryService.h"
#include "publishingwindows/SharedGalleryWindowController.h"
#include "sharing/FolderShareConsent.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/CloudShareLinks.h"
#include "sync/LibrarySyncManager.h"
#include "utils/Log.h"
#include "xmp/XMPOrientationService.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cmath>

namespace fq {

namespace {

// Connects the application's life cycle to its services: startup and shutdown order, files and
// links handed over by the desktop, and lookups about images that other layers call back for.
// Opened paths end in a mapped folder and a queued navigation; share links go through a metadata
// fetch and the user's consent before a folder or gallery is joined. Launch registers the static
// lookups as callbacks, and those draw on shared stores rather than on a delegate instance. Work
// that returns later to the delegate holds it weakly and checks it first.
void makeKeyAndOrderFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

bool onMissingDisk(const QString &imagePath)
{
    return OfflineDiskShadow::shared().isOnMissingDisk(path::standardized(imagePath));
}

} // namespace

AppDelegate::AppDelegate(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{ }

// The managers passed here replace the shared ones in everything the delegate does through
// folders() and selection().
AppDelegate::AppDelegate(
    AppServices &services, FolderManager &folders, SelectionManager &selection, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_folders(&folders)
    , m_selection(&selection)
{ }

FolderManager &AppDelegate::folders()
{
    return m_folders ? *m_folders : FolderManager::shared();
}

SelectionManager &AppDelegate::selection()
{
    return m_selection ? *m_selection : SelectionManager::shared();
}

void AppDelegate::log(const QString &message, std::source_location where)
{
    m_services.log(message, where);
}

// The order matters: the file logger comes before the first log line, and the image callbacks are
// registered before the decoder starts, so that its first work already finds them.
void AppDelegate::didFinishLaunching()
{
    AppServices &s = m_services;
    // The queued blocks reach the services through the delegate, which the application keeps as
    // long as the services.
    QPointer<AppDelegate> self(this);
    s.createFileLogger();
    log(QStringLiteral("==================== Fenquill Started ===================="));
    log(QStringLiteral("App Version: ")
        + s.applicationVersion().value_or(QStringLiteral("Unknown")));
    log(QStringLiteral("System Version: ") + s.systemVersion());
    log(QStringLiteral("Cloud library environment: ")
        + (s.cloudProduction() ? QStringLiteral("Production") : QStringLiteral("Development"))
        + QStringLiteral(" (") + s.cloudEnvironmentSource() + QStringLiteral(")"));
    s.installBrowserUndo();
    s.setOrientationCallback(&AppDelegate::sidecarOrientationForPath);
    s.setFileOrientationProvider(&AppDelegate::fileOrientationForMissingDisk);
    s.createImageCache();
    s.setSourceIdentityProvider(&AppDelegate::shadowSourceIdentity);
    s.setXMPTransformProvider(&AppDelegate::shadowTransformState);
    s.setCacheSuffixOverrideProvider(&AppDelegate::shadowCacheSuffix);
    s.setSidecarRedirectResolve(&AppDelegate::shadowSidecarLocation);
    s.setSidecarRedirectDidWrite(&AppDelegate::noteSidecarWritten);
    s.loadOfflineDiskShadow();
    s.setCachedRenderResolver(&AppDelegate::cachedRenderFor);
    s.initializeImageDecoder();
    log(QStringLiteral(
        "✅ Image decoder initialized (using Qt image plugins, LibRaw and libheif)"));
    log(QStringLiteral("============================================================="));
    s.startFeedbackQueue();
    s.startFeedbackKeepalive();
    s.installCrashHandlers();
    log(QStringLiteral("Feedback build type: ") + s.feedbackBuildType());
    s.queueOnMain([self] {
        if (self)
            self->m_services.restoreFeedbackPalette();
    });
    s.createUpdater();
    // A build number of 0 skips the film engine altogether. Otherwise the starting status is set
    // before the client starts, so it cannot overwrite a status the client reports.
    if (s.filmEngineBuild() != 0) {
        s.setFilmEngineStatus(/*status: starting*/ 1, /*pluginCount=*/0);
        s.startFilmEngineClient();
    }
    s.queueOnMain([self] {
        if (self)
            self->installMenusAndFavourites();
    });
    s.activateLibrarySync();
    s.startSearchIndexer();
    s.reloadShareBadges();
    s.forceDarkAppearance();
    s.queueOnMain([self] {
        if (self)
            self->m_services.sizeMainWindow();
    });
}

// Persisted previews are loaded before the unforced refresh is requested. The mapped folders are
// asked for anew at each step, so a change between steps is picked up.
void AppDelegate::installMenusAndFavourites()
{
    m_services.installPresetsMenu();
    m_services.loadPersistedPreviews(m_services.mappedFolderURLs());
    m_services.refreshPreviews(m_services.mappedFolderURLs(), /*force=*/false);
    m_services.refreshVolumes(m_services.mappedFolderURLs());
}

// Rendering is quiesced before the decoder is shut down. The closing line is logged before the
// buffer is flushed; logged after it, the line could stay in the buffer.
void AppDelegate::willTerminate()
{
    m_services.quiesceDevelopRenderer();
    m_services.shutdownImageDecoder();
    m_services.drainFeedbackFileQueue();
    m_services.flushOfflineDiskShadow();
    m_services.checkpointSearchIndex();
    log(QStringLiteral("App terminating"));
    m_services.flushBufferedLog();
    m_services.syncDefaults();
}

// The answer is true even when the path cannot be opened, because openInBrowser tells the user
// about that itself.
bool AppDelegate::openFile(const QString &path)
{
    openInBrowser(path);
    return true;
}

// Only the first URL is acted on. A local file goes to the browser, a share link to the share
// flow, and anything else is ignored.
void AppDelegate::openURLs(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    const QUrl &url = urls.first();
    if (url.isLocalFile()) {
        openInBrowser(url.toLocalFile());
        return;
    }
    if (CloudShareLinks::isShareLink(url))
        acceptShareLink(url);
}

bool AppDelegate::shouldHandleReopen(bool hasVisibleWindows)
{
    showWindows(hasVisibleWindows);
    return true;
}

void AppDelegate::selectAll()
{
    NotificationCenter::defaultCenter().post(notification::SelectAllImages);
}

void AppDelegate::openInBrowser(const QString &path)
{
    const QList<QWidget *> windows = m_windows ? m_windows() : QList<QWidget *>();
    QList<QWidget *> visible;
    for (QWidget *window : windows) {
        if (window->isVisible())
            visible.append(window);
    }
    // The count starts at 1 to spare the first visible window. With A, B and C visible, B and C
    // are closed and A is brought forward.
    for (qsizetype i = 1; i < visible.size(); ++i)
        visible[i]->close();
    // The platform's activation and bringing forward are one step here: the key window is raised
    // and activated. With every window closed the first (main) window is shown again, since
    // Linux has no dock icon to bring it back.
    if (!visible.isEmpty())
        makeKeyAndOrderFront(visible.first());
    else if (!windows.isEmpty())
        makeKeyAndOrderFront(windows.first());

    const QString url = path::standardized(path);
    const QFileInfo info(url);
    // exists() follows links, so a dangling link fails here while isSymLink() still recognises it;
    // that is how the two reasons are told apart.
    if (!info.exists()) {
        // Said plainly, in the log and to the user, rather than dropped in silence.
        const QString reason = info.isSymLink()
            ? QStringLiteral("the link leads nowhere (a loop or a missing target)")
            : QStringLiteral("it does not exist");
        logMessage(QStringLiteral("Cannot open %1: %2").arg(url, reason));
        AlertRequest alert;
        alert.messageText = QStringLiteral("Cannot open \u201C%1\u201D").arg(path::lastComponent(url));
        alert.informativeText = QStringLiteral("%1: %2.").arg(url, reason);
        UiServices::shared().showAlert(alert, nullptr, {});
        return;
    }
    const bool isDirectory = info.isDir();
    // A folder is opened as itself, a file through its parent: /photos/a.jpg leads to /photos,
    // with the file selected afterwards.
    const QString folder = isDirectory ? url : path::deletingLastComponent(url);
    // The comparison is by exact path, so a folder lying inside a mapped one is still added in its
    // own right, while a repeated open adds nothing.
    if (!folders().mappedFolderURLs().contains(folder))
        folders().addMappedFolder(folder);

    QPointer<FolderManager> model(&folders());
    QPointer<SelectionManager> chosen(&selection());
    // Queued, so either manager may be gone by the time it runs; hence the weak pointers. The
    // search and catalogue selection are cleared before navigating, so neither is still in force
    // when the folder appears.
    DispatchQueue::main().async([model, chosen, folder, url, isDirectory] {
        if (!model)
            return;
        model->clearSearch();
        model->clearCatalogSelection();
        model->navigateTo(folder);
        if (isDirectory || !chosen)
            return;
        // Raising the generation gives this request a number of its own, which tells it from
        // earlier ones. The deadline counts from the moment this block runs, not from when the
        // file was opened.
        chosen->revealGeneration += 1;
        chosen->selectWhenAvailable(url, chosen->revealGeneration, Clock::now() + revealTimeout);
    });
}

void AppDelegate::showWindows(bool hasVisibleWindows)
{
    const QList<QWidget *> windows = m_windows ? m_windows() : QList<QWidget *>();
    // With something already visible, every listed window is shown and raised in turn, so the last
    // one is activated last. With nothing visible only the first is brought back.
    if (hasVisibleWindows) {
        for (QWidget *window : windows)
            makeKeyAndOrderFront(window);
        return;
    }
    if (!windows.isEmpty())
        makeKeyAndOrderFront(windows.first());
}

void AppDelegate::acceptShareLink(const QUrl &url)
{
    QUrl link = url;
    // Links in the program's own scheme are first turned into the canonical form for this
    // container; others are fetched as they stand. One that cannot be converted is logged and
    // dropped without an alert.
    if (url.scheme() == QLatin1String("fenquill-share")) {
        const auto canonical = canonicalFolderShareLink(url, TWSchema::containerIdentifier);
        if (!canonical) {
            log(QStringLiteral("🔗 SHARE: not a valid link — ignored"));
            return;
        }
        link = *canonical;
    }
    // The cloud layer answers off the main thread; the answer is acted on back on it.
    QPointer<AppDelegate> self(this);
    // The fetch may block, so it runs on a background queue. The delegate is not touched there,
    // only tested and used once back on the main queue.
    DispatchQueue::global(QoS::UserInitiated).async([self, link] {
        auto metadata = CloudShareLinks::fetchMetadata(link);
        DispatchQueue::main().async([self, metadata = std::move(metadata)] {
            if (!self)
                return;
            if (!metadata) {
                self->log(QStringLiteral("🔗 SHARE: link not accepted — ") + metadata.error());
                // Someone clicked the link: a refusal they are not told of looks like a program
                // that ignored them.
                tellShareLinkRefused(metadata.error());
                return;
            }
            self->acceptShare(metadata.value());
        });
    });
}

void AppDelegate::acceptShare(const CloudShareMetadata &metadata)
{
    const CloudRecordZoneID zoneID = metadata.zoneID;
    log(QStringLiteral("🔗 SHARE: ricevuto un link di condivisione (") + zoneID.zoneName
        + QStringLiteral(")"));
    // Tested before the zone name, so a share from another container reaches neither the gallery
    // nor the folder path.
    if (metadata.containerIdentifier != TWSchema::containerIdentifier) {
        log(QStringLiteral("🔗 SHARE: container ") + metadata.containerIdentifier
            + QStringLiteral(" non e' il nostro — ignorato"));
        return;
    }
    // The zone name decides the kind of share: a library folder continues below, anything else is
    // handled as a gallery.
    if (!TWSchema::isSharedZoneName(zoneID.zoneName)) {
        openReceivedGallery(metadata);
        return;
    }
    log(QStringLiteral("🔗 SHARE: e' una CARTELLA della libreria (") + zoneID.zoneName
        + QStringLiteral(") — accetto; la sfoglia TW-MAC-022"));

    // The name found by TWSharePerson comes first, then the formatted name components. An empty
    // formatted name counts as none, so ownerName stays unset rather than blank.
    std::optional<QString> ownerName = TWSharePerson::displayName(metadata.owner);
    if (!ownerName && metadata.ownerIdentityNameComponents) {
        const QString formatted = metadata.ownerIdentityNameComponents->formatted();
        if (!formatted.isEmpty())
            ownerName = formatted;
    }

    QPointer<AppDelegate> self(this);
    // Nothing is accepted unless the user says yes to the owner and folder the link names.
    askToJoinSharedFolder(metadata, [self, metadata, zoneID, ownerName](bool accepted) {
        if (!accepted)
            return;
        const QString title = folderShareInvitation(metadata).title;
        // The completion needs the delegate only for logging. The refetch, the sync check and the
        // message about a failed join go ahead even if the delegate is gone by then.
        SharedGalleryService::shared().accept(
            metadata, [self, zoneID, ownerName, title](Expected<void, QString> result) {
                if (result) {
                    SharedFolderParticipantService::shared().refetchZone(zoneID, ownerName);
                    LibrarySyncManager::shared().checkNow();
                    return;
                }
                const QString reason = SharedGalleryService::describeAcceptError(result.error());
                if (self)
                    self->log(QStringLiteral("🔗 SHARE: invito non accettato — ") + reason);
                // They said Join and wait for the folder: silence would leave them waiting.
                tellFolderJoinFailed(title, reason);
            });
    });
}

void AppDelegate::openReceivedGallery(const CloudShareMetadata &metadata)
{
    // Holds its own copy of the metadata, because it may run after the consent answer arrives, and
    // posts the opening to the main queue whichever path calls it.
    const auto open = [metadata] { DispatchQueue::main().async([metadata] { SharedGalleryWindowController::open(metadata); }); };
    // The user's own gallery joins nothing: it is read from their private database.
    if (metadata.participantRole == CloudShareParticipant::Role::Owner) {
        open();
        return;
    }
    // The window accepts the share, so it opens only once the user said yes to the owner and the
    // gallery the link names.
    askToOpenSharedGallery(metadata, [open](bool accepted) {
        if (accepted)
            open();
    });
}

// Returns the sidecar's orientation as an EXIF value from 1 to 8. A null path gives 1, the upright
// image.
int32_t AppDelegate::sidecarOrientationForPath(const char *utf8Path)
{
    if (!utf8Path)
        return 1;
    const QString imagePath = QString::fromUtf8(utf8Path);
    const XMPOrientation relative = XMPOrientationService::shared().relativeOrientation(imagePath);
    // Both tables are indexed by clockwise quarter turns, the mirrored one assuming the flip comes
    // before the turn. One turn gives 6 plain or 7 mirrored; two turns give 3 or 4. The reduced
    // count must stay within 0 to 3.
    static constexpr int32_t plain[4] = { 1, 6, 3, 8 };
    static constexpr int32_t mirrored[4] = { 2, 7, 4, 5 };
    const int turns = XMPOrientation::reduce(relative.quarterTurnsCW);
    return relative.mirrored ? mirrored[turns] : plain[turns];
}

// Answers only for images on a missing disk that have a shadow entry; nothing means this source
// has no answer.
std::optional<XMPOrientation> AppDelegate::fileOrientationForMissingDisk(const QString &imagePath)
{
    if (!onMissingDisk(imagePath))
        return std::nullopt;
    const auto entry = OfflineDiskShadow::shared().fileEntry(imagePath);
    if (!entry)
        return std::nullopt;
    if (entry->exifOrientation)
        return XMPOrientation::fromEXIFValue(*entry->exifOrientation);
    // The file is known but its orientation was not recorded, so this case is warned about, unlike
    // an image with no entry at all.
    OfflineDiskShadow::shared().warnUnknownOrientation(imagePath);
    return std::nullopt;
}

// Unlike the neighbouring lookups this one does not ask whether the disk is missing: an entry is
// enough. Its modification time is converted from Unix time to reference seconds, and the size is
// passed on unchanged.
std::optional<MultiResolutionCache::SourceIdentity> AppDelegate::shadowSourceIdentity(
    const QString &imagePath)
{
    const auto entry = OfflineDiskShadow::shared().fileEntry(imagePath);
    if (!entry)
        return std::nullopt;
    return MultiResolutionCache::SourceIdentity { referenceSecondsFromUnix(entry->mtime), entry->size };
}

// Taken from the same sidecar state as the cache suffix below, and under the same missing-disk
// test, so the two describe one edit.
std::optional<XMPTransformState> AppDelegate::shadowTransformState(const QString &imagePath)
{
    if (!onMissingDisk(imagePath))
        return std::nullopt;
    return OfflineDiskShadow::shared().sidecarState(imagePath).transform;
}

std::optional<QString> AppDelegate::shadowCacheSuffix(const QString &imagePath)
{
    if (!onMissingDisk(imagePath))
        return std::nullopt;
    return OfflineDiskShadow::shared().sidecarState(imagePath).suffix;
}

// Asking for the location also requests the folders leading to it, so a sidecar can be written
// there straight away.
std::optional<QString> AppDelegate::shadowSidecarLocation(const QString &imagePath)
{
    return OfflineDiskShadow::shared().shadowSidecarURL(imagePath, /*createFolders=*/true);
}

// Registered as the callback for after a redirected write, so that the shadow records the sidecar
// as edited.
void AppDelegate::noteSidecarWritten(const QString &imagePath)
{
    OfflineDiskShadow::shared().noteSidecarEdited(imagePath);
}

// Picks the largest valid cached level: with 512 and 2048 pixel levels present, the 2048 one is
// returned. No valid levels gives nothing.
std::optional<QString> AppDelegate::cachedRenderFor(const QString &imagePath)
{
    const auto levels = MultiResolutionCache::shared().validLevelURLs(
        imagePath, MultiResolutionCache::allResolutions());
    std::optional<QString> best;
    int bestSize = 0;
    for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
        const int size = MultiResolutionCache::pixelSize(it.key());
        // Strictly greater, so the first of two equal sizes is kept and a level whose size comes
        // out as 0 is not chosen.
        if (size > bestSize) {
            bestSize = size;
            best = it.value();
        }
    }
    return best;
}

} // namespace fq
