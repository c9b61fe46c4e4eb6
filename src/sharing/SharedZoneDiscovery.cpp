// The zones other people share with this user: their shares read for the owner's name and the
// user's permission, a zone nothing arrived from read again from its beginning once per run, and
// a zone that is gone taken out of the local copies.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWSchema.h"
#include "librarykit/TWSharePerson.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudShare.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedFolderPeople.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QSet>

#include <algorithm>

namespace fq {

namespace {

void discoveryLog(const QString &line)
{
    BufferedLogger::shared().log(line);
}

// Whether the user's own place on the share lets them write.
bool shareLetsUserEdit(const CloudShare &share, const std::optional<QString> &userRecordName)
{
    // As long as the user's record name is unknown no participant can be matched, and the answer
    // is the narrower one: no writing.
    if (!userRecordName || userRecordName->isEmpty())
        return false;
    for (const CloudShareParticipant &participant : share.participants()) {
        // The first participant with the user's record name decides. A user who is not listed gets
        // false as well.
        if (participant.userRecordName == userRecordName)
            return participant.permission == CloudShareParticipant::Permission::ReadWrite;
    }
    return false;
}

// A size can be present in the record without a downloaded file, and such a size does not count.
// The result feeds the log line of a whole-zone read and decides nothing else here.
bool carriesThumbnailFile(const TWAssetRecord &record)
{
    for (const auto *tier : { &record.thumb2048, &record.thumb1024, &record.thumb, &record.thumb256 }) {
        if (*tier && (*tier)->fileURL)
            return true;
    }
    return false;
}

// The set of changed shares is not carried over, so a zone read from its beginning does not make
// enqueueBatch ask for a share lookup on that account.
void appendBatch(SharedFolderParticipantService::IncomingBatch &into, const SharedFolderParticipantService::IncomingBatch &more)
{
    into.folders += more.folders;
    into.assets += more.assets;
    into.proxies += more.proxies;
    into.histories += more.histories;
    into.zoneNames += more.zoneNames;
}

} // namespace

void SharedFolderParticipantService::setDiscoveryCloud(DiscoveryCloud cloud)
{
    // The same lock also guards m_zoneRemovals, so it is held just for the assignment and not
    // while anything is called.
    std::lock_guard guard(m_editCloudLock);
    m_discoveryCloud = std::move(cloud);
}

// Returns a copy, so that callers run its functions after the lock has been released.
SharedFolderParticipantService::DiscoveryCloud SharedFolderParticipantService::discoveryCloud() const
{
    std::lock_guard guard(m_editCloudLock);
    return m_discoveryCloud;
}

// Tasks run on a global queue and may overlap with each other and with the work queue. A task
// therefore must not touch m_catalog or m_resyncedZones itself, but hands its results to m_work.
// Each task is counted before it is queued and joins the m_sends group.
void SharedFolderParticipantService::startZoneTask(std::function<void()> task)
{
    ++m_zoneTasksStarted;
    DispatchQueue::global(QoS::Utility).async(m_sends, std::move(task));
}

void SharedFolderParticipantService::lookupZonesSharedWithUs()
{
    startZoneTask([this] { discoverSharedZones(); });
}

// Reads m_catalog directly and so belongs on the work queue, where runRefresh calls it last.
void SharedFolderParticipantService::discoverAfterRefresh()
{
    const bool holdsShares = std::any_of(m_catalog.folders.cbegin(), m_catalog.folders.cend(),
        [](const SharedFolderEntry &entry) { return !entry.isFromOwnDevice(); });
    const DiscoveryCloud cloud = discoveryCloud();
    // A user who holds no share and does not sync causes no cloud request. A missing syncEnabled
    // function counts as sync being off.
    if (holdsShares || (cloud.syncEnabled && cloud.syncEnabled()))
        lookupZonesSharedWithUs();
}

// Does the slow cloud reading in a zone task and gathers everything in local values; the catalog
// changes only in the block queued at the end. It can run more than once, since m_resyncedZones
// keeps it from reading the same zones in full again.
void SharedFolderParticipantService::discoverSharedZones()
{
    const DiscoveryCloud cloud = discoveryCloud();
    CloudContainer *container = cloud.container ? cloud.container() : nullptr;
    if (!container)
        return;
    CloudDatabase &database = container->sharedCloudDatabase();
    // Taken before the listing: a zone removed while it is read is not welcomed back by a listing
    // that still showed it.
    const QHash<QString, quint64> removalsBefore = zoneRemovalTimes();
    const auto zones = database.allRecordZones();
    // A listing that failed is not an empty listing: nothing is applied, and what is known of the
    // zones stays as it is.
    if (!zones) {
        discoveryLog(QStringLiteral("🤝 Condivise: elenco zone non leggibile — ") + zones.error().localizedDescription());
        return;
    }
    const std::optional<QString> me = container->currentUser().userRecordName;
    QList<CloudRecordZoneID> zoneIDs;
    QHash<QString, ZoneShareInfo> shares;
    for (const CloudRecordZone &zone : *zones) {
        const QString &name = zone.zoneID.zoneName;
        if (!TWSchema::isSharedZoneName(name))
            continue;
        // Listed before its share is read, so a zone with an unreadable share is still considered
        // for a full read, although its entries learn no permission this time.
        zoneIDs.append(zone.zoneID);
        if (!zone.share) {
            // A zone without a share gets a row of default values, which are then applied to its
            // entries. An unreadable share gets no row at all, so its entries keep what they had.
            shares.insert(name, ZoneShareInfo {});
            continue;
        }
        // One after another: a user with many shares waits for all of them.
        const auto record = database.fetchRecord(zone.share->recordID);
        if (!record) {
            discoveryLog(QStringLiteral("🤝 Condivise: share di ") + name + QStringLiteral(" non leggibile — ")
                + record.error().localizedDescription());
            continue;
        }
        const auto share = CloudShare::fromRecord(*record);
        if (!share)
            continue;
        SharedFolderPeople::shared().remember(*share, name);
        ZoneShareInfo info;
        info.canEdit = shareLetsUserEdit(*share, me);
        // The name can be missing; ownerName then stays empty, and applyDiscoveredShares keeps the
        // name an entry already has.
        if (const auto owner = share->owner())
            info.ownerName = TWSharePerson::displayName(*owner);
        info.shareRecordName = zone.share->recordID.recordName;
        shares.insert(name, info);
    }
    discoveryLog(QStringLiteral("🤝 Condivise: %1 zone condivise con noi nel database condiviso").arg(shares.size()));
    // Done before the block below is queued, so that records from the full reads it starts are no
    // longer dropped as belonging to a gone zone.
    const QSet<QString> returned = welcomeBack(zoneIDs, removalsBefore);
    for (const QString &zone : returned)
        discoveryLog(QStringLiteral("🤝 Condivise: ") + zone + QStringLiteral(" is shared with us again"));
    m_work.async([this, zoneIDs, shares, returned] { applyDiscoveredShares(zoneIDs, shares, returned); });
}

// Works on the catalog in three steps on the work queue: start full reads for zones that brought
// no photo, store the owner names, then update the permission of the folders already known.
void SharedFolderParticipantService::applyDiscoveredShares(
    const QList<CloudRecordZoneID> &zoneIDs, const QHash<QString, ZoneShareInfo> &shares, const QSet<QString> &returned)
{
    loadCatalog();
    // What arrived of them while they were gone was dropped.
    m_resyncedZones -= returned;
    // Compared at the end. Owner names, the share's record name and permissionKnown can change
    // without setting the changed flag, and those changes have to be saved as well.
    const SharedFolderCatalogFile before = m_catalog;
    for (const CloudRecordZoneID &zoneID : zoneIDs) {
        qsizetype folders = 0;
        qsizetype downloaded = 0;
        for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders)) {
            if (entry.zoneName != zoneID.zoneName)
                continue;
            ++folders;
            downloaded += entry.downloadedAssetCount();
        }
        // A zone with three folders and no downloaded photo is read again, and so is one the
        // catalog has never seen. One downloaded photo in any of its folders is enough to skip it,
        // as is a read already started in this run.
        if (downloaded > 0 || m_resyncedZones.contains(zoneID.zoneName))
            continue;
        // Marked before the task starts, so that another discovery arriving while the read is
        // still going does not start a second one.
        m_resyncedZones.insert(zoneID.zoneName);
        const QString reason = folders > 0
            ? QString::number(folders) + QStringLiteral(" cartelle in catalogo, nessuna foto materializzata")
            : QStringLiteral("zona mai vista in catalogo");
        startZoneTask([this, zoneID, reason] { rereadWholeZone(zoneID, reason); });
    }
    // Stored by zone as well as in the entries, so folders that the reads started above bring in
    // later find their owner's name when they are created.
    for (auto it = shares.cbegin(); it != shares.cend(); ++it) {
        if (it->ownerName)
            rememberOwnerName(*it->ownerName, it.key());
    }
    bool changed = false;
    for (SharedFolderEntry &entry : m_catalog.folders) {
        const auto info = shares.constFind(entry.zoneName);
        // A tree of the user's own computers stays theirs to edit, whoever else its zone is shared with.
        if (info == shares.cend() || entry.isFromOwnDevice())
            continue;
        const bool couldEdit = entry.canEdit;
        const std::optional<QString> owner = entry.ownerDisplayName;
        // This is where the permission of another person's folder becomes known; applyFolderRecord
        // creates such an entry with canEdit false and permissionKnown false.
        entry.canEdit = info->canEdit;
        entry.permissionKnown = true;
        // A share that gives no name does not erase one learned earlier.
        if (info->ownerName)
            entry.ownerDisplayName = info->ownerName;
        entry.shareRecordName = info->shareRecordName;
        // A new share record name alone ends here without a log line or a new marker file. It
        // still reaches the disk through the comparison with the earlier catalog.
        if (entry.canEdit == couldEdit && entry.ownerDisplayName == owner)
            continue;
        changed = true;
        discoveryLog(QStringLiteral("🤝 Condivise: “") + entry.displayName + QStringLiteral("”")
            + (info->ownerName ? QStringLiteral(" — da ") + *info->ownerName : QStringLiteral(" — non so da chi (la libreria cloud non da' il nome)"))
            + QStringLiteral(" — permesso ") + (entry.canEdit ? QStringLiteral("lettura e scrittura") : QStringLiteral("SOLA LETTURA")));
        sharedcopies::writeMarkerFile(m_base, entry);
    }
    if (changed) {
        finishChange();
        return;
    }
    // The share's name and the known permission are what leaving and the sidebar read: other
    // threads see them now, not at some later save.
    if (!(m_catalog == before))
        saveCatalog();
}

// Changes the catalog in memory only; saving is left to the caller. Returns early when the zone
// already has this name, and otherwise replaces the old name both in the map and in the zone's
// entries.
void SharedFolderParticipantService::rememberOwnerName(const QString &name, const QString &zoneName)
{
    if (m_catalog.ownerNames && m_catalog.ownerNames->contains(zoneName) && m_catalog.ownerNames->value(zoneName) == name)
        return;
    // The map is optional and is created with the first name that has to be stored.
    if (!m_catalog.ownerNames)
        m_catalog.ownerNames.emplace();
    m_catalog.ownerNames->insert(zoneName, name);
    for (SharedFolderEntry &entry : m_catalog.folders) {
        if (entry.zoneName == zoneName)
            entry.ownerDisplayName = name;
    }
}

// Unlike the discovery path, this one writes the markers of the zone's folders and saves each
// time, even if the name was known before.
void SharedFolderParticipantService::learnOwnerName(const QString &name, const QString &zoneName)
{
    m_work.async([this, name, zoneName] {
        loadCatalog();
        rememberOwnerName(name, zoneName);
        for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders)) {
            if (entry.zoneName == zoneName)
                sharedcopies::writeMarkerFile(m_base, entry);
        }
        saveCatalog();
        postSharedFoldersChanged();
        discoveryLog(QStringLiteral("🤝 Condivise: ") + zoneName + QStringLiteral(" e' condivisa da ") + name);
    });
}

// The set of zones already read is used on the work queue without a lock, so the mark is queued
// instead of being set by the calling thread.
void SharedFolderParticipantService::markZoneReread(const CloudRecordZoneID &zoneID)
{
    m_work.async([this, zone = zoneID.zoneName] {
        loadCatalog();
        m_resyncedZones.insert(zone);
    });
}

// For a share just accepted. The order matters: the zone stops counting as gone, it is marked as
// read, and only then do the discovery and the full read start.
void SharedFolderParticipantService::refetchZone(const CloudRecordZoneID &zoneID, const std::optional<QString> &ownerName)
{
    if (ownerName && !ownerName->isEmpty())
        learnOwnerName(*ownerName, zoneID.zoneName);
    // The user accepted it after any removal this run saw.
    {
        const std::lock_guard guard(m_editCloudLock);
        // While the name is in this set, withoutGoneZones drops the records the zone delivers,
        // including those of the read started below.
        m_zoneRemovals.gone.remove(zoneID.zoneName);
    }
    // Marked before discovery can look at the zone, so that discovery does not read it a second time.
    markZoneReread(zoneID);
    // One task runs both steps in turn. Discovery queues its result on the work queue before the
    // batch is queued, so new folders are created after the owner's name has been stored.
    startZoneTask([this, zoneID] {
        discoverSharedZones();
        rereadWholeZone(zoneID, QStringLiteral("invito appena accettato"));
    });
}

// Blocks on the cloud and so runs as a zone task. What it reads takes the same way into the
// catalog as a normal delivery, through enqueueBatch.
void SharedFolderParticipantService::rereadWholeZone(const CloudRecordZoneID &zoneID, const QString &reason)
{
    const DiscoveryCloud cloud = discoveryCloud();
    CloudContainer *container = cloud.container ? cloud.container() : nullptr;
    if (!container) {
        discoveryLog(QStringLiteral("🤝 Condivise: ") + zoneID.zoneName + QStringLiteral(" non riletta — libreria cloud non aperta"));
        return;
    }
    discoveryLog(QStringLiteral("🤝 Condivise: rileggo ") + zoneID.zoneName + QStringLiteral(" da capo — ") + reason);
    const auto batch = fetchWholeZone(zoneID, container->sharedCloudDatabase());
    if (!batch) {
        // The zone stays marked: it is not read again in this run, and nothing of it is touched.
        discoveryLog(QStringLiteral("⚠️ Condivise: ") + zoneID.zoneName + QStringLiteral(" non riletta — ")
            + batch.error().localizedDescription());
        return;
    }
    // Logged next to the number of photos, which shows whether a zone without pictures lacks
    // records or only lacks their files.
    const auto withThumbnail = std::count_if(batch->assets.cbegin(), batch->assets.cend(),
        [](const IncomingAsset &asset) { return carriesThumbnailFile(asset.record); });
    discoveryLog(QStringLiteral("🤝 Condivise: %1 — dal server %2 cartelle, %3 foto (%4 con miniatura), %5 proxy, %6 history")
                     .arg(zoneID.zoneName)
                     .arg(batch->folders.size())
                     .arg(batch->assets.size())
                     .arg(withThumbnail)
                     .arg(batch->proxies.size())
                     .arg(batch->histories.size()));
    enqueueBatch(*batch);
}

// Hands out a copy, which the caller keeps from before a listing to compare with the state after
// it.
QHash<QString, quint64> SharedFolderParticipantService::zoneRemovalTimes() const
{
    const std::lock_guard guard(m_editCloudLock);
    return m_zoneRemovals.times;
}

QSet<QString> SharedFolderParticipantService::goneZones() const
{
    const std::lock_guard guard(m_editCloudLock);
    return m_zoneRemovals.gone;
}

QSet<QString> SharedFolderParticipantService::welcomeBack(
    const QList<CloudRecordZoneID> &listed, const QHash<QString, quint64> &timesBefore)
{
    QSet<QString> returned;
    const std::lock_guard guard(m_editCloudLock);
    for (const CloudRecordZoneID &zoneID : listed) {
        const QString &zone = zoneID.zoneName;
        // The count tells whether a removal fell into the time of the listing. With 1 before and 1
        // now, the listing is newer than the removal and the zone is back; with 1 before and 2
        // now, the zone went while the list was being read and stays gone. A zone without a count
        // gives 0 on both sides.
        if (m_zoneRemovals.gone.contains(zone) && m_zoneRemovals.times.value(zone) == timesBefore.value(zone)) {
            m_zoneRemovals.gone.remove(zone);
            returned.insert(zone);
        }
    }
    return returned;
}

// Reads page after page and returns everything as one batch. A page that fails ends the read with
// its error, and the pages before it are not passed on.
CloudResult<SharedFolderParticipantService::IncomingBatch> SharedFolderParticipantService::fetchWholeZone(
    const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    // No token: the zone from its beginning. Deletions and tokens are of no interest here, and
    // nothing of this read touches the sync engines' state.
    IncomingBatch batch;
    std::optional<CloudServerChangeToken> token;
    for (;;) {
        const auto page = database.fetchZoneChanges(zoneID, token);
        if (!page)
            return makeUnexpected(page.error());
        QList<CloudRecord> records;
        for (const CloudRecordChange &change : page->changes) {
            if (change.record)
                records.append(*change.record);
        }
        // Collected page by page, so thumbnail files are set aside before the next page is
        // requested.
        appendBatch(batch, collectBatch(records));
        // The second test ends the loop when a page claims there is more but returns the token it
        // was asked with; otherwise the same page would be requested forever. It cannot apply to
        // the first page, which is asked for without a token.
        if (!page->moreComing || (token && page->token == *token))
            break;
        token = page->token;
    }
    return batch;
}

// Splits the work: the marks are set at once on the calling thread, and the files and entries are
// removed later on the work queue.
void SharedFolderParticipantService::zoneWasRemoved(const CloudRecordZoneID &zoneID)
{
    if (!TWSchema::isSharedZoneName(zoneID.zoneName))
        return;
    SharedFolderPeople::shared().forgetZone(zoneID.zoneName);
    {
        // Marked before the removal is queued, so that a batch read before it and applied after it
        // on the work queue sees it.
        const std::lock_guard guard(m_editCloudLock);
        // A counter and not a clock value. It goes up with each removal and is not lowered when
        // the zone comes back, which is what lets welcomeBack notice a removal during its listing.
        ++m_zoneRemovals.times[zoneID.zoneName];
        m_zoneRemovals.gone.insert(zoneID.zoneName);
    }
    m_work.async([this, zoneID] { removeLocalCopy(zoneID); });
}

void SharedFolderParticipantService::removeLocalCopy(const CloudRecordZoneID &zoneID)
{
    loadCatalog();
    QList<qsizetype> positions;
    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        const SharedFolderEntry &entry = m_catalog.folders[index];
        // Entries of the user's own computers are passed over even if they carry this zone's name;
        // their deletions go through applyDeletions and its check.
        if (entry.zoneName == zoneID.zoneName && !entry.isFromOwnDevice())
            positions.append(index);
    }
    if (positions.isEmpty())
        return;
    // The zone's name yields the id of the folder that was shared, whose display name is the best
    // one for the log. If that folder is not in the catalog, the first entry of the zone lends its
    // name. Settled before the removal, while the positions are still valid.
    const std::optional<QUuid> top = TWSchema::shareFolderID(zoneID.zoneName);
    const auto named = std::find_if(positions.cbegin(), positions.cend(),
        [&](qsizetype index) { return m_catalog.folders[index].folderID == top; });
    const QString shareName = m_catalog.folders[named != positions.cend() ? *named : positions.first()].displayName;

    // Copies of other people's folders live below "Shared" only: an entry that points anywhere else
    // (a damaged catalog) loses its entry, never that folder.
    const QString sharedRoot = path::standardized(sharedcopies::rootURL(m_base, false)) + QLatin1Char('/');
    // Highest position first, so that removing one entry does not shift those still to come.
    std::sort(positions.rbegin(), positions.rend());
    QSet<QString> removedTrees;
    for (const qsizetype index : std::as_const(positions)) {
        // Noted before the entry is removed, as it is needed below to find the trees that are left
        // without entries.
        removedTrees.insert(m_catalog.folders[index].treeKey());
        const QString folder = sharedcopies::localFolderURL(m_base, m_catalog.folders[index]);
        // The root ends in a slash, so a folder "Shared2" beside it does not pass, and neither
        // does the root itself.
        if (path::standardized(folder).startsWith(sharedRoot))
            sharedcopies::removeInsideCopyRoots(m_base, folder);
        else
            discoveryLog(QStringLiteral("⚠️ Condivise: a local copy outside “Shared” is left alone: ") + folder);
        m_catalog.folders.removeAt(index);
    }
    // A tree that comes back later is offered to the sidebar again.
    if (m_catalog.surfacedTrees) {
        // A tree can span more than this zone. Its key is dropped only if no remaining entry
        // belongs to it, so a tree that is still partly present is not offered again.
        QSet<QString> remaining;
        for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders))
            remaining.insert(entry.treeKey());
        m_catalog.surfacedTrees->removeIf([&](const QString &key) { return removedTrees.contains(key) && !remaining.contains(key); });
    }
    // Saved before the change is posted and the sidebar is told, so that listeners find the
    // catalog without the removed folders.
    saveCatalog();
    discoveryLog(QStringLiteral("🤝 Condivise: “") + shareName + QStringLiteral("” non e' piu' condivisa con noi — copia locale rimossa")
        + (positions.size() >= 2 ? QStringLiteral(" (%1 cartelle)").arg(positions.size()) : QString()));
    postSharedFoldersChanged();
    // Tells the sidebar whether any folder shared by another person is left after this removal.
    handRemovedCopyToSidebar(std::any_of(m_catalog.folders.cbegin(), m_catalog.folders.cend(),
        [](const SharedFolderEntry &entry) { return !entry.isFromOwnDevice(); }));
}

} // namespace fq
