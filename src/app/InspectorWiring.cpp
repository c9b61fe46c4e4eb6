// The Cache tab's readings; see InspectorWiring.h.
#include "app/InspectorWiring.h"

#include "cache/MultiResolutionCache.h"
#include "app/CloudSyncStoreFigures.h"
#include "app/OriginalsWiring.h"
#include "app/PublishUploadRows.h"
#include "inspector/CacheStatusPill.h"
#include "inspector/CloudTabView.h"
#include "inspector/PublishQueueView.h"
#include "originals/OriginalExchangeService.h"
#include "originals/OriginalRequestInbox.h"
#include "publishing/CloudPublishService.h"
#include "publishing/PublishedGalleryStore.h"
#include "platform/files/FilePath.h"
#include "sidebar/ChromeText.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncStore.h"
#include "thumbnails/ThumbnailScheduler.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <algorithm>

namespace fq {

namespace {

// The cache's dates count seconds from 2001-01-01 UTC.
constexpr double referenceEpochOffset = 978307200.0;

// Translates the sync module's state into the tab's own type, so the tab needs no sync header.
// There is no default case, which lets the compiler warn when a new kind is added without a
// translation.
CloudSyncStatus::Kind cloudStatusKind(SyncStatus::Kind kind)
{
    switch (kind) {
    case SyncStatus::Kind::Scanning:
        return CloudSyncStatus::Kind::Scanning;
    case SyncStatus::Kind::Uploading:
        return CloudSyncStatus::Kind::Uploading;
    case SyncStatus::Kind::Error:
        return CloudSyncStatus::Kind::Error;
    case SyncStatus::Kind::Disabled:
        return CloudSyncStatus::Kind::Disabled;
    case SyncStatus::Kind::Idle:
        return CloudSyncStatus::Kind::Idle;
    case SyncStatus::Kind::Paused:
        return CloudSyncStatus::Kind::Paused;
    }
    // Reached only by a value outside the named kinds; it is shown as disabled.
    return CloudSyncStatus::Kind::Disabled;
}

// Gathers one reading for the Cloud tab. It holds copies, so the tab must ask again after each
// change; makeCloudTab() connects the manager's signal for that.
CloudSyncStatus cloudSyncStatus()
{
    const LibrarySyncManager &sync = LibrarySyncManager::shared();
    const SyncStatus status = sync.status();
    CloudSyncStatus shown;
    shown.kind = cloudStatusKind(status.kind);
    shown.text = status.text;
    shown.accountAvailable = sync.accountStatus() == CloudAccountStatus::Available;
    shown.lastSyncDate = sync.lastSyncDate();
    shown.lastError = sync.lastError();
    // Before anything has been received, the field keeps its initial state.
    if (const auto received = sync.lastReceived())
        shown.lastReceived = CloudSyncStatus::Received { received->folder, received->summary, received->date };
    return shown;
}

// The smallest cached level, made when missing, in the cache's prefetch lane.
void smallestCachedLevel(const QString &imagePath, std::function<void(const QImage &)> done)
{
    // `done` is called with a null image when no level could be delivered, so a caller handles
    // success and failure in one place.
    MultiResolutionCache::shared().requestLevel(imagePath, MultiResolutionCache::Resolution::Tiny,
        MultiResolutionCache::Lane::Prefetch, /*priorityBoost=*/0,
        [done = std::move(done)](const LevelImage &level) { done(level ? level.image() : QImage()); });
}

// Returned by reference so that setCloudSyncFigures() can put another object in. The default is
// made on the first call, not at program start.
std::shared_ptr<CloudSyncFigures> &installedCloudFigures()
{
    static std::shared_ptr<CloudSyncFigures> figures = makeSyncStoreFigures(SyncStore::shared());
    return figures;
}

// The one list of upload rows: followPublishActivity() writes it and StoredGalleries reads it. It
// belongs to no view, so the progress is still there when a Publish tab is made in the middle of a
// publication.
PublishUploadRows &publishUploads()
{
    static PublishUploadRows rows;
    return rows;
}

// The web galleries this computer published, newest first, as the publishing service keeps them,
// and the photos of the current or last web publication with each one's phase.
class StoredGalleries : public PublishedGallerySource
{
public:
    StoredGalleries()
    {
        // Passes the store's signal on as the source's own, so a view listens to one signal for
        // both galleries and uploads.
        connect(&PublishedGalleryStore::shared(), &PublishedGalleryStore::entriesChanged, this, &PublishedGallerySource::changed);
    }

    QList<PublishedGalleryRow> galleries() const override
    {
        QList<PublishedGalleryRow> rows;
        // The store holds other kinds of publication as well, and those are left out. An entry
        // without recorded source paths gets an empty list.
        for (const PublishedGalleryEntry &entry : PublishedGalleryStore::shared().entries())
            if (entry.kind == PublishedGalleryKind::publicWeb)
                rows.append({ entry.title, int(entry.photoCount), entry.createdAt, QString(), entry.link,
                    entry.sourcePaths.value_or(QStringList()) });
        // Newest first. The sort is stable, so galleries with the same date keep the store's order
        // and do not swap places between refreshes.
        std::stable_sort(rows.begin(), rows.end(),
            [](const PublishedGalleryRow &a, const PublishedGalleryRow &b) { return a.createdAt > b.createdAt; });
        return rows;
    }

    QList<PublishUploadRow> uploads() const override { return publishUploads().rows; }
};

// Replaceable in the same way as the cloud figures. The signal for upload changes is sent through
// whatever object is installed here at that moment.
std::shared_ptr<PublishedGallerySource> &installedGallerySource()
{
    static std::shared_ptr<PublishedGallerySource> source = std::make_shared<StoredGalleries>();
    return source;
}

// The inbox's requests with these record names, in the inbox's order.
QList<PendingOriginalRequest> pendingRequestsNamed(const QStringList &ids)
{
    // Names that are no longer pending match nothing and drop out, so the result can be shorter
    // than `ids`, or empty.
    QList<PendingOriginalRequest> requests;
    for (const PendingOriginalRequest &request : OriginalRequestInbox::shared().pending())
        if (ids.contains(request.id()))
            requests.append(request);
    return requests;
}

} // namespace

// Puts together the state of one image's levels and of the two work queues, the cache's and the
// thumbnail scheduler's.
CacheStateSnapshot cacheStateSnapshot(const QString &imageURL)
{
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    // The cache is asked under the canonical path, so another spelling of the same file finds the
    // same entries.
    const QString image = path::canonicalImagePath(imageURL);
    CacheStateSnapshot snapshot;
    for (const CacheEntryInfo &entry : cache.cacheEntries(image)) {
        CacheStateSnapshot::Level level;
        level.pixels = MultiResolutionCache::pixelSize(entry.resolution);
        level.exists = entry.exists;
        level.bytes = entry.bytes;
        // Shifts the date to the Unix epoch and turns it into milliseconds: 0 becomes
        // 978307200000, which is 2001-01-01 00:00 UTC. The sum is made in floating point before
        // the cast, so fractions of a second survive as milliseconds. A level without a date keeps
        // an invalid one.
        if (entry.modified)
            level.modified = QDateTime::fromMSecsSinceEpoch(
                qint64((*entry.modified + referenceEpochOffset) * 1000.0), QTimeZone::utc());
        snapshot.levels.append(level);
    }
    // Structured bindings must name all three parts, though only the queue length is wanted; the
    // two macros keep the compiler from warning about the rest.
    const auto [queued, generating, current] = cache.progressSnapshot();
    Q_UNUSED(generating);
    Q_UNUSED(current);
    snapshot.queued = queued;
    snapshot.schedulerPending = ThumbnailScheduler::shared().pendingCount();
    auto [inProgress, paths] = cache.queuedPaths();
    snapshot.current = inProgress;
    // The cache's own queue comes first, then the scheduler's upcoming paths. The two counts above
    // stay separate.
    snapshot.queuedPaths = paths + ThumbnailScheduler::shared().upcomingPaths();
    return snapshot;
}

QString cacheSummaryText()
{
    const MultiResolutionCache &cache = MultiResolutionCache::shared();
    // The last part is fixed text, not a reading of a setting.
    return QStringLiteral("%1 images · %2 · no limit")
        .arg(countText(cache.cachedImageFolders()), byteCountText(cache.totalCacheBytes()));
}

QWidget *makeCacheStatusPill(QWidget *parent)
{
    auto *pill = new CacheStatusPill(parent);
    MultiResolutionCache &cache = MultiResolutionCache::shared();
    // Captures the shared cache, not a local copy, so the reference stays good after this function
    // returns.
    const auto show = [pill, &cache] {
        const CacheStatus &status = cache.status();
        pill->setState({ status.queued, status.current, status.completed, status.failed });
    };
    // The pill is the context object: when it is deleted the connection ends, so `show` cannot run
    // with a dangling pointer.
    QObject::connect(&cache, &MultiResolutionCache::statusChanged, pill, show);
    // The signal reports later changes only, so the first state is set by hand.
    show();
    return pill;
}

// Null brings back the figures read from the sync store. makeCloudTab() copies the pointer when it
// runs, so a tab that already exists keeps the figures it was made with.
void setCloudSyncFigures(std::shared_ptr<CloudSyncFigures> figures)
{
    installedCloudFigures() = figures ? std::move(figures) : makeSyncStoreFigures(SyncStore::shared());
}

// Null brings back the stored galleries. Install a source before the Publish tab is made, because
// makePublishTab() hands over the one present at that time.
void setPublishedGallerySource(std::shared_ptr<PublishedGallerySource> source)
{
    installedGallerySource() = source ? std::move(source) : std::make_shared<StoredGalleries>();
}

// The tab gets functions to read with, and the connections at the end tell it when to read again.
// It holds no pointer to the sync manager or the inbox itself.
QWidget *makeCloudTab(QWidget *parent)
{
    CloudTabServices services;
    services.figures = installedCloudFigures();
    services.status = &cloudSyncStatus;
    // The estimate reads the store: a library that never synced has none to read.
    services.estimateStorage = [](std::function<void(const CloudStorageFigures &)> done) {
        // Returns without calling `done`, so a caller must not depend on an answer. The check also
        // comes before core() is touched.
        if (!QFileInfo::exists(SyncStore::libraryDatabasePath()))
            return;
        LibrarySyncManager::shared().core().estimateStorage([done = std::move(done)](const SyncStorageEstimate &estimate) {
            done({ estimate.estimatedCloudBytes, estimate.predictedCloudBytes, estimate.uploadedProxies, estimate.pendingProxies,
                estimate.unmeasuredTiers, estimate.measuredHereTiers });
        });
    };
    services.thumbnail = &smallestCachedLevel;
    services.requests = [] {
        const OriginalRequestInbox &inbox = OriginalRequestInbox::shared();
        QList<OriginalRequestRow> rows;
        // The busy flag is worked out for each row as the list is built, so a row shows whether
        // its original is being handled right now.
        for (const PendingOriginalRequest &request : inbox.pending())
            rows.append({ request.id(), request.assetID.toString(QUuid::WithoutBraces), request.fileName,
                request.requesterDisplayName(), request.folderName, inbox.busyAssetIDs().contains(request.assetID) });
        return rows;
    };
    // Approve All hands over the rows the user saw, never whatever else the exchange holds.
    services.approve = [](const QStringList &ids) {
        // The names are looked up again at the click. A request that has left the inbox since the
        // rows were drawn is skipped, and if none is left the exchange is not called.
        const QList<PendingOriginalRequest> requests = pendingRequestsNamed(ids);
        if (!requests.isEmpty())
            originalExchange().approve(requests);
    };
    services.deny = [](const QString &id) {
        // The same lookup for a single name: a request that has already gone makes the loop run
        // zero times.
        for (const PendingOriginalRequest &request : pendingRequestsNamed({ id }))
            originalExchange().deny(request);
    };
    auto *tab = new CloudTabView(std::move(services), parent);
    OriginalRequestInbox &inbox = OriginalRequestInbox::shared();
    // Two signals lead to the same refresh because a row shows both the request and its busy flag.
    // The tab is the receiver, so all three connections end with it.
    QObject::connect(&inbox, &OriginalRequestInbox::pendingChanged, tab, &CloudTabView::refreshRequests);
    QObject::connect(&inbox, &OriginalRequestInbox::busyAssetIDsChanged, tab, &CloudTabView::refreshRequests);
    QObject::connect(&LibrarySyncManager::shared(), &LibrarySyncManager::changed, tab, &CloudTabView::refreshStatus);
    return tab;
}

QWidget *makePublishTab(QWidget *parent)
{
    return new PublishQueueView(installedGallerySource(), parent, &smallestCachedLevel);
}

// Connects the publishing service to the Publish tab: each step of a publication updates the
// shared rows and then signals the installed source. It is called once at start, so progress is
// recorded even while no tab exists.
void followPublishActivity()
{
    // Looks the source up at every signal and does not capture it, so one installed later gets the
    // signals too.
    const auto changed = [] { Q_EMIT installedGallerySource()->changed(); };
    CloudPublishService::PhotoActivity activity;
    activity.began = [changed](const QStringList &urls) {
        // The rows are changed before the signal goes out here and in the two functions below,
        // because a listener reads uploads() again in response and would otherwise get the
        // previous state.
        publishUploads().begin(urls);
        changed();
    };
    activity.changed = [changed](const QString &url, const PublishPhase &phase) {
        publishUploads().update(url, phase);
        changed();
    };
    activity.ended = [changed](const QStringList &urls, const std::optional<QString> &failure) {
        publishUploads().finish(urls, failure);
        changed();
    };
    CloudPublishService::shared().setPhotoActivity(std::move(activity));
}

} // namespace fq
