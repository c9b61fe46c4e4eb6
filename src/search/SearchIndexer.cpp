// The search indexer; see SearchIndexer.h.
#include "search/SearchIndexer.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/volumes/Volumes.h"
#include "search/InstalledImageClassifier.h"
#include "search/OnDeviceImageAnalyzer.h"
#include "search/SearchIndex.h"
#include "search/SearchLanguages.h"
#include "search/SearchMetadataReader.h"
#include "search/SearchTagLocalizer.h"
#include "search/SearchWords.h"
#include "utils/BufferedLogger.h"
#include "utils/FileMonitor.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <thread>

namespace fq {

namespace {

// Turns folder listings, file changes, renames, new thumbnails and volume changes into updates of
// the search index, and starts the background pump that works through what they leave to do.
// start() connects these sources once. Much of the index work goes through the serial ingest
// queue, where order counts; the pump and the rebuild of translated texts have queues of their
// own. kickPump() lets one pump run at a time, with its flags and the priority folders guarded by
// m_lock. Progress is counted off the main thread and handed to the main queue, which stores it
// and emits the signal.
constexpr qsizetype kPriorityPrefixLimit = 3;
const QString indexingKey = QStringLiteral("TWSearchIndexingEnabled");
const QString visionKey = QStringLiteral("TWSearchVisionEnabled");
const QString indexedLanguagesKey = QStringLiteral("TWSearchLanguagesIndexed");
constexpr auto kPublishInterval = std::chrono::milliseconds(500);

// A switch that was never set counts as on.
bool switchOn(const QString &key)
{
    const Defaults &defaults = Defaults::shared();
    return !defaults.contains(key) || defaults.boolValue(key);
}


} // namespace

SearchIndexer &SearchIndexer::shared()
{
    // The instance is created on first use and not deleted, so its destructor does not run while
    // the program shuts down.
    static SearchIndexer *indexer = new SearchIndexer;
    return *indexer;
}

// A null index stands for the shared one, see index(). An own index without own equipment names
// leaves the shared names untouched, see invalidateEquipmentNames().
SearchIndexer::SearchIndexer(SearchIndex *index, EquipmentNames *equipmentNames)
    : m_index(index)
    , m_equipmentNames(equipmentNames)
    , m_pumpQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.search-indexer"), QoS::Background))
    , m_ingestQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.search-ingest"), QoS::Utility))
    , m_languageQueue(DispatchQueue::serial(QStringLiteral("com.fenquill.search-languages"), QoS::Utility))
    , m_rebuildCatalog([] { FolderManager::shared().rebuildCatalog(/*force=*/true); })
{ }

SearchIndexer::~SearchIndexer()
{
    // Observers go first so that no notification queues new work. Each empty sync then waits for
    // the blocks already in its serial queue. The ingest queue is drained before the pump's
    // because its blocks can call kickPump() and queue a pump block.
    for (const auto &token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    *m_alive = false;
    m_ingestQueue.sync([] { });
    m_languageQueue.sync([] { });
    m_pumpQueue.sync([] { });
}

void SearchIndexer::setEnvironment(Environment environment)
{
    // The pump reads the environment (the analyzer among it) while it runs: once started, the
    // change waits for the block in progress instead of freeing what that block still uses.
    if (!isStarted()) {
        m_environment = std::move(environment);
        return;
    }
    // The shared pointer makes the block copyable and still lets it move the environment out,
    // since the object pointed to is not const inside the lambda.
    m_pumpQueue.async([this, replacement = std::make_shared<Environment>(std::move(environment))] {
        m_environment = std::move(*replacement);
    });
}

bool SearchIndexer::isStarted() const
{
    const std::lock_guard guard(m_lock);
    return m_started;
}

SearchImageAnalyzer &SearchIndexer::analyzer()
{
    // The analyser is made on first use, and again after an environment without one was set. The
    // reference holds until m_environment is replaced.
    if (!m_environment.analyzer)
        m_environment.analyzer = std::make_shared<OnDeviceImageAnalyzer>(InstalledImageClassifier::shared());
    return *m_environment.analyzer;
}

void SearchIndexer::sleep(double seconds) const
{
    if (seconds <= 0)
        return;
    if (m_environment.sleep)
        m_environment.sleep(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::pair<double, bool> SearchIndexer::backoff() const
{
    return m_environment.backoff ? m_environment.backoff() : std::pair<double, bool> { 0, true };
}

bool SearchIndexer::levelCacheBusy() const
{
    return m_environment.levelCacheBusy && m_environment.levelCacheBusy();
}

void SearchIndexer::waitForPumpForTesting() const
{
    // One sync waits only for the blocks queued so far. The loop goes on while the running flag is
    // set, so blocks queued later are waited for as well.
    while (isPumpRunning())
        m_pumpQueue.sync([] { });
}

bool SearchIndexer::isPumpRunning() const
{
    const std::lock_guard guard(m_lock);
    return m_pumpRunning;
}

SearchIndex &SearchIndexer::index() const
{
    return m_index ? *m_index : SearchIndex::shared();
}

void SearchIndexer::invalidateEquipmentNames() const
{
    // An indexer with its own index but no names of its own does nothing here: the shared names do
    // not belong to its data.
    if (m_equipmentNames)
        m_equipmentNames->invalidate();
    else if (!m_index)
        EquipmentNames::shared().invalidate();
}

void SearchIndexer::start()
{
    {
        // The flag is tested and set under one lock, so a second call returns before anything is
        // registered twice. The lock ends with this scope because kickPump() and publishProgress()
        // take it again.
        const std::lock_guard guard(m_lock);
        if (m_started)
            return;
        m_started = true;
    }
    BrowserHooks::ingestFolder.set(
        [this](const QString &folder, const QList<BrowserItem> &items) { ingestFolder(folder, items); });
    BrowserHooks::setVolumeAvailability.set(
        [this](const QString &mountPoint, bool available) { setVolumeAvailable(mountPoint, available); });
    BrowserHooks::reconcileCatalog.set(
        [this](const QList<ImageFile> &images, const QStringList &roots) { reconcileCatalog(images, roots); });
    // The destructor does not remove this subscriber, so the callback asks the flag before it uses
    // the indexer. The flag is false once destruction has begun, and lock() fails once it is gone.
    const std::weak_ptr<bool> alive = m_alive;
    FileMonitor::shared().addSubscriber(QStringLiteral("search-index"), [this, alive](const QString &fileURL) {
        if (const auto live = alive.lock(); live && *live)
            fileChanged(fileURL);
    });
    NotificationCenter &center = NotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(QString(notification::ImageFileRenamed), nullptr, [this](const Notification &n) {
        const QString oldPath = n.userInfo.value(QString(userInfoKey::oldURL)).toString();
        const QString newPath = n.userInfo.value(QString(userInfoKey::newURL)).toString();
        if (!oldPath.isEmpty() && !newPath.isEmpty())
            fileRenamed(oldPath, newPath);
    }));
    for (const QLatin1StringView name : { notification::XMPRatingChanged, notification::XMPLabelChanged }) {
        m_observers.append(center.addObserver(QString(name), nullptr, [this](const Notification &n) {
            const QString path = n.userInfo.value(QString(userInfoKey::imageURL)).toString();
            if (!path.isEmpty())
                ratingOrLabelChanged(path);
        }));
    }
    // A thumbnail made for an image that waits for its analysis (a new file, or one renamed
    // outside the program) is analysed now, not after the 600 s the pass puts it aside for, and
    // wakes a pump that ended for want of thumbnails.
    m_observers.append(center.addObserver(QString(notification::ThumbnailReady), nullptr, [this](const Notification &n) {
        const QString path = n.userInfo.value(QString(userInfoKey::imageURL)).toString();
        if (!path.isEmpty())
            thumbnailReady(path);
    }));
    // On the posting thread: the translated tag names are stale once the languages change.
    m_observers.append(center.addObserver(QString(notification::TWSearchLanguagesChanged), nullptr, [](const Notification &) {
        SearchTagLocalizer::shared().invalidate();
        SearchTagLocalizer::shared().refresh(/*force=*/true);
    }));
    // regenerateVisionText() stores the languages only after its rebuild, so a change whose
    // rebuild did not finish shows up here as a difference and the refresh is forced again.
    if (Defaults::shared().stringList(indexedLanguagesKey) != currentSearchLanguages()) {
        SearchTagLocalizer::shared().invalidate();
        SearchTagLocalizer::shared().refresh(/*force=*/true);
    }
    // The counts come from the database, so they are fetched on the ingest queue and not on the
    // caller's thread.
    m_ingestQueue.async([this] { publishProgress(/*force=*/true); });
    kickPump();
}

void SearchIndexer::kickPump()
{
    if (!isIndexingEnabled())
        return;
    {
        // The running flag is set here and not when the block begins, so two quick kicks queue a
        // single pump. A kick that finds it running only leaves a note in
        // m_pumpKickedWhileRunning.
        const std::lock_guard guard(m_lock);
        if (m_pumpRunning) {
            m_pumpKickedWhileRunning = true;
            return;
        }
        m_pumpRunning = true;
        m_pumpKickedWhileRunning = false;
    }
    m_pumpQueue.async([this] { runMetadataPass(); });
}

QStringList SearchIndexer::imagesOfSidecar(const QString &sidecarPath)
{
    const QString sidecar = path::standardized(sidecarPath);
    const QString folder = path::deletingLastComponent(sidecar);
    // "IMG_4.xmp" and "IMG_4.XMP" belong to IMG_4.jpg, "IMG_4.jpg.xmp" to IMG_4.jpg alone; which
    // sidecar an image reads is the sidecar lookup's decision, asked of every candidate.
    const QString base = path::deletingExtension(path::lastComponent(sidecar));
    XMPSidecarManager lookup;
    QStringList images;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        // The sidecar has to be skipped by name: IMG_4.xmp without its extension is IMG_4, which
        // equals the base and would pass the next test.
        if (entry.compare(path::lastComponent(sidecar), Qt::CaseInsensitive) == 0)
            continue;
        // For IMG_4.jpg.xmp the base is IMG_4.jpg and the entry's full name matches; for IMG_4.xmp
        // the base is IMG_4 and the name without extension matches.
        if (entry.compare(base, Qt::CaseInsensitive) != 0
            && path::deletingExtension(entry).compare(base, Qt::CaseInsensitive) != 0)
            continue;
        const QString image = path::appending(folder, entry);
        // The remembered lookup is dropped first, so the answer reflects the sidecars there now.
        XMPSidecarManager::invalidateMemo(image);
        const std::optional<QString> found = lookup.findSidecar(image);
        // An image also counts when its lookup prefers another sidecar but lists this one among
        // the existing ones.
        if ((found && path::standardized(*found) == sidecar) || lookup.existingSidecars(image).contains(sidecar))
            images.append(image);
    }
    return images;
}

void SearchIndexer::fileChanged(const QString &fileURL)
{
    const QString path = path::standardized(fileURL);
    const QString ext = path::extension(path).toLower();
    // A sidecar carries metadata only, so its images get the partial reset and keep their
    // recognized tags and texts.
    if (ext == u"xmp" || ext == u"acr") {
        // Listing the folder waits for the disk: off the caller's thread.
        m_ingestQueue.async([this, path] {
            for (const QString &image : imagesOfSidecar(path))
                index().resetStages(image, /*full=*/false);
            metadataChanged();
        });
        return;
    }
    // A change reported for a path that no longer exists is a deletion: the row goes and no pump
    // is needed.
    if (!QFileInfo::exists(path)) {
        index().deleteRow(path);
        m_ingestQueue.async([this] { publishProgress(/*force=*/true); });
        return;
    }
    // The picture itself may differ now, so the analysis results are reset along with the
    // metadata.
    index().resetStages(path, /*full=*/true);
    metadataChanged();
}

void SearchIndexer::fileRenamed(const QString &oldPath, const QString &newPath)
{
    index().renamePath(path::standardized(oldPath), path::standardized(newPath));
    kickPump();
}

void SearchIndexer::thumbnailReady(const QString &imagePath)
{
    const QString path = path::standardized(imagePath);
    // The queue is serial, so a listing queued earlier has written its rows before this looks for
    // the image. The pump is started only when a waiting row was found.
    m_ingestQueue.async([this, path] {
        if (index().thumbnailArrived(path))
            kickPump();
    });
}

void SearchIndexer::ratingOrLabelChanged(const QString &imagePath)
{
    index().resetStages(path::standardized(imagePath), /*full=*/false);
    metadataChanged();
}

void SearchIndexer::metadataChanged()
{
    // The flag is set before the kick, so a pump started by this call finds it already up.
    m_metadataChanged = true;
    kickPump();
}

void SearchIndexer::scheduleVisionTextRegeneration(const QString &reason)
{
    m_languageQueue.async([this, reason] { regenerateVisionText(reason); });
}

void SearchIndexer::regenerateVisionText(const QString &reason)
{
    // The languages are read before the rebuild and stored after it. If they change in between,
    // the stored list differs from the current one and the next start() refreshes the names.
    const QStringList languages = currentSearchLanguages();
    const QHash<QString, QStringList> translations = SearchTagLocalizer::shared().allTranslations();
    QElapsedTimer timer;
    timer.start();
    const int rows = index().rebuildVisionText(
        [&translations](const QStringList &labels) { return buildVisionText(labels, translations); });
    Defaults::shared().setValue(indexedLanguagesKey, languages);
    BufferedLogger::shared().log(QStringLiteral("🌍 SearchIndexer: vision_text rigenerato (%1) — %2 righe in %3 ms, lingue: %4")
                                     .arg(reason)
                                     .arg(rows)
                                     .arg(timer.elapsed())
                                     .arg(languages.join(QStringLiteral(", "))));
    publishProgress(/*force=*/true);
}

bool SearchIndexer::recognizesObjectsAndScenes()
{
    // The pump's analyser classifies with the installed classifier (see analyzer()).
    return InstalledImageClassifier::shared()->isAvailable();
}

QString SearchIndexer::noRecognizerReason()
{
    return QCoreApplication::translate("SearchIndexer",
        "No object and scene recognizer is installed on this computer, so photos have no recognized tags.");
}

bool SearchIndexer::isIndexingEnabled()
{
    return switchOn(indexingKey);
}

bool SearchIndexer::isVisionEnabled()
{
    return isIndexingEnabled() && switchOn(visionKey);
}

void SearchIndexer::setIndexingEnabled(bool enabled)
{
    // The switch is stored before the kick because kickPump() reads it and would return at once on
    // the old value.
    Defaults::shared().setValue(indexingKey, enabled);
    if (enabled)
        kickPump();
    m_ingestQueue.async([this] { publishProgress(/*force=*/true); });
}

void SearchIndexer::setVisionEnabled(bool enabled)
{
    Defaults::shared().setValue(visionKey, enabled);
    // With indexing switched off this kick has no effect: vision needs both switches.
    if (enabled)
        kickPump();
    m_ingestQueue.async([this] { publishProgress(/*force=*/true); });
}

void SearchIndexer::rebuildIndex()
{
    m_ingestQueue.async([this] {
        index().resetAll();
        invalidateEquipmentNames();
        publishProgress(/*force=*/true);
        QPointer<SearchIndexer> self(this);
        // The catalog is asked for only after the reset, so the rows it brings back are not wiped
        // by it. The QPointer covers an indexer destroyed before the main queue gets to this
        // block.
        DispatchQueue::main().async([self] {
            if (self && self->m_rebuildCatalog)
                self->m_rebuildCatalog();
        });
    });
}

void SearchIndexer::rebuildVisionIndex()
{
    m_ingestQueue.async([this] {
        index().clearVisionResults();
        publishProgress(/*force=*/true);
        kickPump();
    });
}

void SearchIndexer::publishProgress(bool force)
{
    bool pumpRunning = false;
    bool visionPass = false;
    {
        const std::lock_guard guard(m_lock);
        const auto now = std::chrono::steady_clock::now();
        // Unforced calls within 500 ms of the last one that passed are dropped, not delayed: after
        // one at 0 ms, a call at 300 ms is lost and one at 500 ms goes through. State changes
        // therefore use force, so that their counts are not lost.
        if (!force && m_lastPublish && now - *m_lastPublish < kPublishInterval)
            return;
        m_lastPublish = now;
        pumpRunning = m_pumpRunning;
        visionPass = m_visionPassRunning;
    }
    const SearchIndex::Status counts = index().status();
    Progress progress { counts.total, counts.available, counts.metaDone, counts.visionDone };
    progress.isVisionPass = visionPass;
    progress.visionEnabled = isVisionEnabled();
    progress.isRunning = pumpRunning;
    QPointer<SearchIndexer> self(this);
    DispatchQueue::main().async([self, progress] {
        // m_progress is compared and set on the main queue, and equal counts emit no signal.
        if (!self || self->m_progress == progress)
            return;
        self->m_progress = progress;
        Q_EMIT self->progressChanged();
    });
}

void SearchIndexer::ingestFolder(const QString &folderURL, const QList<BrowserItem> &items)
{
    ingest(folderURL, items, /*wholeListing=*/true);
}

void SearchIndexer::ingestFiles(const QString &folderURL, const QList<BrowserItem> &items)
{
    // A partial list proves nothing about files it does not name, so no row is taken for vanished
    // here.
    ingest(folderURL, items, /*wholeListing=*/false);
}

void SearchIndexer::ingest(const QString &folderURL, const QList<BrowserItem> &items, bool wholeListing)
{
    if (!isIndexingEnabled())
        return;
    const QString folder = path::standardized(folderURL);
    QList<SearchFileStub> stubs;
    for (const BrowserItem &item : items) {
        if (item.isFolder())
            continue;
        const ImageFile &image = item.imageFile();
        SearchFileStub stub { path::standardized(image.url), folder, searchFileTime(image.modificationDate), 0 };
        // An unknown size becomes 0, which keeps the file out of the rename matching in
        // carryOverRenames.
        stub.listedSize = image.byteSize.value_or(0);
        stubs.append(stub);
    }
    if (stubs.isEmpty()) {
        // A folder without images does not become a priority, but a whole listing without any
        // still takes the rows of the images that were there: its last one went.
        if (wholeListing)
            m_ingestQueue.async([this, folder] {
                if (index().removeVanished(folder, {}) > 0)
                    publishProgress(/*force=*/true);
            });
        return;
    }
    {
        const std::lock_guard guard(m_lock);
        // The newest folder comes first, without duplicates, and at most three are kept. From B,
        // A, C a visit to A gives A, B, C, and one to D then gives D, A, B.
        m_priorityPrefixes.removeAll(folder);
        m_priorityPrefixes.prepend(folder);
        while (m_priorityPrefixes.size() > kPriorityPrefixLimit)
            m_priorityPrefixes.removeLast();
    }
    m_ingestQueue.async([this, folder, stubs, wholeListing]() mutable {
        // A sidecar another program wrote, changed or removed while the program was not
        // watching it has the metadata read again.
        XMPSidecarManager sidecars;
        // Sidecars are looked up here because that reads the disk, which the caller should not
        // wait for. A file without a sidecar gets time 0.
        for (SearchFileStub &stub : stubs) {
            const std::optional<QString> sidecar = sidecars.findSidecar(stub.path);
            const std::optional<QDateTime> date = sidecar ? XMPSidecarManager::modificationDate(*sidecar) : std::nullopt;
            stub.sidecarMTime = date ? searchFileTime(*date) : 0.0;
        }
        // Files renamed or deleted behind the program's back leave the folder's listing; a
        // renamed one takes its row along.
        if (wholeListing)
            index().removeVanished(folder, stubs);
        // New rows are written after removeVanished() has run. In the other order a renamed file's
        // new path would already have a row, would not count as arriving, and the old row's
        // results would be deleted.
        index().upsertFiles(stubs);
        publishProgress(/*force=*/true);
        kickPump();
    });
}

void SearchIndexer::setVolumeAvailable(const QString &mountPoint, bool available)
{
    m_ingestQueue.async([this, mountPoint, available] {
        index().setVolumeAvailable(available, mountPoint);
        publishProgress(/*force=*/true);
        // Only a volume that arrives brings work; one that leaves just changes the counts.
        if (available)
            kickPump();
    });
}

void SearchIndexer::reconcileCatalog(const QList<ImageFile> &images, const QStringList &roots)
{
    // An empty catalog is ignored and not taken as proof that every image is gone.
    if (!isIndexingEnabled() || images.isEmpty())
        return;
    QStringList rootPaths;
    QSet<QString> mounted;
    for (const QString &root : roots) {
        const QString standardized = path::standardized(root);
        rootPaths.append(standardized);
        // Only mounts that are volume roots are passed on to reconcile() as present.
        if (const auto mount = volumes::volumeMountPath(standardized); mount && volumes::isVolumeRootPath(*mount))
            mounted.insert(*mount);
    }
    m_ingestQueue.async([this, images, rootPaths, mounted] {
        QList<SearchFileStub> stubs;
        stubs.reserve(images.size());
        for (const ImageFile &image : images) {
            const QString imagePath = path::standardized(image.url);
            QString rootPath;
            for (const QString &root : rootPaths) {
                // Below the folder, not merely sharing the start of its name (/Photos2 is not in
                // /Photos).
                if (imagePath == root || imagePath.startsWith(root.endsWith(u'/') ? root : root + u'/')) {
                    // The first root that contains the image wins, so the order of the roots
                    // matters when they are nested. An image below none of them keeps an empty
                    // root.
                    rootPath = root;
                    break;
                }
            }
            SearchFileStub stub { imagePath, rootPath, searchFileTime(image.modificationDate), 0 };
            stub.listedSize = image.byteSize.value_or(0);
            stubs.append(stub);
        }
        index().reconcile(stubs, mounted);
        invalidateEquipmentNames();
        publishProgress(/*force=*/true);
        kickPump();
    });
}

QStringList SearchIndexer::priorityPrefixes() const
{
    // The list is copied under the lock, so the caller can go through it while ingest() changes
    // the original.
    const std::lock_guard guard(m_lock);
    return m_priorityPrefixes;
}

} // namespace fq
