// The real services of the launch and termination work; see AppServices.h.
#include "app/AppServices.h"

#include "app/CacheWiring.h"
#include "app/OriginalsWiring.h"
#include "app/SearchWiring.h"
#include "app/ShareWiring.h"
#include "browser/FolderManager.h"
#include "cache/ImageIODecoder.h"
#include "cache/RawProxies.h"
#include "cache/VectorDocumentRenderer.h"
#include "commands/BrowserUndo.h"
#include "commands/PresetsMenuController.h"
#include "develop/core/FQRawDevelopRenderer.h"
#include "editor/FQRawEditView.h"
#include "feedback/ZUNOFeedbackChatVM.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/CrashReportNotice.h"
#include "feedbackwindows/FeedbackImageDownload.h"
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"
#include "ofx/FQFilmEngineBridge.h"
#include "ofx/TWFilmEngineClient.h"
#include "originals/OfflineDiskShadow.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "search/SearchIndexer.h"
#include "sharing/FolderShareBadges.h"
#include "sync/CloudEnvironment.h"
#include "sync/LibrarySyncManager.h"
#include "thumbnails/FavoriteThumbnailStore.h"
#include "utils/FileLogger.h"
#include "utils/Log.h"
#include "utils/TWUpdater.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarRedirect.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSysInfo>

#include <QtCore/QFileInfo>

namespace fq {

namespace {

// What the feedback palette's own readers cannot open: a PDF's or Illustrator file's first page
// and the pictures the level cache decodes (HEIC, JPEG 2000). PostScript never gets here.
QImage decodeFeedbackDocument(const QString &path, const QByteArray &)
{
    // The choice goes by the file's name alone: the text after the last dot, lower-cased, so
    // "Plan.v2.PDF" counts as "pdf". The bytes handed in as the second argument are not used.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("pdf") || extension == QLatin1String("ai"))
        return renderPDFFirstPage(path, 2048);
    // A path that canDecode() turns down gives a null image without a decode being tried, so
    // callers have to test for null.
    return ImageIODecoder::canDecode(path) ? ImageIODecoder::decodeThumbnail(path, 4096) : QImage();
}

} // namespace

// The one member of the interface with a body. Being virtual, it lets a DefaultAppServices be
// deleted through an AppServices pointer and still release its two stored window steps.
AppServices::~AppServices() = default;

// Replaces both steps together; an empty function clears one. This has to run before the launch
// work reaches sizeMainWindow() and forceDarkAppearance(), because an unset step is passed over
// without a message.
void DefaultAppServices::setWindowSteps(
    std::function<void()> sizeMainWindow, std::function<void()> forceDarkAppearance)
{
    m_sizeMainWindow = std::move(sizeMainWindow);
    m_forceDarkAppearance = std::move(forceDarkAppearance);
}

std::optional<QString> DefaultAppServices::applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // An empty version string becomes nullopt, so the caller can tell "no version known" from a
    // real one.
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

QString DefaultAppServices::systemVersion()
{
    // A product name N and a kernel version K come out as "N (kernel K)".
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion()
        + QStringLiteral(")");
}

bool DefaultAppServices::cloudProduction()
{
    // Reads current() at each call, as cloudEnvironmentSource() does, so the flag and its source
    // belong together as long as current() stays the same between the two calls.
    return CloudEnvironment::current().production;
}

QString DefaultAppServices::cloudEnvironmentSource()
{
    return CloudEnvironment::current().source;
}

void DefaultAppServices::createFileLogger()
{
    // The returned object is dropped; the call is made for what reaching shared() sets up.
    // createUpdater() works the same way.
    FileLogger::shared();
}

void DefaultAppServices::log(const QString &message, std::source_location where)
{
    // `where` is handed on so that the entry carries the position of the original caller and not
    // of this forwarding line.
    logMessage(message, where);
}

void DefaultAppServices::installBrowserUndo()
{
    BrowserUndo::shared().install();
}

void DefaultAppServices::setOrientationCallback(OrientationCallback callback)
{
    FQSetOrientationProvider(callback);
}

void DefaultAppServices::setFileOrientationProvider(FileOrientationProvider provider)
{
    // The slot belongs to the class and not to this object, so the provider can be called after
    // this object is gone. Whatever it captures has to live that long.
    XMPOrientationService::fileOrientationProvider.set(std::move(provider));
}

void DefaultAppServices::createImageCache()
{
    // The browsing model and the thumbnail services reach the cache from here on.
    installSharedCacheWiring();
    // A raw file whose render ended the previous run is quarantined now, with or without sync.
    recoverProxyCrashFence();
}

void DefaultAppServices::setSourceIdentityProvider(SourceIdentityProvider provider)
{
    // This is the same shared cache that createImageCache() puts behind the browsing model. The
    // next two setters fill further slots of that one instance.
    MultiResolutionCache::shared().sourceIdentityProvider.set(std::move(provider));
}

void DefaultAppServices::setXMPTransformProvider(TransformProvider provider)
{
    MultiResolutionCache::shared().xmpTransformProvider.set(std::move(provider));
}

void DefaultAppServices::setCacheSuffixOverrideProvider(PathAnswer provider)
{
    MultiResolutionCache::shared().cacheSuffixOverrideProvider.set(std::move(provider));
}

void DefaultAppServices::setSidecarRedirectResolve(PathAnswer resolve)
{
    XMPSidecarRedirect::resolve.set(std::move(resolve));
}

void DefaultAppServices::setSidecarRedirectDidWrite(PathAction didWrite)
{
    XMPSidecarRedirect::didWrite.set(std::move(didWrite));
}

void DefaultAppServices::loadOfflineDiskShadow()
{
    OfflineDiskShadow::shared().installBrowserHooks();
    // The route captures nothing and looks up the sync manager only when a sidecar changes, so
    // setting it here does not touch the manager ahead of activateLibrarySync().
    OfflineDiskShadow::shared().routeSidecarChangeToSync = [](const QString &imagePath) {
        LibrarySyncManager::shared().noteChangedFile(imagePath);
    };
    // Loading comes last, so the browser hooks and the sync route are already in place for
    // anything the load sets off.
    OfflineDiskShadow::shared().loadAll();
}

void DefaultAppServices::setCachedRenderResolver(PathAnswer resolver)
{
    FQRawEditView::setCachedRenderResolver(std::move(resolver));
}

void DefaultAppServices::initializeImageDecoder()
{
    ImageIODecoder::initialize();
}

void DefaultAppServices::startFeedbackQueue()
{
    ZUNOFeedbackQueue::shared().start();
    // The download hook goes on the same chat model whose download folder drainFeedbackFileQueue()
    // removes at termination.
    installFeedbackImageDownload(ZUNOFeedbackChatVM::shared());
    // A plain function without captured state, so the stored pointer stays valid for the whole
    // run.
    feedbackAttachments::setDocumentDecoder(&decodeFeedbackDocument);
}

void DefaultAppServices::startFeedbackKeepalive()
{
    ZUNOFeedbackQueue::shared().transport().startKeepalive();
}

void DefaultAppServices::installCrashHandlers()
{
    // The fq:: prefix is needed: inside this method the bare name finds the member, which takes no
    // argument and hides the free function. The inner block copies reportPath because the
    // reference may be gone by the time the main queue runs it.
    fq::installCrashHandlers([](const QString &reportPath) {
        // After the launch work, over the main window.
        DispatchQueue::main().async([reportPath] { showSavedCrashReportNotice(reportPath); });
    });
}

QString DefaultAppServices::feedbackBuildType()
{
    return detectBuildType();
}

void DefaultAppServices::restoreFeedbackPalette()
{
    ZUNOFeedbackPaletteController::shared().restoreIfVisible();
}

void DefaultAppServices::createUpdater()
{
    TWUpdater::shared();
}

int DefaultAppServices::filmEngineBuild()
{
    return FQFilmEngineBridge::extensionEngineBuild();
}

void DefaultAppServices::setFilmEngineStatus(int status, int pluginCount)
{
    // The third argument is nullopt on every call from here, as this interface passes on only a
    // status and a plugin count.
    FQFilmEngineBridge::setStatus(status, pluginCount, std::nullopt);
}

void DefaultAppServices::startFilmEngineClient()
{
    TWFilmEngineClient::startDiscovery();
}

void DefaultAppServices::installPresetsMenu()
{
    PresetsMenuController::shared().install();
}

QStringList DefaultAppServices::mappedFolderURLs()
{
    return FolderManager::shared().mappedFolderURLs();
}

void DefaultAppServices::loadPersistedPreviews(const QStringList &folderURLs)
{
    FavoriteThumbnailStore::shared().loadPersistedPreviews(folderURLs);
}

void DefaultAppServices::refreshPreviews(const QStringList &folderURLs, bool force)
{
    FavoriteThumbnailStore::shared().refreshPreviews(folderURLs, force);
}

void DefaultAppServices::refreshVolumes(const QStringList &folderURLs)
{
    OfflineDiskShadow::shared().refreshVolumes(folderURLs);
}

void DefaultAppServices::activateLibrarySync()
{
    // Activation has returned before the originals' expiry and the shares' resumption are asked
    // for. Keep those two behind it, since both follow from the library being active.
    LibrarySyncManager::shared().activate();
    expireOriginalsOnSyncActivation();
    resumeSharesWhenTheLibraryAnswers();
}

void DefaultAppServices::startSearchIndexer()
{
    // The labels are translated before the indexer's first run asks for it.
    installTagTranslation();
    // The environment is set before start(), so the first run already works with it.
    SearchIndexer::shared().setEnvironment(searchIndexerEnvironment());
    SearchIndexer::shared().start();
}

void DefaultAppServices::reloadShareBadges()
{
    FolderShareBadges::shared().reload();
}

void DefaultAppServices::forceDarkAppearance()
{
    // Calling an empty std::function throws std::bad_function_call, so an unset step has to be
    // tested for and skipped. sizeMainWindow() has the same guard.
    if (m_forceDarkAppearance)
        m_forceDarkAppearance();
}

void DefaultAppServices::sizeMainWindow()
{
    if (m_sizeMainWindow)
        m_sizeMainWindow();
}

void DefaultAppServices::queueOnMain(std::function<void()> block)
{
    // The block is queued even when the caller is already on the main thread, so it never runs
    // inside this call. Anything it captures by reference or pointer must still exist on that
    // later turn.
    DispatchQueue::main().async(std::move(block));
}

void DefaultAppServices::quiesceDevelopRenderer()
{
    FQRawDevelopRenderer::quiesceForTermination();
}

void DefaultAppServices::shutdownImageDecoder()
{
    // The counterpart of initializeImageDecoder(). Decodes, those of decodeFeedbackDocument()
    // included, belong between the two.
    ImageIODecoder::shutdown();
}

void DefaultAppServices::drainFeedbackFileQueue()
{
    // An empty block run synchronously acts as a barrier: on a serial queue, the call returns only
    // once the blocks queued before it have finished. Calling it from that queue itself would
    // deadlock.
    ZUNOFeedbackQueue::shared().io().sync([] {});
    // Removed only after the drain, so the file work queued earlier is over when the folder goes.
    ZUNOFeedbackChatVM::shared().removeDownloadFolder();
}

void DefaultAppServices::flushOfflineDiskShadow()
{
    OfflineDiskShadow::shared().flushDirtyIndexes();
}

void DefaultAppServices::checkpointSearchIndex()
{
    // This acts on the index itself and does not stop SearchIndexer.
    SearchIndex::shared().checkpoint();
}

void DefaultAppServices::flushBufferedLog()
{
    // Lines logged after this flush are not covered by it, so steps that log belong before it.
    BufferedLogger::shared().flushSync();
}

void DefaultAppServices::syncDefaults()
{
    Defaults::shared().sync();
}

} // namespace fq
