// What else other computers' records bring: deletions (rows forgotten, files never touched),
// search words offered to the search index, and edit-history versions; see XMPSyncApplier.h.
#include "sync/XMPSyncApplier.h"

#include "librarykit/TWAssetID.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"

#include <QtCore/QDir>

namespace fq {

using sync_detail::log;

namespace {

// Brings in three kinds of received change: record deletions, search words and edit-history
// records. applyDeletions passes the record IDs to the service hooks at once and then queues
// forgetRows, which drops deletions that no longer apply and deletes the remaining rows from the
// store. The other two entry points do their work directly on the caller's thread, matching what
// arrived to local images through the store. The service hooks are optional, and a step whose hook
// is unset is left out.
QString shortUUIDText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

void XMPSyncApplier::applyDeletions(const QList<CloudRecordID> &recordIDs, CloudDatabase::Scope scope)
{
    // Deletions in the shared scope end here: they do not reach the gallery, the originals or the
    // local rows handled below.
    if (scope == CloudDatabase::Scope::Shared) {
        if (!recordIDs.isEmpty() && m_services.handleSharedFolderDeletions)
            m_services.handleSharedFolderDeletions(recordIDs);
        return;
    }
    if (m_services.handleSharedFolderDeletions)
        m_services.handleSharedFolderDeletions(recordIDs);
    if (m_services.applyGalleryDeletions)
        m_services.applyGalleryDeletions(recordIDs);
    if (m_services.forgetDeletedOriginals)
        m_services.forgetDeletedOriginals(recordIDs);
    QList<QUuid> assets;
    QList<QUuid> folders;
    QHash<QString, QString> zoneOfRecord;
    for (const CloudRecordID &id : recordIDs) {
        // A record name is tried against both forms; one that parses as neither an asset nor a
        // folder adds no row work, though the hooks above have already seen it.
        if (const auto asset = TWAssetID::parseAssetRecordName(id.recordName))
            assets.append(*asset);
        if (const auto folder = TWAssetID::parseFolderRecordName(id.recordName))
            folders.append(*folder);
        // The first zone seen for a record name is kept, and forgetRows later compares it with the
        // zone the local folder row has.
        if (!zoneOfRecord.contains(id.recordName))
            zoneOfRecord.insert(id.recordName, id.zoneID.zoneName);
    }
    if (assets.isEmpty() && folders.isEmpty())
        return;
    // The queued task holds only a weak pointer, so waiting work does not keep the applier alive;
    // if it is gone by then, the rows stay as they are.
    const std::weak_ptr<XMPSyncApplier> weak = weak_from_this();
    m_work.async([weak, assets, zoneOfRecord, folders] {
        if (const auto applier = weak.lock())
            applier->forgetRows(assets, zoneOfRecord, folders);
    });
}

// Works in three passes: drop deletions that come from a folder's former zone, ask the library
// which of the held records still exist and drop those too, then delete what is left.
void XMPSyncApplier::forgetRows(const QList<QUuid> &assets, const QHash<QString, QString> &zoneOfRecord, const QList<QUuid> &folders)
{
    const auto zoneOf = [&](const QString &recordName) -> std::optional<QString> {
        const auto found = zoneOfRecord.constFind(recordName);
        return found == zoneOfRecord.constEnd() ? std::nullopt : std::optional<QString>(*found);
    };
    // Only rows this computer holds are worth asking the library about.
    QList<CloudRecordID> held;
    // An unknown zone becomes an empty name here, and the owner is the current user in each case,
    // since shared-scope deletions do not get this far.
    const auto recordID = [&](const QString &name) {
        return CloudRecordID { name, CloudRecordZoneID { zoneOf(name).value_or(QString()), CloudRecordZoneID::currentUserDefaultName } };
    };
    // The photos of one folder go together: its zone is read once.
    QHash<QUuid, std::optional<QString>> folderZones;
    const auto folderZone = [&](const QUuid &folder) {
        auto found = folderZones.find(folder);
        // A folder without a row is cached as well, as nullopt, so it too is looked up once per
        // call.
        if (found == folderZones.end())
            found = folderZones.insert(folder, heldFolderZone(folder));
        return *found;
    };
    QList<QUuid> retainedAssets;
    for (const QUuid &asset : assets) {
        const QString name = TWAssetID::assetRecordName(asset);
        const auto row = m_store.asset(asset);
        // The first test is for a failed read, the second for a missing row; both count as not
        // held.
        const bool holds = row && *row;
        // An asset is judged by the zone of the folder its local row belongs to. Without a row
        // there is no zone to compare, so the deletion is kept.
        if (ignoreMigratedDeletion(zoneOf(name), holds ? folderZone((*row)->folderID) : std::nullopt))
            continue;
        // Assets without a local row remain in the list, but only held ones are put to the library
        // in the check below.
        retainedAssets.append(asset);
        if (holds)
            held.append(recordID(name));
    }
    QList<QUuid> retainedFolders;
    for (const QUuid &folder : folders) {
        const QString name = TWAssetID::folderRecordName(folder);
        const std::optional<QString> zone = folderZone(folder);
        if (ignoreMigratedDeletion(zoneOf(name), zone))
            continue;
        retainedFolders.append(folder);
        if (zone)
            held.append(recordID(name));
    }
    const QSet<QString> stale = deletionsOverRecordsStillThere(held);
    retainedAssets.removeIf([&](const QUuid &asset) { return stale.contains(TWAssetID::assetRecordName(asset)); });
    retainedFolders.removeIf([&](const QUuid &folder) { return stale.contains(TWAssetID::folderRecordName(folder)); });
    if (retainedAssets.isEmpty() && retainedFolders.isEmpty())
        return;
    for (const QUuid &asset : retainedAssets) {
        // Each row is deleted in its own store call, so one failure is logged and the loop goes on
        // to the others.
        const auto deleted = m_store.withLite<void>([&](TWSyncStoreLite &lite) { return lite.deleteAsset(asset); });
        if (!deleted) {
            log(QStringLiteral("☁️ Sync ↓: riga ") + shortUUIDText(asset) + QStringLiteral(" non rimossa — ")
                + deleted.error().description());
        }
    }
    for (const QUuid &folder : retainedFolders) {
        const auto deleted = m_store.withLite<void>([&](TWSyncStoreLite &lite) { return lite.deleteFolder(folder); });
        if (!deleted) {
            log(QStringLiteral("☁️ Sync ↓: cartella ") + shortUUIDText(folder) + QStringLiteral(" non rimossa — ")
                + deleted.error().description());
        }
    }
    log(QStringLiteral("☁️ Sync ↓: ") + QString::number(retainedAssets.size()) + QStringLiteral(" foto e ")
        + QString::number(retainedFolders.size()) + QStringLiteral(" cartelle rimosse dal cloud — ")
        + QStringLiteral("dimenticate dal database locale, i file sul disco NON sono stati toccati"));
}

// Returns nullopt both when the read fails and when there is no such folder row; callers treat the
// two alike.
std::optional<QString> XMPSyncApplier::heldFolderZone(const QUuid &folderID)
{
    const auto row = m_store.folder(folderID);
    if (!row || !*row)
        return std::nullopt;
    return (*row)->zoneName;
}

// Tells a real deletion from the trace of a move between zones. If the deletion names zone A while
// the local folder row already says B, it returns true and the row survives. Equal zones, or
// either one unknown, return false and let the deletion go on.
bool XMPSyncApplier::ignoreMigratedDeletion(const std::optional<QString> &zoneName, const std::optional<QString> &folderZone)
{
    if (!zoneName || !folderZone || *folderZone == *zoneName)
        return false;
    log(QStringLiteral("☁️ Sync ↓: cancellazione da ") + *zoneName + QStringLiteral(" ignorata — quella cartella ora vive in ")
        + *folderZone + QStringLiteral(" (migrazione di zona, TW-MAC-021)"));
    return true;
}

// Returns the names whose deletion must not be applied. Without the recordsStillThere hook the set
// is empty and the deletions all pass; if the question fails, every name asked about is returned,
// because keeping a row is the outcome that loses nothing.
QSet<QString> XMPSyncApplier::deletionsOverRecordsStillThere(const QList<CloudRecordID> &recordIDs)
{
    if (recordIDs.isEmpty() || !recordsStillThere)
        return {};
    // Asked a request's worth at a time, as any read of many records.
    CloudResult<QSet<CloudRecordID>> there = QSet<CloudRecordID> {};
    // With a limit of 2, five IDs are asked as 2, 2 and 1. The first error replaces the set
    // gathered so far and ends the loop.
    for (qsizetype start = 0; start < recordIDs.size() && there; start += CloudDatabase::maximumItemsPerRequest) {
        const auto part = recordsStillThere(recordIDs.mid(start, CloudDatabase::maximumItemsPerRequest));
        if (part)
            there->unite(*part);
        else
            there = makeUnexpected(part.error());
    }
    QSet<QString> kept;
    for (const CloudRecordID &id : recordIDs) {
        // The error test must come first, as there is no set to look into after a failure.
        if (!there || there->contains(id))
            kept.insert(id.recordName);
    }
    if (!there) {
        log(QStringLiteral("☁️ Sync ↓: ") + QString::number(kept.size())
            + QStringLiteral(" deletions not applied — the library cannot say whether their records are back (")
            + there.error().localizedDescription() + QStringLiteral("); the rows stay"));
    } else if (!kept.isEmpty()) {
        log(QStringLiteral("☁️ Sync ↓: ") + QString::number(kept.size())
            + QStringLiteral(" deletions ignored — their records are in the library again (a folder moved back)"));
    }
    return kept;
}

void XMPSyncApplier::applySearchWords(const QList<SearchWords> &items)
{
    QList<std::pair<QString, TWAssetSearchFields>> found;
    qint64 missing = 0;
    for (const SearchWords &item : items) {
        // Items with no local image are only counted, for the log line below.
        if (const auto target = locateLocal(item.assetID, item.macRootPath, item.relativePath, item.fingerprint))
            found.append({ target->imagePath, item.fields });
        else
            ++missing;
    }
    if (found.isEmpty() || !m_services.applyRemoteVisionFields)
        return;
    const qint64 adopted = m_services.applyRemoteVisionFields(found);
    if (adopted <= 0)
        return;
    // With 10 items, 7 of them found here and 5 adopted, this reports 5 taken, 2 that already had
    // a good analysis and 3 not on this computer.
    log(QStringLiteral("☁️ Sync ↓ parole di ricerca: ") + QString::number(adopted) + QStringLiteral(" foto prendono i tag di un altro dispositivo ")
        + u'(' + QString::number(found.size() - adopted) + QStringLiteral(" avevano gia' un'analisi buona, ") + QString::number(missing)
        + QStringLiteral(" non sono su ") + QStringLiteral("questo computer) — l'analisi non ci ripassa"));
}

void XMPSyncApplier::applyHistory(const QList<TWAssetHistoryRecord> &records)
{
    if (!m_services.mergeReceivedHistory)
        return;
    for (const TWAssetHistoryRecord &record : records) {
        // Thumbnails are redrawn only for a record whose merge returns true.
        if (!m_services.mergeReceivedHistory(record))
            continue;
        const auto row = m_store.asset(record.assetID);
        // The image path is rebuilt from the local row, so it is valid for this computer. Without
        // a row the merge stands and no redraw is requested.
        if (row && *row && m_services.rerenderHistoryThumbnails)
            m_services.rerenderHistoryThumbnails(QDir((*row)->rootPath).filePath((*row)->relativePath));
    }
}

} // namespace fq
