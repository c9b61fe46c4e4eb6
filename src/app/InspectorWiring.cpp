// The Cache tab's readings; see InspectorWiring.h.
#include "app/InspectorWiring.h"

#include "cache/MultiResolutionCache.h"
#include "app/OriginalsWiring.h"
#include "inspector/CacheStatusPill.h"
#include "inspector/CloudTabView.h"
#include "inspector/PublishQueueView.h"
#include "originals/OriginalExchangeService.h"
#include "originals/OriginalRequestInbox.h"
#include "publishing/PublishedGalleryStore.h"
#include "platform/files/FilePath.h"
#include "sidebar/ChromeText.h"
#include "sync/SyncStore.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <algorithm>

namespace fq {

namespace {

// The cache's dates count seconds from 2001-01-01 UTC.
constexpr double referenceEpochOffset = 978307200.0;

// The sync store's sizes in one query. A library that never synced has no store, and the tab
// says so rather than making one.
class SyncStoreFigures : public CloudSyncFigures
{
public:
    std::optional<CloudSyncCounts> aggregateCounts() override
    {
        if (!QFileInfo::exists(SyncStore::libraryDatabasePath()))
            return std::nullopt;
        const auto counts = SyncStore::shared().counts();
        if (!counts)
            return std::nullopt;
        return CloudSyncCounts { counts->folders, counts->assets, counts->thumbnailsSent, counts->pendingAssets };
    }
};

std::shared_ptr<CloudSyncFigures> &installedCloudFigures()
{
    static std::shared_ptr<CloudSyncFigures> figures = std::make_shared<SyncStoreFigures>();
    return figures;
}

// The galleries this computer published, newest first, as the publishing service keeps them.
class StoredGalleries : public PublishedGallerySource
{
public:
    StoredGalleries()
    {
        connect(&PublishedGalleryStore::shared(), &PublishedGalleryStore::entriesChanged, this, &PublishedGallerySource::changed);
    }

    QList<PublishedGalleryRow> galleries() const override
    {
        QList<PublishedGalleryRow> rows;
        for (const PublishedGalleryEntry &entry : PublishedGalleryStore::shared().entries())
            rows.append({ entry.title, int(entry.photoCount), entry.createdAt, QStringLiteral("published"), entry.link });
        std::stable_sort(rows.begin(), rows.end(),
            [](const PublishedGalleryRow &a, const PublishedGalleryRow &b) { return a.createdAt > b.createdAt; });
        return rows;
    }
};

std::shared_ptr<PublishedGallerySource> &installedGallerySource()
{
    static std::shared_ptr<PublishedGallerySource> source = std::make_shared<StoredGalleries>();
    return source;
}

// The inbox's requests with these record names, in the inbox's order.
QList<PendingOriginalRequest> pendingRequestsNamed(const QStringList &ids)
{
    QList<PendingOriginalRequest> requests;
    for (const PendingOriginalRequest &request : OriginalRequestInbox::shared().pending())
        if (ids.contains(request.id()))
            requests.append(request);
    return requests;
}

} // namespace

CacheStateSnapshot cacheStateSnapshot(const QString &imageURL)
{
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    const QString image = path::canonicalImagePath(imageURL);
    CacheStateSnapshot snapshot;
    for (const CacheEntryInfo &entry : cache.cacheEntries(image)) {
        CacheStateSnapshot::Level level;
        level.pixels = MultiResolutionCache::pixelSize(entry.resolution);
        level.exists = entry.exists;
        level.bytes = entry.bytes;
        if (entry.modified)
            level.modified = QDateTime::fromMSecsSinceEpoch(
                qint64((*entry.modified + referenceEpochOffset) * 1000.0), QTimeZone::utc());
        snapshot.levels.append(level);
    }
    const auto [queued, generating, current] = cache.progressSnapshot();
    Q_UNUSED(generating);
    Q_UNUSED(current);
    snapshot.queued = queued;
    snapshot.schedulerPending = ThumbnailScheduler::shared().pendingCount();
    auto [inProgress, paths] = cache.queuedPaths();
    snapshot.current = inProgress;
    snapshot.queuedPaths = paths + ThumbnailScheduler::shared().upcomingPaths();
    return snapshot;
}

QString cacheSummaryText()
{
    const MultiResolutionCache &cache = MultiResolutionCache::shared();
    return QStringLiteral("%1 images · %2 · no limit")
        .arg(countText(cache.cachedImageFolders()), byteCountText(cache.totalCacheBytes()));
}

QWidget *makeCacheStatusPill(QWidget *parent)
{
    auto *pill = new CacheStatusPill(parent);
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    const auto show = [pill, &cache] {
        const CacheStatus &status = cache.status();
        pill->setState({ status.queued, status.current, status.completed, status.failed });
    };
    QObject::connect(&cache, &MultiResolutionCache::statusChanged, pill, show);
    show();
    return pill;
}

void setCloudSyncFigures(std::shared_ptr<CloudSyncFigures> figures)
{
    installedCloudFigures() = figures ? std::move(figures) : std::make_shared<SyncStoreFigures>();
}

void setPublishedGallerySource(std::shared_ptr<PublishedGallerySource> source)
{
    installedGallerySource() = source ? std::move(source) : std::make_shared<StoredGalleries>();
}

QWidget *makeCloudTab(QWidget *parent)
{
    CloudTabServices services;
    services.figures = installedCloudFigures();
    services.requests = [] {
        const OriginalRequestInbox &inbox = OriginalRequestInbox::shared();
        QList<OriginalRequestRow> rows;
        for (const PendingOriginalRequest &request : inbox.pending())
            rows.append({ request.id(), request.fileName, request.requesterDisplayName(), request.folderName,
                inbox.busyAssetIDs().contains(request.assetID) });
        return rows;
    };
    // Approve All hands over the rows the user saw, never whatever else the exchange holds.
    services.approve = [](const QStringList &ids) {
        const QList<PendingOriginalRequest> requests = pendingRequestsNamed(ids);
        if (!requests.isEmpty())
            originalExchange().approve(requests);
    };
    services.deny = [](const QString &id) {
        for (const PendingOriginalRequest &request : pendingRequestsNamed({ id }))
            originalExchange().deny(request);
    };
    auto *tab = new CloudTabView(std::move(services), parent);
    OriginalRequestInbox &inbox = OriginalRequestInbox::shared();
    QObject::connect(&inbox, &OriginalRequestInbox::pendingChanged, tab, &CloudTabView::refreshRequests);
    QObject::connect(&inbox, &OriginalRequestInbox::busyAssetIDsChanged, tab, &CloudTabView::refreshRequests);
    return tab;
}

QWidget *makePublishTab(QWidget *parent)
{
    return new PublishQueueView(installedGallerySource(), parent);
}

} // namespace fq
