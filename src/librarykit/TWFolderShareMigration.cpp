// Moving a folder tree's records between zones; see TWFolderShareCore.h.
#include "librarykit/TWFolderShareCore.h"

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWSafePath.h"
#include "librarykit/TWSchema.h"
#include "platform/paths/AppPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace fq {

namespace {

template <class T> using Result = TWFolderShareCore::Result<T>;

// Logging is optional, and calling an empty std::function throws, so messages in this file go
// through this check.
void say(const TWFolderShareCore::LogLine &log, const QString &line)
{
    if (log)
        log(line);
}

// A private folder with a name nobody can guess, in the user's cache folder; it goes with its
// content when the run ends.
Result<std::unique_ptr<QTemporaryDir>> makeStagingFolder(const CloudRecordZoneID &destination)
{
    const QString caches = AppPaths::caches();
    if (!QDir().mkpath(caches))
        return makeUnexpected(TWFolderShareError::stagingFolder(QStringLiteral("cannot create ") + caches));
    // The zone name is there to make the folder recognisable. When it cannot serve as part of a
    // file name it is left out, and the folder is still made.
    const auto zone = TWSafePath::component(destination.zoneName);
    // QTemporaryDir replaces the six X with random characters, which makes the name unique for the
    // run.
    const QString name = QStringLiteral("TWShareMigration-") + (zone ? *zone + u'-' : QString()) + QStringLiteral("XXXXXX");
    auto folder = std::make_unique<QTemporaryDir>(caches + u'/' + name);
    // The constructor does not throw when the folder cannot be created, so the outcome has to be
    // asked for.
    if (!folder->isValid())
        return makeUnexpected(TWFolderShareError::stagingFolder(folder->errorString()));
    return folder;
}

// The copy with the server's record as its base: every key of the copy over it.
CloudRecord copiedOnto(const CloudRecord &server, const CloudRecord &copy)
{
    // Starting from the server's record keeps whatever the copy has no key for, and gives the
    // second save the server's current version to build on.
    CloudRecord merged = server;
    for (const auto &[key, value] : copy.fields()) {
        if (value.type() == CloudValue::Type::Asset) {
            const auto asset = value.toAsset();
            // An asset without a local file has nothing to upload, so the server's own asset stays
            // under that key. Otherwise a new asset is made that carries just the file's location.
            if (asset->fileURL)
                merged.setValue(key, CloudValue::asset(CloudAsset { asset->fileURL }));
            continue;
        }
        merged.setValue(key, value);
    }
    return merged;
}

} // namespace

// The order is folder, photos, proxies, histories. For 2 photos that is 1 + 2 + 2 + 2 = 7 pairs,
// or 5 without proxies. migrateUnits calls this once to count and again to copy, so the same
// arguments must give the same list.
QList<TWFolderShareCore::RecordPair> TWFolderShareCore::recordIDPairs(const QUuid &folderID, const QList<QUuid> &assetIDs,
    const CloudRecordZoneID &source, const CloudRecordZoneID &destination, bool includeProxies)
{
    const auto pair = [](const QString &name, const CloudRecordZoneID &from, const CloudRecordZoneID &to) {
        return RecordPair { CloudRecordID { name, from }, CloudRecordID { name, to } };
    };
    QList<RecordPair> pairs { pair(TWAssetID::folderRecordName(folderID), source, destination) };
    for (const QUuid &asset : assetIDs)
        pairs.append(pair(TWAssetID::assetRecordName(asset), source, destination));
    if (includeProxies) {
        // Proxies live in a companion zone on both sides, so a batch cut from this list can span
        // two zones.
        for (const QUuid &asset : assetIDs)
            pairs.append(pair(TWAssetID::proxyRecordName(asset), proxiesZoneID(source), proxiesZoneID(destination)));
    }
    for (const QUuid &asset : assetIDs)
        pairs.append(pair(TWAssetID::historyRecordName(asset), source, destination));
    return pairs;
}

// An attachment that cannot be copied does not hold up its record: the caller gets nothing for it,
// and the record moves without it. A record that has no attachment, or none on disk, passes
// silently, while a failed copy is logged.
std::optional<CloudAsset> TWFolderShareCore::stageAsset(const std::optional<CloudAsset> &asset, const QString &fileName,
    const QString &stagingFolder, const LogLine &log)
{
    if (!asset || !asset->fileURL)
        return std::nullopt;
    const auto fail = [&](const QString &why) -> std::optional<CloudAsset> {
        say(log, QStringLiteral("⚠️ SHARE: allegato ") + fileName + QStringLiteral(" non copiato — ") + why
                + QStringLiteral("; il record migra senza, si rigenera dopo"));
        return std::nullopt;
    };
    // The joined path must stay a plain file inside the staging folder; a name that does not fit
    // yields nothing and ends here.
    const auto target = TWSafePath::join(stagingFolder, fileName);
    if (!target)
        return fail(QStringLiteral("not a file name"));
    // QFile::copy refuses to overwrite, so a file left under this name by an earlier attempt has
    // to go first. Usually there is none, and the result does not matter.
    QFile::remove(*target);
    QFile file(*asset->fileURL);
    if (!file.copy(*target))
        return fail(file.errorString());
    return CloudAsset { *target };
}

// Decodes the record into its value type and builds a new record from that value, so nothing is
// carried over that the type does not hold. The source record itself is not modified.
std::optional<CloudRecord> TWFolderShareCore::copyRecord(
    const CloudRecord &record, const CloudRecordID &destination, const QString &stagingFolder, const LogLine &log)
{
    const CloudRecordZoneID &zone = destination.zoneID;
    // The suffix keeps files apart that share a UUID: a photo's preview and its XMP file would
    // otherwise get the same name, and the second would replace the first before either was
    // uploaded.
    const auto staged = [&](const std::optional<CloudAsset> &asset, const QUuid &id, const char *suffix) {
        return stageAsset(asset, TWAssetID::uuidText(id) + QLatin1String(suffix), stagingFolder, log);
    };
    const QString &type = record.recordType();
    if (type == TWSchema::RecordType::folder) {
        auto folder = TWFolderRecord::fromRecord(record);
        if (!folder)
            return std::nullopt;
        // If staging fails this becomes empty, and the folder is copied without its preview.
        folder->thumbnail = staged(folder->thumbnail, folder->id, "-mosaic");
        return folder->makeRecord(zone);
    }
    if (type == TWSchema::RecordType::asset) {
        auto asset = TWAssetRecord::fromRecord(record);
        if (!asset)
            return std::nullopt;
        asset->thumb = staged(asset->thumb, asset->id, "-thumb");
        asset->xmpAsset = staged(asset->xmpAsset, asset->id, "-xmp");
        return asset->makeRecord(zone);
    }
    if (type == TWSchema::RecordType::assetProxy) {
        auto proxy = TWAssetProxyRecord::fromRecord(record);
        if (!proxy)
            return std::nullopt;
        proxy->proxy = staged(proxy->proxy, proxy->assetID, "-proxy");
        return proxy->makeRecord(zone);
    }
    if (type == TWSchema::RecordType::assetHistory) {
        const auto history = TWAssetHistoryRecord::fromRecord(record);
        if (!history)
            return std::nullopt;
        return history->makeRecord(zone);
    }
    // A record of an unknown type gives no copy. migrateUnits then counts it as unconfirmed and
    // keeps its source.
    return std::nullopt;
}

Result<QSet<CloudRecordID>> TWFolderShareCore::saveCopies(
    const QList<CloudRecord> &records, CloudDatabase &database, const LogLine &log)
{
    // Not atomic, so one refused record does not undo the others. The returned set then decides
    // which sources may be deleted.
    const auto first = database.modifyRecords(records, {}, CloudSavePolicy::AllKeys, false);
    if (!first)
        return makeUnexpected(TWFolderShareError(first.error()));
    QSet<CloudRecordID> saved;
    QList<CloudRecord> retry;
    for (const CloudRecordResult &result : first->saveResults) {
        if (result.result) {
            saved.insert(result.recordID);
            continue;
        }
        const CloudError &error = result.result.error();
        const auto copy = std::find_if(records.begin(), records.end(),
            [&](const CloudRecord &record) { return record.recordID() == result.recordID; });
        // A retry needs the conflict error, the server's version of the record and our copy of it.
        // If one of them is lacking, the record is logged as not copied and its identifier stays
        // out of the result.
        if (error.code == CloudErrorCode::ServerRecordChanged && error.serverRecord && copy != records.end()) {
            retry.append(copiedOnto(*error.serverRecord, *copy));
            continue;
        }
        say(log, QStringLiteral("⚠️ SHARE: ") + result.recordID.recordName + QStringLiteral(" non copiato — ")
                + error.localizedDescription());
    }
    if (retry.isEmpty())
        return saved;
    const auto second = database.modifyRecords(retry, {}, CloudSavePolicy::AllKeys, false);
    // When the second request fails as a whole, the identifiers saved by the first are dropped
    // with it. The caller stops without deleting their sources, so those records then exist in
    // both zones.
    if (!second)
        return makeUnexpected(TWFolderShareError(second.error()));
    // There is no third attempt. What fails here is logged and stays out of the set, which keeps
    // its source in place.
    for (const CloudRecordResult &result : second->saveResults) {
        if (result.result) {
            saved.insert(result.recordID);
            continue;
        }
        say(log, QStringLiteral("⚠️ SHARE: ") + result.recordID.recordName
                + QStringLiteral(" non copiato al secondo tentativo — ") + result.result.error().localizedDescription());
    }
    return saved;
}

Result<TWFolderShareMigrationReport> TWFolderShareCore::migrateUnits(const QList<TWFolderShareUnit> &units,
    const CloudRecordZoneID &source, const CloudRecordZoneID &destination, CloudDatabase &database, bool includeProxies,
    const LogLine &log, const Progress &progress, const UnitFinished &unitFinished)
{
    TWFolderShareMigrationReport report;
    // The total is summed before anything is copied, so progress is measured against a fixed
    // number from the first call.
    for (const TWFolderShareUnit &unit : units)
        report.total += recordIDPairs(unit.folderID, unit.assetIDs, source, destination, includeProxies).size();
    qsizetype done = 0;

    // The folder lives until this function returns, because the staged files must still exist
    // while saveCopies uploads them. Early returns remove it too.
    auto staging = makeStagingFolder(destination);
    if (!staging)
        return makeUnexpected(staging.error());
    const QString stagingFolder = (*staging)->path();

    for (const TWFolderShareUnit &unit : units) {
        const auto pairs = recordIDPairs(unit.folderID, unit.assetIDs, source, destination, includeProxies);
        // Collected over all batches of the unit and acted on after the last one. An error in the
        // middle returns before a single source of this unit is deleted, so its folder stays
        // complete in the source zone.
        QList<CloudRecordID> deletions;
        // A unit of 45 photos with proxies has 1 + 3 × 45 = 136 pairs, which makes six batches of
        // 20 and one of 16.
        for (const QList<RecordPair> &batch : chunked(pairs, copyBatchSize)) {
            QList<CloudRecordID> sources;
            for (const RecordPair &pair : batch)
                sources.append(pair.source);
            const auto fetched = database.fetchRecords(sources);
            if (!fetched)
                return makeUnexpected(TWFolderShareError(fetched.error()));

            QList<CloudRecord> copies;
            QList<CloudRecordID> copiedSources;
            for (const RecordPair &pair : batch) {
                // Results are matched by identifier, so neither their order nor a left-out entry
                // can pair a record with the wrong destination.
                const auto found = std::find_if(fetched->begin(), fetched->end(),
                    [&](const CloudRecordResult &result) { return result.recordID == pair.source; });
                std::optional<CloudRecord> copy;
                if (found != fetched->end() && found->result)
                    copy = copyRecord(found->result.value(), pair.destination, stagingFolder, log);
                if (!copy) {
                    // Only a record the server says is not there is missing; one it could not
                    // give or that did not read may exist nowhere but in the source.
                    const bool absent = found != fetched->end() && !found->result
                        && found->result.error().code == CloudErrorCode::UnknownItem;
                    // The conditional picks which counter to increment. In both cases the source
                    // is not listed for deletion.
                    ++(absent ? report.missing : report.unconfirmed);
                    ++done;
                    continue;
                }
                copies.append(std::move(*copy));
                // Must stay in step with copies: the loop after the save uses one index for both
                // lists.
                copiedSources.append(pair.source);
            }
            if (!copies.isEmpty()) {
                const auto saved = saveCopies(copies, database, log);
                if (!saved)
                    return makeUnexpected(saved.error());
                for (qsizetype i = 0; i < copies.size(); ++i) {
                    // The saved set holds destination identifiers while deletion needs the source
                    // ones, hence the lookup by one list and the append from the other. A source
                    // whose copy did not save is left alone.
                    if (saved->contains(copies[i].recordID()))
                        deletions.append(copiedSources[i]);
                }
                // Copies that failed to save count as done as well, so progress reaches the total.
                // They appear in none of the report's other counts, just in the log.
                done += copies.size();
            }
            if (progress)
                progress(done, report.total);
        }

        // Without saved copies there are no batches and no request is sent. 801 deletions go out
        // as 400, 400 and 1.
        for (const QList<CloudRecordID> &batch : chunked(deletions, deletionBatchSize)) {
            const auto deleted = database.modifyRecords({}, batch, CloudSavePolicy::IfServerRecordUnchanged, true);
            // A failure here ends the run after the unit's copies were saved, so records not yet
            // deleted remain in both zones.
            if (!deleted)
                return makeUnexpected(TWFolderShareError(deleted.error()));
            // A refused deletion leaves the record in both zones: say so.
            for (const CloudDeletionResult &result : deleted->deleteResults) {
                if (!result.result) {
                    say(log, QStringLiteral("⚠️ SHARE: ") + result.recordID.recordName
                            + QStringLiteral(" not removed from ") + source.zoneName + QStringLiteral(" — ")
                            + result.result.error().localizedDescription());
                }
            }
        }
        report.migrated += deletions.size();
        // Runs after the unit's deletions were requested, and also for a unit that left some
        // records behind, so it marks the end of the work on it rather than a complete move.
        if (unitFinished)
            unitFinished(unit);
    }

    say(log, QStringLiteral("🤝 SHARE: migrati ") + QString::number(report.migrated) + QStringLiteral(" record su ")
            + QString::number(report.total) + QStringLiteral(" (") + QString::number(units.size())
            + QStringLiteral(" cartelle) da ") + source.zoneName + QStringLiteral(" a ") + destination.zoneName);
    return report;
}

Result<TWFolderShareMigrationReport> TWFolderShareCore::migrateFolder(const QUuid &folderID, const QList<QUuid> &assetIDs,
    const CloudRecordZoneID &source, const CloudRecordZoneID &destination, CloudDatabase &database, const LogLine &log,
    const Progress &progress)
{
    return migrateUnits({ TWFolderShareUnit { folderID, assetIDs } }, source, destination, database,
        /*includeProxies=*/true, log, progress);
}

} // namespace fq
