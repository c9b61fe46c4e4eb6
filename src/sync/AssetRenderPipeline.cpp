// The render pipeline; see AssetRenderPipeline.h.
#include "sync/AssetRenderPipeline.h"

#include "librarykit/TWAssetID.h"
#include "platform/files/FilePath.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <condition_variable>

namespace fq {

using sync_detail::log;

namespace {

// Prepares one folder of files per asset and tracks in m_slots which parts each asset holds. The
// caller reserves a slot and calls stage, which runs stageNow on the serial render queue; that
// copies the cached levels, waits for the 512 level if the cache lacks it, then renders the proxy,
// gathering what went wrong in emptyReason. removeStaged gives parts back and frees the slot with
// the last one, while discardStaged and clearStaging drop everything at once. m_lock guards the
// slots and sources and is not held during file work or calls into the sources.
const QString renderBusyWhy = QStringLiteral("memoria, temperatura o miniature della cartella aperta");
const QString renderDeferred = QStringLiteral("rinviato (memoria/temperatura/precache)");
const QString renderCopyFailed = QStringLiteral("copia in staging fallita");

QString renderFileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// Each part has its own name, so an asset's parts can share a folder: thumbTier(1024) becomes
// thumb-1024.heic, while the 512 level is the plain thumb.heic.
QString AssetRenderPipeline::Part::fileName() const
{
    switch (kind) {
    case Kind::ThumbTier:
        return QStringLiteral("thumb-%1.heic").arg(size);
    case Kind::Thumb:
        return QStringLiteral("thumb.heic");
    case Kind::Proxy:
        return QStringLiteral("proxy.heic");
    case Kind::Xmp:
        break;
    }
    return QStringLiteral("xmp.xmp");
}

AssetRenderPipeline &AssetRenderPipeline::shared()
{
    return *sharedPointer();
}

std::shared_ptr<AssetRenderPipeline> AssetRenderPipeline::sharedPointer()
{
    // Built without sources, so it works with the defaults and hasInstalledSources answers false
    // until setSources is called.
    static const auto pipeline = std::make_shared<AssetRenderPipeline>(
        QDir(SyncStore::syncDirectoryURL()).filePath(QStringLiteral("staging")), nullptr, &SyncStore::shared());
    return pipeline;
}

// Null sources become a default object, so m_sources can be used without a null check, and
// m_sourcesInstalled remembers the difference. The pointer is copied, not moved, because that flag
// is initialized after m_sources and still reads it.
AssetRenderPipeline::AssetRenderPipeline(QString stagingRoot, std::shared_ptr<AssetRenderSources> sources, SyncStore *store)
    : m_stagingRoot(std::move(stagingRoot))
    , m_store(store)
    , m_render(DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.render"), QoS::Utility))
    , m_sources(sources ? sources : std::make_shared<AssetRenderSources>())
    , m_sourcesInstalled(sources != nullptr)
{
}

void AssetRenderPipeline::setSources(std::shared_ptr<AssetRenderSources> sources)
{
    std::lock_guard lock(m_lock);
    // Must come before the move below, which leaves the parameter null.
    m_sourcesInstalled = sources != nullptr;
    m_sources = sources ? std::move(sources) : std::make_shared<AssetRenderSources>();
}

bool AssetRenderPipeline::hasInstalledSources() const
{
    std::lock_guard lock(m_lock);
    return m_sourcesInstalled;
}

// Returns a shared pointer, so a caller can use the sources without the lock and keeps them alive
// even if setSources replaces them meanwhile.
std::shared_ptr<AssetRenderSources> AssetRenderPipeline::sources() const
{
    std::lock_guard lock(m_lock);
    return m_sources;
}

bool AssetRenderPipeline::isSchedulerBusy() const
{
    return sources()->isSchedulerBusy();
}

QList<AssetRenderPipeline::Part> AssetRenderPipeline::thumbnailParts()
{
    return { Part::thumbTier(256), Part::thumb(), Part::thumbTier(1024), Part::thumbTier(2048) };
}

// One bit per size, so sizes can be combined in a mask. 0 marks a size the pipeline does not
// handle: it adds nothing to a mask, and stageThumbnails skips it.
qint64 AssetRenderPipeline::tierBit(int pixels)
{
    switch (pixels) {
    case 256:
        return 1;
    case 512:
        return 2;
    case 1024:
        return 4;
    case 2048:
        return 8;
    default:
        return 0;
    }
}

QString AssetRenderPipeline::assetFolder(const QUuid &assetID) const
{
    return QDir(m_stagingRoot).filePath(TWAssetID::uuidText(assetID));
}

bool AssetRenderPipeline::reserveSlot(const QUuid &assetID)
{
    std::lock_guard lock(m_lock);
    // An asset that already has its slot may continue even when the limit is reached, so reserving
    // twice is harmless.
    if (m_slots.contains(assetID))
        return true;
    if (m_slots.size() >= slotLimit)
        return false;
    // The empty list counts against the limit before any part is staged.
    m_slots.insert(assetID, {});
    return true;
}

void AssetRenderPipeline::markStaged(const QUuid &assetID, const Part &part)
{
    std::lock_guard lock(m_lock);
    // Creates the entry if the asset has none; the limit is checked in reserveSlot alone.
    QList<Part> &parts = m_slots[assetID];
    if (!parts.contains(part))
        parts.append(part);
}

// True only when this call freed the slot. With thumb and proxy held, releasing thumb gives false
// and releasing proxy then gives true. A slot reserved but still empty is freed by any call; an
// asset without a slot gives false.
bool AssetRenderPipeline::releaseParts(const QUuid &assetID, const QList<Part> &parts)
{
    std::lock_guard lock(m_lock);
    const auto found = m_slots.find(assetID);
    if (found == m_slots.end())
        return false;
    found->removeIf([&](const Part &part) { return parts.contains(part); });
    if (!found->isEmpty())
        return false;
    m_slots.erase(found);
    return true;
}

void AssetRenderPipeline::removeStaged(const QList<Part> &parts, const QUuid &assetID)
{
    const QDir folder(assetFolder(assetID));
    for (const Part &part : parts)
        QFile::remove(folder.filePath(part.fileName()));
    // The folder goes only with the last part, since the other parts may still be needed.
    if (releaseParts(assetID, parts))
        QDir(folder).removeRecursively();
}

void AssetRenderPipeline::discardStaged(const QUuid &assetID)
{
    {
        std::lock_guard lock(m_lock);
        m_slots.remove(assetID);
    }
    QDir(assetFolder(assetID)).removeRecursively();
}

void AssetRenderPipeline::clearStaging()
{
    {
        std::lock_guard lock(m_lock);
        m_slots.clear();
        // Tells a stage call in progress that its files may have been deleted under it; stage
        // compares the count before and after its work.
        ++m_clears;
    }
    QDir(m_stagingRoot).removeRecursively();
}

// No value means no slot; an empty list means a slot with nothing staged yet.
std::optional<QList<AssetRenderPipeline::Part>> AssetRenderPipeline::stagedParts(const QUuid &assetID) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_slots.constFind(assetID);
    if (found == m_slots.constEnd())
        return std::nullopt;
    return *found;
}

qsizetype AssetRenderPipeline::slotCount() const
{
    std::lock_guard lock(m_lock);
    return m_slots.size();
}

// Levels of 256 and 1024 give 1 | 4 = 5. This reads what the cache holds, not what is staged.
qint64 AssetRenderPipeline::cachedTierMask(const QString &imagePath) const
{
    qint64 mask = 0;
    const QMap<int, QString> levels = sources()->validLevelURLs(imagePath);
    for (auto level = levels.cbegin(); level != levels.cend(); ++level)
        mask |= tierBit(level.key());
    return mask;
}

std::optional<QString> AssetRenderPipeline::copyIntoStaging(const QString &source, const QString &destination)
{
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    if (QFile::exists(destination) && !QFile::remove(destination)) {
        log(QStringLiteral("☁️ Render: copia in staging fallita (") + renderFileName(destination)
            + QStringLiteral(") — il file precedente non si cancella"));
        return std::nullopt;
    }
    QFile file(source);
    if (!file.copy(destination)) {
        log(QStringLiteral("☁️ Render: copia in staging fallita (") + renderFileName(destination) + QStringLiteral(") — ")
            + file.errorString());
        return std::nullopt;
    }
    return destination;
}

void AssetRenderPipeline::stage(const QUuid &assetID, const QString &imagePath, bool thumbnails, bool proxy,
    std::function<void(const Staged &)> completion)
{
    // A job that starts after the pipeline is gone finds this expired and returns without calling
    // the completion.
    std::weak_ptr<bool> alive = m_alive;
    m_render.async([this, alive, assetID, imagePath, thumbnails, proxy, completion = std::move(completion)] {
        if (!alive.lock())
            return;
        const quint64 clears = m_clears;
        Staged staged = stageNow(assetID, imagePath, thumbnails, proxy);
        if (m_clears != clears) {
            log(QStringLiteral("☁️ Render: staging svuotato mentre preparavo ") + renderFileName(imagePath) + QStringLiteral(" — lo rifaccio"));
            // stageNow may have made the folder and the slot again after the clearing, so both are
            // dropped. The caller has to reserve a slot anew.
            discardStaged(assetID);
            // A fresh result carries no paths to files that were just deleted.
            staged = Staged {};
            staged.assetID = assetID;
            staged.cleared = true;
            staged.emptyReason = QStringLiteral("staging svuotato durante la preparazione");
        }
        completion(staged);
    });
}

// Works on the calling thread and can block there while waiting for a thumbnail. Thumbnails and
// proxy are independent: if one fails, the other is still tried.
AssetRenderPipeline::Staged AssetRenderPipeline::stageNow(
    const QUuid &assetID, const QString &imagePath, bool thumbnails, bool proxy)
{
    Staged staged;
    staged.assetID = assetID;
    const QString folder = assetFolder(assetID);
    if (!QDir().mkpath(folder)) {
        const QString description = QStringLiteral("impossibile creare ") + folder;
        log(QStringLiteral("☁️ Render: cartella di staging non creata — ") + description);
        staged.emptyReason = QStringLiteral("cartella di staging non creata (") + description + u')';
        return staged;
    }
    // Held for the whole call, so one photo is prepared from one set of sources even if setSources
    // runs meanwhile.
    const std::shared_ptr<AssetRenderSources> from = sources();
    QStringList reasons;
    if (thumbnails) {
        std::optional<QString> reason;
        staged.thumbTiers = stageThumbnails(assetID, imagePath, folder, *from, reason, staged);
        if (const auto thumb = staged.thumbTiers.constFind(512); thumb != staged.thumbTiers.constEnd())
            staged.thumb = *thumb;
        // The prefix tells a total failure from a partial one: if 256 was staged but copying 512
        // failed, the reason starts with "piramide: ", with no tier at all it starts with
        // "miniatura: ".
        if (reason)
            reasons.append((staged.thumbTiers.isEmpty() ? QStringLiteral("miniatura: ") : QStringLiteral("piramide: ")) + *reason);
    }
    if (proxy) {
        std::optional<QString> reason;
        // The quarantine check, the failure record and its clearing share this one spelling of the
        // path, so they match each other.
        const QString standardPath = path::standardized(imagePath);
        // Checked before the busy scheduler, so a quarantined photo is reported as given up and
        // not as deferred.
        if (from->quarantinedProxyPaths().contains(standardPath)) {
            reason = QStringLiteral("in quarantena (render fallito o crashato con questa build)");
            staged.proxyGaveUp = true;
        } else if (from->isSchedulerBusy()) {
            log(QStringLiteral("☁️ Render: proxy di ") + renderFileName(imagePath) + QStringLiteral(" RINVIATO — ") + renderBusyWhy);
            reason = renderDeferred;
            staged.deferred = true;
        } else {
            const QString destination = QDir(folder).filePath(Part::proxy().fileName());
            QFile::remove(destination);
            const AssetRenderSources::Rendered rendered = from->renderProxy(imagePath, destination);
            if (const auto *made = std::get_if<AssetRenderSources::ProxyRender>(&rendered)) {
                // A success wipes the earlier failures recorded for the path.
                from->clearProxyRenderFailures(standardPath);
                markStaged(assetID, Part::proxy());
                staged.proxy = destination;
                staged.proxyLongEdge = made->longEdge;
                staged.proxyIsHDR = made->isHDR;
            } else {
                const QString why = std::get<QString>(rendered);
                reason = why;
                // A file deleted meanwhile says nothing about the renderer.
                if (QFile::exists(imagePath))
                    staged.proxyGaveUp = from->recordProxyRenderFailure(standardPath, why.isEmpty() ? QStringLiteral("motivo non riportato") : why);
            }
        }
        if (reason)
            reasons.append(QStringLiteral("proxy: ") + *reason);
    }
    // A reason can stand beside staged files, for example thumbnails that were copied with a proxy
    // that was put off.
    if (!reasons.isEmpty())
        staged.emptyReason = reasons.join(QStringLiteral(" · "));
    return staged;
}

// Stages the levels the cache already has, then deals with a missing 512 level: undecodable, put
// off, or requested and waited for. Only the tiers really written are returned.
QMap<int, QString> AssetRenderPipeline::stageThumbnails(const QUuid &assetID, const QString &imagePath, const QString &folder,
    AssetRenderSources &from, std::optional<QString> &reason, Staged &staged)
{
    QMap<int, QString> tiers;
    // The 512 level is the one that matters: its failure sets the reason, while another size that
    // fails is just absent from the tiers.
    const auto stageLevel = [&](int pixels, const QString &source) {
        const Part part = pixels == 512 ? Part::thumb() : Part::thumbTier(pixels);
        const QString destination = QDir(folder).filePath(part.fileName());
        std::optional<QString> copied;
        if (!from.levelCarriesATurn(imagePath)) {
            copied = copyIntoStaging(source, destination);
        } else {
            QFile::remove(destination);
            if (from.writeLevelWithoutTurn(imagePath, source, destination))
                copied = destination;
        }
        if (copied) {
            tiers.insert(pixels, *copied);
            markStaged(assetID, part);
        } else if (pixels == 512) {
            reason = renderCopyFailed;
        }
    };
    const QMap<int, QString> valid = from.validLevelURLs(imagePath);
    for (auto level = valid.cbegin(); level != valid.cend(); ++level) {
        if (tierBit(level.key()) != 0)
            stageLevel(level.key(), level.value());
    }
    // Asks what the cache holds, not what was copied, so a failed copy does not make the cache
    // generate the level again.
    if (valid.contains(512))
        return tiers;
    if (from.isKnownUndecodable(imagePath)) {
        log(QStringLiteral("☁️ Render: ") + renderFileName(imagePath) + QStringLiteral(" non e' decodificabile — niente miniatura"));
        // Takes the photo off the pending thumbnails, since a file that cannot be decoded will not
        // yield one.
        if (m_store)
            m_store->perform([assetID](TWSyncStoreLite &lite) { return lite.clearPending(TWSyncStoreLite::Pending::thumbnails, assetID); });
        if (tiers.isEmpty())
            reason = QStringLiteral("file non decodificabile (memo della cache)");
    } else if (from.isSchedulerBusy()) {
        log(QStringLiteral("☁️ Render: miniature di ") + renderFileName(imagePath) + QStringLiteral(" RINVIATE — ") + renderBusyWhy);
        staged.deferred = true;
        // With smaller tiers staged, deferred alone reports the delay.
        if (tiers.isEmpty())
            reason = renderDeferred;
    } else {
        const QMap<int, QString> delivered = waitForThumbnail(imagePath, from, reason);
        for (auto level = delivered.cbegin(); level != delivered.cend(); ++level)
            stageLevel(level.key(), level.value());
        // Set only when no level came. One that came but could not be copied leaves this false and
        // sets the copy reason.
        staged.levelMissed = delivered.isEmpty();
    }
    return tiers;
}

// Turns the cache's callback into a blocking call. The result is empty, with a reason, on a
// timeout or when the cache answers with nothing; otherwise it holds the single 512 level.
QMap<int, QString> AssetRenderPipeline::waitForThumbnail(const QString &imagePath, AssetRenderSources &from, std::optional<QString> &reason)
{
    // Shared with the completion, which may come after the wait gave up.
    struct Delivery {
        std::mutex lock;
        std::condition_variable arrived;
        bool done = false;
        std::optional<QString> level;
    };
    const auto delivery = std::make_shared<Delivery>();
    from.requestThumbnail(imagePath, [delivery](std::optional<QString> level) {
        std::lock_guard lock(delivery->lock);
        delivery->level = std::move(level);
        delivery->done = true;
        delivery->arrived.notify_all();
    });
    // Taken only after the request, because the completion may run inside requestThumbnail, as the
    // default sources do, and would then block on a mutex this thread already held.
    std::unique_lock lock(delivery->lock);
    // The predicate covers a completion that came before the wait began, as well as spurious
    // wakeups.
    if (!delivery->arrived.wait_for(lock, m_thumbnailWait, [&] { return delivery->done; })) {
        log(QStringLiteral("☁️ Render: miniatura di ") + renderFileName(imagePath) + QStringLiteral(" non arrivata entro %1s — riprovo piu' tardi").arg(thumbnailWaitSeconds));
        reason = QStringLiteral("la cache non ha risposto entro %1s").arg(thumbnailWaitSeconds);
        return {};
    }
    if (!delivery->level) {
        reason = QStringLiteral("la cache non e' riuscita a generare il livello 512 px");
        return {};
    }
    return { { 512, *delivery->level } };
}

// Runs on the caller's thread. Each step is tried only if the one before it succeeded, so failure
// names the first that went wrong.
std::optional<QString> AssetRenderPipeline::stageSidecar(const QString &sidecarPath, const QUuid &assetID)
{
    const QString folder = assetFolder(assetID);
    const QString destination = QDir(folder).filePath(Part::xmp().fileName());
    QFile source(sidecarPath);
    QString failure;
    if (!QDir().mkpath(folder))
        failure = QStringLiteral("impossibile creare ") + folder;
    else if (QFile::exists(destination) && !QFile::remove(destination))
        failure = QStringLiteral("la copia precedente non si cancella");
    else if (!source.copy(destination))
        failure = source.errorString();
    if (!failure.isEmpty()) {
        log(QStringLiteral("☁️ Render: sidecar di ") + renderFileName(sidecarPath) + QStringLiteral(" non copiato in staging — ") + failure);
        return std::nullopt;
    }
    // Recorded only after the copy, so a failed one is not counted as staged.
    markStaged(assetID, Part::xmp());
    return destination;
}

} // namespace fq
