// Stopping a folder share and editing its people; see FolderShareService.h.
#include "sharing/FolderShareService.h"

#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"
#include "platform/files/FilePath.h"
#include "sharing/FolderShareSyncPause.h"

#include <QtCore/QHash>

namespace fq {

// The body given to withStore fills `rows` by reference, which works because withStore returns
// only after the body has run. An unset withStore, a store that does not open and a failed query
// all give an empty list, so callers get no error to handle.
QList<TWSyncStoreLite::FolderRow> FolderShareService::foldersInZone(const QString &zoneName)
{
    QList<TWSyncStoreLite::FolderRow> rows;
    if (m_environment.withStore) {
        m_environment.withStore([&](TWSyncStoreLite &store) {
            if (auto found = store.foldersInZone(zoneName))
                rows = std::move(*found);
        });
    }
    return rows;
}

// The root is taken out by its ID and put back from `row`, so the list has at least one entry and
// its last one is the root. keepUnmovedInZone relies on that place. For a root A with B and C
// below it, the answer is B and C as sorted orders them, then A.
QList<TWSyncStoreLite::FolderRow> FolderShareService::unshareOrder(const TWSyncStoreLite::FolderRow &row)
{
    QList<TWSyncStoreLite::FolderRow> others = foldersInZone(row.zoneName);
    others.removeIf([&](const TWSyncStoreLite::FolderRow &folder) { return folder.folderID == row.folderID; });
    QList<TWSyncStoreLite::FolderRow> ordered = TWFolderTree::sorted(others);
    ordered.append(row);
    return ordered;
}

// Works in three steps: asset IDs are read from the store, the cloud is asked which records are
// still in `zone`, and the marks are written in a second visit to the store. `rows` must not be
// empty and must end with the root, as unshareOrder builds it.
void FolderShareService::keepUnmovedInZone(
    const QList<TWSyncStoreLite::FolderRow> &rows, const CloudRecordZoneID &zone, CloudDatabase &database)
{
    const CloudRecordZoneID mainZone = TWFolderShareCore::privateZoneID(TWSchema::mainZoneName);
    QHash<QUuid, QList<QUuid>> assets;
    m_environment.withStore([&](TWSyncStoreLite &store) {
        for (const TWSyncStoreLite::FolderRow &row : rows) {
            if (const auto found = store.assetsInFolder(row.folderID)) {
                for (const TWSyncStoreLite::AssetRow &asset : *found)
                    assets[row.folderID].append(asset.assetID);
            }
        }
    });
    // The cloud is asked outside the store, which sync needs meanwhile.
    QList<QUuid> remaining;
    for (const TWSyncStoreLite::FolderRow &row : rows) {
        // The root stays marked whatever happened, so that Stop Sharing can be tried again.
        bool remains = row.folderID == rows.last().folderID;
        // Only the source half of each pair is used below: the question is what still lies in the
        // share zone, not what reached the main one.
        const auto pairs = TWFolderShareCore::recordIDPairs(row.folderID, assets.value(row.folderID), zone, mainZone, true);
        for (const auto &batch : TWFolderShareCore::chunked(pairs, TWFolderShareCore::copyBatchSize)) {
            // One record found is enough to keep the folder, so the remaining batches are not
            // fetched. For the root this ends the loop before its first request.
            if (remains)
                break;
            QList<CloudRecordID> sources;
            for (const TWFolderShareCore::RecordPair &pair : batch)
                sources.append(pair.source);
            const auto fetched = database.fetchRecords(sources);
            // Unknown counts as still there: the zone is kept either way.
            remains = !fetched || std::any_of(fetched->begin(), fetched->end(), [](const CloudRecordResult &result) {
                // A record counts as gone only on UnknownItem. With the results UnknownItem,
                // UnknownItem and a network failure, the folder remains; it is let go only when
                // each record in all its batches is unknown.
                return bool(result.result) || result.result.error().code != CloudErrorCode::UnknownItem;
            });
        }
        if (remains)
            remaining.append(row.folderID);
    }
    m_environment.withStore([&](TWSyncStoreLite &store) {
        for (const QUuid &folderID : remaining)
            (void)store.setFolderZone(zone.zoneName, folderID);
    });
    // Comes after the marks are written, so that the engines read the restored zones and not the
    // ones before.
    if (m_environment.refreshSharedZoneFolders)
        m_environment.refreshSharedZoneFolders();
}

// Blocks on the cloud and belongs on moveQueue(). After a failed move the root keeps its share
// zone mark, so a second call passes the checks below and goes on with what is left.
FolderShareService::Result<void> FolderShareService::unshare(const QString &folderURL, const Progress &progress)
{
    using Kind = FolderShareError::Kind;
    CloudDatabase *private_ = database();
    if (!private_)
        return makeUnexpected(FolderShareError::of(Kind::syncUnavailable));
    const auto row = folderRow(folderURL);
    // Without a row there is no stored path, so the name for the message comes from the URL
    // itself.
    if (!row)
        return makeUnexpected(FolderShareError::of(Kind::notEnrolled, path::lastComponent(path::standardized(folderURL))));
    if (!TWSchema::isSharedZoneName(row->zoneName))
        return makeUnexpected(FolderShareError::of(Kind::notShared));
    const QString name = path::lastComponent(row->macPath);
    // The list is taken before anything moves and stays unchanged: later passes work on `moving`,
    // while keepUnmovedInZone needs this one with the root at its end.
    const QList<TWSyncStoreLite::FolderRow> folders = unshareOrder(*row);
    log(QStringLiteral("🤝 SHARE: ritiro la condivisione di “%1” (%2 cartelle)").arg(name).arg(folders.size()));

    const CloudRecordZoneID shareZone = TWFolderShareCore::privateZoneID(row->zoneName);
    const CloudRecordZoneID mainZone = TWFolderShareCore::privateZoneID(TWSchema::mainZoneName);
    // Lives until the method returns, so each exit below resumes sync exactly once, and on success
    // only after the zone is deleted. Both ends of the move are held, along with the main zone's
    // proxies zone.
    const FolderShareSyncPause pause(m_environment, { shareZone, mainZone, TWFolderShareCore::proxiesZoneID(mainZone) });
    // The alert shows `cause`; the log keeps its own words when it has them.
    const auto failed = [&](const QString &cause, const QString &logged = {}) {
        log(QStringLiteral("⚠️ SHARE: “") + name + QStringLiteral("” non riportata indietro — ") + (logged.isEmpty() ? cause : logged));
        return makeUnexpected(FolderShareError::of(Kind::migrationFailed, cause));
    };

    const auto share = TWFolderShareCore::fetchZoneShare(shareZone, *private_);
    if (!share)
        return failed(share.error().description());
    // No share in the zone is not an error: an earlier attempt may have deleted it and then
    // stopped during the move. The records still have to come home.
    if (*share) {
        // Deleted before the first record moves, so that the invited people lose access at once.
        // If this fails, nothing has been moved yet.
        if (auto deleted = TWFolderShareCore::deleteShare(**share, *private_); !deleted)
            return failed(deleted.error().description());
    }
    // A folder of the tree scanned while the others moved joins the share again, as a folder inside
    // a shared one does: once the root is home nothing can join, and the joined come home too.
    QList<TWSyncStoreLite::FolderRow> moving = folders;
    for (int pass = 0; !moving.isEmpty(); ++pass) {
        // Passes 0, 1 and 2 move records; pass 3 is reached only if folders are still in the zone
        // after the third move, and gives up.
        if (pass == maximumHomecomings) {
            keepUnmovedInZone(folders, shareZone, *private_);
            return failed(QStringLiteral("folders kept joining the share while it stopped"));
        }
        // Only the first pass reports progress; a later one counts just the folders that joined
        // and would start the user's bar over.
        const auto report = migrateRows(moving, shareZone, mainZone, *private_, pass == 0 ? progress : Progress());
        if (!report) {
            keepUnmovedInZone(folders, shareZone, *private_);
            return makeUnexpected(report.error());
        }
        // Deleting the zone would take with it whatever did not come back.
        if (const qsizetype left = report->total - report->migrated - report->missing; left > 0) {
            // Missing records are subtracted like migrated ones and do not hold up the stop. With
            // total 500, migrated 480 and missing 15, left is 5 and the zone is kept.
            keepUnmovedInZone(folders, shareZone, *private_);
            return failed(QStringLiteral("%1 records did not come back to the personal library").arg(left),
                QStringLiteral("%1 record non sono tornati nella libreria").arg(left));
        }
        // `row` is a copy from before the move, so its zoneName still names the share zone
        // although the store may have the folder elsewhere by now.
        moving = foldersInZone(row->zoneName);
    }
    if (auto deleted = TWFolderShareCore::deleteZone(shareZone, *private_); !deleted)
        return failed(deleted.error().description());
    log(QStringLiteral("🤝 SHARE: “") + name + QStringLiteral("” di nuovo solo nella libreria personale"));
    return {};
}

// Blocks on the cloud. Unlike unshare, it answers notShared for a folder without a row too, not
// notEnrolled.
FolderShareService::Result<CloudShare> FolderShareService::currentShare(const QString &folderURL)
{
    using Kind = FolderShareError::Kind;
    CloudDatabase *private_ = database();
    if (!private_)
        return makeUnexpected(FolderShareError::of(Kind::syncUnavailable));
    const auto row = folderRow(folderURL);
    if (!row || !TWSchema::isSharedZoneName(row->zoneName))
        return makeUnexpected(FolderShareError::of(Kind::notShared));
    auto share = existingShare(*row, *private_);
    if (!share)
        return makeUnexpected(share.error());
    // existingShare can succeed and still hold no share, so the outer result and the inner
    // optional are tested separately.
    if (!*share)
        return makeUnexpected(FolderShareError::of(Kind::notShared));
    return **share;
}

FolderShareService::Result<void> FolderShareService::setPermission(
    CloudShareParticipant::Permission permission, const QString &participantID, const QString &folderURL)
{
    const auto share = currentShare(folderURL);
    if (!share)
        return makeUnexpected(share.error());
    // A null database has already ended in currentShare's syncUnavailable, so it is not tested
    // again here.
    const auto name = TWFolderShareCore::setParticipantPermission(permission, participantID, *share, *database());
    if (!name)
        return makeUnexpected(FolderShareError::of(FolderShareError::Kind::cloudFailure, name.error().description()));
    // The call can succeed without a name; then nothing is logged and the answer is still success.
    if (*name) {
        log(QStringLiteral("🤝 SHARE: ") + **name + QStringLiteral(" ora ")
            + (permission == CloudShareParticipant::Permission::ReadWrite ? QStringLiteral("puo' modificare")
                                                                           : QStringLiteral("puo' solo vedere")));
    }
    return {};
}

// Takes the same path as setPermission: the share is fetched afresh for each call, and a cloud
// failure carries its description as the payload.
FolderShareService::Result<void> FolderShareService::removeParticipant(const QString &participantID, const QString &folderURL)
{
    const auto share = currentShare(folderURL);
    if (!share)
        return makeUnexpected(share.error());
    const auto name = TWFolderShareCore::removeParticipant(participantID, *share, *database());
    if (!name)
        return makeUnexpected(FolderShareError::of(FolderShareError::Kind::cloudFailure, name.error().description()));
    if (*name)
        log(QStringLiteral("🤝 SHARE: ") + **name + QStringLiteral(" non ha piu' accesso"));
    return {};
}

} // namespace fq
