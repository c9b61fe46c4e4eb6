// Moving a folder tree's records between zones against the embedded cloud backend: what is
// planned, copied with its files and deleted, and what happens when a request fails part way,
// when a copy meets a changed server record, and when the source refuses a deletion.
#include "CloudFixture.h"
#include "FaultInjectingDatabase.h"

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWAssetProxyRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWFolderRecord.h"
#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSchema.h"
#include "platform/paths/AppPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace {

using namespace fq;
using Core = TWFolderShareCore;

// Runs whole migrations between a main zone, its proxies zone and a shared zone, and checks the
// report, the log and what each zone holds afterwards. A folder and its photos form a unit: its
// records are fetched and copied in batches, and its sources are deleted once its copies are
// through. That order is what the failure tests probe, by making a fetch, a save, a file copy or a
// deletion go wrong. The fixture builds units with real attachment files and collects log lines,
// and a fault-injecting wrapper supplies the errors.
const QString sharedZoneName = QStringLiteral("shared-6F9619FF-8B86-D011-B42D-00C04FC964FF");

QByteArray contents(const QFileInfo &file)
{
    // A file that cannot be opened gives empty bytes, so a lost attachment shows up as a mismatch
    // with the non-empty content expected of it.
    QFile in(file.filePath());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

class TWFolderShareMigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        alice = test::openCloudUser(m_dir.path(), "_alice", "alice@example.org");
        // The main zone keeps proxies in a zone of its own, which must exist before addFolder
        // saves there. The shared zone needs no companion, as it holds its own proxies.
        for (const auto &zone : { main, Core::proxiesZoneID(main), shared })
            ASSERT_TRUE(Core::createZone(zone, db()));
    }

    CloudDatabase &db() { return alice->privateCloudDatabase(); }

    // Writes an attachment into the temporary directory and returns its path. A repeated name
    // overwrites the earlier file, so successive folders reuse the same paths.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // A folder in the main zone with n photos (their proxies beside it), of which those below
    // `withHistory` have an edit history.
    TWFolderShareUnit addFolder(int photos, int withHistory)
    {
        // The unit lists the identifiers the migration works from; the record names in both zones
        // are derived from them.
        TWFolderShareUnit unit { QUuid::createUuid(), {} };
        TWFolderRecord folder;
        folder.id = unit.folderID;
        folder.displayName = QStringLiteral("Trip");
        folder.thumbnail = CloudAsset { file(QStringLiteral("mosaic.png"), "mosaic") };
        QList<CloudRecord> records { folder.makeRecord(main) };
        QList<CloudRecord> proxies;
        for (int i = 0; i < photos; ++i) {
            TWAssetRecord asset;
            asset.id = QUuid::createUuid();
            asset.folderID = unit.folderID;
            asset.fileName = QStringLiteral("IMG_%1.jpg").arg(i);
            // The index is part of the content, so a preview that ends up on the wrong photo is
            // noticed. The two preview sizes differ as well, "thumb1" against "tier1".
            asset.thumb = CloudAsset { file(QStringLiteral("thumb%1").arg(i), "thumb" + QByteArray::number(i)) };
            asset.thumb256 = CloudAsset { file(QStringLiteral("tier%1").arg(i), "tier" + QByteArray::number(i)) };
            records.append(asset.makeRecord(main));
            proxies.append(TWAssetProxyRecord { asset.id, CloudAsset { file(QStringLiteral("proxy%1").arg(i), "proxy") }, 4096, false, 1 }
                               .makeRecord(Core::proxiesZoneID(main)));
            // Photos from withHistory upwards get no history record. The migration still plans one
            // for each photo, so these appear as missing sources in the report.
            if (i < withHistory) {
                const TWHistoryVersion version { QDateTime::fromMSecsSinceEpoch(1000 * i, Qt::UTC), std::nullopt, QStringLiteral("{}") };
                records.append(TWAssetHistoryRecord(asset.id, { version }, 1).makeRecord(main));
            }
            unit.assetIDs.append(asset.id);
        }
        // Records of both zones go out together, in batches of at most 400. The policy that writes
        // all keys needs no earlier server copy.
        for (const auto &batch : Core::chunked(records + proxies, 400))
            EXPECT_TRUE(db().modifyRecords(batch, {}, CloudSavePolicy::AllKeys, false));
        return unit;
    }

    // Any failed fetch counts as absent, whatever the reason for the failure.
    bool exists(const QString &name, const CloudRecordZoneID &zone) { return bool(db().fetchRecord(CloudRecordID { name, zone })); }

    // Finds the migration's temporary folders under the caches directory, hidden ones included.
    // Tests expect none to remain, whether the run succeeded or failed.
    QStringList stagingFolders() const
    {
        return QDir(AppPaths::caches()).entryList({ QStringLiteral("TWShareMigration-*") }, QDir::Dirs | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CloudContainer> alice;
    const CloudRecordZoneID main = Core::privateZoneID(TWSchema::mainZoneName);
    const CloudRecordZoneID shared = Core::privateZoneID(sharedZoneName);
    // Collects the lines of every migration a test runs, so after a second run the earlier lines
    // are still there.
    QStringList log;
    const Core::LogLine logLine = [this](const QString &line) { log.append(line); };
};

TEST_F(TWFolderShareMigrationTest, PlansOnePairPerRecordInTheRightZones)
{
    const QUuid folder = QUuid::createUuid();
    const QList<QUuid> photos { QUuid::createUuid(), QUuid::createUuid() };
    const auto without = Core::recordIDPairs(folder, photos, main, shared, false);
    const auto with = Core::recordIDPairs(folder, photos, main, shared, true);
    // One pair for the folder, then a photo and a history for each of the two photos, making 5.
    // Proxies add one more per photo, making 7.
    EXPECT_EQ(without.size(), 1 + 2 * 2);
    ASSERT_EQ(with.size(), 1 + 3 * 2);
    EXPECT_EQ(with[0].source.recordName, QStringLiteral("folder-") + TWAssetID::uuidText(folder));
    EXPECT_EQ(with[1].destination, (CloudRecordID { QStringLiteral("asset-") + TWAssetID::uuidText(photos[0]), shared }));
    // Index 3 is a proxy and index 6 the second photo's history, so the pairs do not repeat in a
    // fixed group of three per photo. Code that picks a pair by position depends on this order.
    EXPECT_EQ(with[3].source.zoneID.zoneName, QStringLiteral("TarnwickLibrary-proxies"));
    EXPECT_EQ(with[3].destination.zoneID, shared) << "a shared zone holds its own proxies";
    EXPECT_EQ(with[6].source.recordName, QStringLiteral("history-") + TWAssetID::uuidText(photos[1]));
    EXPECT_EQ(Core::recordIDPairs(folder, {}, main, shared, true).size(), 1);
}

TEST_F(TWFolderShareMigrationTest, MovesATreeWithItsFilesAndReports)
{
    const TWFolderShareUnit trip = addFolder(3, 2);
    const TWFolderShareUnit empty = addFolder(0, 0);
    QList<std::pair<qsizetype, qsizetype>> progress;
    QList<QUuid> finished;
    // The empty folder is passed along to show that a unit without photos is still moved and
    // reported as finished.
    const auto report = Core::migrateUnits({ trip, empty }, main, shared, db(), /*includeProxies=*/true, logLine,
        [&](qsizetype done, qsizetype total) { progress.append({ done, total }); },
        [&](const TWFolderShareUnit &unit) { finished.append(unit.folderID); });
    ASSERT_TRUE(report) << report.error().description().toStdString();
    // Planned are 1 + 3 × 3 = 10 pairs for the trip and 1 for the empty folder, together 11. The
    // third photo has no history, which leaves 10 migrated and 1 missing.
    EXPECT_EQ(*report, (TWFolderShareMigrationReport { 11, 10, 1 }));
    // Progress counts pairs dealt with, not records moved: the first step reads 10 although nine
    // records of the trip exist.
    EXPECT_EQ(progress, (QList<std::pair<qsizetype, qsizetype>> { { 10, 11 }, { 11, 11 } }));
    EXPECT_EQ(finished, (QList<QUuid> { trip.folderID, empty.folderID }));
    EXPECT_EQ(log.last(), QStringLiteral("🤝 SHARE: migrati 10 record su 11 (2 cartelle) da TarnwickLibrary a ") + sharedZoneName);
    EXPECT_TRUE(stagingFolders().isEmpty()) << "the staging folder goes at the end";

    EXPECT_FALSE(exists(TWAssetID::folderRecordName(trip.folderID), main));
    const auto folder = TWFolderRecord::fromRecord(db().fetchRecord(CloudRecordID { TWAssetID::folderRecordName(trip.folderID), shared }).value());
    ASSERT_TRUE(folder && folder->thumbnail);
    // The bytes are compared, not just the presence of the asset, because the files pass through a
    // staging folder on their way.
    EXPECT_EQ(contents(QFileInfo(*folder->thumbnail->fileURL)), QByteArray("mosaic"));
    for (int i = 0; i < 3; ++i) {
        const QUuid id = trip.assetIDs[i];
        EXPECT_FALSE(exists(TWAssetID::assetRecordName(id), main));
        EXPECT_FALSE(exists(TWAssetID::proxyRecordName(id), Core::proxiesZoneID(main)));
        EXPECT_TRUE(exists(TWAssetID::proxyRecordName(id), shared));
        // The absent history of the third photo must not appear in the destination as an empty
        // record.
        EXPECT_EQ(exists(TWAssetID::historyRecordName(id), shared), i < 2);
        const auto asset = TWAssetRecord::fromRecord(db().fetchRecord(CloudRecordID { TWAssetID::assetRecordName(id), shared }).value());
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->folderID, trip.folderID);
        EXPECT_EQ(asset->fileName, QStringLiteral("IMG_%1.jpg").arg(i));
        EXPECT_EQ(contents(QFileInfo(*asset->thumb->fileURL)), "thumb" + QByteArray::number(i));
        EXPECT_EQ(contents(QFileInfo(*asset->thumb256->fileURL)), "tier" + QByteArray::number(i)) << "tiers travel unchanged";
    }

    // And back, without proxies: 1 + 2n pairs, the histories that exist and the records of the folder.
    const auto back = Core::migrateUnits({ trip }, shared, main, db(), /*includeProxies=*/false, logLine);
    ASSERT_TRUE(back);
    // Seven pairs are planned, 1 + 2 × 3; the folder, three photos and two histories move, and the
    // third history is missing again.
    EXPECT_EQ(*back, (TWFolderShareMigrationReport { 7, 6, 1 }));
    EXPECT_TRUE(exists(TWAssetID::proxyRecordName(trip.assetIDs[0]), shared)) << "proxies stay when left out";
}

TEST_F(TWFolderShareMigrationTest, NothingToMoveStillReports)
{
    const auto report = Core::migrateUnits({}, main, shared, db(), true, logLine);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (TWFolderShareMigrationReport { 0, 0, 0 }));
    // With no units there is still one summary line, and it is the sole line logged.
    EXPECT_EQ(log, QStringList { QStringLiteral("🤝 SHARE: migrati 0 record su 0 (0 cartelle) da TarnwickLibrary a ") + sharedZoneName });
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(TWFolderShareMigrationTest, AFailedThirdFetchLeavesTheUnitsSourcesInPlace)
{
    const TWFolderShareUnit done = addFolder(1, 1);
    const TWFolderShareUnit big = addFolder(25, 25); // 51 pairs: batches of 20, 20 and 11
    test::FaultInjectingDatabase faulty(db());
    // The first unit has 1 + 2 × 1 = 3 pairs and takes one request. The second takes requests two,
    // three and four, so the failure hits its last batch of 11.
    faulty.failingFetchRequest = 4; // one for the first unit, then the third of the second
    int progressCalls = 0;
    const auto report = Core::migrateUnits({ done, big }, main, shared, faulty, false, logLine,
        [&](qsizetype, qsizetype) { ++progressCalls; });
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().cloudError()->message, QStringLiteral("the network went away")) << "passed on unchanged";
    // One call for the first unit and two for the batches of the second that got through; the
    // failed batch reports nothing.
    EXPECT_EQ(progressCalls, 3);
    EXPECT_TRUE(stagingFolders().isEmpty());

    EXPECT_TRUE(exists(TWAssetID::folderRecordName(done.folderID), shared)) << "a finished unit is moved whole";
    EXPECT_FALSE(exists(TWAssetID::folderRecordName(done.folderID), main));
    const auto pairs = Core::recordIDPairs(big.folderID, big.assetIDs, main, shared, false);
    // The first 40 pairs have been copied by now, yet none of their sources is gone: deletion
    // waits until the whole unit is copied. An interrupted move therefore leaves duplicates rather
    // than gaps, and can be run again.
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        EXPECT_TRUE(exists(pairs[i].source.recordName, main)) << "every source of the unit stays: " << i;
        EXPECT_EQ(exists(pairs[i].destination.recordName, shared), i < 40) << "copies of the first two batches: " << i;
    }
}

TEST_F(TWFolderShareMigrationTest, ACopyThatMeetsAChangedServerRecordIsSavedOnItSecondTime)
{
    const TWFolderShareUnit unit = addFolder(2, 0);
    const QString first = TWAssetID::assetRecordName(unit.assetIDs[0]);
    const QString second = TWAssetID::assetRecordName(unit.assetIDs[1]);
    // An earlier attempt left a copy in the destination, with a key only it has.
    CloudRecord leftover(TWSchema::RecordType::asset, CloudRecordID { first, shared });
    // This key exists on the leftover alone. If the retry replaced the server's record instead of
    // writing onto it, the key would be lost, while the old file name has to give way to the
    // copy's.
    leftover.setValue(QStringLiteral("serverOnly"), CloudValue::integer(7));
    leftover.setValue(TWSchema::AssetField::fileName, CloudValue::string(QStringLiteral("old.jpg")));
    ASSERT_TRUE(db().modifyRecords({ leftover }, {}, CloudSavePolicy::AllKeys, false));

    test::FaultInjectingDatabase faulty(db());
    // One photo's copy meets a conflict a single time and should pass on the retry; the other is
    // refused outright, which no retry is expected to cure.
    faulty.conflictOnce = { first };
    faulty.refusedSaves.insert(second, CloudError { CloudErrorCode::PermissionFailure, QStringLiteral("refused"), nullptr });
    const auto report = Core::migrateUnits({ unit }, main, shared, faulty, false, logLine);
    ASSERT_TRUE(report);
    // Five pairs are 1 + 2 × 2. The folder and the first photo move, and the two histories never
    // existed. The refused photo makes up the difference, 5 - 2 - 2 = 1.
    EXPECT_EQ(*report, (TWFolderShareMigrationReport { 5, 2, 2 })) << "the refused copy counts in neither";
    const auto moved = db().fetchRecord(CloudRecordID { first, shared });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->value(TWSchema::AssetField::fileName)->toString(), QStringLiteral("IMG_0.jpg")) << "the copy's values";
    EXPECT_EQ(moved->value(QStringLiteral("serverOnly"))->toInt64(), 7) << "over the server's record";
    EXPECT_FALSE(exists(first, main));
    // A source is deleted only if its copy was saved, so the refused photo still exists in one
    // place.
    EXPECT_TRUE(exists(second, main)) << "its source stays";
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ SHARE: ") + second + QStringLiteral(" non copiato — refused (10)")));
}

TEST_F(TWFolderShareMigrationTest, AFileThatCannotBeStagedIsLoggedAndLeftOut)
{
    const TWFolderShareUnit unit = addFolder(0, 0);
    test::FaultInjectingDatabase faulty(db());
    // Changes each record that was fetched so that its preview points to a path that does not
    // exist, which makes the staging copy fail. The unit is a lone folder record, so this is the
    // one attachment involved.
    faulty.alterFetched = [](QList<CloudRecordResult> &results) {
        for (CloudRecordResult &result : results) {
            if (result.result)
                result.result->setValue(TWSchema::FolderField::thumbnail, CloudValue::asset(CloudAsset { QStringLiteral("/nonexistent/mosaic") }));
        }
    };
    const auto report = Core::migrateUnits({ unit }, main, shared, faulty, true, logLine);
    ASSERT_TRUE(report);
    // Losing the attachment does not fail the record: it counts as migrated and arrives without a
    // preview.
    EXPECT_EQ(report->migrated, 1);
    const auto folder = TWFolderRecord::fromRecord(db().fetchRecord(CloudRecordID { TWAssetID::folderRecordName(unit.folderID), shared }).value());
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->thumbnail);
    ASSERT_FALSE(log.isEmpty());
    // The attachment is named after the folder's UUID, without the record name's "folder-" prefix,
    // followed by its kind.
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("⚠️ SHARE: allegato ") + TWAssetID::uuidText(unit.folderID)
        + QStringLiteral("-mosaic non copiato — ")));
    EXPECT_TRUE(log.first().endsWith(QStringLiteral("; il record migra senza, si rigenera dopo")));
}

// A participant who may only read copies a shared tree into a zone of his own: the owner's
// records cannot be deleted, and every refusal is said.
TEST_F(TWFolderShareMigrationTest, RefusedSourceDeletionsAreLogged)
{
    // One photo without history: three pairs are planned, and two records exist to be copied.
    const TWFolderShareUnit unit = addFolder(1, 0);
    auto bob = test::openCloudUser(m_dir.path(), "_bob", "bob@example.org");
    const auto url = Core::createZoneShare(main, QStringLiteral("Library"), std::nullopt, db());
    ASSERT_TRUE(url);
    CloudShare share = *Core::fetchZoneShare(main, db()).value();
    CloudShareParticipant invite;
    invite.lookupEmailAddress = QStringLiteral("bob@example.org");
    invite.permission = CloudShareParticipant::Permission::ReadOnly;
    share.addParticipant(invite);
    ASSERT_TRUE(db().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, true));
    // The share covers Alice's whole main zone, so once Bob accepts, he can read the tree through
    // his shared database but not delete from it.
    ASSERT_TRUE(bob->acceptShare(bob->fetchShareMetadata(*url).value()));
    const CloudRecordZoneID bobsCopy = Core::privateZoneID(QStringLiteral("Copy"));
    ASSERT_TRUE(Core::createZone(bobsCopy, bob->privateCloudDatabase()));

    // Bob's shared and private databases behind one interface, as a caller that moves between them would.
    const CloudRecordZoneID source { TWSchema::mainZoneName, QStringLiteral("_alice") };
    // Saves go to Bob's private database; deletions and fetches go to Alice's records through the
    // base class.
    struct Both : test::FaultInjectingDatabase {
        Both(CloudDatabase &shared, CloudDatabase &own)
            : FaultInjectingDatabase(shared)
            , m_own(own)
        { }
        CloudResult<CloudModifyRecordsResult> modifyRecords(const QList<CloudRecord> &saving,
            const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically) override
        {
            // A request is routed by whether it saves anything. This relies on copies and source
            // deletions arriving as separate requests: one that held both would go to the private
            // database whole.
            return saving.isEmpty() ? FaultInjectingDatabase::modifyRecords(saving, deleting, policy, atomically)
                                    : m_own.modifyRecords(saving, deleting, policy, atomically);
        }
        // Refers to a database that belongs to Bob's container, so the container has to outlive
        // this object.
        CloudDatabase &m_own;
    } both(bob->sharedCloudDatabase(), bob->privateCloudDatabase());

    const auto report = Core::migrateUnits({ unit }, source, bobsCopy, both, false, logLine);
    ASSERT_TRUE(report) << report.error().description().toStdString();
    // The count follows the copies, the folder and one photo, and does not drop when the owner's
    // side refuses the deletions.
    EXPECT_EQ(report->migrated, 2) << "deletions were requested";
    EXPECT_TRUE(exists(TWAssetID::folderRecordName(unit.folderID), main)) << "the owner's records stay";
    const QStringList refusals = log.filter(QStringLiteral(" not removed from TarnwickLibrary — "));
    // One line per refused record, two in all. The history that never existed is not reported
    // here, so no deletion is logged for it.
    ASSERT_EQ(refusals.size(), 2);
    EXPECT_TRUE(refusals[0].startsWith(QStringLiteral("⚠️ SHARE: folder-") + TWAssetID::uuidText(unit.folderID)));
    // The line ends with the error's number, the same 10 that the refused copy logs for a
    // permission failure in the conflict test.
    EXPECT_TRUE(refusals[0].endsWith(QStringLiteral("(10)")));
}

} // namespace
