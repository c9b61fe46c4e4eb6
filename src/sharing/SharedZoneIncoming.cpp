// Records of shared zones and of the user's other computers' trees become the local copies:
// picked and staged on library sync's thread, applied in one fixed order on the work queue.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWDevicePath.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/CloudShare.h"
#include "platform/files/ConfinedFiles.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstring>

namespace fq {

namespace {

QString upperUUIDText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Records write a missing value as an empty string, while the catalog entries use an absent
// optional; this turns the one into the other.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// A zone another person shares with this user. A share zone of this user's own (the private
// database's, a folder one of the user's computers shared) holds that computer's tree as before.
bool isOthersShareZone(const CloudRecordZoneID &zone)
{
    // The name alone does not settle it, because a share zone of the user's own has the same kind
    // of name. The owner tells the two apart.
    return TWSchema::isSharedZoneName(zone.zoneName) && zone.ownerName != CloudRecordZoneID::currentUserDefaultName;
}

// Whether a record naming this device, a device path or a local folder is another computer's.
bool isOtherDeviceRecord(const QString &place, const QString &deviceID, const QUuid &folderID,
    const QString &ownDevice, const std::optional<QSet<QUuid>> &localFolders)
{
    // The tests go from the strongest sign to the weakest. A device path settles it, then the
    // device id, and only a record without either is judged by its folder.
    if (TWDevicePath::isDevicePath(place))
        return true;
    // While this computer's own id is unknown, a record with a device id is not taken for another
    // computer's: the comparison could not tell it from the user's own library.
    if (!deviceID.isEmpty())
        return !ownDevice.isEmpty() && ownDevice != deviceID;
    // Without a list of the local folders the answer is no, for the same reason.
    return localFolders && !localFolders->contains(folderID);
}

// Stable, shallowest display path first.
template <class Item, class PathOf> void sortByDepth(QList<Item> &items, PathOf pathOf)
{
    // "A" comes before "A/B", so a folder is handled before those inside it. Items of equal depth
    // keep the order they arrived in, which makes the result repeatable.
    std::stable_sort(items.begin(), items.end(),
        [&](const Item &a, const Item &b) { return pathDepth(pathOf(a)) < pathDepth(pathOf(b)); });
}

} // namespace

void SharedFolderParticipantService::setIncomingServices(IncomingServices services)
{
    // The whole set is replaced by a new constant object. Code that already holds the former one
    // goes on using it undisturbed.
    std::lock_guard guard(m_snapshotLock);
    m_incoming = std::make_shared<const IncomingServices>(std::move(services));
}

std::shared_ptr<const SharedFolderParticipantService::IncomingServices> SharedFolderParticipantService::incoming() const
{
    std::lock_guard guard(m_snapshotLock);
    // Callers get an object even before any services are set, so they need to test only the single
    // functions in it, not the pointer.
    return m_incoming ? m_incoming : std::make_shared<const IncomingServices>();
}

void SharedFolderParticipantService::refresh()
{
    m_work.async([this] { runRefresh(); });
}

// The relayout comes first, so that the list of devices and what is saved reflect the final
// places. The catalog is written only if one of the two gave a reason, but the change is posted in
// any case.
void SharedFolderParticipantService::runRefresh()
{
    loadCatalog();
    const DeviceRelayout relayout = relayoutDeviceTrees();
    const QList<DeviceToSurface> devices = devicesToSurface();
    if (relayout.changed || !devices.isEmpty())
        saveCatalog();
    postSharedFoldersChanged();
    handToSidebar(devices, relayout.movedDeviceFolders);
    discoverAfterRefresh();
}

// Picks the records that belong to the trees of the user's other computers. Runs on the thread
// that delivers them, so it consults the published snapshot and not m_catalog.
QSet<CloudRecordID> SharedFolderParticipantService::deviceTreeRecordIDs(const QList<CloudRecord> &records) const
{
    const auto services = this->incoming();
    // A missing function or a missing id both end up as an empty string, which isOtherDeviceRecord
    // reads as unknown.
    const QString ownDevice = services->deviceUUID ? services->deviceUUID().value_or(QString()).toUpper() : QString();
    const std::optional<QSet<QUuid>> localFolders = services->localFolderIDs ? services->localFolderIDs() : std::nullopt;
    QSet<CloudRecordID> taken;
    QSet<QUuid> takenAssets;
    for (const CloudRecord &record : records) {
        if (isOthersShareZone(record.recordID().zoneID))
            continue;
        if (record.recordType() == TWSchema::RecordType::folder) {
            const auto folder = TWFolderRecord::fromRecord(record);
            if (folder && isOtherDeviceRecord(folder->macPath, folder->deviceID, folder->id, ownDevice, localFolders))
                taken.insert(record.recordID());
        } else if (record.recordType() == TWSchema::RecordType::asset) {
            const auto asset = TWAssetRecord::fromRecord(record);
            if (asset && isOtherDeviceRecord(asset->macRootPath, asset->deviceID, asset->folderID, ownDevice, localFolders)) {
                taken.insert(record.recordID());
                takenAssets.insert(asset->id);
            }
        }
    }
    // A second pass is needed because proxies and histories name only their photo and may stand
    // before it in the list. The first pass has by now collected the photos of this delivery.
    for (const CloudRecord &record : records) {
        if (isOthersShareZone(record.recordID().zoneID))
            continue;
        std::optional<QUuid> asset;
        if (record.recordType() == TWSchema::RecordType::assetProxy)
            asset = TWAssetID::parseProxyRecordName(record.recordID().recordName);
        else if (record.recordType() == TWSchema::RecordType::assetHistory)
            asset = TWAssetID::parseHistoryRecordName(record.recordID().recordName);
        // The photo may have come with this delivery or with an earlier one. A proxy whose photo
        // is in neither place is not taken.
        if (asset && (takenAssets.contains(*asset) || snapshotContainsAsset(*asset)))
            taken.insert(record.recordID());
    }
    return taken;
}

// Copies a delivered file to a place named after the photo's id, from where the work queue can use
// it later. A failure is logged and gives no path; the record itself is still applied.
std::optional<QString> SharedFolderParticipantService::setAsideBytes(
    const QString &deliveredFile, const QUuid &assetID, BytesKind kind) const
{
    const QString target = sharedcopies::stagedBytesURL(m_base, assetID, kind == BytesKind::proxy);
    const QString kindName = kind == BytesKind::proxy ? QStringLiteral("proxy") : QStringLiteral("thumb");
    const QString root = sharedcopies::rootURL(m_base, false);
    // The root is made on its own first, since the confined copy below works relative to it.
    QDir().mkpath(root);
    std::optional<QString> failure = sharedcopies::makeFoldersInsideCopyRoots(m_base, path::deletingLastComponent(target));
    if (!failure) {
        if (const auto copied = confined::copyFile(deliveredFile, root, target); !copied)
            failure = QString::fromLocal8Bit(std::strerror(copied.error()));
    }
    if (failure) {
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: byte (%1) non messi da parte — %2").arg(kindName, *failure));
        return std::nullopt;
    }
    return target;
}

// Turns raw records into typed items without touching the catalog, so it can run outside the work
// queue. Records that cannot be read as their type are skipped one by one and do not spoil the
// rest.
SharedFolderParticipantService::IncomingBatch SharedFolderParticipantService::collectBatch(
    const QList<CloudRecord> &records) const
{
    const QSet<CloudRecordID> deviceTrees = deviceTreeRecordIDs(records);
    const auto services = this->incoming();
    IncomingBatch batch;
    for (const CloudRecord &record : records) {
        const CloudRecordZoneID &zone = record.recordID().zoneID;
        const bool sharedZone = isOthersShareZone(zone);
        // Only other people's zones are noted by name. A record from the user's own zones passes
        // just when it belongs to another computer's tree; the rest is the user's own library and
        // is not copied.
        if (sharedZone)
            batch.zoneNames.insert(zone.zoneName);
        else if (!deviceTrees.contains(record.recordID()))
            continue;
        const QString &type = record.recordType();
        // A share record becomes no item of the batch. It only marks its zone, so that
        // enqueueBatch has the permission looked up again.
        if (record.isShare() || type == CloudShare::recordTypeName) {
            if (sharedZone)
                batch.changedShares.insert(zone.zoneName);
        } else if (type == TWSchema::RecordType::folder) {
            const auto folder = TWFolderRecord::fromRecord(record);
            if (!folder)
                continue;
            // The mosaic is stored right here, not with the rest of the batch, as the file belongs
            // to this delivery.
            if (folder->thumbnail && folder->thumbnail->fileURL && services->storeMosaic)
                services->storeMosaic(*folder->thumbnail->fileURL, folder->id);
            // The path is left out for another person's zone, where it would describe a place on
            // the owner's computer.
            batch.folders.append({ *folder, zone, sharedZone ? std::nullopt : std::optional(folder->macPath) });
        } else if (type == TWSchema::RecordType::asset) {
            const auto asset = TWAssetRecord::fromRecord(record);
            if (!asset)
                continue;
            // The change tag and the sidecar text are taken along now; the thumbnail's path stays
            // empty until a file has been set aside.
            IncomingAsset item { *asset, zone, record.recordChangeTag(), asset->sidecarText().value_or(QString()), {} };
            // Every photo of a copy shows the same size, whatever sizes its record carries now.
            for (const auto *tier : { &asset->thumb, &asset->thumb1024, &asset->thumb2048, &asset->thumb256 }) {
                if (!*tier)
                    continue;
                // The first size the record names decides, even when its file is missing. A record
                // with thumb but no file for it, and a file for thumb1024, therefore gets no
                // picture now and does not fall back to the other size.
                if ((*tier)->fileURL)
                    item.thumb = setAsideBytes(*(*tier)->fileURL, asset->id, BytesKind::thumbnail);
                break;
            }
            batch.assets.append(std::move(item));
        } else if (type == TWSchema::RecordType::assetProxy) {
            if (const auto proxy = TWAssetProxyRecord::fromRecord(record))
                batch.proxies.append({ proxy->assetID, zone });
        } else if (type == TWSchema::RecordType::assetHistory) {
            if (auto history = TWAssetHistoryRecord::fromRecord(record))
                batch.histories.append(std::move(*history));
        }
    }
    return batch;
}

// Returns without waiting for the catalog. Histories and the other records go into separate
// blocks, histories first, and lookups of shares are requested from here.
void SharedFolderParticipantService::enqueueBatch(const IncomingBatch &batch)
{
    // The owner changed the share: what this user may do, or whether they are still on it, is
    // learned now rather than at the next start.
    if (!batch.changedShares.isEmpty()) {
        if (const auto services = this->incoming(); services->lookupZones)
            services->lookupZones(batch.changedShares);
    }
    if (!batch.histories.isEmpty())
        m_work.async([this, histories = batch.histories] { applyHistories(histories); });
    // A delivery of only histories or share records ends here: there is no entry to create, and
    // the lookup for a changed share has been requested above.
    if (batch.folders.isEmpty() && batch.assets.isEmpty() && batch.proxies.isEmpty())
        return;
    m_work.async([this, batch] { applyBatch(batch); });
    // Held for the loop: the work queue may publish a newer catalog meanwhile.
    const Snapshot entries = snapshot();
    // The names come from the published snapshot, which may not contain the batch just queued.
    // That is what is wanted: a zone new with this batch should count as unknown.
    QSet<QString> known;
    for (const SharedFolderEntry &entry : *entries)
        known.insert(entry.zoneName);
    // New entries of such a zone start without a known permission, and often without the owner's
    // name, so its share is looked up at once.
    const QSet<QString> fresh = batch.zoneNames - known;
    const auto services = this->incoming();
    if (!fresh.isEmpty() && services->lookupZones)
        services->lookupZones(fresh);
}

// Drops the records of zones that went while the batch was being read or was waiting in the queue.
// Without it, applying them would bring back folders that removeLocalCopy has just taken out.
SharedFolderParticipantService::IncomingBatch SharedFolderParticipantService::withoutGoneZones(const IncomingBatch &batch) const
{
    const QSet<QString> gone = goneZones();
    // The common case: no zone is gone, or none of this batch is among them, and the batch passes
    // as it is.
    if (gone.isEmpty() || !batch.zoneNames.intersects(gone))
        return batch;
    QHash<QString, qsizetype> dropped;
    const auto keep = [&](const CloudRecordZoneID &zone) {
        if (!gone.contains(zone.zoneName))
            return true;
        // Counted per zone across folders, photos and proxies, so that the log shows one line for
        // each zone.
        ++dropped[zone.zoneName];
        return false;
    };
    IncomingBatch kept = batch;
    kept.folders.removeIf([&](const IncomingFolder &item) { return !keep(item.zoneID); });
    kept.assets.removeIf([&](const IncomingAsset &item) { return !keep(item.zoneID); });
    kept.proxies.removeIf([&](const IncomingProxy &item) { return !keep(item.zoneID); });
    kept.zoneNames -= gone;
    for (auto zone = dropped.cbegin(); zone != dropped.cend(); ++zone) {
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 is no longer shared with us — %2 records read before it went are dropped")
                                         .arg(zone.key())
                                         .arg(zone.value()));
    }
    return kept;
}

void SharedFolderParticipantService::applyHistories(const QList<TWAssetHistoryRecord> &histories)
{
    loadCatalog();
    const auto services = this->incoming();
    for (const TWAssetHistoryRecord &history : histories) {
        // A merge that reports false ends the matter for this history, and no thumbnail is
        // rendered again for it.
        if (!services->mergeHistory || !services->mergeHistory(history))
            continue;
        const auto found = locateAsset(history.assetID);
        // A merged history whose photo has no entry yet needs no rendering, since there is no
        // local preview to redo.
        if (found && services->rerenderHistoryThumbnails) {
            const SharedFolderEntry &entry = m_catalog.folders[found->first];
            services->rerenderHistoryThumbnails(path::appending(
                sharedcopies::localFolderURL(m_base, entry), entry.assets.value(found->second).localName));
        }
    }
}

// Applies one batch in a fixed order: folder entries, their places on disk, then the photos, which
// need both. The catalog is saved before anything is announced.
void SharedFolderParticipantService::applyBatch(const IncomingBatch &given)
{
    // Checked here on the work queue and not when the batch was queued, because the zone may have
    // gone in between.
    const IncomingBatch batch = withoutGoneZones(given);
    if (batch.folders.isEmpty() && batch.assets.isEmpty() && batch.proxies.isEmpty())
        return;
    loadCatalog();
    QList<IncomingFolder> folders = batch.folders;
    // Parents come first, so a subfolder finds the entry above it already there when its own is
    // made.
    sortByDepth(folders, [](const IncomingFolder &item) { return item.record.displayPath; });
    for (const IncomingFolder &item : folders)
        applyFolderRecord(item.record, item.zoneID, item.devicePath);
    // Collected in a loop of its own after all folders are in, because a folder arriving later in
    // the batch can change the tree an earlier one belongs to.
    QSet<QString> trees;
    for (const IncomingFolder &item : folders) {
        for (const SharedFolderEntry &entry : m_catalog.folders) {
            if (entry.folderID == item.record.id) {
                trees.insert(entry.treeKey());
                break;
            }
        }
    }
    for (const QString &tree : trees)
        placeTreeFolders(tree);
    // Follows the placement of the trees and precedes the photos, so that files are written into
    // folders that have reached their final place.
    const DeviceRelayout relayout = relayoutDeviceTrees();

    qint64 written = 0;
    qint64 waiting = 0;
    // Photos that had been waiting for their folder go first. If the batch also holds a record of
    // the same photo, it is applied afterwards and has the last word.
    const QList<IncomingAsset> assets = takeAssetsWhoseFolderCame(batch) + batch.assets;
    for (const IncomingAsset &asset : assets) {
        switch (applyIncomingAsset(asset)) {
        case AssetOutcome::written: ++written; break;
        case AssetOutcome::waitingForBytes: ++waiting; break;
        case AssetOutcome::notCounted: break;
        }
    }
    // Both lists are drawn up before the save and handed over after it, so the sidebar is not told
    // of trees the saved catalog lacks.
    const QList<TreeToSurface> surfacedTrees = treesToSurface();
    const QList<DeviceToSurface> surfacedDevices = devicesToSurface();
    saveCatalog();
    QString line = QStringLiteral("🤝 Condivise: lotto applicato — %1 cartelle, %2 foto, %3 proxy → %4 file scritti")
                       .arg(batch.folders.size())
                       .arg(batch.assets.size())
                       .arg(batch.proxies.size())
                       .arg(written);
    if (waiting > 0)
        line += QStringLiteral(", %1 senza byte (aspettano il record)").arg(waiting);
    BufferedLogger::shared().log(line);
    handTreesToSidebar(surfacedTrees);
    handToSidebar(surfacedDevices, relayout.movedDeviceFolders);
    postSharedFoldersChanged();
}

// Updates the entry with the record's id if there is one, otherwise creates an entry with its
// folder on disk. An update leaves directoryName alone; moving a folder is left to
// placeTreeFolders.
void SharedFolderParticipantService::applyFolderRecord(
    const TWFolderRecord &record, const CloudRecordZoneID &zoneID, const std::optional<QString> &givenDevicePath)
{
    // A shared zone's folders carry the owner's device values, which say nothing about this
    // user's computers: such a folder is the owner's share whatever they hold. In a share of the
    // user's own they still say which of the user's computers the tree lives on.
    const bool sharedZone = isOthersShareZone(zoneID);
    const std::optional<QString> devicePath = sharedZone ? std::nullopt : givenDevicePath;
    const std::optional<QString> deviceID = sharedZone ? std::nullopt : nonEmpty(record.deviceID);
    const std::optional<QString> deviceName = sharedZone ? std::nullopt : nonEmpty(record.deviceName);
    const auto ownerNames = m_catalog.ownerNames.value_or(QMap<QString, QString>());
    // What every folder record says of its entry; a negative count leaves the known one.
    const auto takeRecord = [&](SharedFolderEntry &entry) {
        entry.zoneName = zoneID.zoneName;
        entry.ownerName = zoneID.ownerName;
        entry.displayName = record.displayName;
        entry.displayPath = record.displayPath;
        entry.rootName = record.rootName;
        entry.devicePath = devicePath;
        entry.deviceID = deviceID;
        entry.deviceName = deviceName;
        if (record.photoCount >= 0)
            entry.declaredPhotoCount = record.photoCount;
        if (record.totalBytes >= 0)
            entry.declaredTotalBytes = record.totalBytes;
    };

    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        SharedFolderEntry &entry = m_catalog.folders[index];
        if (entry.folderID != record.id)
            continue;
        takeRecord(entry);
        // Fills in a missing name only. Replacing a known one is up to rememberOwnerName.
        if (!entry.ownerDisplayName && ownerNames.contains(zoneID.zoneName))
            entry.ownerDisplayName = ownerNames.value(zoneID.zoneName);
        spreadDeviceName(index);
        // The display path may have changed with the record, and with it which folder is the top
        // of a tree.
        assignPlainTreeTops(m_catalog.folders);
        sharedcopies::writeMarkerFile(m_base, m_catalog.folders[index]);
        return;
    }

    // The last value tells whether the folder comes from the user's own computers, which here
    // means any zone that is not another person's share.
    const ArrivingFolder arriving { record.id, record.displayName, record.displayPath,
        deviceID.value_or(QString()), zoneID.zoneName, devicePath, !sharedZone };
    SharedFolderEntry entry;
    entry.folderID = record.id;
    // Chosen while the new entry is not yet in the list, so the list passed along holds only the
    // other folders.
    entry.directoryName = localFolderPath(arriving, m_catalog.folders);
    takeRecord(entry);
    // Asked only after takeRecord has filled in the zone and the device values; on the bare entry
    // the answer would mean nothing.
    const bool ownDevice = entry.isFromOwnDevice();
    if (!ownDevice && ownerNames.contains(zoneID.zoneName))
        entry.ownerDisplayName = ownerNames.value(zoneID.zoneName);
    // The user's own tree can be edited from the start. Another person's folder begins as not
    // editable and not known, until applyDiscoveredShares has read the share.
    entry.canEdit = ownDevice;
    entry.permissionKnown = ownDevice;
    m_catalog.folders.append(entry);
    // A folder above folders already known makes them part of its tree.
    assignPlainTreeTops(m_catalog.folders);
    // Read from the list and not from the local entry, which is a copy made before the tree tops
    // were assigned again.
    const QString tree = m_catalog.folders.constLast().treeKey();
    for (const SharedFolderEntry &other : std::as_const(m_catalog.folders)) {
        // A new subfolder of a tree the user has dismissed is dismissed too; otherwise each folder
        // the owner adds would bring the tree back.
        if (other.folderID != record.id && other.treeKey() == tree && other.dismissed()) {
            m_catalog.folders.last().dismissedFlag = true;
            break;
        }
    }
    // Fetched again so that the path and the marker written below reflect the tree top and the
    // dismissed flag just set.
    entry = m_catalog.folders.constLast();
    spreadDeviceName(m_catalog.folders.size() - 1);
    const QString folder = sharedcopies::localFolderURL(m_base, entry);
    // Asked before the folder is made: a folder that was already there is not announced as new.
    // The call below returns a failure text, so an empty result means success.
    const bool wasThere = QFileInfo::exists(folder);
    if (!sharedcopies::makeFoldersInsideCopyRoots(m_base, folder) && !wasThere)
        announceFolderMade(folder);
    sharedcopies::writeMarkerFile(m_base, entry);
    if (ownDevice) {
        BufferedLogger::shared().log(QStringLiteral("📱 Dal dispositivo: nuova cartella “%1” → %2").arg(entry.displayName, folder));
    } else {
        const QString owner = entry.ownerDisplayName.value_or(zoneID.ownerName + QStringLiteral(" (nome ancora sconosciuto)"));
        BufferedLogger::shared().log(
            QStringLiteral("🤝 Condivise: nuova cartella “%1” da %2 → %3").arg(entry.displayName, owner, folder));
    }
}

// Moves the folders of one tree to their places below the top folder, which itself stays put.
// Returns whether any folder got a new place; one that could not be moved is logged and skipped.
bool SharedFolderParticipantService::placeTreeFolders(const QString &treeKey)
{
    const auto topIndex = treeRootIndex(m_catalog.folders, treeKey);
    if (!topIndex)
        return false;
    const SharedFolderEntry top = m_catalog.folders[*topIndex];
    const bool ownDevice = top.isFromOwnDevice();
    QList<qsizetype> members;
    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        if (index != *topIndex && m_catalog.folders[index].treeKey() == treeKey)
            members.append(index);
    }
    // The positions are sorted, not the catalog. With parents first, moving "X" also brings "X/Y"
    // along, and when its turn comes "X/Y" already has the wanted name and is skipped.
    sortByDepth(members, [this](qsizetype index) { return m_catalog.folders[index].displayPath; });

    bool moved = false;
    for (const qsizetype index : members) {
        SharedFolderEntry &entry = m_catalog.folders[index];
        // No value means the folder has no place below this top, and it stays where it is.
        auto wanted = localSubfolderPath(entry.displayPath, top);
        if (!wanted || *wanted == entry.directoryName)
            continue;
        const QString oldPlace = sharedcopies::localFolderURL(m_base, entry);
        // Answers where the entry would live under another directory name by trying it on a copy,
        // so the real entry stays unchanged until the move has succeeded.
        const auto placeOf = [&](const QString &directoryName) {
            SharedFolderEntry placed = entry;
            placed.directoryName = directoryName;
            return sharedcopies::localFolderURL(m_base, placed);
        };
        // Two folders whose names sanitize alike must not take each other's place, nor may a
        // folder replace something that holds files: the later one takes a suffix.
        const auto isTaken = [&](const QString &directoryName) {
            const QString place = placeOf(directoryName);
            for (qsizetype other = 0; other < m_catalog.folders.size(); ++other) {
                // A place claimed by another entry counts as taken even if nothing exists there on
                // disk yet.
                if (other != index && sharedcopies::localFolderURL(m_base, m_catalog.folders[other]) == place)
                    return true;
            }
            const QFileInfo info(place);
            // An existing empty folder is free to use. A file, or a folder with any content
            // including hidden and system files, makes the place taken.
            return info.exists() && !(info.isDir() && QDir(place).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        };
        if (isTaken(*wanted)) {
            // The suffix comes from the folder's own id and so is the same each time. A folder
            // wanted at "Trip/Day" whose id begins with 3F2504E0 goes to "Trip/Day-3F2504E0", and
            // on the next run the comparison below finds it there and leaves it in peace.
            const QString suffixed = *wanted + QLatin1Char('-') + upperUUIDText(entry.folderID).left(8);
            if (suffixed == entry.directoryName)
                continue;
            wanted = suffixed;
            // If even the suffixed place is taken, the folder keeps its old place and its old
            // entry.
            if (isTaken(*wanted)) {
                BufferedLogger::shared().log(QStringLiteral("⚠️ Condivise: “%1” non spostata sotto %2 — il posto e' occupato")
                                                 .arg(entry.displayName, top.displayName));
                continue;
            }
        }
        const QString newPlace = placeOf(*wanted);
        (void)sharedcopies::makeFoldersInsideCopyRoots(m_base, path::deletingLastComponent(newPlace));
        // An entry whose folder is not on disk has nothing to move; the other branch just makes
        // the folder at the new place.
        if (QFileInfo::exists(oldPlace)) {
            // Only an empty folder nobody owns is left at the new place.
            sharedcopies::removeEmptyFolderInsideCopyRoots(m_base, newPlace);
            // A value here is the reason the move failed. The entry then keeps its directoryName,
            // so the catalog still points to where the files are, and a later run can try again.
            if (const auto failure = sharedcopies::moveInsideCopyRoots(m_base, oldPlace, newPlace)) {
                BufferedLogger::shared().log(QStringLiteral("⚠️ Condivise: “%1” non spostata sotto %2 — %3")
                                                 .arg(entry.displayName, top.displayName, *failure));
                continue;
            }
            announceFolderMove(oldPlace, newPlace);
            // Folders already placed below this one moved with it: they are where they belong.
            const QString oldPrefix = oldPlace + QLatin1Char('/');
            // Goes through the whole catalog, as folders inside the moved one need not be members
            // of this tree. The entry itself is left out; its name is set after the loop.
            for (qsizetype other = 0; other < m_catalog.folders.size(); ++other) {
                SharedFolderEntry &inside = m_catalog.folders[other];
                const QString place = sharedcopies::localFolderURL(m_base, inside);
                if (other == index || !place.startsWith(oldPrefix))
                    continue;
                // Only the front of the path changes. When "X" moves to "Top/X", the entry at
                // "X/Y" keeps the rest "/Y" and becomes "Top/X/Y". The slash at the end of the
                // prefix keeps a neighbour "X2" out.
                inside.directoryName = *wanted + place.mid(oldPlace.size());
                sharedcopies::writeMarkerFile(m_base, inside);
            }
        } else {
            (void)sharedcopies::makeFoldersInsideCopyRoots(m_base, newPlace);
        }
        // Set only now that the folder is at its new place, so that the catalog and the disk
        // agree; the marker is written there afterwards.
        entry.directoryName = *wanted;
        sharedcopies::writeMarkerFile(m_base, entry);
        BufferedLogger::shared().log((ownDevice ? QStringLiteral("📱 Dal dispositivo: “") : QStringLiteral("🤝 Condivise: “"))
            + entry.displayName + QStringLiteral("” messa nell'albero → ") + newPlace);
        moved = true;
    }
    return moved;
}

} // namespace fq
