// Deleted records take out of the local copies what they brought: a folder with the folders of its
// tree below it, a photo with its preview and sidecar, a proxy with the preview it became.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QHash>

#include <algorithm>

namespace fq {

namespace {

// Eight hex digits keep the log lines readable; in this code the shortened form goes into log text
// and no lookup uses it.
QString shortDeletedID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

// Empty parts are skipped, so "/A//B/" and "A/B" both give the components A and B and compare
// equal. An empty path gives an empty list, which counts as lying above any other path in a prefix
// test.
QStringList displayComponents(const QString &displayPath)
{
    return displayPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

// Returns before anything is deleted: the ids are copied into a block for the work queue, where
// the catalog is read and changed.
void SharedFolderParticipantService::handleDeletions(const QList<CloudRecordID> &recordIDs)
{
    if (recordIDs.isEmpty())
        return;
    m_work.async([this, recordIDs] { applyDeletions(recordIDs); });
}

// The first pass over a delivery, with checking on. The second pass comes from
// verifyOwnTreeDeletions, which hands back the ids the cloud no longer holds anywhere.
void SharedFolderParticipantService::applyDeletions(const QList<CloudRecordID> &recordIDs)
{
    applyDeletions(recordIDs, /*verifyOwnTrees=*/true);
}

// Has to run on the work queue, as it edits m_catalog without a lock. Each id is told apart by its
// record name: folder, photo or proxy. An id that fits none of them, or that the catalog does not
// hold, changes no entry.
void SharedFolderParticipantService::applyDeletions(const QList<CloudRecordID> &recordIDs, bool verifyOwnTrees)
{
    loadCatalog();
    bool changed = false;
    QList<std::pair<CloudRecordID, QList<CloudRecordZoneID>>> doubtful;
    // A tree of the user's own computers moves between the library zone and a share zone whenever
    // the computer holding it shares it or stops: a record deleted there may live on elsewhere,
    // and only the cloud can say. Until it has, nothing of the copy goes.
    const auto doubt = [&](const CloudRecordID &id, const SharedFolderEntry &entry, bool proxy) {
        // With checking off, an own-device entry is treated like any other and goes at once.
        // Without this test the ids confirmed as gone would be put in doubt again and the check
        // would never end.
        if (!verifyOwnTrees || !entry.isFromOwnDevice())
            return false;
        // The places to look in are worked out here, while the catalog is at hand, because the
        // check itself runs off the work queue.
        doubtful.append({ id, placesOfOwnTree(entry, id.zoneID, proxy) });
        return true;
    };
    for (const CloudRecordID &id : recordIDs) {
        // Done for each id before the catalog lookups, which skip whatever has no entry yet.
        forgetAwaitingFolder(id);
        const QString &zone = id.zoneID.zoneName;
        if (const auto folderID = TWAssetID::parseFolderRecordName(id.recordName)) {
            const auto entry = std::find_if(m_catalog.folders.cbegin(), m_catalog.folders.cend(),
                [&](const SharedFolderEntry &candidate) { return candidate.folderID == *folderID; });
            if (entry == m_catalog.folders.cend())
                continue;
            // A tree that changed zones leaves a deletion behind in the zone it left. If the entry
            // already says zone B, a late deletion from zone A tells nothing about the folder in
            // B, so it is logged and passed over.
            if (entry->zoneName != zone) {
                BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: cancellazione di %1 da %2 ignorata — quella cartella vive in %3")
                                                 .arg(shortDeletedID(*folderID), zone, entry->zoneName));
                continue;
            }
            if (doubt(id, *entry, false))
                continue;
            // The position is passed, not the iterator: removing entries from the list invalidates
            // the iterator, so nothing may use it after this call.
            removeFolderEntry(entry - m_catalog.folders.cbegin());
            changed = true;
        } else if (const auto assetID = TWAssetID::parseAssetRecordName(id.recordName)) {
            const auto found = locateAsset(*assetID);
            if (!found)
                continue;
            const QString &entryZone = m_catalog.folders[found->first].zoneName;
            if (entryZone != zone) {
                BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: cancellazione di %1 da %2 ignorata — la sua cartella vive in %3")
                                                 .arg(shortDeletedID(*assetID), zone, entryZone));
                continue;
            }
            if (doubt(id, m_catalog.folders[found->first], false))
                continue;
            // Has to come before removeAssetEntry, which deletes the sidecar that this call reads
            // the unsent edit from.
            keepEditOfDeletedPhoto(*assetID);
            // The pair from locateAsset holds the folder's position first and the key of the photo
            // second, while this call takes them the other way round.
            removeAssetEntry(found->second, found->first);
            changed = true;
        } else if (const auto proxyID = TWAssetID::parseProxyRecordName(id.recordName)) {
            const auto found = locateAsset(*proxyID);
            if (!found)
                continue;
            SharedFolderEntry &entry = m_catalog.folders[found->first];
            // Proxy records live in a zone of their own whose name is derived from the folder's
            // zone, so the comparison is with the derived name and not with entry.zoneName itself.
            if (zone != TWSchema::proxiesZoneName(entry.zoneName))
                continue;
            if (doubt(id, entry, true))
                continue;
            SharedFolderAssetEntry &asset = entry.assets[found->second];
            // Only a preview an earlier version took from the proxy goes with it.
            if (asset.localSource != u"proxy")
                continue;
            // Only the file goes. The photo's entry stays in the catalog, unlike in the branch
            // above, because the photo's own record was not deleted.
            sharedcopies::removeInsideCopyRoots(m_base, path::appending(sharedcopies::localFolderURL(m_base, entry), asset.localName));
            asset.proxyDownloaded = false;
            changed = true;
        }
    }
    // Called once after the loop, so a delivery of many deletions is finished as one change. Ids
    // still in doubt do not set the flag.
    if (changed)
        finishChange();
    if (!doubtful.isEmpty())
        startZoneTask([this, doubtful] { verifyOwnTreeDeletions(doubtful); });
}

// For a folder "A/B" in a tree that also holds "A" and "A/C", the candidates are the library zone
// and the share zones of "A" and of "A/B"; "A/C" is not above it. For a proxy each name is turned
// into that of the matching proxies zone.
QList<CloudRecordZoneID> SharedFolderParticipantService::placesOfOwnTree(
    const SharedFolderEntry &entry, const CloudRecordZoneID &deletedFrom, bool proxy) const
{
    // The library zone, or the share zone of the folder itself or of any folder above it.
    QStringList zones { TWSchema::mainZoneName };
    const QStringList components = displayComponents(entry.displayPath);
    const QString tree = entry.treeKey();
    for (const SharedFolderEntry &other : m_catalog.folders) {
        const QStringList above = displayComponents(other.displayPath);
        // Compared component by component, so "A/B" does not pass for a folder above "A/Bc". The
        // entry itself meets the test too, which is how its own share zone gets in.
        if (other.treeKey() == tree && above.size() <= components.size() && components.mid(0, above.size()) == above)
            zones.append(TWSchema::makeSharedZoneName(other.folderID));
    }
    QList<CloudRecordZoneID> places;
    for (const QString &zone : std::as_const(zones)) {
        const QString name = proxy ? TWSchema::proxiesZoneName(zone) : zone;
        const CloudRecordZoneID place { name, deletedFrom.ownerName };
        // The zone of the deletion is held back here so that it appears once, at the end of the
        // list.
        if (name != deletedFrom.zoneName && !places.contains(place))
            places.append(place);
    }
    // Last, the zone it was deleted from: a tree shared and unshared again before the check is
    // back there.
    places.append(deletedFrom);
    return places;
}

// Runs as a zone task, off the work queue, and therefore leaves m_catalog alone until the block at
// the end. Each id ends in one of four ways: back where it was, moved, unanswered or gone. Only
// the last removes anything.
void SharedFolderParticipantService::verifyOwnTreeDeletions(const QList<std::pair<CloudRecordID, QList<CloudRecordZoneID>>> &doubtful)
{
    const EditCloud cloud = editCloud();
    CloudDatabase *database = cloud.database ? cloud.database(/*privateDatabase=*/true) : nullptr;
    QList<CloudRecordID> gone;
    QHash<CloudRecordID, QString> movedTo;
    for (const auto &[id, places] : doubtful) {
        std::optional<QString> found;
        // Without a database every id counts as unanswered from the start, the search loop is not
        // entered, and the copies stay.
        std::optional<QString> unanswered = database ? std::nullopt : std::optional(QStringLiteral("libreria cloud non aperta"));
        // Stops at the first place that holds the record and also at the first that gives no clear
        // answer, since the record might be in that very place. An id counts as gone only after
        // the whole list has been gone through.
        for (qsizetype i = 0; i < places.size() && !found && !unanswered; ++i) {
            const auto fetched = database->fetchRecords({ CloudRecordID { id.recordName, places[i] } });
            // These three codes say that the record or its zone does not exist. Any other error,
            // such as a lost connection, says nothing about the record and must not lead to a
            // removal.
            const auto absent = [](const CloudError &error) {
                return error.code == CloudErrorCode::UnknownItem || error.code == CloudErrorCode::ZoneNotFound
                    || error.code == CloudErrorCode::UserDeletedZone;
            };
            // A failure can be reported for the whole request or for the single record inside a
            // successful one, so both levels are examined.
            if (!fetched) {
                if (!absent(fetched.error()))
                    unanswered = fetched.error().localizedDescription();
            } else if (!fetched->isEmpty() && fetched->first().result) {
                found = places[i].zoneName;
            } else if (!fetched->isEmpty() && !absent(fetched->first().result.error())) {
                unanswered = fetched->first().result.error().localizedDescription();
            }
        }
        if (found == id.zoneID.zoneName)
            BufferedLogger::shared().log(QStringLiteral("📱 Dal dispositivo: %1 is back in %2 — the copy stays").arg(id.recordName, *found));
        else if (found)
            movedTo.insert(id, *found);
        else if (unanswered)
            BufferedLogger::shared().log(QStringLiteral("⚠️ Dal dispositivo: the deletion of %1 from %2 could not be checked — the copy stays (%3)")
                                             .arg(id.recordName, id.zoneID.zoneName, *unanswered));
        else
            gone.append(id);
    }
    // The catalog may have changed while the cloud was asked, so entries are looked up afresh here
    // instead of being carried over from the first pass.
    m_work.async([this, gone, movedTo] {
        loadCatalog();
        for (auto it = movedTo.cbegin(); it != movedTo.cend(); ++it) {
            const auto folderID = TWAssetID::parseFolderRecordName(it.key().recordName);
            for (SharedFolderEntry &entry : m_catalog.folders) {
                // Photo and proxy names give no folder id and change no entry; their copy stays
                // simply because they are not among the gone. An entry whose zone has meanwhile
                // been updated by a delivery is left as it is.
                if (!folderID || entry.folderID != *folderID || entry.zoneName != it.key().zoneID.zoneName)
                    continue;
                // The folder's own record follows it there in a later delivery; the copy stays.
                entry.zoneName = *it;
                BufferedLogger::shared().log(
                    QStringLiteral("📱 Dal dispositivo: “%1” moved from %2 to %3 — the copy stays").arg(entry.displayName, it.key().zoneID.zoneName, *it));
            }
        }
        if (!movedTo.isEmpty())
            saveCatalog();
        // Comes after the zone names are corrected: a photo reported gone from zone A, whose
        // folder was just found to live in B, then fails the zone test in applyDeletions and keeps
        // its copy.
        if (!gone.isEmpty())
            applyDeletions(gone, /*verifyOwnTrees=*/false);
    });
}

void SharedFolderParticipantService::removeFolderEntry(qsizetype index)
{
    // A copy, because the list shrinks below and a reference into it would not stay valid.
    const SharedFolderEntry target = m_catalog.folders[index];
    const QString tree = target.treeKey();
    const QStringList components = displayComponents(target.displayPath);
    QList<qsizetype> doomed;
    for (qsizetype other = 0; other < m_catalog.folders.size(); ++other) {
        const SharedFolderEntry &entry = m_catalog.folders[other];
        // Both tests are needed: another tree may hold a folder with a display path that looks
        // like a descendant of this one.
        if (other == index
            || (entry.treeKey() == tree && TWFolderTree::isStrictDescendant(displayComponents(entry.displayPath), components)))
            doomed.append(other);
    }
    // Highest position first. With 2 and 5 to remove, taking 5 first leaves 2 where it was; taking
    // 2 first would shift the other to 4.
    std::sort(doomed.rbegin(), doomed.rend());
    for (const qsizetype gone : doomed) {
        sharedcopies::removeInsideCopyRoots(m_base, sharedcopies::localFolderURL(m_base, m_catalog.folders[gone]));
        m_catalog.folders.removeAt(gone);
    }
}

// Writes a conflict copy of the sidecar text when the deletion would otherwise lose it, and
// records an event that points to that copy. Needs the catalog entry and the sidecar still in
// place.
void SharedFolderParticipantService::keepEditOfDeletedPhoto(const QUuid &assetID)
{
    const auto held = heldAsset(assetID);
    if (!held)
        return;
    // Kept when the record never took it, or took it so late that the deletion may have been
    // decided without it.
    const bool lastSentHere = m_lastSentHere.remove(assetID);
    const auto text = localSidecarText(held->photoPath);
    // A digest equal to the one in the catalog means the record already had this text, so nothing
    // is lost. The mark overrides that, and the text is kept even though the digests agree.
    if (!text || (TWXMPDocument(*text).digest() == held->asset->xmpDigest && !lastSentHere))
        return;
    const auto copy = writeConflictCopy(*text, assetID);
    // Without a written copy there is nothing to reveal, so no event is recorded either.
    if (!copy)
        return;
    BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: “%1” e' stata cancellata prima che la sua modifica arrivasse — "
                                                "la modifica e' salva in %2")
                                     .arg(held->asset->fileName, path::lastComponent(*copy)));
    SharedFolderActivity::Event event;
    event.kind = SharedFolderActivity::Kind::DeletedBeforeEdit;
    event.fileName = held->asset->fileName;
    event.folderName = held->entry->displayName;
    event.revealURL = *copy;
    SharedFolderActivity::recordFromAnyThread(event);
}

void SharedFolderParticipantService::removeAssetEntry(const QString &assetKey, qsizetype index)
{
    SharedFolderEntry &entry = m_catalog.folders[index];
    const auto found = entry.assets.constFind(assetKey);
    if (found == entry.assets.cend())
        return;
    // Both paths are worked out from the entry before it is removed at the end; found must not be
    // used after that. The sidecar's path follows from the preview's path.
    const QString preview = path::appending(sharedcopies::localFolderURL(m_base, entry), found->localName);
    const QString sidecar = XMPWriter::sidecarURL(preview);
    sharedcopies::removeInsideCopyRoots(m_base, preview);
    sharedcopies::removeInsideCopyRoots(m_base, sidecar);
    entry.assets.remove(assetKey);
}

} // namespace fq
