// The coordinator's badge lookups that need a file or sidecar read: web publishing, lazily read
// sidecars, subfolder counts and alias origins, each memoised and read off the GUI thread.
#include "grid/GridRepresentable.h"

#include "browser/FileTypes.h"
#include "develop/EditHistoryStore.h"
#include "develop/ImageAliases.h"
#include "grid/FQGridView.h"
#include "grid/GridBadges.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

namespace fq {

namespace {

// Answers badge questions from memory and fills the gaps in the background. Asset IDs, sidecars
// and folder counts are each read on a serial utility queue of their own, then handed to the main
// queue, which stores the answer and updates the view or rescans. The background blocks touch no
// coordinator state, and the weak m_alive is checked on return, so answers for a coordinator that
// has gone are dropped. Alias origins differ: the first request reads them on the calling thread.
constexpr qsizetype lazyXMPLimit = 8192;
constexpr qsizetype assetIDCacheLimit = 8192;
// Paths asked for within this time of the first are read as one batch.
constexpr std::chrono::milliseconds assetIDBatchDelay { 250 };

DispatchQueue assetIDQueue()
{
    // Allocated once and not deleted, so no destructor runs at exit while a block may still be
    // using the queue. The other queues and the sidecar manager below do the same.
    static const DispatchQueue &queue = *new DispatchQueue(
        DispatchQueue::serial(QStringLiteral("fenquill.grid.asset-ids"), QoS::Utility));
    return queue;
}
constexpr qsizetype aliasMemoLimit = 20000;

DispatchQueue lazyXMPQueue()
{
    static const DispatchQueue &queue = *new DispatchQueue(
        DispatchQueue::serial(QStringLiteral("fenquill.grid.lazy-xmp"), QoS::Utility));
    return queue;
}

DispatchQueue folderCountsQueue()
{
    static const DispatchQueue &queue = *new DispatchQueue(
        DispatchQueue::serial(QStringLiteral("fenquill.grid.folder-counts"), QoS::Utility));
    return queue;
}

// Used only inside blocks on lazyXMPQueue, which run one at a time, so its reads do not overlap.
XMPSidecarManager &lazyXMPManager()
{
    static XMPSidecarManager &manager = *new XMPSidecarManager;
    return manager;
}


// A plain file name in the alias's own folder: anything else is not followed.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}


// Counts one level only: each visible subfolder and each visible image is one. Two subfolders,
// five images and a text file give 7; a folder that does not exist gives 0.
qint64 countFolderEntries(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    qint64 count = 0;
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isHidden())
            continue;
        if (entry.isDir())
            ++count;
        else if (entry.isFile() && isImageFileURLCached(entry.absoluteFilePath()))
            ++count;
    }
    return count;
}

} // namespace

using Coordinator = GridRepresentable::Coordinator;

const QStringList &Coordinator::sharedCopyRoots()
{
    // The closing slash keeps a prefix test on "/Shared/" from also matching a sibling such as
    // "/Shared Old".
    static const QStringList &roots = *[] {
        const QString support
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Fenquill");
        return new QStringList { path::standardized(support + QStringLiteral("/Shared"))
                + QLatin1Char('/'),
            path::standardized(support + QStringLiteral("/From My Devices")) + QLatin1Char('/') };
    }();
    return roots;
}

// Tries the cheap path and name matches before the asset ID. False can also mean that the ID is
// not known yet; applyAssetIDs rescans if it later proves to be published.
bool Coordinator::isImageWebPublished(const QString &url)
{
    if (m_webPublished.isEmpty())
        return false;
    const QString p = path::standardized(url);
    if (m_webPublished.paths.contains(p))
        return true;
    // The name alone is enough, so a file of the same name in another folder matches too.
    if (m_webPublished.names.contains(QFileInfo(p).fileName()))
        return true;
    if (m_webPublished.assetIDs.isEmpty())
        return false;
    const auto known = m_assetIDCache.constFind(p);
    if (known != m_assetIDCache.constEnd())
        return m_webPublished.assetIDs.contains(*known);
    if (!m_lazyDetails)
        scheduleAssetIDResolve(p);
    return false;
}

void Coordinator::scheduleAssetIDResolve(const QString &url)
{
    m_assetIDPending.insert(url);
    // The first path starts the delay, and later ones just join the pending set until it drains.
    if (m_assetIDResolveScheduled)
        return;
    m_assetIDResolveScheduled = true;
    DispatchQueue::main().asyncAfter(assetIDBatchDelay, [weak = std::weak_ptr<Coordinator *>(m_alive)] {
        const auto alive = weak.lock();
        if (alive && *alive)
            (*alive)->drainAssetIDs();
    });
}

void Coordinator::drainAssetIDs()
{
    // The flag and the set are reset before the read, so paths arriving meanwhile start a new
    // batch instead of being lost.
    m_assetIDResolveScheduled = false;
    const QSet<QString> pending = std::exchange(m_assetIDPending, {});
    if (pending.isEmpty())
        return;
    assetIDQueue().async([pending, weak = std::weak_ptr<Coordinator *>(m_alive)] {
        QList<QPair<QString, QString>> pairs;
        pairs.reserve(pending.size());
        for (const QString &path : pending) {
            const std::optional<QUuid> id = RawEditHistory::assetID(path);
            // A file without an ID is stored as an empty string so that it is not read again. The
            // match against the published IDs is exact, so their form must be this one: upper case
            // without braces.
            pairs.append({ path, id ? id->toString(QUuid::WithoutBraces).toUpper() : QString() });
        }
        DispatchQueue::main().async([weak, pairs] {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->applyAssetIDs(pairs);
        });
    });
}

void Coordinator::applyAssetIDs(const QList<QPair<QString, QString>> &pairs)
{
    // The size is tested before the batch goes in, so the cache can pass the limit: 8192 entries
    // plus a batch of 300 stay until the next call clears them all.
    if (m_assetIDCache.size() > assetIDCacheLimit)
        m_assetIDCache.clear();
    bool published = false;
    for (const auto &[path, id] : pairs) {
        m_assetIDCache.insert(path, id);
        published = published || (!id.isEmpty() && m_webPublished.assetIDs.contains(id));
    }
    // The feed sets the badges when it runs again over the new answers.
    if (published)
        rescan();
}

std::optional<QString> Coordinator::aliasOriginCached(const QString &url)
{
    const auto found = m_aliasOriginMemo.constFind(url);
    if (found != m_aliasOriginMemo.constEnd())
        return *found;
    if (m_aliasOriginMemo.size() > aliasMemoLimit)
        m_aliasOriginMemo.clear();
    std::optional<QString> origin = aliasOrigin(url);
    // A name such as "../a.jpg" is recorded as having no origin. Empty answers are memoised too,
    // so ordinary photos are not read on every request.
    if (origin && !isPlainFileName(*origin))
        origin.reset();
    m_aliasOriginMemo.insert(url, origin);
    return origin;
}

// ---- Lookups

void Coordinator::scheduleLazyXMP(const QString &url, const QString &itemID)
{
    if (m_lazyXMPInFlight.contains(url))
        return;
    m_lazyXMPInFlight.insert(url);
    std::weak_ptr<Coordinator *> weak = m_alive;
    lazyXMPQueue().async([weak, url, itemID] {
        std::optional<XMPMetadata> xmp = lazyXMPManager().readMetadata(url);
        DispatchQueue::main().async([weak, url, itemID, xmp = std::move(xmp)] {
            const auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            Coordinator &c = **alive;
            c.m_lazyXMPInFlight.remove(url);
            c.applyLazyXMP(url, itemID, xmp);
        });
    });
}

// Does not consult the in-flight set, since a read already queued may return old data. The queue
// is serial, so this read runs after it and its answer lands last.
void Coordinator::refreshBadges(const QString &url)
{
    m_lazyXMP.remove(url);
    std::weak_ptr<Coordinator *> weak = m_alive;
    lazyXMPQueue().async([weak, url] {
        // Must come before the read on this same queue, or the memo could supply the metadata from
        // before the change.
        XMPSidecarManager::invalidateMemo(url);
        std::optional<XMPMetadata> xmp = lazyXMPManager().readMetadata(url);
        DispatchQueue::main().async([weak, url, xmp = std::move(xmp)] {
            const auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            Coordinator &c = **alive;
            if (c.m_changedXMP.size() > lazyXMPLimit)
                c.m_changedXMP.clear();
            // A null entry means the sidecar was read and gave nothing, unlike a missing entry. A
            // path without a known item ID still has its answer stored, but the view is not told.
            c.m_changedXMP.insert(url, xmp ? std::make_shared<const XMPMetadata>(*xmp) : nullptr);
            c.applyLazyXMP(url, c.m_itemIDByPath.value(url), xmp);
        });
    });
}

void Coordinator::applyLazyXMP(const QString &url, const QString &itemID, const std::optional<XMPMetadata> &xmp)
{
    if (m_lazyXMP.size() > lazyXMPLimit)
        m_lazyXMP.clear();
    m_lazyXMP.insert(url, xmp ? std::make_shared<const XMPMetadata>(*xmp) : nullptr);
    if (!m_view || itemID.isEmpty())
        return;
    const EditsMask edits = editsMaskFromXMP(xmp);
    // Missing metadata counts as rating 0 without settings, so a removed sidecar also clears its
    // badges.
    const qint64 rating = xmp && xmp->basic && xmp->basic->rating ? *xmp->basic->rating : 0;
    const bool hasSettings = xmp && xmp->cameraRawSettings && xmp->cameraRawSettings->hasSettings;
    m_view->applyXMPRating(rating, edits.mask, hasSettings,
        labelColorForName(xmp && xmp->basic ? xmp->basic->label : std::nullopt),
        m_itemIDByPath.value(url, itemID));
}

void Coordinator::scheduleFolderCount(const QString &folder, const QString &itemID)
{
    // One read per folder at a time; repeated requests wait for the answer already on its way.
    if (m_folderCountsInFlight.contains(folder))
        return;
    m_folderCountsInFlight.insert(folder);
    std::weak_ptr<Coordinator *> weak = m_alive;
    folderCountsQueue().async([weak, folder, itemID] {
        const qint64 count = countFolderEntries(folder);
        DispatchQueue::main().async([weak, folder, itemID, count] {
            const auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            Coordinator &c = **alive;
            // Stored even if the view has gone, and the in-flight mark is removed so that the
            // folder can be counted again.
            c.m_folderCounts.insert(folder, count);
            c.m_folderCountsInFlight.remove(folder);
            if (c.m_view)
                c.m_view->setSubCount(count, itemID);
        });
    });
}

} // namespace fq
