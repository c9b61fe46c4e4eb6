// What the engine controller does with the outcome of a send, over the embedded library
// container: per error code a save is left to the engine, sent again on the server's copy,
// re-sent after its zone is created again, reported as a full cloud, or given up; saved records
// and fetched ones reach their callbacks, the store's change tags and the applier.
#include "sync/SyncEngineController.h"

#include "sync/SyncTestSupport.h"
#include "utils/LogCapture.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "sync/SyncStore.h"
#include "sync/XMPSyncApplier.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using Activity = SyncEngineController::Activity;
using Change = CloudPendingRecordZoneChange;

// Stands in for the applier and keeps what it is handed. Records of several calls run together in
// one list, while scopes gets one entry per call, so the two lists may differ in length.
struct RecordingDownstream : SyncDownstreamApplying {
    void apply(const QList<CloudRecord> &records, CloudDatabase::Scope scope) override
    {
        applied.append(records);
        scopes.append(scope);
    }
    void applyDeletions(const QList<CloudRecordID> &recordIDs, CloudDatabase::Scope) override { deleted.append(recordIDs); }
    QList<CloudRecord> applied;
    QList<CloudDatabase::Scope> scopes;
    QList<CloudRecordID> deleted;
};

// A started controller over an embedded library, with its outcomes gathered in lists. The tests
// feed it events by hand and read the result straight after, because the engines are not
// automatic.
class SyncSendFailuresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        store = std::make_unique<SyncStore>(m_dir.filePath(QStringLiteral("sync/library.sqlite")));
        library = test::openEmbeddedLibrary(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("_alice"));
        ASSERT_TRUE(library);
        controller = std::make_unique<SyncEngineController>(*store, library.get(), /*automaticEngines=*/false);
        controller->downstream = &downstream;
        controller->onActivityChanged = [this](const Activity &activity) { activities.append(activity); };
        controller->onAssetSaveFailed = [this](const QUuid &asset, const CloudError &) { gaveUp.append(asset); };
        // Assets and proxies report to the same list, so a test that needs to know which of the
        // two gave up has to tell from the record it failed.
        controller->onProxySaveFailed = [this](const QUuid &asset, const CloudError &) { gaveUp.append(asset); };
        // Started after the callbacks are set, so activities may already hold entries when a test
        // body begins. Tests that compare the whole list clear it first.
        controller->start();
        // A bare pointer obtained from the controller; it must not be used once the controller is
        // gone.
        engine = controller->engine(CloudDatabase::Scope::Private);
        ASSERT_TRUE(engine);
    }

    // The recording downstream and the lists are declared after the controller and would be
    // destroyed before it. Resetting it here keeps it from reaching members that no longer exist.
    void TearDown() override { controller.reset(); }

    // A failed save of the record, pending in the engine before it failed.
    void fail(const CloudRecord &record, CloudError error)
    {
        // Added first so that the outcome can be told: a save left alone is still pending, a save
        // given up is not. Without this step a dropped save and one never queued would look the
        // same.
        engine->state().add(QList<Change> { { Change::Kind::SaveRecord, record.recordID() } });
        CloudSyncEvent sent(CloudSyncEvent::Kind::SentRecordZoneChanges);
        sent.failedRecordSaves.append({ record, std::move(error) });
        controller->handleEvent(sent, *engine);
    }

    bool isPending(const CloudRecordID &id)
    {
        return engine->state().pendingRecordZoneChanges().contains(Change { Change::Kind::SaveRecord, id });
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SyncStore> store;
    std::unique_ptr<CloudContainer> library;
    std::unique_ptr<SyncEngineController> controller;
    CloudSyncEngine *engine = nullptr;
    RecordingDownstream downstream;
    QList<Activity> activities;
    QList<QUuid> gaveUp;
};

// All rows run through one controller, so what it remembers carries over from row to row and their
// order matters. The first row logs that the library is not answering; the four after it must stay
// silent for that reason.
TEST_F(SyncSendFailuresTest, EachCodeHasItsTreatment)
{
    const CloudRecordZoneID main { TWSchema::mainZoneName };
    const QUuid asset = QUuid::createUuid();
    const CloudRecord assetRecord(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(asset), main });
    const CloudRecord proxyRecord(QStringLiteral("TWAssetProxy"), { TWAssetID::proxyRecordName(asset), main });
    const CloudRecord folderRecord(TWSchema::RecordType::folder, { TWAssetID::folderRecordName(asset), main });
    // The first two both leave the save pending and pass the same check. What sets pendingAgain
    // apart is the zone save looked for at the end of the loop.
    enum class Then { untouched, pendingAgain, removed };
    struct Case {
        const char *name;
        CloudRecord record;
        CloudErrorCode code;
        Then then;
        // Refusing the folder removes its save but reports nothing: the fixture has callbacks for
        // assets and proxies, and neither may be called for a folder.
        bool reportsGivingUp;
        const char *log; // a fragment the log must hold, or nothing
    };
    const Case cases[] = {
        // The library not answering is said once, not at each failure after.
        { "network unavailable", assetRecord, CloudErrorCode::NetworkUnavailable, Then::untouched, false, "la libreria non risponde (" },
        { "network failure", assetRecord, CloudErrorCode::NetworkFailure, Then::untouched, false, nullptr },
        { "service unavailable", assetRecord, CloudErrorCode::ServiceUnavailable, Then::untouched, false, nullptr },
        { "rate limited", assetRecord, CloudErrorCode::RequestRateLimited, Then::untouched, false, nullptr },
        { "zone busy", assetRecord, CloudErrorCode::ZoneBusy, Then::untouched, false, nullptr },
        { "changed without a copy", assetRecord, CloudErrorCode::ServerRecordChanged, Then::removed, false, nullptr },
        { "full cloud", assetRecord, CloudErrorCode::QuotaExceeded, Then::untouched, false, "spazio della libreria cloud esaurito — invio sospeso" },
        { "zone missing", assetRecord, CloudErrorCode::ZoneNotFound, Then::pendingAgain, false, "zona assente — la ricreo e riprovo" },
        { "zone deleted by the user", folderRecord, CloudErrorCode::UserDeletedZone, Then::pendingAgain, false, "zona TarnwickLibrary messa in coda per la creazione" },
        { "asset refused", assetRecord, CloudErrorCode::PermissionFailure, Then::removed, true, "save fallita (asset-" },
        { "proxy refused", proxyRecord, CloudErrorCode::InvalidArguments, Then::removed, true, "save fallita (proxy-" },
        { "folder refused", folderRecord, CloudErrorCode::InvalidArguments, Then::removed, false, "save fallita (folder-" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gaveUp.clear();
        activities.clear();
        // A new capture for each row, so a fragment logged by an earlier row cannot satisfy this
        // one.
        test::LogCapture log;
        // No server copy is given. That is what makes the "changed without a copy" row end in
        // removal: there is nothing to send the save again on, and it is not reported as given up
        // either.
        fail(c.record, CloudError { c.code, QStringLiteral("refused"), nullptr });
        EXPECT_EQ(isPending(c.record.recordID()), c.then != Then::removed);
        EXPECT_EQ(gaveUp.size(), c.reportsGivingUp ? 1 : 0);
        // A row without a fragment is checked too: no line with the sync prefix may appear at all.
        if (c.log)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.log))) << log.text().toStdString();
        else
            EXPECT_FALSE(log.contains(QStringLiteral("☁️ Sync: "))) << log.text().toStdString();
        // The full cloud is the one row that changes the activity. Its save stays pending, so the
        // upload is suspended and not lost.
        if (c.code == CloudErrorCode::QuotaExceeded)
            EXPECT_EQ(activities, QList<Activity> { Activity::failed(QStringLiteral("The cloud library is full: uploads are suspended.")) });
        else
            EXPECT_TRUE(activities.isEmpty());
        // The zone is queued as a database change next to the waiting record. Both rows name the
        // main zone, since their records live there.
        if (c.code == CloudErrorCode::ZoneNotFound || c.code == CloudErrorCode::UserDeletedZone) {
            EXPECT_TRUE(engine->state().pendingDatabaseChanges().contains(
                CloudPendingDatabaseChange { CloudPendingDatabaseChange::Kind::SaveZone, main }));
        }
        // Rows share their records, so a save left pending here would still be in the engine when
        // the next row begins.
        engine->state().remove(QList<Change> { { Change::Kind::SaveRecord, c.record.recordID() } });
    }
    // Holds for the whole table because no row carried a server copy to apply.
    EXPECT_TRUE(downstream.applied.isEmpty());
}

// The ends of the sends and fetches say when the library goes and when it comes back, one line
// each however many tries fail between; so do the sends a busy library held back. The library's
// answer, and every fetch it answers, tells the pump.
TEST_F(SyncSendFailuresTest, AStoppedSendIsSaidOnceAndItsEndTellsThePump)
{
    int answers = 0;
    controller->onLibraryAnswered = [&] { ++answers; };
    // Ends a send with the given code, or without an error when there is none, which stands for a
    // send that went through.
    const auto sendEnds = [&](std::optional<CloudErrorCode> code) {
        CloudSyncEvent done(CloudSyncEvent::Kind::DidSendChanges);
        if (code)
            done.error = CloudError { *code, QStringLiteral("not now"), nullptr, nullptr, std::nullopt };
        controller->handleEvent(done, *engine);
    };
    const auto fetchEnds = [&] { controller->handleEvent(CloudSyncEvent(CloudSyncEvent::Kind::DidFetchChanges), *engine); };

    test::LogCapture log;
    // Three failures in a row, one log line: the controller has to remember that it already said
    // so.
    for (int attempt = 0; attempt < 3; ++attempt)
        sendEnds(CloudErrorCode::NetworkUnavailable);
    EXPECT_EQ(log.text().count(QStringLiteral("la libreria non risponde")), 1) << log.text().toStdString();
    ASSERT_FALSE(activities.isEmpty());
    EXPECT_EQ(activities.last(), Activity::unreachable());
    // A failed send is no answer, so the pump is not told.
    EXPECT_EQ(answers, 0);

    // The first fetch ends the silence and logs the return; the second logs nothing more. The
    // callback runs for both, which gives the count of 2 below.
    fetchEnds();
    fetchEnds();
    EXPECT_EQ(log.text().count(QStringLiteral("la libreria risponde di nuovo")), 1) << log.text().toStdString();
    EXPECT_EQ(activities.last().kind, Activity::Kind::Idle);
    EXPECT_EQ(answers, 2) << "each fetch the library answered";

    // Being held back is remembered apart from being unreachable: it has its own line, again once
    // for two tries, and the activity stays idle.
    sendEnds(CloudErrorCode::ZoneBusy);
    sendEnds(CloudErrorCode::ZoneBusy);
    EXPECT_EQ(log.text().count(QStringLiteral("l'invio si e' fermato — ")), 1) << log.text().toStdString();
    EXPECT_EQ(activities.last().kind, Activity::Kind::Idle) << "a busy library is no unreachable one";
    // The first send without an error logs the restart, and the second finds nothing held back and
    // says nothing.
    sendEnds(std::nullopt);
    sendEnds(std::nullopt);
    EXPECT_EQ(log.text().count(QStringLiteral("l'invio riparte")), 1) << log.text().toStdString();
}

TEST_F(SyncSendFailuresTest, RefusedFieldsAreLeftOutOnceForTheGatedRecordTypes)
{
    const CloudRecordZoneID main { TWSchema::mainZoneName };
    const QUuid asset = QUuid::createUuid();
    QSet<QString> learned;
    // Plays the schema gate: true means the field is new and the record is worth building again
    // without it. Here the message alone names the field, so the same message gives true once and
    // false after.
    controller->learnsRefusedFields = [&](const CloudError &error, const CloudRecord &) {
        const bool isNew = !learned.contains(error.message);
        learned.insert(error.message);
        return isNew;
    };
    const CloudRecord assetRecord(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(asset), main });
    const CloudRecord history(QStringLiteral("TWAssetHistory"), { TWAssetID::historyRecordName(asset), main });
    // "searchTags" is not yet learned, so the callback answers true and the save stays queued. The
    // second refusal gets false and drops it, which keeps a record from being sent and refused
    // forever.
    fail(assetRecord, CloudError { CloudErrorCode::InvalidArguments, QStringLiteral("searchTags"), nullptr });
    EXPECT_TRUE(isPending(assetRecord.recordID())) << "rebuilt without the field";
    fail(assetRecord, CloudError { CloudErrorCode::InvalidArguments, QStringLiteral("searchTags"), nullptr });
    EXPECT_FALSE(isPending(assetRecord.recordID())) << "a field the gate knew: given up";
    // One entry after two refusals: the first, which was retried, did not count as giving up.
    EXPECT_EQ(gaveUp, QList<QUuid> { asset });
    // "versionCount" would be new to the callback as well, so an answer of true would not save it:
    // the record type alone rules the retry out.
    fail(history, CloudError { CloudErrorCode::InvalidArguments, QStringLiteral("versionCount"), nullptr });
    EXPECT_FALSE(isPending(history.recordID())) << "histories are never retried this way";
}

TEST_F(SyncSendFailuresTest, AConflictAppliesTheServersCopyAndResendsOnIt)
{
    // A real conflict: the record changed on the server since this copy was made.
    CloudDatabase &database = library->privateCloudDatabase();
    const CloudRecordZoneID main { TWSchema::mainZoneName };
    ASSERT_TRUE(database.modifyRecordZones({ CloudRecordZone(main) }, {}));
    CloudRecord theirs(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(QUuid::createUuid()), main });
    theirs.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    ASSERT_TRUE(database.modifyRecords({ theirs }, {}, CloudSavePolicy::IfServerRecordUnchanged, false));
    // Only the record ID is taken over, so this copy has no change tag and the save below is
    // refused as out of date.
    CloudRecord ours(TWSchema::RecordType::asset, theirs.recordID());
    ours.setValue(QStringLiteral("rating"), CloudValue::integer(2));
    const auto refused = database.modifyRecords({ ours }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(refused);
    const auto *result = refused->saveResult(ours.recordID());
    ASSERT_TRUE(result && !*result);
    ASSERT_EQ(result->error().code, CloudErrorCode::ServerRecordChanged);
    ASSERT_TRUE(result->error().serverRecord);

    fail(ours, result->error());
    // Exactly one record, and equal to the server's copy: the refused rating of 2 must not be what
    // reaches the applier.
    ASSERT_EQ(downstream.applied.size(), 1);
    EXPECT_EQ(downstream.applied.first(), *result->error().serverRecord);
    EXPECT_EQ(downstream.scopes, QList<CloudDatabase::Scope> { CloudDatabase::Scope::Private });
    EXPECT_TRUE(isPending(ours.recordID()));
    const auto base = controller->conflictBase(ours.recordID());
    ASSERT_TRUE(base);
    // Needed before the comparison, because two absent tags would also compare equal.
    EXPECT_TRUE(base->recordChangeTag());
    EXPECT_EQ(base->recordChangeTag(), result->error().serverRecord->recordChangeTag());

    // Saved at last: the base is forgotten.
    CloudSyncEvent sent(CloudSyncEvent::Kind::SentRecordZoneChanges);
    // The base itself serves as the saved record, so the tag the callback should receive is known
    // beforehand.
    sent.savedRecords.append(*base);
    std::optional<QString> savedTag;
    controller->onAssetSaved = [&](const QUuid &, const std::optional<QString> &tag, quint64) { savedTag = tag; };
    controller->handleEvent(sent, *engine);
    // A base kept after the save would put an old tag on a later send of this record.
    EXPECT_FALSE(controller->conflictBase(ours.recordID()));
    EXPECT_EQ(savedTag, base->recordChangeTag());
}

TEST_F(SyncSendFailuresTest, TheConflictTableEmptiesPastItsLimit)
{
    const CloudRecordZoneID main { TWSchema::mainZoneName };
    QList<CloudRecordID> ids;
    // Runs one past the limit. With the 257 named below, the limit is 256: the first 256 conflicts
    // fill the table, and the next one empties it before going in alone.
    for (qsizetype i = 0; i <= SyncEngineController::conflictBaseLimit; ++i) {
        const CloudRecord server(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(QUuid::createUuid()), main });
        ids.append(server.recordID());
        fail(server, CloudError { CloudErrorCode::ServerRecordChanged, {}, std::make_shared<CloudRecord>(server) });
    }
    EXPECT_FALSE(controller->conflictBase(ids.first()));
    // The second to last is the newest of the old entries. Its absence shows that the whole table
    // was emptied and not just its oldest entry pushed out.
    EXPECT_FALSE(controller->conflictBase(ids.at(ids.size() - 2)));
    EXPECT_TRUE(controller->conflictBase(ids.last())) << "the 257th is the only one kept";
    // Stopping forgets the bases too, even the one just kept.
    controller->stop();
    EXPECT_FALSE(controller->conflictBase(ids.last()));
}

TEST_F(SyncSendFailuresTest, FetchedRecordsSetPrivateChangeTagsAndReachTheApplier)
{
    TWSyncStoreLite::AssetRow row;
    row.assetID = QUuid::createUuid();
    row.folderID = QUuid::createUuid();
    row.rootPath = QStringLiteral("/photos");
    row.relativePath = QStringLiteral("a.jpg");
    row.fileModifiedAt = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    // The row must be there beforehand, since the test follows the tag of an asset the store
    // already knows.
    ASSERT_TRUE(store->upsertAsset(row));
    // Waits for work queued in the store before reading. The first star opens the result and the
    // arrow the row inside it, so a missing row must not get this far.
    const auto tagOf = [&] {
        store->queue().sync([] {});
        return (*store->asset(row.assetID))->recordChangeTag;
    };
    CloudRecord fetched(TWSchema::RecordType::asset, { TWAssetID::assetRecordName(row.assetID), { TWSchema::mainZoneName } });
    fetched.setRecordChangeTag(QStringLiteral("from-the-shared-database"));
    // A tag belongs to the database it came from. One from the shared database must not land in
    // the row, where it would be taken for the private record's tag.
    controller->deliverFetched({ fetched }, {}, CloudDatabase::Scope::Shared);
    EXPECT_FALSE(tagOf());
    fetched.setRecordChangeTag(QStringLiteral("tag-9"));
    const CloudRecordID gone { TWAssetID::assetRecordName(QUuid::createUuid()), { TWSchema::mainZoneName } };
    controller->deliverFetched({ fetched }, { gone }, CloudDatabase::Scope::Private);
    EXPECT_EQ(tagOf(), QStringLiteral("tag-9"));
    // Two, because the shared record was applied as well: the scope decides about the tag, not
    // about the applying.
    EXPECT_EQ(downstream.applied.size(), 2);
    EXPECT_EQ(downstream.deleted, QList<CloudRecordID> { gone });

    test::LogCapture log;
    // Without an applier an empty delivery is silent, while one with content is logged with its
    // counts, here 1 record and 0 deletions.
    controller->downstream = nullptr;
    controller->deliverFetched({}, {}, CloudDatabase::Scope::Private);
    EXPECT_FALSE(log.contains(QStringLiteral("ricevuti")));
    controller->deliverFetched({ fetched }, {}, CloudDatabase::Scope::Private);
    EXPECT_TRUE(log.contains(QStringLiteral("☁️ Sync: ricevuti 1 record e 0 cancellazioni (nessun applicatore installato — TW-MAC-016)")));
}

// The server's copy after a refused save reaches the applier like a fetched record: the newer
// sidecar text the other computer wrote lands beside the image here.
TEST_F(SyncSendFailuresTest, TheServersCopyOfAConflictWritesTheSidecarHere)
{
    const QString photos = m_dir.filePath(QStringLiteral("Photos"));
    ASSERT_TRUE(QDir().mkpath(photos));
    QFile image(QDir(photos).filePath(QStringLiteral("IMG_9.JPG")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write("pixels");
    image.close();
    const QUuid folderID = QUuid::createUuid();
    // One of this computer's library folders: received sidecars are written only there.
    ASSERT_TRUE(store->withLite<void>([&](TWSyncStoreLite &lite) {
        // The folder was made above because canonicalFilePath returns an empty string for a
        // missing one, and the row would then match no photo.
        return lite.upsertFolder({ folderID, QFileInfo(photos).canonicalFilePath(), QStringLiteral("Photos"),
            QStringLiteral("Photos"), TWSchema::mainZoneName });
    }));
    const auto applier = XMPSyncApplier::make(*store);
    controller->downstream = applier.get();

    TWAssetRecord theirs;
    theirs.id = QUuid::createUuid();
    theirs.folderID = folderID;
    theirs.fileName = QStringLiteral("IMG_9.JPG");
    theirs.macRootPath = photos;
    theirs.relativePath = QStringLiteral("IMG_9.JPG");
    theirs.xmpContent = QStringLiteral("<x:xmpmeta><rdf:Description xmp:Rating=\"4\" xmp:ModifyDate=\"2025-06-01T10:00:00Z\"/></x:xmpmeta>");
    CloudRecord server = theirs.makeRecord({ TWSchema::mainZoneName });
    server.setRecordChangeTag(QStringLiteral("server-tag"));
    // The same record serves as the refused save and as the server's copy; the sidecar text is
    // taken from the copy inside the error.
    fail(server, CloudError { CloudErrorCode::ServerRecordChanged, {}, std::make_shared<CloudRecord>(server) });
    // The sidecar is written on the applier's queue, so the file may not exist until this returns.
    applier->queue().sync([] {});
    QFile sidecar(QDir(photos).filePath(QStringLiteral("IMG_9.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(sidecar.readAll()), theirs.xmpContent);
    EXPECT_TRUE(isPending(server.recordID()));
    // The applier is local and ends with this body, before TearDown runs. The controller holds a
    // bare pointer to it and therefore has to go first.
    controller.reset();
}

} // namespace
