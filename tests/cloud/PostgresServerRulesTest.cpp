// The library server keeps the cloud layer's rules by itself: a client that skips the layer and
// speaks SQL with a valid login reads, changes and deletes nothing its role may not, locks no
// table, reads no other user's contact details, hears or forges no other user's change signals,
// and gets the server's change tag and modifier. Two machines saving one record at once get one
// success and one conflict, never a lost update.
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresCloudSchema.h"
#include "platform/cloud/PostgresCloudStore.h"
#include "platform/cloud/PostgresConnection.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;
using Permission = CloudShareParticipant::Permission;

const QString rulesContainerID = QStringLiteral("iCloud.com.fenquill.library");

// Every test starts from a new database with the roles alice, bob and carol, and Alice's private
// zone "Library" holding asset-1 with one thumbnail. Tests act on it in three ways: through the
// containers, through raw() as a role without the layer, and through the administrator's
// connection to change limits or to see every row. The role alice appears in the rows as the user
// "_alice".
class PostgresServerRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FQ_REQUIRE_POSTGRES();
        server = PostgresTestServer::shared();
        database = server->createDatabase();
        ASSERT_FALSE(database.isEmpty());
        // Carol gets a login but no container: she stands for a library user who has nothing to do
        // with Alice's zone until a test brings her in.
        for (const char *name : { "alice", "bob", "carol" }) {
            ASSERT_TRUE(server->addUser(database, QString::fromLatin1(name), QString::fromLatin1(name) + QStringLiteral("@example.org")));
        }
        alice = open("alice");
        bob = open("bob");
        ASSERT_TRUE(alice && bob);
        ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));

        QFile file(m_dir.filePath(QStringLiteral("thumb.jpg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is 5000 equal bytes so that assetHash below can be worked out from the same
        // bytes without asking the server. Changing one without the other breaks the tests that
        // name the file by its hash.
        file.write(QByteArray(5000, 'a'));
        file.close();
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-1"), zone });
        record.setValue(QStringLiteral("rating"), CloudValue::integer(3));
        record.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { file.fileName() }));
        const auto saved = alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false);
        // Checks two levels. The request as a whole can succeed while a single record in it
        // failed, so the record's own result has to be looked at too.
        ASSERT_TRUE(saved && *saved->saveResult(record.recordID()));
        assetHash = QString::fromLatin1(QCryptographicHash::hash(QByteArray(5000, 'a'), QCryptographicHash::Sha256).toHex());
    }

    // Opens the program's own way in for a role. Without a cache folder each role gets one of its
    // own name; a test that wants a second machine of the same user passes another folder. A
    // failure is recorded and gives null, which the caller has to check.
    std::unique_ptr<PostgresCloudContainer> open(const char *role, const QString &cache = {})
    {
        auto container = PostgresCloudContainer::open(server->connectionText(database, QString::fromLatin1(role)), {}, rulesContainerID,
            cache.isEmpty() ? m_dir.filePath(QStringLiteral("cache-") + QString::fromLatin1(role)) : cache);
        if (!container) {
            ADD_FAILURE() << container.error().localizedDescription().toStdString();
            return nullptr;
        }
        return std::move(*container);
    }

    // A connection that skips the cloud layer.
    std::unique_ptr<PostgresConnection> raw(const char *role)
    {
        auto connection = PostgresConnection::open(server->connectionText(database, QString::fromLatin1(role)));
        EXPECT_TRUE(connection);
        return connection ? std::move(*connection) : nullptr;
    }

    // The statement fails as the server's rules refusing it.
    static void expectRefused(PostgresConnection &connection, const char *sql)
    {
        // Takes nothing but PermissionFailure, so a mistyped statement does not pass as a refusal.
        // An UPDATE whose rows are hidden from the role does not fail at all; it changes zero
        // rows, and the tests count those cases instead.
        const auto result = connection.exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql << ": " << result.error().localizedDescription().toStdString();
    }

    // Reads the first column of the first row, so the statement has to return a row with a number;
    // hence the ::int and ::bigint casts in the callers' SQL. A failed statement gives -1, which
    // no expected count equals.
    static qint64 count(PostgresConnection &connection, const char *sql)
    {
        const auto rows = connection.exec(sql);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().localizedDescription().toStdString());
        return rows ? rows->integer(0, 0) : -1;
    }

    // The bytes the user's quota counts.
    qint64 usage(const char *role)
    {
        // Asks as the administrator, so the sum covers any user's rows. The role is passed bare
        // and gets its underscore here. The coalesce makes a user without rows count as 0 instead
        // of NULL.
        auto admin = server->admin(database);
        const auto rows = admin->exec("SELECT coalesce(sum(bytes), 0)::bigint FROM fq.usage WHERE user_name = $1",
            { QStringLiteral("_") + QString::fromLatin1(role) });
        EXPECT_TRUE(rows);
        return rows ? rows->integer(0, 0) : -1;
    }

    // Sets the library's limit (a key of fq.meta).
    void setLimit(const char *key, const char *value)
    {
        // RETURNING makes the update answer with one row when the key exists. A misspelt key would
        // change nothing and is caught here, before the test runs on with the limit it meant to
        // replace.
        ASSERT_TRUE(server->admin(database)->exec("UPDATE fq.meta SET value = $2 WHERE key = $1 RETURNING key",
            { QString::fromLatin1(key), QString::fromLatin1(value) })->size() == 1)
            << key;
    }

    // Goes the whole way through the containers: Alice saves a share naming Bob's address, the
    // link is read from the share as the server returned it, and Bob accepts by that link.
    // Afterwards the zone holds a second record, the share itself, which some counts below
    // include.
    void shareWithBob(Permission permission)
    {
        CloudShare share(zone);
        CloudShareParticipant invite;
        invite.lookupEmailAddress = QStringLiteral("bob@example.org");
        invite.permission = permission;
        share.addParticipant(invite);
        const auto saved = alice->privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved && *saved->saveResult(share.recordID()));
        const auto metadata = bob->fetchShareMetadata(*CloudShare::fromRecord(saved->saveResult(share.recordID())->value())->url());
        ASSERT_TRUE(metadata);
        ASSERT_TRUE(bob->acceptShare(*metadata));
    }

    // Names no owner, so in a user's private database it means that user's own zone. Bob reaches
    // Alice's zone with the same name and the owner "_alice".
    const CloudRecordZoneID zone { QStringLiteral("Library") };
    QTemporaryDir m_dir;
    PostgresTestServer *server = nullptr;
    QString database;
    QString assetHash;
    // The containers are declared after m_dir and so are destroyed before it: their caches lie in
    // that folder.
    std::unique_ptr<PostgresCloudContainer> alice;
    std::unique_ptr<PostgresCloudContainer> bob;
};

// Tries reading, changing, deleting, inserting and naming a file, in that order, and checks at the
// end that Alice's data is as the fixture left it.
TEST_F(PostgresServerRules, AnotherRoleSeesAndChangesNothingOfAPrivateZone)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    // Hidden rows do not make a query fail, they are just not there, so each count is 0. The last
    // three tables need no condition on the owner because nobody but Alice has stored anything in
    // this new database.
    for (const char *sql : { "SELECT count(*) FROM fq.zones WHERE owner = '_alice'", "SELECT count(*) FROM fq.records WHERE owner = '_alice'",
             "SELECT count(*) FROM fq.asset_refs WHERE owner = '_alice'", "SELECT count(*) FROM fq.assets",
             "SELECT count(*) FROM fq.tombstones", "SELECT count(*) FROM fq.zone_deletions" })
        EXPECT_EQ(count(*bobSql, sql), 0) << sql;

    // The update itself is allowed; it finds none of her rows. That is why the test expects
    // success with zero rows here and a refusal for the deletes that follow.
    const auto updated = bobSql->exec("UPDATE fq.records SET fields = '\\x7b7d'::bytea WHERE owner = '_alice' RETURNING name");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->size(), 0);
    // Nobody deletes from a table but through the server's functions, which keep its rules.
    expectRefused(*bobSql, "DELETE FROM fq.records WHERE owner = '_alice'");
    expectRefused(*bobSql, "DELETE FROM fq.zones WHERE owner = '_alice'");
    // The server's functions answer 0 instead of failing when the caller may not delete the thing.
    // The last call takes a zone name without an owner and works on the caller's own zones.
    EXPECT_EQ(count(*bobSql, "SELECT fq.delete_record('_alice', 'Library', 'asset-1')::int"), 0);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.drop_asset_refs('_alice', 'Library', 'asset-1', '{}')"), 0);
    EXPECT_EQ(count(*bobSql, "SELECT fq.delete_zone('Library')::int"), 0) << "his own, which he lacks";

    // Writes into her zone, or pretending to be her, are refused outright.
    const char *refused[] = {
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'x', 'T', '\\x7b7d'::bytea)",
        "INSERT INTO fq.zones (owner, name) VALUES ('_alice', 'Mine')",
        "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_alice', 'Library', 't', 3)",
        "INSERT INTO fq.participants (owner, zone, position, user_name, role, permission, acceptance)"
        " VALUES ('_alice', 'Library', 9, '_bob', 3, 3, 2)",
        "UPDATE fq.users SET email = 'alice@example.org' WHERE record_name = '_bob'", // an address is the admin's
        "INSERT INTO fq.assets (hash, owner, size, data) VALUES (repeat('0', 64), '_bob', 1, '\\x00'::bytea)",
    };
    for (const char *sql : refused) {
        const auto result = bobSql->exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql;
    }

    // Knowing the hash of her file is not holding it.
    ASSERT_TRUE(bob->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));
    // Gives Bob a real record of his own, in a zone that has the same name as hers, so the refusal
    // that follows can only be about the hash and not about the record.
    ASSERT_TRUE(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_bob', 'Library', 'b', 'T', '\\x7b7d'::bytea)"));
    EXPECT_FALSE(bobSql->exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_bob', 'Library', 'b', $1)", { assetHash }));
    // One zero byte does not have the hash of her 5000-byte file, and the server checks the bytes
    // it was sent against the hash. The error is InvalidArguments, as the caller may send files
    // but sent the wrong one.
    EXPECT_EQ(bobSql->exec("SELECT fq.put_asset($1, '\\x00'::bytea)", { assetHash }).error().code, CloudErrorCode::InvalidArguments)
        << "bytes that do not match the hash";

    auto aliceSql = raw("alice");
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.records WHERE owner = '_alice'"), 1);
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.assets"), 1);
    EXPECT_EQ(alice->privateCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), zone })->value(QStringLiteral("rating"))->toInt64(), 3);
}

// Reading works in full, while each kind of write either touches zero rows or is refused. The last
// count looks for the original type, which the attempted update to 'Other' would have changed.
TEST_F(PostgresServerRules, AReadOnlyParticipantsRawWritesAreRefused)
{
    shareWithBob(Permission::ReadOnly);
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.records WHERE owner = '_alice'"), 2) << "the record and the share";
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.assets"), 1) << "and the files its records name";

    const auto updated = bobSql->exec("UPDATE fq.records SET type = 'Other' WHERE owner = '_alice' RETURNING name");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->size(), 0);
    expectRefused(*bobSql, "DELETE FROM fq.records WHERE owner = '_alice'");
    EXPECT_EQ(count(*bobSql, "SELECT fq.delete_record('_alice', 'Library', 'asset-1')::int"), 0);
    EXPECT_EQ(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'x', 'T', '\\x7b7d'::bytea)")
                  .error()
                  .code,
        CloudErrorCode::PermissionFailure);
    // Nor can he raise his own right or accept for someone else.
    EXPECT_EQ(count(*bobSql, "WITH raised AS (UPDATE fq.participants SET permission = 3 RETURNING 1) SELECT count(*) FROM raised"), 0);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.records WHERE owner = '_alice' AND type = 'TWAsset'"), 1);
}

TEST_F(PostgresServerRules, TheServerStampsTheChangeTagAndModifier)
{
    auto aliceSql = raw("alice");
    ASSERT_TRUE(aliceSql);
    // The server's columns are not the user's to write at all.
    expectRefused(*aliceSql, "INSERT INTO fq.records (owner, zone, name, type, fields, change_tag, modified_by, change_seq)"
                             " VALUES ('_alice', 'Library', 'forged', 'T', '\\x7b7d'::bytea, 'forged-tag', '_bob', 1)");
    // Aims at her own record, so the refusal is about the columns and not about whose row it is.
    expectRefused(*aliceSql, "UPDATE fq.records SET change_tag = 'forged-tag', modified_by = '_carol' WHERE name = 'asset-1'");
    // Names only the columns a user may write; the tag, the modifier and the sequence number in
    // the answer are the server's.
    const auto inserted = aliceSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields)"
                                         " VALUES ('_alice', 'Library', 'raw', 'T', '\\x7b7d'::bytea) RETURNING change_tag, modified_by, change_seq");
    ASSERT_TRUE(inserted);
    EXPECT_FALSE(inserted->text(0, 0).isEmpty());
    EXPECT_EQ(inserted->text(0, 1), QStringLiteral("_alice"));
    // The number has to be past 1, the one the refused insert above tried to claim.
    EXPECT_GT(inserted->integer(0, 2), 1);

    // A read-write participant's save carries his name.
    shareWithBob(Permission::ReadWrite);
    const CloudRecordZoneID aliceZone { zone.zoneName, QStringLiteral("_alice") };
    // The edit starts from a fetched copy because the save below goes through only if the server's
    // record is unchanged since then. A record built from scratch would carry no change tag to
    // compare.
    CloudRecord edited = *bob->sharedCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), aliceZone });
    edited.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    const auto saved = bob->sharedCloudDatabase().modifyRecords({ edited }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved) << saved.error().localizedDescription().toStdString();
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.records WHERE name = 'asset-1' AND modified_by = '_bob'"), 1);
}

// Public records are stored under the owner '_' in the zone '_defaultZone'. Everyone reads them,
// so the rights have to hang on who wrote each one, and the test tries Alice's record first as
// another user and then as the gallery role.
TEST_F(PostgresServerRules, OneRoleCannotChangeAnothersPublicRecordAndTheGalleryRoleOnlyReads)
{
    CloudRecord gallery(QStringLiteral("Gallery"), CloudRecordID { QStringLiteral("G1"), CloudRecordZoneID::defaultZone() });
    gallery.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Dolomites")));
    // This is the same file that asset-1 names. Files are kept by their hash, so the count of
    // assets stays at 1, and Bob sees that one now because a public record names it.
    gallery.setValue(QStringLiteral("coverThumb"), CloudValue::asset(CloudAsset { m_dir.filePath(QStringLiteral("thumb.jpg")) }));
    const auto saved = alice->publicCloudDatabase().modifyRecords({ gallery }, {}, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(saved && *saved->saveResult(gallery.recordID()));

    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.records WHERE owner = '_' AND name = 'G1'"), 1) << "everyone reads it";
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.assets"), 1) << "and its file";
    // Wrapping the UPDATE in a WITH turns the number of rows it changed into a result row, which
    // is what count() reads.
    EXPECT_EQ(count(*bobSql, "WITH changed AS (UPDATE fq.records SET fields = '\\x7b7d'::bytea WHERE owner = '_' RETURNING 1)"
                             " SELECT count(*) FROM changed"),
        0);
    expectRefused(*bobSql, "DELETE FROM fq.records WHERE owner = '_'");
    EXPECT_EQ(count(*bobSql, "SELECT fq.delete_record('_', '_defaultZone', 'G1')::int"), 0);
    const char *refused[] = {
        // Saving over her record by name, claiming to be her while doing it, or in a zone of its own.
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'G1', 'Gallery', '\\x7b7d'::bytea)"
        " ON CONFLICT (owner, zone, name) DO UPDATE SET fields = EXCLUDED.fields",
        "INSERT INTO fq.records (owner, zone, name, type, fields, modified_by) VALUES ('_', 'Other', 'x', 'T', '\\x7b7d'::bytea, '_alice')",
        // Pointing her record at his to have it deleted with it, or taking her file away.
        "INSERT INTO fq.public_references (name, key, target, delete_self) VALUES ('G1', 'k', 'B1', true)",
        "INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_', '_defaultZone', 'G1', repeat('0', 64))",
    };
    // These are inserts, which the server refuses with an error. Each one is also tied to a real
    // target: G1 exists and is Alice's.
    for (const char *sql : refused) {
        const auto result = bobSql->exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql;
    }
    expectRefused(*bobSql, "DELETE FROM fq.asset_refs WHERE owner = '_'");
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.drop_asset_refs('_', '_defaultZone', 'G1', '{}')"), 0);
    // His own public record is his, stamped with his name.
    const auto his = bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields)"
                                  " VALUES ('_', '_defaultZone', 'B1', 'Gallery', '\\x7b7d'::bytea) RETURNING modified_by");
    ASSERT_TRUE(his) << his.error().localizedDescription().toStdString();
    EXPECT_EQ(his->text(0, 0), QStringLiteral("_bob"));

    // The gallery gateway's login reads the public records and their files, and nothing else.
    auto admin = server->admin(database);
    // Makes a plain login in the gallery group, without addUser, so it is a reader of public
    // records and not a library user with an entry of their own.
    ASSERT_TRUE(admin && admin->script("CREATE ROLE gateway LOGIN IN ROLE fenquill_gallery"));
    auto gatewaySql = raw("gateway");
    ASSERT_TRUE(gatewaySql);
    // The two are G1 and Bob's B1. Alice's private asset-1 is in the same table and has to stay
    // out of the count.
    EXPECT_EQ(count(*gatewaySql, "SELECT count(*) FROM fq.records"), 2);
    EXPECT_EQ(count(*gatewaySql, "SELECT count(*) FROM fq.records WHERE owner = '_alice'"), 0);
    // One file again: the thumbnail, which the gateway may read because G1 names it, although a
    // private record names it too.
    EXPECT_EQ(count(*gatewaySql, "SELECT count(*) FROM fq.assets"), 1);
    for (const char *sql : { "DELETE FROM fq.records", "UPDATE fq.records SET type = 'T'",
             "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'W', 'T', '\\x7b7d'::bytea)" }) {
        const auto result = gatewaySql->exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql;
    }
    // A last look after all attempts: G1 still bears Alice's name as its modifier.
    EXPECT_EQ(count(*raw("alice"), "SELECT count(*) FROM fq.records WHERE owner = '_' AND name = 'G1' AND modified_by = '_alice'"), 1);
}

// Races two containers of one user over two records per round, one that exists and one that both
// create. Ten rounds give the two threads different timings.
TEST_F(PostgresServerRules, TwoMachinesSavingOneRecordAtOnceGiveOneSuccessAndOneConflict)
{
    // Two machines of the same user, and a new record both make at once.
    auto other = open("alice", m_dir.filePath(QStringLiteral("cache-alice-2")));
    ASSERT_TRUE(other);
    for (int round = 0; round < 10; ++round) {
        // The two cases take different paths to a conflict: for the existing record both hold the
        // same old version, and for the new one neither has seen any.
        const CloudRecordID existing { QStringLiteral("asset-1"), zone };
        const CloudRecordID fresh { QStringLiteral("new-%1").arg(round), zone };
        // Both copies are fetched before either thread starts, so in each round they hold the same
        // change tag and only one of them can still be right after the first save.
        CloudRecord first = *alice->privateCloudDatabase().fetchRecord(existing);
        CloudRecord second = *other->privateCloudDatabase().fetchRecord(existing);
        first.setValue(QStringLiteral("rating"), CloudValue::integer(1));
        second.setValue(QStringLiteral("rating"), CloudValue::integer(2));
        CloudRecord firstNew(QStringLiteral("TWAsset"), fresh);
        CloudRecord secondNew(QStringLiteral("TWAsset"), fresh);
        firstNew.setValue(QStringLiteral("by"), CloudValue::integer(1));
        secondNew.setValue(QStringLiteral("by"), CloudValue::integer(2));

        // Each thread writes a slot of its own and both are joined before the slots are read, so
        // no lock is needed.
        CloudResult<CloudModifyRecordsResult> results[2];
        std::thread a([&] { results[0] = alice->privateCloudDatabase().modifyRecords({ first, firstNew }, {}, CloudSavePolicy::IfServerRecordUnchanged, false); });
        std::thread b([&] { results[1] = other->privateCloudDatabase().modifyRecords({ second, secondNew }, {}, CloudSavePolicy::IfServerRecordUnchanged, false); });
        a.join();
        b.join();
        ASSERT_TRUE(results[0] && results[1]);
        for (const CloudRecordID &id : { existing, fresh }) {
            const auto *one = results[0]->saveResult(id);
            const auto *two = results[1]->saveResult(id);
            // The records are judged one by one. One machine may win the existing record and the
            // other the new one; what is ruled out is two wins or two losses for the same record.
            ASSERT_NE(bool(*one), bool(*two)) << "round " << round << ": exactly one save wins";
            const auto &lost = *one ? *two : *one;
            EXPECT_EQ(lost.error().number(), 14);
            ASSERT_TRUE(lost.error().serverRecord);
            const auto &won = *one ? *one : *two;
            // Comparing the tags shows that the loser was handed the version that won, from which
            // it can merge, and not the one it started with.
            EXPECT_EQ(lost.error().serverRecord->recordChangeTag(), won->recordChangeTag()) << "the conflict carries the winner";
        }
    }
}

TEST_F(PostgresServerRules, NoUserLocksATableAndEverySessionIsBounded)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    // A user who held a table's lock would stop everyone else's reads and writes.
    for (const char *table : { "records", "zones", "shares", "participants", "assets", "asset_refs", "public_references", "users" }) {
        for (const char *mode : { "ACCESS EXCLUSIVE", "EXCLUSIVE", "SHARE", "ROW EXCLUSIVE" }) {
            // LOCK TABLE works only inside a transaction, and the refusal leaves that transaction
            // aborted. Each of the 32 attempts therefore gets its own BEGIN and ROLLBACK; without
            // the ROLLBACK the next one would fail for the wrong reason.
            ASSERT_TRUE(bobSql->script("BEGIN"));
            const QByteArray sql = QStringLiteral("LOCK TABLE fq.%1 IN %2 MODE").arg(QLatin1String(table), QLatin1String(mode)).toUtf8();
            expectRefused(*bobSql, sql.constData());
            ASSERT_TRUE(bobSql->script("ROLLBACK"));
        }
    }
    // The program keeps working without those rights (the other tests here and the backends'
    // conformance suite use it throughout); the session limits come with the login.
    auto admin = server->admin(database);
    ASSERT_TRUE(admin && admin->script("CREATE ROLE lockgate LOGIN IN ROLE fenquill_gallery"));
    ASSERT_TRUE(postgrescloud::initialize(*admin)) << "init again gives a new gateway role the limits";
    // One role came through addUser and the other got its limits from the repeated initialize
    // above. Both sign in afresh here, as a role's settings take effect at login.
    for (const char *role : { "bob", "lockgate" }) {
        auto session = raw(role);
        ASSERT_TRUE(session);
        for (const char *setting : { "lock_timeout", "idle_in_transaction_session_timeout" }) {
            const auto shown = session->exec(QStringLiteral("SELECT current_setting('%1')").arg(QLatin1String(setting)).toUtf8().constData());
            ASSERT_TRUE(shown);
            // In PostgreSQL 0 switches these timeouts off, so any other value means that the
            // session is bounded.
            EXPECT_NE(shown->text(0, 0), QStringLiteral("0")) << role << " " << setting;
        }
    }
}

// Builds a library at an older schema, fills it by SQL, brings it up to date with initialize, and
// then checks the old contents, the new bookkeeping and the program working on it.
TEST_F(PostgresServerRules, AnOlderLibraryIsBroughtUpToDateAndKeepsWorking)
{
    // Libraries made by earlier versions, each with users, a share and public records in it: one
    // from before storage was counted, and the one before this.
    for (const int version : { 4, postgrescloud::schemaVersion - 1 }) {
        SCOPED_TRACE(version);
        const QString name = QStringLiteral("library_older_%1").arg(version);
        auto cluster = server->admin(QStringLiteral("postgres"));
        // Each version gets its own database in the same cluster. The login roles belong to the
        // cluster, so alice, bob and carol already exist when addUser runs for it.
        ASSERT_TRUE(cluster && cluster->script(QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData()));
        auto admin = server->admin(name);
        ASSERT_TRUE(admin);
        ASSERT_TRUE(postgrescloud::initialize(*admin, version));
        for (const char *role : { "alice", "bob", "carol" })
            ASSERT_TRUE(postgrescloud::addUser(*admin, QString::fromLatin1(role), {}, QString::fromLatin1(role) + QStringLiteral("@example.org")));
        auto older = PostgresConnection::open(server->connectionText(name, QStringLiteral("alice")));
        ASSERT_TRUE(older);
        // Gives Alice one thing of each kind that has to be counted later: a zone, a share, a
        // participant and two public names. GOLD stays, and GONE is deleted next.
        ASSERT_TRUE((*older)->script("INSERT INTO fq.zones (owner, name) VALUES ('_alice', 'Old');"
                                     "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_alice', 'Old', 'old-token', 0);"
                                     "INSERT INTO fq.participants (owner, zone, position, user_name, permission) VALUES ('_alice', 'Old', 1, '_carol', 2);"
                                     "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'GOLD', 'Gallery', '\\x7b7d');"
                                     "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'GONE', 'Gallery', '\\x7b7d')"));
        // The test deletes by plain SQL in a schema before 5 and through the server's function
        // from 5 on.
        ASSERT_TRUE((*older)->exec(version < 5 ? "DELETE FROM fq.records WHERE name = 'GONE'" : "SELECT fq.delete_record('_', '_defaultZone', 'GONE')"));
        // A file a record names, and one sent and never named.
        ASSERT_TRUE((*older)->script("SELECT fq.put_asset(encode(sha256('\\x0102'), 'hex'), '\\x0102');"
                                     "SELECT fq.put_asset(encode(sha256('\\x03'), 'hex'), '\\x03');"
                                     "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Old', 'pic', 'T', '\\x7b7d');"
                                     "INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_alice', 'Old', 'pic', encode(sha256('\\x0102'), 'hex'))"));
        // Called without a version it brings the library to the current schema, with the rows
        // above in place. Everything after this line checks its effect.
        ASSERT_TRUE(postgrescloud::initialize(*admin));
        // The two counts belong together: one grant exists in all, and it is for the file that no
        // record names. The other file is kept by its record and needs none.
        EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.asset_grants WHERE hash = encode(sha256('\\x03'), 'hex')"), 1);
        EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.asset_grants"), 1) << "the record keeps the file it names";
        // The 2 is the size in bytes of the one file that a record names. The size is read from
        // the reference itself, so the upgrade has to have filled it in for the old row.
        EXPECT_EQ(count(*admin, "SELECT sum(size)::bigint FROM fq.asset_refs"), 2);
        EXPECT_EQ(count(*admin, "SELECT value::int FROM fq.meta WHERE key = 'schemaVersion'"), postgrescloud::schemaVersion);
        const qint64 alices = count(*admin, "SELECT sum(bytes)::bigint FROM fq.usage WHERE user_name = '_alice'");
        // Five things at 100 bytes or more each have to be counted: the zone, the share, the
        // participant and the names GOLD and GONE. Her total must be above 500.
        EXPECT_GT(alices, 5 * 100) << "what she stored before is counted: her zone, share, participant and public names";
        // Bob has stored nothing in this library, so nothing of hers may have been put on his
        // account.
        EXPECT_EQ(count(*admin, "SELECT coalesce(sum(bytes), 0)::bigint FROM fq.usage WHERE user_name = '_bob'"), 0);
        EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.tombstones WHERE owner = '_'"), 0) << "a public record leaves no trace";

        auto container = PostgresCloudContainer::open(server->connectionText(name, QStringLiteral("alice")), {}, rulesContainerID,
            m_dir.filePath(QStringLiteral("cache-older-%1").arg(version)));
        ASSERT_TRUE(container) << container.error().localizedDescription().toStdString();
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("a"), CloudRecordZoneID { QStringLiteral("Old") } });
        const auto saved = (*container)->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false);
        ASSERT_TRUE(saved && *saved->saveResult(record.recordID()));
        // The bytes of a save after the upgrade come on top of the counted ones, which shows that
        // the count goes on and was not just made once.
        EXPECT_GT(count(*admin, "SELECT sum(bytes)::bigint FROM fq.usage WHERE user_name = '_alice'"), alices);
        auto bobSql = PostgresConnection::open(server->connectionText(name, QStringLiteral("bob")));
        ASSERT_TRUE(bobSql);
        // GOLD was published under the old schema. The upgrade has to have kept whose name it is,
        // as a refusal depends on it.
        expectRefused(**bobSql, "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'GOLD', 'Gallery', '\\x7b7d')");
        expectRefused(**bobSql, "SELECT email FROM fq.users");
    }
}

// Looks at ownership in two stages: while Alice's gallery is published, Bob may read its file but
// neither point to the gallery nor name the file; after she withdraws it, the name is still not
// his.
TEST_F(PostgresServerRules, AReferenceOrAnAssetIsMadeOnlyByItsOwnerAndAWithdrawnNameStaysTheirs)
{
    CloudRecord gallery(QStringLiteral("Gallery"), CloudRecordID { QStringLiteral("GALICE1"), CloudRecordZoneID::defaultZone() });
    gallery.setValue(QStringLiteral("coverThumb"), CloudValue::asset(CloudAsset { m_dir.filePath(QStringLiteral("thumb.jpg")) }));
    const auto saved = alice->publicCloudDatabase().modifyRecords({ gallery }, {}, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(saved && *saved->saveResult(gallery.recordID()));

    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    ASSERT_TRUE(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'M1', 'Photo', '\\x7b7d')"));
    // His photo in her gallery, or naming her file, which he never sent.
    expectRefused(*bobSql, "INSERT INTO fq.public_references (name, key, target, delete_self) VALUES ('M1', 'gallery', 'GALICE1', false)");
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.assets"), 1) << "he reads the gallery's file";
    // Bob can read this file, as the count above shows, but has not sent it. Being able to read a
    // file does not let him name it from a record of his own.
    const auto named = bobSql->exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_', '_defaultZone', 'M1', $1)", { assetHash });
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().code, CloudErrorCode::PermissionFailure);

    // Withdrawn, the gallery's name stays hers.
    ASSERT_TRUE(alice->publicCloudDatabase().modifyRecords({}, { gallery.recordID() }, CloudSavePolicy::AllKeys, true));
    expectRefused(*bobSql, "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'GALICE1', 'Gallery', '\\x7b7d')");
    // Repeats the earlier attempt after the gallery is gone, this time with delete_self set: a
    // missing target does not make the reference allowed.
    expectRefused(*bobSql, "INSERT INTO fq.public_references (name, key, target, delete_self) VALUES ('M1', 'gallery', 'GALICE1', true)");
    CloudRecord taken(QStringLiteral("Gallery"), gallery.recordID());
    // The same attempt through the program. The request succeeds and the refusal is in the
    // record's own result, so both levels are checked.
    const auto retaken = bob->publicCloudDatabase().modifyRecords({ taken }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(retaken);
    EXPECT_EQ(retaken->saveResult(taken.recordID())->error().code, CloudErrorCode::PermissionFailure);
    const auto again = alice->publicCloudDatabase().modifyRecords({ taken }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(again && *again->saveResult(taken.recordID())) << "she may publish under it again";
}

// A user may add people to a share of their own but not declare that they accepted. The test tries
// this both under the group role and under the user's own role, since SET ROLE changes the name
// the server sees for the session.
TEST_F(PostgresServerRules, AcceptanceIsTheServersWhateverRoleTheSessionTakes)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    ASSERT_TRUE(bobSql->script("INSERT INTO fq.zones (owner, name) VALUES ('_bob', 'Trap');"
                               "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_bob', 'Trap', 'trap-token', 0)"));
    for (const char *role : { "fenquill_users", "bob" }) {
        ASSERT_TRUE(bobSql->script(QStringLiteral("SET ROLE %1").arg(QLatin1String(role)).toUtf8().constData()));
        expectRefused(*bobSql, "INSERT INTO fq.participants (owner, zone, position, user_name, role, permission, acceptance)"
                               " VALUES ('_bob', 'Trap', 1, '_alice', 3, 3, 2)");
        // The same insert without the role and acceptance columns is allowed. The second round
        // meets the row of the first, and ON CONFLICT then just moves its position.
        ASSERT_TRUE(bobSql->exec("INSERT INTO fq.participants (owner, zone, position, user_name, permission)"
                                 " VALUES ('_bob', 'Trap', 1, '_alice', 3) ON CONFLICT (owner, zone, user_name) DO UPDATE SET position = 2"));
        // The refused insert asked for 2. The row stays at 1, the server's value, until the person
        // accepts.
        EXPECT_EQ(count(*bobSql, "SELECT acceptance FROM fq.participants WHERE user_name = '_alice'"), 1) << role;
    }
    EXPECT_TRUE(alice->sharedCloudDatabase().allRecordZones()->isEmpty()) << "nothing of his reached her library";
}

// Goes through the ways to an address: reading the column, asking contact() about someone, and
// looking someone up by address. What contact() shows depends on sharing, so it is asked before
// and after Alice shares with Bob.
TEST_F(PostgresServerRules, ContactDetailsAreEachUsersOwnAndFoundOneExactAddressAtATime)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    expectRefused(*bobSql, "SELECT email FROM fq.users");
    expectRefused(*bobSql, "SELECT phone FROM fq.users");
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.users WHERE record_name = '_alice'"), 1) << "names stay readable";
    const auto mine = bobSql->exec("SELECT email FROM fq.contact('_bob')");
    ASSERT_TRUE(mine && mine->size() == 1);
    EXPECT_EQ(mine->text(0, 0), QStringLiteral("bob@example.org"));
    // An unrelated user yields no row instead of an error. The same question is asked the other
    // way round on the next line, as neither knows the other yet.
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.contact('_alice')"), 0);
    EXPECT_EQ(count(*raw("alice"), "SELECT count(*) FROM fq.contact('_bob')"), 0);
    shareWithBob(Permission::ReadOnly);
    EXPECT_EQ(count(*raw("alice"), "SELECT count(*) FROM fq.contact('_bob')"), 1) << "she found him on her share by it";
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.contact('_alice')"), 1) << "he knows who invited him";
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.contact('_carol')"), 0);
    // Each entry but the first differs from a real address in one way: the case, a LIKE wildcard,
    // nothing at all, or a trailing space. None of them may find anybody.
    const struct {
        const char *email;
        const char *found; // empty: nobody
    } lookups[] = { { "alice@example.org", "_alice" }, { "ALICE@example.org", "" }, { "%", "" }, { "", "" }, { "alice@example.org ", "" } };
    for (const auto &lookup : lookups) {
        // The coalesce turns "nobody", a NULL, into the empty text that the table above uses for
        // it.
        const auto found = bobSql->exec("SELECT coalesce(fq.find_user($1, NULL), '')", { QString::fromLatin1(lookup.email) });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->text(0, 0), QString::fromLatin1(lookup.found)) << lookup.email;
    }
    // One address, one user; a refused user leaves no role behind.
    auto admin = server->admin(database);
    ASSERT_TRUE(admin);
    // The address is Alice's already. The role is made in the cluster and the entry in the
    // library, so the next line checks that the failure took both back.
    EXPECT_FALSE(postgrescloud::addUser(*admin, QStringLiteral("dave"), {}, QStringLiteral("alice@example.org")));
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM pg_roles WHERE rolname = 'dave'"), 0);
    EXPECT_EQ(raw("alice")->exec("SELECT email FROM fq.contact('_alice')")->text(0, 0), QStringLiteral("alice@example.org"));
}

TEST_F(PostgresServerRules, FunctionsRunOnlyForTheRolesGrantedThem)
{
    auto admin = server->admin(database);
    ASSERT_TRUE(admin);
    // A function whose proacl is NULL has PostgreSQL's default rights, which let PUBLIC run it;
    // acldefault() puts those in so that they are counted too. Grantee 0 is PUBLIC. A new function
    // in the schema without a REVOKE makes this count rise.
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace,"
                            " aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a WHERE n.nspname = 'fq' AND a.grantee = 0"),
        0)
        << "nothing is left to PUBLIC";
    ASSERT_TRUE(admin->script("CREATE ROLE fngate LOGIN IN ROLE fenquill_gallery"));
    auto gatewaySql = raw("fngate");
    ASSERT_TRUE(gatewaySql);
    // The calls use a real hash and a real address where there is one, so a function that did run
    // would have something to act on.
    const QString refused[] = { QStringLiteral("SELECT fq.release_assets(ARRAY['%1'])").arg(assetHash),
        QStringLiteral("SELECT * FROM fq.share_by_token('x')"), QStringLiteral("SELECT fq.accept_share('x')"),
        QStringLiteral("SELECT fq.find_user('alice@example.org', NULL)"), QStringLiteral("SELECT fq.delete_record('_', '_defaultZone', 'x')") };
    for (const QString &sql : refused)
        expectRefused(*gatewaySql, sql.toUtf8().constData());
    // Her file is still there after the gallery role's attempt to release it.
    EXPECT_EQ(count(*raw("alice"), "SELECT count(*) FROM fq.assets"), 1);
}

// A read-write right covers the records of the zone, not the share row or the list of people. Each
// attempt is checked again at the end from Alice's side.
TEST_F(PostgresServerRules, AReadWriteParticipantChangesNeitherTheShareNorItsPeople)
{
    shareWithBob(Permission::ReadWrite);
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    for (const char *sql : { "WITH x AS (UPDATE fq.shares SET public_permission = 3 RETURNING 1) SELECT count(*) FROM x",
             "WITH x AS (UPDATE fq.participants SET permission = 3 RETURNING 1) SELECT count(*) FROM x",
             "WITH x AS (UPDATE fq.participants SET position = 7 WHERE user_name = '_bob' RETURNING 1) SELECT count(*) FROM x" })
        EXPECT_EQ(count(*bobSql, sql), 0) << sql;
    expectRefused(*bobSql, "DELETE FROM fq.participants");
    expectRefused(*bobSql, "DELETE FROM fq.shares");
    // Both functions take a zone name without an owner and work on the caller's own zone. Bob has
    // no "Library" of his own, so they succeed and change nothing of hers.
    ASSERT_TRUE(bobSql->exec("SELECT fq.delete_share('Library'), fq.remove_participants('Library', '{}')"));
    auto aliceSql = raw("alice");
    EXPECT_EQ(count(*aliceSql, "SELECT public_permission FROM fq.shares"), qint64(Permission::None));
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.participants WHERE permission = 3"), 2) << "alice and bob, as she set them";
}

// Has Bob listen on a channel name made from Alice's, and Alice on the one the server gives her,
// then saves once and counts what each of them heard.
TEST_F(PostgresServerRules, ChangeSignalsReachOnlyTheirUser)
{
    auto bobSql = raw("bob");
    auto aliceSql = raw("alice");
    ASSERT_TRUE(bobSql && aliceSql);
    expectRefused(*bobSql, "SELECT channel FROM fq.users");
    ASSERT_TRUE(bobSql->script("LISTEN fq_changes_alice"));
    const auto channel = aliceSql->exec("SELECT fq.my_channel()");
    ASSERT_TRUE(channel);
    // The channel name comes from the server and is put in double quotes, since PostgreSQL would
    // otherwise fold its case or reject some characters.
    ASSERT_TRUE(aliceSql->script(QStringLiteral("LISTEN \"%1\"").arg(channel->text(0, 0)).toUtf8().constData()));
    EXPECT_NE(channel->text(0, 0), bobSql->exec("SELECT fq.my_channel()")->text(0, 0));

    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("signal"), zone });
    const auto saved = alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(saved && *saved->saveResult(record.recordID()));
    // libpq notices signals only when it reads from the connection, so a harmless query goes
    // first. PQnotifies hands out one signal at a time until null, and each belongs to the caller,
    // who frees it.
    const auto heard = [](PostgresConnection &connection) {
        int notices = 0;
        EXPECT_TRUE(connection.exec("SELECT 1")); // reads what the server sent meanwhile
        while (PGnotify *notice = PQnotifies(connection.handle())) {
            ++notices;
            PQfreemem(notice);
        }
        return notices;
    };
    EXPECT_GT(heard(*aliceSql), 0);
    // This 0 means something because of the line before it: the same save did send a signal, and
    // Alice heard it.
    EXPECT_EQ(heard(*bobSql), 0);
}

// Checks two unrelated limits: addUser and deleteUser keep their hands off a login the library did
// not make, and a record cannot lead the program to a file outside its cache.
TEST_F(PostgresServerRules, TheAdministratorNeverTakesOverAnotherRoleAndAssetNamesStayInTheCache)
{
    auto admin = server->admin(database);
    ASSERT_TRUE(admin && admin->script("CREATE ROLE otherapp LOGIN"));
    // The role exists in the cluster without belonging to the library. Going on would set a
    // password on another application's login, so it has to fail before that; the two catalog
    // counts below check both the membership and the password.
    const auto added = postgrescloud::addUser(*admin, QStringLiteral("otherapp"), "secret");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, CloudErrorCode::PermissionFailure);
    EXPECT_FALSE(postgrescloud::deleteUser(*admin, QStringLiteral("otherapp")));
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member WHERE r.rolname = 'otherapp'"), 0);
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM pg_authid WHERE rolname = 'otherapp' AND rolpassword IS NULL"), 1)
        << "its password is untouched";
    EXPECT_TRUE(postgrescloud::addUser(*admin, QStringLiteral("bob"), {}, QStringLiteral("bob@example.org"))) << "a library user again is fine";

    // A public record whose asset names a file outside the cache is damaged, not followed.
    QDir().mkpath(m_dir.filePath(QStringLiteral("secret")));
    // The file lies beside the cache folders, so "../secret/id_rsa" would reach it from a cache
    // such as cache-alice if the name were simply joined to the path.
    QFile secret(m_dir.filePath(QStringLiteral("secret/id_rsa")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("key");
    secret.close();
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'Trap', 'Photo',"
                             " convert_to('{\"thumb\":{\"t\":\"a\",\"v\":\"../secret/id_rsa\"}}', 'UTF8'))"));
    const auto fetched = alice->publicCloudDatabase().fetchRecord(CloudRecordID { QStringLiteral("Trap"), CloudRecordZoneID::defaultZone() });
    EXPECT_FALSE(fetched) << "the record names the user's own file: " << fetched->value(QStringLiteral("thumb"))->toAsset()->fileURL->toStdString();
}

TEST_F(PostgresServerRules, TheCacheIsTheUsersAlone)
{
    // Masks the file type out of st_mode and leaves the nine permission bits.
    const auto mode = [](const QString &path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 0777;
    };
    shareWithBob(Permission::ReadOnly);
    // Under the mask 022 a file made without care would be readable by everyone, so strict modes
    // can only come from the program. The old mask is put back before the modes are checked.
    const mode_t umask = ::umask(022);
    // Neither "fresh" nor the cache in it exists yet, so the program has to create the folder and
    // its mode is the program's choice.
    const QString cache = m_dir.filePath(QStringLiteral("fresh/cache-bob"));
    auto fresh = open("bob", cache);
    ASSERT_TRUE(fresh);
    const auto record = fresh->sharedCloudDatabase().fetchRecord(
        CloudRecordID { QStringLiteral("asset-1"), CloudRecordZoneID { zone.zoneName, QStringLiteral("_alice") } });
    ::umask(umask);
    ASSERT_TRUE(record);
    EXPECT_EQ(mode(cache), 0700u);
    // The bits of the group and of others have to be clear; the owner's bits are left open.
    EXPECT_EQ(mode(*record->value(QStringLiteral("thumb"))->toAsset()->fileURL) & 077, 0u) << "a cached shared photo";
}

// Runs one statement on the connection without waiting for its answer.
void sendWithoutWaiting(PostgresConnection &connection, const char *sql)
{
    // PQsendQuery returns 1 once the statement is on its way. The connection is then busy: nothing
    // else may run on it until its results are read, which endedInError() does.
    ASSERT_EQ(PQsendQuery(connection.handle(), sql), 1) << PQerrorMessage(connection.handle());
}

// Whether the statement sent last ended in an error (the connection's end included).
bool endedInError(PostgresConnection &connection)
{
    bool failed = false;
    // PQgetResult waits until the statement ends, and it has to be called until it returns null
    // before the connection takes another one. Each result is freed here. A session that the
    // server ended shows as an error result or as a broken connection, and either counts.
    while (PGresult *result = PQgetResult(connection.handle())) {
        failed = failed || PQresultStatus(result) == PGRES_FATAL_ERROR;
        PQclear(result);
    }
    return failed || connection.isBroken();
}

// A write whose beginning fails on a new connection too (here every beginning outlasts the
// statement timeout) fails, to be tried again later, rather than beginning again without end.
TEST_F(PostgresServerRules, AWriteWhoseBeginningFailsAgainOnANewConnectionFails)
{
    auto admin = server->admin(database);
    ASSERT_TRUE(admin);
    // The beginning clears the record locks of ended sessions: it waits for this table.
    ASSERT_TRUE(admin->script("BEGIN; LOCK TABLE fq.record_locks IN ACCESS EXCLUSIVE MODE"));
    // The administrator's transaction above stays open on purpose: every beginning of a write now
    // waits for the locked table until the short timeout set here stops it.
    auto connection = raw("alice");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->setStatementTimeout(std::chrono::milliseconds(300)));
    PostgresCloudStore store(std::move(connection), m_dir.filePath(QStringLiteral("cache-stuck")));
    // Lets the test watch the writer without joining it. The result is written before the flag is
    // set and is read after the join.
    std::atomic<bool> ended = false;
    CloudResult<bool> result = false;
    std::thread writer([&] {
        result = store.transact<bool>(cloudstore::Store::Mode::Write, [](cloudstore::Transaction &) -> CloudResult<bool> { return true; });
        ended = true;
    });
    // Polls for up to 30 seconds instead of joining, because a write that kept beginning again
    // would never let the join return.
    for (const auto start = std::chrono::steady_clock::now(); !ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken before the lock is released. After the ROLLBACK even a write that had been starting
    // over would go through and set the flag, and the test would no longer tell the two apart.
    const bool endedInTime = ended;
    ASSERT_TRUE(admin->script("ROLLBACK"));
    writer.join();
    ASSERT_TRUE(endedInTime) << "the write kept beginning again";
    ASSERT_FALSE(result);
    // The failure has to be of the kind that counts as the network's, which marks the write as one
    // to try again later.
    EXPECT_TRUE(result.error().isNetworkFailure()) << result.error().localizedDescription().toStdString();
}

// Three sessions of Bob switch off every timeout of their own and then overstay in different ways:
// idle in a transaction, in one long statement, and in a long transaction of short ones. Only the
// limits kept in fq.meta are left to end them.
TEST_F(PostgresServerRules, TheSessionLimitsAreTheServersWhateverASessionSets)
{
    auto admin = server->admin(database);
    ASSERT_TRUE(admin);
    // Short limits, so that the test waits seconds rather than minutes.
    ASSERT_TRUE(admin->script("UPDATE fq.meta SET value = '1' WHERE key IN ('idleSeconds', 'statementSeconds');"
                              "UPDATE fq.meta SET value = '2' WHERE key = 'transactionSeconds'"));
    auto idle = raw("bob");
    auto sleeping = raw("bob");
    auto busy = raw("bob");
    ASSERT_TRUE(idle && sleeping && busy);
    // A user lifts the limits of their sessions and their role's defaults (PostgreSQL lets a role
    // set its own), but neither the role's log settings nor its connection limit.
    ASSERT_TRUE(idle->script("ALTER ROLE bob SET statement_timeout = 0; ALTER ROLE bob SET idle_in_transaction_session_timeout = 0"));
    expectRefused(*idle, "ALTER ROLE bob RESET log_min_error_statement");
    expectRefused(*idle, "ALTER ROLE bob CONNECTION LIMIT -1");
    // With all three at 0, PostgreSQL itself ends none of these sessions, so whatever ends them
    // below is the library's own rule.
    for (PostgresConnection *session : { idle.get(), sleeping.get(), busy.get() })
        ASSERT_TRUE(session->script("SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0; SET lock_timeout = 0"));
    ASSERT_TRUE(idle->script("BEGIN; SELECT 1"));
    sendWithoutWaiting(*sleeping, "SELECT pg_sleep(60)");
    // A transaction kept alive by short statements is bounded as a whole.
    std::atomic<bool> busyEnded = false;
    // Sends a statement every 100 ms, so this session is neither idle for long nor in a long
    // statement. It stops at the first failure, or after 20 seconds, which would leave the flag
    // unset.
    std::thread keepAlive([&] {
        if (!busy->script("BEGIN"))
            return;
        for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
            if (!busy->exec("SELECT 1")) {
                busyEnded = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // After 1.5 seconds the limits of 1 second for idling and for a statement have passed, and the
    // one of 2 seconds for a whole transaction has not. The first save should therefore end two
    // sessions and spare the third.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Whoever saves next ends the sessions past the limits.
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("limits-1"), zone });
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    EXPECT_TRUE(endedInError(*sleeping)) << "a 60 s statement";
    const auto stillIdle = idle->exec("SELECT 1");
    ASSERT_FALSE(stillIdle) << "an idle transaction";
    // The session is gone, not the statement refused, so the error is a lost connection.
    EXPECT_EQ(stillIdle.error().code, CloudErrorCode::NetworkFailure);
    EXPECT_FALSE(busyEnded) << "a transaction within its limit";
    // Brings the busy transaction to about 2.5 seconds, past its limit of 2, before the next save
    // looks for overdue sessions again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    CloudRecord next(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("limits-2"), zone });
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({ next }, {}, CloudSavePolicy::AllKeys, false));
    // The thread notices its end at its next statement, so it has to be joined before the flag is
    // read.
    keepAlive.join();
    EXPECT_TRUE(busyEnded) << "a transaction past its limit";
    // The sessions within the limits, the saver's own included, go on.
    EXPECT_EQ(count(*raw("bob"), "SELECT 1"), 1);
    EXPECT_TRUE(alice->privateCloudDatabase().fetchRecord(next.recordID()));
}

// Advisory locks share one table of fixed size in the server. The test checks in turn that users
// cannot call the built-in functions, that fq.lock_record stops within one transaction, that
// strangers lock nothing of others, and that it stops when the table is half full.
TEST_F(PostgresServerRules, NoUserFillsTheServersLockTable)
{
    auto admin = server->admin(database);
    auto bobSql = raw("bob");
    ASSERT_TRUE(admin && bobSql);
    // The server's own lock functions are not the users'.
    const auto advisory = admin->exec("SELECT count(*), count(*) FILTER (WHERE has_function_privilege('bob', p.oid, 'EXECUTE'))"
                                      " FROM pg_proc p WHERE p.pronamespace = 'pg_catalog'::regnamespace"
                                      " AND p.proname ~ '^pg_(try_)?advisory_'");
    ASSERT_TRUE(advisory);
    // Guards the next check: if the name pattern matched no functions, a count of 0 allowed ones
    // would say nothing.
    EXPECT_GE(advisory->integer(0, 0), 20);
    EXPECT_EQ(advisory->integer(0, 1), 0);
    expectRefused(*bobSql, "SELECT count(pg_advisory_lock(g)) FROM generate_series(1, 2000000) g");
    expectRefused(*bobSql, "SELECT count(pg_try_advisory_xact_lock(g)) FROM generate_series(1, 2000000) g");

    // The schema's lock stops at what one request needs.
    ASSERT_TRUE(bobSql->script("INSERT INTO fq.zones (owner, name) VALUES ('_bob', 'Mine'); BEGIN"));
    // Asks for two million locks in one transaction. It has to end with the library's own
    // LimitExceeded, not with the server running out of lock space.
    const auto flooded = bobSql->exec("SELECT count(fq.lock_record('_bob', 'Mine', g::text)) FROM generate_series(1, 2000000) g");
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error().code, CloudErrorCode::LimitExceeded);
    ASSERT_TRUE(bobSql->script("ROLLBACK"));

    // A stranger locks none of another's records: his open transaction holds up none of her saves.
    ASSERT_TRUE(bobSql->script("BEGIN"));
    // Returns 0 at once, without taking the lock or failing. A free public name is different, as
    // anyone may publish under it.
    EXPECT_EQ(count(*bobSql, "SELECT fq.lock_record('_alice', 'Library', 'asset-1')::int"), 0);
    EXPECT_EQ(count(*bobSql, "SELECT fq.lock_record('_', '_defaultZone', 'x')::int"), 1) << "a public name nobody holds";
    CloudRecord mine = *alice->privateCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), zone });
    mine.setValue(QStringLiteral("rating"), CloudValue::integer(4));
    const auto start = std::chrono::steady_clock::now();
    const auto saved = alice->privateCloudDatabase().modifyRecords({ mine }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved && *saved->saveResult(mine.recordID()));
    // Far below what waiting for his open transaction would take, as he rolls back only after this
    // line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "she never waited for his lock";
    ASSERT_TRUE(bobSql->script("ROLLBACK"));

    // However many sessions take them, half the server's lock table is the most these locks hold.
    ASSERT_TRUE(admin->script("BEGIN"));
    // Takes half of what the server's lock table is sized for: max_locks_per_transaction times the
    // connections and prepared transactions together. With 64, 100 and 0 that makes 3200 locks.
    // They belong to the administrator, so the check has to look at the whole table and not just
    // at the caller's share.
    ASSERT_TRUE(admin->exec("SELECT count(pg_advisory_xact_lock(g)) FROM generate_series(1,"
                            " current_setting('max_locks_per_transaction')::int"
                            " * (current_setting('max_connections')::int + current_setting('max_prepared_transactions')::int) / 2) g"));
    // Every lock is checked, those of a transaction that takes few too.
    for (const char *sql : { "SELECT count(fq.lock_record('_bob', 'Mine', g::text)) FROM generate_series(1, 60) g",
             "SELECT count(fq.lock_record('_bob', 'Mine', g::text)) FROM generate_series(1, 49) g" }) {
        ASSERT_TRUE(bobSql->script("BEGIN"));
        const auto busy = bobSql->exec(sql);
        ASSERT_FALSE(busy) << sql;
        // ZoneBusy, not LimitExceeded: the request is of a normal size and can succeed later, as
        // the same 60 locks do once the administrator lets go.
        EXPECT_EQ(busy.error().code, CloudErrorCode::ZoneBusy);
        ASSERT_TRUE(bobSql->script("ROLLBACK"));
    }
    ASSERT_TRUE(admin->script("ROLLBACK"));
    ASSERT_TRUE(bobSql->script("BEGIN"));
    EXPECT_EQ(count(*bobSql, "SELECT count(fq.lock_record('_bob', 'Mine', g::text)) FROM generate_series(1, 60) g"), 60);
    ASSERT_TRUE(bobSql->script("ROLLBACK"));
}

// A signal is a courtesy and the save is not: with no room in the queue the save has to stand and
// the signal is dropped. The second half raises the share again and expects signals to come back.
TEST_F(PostgresServerRules, AChangeSignalTheQueueCannotTakeNeverFailsASave)
{
    auto aliceSql = raw("alice");
    auto admin = server->admin(database);
    ASSERT_TRUE(aliceSql && admin);
    const auto channel = aliceSql->exec("SELECT fq.my_channel()");
    ASSERT_TRUE(channel && aliceSql->script(QStringLiteral("LISTEN \"%1\"").arg(channel->text(0, 0)).toUtf8().constData()));
    const auto heard = [&] {
        int notices = 0;
        EXPECT_TRUE(aliceSql->exec("SELECT 1"));
        while (PGnotify *notice = PQnotifies(aliceSql->handle())) {
            ++notices;
            PQfreemem(notice);
        }
        return notices;
    };
    // A queue filled past the share the server allows (here: at once) takes no more signals.
    ASSERT_TRUE(admin->script("UPDATE fq.meta SET value = '0' WHERE key = 'signalQueueShare'"));
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("unsignalled"), zone });
    const auto saved = alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(saved && *saved->saveResult(record.recordID())) << "the save stands";
    // Nothing is heard, and the save above still succeeded. The channel itself works, as the last
    // line of the test shows.
    EXPECT_EQ(heard(), 0);
    ASSERT_TRUE(admin->script("UPDATE fq.meta SET value = '0.5' WHERE key = 'signalQueueShare'"));
    CloudRecord again(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("signalled"), zone });
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({ again }, {}, CloudSavePolicy::AllKeys, false));
    EXPECT_GT(heard(), 0);
}

TEST_F(PostgresServerRules, NoUserTakesEveryConnection)
{
    auto admin = server->admin(database);
    // Carol's number is set by hand before initialize runs again. The run must give Bob the
    // library's default and leave hers alone.
    ASSERT_TRUE(admin && admin->script("CREATE ROLE conngate LOGIN IN ROLE fenquill_gallery; ALTER ROLE carol CONNECTION LIMIT 3"));
    ASSERT_TRUE(postgrescloud::initialize(*admin));
    EXPECT_EQ(count(*admin, "SELECT rolconnlimit FROM pg_roles WHERE rolname = 'carol'"), 3) << "the administrator's own number stays";
    EXPECT_EQ(count(*admin, "SELECT rolconnlimit FROM pg_roles WHERE rolname = 'bob'"), postgrescloud::userConnectionLimit);
    // Bob's container holds one already.
    const qint64 open = count(*admin, "SELECT count(*) FROM pg_stat_activity WHERE usename = 'bob'");
    std::vector<std::unique_ptr<PostgresConnection>> held;
    // Tries five more than the limit, so it is the server that ends the loop. If it refused
    // nobody, the sum below would come out too high.
    for (int i = 0; i < postgrescloud::userConnectionLimit + 5; ++i) {
        auto connection = PostgresConnection::open(server->connectionText(database, QStringLiteral("bob")));
        if (!connection)
            break;
        held.push_back(std::move(*connection));
    }
    // Connections that were open before the loop count towards the limit as well. With one of
    // them, the loop gets one fewer than userConnectionLimit.
    EXPECT_EQ(qint64(held.size()) + open, postgrescloud::userConnectionLimit);
    ASSERT_FALSE(held.empty());
    expectRefused(*held.front(), "ALTER ROLE bob CONNECTION LIMIT -1");
    // The limit is each role's own: with Bob at his, others still get in.
    for (const char *role : { "alice", "conngate" })
        EXPECT_TRUE(PostgresConnection::open(server->connectionText(database, QString::fromLatin1(role)))) << role;
    // Roles are the cluster's: the next test's Carol starts without the number.
    ASSERT_TRUE(admin->script("ALTER ROLE carol CONNECTION LIMIT -1"));
}

// An invitation can be written by its sender alone, so it must not open the invited person's
// details to him. Only acceptance, or being invited by the owner, does.
TEST_F(PostgresServerRules, AnInvitationAloneShowsNoContactDetails)
{
    // Bob invites everyone to a share of his own and asks for their addresses before rolling back.
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    // A transaction sees its own uncommitted rows, so Bob could ask with the invitations in place
    // and then roll back without a trace. The answer has to be empty even inside the transaction.
    ASSERT_TRUE(bobSql->script("BEGIN; INSERT INTO fq.zones (owner, name) VALUES ('_bob', 'Bait');"
                               "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_bob', 'Bait', 'bait', 0);"
                               "INSERT INTO fq.participants (owner, zone, position, user_name, permission) VALUES"
                               " ('_bob', 'Bait', 1, '_alice', 2), ('_bob', 'Bait', 2, '_carol', 2)"));
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.contact('_alice')"), 0);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.contact('_carol')"), 0);
    ASSERT_TRUE(bobSql->script("ROLLBACK"));

    // Alice's share: Bob accepted it, Carol is only invited.
    shareWithBob(Permission::ReadOnly);
    // Adds Carol without her doing anything, so that the table below has someone who is invited
    // but has not accepted.
    ASSERT_TRUE(raw("alice")->exec("INSERT INTO fq.participants (owner, zone, position, user_name, permission)"
                                   " VALUES ('_alice', 'Library', 5, '_carol', 2)"));
    const struct {
        const char *viewer;
        const char *person;
        bool shown;
    } cases[] = {
        { "bob", "alice", true }, // the owner of a share he is on
        { "carol", "alice", true }, // the owner of the share she is invited to
        { "alice", "bob", true }, // accepted her share
        { "carol", "bob", true }, // accepted a share she is invited to
        { "alice", "carol", false }, // invited, not accepted
        { "bob", "carol", false },
    };
    // The table shows that the rule is not symmetric: Carol sees Alice and Bob, while neither of
    // them sees her until she accepts.
    for (const auto &shown : cases) {
        auto viewer = raw(shown.viewer);
        ASSERT_TRUE(viewer);
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM fq.contact('_%1')").arg(QLatin1String(shown.person)).toUtf8();
        EXPECT_EQ(count(*viewer, sql.constData()), shown.shown ? 1 : 0) << shown.viewer << " sees " << shown.person;
    }
}

// Carol is not on the share. Her refused calls must not leave a lock on it behind, as her
// transaction stays open while Alice changes the same row.
TEST_F(PostgresServerRules, AStrangerLeavingOrAcceptingAShareHoldsUpNobody)
{
    shareWithBob(Permission::ReadWrite);
    auto admin = server->admin(database);
    const auto token = admin->exec("SELECT token FROM fq.shares WHERE owner = '_alice'");
    ASSERT_TRUE(token && token->size() == 1);
    auto carolSql = raw("carol");
    ASSERT_TRUE(carolSql && carolSql->script("BEGIN"));
    // Both calls come back with a number instead of an error, so her transaction is not aborted
    // and goes on holding whatever it locked.
    EXPECT_EQ(count(*carolSql, "SELECT fq.leave_share('_alice', 'Library')"), 11);
    EXPECT_EQ(carolSql->exec("SELECT fq.accept_share($1)", { token->text(0, 0) })->integer(0, 0), 10);
    // Her transaction stays open; Alice changes her share at once.
    auto aliceSql = raw("alice");
    // Turns a wait into a failure after one second. Without it the update would wait for as long
    // as Carol's transaction is open, and the test would hang instead of failing.
    ASSERT_TRUE(aliceSql && aliceSql->script("SET lock_timeout = '1s'"));
    const auto changed = aliceSql->exec("UPDATE fq.shares SET public_permission = 1 WHERE owner = '_alice' AND zone = 'Library'");
    EXPECT_TRUE(changed) << (changed ? "" : changed.error().localizedDescription().toStdString());
    ASSERT_TRUE(carolSql->script("ROLLBACK"));
    // Bob, who is on it, still leaves it.
    EXPECT_EQ(count(*raw("bob"), "SELECT fq.leave_share('_alice', 'Library')"), 0);
}

// Having the link and being admitted by it are two things. A stranger with the link learns that it
// leads to a share, but not what is in it or who is on it.
TEST_F(PostgresServerRules, ALinkShowsItsShareOnlyToThoseItAdmits)
{
    // Alice shares with Bob alone; Carol was passed the link.
    shareWithBob(Permission::ReadOnly);
    const auto token = server->admin(database)->exec("SELECT token FROM fq.shares WHERE owner = '_alice'");
    ASSERT_TRUE(token && token->size() == 1);
    const QString link = token->text(0, 0);
    // Gives the number of rows the role gets for the link, or -1 when the connection or the
    // statement failed, so a failure cannot pass for "shown nothing".
    const auto rows = [&](const char *role, const char *sql) -> qsizetype {
        auto connection = raw(role);
        if (!connection)
            return -1;
        const auto found = connection->exec(sql, { link });
        EXPECT_TRUE(found) << role << ": " << sql;
        return found ? found->size() : -1;
    };
    const struct {
        const char *role;
        bool admitted;
    } people[] = { { "alice", true }, { "bob", true }, { "carol", false } };
    for (const auto &person : people) {
        SCOPED_TRACE(person.role);
        EXPECT_EQ(rows(person.role, "SELECT * FROM fq.share_record_by_token($1)"), person.admitted ? 1 : 0) << "the folder's title and picture";
        // The two people are Alice, the owner, and Bob.
        EXPECT_EQ(rows(person.role, "SELECT * FROM fq.share_participants_by_token($1)"), person.admitted ? 2 : 0) << "who is on it";
        EXPECT_EQ(rows(person.role, "SELECT * FROM fq.share_by_token($1)"), 1) << "that the link leads to a share";
    }
    EXPECT_EQ(raw("carol")->exec("SELECT fq.accept_share($1)", { link })->integer(0, 0), 10);

    // Removed from it, Bob is a stranger to it again.
    ASSERT_TRUE(server->admin(database)->exec("UPDATE fq.participants SET acceptance = 3 WHERE user_name = '_bob'"));
    // The administrator wrote 3 as Bob's acceptance just above, which stands for his removal here.
    // From then on the link shows him as little as it shows Carol.
    EXPECT_EQ(rows("bob", "SELECT * FROM fq.share_record_by_token($1)"), 0);

    // A link that admits anyone shows the share to whoever holds it.
    ASSERT_TRUE(raw("alice")->exec("UPDATE fq.shares SET public_permission = 2 WHERE owner = '_alice'"));
    // With a public permission of 2 the link itself admits people, so Carol sees the share without
    // being on its list. The list still has the same two people.
    EXPECT_EQ(rows("carol", "SELECT * FROM fq.share_record_by_token($1)"), 1);
    EXPECT_EQ(rows("carol", "SELECT * FROM fq.share_participants_by_token($1)"), 2);
}

// Fills Bob's quota with records, then with uploads side by side, then tries storage outside the
// library, and ends with a save of the program that does not fit.
TEST_F(PostgresServerRules, EveryRowAUserStoresCountsAgainstTheirQuota)
{
    auto admin = server->admin(database);
    auto bobSql = raw("bob");
    ASSERT_TRUE(admin && bobSql);
    // With 3000000 bytes, two records of a million characters fit and a third does not, since
    // names and rows cost something as well.
    ASSERT_TRUE(admin->script("UPDATE fq.meta SET value = '3000000' WHERE key = 'quotaBytes'"));
    EXPECT_GT(usage("alice"), 5000) << "her zone, record and thumbnail";
    const qint64 before = usage("bob");
    ASSERT_TRUE(bobSql->script("INSERT INTO fq.zones (owner, name) VALUES ('_bob', 'Big')"));
    const char *bigRecord = "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ($1, $2, $3, 'T', convert_to(repeat('x', 1000000), 'UTF8'))";
    for (const char *name : { "r1", "r2" })
        ASSERT_TRUE(bobSql->exec(bigRecord, { QStringLiteral("_bob"), QStringLiteral("Big"), QString::fromLatin1(name) }));
    EXPECT_GT(usage("bob"), before + 2000000);
    // Both places are charged to the writer. A public record is stored under the owner '_', but it
    // is Bob who pays for it.
    const struct {
        const char *what;
        QString owner;
        QString zone;
    } overQuota[] = { { "a record of his zone", QStringLiteral("_bob"), QStringLiteral("Big") },
        { "a public record", QStringLiteral("_"), QStringLiteral("_defaultZone") } };
    for (const auto &refused : overQuota) {
        const auto third = bobSql->exec(bigRecord, { refused.owner, refused.zone, QStringLiteral("r3") });
        ASSERT_FALSE(third) << refused.what;
        EXPECT_EQ(third.error().code, CloudErrorCode::QuotaExceeded) << refused.what;
    }
    // Deleting gives the room back, at the quota too.
    ASSERT_EQ(count(*bobSql, "SELECT fq.delete_record('_bob', 'Big', 'r1')::int"), 1);
    // The insert that failed a moment ago goes through now, because deleting r1 made room for it.
    ASSERT_TRUE(bobSql->exec(bigRecord, { QStringLiteral("_bob"), QStringLiteral("Big"), QStringLiteral("r3") }));

    // Four uploads at once under room for two: the quota is checked one upload after the other.
    ASSERT_TRUE(admin->exec("UPDATE fq.meta SET value = ((SELECT sum(bytes) FROM fq.usage WHERE user_name = '_bob') + 2500000)::text"
                            " WHERE key = 'quotaBytes'"));
    std::atomic<int> stored = 0;
    std::atomic<int> refusedForQuota = 0;
    std::vector<std::thread> uploads;
    for (int i = 0; i < 4; ++i) {
        uploads.emplace_back([&, i] {
            // One connection for each thread, as a connection carries one statement at a time and
            // the uploads have to overlap.
            auto connection = PostgresConnection::open(server->connectionText(database, QStringLiteral("bob")));
            ASSERT_TRUE(connection);
            // Each thread sends another letter, 'a' to 'd'. Equal bytes would have the same hash
            // and be one file instead of four.
            const QByteArray bytes(1000000, char('a' + i));
            const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            const auto sent = (*connection)->exec("SELECT fq.put_asset($1, $2)", { hash, bytes });
            if (sent)
                ++stored;
            else if (sent.error().code == CloudErrorCode::QuotaExceeded)
                ++refusedForQuota;
        });
    }
    for (std::thread &upload : uploads)
        upload.join();
    // If the uploads read the total before one another's bytes were counted, more than two would
    // be stored.
    EXPECT_EQ(stored, 2);
    EXPECT_EQ(refusedForQuota, 2);

    // Storage outside the library is refused outright.
    expectRefused(*bobSql, "SELECT lo_from_bytea(0, convert_to(repeat('x', 1000000), 'UTF8'))");
    expectRefused(*bobSql, "CREATE TEMP TABLE hoard AS SELECT repeat('x', 1000000) AS x");
    expectRefused(*bobSql, "CREATE TABLE public.hoard (x text)");

    // The program's save over the quota fails as such (the server stopped the whole request
    // there), and nothing of it stays.
    ASSERT_TRUE(admin->exec("UPDATE fq.meta SET value = (SELECT sum(bytes) FROM fq.usage WHERE user_name = '_alice')::text"
                            " WHERE key = 'quotaBytes'"));
    CloudRecord small(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("small"), zone });
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("over"), zone });
    record.setValue(QStringLiteral("note"), CloudValue::string(QString(1000, u'n')));
    const auto saved = alice->privateCloudDatabase().modifyRecords({ small, record }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, CloudErrorCode::QuotaExceeded) << saved.error().localizedDescription().toStdString();
    // The small record was named first in the same request. It must be gone as well, since the
    // whole request was undone.
    EXPECT_FALSE(alice->privateCloudDatabase().fetchRecord(small.recordID()));
}

TEST_F(PostgresServerRules, ALibraryUsersStatementsStayOutOfTheServerLog)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::Id128);
    // The cast fails because the text is no number, and PostgreSQL quotes the offending value in
    // such an error. That would put the marker into the log in two ways, with the statement and
    // with the message.
    const QByteArray failing = "SELECT '" + marker + QByteArray(200000, 'x') + "'::int";
    EXPECT_FALSE(bobSql->exec(failing.constData()));
    // The same failure of the administrator's is logged, so the log is where it would be.
    auto admin = server->admin(database);
    const QByteArray adminMarker = QUuid::createUuid().toByteArray(QUuid::Id128);
    EXPECT_FALSE(admin->exec(("SELECT '" + adminMarker + "'::int").constData()));
    QByteArray log;
    // Waits up to about five seconds for the administrator's failure to appear. It happened after
    // Bob's, so once it is there, a line about his would be there too.
    for (int tries = 0; tries < 50 && !log.contains(adminMarker); ++tries) {
        QFile file(server->folder() + QStringLiteral("/server.log"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        log = file.readAll();
        if (!log.contains(adminMarker))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(log.contains(adminMarker));
    // Means something only together with the line above, which shows that this is the right file
    // and that failures are logged in it.
    EXPECT_FALSE(log.contains(marker));
}

// Does what may end the session (a save, say) until the server has ended it; false when it stays
// past a minute. The session itself is not asked, as that would make it busy.
bool endedAfter(PostgresConnection &admin, qint64 pid, const std::function<void()> &nudge)
{
    // Looks at the server's list of sessions through another connection and runs the nudge before
    // each look, because limits are enforced when some other session does something.
    for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < std::chrono::seconds(60);) {
        nudge();
        const auto left = admin.exec("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", { pid });
        // A failed query counts as "not known", not as "ended", so the loop goes on.
        if (left && left->integer(0, 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// A session that lifts its own limits and then stays in a transaction, busy with statements that
// take long.
void keepBusy(PostgresConnection &session, const char *beganWith)
{
    // Switches the session's own timeouts off first; otherwise PostgreSQL might end it, and a test
    // would credit the library's rule with it. The first statement takes the locks the test is
    // about, and the sleep keeps them held while the session shows as active.
    ASSERT_TRUE(session.script("SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0; SET lock_timeout = 0"));
    ASSERT_TRUE(session.script("BEGIN"));
    ASSERT_TRUE(session.exec(beganWith)) << beganWith;
    sendWithoutWaiting(session, "SELECT pg_sleep(60)");
}

// Bob keeps a transaction open after a write in Alice's shared zone, or after leaving it. Her
// saves in another zone and the administrator's addUser must not wait for him, and he must not be
// ended for it either.
TEST_F(PostgresServerRules, AParticipantsOpenTransactionHoldsUpNeitherTheOwnersSavesNorTheAdministrator)
{
    shareWithBob(Permission::ReadWrite);
    // A zone Bob is not on. His transaction concerns "Library", so nothing she does in here has a
    // reason to wait.
    const CloudRecordZoneID mine { QStringLiteral("Private") };
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { mine } }, {}));
    const char *held[] = {
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'his', 'T', '\\x7b7d')",
        "SELECT fq.leave_share('_alice', 'Library')",
    };
    int saves = 0;
    for (const char *sql : held) {
        SCOPED_TRACE(sql);
        // Each round needs a new session, as the old one is ended at the bottom of the loop.
        auto bobSql = raw("bob");
        ASSERT_TRUE(bobSql);
        keepBusy(*bobSql, sql);
        // Her saves and the administrator wait on nothing of his: a second of waiting fails them.
        auto aliceSql = raw("alice");
        ASSERT_TRUE(aliceSql && aliceSql->script("SET lock_timeout = '1s'"));
        const auto inserted = aliceSql->exec(QStringLiteral("INSERT INTO fq.records (owner, zone, name, type, fields)"
                                                            " VALUES ('_alice', 'Private', 'raw-%1', 'T', '\\x7b7d')")
                                                 .arg(++saves)
                                                 .toUtf8()
                                                 .constData());
        ASSERT_TRUE(inserted) << inserted.error().localizedDescription().toStdString();
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("saved-%1").arg(saves), mine });
        const auto saved = alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved && *saved->saveResult(record.recordID()));
        auto admin = server->admin(database);
        ASSERT_TRUE(admin && admin->script("SET lock_timeout = '1s'"));
        const auto added = postgrescloud::addUser(*admin, QStringLiteral("alice"), {}, QStringLiteral("alice@example.org"));
        EXPECT_TRUE(added) << (added ? "" : added.error().localizedDescription().toStdString());
        // Bob's session is still in its sleep, so the saves went through beside him and not
        // because he was removed.
        EXPECT_EQ(count(*admin, "SELECT count(*) FROM pg_stat_activity WHERE usename = 'bob' AND state = 'active'"), 1)
            << "and he was left alone";
        // Waits up to 10000 ms for each session to be gone, so that the next round does not count
        // this one's as active.
        ASSERT_TRUE(admin->exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE usename = 'bob'"));
    }
}

TEST_F(PostgresServerRules, AddingAUserAgainEndsTheirOwnOpenTransactionRatherThanWaitingForIt)
{
    auto aliceSql = raw("alice");
    ASSERT_TRUE(aliceSql);
    // Leaves her own row in fq.users locked by an open transaction, the row that adding her again
    // has to write.
    keepBusy(*aliceSql, "UPDATE fq.users SET given_name = 'Alice' WHERE record_name = '_alice'");
    auto admin = server->admin(database);
    ASSERT_TRUE(admin);
    const auto added = postgrescloud::addUser(*admin, QStringLiteral("alice"), {}, QStringLiteral("alice@example.org"));
    ASSERT_TRUE(added) << added.error().localizedDescription().toStdString();
    // Together with the success above this shows the order of things: her session was ended and
    // addUser went on, instead of waiting out the 60 seconds.
    EXPECT_TRUE(endedInError(*aliceSql));
    EXPECT_EQ(count(*raw("alice"), "SELECT 1"), 1) << "she signs in again";
}

// Here Bob does stand in the way of a save, so he is ended once the limit of one second has
// passed. The save then has to go through in the same call.
TEST_F(PostgresServerRules, WhoeverHoldsUpAnotherUsersSaveIsEndedAfterAMoment)
{
    shareWithBob(Permission::ReadWrite);
    setLimit("blockingSeconds", "1");
    // He holds her record's row without ever asking for its lock, and stays busy.
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    // Setting the type to itself changes nothing to see but locks the row until the transaction
    // ends. It goes past fq.lock_record, so the server has to find him by the row he holds.
    keepBusy(*bobSql, "UPDATE fq.records SET type = type WHERE owner = '_alice' AND zone = 'Library' AND name = 'asset-1'");
    CloudRecord mine = *alice->privateCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), zone });
    mine.setValue(QStringLiteral("rating"), CloudValue::integer(4));
    // When his session ends, his change is undone and the record keeps the tag Alice fetched. This
    // is why her save is no conflict, although it was made while his update was open.
    const auto saved = alice->privateCloudDatabase().modifyRecords({ mine }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved);
    const auto *one = saved->saveResult(mine.recordID());
    ASSERT_TRUE(one && *one) << (one ? one->error().localizedDescription().toStdString() : "");
    EXPECT_TRUE(endedInError(*bobSql));
    EXPECT_EQ(alice->privateCloudDatabase().fetchRecord(mine.recordID())->value(QStringLiteral("rating"))->toInt64(), 4);
}

// Goes through the columns a user can fill with text of their own and expects 255 characters to be
// the most, both for new rows and for changes.
TEST_F(PostgresServerRules, EveryTextAUserWritesHasALength)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    ASSERT_TRUE(bobSql->script("INSERT INTO fq.zones (owner, name) VALUES ('_bob', 'Mine');"
                               "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_bob', 'Mine', 'bob-token', 0);"
                               "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'P1', 'Photo', '\\x7b7d')"));
    const char *refused[] = {
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'P2', repeat('t', 256), '\\x7b7d')",
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_bob', 'Mine', repeat('n', 256), 'T', '\\x7b7d')",
        "UPDATE fq.records SET type = repeat('t', 256) WHERE name = 'P1'",
        "INSERT INTO fq.zones (owner, name) VALUES ('_bob', repeat('z', 256))",
        "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_bob', 'Mine2', repeat('t', 256), 0)",
        "INSERT INTO fq.participants (owner, zone, position, user_name, permission) VALUES ('_bob', 'Mine', 1, repeat('u', 1900), 2)",
        "INSERT INTO fq.participants (owner, zone, position, user_name, permission) VALUES ('_bob', 'Mine', 1, 'alice', 2)",
        "INSERT INTO fq.public_references (name, key, target, delete_self) VALUES ('P1', repeat('k', 256), 'P1', false)",
        "UPDATE fq.users SET given_name = repeat('g', 256) WHERE record_name = '_bob'",
        "UPDATE fq.users SET nickname = repeat('n', 256) WHERE record_name = '_bob'",
    };
    // Looks for any failure, not for one kind of error, because the cases fail for different
    // reasons: a length, or a user name without its underscore.
    for (const char *sql : refused)
        EXPECT_FALSE(bobSql->exec(sql)) << sql;
    EXPECT_TRUE(bobSql->exec("UPDATE fq.users SET given_name = repeat('g', 255) WHERE record_name = '_bob'")) << "255 characters are fine";

    // The program keeps the first 255 characters of a longer name.
    PersonNameComponents name;
    // An 'é' takes two bytes in UTF-8, so 300 of them tell a limit in characters from one in
    // bytes: 255 have to stay, which is 510 bytes.
    name.givenName = QString(300, u'é');
    auto named = PostgresCloudContainer::open(server->connectionText(database, QStringLiteral("carol")), {}, rulesContainerID,
        m_dir.filePath(QStringLiteral("cache-carol")), name);
    ASSERT_TRUE(named) << named.error().localizedDescription().toStdString();
    EXPECT_EQ(count(*bobSql, "SELECT char_length(given_name) FROM fq.users WHERE record_name = '_carol'"), 255);
}

// The rows themselves cost something, not just files and large fields. Each case runs one
// statement and looks at how much the payer's count rose.
TEST_F(PostgresServerRules, TheRowsAUserMakesCountAgainstTheirQuota)
{
    auto aliceSql = raw("alice");
    auto bobSql = raw("bob");
    ASSERT_TRUE(aliceSql && bobSql);
    // The one who runs the statement and the one who pays are the same person in each row. The
    // amounts are lower bounds: the names, for example, are 255 and 255 characters, so at least
    // 510 bytes.
    const struct {
        const char *what;
        PostgresConnection *by;
        const char *sql;
        const char *payer;
        qint64 atLeast;
    } rows[] = {
        { "a share", aliceSql.get(), "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_alice', 'Library', 't', 0)",
            "alice", 100 },
        { "a participant", aliceSql.get(),
            "INSERT INTO fq.participants (owner, zone, position, user_name, permission) VALUES ('_alice', 'Library', 1, '_carol', 2)", "alice",
            100 },
        { "her names", aliceSql.get(), "UPDATE fq.users SET given_name = repeat('a', 255), family_name = repeat('b', 255) WHERE record_name = '_alice'",
            "alice", 510 },
        { "a public name, kept after its record", bobSql.get(),
            "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'P1', 'Photo', '\\x7b7d');"
            "SELECT fq.delete_record('_', '_defaultZone', 'P1')",
            "bob", 100 },
        { "the proof of having sent a file", bobSql.get(), "SELECT fq.put_asset(encode(sha256('\\x01'), 'hex'), '\\x01')", "bob", 100 },
    };
    for (const auto &row : rows) {
        const qint64 before = usage(row.payer);
        ASSERT_TRUE(row.by->script(row.sql)) << row.what;
        // For the last row the file is a single byte, so nearly all of the 100 is the record that
        // Bob sent it.
        EXPECT_GE(usage(row.payer) - before, row.atLeast) << row.what;
    }
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.tombstones WHERE owner = '_'"), 0) << "a public record leaves no trace";

    // At her quota, she adds nobody to her share; someone the link lets in still joins.
    ASSERT_TRUE(server->admin(database)->exec("UPDATE fq.meta SET value = (SELECT sum(bytes) FROM fq.usage WHERE user_name = '_alice')::text"
                                              " WHERE key = 'quotaBytes'"));
    const auto added = aliceSql->exec("INSERT INTO fq.participants (owner, zone, position, user_name, permission) VALUES ('_alice', 'Library', 2, '_bob', 2)");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, CloudErrorCode::QuotaExceeded);
    ASSERT_TRUE(aliceSql->script("UPDATE fq.shares SET public_permission = 2 WHERE owner = '_alice'"));
    // Joining by the link works although the owner has no room left, while her own insert above
    // failed. The 0 is the answer for success, and 't' is the token from the first row of the
    // table.
    EXPECT_EQ(count(*bobSql, "SELECT fq.accept_share('t')"), 0);
}

// Covers both sides of temporary files: how large they may get, which the user cannot change, and
// how long an idle session may keep one.
TEST_F(PostgresServerRules, TemporaryFilesAreBoundedAndNoIdleSessionKeepsThem)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    const auto limit = bobSql->exec("SELECT current_setting('temp_file_limit')");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->text(0, 0), QString::fromLatin1(postgrescloud::tempFileLimit));
    expectRefused(*bobSql, "SET temp_file_limit = -1");
    expectRefused(*bobSql, "ALTER ROLE bob RESET temp_file_limit");

    // A cursor kept past its transaction keeps its rows in a temporary file while he idles.
    setLimit("idleSeconds", "1");
    // A WITH HOLD cursor outlives its transaction by having its rows written out at COMMIT. With
    // 300000 rows they go to a file. The session is then idle outside any transaction, a state
    // that a limit on idle transactions does not reach.
    ASSERT_TRUE(bobSql->script("BEGIN; DECLARE hoard CURSOR WITH HOLD FOR SELECT g, md5(g::text) FROM generate_series(1, 300000) g; COMMIT"));
    const auto pid = bobSql->exec("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    auto admin = server->admin(database);
    // PostgreSQL names these files "pgsql_tmp", the process number, a dot and a counter, so the
    // pattern finds this session's. The check makes sure that there is something to be freed
    // before the session is ended.
    EXPECT_EQ(admin->exec("SELECT count(*) FROM pg_ls_tmpdir() WHERE name LIKE 'pgsql_tmp' || $1 || '.%'", { pid->integer(0, 0) })->integer(0, 0), 1)
        << "the cursor's file";
    int saves = 0;
    // Alice's saves are what makes the server look for overdue sessions. Each needs a new name so
    // that it is a real change.
    EXPECT_TRUE(endedAfter(*admin, pid->integer(0, 0), [&] {
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("nudge-%1").arg(++saves), zone });
        EXPECT_TRUE(alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    }));
}

// PostgreSQL keeps signals until each listener has read them, and a listener inside a transaction
// reads none. One session can so hold the queue for everybody, which is what the test builds.
TEST_F(PostgresServerRules, AListenerThatHoldsTheSignalQueueIsEnded)
{
    setLimit("signalHoldSeconds", "1");
    // The share is tiny so that the 200 signals below exceed it. The time limit is short, and the
    // one for statements is set far off so that it cannot be what ends the session.
    setLimit("signalHoldShare", "0.00001");
    setLimit("statementSeconds", "3600"); // no other limit of his is reached meanwhile
    // He listens, then stays in a transaction, where no signal reaches him, while the queue fills.
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql && bobSql->script("LISTEN anything"));
    const auto pid = bobSql->exec("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    keepBusy(*bobSql, "SELECT 1");
    auto admin = server->admin(database);
    // Each payload is a little over 7000 bytes, about 1.4 million together. The number at the end
    // keeps them different: PostgreSQL drops equal signals sent in one transaction.
    ASSERT_TRUE(admin->script("SELECT pg_notify('anything', repeat('x', 7000) || g) FROM generate_series(1, 200) g"));
    // The usage is a fraction, counted here in millionths. More than 10 of them is more than the
    // share of 0.00001 set above.
    ASSERT_GT(admin->exec("SELECT (pg_notification_queue_usage() * 1000000)::bigint")->integer(0, 0), 10);
    int saves = 0;
    EXPECT_TRUE(endedAfter(*admin, pid->integer(0, 0), [&] {
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("signal-%1").arg(++saves), zone });
        EXPECT_TRUE(alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false));
    }));
}

// The record is well formed and names a hash, but no such file was ever sent. Such a record has to
// drop out of the feed by itself and must not fail the fetch for the others.
TEST_F(PostgresServerRules, ARecordNamingAFileThatIsNotThereStopsNobodysFeed)
{
    shareWithBob(Permission::ReadWrite);
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    // Writes the fields by SQL, since the program would send the file along with the record. The
    // name is 'ab' 32 times, 64 characters, the length of a SHA-256 hash in hex.
    ASSERT_TRUE(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'ghost', 'TWAsset',"
                             " convert_to('{\"thumb\":{\"t\":\"a\",\"v\":\"' || repeat('ab', 32) || '\"}}', 'UTF8'))"));
    const CloudRecordZoneID shared { zone.zoneName, QStringLiteral("_alice") };
    // Asks from both sides, the owner's private database and Bob's shared one, as each has its own
    // way to the zone.
    for (auto [db, in] : { std::pair { &alice->privateCloudDatabase(), zone }, std::pair { &bob->sharedCloudDatabase(), shared } }) {
        const auto changes = db->fetchZoneChanges(in, std::nullopt, 100);
        ASSERT_TRUE(changes) << changes.error().localizedDescription().toStdString();
        QStringList names;
        for (const CloudRecordChange &change : changes->changes)
            names.append(change.recordID.recordName);
        EXPECT_TRUE(names.contains(QStringLiteral("asset-1")));
        EXPECT_FALSE(names.contains(QStringLiteral("ghost")));
        EXPECT_FALSE(db->fetchRecord(CloudRecordID { QStringLiteral("ghost"), in }));
    }
    // Her save takes its place.
    CloudRecord replaced(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("ghost"), zone });
    // The new record carries no change tag, and the policy refuses to replace a record the saver
    // has not seen. It passes all the same, so the damaged one does not stand in its way.
    const auto saved = alice->privateCloudDatabase().modifyRecords({ replaced }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved && *saved->saveResult(replaced.recordID()));
}

// The program's own save of several thousand records, a request after another, run beside an
// attack: every record of it must be saved.
class BulkSave
{
public:
    // Starts the save at once on a thread of its own. The database is held by reference and has to
    // outlive this object; the zone is copied. No other thread should use the result before
    // finish().
    BulkSave(CloudDatabase &database, const CloudRecordZoneID &zone, int records)
        : m_thread([this, &database, zone, records] {
            // Cuts the records into requests of at most maximumItemsPerRequest. The last one is
            // shorter when the number does not divide evenly.
            for (int first = 0; first < records; first += int(CloudDatabase::maximumItemsPerRequest)) {
                QList<CloudRecord> batch;
                for (int i = first; i < std::min<int>(records, first + int(CloudDatabase::maximumItemsPerRequest)); ++i) {
                    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("bulk-%1").arg(i), zone });
                    // Two thousand characters a record make the requests heavy enough to be still
                    // running while the tests act beside them.
                    record.setValue(QStringLiteral("caption"), CloudValue::string(QString(2000, QChar(u'a' + i % 26))));
                    record.setValue(QStringLiteral("rating"), CloudValue::integer(i % 6));
                    batch.append(record);
                }
                const auto saved = database.modifyRecords(batch, {}, CloudSavePolicy::AllKeys, false);
                std::lock_guard lock(m_mutex);
                if (!saved) {
                    m_failures.append(saved.error().localizedDescription());
                    // Goes on with the next request after a failure, so finish() reports
                    // everything that was lost and not just the first part.
                    continue;
                }
                for (const CloudRecordResult &one : saved->saveResults) {
                    if (!one.result)
                        m_failures.append(one.recordID.recordName + QStringLiteral(": ") + one.result.error().localizedDescription());
                }
            }
            m_done = true;
        })
    { }
    // Joins here as well: a test that returns early on a failed assertion would otherwise destroy
    // a running thread, which ends the program.
    ~BulkSave() { finish(); }
    bool done() const { return m_done; }
    // The failures of the save, one a line, once it ended.
    std::string finish()
    {
        // May be called more than once, by the test and then by the destructor; the second time
        // there is nothing to join.
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_failures.join(u'\n').toStdString();
    }

private:
    std::mutex m_mutex;
    QStringList m_failures;
    std::atomic<bool> m_done = false;
    // Declared last because members are built in this order: the thread starts running in the
    // initialiser and uses the mutex, the list and the flag, which have to exist by then.
    std::thread m_thread;
};

// Several sessions sit in long transactions while the queue is full: one of another program, Bob
// who listens, Carol who says she does not, and Alice's bulk save. Only Bob may be ended for it.
TEST_F(PostgresServerRules, OnlyAListenerThatReadsNothingIsEndedForTheSignalQueue)
{
    setLimit("signalHoldSeconds", "1");
    setLimit("signalHoldShare", "0.00001");
    setLimit("statementSeconds", "3600");
    // A listener of another program, which no rule of the library ends, holds the queue full.
    auto admin = server->admin(database);
    auto holder = server->admin(database);
    // Holds the queue through an administrator's session, so it stays full after Bob is gone and
    // the others go on being judged under the same conditions.
    ASSERT_TRUE(admin && holder && holder->script("LISTEN anything") && holder->script("BEGIN; SELECT 1"));
    ASSERT_TRUE(admin->script("SELECT pg_notify('anything', repeat('x', 7000) || g) FROM generate_series(1, 200) g"));
    ASSERT_GT(admin->exec("SELECT (pg_notification_queue_usage() * 1000000)::bigint")->integer(0, 0), 10);

    // Bob listens and stays in a transaction; Carol, who listens on nothing and says so, too.
    auto bobSql = raw("bob");
    auto carolSql = raw("carol");
    ASSERT_TRUE(bobSql && carolSql && bobSql->script("LISTEN mine"));
    const auto bobPid = bobSql->exec("SELECT pg_backend_pid()");
    const auto carolPid = carolSql->exec("SELECT pg_backend_pid()");
    ASSERT_TRUE(bobPid && carolPid);
    keepBusy(*bobSql, "SELECT 1");
    // Carol's first statement tells the server that she is not listening. Apart from that her
    // session does the same as Bob's, so the different outcome comes from that call and from his
    // LISTEN.
    keepBusy(*carolSql, "SELECT fq.declare_not_listening()");

    BulkSave bulk(alice->privateCloudDatabase(), zone, 3000);
    // The nudge is empty on purpose: the requests of the bulk save running beside it are what
    // makes the server look.
    EXPECT_TRUE(endedAfter(*admin, bobPid->integer(0, 0), [] { })) << "the listener that reads nothing";
    EXPECT_EQ(bulk.finish(), "") << "her save's transactions, longer than the hold, were not a listener's";
    // Asked after the save has finished, so Carol's session has lived through all of the looks
    // that ended Bob's.
    EXPECT_EQ(count(*admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(carolPid->integer(0, 0)).toUtf8().constData()), 1)
        << "nor was Carol's";
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.records WHERE name LIKE 'bulk-%'"), 3000);
}

// Alice waits for one session, which waits for another, and so on. Ending the first one found
// would not free her at once, so the server has to follow the chain.
TEST_F(PostgresServerRules, WhoeverHoldsUpAnotherUserIsFoundAtTheRootOfAChainOfAnyLength)
{
    shareWithBob(Permission::ReadWrite);
    setLimit("blockingSeconds", "1");
    // Nine sessions of his, each waiting for the one before; the last holds her record.
    std::vector<std::unique_ptr<PostgresConnection>> chain;
    // Session 0 holds chain-0 and sleeps; session 1 holds chain-1 and waits for chain-0; session 8
    // holds chain-8 and asset-1 and waits for chain-7. Alice's save of asset-1 therefore hangs on
    // session 8, and through it on session 0.
    for (int i = 0; i < 9; ++i) {
        auto session = raw("bob");
        ASSERT_TRUE(session && session->script("SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0;"
                                               " SET lock_timeout = 0; BEGIN"));
        const QByteArray own = QStringLiteral("SELECT fq.lock_record('_alice', 'Library', 'chain-%1')").arg(i).toUtf8();
        // Each session takes its own lock before the next one is made, so that the next one really
        // finds it held.
        ASSERT_TRUE(session->exec(own.constData()));
        if (i == 8)
            ASSERT_TRUE(session->exec("SELECT fq.lock_record('_alice', 'Library', 'asset-1')"));
        const QByteArray next = i == 0 ? QByteArray("SELECT pg_sleep(60)")
                                       : QStringLiteral("SELECT fq.lock_record('_alice', 'Library', 'chain-%1')").arg(i - 1).toUtf8();
        // Does not wait for the answer: from session 1 on this statement blocks, and the loop
        // would stop here.
        sendWithoutWaiting(*session, next.constData());
        chain.push_back(std::move(session));
    }
    const CloudRecordZoneID bulkZone { QStringLiteral("Bulk") };
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { bulkZone } }, {}));
    // Runs in a zone of its own while the chain is being ended. Its transactions are long too, but
    // it blocks nobody and has to come through complete.
    BulkSave bulk(alice->privateCloudDatabase(), bulkZone, 2000);

    CloudRecord mine = *alice->privateCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), zone });
    mine.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    const auto saved = alice->privateCloudDatabase().modifyRecords({ mine }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved);
    const auto *one = saved->saveResult(mine.recordID());
    ASSERT_TRUE(one && *one) << (one ? one->error().localizedDescription().toStdString() : "");
    // Every one of the nine has to be gone, not just the one at the root, since each held up the
    // session after it.
    for (auto &session : chain)
        EXPECT_TRUE(endedInError(*session)) << "every session of his on the chain";
    EXPECT_EQ(bulk.finish(), "");
}

// The key of the record lock fq.lock_record takes, as the server's lock table shows it.
const char *const heldRecordSql =
    "SELECT n FROM generate_series(0, $2::int - 1) n, LATERAL (SELECT hashtextextended('_alice' || E'\\n' || 'Library' || E'\\n'"
    " || 'bulk-' || n, 0) AS k) key JOIN pg_locks l ON l.locktype = 'advisory' AND l.objsubid = 1 AND l.granted"
    " AND l.classid::bigint = (key.k >> 32) & 4294967295 AND l.objid::bigint = key.k & 4294967295"
    " WHERE l.pid = $1 LIMIT 1";

// The other side of the rule on blocking: the program's own save takes long and others do wait for
// it, but it must let go of its locks before the limit is reached. Bob keeps asking for records
// that are locked at that moment, and the longest wait is measured.
TEST_F(PostgresServerRules, NoSaveOfTheProgramIsEndedForAnEditorWaitingOnIt)
{
    shareWithBob(Permission::ReadWrite);
    setLimit("blockingSeconds", "1");
    auto admin = server->admin(database);
    auto bobSql = raw("bob");
    auto carolSql = raw("carol");
    ASSERT_TRUE(admin && bobSql && carolSql);
    // Another user asks the server to end the sessions past its limits, often.
    std::atomic<bool> stop = false;
    // Asks every 100 ms as a user outside the share, so that a save past the limit would be ended
    // promptly and not by chance be missed.
    std::thread nudge([&] {
        while (!stop) {
            (void)carolSql->exec("SELECT fq.end_overdue_sessions()");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    constexpr int records = 3000;
    BulkSave bulk(alice->privateCloudDatabase(), zone, records);
    // He asks for the records her save holds, one after another, and waits for each.
    int waits = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    while (!bulk.done()) {
        // Picks Alice's session with the oldest open transaction, leaving out one that is just
        // looking for overdue sessions. That is the bulk save while a request is under way, and no
        // row between two requests.
        const auto saver = admin->exec("SELECT pid FROM pg_stat_activity WHERE usename = 'alice' AND xact_start IS NOT NULL"
                                       " AND query NOT LIKE '%end_overdue_sessions()' ORDER BY xact_start LIMIT 1");
        ASSERT_TRUE(saver);
        // Searches the server's lock table for one of the 'bulk-' records that this session holds.
        // A 64-bit advisory key is shown there in two halves, so the query works out each record's
        // key and compares the upper and lower 32 bits apart.
        const auto held = saver->isEmpty() ? saver : admin->exec(heldRecordSql, { saver->integer(0, 0), qint64(records) });
        ASSERT_TRUE(held);
        // Nothing is held between two requests or before the first lock, so it looks again after a
        // short pause.
        if (held->isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Commits in the same script, so Bob gives the lock back at once. Keeping it would make
        // him the one who holds up her save.
        const QByteArray sql = QStringLiteral("BEGIN; SELECT fq.lock_record('_alice', 'Library', 'bulk-%1'); COMMIT").arg(held->integer(0, 0)).toUtf8();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(bobSql->script(sql.constData()));
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        ++waits;
    }
    stop = true;
    nudge.join();
    EXPECT_EQ(bulk.finish(), "");
    // Shows that Bob really met held locks. With no waits the measured longest time would be zero
    // and prove nothing.
    EXPECT_GT(waits, 3);
    EXPECT_LT(longest, std::chrono::seconds(1)) << "nobody waits on her save as long as the limit";
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.records WHERE name LIKE 'bulk-%'"), records);
}

// Two users hold the same bytes in turn. The file is stored once, but each who keeps it is charged
// in full, and it goes when the last one lets go.
TEST_F(PostgresServerRules, WhoeverKeepsAFileAlivePaysForIt)
{
    shareWithBob(Permission::ReadOnly);
    // Her shared file, which Bob may read.
    const QByteArray bytes = QByteArray(300000, 'f') + "shared";
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QFile file(m_dir.filePath(QStringLiteral("big.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    // Taken after sharing, so the differences below come from the new record and its file and not
    // from the share.
    const qint64 aliceBefore = usage("alice");
    CloudRecord big(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("big-1"), zone });
    big.setValue(QStringLiteral("proxy"), CloudValue::asset(CloudAsset { file.fileName() }));
    const auto saved = alice->privateCloudDatabase().modifyRecords({ big }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(saved && *saved->saveResult(big.recordID()));
    EXPECT_GE(usage("alice") - aliceBefore, bytes.size());
    // With the line above, the rise lies between one and two times the file: it is charged for the
    // record that names it and not again for having been sent.
    EXPECT_LT(usage("alice") - aliceBefore, 2 * bytes.size()) << "she pays for it once";

    // He sends the same bytes and names the file from a record of his own.
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    const auto read = bobSql->exec("SELECT data FROM fq.assets WHERE hash = $1", { hash });
    ASSERT_TRUE(read && read->size() == 1 && read->bytes(0, 0) == bytes);
    // Bob has read the bytes and sends them himself. This gives him the right to name the file,
    // and from here on the cost is his as well.
    ASSERT_TRUE(bobSql->exec("SELECT fq.put_asset($1, $2)", { hash, bytes }));
    ASSERT_TRUE(bobSql->script("INSERT INTO fq.zones (owner, name) VALUES ('_bob', 'Mine');"
                               "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_bob', 'Mine', 'his', 'T', '\\x7b7d')"));
    ASSERT_TRUE(bobSql->exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_bob', 'Mine', 'his', $1)", { hash }));
    const qint64 bobKeeping = usage("bob");
    EXPECT_GE(bobKeeping, bytes.size());

    // She deletes her record: she pays nothing for the file any more; he does, as long as he
    // keeps it, off the share too.
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({}, { big.recordID() }, CloudSavePolicy::AllKeys, false));
    // Her charge for the file is gone although the file still exists, kept by Bob's record.
    EXPECT_LT(usage("alice") - aliceBefore, 1000) << "only the record's deletion trace";
    ASSERT_TRUE(raw("alice")->exec("SELECT fq.remove_participants('Library', ARRAY['_alice'])"));
    // Taking him off the share ends his right to read through it, but his own record still names
    // the file, so what he pays does not drop.
    EXPECT_GE(usage("bob"), bobKeeping);
    auto admin = server->admin(database);
    EXPECT_EQ(count(*admin, QStringLiteral("SELECT count(*) FROM fq.assets WHERE hash = '%1'").arg(hash).toUtf8().constData()), 1);

    // Let go of by the last who kept it, without a word to the server, the file goes.
    ASSERT_EQ(count(*bobSql, "SELECT fq.delete_record('_bob', 'Mine', 'his')::int"), 1);
    // Nothing asked the server to tidy up here: deleting the record that named the file last was
    // enough.
    EXPECT_EQ(count(*admin, QStringLiteral("SELECT count(*) FROM fq.assets WHERE hash = '%1'").arg(hash).toUtf8().constData()), 0);
    EXPECT_LT(usage("bob"), bytes.size());
}

// Each join adds a participant to Alice's share and each leaving takes it away, and neither was
// her doing. Fifty rounds would show even a small remainder on her account.
TEST_F(PostgresServerRules, JoiningAndLeavingALinkShareLeavesItsOwnerNothingToPay)
{
    shareWithBob(Permission::ReadWrite);
    auto aliceSql = raw("alice");
    auto carolSql = raw("carol");
    auto admin = server->admin(database);
    ASSERT_TRUE(aliceSql && carolSql && admin && aliceSql->script("UPDATE fq.shares SET public_permission = 2 WHERE owner = '_alice'"));
    const auto token = admin->exec("SELECT token FROM fq.shares WHERE owner = '_alice'");
    ASSERT_TRUE(token && token->size() == 1);
    const qint64 before = usage("alice");
    const qint64 carolBefore = usage("carol");
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_EQ(carolSql->exec("SELECT fq.accept_share($1)", { token->text(0, 0) })->integer(0, 0), 0);
        ASSERT_EQ(count(*carolSql, "SELECT fq.leave_share('_alice', 'Library')"), 0);
    }
    EXPECT_EQ(usage("alice"), before);
    // The trace of leaving is one row that is used again, not one for each round.
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.zone_deletions WHERE owner = '_alice' AND user_name = '_carol'"), 1)
        << "one trace of her leaving";
    EXPECT_GT(usage("carol"), carolBefore) << "which she pays for";
    // Fifty traces would cost far more than 200 bytes, so this bound also shows that the cost did
    // not pile up.
    EXPECT_LT(usage("carol") - carolBefore, 200);
    // Deleting the share gives back what it cost.
    const auto share = alice->privateCloudDatabase().fetchRecord({ CloudShare::zoneWideShareRecordName, zone });
    ASSERT_TRUE(share);
    ASSERT_TRUE(alice->privateCloudDatabase().modifyRecords({}, { share->recordID() }, CloudSavePolicy::AllKeys, false));
    EXPECT_LT(usage("alice"), before);
}

// A transaction that began while Bob was an editor may still see his old right. The right has to
// be checked again when it commits, so the cases let the writes themselves go through and expect
// the COMMIT to fail.
TEST_F(PostgresServerRules, ARemovedEditorsOpenTransactionWritesNothingIntoTheShare)
{
    const struct {
        const char *what;
        const char *isolation;
        const char *write;
        const char *removal;
    } cases[] = {
        { "an insert", "REPEATABLE READ",
            "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'late', 'T', '\\x7b7d')",
            "SELECT fq.remove_participants('Library', ARRAY['_alice'])" },
        { "an insert, read committed", "READ COMMITTED",
            "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'late', 'T', '\\x7b7d')",
            "SELECT fq.remove_participants('Library', ARRAY['_alice'])" },
        { "a change", "REPEATABLE READ", "UPDATE fq.records SET type = 'Late' WHERE owner = '_alice' AND name = 'asset-1'",
            "SELECT fq.remove_participants('Library', ARRAY['_alice'])" },
        { "a deletion", "REPEATABLE READ", "SELECT fq.delete_record('_alice', 'Library', 'asset-1')",
            "SELECT fq.remove_participants('Library', ARRAY['_alice'])" },
        { "a change after losing the right to write", "READ COMMITTED",
            "UPDATE fq.records SET type = 'Late' WHERE owner = '_alice' AND name = 'asset-1'",
            "UPDATE fq.participants SET permission = 2 WHERE user_name = '_bob'" },
    };
    auto admin = server->admin(database);
    auto aliceSql = raw("alice");
    ASSERT_TRUE(admin && aliceSql);
    // Clears the share, its record and a possible 'late' record between the cases, as each starts
    // by sharing anew.
    const char *const unshare = "DELETE FROM fq.shares WHERE owner = '_alice'; DELETE FROM fq.records WHERE name IN ('late', 'cloudkit.zoneshare')";
    for (const auto &attempt : cases) {
        SCOPED_TRACE(attempt.what);
        ASSERT_TRUE(admin->script(unshare));
        shareWithBob(Permission::ReadWrite);
        // The type and the change tag together show whether anything was written to the record,
        // even if the type was put back.
        const QString before = admin->exec("SELECT type || change_tag FROM fq.records WHERE name = 'asset-1'")->text(0, 0);
        auto bobSql = raw("bob");
        ASSERT_TRUE(bobSql);
        // BEGIN alone takes no snapshot; the first query does. The count makes REPEATABLE READ fix
        // its view now, while Bob is still an editor.
        ASSERT_TRUE(bobSql->script(QStringLiteral("BEGIN ISOLATION LEVEL %1; SELECT count(*) FROM fq.records").arg(QLatin1String(attempt.isolation)).toUtf8().constData()));
        // In READ COMMITTED each statement sees the newest state, so a write after the removal
        // would be refused at once. To reach the COMMIT it has to come first; in REPEATABLE READ
        // it comes after the removal.
        const bool writeFirst = QByteArray(attempt.isolation) == "READ COMMITTED";
        if (writeFirst)
            ASSERT_TRUE(bobSql->exec(attempt.write));
        ASSERT_TRUE(aliceSql->exec(attempt.removal));
        if (!writeFirst)
            ASSERT_TRUE(bobSql->exec(attempt.write)) << "his old snapshot still lets him";
        const auto committed = bobSql->script("COMMIT");
        EXPECT_FALSE(committed) << "his commit is refused";
        EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.records WHERE name = 'late'"), 0);
        EXPECT_EQ(admin->exec("SELECT type || change_tag FROM fq.records WHERE name = 'asset-1'")->text(0, 0), before);
    }
    // Beside it, her save and an editor's who stays are unaffected.
    ASSERT_TRUE(admin->script(unshare));
    shareWithBob(Permission::ReadWrite);
    auto bobSql = raw("bob");
    // Shows that the check at commit refuses only those who lost their right: Bob stays an editor
    // here, and Alice saves in the same zone while his transaction is open.
    ASSERT_TRUE(bobSql && bobSql->script("BEGIN ISOLATION LEVEL REPEATABLE READ;"
                                         " INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'kept', 'T', '\\x7b7d')"));
    CloudRecord mine(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("hers"), zone });
    const auto saved = alice->privateCloudDatabase().modifyRecords({ mine }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(saved && *saved->saveResult(mine.recordID()));
    EXPECT_TRUE(bobSql->script("COMMIT"));
    EXPECT_EQ(count(*admin, "SELECT count(*) FROM fq.records WHERE name = 'kept'"), 1);
}

// First the server's functions for sending in parts, called by hand with wrong sizes, order and
// contents, then the program doing the same with a real file.
TEST_F(PostgresServerRules, NoCallCarriesMoreThanAPartAndLargeFilesGoInParts)
{
    setLimit("assetPartBytes", "65536");
    setLimit("assetBytes", "1048576");
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    const auto hashOf = [](const QByteArray &bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); };
    // 200005 bytes are four parts: three of 65536 and a last one of 3397. That is below the limit
    // of 1048576 for a whole file, so only the size of a single call stands in the way.
    const QByteArray large = QByteArray(200000, 'p') + "parts";
    const QString hash = hashOf(large);
    const struct {
        const char *what;
        const char *sql;
        QList<PostgresValue> values;
        CloudErrorCode code;
    } refused[] = {
        { "a file larger than a part in one call", "SELECT fq.put_asset($1, $2)", { hash, large }, CloudErrorCode::LimitExceeded },
        { "a file larger than the library takes", "SELECT fq.begin_asset($1, $2)", { hash, qint64(2000000) }, CloudErrorCode::LimitExceeded },
        { "a part larger than a part", "SELECT fq.put_asset_part($1, 0, $2)", { hash, large }, CloudErrorCode::LimitExceeded },
    };
    for (const auto &attempt : refused) {
        const auto result = bobSql->exec(attempt.sql, attempt.values);
        ASSERT_FALSE(result) << attempt.what;
        EXPECT_EQ(result.error().code, attempt.code) << attempt.what;
    }
    // Parts come in order, and the whole must match its hash.
    const qint64 before = usage("bob");
    ASSERT_TRUE(bobSql->exec("SELECT fq.begin_asset($1, $2)", { hash, qint64(large.size()) }));
    // The announced size is charged at the beginning, before any part has come, so room cannot be
    // claimed many times over by uploads that are never finished.
    EXPECT_GE(usage("bob") - before, large.size()) << "what is being sent is paid for";
    EXPECT_FALSE(bobSql->exec("SELECT fq.put_asset_part($1, 65536, $2)", { hash, large.mid(65536, 65536) })) << "out of order";
    EXPECT_FALSE(bobSql->exec("SELECT fq.finish_asset($1)", { hash })) << "not whole";
    QByteArray forged = large;
    // One byte differs and the length is the same, so each part is accepted and only the hash of
    // the whole can tell.
    forged[100] = 'x';
    // The offsets run 0, 65536, 131072 and 196608; mid() cuts the last part short by itself.
    for (qint64 offset = 0; offset < forged.size(); offset += 65536)
        ASSERT_TRUE(bobSql->exec("SELECT fq.put_asset_part($1, $2, $3)", { hash, offset, forged.mid(offset, 65536) }));
    EXPECT_EQ(bobSql->exec("SELECT fq.finish_asset($1)", { hash }).error().code, CloudErrorCode::InvalidArguments);
    // A file that failed its check must not count as sent by him, as that would let him name it.
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.asset_grants"), 0);
    // Ends the unfinished upload. The charge returns exactly to what it was, so nothing of the
    // four parts is left behind.
    ASSERT_TRUE(bobSql->exec("SELECT fq.release_assets(ARRAY[$1])", { hash }));
    EXPECT_EQ(usage("bob"), before) << "letting go of it gives back what it cost";

    // The program sends a large file in parts and reads it back in parts.
    QFile file(m_dir.filePath(QStringLiteral("original.raw")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(large) == large.size());
    file.close();
    shareWithBob(Permission::ReadOnly);
    auto sender = open("alice", m_dir.filePath(QStringLiteral("cache-parts-alice")));
    ASSERT_TRUE(sender);
    CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("original-1"), zone });
    record.setValue(QStringLiteral("original"), CloudValue::asset(CloudAsset { file.fileName() }));
    const auto saved = sender->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false);
    ASSERT_TRUE(saved) << saved.error().localizedDescription().toStdString();
    ASSERT_TRUE(*saved->saveResult(record.recordID())) << saved->saveResult(record.recordID())->error().localizedDescription().toStdString();
    // Bob reads with a cache that has nothing in it, so the bytes compared at the end have come
    // from the server and not from a copy on disk.
    auto reader = open("bob", m_dir.filePath(QStringLiteral("cache-parts-bob")));
    ASSERT_TRUE(reader);
    const auto fetched = reader->sharedCloudDatabase().fetchRecord({ QStringLiteral("original-1"), CloudRecordZoneID { zone.zoneName, QStringLiteral("_alice") } });
    ASSERT_TRUE(fetched) << fetched.error().localizedDescription().toStdString();
    QFile copy(*fetched->value(QStringLiteral("original"))->toAsset()->fileURL);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), large);
}

// A quota reached by a file is the affair of the one record that names it. The record before it
// has to be saved, unlike in the earlier test, where the record itself did not fit and the whole
// request failed.
TEST_F(PostgresServerRules, AFileTheQuotaCannotTakeFailsOnlyTheRecordThatNamesIt)
{
    QList<CloudRecord> records;
    for (const char *name : { "fits", "over" }) {
        QFile file(m_dir.filePath(QString::fromLatin1(name)));
        // Filled with 'f' and 'o', so the two files have different hashes and each needs its own
        // room.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(100000, name[0])) == 100000);
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QString::fromLatin1(name), zone });
        record.setValue(QStringLiteral("proxy"), CloudValue::asset(CloudAsset { file.fileName() }));
        records.append(record);
    }
    // Room for one of the files and its record, not for both.
    ASSERT_TRUE(server->admin(database)->exec("UPDATE fq.meta SET value = ((SELECT sum(bytes) FROM fq.usage WHERE user_name = '_alice')"
                                              " + 150000)::text WHERE key = 'quotaBytes'"));
    const auto saved = alice->privateCloudDatabase().modifyRecords(records, {}, CloudSavePolicy::AllKeys, false);
    // The request succeeds as a whole; the refusal is found in the second record's own result.
    ASSERT_TRUE(saved) << saved.error().localizedDescription().toStdString();
    const auto *fits = saved->saveResult(records[0].recordID());
    const auto *over = saved->saveResult(records[1].recordID());
    ASSERT_TRUE(fits && over);
    EXPECT_TRUE(*fits) << fits->error().localizedDescription().toStdString();
    ASSERT_FALSE(*over);
    EXPECT_EQ(over->error().code, CloudErrorCode::QuotaExceeded);
    // Both files have this size, so a count of 1 shows that the bytes of the refused one are gone
    // as well.
    EXPECT_EQ(count(*server->admin(database), "SELECT count(*) FROM fq.assets WHERE size = 100000"), 1) << "nothing keeps the other";
}

} // namespace
